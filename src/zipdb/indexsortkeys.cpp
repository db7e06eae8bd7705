// The ICU sort keys of an index's keys, made on all threads or joined from the pieces of a load.
#include "zipdb/indexsortkeys.h"

#include <algorithm>
#include <cstring>
#include <thread>

#include "zipdb/cityindex.h"
#include "zipdb/keyorder.h"
#include "zipdb/workerpool.h"

namespace zetrovan {

IndexSortKeys IndexSortKeys::Make(const CityIndex &index, const KeyOrder &order, unsigned threads) {
  // Zero is replaced before the clamp below, whose upper bound must not fall under 1. With 8
  // threads asked for, 10000 entries get 10000 / 2048 = 4.
  if (threads == 0)
    threads = std::max(1u, std::thread::hardware_concurrency());
  // At least 2048 entries a thread: a thread's start costs more than a few
  // thousand sort keys take.
  threads = static_cast<unsigned>(std::clamp<std::size_t>(index.size() / 2048, 1, std::min(threads, 256u)));
  detail::WorkerPool pool(threads);
  const WorkerOrders orders(order, threads);
  const detail::ItemRanges ranges = detail::ItemRanges::For(pool, index.size());
  std::vector<Piece> pieces(ranges.size());
  // Each range fills only its own piece, so the workers need no lock and the pieces stay in index
  // order whichever worker runs them.
  pool.Run(ranges.size(), [&](std::size_t range, unsigned worker) {
    Piece &piece = pieces[range];
    piece.Ends.reserve(ranges.End(range) - ranges.Begin(range));
    std::string key;
    for (std::size_t e = ranges.Begin(range); e < ranges.End(range); ++e) {
      orders[worker].SortKey(index[e].Key(), key);
      piece.Bytes += key;
      // Ends count from the start of this piece: keys of 5 and 7 bytes give 5 and 12. Join shifts
      // them.
      piece.Ends.push_back(piece.Bytes.size());
    }
  });
  return Join(pool, pieces);
}

IndexSortKeys IndexSortKeys::Join(detail::WorkerPool &pool, const std::vector<Piece> &pieces) {
  // Running totals with the grand total last: pieces of 3 and 2 entries give firstEntry 0, 3, 5.
  std::vector<std::size_t> firstEntry(pieces.size() + 1, 0), firstByte(pieces.size() + 1, 0);
  for (std::size_t p = 0; p < pieces.size(); ++p) {
    firstEntry[p + 1] = firstEntry[p] + pieces[p].Ends.size();
    firstByte[p + 1] = firstByte[p] + pieces[p].Bytes.size();
  }
  IndexSortKeys keys;
  if (firstEntry.back() == 0)
    return keys;
  keys.bytes_ = detail::RawArray<char>(firstByte.back());
  keys.starts_ = detail::RawArray<std::size_t>(firstEntry.back() + 1);
  pool.Run(pieces.size(), [&](std::size_t p, unsigned) {
    const Piece &piece = pieces[p];
    if (!piece.Bytes.empty())
      std::memcpy(keys.bytes_.begin() + firstByte[p], piece.Bytes.data(), piece.Bytes.size());
    // Pieces write disjoint stretches. With firstByte 20 and Ends 5, 12 the starts are 20 and 25.
    std::size_t *starts = keys.starts_.begin() + firstEntry[p];
    for (std::size_t i = 0; i < piece.Ends.size(); ++i)
      starts[i] = firstByte[p] + (i == 0 ? 0 : piece.Ends[i - 1]);
  });
  // No piece writes this last element, which operator[] needs for the last entry's length.
  keys.starts_[firstEntry.back()] = firstByte.back();
  return keys;
}

} // namespace zetrovan
