// Fuzz target: the whole database load on arbitrary file bytes, against the literal slow loader.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzzloading.h"

using namespace zetrovan;
using namespace zetrovan::fuzz;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  CityIndex index;
  CompleteList list;
  LoadAndCheck(std::string_view(reinterpret_cast<const char *>(data), size), "zipcodes.csv", index, list);
  return 0;
}
