// What changed between two loads of a zip-code database, city by city.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "zipdb/cityindex.h"
#include "zipdb/indexsortkeys.h"
#include "zipdb/keyorder.h"

namespace zetrovan {

/// How far a city's mean may move, in km, before a comparison reports it.
inline constexpr long double kDefaultMovedKm = 1;

/// How the cities of two indexes are taken to be the same.
enum class DiffMatch {
  kKeyOrder, ///< Their keys compare equal in the key order, as a lookup finds them: case does not count.
  kStyle,    ///< As kKeyOrder, then by the style form of the cities left over (see DiffCities).
};

/// A city whose mean moved: its positions in the old and new index.
struct CityMove {
  std::uint32_t Old = 0, New = 0;
  long double DistanceKm = 0; ///< From the old mean to the new; NaN when it cannot be measured.
};

/// The cities that differ, as positions in the indexes compared.
struct CityDiff {
  std::vector<std::uint32_t> Added;   ///< Positions in the new index, ascending.
  std::vector<std::uint32_t> Removed; ///< Positions in the old index, ascending.
  std::vector<CityMove> Moved;        ///< Farthest first (NaN first of all), ties by new position.
  std::size_t MatchedByStyle = 0;     ///< With DiffMatch::kStyle: pairs found by the style form.

  bool Empty() const { return Added.empty() && Removed.empty() && Moved.empty(); }
};

/// The cities of `newIndex` that `oldIndex` lacks (added), those of
/// `oldIndex` that `newIndex` lacks (removed), and those whose mean moved
/// farther than `movedKm` (a NaN distance counts as moved). Both indexes are
/// in the ascending order of `order`, as the loads that made them left them,
/// and are walked side by side. Cities are the same when their keys compare
/// equal in `order` (letter case ignored, as lookups do); where several
/// entries of one index compare equal (case variants that stand apart),
/// those with byte-identical keys are paired first, in index order, then the
/// rest in index order. With DiffMatch::kStyle, an added and a removed city
/// of one state (its id compared without case) whose names have the same
/// style form (MakeStyleForm: WINSTON SALEM and Winston-Salem, COEUR D ALENE
/// and Coeur d'Alene) are the same city when each is the only one of its
/// index with that form in that state. The sort keys of both indexes are
/// made on `threads` threads (0: one per processor), with copies of `order`;
/// the walk compares their bytes. The result is the same for every count.
CityDiff DiffCities(const CityIndex &oldIndex, const CityIndex &newIndex, const KeyOrder &order, long double movedKm,
                    DiffMatch match = DiffMatch::kKeyOrder, unsigned threads = 0);

/// DiffCities with the sort keys of both indexes made already (as a load
/// that keeps them gives them, or IndexSortKeys::Make), each in the order of
/// its load (both in one locale, so that their bytes compare as the keys
/// do); `threads` walks them. Keys of other indexes are an
/// std::invalid_argument.
CityDiff DiffCities(const CityIndex &oldIndex, const CityIndex &newIndex, const IndexSortKeys &oldKeys,
                    const IndexSortKeys &newKeys, long double movedKm, DiffMatch match = DiffMatch::kKeyOrder,
                    unsigned threads = 0);

} // namespace zetrovan
