// What changed between two loads of a zip-code database, city by city.
#include "dbtools/dbdiff.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>

#include "model/distance.h"
#include "sheet/styleform.h"
#include "zipdb/workerpool.h"

namespace zetrovan {
namespace {

/// The ICU sort keys of every key of an index, made on all workers, each
/// block of entries into bytes of its own.
class IndexSortKeys {
public:
  IndexSortKeys(const CityIndex &index, detail::WorkerPool &pool, std::vector<KeyOrder> &orders)
      : blocks_((index.size() + kBlock - 1) / kBlock) {
    pool.Run(blocks_.size(), [&](std::size_t b, unsigned worker) {
      Block &block = blocks_[b];
      std::string key;
      const std::size_t end = std::min(index.size(), (b + 1) * kBlock);
      block.Ends.reserve(end - b * kBlock);
      for (std::size_t e = b * kBlock; e < end; ++e) {
        // Neighbours with byte-identical keys have the same sort key.
        if (e == b * kBlock || index[e].Key() != index[e - 1].Key())
          orders[worker].SortKey(index[e].Key(), key);
        block.Bytes += key;
        block.Ends.push_back(static_cast<std::uint32_t>(block.Bytes.size()));
      }
    });
  }

  std::string_view operator[](std::size_t e) const {
    const Block &block = blocks_[e / kBlock];
    const std::size_t i = e % kBlock;
    const std::uint32_t begin = i == 0 ? 0 : block.Ends[i - 1];
    return std::string_view(block.Bytes).substr(begin, block.Ends[i] - begin);
  }

private:
  static constexpr std::size_t kBlock = 4096; // entries a task: a few hundred microseconds of ICU
  struct Block {
    std::string Bytes;
    std::vector<std::uint32_t> Ends;
  };
  std::vector<Block> blocks_;
};

/// One index walked in key order, a block of keys that compare equal at a time.
class BlockCursor {
public:
  BlockCursor(const CityIndex &index, const IndexSortKeys &keys) : index_(index), keys_(keys) { Advance(); }

  bool AtEnd() const { return begin_ == end_; }
  std::size_t begin() const { return begin_; }
  std::size_t end() const { return end_; }
  std::string_view SortKey() const { return keys_[begin_]; }

