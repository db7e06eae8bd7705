// What changed between two loads of a zip-code database, city by city.
#include "dbtools/dbdiff.h"

#include <algorithm>
#include <cmath>
#include <string_view>
#include <unordered_map>

#include "model/distance.h"

namespace zetrovan {

std::vector<CityDifference> DiffCities(const CityIndex &oldIndex, const CityIndex &newIndex, long double movedKm) {
  // The entries of each old key in index order, and how many are matched.
  std::unordered_map<std::string_view, std::vector<std::size_t>> oldEntries;
  for (std::size_t e = 0; e < oldIndex.size(); ++e)
    oldEntries[oldIndex[e].Key].push_back(e);
  std::unordered_map<std::string_view, std::size_t> matched;
  std::vector<bool> oldMatched(oldIndex.size(), false);

  std::vector<CityDifference> added, moved;
  for (const CityIndexEntry &entry : newIndex) {
    const auto old = oldEntries.find(entry.Key);
    std::size_t &taken = matched[entry.Key];
    if (old == oldEntries.end() || taken == old->second.size()) {
      added.push_back({CityChange::kAdded, entry.Key, {}, entry.Record, 0});
      continue;
    }
    const std::size_t e = old->second[taken++];
    oldMatched[e] = true;
    const TZipObj &before = oldIndex[e].Record;
    const long double distance = GreatCircleDistanceKm(before.Lat, before.Long, entry.Record.Lat, entry.Record.Long);
    if (!(distance <= movedKm))
      moved.push_back({CityChange::kMoved, entry.Key, before, entry.Record, distance});
  }
  std::vector<CityDifference> differences = std::move(added);
  for (std::size_t e = 0; e < oldIndex.size(); ++e)
    if (!oldMatched[e])
      differences.push_back({CityChange::kRemoved, oldIndex[e].Key, oldIndex[e].Record, {}, 0});
  // Farthest first; NaN, which no finite move gives, before every number.
  std::stable_sort(moved.begin(), moved.end(), [](const CityDifference &a, const CityDifference &b) {
    if (std::isnan(a.DistanceKm) || std::isnan(b.DistanceKm))
      return std::isnan(a.DistanceKm) && !std::isnan(b.DistanceKm);
    return a.DistanceKm > b.DistanceKm;
  });
  differences.insert(differences.end(), moved.begin(), moved.end());
  return differences;
}

} // namespace zetrovan
