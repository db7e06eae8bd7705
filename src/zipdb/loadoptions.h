// How a load of the zip-code database runs and what it gathers.
#pragma once

#include <cstddef>
#include <limits>

namespace zetrovan {

/// How a load runs and what it gathers.
struct LoadOptions {
  /// Threads that read, parse, order and format; 0 for the machine's
  /// hardware concurrency, more than 256 count as 256. 1 does everything on
  /// the calling thread. The result is the same for every count.
  unsigned Threads = 0;
  /// The bytes a thread reads and parses at a time (at least 64 where the
  /// file is read at offsets); 0 for the default. A line is never cut
  /// between chunks, whatever their size; small sizes are for tests.
  std::size_t ChunkBytes = 0;
  /// Gather LoadDetails::Members.
  bool WantMembers = false;
  /// Gather LoadDetails::Spreads, the outliers counted beyond SpreadOutlierKm.
  bool WantSpreads = false;
  long double SpreadOutlierKm = std::numeric_limits<long double>::infinity();
  /// Gather LoadDetails::NonStandardSortKeys.
  bool WantNonStandardKeys = false;
};

} // namespace zetrovan
