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
  if (!many)
    return;
  threads = ThreadsFor(index.size(), threads);
  const IndexSortKeys &keys = *sortKeys_;
  // A slot per distinct sort key, holding what the bisection gives for it:
  // the entry itself for a key no other entry has, the one the bisection
  // meets for a run of entries with equal keys. A key of no entry is not in
  // the table, as the bisection finds none.
  if (index.size() >= std::numeric_limits<std::uint32_t>::max())
    return;
  std::size_t capacity = 16;
  while (capacity < 2 * index.size())
    capacity *= 2;
  std::vector<std::size_t> hashes(index.size());
  OnWorkers(index.size(), threads, order, [&](std::size_t begin, std::size_t end, const KeyOrder &) {
    for (std::size_t e = begin; e < end; ++e)
      hashes[e] = std::hash<std::string_view>{}(keys[e]);
  });
  slots_.assign(capacity, 0);
  for (std::size_t e = 0; e < index.size(); ++e) {
    if (e > 0 && keys[e] == keys[e - 1])
      continue; // the run's first entry stands for it
    std::size_t answer = e;
    if (e + 1 < index.size() && keys[e + 1] == keys[e])
      answer = *BisectSortKeys(keys[e]);
    std::size_t slot = hashes[e] & (capacity - 1);
    while (slots_[slot] != 0)
      slot = (slot + 1) & (capacity - 1);
    slots_[slot] = static_cast<std::uint32_t>(answer + 1);
  }
}

std::optional<std::size_t> CityLookup::BisectSortKeys(std::string_view wanted) const {
  // FindCityPosition's steps, with the bytes of the sort keys compared.
  const IndexSortKeys &keys = *sortKeys_;
  return Bisect(keys.size(), [&](std::size_t mid) { return keys[mid].compare(wanted); });
}

std::optional<std::size_t> CityLookup::Find(std::string_view key, const KeyOrder &order, std::string &scratch) const {
  if (sortKeys_ == nullptr)
    return FindCityPosition(index_, order, key);
  order.SortKey(key, scratch);
  const std::string_view wanted = scratch;
  if (slots_.empty())
    return BisectSortKeys(wanted);
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t slot = std::hash<std::string_view>{}(wanted)&mask;; slot = (slot + 1) & mask) {
    const std::uint32_t held = slots_[slot];
    if (held == 0)
      return std::nullopt;
    if ((*sortKeys_)[held - 1] == wanted)
      return held - 1;
  }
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
