// Ranking the keys: each distinct ICU sort key gets its rank, on all workers.
//
// Keys are ranked by their sort keys, which compare bytewise as the collator
// compares the keys; equal sort keys share a rank, whatever the keys' bytes.
#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>

#include "model/cityobj.h"
#include "zipdb/phases.h"

namespace zetrovan::detail {
namespace {

/// Fewer texts are sorted in one piece: the sampling would cost more than
/// it saves.
constexpr std::size_t kOneBucketTexts = 4096;
/// Buckets a worker, so that uneven buckets even out among the workers.
constexpr std::size_t kBucketsPerWorker = 8;
// Texts carry their bucket numbers in 16 bits.
static_assert(kBucketsPerWorker * kMaxThreads <= std::size_t{UINT16_MAX} + 1,
              "the bucket numbers of the most threads fit in 16 bits");
/// Samples a bucket: the splitters cut buckets within a few percent of
/// their share (a sample sort's usual oversampling).
constexpr std::size_t kOversampling = 32;
/// A prime that spreads the samples within their strides, so that texts in
/// the order of the file (often sorted) give no regular pattern.
constexpr std::size_t kSampleStride = 7919;

/// Eight bytes of a text from `from` on as a number that orders as they do,
/// zeros standing in for the bytes after its end.
std::uint64_t PrefixOf(std::string_view text, std::size_t from) {
  if constexpr (std::endian::native == std::endian::little) {
    if (text.size() >= from + 8) {
      std::uint64_t word;
      std::memcpy(&word, text.data() + from, 8);
      return __builtin_bswap64(word);
    }
  }
  std::uint64_t prefix = 0;
  const std::size_t n = text.size() > from ? std::min<std::size_t>(text.size() - from, 8) : 0;
  for (std::size_t i = 0; i < n; ++i)
    prefix |= std::uint64_t{static_cast<unsigned char>(text[from + i])} << (56 - 8 * i);
  return prefix;
}

/// A text's first sixteen bytes, by PrefixOf: two texts whose prefixes
/// differ compare as their prefixes. Sort keys of city keys often share
/// their first eight bytes.
struct PrefixedText {
  std::uint64_t Prefix;
  std::uint64_t Next;
  std::uint32_t Index;

