// Ordering the accepted lines by key and averaging each group, on all workers.
//
// The result is that of inserting every accepted line by bisection into one
// sorted list (before the entries whose keys compare equal) and walking it,
// but reached in O(n log n): each distinct key gets a rank from its ICU sort
// key, and a counting sort by rank over the lines in reverse reading order
// gives the same sequence. Groups never cross ranks, so the walk runs on
// ranges of ranks at once; within a group the sums still run line by line
// in that sequence, never combining partial sums.
#include "zipdb/grouping.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "model/text.h"
#include "zipdb/namekeys.h"

namespace zetrovan::detail {
namespace {

/// Hands the memory that the phases before freed back to the system: the
/// workers' allocations stay in per-thread heaps otherwise, and would count
/// on top of what the next phase allocates. One worker allocates from the
/// one heap, where the next phase reuses what was freed: trimming it would
/// only have that phase fault the same pages in again.
void ReturnFreeMemory(const WorkerPool &pool) {
#if defined(__GLIBC__)
  if (pool.size() > 1)
    ::malloc_trim(0);
#endif
}

/// Lines to walk between two looks at the progress.
constexpr std::size_t kProgressStride = std::size_t{1} << 15;
/// How many steps ahead the walk fetches a run's end; its line is fetched
/// half as far ahead and its key an eighth.
constexpr std::size_t kWalkAhead = 32;
/// How many groups ahead the index entries' texts are fetched.
constexpr std::size_t kFormatAhead = 16;
/// About the length of a complete-list line, "CITY, ST (12.345678,-123.456789)".
constexpr std::size_t kListLineBytes = 48;

/// The sink's reports of the walk: i * 100 / count at every step i where that
/// value changes, up to step count.
class WalkProgress {
public:
  WalkProgress(ProgressSink &sink, std::size_t count) : sink_(sink), count_(count) {}

  /// Reports every step up to `done`.
  void ReachStep(std::size_t done) {
    while (next_ <= done && next_ <= count_) {
      const std::size_t percent = next_ * 100 / count_;
      sink_.Report(static_cast<int>(percent));
      // The percentage changes next at this step.
      next_ = ((percent + 1) * count_ + 99) / 100;
    }
  }

private:
  ProgressSink &sink_;
  std::size_t count_;
  std::size_t next_ = 0;
};

struct Group {
  std::uint32_t Key;
  std::uint32_t Name; // of its first line, the last one read
  std::size_t Start;  // in the walk
  std::size_t Count;
  long double Lat;
  long double Long;
};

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

ZipLocation LocationOf(const AcceptedLines &lines, const ZipRecord &record) {
  if (record.LatForm == kIrregular)
    return (*lines.Irregular)[record.Lat];
  return {CoordinateValue(record.Lat, record.LatForm), CoordinateValue(record.Long, record.LongForm)};
}

/// The runs of lines with one name, in reading order: the last line of
/// each and its name id among the joined names.
struct Runs {
  std::vector<std::uint32_t> Ends;
  std::vector<std::uint32_t> Names;
};

/// The joined name ids of records from `line` on, in rising order of
/// lines: each record's id is its worker's, and the span that holds it
/// says where that worker's names begin.
class JoinedNames {
public:
  JoinedNames(const AcceptedLines &lines, std::size_t line) : lines_(lines) {
    const std::vector<NameSpan> &spans = *lines.Spans;
    span_ = static_cast<std::size_t>(std::upper_bound(spans.begin(), spans.end(), line,
                                                      [](std::size_t at, const NameSpan &s) { return at < s.End; }) -
                                     spans.begin());
    Enter();
  }
  std::uint32_t operator()(std::size_t line) {
    while (line >= spanEnd_) {
      ++span_;
      Enter();
    }
    return lines_.Records[line].Name + offset_;
  }

private:
  void Enter() {
    const std::vector<NameSpan> &spans = *lines_.Spans;
    spanEnd_ = span_ < spans.size() ? spans[span_].End : SIZE_MAX;
    offset_ = span_ < spans.size() ? spans[span_].Offset : 0;
  }

