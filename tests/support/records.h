// Records and indexes for tests: a city, an index in key order as a load leaves it.
#pragma once

#include <algorithm>
#include <string_view>
#include <vector>

#include "model/cityobj.h"
#include "zipdb/cityindex.h"
#include "zipdb/keyorder.h"

namespace zetrovan::testing {

/// A city record (Zip empty), at 0,0 unless given.
inline TZipObj City(std::string_view city, std::string_view state, long double lat = 0, long double lon = 0) {
  TZipObj record;
  record.City = city;
  record.StateId = state;
  record.Lat = lat;
  record.Long = lon;
  return record;
}

/// An index of `cities` in the order given, each with its key: callers give
/// them in ascending key order, as a load leaves them.
inline CityIndex MakeIndex(const std::vector<TCityObj> &cities) {
  CityIndex index;
  for (const TCityObj &city : cities)
    index.Add(city.City, city.StateId, city.Lat, city.Long);
  return index;
}

/// An index of `cities` sorted into ascending key order by `order`, cities
/// with equal keys in the order given.
inline CityIndex MakeIndex(std::vector<TCityObj> cities, const KeyOrder &order) {
  std::stable_sort(cities.begin(), cities.end(), [&](const TCityObj &a, const TCityObj &b) {
    return order.Compare(CityKey(a.City, a.StateId), CityKey(b.City, b.StateId)) < 0;
  });
  return MakeIndex(cities);
}

} // namespace zetrovan::testing
