// Fuzz target: a fuzzed city list looked up in the index of a fuzzed database.
//
// The input is the database, a byte 0x1E, then the city list; without that
// byte its first half is the database and its second half the city list.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fuzzloading.h"
#include "model/cityobj.h"
#include "selection/citylist.h"
#include "selection/selectedlist.h"

using namespace zetrovan;
using namespace zetrovan::fuzz;

namespace {

/// The lookup as a bisection with signed bounds, step by step as described
/// for the city index.
const CityIndexEntry *LiteralBisection(const CityIndex &index, const KeyOrder &order, std::string_view key) {
  long low = 0;
  long high = static_cast<long>(index.size()) - 1;
  while (low <= high) {
    const long mid = (low + high) / 2;
    const int comparison = order.Compare(index[static_cast<std::size_t>(mid)].Key(), key);
    if (comparison < 0) {
      low = mid + 1;
    } else {
      high = mid - 1;
      if (comparison == 0)
        return &index[static_cast<std::size_t>(mid)];
    }
  }
  return nullptr;
}

/// FindCity against the literal bisection and, for its answer, a scan of the
/// whole index.
const CityIndexEntry *CheckedFind(const CityIndex &index, std::string_view key) {
  const KeyOrder &order = FuzzKeyOrder();
  const CityIndexEntry *found = FindCity(index, order, key);
  FUZZ_CHECK(found == LiteralBisection(index, order, key),
             "FindCity met another entry than the bisection for " + Escaped(key));
  if (found != nullptr) {
    FUZZ_CHECK(order.Compare(found->Key(), key) == 0,
               "FindCity gave " + Escaped(found->Key()) + " for " + Escaped(key));
    return found;
  }
  for (const CityIndexEntry &entry : index)
    FUZZ_CHECK(order.Compare(entry.Key(), key) != 0,
               "FindCity missed " + Escaped(entry.Key()) + " which compares equal to " + Escaped(key));
  return nullptr;
}

std::string AsciiLower(std::string text) {
  for (char &c : text)
    if (c >= 'A' && c <= 'Z')
      c = static_cast<char>(c - 'A' + 'a');
  return text;
}

/// What reading the city list must give: one record per line with at least
/// two fields after trimming (the first line without a leading byte-order
/// mark), and the cities that are not found.
struct Expected {
  std::vector<TCityObj> records;
  std::vector<const CityIndexEntry *> found; // per record: the entry found for it, or null
  std::vector<std::size_t> notFoundLines;
  std::vector<std::size_t> notFoundEntries; // the positions of their entries in the list
};

Expected ExpectedSelection(std::string_view bytes, const CityIndex &index) {
  Expected expected;
  const std::vector<std::string> lines = ReferenceLines(bytes);
  FieldList fields;
  for (std::size_t n = 0; n < lines.size(); ++n) {
    std::string_view line = lines[n];
    // A byte-order mark at the very start of the file is not part of the first city.
    if (n == 0 && line.substr(0, 3) == "\xEF\xBB\xBF")
      line.remove_prefix(3);
    const std::string_view trimmed = ReferenceTrim(line);
    const std::vector<std::string> split = ReferenceSplit(trimmed);

    // A rejected line leaves the record as it was.
    TCityObj record;
    record.City = "untouched";
    record.Lat = 1.5L;
    const TCityObj before = record;
    const bool accepted = ParseCityRecord(trimmed, fields, record);
    FUZZ_CHECK(accepted == (split.size() >= 2),
               "ParseCityRecord " + std::string(accepted ? "accepted " : "rejected ") + Escaped(trimmed));
    if (!accepted) {
      FUZZ_CHECK(record == before, "a rejected city line changed the record: " + Escaped(trimmed));
      continue;
    }
    FUZZ_CHECK(record.City == split[0] && record.StateId == split[1], "city or state differ for " + Escaped(trimmed));

    TCityObj want;
    want.City = split[0];
    want.StateId = split[1];
    const CityIndexEntry *found = CheckedFind(index, CityKey(want.City, want.StateId));
    expected.found.push_back(found);
    if (found) {
      want.Lat = found->Lat();
      want.Long = found->Long();
    } else {
      expected.notFoundLines.push_back(n + 1);
      expected.notFoundEntries.push_back(expected.records.size());
    }
    expected.records.push_back(want);
  }
  return expected;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char *>(data), size);
  const std::size_t separator = input.find('\x1e');
  const std::size_t split = separator == std::string_view::npos ? size / 2 : separator;
  const std::string_view database = input.substr(0, split);
  const std::string_view cities = input.substr(separator == std::string_view::npos ? split : split + 1);

