// Texts stored once each: per-thread sets while lines are read, joined after.
#include "zipdb/interning.h"

#include "zipdb/phases.h"

#include <algorithm>
#include <cstdint>
#include <utility>

#include <sys/mman.h>

namespace zetrovan::detail {

namespace {

/// Makes the pages that lie wholly within the `bytes` at `at`, a stretch
/// of a page table's span on each worker at a time.
void MakePages(WorkerPool &pool, void *at, std::size_t bytes) {
#if defined(MADV_POPULATE_WRITE)
  constexpr std::uintptr_t kPage = 4096;
  constexpr std::uintptr_t kSpan = std::uintptr_t{2} << 20;
  const auto begin = (reinterpret_cast<std::uintptr_t>(at) + kPage - 1) & ~(kPage - 1);
  const auto end = (reinterpret_cast<std::uintptr_t>(at) + bytes) & ~(kPage - 1);
  if (begin >= end)
    return;
  const std::size_t spans = static_cast<std::size_t>((end - begin + kSpan - 1) / kSpan);
  pool.Run(spans, [&](std::size_t s, unsigned) {
    const std::uintptr_t from = begin + s * kSpan;
    ::madvise(reinterpret_cast<void *>(from), std::min(kSpan, end - from), MADV_POPULATE_WRITE);
  });
#else
  // Without the call the pages are left to the writes.
  (void)pool;
  (void)at;
  (void)bytes;
#endif
}

/// JoinTextSets, each set's texts listed on a worker of `pool` when given.
JoinedTexts JoinSets(std::vector<TextSet> sets, WorkerPool *pool) {
  JoinedTexts joined;
  joined.Parts = std::move(sets);
  joined.Offsets.reserve(joined.Parts.size());
  std::size_t count = 0;
  for (TextSet &part : joined.Parts) {
    joined.Offsets.push_back(static_cast<std::uint32_t>(count));
    count += part.size();
  }
  // The joined list is written by the workers, but sized (and zeroed) by
  // this thread: its pages are made by all workers first, so that this
  // thread alone does not fault each of them in.
  joined.Texts.reserve(count);
  if (pool != nullptr)
    MakePages(*pool, joined.Texts.data(), count * sizeof(std::string_view));
  joined.Texts.resize(count);
  const auto list = [&](std::size_t p, unsigned) {
    TextSet &part = joined.Parts[p];
    part.EndInterning();
    std::string_view *to = joined.Texts.data() + joined.Offsets[p];
    for (std::uint32_t id = 0; id < part.size(); ++id)
      to[id] = part[id];
  };
  if (pool != nullptr) {
    pool->Run(joined.Parts.size(), list);
  } else {
    for (std::size_t p = 0; p < joined.Parts.size(); ++p)
      list(p, 0);
  }
  return joined;
}

} // namespace

JoinedTexts JoinTextSets(std::vector<TextSet> sets) { return JoinSets(std::move(sets), nullptr); }

NamedLines JoinNames(WorkerPool &pool, ReadLines &read) {
  std::vector<TextSet> nameSets;
  for (ChunkParser &parser : read.Parsers)
    nameSets.push_back(std::move(parser.Names));
  NamedLines named;
  named.Names = JoinSets(std::move(nameSets), &pool);
  named.Spans.reserve(read.Spans.size());
  for (const ChunkSpan &span : read.Spans)
    named.Spans.push_back({span.Begin, span.End, named.Names.Offsets[span.Worker]});
  read.Spans = {};
  return named;
}

} // namespace zetrovan::detail
