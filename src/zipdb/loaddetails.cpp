// What a load gathers besides the index: each group's lines, the keys of lines of other types.
#include "zipdb/loaddetails.h"

#include <algorithm>

#include "zipdb/keyorder.h"

namespace zetrovan {

std::span<const ZipLocation> LoadDetails::MembersOf(std::size_t entry) const {
  if (entry + 1 >= MemberStarts.size() || Members.empty())
    return {}; // loaded without the locations
  return std::span<const ZipLocation>(Members).subspan(MemberStarts[entry],
                                                       MemberStarts[entry + 1] - MemberStarts[entry]);
}

bool LoadDetails::HasNonStandardLines(const KeyOrder &order, std::string_view key) const {
  std::string sortKey;
  order.SortKey(key, sortKey);
  return std::binary_search(NonStandardSortKeys.begin(), NonStandardSortKeys.end(), sortKey);
}

} // namespace zetrovan
