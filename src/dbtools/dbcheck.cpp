// The health check of a zip-code database: what its lines give and which points look wrong.
#include "dbtools/dbcheck.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <unordered_set>

#include "dbtools/statebounds.h"
#include "model/cityobj.h"
#include "model/distance.h"
#include "textio/fields.h"
#include "textio/fileerror.h"

namespace zetrovan {
namespace {

/// An accepted line as the checks after reading need it: 40 bytes, so that
/// ten million of them stay well below the size of their file.
struct CheckedLine {
  std::size_t Line;
  std::uint32_t Name; // City NUL StateId, in CheckPass::names
  std::uint32_t ZipBegin, ZipSize;
  std::uint32_t Entry; // the index entry it was averaged into, once known
  double Lat, Long;
};

/// The reading part of the check: counts, the findings of single lines, and
/// the accepted lines for the checks that need them all.
class CheckPass {
public:
  explicit CheckPass(DatabaseCheck &check) : check_(check) {}

  /// Reads every line of `file`; the reading is the first `share` percent of `progress`.
  void Read(LineReader &file, ProgressSink *progress, int share) {
    std::string_view line;
    long double lat = 0, lon = 0;
    const std::uint64_t size = file.size();
    while (file.ReadLine(line)) {
      if (progress != nullptr && size != 0 && check_.Lines % 4096 == 0)
        progress->Report(static_cast<int>(std::min(file.RawOffset(), size) * static_cast<std::uint64_t>(share) / size));
      ++check_.Lines;
      SplitFieldViews(line, fields_);
      const LineVerdict verdict = CheckZipFields(fields_, lat, lon);
      if (verdict != LineVerdict::kAccepted) {
        ++check_.Rejected[RejectionRow(verdict)];
        continue;
      }
      ++check_.Accepted;
      Accept(lat, lon);
    }
    file.Close();
  }

  std::vector<CheckedLine> lines;
  std::vector<std::string> names;     // City NUL StateId
  std::vector<std::uint32_t> nameKey; // per name, its key in `keys`
  std::vector<std::string> keys;      // distinct CityKey texts
  std::string zips;                   // every zip code, end to end

  std::string_view City(std::uint32_t name) const {
    return std::string_view(names[name]).substr(0, names[name].find('\0'));
  }
  std::string_view StateId(std::uint32_t name) const {
    return std::string_view(names[name]).substr(names[name].find('\0') + 1);
  }

  Finding MakeFinding(const CheckedLine &line, FindingKind kind) const {
    Finding finding;
    finding.Line = line.Line;
    finding.Kind = kind;
    finding.Zip = zips.substr(line.ZipBegin, line.ZipSize);
    finding.City = City(line.Name);
    finding.StateId = StateId(line.Name);
    finding.Lat = line.Lat;
    finding.Long = line.Long;
    return finding;
  }

private:
  void Accept(long double lat, long double lon) {
    // Zip codes of one city mostly follow each other in a database.
    if (lines.empty() || fields_[3] != City(lastName_) || fields_[4] != StateId(lastName_)) {
      scratch_.assign(fields_[3]);
      scratch_ += '\0'; // a field ends at a NUL, so it cannot occur in one
      scratch_.append(fields_[4]);
      const auto [name, added] = nameIds_.try_emplace(scratch_, static_cast<std::uint32_t>(names.size()));
      if (added) {
        names.push_back(scratch_);
        AssignCityKey(scratch_, fields_[3], fields_[4]);
        const auto [key, newKey] = keyIds_.try_emplace(scratch_, static_cast<std::uint32_t>(keys.size()));
        if (newKey)
          keys.push_back(scratch_);
        nameKey.push_back(key->second);
      }
      lastName_ = name->second;
    }
    CheckedLine &line = lines.emplace_back();
    line.Line = check_.Lines;
    line.Name = lastName_;
    line.ZipBegin = static_cast<std::uint32_t>(zips.size());
    line.ZipSize = static_cast<std::uint32_t>(fields_[0].size());
    zips.append(fields_[0]);
    line.Entry = 0;
    line.Lat = static_cast<double>(lat);
    line.Long = static_cast<double>(lon);

    const StateBox *box = FindStateBox(fields_[4]);
    const bool wrongSign = box != nullptr ? !InStateBox(*box, lat, lon) && InStateBox(*box, lat, -lon) : lon > 0;
    if (wrongSign)
      check_.Findings.push_back(MakeFinding(line, FindingKind::kWrongSignLongitude));
    else if (box != nullptr && !InStateBox(*box, lat, lon))
      check_.Findings.push_back(MakeFinding(line, FindingKind::kOutsideStateBox));
    const int decimals = std::min(CoordinateDecimals(fields_[1]), CoordinateDecimals(fields_[2]));
    if (decimals < kMinimumDecimals) {
      Finding finding = MakeFinding(line, FindingKind::kFewDecimals);
      finding.Decimals = decimals;
      check_.Findings.push_back(std::move(finding));
    }
  }

