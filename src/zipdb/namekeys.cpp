// The city keys of the joined names, interned on one worker or on all.
#include "zipdb/namekeys.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <numeric>
#include <string>
#include <utility>

#include "model/cityobj.h"

namespace zetrovan::detail {
namespace {

/// How many names ahead the slots of their keys are fetched: about as many
/// as the memory answers while the keys between them are made.
constexpr std::size_t kKeysAhead = 8;
/// Keys are shared out among workers by the top bits of their hashes: 64
/// partitions, four or more a worker on most machines, each a table small
/// enough for the caches.
constexpr unsigned kKeyPartitionBits = 6;
constexpr std::size_t kKeyPartitions = std::size_t{1} << kKeyPartitionBits;
std::size_t KeyPartitionOf(std::uint64_t hash) { return static_cast<std::size_t>(hash >> (64 - kKeyPartitionBits)); }

/// The city key of a name, City NUL StateId.
void AssignKeyOfName(std::string &key, std::string_view name) {
  const std::size_t nul = name.find('\0');
  AssignCityKey(key, name.substr(0, nul), name.substr(nul + 1));
}

/// The keys of names as one worker interns them: numbered in the order of
/// their first names.
NameKeys KeysOnOneWorker(const std::vector<std::string_view> &names) {
  NameKeys keys;
  TextSet set;
  set.Reserve(names.size(), names.size() * (kKeyCityWidth + kKeyStateWidth));
  keys.NameKey = RawArray<std::uint32_t>(names.size());
  // The names come in no order of their keys, so each key's slot in the
  // set is fetched a few names before it is interned.
  std::array<std::string, kKeysAhead> ahead;
  std::array<std::uint64_t, kKeysAhead> aheadHash;
  const auto makeKey = [&](std::size_t n) {
    std::string &key = ahead[n % kKeysAhead];
    AssignKeyOfName(key, names[n]);
    aheadHash[n % kKeysAhead] = HashText(key);
    set.Prefetch(aheadHash[n % kKeysAhead]);
  };
  for (std::size_t n = 0; n < std::min(names.size(), kKeysAhead); ++n)
    makeKey(n);
  for (std::size_t n = 0; n < names.size(); ++n) {
    keys.NameKey[n] = set.Intern(ahead[n % kKeysAhead], aheadHash[n % kKeysAhead]);
    if (n + kKeysAhead < names.size())
      makeKey(n + kKeysAhead);
  }
  const TextList &texts = keys.Storage.emplace_back(set.TakeTexts());
  keys.Keys.resize(texts.size());
  for (std::uint32_t id = 0; id < texts.size(); ++id)
    keys.Keys[id] = texts[id];
  return keys;
}

/// The keys of names on all workers, numbered as KeysOnOneWorker numbers
/// them.
NameKeys KeysOnWorkers(WorkerPool &pool, const std::vector<std::string_view> &names) {
  NameKeys keys;
  // The workers hash the keys of ranges of names. The names are then
  // partitioned by those hashes, and one worker finds the distinct keys of
  // each partition, keeping the texts of those alone: a key has several
  // names wherever several workers' parsers met its city, and on a file
  // where the city changes from line to line most names repeat a key.
  const std::size_t count = names.size();
  const ItemRanges ranges = ItemRanges::For(pool, count);
  RawArray<std::uint64_t> hashOf(count);
  // The members of the partitions stand partition by partition and, in
  // each, in the order of the names; each range counts its keys by
  // partition as it hashes them.
  ScatterPlan plan(ranges, kKeyPartitions);
  pool.Run(ranges.size(), [&](std::size_t range, unsigned) {
    std::vector<std::size_t> &counts = plan.Counts(range);
    std::string key;
    for (std::size_t n = ranges.Begin(range); n < ranges.End(range); ++n) {
      AssignKeyOfName(key, names[n]);
      hashOf[n] = HashText(key);
      ++counts[KeyPartitionOf(hashOf[n])];
    }
  });
  plan.Plan();
  const auto partitionOf = [&](std::size_t n) { return KeyPartitionOf(hashOf[n]); };
  // Calls visit(n, m) for the names of a range in order, m being the
  // name's place among the members.
  const auto forMembersOf = [&](std::size_t range, const auto &visit) {
    plan.Scatter(range, partitionOf, [&](std::size_t n, std::size_t m) { visit(n, static_cast<std::uint32_t>(m)); });
  };
  struct Member {
    std::uint64_t Hash;
    std::uint32_t Name;
  };
  RawArray<Member> members(count);
  pool.Run(ranges.size(), [&](std::size_t range, unsigned) {
    forMembersOf(range, [&](std::size_t n, std::uint32_t m) {
      members[m] = {hashOf[n], static_cast<std::uint32_t>(n)};
    });
  });
  // localKey[m]: the number of member m's key within its partition, with
  // kFirstName where the member is the key's first name.
  constexpr std::uint32_t kFirstName = std::uint32_t{1} << 31;
  RawArray<std::uint32_t> localKey(count);
  // firstsIn[p][range]: how many first names partition p has in the range.
  std::vector<std::vector<std::uint32_t>> firstsIn(kKeyPartitions);
  // The texts of each partition's distinct keys, by local number.
  keys.Storage.resize(kKeyPartitions);
  pool.Run(kKeyPartitions, [&](std::size_t p, unsigned) {
    const auto begin = static_cast<std::uint32_t>(plan.BucketStart(p));
    const auto end = static_cast<std::uint32_t>(plan.BucketStart(p + 1));
    // Slots of (the high half of the hash, the key's number + 1), 0 for an
    // empty one.
    std::size_t slots = 16;
    while (slots < std::size_t{end - begin} * 2)
      slots *= 2;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> table(slots);
    const std::size_t mask = slots - 1;
    TextList texts; // moved to its place once complete
    std::vector<std::uint32_t> firsts(ranges.size(), 0);
    std::string key;
    for (std::size_t range = 0; range < ranges.size(); ++range) {
      const auto rangeEnd = static_cast<std::uint32_t>(plan.First(range + 1, p));
      for (auto m = static_cast<std::uint32_t>(plan.First(range, p)); m < rangeEnd; ++m) {
        // The members come in no order of their names: where a name's text
        // lies is fetched twice as far ahead as its text and its key's slot.
        if (m + 2 * kKeysAhead < end)
          __builtin_prefetch(&names[members[m + 2 * kKeysAhead].Name]);
        if (m + kKeysAhead < end) {
          __builtin_prefetch(&table[members[m + kKeysAhead].Hash & mask]);
          __builtin_prefetch(names[members[m + kKeysAhead].Name].data());
        }
        const auto [hash, n] = members[m];
        const auto check = static_cast<std::uint32_t>(hash >> 32);
        // Made again rather than kept since the hashing: the partition's
        // kept keys are near at hand, the names' first texts are not.
        AssignKeyOfName(key, names[n]);
        for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
          auto &[slotCheck, slotKey] = table[i];
          if (slotKey == 0) {
            texts.Add(key, hash);
            slotCheck = check;
            slotKey = static_cast<std::uint32_t>(texts.size());
            localKey[m] = (slotKey - 1) | kFirstName;
            ++firsts[range];
            break;
          }
          if (slotCheck == check && texts[slotKey - 1] == key) {
            localKey[m] = slotKey - 1;
            break;
          }
        }
      }
    }
    firstsIn[p] = std::move(firsts);
    keys.Storage[p] = std::move(texts);
  });
  members = {};
  std::vector<std::uint32_t> firstKeyOf(ranges.size() + 1, 0);
  for (std::size_t range = 0; range < ranges.size(); ++range) {
    firstKeyOf[range + 1] = firstKeyOf[range];
    for (std::size_t p = 0; p < kKeyPartitions; ++p)
      firstKeyOf[range + 1] += firstsIn[p][range];
  }
  // keyOfLocal[p][local]: the key number of a partition's local number.
  std::vector<std::vector<std::uint32_t>> keyOfLocal(kKeyPartitions);
  for (std::size_t p = 0; p < kKeyPartitions; ++p)
    keyOfLocal[p].resize(std::accumulate(firstsIn[p].begin(), firstsIn[p].end(), std::size_t{0}));
  keys.Keys.resize(firstKeyOf[ranges.size()]);
  pool.Run(ranges.size(), [&](std::size_t range, unsigned) {
    std::uint32_t key = firstKeyOf[range];
    forMembersOf(range, [&](std::size_t n, std::uint32_t m) {
      if ((localKey[m] & kFirstName) == 0)
        return;
      const std::size_t p = KeyPartitionOf(hashOf[n]);
      const std::uint32_t local = localKey[m] & ~kFirstName;
      keyOfLocal[p][local] = key;
      keys.Keys[key++] = keys.Storage[p][local];
    });
  });
  // Every name's key is numbered now, its first name's range being the same
  // or one before.
  keys.NameKey = RawArray<std::uint32_t>(count);
  pool.Run(ranges.size(), [&](std::size_t range, unsigned) {
    forMembersOf(range, [&](std::size_t n, std::uint32_t m) {
      keys.NameKey[n] = keyOfLocal[KeyPartitionOf(hashOf[n])][localKey[m] & ~kFirstName];
    });
  });
  return keys;
}

} // namespace

NameKeys KeysOfNames(WorkerPool &pool, const std::vector<std::string_view> &names) {
  return pool.size() == 1 || names.size() < 2 ? KeysOnOneWorker(names) : KeysOnWorkers(pool, names);
}

} // namespace zetrovan::detail
