// What changed between two loads of a zip-code database, city by city.
#include "dbtools/dbdiff.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <string_view>
#include <unordered_map>

#include "model/distance.h"
#include "sheet/styleform.h"

namespace zetrovan {
namespace {

/// One index walked in key order, a block of keys that compare equal at a time.
class BlockCursor {
public:
  BlockCursor(const CityIndex &index, const KeyOrder &order) : index_(index), order_(order) {
    if (!index_.empty())
      order_.SortKey(index_[0].Key, nextKey_);
    Advance();
  }

  bool AtEnd() const { return begin_ == end_; }
  std::size_t begin() const { return begin_; }
  std::size_t end() const { return end_; }
  const std::string &SortKey() const { return key_; }

  /// Takes the next block: the entries from the end of this one whose sort
  /// keys equal its first's. Each entry's sort key is made once.
  void Advance() {
    begin_ = end_;
    key_.swap(nextKey_);
    while (end_ < index_.size()) {
      ++end_;
      if (end_ == index_.size())
        break;
      // Neighbours with byte-identical keys need no collation.
      if (index_[end_].Key == index_[end_ - 1].Key)
        continue;
      order_.SortKey(index_[end_].Key, nextKey_);
      if (nextKey_ != key_)
        break;
    }
  }

private:
  const CityIndex &index_;
  const KeyOrder &order_;
  std::size_t begin_ = 0, end_ = 0;
  std::string key_, nextKey_;
};

void Compare(const CityIndex &oldIndex, const CityIndex &newIndex, std::uint32_t o, std::uint32_t n,
             long double movedKm, CityDiff &diff) {
  const TZipObj &before = oldIndex[o].Record;
  const TZipObj &after = newIndex[n].Record;
  const long double distance = GreatCircleDistanceKm(before.Lat, before.Long, after.Lat, after.Long);
  if (!(distance <= movedKm))
    diff.Moved.push_back({o, n, static_cast<double>(distance)});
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
      if (!taken[n - newBegin] && oldIndex[o].Key == newIndex[n].Key) {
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
std::string StyleKey(const TCityObj &record) {
  std::string key = MakeStyleForm(record.City).Form;
  key += '\0';
  for (const char c : record.StateId)
    key += c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
  return key;
}

/// Pairs the added and removed cities that have the only style key of their side.
void PairByStyle(const CityIndex &oldIndex, const CityIndex &newIndex, long double movedKm, CityDiff &diff) {
  constexpr std::uint32_t kSeveral = UINT32_MAX;
  std::unordered_map<std::string, std::uint32_t> removedByKey;
  for (const std::uint32_t o : diff.Removed) {
    const auto [slot, added] = removedByKey.try_emplace(StyleKey(oldIndex[o].Record), o);
    if (!added)
      slot->second = kSeveral;
  }
  std::unordered_map<std::string, std::uint32_t> addedByKey;
  for (const std::uint32_t n : diff.Added) {
    const auto [slot, added] = addedByKey.try_emplace(StyleKey(newIndex[n].Record), n);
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
                    DiffMatch match) {
  CityDiff diff;
  // Each cursor keeps its sort keys apart, so the one order serves both.
  BlockCursor old(oldIndex, order), current(newIndex, order);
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
