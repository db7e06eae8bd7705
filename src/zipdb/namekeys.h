// The city keys of the joined names, interned on one worker or on all.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "zipdb/interning.h"
#include "zipdb/rawarray.h"
#include "zipdb/workerpool.h"

namespace zetrovan::detail {

/// The key of every name: Keys[NameKey[name]].
struct NameKeys {
  RawArray<std::uint32_t> NameKey;
  std::vector<std::string_view> Keys;
  std::vector<TextList> Storage; // where the keys are
};

/// The city keys of `names` (City NUL StateId), interned and numbered in the
/// order of their first names.
NameKeys KeysOfNames(WorkerPool &pool, const std::vector<std::string_view> &names);

} // namespace zetrovan::detail
