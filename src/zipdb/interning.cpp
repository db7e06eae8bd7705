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
    byPartition[s].resize(kPartitions);
    const TextSet &set = *sets[s];
    for (std::uint32_t id = 0; id < set.size(); ++id)
      byPartition[s][PartitionOf(set.Hash(id))].push_back(id);
  });
  merged.Ids.resize(setCount);
  for (std::size_t s = 0; s < setCount; ++s)
    merged.Ids[s].resize(sets[s]->size());
  merged.Parts.resize(kPartitions);
  pool.Run(kPartitions, [&](std::size_t p, unsigned) {
    TextSet &part = merged.Parts[p];
    for (std::size_t s = 0; s < setCount; ++s)
      for (const std::uint32_t id : byPartition[s][p])
        merged.Ids[s][id] = part.Intern((*sets[s])[id], sets[s]->Hash(id));
    part.EndInterning();
  });
  std::vector<std::uint32_t> offsets(kPartitions + 1, 0);
  for (std::size_t p = 0; p < kPartitions; ++p)
    offsets[p + 1] = offsets[p] + static_cast<std::uint32_t>(merged.Parts[p].size());
  merged.Texts.resize(offsets[kPartitions]);
  pool.Run(kPartitions, [&](std::size_t p, unsigned) {
    const TextSet &part = merged.Parts[p];
    for (std::uint32_t id = 0; id < part.size(); ++id)
      merged.Texts[offsets[p] + id] = part[id];
    for (std::size_t s = 0; s < setCount; ++s)
      for (const std::uint32_t id : byPartition[s][p])
        merged.Ids[s][id] += offsets[p];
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
