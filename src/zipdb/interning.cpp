// Texts stored once each: per-thread sets while lines are read, joined after.
#include "zipdb/interning.h"

#include "zipdb/phases.h"

#include <utility>

namespace zetrovan::detail {

namespace {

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