  bool SamePrefix(const PrefixedText &other) const { return Prefix == other.Prefix && Next == other.Next; }
  bool PrefixBefore(const PrefixedText &other) const {
    return Prefix != other.Prefix ? Prefix < other.Prefix : Next < other.Next;
  }
};

} // namespace

std::uint32_t RankTexts(WorkerPool &pool, const std::vector<std::string_view> &texts,
                        std::vector<std::uint32_t> &rank) {
  const std::size_t count = texts.size();
  rank.assign(count, 0);
  if (count == 0)
    return 0;
  // Buckets cut at sampled splitters: equal texts fall into one bucket, so
  // each bucket is sorted and ranked on its own.
  const std::size_t buckets = pool.size() == 1 || count < kOneBucketTexts ? 1 : kBucketsPerWorker * pool.size();
  // Texts are compared by their first sixteen bytes, which settle most
  // comparisons without a look at the texts themselves.
  const auto prefixed = [&](std::size_t i) {
    return PrefixedText{PrefixOf(texts[i], 0), PrefixOf(texts[i], 8), static_cast<std::uint32_t>(i)};
  };
  const auto before = [&](const PrefixedText &x, const PrefixedText &y) {
    if (!x.SamePrefix(y))
      return x.PrefixBefore(y);
    return texts[x.Index] < texts[y.Index];
  };
  // Sorts `part` and gives each of its texts its rank among them; returns
  // how many distinct texts it holds.
  const auto rankPart = [&](std::vector<PrefixedText> &part) {
    std::sort(part.begin(), part.end(), before);
    std::uint32_t local = 0;
    for (std::size_t i = 0; i < part.size(); ++i) {
      if (i > 0 && (!part[i].SamePrefix(part[i - 1]) || texts[part[i].Index] != texts[part[i - 1].Index]))
        ++local;
      rank[part[i].Index] = local;
    }
    return part.empty() ? 0 : local + 1;
  };
  if (buckets == 1) {
    // Sorted and ranked where the prefixes are made.
    std::vector<PrefixedText> all(count);
    for (std::size_t i = 0; i < count; ++i)
      all[i] = prefixed(i);
    return rankPart(all);
  }
  std::vector<PrefixedText> splitters;
  {
    // Every kOversampling-th of a spread sample.
    std::vector<PrefixedText> sample;
    const std::size_t samples = buckets * kOversampling;
    for (std::size_t s = 0; s < samples; ++s)
      sample.push_back(
          prefixed((s * count) / samples + (s * kSampleStride) % std::max<std::size_t>(1, count / samples)));
    std::sort(sample.begin(), sample.end(), before);
    for (std::size_t b = 1; b < buckets; ++b)
      splitters.push_back(sample[b * kOversampling]);
  }
  // Each text's prefixes and bucket, then the texts scattered bucket by
  // bucket.
  std::vector<PrefixedText> keyed(count);
  std::vector<std::uint16_t> bucketOf(count);
  pool.RunRanges(count, [&](std::size_t begin, std::size_t end, unsigned) {
    for (std::size_t i = begin; i < end; ++i) {
      keyed[i] = prefixed(i);
      bucketOf[i] = static_cast<std::uint16_t>(std::upper_bound(splitters.begin(), splitters.end(), keyed[i], before) -
                                               splitters.begin());
    }
  });
  std::vector<std::uint32_t> sorted(count);
  const ScatterPlan plan = ScatterItems(
      pool, count, buckets, [&](std::size_t i) { return std::size_t{bucketOf[i]}; },
      [&](std::size_t i, std::size_t place) { sorted[place] = static_cast<std::uint32_t>(i); });
  const auto bucketStart = [&](std::size_t b) { return plan.BucketStart(b); };
  std::vector<std::uint32_t> distinct(buckets, 0);
  pool.Run(buckets, [&](std::size_t b, unsigned) {
    std::vector<PrefixedText> bucket;
    bucket.reserve(bucketStart(b + 1) - bucketStart(b));
    for (std::size_t j = bucketStart(b); j < bucketStart(b + 1); ++j)
      bucket.push_back(keyed[sorted[j]]);
    distinct[b] = rankPart(bucket);
    for (std::size_t i = 0; i < bucket.size(); ++i)
      sorted[bucketStart(b) + i] = bucket[i].Index;
  });
  std::vector<std::uint32_t> offset(buckets, 0);
  std::uint32_t ranks = 0;
  for (std::size_t b = 0; b < buckets; ++b) {
    offset[b] = ranks;
    ranks += distinct[b];
  }
  pool.Run(buckets, [&](std::size_t b, unsigned) {
    for (std::size_t j = bucketStart(b); j < bucketStart(b + 1); ++j)
      rank[sorted[j]] += offset[b];
  });
  return ranks;
}

KeyRanks RankKeys(WorkerPool &pool, std::vector<KeyOrder> &orders, const NameKeys &keys, KeySortKeys *kept) {
  // The ICU sort keys of the keys (one collator per worker), each range's
  // end to end in bytes of its own.
  const std::size_t keyCount = keys.Keys.size();
  std::vector<std::string_view> sortKeys(keyCount);
  const ItemRanges ranges = ItemRanges::For(pool, keyCount);
  std::vector<std::string> sortKeyBytes(ranges.size());
  {
    std::vector<std::vector<std::size_t>> ends(ranges.size());
    pool.Run(ranges.size(), [&](std::size_t range, unsigned worker) {
      const std::size_t begin = ranges.Begin(range);
      const std::size_t end = ranges.End(range);
      std::string sortKey;
      // A city key's sort key has about a byte for each of the key's; twice
      // that is reserved, and room not used is never touched.
      std::string bytes;
      bytes.reserve((end - begin) * 2 * (kKeyCityWidth + kKeyStateWidth));
      std::vector<std::size_t> keyEnds;
      keyEnds.reserve(end - begin);
      for (std::size_t k = begin; k < end; ++k) {
        orders[worker].SortKey(keys.Keys[k], sortKey);
        bytes += sortKey;
        keyEnds.push_back(bytes.size());
      }
      sortKeyBytes[range] = std::move(bytes);
      ends[range] = std::move(keyEnds);
    });
    pool.Run(ranges.size(), [&](std::size_t range, unsigned) {
      std::size_t begin = 0;
      std::size_t k = ranges.Begin(range);
      for (const std::size_t end : ends[range]) {
        sortKeys[k++] = std::string_view(sortKeyBytes[range]).substr(begin, end - begin);
        begin = end;
      }
    });
  }
  std::vector<std::uint32_t> keyRank;
  KeyRanks ranks;
  ranks.Ranks = RankTexts(pool, sortKeys, keyRank);
  if (kept != nullptr) {
    // The vector of the ranges' bytes moves whole: its strings, which the
    // views point into, stay where they are.
    kept->ByKey = std::move(sortKeys);
    kept->Bytes = std::move(sortKeyBytes);
  }
  sortKeys = {};
  sortKeyBytes = {};
  if (ranks.Ranks < keyCount) {
    // Some keys share a rank: the walk looks for the ends of their groups
    // only in those ranks. (Rare, and the keys far fewer than the lines.)
    ranks.Shared = RawArray<std::uint8_t>(ranks.Ranks);
    std::fill(ranks.Shared.begin(), ranks.Shared.end(), std::uint8_t{0});
    std::vector<std::uint8_t> seen(ranks.Ranks, 0);
    for (const std::uint32_t r : keyRank) {
      if (seen[r] != 0)
        ranks.Shared[r] = 1;
      seen[r] = 1;
    }
  }
  ranks.NameRank = RawArray<std::uint32_t>(keys.NameKey.size());
  pool.RunRanges(ranks.NameRank.size(), [&](std::size_t begin, std::size_t end, unsigned) {
    for (std::size_t n = begin; n < end; ++n)
      ranks.NameRank[n] = keyRank[keys.NameKey[n]];
  });
  return ranks;
}

IndexSortKeys SortKeysOfGroups(WorkerPool &pool, const WalkedGroups &walked, const KeySortKeys &keys) {
  // A piece a unit: its groups stand in index order, one entry each.
  std::vector<IndexSortKeys::Piece> pieces(walked.Units.size());
  pool.Run(pieces.size(), [&](std::size_t u, unsigned) {
    const UnitGroups &groups = walked.Units[u];
    IndexSortKeys::Piece &piece = pieces[u];
    std::size_t bytes = 0;
    for (const Group &group : groups)
      bytes += keys.ByKey[group.Key].size();
    piece.Bytes.reserve(bytes);
    piece.Ends.reserve(groups.size());
    for (const Group &group : groups) {
      piece.Bytes += keys.ByKey[group.Key];
      piece.Ends.push_back(piece.Bytes.size());
    }
  });
  return IndexSortKeys::Join(pool, pieces);
}

} // namespace zetrovan::detail
