// Loading the zip-code database: reading it in pieces and parsing them on all workers.
//
// A regular file is read at offsets: each worker reads a piece of it into a
// buffer of its own and parses the lines that start in the piece at once,
// while the bytes are still in its caches (see PieceReader). Anything else,
// such as a pipe, is read in batches of chunks by the calling thread while
// the workers parse the batch before; a line that runs past a batch is
// carried into the next one, and one longer than kMaxLineBytes is skipped as
// it is read, so no more than a batch and a line is held at a time. Per
// accepted line only a name id and the digits of its coordinates are kept
// (16 bytes); the workers' names are joined once reading ends, namekeys.cpp
// makes their keys, and grouping.cpp orders and averages the lines.
#include "zipdb/zipdatabase.h"

#include "zipdb/allocator.h"
#include "zipdb/zipline.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <new>
#include <thread>

#include <sys/mman.h>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "model/coordinate.h"
#include "model/text.h"
#include "textio/linereader.h"
#include "zipdb/grouping.h"
#include "zipdb/interning.h"
#include "zipdb/lineacceptance.h"
#include "zipdb/sortkeys.h"
#include "zipdb/workerpool.h"

namespace zetrovan {

namespace {

using detail::ChunkParser;
using detail::ChunkResult;
using detail::ZipRecord;

constexpr std::size_t kDefaultChunkBytes = std::size_t{1} << 20;
constexpr std::size_t kChunksPerWorker = 2;
/// What a worker reads and parses at once from a regular file: small enough
/// that the bytes are still in its own cache when it parses them.
constexpr std::size_t kDefaultPieceBytes = std::size_t{1} << 18;
constexpr std::size_t kPiecesPerWorker = 4;
/// Pieces are never smaller: each costs a read, even one inside a long line.
constexpr std::size_t kMinPieceBytes = 64;
/// The most a worker reads past its piece to finish the piece's last line;
/// a longer line is read on by itself.
constexpr std::size_t kMaxTailBytes = 4096;
constexpr unsigned kMaxThreads = 256;
constexpr std::size_t kSkipBytes = std::size_t{1} << 16;
/// A database line is rarely shorter, which bounds the records of a text.
constexpr std::size_t kShortestLineBytes = 56;
/// Room after the bytes of a batch: a sentinel LF and the parser's reach.
constexpr std::size_t kSlack = 1 + detail::kParseReach;
constexpr char kCtrlZ = 26;

/// Bytes of the file in memory, with room for the slack after them.
struct TextBuffer {
  std::unique_ptr<char[]> Bytes;
  std::size_t Capacity = 0;

  /// Room for `size` bytes and the slack, the first `keep` of them kept. It
  /// grows by half as much again, so that sizes that vary a little do not
  /// make a new buffer (and new pages) every time.
  char *Reserve(std::size_t size, std::size_t keep = 0) {
    if (size + kSlack > Capacity) {
      const std::size_t capacity = size + size / 2 + kSlack;
      auto bigger = std::make_unique_for_overwrite<char[]>(capacity);
      if (keep > 0)
        std::memcpy(bigger.get(), Bytes.get(), keep);
      Bytes = std::move(bigger);
      Capacity = capacity;
    }
    return Bytes.get();
  }
};

/// A block of the file in memory: a carried partial line, then what was read.
struct Batch : TextBuffer {
  std::size_t Length = 0;
  bool AtEnd = false; // the file has no bytes after these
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

/// The first LF or Ctrl-Z in [from, to), or `to`: where a line stops.
const char *FindLineStop(const char *from, const char *to) {
  const auto length = static_cast<std::size_t>(to - from);
  const auto *newline = static_cast<const char *>(std::memchr(from, '\n', length));
  const auto *ctrlZ =
      static_cast<const char *>(std::memchr(from, kCtrlZ, newline ? static_cast<std::size_t>(newline - from) : length));
  return ctrlZ ? ctrlZ : newline ? newline : to;
}

/// Reads and parses a regular file in pieces, each by one worker into a
/// buffer of its own. Piece i holds the lines that start in its bytes,
/// [i * size, (i + 1) * size) from where the text begins: its worker reads
/// the byte before them, to see whether a line starts at the first, and a
/// short tail after them, to finish the last line; a longer line it reads
/// on by itself. So every byte is looked at by the worker of the line that
/// holds it, and a Ctrl-Z is found by the piece whose text it ends.
class PieceReader {
public:
  PieceReader(const LineReader &file, std::size_t pieceBytes)
      : file_(file), begin_(file.RawOffset()), size_(pieceBytes),
        tail_(std::clamp<std::size_t>(pieceBytes / 64, 1, kMaxTailBytes)) {}

  std::size_t PieceBytes() const { return size_; }

