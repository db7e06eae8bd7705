// Walking the groups: the lines in walking order, summed line by line into one mean per group of byte-identical keys.
//
// Groups never cross ranks, so the walk runs on units of whole ranks at once;
// within a group the sums still run line by line in the order of the walk,
// from +0, never combining partial sums.
#include <algorithm>
#include <atomic>
#include <cstdint>

#include "zipdb/phases.h"
#include "zipdb/spread.h"

namespace zetrovan::detail {
namespace {

/// Lines to walk between two looks at the progress: a shared counter
/// touched rarely enough to cost nothing, often enough for a bar.
constexpr std::size_t kProgressStride = std::size_t{1} << 15;
/// How many lines ahead the walk fetches a line's name's key.
constexpr std::size_t kWalkAhead = 16;
/// Units of ranks a worker: enough that the units' different costs even
/// out, few enough that each is long compared with taking one.
constexpr std::size_t kUnitsPerWorker = 16;

ZipLocation LocationOf(const AcceptedLines &lines, const ZipRecord &record) {
  if (record.LatForm == kIrregular)
    return (*lines.Irregular)[record.Lat];
  return {CoordinateValue(record.Lat, record.LatForm), CoordinateValue(record.Long, record.LongForm)};
}

} // namespace

void WalkProgress::ReachStep(std::size_t done) {
  while (next_ <= done && next_ <= count_) {
    const std::size_t percent = next_ * 100 / count_;
    sink_.Report(static_cast<int>(percent));
    // The percentage changes next at this step.
    next_ = ((percent + 1) * count_ + 99) / 100;
  }
}

WalkedGroups WalkGroups(WorkerPool &pool, const AcceptedLines &lines, LineOrder order, NameKeys keys,
                        LoadDetails *members, WalkProgress &progress, std::vector<GroupSpread> *spreads,
                        long double outlierKm) {
  const std::size_t count = lines.Count;
  const bool wantMembers = members != nullptr && members->Members.size() == lines.Count;
  const bool wantSpreads = spreads != nullptr;
  const std::uint32_t ranks = order.Ranks;
  const RawArray<std::size_t> &rankStart = order.RankStart;
  const RawArray<ZipRecord> &walk = order.Walk;

  // The walk, on units of whole ranks with about equal numbers of lines.
  const std::size_t units = std::min<std::size_t>(ranks, kUnitsPerWorker * pool.size());
  std::vector<std::uint32_t> unitRank(units + 1, ranks);
  for (std::size_t u = 0; u < units; ++u)
    unitRank[u] = static_cast<std::uint32_t>(
        std::lower_bound(rankStart.begin(), rankStart.end() - 1, count * u / units) - rankStart.begin());
  WalkedGroups walked;
  walked.Lines = count;
  std::vector<UnitGroups> &unitGroups = walked.Units;
  unitGroups.resize(units);
  std::vector<std::vector<GroupSpread>> unitSpreads(wantSpreads ? units : 0);
  std::atomic<std::size_t> walkedLines{0};
  const auto walkUnit = [&](std::size_t u, unsigned worker) {
    UnitGroups groups;
    // With spreads wanted, the lines of the group being summed: its spread
    // is measured from them as soon as its mean is known.
    std::vector<ZipLocation> groupLines;
    std::vector<GroupSpread> groupSpreads;
    const auto finish = [&](Group &group) {
      group.Lat /= static_cast<long double>(group.Count);
      group.Long /= static_cast<long double>(group.Count);
      if (wantSpreads) {
        groupSpreads.push_back(SpreadOf(groupLines, {group.Lat, group.Long}, outlierKm));
        groupLines.clear();
      }
    };
    std::size_t unreported = 0;
    std::size_t j = rankStart[unitRank[u]]; // the walk's position of the line
    for (std::size_t r = unitRank[u]; r < unitRank[u + 1]; ++r) {
      Group *group = nullptr;
      const std::size_t rankEnd = rankStart[r + 1];
      if (j < rankEnd && (order.Shared.empty() || order.Shared[r] == 0)) {
        // The lines of a rank of one key are one group.
        if (j + kWalkAhead < count)
          __builtin_prefetch(&keys.NameKey[walk[j + kWalkAhead].Name]);
        const std::uint32_t name = walk[j].Name;
        group = &groups.emplace_back(Group{keys.NameKey[name], name, static_cast<std::uint32_t>(j), 0, 0.0L, 0.0L});
        long double lat = 0.0L;
        long double lon = 0.0L;
        const std::size_t from = j;
        for (; j < rankEnd; ++j) {
          const ZipLocation location = LocationOf(lines, walk[j]);
          lat += location.Lat;
          lon += location.Long;
          if (wantMembers)
            members->Members[j] = location;
          if (wantSpreads)
            groupLines.push_back(location);
        }
        group->Lat = lat;
        group->Long = lon;
        group->Count = static_cast<std::uint32_t>(j - from);
        unreported += j - from;
      }
      while (j < rankEnd) {
        // The lines are read in order, their names' keys out of order:
        // those of a few lines on are fetched ahead.
        if (j + kWalkAhead < count)
          __builtin_prefetch(&keys.NameKey[walk[j + kWalkAhead].Name]);
        const std::uint32_t name = walk[j].Name;
        const std::uint32_t key = keys.NameKey[name];
        if (group == nullptr || key != group->Key) {
          if (group != nullptr)
            finish(*group);
          group = &groups.emplace_back(Group{key, name, static_cast<std::uint32_t>(j), 0, 0.0L, 0.0L});
        }
        // The sums stay in registers over the lines of one name; they are
        // the same bits.
        long double lat = group->Lat;
        long double lon = group->Long;
        const std::size_t from = j;
        for (; j < rankEnd && walk[j].Name == name; ++j) {
          const ZipLocation location = LocationOf(lines, walk[j]);
          lat += location.Lat;
          lon += location.Long;
          if (wantMembers)
            members->Members[j] = location;
          if (wantSpreads)
            groupLines.push_back(location);
        }
        group->Lat = lat;
        group->Long = lon;
        group->Count += static_cast<std::uint32_t>(j - from);
        unreported += j - from;
        if (unreported >= kProgressStride) {
          const std::size_t done = walkedLines.fetch_add(unreported) + unreported;
          unreported = 0;
          if (worker == 0)
            progress.ReachStep(done);
        }
      }
      if (group != nullptr)
        finish(*group);
      if (unreported >= kProgressStride) {
        const std::size_t done = walkedLines.fetch_add(unreported) + unreported;
        unreported = 0;
        if (worker == 0)
          progress.ReachStep(done);
      }
    }
    const std::size_t done = walkedLines.fetch_add(unreported) + unreported;
    if (worker == 0)
      progress.ReachStep(done);
    unitGroups[u] = std::move(groups);
    if (wantSpreads)
      unitSpreads[u] = std::move(groupSpreads);
  };
  pool.Run(units, walkUnit);
  if (wantSpreads) {
    std::size_t total = 0;
    for (const std::vector<GroupSpread> &unit : unitSpreads)
      total += unit.size();
    spreads->clear();
    spreads->reserve(total);
    for (std::vector<GroupSpread> &unit : unitSpreads) {
      spreads->insert(spreads->end(), unit.begin(), unit.end());
      unit = {};
    }
  }
  return walked;
}

} // namespace zetrovan::detail
