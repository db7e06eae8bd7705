// Reading the database's lines by zip code, and lists of zip codes: one thread reads the lines in blocks, all of them
// cut and test them.
#include "spatial/ziplines.h"

#include <algorithm>
#include <atomic>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <thread>
#include <utility>

#include "model/text.h"
#include "textio/fields.h"
#include "textio/linecutting.h"
#include "zipdb/number.h"
#include "zipdb/workerpool.h"

namespace zetrovan {
namespace {

constexpr std::size_t kBlockBytes = std::size_t{8} << 20;

/// Appends the line `text` as a ZipLine.
void AddLine(std::string_view text, std::uint64_t number, std::vector<std::string_view> &fields,
             std::vector<ZipLine> &lines) {
  SplitFieldViews(text, fields);
  ZipLine &line = lines.emplace_back();
  line.Zip = fields[0];
  line.LineNumber = number;
  long double lat = 0, lon = 0;
  line.Verdict = JudgeZipFields(fields, lat, lon);
  const auto field = [&](std::size_t i) { return i < fields.size() ? std::string(fields[i]) : std::string(); };
  line.City = field(3);
  line.StateId = field(4);
  line.Type = field(6);
  // The tests convert the point last: an accepted line's is converted already, one rejected for
  // its point has none, and only the other verdicts leave the point to convert.
  if (line.Verdict == LineVerdict::kAccepted) {
    line.HasPoint = true;
    line.Lat = lat;
    line.Long = lon;
  } else {
    line.HasPoint = line.Verdict != LineVerdict::kLatitude && line.Verdict != LineVerdict::kLongitude &&
                    fields.size() > 2 && ConvertNumber(fields[1], line.Lat) && ConvertNumber(fields[2], line.Long);
  }
  if (!line.HasPoint)
    line.Lat = line.Long = 0;
}

/// The line as a ZipLine, when its first field is wanted.
bool TakeLine(std::string_view text, std::uint64_t number, const std::function<bool(std::string_view)> &wanted,
              std::vector<std::string_view> &fields, std::vector<ZipLine> &lines) {
  // Most lines are not asked for: their first field alone decides.
  std::string_view zip;
  if (!FirstFieldView(text, zip) || (wanted && !wanted(zip)))
    return false;
  AddLine(text, number, fields, lines);
  return true;
}

/// The id in `codes` of the line's first field; ZipCodeSet::kNone when it
/// has none or the set does not hold it. A field of digits alone, quoted or
/// not, that the line starts with is read where it stands, as FirstFieldView
/// would take it; any other line is left to FirstFieldView.
std::uint32_t CodeOfLine(std::string_view line, const ZipCodeSet &codes) {
  const std::size_t size = line.size();
  const bool quoted = size > 0 && line[0] == '"';
  const std::size_t first = quoted ? 1 : 0;
  std::size_t at = first;
  std::uint64_t value = 0;
  for (; at < size && at - first <= ZipCodeSet::kMostDigits; ++at) {
    const auto digit = static_cast<unsigned char>(line[at] - '0');
    if (digit > 9)
      break;
    value = value * 10 + digit;
  }
  const std::size_t digits = at - first;
  bool closed = !quoted;
  if (quoted && at < size && line[at] == '"') {
    closed = true;
    ++at;
  }
  if (digits >= 1 && digits <= ZipCodeSet::kMostDigits && closed && (at == size || line[at] == ','))
    return codes.FindNumber(value, static_cast<unsigned>(digits));
  std::string_view zip;
  return FirstFieldView(line, zip) ? codes.Find(zip) : ZipCodeSet::kNone;
}

/// Reads a text in blocks of whole lines by the line reader's rules: a
/// block ends after an LF (the text's last line may lack it), a Ctrl-Z ends
/// the text, and a line longer than the reader delivers stands in its block
/// as an empty line, its bytes dropped as they are read.
class LineBlocks {
public:
  explicit LineBlocks(LineReader &file) : file_(file) {}

