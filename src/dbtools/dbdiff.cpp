// What changed between two loads of a zip-code database, city by city.
#include "dbtools/dbdiff.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>

#include "model/distance.h"
#include "sheet/styleform.h"
#include "zipdb/workerpool.h"

namespace zetrovan {
namespace {

/// Entries [begin, end) of one index walked in key order, a block of keys
/// that compare equal at a time.
class BlockCursor {
public:
  BlockCursor(const IndexSortKeys &keys, std::size_t begin, std::size_t end)
      : keys_(keys), begin_(begin), end_(begin), last_(end) {
    Advance();
  }

  bool AtEnd() const { return begin_ == end_; }
  std::size_t begin() const { return begin_; }
  std::size_t end() const { return end_; }
  std::string_view SortKey() const { return keys_[begin_]; }

  /// Takes the next block: the entries from the end of this one whose sort
  /// keys equal its first's.
  void Advance() {
    begin_ = end_;
    if (end_ == last_)
      return;
    const std::string_view first = keys_[begin_];
    for (++end_; end_ < last_ && keys_[end_] == first;)
      ++end_;
  }

private:
  const IndexSortKeys &keys_;
  std::size_t begin_ = 0, end_ = 0, last_ = 0;
};

void Compare(const CityIndex &oldIndex, const CityIndex &newIndex, std::uint32_t o, std::uint32_t n,
             long double movedKm, CityDiff &diff) {
  const CityIndexEntry &before = oldIndex[o];
  const CityIndexEntry &after = newIndex[n];
  const long double lat = before.Lat(), lon = before.Long();
  // A mean that stayed where it was is 0 km from itself, as the formula
  // gives for any finite point, without its sines and cosines: most cities
  // of two editions are such.
  const long double distance = lat == after.Lat() && lon == after.Long() && std::isfinite(lat) && std::isfinite(lon)
                                   ? 0.0L
                                   : GreatCircleDistanceKm(lat, lon, after.Lat(), after.Long());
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

/// Farthest first; NaN, which no finite move gives, before every number;
/// equal distances by new position, which no two moves share.
bool FartherFirst(const CityMove &a, const CityMove &b) {
  const bool aNan = std::isnan(a.DistanceKm), bNan = std::isnan(b.DistanceKm);
  if (aNan != bNan)
    return aNan;
  if (!aNan && a.DistanceKm != b.DistanceKm)
    return a.DistanceKm > b.DistanceKm;
  return a.New < b.New;
}

/// The first entry from `begin` to `end` whose sort key is not below `key`.
std::size_t LowerBound(const IndexSortKeys &keys, std::size_t begin, std::size_t end, std::string_view key) {
  while (begin < end) {
    const std::size_t middle = begin + (end - begin) / 2;
    if (keys[middle].compare(key) < 0)
      begin = middle + 1;
    else
      end = middle;
  }
  return begin;
}

/// Walks the entries [oldBegin, oldEnd) and [newBegin, newEnd) of the two
/// indexes side by side, a block of keys that compare equal at a time, and
/// adds what differs to `diff`, positions ascending.
void WalkSideBySide(const CityIndex &oldIndex, const CityIndex &newIndex, const IndexSortKeys &oldKeys,
                    const IndexSortKeys &newKeys, std::size_t oldBegin, std::size_t oldEnd, std::size_t newBegin,
                    std::size_t newEnd, long double movedKm, CityDiff &diff) {
  BlockCursor old(oldKeys, oldBegin, oldEnd), current(newKeys, newBegin, newEnd);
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
}

/// The moves of `sorted`, each sorted FartherFirst, as one sorted vector.
/// The order is total (no two moves share a new position), so that a cut
/// at any move splits every part where the result has it: ranges between
/// cuts are gathered from all parts and sorted, each on a worker.
std::vector<CityMove> MergeMoves(detail::WorkerPool &pool, std::vector<std::vector<CityMove>> &sorted) {
  if (sorted.empty())
    return {};
  if (sorted.size() == 1)
    return std::move(sorted.front());
  std::size_t total = 0;
  for (const std::vector<CityMove> &part : sorted)
    total += part.size();
  // The cuts: moves at even steps through each part, sorted, every few taken.
  const std::size_t ranges = std::min<std::size_t>(total / 1024 + 1, std::size_t{4} * pool.size());
  std::vector<CityMove> samples;
  for (const std::vector<CityMove> &part : sorted)
    for (std::size_t k = 1; k < ranges; ++k)
      samples.push_back(part[k * part.size() / ranges]);
  std::sort(samples.begin(), samples.end(), FartherFirst);
  std::vector<CityMove> cuts;
  for (std::size_t r = 1; r < ranges; ++r) {
    const CityMove &cut = samples[r * samples.size() / ranges];
    if (cuts.empty() || FartherFirst(cuts.back(), cut))
      cuts.push_back(cut);
  }
  // Where each cut falls in each part; a range's place is the sum of its
  // first cut's.
  const std::size_t count = cuts.size() + 1;
  std::vector<std::vector<std::size_t>> at(count + 1, std::vector<std::size_t>(sorted.size()));
  for (std::size_t p = 0; p < sorted.size(); ++p) {
    at[count][p] = sorted[p].size();
    for (std::size_t c = 0; c < cuts.size(); ++c)
      at[c + 1][p] = static_cast<std::size_t>(
          std::lower_bound(sorted[p].begin(), sorted[p].end(), cuts[c], FartherFirst) - sorted[p].begin());
  }
  std::vector<std::size_t> place(count + 1, 0);
  for (std::size_t r = 0; r <= count; ++r)
    for (std::size_t p = 0; p < sorted.size(); ++p)
      place[r] += at[r][p];
  std::vector<CityMove> merged(total);
  pool.Run(count, [&](std::size_t r, unsigned) {
    auto to = merged.begin() + static_cast<std::ptrdiff_t>(place[r]);
    for (std::size_t p = 0; p < sorted.size(); ++p)
      to = std::copy(sorted[p].begin() + static_cast<std::ptrdiff_t>(at[r][p]),
                     sorted[p].begin() + static_cast<std::ptrdiff_t>(at[r + 1][p]), to);
    std::sort(merged.begin() + static_cast<std::ptrdiff_t>(place[r]), to, FartherFirst);
  });
  sorted.clear();
  return merged;
}

} // namespace

CityDiff DiffCities(const CityIndex &oldIndex, const CityIndex &newIndex, const KeyOrder &order, long double movedKm,
                    DiffMatch match, unsigned threads) {
  const IndexSortKeys oldKeys = IndexSortKeys::Make(oldIndex, order, threads);
  const IndexSortKeys newKeys = IndexSortKeys::Make(newIndex, order, threads);
  return DiffCities(oldIndex, newIndex, oldKeys, newKeys, movedKm, match, threads);
}

CityDiff DiffCities(const CityIndex &oldIndex, const CityIndex &newIndex, const IndexSortKeys &oldKeys,
                    const IndexSortKeys &newKeys, long double movedKm, DiffMatch match, unsigned threads) {
  if (oldKeys.size() != oldIndex.size() || newKeys.size() != newIndex.size())
    throw std::invalid_argument("the sort keys of a diff are those of other indexes");
  detail::WorkerPool pool(threads == 0 ? std::max(1u, std::thread::hardware_concurrency()) : threads);

  // The walk in stretches of both indexes, each on a worker: a stretch ends
  // where a sort key of the new index begins, in both indexes, so that no
  // block of keys comparing equal is cut.
  const std::size_t stretches = std::clamp<std::size_t>(newIndex.size() / 4096, 1, std::size_t{4} * pool.size());
  std::vector<std::size_t> oldCut(stretches + 1, oldIndex.size()), newCut(stretches + 1, newIndex.size());
  oldCut[0] = newCut[0] = 0;
  for (std::size_t s = 1; s < stretches; ++s) {
    const std::string_view key = newKeys[s * newIndex.size() / stretches];
    newCut[s] = LowerBound(newKeys, newCut[s - 1], newIndex.size(), key);
    oldCut[s] = LowerBound(oldKeys, oldCut[s - 1], oldIndex.size(), key);
  }
  std::vector<CityDiff> parts(stretches);
  pool.Run(stretches, [&](std::size_t s, unsigned) {
    // Walked into a diff of the worker's own, moved to its place once: the
    // parts stand side by side, and each push_back would take a
    // neighbour's line away.
    CityDiff part;
    WalkSideBySide(oldIndex, newIndex, oldKeys, newKeys, oldCut[s], oldCut[s + 1], newCut[s], newCut[s + 1], movedKm,
                   part);
    std::sort(part.Moved.begin(), part.Moved.end(), FartherFirst);
    // Held until the merge, at the size they have rather than the
    // doubling's: on a diff where every city moved they are the largest
    // part of its memory.
    part.Moved.shrink_to_fit();
    parts[s] = std::move(part);
  });

  CityDiff diff;
  const auto join = [&](auto member) {
    std::size_t size = 0;
    for (const CityDiff &part : parts)
      size += (part.*member).size();
    (diff.*member).reserve(size);
    for (CityDiff &part : parts) {
      (diff.*member).insert((diff.*member).end(), (part.*member).begin(), (part.*member).end());
      part.*member = {};
    }
  };
  join(&CityDiff::Added);
  join(&CityDiff::Removed);
  if (match == DiffMatch::kStyle) {
    // The pairs by style come after the walk; their moves are one more part.
    CityDiff &byStyle = parts.emplace_back();
    std::swap(byStyle.Added, diff.Added);
    std::swap(byStyle.Removed, diff.Removed);
    PairByStyle(oldIndex, newIndex, movedKm, byStyle);
    std::swap(byStyle.Added, diff.Added);
    std::swap(byStyle.Removed, diff.Removed);
    diff.MatchedByStyle = byStyle.MatchedByStyle;
    std::sort(byStyle.Moved.begin(), byStyle.Moved.end(), FartherFirst);
  }
  // The moves of all parts, each sorted, merged on all workers at once:
  // cut into ranges at moves that sample them all, each range gathered
  // from every part to its place and sorted there.
  std::vector<std::vector<CityMove>> moves;
  for (CityDiff &part : parts)
    if (!part.Moved.empty())
      moves.push_back(std::move(part.Moved));
  diff.Moved = MergeMoves(pool, moves);
  return diff;
}

} // namespace zetrovan
