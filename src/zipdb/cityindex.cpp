// The index entries, the texts they view, and the lines of the complete list.
#include "zipdb/cityindex.h"

#include <algorithm>

#include "model/coordinate.h"
#include "model/text.h"

namespace zetrovan {
namespace {

/// The key of an empty city and state id.
constexpr std::string_view kBlankKey = "                                  ";
static_assert(kBlankKey.size() == kKeyCityWidth + kKeyStateWidth);

/// The room of a block that Add makes when none was reserved.
constexpr std::size_t kBlockBytes = std::size_t{64} << 10;

} // namespace

CityIndexEntry::CityIndexEntry() : key_(kBlankKey.data()) {}

TZipObj CityIndexEntry::Record() const {
  TZipObj record;
  record.City = City();
  record.StateId = StateId();
  record.Lat = Lat();
  record.Long = Long();
  return record;
}

std::size_t CityTexts::KeyBytes(std::string_view city, std::string_view stateId) {
  return std::max(city.size(), kKeyCityWidth) + std::max(stateId.size(), kKeyStateWidth);
}

void CityTexts::Reserve(std::size_t bytes) {
  if (!blocks_.empty() && blocks_.back().capacity() - blocks_.back().size() >= bytes)
    return;
  blocks_.emplace_back().reserve(bytes);
}

CityIndexEntry CityTexts::Add(std::string_view city, std::string_view stateId, long double lat, long double lon) {
  const std::size_t bytes = KeyBytes(city, stateId);
  if (blocks_.empty() || blocks_.back().capacity() - blocks_.back().size() < bytes)
    blocks_.emplace_back().reserve(std::max(bytes, kBlockBytes));
  std::vector<char> &block = blocks_.back();
  const std::size_t start = block.size();
  // Within its room, so the block keeps its place and every key written before.
  block.insert(block.end(), city.begin(), city.end());
  if (city.size() < kKeyCityWidth)
    block.insert(block.end(), kKeyCityWidth - city.size(), ' ');
  if (stateId.size() < kKeyStateWidth)
    block.insert(block.end(), kKeyStateWidth - stateId.size(), ' ');
  block.insert(block.end(), stateId.begin(), stateId.end());
  return CityIndexEntry(block.data() + start, static_cast<std::uint32_t>(city.size()),
                        static_cast<std::uint32_t>(stateId.size()), lat, lon);
}

void CityTexts::Adopt(CityTexts &&other) {
  // Moving a block keeps its bytes where they are.
  for (std::vector<char> &block : other.blocks_)
    blocks_.push_back(std::move(block));
  other.blocks_.clear();
}

CityIndex CityIndex::Copy() const {
  CityIndex copy;
  std::size_t bytes = 0;
  for (const CityIndexEntry &entry : entries_)
    bytes += entry.Key().size();
  copy.texts_.Reserve(bytes);
  copy.entries_.reserve(entries_.size());
  for (const CityIndexEntry &entry : entries_)
    copy.Add(entry.City(), entry.StateId(), entry.Lat(), entry.Long());
  return copy;
}

void CityIndex::Add(std::string_view city, std::string_view stateId, long double lat, long double lon) {
  entries_.push_back(texts_.Add(city, stateId, lat, lon));
}

CompleteList::CompleteList(std::vector<Part> parts, std::span<const CityIndexEntry> entries) : entries_(entries) {
  std::size_t lines = 0;
  for (const Part &part : parts)
    lines += part.Ends.size();
  bytes_.reserve(parts.size());
  partFirst_.reserve(parts.size());
  ends_.reserve(lines);
  for (Part &part : parts) {
    if (part.Ends.empty())
      continue;
    partFirst_.push_back(ends_.size());
    ends_.insert(ends_.end(), part.Ends.begin(), part.Ends.end());
    bytes_.push_back(std::move(part.Bytes)); // a moved vector keeps its bytes where they are
  }
}

CompleteListItem CompleteList::operator[](std::size_t i) const {
  // The last part that starts at or before line i.
  const std::size_t part =
      static_cast<std::size_t>(std::upper_bound(partFirst_.begin(), partFirst_.end(), i) - partFirst_.begin()) - 1;
  return Item(part, i);
}

std::string CompleteListLine(const CityIndexEntry &entry) {
  std::string line;
  line.reserve(48);
  AppendCompleteListLine(line, entry);
  return line;
}

void AppendCompleteListLine(std::string &line, const CityIndexEntry &entry) {
  const std::string_view key = entry.Key();
  line += Trim(Substring(key, 1, kKeyCityWidth));
  line += ", ";
  const std::string_view state = Substring(key, kKeyCityWidth + 1, kKeyStateWidth);
  line.append(kKeyStateWidth - state.size(), ' ');
  line += state;
  line += " (";
  AppendCoordinate(line, entry.Lat(), 6);
  line += ',';
  AppendCoordinate(line, entry.Long(), 6);
  line += ')';
}

} // namespace zetrovan