  /// Parses the lines of piece `piece` into `out` with `parser`, reading
  /// into `buffer`. Returns true when the text has no lines after them:
  /// the file ends in the piece or in its last line.
  bool Parse(std::uint64_t piece, ChunkParser &parser, TextBuffer &buffer, ChunkResult &out) const {
    const std::uint64_t begin = begin_ + piece * size_;
    // Places in `bytes` count from `from`, the byte before the piece's.
    const std::uint64_t from = piece == 0 ? begin : begin - 1;
    const auto first = static_cast<std::size_t>(begin - from);
    const std::size_t end = first + size_;
    const std::size_t want = end + tail_;
    char *bytes = buffer.Reserve(want);
    std::size_t got = file_.ReadRawAt(from, bytes, want);
    bool atEnd = got < want;
    const std::size_t own = std::min(end, got);
    std::size_t start = first;
    if (first == 1 && bytes[0] != '\n') {
      // The line that runs into the piece belongs to the piece before.
      const void *newline = std::memchr(bytes + 1, '\n', own > 1 ? own - 1 : 0);
      start = newline ? static_cast<std::size_t>(static_cast<const char *>(newline) - bytes) + 1 : own;
    }
    if (start >= own) {
      // No line starts here.
      out.Clear();
      return atEnd && got <= end;
    }
    // The piece's last line ends at the first LF from its last byte on.
    const void *newline = end - 1 < got ? std::memchr(bytes + end - 1, '\n', got - (end - 1)) : nullptr;
    std::size_t stop = got;
    if (newline != nullptr) {
      stop = static_cast<std::size_t>(static_cast<const char *>(newline) - bytes) + 1;
    } else if (const void *ctrlZ = std::memchr(bytes + start, kCtrlZ, got - start)) {
      // The text ends in what was read.
      stop = static_cast<std::size_t>(static_cast<const char *>(ctrlZ) - bytes) + 1;
      bytes[stop] = '\n';
    } else if (!atEnd) {
      return ParseWithLongLine(from, start, end, got, parser, buffer, out);
    } else {
      bytes[stop] = '\n'; // the stand-in for the LF that the last line lacks
    }
    parser.Parse(bytes + start, bytes + stop, out);
    return atEnd && newline == nullptr;
  }

private:
  /// Parse for a piece whose last line runs past the tail: [0, got) is read,
  /// and holds no LF from end - 1 on and no Ctrl-Z from `start` on. The line
  /// is read on in growing steps up to where it stops; one of more than
  /// kMaxLineBytes is skipped, and only looked through for its end.
  bool ParseWithLongLine(std::uint64_t from, std::size_t start, std::size_t end, std::size_t got, ChunkParser &parser,
                         TextBuffer &buffer, ChunkResult &out) const {
    char *bytes = buffer.Bytes.get();
    const void *lastNewline = ::memrchr(bytes + start, '\n', end - 1 - start);
    const std::size_t line =
        lastNewline ? static_cast<std::size_t>(static_cast<const char *>(lastNewline) - bytes) + 1 : start;
    std::size_t step = std::max(size_, tail_);
    const char *stop = nullptr; // the LF or Ctrl-Z that stops the line
    bool atEnd = false;
    while (got - line <= kMaxLineBytes) {
      const std::size_t more = std::min(step, line + kMaxLineBytes + 1 - got);
      bytes = buffer.Reserve(got + more, got);
      const std::size_t read = file_.ReadRawAt(from + got, bytes + got, more);
      atEnd = read < more;
      const char *found = FindLineStop(bytes + got, bytes + got + read);
      got += read;
      if (found != bytes + got) {
        stop = found;
        break;
      }
      if (atEnd)
        break;
      step *= 2;
    }
    if (stop != nullptr || atEnd) {
      // The whole line is read: the parser judges it with the others.
      const std::size_t to = stop != nullptr ? static_cast<std::size_t>(stop - bytes) + 1 : got;
      if (stop == nullptr || *stop == kCtrlZ)
        bytes[to] = '\n';
      parser.Parse(bytes + start, bytes + to, out);
      return atEnd && stop == nullptr;
    }
    // Too long: the lines before it are parsed, and the rest of it is read
    // through for its LF or a Ctrl-Z that ends the text.
    if (line > start)
      parser.Parse(bytes + start, bytes + line, out);
    else
      out.Clear();
    if (out.EndsText)
      return false;
    const std::size_t skipStep = std::max(size_, kSkipBytes);
    bytes = buffer.Reserve(skipStep);
    for (std::uint64_t at = from + got;;) {
      const std::size_t read = file_.ReadRawAt(at, bytes, skipStep);
      const char *found = FindLineStop(bytes, bytes + read);
      if (found != bytes + read) {
        out.EndsText = *found == kCtrlZ;
        return false;
      }
      if (read < skipStep)
        return true;
      at += read;
    }
  }

