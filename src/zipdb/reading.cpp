// Reading the zip-code database in pieces or batches and parsing them on all workers.
//
// A regular file is read at offsets, in lanes: stretches of pieces that one
// parser reads in order (see Lane). Each worker reads a piece into a buffer
// of its own and parses the lines that start in it at once, while the bytes
// are still in its caches (see PieceReader). Anything else,
// such as a pipe, is read in batches of chunks by the calling thread while
// the workers parse the batch before; a line that runs past a batch is
// carried into the next one, and one longer than kMaxLineBytes is skipped as
// it is read, so no more than a batch and a line is held at a time. Per
// accepted line only a name id and the digits of its coordinates are kept
// (16 bytes); the workers' names are joined once reading ends, namekeys.cpp
// makes their keys, and ordering.cpp and walking.cpp order and average the
// lines.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>

#include "textio/linereader.h"
#include "zipdb/phases.h"

namespace zetrovan::detail {

namespace {

/// What a worker parses at once from a stream: large enough that the
/// chunk's job costs little beside its parse, and a batch of all workers'
/// chunks is read while the one before is parsed (bench/README.md, "The
/// load on all cores: first figures").
constexpr std::size_t kDefaultChunkBytes = std::size_t{1} << 20;
/// Two chunks a worker in a batch: a worker that finishes early takes
/// another instead of waiting for the slowest.
constexpr std::size_t kChunksPerWorker = 2;
/// What a worker reads and parses at once from a regular file: small enough
/// that the bytes are still in its own cache when it parses them (measured
/// against a shared ring of 60 MiB in bench/README.md, "pieces read by their
/// own workers").
constexpr std::size_t kDefaultPieceBytes = std::size_t{1} << 18;
/// Pieces are never smaller: each costs a read, even one inside a long line.
constexpr std::size_t kMinPieceBytes = 64;
/// The most a worker reads past its piece to finish the piece's last line;
/// a longer line is read on by itself.
constexpr std::size_t kMaxTailBytes = 4096;
/// The step in which the rest of an overlong line is read through and
/// dropped: a few reads for the longest lines met, little memory.
constexpr std::size_t kSkipBytes = std::size_t{1} << 16;
/// A database line is rarely shorter, which bounds the records of a text.
constexpr std::size_t kShortestLineBytes = 56;
/// The most workers that copy the lanes' records into the store themselves
/// at the end of reading; with more, a thread of its own copies them beside
/// the phases after it (ReadLanes).
constexpr unsigned kMostWorkersCopying = 4;
/// Room after the bytes of a batch: a sentinel LF and the parser's reach.
constexpr std::size_t kSlack = 1 + kParseReach;
/// The byte that ends the text: nothing after it is read as lines.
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
  PieceReader(const LineReader &file, std::size_t pieceBytes, ChunkObserver *observer)
      : file_(file), begin_(file.RawOffset()), size_(pieceBytes),
        tail_(std::clamp<std::size_t>(pieceBytes / 64, 1, kMaxTailBytes)), observer_(observer) {}

  std::size_t PieceBytes() const { return size_; }

