// Loading the zip-code database: grouping by city and averaging each group.
//
// The result is that of inserting every accepted line by bisection into one
// sorted list (before the entries whose keys compare equal) and walking it,
// but reached in O(n log n): each distinct key gets a rank from its ICU sort
// key, and a counting sort by rank over the lines in reverse reading order
// gives the same sequence. Per line only a name id, a key id and the bytes
// of the two coordinates are kept, and the distinct cities and keys are
// stored once each, so memory stays well below the size of the file.
#include "zipdb/zipdatabase.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <numeric>

#include "model/coordinate.h"
#include "model/distance.h"
#include "model/text.h"
#include "zipdb/number.h"

namespace zetrovan {
namespace {

struct ZipFields {
  std::string_view Zip, City, StateId;
  long double Lat = 0, Long = 0;
};

bool AcceptWhateverType(const std::vector<std::string_view> &fields, ZipFields &out);

/// The tests of a zip-code line on its split fields, in the order that
/// decides which test rejects it.
bool AcceptZipFields(const std::vector<std::string_view> &fields, ZipFields &out) {
  if (fields.size() < 7 || fields[6] != kStandardType)
    return false;
  return AcceptWhateverType(fields, out);
}

/// The tests after the type test; `fields` has at least 7 fields.
bool AcceptWhateverType(const std::vector<std::string_view> &fields, ZipFields &out) {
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

/// The bytes that hold a long double's value: 10 for the x87 format, whose
/// 16-byte slot is mostly padding.
constexpr std::size_t kCoordinateBytes = LDBL_MANT_DIG == 64 ? 10 : sizeof(long double);

/// An accepted line, in reading order: 28 bytes instead of 48 for a struct of
/// two aligned long doubles, which matters with ten million of them.
struct AcceptedLine {
  std::uint32_t Name; // index into the distinct (City, StateId) pairs
  std::uint32_t Key;  // index into the distinct keys
  unsigned char Lat[kCoordinateBytes];
  unsigned char Long[kCoordinateBytes];

  AcceptedLine(std::uint32_t name, std::uint32_t key, long double lat, long double lon) : Name(name), Key(key) {
    std::memcpy(Lat, &lat, kCoordinateBytes);
    std::memcpy(Long, &lon, kCoordinateBytes);
  }
  static long double Value(const unsigned char (&bytes)[kCoordinateBytes]) {
    long double value = 0;
    std::memcpy(&value, bytes, kCoordinateBytes);
    return value;
  }
};

/// Texts stored end to end in one buffer, numbered from 0 in the order added,
/// so that a million of them cost no allocation each.
class TextArena {
public:
  std::uint32_t Add(std::string_view text) {
    bytes_.append(text);
    ends_.push_back(bytes_.size());
    return static_cast<std::uint32_t>(ends_.size() - 1);
  }
  std::string_view operator[](std::uint32_t id) const {
    const std::size_t begin = id == 0 ? 0 : ends_[id - 1];
    return std::string_view(bytes_).substr(begin, ends_[id] - begin);
  }
  std::size_t size() const { return ends_.size(); }

private:
  std::string bytes_;
  std::vector<std::size_t> ends_;
};

/// An open-addressing hash set of the texts of one arena. Each slot keeps its
/// text's hash, so that most probes and every regrowth need not look at the
/// text itself.
class TextTable {
public:
  /// The id of `text` in `arena`, which gets it when it is new.
  std::uint32_t Intern(std::string_view text, TextArena &arena) {
    if ((arena.size() + 1) * 2 > slots_.size())
      Grow();
    const std::size_t hash = std::hash<std::string_view>{}(text);
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
      Slot &slot = slots_[i];
      if (slot.id == kEmpty) {
        slot = {hash, arena.Add(text)};
        return slot.id;
      }
      if (slot.hash == hash && arena[slot.id] == text)
        return slot.id;
    }
  }

private:
  static constexpr std::uint32_t kEmpty = UINT32_MAX;
  struct Slot {
    std::size_t hash = 0;
    std::uint32_t id = kEmpty;
  };

  void Grow() {
    std::vector<Slot> old = std::move(slots_);
    slots_.assign(std::max<std::size_t>(1024, old.size() * 2), Slot{});
    const std::size_t mask = slots_.size() - 1;
    for (const Slot &slot : old) {
      if (slot.id == kEmpty)
        continue;
      std::size_t i = slot.hash & mask;
      while (slots_[i].id != kEmpty)
        i = (i + 1) & mask;
      slots_[i] = slot;
    }
  }

  std::vector<Slot> slots_;
};

/// The accepted lines of a file with their cities and keys interned.
class ZipLines {
public:
  void Add(const ZipFields &fields) {
    // Zip codes of one city mostly follow each other in a database.
    if (!lines_.empty() && lastCity_ == fields.City && lastStateId_ == fields.StateId) {
      lines_.emplace_back(lastName_, lastKey_, fields.Lat, fields.Long);
      return;
    }
    scratch_.assign(fields.City);
    scratch_.push_back('\0'); // fields end at a NUL, so it cannot occur in one
    scratch_.append(fields.StateId);
    const std::size_t known = names_.size();
    const std::uint32_t name = nameTable_.Intern(scratch_, names_);
    if (names_.size() > known) {
      AssignCityKey(scratch_, fields.City, fields.StateId);
      nameKey_.push_back(keyTable_.Intern(scratch_, keys_));
    }
    lastName_ = name;
    lastKey_ = nameKey_[name];
    lastCity_.assign(fields.City);
    lastStateId_.assign(fields.StateId);
    lines_.emplace_back(name, lastKey_, fields.Lat, fields.Long);
  }

