// What changed between two loads of a zip-code database, city by city.
#pragma once

#include <string>
#include <vector>

#include "zipdb/cityindex.h"

namespace zetrovan {

/// How far a city's mean may move, in km, before a comparison reports it.
inline constexpr long double kDefaultMovedKm = 1;

enum class CityChange { kAdded, kRemoved, kMoved };

/// One city that differs. An added city has only the new location, a removed
/// one only the old.
struct CityDifference {
  CityChange Change = CityChange::kAdded;
  std::string Key; ///< The city key, as the index has it.
  TCityObj Old, New;
  long double DistanceKm = 0; ///< kMoved: from the old mean to the new.

  bool operator==(const CityDifference &) const = default;
};

/// The cities of `newIndex` that `oldIndex` lacks (added), those of
/// `oldIndex` that `newIndex` lacks (removed), and those whose mean moved
/// farther than `movedKm` (a NaN distance counts as moved). Cities are the
/// same when their keys are byte for byte the same; when one key has several
/// entries in an index (case variants that the key order put between its
/// runs), the first of the old is matched with the first of the new, and so
/// on. The added cities come first, in the order of the new index, then the
/// removed ones in the order of the old, then the moved ones, farthest first
/// (ties in the order of the new index).
std::vector<CityDifference> DiffCities(const CityIndex &oldIndex, const CityIndex &newIndex, long double movedKm);

} // namespace zetrovan