  /// Parses the lines of piece `piece` into `out` with `parser`, reading
  /// into `buffer`. Returns true when the text has no lines after them:
  /// the file ends in the piece or in its last line.
  bool Parse(std::uint64_t piece, ChunkParser &parser, TextBuffer &buffer, ChunkResult &out, unsigned worker) const {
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
      return ParseWithLongLine(piece, from, start, end, got, parser, buffer, out, worker);
    } else {
      bytes[stop] = '\n'; // the stand-in for the LF that the last line lacks
    }
    parser.Parse(bytes + start, bytes + stop, out);
    Show(piece, bytes + start, bytes + stop, false, out, worker);
    return atEnd && newline == nullptr;
  }

private:
  /// Parse for a piece whose last line runs past the tail: [0, got) is read,
  /// and holds no LF from end - 1 on and no Ctrl-Z from `start` on. The line
  /// is read on in growing steps up to where it stops; one of more than
  /// kMaxLineBytes is skipped, and only looked through for its end.
  bool ParseWithLongLine(std::uint64_t piece, std::uint64_t from, std::size_t start, std::size_t end, std::size_t got,
                         ChunkParser &parser, TextBuffer &buffer, ChunkResult &out, unsigned worker) const {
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
      Show(piece, bytes + start, bytes + to, false, out, worker);
      return atEnd && stop == nullptr;
    }
    // Too long: the lines before it are parsed, and the rest of it is read
    // through for its LF or a Ctrl-Z that ends the text.
    if (line > start)
      parser.Parse(bytes + start, bytes + line, out);
    else
      out.Clear();
    if (out.EndsText) {
      Show(piece, bytes + start, bytes + line, false, out, worker);
      return false;
    }
    // Read through after the lines parsed, which the observer is shown
    // once it is known whether a Ctrl-Z ends the overlong line.
    const std::size_t skipStep = std::max(size_, kSkipBytes);
    bytes = buffer.Reserve(line + skipStep, line);
    char *skip = bytes + line;
    for (std::uint64_t at = from + got;;) {
      const std::size_t read = file_.ReadRawAt(at, skip, skipStep);
      const char *found = FindLineStop(skip, skip + read);
      if (found != skip + read) {
        out.EndsText = *found == kCtrlZ;
        Show(piece, bytes + start, bytes + line, true, out, worker);
        return false;
      }
      if (read < skipStep) {
        Show(piece, bytes + start, bytes + line, true, out, worker);
        return true;
      }
      at += read;
    }
  }

  /// Shows the observer, if any, the lines [begin, end) of `piece` as parsed into `out`.
  void Show(std::uint64_t piece, const char *begin, const char *end, bool overlongAfter, const ChunkResult &out,
            unsigned worker) const {
    if (observer_ != nullptr)
      observer_->Chunk(
          {piece, std::string_view(begin, static_cast<std::size_t>(end - begin)), overlongAfter, out.EndsText}, worker);
  }

  const LineReader &file_;
  std::uint64_t begin_;
  std::size_t size_;
  std::size_t tail_;
  ChunkObserver *observer_;
};

/// What to do with a batch: parse [From, To) in chunks, carry [Carry, Length)
/// into the next batch, or read nothing more after it.
struct BatchPlan {
  std::size_t From = 0;
  std::size_t To = 0;
  std::size_t Carry = 0;
  bool Last = false;
  bool Overlong = false; // a line that starts after To is too long, and is dropped from here on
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
      plan.Overlong = true;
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
        if (to[i].LatForm == kIrregular)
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

/// Gathers the parsed chunks into the record store: while the workers parse
/// one set of chunks, each first copies the chunks it parsed of the set
/// before, whose records its caches may still hold.
class ChunkCollector {
public:
  using ParseTask = std::function<void(std::size_t chunk, unsigned worker)>;

  ChunkCollector(WorkerPool &pool, ReadLines &out) : pool_(pool), out_(out) { pending_.Copied.assign(pool.size(), 0); }

  /// The results of the chunks of set `set`, with room for `count`: sets
  /// alternate between two, one parsed while the other is copied.
  std::vector<ChunkResult> &Results(std::size_t set, std::size_t count) {
    std::vector<ChunkResult> &results = resultSets_[set % 2];
    if (results.size() < count)
      results.resize(count);
    return results;
  }

  /// Runs `chunks` items of `parse` on the workers, after the page fills for
  /// `bytes` more text; each worker first copies the chunks it parsed
  /// before. The calling thread first runs `before`, when given.
  void Parse(std::size_t bytes, std::size_t chunks, const ParseTask &parse, const std::function<void()> &before) {
    RecordStore &records = out_.Records;
    records.PlanFill(records.size() + bytes / kShortestLineBytes);
    const std::size_t fills = records.FillPieces();
    ZipRecord *store = records.data();
    pool_.Run(
        fills + chunks,
        [&](std::size_t item, unsigned worker) {
          if (item < fills) {
            records.FillPiece(item);
            return;
          }
          if (pending_.Count() > 0)
            pending_.CopyOwn(worker, store, out_.Irregular);
          parse(item - fills, worker);
        },
        before);
    pending_.CopyRest(store, out_.Irregular);
  }

