// What a load gathers besides the index: each group's lines, the keys of lines of other types.
#include "zipdb/loaddetails.h"

#include "zipdb/keyorder.h"
#include "zipdb/sortkeys.h"

#include <algorithm>
#include <cstdint>
#include <utility>

#include "model/cityobj.h"
#include "zipdb/grouping.h"

namespace zetrovan {

std::span<const ZipLocation> LoadDetails::MembersOf(std::size_t entry) const {
  if (entry + 1 >= MemberStarts.size())
    return {};
  return std::span<const ZipLocation>(Members).subspan(MemberStarts[entry],
                                                       MemberStarts[entry + 1] - MemberStarts[entry]);
}

bool LoadDetails::HasNonStandardLines(const KeyOrder &order, std::string_view key) const {
  std::string sortKey;
  order.SortKey(key, sortKey);
  return std::binary_search(NonStandardSortKeys.begin(), NonStandardSortKeys.end(), sortKey);
}

namespace detail {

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

} // namespace detail
} // namespace zetrovan
