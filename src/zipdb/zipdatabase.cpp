// Loading the zip-code database: reading it in large blocks and parsing them on all workers.
//
// The file is read in batches of chunks; while the workers parse one batch
// (each chunk a run of whole lines, see ChunkParser), the next is read: by
// the workers themselves, in pieces at offsets, from a regular file, and by
// the calling thread from anything else. A line that runs past a batch is carried into the next
// one, and one longer than kMaxLineBytes is skipped as it is read, so no
// more than a batch and a line is held at a time. Per accepted line only a
// name id and the digits of its coordinates are kept (16 bytes); the names
// of each worker are merged by hash once reading ends, and grouping.cpp
// orders and averages the lines.
#include "zipdb/zipdatabase.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <thread>

#include <sys/mman.h>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "model/coordinate.h"
#include "model/text.h"
#include "zipdb/grouping.h"
#include "zipdb/interning.h"
#include "zipdb/lineacceptance.h"
#include "zipdb/loaddetails.h"
#include "zipdb/workerpool.h"

namespace zetrovan {

namespace {

using detail::ChunkParser;
using detail::ChunkResult;
using detail::ZipRecord;

constexpr std::size_t kDefaultChunkBytes = std::size_t{1} << 20;
constexpr std::size_t kChunksPerWorker = 2;
constexpr unsigned kMaxThreads = 256;
constexpr std::size_t kSkipBytes = std::size_t{1} << 16;
/// A database line is rarely shorter, which bounds the records of a text.
constexpr std::size_t kShortestLineBytes = 56;
/// The least that one worker reads at a time when the file is read at offsets.
constexpr std::size_t kMinPieceBytes = std::size_t{1} << 16;
/// Room after the bytes of a batch: a sentinel LF and the parser's reach.
constexpr std::size_t kSlack = 1 + detail::kParseReach;
constexpr char kCtrlZ = 26;

/// A block of the file in memory: a carried partial line, then what was read.
struct Batch {
  std::unique_ptr<char[]> Bytes;
  std::size_t Capacity = 0;
  std::size_t Length = 0;
  bool AtEnd = false; // the file has no bytes after these

  /// Room for `size` bytes and the slack; the contents are not kept. It
  /// grows by half as much again, so that carries of varying length do not
  /// make a new buffer (and new pages) for every batch.
  void Reserve(std::size_t size) {
    if (size + kSlack <= Capacity)
      return;
    Capacity = size + size / 2 + kSlack;
    Bytes = std::make_unique_for_overwrite<char[]>(Capacity);
  }
};

/// Fills `batch` with `carry` (in another batch) and up to `readBytes` more,
/// or as many as the carry when it is longer: a long line is read in growing
/// steps, so that it is not copied once per batch.
void FillBatch(LineReader &file, Batch &batch, const char *carry, std::size_t carryLength, std::size_t readBytes) {
  readBytes = std::max(readBytes, carryLength);
  batch.Reserve(carryLength + readBytes);
  if (carryLength > 0)
    std::memcpy(batch.Bytes.get(), carry, carryLength);
  const std::size_t read = file.ReadRaw(batch.Bytes.get() + carryLength, readBytes);
  batch.Length = carryLength + read;
  batch.AtEnd = read < readBytes;
  // The stand-in for a missing LF after the last line.
  batch.Bytes[batch.Length] = '\n';
}

/// The reading of a batch where the file can be read at offsets: the carry
/// is copied first, then the bytes after it are read in pieces, which the
/// workers read at once (while they parse the batch before).
class PieceReads {
public:
  PieceReads(LineReader &file, std::size_t pieceBytes) : file_(file), offset_(file.RawOffset()), piece_(pieceBytes) {}

