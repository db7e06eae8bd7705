// Texts stored once each: per-thread sets while lines are read, joined after.
#include "zipdb/interning.h"

#include "zipdb/phases.h"

#include <utility>

namespace zetrovan::detail {

JoinedTexts JoinTextSets(std::vector<TextSet> sets) {
  JoinedTexts joined;
  joined.Parts = std::move(sets);
  joined.Offsets.reserve(joined.Parts.size());
  std::size_t count = 0;
  for (TextSet &part : joined.Parts) {
    part.EndInterning();
    joined.Offsets.push_back(static_cast<std::uint32_t>(count));
    count += part.size();
  }
  joined.Texts.reserve(count);
  for (const TextSet &part : joined.Parts)
    for (std::uint32_t id = 0; id < part.size(); ++id)
      joined.Texts.push_back(part[id]);
  return joined;
}

NamedLines JoinNames(ReadLines &read) {
  std::vector<TextSet> nameSets;
  for (ChunkParser &parser : read.Parsers)
    nameSets.push_back(std::move(parser.Names));
  NamedLines named;
  named.Names = JoinTextSets(std::move(nameSets));
  named.Spans.reserve(read.Spans.size());
  for (const ChunkSpan &span : read.Spans)
    named.Spans.push_back({span.Begin, span.End, named.Names.Offsets[span.Worker]});
  read.Spans = {};
  return named;
}

} // namespace zetrovan::detail