  /// Makes room for about `count` lines at once, sparing the copies of a
  /// growing array; pages not used are never touched.
  void Expect(std::size_t count) { lines_.reserve(count); }

  /// Releases the lookup tables once reading is done.
  void EndReading() {
    nameTable_ = {};
    keyTable_ = {};
  }

  /// The rank of each distinct key in the key order; keys that compare equal
  /// share a rank. Returns the number of ranks.
  std::uint32_t RankKeys(const KeyOrder &order, std::vector<std::uint32_t> &rank) const {
    const auto count = static_cast<std::uint32_t>(keys_.size());
    TextArena sortKeys;
    std::string sortKey;
    for (std::uint32_t k = 0; k < count; ++k) {
      order.SortKey(keys_[k], sortKey);
      sortKeys.Add(sortKey);
    }
    std::vector<std::uint32_t> byOrder(count);
    std::iota(byOrder.begin(), byOrder.end(), 0u);
    std::sort(byOrder.begin(), byOrder.end(),
              [&](std::uint32_t a, std::uint32_t b) { return sortKeys[a] < sortKeys[b]; });
    rank.assign(count, 0);
    std::uint32_t next = 0;
    for (std::uint32_t i = 0; i < count; ++i) {
      if (i > 0 && sortKeys[byOrder[i]] != sortKeys[byOrder[i - 1]])
        ++next;
      rank[byOrder[i]] = next;
    }
    return count == 0 ? 0 : next + 1;
  }

  /// Line numbers in sorted order: ascending rank, and within a rank in
  /// reverse order of reading (a stable counting sort over reversed lines).
  std::vector<std::uint32_t> SortedOrder(const KeyOrder &order) const {
    std::vector<std::uint32_t> keyRank;
    const std::uint32_t ranks = RankKeys(order, keyRank);
    std::vector<std::uint32_t> start(std::size_t{ranks} + 1, 0);
    for (const AcceptedLine &line : lines_)
      ++start[keyRank[line.Key] + 1];
    std::partial_sum(start.begin(), start.end(), start.begin());
    std::vector<std::uint32_t> sorted(lines_.size());
    for (std::size_t i = lines_.size(); i-- > 0;)
      sorted[start[keyRank[lines_[i].Key]]++] = static_cast<std::uint32_t>(i);
    return sorted;
  }