  /// Makes room in `batch` for `carry` and up to `readBytes` more (as FillBatch
  /// does) and copies the carry; the pieces are read by Read.
  void Start(Batch &batch, const char *carry, std::size_t carryLength, std::size_t readBytes) {
    readBytes = std::max(readBytes, carryLength);
    batch.Reserve(carryLength + readBytes);
    if (carryLength > 0)
      std::memcpy(batch.Bytes.get(), carry, carryLength);
    batch_ = &batch;
    base_ = carryLength;
    size_ = readBytes;
    got_.assign(Count(), 0);
  }
  /// How many pieces Start asked for; 0 before the first Start and after Finish.
  std::size_t Count() const { return batch_ == nullptr ? 0 : (size_ + piece_ - 1) / piece_; }
  void Read(std::size_t piece) {
    const std::size_t begin = piece * piece_;
    got_[piece] = file_.ReadRawAt(offset_ + begin, batch_->Bytes.get() + base_ + begin, Expected(piece));
  }
  /// The batch ends at the first piece that came short, as one read of the
  /// whole would.
  void Finish() {
    std::size_t read = 0;
    for (std::size_t p = 0; p < got_.size(); ++p) {
      read += got_[p];
      if (got_[p] < Expected(p))
        break;
    }
    batch_->Length = base_ + read;
    batch_->AtEnd = read < size_;
    batch_->Bytes[batch_->Length] = '\n';
    offset_ += read;
    batch_ = nullptr;
  }

private:
  std::size_t Expected(std::size_t piece) const { return std::min(piece_, size_ - piece * piece_); }

  LineReader &file_;
  std::uint64_t offset_;
  std::size_t piece_;
  Batch *batch_ = nullptr;
  std::size_t base_ = 0;
  std::size_t size_ = 0;
  std::vector<std::size_t> got_;
};

/// What to do with a batch: parse [From, To) in chunks, carry [Carry, Length)
/// into the next batch, or read nothing more after it.
struct BatchPlan {
  std::size_t From = 0;
  std::size_t To = 0;
  std::size_t Carry = 0;
  bool Last = false;
};

/// Cuts the text at the next batch; `skipping` is set while the rest of an
/// overlong line is being dropped, and kept from one batch to the next.
BatchPlan PlanBatch(const Batch &batch, bool &skipping) {
  const char *bytes = batch.Bytes.get();
  BatchPlan plan;
  if (skipping) {
    const void *newline = std::memchr(bytes, '\n', batch.Length);
    const std::size_t lineEnd =
        newline ? static_cast<std::size_t>(static_cast<const char *>(newline) - bytes) : batch.Length;
    if (std::memchr(bytes, kCtrlZ, lineEnd) != nullptr || (newline == nullptr && batch.AtEnd)) {
      // The text ends inside the overlong line.
      plan.Last = true;
      return plan;
    }
    if (newline == nullptr) {
      plan.From = plan.To = plan.Carry = batch.Length;
      return plan;
    }
    skipping = false;
    plan.From = lineEnd + 1;
  }
  if (batch.AtEnd) {
    plan.To = plan.Carry = batch.Length;
    plan.Last = true;
    return plan;
  }
  const char *from = bytes + plan.From;
  const void *lastNewline = ::memrchr(from, '\n', batch.Length - plan.From);
  plan.To = plan.Carry =
      lastNewline ? static_cast<std::size_t>(static_cast<const char *>(lastNewline) - bytes) + 1 : plan.From;
  const std::size_t carry = batch.Length - plan.To;
  if (carry > kMaxLineBytes) {
    if (std::memchr(bytes + plan.To, kCtrlZ, carry) != nullptr) {
      // The text ends in the carried line: the parser cuts it there.
      plan.To = plan.Carry = batch.Length;
      plan.Last = true;
    } else {
      // Too long already: the rest of the line is dropped as it comes.
      skipping = true;
      plan.Carry = batch.Length;
    }
  }
  return plan;
}

/// The chunks of [from, to): each at least `chunkBytes` long but the last,
/// and each ending just after an LF but the last.
std::vector<std::pair<std::size_t, std::size_t>> CutChunks(const char *bytes, std::size_t from, std::size_t to,
                                                           std::size_t chunkBytes) {
  std::vector<std::pair<std::size_t, std::size_t>> chunks;
  while (from < to) {
    std::size_t end = to;
    if (to - from > chunkBytes) {
      const char *search = bytes + from + chunkBytes - 1;
      if (const void *newline = std::memchr(search, '\n', static_cast<std::size_t>(bytes + to - search)))
        end = static_cast<std::size_t>(static_cast<const char *>(newline) - bytes) + 1;
    }
    chunks.emplace_back(from, end);
    from = end;
  }
  return chunks;
}

/// The accepted lines of all chunks, in reading order.
class RecordStore {
public:
  void Reserve(std::size_t count) {
    if (count <= capacity_)
      return;
    // Not initialised: every record used is written, and pages never
    // touched cost nothing.
    auto bigger = std::make_unique_for_overwrite<ZipRecord[]>(count);
    if (size_ > 0)
      std::memcpy(bigger.get(), records_.get(), size_ * sizeof(ZipRecord));
    records_ = std::move(bigger);
    capacity_ = count;
    filled_ = size_;
  }
  /// Room for `count` more records at the end; returns where they go.
  ZipRecord *Extend(std::size_t count) {
    if (count == 0)
      return nullptr;
    if (size_ + count > capacity_)
      Reserve(std::max(size_ + count, capacity_ * 2));
    ZipRecord *at = records_.get() + size_;
    size_ += count;
    return at;
  }
  ZipRecord *data() { return records_.get(); }
  std::size_t size() const { return size_; }
  void Release() {
    records_.reset();
    size_ = capacity_ = filled_ = 0;
    fills_.clear();
  }

