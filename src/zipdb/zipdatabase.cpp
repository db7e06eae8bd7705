// Loading the zip-code database: the phases of a load in order, and the result that keeps its parts together.
#include "zipdb/zipdatabase.h"

#include <algorithm>
#include <thread>
#include <utility>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "model/coordinate.h"
#include "model/text.h"
#include "textio/linereader.h"
#include "zipdb/allocator.h"
#include "zipdb/phases.h"
#include "zipdb/zipline.h"

namespace zetrovan {

// Turns zip-code lines into averaged city entries and the list that shows them. LoadZipDatabase
// drives the phases in order: lines are read and accepted, names joined, keys ranked, lines
// ordered, groups walked and the result formatted, with bulky data moved on or released as soon as
// later phases can do without it. ParseZipRecord judges one line by itself, and the ZipDatabase
// members build the list from an index or free parts of the result.
bool ParseZipRecord(std::string_view line, FieldList &fields, TZipObj &record) {
  std::vector<std::string_view> views;
  SplitFieldViews(line, views);
  fields.assign(views.begin(), views.end());
  detail::ZipFields accepted;
  if (!detail::AcceptZipFields(views, accepted))
    return false;
  record.Zip = accepted.Zip;
  record.City = accepted.City;
  record.StateId = accepted.StateId;
  record.Lat = accepted.Lat;
  record.Long = accepted.Long;
  return true;
}

ZipDatabase::ZipDatabase(KeyOrder order, CityIndex index, LoadDetails details)
    : index_(std::move(index)), order_(std::move(order)), details_(std::move(details)) {
  std::vector<CompleteList::Part> parts(1);
  std::string line;
  for (const CityIndexEntry &entry : index_) {
    line.clear();
    AppendCompleteListLine(line, entry);
    // Line ends are stored in 32 bits, so a line that would take the part past UINT32_MAX bytes,
    // its newline counted, opens a new part.
    if (parts.back().Bytes.size() + line.size() + 1 > UINT32_MAX)
      parts.emplace_back();
    parts.back().Bytes.insert(parts.back().Bytes.end(), line.begin(), line.end());
    // Taken before the newline goes in: a first line of 10 bytes ends at 10 and the second starts
    // at 11.
    parts.back().Ends.push_back(static_cast<std::uint32_t>(parts.back().Bytes.size()));
    parts.back().Bytes.push_back('\n');
  }
  list_ = CompleteList(std::move(parts), index_.Entries());
}

void ZipDatabase::ReleaseMembers() {
  details_.Members = {};
  details_.MemberStarts = {};
}

void ZipDatabase::Clear() {
  // The list goes first because it views the entries of the index.
  list_ = {};
  index_ = {};
  details_ = {};
}

void PrepareAllocatorForLoading() {
#if defined(__GLIBC__)
  ::mallopt(M_TOP_PAD, 64 << 20);
  // Large blocks, the record store among them, come from the heaps too, so
  // that what one phase frees the next reuses instead of faulting in fresh
  // pages; the loader hands free memory back where that keeps the peak down.
  ::mallopt(M_MMAP_THRESHOLD, 512 << 20);
#endif
}

ZipDatabase LoadZipDatabase(LineReader &file, const KeyOrder &order, ProgressSink &progress,
                            const LoadOptions &options) {
  detail::WorkerPool pool(detail::LoadThreads(options));
  detail::ReadLines read = detail::ReadAcceptedLines(file, pool, options);
  file.Close();
  const detail::NamedLines named = detail::JoinNames(pool, read);
  std::vector<KeyOrder> orders = detail::OrdersForWorkers(pool, order);
  LoadDetails details;
  if (options.WantNonStandardKeys && !options.NonStandardKeysOutsideIndex)
    details.NonStandardSortKeys = detail::NonStandardSortKeys(pool, orders, read);
  // A null pointer tells the later phases that neither members nor member lines are wanted.
  LoadDetails *members = options.WantMembers || options.WantMemberLines ? &details : nullptr;
  detail::FormattedIndex formatted;
  if (read.Records.size() > 0) {
    detail::NameKeys keys = detail::KeysOfNames(pool, named.Names.Texts);
    detail::ReturnFreeMemory(pool);
    detail::KeySortKeys sortKeys;
    detail::KeyRanks ranks = detail::RankKeys(pool, orders, keys, options.KeepSortKeys ? &sortKeys : nullptr);
    // The records were being copied into the store until here.
    read.AwaitRecords(pool);
    const detail::AcceptedLines lines = detail::AcceptedLines::Of(read, named);
    // The ordering and the walk fill what is sized for them.
    if (options.WantMemberLines)
      details.MemberLines = detail::RawArray<std::uint32_t>(lines.Count);
    detail::LineOrder walkOrder = detail::OrderLines(pool, read, lines, std::move(ranks), members);
    detail::WalkProgress walkProgress(progress, lines.Count);
    if (options.WantMembers)
      details.Members.resize(lines.Count);
    detail::WalkedGroups walked =
        detail::WalkGroups(pool, lines, std::move(walkOrder), std::move(keys), members, walkProgress,
                           options.WantSpreads ? &details.Spreads : nullptr, options.SpreadOutlierKm);
    // The walk was the last phase to need the records. The rest of `read` stays, as the keys
    // outside the index may still be drawn from it below.
    read.ReleaseRecords();
    if (options.KeepSortKeys) {
      details.SortKeys = detail::SortKeysOfGroups(pool, walked, sortKeys);
      sortKeys = {};
    }
    formatted = detail::FormatIndex(pool, std::move(walked), named.Names.Texts, members, options.HandBackFreeMemory,
                                    options.WantList);
    walkProgress.Finish();
  }
  // Stands outside the test for records, so it also runs when no line was accepted, then against
  // an empty index. It has to come before the return, which moves the index away.
  if (options.WantNonStandardKeys && options.NonStandardKeysOutsideIndex)
    details.NonStandardSortKeys = detail::NonStandardSortKeysOutsideIndex(pool, orders, read, formatted.Index);
  return ZipDatabase(order.Clone(), std::move(formatted), std::move(details));
}

namespace detail {

unsigned LoadThreads(const LoadOptions &options) {
  // hardware_concurrency may return 0 when the number is not known; the load then runs on one
  // thread. A number asked for is held to kMaxThreads just the same.
  const unsigned threads = options.Threads > 0 ? options.Threads : std::max(1u, std::thread::hardware_concurrency());
  return std::min(threads, kMaxThreads);
}

std::vector<KeyOrder> OrdersForWorkers(const WorkerPool &pool, const KeyOrder &order) {
  std::vector<KeyOrder> orders;
  orders.reserve(pool.size());
  for (unsigned w = 0; w < pool.size(); ++w)
    orders.push_back(order.Clone());
  return orders;
}

void ReturnFreeMemory(const WorkerPool &pool) {
#if defined(__GLIBC__)
  // With a single worker the trim is left out and free memory stays with the allocator.
  if (pool.size() > 1)
    ::malloc_trim(0);
#endif
}

} // namespace detail
} // namespace zetrovan
