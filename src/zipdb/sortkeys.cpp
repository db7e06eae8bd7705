// The ICU sort keys of city keys, made on all workers.
#include "zipdb/sortkeys.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <utility>

#include "model/cityobj.h"
#include "zipdb/cityindex.h"
#include "zipdb/interning.h"
#include "zipdb/phases.h"

namespace zetrovan::detail {

std::vector<std::string> DistinctSortKeysOfNames(WorkerPool &pool, std::vector<KeyOrder> &orders,
                                                 const std::vector<std::string_view> &names) {
  std::vector<std::string> sortKeys(names.size());
  pool.RunRanges(names.size(), [&](std::size_t begin, std::size_t end, unsigned worker) {
    std::string key;
    for (std::size_t n = begin; n < end; ++n) {
      const std::size_t nul = names[n].find('\0');
      AssignCityKey(key, names[n].substr(0, nul), names[n].substr(nul + 1));
      orders[worker].SortKey(key, sortKeys[n]);
    }
  });
  // Ranked on all workers as the keys of the index are; equal keys share a rank.
  const std::vector<std::string_view> views(sortKeys.begin(), sortKeys.end());
  std::vector<std::uint32_t> rank;
  const std::uint32_t ranks = RankTexts(pool, views, rank);
  std::vector<std::string> distinct(ranks);
  std::vector<bool> taken(ranks, false);
  for (std::size_t n = 0; n < sortKeys.size(); ++n)
    if (!taken[rank[n]]) {
      taken[rank[n]] = true;
      distinct[rank[n]] = std::move(sortKeys[n]);
    }
  return distinct;
}

namespace {

/// The names (City NUL StateId) of an index's entries in a table of their
/// hashes, filled on all workers: whether a name is an entry's, byte for byte.
class EntryNames {
public:
  EntryNames(WorkerPool &pool, const CityIndex &index) : index_(index) {
    std::size_t capacity = 16;
    while (capacity < 2 * index.size())
      capacity *= 2;
    slots_ = std::vector<std::atomic<std::uint64_t>>(capacity);
    mask_ = capacity - 1;
    pool.RunRanges(index.size(), [&](std::size_t begin, std::size_t end, unsigned) {
      std::string name;
      for (std::size_t e = begin; e < end; ++e) {
        NameOf(index[e], name);
        const std::uint64_t hash = HashText(name);
        // The high half of the hash and the entry's number after it, never 0.
        const std::uint64_t held = (hash & kHigh) | (e + 1);
        for (std::size_t slot = hash & mask_;; slot = (slot + 1) & mask_) {
          std::uint64_t empty = 0;
          if (slots_[slot].compare_exchange_strong(empty, held, std::memory_order_relaxed))
            break;
        }
      }
    });
  }

  /// Whether `name`, whose HashText is `hash`, is an entry's name.
  bool Has(std::string_view name, std::uint64_t hash) const {
    for (std::size_t slot = hash & mask_;; slot = (slot + 1) & mask_) {
      const std::uint64_t held = slots_[slot].load(std::memory_order_relaxed);
      if (held == 0)
        return false;
      if ((held & kHigh) == (hash & kHigh)) {
        const CityIndexEntry &entry = index_[(held & ~kHigh) - 1];
        const std::string_view city = entry.City(), stateId = entry.StateId();
        if (name.size() == city.size() + 1 + stateId.size() && name.starts_with(city) && name[city.size()] == '\0' &&
            name.ends_with(stateId))
          return true;
      }
    }
  }

private:
  static constexpr std::uint64_t kHigh = ~std::uint64_t{UINT32_MAX};

  static void NameOf(const CityIndexEntry &entry, std::string &name) {
    name.assign(entry.City());
    name.push_back('\0');
    name.append(entry.StateId());
  }

  const CityIndex &index_;
  std::vector<std::atomic<std::uint64_t>> slots_;
  std::size_t mask_ = 0;
};

} // namespace

std::vector<std::string> NonStandardSortKeysOutsideIndex(WorkerPool &pool, std::vector<KeyOrder> &orders,
                                                         ReadLines &read, const CityIndex &index) {
  if (index.size() >= UINT32_MAX)
    return NonStandardSortKeys(pool, orders, read);
  const EntryNames entries(pool, index);
  // Each parser's names of other types that no entry has, each once; a name
  // with the key of an entry but other bytes ("DALLAS " beside "DALLAS") is
  // kept, and its sort key decides. The chunks note their names, and only
  // those of the chunks taken count.
  const std::vector<std::pair<unsigned, std::uint32_t>> &noted = read.OtherTypeNames;
  std::vector<std::vector<std::string_view>> outside(read.Parsers.size());
  pool.Run(read.Parsers.size(), [&](std::size_t p, unsigned) {
    const TextSet &names = read.Parsers[p].OtherNames;
    std::vector<bool> seen(names.size(), false);
    for (const auto &[parser, id] : noted)
      if (parser == p && !seen[id]) {
        seen[id] = true;
        if (!entries.Has(names[id], names.Hash(id)))
          outside[p].push_back(names[id]);
      }
  });
  std::vector<std::string_view> all;
  for (const std::vector<std::string_view> &some : outside)
    all.insert(all.end(), some.begin(), some.end());
  return DistinctSortKeysOfNames(pool, orders, all);
}

std::vector<std::string> NonStandardSortKeys(WorkerPool &pool, std::vector<KeyOrder> &orders, ReadLines &read) {
  std::vector<std::pair<unsigned, std::uint32_t>> &names = read.OtherTypeNames;
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  std::vector<std::string_view> otherNames;
  for (const auto &[worker, id] : names)
    otherNames.push_back(read.Parsers[worker].OtherNames[id]);
  return DistinctSortKeysOfNames(pool, orders, otherNames);
}

} // namespace zetrovan::detail
