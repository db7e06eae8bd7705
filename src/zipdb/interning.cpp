// Texts stored once each: per-thread sets while lines are read, merged by hash or joined.
#include "zipdb/interning.h"

#include <algorithm>

namespace zetrovan::detail {
namespace {

/// The partition of a hash: its top bits, which the tables' slots (chosen by
/// the low bits) do not use.
constexpr unsigned kPartitionBits = 6;
constexpr std::size_t kPartitions = std::size_t{1} << kPartitionBits;
std::size_t PartitionOf(std::uint64_t hash) { return static_cast<std::size_t>(hash >> (64 - kPartitionBits)); }
/// How many texts ahead a merge fetches the text and slot it is to intern.
constexpr std::size_t kMergeAhead = 8;

} // namespace

MergedTexts MergeTextLists(WorkerPool &pool, const std::vector<const TextList *> &lists) {
  MergedTexts merged;
  const std::size_t listCount = lists.size();
  // byPartition[s][p]: the texts of list s that fall into partition p, each
  // with its hash and id, so that merging a partition reads them in order.
  struct Member {
    std::string_view Text;
    std::uint64_t Hash;
    std::uint32_t Id;
  };
  std::vector<std::vector<std::vector<Member>>> byPartition(listCount);
  pool.Run(listCount, [&](std::size_t s, unsigned) {
    std::vector<std::vector<Member>> partitions(kPartitions);
    const TextList &list = *lists[s];
    for (std::uint32_t id = 0; id < list.size(); ++id) {
      const std::uint64_t hash = list.Hash(id);
      partitions[PartitionOf(hash)].push_back({list[id], hash, id});
    }
    byPartition[s] = std::move(partitions);
  });
  // partIds[p][s][i]: the id in part p of the text byPartition[s][p][i].
  std::vector<std::vector<std::vector<std::uint32_t>>> partIds(kPartitions);
  merged.Parts.resize(kPartitions);
  pool.Run(kPartitions, [&](std::size_t p, unsigned) {
    TextSet part;
    std::vector<std::vector<std::uint32_t>> ids(listCount);
    for (std::size_t s = 0; s < listCount; ++s) {
      const std::vector<Member> &members = byPartition[s][p];
      ids[s].reserve(members.size());
      for (std::size_t i = 0; i < members.size(); ++i) {
        // The texts and their slots are where the time goes: those a few
        // members on are fetched ahead.
        if (i + kMergeAhead < members.size()) {
          __builtin_prefetch(members[i + kMergeAhead].Text.data());
          part.Prefetch(members[i + kMergeAhead].Hash);
        }
        ids[s].push_back(part.Intern(members[i].Text, members[i].Hash));
      }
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
  // Each list's ids are written by one worker.
  merged.Ids.resize(listCount);
  pool.Run(listCount, [&](std::size_t s, unsigned) {
    std::vector<std::uint32_t> ids(lists[s]->size());
    for (std::size_t p = 0; p < kPartitions; ++p) {
      const std::vector<Member> &from = byPartition[s][p];
      const std::vector<std::uint32_t> &to = partIds[p][s];
      for (std::size_t i = 0; i < from.size(); ++i)
        ids[from[i].Id] = to[i] + offsets[p];
    }
    merged.Ids[s] = std::move(ids);
  });
  return merged;
}

JoinedTexts JoinTextSets(std::vector<TextSet> sets) {
  JoinedTexts joined;
  joined.Parts = std::move(sets);
  joined.Offsets.reserve(joined.Parts.size());
  std::size_t count = 0;
  for (TextSet &part : joined.Parts) {
    part.EndInterning();
    joined.Offsets.push_back(static_cast<std::uint32_t>(count));
    count += part.size();
  }
  joined.Texts.reserve(count);
  for (const TextSet &part : joined.Parts)
    for (std::uint32_t id = 0; id < part.size(); ++id)
      joined.Texts.push_back(part[id]);
  return joined;
}

} // namespace zetrovan::detail