  DatabaseCheck &check_;
  std::vector<std::string_view> fields_;
  std::unordered_map<std::string, std::uint32_t> nameIds_;
  std::unordered_map<std::string, std::uint32_t> keyIds_;
  std::uint32_t lastName_ = 0;
  std::string scratch_;
};

/// What the check says when the lines it reads are not those the index was
/// made from: the file was written to between the two readings.
FileError FileChanged() { return FileError(0, "the file changed while it was read"); }

/// Gives every line the index entry it was averaged into. Lines of keys that
/// compare equal were summed in reverse order of reading, and the entries of
/// one byte-identical key are the runs of its lines in that order, so the
/// lines of a key, taken backwards, fill its entries one after the other.
void AssignEntries(CheckPass &pass, const CityIndex &index, std::span<const std::size_t> groupSizes) {
  if (groupSizes.size() != index.size())
    throw std::logic_error("the check needs one group size per index entry");
  std::unordered_map<std::string_view, std::uint32_t> keyIds;
  for (std::uint32_t k = 0; k < pass.keys.size(); ++k)
    keyIds.emplace(pass.keys[k], k);
  std::vector<std::vector<std::uint32_t>> entriesOfKey(pass.keys.size());
  for (std::uint32_t e = 0; e < index.size(); ++e) {
    const auto key = keyIds.find(index[e].Key);
    if (key == keyIds.end())
      throw FileChanged();
    entriesOfKey[key->second].push_back(e);
  }
  std::vector<std::size_t> next(pass.keys.size(), 0); // position in entriesOfKey
  std::vector<std::size_t> used(index.size(), 0);     // lines given to each entry
  for (std::size_t i = pass.lines.size(); i-- > 0;) {
    CheckedLine &line = pass.lines[i];
    const std::uint32_t key = pass.nameKey[line.Name];
    const std::vector<std::uint32_t> &entries = entriesOfKey[key];
    while (next[key] < entries.size() && used[entries[next[key]]] == groupSizes[entries[next[key]]])
      ++next[key];
    if (next[key] == entries.size())
      throw FileChanged();
    line.Entry = entries[next[key]];
    ++used[line.Entry];
  }
  for (std::size_t e = 0; e < index.size(); ++e)
    if (used[e] != groupSizes[e])
      throw FileChanged();
}

void FindFarFromMean(const CheckPass &pass, const CityIndex &index, const CheckOptions &options,
                     std::vector<Finding> &findings) {
  // Most zip codes lie well within the limit, and the exact distance costs
  // three extended-precision sines and cosines; a bound without any per line
  // sorts them out first. Along the meridian to the mean's latitude and then
  // along its parallel is a path at least as long as the great circle.
  constexpr double kKmPerDegree = static_cast<double>(kMeanEarthRadiusKm) * 3.14159265358979323846 / 180;
  std::vector<double> parallelScale(index.size());
  for (std::size_t e = 0; e < index.size(); ++e)
    parallelScale[e] = std::abs(std::cos(static_cast<double>(index[e].Record.Lat) * 3.14159265358979323846 / 180));
  const double sureWithin = static_cast<double>(options.OutlierKm) * (1 - 1e-9);
  for (const CheckedLine &line : pass.lines) {
    const TZipObj &mean = index[line.Entry].Record;
    double longitudes = std::fmod(std::abs(line.Long - static_cast<double>(mean.Long)), 360.0);
    longitudes = std::min(longitudes, 360 - longitudes);
    const double pathKm =
        kKmPerDegree * (std::abs(line.Lat - static_cast<double>(mean.Lat)) + longitudes * parallelScale[line.Entry]);
    if (pathKm <= sureWithin)
      continue; // NaN and infinities go on to the exact distance
    const long double distance = GreatCircleDistanceKm(line.Lat, line.Long, mean.Lat, mean.Long);
    if (distance <= options.OutlierKm)
      continue;
    Finding finding = pass.MakeFinding(line, FindingKind::kFarFromCityMean);
    finding.DistanceKm = static_cast<double>(distance);
    findings.push_back(std::move(finding));
  }
}

void FindSharedPoints(const CheckPass &pass, const CheckOptions &options, std::vector<Finding> &findings) {
  struct Point {
    double Lat, Long;
    std::uint32_t Line; // position in pass.lines
  };
  std::vector<Point> points;
  points.reserve(pass.lines.size());
  for (std::uint32_t i = 0; i < pass.lines.size(); ++i)
    points.push_back({pass.lines[i].Lat, pass.lines[i].Long, i});
  // +0 and -0 are one point; an infinity is a point like any other.
  const auto samePoint = [](const Point &a, const Point &b) { return a.Lat == b.Lat && a.Long == b.Long; };
  std::sort(points.begin(), points.end(), [](const Point &a, const Point &b) {
    return std::tie(a.Lat, a.Long, a.Line) < std::tie(b.Lat, b.Long, b.Line);
  });
  for (std::size_t begin = 0, end = 0; begin < points.size(); begin = end) {
    for (end = begin + 1; end < points.size() && samePoint(points[begin], points[end]);)
      ++end;
    const std::size_t count = end - begin;
    if (count < std::max<std::size_t>(options.SharedPointZips, 1))
      continue;
    for (std::size_t p = begin; p < end; ++p) {
      Finding finding = pass.MakeFinding(pass.lines[points[p].Line], FindingKind::kSharedPoint);
      finding.SharedZips = count;
      findings.push_back(std::move(finding));
    }
  }
}

} // namespace

std::string_view FindingName(FindingKind kind) {
  switch (kind) {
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

DatabaseCheck CheckDatabase(LineReader &file, const CityIndex &index, std::span<const std::size_t> groupSizes,
                            const CheckOptions &options) {
  DatabaseCheck check;
  CheckPass pass(check);
  // The shares of the phases in percent, as they measure on a large file.
  ProgressSink *progress = options.Progress;
  pass.Read(file, progress, 70);
  AssignEntries(pass, index, groupSizes);
  if (progress != nullptr)
    progress->Report(75);
  check.Cities = index.size();
  std::unordered_set<std::string_view> states;
  for (std::uint32_t name = 0; name < pass.names.size(); ++name)
    states.insert(pass.StateId(name));
  check.States = states.size();

  FindFarFromMean(pass, index, options, check.Findings);
  if (progress != nullptr)
    progress->Report(90);
  FindSharedPoints(pass, options, check.Findings);
  if (progress != nullptr)
    progress->Report(92);
  // The findings of the whole-file checks come after those of single lines:
  // the report lists them all in reading order.
  std::stable_sort(check.Findings.begin(), check.Findings.end(), [](const Finding &a, const Finding &b) {
    return std::tie(a.Line, a.Kind) < std::tie(b.Line, b.Kind);
  });
  for (const Finding &finding : check.Findings)
    ++check.FindingCounts[static_cast<std::size_t>(finding.Kind)];
  if (progress != nullptr)
    progress->Report(100);
  return check;
}

std::size_t CountOutliers(std::span<const ZipLocation> members, const TCityObj &mean, long double km) {
  return static_cast<std::size_t>(std::count_if(members.begin(), members.end(), [&](const ZipLocation &zip) {
    return !(GreatCircleDistanceKm(zip.Lat, zip.Long, mean.Lat, mean.Long) <= km);
  }));
}

} // namespace zetrovan
