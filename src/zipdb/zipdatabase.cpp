// Loading the zip-code database: grouping by city and averaging each group.
//
// The result is that of inserting every accepted line by bisection into one
// sorted list (before the entries whose keys compare equal) and walking it,
// but reached in O(n log n): each distinct key gets a rank from its ICU sort
// key, and a counting sort by rank over the lines in reverse reading order
// gives the same sequence. Per line only a name id and two coordinates are
// kept, so memory stays well below the size of the file.
#include "zipdb/zipdatabase.h"

#include <algorithm>
#include <cstdint>
#include <numeric>
#include <unordered_map>

#include "model/coordinate.h"
#include "model/text.h"
#include "zipdb/number.h"

namespace zetrovan {
namespace {

struct ZipFields {
  std::string_view Zip, City, StateId;
  long double Lat = 0, Long = 0;
};

/// The tests of a zip-code line on its split fields, in the order that
/// decides which test rejects it.
bool AcceptZipFields(const std::vector<std::string_view> &fields, ZipFields &out) {
  if (fields.size() < 7 || fields[6] != kStandardType)
    return false;
  if (fields[3].empty() || fields[4].empty())
    return false;
  long double lat = 0, lon = 0;
  if (!ConvertNumber(fields[1], lat) || !ConvertNumber(fields[2], lon))
    return false;
  out.Zip = fields[0];
  out.City = fields[3];
  out.StateId = fields[4];
  out.Lat = lat;
  out.Long = lon;
  return true;
}

/// An accepted line, in reading order.
struct AcceptedLine {
  long double Lat;
  long double Long;
  std::uint32_t Name; // index into the distinct (City, StateId) pairs
};

/// A distinct (City, StateId) pair and the distinct key it gives.
struct NameInfo {
  std::string City;
  std::string StateId;
  std::uint32_t Key;
};

/// The accepted lines of a file with their cities and keys interned.
class ZipLines {
public:
  void Add(const ZipFields &fields) {
    scratch_.assign(fields.City);
    scratch_.push_back('\0'); // fields end at a NUL, so it cannot occur in one
    scratch_.append(fields.StateId);
    auto found = nameIds_.find(scratch_);
    std::uint32_t name;
    if (found != nameIds_.end()) {
      name = found->second;
    } else {
      name = static_cast<std::uint32_t>(names_.size());
      nameIds_.emplace(scratch_, name);
      AssignCityKey(keyScratch_, fields.City, fields.StateId);
      auto [key, inserted] = keyIds_.try_emplace(keyScratch_, static_cast<std::uint32_t>(keys_.size()));
      if (inserted)
        keys_.push_back(keyScratch_);
      names_.push_back({std::string(fields.City), std::string(fields.StateId), key->second});
    }
    lines_.push_back({fields.Lat, fields.Long, name});
  }

  /// Releases the lookup tables once reading is done.
  void EndReading() {
    nameIds_ = {};
    keyIds_ = {};
  }

  /// The rank of each distinct key in the key order; keys that compare equal
  /// share a rank. Returns the number of ranks.
  std::uint32_t RankKeys(const KeyOrder &order, std::vector<std::uint32_t> &rank) const {
    std::vector<std::string> sortKeys(keys_.size());
    for (std::size_t k = 0; k < keys_.size(); ++k)
      order.SortKey(keys_[k], sortKeys[k]);
    std::vector<std::uint32_t> byOrder(keys_.size());
    std::iota(byOrder.begin(), byOrder.end(), 0u);
    std::sort(byOrder.begin(), byOrder.end(),
              [&](std::uint32_t a, std::uint32_t b) { return sortKeys[a] < sortKeys[b]; });
    rank.assign(keys_.size(), 0);
    std::uint32_t next = 0;
    for (std::size_t i = 0; i < byOrder.size(); ++i) {
      if (i > 0 && sortKeys[byOrder[i]] != sortKeys[byOrder[i - 1]])
        ++next;
      rank[byOrder[i]] = next;
    }
    return keys_.empty() ? 0 : next + 1;
  }