  /// The next block into `raw`, whose memory serves every block, so that
  /// the bytes are copied once; empty at the end of the text.
  void Read(std::string &raw) {
    raw.clear();
    while (raw.empty() && !ended_) {
      raw.assign(carry_);
      carry_.clear();
      const std::size_t had = raw.size();
      raw.resize(had + kBlockBytes);
      raw.resize(had + file_.ReadRaw(raw.data() + had, kBlockBytes));
      if (const std::size_t stop = raw.find('\x1A', had); stop != std::string::npos) {
        raw.resize(stop);
        ended_ = true;
      } else if (raw.size() == had) {
        ended_ = true;
      }
      std::size_t from = 0;
      const bool skipped = skipping_;
      if (skipping_) {
        const std::size_t lf = raw.find('\n');
        if (lf == std::string::npos && !ended_) {
          raw.clear();
          continue; // still inside the long line
        }
        skipping_ = false;
        from = lf == std::string::npos ? raw.size() : lf + 1;
      }
      const std::size_t lastLf = raw.rfind('\n');
      const std::size_t cut = ended_ ? raw.size() : lastLf == std::string::npos || lastLf < from ? from : lastLf + 1;
      carry_.assign(raw, cut, std::string::npos);
      raw.resize(cut);
      if (skipped)
        raw.replace(0, from, 1, '\n'); // the long line, as one empty line
      if (carry_.size() > kMaxLineBytes) {
        carry_.clear();
        skipping_ = true;
      }
      if (ended_ && skipping_) {
        raw += '\n';
        skipping_ = false;
      }
    }
  }

private:
  LineReader &file_;
  std::string carry_; // the start of a line that the last read cut
  bool skipping_ = false;
  bool ended_ = false;
};

/// Where piece `piece` of `pieces` of `bytes` starts: after the first LF at
/// or after its share of the bytes, so that every piece holds whole lines.
std::size_t PieceStart(std::string_view bytes, std::size_t piece, std::size_t pieces) {
  if (piece == 0)
    return 0;
  if (piece >= pieces)
    return bytes.size();
  const std::size_t share = bytes.size() * piece / pieces;
  if (share == 0)
    return 0;
  const std::size_t lf = bytes.find('\n', share - 1);
  return lf == std::string_view::npos ? bytes.size() : lf + 1;
}

/// Reads `file` in blocks, the calling thread reading the next while the
/// pool's workers cut this one, `pieces` pieces of whole lines a block:
/// cut(bytes, piece, worker, starts) for each piece, `starts` telling
/// whether it starts the block, then done(block) in the calling
/// thread, before the next block; done may take the block's bytes, which
/// then stay where they are.
template <class Cut, class Done>
void CutBlocks(LineReader &file, detail::WorkerPool &pool, std::size_t pieces, const Cut &cut, const Done &done) {
  LineBlocks blocks(file);
  auto current = std::make_unique<std::string>(), next = std::make_unique<std::string>();
  blocks.Read(*current);
  while (!current->empty()) {
    const std::string_view bytes = *current;
    pool.Run(
        pieces,
        [&](std::size_t piece, unsigned worker) {
          const std::size_t begin = PieceStart(bytes, piece, pieces);
          const std::size_t end = std::max(begin, PieceStart(bytes, piece + 1, pieces));
          cut(bytes.substr(begin, end - begin), piece, worker, begin == 0);
        },
        [&] { blocks.Read(*next); });
    done(current);
    if (current == nullptr)
      current = std::make_unique<std::string>();
    std::swap(current, next);
  }
}

} // namespace

ZipLineGatherer::ZipLineGatherer(std::function<bool(std::string_view zip)> wanted) : wanted_(std::move(wanted)) {}

ZipLineGatherer::ZipLineGatherer(const ZipCodeSet &codes) : codes_(&codes) {}

void ZipLineGatherer::Start(unsigned workers) { workers_.resize(std::max(workers, 1u)); }

void ZipLineGatherer::Chunk(const ObservedChunk &chunk, unsigned worker) {
  Worker &mine = workers_[worker];
  ChunkLines &lines = mine.chunks.emplace_back();
  lines.sequence = chunk.Sequence;
  lines.endsText = chunk.EndsText;
  std::string_view text = chunk.Text;
  // A Ctrl-Z ends the text: what follows it in the chunk is no line, nor the overlong line after.
  const std::size_t ctrlZ = chunk.EndsText ? text.find('\x1A') : std::string_view::npos;
  if (ctrlZ != std::string_view::npos)
    text = text.substr(0, ctrlZ);
  if (codes_ != nullptr) {
    // The lines wanted are found first, then made into ZipLines in a vector of their number, so
    // that none is moved as it grows. A line that lost its CRs is kept in a copy.
    mine.found.clear();
    mine.copies.clear();
    lines.count = CutLines(text, mine.scratch, [&](std::string_view line, std::uint64_t number) {
      const std::uint32_t id = CodeOfLine(line, *codes_);
      if (id == ZipCodeSet::kNone)
        return;
      const bool copied = line.empty() || line.data() == mine.scratch.data();
      const std::size_t offset = copied ? mine.copies.size() : static_cast<std::size_t>(line.data() - text.data());
      if (copied)
        mine.copies += line;
      mine.found.push_back({id, copied, number, offset, line.size()});
    });
    lines.lines.reserve(mine.found.size());
    lines.ids.reserve(mine.found.size());
    for (const Worker::Found &found : mine.found) {
      const std::string_view from = found.copied ? std::string_view(mine.copies) : text;
      AddLine(from.substr(found.offset, found.size), found.number, mine.fields, lines.lines);
      lines.ids.push_back(found.id);
    }
  } else {
    lines.count = CutLines(text, mine.scratch, [&](std::string_view line, std::uint64_t number) {
      TakeLine(line, number, wanted_, mine.fields, lines.lines);
    });
  }
  // The overlong line after the chunk is one empty line, which has no first field.
  if (chunk.OverlongLineAfter && ctrlZ == std::string_view::npos)
    ++lines.count;
}

std::vector<ZipLineGatherer::ChunkLines *> ZipLineGatherer::NumberedChunks(std::size_t &count) {
  std::vector<ChunkLines *> chunks;
  for (Worker &worker : workers_)
    for (ChunkLines &chunk : worker.chunks)
      chunks.push_back(&chunk);
  std::sort(chunks.begin(), chunks.end(),
            [](const ChunkLines *a, const ChunkLines *b) { return a->sequence < b->sequence; });
  // The load takes no chunk after one that a Ctrl-Z ends, though it may have shown some.
  const auto last = std::find_if(chunks.begin(), chunks.end(), [](const ChunkLines *chunk) { return chunk->endsText; });
  if (last != chunks.end())
    chunks.erase(last + 1, chunks.end());
  count = 0;
  std::uint64_t base = 1;
  for (ChunkLines *chunk : chunks) {
    chunk->base = base;
    base += chunk->count;
    count += chunk->lines.size();
  }
  return chunks;
}

std::vector<ZipLine> ZipLineGatherer::Take(Order order) {
  std::size_t total = 0;
  const std::vector<ChunkLines *> chunks = NumberedChunks(total);
  // Each line where it stands; by zip code, each carries the zip code's first eight bytes as a
  // number that orders as they do, so that only equal ones compare the texts.
  struct Position {
    std::uint64_t prefix = 0;
    ZipLine *line = nullptr;
  };
  std::vector<Position> positions;
  positions.reserve(total);
  for (ChunkLines *chunk : chunks) {
    for (ZipLine &line : chunk->lines) {
      line.LineNumber += chunk->base;
      std::uint64_t prefix = 0;
      if (order == Order::kByZip)
        for (std::size_t i = 0; i < 8; ++i)
          prefix = prefix << 8 | (i < line.Zip.size() ? static_cast<unsigned char>(line.Zip[i]) : 0u);
      positions.push_back({prefix, &line});
    }
  }
  if (order == Order::kByZip)
    std::sort(positions.begin(), positions.end(), [](const Position &a, const Position &b) {
      if (a.prefix != b.prefix)
        return a.prefix < b.prefix;
      if (const int texts = a.line->Zip.compare(b.line->Zip); texts != 0)
        return texts < 0;
      return a.line->LineNumber < b.line->LineNumber;
    });
  // Each line moved once.
  std::vector<ZipLine> lines;
  lines.reserve(positions.size());
  for (const Position &position : positions)
    lines.push_back(std::move(*position.line));
  workers_.clear();
  return lines;
}

ZipLinesByCode ZipLineGatherer::TakeByCode(unsigned threads) {
  if (codes_ == nullptr)
    throw std::logic_error("the lines by code are those of a gatherer of a set of zip codes");
  ZipLinesByCode taken;
  std::size_t total = 0;
  const std::vector<ChunkLines *> chunks = NumberedChunks(total);
  taken.ids_ = codes_->Ids();
  const std::uint32_t ids = taken.ids_;
  // A counting sort by id: each id's lines counted, the counts summed into where each id's lines
  // start, then each line put in its id's next place.
  std::vector<std::size_t> &starts = taken.starts_;
  starts.assign(std::size_t{ids} + 1, 0);
  detail::WorkerPool pool(threads == 0 ? std::max(1u, std::thread::hardware_concurrency()) : threads);
  pool.Run(chunks.size(), [&](std::size_t c, unsigned) {
    ChunkLines &chunk = *chunks[c];
    for (ZipLine &line : chunk.lines)
      line.LineNumber += chunk.base;
    for (const std::uint32_t id : chunk.ids)
      std::atomic_ref(starts[id]).fetch_add(1, std::memory_order_relaxed);
  });
  std::size_t at = 0;
  for (std::size_t &start : starts)
    at += std::exchange(start, at);
  std::vector<std::size_t> next(starts.begin(), starts.end() - 1);
  taken.lines_.resize(total);
  pool.Run(chunks.size(), [&](std::size_t c, unsigned) {
    const ChunkLines &chunk = *chunks[c];
    for (std::size_t i = 0; i < chunk.lines.size(); ++i)
      taken.lines_[std::atomic_ref(next[chunk.ids[i]]).fetch_add(1, std::memory_order_relaxed)] = &chunk.lines[i];
  });
  // The lines of an id came from the chunks in any order: in the order of the text again.
  pool.RunRanges(ids, [&](std::size_t begin, std::size_t end, unsigned) {
    for (std::size_t id = begin; id < end; ++id)
      if (starts[id + 1] - starts[id] > 1)
        std::sort(taken.lines_.begin() + static_cast<std::ptrdiff_t>(starts[id]),
                  taken.lines_.begin() + static_cast<std::ptrdiff_t>(starts[id + 1]),
                  [](const ZipLine *a, const ZipLine *b) { return a->LineNumber < b->LineNumber; });
  });
  // The lines stay where they were gathered.
  for (Worker &worker : workers_)
    for (ChunkLines &chunk : worker.chunks)
      taken.kept_.push_back(std::move(chunk.lines));
  workers_.clear();
  return taken;
}

std::vector<ZipLine> ReadZipLines(LineReader &file, const std::function<bool(std::string_view zip)> &wanted,
                                  unsigned threads) {
  if (threads == 0)
    threads = std::max(1u, std::thread::hardware_concurrency());
  std::vector<ZipLine> lines;
  std::vector<std::string_view> fields;
  std::string_view text;
  std::uint64_t number = 0;
  if (threads == 1) {
    while (file.ReadLine(text))
      TakeLine(text, ++number, wanted, fields, lines);
    file.Close();
    return lines;
  }
  // The calling thread reads the next block of raw bytes while the other
  // workers cut this one into lines by the reader's rules and test them.
  detail::WorkerPool pool(threads);
  const std::size_t pieces = std::size_t{pool.size()} * 4;
  std::vector<std::vector<ZipLine>> found(pieces);
  std::vector<std::uint64_t> counts(pieces);
  std::vector<std::vector<std::string_view>> split(pool.size());
  std::vector<std::string> scratch(pool.size());
  std::uint64_t base = 1;
  CutBlocks(
      file, pool, pieces,
      [&](std::string_view bytes, std::size_t piece, unsigned worker, bool) {
        found[piece].clear();
        // Numbered within the piece for now.
        counts[piece] = CutLines(bytes, scratch[worker], [&](std::string_view line, std::uint64_t lineNumber) {
          TakeLine(line, lineNumber, wanted, split[worker], found[piece]);
        });
      },
      [&](std::unique_ptr<std::string> &) {
        for (std::size_t piece = 0; piece < pieces; ++piece) {
          for (ZipLine &line : found[piece]) {
            line.LineNumber += base;
            lines.push_back(std::move(line));
          }
          base += counts[piece];
        }
      });
  file.Close();
  return lines;
}

ZipCodeList ReadZipCodes(LineReader &file, unsigned threads) {
  if (threads == 0)
    threads = std::max(1u, std::thread::hardware_concurrency());
  detail::WorkerPool pool(threads);
  const std::size_t pieces = std::size_t{pool.size()} * 4;
  // Each piece's codes, views of the block or of a copy of a line that lost its CRs.
  struct Piece {
    std::vector<std::string_view> codes;
    std::vector<std::unique_ptr<std::string>> copies;
  };
  std::vector<Piece> found(pieces);
  std::vector<std::string> scratch(pool.size());
  ZipCodeList list;
  bool first = true; // the block holds the text's first line
  CutBlocks(
      file, pool, pieces,
      [&](std::string_view bytes, std::size_t piece, unsigned worker, bool startsBlock) {
        // Filled where it is the worker's own, then put in its place: pieces side by side in the
        // array share cache lines, which every code added would take from the other workers.
        Piece mine = std::move(found[piece]);
        mine.codes.clear();
        CutLines(bytes, scratch[worker], [&](std::string_view line, std::uint64_t number) {
          if (first && startsBlock && number == 0 && line.starts_with("\xEF\xBB\xBF"))
            line.remove_prefix(3);
          line = Trim(line);
          if (line.empty())
            return;
          // A line that lost its CRs is in the worker's scratch, which the next such line reuses.
          const auto at = reinterpret_cast<std::uintptr_t>(line.data());
          const auto from = reinterpret_cast<std::uintptr_t>(scratch[worker].data());
          if (at >= from && at < from + scratch[worker].size())
            line = *mine.copies.emplace_back(std::make_unique<std::string>(line));
          mine.codes.push_back(line);
        });
        found[piece] = std::move(mine);
      },
      [&](std::unique_ptr<std::string> &block) {
        first = false;
        std::size_t more = 0;
        for (const Piece &mine : found)
          more += mine.codes.size();
        if (more == 0)
          return;
        list.codes.reserve(list.codes.size() + more);
        for (Piece &mine : found) {
          list.codes.insert(list.codes.end(), mine.codes.begin(), mine.codes.end());
          for (std::unique_ptr<std::string> &copy : mine.copies)
            list.kept.push_back(std::move(copy));
          mine.copies.clear();
        }
        list.kept.push_back(std::move(block));
      });
  file.Close();
  return list;
}

} // namespace zetrovan
