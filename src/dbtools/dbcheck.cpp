// The health check of a zip-code database: what its lines give and which points look wrong.
#include "dbtools/dbcheck.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <string_view>
#include <tuple>
#include <unordered_set>

#include "dbtools/statebounds.h"
#include "model/cityobj.h"
#include "model/distance.h"
#include "textio/fields.h"
#include "textio/fileerror.h"

namespace zetrovan {
namespace {

constexpr double kPi = 3.14159265358979323846;

/// What the check says when the lines it reads are not those the index was
/// made from: the file was written to between the readings.
FileError FileChanged() { return FileError(0, "the file changed while it was read"); }

/// Which index entry each accepted line was averaged into, line by line.
/// Lines of keys that compare equal were summed in reverse order of reading,
/// and the entries of one byte-identical key are the runs of its lines in
/// that order: so the lines of a key, read forwards, fill its entries from
/// the last to the first, each with as many lines as it averaged. A table of
/// 4-byte slots, two per entry, finds a key's entry without a copy of it.
class EntryOfLine {
public:
  EntryOfLine(const CityIndex &index, std::span<const std::size_t> groupSizes)
      : index_(index), prev_(index.size()), left_(groupSizes.begin(), groupSizes.end()) {
    if (groupSizes.size() != index.size())
      throw std::logic_error("the check needs one group size per index entry");
    std::size_t size = 16;
    while (size < 2 * index.size())
      size *= 2;
    slots_.assign(size, kNone);
    for (std::uint32_t e = 0; e < index.size(); ++e) {
      std::uint32_t &slot = Slot(index[e].Key());
      prev_[e] = slot; // the key's entries so far, the last one in the slot
      slot = e;
    }
  }

  /// The entry of the next accepted line, whose key is `key`.
  std::uint32_t Take(std::string_view key) {
    std::uint32_t &slot = Slot(key);
    while (slot != kNone && left_[slot] == 0)
      slot = prev_[slot];
    if (slot == kNone)
      throw FileChanged(); // more lines of the key than the load averaged
    --left_[slot];
    return slot;
  }

  /// Throws when some entry averaged lines that the reading did not give.
  void Finish() const {
    if (std::any_of(left_.begin(), left_.end(), [](std::size_t left) { return left != 0; }))
      throw FileChanged(); // fewer lines than the load averaged
  }

private:
  static constexpr std::uint32_t kNone = UINT32_MAX;

  std::uint32_t &Slot(std::string_view key) {
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t s = std::hash<std::string_view>{}(key)&mask;; s = (s + 1) & mask) {
      // A key that no entry has takes an empty slot, which then stays kNone.
      if (slots_[s] == kNone || index_[slots_[s]].Key() == key)
        return slots_[s];
    }
  }

  const CityIndex &index_;
  std::vector<std::uint32_t> slots_;
  std::vector<std::uint32_t> prev_;
  std::vector<std::size_t> left_;
};

/// Whether the decimal part of a number field that converts ends in a 0 ("40.750", "4.0E1").
bool HasTrailingZero(std::string_view field) {
  const std::size_t point = field.find('.');
  if (point == std::string_view::npos)
    return false;
  const std::size_t end = std::min(field.find_first_of("Ee", point), field.size());
  return end > point + 1 && field[end - 1] == '0';
}

bool Possible(long double lat, long double lon) { return std::fabs(lat) <= 90 && std::fabs(lon) <= 180; }

/// One reading of the file. The first counts, learns the file's habits and
/// keeps the findings in `buffer` while they are no more than its limit; the
/// second, given `found`, hands them out as it makes them.
class CheckReading {
public:
  CheckReading(const CityIndex &index, const CheckBasis &basis, const CheckOptions &options, DatabaseCheck &check,
               const std::function<void(const Finding &)> *found, std::vector<Finding> *buffer)
      : index_(index), basis_(basis), options_(options), check_(check), found_(found), buffer_(buffer),
        entries_(index, basis.GroupSizes) {}

  /// Reads every line of `file`, reporting progress from `from` to `to` percent.
  void Read(LineReader &file, ProgressSink *progress, int from, int to) {
    std::string_view line;
    long double lat = 0, lon = 0;
    const std::uint64_t size = file.size();
    while (file.ReadLine(line)) {
      if (progress != nullptr && size != 0 && check_.Lines % 4096 == 0)
        progress->Report(
            from + static_cast<int>(std::min(file.RawOffset(), size) * static_cast<std::uint64_t>(to - from) / size));
      ++check_.Lines;
      SplitFieldViews(line, fields_);
      const LineVerdict verdict = JudgeZipFields(fields_, lat, lon);
      if (verdict != LineVerdict::kAccepted) {
        ++check_.Rejected[RejectionRow(verdict)];
        continue;
      }
      ++check_.Accepted;
      Accept(lat, lon);
    }
    file.Close();
    entries_.Finish();
  }

