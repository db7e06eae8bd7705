// Fuzz target: the whole database load on arbitrary file bytes, against the literal slow loader.
#include <cstddef>
#include <cstdint>
#include <set>
#include <string_view>

#include "fuzzloading.h"
#include "zipdb/number.h"

using namespace zetrovan;
using namespace zetrovan::fuzz;

namespace {

/// The load with its details, on `options`: the same index as `plain`, the
/// slow loader's groups as members bit for bit, and the keys of the lines
/// rejected for their type alone.
void CheckDetails(std::string_view bytes, const CityIndex &plain, LoadOptions options) {
  const std::filesystem::path path = WriteScratchFile("details.csv", bytes);
  options.WantMembers = options.WantNonStandardKeys = true;
  RecordingProgress progress(0);
  std::optional<ZipDatabase> loaded;
  {
    LineReader reader(path);
    loaded.emplace(LoadZipDatabase(reader, FuzzKeyOrder(), progress, options));
  }
  const std::string how =
      " (" + std::to_string(options.Threads) + " threads, chunks of " + std::to_string(options.ChunkBytes) + " bytes)";
  const CityIndex &index = loaded->Index();
  const LoadDetails &details = loaded->Details();
  FUZZ_CHECK(index.size() == plain.size(), "the load with details has another index" + how);
  for (std::size_t i = 0; i < index.size(); ++i)
    FUZZ_CHECK(index[i].Key() == plain[i].Key() && index[i].Record() == plain[i].Record(),
               "entry " + std::to_string(i) + " differs in the load with details" + how);

  const std::vector<std::string> lines = ReferenceLines(bytes);
  const testing::ReferenceResult expected = testing::ReferenceLoad(lines, FuzzKeyOrder());
  for (std::size_t i = 0; i < index.size(); ++i) {
    const std::span<const ZipLocation> members = details.MembersOf(i);
    FUZZ_CHECK(members.size() == expected.members[i].size(), "entry " + std::to_string(i) + ": member count" + how);
    for (std::size_t m = 0; m < members.size(); ++m)
      FUZZ_CHECK(SameBits(members[m].Lat, expected.members[i][m].Lat) &&
                     SameBits(members[m].Long, expected.members[i][m].Long),
                 "entry " + std::to_string(i) + ": member " + std::to_string(m) + " differs" + how);
  }
  FUZZ_CHECK(details.MembersOf(index.size()).empty(), "members beyond the index" + how);

  // Every test of a zip-code line but the type one, literally.
  std::set<std::string> otherTypes;
  for (const std::string &line : lines) {
    std::vector<std::string_view> fields;
    SplitFieldViews(line, fields);
    long double lat = 0, lon = 0;
    if (fields.size() < 7 || fields[6] == kStandardType || fields[3].empty() || fields[4].empty() ||
        !ConvertNumber(fields[1], lat) || !ConvertNumber(fields[2], lon))
      continue;
    std::string sortKey;
    FuzzKeyOrder().SortKey(CityKey(fields[3], fields[4]), sortKey);
    otherTypes.insert(sortKey);
  }
  FUZZ_CHECK(details.NonStandardSortKeys == std::vector<std::string>(otherTypes.begin(), otherTypes.end()),
             "the keys of other types differ: " + std::to_string(details.NonStandardSortKeys.size()) + " against " +
                 std::to_string(otherTypes.size()) + how);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char *>(data), size);
  const std::vector<LoadOptions> threadings = ThreadingsFor(bytes);
  for (const LoadOptions &options : threadings) {
    const ZipDatabase loaded = LoadAndCheck(bytes, "zipcodes.csv", options);
    // The details on one of the ways, chosen by the input.
    if (&options == &threadings[InputHash(bytes) % threadings.size()])
      CheckDetails(bytes, loaded.Index(), options);
  }
  return 0;
}
