// Ordering the lines: the records copied into walking order by a counting sort on their ranks.
//
// The walk takes the lines by rank, and within a rank in reverse reading
// order. The records are dealt out to ranges of ranks in that order, each
// with its joined name id, and each range is then sorted by rank where it
// stands, so that the walk reads the lines one after another.
#include <algorithm>
#include <cstdint>
#include <utility>

#include "zipdb/phases.h"

namespace zetrovan::detail {
namespace {

/// Ranges of lines and of ranks a worker in the ordering: a worker deals
/// out one range of lines at a time, and puts one range of ranks in walking
/// order at a time, with a copy of that range's records.
constexpr std::size_t kRangesPerWorker = 4;
/// At least as many ranges, whatever the workers: each range's records
/// are copied once more, and the store's pages of each range of lines go
/// back as soon as it is dealt out, so that the records are never all held
/// twice.
constexpr std::size_t kLeastRanges = 64;

/// The joined name ids of records from `line` on, in rising order of
/// lines: each record's id is its worker's, and the span that holds it
/// says where that worker's names begin.
class JoinedNameIds {
public:
  JoinedNameIds(const AcceptedLines &lines, std::size_t line) : lines_(lines) {
    const std::vector<NameSpan> &spans = *lines.Spans;
    span_ = static_cast<std::size_t>(std::upper_bound(spans.begin(), spans.end(), line,
                                                      [](std::size_t at, const NameSpan &s) { return at < s.End; }) -
                                     spans.begin());
    Enter();
  }
  std::uint32_t operator()(std::size_t line) {
    while (line >= spanEnd_) {
      ++span_;
      Enter();
    }
    return lines_.Records[line].Name + offset_;
  }

private:
  void Enter() {
    const std::vector<NameSpan> &spans = *lines_.Spans;
    spanEnd_ = span_ < spans.size() ? spans[span_].End : SIZE_MAX;
    offset_ = span_ < spans.size() ? spans[span_].Offset : 0;
  }