  const ZipDatabase loaded = LoadAndCheck(database, "zipcodes.csv", ThreadingsFor(database)[InputHash(input) % 3]);
  const CityIndex &index = loaded.Index();

  const KeyOrder &order = FuzzKeyOrder();
  for (std::size_t i = 0; i + 1 < index.size(); ++i)
    FUZZ_CHECK(order.Compare(index[i].Key(), index[i + 1].Key()) <= 0,
               "the index is out of order at " + Escaped(index[i].Key()) + " and " + Escaped(index[i + 1].Key()));
  // Every key of the index is found, also written in other letter case.
  for (const CityIndexEntry &entry : index) {
    FUZZ_CHECK(CheckedFind(index, entry.Key()) != nullptr, "the index key " + Escaped(entry.Key()) + " is not found");
    FUZZ_CHECK(CheckedFind(index, AsciiLower(std::string(entry.Key()))) != nullptr,
               "the index key " + Escaped(entry.Key()) + " is not found in lower case");
  }

  const Expected expected = ExpectedSelection(cities, index);
  const std::filesystem::path path = WriteScratchFile("cities.txt", cities);
  SelectedList selected;
  const int descriptorsBefore = OpenDescriptorCount();
  CityListLookups lookups;
  {
    ShortReadFileOps ops(ReadSizeSeed(cities));
    LineReader reader(path, ops);
    lookups = ReadCityList(reader, index, order, selected);
  }
  const std::vector<CityNotFound> &notFound = lookups.NotFound;
  FUZZ_CHECK(OpenDescriptorCount() == descriptorsBefore, "reading the city list left a file descriptor open");

  FUZZ_CHECK(selected.size() == expected.records.size(), "the selected list has " + std::to_string(selected.size()) +
                                                             " entries, expected " +
                                                             std::to_string(expected.records.size()));
  for (std::size_t i = 0; i < selected.size(); ++i) {
    const TCityObj &got = selected[i].Record;
    const TCityObj &want = expected.records[i];
    const std::string where = "selected entry " + std::to_string(i) + " " + Escaped(got.City);
    FUZZ_CHECK(got.City == want.City && got.StateId == want.StateId, where + ": expected " + Escaped(want.City));
    FUZZ_CHECK(SameBits(got.Lat, want.Lat) && SameBits(got.Long, want.Long), where + ": coordinates differ");
    FUZZ_CHECK(selected[i].Line == SelectedLine(want), where + ": line " + Escaped(selected[i].Line));
  }
  FUZZ_CHECK(lookups.IndexPositions.size() == selected.size(), std::to_string(lookups.IndexPositions.size()) +
                                                                   " index positions for " +
                                                                   std::to_string(selected.size()) + " entries");
  for (std::size_t i = 0; i < lookups.IndexPositions.size(); ++i) {
    const std::optional<std::size_t> &position = lookups.IndexPositions[i];
    FUZZ_CHECK(position.has_value() == (expected.found[i] != nullptr),
               "selected entry " + std::to_string(i) + (position ? " has an index position" : " has none"));
    FUZZ_CHECK(!position || (*position < index.size() && &index[*position] == expected.found[i]),
               "selected entry " + std::to_string(i) + " refers to index position " +
                   std::to_string(position.value_or(0)) + ", not to the entry FindCity gives");
  }
  FUZZ_CHECK(notFound.size() == expected.notFoundLines.size(), std::to_string(notFound.size()) +
                                                                   " cities not found, expected " +
                                                                   std::to_string(expected.notFoundLines.size()));
  for (std::size_t i = 0; i < notFound.size(); ++i) {
    FUZZ_CHECK(notFound[i].LineNumber == expected.notFoundLines[i],
               "a city not found on line " + std::to_string(notFound[i].LineNumber) + ", expected line " +
                   std::to_string(expected.notFoundLines[i]));
    FUZZ_CHECK(notFound[i].ListPosition == expected.notFoundEntries[i],
               "a city not found refers to entry " + std::to_string(notFound[i].ListPosition) + ", expected " +
                   std::to_string(expected.notFoundEntries[i]));
    FUZZ_CHECK(notFound[i].Record.Lat == 0 && notFound[i].Record.Long == 0, "a city not found has coordinates");
  }
  return 0;
}
