// What a load gathers besides the index: each group's lines, the keys of lines of other types.
#include "zipdb/loaddetails.h"

#include <algorithm>

#include "model/cityobj.h"
#include "zipdb/zipdatabase.h"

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
  std::sort(sortKeys.begin(), sortKeys.end());
  sortKeys.erase(std::unique(sortKeys.begin(), sortKeys.end()), sortKeys.end());
  return sortKeys;
}

} // namespace detail
} // namespace zetrovan