  const AcceptedLines &lines_;
  std::size_t span_ = 0;
  std::size_t spanEnd_ = 0;
  std::uint32_t offset_ = 0;
};

} // namespace

LineOrder OrderLines(WorkerPool &pool, ReadLines &read, const AcceptedLines &lines, KeyRanks ranks,
                     LoadDetails *members) {
  const std::size_t count = lines.Count;
  const std::uint32_t rankCount = ranks.Ranks;
  const bool wantLines = members != nullptr && members->MemberLines.size() == count;
  LineOrder order;
  order.Ranks = rankCount;

  // A counting sort of the lines by rank, in reverse reading order within
  // a rank. The lines are dealt out in ranges of lines to ranges of ranks:
  // each range of lines counts its lines by range of ranks, and then writes
  // them where they go, from its last line to its first.
  const std::size_t wanted = std::max(kRangesPerWorker * pool.size(), kLeastRanges);
  const std::size_t rankRanges = std::min<std::size_t>(rankCount, wanted);
  const std::size_t ranksPerRange = (std::size_t{rankCount} + rankRanges - 1) / rankRanges;
  const auto rangeBegin = [&](std::size_t g) {
    return static_cast<std::uint32_t>(std::min<std::size_t>(ranksPerRange * g, rankCount));
  };
  const ItemRanges lineRanges(count, std::min(count, wanted));
  // Calls found(line, name, g) for each line of `range` in rising order,
  // with its joined name id and its range of ranks g.
  const auto linesOf = [&](std::size_t range, const auto &found) {
    JoinedNameIds nameAt(lines, lineRanges.Begin(range));
    std::uint32_t last = 0;
    std::size_t g = 0;
    for (std::size_t line = lineRanges.Begin(range); line < lineRanges.End(range); ++line) {
      const std::uint32_t name = nameAt(line);
      // Lines of one name mostly stand together.
      if (name != last || line == lineRanges.Begin(range)) {
        last = name;
        g = std::size_t{ranks.NameRank[name]} / ranksPerRange;
      }
      found(line, name, g);
    }
  };
  // place[range * rankRanges + g]: the lines of rank range g in the range
  // of lines, and then the place after its last one.
  std::vector<std::size_t> place(lineRanges.size() * rankRanges, 0);
  pool.Run(lineRanges.size(), [&](std::size_t range, unsigned) {
    std::vector<std::size_t> counts(rankRanges, 0);
    linesOf(range, [&](std::size_t, std::uint32_t, std::size_t g) { ++counts[g]; });
    std::copy(counts.begin(), counts.end(), place.begin() + static_cast<std::ptrdiff_t>(range * rankRanges));
  });
  // Within a range of ranks the lines stand in falling order: the later
  // ranges of lines first, and each range's lines from its last one.
  std::vector<std::size_t> dealtStart(rankRanges + 1, 0);
  {
    std::size_t at = 0;
    for (std::size_t g = 0; g < rankRanges; ++g) {
      dealtStart[g] = at;
      for (std::size_t range = lineRanges.size(); range-- > 0;) {
        at += place[range * rankRanges + g];
        place[range * rankRanges + g] = at;
      }
    }
    dealtStart[rankRanges] = at;
  }
  order.Walk = RawArray<ZipRecord>(count);
  RawArray<ZipRecord> &walk = order.Walk;
  RawArray<std::uint32_t> *lineOf = wantLines ? &members->MemberLines : nullptr;
  pool.Run(lineRanges.size(), [&](std::size_t range, unsigned) {
    std::vector<std::size_t> next(place.begin() + static_cast<std::ptrdiff_t>(range * rankRanges),
                                  place.begin() + static_cast<std::ptrdiff_t>((range + 1) * rankRanges));
    linesOf(range, [&](std::size_t line, std::uint32_t name, std::size_t g) {
      const std::size_t at = --next[g];
      walk[at] = lines.Records[line];
      walk[at].Name = name;
      if (lineOf != nullptr)
        (*lineOf)[at] = static_cast<std::uint32_t>(line);
    });
    // No other range reads these records: their pages go back now.
    read.Records.Discard(lineRanges.Begin(range), lineRanges.End(range));
  });
  place = {};
  read.Records.Release();

  // Each range of ranks counts its own ranks' lines and is sorted by rank
  // where it stands, from a copy of its own records: the lines dealt to a
  // range stand exactly where the walk puts that range, so no second array
  // of all lines is made. A range of one rank is in that order already.
  order.RankStart = RawArray<std::size_t>(std::size_t{rankCount} + 1);
  RawArray<std::size_t> &rankStart = order.RankStart;
  pool.Run(rankRanges, [&](std::size_t g, unsigned) {
    const std::uint32_t low = rangeBegin(g);
    const std::uint32_t high = rangeBegin(g + 1);
    const std::size_t begin = dealtStart[g];
    const std::size_t end = dealtStart[g + 1];
    // Lines by rank, turned into each rank's first line.
    std::vector<std::size_t> next(high - low, 0);
    for (std::size_t i = begin; i < end; ++i)
      ++next[ranks.NameRank[walk[i].Name] - low];
    std::size_t at = begin;
    for (std::uint32_t r = 0; r < high - low; ++r) {
      rankStart[low + r] = at;
      at += std::exchange(next[r], at);
    }
    if (high - low <= 1)
      return;
    const std::vector<ZipRecord> mine(walk.begin() + static_cast<std::ptrdiff_t>(begin),
                                      walk.begin() + static_cast<std::ptrdiff_t>(end));
    std::vector<std::uint32_t> mineLines;
    if (lineOf != nullptr)
      mineLines.assign(lineOf->begin() + static_cast<std::ptrdiff_t>(begin),
                       lineOf->begin() + static_cast<std::ptrdiff_t>(end));
    for (std::size_t i = 0; i < mine.size(); ++i) {
      const std::size_t to = next[ranks.NameRank[mine[i].Name] - low]++;
      walk[to] = mine[i];
      if (lineOf != nullptr)
        (*lineOf)[to] = mineLines[i];
    }
  });
  rankStart[rankCount] = count;
  order.Shared = std::move(ranks.Shared);
  ranks.NameRank = {};
  ReturnFreeMemory(pool);
  return order;
}

} // namespace zetrovan::detail