  /// Takes the chunks of `results` up to the one whose Ctrl-Z ended the
  /// text, in order, for copying while the next ones are parsed; returns
  /// whether the text ended.
  bool Take(std::vector<ChunkResult> &results, std::size_t count) {
    std::size_t used = 0;
    bool ctrlZ = false;
    while (used < count && !ctrlZ)
      ctrlZ = results[used++].EndsText;
    pending_.Results = &results;
    std::vector<std::size_t> &recordBase = pending_.RecordBase;
    std::vector<std::size_t> &irregularBase = pending_.IrregularBase;
    recordBase.assign(used + 1, out_.Records.size());
    irregularBase.assign(used + 1, out_.Irregular.size());
    for (std::size_t c = 0; c < used; ++c) {
      recordBase[c + 1] = recordBase[c] + results[c].Records.size();
      irregularBase[c + 1] = irregularBase[c] + results[c].Irregular.size();
      out_.Spans.push_back({recordBase[c], recordBase[c + 1], results[c].Worker});
      for (const std::uint32_t id : results[c].OtherTypeNames)
        out_.OtherTypeNames.emplace_back(results[c].Worker, id);
    }
    // Room for these records, made while no copy runs.
    out_.Records.Extend(recordBase[used] - out_.Records.size());
    out_.Irregular.resize(irregularBase[used]);
    return ctrlZ;
  }

  /// Copies the chunks still pending and frees the results.
  void Finish() {
    ZipRecord *store = out_.Records.data();
    pool_.Run(pool_.size(), [&](std::size_t, unsigned worker) { pending_.CopyOwn(worker, store, out_.Irregular); });
    pending_.CopyRest(store, out_.Irregular);
    pending_ = {};
    resultSets_[0] = {};
    resultSets_[1] = {};
  }

private:
  WorkerPool &pool_;
  ReadLines &out_;
  std::vector<ChunkResult> resultSets_[2];
  PendingCopy pending_;
};

/// A stretch of a regular file's pieces that one parser reads in order,
/// and what they gave. A lane is read by one worker at a time; a worker
/// whose lane is done takes the second half of what is left of the longest
/// one as a lane of its own.
struct alignas(kCacheLineBytes) Lane {
  std::uint64_t First = 0; // its first piece
  // The pieces [Next, End) are still to be read; under the lanes' lock.
  std::uint64_t Next = 0;
  std::uint64_t End = 0;
  bool Open = false; // the lane at the end: it reads on past End up to the end of the file
  unsigned Parser = 0;

  // Only the worker that reads the lane touches what follows.
  MappedRecords Records;
  std::vector<ZipLocation> Irregular; // kIrregular records' Lat counts in these
  std::vector<std::uint32_t> OtherTypeNames;
  /// Each piece read, in order: where its records and the rest end.
  struct Piece {
    std::uint64_t Number;
    std::size_t RecordEnd;
    std::size_t IrregularEnd;
    std::size_t OtherEnd;
  };
  std::vector<Piece> Pieces;

  /// Adds what `result` gave of piece `piece`.
  void Add(std::uint64_t piece, const ChunkResult &result) {
    ZipRecord *to = Records.Extend(result.Records.size());
    if (!result.Records.empty())
      std::memcpy(to, result.Records.data(), result.Records.size() * sizeof(ZipRecord));
    if (!result.Irregular.empty()) {
      const auto base = static_cast<std::uint32_t>(Irregular.size());
      for (std::size_t i = 0; i < result.Records.size(); ++i)
        if (to[i].LatForm == kIrregular)
          to[i].Lat += base;
      Irregular.insert(Irregular.end(), result.Irregular.begin(), result.Irregular.end());
    }
    OtherTypeNames.insert(OtherTypeNames.end(), result.OtherTypeNames.begin(), result.OtherTypeNames.end());
    Pieces.push_back({piece, Records.size(), Irregular.size(), OtherTypeNames.size()});
  }
};

/// The lanes of a regular file, and which of their pieces are wanted.
class Lanes {
public:
  /// `workers` lanes (at least one), cut evenly from `pieces` pieces, the
  /// last one open; at most kLanesPerWorker lanes a worker in all.
  Lanes(unsigned workers, std::uint64_t pieces, std::size_t pieceBytes, std::uint64_t storedBytes)
      : pieceBytes_(pieceBytes), storedBytes_(storedBytes) {
    const std::uint64_t first = std::max<std::uint64_t>(1, std::min<std::uint64_t>(workers, pieces));
    most_ = static_cast<std::size_t>(first) + std::size_t{kLanesPerWorker - 1} * workers;
    lanes_.reserve(most_);
    for (std::uint64_t l = 0; l < first; ++l)
      Add(pieces * l / first, pieces * (l + 1) / first, l + 1 == first);
  }

  std::size_t size() const { return lanes_.size(); }
  /// The most lanes there can be, each with a parser of its own.
  std::size_t Most() const { return most_; }
  Lane &operator[](std::size_t l) { return *lanes_[l]; }

