// The ICU sort keys of an index's keys, entry by entry, for lookups that compare bytes.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "zipdb/rawarray.h"

namespace zetrovan {

class CityIndex;
class KeyOrder;

namespace detail {
class WorkerPool;
}

/// The sort key (KeyOrder::SortKey) of every entry's key of one index, in
/// index order: all of them end to end in one block, with where each
/// starts. Two entries' sort keys compare bytewise as the order compares
/// their keys, so a bisection over them takes the steps that one over the
/// keys takes. They hold for the order they were made in only.
class IndexSortKeys {
public:
  /// Consecutive entries' sort keys end to end, and the end of each in
  /// Bytes, as a part of the work makes them.
  struct Piece {
    std::string Bytes;
    std::vector<std::size_t> Ends;
  };

  IndexSortKeys() = default;

  /// The sort keys of `index`'s keys in `order`, made on `threads` threads
  /// (0: the machine's hardware concurrency).
  static IndexSortKeys Make(const CityIndex &index, const KeyOrder &order, unsigned threads = 0);

  /// The pieces joined in their order into one block, copied on `pool`.
  static IndexSortKeys Join(detail::WorkerPool &pool, const std::vector<Piece> &pieces);

  std::size_t size() const { return starts_.empty() ? 0 : starts_.size() - 1; }
  bool empty() const { return size() == 0; }
  /// The bytes of all sort keys together.
  std::size_t bytes() const { return bytes_.size(); }

  std::string_view operator[](std::size_t entry) const {
    return {bytes_.begin() + starts_[entry], starts_[entry + 1] - starts_[entry]};
  }

private:
  detail::RawArray<char> bytes_;
  detail::RawArray<std::size_t> starts_; // one per entry and one more, the end of the last
};

} // namespace zetrovan