  /// Whether a decimal part of the file ended in 0.
  bool KeepsZeros() const { return keepsZeros_; }
  /// Whether the findings were more than the buffer holds (which is then empty).
  bool Overflowed() const { return overflowed_; }
  std::size_t States() const { return states_.size(); }

private:
  void Accept(long double lat, long double lon) {
    const double latitude = static_cast<double>(lat), longitude = static_cast<double>(lon);
    const std::string_view latText = fields_[1], longText = fields_[2], city = fields_[3], state = fields_[4];
    const bool first = found_ == nullptr;
    if (first) {
      keepsZeros_ = keepsZeros_ || HasTrailingZero(latText) || HasTrailingZero(longText);
      states_.emplace(state); // two bytes, as a rule: no allocation
    }
    finding_.Lat = latitude;
    finding_.Long = longitude;

    const bool possible = Possible(lat, lon);
    if (!possible) {
      Found(FindingKind::kImpossible);
    } else if (lat == 0 && lon == 0) {
      Found(FindingKind::kAtZeroZero);
    } else {
      const std::span<const StateBox> boxes = FindStateBoxes(state);
      const bool inside = InStateBoxes(boxes, lat, lon);
      if (boxes.empty() ? lon > 0 : !inside && InStateBoxes(boxes, lat, -lon))
        Found(FindingKind::kWrongSignLongitude);
      else if (!boxes.empty() && !inside)
        Found(FindingKind::kOutsideStateBox);
    }

    const auto shared =
        std::lower_bound(basis_.SharedPoints.begin(), basis_.SharedPoints.end(), std::pair(latitude, longitude),
                         [](const SharedPoint &p, const std::pair<double, double> &q) {
                           return std::tie(p.Lat, p.Long) < std::tie(q.first, q.second);
                         });
    if (shared != basis_.SharedPoints.end() && shared->Lat == latitude && shared->Long == longitude) {
      finding_.SharedZips = shared->Zips;
      Found(FindingKind::kSharedPoint);
    }

    AssignCityKey(key_, city, state);
    const std::uint32_t entry = entries_.Take(key_);
    if (possible && FarFromMean(latitude, longitude, index_[entry]))
      Found(FindingKind::kFarFromCityMean);

    const int decimals = std::min(CoordinateDecimals(latText), CoordinateDecimals(longText));
    if (decimals < kMinimumDecimals) {
      finding_.Decimals = decimals;
      if (first || !check_.TrimsZeros)
        Found(FindingKind::kFewDecimals);
    }
  }

  bool FarFromMean(double lat, double lon, const CityIndexEntry &mean) {
    // Most zip codes lie well within the limit, and the exact distance costs
    // three extended-precision sines and cosines; a bound sorts them out
    // first. Along the meridian to the mean's latitude and then along its
    // parallel is a path at least as long as the great circle.
    constexpr double kKmPerDegree = static_cast<double>(kMeanEarthRadiusKm) * kPi / 180;
    const double meanLat = static_cast<double>(mean.Lat());
    double longitudes = std::fmod(std::abs(lon - static_cast<double>(mean.Long())), 360.0);
    longitudes = std::min(longitudes, 360 - longitudes);
    const double pathKm =
        kKmPerDegree * (std::abs(lat - meanLat) + longitudes * std::abs(std::cos(meanLat * kPi / 180)));
    if (pathKm <= static_cast<double>(options_.OutlierKm) * (1 - 1e-9))
      return false; // NaN and infinities go on to the exact distance
    const long double distance = GreatCircleDistanceKm(lat, lon, mean.Lat(), mean.Long());
    if (distance <= options_.OutlierKm)
      return false;
    finding_.DistanceKm = static_cast<double>(distance);
    return true;
  }

  void Found(FindingKind kind) {
    ++check_.FindingCounts[static_cast<std::size_t>(kind)];
    const bool buffering = buffer_ != nullptr && !overflowed_;
    if (found_ == nullptr && !buffering)
      return;
    // The texts of the line, only for the lines that have a finding; the
    // detail of this kind is set, the others' are 0.
    finding_.Line = check_.Lines;
    finding_.Kind = kind;
    if (kind != FindingKind::kSharedPoint)
      finding_.SharedZips = 0;
    if (kind != FindingKind::kFarFromCityMean)
      finding_.DistanceKm = 0;
    if (kind != FindingKind::kFewDecimals)
      finding_.Decimals = 0;
    finding_.Zip.assign(fields_[0]);
    finding_.City.assign(fields_[3]);
    finding_.StateId.assign(fields_[4]);
    if (found_ != nullptr) {
      (*found_)(finding_);
    } else if (buffer_->size() < options_.BufferedFindings) {
      buffer_->push_back(finding_);
    } else {
      overflowed_ = true;
      std::vector<Finding>().swap(*buffer_);
    }
  }