  /// The next piece of `lane` to read, or false when it has none.
  bool Take(Lane &lane, std::uint64_t &piece) {
    const std::lock_guard lock(mutex_);
    if (lane.Next > last_ || (lane.Next >= lane.End && !lane.Open))
      return false;
    piece = lane.Next++;
    return true;
  }
  /// No piece after `piece` holds lines: the text ended in it.
  void EndAt(std::uint64_t piece) {
    const std::lock_guard lock(mutex_);
    last_ = std::min(last_, piece);
  }
  /// A new lane of the second half of the pieces left of the lane with the
  /// most, or null when no lane has two left or there are lanes enough.
  Lane *Split() {
    const std::lock_guard lock(mutex_);
    if (lanes_.size() >= most_)
      return nullptr;
    Lane *longest = nullptr;
    std::uint64_t most = 1;
    for (const std::unique_ptr<Lane> &lane : lanes_) {
      const std::uint64_t end = std::min(lane->End, last_ == UINT64_MAX ? UINT64_MAX : last_ + 1);
      if (end > lane->Next && end - lane->Next > most) {
        most = end - lane->Next;
        longest = lane.get();
      }
    }
    if (longest == nullptr)
      return nullptr;
    const std::uint64_t middle = longest->End - (longest->End - longest->Next) / 2;
    Lane &half = Add(middle, longest->End, longest->Open);
    longest->End = middle;
    longest->Open = false;
    return &half;
  }

  /// The last piece wanted: UINT64_MAX while no piece has ended the text.
  std::uint64_t Last() const { return last_; }

private:
  /// Lanes a worker at most: the first, and the halves it may take later.
  static constexpr unsigned kLanesPerWorker = 4;
  /// A line is rarely shorter: it bounds the records a lane first has room for.
  static constexpr std::size_t kShortLineBytes = 40;

  Lane &Add(std::uint64_t first, std::uint64_t end, bool open) {
    auto lane = std::make_unique<Lane>();
    lane->First = lane->Next = first;
    lane->End = end;
    lane->Open = open;
    lane->Parser = static_cast<unsigned>(lanes_.size());
    const std::uint64_t bytes = std::min<std::uint64_t>((end - first + 1) * pieceBytes_, storedBytes_ + pieceBytes_);
    lane->Records.Reserve(static_cast<std::size_t>(bytes / kShortLineBytes));
    return *lanes_.emplace_back(std::move(lane));
  }

