// The ICU sort keys of city keys, made on all workers.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "zipdb/keyorder.h"
#include "zipdb/workerpool.h"

namespace zetrovan::detail {

/// The sort keys of the city keys of `names` (City NUL StateId), ascending
/// and distinct; `orders` has one order per worker.
std::vector<std::string> DistinctSortKeysOfNames(WorkerPool &pool, std::vector<KeyOrder> &orders,
                                                 const std::vector<std::string_view> &names);

} // namespace zetrovan::detail
