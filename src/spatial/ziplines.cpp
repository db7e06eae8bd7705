// Reading the database's lines by zip code: one thread reads the lines in batches, all of them test them.
#include "spatial/ziplines.h"

#include <algorithm>
#include <iterator>
#include <thread>

#include "textio/fields.h"
#include "zipdb/number.h"
#include "zipdb/workerpool.h"

namespace zetrovan {
namespace {

constexpr std::size_t kBlockBytes = std::size_t{8} << 20;

/// The line as a ZipLine, when its first field is wanted.
bool TakeLine(std::string_view text, std::uint64_t number, const std::function<bool(std::string_view)> &wanted,
              std::vector<std::string_view> &fields, std::vector<ZipLine> &lines) {
  // Most lines are not asked for: their first field alone decides.
  std::string_view zip;
  if (!FirstFieldView(text, zip) || (wanted && !wanted(zip)))
    return false;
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
  line.HasPoint = fields.size() > 2 && ConvertNumber(fields[1], line.Lat) && ConvertNumber(fields[2], line.Long);
  if (!line.HasPoint)
    line.Lat = line.Long = 0;
  return true;
}

/// Cuts `bytes` (whole lines, Ctrl-Z and all CRs still in) into lines by the
/// line reader's rules and gives each to take(line), returning their count.
template <class Take>
std::uint64_t CutLines(std::string_view bytes, std::string &scratch, const Take &take) {
  std::uint64_t count = 0;
  for (std::size_t at = 0; at < bytes.size(); ++count) {
    const std::size_t lf = std::min(bytes.find('\n', at), bytes.size());
    std::string_view line = bytes.substr(at, lf - at);
    at = lf + 1;
    if (line.size() > kMaxLineBytes) {
      line = {};
    } else if (const std::size_t cr = line.find('\r'); cr != std::string_view::npos && cr + 1 == line.size()) {
      line.remove_suffix(1); // the CR of a CRLF, the common case
    } else if (cr != std::string_view::npos) {
      scratch.assign(line, 0, cr);
      std::remove_copy(line.begin() + static_cast<std::ptrdiff_t>(cr), line.end(), std::back_inserter(scratch), '\r');
      line = scratch;
    }
    take(line, count);
  }
  return count;
}

} // namespace

ZipLineGatherer::ZipLineGatherer(std::function<bool(std::string_view zip)> wanted) : wanted_(std::move(wanted)) {}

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
  lines.count = CutLines(text, mine.scratch, [&](std::string_view line, std::uint64_t number) {
    TakeLine(line, number, wanted_, mine.fields, lines.lines);
  });
  // The overlong line after the chunk is one empty line, which has no first field.
  if (chunk.OverlongLineAfter && ctrlZ == std::string_view::npos)
    ++lines.count;
}

std::vector<ZipLine> ZipLineGatherer::Take(Order order) {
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
  // Each line where it stands, numbered; by zip code, each carries the zip code's first eight
  // bytes as a number that orders as they do, so that only equal ones compare the texts.
  struct Position {
    std::uint64_t prefix = 0;
    ZipLine *line = nullptr;
  };
  std::size_t total = 0;
  for (const ChunkLines *chunk : chunks)
    total += chunk->lines.size();
  std::vector<Position> positions;
  positions.reserve(total);
  std::uint64_t base = 1;
  for (ChunkLines *chunk : chunks) {
    for (ZipLine &line : chunk->lines) {
      line.LineNumber += base;
      std::uint64_t prefix = 0;
      if (order == Order::kByZip)
        for (std::size_t i = 0; i < 8; ++i)
          prefix = prefix << 8 | (i < line.Zip.size() ? static_cast<unsigned char>(line.Zip[i]) : 0u);
      positions.push_back({prefix, &line});
    }
    base += chunk->count;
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
  struct Block {
    std::string bytes; ///< Whole lines, each with its LF, the last perhaps without.
    std::uint64_t first = 0;
  };
  std::string carry; // the start of a line that the last read cut
  bool skipping = false, ended = false;
  const auto read = [&](Block &block) {
    block.bytes.clear();
    if (ended)
      return;
    // A line longer than the reader delivers is one empty line, and its bytes are dropped.
    // The block's own buffer takes the carried bytes and the read, so that
    // its memory serves every block and the bytes are copied once.
    std::string &raw = block.bytes;
    while (raw.empty() && !ended) {
      raw.assign(carry);
      carry.clear();
      const std::size_t had = raw.size();
      raw.resize(had + kBlockBytes);
      raw.resize(had + file.ReadRaw(raw.data() + had, kBlockBytes));
      if (const std::size_t stop = raw.find('\x1A', had); stop != std::string::npos) {
        raw.resize(stop);
        ended = true;
      } else if (raw.size() == had) {
        ended = true;
      }
      std::size_t from = 0;
      const bool skipped = skipping;
      if (skipping) {
        const std::size_t lf = raw.find('\n');
        if (lf == std::string::npos && !ended) {
          raw.clear();
          continue; // still inside the long line
        }
        skipping = false;
        from = lf == std::string::npos ? raw.size() : lf + 1;
      }
      const std::size_t lastLf = raw.rfind('\n');
      const std::size_t cut = ended ? raw.size() : lastLf == std::string::npos || lastLf < from ? from : lastLf + 1;
      carry.assign(raw, cut, std::string::npos);
      raw.resize(cut);
      if (skipped)
        raw.replace(0, from, 1, '\n'); // the long line, as one empty line
      if (carry.size() > kMaxLineBytes) {
        carry.clear();
        skipping = true;
      }
      if (ended && skipping) {
        raw += '\n';
        skipping = false;
      }
    }
  };
  detail::WorkerPool pool(threads);
  const std::size_t pieces = std::size_t{pool.size()} * 4;
  std::vector<std::vector<ZipLine>> found(pieces);
  std::vector<std::uint64_t> counts(pieces);
  std::vector<std::vector<std::string_view>> split(pool.size());
  std::vector<std::string> scratch(pool.size());
  Block current, next;
  current.first = 1;
  read(current);
  while (!current.bytes.empty()) {
    const std::string_view bytes = current.bytes;
    // Piece p starts after the first LF at or after its share of the bytes.
    const auto startOf = [&](std::size_t piece) -> std::size_t {
      if (piece == 0)
        return 0;
      const std::size_t share = bytes.size() * piece / pieces;
      if (piece == pieces || share == 0)
        return piece == pieces ? bytes.size() : 0;
      const std::size_t lf = bytes.find('\n', share - 1);
      return lf == std::string_view::npos ? bytes.size() : lf + 1;
    };
    pool.Run(
        pieces,
        [&](std::size_t piece, unsigned worker) {
          found[piece].clear();
          const std::size_t begin = startOf(piece);
          const std::size_t end = std::max(begin, startOf(piece + 1));
          // Numbered within the piece for now.
          counts[piece] = CutLines(bytes.substr(begin, end - begin), scratch[worker],
                                   [&](std::string_view line, std::uint64_t lineNumber) {
                                     TakeLine(line, lineNumber, wanted, split[worker], found[piece]);
                                   });
        },
        [&] { read(next); });
    std::uint64_t base = current.first;
    for (std::size_t piece = 0; piece < pieces; ++piece) {
      for (ZipLine &line : found[piece]) {
        line.LineNumber += base;
        lines.push_back(std::move(line));
      }
      base += counts[piece];
    }
    next.first = base;
    std::swap(current, next);
  }
  file.Close();
  return lines;
}

} // namespace zetrovan
