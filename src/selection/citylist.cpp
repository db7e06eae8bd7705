// Reading a city list file and looking its cities up in the city index.
#include "selection/citylist.h"

#include <algorithm>
#include <exception>
#include <functional>
#include <limits>
#include <string>
#include <thread>

#include "model/text.h"
#include "textio/fileerror.h"
#include "zipdb/workerpool.h"

namespace zetrovan {

bool ParseCityRecord(std::string_view line, FieldList &fields, TCityObj &record) {
  if (SplitFields(line, fields) < 2)
    return false;
  record.City = fields[0];
  record.StateId = fields[1];
  return true;
}

namespace {

/// The position of an entry that compares equal, by bisection over `count`
/// entries; `compare(mid)` is negative, zero or positive as entry `mid` sorts
/// before, with or after the key. Both lookups bisect here, so that they take
/// the same steps and meet the same entry among entries that compare equal.
template <typename Compare>
std::optional<std::size_t> Bisect(std::size_t count, const Compare &compare) {
  if (count == 0)
    return std::nullopt;
  std::size_t low = 0;
  std::size_t high = count - 1;
  // Unsigned bounds: `high` would go below 0 when the key sorts first, so
  // the loop stops before that step instead.
  while (low <= high) {
    const std::size_t mid = low + (high - low) / 2;
    const int comparison = compare(mid);
    if (comparison < 0) {
      low = mid + 1;
      continue;
    }
    if (comparison == 0)
      return mid;
    if (mid == 0)
      break;
    high = mid - 1;
  }
  return std::nullopt;
}

} // namespace

std::optional<std::size_t> FindCityPosition(const CityIndex &index, const KeyOrder &order, std::string_view key) {
  return Bisect(index.size(), [&](std::size_t mid) { return order.Compare(index[mid].Key(), key); });
}

const CityIndexEntry *FindCity(const CityIndex &index, const KeyOrder &order, std::string_view key) {
  const std::optional<std::size_t> position = FindCityPosition(index, order, key);
  return position ? &index[*position] : nullptr;
}

std::string WhyCityLineSkipped(std::string_view line) {
  FieldList fields;
  if (SplitFields(line, fields) == 0)
    return {};
  const std::size_t comma = line.find(',');
  if (comma == std::string_view::npos) {
    for (const char separator : {';', '\t', '|'})
      if (line.find(separator) != std::string_view::npos)
        return std::string("no comma between city and state (") +
               (separator == '\t' ? "a tab" : std::string("'") + separator + "'") + " is no separator)";
    return "no comma between city and state";
  }
  // A quote before the first comma opened a run that took the comma in.
  if (line.find_first_of("\"'") < comma)
    return "a quote that is never closed takes in the comma";
  return "a city or a state is missing";
}

bool CityListLines::NextLine() {
  if (!file_.ReadLine(line_)) {
    file_.Close();
    return false;
  }
  ++lineNumber_;
  // The mark that some editors put before the first line says how the text
  // is encoded; it is not part of the first city.
  if (lineNumber_ == 1 && line_.starts_with(kUtf8ByteOrderMark))
    line_.remove_prefix(kUtf8ByteOrderMark.size());
  line_ = Trim(line_);
  return true;
}

bool CityListLines::Next() {
  if (!NextLine())
    return false;
  record_ = TCityObj{};
  accepted_ = ParseCityRecord(line_, fields_, record_);
  return true;
}

namespace {

/// Threads for `items` items of work: at least 2048 items a thread, at most
/// `threads` (0: the machine's hardware concurrency) and 256.
unsigned ThreadsFor(std::size_t items, unsigned threads) {
  if (threads == 0)
    threads = std::max(1u, std::thread::hardware_concurrency());
  return static_cast<unsigned>(std::clamp<std::size_t>(items / 2048, 1, std::min(threads, 256u)));
}

/// Calls task(begin, end, order) over ranges of [0, count) on `threads`
/// threads, each thread with a clone of `order` (the calling thread with
/// `order` itself).
void OnWorkers(std::size_t count, unsigned threads, const KeyOrder &order,
               const std::function<void(std::size_t, std::size_t, const KeyOrder &)> &task) {
  if (threads <= 1) {
    task(0, count, order);
    return;
  }
  const WorkerOrders orders(order, threads);
  detail::WorkerPool pool(threads);
  pool.RunRanges(count, [&](std::size_t begin, std::size_t end, unsigned worker) { task(begin, end, orders[worker]); });
}

} // namespace

namespace {

std::uint64_t HashOf(std::string_view text) { return std::hash<std::string_view>{}(text); }
/// The bits of a hash that its slot checks before the text itself.
std::uint32_t TagOf(std::uint64_t hash) { return static_cast<std::uint32_t>(hash >> 24); }

/// The part of a table with 2^`bits` parts that `hash` falls in.
std::size_t PartOf(std::uint64_t hash, unsigned bits) { return bits == 0 ? 0 : hash >> (64 - bits); }

} // namespace

CityLookup::CityLookup(const CityIndex &index, const KeyOrder &order, std::size_t expectedLookups, unsigned threads,
                       const IndexSortKeys *sortKeys)
    : index_(index), order_(order) {
  if (index.empty())
    return;
  const bool many = expectedLookups >= index.size() / 64;
  if (sortKeys != nullptr && sortKeys->size() == index.size()) {
    sortKeys_ = sortKeys;
  } else if (many) {
    own_ = IndexSortKeys::Make(index, order, threads);
    sortKeys_ = &own_;
  }
  if (!many || index.size() >= std::numeric_limits<std::uint32_t>::max())
    return;
  const IndexSortKeys &keys = *sortKeys_;
  const std::size_t count = index.size();
  detail::WorkerPool pool(ThreadsFor(count, threads));
  // Each entry's hashes, and the answer of its sort key: the entry itself
  // for a key no other entry has, the one the bisection meets for a run of
  // entries with equal keys. A key of no entry is in neither table, as the
  // bisection finds none.
  std::vector<std::uint64_t> keyHashes(count), sortKeyHashes(count);
  std::vector<std::uint32_t> answers(count);
  pool.RunRanges(count, [&](std::size_t begin, std::size_t end, unsigned) {
    for (std::size_t e = begin; e < end; ++e) {
      keyHashes[e] = HashOf(index[e].Key());
      sortKeyHashes[e] = HashOf(keys[e]);
      const bool alone = (e == 0 || keys[e] != keys[e - 1]) && (e + 1 == count || keys[e + 1] != keys[e]);
      answers[e] = static_cast<std::uint32_t>(alone ? e : *BisectSortKeys(keys[e]));
    }
  });
  // Parts of about 1024 entries, at most 256 of them: the entries are
  // dealt out to the parts, in their order, and each part is filled on a
  // worker.
  unsigned bits = 0;
  while (bits < 8 && (count >> (bits + 1)) >= 1024)
    ++bits;
  const std::size_t parts = std::size_t{1} << bits;
  std::vector<std::uint32_t> dealt(count);
  const auto fill = [&]<class Slot>(Table<Slot> &table, const std::vector<std::uint64_t> &hashes, const auto &taken,
                                    const auto &place) {
    // The entries not taken go to a part after the last, which is dropped.
    const detail::ScatterPlan plan = detail::ScatterItems(
        pool, count, parts + 1, [&](std::size_t e) { return taken(e) ? PartOf(hashes[e], bits) : parts; },
        [&](std::size_t e, std::size_t at) { dealt[at] = static_cast<std::uint32_t>(e); });
    // Each part at most half full, so that a probe soon meets an empty slot.
    table.Start.assign(parts + 1, 0);
    for (std::size_t part = 0; part < parts; ++part) {
      std::size_t capacity = 2;
      while (capacity < 2 * (plan.BucketStart(part + 1) - plan.BucketStart(part)) + 1)
        capacity *= 2;
      table.Start[part + 1] = table.Start[part] + capacity;
    }
    table.Bits = bits;
    table.Slots.resize(table.Start[parts]);
    pool.Run(parts, [&](std::size_t part, unsigned) {
      Slot *slots = table.Slots.data() + table.Start[part];
      const std::size_t mask = table.Start[part + 1] - table.Start[part] - 1;
      std::fill(slots, slots + mask + 1, Slot{});
      for (std::size_t at = plan.BucketStart(part); at < plan.BucketStart(part + 1); ++at)
        place(dealt[at], slots, mask);
    });
  };
  fill(
      bySortKey_, sortKeyHashes, [&](std::size_t e) { return e == 0 || keys[e] != keys[e - 1]; },
      [&](std::size_t e, SortKeySlot *slots, std::size_t mask) {
        std::size_t slot = sortKeyHashes[e] & mask;
        while (slots[slot].Answer != 0)
          slot = (slot + 1) & mask;
        slots[slot] = {TagOf(sortKeyHashes[e]), answers[e] + 1};
      });
  fill(
      byKey_, keyHashes, [](std::size_t) { return true; },
      [&](std::size_t e, KeySlot *slots, std::size_t mask) {
        const std::uint32_t tag = TagOf(keyHashes[e]);
        const std::string_view key = index[e].Key();
        std::size_t slot = keyHashes[e] & mask;
        for (; slots[slot].Key != nullptr; slot = (slot + 1) & mask)
          if (slots[slot].Tag == tag && std::string_view(slots[slot].Key, slots[slot].Bytes) == key)
            return; // a group whose key another group has, byte for byte: the same answer
        slots[slot] = {key.data(), static_cast<std::uint32_t>(key.size()), tag, answers[e]};
      });
}

void CityLookup::FindSpelt(const std::string_view *keys, std::size_t count, std::optional<std::size_t> *found) const {
  count = std::min(count, kBatch);
  for (std::size_t k = 0; k < count; ++k)
    found[k].reset();
  if (byKey_.Slots.empty())
    return;
  // Each key's first slot fetched, then the key that it holds, then each
  // probed: the keys' fetches overlap instead of waiting one after another.
  std::uint64_t hashes[kBatch];
  const KeySlot *parts[kBatch];
  std::size_t masks[kBatch];
  for (std::size_t k = 0; k < count; ++k) {
    hashes[k] = HashOf(keys[k]);
    const std::size_t part = PartOf(hashes[k], byKey_.Bits);
    parts[k] = byKey_.Slots.data() + byKey_.Start[part];
    masks[k] = byKey_.Start[part + 1] - byKey_.Start[part] - 1;
    __builtin_prefetch(parts[k] + (hashes[k] & masks[k]));
  }
  for (std::size_t k = 0; k < count; ++k) {
    const KeySlot &slot = parts[k][hashes[k] & masks[k]];
    if (slot.Key != nullptr && slot.Tag == TagOf(hashes[k]))
      __builtin_prefetch(slot.Key);
  }
  for (std::size_t k = 0; k < count; ++k) {
    const std::uint32_t tag = TagOf(hashes[k]);
    const KeySlot *slots = parts[k];
    for (std::size_t slot = hashes[k] & masks[k]; slots[slot].Key != nullptr; slot = (slot + 1) & masks[k])
      if (slots[slot].Tag == tag && std::string_view(slots[slot].Key, slots[slot].Bytes) == keys[k]) {
        found[k] = slots[slot].Answer;
        break;
      }
  }
}

std::optional<std::size_t> CityLookup::BisectSortKeys(std::string_view wanted) const {
  // FindCityPosition's steps, with the bytes of the sort keys compared.
  const IndexSortKeys &keys = *sortKeys_;
  return Bisect(keys.size(), [&](std::size_t mid) { return keys[mid].compare(wanted); });
}

std::optional<std::size_t> CityLookup::Find(std::string_view key, const KeyOrder &order, std::string &scratch) const {
  bool madeSortKey = false;
  return Find(key, order, scratch, madeSortKey);
}

std::optional<std::size_t> CityLookup::Find(std::string_view key, const KeyOrder &order, std::string &scratch,
                                            bool &madeSortKey) const {
  madeSortKey = false;
  if (sortKeys_ == nullptr)
    return FindCityPosition(index_, order, key);
  if (!byKey_.Slots.empty()) {
    // A key spelt as an entry's has that entry's sort key.
    const std::uint64_t hash = HashOf(key);
    const std::uint32_t tag = TagOf(hash);
    const std::size_t part = PartOf(hash, byKey_.Bits);
    const KeySlot *slots = byKey_.Slots.data() + byKey_.Start[part];
    const std::size_t mask = byKey_.Start[part + 1] - byKey_.Start[part] - 1;
    for (std::size_t slot = hash & mask; slots[slot].Key != nullptr; slot = (slot + 1) & mask)
      if (slots[slot].Tag == tag && std::string_view(slots[slot].Key, slots[slot].Bytes) == key)
        return slots[slot].Answer;
  }
  order.SortKey(key, scratch);
  madeSortKey = true;
  const std::string_view wanted = scratch;
  if (bySortKey_.Slots.empty())
    return BisectSortKeys(wanted);
  const std::uint64_t hash = HashOf(wanted);
  const std::uint32_t tag = TagOf(hash);
  const std::size_t part = PartOf(hash, bySortKey_.Bits);
  const SortKeySlot *slots = bySortKey_.Slots.data() + bySortKey_.Start[part];
  const std::size_t mask = bySortKey_.Start[part + 1] - bySortKey_.Start[part] - 1;
  for (std::size_t slot = hash & mask; slots[slot].Answer != 0; slot = (slot + 1) & mask)
    if (slots[slot].Tag == tag && (*sortKeys_)[slots[slot].Answer - 1] == wanted)
      return slots[slot].Answer - 1;
  return std::nullopt;
}

CityListLookups ReadCityList(LineReader &file, const CityIndex &index, const KeyOrder &order, SelectedList &list,
                             unsigned threads, const IndexSortKeys *sortKeys) {
  // The lines parsed first, on this thread; a read failure keeps those read.
  struct Parsed {
    std::size_t LineNumber;
    TCityObj Record;
  };
  std::vector<Parsed> parsed;
  std::exception_ptr failure;
  try {
    CityListLines lines(file);
    while (lines.Next())
      if (lines.accepted())
        parsed.push_back({lines.lineNumber(), lines.record()});
  } catch (const FileError &) {
    failure = std::current_exception();
  }

  // The lookups on all threads, each city's position in its own slot, and
  // the entries to append made there too, each with its line.
  CityListLookups lookups;
  lookups.IndexPositions.resize(parsed.size());
  std::vector<SelectedEntry> entries(parsed.size());
  const CityLookup lookup(index, order, parsed.size(), threads, sortKeys);
  OnWorkers(parsed.size(), ThreadsFor(parsed.size(), threads), order,
            [&](std::size_t begin, std::size_t end, const KeyOrder &own) {
              std::string key, scratch;
              for (std::size_t i = begin; i < end; ++i) {
                TCityObj &record = parsed[i].Record;
                AssignCityKey(key, record.City, record.StateId);
                lookups.IndexPositions[i] = lookup.Find(key, own, scratch);
                if (const std::optional<std::size_t> &position = lookups.IndexPositions[i]) {
                  record.Lat = index[*position].Lat();
                  record.Long = index[*position].Long();
                }
                entries[i].Line = SelectedLine(record);
                entries[i].Record = std::move(record);
              }
            });
  for (std::size_t i = 0; i < entries.size(); ++i)
    if (!lookups.IndexPositions[i])
      lookups.NotFound.push_back({parsed[i].LineNumber, list.size() + i, entries[i].Record});
  list.AppendEntries(std::move(entries));
  if (failure)
    std::rethrow_exception(failure);
  return lookups;
}

} // namespace zetrovan
