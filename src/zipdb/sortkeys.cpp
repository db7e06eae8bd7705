// The ICU sort keys of city keys, made on all workers.
#include "zipdb/sortkeys.h"

#include <algorithm>
#include <cstdint>
#include <utility>

#include "model/cityobj.h"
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