  /// Line numbers in sorted order: ascending rank, and within a rank in
  /// reverse order of reading (a stable counting sort over reversed lines).
  std::vector<std::uint32_t> SortedOrder(const KeyOrder &order) const {
    std::vector<std::uint32_t> keyRank;
    const std::uint32_t ranks = RankKeys(order, keyRank);
    std::vector<std::uint32_t> start(std::size_t{ranks} + 1, 0);
    for (const AcceptedLine &line : lines_)
      ++start[keyRank[names_[line.Name].Key] + 1];
    std::partial_sum(start.begin(), start.end(), start.begin());
    std::vector<std::uint32_t> sorted(lines_.size());
    for (std::size_t i = lines_.size(); i-- > 0;)
      sorted[start[keyRank[names_[lines_[i].Name].Key]]++] = static_cast<std::uint32_t>(i);
    return sorted;
  }

  const std::vector<AcceptedLine> &lines() const { return lines_; }
  const NameInfo &name(std::uint32_t id) const { return names_[id]; }
  const std::string &key(std::uint32_t id) const { return keys_[id]; }

private:
  std::vector<AcceptedLine> lines_;
  std::vector<NameInfo> names_;
  std::vector<std::string> keys_;
  std::unordered_map<std::string, std::uint32_t> nameIds_;
  std::unordered_map<std::string, std::uint32_t> keyIds_;
  std::string scratch_;
  std::string keyScratch_;
};

/// Moves the sink up to `percent` when it is below; never back.
void ReportProgress(ProgressSink &progress, int percent) {
  const int position = progress.Position();
  if (position < percent)
    progress.Advance(percent - position);
}

} // namespace

bool ParseZipRecord(std::string_view line, FieldList &fields, TZipObj &record) {
  std::vector<std::string_view> views;
  SplitFieldViews(line, views);
  fields.assign(views.begin(), views.end());
  ZipFields accepted;
  if (!AcceptZipFields(views, accepted))
    return false;
  record.Zip = accepted.Zip;
  record.City = accepted.City;
  record.StateId = accepted.StateId;
  record.Lat = accepted.Lat;
  record.Long = accepted.Long;
  return true;
}

std::string CompleteListLine(std::string_view key, const TCityObj &record) {
  std::string line = KeyCityText(key);
  line += ", ";
  line += RightJustify(KeyStateText(key), 2);
  line += " (";
  line += FormatCoordinate(record.Lat, 6);
  line += ',';
  line += FormatCoordinate(record.Long, 6);
  line += ')';
  return line;
}

void LoadZipDatabase(LineReader &file, const KeyOrder &order, CityIndex &index, CompleteList &list,
                     ProgressSink &progress) {
  ZipLines zipLines;
  {
    std::vector<std::string_view> fields;
    std::string_view line;
    ZipFields accepted;
    while (file.ReadLine(line)) {
      SplitFieldViews(line, fields);
      if (AcceptZipFields(fields, accepted))
        zipLines.Add(accepted);
    }
    file.Close();
  }
  zipLines.EndReading();
  const std::vector<AcceptedLine> &lines = zipLines.lines();
  if (lines.empty())
    return;

  const std::vector<std::uint32_t> sorted = zipLines.SortedOrder(order);
  const std::size_t count = sorted.size();
  constexpr std::uint32_t kNoGroup = UINT32_MAX;
  std::uint32_t groupKey = kNoGroup;
  TZipObj group;
  std::size_t n = 0;
  int reported = -1;
  const auto finishGroup = [&] {
    group.Lat = group.Lat / static_cast<long double>(n);
    group.Long = group.Long / static_cast<long double>(n);
    const std::string &key = zipLines.key(groupKey);
    index.push_back({key, std::move(group)});
    list.push_back({CompleteListLine(key, index.back().Record), &index.back().Record});
    n = 0;
  };
  // One step more than there are lines: the last step finishes the last group.
  for (std::size_t i = 0; i <= count; ++i) {
    const bool last = i == count;
    const AcceptedLine *current = last ? nullptr : &lines[sorted[i]];
    const NameInfo *name = last ? nullptr : &zipLines.name(current->Name);
    if (last || name->Key != groupKey) {
      if (n > 0)
        finishGroup();
      if (!last) {
        group = TZipObj{};
        group.City = name->City;
        group.StateId = name->StateId;
        groupKey = name->Key;
      }
    }
    const int percent = static_cast<int>(i * 100 / count);
    if (percent != reported) {
      reported = percent;
      ReportProgress(progress, percent);
    }
    if (!last) {
      group.Lat += current->Lat;
      group.Long += current->Long;
      ++n;
    }
  }
}

} // namespace zetrovan