  const LineReader &file_;
  std::uint64_t begin_;
  std::size_t size_;
  std::size_t tail_;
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
/// while they parse the next one: each worker copies those it parsed, whose
/// records its own caches may still hold.
struct PendingCopy {
  const std::vector<ChunkResult> *Results = nullptr;
  std::vector<std::size_t> RecordBase;    // where each chunk's records go, and the end
  std::vector<std::size_t> IrregularBase; // the same for their irregular coordinates
  std::vector<unsigned char> Copied;      // by worker: whether its chunks were copied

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

  /// Copies the chunks that `worker` parsed, once.
  void CopyOwn(unsigned worker, ZipRecord *store, std::vector<ZipLocation> &irregular) {
    if (Copied[worker])
      return;
    Copied[worker] = 1;
    for (std::size_t c = 0; c < Count(); ++c)
      if ((*Results)[c].Worker == worker)
        Copy(c, store, irregular);
  }

  /// Copies what the workers that had no item left: none are pending after.
  void CopyRest(ZipRecord *store, std::vector<ZipLocation> &irregular) {
    for (unsigned worker = 0; worker < Copied.size(); ++worker)
      CopyOwn(worker, store, irregular);
    RecordBase.clear();
    std::fill(Copied.begin(), Copied.end(), 0);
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
  AppendCompleteListLine(line, key, record);
  return line;
}

void AppendCompleteListLine(std::string &line, std::string_view key, const TCityObj &record) {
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
}

ZipDatabase::ZipDatabase(KeyOrder order, CityIndex index, LoadDetails details)
    : index_(std::move(index)), order_(std::move(order)), details_(std::move(details)) {
  std::vector<char> bytes;
  std::vector<std::size_t> ends;
  std::string line;
  for (const CityIndexEntry &entry : index_) {
    line.clear();
    AppendCompleteListLine(line, entry.Key, entry.Record);
    bytes.insert(bytes.end(), line.begin(), line.end());
    ends.push_back(bytes.size());
  }
  std::vector<CompleteListItem> items;
  items.reserve(index_.size());
  std::size_t begin = 0;
  for (std::size_t e = 0; e < index_.size(); ++e) {
    items.push_back({std::string_view(bytes.data() + begin, ends[e] - begin), &index_[e].Record});
    begin = ends[e];
  }
  std::vector<std::vector<char>> parts;
  parts.push_back(std::move(bytes)); // a moved vector keeps its bytes where they are
  list_ = CompleteList(std::move(parts), std::move(items));
}

void ZipDatabase::ReleaseMembers() {
  details_.Members = {};
  details_.MemberStarts = {};
}

void ZipDatabase::Clear() {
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
  unsigned threads = options.Threads;
  if (threads == 0)
    threads = std::max(1u, std::thread::hardware_concurrency());
  threads = std::min(threads, kMaxThreads);
  detail::WorkerPool pool(threads);
  const unsigned workers = pool.size();

  std::vector<ChunkParser> parsers(workers, ChunkParser(options.WantNonStandardKeys));
  RecordStore records;
  // Pages not used are never touched. The bytes the disk holds, not the
  // file's size: a file with holes has lines only where it has bytes, and
  // the store grows as records come.
  records.Reserve(static_cast<std::size_t>(file.storedSize() / kShortestLineBytes));
  std::vector<ZipLocation> irregular;
  std::vector<ChunkSpan> spans;
  std::vector<std::pair<unsigned, std::uint32_t>> otherTypeNames; // (worker, id in its OtherNames)
  // The results of the chunks being parsed and of those before, which are
  // being copied meanwhile.
  std::vector<ChunkResult> resultSets[2];
  PendingCopy pending;

  // Runs `chunks` items of `parse` on the workers, after the page fills for
  // `bytes` more text; each worker first copies the chunks it parsed before.
  pending.Copied.assign(workers, 0);
  const auto runChunks = [&](std::size_t bytes, std::size_t chunks, const auto &parse,
                             const std::function<void()> &before) {
    records.PlanFill(records.size() + bytes / kShortestLineBytes);
    const std::size_t fills = records.FillPieces();
    ZipRecord *store = records.data();
    pool.Run(
        fills + chunks,
        [&](std::size_t item, unsigned worker) {
          if (item < fills) {
            records.FillPiece(item);
            return;
          }
          if (pending.Count() > 0)
            pending.CopyOwn(worker, store, irregular);
          parse(item - fills, worker);
        },
        before);
    pending.CopyRest(store, irregular);
  };
  // Takes the chunks of `results` up to the one whose Ctrl-Z ended the text,
  // in order, for copying while the next ones are parsed; returns whether
  // the text ended.
  const auto takeChunks = [&](std::vector<ChunkResult> &results, std::size_t count) {
    std::size_t used = 0;
    bool ctrlZ = false;
    while (used < count && !ctrlZ)
      ctrlZ = results[used++].EndsText;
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
    // Room for these records, made while no copy runs.
    records.Extend(recordBase[used] - records.size());
    irregular.resize(irregularBase[used]);
    return ctrlZ;
  };
  const auto copyLastChunks = [&] {
    ZipRecord *store = records.data();
    pool.Run(workers, [&](std::size_t, unsigned worker) { pending.CopyOwn(worker, store, irregular); });
    pending.CopyRest(store, irregular);
  };

  if (file.CanReadRawAt()) {
    // A regular file: every worker reads its pieces itself.
    const PieceReader reader(file, options.ChunkBytes > 0 ? std::max(options.ChunkBytes, kMinPieceBytes)
                                                          : kDefaultPieceBytes);
    std::vector<TextBuffer> buffers(workers); // each worker's own
    const std::size_t perRound = kPiecesPerWorker * workers;
    std::vector<unsigned char> endsFile(perRound);
    for (std::uint64_t round = 0;; ++round) {
      std::vector<ChunkResult> &results = resultSets[round % 2];
      if (results.size() < perRound)
        results.resize(perRound);
      runChunks(perRound * reader.PieceBytes(), perRound,
                [&](std::size_t p, unsigned worker) {
                  results[p].Worker = worker;
                  endsFile[p] = reader.Parse(round * perRound + p, parsers[worker], buffers[worker], results[p]);
                },
                {});
      // The pieces after one that reached the end of the file hold no lines.
      std::size_t count = 0;
      bool atEnd = false;
      while (count < perRound && !atEnd)
        atEnd = endsFile[count++] != 0;
      if (takeChunks(results, count) || atEnd)
        break;
    }
  } else {
    // Anything else is read by the calling thread, a batch ahead.
    const std::size_t chunkBytes = options.ChunkBytes > 0 ? options.ChunkBytes : kDefaultChunkBytes;
    const std::size_t batchBytes = chunkBytes * kChunksPerWorker * workers;
    Batch current, next;
    FillBatch(file, current, nullptr, 0, batchBytes);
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
      runChunks(
          plan.To - plan.From, chunks.size(),
          [&](std::size_t c, unsigned worker) {
            results[c].Worker = worker;
            parsers[worker].Parse(bytes + chunks[c].first, bytes + chunks[c].second, results[c]);
          },
          [&] {
            if (!plan.Last)
              FillBatch(file, next, bytes + plan.Carry, current.Length - plan.Carry, readBytes);
          });
      if (takeChunks(results, chunks.size()) || plan.Last)
        break;
      std::swap(current, next);
    }
  }
  copyLastChunks();
  file.Close();
  pending = {};
  resultSets[0] = {};
  resultSets[1] = {};