  std::size_t pieceBytes_;
  std::uint64_t storedBytes_;
  std::size_t most_ = 1;
  std::mutex mutex_;
  std::vector<std::unique_ptr<Lane>> lanes_;
  std::uint64_t last_ = UINT64_MAX;
};

/// Makes the pages that lie wholly within `count` records from `at` at
/// once, ahead of a copy into them: one call for many pages instead of a
/// fault each.
void Populate(ZipRecord *at, std::size_t count) {
#if defined(MADV_POPULATE_WRITE)
  const auto begin = (reinterpret_cast<std::uintptr_t>(at) + 4095) & ~std::uintptr_t{4095};
  const auto end = reinterpret_cast<std::uintptr_t>(at + count) & ~std::uintptr_t{4095};
  if (begin < end)
    ::madvise(reinterpret_cast<void *>(begin), end - begin, MADV_POPULATE_WRITE);
#else
  (void)at;
  (void)count;
#endif
}

/// A regular file: the workers read it in lanes, each a stretch of pieces
/// that one parser reads in order, and the lanes' records are copied into
/// the store in the order of the file. A parser then meets only the cities
/// of its stretch: on a file where the city changes from line to line its
/// names stay few and its table small, as they do where each city's lines
/// stand together.
void ReadLanes(const LineReader &file, WorkerPool &pool, const LoadOptions &options, ReadLines &out) {
  const PieceReader reader(file,
                           options.ChunkBytes > 0 ? std::max(options.ChunkBytes, kMinPieceBytes) : kDefaultPieceBytes,
                           options.Observer);
  const std::uint64_t text = file.size() > file.RawOffset() ? file.size() - file.RawOffset() : 0;
  const std::uint64_t pieces = (text + reader.PieceBytes() - 1) / reader.PieceBytes();
  auto owned = std::make_unique<Lanes>(pool.size(), pieces, reader.PieceBytes(), file.storedSize());
  Lanes &lanes = *owned;
  out.Parsers.assign(lanes.Most(), ChunkParser(options.WantNonStandardKeys));
  std::vector<TextBuffer> buffers(pool.size()); // each worker's own
  std::vector<ChunkResult> results(pool.size());
  const std::size_t firstLanes = lanes.size();
  pool.Run(firstLanes, [&](std::size_t first, unsigned worker) {
    ChunkResult &result = results[worker];
    for (Lane *lane = &lanes[first]; lane != nullptr; lane = lanes.Split()) {
      std::uint64_t piece;
      while (lanes.Take(*lane, piece)) {
        result.Worker = lane->Parser;
        const bool atEnd = reader.Parse(piece, out.Parsers[lane->Parser], buffers[worker], result, worker);
        lane->Add(piece, result);
        if (atEnd || result.EndsText)
          lanes.EndAt(piece);
      }
    }
  });
  results = {};
  std::vector<TextBuffer>().swap(buffers);
  // The lanes in the order of the file, each up to the last piece wanted.
  std::vector<Lane *> order;
  for (std::size_t l = 0; l < lanes.size(); ++l)
    order.push_back(&lanes[l]);
  std::sort(order.begin(), order.end(), [](const Lane *a, const Lane *b) { return a->First < b->First; });
  struct Kept {
    Lane *Of;
    std::size_t Records, Irregular, Other; // how many are kept
    std::size_t RecordBase, IrregularBase; // where they go
  };
  std::vector<Kept> kept;
  std::size_t records = 0;
  std::size_t irregular = 0;
  for (Lane *lane : order) {
    const auto last = std::upper_bound(lane->Pieces.begin(), lane->Pieces.end(), lanes.Last(),
                                       [](std::uint64_t at, const Lane::Piece &p) { return at < p.Number; });
    if (last == lane->Pieces.begin())
      continue;
    const Lane::Piece &end = *(last - 1);
    kept.push_back({lane, end.RecordEnd, end.IrregularEnd, end.OtherEnd, records, irregular});
    records += end.RecordEnd;
    irregular += end.IrregularEnd;
  }
  // The first lane's records are the first in the store: its pages become
  // the store's, grown to hold the others, and only the other lanes are
  // copied.
  RecordStore &store = out.Records;
  bool firstTaken = false;
  if (!kept.empty() && kept.front().Records > 0) {
    store.TakeOver(std::move(kept.front().Of->Records), records);
    firstTaken = true;
  } else {
    store.Reserve(records);
    store.Extend(records);
  }
  out.Irregular.resize(irregular);
  for (const Kept &k : kept) {
    if (k.Records > 0)
      out.Spans.push_back({k.RecordBase, k.RecordBase + k.Records, k.Of->Parser});
    for (std::size_t i = 0; i < k.Other; ++i)
      out.OtherTypeNames.emplace_back(k.Of->Parser, k.Of->OtherTypeNames[i]);
  }
  // In parts of whole pages of a lane's records, whose pages go back as
  // they are copied; the store's pages are made a part at a time, so that
  // the records are not held twice while they are copied. A lane's first
  // part copies its irregular locations too.
  constexpr std::size_t kCopyRecords = MappedRecords::kPageRecords * 64;
  struct Part {
    std::size_t Lane;        // in `kept`
    std::size_t First, Last; // its records in the lane
  };
  std::vector<Part> parts;
  for (std::size_t l = 0; l < kept.size(); ++l) {
    const Kept &k = kept[l];
    const bool taken = firstTaken && k.RecordBase == 0;
    if (k.Irregular > 0 && (taken || k.Records == 0))
      parts.push_back({l, 0, 0});
    if (!taken)
      for (std::size_t first = 0; first < k.Records; first += kCopyRecords)
        parts.push_back({l, first, std::min(k.Records, first + kCopyRecords)});
  }
  ZipRecord *to = store.data();
  ZipLocation *irregularTo = out.Irregular.data();
  const auto copyPart = [to, irregularTo](const Kept &k, const Part &part) {
    if (part.First == 0)
      std::copy(k.Of->Irregular.begin(), k.Of->Irregular.begin() + static_cast<std::ptrdiff_t>(k.Irregular),
                irregularTo + k.IrregularBase);
    ZipRecord *at = to + k.RecordBase + part.First;
    const std::size_t count = part.Last - part.First;
    if (count == 0)
      return;
    Populate(at, count);
    MappedRecords &from = k.Of->Records;
    std::memcpy(at, from.data() + part.First, count * sizeof(ZipRecord));
    if (k.IrregularBase > 0 && !k.Of->Irregular.empty())
      for (std::size_t i = 0; i < count; ++i)
        if (at[i].LatForm == kIrregular)
          at[i].Lat += static_cast<std::uint32_t>(k.IrregularBase);
    from.Discard(part.First, part.Last);
  };
  if (pool.size() <= kMostWorkersCopying) {
    pool.Run(parts.size(), [&](std::size_t p, unsigned) { copyPart(kept[parts[p].Lane], parts[p]); });
    return;
  }
  // With workers enough the copy runs on a thread beside the phases after
  // reading, which need no records: it is the memory's work more than the
  // processors', and one thread does most of it in the time those phases
  // take on all of them. The workers take the parts left once the records
  // are needed (ReadLines::AwaitRecords). The lanes go once all is copied.
  const std::size_t count = parts.size();
  auto copy = std::make_shared<SharedParts>(count, [copyPart, parts = std::move(parts), kept = std::move(kept),
                                                    owned = std::shared_ptr<Lanes>(std::move(owned))](std::size_t p) {
    copyPart(kept[parts[p].Lane], parts[p]);
  });
  out.CopyParts = copy;
  out.Copy.Start([copy] { copy->Take(); }, true);
}

/// Anything else, such as a pipe, is read by the calling thread, a batch
/// ahead of the workers.
void ReadBatches(LineReader &file, ChunkCollector &collector, std::vector<ChunkParser> &parsers, std::size_t chunkBytes,
                 ChunkObserver *observer) {
  if (chunkBytes == 0)
    chunkBytes = kDefaultChunkBytes;
  const std::size_t batchBytes = chunkBytes * kChunksPerWorker * parsers.size();
  Batch current, next;
  FillBatch(file, current, nullptr, 0, batchBytes);
  bool skipping = false;
  std::uint64_t sequence = 0; // of the batch's first chunk
  for (std::size_t batch = 0;; ++batch) {
    const BatchPlan plan = PlanBatch(current, skipping);
    const auto chunks = CutChunks(current.Bytes.get(), plan.From, plan.To, chunkBytes);
    // The overlong line after the batch's chunks, which no chunk holds.
    if (observer != nullptr && plan.Overlong)
      observer->Chunk({sequence + chunks.size(), {}, true, false}, 0);
    std::vector<ChunkResult> &results = collector.Results(batch, chunks.size());
    const char *bytes = current.Bytes.get();
    // The rest of an overlong line is looked through in larger steps.
    const std::size_t readBytes = skipping ? std::max(batchBytes, kSkipBytes) : batchBytes;
    collector.Parse(
        plan.To - plan.From, chunks.size(),
        [&](std::size_t c, unsigned worker) {
          results[c].Worker = worker;
          parsers[worker].Parse(bytes + chunks[c].first, bytes + chunks[c].second, results[c]);
          if (observer != nullptr)
            observer->Chunk({sequence + c,
                             std::string_view(bytes + chunks[c].first, chunks[c].second - chunks[c].first), false,
                             results[c].EndsText},
                            worker);
        },
        [&] {
          if (!plan.Last)
            FillBatch(file, next, bytes + plan.Carry, current.Length - plan.Carry, readBytes);
        });
    if (collector.Take(results, chunks.size()) || plan.Last)
      return;
    sequence += chunks.size() + 1;
    std::swap(current, next);
  }
}

} // namespace

ReadLines ReadAcceptedLines(LineReader &file, WorkerPool &pool, const LoadOptions &options) {
  ReadLines read;
  if (options.Observer != nullptr)
    options.Observer->Start(pool.size());
  if (file.CanReadRawAt()) {
    ReadLanes(file, pool, options, read);
    return read;
  }
  read.Parsers.assign(pool.size(), ChunkParser(options.WantNonStandardKeys));
  // Pages not used are never touched. The bytes the disk holds, not the
  // file's size: a file with holes has lines only where it has bytes, and
  // the store grows as records come.
  read.Records.Reserve(static_cast<std::size_t>(file.storedSize() / kShortestLineBytes));
  ChunkCollector collector(pool, read);
  ReadBatches(file, collector, read.Parsers, options.ChunkBytes, options.Observer);
  collector.Finish();
  return read;
}

} // namespace zetrovan::detail