  const AcceptedLines &lines_;
  std::size_t span_ = 0;
  std::size_t spanEnd_ = 0;
  std::uint32_t offset_ = 0;
};

/// The runs are the longest there are, whatever the workers' ranges. (Where
/// two workers' ids of one name meet, a run ends: both parts have one key,
/// and walked in turn they give the sequence of the whole.)
Runs RunsOfNames(WorkerPool &pool, const AcceptedLines &lines) {
  const std::size_t count = lines.Count;
  const std::size_t ranges = std::min<std::size_t>(count, std::size_t{4} * pool.size());
  std::vector<Runs> found(ranges);
  pool.Run(ranges, [&](std::size_t range, unsigned) {
    // The runs that start in the range, the last one followed to its end.
    const std::size_t begin = count * range / ranges;
    const std::size_t end = count * (range + 1) / ranges;
    std::size_t line = begin;
    JoinedNames nameAt(lines, line > 0 ? line - 1 : 0);
    std::uint32_t name = nameAt(line > 0 ? line - 1 : 0);
    if (line > 0)
      while (line < end && nameAt(line) == name)
        ++line;
    if (line == end)
      return;
    Runs mine;
    name = nameAt(line);
    for (++line; line < count; ++line) {
      const std::uint32_t next = nameAt(line);
      if (next == name)
        continue;
      mine.Ends.push_back(static_cast<std::uint32_t>(line - 1));
      mine.Names.push_back(name);
      if (line >= end)
        break;
      name = next;
    }
    if (line == count) {
      mine.Ends.push_back(static_cast<std::uint32_t>(count - 1));
      mine.Names.push_back(name);
    }
    found[range] = std::move(mine);
  });
  std::vector<std::size_t> offset(ranges + 1, 0);
  for (std::size_t range = 0; range < ranges; ++range)
    offset[range + 1] = offset[range] + found[range].Ends.size();
  Runs all;
  all.Ends.resize(offset[ranges]);
  all.Names.resize(offset[ranges]);
  pool.Run(ranges, [&](std::size_t range, unsigned) {
    const auto at = static_cast<std::ptrdiff_t>(offset[range]);
    std::copy(found[range].Ends.begin(), found[range].Ends.end(), all.Ends.begin() + at);
    std::copy(found[range].Names.begin(), found[range].Names.end(), all.Names.begin() + at);
  });
  return all;
}

} // namespace

std::uint32_t RankTexts(WorkerPool &pool, const std::vector<std::string_view> &texts,
                        std::vector<std::uint32_t> &rank) {
  const std::size_t count = texts.size();
  rank.assign(count, 0);
  if (count == 0)
    return 0;
  // Buckets cut at sampled splitters: equal texts fall into one bucket, so
  // each bucket is sorted and ranked on its own.
  const std::size_t buckets = pool.size() == 1 || count < 4096 ? 1 : std::size_t{8} * pool.size();
  constexpr std::size_t kOversampling = 32;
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
      sample.push_back(prefixed((s * count) / samples + (s * 7919) % std::max<std::size_t>(1, count / samples)));
    std::sort(sample.begin(), sample.end(), before);
    for (std::size_t b = 1; b < buckets; ++b)
      splitters.push_back(sample[b * kOversampling]);
  }
  std::vector<PrefixedText> keyed(count);
  std::vector<std::uint16_t> bucketOf(count);
  const std::size_t ranges = std::min<std::size_t>(count, std::size_t{4} * pool.size());
  std::vector<std::vector<std::uint32_t>> counts(ranges);
  pool.Run(ranges, [&](std::size_t range, unsigned) {
    std::vector<std::uint32_t> mine(buckets, 0);
    for (std::size_t i = count * range / ranges; i < count * (range + 1) / ranges; ++i) {
      keyed[i] = prefixed(i);
      const auto b = static_cast<std::size_t>(std::upper_bound(splitters.begin(), splitters.end(), keyed[i], before) -
                                              splitters.begin());
      bucketOf[i] = static_cast<std::uint16_t>(b);
      ++mine[b];
    }
    counts[range] = std::move(mine);
  });
  std::vector<std::size_t> bucketStart(buckets + 1, 0);
  {
    std::size_t running = 0;
    for (std::size_t b = 0; b < buckets; ++b) {
      bucketStart[b] = running;
      for (std::size_t range = 0; range < ranges; ++range) {
        const std::uint32_t n = counts[range][b];
        counts[range][b] = static_cast<std::uint32_t>(running);
        running += n;
      }
    }
    bucketStart[buckets] = running;
  }
  std::vector<std::uint32_t> sorted(count);
  pool.Run(ranges, [&](std::size_t range, unsigned) {
    std::vector<std::uint32_t> next = std::move(counts[range]);
    for (std::size_t i = count * range / ranges; i < count * (range + 1) / ranges; ++i)
      sorted[next[bucketOf[i]]++] = static_cast<std::uint32_t>(i);
  });
  std::vector<std::uint32_t> distinct(buckets, 0);
  pool.Run(buckets, [&](std::size_t b, unsigned) {
    std::vector<PrefixedText> bucket;
    bucket.reserve(bucketStart[b + 1] - bucketStart[b]);
    for (std::size_t j = bucketStart[b]; j < bucketStart[b + 1]; ++j)
      bucket.push_back(keyed[sorted[j]]);
    distinct[b] = rankPart(bucket);
    for (std::size_t i = 0; i < bucket.size(); ++i)
      sorted[bucketStart[b] + i] = bucket[i].Index;
  });
  std::vector<std::uint32_t> offset(buckets, 0);
  std::uint32_t ranks = 0;
  for (std::size_t b = 0; b < buckets; ++b) {
    offset[b] = ranks;
    ranks += distinct[b];
  }
  pool.Run(buckets, [&](std::size_t b, unsigned) {
    for (std::size_t j = bucketStart[b]; j < bucketStart[b + 1]; ++j)
      rank[sorted[j]] += offset[b];
  });
  return ranks;
}