  // One name id space for all workers: each worker's names follow those of
  // the workers before. A name that several workers met has an id from
  // each, all with the one key; lines are grouped by their keys. The records
  // keep their workers' ids, and the spans say whose they are.
  std::vector<detail::TextSet> nameSets;
  for (ChunkParser &parser : parsers)
    nameSets.push_back(std::move(parser.Names));
  const detail::JoinedTexts names = detail::JoinTextSets(std::move(nameSets));
  std::vector<detail::NameSpan> nameSpans;
  nameSpans.reserve(spans.size());
  for (const ChunkSpan &span : spans)
    nameSpans.push_back({span.Begin, span.End, names.Offsets[span.Worker]});
  spans = {};

  std::vector<KeyOrder> orders;
  orders.reserve(workers);
  for (unsigned w = 0; w < workers; ++w)
    orders.push_back(order.Clone());
  LoadDetails details;
  if (options.WantNonStandardKeys) {
    std::sort(otherTypeNames.begin(), otherTypeNames.end());
    otherTypeNames.erase(std::unique(otherTypeNames.begin(), otherTypeNames.end()), otherTypeNames.end());
    std::vector<std::string_view> otherNames;
    for (const auto &[worker, id] : otherTypeNames)
      otherNames.push_back(parsers[worker].OtherNames[id]);
    details.NonStandardSortKeys = detail::DistinctSortKeysOfNames(pool, orders, otherNames);
  }

  detail::AcceptedLines lines;
  lines.Records = records.data();
  lines.Count = records.size();
  lines.Irregular = &irregular;
  lines.Names = &names.Texts;
  lines.Spans = &nameSpans;
  lines.Release = [&] {
    records.Release();
    irregular = {};
  };
  detail::FormattedIndex formatted =
      detail::GroupLines(pool, orders, lines, options.WantMembers ? &details : nullptr, progress);
  return ZipDatabase(order.Clone(), std::move(formatted), std::move(details));
}

} // namespace zetrovan
