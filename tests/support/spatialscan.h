// The plain answer to nearest and radius queries: the geodesic to every point, sorted.
#pragma once

#include <algorithm>
#include <cstddef>
#include <span>
#include <vector>

#include "spatial/geodesic.h"
#include "spatial/pointindex.h"

namespace zetrovan::testing {

/// Every placeable point of `points` with its geodesic from `centre`, in the order of the index's answers.
inline std::vector<Neighbour> ScanAll(std::span<const GeoPoint> points, GeoPoint centre) {
  std::vector<Neighbour> all;
  if (!IsPlaceable(centre.Lat, centre.Long))
    return all;
  for (std::size_t item = 0; item < points.size(); ++item) {
    if (!IsPlaceable(points[item].Lat, points[item].Long))
      continue;
    const Geodesic geodesic = GeodesicBetween(centre.Lat, centre.Long, points[item].Lat, points[item].Long);
    all.push_back({item, geodesic.Km, geodesic.Bearing});
  }
  std::sort(all.begin(), all.end(), NearerFirst);
  return all;
}

/// The first `count` answers of a scan.
inline std::vector<Neighbour> NearestOf(std::vector<Neighbour> all, std::size_t count) {
  all.resize(std::min(count, all.size()));
  return all;
}

/// The answers of a scan at most `km` away.
inline std::vector<Neighbour> WithinOf(std::vector<Neighbour> all, double km) {
  std::erase_if(all, [&](const Neighbour &n) { return !(n.Km <= km); });
  return all;
}

inline std::vector<Neighbour> ScanNearest(std::span<const GeoPoint> points, GeoPoint centre, std::size_t count) {
  return NearestOf(ScanAll(points, centre), count);
}

inline std::vector<Neighbour> ScanWithin(std::span<const GeoPoint> points, GeoPoint centre, double km) {
  return WithinOf(ScanAll(points, centre), km);
}

/// The items of answers, in their order.
inline std::vector<std::size_t> ItemsOf(const std::vector<Neighbour> &answers) {
  std::vector<std::size_t> items;
  for (const Neighbour &answer : answers)
    items.push_back(answer.Item);
  return items;
}

} // namespace zetrovan::testing
