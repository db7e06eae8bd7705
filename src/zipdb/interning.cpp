// Texts stored once each: per-thread sets while lines are read, merged by hash.
#include "zipdb/interning.h"

#include <algorithm>

namespace zetrovan::detail {
namespace {

/// The partition of a hash: its top bits, which the tables' slots (chosen by
/// the low bits) do not use.
constexpr unsigned kPartitionBits = 6;
constexpr std::size_t kPartitions = std::size_t{1} << kPartitionBits;
std::size_t PartitionOf(std::uint64_t hash) { return static_cast<std::size_t>(hash >> (64 - kPartitionBits)); }

} // namespace

MergedTexts MergeTextSets(WorkerPool &pool, const std::vector<const TextSet *> &sets) {
  MergedTexts merged;
  const std::size_t setCount = sets.size();
  // byPartition[s][p]: the ids of set s that fall into partition p.
  std::vector<std::vector<std::vector<std::uint32_t>>> byPartition(setCount);
  pool.Run(setCount, [&](std::size_t s, unsigned) {
    std::vector<std::vector<std::uint32_t>> partitions(kPartitions);
    const TextSet &set = *sets[s];
    for (std::uint32_t id = 0; id < set.size(); ++id)
      partitions[PartitionOf(set.Hash(id))].push_back(id);
    byPartition[s] = std::move(partitions);
  });
  // partIds[p][s][i]: the id in part p of the text byPartition[s][p][i].
  std::vector<std::vector<std::vector<std::uint32_t>>> partIds(kPartitions);
  merged.Parts.resize(kPartitions);
  pool.Run(kPartitions, [&](std::size_t p, unsigned) {
    TextSet part;
    std::vector<std::vector<std::uint32_t>> ids(setCount);
    for (std::size_t s = 0; s < setCount; ++s) {
      ids[s].reserve(byPartition[s][p].size());
      for (const std::uint32_t id : byPartition[s][p])
        ids[s].push_back(part.Intern((*sets[s])[id], sets[s]->Hash(id)));
    }
    part.EndInterning();
    merged.Parts[p] = std::move(part);
    partIds[p] = std::move(ids);
  });
  std::vector<std::uint32_t> offsets(kPartitions + 1, 0);
  for (std::size_t p = 0; p < kPartitions; ++p)
    offsets[p + 1] = offsets[p] + static_cast<std::uint32_t>(merged.Parts[p].size());
  merged.Texts.resize(offsets[kPartitions]);
  pool.Run(kPartitions, [&](std::size_t p, unsigned) {
    const TextSet &part = merged.Parts[p];
    for (std::uint32_t id = 0; id < part.size(); ++id)
      merged.Texts[offsets[p] + id] = part[id];
  });
  // Each set's ids are written by one worker.
  merged.Ids.resize(setCount);
  pool.Run(setCount, [&](std::size_t s, unsigned) {
    std::vector<std::uint32_t> ids(sets[s]->size());
    for (std::size_t p = 0; p < kPartitions; ++p) {
      const std::vector<std::uint32_t> &from = byPartition[s][p];
      const std::vector<std::uint32_t> &to = partIds[p][s];
      for (std::size_t i = 0; i < from.size(); ++i)
        ids[from[i]] = to[i] + offsets[p];
    }
    merged.Ids[s] = std::move(ids);
  });
  return merged;
}

MergedTexts TakeTextSet(TextSet &&set) {
  MergedTexts merged;
  merged.Parts.push_back(std::move(set));
  TextSet &part = merged.Parts.front();
  part.EndInterning();
  merged.Texts.resize(part.size());
  for (std::uint32_t id = 0; id < part.size(); ++id)
    merged.Texts[id] = part[id];
  return merged;
}

} // namespace zetrovan::detail