  /// Plans to map in the pages of the records up to `count` (at most the
  /// capacity) before they are first written. Workers copying chunks into
  /// neighbouring places would each fault their pages in, contending for
  /// the lock of the page table that maps them all; instead each piece of
  /// the plan, within one page table's span, is filled by one worker at
  /// once (FillPiece), and the copies find their pages made.
  void PlanFill(std::size_t count) {
    fills_.clear();
    count = std::min(count, capacity_);
    if (count <= filled_)
      return;
    // Whole pages inside the store only: the first and last may be shared
    // with other memory, and are left to the writes.
    const auto begin = RoundUp(reinterpret_cast<std::uintptr_t>(records_.get() + filled_), kPageBytes);
    const auto end = reinterpret_cast<std::uintptr_t>(records_.get() + count) & ~(kPageBytes - 1);
    for (std::uintptr_t from = begin; from < end;) {
      const std::uintptr_t to = std::min(end, RoundUp(from + 1, kPageTableSpan));
      fills_.emplace_back(from, to - from);
      from = to;
    }
    filled_ = count;
  }
  std::size_t FillPieces() const { return fills_.size(); }
  void FillPiece(std::size_t piece) const {
#if defined(MADV_POPULATE_WRITE)
    // A system without the call leaves the pages to the writes.
    ::madvise(reinterpret_cast<void *>(fills_[piece].first), fills_[piece].second, MADV_POPULATE_WRITE);
#else
    (void)piece;
#endif
  }

private:
  static constexpr std::uintptr_t kPageBytes = 4096;
  /// The memory that one page table maps on amd64.
  static constexpr std::uintptr_t kPageTableSpan = std::uintptr_t{2} << 20;
  static std::uintptr_t RoundUp(std::uintptr_t at, std::uintptr_t step) { return (at + step - 1) & ~(step - 1); }

  std::unique_ptr<ZipRecord[]> records_;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
  std::size_t filled_ = 0; // records whose pages are mapped in or planned
  std::vector<std::pair<std::uintptr_t, std::size_t>> fills_;
};

/// The chunks of a parsed batch, to be copied into the store by the workers
/// while they parse the next one.
struct PendingCopy {
  const std::vector<ChunkResult> *Results = nullptr;
  std::vector<std::size_t> RecordBase;    // where each chunk's records go, and the end
  std::vector<std::size_t> IrregularBase; // the same for their irregular coordinates

  std::size_t Count() const { return RecordBase.empty() ? 0 : RecordBase.size() - 1; }