  const CityIndex &index_;
  const CheckBasis &basis_;
  const CheckOptions &options_;
  DatabaseCheck &check_;
  const std::function<void(const Finding &)> *found_;
  std::vector<Finding> *buffer_;
  bool overflowed_ = false;
  EntryOfLine entries_;
  std::vector<std::string_view> fields_;
  std::string key_;
  Finding finding_;
  bool keepsZeros_ = false;
  std::unordered_set<std::string> states_;
};

} // namespace

std::string_view FindingName(FindingKind kind) {
  switch (kind) {
  case FindingKind::kImpossible:
    return "impossible coordinate";
  case FindingKind::kAtZeroZero:
    return "at 0,0";
  case FindingKind::kWrongSignLongitude:
    return "wrong-sign longitude";
  case FindingKind::kOutsideStateBox:
    return "outside state box";
  case FindingKind::kSharedPoint:
    return "shared point";
  case FindingKind::kFarFromCityMean:
    return "far from city mean";
  case FindingKind::kFewDecimals:
    return "few decimals";
  }
  return "";
}

std::size_t DatabaseCheck::RejectedLines() const {
  std::size_t rejected = 0;
  for (const std::size_t count : Rejected)
    rejected += count;
  return rejected;
}

std::size_t DatabaseCheck::Findings() const {
  std::size_t findings = 0;
  for (const std::size_t count : FindingCounts)
    findings += count;
  return findings;
}

CheckBasis MakeCheckBasis(const LoadDetails &details, std::size_t sharedPointZips) {
  CheckBasis basis;
  const std::size_t entries = details.MemberStarts.empty() ? 0 : details.MemberStarts.size() - 1;
  basis.GroupSizes.resize(entries);
  for (std::size_t e = 0; e < entries; ++e)
    basis.GroupSizes[e] = details.MembersOf(e).size();
  std::vector<std::pair<double, double>> points;
  points.reserve(details.Members.size());
  for (const ZipLocation &member : details.Members)
    points.emplace_back(static_cast<double>(member.Lat), static_cast<double>(member.Long));
  std::sort(points.begin(), points.end()); // +0 and -0 sort as one, an infinity like any other number
  for (std::size_t begin = 0, end = 0; begin < points.size(); begin = end) {
    for (end = begin + 1; end < points.size() && points[end] == points[begin];)
      ++end;
    if (end - begin >= std::max<std::size_t>(sharedPointZips, 1))
      basis.SharedPoints.push_back({points[begin].first, points[begin].second, end - begin});
  }
  return basis;
}

DatabaseCheck CheckDatabase(const OpenDatabase &open, const CityIndex &index, const CheckBasis &basis,
                            const CheckOptions &options, const std::function<void(const DatabaseCheck &)> &counted,
                            const std::function<void(const Finding &)> &found) {
  DatabaseCheck check;
  std::vector<Finding> buffered;
  bool overflowed = false;
  {
    CheckReading reading(index, basis, options, check, nullptr, &buffered);
    reading.Read(open(), options.Progress, 0, 50);
    check.States = reading.States();
    check.TrimsZeros = check.Accepted != 0 && !reading.KeepsZeros();
    overflowed = reading.Overflowed();
  }
  check.Cities = index.size();
  if (check.TrimsZeros)
    check.FindingCounts[static_cast<std::size_t>(FindingKind::kFewDecimals)] = 0;
  counted(check);
  if (!overflowed) {
    // The first reading kept every finding: no second one is needed.
    for (const Finding &finding : buffered)
      if (!(check.TrimsZeros && finding.Kind == FindingKind::kFewDecimals))
        found(finding);
    if (options.Progress != nullptr)
      options.Progress->Report(100);
    return check;
  }

  DatabaseCheck again;
  again.TrimsZeros = check.TrimsZeros;
  CheckReading reading(index, basis, options, again, &found, nullptr);
  reading.Read(open(), options.Progress, 50, 100);
  if (again.Lines != check.Lines || again.Accepted != check.Accepted || again.FindingCounts != check.FindingCounts)
    throw FileChanged();
  if (options.Progress != nullptr)
    options.Progress->Report(100);
  return check;
}

std::size_t CountOutliers(std::span<const ZipLocation> members, ZipLocation mean, long double km) {
  return static_cast<std::size_t>(std::count_if(members.begin(), members.end(), [&](const ZipLocation &zip) {
    return !(GreatCircleDistanceKm(zip.Lat, zip.Long, mean.Lat, mean.Long) <= km);
  }));
}

} // namespace zetrovan
