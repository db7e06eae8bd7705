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

/// The runs are the longest there are, whatever the workers' ranges. (Where
/// two workers' ids of one name meet, a run ends: both parts have one key,
/// and walked in turn they give the sequence of the whole.)
RunOrder RunsOfNames(WorkerPool &pool, const AcceptedLines &lines) {
  const std::size_t count = lines.Count;
  const ItemRanges ranges = ItemRanges::For(pool, count);
  // Calls found(last, name) for each run that starts in `range`, in
  // reading order, the last one followed to its end: its last line and its
  // name id among the joined names.
  const auto runsOf = [&](std::size_t range, const auto &found) {
    const std::size_t begin = ranges.Begin(range);
    const std::size_t end = ranges.End(range);
    std::size_t line = begin;
    JoinedNameIds nameAt(lines, line > 0 ? line - 1 : 0);
    std::uint32_t name = nameAt(line > 0 ? line - 1 : 0);
    if (line > 0)
      while (line < end && nameAt(line) == name)
        ++line;
    if (line == end)
      return;
    name = nameAt(line);
    for (++line; line < count; ++line) {
      const std::uint32_t next = nameAt(line);
      if (next == name)
        continue;
      found(line - 1, name);
      if (line >= end)
        break;
      name = next;
    }
    if (line == count)
      found(count - 1, name);
  };
  // The runs are counted first and then written where they go: run-sized
  // arrays made by each range and copied after would be there twice.
  std::vector<std::size_t> offset(ranges.size() + 1, 0);
  pool.Run(ranges.size(), [&](std::size_t range, unsigned) {
    std::size_t runs = 0;
    runsOf(range, [&](std::size_t, std::uint32_t) { ++runs; });
    offset[range + 1] = runs;
  });
  for (std::size_t range = 0; range < ranges.size(); ++range)
    offset[range + 1] += offset[range];
  RunOrder all;
  all.Ends = RawArray<std::uint32_t>(offset[ranges.size()]);
  all.Names = RawArray<std::uint32_t>(offset[ranges.size()]);
  pool.Run(ranges.size(), [&](std::size_t range, unsigned) {
    std::size_t k = offset[range];
    runsOf(range, [&](std::size_t last, std::uint32_t name) {
      all.Ends[k] = static_cast<std::uint32_t>(last);
      all.Names[k++] = name;
    });
  });
  return all;
}

} // namespace

RunOrder OrderRuns(WorkerPool &pool, const AcceptedLines &lines, KeyRanks ranks) {
  RunOrder order = RunsOfNames(pool, lines);
  const std::size_t runs = order.size();
  const std::uint32_t rankCount = ranks.Ranks;
  order.Ranks = rankCount;

  // A counting sort by rank over the runs in reverse reading order, each
  // worker on the runs of one range of ranks. With several ranges the runs
  // are dealt out to them first, in that order still, so that a worker
  // reads only the runs of its own ranks.
  // A run's rank is its name's, looked up where it is needed: the names'
  // ranks are far fewer than the runs on a file where the city changes
  // from line to line, and an array of the runs' ranks would be as large as
  // the walk.
  const auto runRank = [&](std::size_t k) { return ranks.NameRank[order.Names[k]]; };
  // Several ranges a worker, each put in walking order with a copy of its
  // runs as large as itself (see below).
  const std::size_t rankRanges = std::min<std::size_t>(rankCount, std::size_t{kRankRangesPerWorker} * pool.size());
  const std::size_t ranksPerRange = (std::size_t{rankCount} + rankRanges - 1) / rankRanges;
  const auto rangeBegin = [&](std::size_t g) {
    return static_cast<std::uint32_t>(std::min<std::size_t>(ranksPerRange * g, rankCount));
  };
  // dealt[dealtStart[g]...]: the runs of rank range g, in falling order.
  RawArray<std::uint32_t> dealt;
  std::vector<std::size_t> dealtStart(rankRanges + 1, 0);
  if (rankRanges > 1) {
    dealt = RawArray<std::uint32_t>(runs);
    const ScatterPlan plan = ScatterItems(
        pool, runs, rankRanges, [&](std::size_t k) { return runRank(k) / ranksPerRange; },
        [&](std::size_t k, std::size_t place) { dealt[place] = static_cast<std::uint32_t>(k); },
        ScatterPlan::Order::kFalling);
    for (std::size_t g = 0; g <= rankRanges; ++g)
      dealtStart[g] = plan.BucketStart(g);
  }
  // Calls visit(k) for the runs of rank range g, in falling order.
  const auto forRunsOf = [&](std::size_t g, const auto &visit) {
    if (rankRanges == 1) {
      for (std::size_t k = runs; k-- > 0;)
        visit(k);
      return;
    }
    for (std::size_t i = dealtStart[g]; i < dealtStart[g + 1]; ++i)
      visit(std::size_t{dealt[i]});
  };
  std::vector<std::size_t> &rankStart = order.RankStart;
  std::vector<std::size_t> &rankRunStart = order.RankRunStart;
  rankStart.assign(std::size_t{rankCount} + 1, 0);
  rankRunStart.assign(std::size_t{rankCount} + 1, 0);
  pool.Run(rankRanges, [&](std::size_t g, unsigned) {
    forRunsOf(g, [&](std::size_t k) {
      const std::uint32_t r = runRank(k);
      ++rankRunStart[r + 1];
      rankStart[r + 1] += order.Ends[k] + 1 - order.Begin(k);
    });
  });
  for (std::size_t r = 0; r < rankCount; ++r) {
    rankStart[r + 1] += rankStart[r];
    rankRunStart[r + 1] += rankRunStart[r];
  }
  if (rankRanges == 1) {
    order.Walk = RawArray<std::uint32_t>(runs);
    std::vector<std::size_t> next(rankRunStart.begin(), rankRunStart.end() - 1);
    forRunsOf(0, [&](std::size_t k) { order.Walk[next[runRank(k)]++] = static_cast<std::uint32_t>(k); });
  } else {
    // The runs of a range of ranks are dealt to the very places that the
    // walk gives them: each range is put in walking order where it stands,
    // from a copy of its own, so that no second array of all runs is made.
    pool.Run(rankRanges, [&](std::size_t g, unsigned) {
      const std::uint32_t low = rangeBegin(g);
      std::vector<std::size_t> next(rankRunStart.begin() + low, rankRunStart.begin() + rangeBegin(g + 1));
      const std::vector<std::uint32_t> mine(dealt.begin() + static_cast<std::ptrdiff_t>(dealtStart[g]),
                                            dealt.begin() + static_cast<std::ptrdiff_t>(dealtStart[g + 1]));
      for (const std::uint32_t k : mine)
        dealt[next[runRank(k) - low]++] = k;
    });
    order.Walk = std::move(dealt);
  }
  ranks.NameRank = {};
  ReturnFreeMemory(pool);
  return order;
}

} // namespace zetrovan::detail
