// How far the zip codes of a city group lie from its mean: computed in double where the result
// shows no difference, in long double where it could.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

#include "zipdb/loaddetails.h"
#include "zipdb/progresssink.h"

namespace zetrovan {

class ZipDatabase;

/// The spread of `members` around `mean`. Distances are computed in double
/// when every coordinate is finite and within 1000 degrees and every distance
/// below 15,000 km; a largest distance within 2e-6 km of a point where its
/// one-decimal form changes, and a distance within 1e-6 km of `outlierKm`,
/// are computed again in long double, as is a group outside those bounds, so
/// that what is printed and counted is what long double gives.
GroupSpread SpreadOf(std::span<const ZipLocation> members, ZipLocation mean, long double outlierKm);

/// SpreadOf for every entry of `database`'s index, in its order, from the
/// members of its groups (LoadOptions::WantMembers), on `threads` threads
/// (0: the machine's hardware concurrency). How far it has come goes to
/// `progress`, where there is one, from the calling thread, up to 100.
std::vector<GroupSpread> SpreadsOfEntries(const ZipDatabase &database, long double outlierKm, unsigned threads,
                                          ProgressSink *progress = nullptr);

} // namespace zetrovan
