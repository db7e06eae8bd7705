// Fuzz inputs read as "city,state" lines: the cities, and an index made of the first half of them.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzzloading.h"
#include "model/cityobj.h"
#include "zipdb/cityindex.h"

namespace zetrovan::fuzz {

struct FuzzCities {
  /// Every line: the text before the first comma as the city, the rest as the state id.
  std::vector<TCityObj> Cities;
  /// The first half of the cities in key order (equal keys as they came), each its own record.
  CityIndex Index;
};

inline FuzzCities ReadFuzzCities(const std::uint8_t *data, std::size_t size) {
  FuzzCities read;
  for (const std::string &line : ReferenceLines(std::string_view(reinterpret_cast<const char *>(data), size))) {
    const std::size_t comma = line.find(',');
    TCityObj city;
    city.City = line.substr(0, comma);
    city.StateId = comma == std::string::npos ? "" : line.substr(comma + 1);
    read.Cities.push_back(city);
  }
  std::vector<TCityObj> indexed(read.Cities.begin(),
                                read.Cities.begin() + static_cast<std::ptrdiff_t>(read.Cities.size() / 2));
  std::stable_sort(indexed.begin(), indexed.end(), [](const TCityObj &a, const TCityObj &b) {
    return FuzzKeyOrder().Compare(CityKey(a.City, a.StateId), CityKey(b.City, b.StateId)) < 0;
  });
  for (const TCityObj &city : indexed)
    read.Index.Add(city.City, city.StateId, city.Lat, city.Long);
  return read;
}

} // namespace zetrovan::fuzz