  const std::vector<AcceptedLine> &lines() const { return lines_; }
  std::string_view City(std::uint32_t name) const {
    const std::string_view both = names_[name];
    return both.substr(0, both.find('\0'));
  }
  std::string_view StateId(std::uint32_t name) const {
    const std::string_view both = names_[name];
    return both.substr(both.find('\0') + 1);
  }
  std::size_t distinctKeys() const { return keys_.size(); }
  std::string_view Key(std::uint32_t key) const { return keys_[key]; }

private:
  std::vector<AcceptedLine> lines_;
  TextArena names_; // City, NUL, StateId
  std::vector<std::uint32_t> nameKey_;
  TextArena keys_;
  TextTable nameTable_;
  TextTable keyTable_;
  std::uint32_t lastName_ = 0;
  std::uint32_t lastKey_ = 0;
  std::string lastCity_;
  std::string lastStateId_;
  std::string scratch_;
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
  std::string line;
  line.reserve(48);
  line += Trim(Substring(key, 1, kKeyCityWidth));
  line += ", ";
  const std::string_view state = Substring(key, kKeyCityWidth + 1, kKeyStateWidth);
  line.append(kKeyStateWidth - state.size(), ' ');
  line += state;
  line += " (";
  AppendCoordinate(line, record.Lat, 6);
  line += ',';
  AppendCoordinate(line, record.Long, 6);
  line += ')';
  return line;
}

bool LoadDetails::HasNonStandardLines(const KeyOrder &order, std::string_view key) const {
  std::string sortKey;
  order.SortKey(key, sortKey);
  return std::binary_search(NonStandardSortKeys.begin(), NonStandardSortKeys.end(), sortKey);
}

void LoadZipDatabase(LineReader &file, const KeyOrder &order, CityIndex &index, CompleteList &list,
                     ProgressSink &progress) {
  LoadDetails none;
  LoadZipDatabase(file, order, index, list, progress, none);
}

void LoadZipDatabase(LineReader &file, const KeyOrder &order, CityIndex &index, CompleteList &list,
                     ProgressSink &progress, LoadDetails &details) {
  ZipLines zipLines;
  // A database line is rarely shorter than 56 bytes.
  zipLines.Expect(static_cast<std::size_t>(file.size() / 56));
  // The distinct keys of usable lines of other types; usually few.
  TextArena otherTypeKeys;
  {
    TextTable otherTypeTable;
    std::string key;
    std::vector<std::string_view> fields;
    std::string_view line;
    ZipFields accepted;
    while (file.ReadLine(line)) {
      SplitFieldViews(line, fields);
      if (AcceptZipFields(fields, accepted)) {
        zipLines.Add(accepted);
      } else if (details.WantNonStandardKeys && fields.size() >= 7 && AcceptWhateverType(fields, accepted)) {
        AssignCityKey(key, accepted.City, accepted.StateId);
        otherTypeTable.Intern(key, otherTypeKeys);
      }
    }
    file.Close();
  }
  zipLines.EndReading();
  if (details.WantNonStandardKeys) {
    std::vector<std::string> &sortKeys = details.NonStandardSortKeys;
    sortKeys.resize(otherTypeKeys.size());
    for (std::uint32_t k = 0; k < otherTypeKeys.size(); ++k)
      order.SortKey(otherTypeKeys[k], sortKeys[k]);
    std::sort(sortKeys.begin(), sortKeys.end());
    sortKeys.erase(std::unique(sortKeys.begin(), sortKeys.end()), sortKeys.end());
  }
  const std::vector<AcceptedLine> &lines = zipLines.lines();
  if (lines.empty())
    return;

  const std::vector<std::uint32_t> sorted = zipLines.SortedOrder(order);
  const std::size_t count = sorted.size();
  constexpr std::uint32_t kNoGroup = UINT32_MAX;
  // The group in progress: its key, the line whose City and StateId it takes
  // (its first in sorted order), its sums and count.
  std::uint32_t groupKey = kNoGroup;
  std::uint32_t groupName = 0;
  std::size_t groupStart = 0; // in sorted order
  long double latSum = 0;
  long double longSum = 0;
  std::size_t n = 0;
  std::size_t nextReport = 0;
  list.reserve(list.size() + zipLines.distinctKeys());
  const auto finishGroup = [&] {
    const std::string_view key = zipLines.Key(groupKey);
    CityIndexEntry &entry = index.emplace_back();
    entry.Key.assign(key);
    entry.Record.City.assign(zipLines.City(groupName));
    entry.Record.StateId.assign(zipLines.StateId(groupName));
    entry.Record.Lat = latSum / static_cast<long double>(n);
    entry.Record.Long = longSum / static_cast<long double>(n);
    list.push_back({CompleteListLine(key, entry.Record), &entry.Record});
    if (details.WantProvenance) {
      CityProvenance &provenance = details.Provenance.emplace_back();
      provenance.ZipCount = n;
      for (std::size_t j = groupStart; j < groupStart + n; ++j) {
        const AcceptedLine &line = lines[sorted[j]];
        const long double distance = GreatCircleDistanceKm(AcceptedLine::Value(line.Lat), AcceptedLine::Value(line.Long),
                                                           entry.Record.Lat, entry.Record.Long);
        if (std::isnan(distance)) {
          // Only an infinite sum gets here; the NaN shows it in the report.
          provenance.MaxDistanceKm = distance;
          break;
        }
        provenance.MaxDistanceKm = std::max(provenance.MaxDistanceKm, distance);
      }
    }
    n = 0;
  };
  // One step more than there are lines: the last step finishes the last group.
  for (std::size_t i = 0; i <= count; ++i) {
    const bool last = i == count;
    const AcceptedLine *current = last ? nullptr : &lines[sorted[i]];
    const std::uint32_t key = last ? kNoGroup : current->Key;
    if (last || key != groupKey) {
      if (n > 0)
        finishGroup();
      if (!last) {
        groupKey = key;
        groupName = current->Name;
        groupStart = i;
        latSum = 0;
        longSum = 0;
      }
    }
    if (i == nextReport) {
      // The percentage i * 100 div count changes first at this step.
      const int percent = static_cast<int>(i * 100 / count);
      ReportProgress(progress, percent);
      nextReport = ((static_cast<std::size_t>(percent) + 1) * count + 99) / 100;
    }
    if (!last) {
      latSum += AcceptedLine::Value(current->Lat);
      longSum += AcceptedLine::Value(current->Long);
      ++n;
    }
  }
}

} // namespace zetrovan