  /// Copies chunk `c` into `store` and `irregular`, which have room for it.
  void Copy(std::size_t c, ZipRecord *store, std::vector<ZipLocation> &irregular) const {
    const ChunkResult &result = (*Results)[c];
    if (result.Records.empty())
      return;
    ZipRecord *to = store + RecordBase[c];
    std::memcpy(to, result.Records.data(), result.Records.size() * sizeof(ZipRecord));
    if (!result.Irregular.empty()) {
      std::copy(result.Irregular.begin(), result.Irregular.end(),
                irregular.begin() + static_cast<std::ptrdiff_t>(IrregularBase[c]));
      for (std::size_t i = 0; i < result.Records.size(); ++i)
        if (to[i].LatForm == detail::kIrregular)
          to[i].Lat += static_cast<std::uint32_t>(IrregularBase[c]);
    }
  }
};

/// A run of records of one chunk, whose name ids are those of one worker.
struct ChunkSpan {
  std::size_t Begin;
  std::size_t End;
  unsigned Worker;
};

} // namespace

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

std::string CompleteListLine(std::string_view key, const TCityObj &record) {
  std::string line;
  line.reserve(48);
  line += Trim(Substring(key, 1, kKeyCityWidth));
  line += ", ";
  const std::string_view state = Substring(key, kKeyCityWidth + 1, kKeyStateWidth);
  line.append(kKeyStateWidth - state.size(), ' ');
  line += state;
  line += " (";
  AppendCoordinate(line, record.Lat, 6);
  line += ',';
  AppendCoordinate(line, record.Long, 6);
  line += ')';
  return line;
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
  unsigned threads = options.Threads;
  if (threads == 0)
    threads = std::max(1u, std::thread::hardware_concurrency());
  threads = std::min(threads, kMaxThreads);
  const std::size_t chunkBytes = options.ChunkBytes > 0 ? options.ChunkBytes : kDefaultChunkBytes;
  detail::WorkerPool pool(threads);
  const unsigned workers = pool.size();
  const std::size_t batchBytes = chunkBytes * kChunksPerWorker * workers;

  std::vector<ChunkParser> parsers(workers, ChunkParser(options.WantNonStandardKeys));
  RecordStore records;
  // Pages not used are never touched.
  records.Reserve(static_cast<std::size_t>(file.size() / kShortestLineBytes));
  std::vector<ZipLocation> irregular;
  std::vector<ChunkSpan> spans;
  std::vector<std::pair<unsigned, std::uint32_t>> otherTypeNames; // (worker, id in its OtherNames)
  // The results of the batch being parsed and of the one before, which is
  // being copied meanwhile.
  std::vector<ChunkResult> resultSets[2];
  PendingCopy pending;

  Batch current, next;
  // A regular file is read at offsets by all workers; anything else, such as
  // a pipe, by the calling thread while the workers parse.
  std::optional<PieceReads> pieces;
  if (file.CanReadRawAt()) {
    pieces.emplace(file, std::max(chunkBytes, kMinPieceBytes));
    pieces->Start(current, nullptr, 0, batchBytes);
    pool.Run(pieces->Count(), [&](std::size_t p, unsigned) { pieces->Read(p); });
    pieces->Finish();
  } else {
    FillBatch(file, current, nullptr, 0, batchBytes);
  }
  bool skipping = false;
  for (std::size_t batch = 0;; ++batch) {
    const BatchPlan plan = PlanBatch(current, skipping);
    const auto chunks = CutChunks(current.Bytes.get(), plan.From, plan.To, chunkBytes);
    std::vector<ChunkResult> &results = resultSets[batch % 2];
    if (results.size() < chunks.size())
      results.resize(chunks.size());
    const char *bytes = current.Bytes.get();
    // The rest of an overlong line is looked through in larger steps.
    const std::size_t readBytes = skipping ? std::max(batchBytes, kSkipBytes) : batchBytes;
    if (pieces && !plan.Last)
      pieces->Start(next, bytes + plan.Carry, current.Length - plan.Carry, readBytes);
    // The pages for this batch's records, which the next batch copies.
    records.PlanFill(records.size() + (plan.To - plan.From) / kShortestLineBytes);
    // The pieces of the next batch come first, then the pages, then the
    // copies of the batch before, then the chunks of this one.
    const std::size_t reads = pieces ? pieces->Count() : 0;
    const std::size_t fills = records.FillPieces();
    const std::size_t copies = pending.Count();
    ZipRecord *store = records.data();
    pool.Run(
        reads + fills + copies + chunks.size(),
        [&](std::size_t item, unsigned worker) {
          if (item < reads) {
            pieces->Read(item);
            return;
          }
          item -= reads;
          if (item < fills) {
            records.FillPiece(item);
            return;
          }
          item -= fills;
          if (item < copies) {
            pending.Copy(item, store, irregular);
            return;
          }
          const std::size_t c = item - copies;
          results[c].Worker = worker;
          parsers[worker].Parse(bytes + chunks[c].first, bytes + chunks[c].second, results[c]);
        },
        [&] {
          if (!pieces && !plan.Last)
            FillBatch(file, next, bytes + plan.Carry, current.Length - plan.Carry, readBytes);
        });
    if (reads > 0)
      pieces->Finish();

    // The chunks up to the one whose Ctrl-Z ended the text, in order.
    std::size_t used = 0;
    bool ctrlZ = false;
    while (used < chunks.size() && !ctrlZ)
      ctrlZ = results[used++].EndsText;
    const bool ended = plan.Last || ctrlZ;
    pending.Results = &results;
    std::vector<std::size_t> &recordBase = pending.RecordBase;
    std::vector<std::size_t> &irregularBase = pending.IrregularBase;
    recordBase.assign(used + 1, records.size());
    irregularBase.assign(used + 1, irregular.size());
    for (std::size_t c = 0; c < used; ++c) {
      recordBase[c + 1] = recordBase[c] + results[c].Records.size();
      irregularBase[c + 1] = irregularBase[c] + results[c].Irregular.size();
      spans.push_back({recordBase[c], recordBase[c + 1], results[c].Worker});
      for (const std::uint32_t id : results[c].OtherTypeNames)
        otherTypeNames.emplace_back(results[c].Worker, id);
    }
    // Room for this batch's records, made while no copy runs.
    records.Extend(recordBase[used] - records.size());
    irregular.resize(irregularBase[used]);
    if (ended) {
      ZipRecord *last = records.data();
      pool.Run(pending.Count(), [&](std::size_t c, unsigned) { pending.Copy(c, last, irregular); });
      break;
    }
    std::swap(current, next);
  }
  file.Close();
  pending = {};
  resultSets[0] = {};
  resultSets[1] = {};
  current = {};
  next = {};

  // One name id space for all workers; a single worker's ids are that already.
  detail::MergedTexts names;
  if (workers == 1) {
    names = detail::TakeTextSet(std::move(parsers.front().Names));
  } else {
    std::vector<const detail::TextSet *> nameSets;
    for (const ChunkParser &parser : parsers)
      nameSets.push_back(&parser.Names);
    names = detail::MergeTextSets(pool, nameSets);
    ZipRecord *store = records.data();
    pool.Run(spans.size(), [&](std::size_t s, unsigned) {
      const std::vector<std::uint32_t> &ids = names.Ids[spans[s].Worker];
      for (std::size_t i = spans[s].Begin; i < spans[s].End; ++i)
        store[i].Name = ids[store[i].Name];
    });
  }
  for (ChunkParser &parser : parsers)
    parser.Names = {};

  std::vector<KeyOrder> orders;
  orders.reserve(workers);
  for (unsigned w = 0; w < workers; ++w)
    orders.push_back(order.Clone());
  ZipDatabase database(order.Clone());
  if (options.WantNonStandardKeys) {
    std::sort(otherTypeNames.begin(), otherTypeNames.end());
    otherTypeNames.erase(std::unique(otherTypeNames.begin(), otherTypeNames.end()), otherTypeNames.end());
    std::vector<std::string_view> otherNames;
    for (const auto &[worker, id] : otherTypeNames)
      otherNames.push_back(parsers[worker].OtherNames[id]);
    database.Details.NonStandardSortKeys = detail::DistinctSortKeysOfNames(pool, orders, otherNames);
  }

  detail::AcceptedLines lines;
  lines.Records = records.data();
  lines.Count = records.size();
  lines.Irregular = &irregular;
  lines.Names = &names.Texts;
  lines.Release = [&] {
    records.Release();
    irregular = {};
  };
  detail::GroupLines(pool, orders, lines, options.WantMembers, progress, database);
  return database;
}

} // namespace zetrovan