FormattedIndex GroupLines(WorkerPool &pool, std::vector<KeyOrder> &orders, const AcceptedLines &lines,
                          LoadDetails *members, ProgressSink &progress) {
  const std::size_t count = lines.Count;
  const ZipRecord *records = lines.Records;
  FormattedIndex out;
  if (count == 0)
    return out;
  const bool wantMembers = members != nullptr;

  // Keys, their ICU sort keys (one collator per worker) and their ranks.
  const NameKeys keys = KeysOfNames(pool, *lines.Names);
  ReturnFreeMemory(pool);
  const std::size_t keyCount = keys.Keys.size();
  std::vector<std::string_view> sortKeys(keyCount);
  std::vector<std::string> sortKeyBytes(std::min<std::size_t>(keyCount, std::size_t{4} * pool.size()));
  {
    const std::size_t ranges = sortKeyBytes.size();
    std::vector<std::vector<std::size_t>> ends(ranges);
    pool.Run(ranges, [&](std::size_t range, unsigned worker) {
      const std::size_t begin = keyCount * range / ranges;
      const std::size_t end = keyCount * (range + 1) / ranges;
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
    pool.Run(ranges, [&](std::size_t range, unsigned) {
      std::size_t begin = 0;
      std::size_t k = keyCount * range / ranges;
      for (const std::size_t end : ends[range]) {
        sortKeys[k++] = std::string_view(sortKeyBytes[range]).substr(begin, end - begin);
        begin = end;
      }
    });
  }
  std::vector<std::uint32_t> keyRank;
  const std::uint32_t ranks = RankTexts(pool, sortKeys, keyRank);
  sortKeys = {};
  sortKeyBytes = {};
  std::vector<std::uint32_t> nameRank(keys.NameKey.size());
  pool.RunRanges(nameRank.size(), [&](std::size_t begin, std::size_t end, unsigned) {
    for (std::size_t n = begin; n < end; ++n)
      nameRank[n] = keyRank[keys.NameKey[n]];
  });
  keyRank = {};

  // The lines come in runs of one name, as a city's zip codes mostly stand
  // together. A run's lines have one rank and no other line of that rank
  // between them, so ordering whole runs by rank, in reverse reading order,
  // and walking each from its last line to its first gives the sequence of
  // ordering the lines one by one.
  Runs found = RunsOfNames(pool, lines);
  std::vector<std::uint32_t> runEnds = std::move(found.Ends);
  std::vector<std::uint32_t> runNames = std::move(found.Names);
  const std::size_t runs = runEnds.size();
  const auto runBegin = [&](std::size_t k) { return k == 0 ? std::size_t{0} : std::size_t{runEnds[k - 1]} + 1; };

  // A counting sort by rank over the runs in reverse reading order, each
  // worker on the runs of one range of ranks. With several ranges the runs
  // are dealt out to them first, in that order still, so that a worker
  // reads only the runs of its own ranks.
  std::vector<std::uint32_t> runRank(runs);
  pool.RunRanges(runs, [&](std::size_t begin, std::size_t end, unsigned) {
    for (std::size_t k = begin; k < end; ++k)
      runRank[k] = nameRank[runNames[k]];
  });
  nameRank = {};
  const std::size_t rankRanges = std::min<std::size_t>(ranks, pool.size());
  const std::size_t ranksPerRange = (std::size_t{ranks} + rankRanges - 1) / rankRanges;
  const auto rangeBegin = [&](std::size_t g) {
    return static_cast<std::uint32_t>(std::min<std::size_t>(ranksPerRange * g, ranks));
  };
  // dealt[dealtStart[g]...]: the runs of rank range g, in falling order.
  std::vector<std::uint32_t> dealt;
  std::vector<std::size_t> dealtStart(rankRanges + 1, 0);
  if (rankRanges > 1) {
    const std::size_t runRanges = std::min<std::size_t>(runs, std::size_t{4} * pool.size());
    const auto runRangeBegin = [&](std::size_t q) { return runs * q / runRanges; };
    std::vector<std::vector<std::size_t>> next(runRanges);
    pool.Run(runRanges, [&](std::size_t q, unsigned) {
      std::vector<std::size_t> counts(rankRanges, 0);
      for (std::size_t k = runRangeBegin(q); k < runRangeBegin(q + 1); ++k)
        ++counts[runRank[k] / ranksPerRange];
      next[q] = std::move(counts);
    });
    // In each rank range the runs of the last run range come first.
    std::size_t at = 0;
    for (std::size_t g = 0; g < rankRanges; ++g) {
      dealtStart[g] = at;
      for (std::size_t q = runRanges; q-- > 0;)
        at += std::exchange(next[q][g], at);
    }
    dealtStart[rankRanges] = at;
    dealt.resize(runs);
    pool.Run(runRanges, [&](std::size_t q, unsigned) {
      std::vector<std::size_t> &to = next[q];
      for (std::size_t k = runRangeBegin(q + 1); k-- > runRangeBegin(q);)
        dealt[to[runRank[k] / ranksPerRange]++] = static_cast<std::uint32_t>(k);
    });
  }
  // Calls visit(k) for the runs of rank range g, in falling order.
  const auto forRunsOf = [&](std::size_t g, const auto &visit) {
    if (rankRanges == 1) {
      for (std::size_t k = runs; k-- > 0;)
        visit(k);
      return;
    }
    for (std::size_t i = dealtStart[g]; i < dealtStart[g + 1]; ++i)
      visit(std::size_t{dealt[i]});
  };
  // rankStart in lines, rankRunStart in runs.
  std::vector<std::size_t> rankStart(std::size_t{ranks} + 1, 0);
  std::vector<std::size_t> rankRunStart(std::size_t{ranks} + 1, 0);
  pool.Run(rankRanges, [&](std::size_t g, unsigned) {
    forRunsOf(g, [&](std::size_t k) {
      const std::uint32_t r = runRank[k];
      ++rankRunStart[r + 1];
      rankStart[r + 1] += runEnds[k] + 1 - runBegin(k);
    });
  });
  for (std::size_t r = 0; r < ranks; ++r) {
    rankStart[r + 1] += rankStart[r];
    rankRunStart[r + 1] += rankRunStart[r];
  }
  std::vector<std::uint32_t> walk(runs); // run numbers in walking order
  pool.Run(rankRanges, [&](std::size_t g, unsigned) {
    const std::uint32_t low = rangeBegin(g);
    std::vector<std::size_t> next(rankRunStart.begin() + low, rankRunStart.begin() + rangeBegin(g + 1));
    forRunsOf(g, [&](std::size_t k) { walk[next[runRank[k] - low]++] = static_cast<std::uint32_t>(k); });
  });
  dealt = {};
  runRank = {};
  ReturnFreeMemory(pool);

  // The walk, on units of whole ranks with about equal numbers of lines.
  const std::size_t units = std::min<std::size_t>(ranks, std::size_t{16} * pool.size());
  std::vector<std::uint32_t> unitRank(units + 1, ranks);
  for (std::size_t u = 0; u < units; ++u)
    unitRank[u] = static_cast<std::uint32_t>(
        std::lower_bound(rankStart.begin(), rankStart.end() - 1, count * u / units) - rankStart.begin());
  std::vector<std::vector<Group>> unitGroups(units);
  if (wantMembers)
    members->Members.resize(count);
  std::atomic<std::size_t> walked{0};
  WalkProgress walkProgress(progress, count);
  const auto walkUnit = [&](std::size_t u, unsigned worker) {
    std::vector<Group> groups;
    std::size_t unreported = 0;
    std::size_t j = rankStart[unitRank[u]]; // the walk's position of the line
    for (std::size_t r = unitRank[u]; r < unitRank[u + 1]; ++r) {
      Group *group = nullptr;
      for (std::size_t p = rankRunStart[r]; p < rankRunStart[r + 1]; ++p) {
        // The runs are read out of order: those a few steps on are fetched
        // ahead, their ends and names first, then their lines, then their
        // names' keys.
        if (p + kWalkAhead < runs) {
          __builtin_prefetch(&runEnds[walk[p + kWalkAhead]]);
          __builtin_prefetch(&runNames[walk[p + kWalkAhead]]);
        }
        if (p + kWalkAhead / 2 < runs)
          __builtin_prefetch(&records[runEnds[walk[p + kWalkAhead / 2]]]);
        if (p + kWalkAhead / 8 < runs)
          __builtin_prefetch(&keys.NameKey[runNames[walk[p + kWalkAhead / 8]]]);
        const std::size_t k = walk[p];
        const std::size_t last = runEnds[k];
        const std::size_t first = runBegin(k);
        const std::uint32_t name = runNames[k];
        const std::uint32_t key = keys.NameKey[name];
        if (group == nullptr || key != group->Key) {
          if (group != nullptr) {
            group->Lat /= static_cast<long double>(group->Count);
            group->Long /= static_cast<long double>(group->Count);
          }
          group = &groups.emplace_back(Group{key, name, j, 0, 0.0L, 0.0L});
        }
        // The sums stay in registers over the run; they are the same bits.
        long double lat = group->Lat;
        long double lon = group->Long;
        for (std::size_t line = last + 1; line-- > first; ++j) {
          const ZipLocation location = LocationOf(lines, records[line]);
          lat += location.Lat;
          lon += location.Long;
          if (wantMembers)
            members->Members[j] = location;
        }
        group->Lat = lat;
        group->Long = lon;
        group->Count += last + 1 - first;
        unreported += last + 1 - first;
        if (unreported >= kProgressStride) {
          const std::size_t done = walked.fetch_add(unreported) + unreported;
          unreported = 0;
          if (worker == 0)
            walkProgress.ReachStep(done);
        }
      }
      if (group != nullptr) {
        group->Lat /= static_cast<long double>(group->Count);
        group->Long /= static_cast<long double>(group->Count);
      }
    }
    const std::size_t done = walked.fetch_add(unreported) + unreported;
    if (worker == 0)
      walkProgress.ReachStep(done);
    unitGroups[u] = std::move(groups);
  };
  pool.Run(units, walkUnit);
  walk = {};
  runEnds = {};
  runNames = {};
  if (lines.Release)
    lines.Release();

  // The index entries and complete-list lines, formatted on all workers.
  // They are made where the records were, which the calling thread freed:
  // the record store's pages are reused, not faulted in afresh. The memory
  // still free is handed back after.
  std::vector<std::size_t> unitFirst(units + 1, 0);
  for (std::size_t u = 0; u < units; ++u)
    unitFirst[u + 1] = unitFirst[u] + unitGroups[u].size();
  const std::size_t entries = unitFirst[units];
  out.Index.resize(entries);
  std::vector<CompleteListItem> items(entries);
  ReturnFreeMemory(pool);
  if (wantMembers)
    members->MemberStarts.resize(entries + 1);
  // Each unit's lines are written end to end into bytes of its own.
  std::vector<std::vector<char>> unitLines(units);
  pool.Run(units, [&](std::size_t u, unsigned) {
    const std::size_t first = unitFirst[u];
    const std::vector<Group> &groups = unitGroups[u];
    std::vector<char> bytes;
    bytes.reserve(groups.size() * kListLineBytes);
    std::vector<std::size_t> lineEnds;
    lineEnds.reserve(groups.size());
    std::string line;
    for (std::size_t g = 0; g < groups.size(); ++g) {
      // The groups come in key order, their keys' and names' texts in hash
      // order: those of a few groups on are fetched ahead.
      if (g + kFormatAhead < groups.size()) {
        __builtin_prefetch(&keys.Keys[groups[g + kFormatAhead].Key]);
        __builtin_prefetch(&(*lines.Names)[groups[g + kFormatAhead].Name]);
      }
      if (g + kFormatAhead / 2 < groups.size()) {
        __builtin_prefetch(keys.Keys[groups[g + kFormatAhead / 2].Key].data());
        __builtin_prefetch((*lines.Names)[groups[g + kFormatAhead / 2].Name].data());
      }
      const Group &group = groups[g];
      CityIndexEntry &entry = out.Index[first + g];
      const std::string_view key = keys.Keys[group.Key];
      const std::string_view name = (*lines.Names)[group.Name];
      const std::size_t nul = name.find('\0');
      entry.Key.assign(key);
      entry.Record.City.assign(name.substr(0, nul));
      entry.Record.StateId.assign(name.substr(nul + 1));
      entry.Record.Lat = group.Lat;
      entry.Record.Long = group.Long;
      line.clear();
      AppendCompleteListLine(line, key, entry.Record);
      bytes.insert(bytes.end(), line.begin(), line.end());
      lineEnds.push_back(bytes.size());
      if (wantMembers)
        members->MemberStarts[first + g] = group.Start;
    }
    // The bytes are complete: they no longer move.
    std::size_t begin = 0;
    for (std::size_t g = 0; g < groups.size(); ++g) {
      items[first + g] = {std::string_view(bytes.data() + begin, lineEnds[g] - begin), &out.Index[first + g].Record};
      begin = lineEnds[g];
    }
    unitLines[u] = std::move(bytes);
  });
  // The texts the lines view go with them.
  out.List = CompleteList(std::move(unitLines), std::move(items));
  if (wantMembers)
    members->MemberStarts[entries] = count;
  // The last step of the walk, which finishes the last group.
  walkProgress.ReachStep(count);
  return out;
}

} // namespace zetrovan::detail