  /// Takes the next block: the entries from the end of this one whose sort
  /// keys equal its first's.
  void Advance() {
    begin_ = end_;
    if (end_ == index_.size())
      return;
    const std::string_view first = keys_[begin_];
    for (++end_; end_ < index_.size() && keys_[end_] == first;)
      ++end_;
  }

private:
  const CityIndex &index_;
  const IndexSortKeys &keys_;
  std::size_t begin_ = 0, end_ = 0;
};

void Compare(const CityIndex &oldIndex, const CityIndex &newIndex, std::uint32_t o, std::uint32_t n,
             long double movedKm, CityDiff &diff) {
  const CityIndexEntry &before = oldIndex[o];
  const CityIndexEntry &after = newIndex[n];
  const long double distance = GreatCircleDistanceKm(before.Lat(), before.Long(), after.Lat(), after.Long());
  if (!(distance <= movedKm))
    diff.Moved.push_back({o, n, distance});
}

/// Pairs the entries of two blocks whose keys compare equal: byte-identical
/// keys first, in index order, then what is left in index order.
void PairBlocks(const CityIndex &oldIndex, const CityIndex &newIndex, std::size_t oldBegin, std::size_t oldEnd,
                std::size_t newBegin, std::size_t newEnd, long double movedKm, CityDiff &diff) {
  if (oldEnd - oldBegin == 1 && newEnd - newBegin == 1) {
    Compare(oldIndex, newIndex, static_cast<std::uint32_t>(oldBegin), static_cast<std::uint32_t>(newBegin), movedKm,
            diff);
    return;
  }
  std::vector<std::size_t> partner(oldEnd - oldBegin, newEnd); // newEnd: none yet
  std::vector<bool> taken(newEnd - newBegin, false);
  for (std::size_t o = oldBegin; o < oldEnd; ++o)
    for (std::size_t n = newBegin; n < newEnd; ++n)
      if (!taken[n - newBegin] && oldIndex[o].Key() == newIndex[n].Key()) {
        partner[o - oldBegin] = n;
        taken[n - newBegin] = true;
        break;
      }
  std::size_t next = newBegin;
  for (std::size_t o = oldBegin; o < oldEnd; ++o) {
    if (partner[o - oldBegin] != newEnd)
      continue;
    while (next < newEnd && taken[next - newBegin])
      ++next;
    if (next == newEnd)
      break;
    partner[o - oldBegin] = next;
    taken[next - newBegin] = true;
  }
  for (std::size_t o = oldBegin; o < oldEnd; ++o) {
    if (partner[o - oldBegin] == newEnd)
      diff.Removed.push_back(static_cast<std::uint32_t>(o));
    else
      Compare(oldIndex, newIndex, static_cast<std::uint32_t>(o), static_cast<std::uint32_t>(partner[o - oldBegin]),
              movedKm, diff);
  }
  for (std::size_t n = newBegin; n < newEnd; ++n)
    if (!taken[n - newBegin])
      diff.Added.push_back(static_cast<std::uint32_t>(n));
}

/// The style form of a city and its state id in capitals, as one text.
std::string StyleKey(const CityIndexEntry &entry) {
  std::string key = MakeStyleForm(entry.City()).Form;
  key += '\0';
  for (const char c : entry.StateId())
    key += c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
  return key;
}

/// Pairs the added and removed cities that have the only style key of their side.
void PairByStyle(const CityIndex &oldIndex, const CityIndex &newIndex, long double movedKm, CityDiff &diff) {
  constexpr std::uint32_t kSeveral = UINT32_MAX;
  std::unordered_map<std::string, std::uint32_t> removedByKey;
  for (const std::uint32_t o : diff.Removed) {
    const auto [slot, added] = removedByKey.try_emplace(StyleKey(oldIndex[o]), o);
    if (!added)
      slot->second = kSeveral;
  }
  std::unordered_map<std::string, std::uint32_t> addedByKey;
  for (const std::uint32_t n : diff.Added) {
    const auto [slot, added] = addedByKey.try_emplace(StyleKey(newIndex[n]), n);
    if (!added)
      slot->second = kSeveral;
  }
  std::vector<bool> oldPaired(oldIndex.size(), false), newPaired(newIndex.size(), false);
  for (const auto &[key, o] : removedByKey) {
    const auto n = addedByKey.find(key);
    if (o == kSeveral || n == addedByKey.end() || n->second == kSeveral)
      continue;
    oldPaired[o] = newPaired[n->second] = true;
    ++diff.MatchedByStyle;
    Compare(oldIndex, newIndex, o, n->second, movedKm, diff);
  }
  std::erase_if(diff.Removed, [&](std::uint32_t o) { return oldPaired[o]; });
  std::erase_if(diff.Added, [&](std::uint32_t n) { return newPaired[n]; });
}

} // namespace

CityDiff DiffCities(const CityIndex &oldIndex, const CityIndex &newIndex, const KeyOrder &order, long double movedKm,
                    DiffMatch match, unsigned threads) {
  CityDiff diff;
  detail::WorkerPool pool(threads == 0 ? std::max(1u, std::thread::hardware_concurrency()) : threads);
  std::vector<KeyOrder> orders;
  for (unsigned w = 0; w < pool.size(); ++w)
    orders.push_back(order.Clone());
  const IndexSortKeys oldKeys(oldIndex, pool, orders), newKeys(newIndex, pool, orders);
  BlockCursor old(oldIndex, oldKeys), current(newIndex, newKeys);
  const auto all = [](std::vector<std::uint32_t> &to, std::size_t begin, std::size_t end) {
    for (std::size_t e = begin; e < end; ++e)
      to.push_back(static_cast<std::uint32_t>(e));
  };
  while (!old.AtEnd() || !current.AtEnd()) {
    const int side = old.AtEnd() ? 1 : current.AtEnd() ? -1 : old.SortKey().compare(current.SortKey());
    if (side < 0) {
      all(diff.Removed, old.begin(), old.end());
      old.Advance();
    } else if (side > 0) {
      all(diff.Added, current.begin(), current.end());
      current.Advance();
    } else {
      PairBlocks(oldIndex, newIndex, old.begin(), old.end(), current.begin(), current.end(), movedKm, diff);
      old.Advance();
      current.Advance();
    }
  }
  if (match == DiffMatch::kStyle)
    PairByStyle(oldIndex, newIndex, movedKm, diff);
  std::sort(diff.Added.begin(), diff.Added.end());
  std::sort(diff.Removed.begin(), diff.Removed.end());
  // Farthest first; NaN, which no finite move gives, before every number.
  std::sort(diff.Moved.begin(), diff.Moved.end(), [](const CityMove &a, const CityMove &b) {
    const bool aNan = std::isnan(a.DistanceKm), bNan = std::isnan(b.DistanceKm);
    if (aNan != bNan)
      return aNan;
    if (!aNan && a.DistanceKm != b.DistanceKm)
      return a.DistanceKm > b.DistanceKm;
    return a.New < b.New;
  });
  return diff;
}

} // namespace zetrovan
