// How a load of the zip-code database runs and what it gathers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string_view>

namespace zetrovan {

/// A chunk of the text a load reads, as one of its workers has just parsed it.
struct ObservedChunk {
  /// Chunks are numbered in reading order; numbers may be left out, and
  /// chunks come in any order.
  std::uint64_t Sequence = 0;
  /// Whole lines, by LineReader's rules (the last one may lack its LF); a
  /// line of more than kMaxLineBytes here is one line that LineReader
  /// delivers empty.
  std::string_view Text;
  /// One line of more than kMaxLineBytes followed Text, which the reader
  /// dropped without parsing it.
  bool OverlongLineAfter = false;
  /// A Ctrl-Z ended the text in this chunk (in Text, or in the overlong
  /// line after it): the load takes no chunk after it.
  bool EndsText = false;
};

/// Work that goes with the load's own pass over the text: it sees every
/// chunk on the worker that parsed it, while its bytes are still in that
/// worker's caches.
class ChunkObserver {
public:
  virtual ~ChunkObserver() = default;
  /// Before the first chunk, on the calling thread: the load's workers are
  /// numbered from 0 to `workers` - 1.
  virtual void Start(unsigned workers) = 0;
  /// On worker `worker`, several workers at once. An exception stops the load.
  virtual void Chunk(const ObservedChunk &chunk, unsigned worker) = 0;
};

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
  /// Make the complete list (ZipDatabase::List), a line a city; without
  /// it the list is empty, for a program that needs only the index.
  bool WantList = true;
  /// Gather LoadDetails::Members.
  bool WantMembers = false;
  /// Gather LoadDetails::Spreads, the outliers counted beyond SpreadOutlierKm.
  bool WantSpreads = false;
  long double SpreadOutlierKm = std::numeric_limits<long double>::infinity();
  /// Gather LoadDetails::MemberLines (and MemberStarts).
  bool WantMemberLines = false;
  /// Gather LoadDetails::NonStandardSortKeys.
  bool WantNonStandardKeys = false;
  /// With WantNonStandardKeys: the sort keys of lines whose name (city and
  /// state id, byte for byte) is no index entry's, made once the index is.
  /// They answer LoadDetails::HasNonStandardLines as all of them do for
  /// every key that no entry compares equal to (a city that a lookup did not
  /// find), and where most cities have lines of every type they are a few:
  /// a fraction of the time and memory of all.
  bool NonStandardKeysOutsideIndex = false;
  /// Keep LoadDetails::SortKeys, which the ranking makes anyway, for the
  /// lookups of a long list: a few tens of bytes an index entry more.
  bool KeepSortKeys = false;
  /// Shown every chunk of the text as it is parsed, when given.
  ChunkObserver *Observer = nullptr;
  /// Hand the memory that the load's last phases freed back to the system
  /// before the load returns. A program that keeps running (the window)
  /// wants it back; one that exits soon after the load can leave it in the
  /// heaps, where what it allocates next reuses it, and spare the calling
  /// thread the time. The memory freed before the load's peak is handed
  /// back either way.
  bool HandBackFreeMemory = true;
};

} // namespace zetrovan
