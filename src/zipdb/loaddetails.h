// What a load gathers besides the index: each group's lines, the keys of lines of other types.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "zipdb/indexsortkeys.h"
#include "zipdb/rawarray.h"
#include "zipdb/unwritten.h"

namespace zetrovan {

class KeyOrder;

/// The location of one accepted zip-code line.
struct ZipLocation {
  long double Lat = 0;
  long double Long = 0;
};

/// The spread of one city group around its mean (SpreadOf, zipdb/spread.h).
struct GroupSpread {
  std::size_t ZipCount = 0; ///< The members.
  /// The largest great-circle distance from a member to the mean; NaN where
  /// one is NaN (only an infinite sum gives one). Within 1e-6 km of the value
  /// in long double, and to one decimal (FormatKilometres) the same.
  long double MaxDistanceKm = 0;
  /// The members not within the outlier distance of the mean, exactly as in
  /// long double: !(GreatCircleDistanceKm(...) <= outlierKm).
  std::size_t Outliers = 0;
};

/// What a load gathers besides the index when asked for it (LoadOptions).
struct LoadDetails {
  /// With WantMembers: the locations of the lines of every index entry, in
  /// the order in which they were summed; entry e has those from
  /// MemberStarts[e] up to MemberStarts[e + 1]. Sized by the load at once
  /// and written by its walk's workers.
  std::vector<ZipLocation, UnwrittenAllocator<ZipLocation>> Members;
  std::vector<std::size_t> MemberStarts;
  /// With WantMemberLines: for each of the members, in the same order, the
  /// number of its line among the accepted lines in reading order (from 0);
  /// MemberStarts as with WantMembers.
  detail::RawArray<std::uint32_t> MemberLines;

  /// With WantSpreads: the spread of every index entry's lines around its
  /// mean, in index order, with LoadOptions::SpreadOutlierKm; what SpreadOf
  /// gives for the entry's members, made by the walk as each group ends.
  std::vector<GroupSpread> Spreads;

  /// With WantNonStandardKeys: the sort keys (KeyOrder::SortKey) of the city
  /// keys of lines that pass every test but the type one, ascending and
  /// distinct. A key is here whether or not the city also has STANDARD lines;
  /// with LoadOptions::NonStandardKeysOutsideIndex, those that no index
  /// entry's key has are, and of the others only some.
  std::vector<std::string> NonStandardSortKeys;

  /// With KeepSortKeys: the sort key of every index entry's key, in index
  /// order, in the order of the load (ZipDatabase::Order).
  IndexSortKeys SortKeys;

  /// The lines averaged into index entry `entry`; empty without WantMembers.
  std::span<const ZipLocation> MembersOf(std::size_t entry) const;

  /// Whether a line of another type than STANDARD had a key comparing equal
  /// to `key`; with LoadOptions::NonStandardKeysOutsideIndex, for a key that
  /// no index entry compares equal to.
  bool HasNonStandardLines(const KeyOrder &order, std::string_view key) const;
};

} // namespace zetrovan
