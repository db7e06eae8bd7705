// Ordering the runs: the runs of lines with one name, put in walking order by a counting sort on their ranks.
//
// The lines come in runs of one name, as a city's zip codes mostly stand
// together. A run's lines have one rank and no other line of that rank
// between them, so ordering whole runs by rank, in reverse reading order,
// and walking each from its last line to its first gives the sequence of
// ordering the lines one by one.
#include <algorithm>
#include <cstdint>
#include <utility>

#include "zipdb/phases.h"

namespace zetrovan::detail {
namespace {

/// Ranges of ranks a worker in the ordering: a worker puts one range in
/// walking order at a time, with a copy of that range's runs.
constexpr unsigned kRankRangesPerWorker = 4;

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

/// Calls found(first, last, name) for each run of `lines` that starts in
/// [begin, end), in reading order, the last one followed to its end: its
/// first and last line and its name id among the joined names. The runs are
/// the longest there are, whatever the ranges. (Where two workers' ids of
/// one name meet, a run ends: both parts have one key, and walked in turn
/// they give the sequence of the whole.)
template <class Found>
void RunsStartingIn(const AcceptedLines &lines, std::size_t begin, std::size_t end, const Found &found) {
  const std::size_t count = lines.Count;
  std::size_t line = begin;
  JoinedNameIds nameAt(lines, line > 0 ? line - 1 : 0);
  std::uint32_t name = nameAt(line > 0 ? line - 1 : 0);
  if (line > 0)
    while (line < end && nameAt(line) == name)
      ++line;
  if (line == end)
    return;
  std::size_t first = line;
  name = nameAt(line);
  for (++line; line < count; ++line) {
    const std::uint32_t next = nameAt(line);
    if (next == name)
      continue;
    found(first, line - 1, name);
    if (line >= end)
      break;
    first = line;
    name = next;
  }
  if (line == count)
    found(first, count - 1, name);
}

} // namespace

RunOrder OrderRuns(WorkerPool &pool, const AcceptedLines &lines, KeyRanks ranks) {
  const std::size_t count = lines.Count;
  const std::uint32_t rankCount = ranks.Ranks;
  RunOrder order;
  order.Ranks = rankCount;

  // A counting sort of the runs by rank, in reverse reading order within a
  // rank. The runs are found in ranges of lines and dealt out to ranges of
  // ranks as they are found, each with its lines and name, so that neither
  // this phase nor the walk reads a run's place again: each range of lines
  // counts its runs by range of ranks, and then writes them where they go.
  // Several ranges of ranks a worker, each put in walking order with a copy
  // of its runs as large as itself (see below).
  const std::size_t rankRanges = std::min<std::size_t>(rankCount, std::size_t{kRankRangesPerWorker} * pool.size());
  const std::size_t ranksPerRange = (std::size_t{rankCount} + rankRanges - 1) / rankRanges;
  const auto rangeBegin = [&](std::size_t g) {
    return static_cast<std::uint32_t>(std::min<std::size_t>(ranksPerRange * g, rankCount));
  };
  const auto rankRangeOf = [&](std::uint32_t name) { return std::size_t{ranks.NameRank[name]} / ranksPerRange; };
  const ItemRanges lineRanges = ItemRanges::For(pool, count);
  // place[range * rankRanges + g]: the runs of rank range g found in the
  // range of lines, and then the place after its last one.
  std::vector<std::size_t> place(lineRanges.size() * rankRanges, 0);
  pool.Run(lineRanges.size(), [&](std::size_t range, unsigned) {
    std::vector<std::size_t> counts(rankRanges, 0);
    RunsStartingIn(lines, lineRanges.Begin(range), lineRanges.End(range),
                   [&](std::size_t, std::size_t, std::uint32_t name) { ++counts[rankRangeOf(name)]; });
    std::copy(counts.begin(), counts.end(), place.begin() + static_cast<std::ptrdiff_t>(range * rankRanges));
  });
  // Within a range of ranks the runs stand in falling order: the later
  // ranges of lines first, and each range's runs from its last one.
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
  const std::size_t runs = dealtStart[rankRanges];
  order.Walk = RawArray<WalkRun>(runs);
  RawArray<WalkRun> &walk = order.Walk;
  pool.Run(lineRanges.size(), [&](std::size_t range, unsigned) {
    std::vector<std::size_t> next(place.begin() + static_cast<std::ptrdiff_t>(range * rankRanges),
                                  place.begin() + static_cast<std::ptrdiff_t>((range + 1) * rankRanges));
    RunsStartingIn(lines, lineRanges.Begin(range), lineRanges.End(range),
                   [&](std::size_t first, std::size_t last, std::uint32_t name) {
                     walk[--next[rankRangeOf(name)]] =
                         WalkRun{static_cast<std::uint32_t>(first), static_cast<std::uint32_t>(last), name};
                   });
  });
  place = {};

  // Each range of ranks counts its own ranks' runs and lines and is put in
  // walking order where it stands, from a copy of its own runs: the runs
  // dealt to a range stand exactly where the walk puts that range, so no
  // second array of all runs is made. A range of one rank is in that order
  // already.
  order.RankStart = RawArray<std::size_t>(std::size_t{rankCount} + 1);
  order.RankRunStart = RawArray<std::size_t>(std::size_t{rankCount} + 1);
  RawArray<std::size_t> &rankStart = order.RankStart;
  RawArray<std::size_t> &rankRunStart = order.RankRunStart;
  std::vector<std::size_t> rangeLines(rankRanges + 1, 0);
  pool.Run(rankRanges, [&](std::size_t g, unsigned) {
    const std::uint32_t low = rangeBegin(g);
    const std::uint32_t high = rangeBegin(g + 1);
    // Runs and lines by rank, turned into each rank's first run and its
    // first line counted from the range's.
    std::vector<std::size_t> runsOf(high - low, 0);
    std::vector<std::size_t> linesOf(high - low, 0);
    for (std::size_t i = dealtStart[g]; i < dealtStart[g + 1]; ++i) {
      const WalkRun &run = walk[i];
      const std::uint32_t r = ranks.NameRank[run.Name] - low;
      ++runsOf[r];
      linesOf[r] += std::size_t{run.Last} + 1 - run.First;
    }
    std::size_t runAt = dealtStart[g];
    std::size_t lineAt = 0;
    for (std::uint32_t r = 0; r < high - low; ++r) {
      rankRunStart[low + r] = runAt;
      rankStart[low + r] = lineAt;
      runAt += runsOf[r];
      lineAt += linesOf[r];
    }
    rangeLines[g + 1] = lineAt;
    if (high - low > 1) {
      const std::vector<WalkRun> mine(walk.begin() + static_cast<std::ptrdiff_t>(dealtStart[g]),
                                      walk.begin() + static_cast<std::ptrdiff_t>(dealtStart[g + 1]));
      for (std::uint32_t r = 0; r < high - low; ++r)
        runsOf[r] = rankRunStart[low + r];
      for (const WalkRun &run : mine)
        walk[runsOf[ranks.NameRank[run.Name] - low]++] = run;
    }
  });
  for (std::size_t g = 0; g < rankRanges; ++g)
    rangeLines[g + 1] += rangeLines[g];
  pool.Run(rankRanges, [&](std::size_t g, unsigned) {
    for (std::uint32_t r = rangeBegin(g); r < rangeBegin(g + 1); ++r)
      rankStart[r] += rangeLines[g];
  });
  rankStart[rankCount] = count;
  rankRunStart[rankCount] = runs;
  ranks.NameRank = {};
  ReturnFreeMemory(pool);
  return order;
}

} // namespace zetrovan::detail
