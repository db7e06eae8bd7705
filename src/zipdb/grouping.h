// Ordering the accepted lines by key and averaging each group, on all workers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

#include "zipdb/keyorder.h"
#include "zipdb/lineacceptance.h"
#include "zipdb/workerpool.h"
#include "zipdb/zipdatabase.h"

namespace zetrovan::detail {

/// Records [Begin, End) hold name ids of one worker's set, whose names
/// follow Offset others among the joined names.
struct NameSpan {
  std::size_t Begin;
  std::size_t End;
  std::uint32_t Offset;
};

/// The accepted lines of a load in reading order.
struct AcceptedLines {
  const ZipRecord *Records = nullptr;
  std::size_t Count = 0;
  const std::vector<ZipLocation> *Irregular = nullptr;  // the locations of kIrregular records
  const std::vector<std::string_view> *Names = nullptr; // City NUL StateId by joined name id
  const std::vector<NameSpan> *Spans = nullptr;         // in order, all records covered
  /// Frees the records and irregular locations once the walk is done with
  /// them, before the index and the list take their memory.
  std::function<void()> Release;
};

/// Sorts `sortKeys` (viewed texts, compared bytewise) and gives each its rank:
/// equal texts share one. Returns the number of ranks.
std::uint32_t RankTexts(WorkerPool &pool, const std::vector<std::string_view> &sortKeys,
                        std::vector<std::uint32_t> &rank);

/// Orders `lines` as one bisection insertion of each line, before the lines
/// whose keys compare equal, would, and walks the result: one index entry
/// and complete-list line per run of byte-identical keys, with the mean of
/// its coordinates summed from +0 in that order. Fills the members of
/// `members` when given. Reports the walk's progress from the calling
/// thread. `orders` has one order per worker.
FormattedIndex GroupLines(WorkerPool &pool, std::vector<KeyOrder> &orders, const AcceptedLines &lines,
                          LoadDetails *members, ProgressSink &progress);

} // namespace zetrovan::detail
