// Fuzz target: the whole database load on arbitrary file bytes, against the literal slow loader.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <set>
#include <string_view>

#include "fuzzloading.h"
#include "model/distance.h"
#include "zipdb/number.h"

using namespace zetrovan;
using namespace zetrovan::fuzz;

namespace {

/// The load with its details: the same index, a provenance per group from
/// the slow loader's groups, and the keys of the lines rejected for their
/// type alone.
void CheckDetails(std::string_view bytes, const CityIndex &plain) {
  const std::filesystem::path path = WriteScratchFile("details.csv", bytes);
  CityIndex index;
  CompleteList list;
  LoadDetails details;
  details.WantProvenance = details.WantNonStandardKeys = true;
  RecordingProgress progress(0);
  {
    LineReader reader(path);
    LoadZipDatabase(reader, FuzzKeyOrder(), index, list, progress, details);
  }
  FUZZ_CHECK(index.size() == plain.size(), "the load with details has another index");
  for (std::size_t i = 0; i < index.size(); ++i)
    FUZZ_CHECK(index[i].Key == plain[i].Key && index[i].Record == plain[i].Record,
               "entry " + std::to_string(i) + " differs in the load with details");

  const std::vector<std::string> lines = ReferenceLines(bytes);
  const testing::ReferenceResult expected = testing::ReferenceLoad(lines, FuzzKeyOrder());
  FUZZ_CHECK(details.Provenance.size() == index.size(), "a provenance per entry");
  for (std::size_t i = 0; i < index.size(); ++i) {
    const TZipObj &mean = index[i].Record;
    long double farthest = 0;
    bool undefined = false;
    for (const TZipObj &zip : expected.members[i]) {
      const long double d = GreatCircleDistanceKm(zip.Lat, zip.Long, mean.Lat, mean.Long);
      undefined = undefined || std::isnan(d);
      if (!std::isnan(d))
        farthest = std::max(farthest, d);
    }
    const CityProvenance &got = details.Provenance[i];
    FUZZ_CHECK(got.ZipCount == expected.members[i].size(), "entry " + std::to_string(i) + ": zip count");
    FUZZ_CHECK(undefined ? std::isnan(got.MaxDistanceKm) : got.MaxDistanceKm == farthest,
               "entry " + std::to_string(i) + ": largest distance");
  }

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
                 std::to_string(otherTypes.size()));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  CityIndex index;
  CompleteList list;
  const std::string_view bytes(reinterpret_cast<const char *>(data), size);
  LoadAndCheck(bytes, "zipcodes.csv", index, list);
  CheckDetails(bytes, index);
  return 0;
}
