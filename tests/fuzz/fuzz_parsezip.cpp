// Fuzz target: the zip-code line parser on arbitrary lines, against its tests applied to the literal split.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "oracles.h"
#include "zipdb/number.h"
#include "zipdb/zipline.h"

using namespace zetrovan;
using namespace zetrovan::fuzz;

namespace {

// Only the 10 bytes that hold the 80-bit value are compared, since the padding may differ. Unlike
// ==, this tells 0.0 from -0.0.
bool SameBits(long double a, long double b) { return std::memcmp(&a, &b, 10) == 0; }

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  const std::string_view line(reinterpret_cast<const char *>(data), size);
  const std::vector<std::string> split = ReferenceSplit(line);

  long double lat = 0, lon = 0;
  // The size test must come first, as it guards the indexing up to split[6]. The split drops empty
  // stretches between commas, so a field is empty here only once its quotes are stripped, as with
  // "".
  const bool accept = split.size() >= 7 && split[6] == "STANDARD" && !split[3].empty() && !split[4].empty() &&
                      ConvertNumber(split[1], lat) && ConvertNumber(split[2], lon);

  // The stale entry shows whether the parser replaces the old list, for rejected lines too.
  FieldList fields = {"stale"};
  TZipObj record;
  const bool accepted = ParseZipRecord(line, fields, record);

  FUZZ_CHECK(fields == FieldList(split.begin(), split.end()),
             "the field list holds " + std::to_string(fields.size()) + " fields, the split gives " +
                 std::to_string(split.size()) + " for " + Escaped(line));
  FUZZ_CHECK(accepted == accept, std::string(accepted ? "accepted " : "rejected ") + Escaped(line));
  if (!accepted) {
    FUZZ_CHECK(record == TZipObj{}, "a rejected line changed the record: " + Escaped(line));
    return 0;
  }
  FUZZ_CHECK(record.Zip == split[0] && record.City == split[3] && record.StateId == split[4],
             "texts of the record differ for " + Escaped(line));
  // Both sides convert with ConvertNumber, so this checks the choice of fields and that no bits
  // are lost.
  FUZZ_CHECK(SameBits(record.Lat, lat) && SameBits(record.Long, lon), "coordinates differ for " + Escaped(line));
  return 0;
}
