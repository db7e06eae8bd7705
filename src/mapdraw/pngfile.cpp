// The PNG file of an opaque map picture: rows filtered on all threads, then compressed on one.
#include "mapdraw/pngfile.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <limits>
#include <thread>
#include <vector>

#include <QColorSpace>
#include <QImage>
#include <zlib.h>

#include "zipdb/workerpool.h"

namespace zetrovan {

namespace {

constexpr std::size_t kIdatBytes = 8192; // the library's buffer, one IDAT chunk each time it fills
constexpr std::size_t kSmallestFullWindow = 16384;

enum Filter : unsigned { kNone = 0, kSub = 1, kUp = 2, kAverage = 3, kPaeth = 4 };
constexpr unsigned kBitOf[] = {0x08, 0x10, 0x20, 0x40, 0x80};
constexpr unsigned kAllFilters = 0xF8;

void AppendWord(std::string &out, std::uint32_t value) {
  const char bytes[] = {static_cast<char>(value >> 24), static_cast<char>(value >> 16), static_cast<char>(value >> 8),
                        static_cast<char>(value)};
  out.append(bytes, 4);
}

void AppendChunk(std::string &out, const char (&type)[5], const char *data, std::size_t size) {
  AppendWord(out, static_cast<std::uint32_t>(size));
  const std::size_t start = out.size();
  out.append(type, 4);
  out.append(data, size);
  const uLong crc =
      crc32(0, reinterpret_cast<const Bytef *>(out.data() + start), static_cast<uInt>(out.size() - start));
  AppendWord(out, static_cast<std::uint32_t>(crc));
}

/// How much a filtered byte weighs in the choice: its magnitude as a signed byte.
inline unsigned Weight(unsigned char value) { return value < 128 ? value : 256u - value; }

inline unsigned char PaethPredictor(int left, int up, int upLeft) {
  const int estimate = left + up - upLeft;
  const int toLeft = std::abs(estimate - left), toUp = std::abs(estimate - up), toUpLeft = std::abs(estimate - upLeft);
  if (toLeft <= toUp && toLeft <= toUpLeft)
    return static_cast<unsigned char>(left);
  return static_cast<unsigned char>(toUp <= toUpLeft ? up : upLeft);
}

/// One image row as the file's RGBA bytes, from premultiplied pixels that are all opaque
/// (so that their colours are those unpremultiplied); false when a pixel is not.
bool RgbaRow(const QRgb *pixels, int width, unsigned char *out) {
  for (int x = 0; x < width; ++x) {
    const QRgb pixel = pixels[x];
    if (qAlpha(pixel) != 255)
      return false;
    out[4 * x] = static_cast<unsigned char>(qRed(pixel));
    out[4 * x + 1] = static_cast<unsigned char>(qGreen(pixel));
    out[4 * x + 2] = static_cast<unsigned char>(qBlue(pixel));
    out[4 * x + 3] = 255;
  }
  return true;
}

/// Writes the filter byte and the filtered bytes of `row` (with `prior` the row above, zeros
/// for the first) to `out`: of the filters in `filters`, the one whose weights sum least,
/// the first on a tie, None counted only beside others.
void FilterRow(const unsigned char *row, const unsigned char *prior, std::size_t bytes, unsigned filters,
               unsigned char *out) {
  constexpr std::size_t kPixel = 4;
  std::size_t sums[5] = {0, 0, 0, 0, 0};
  for (std::size_t i = 0; i < bytes; ++i) {
    const int left = i >= kPixel ? row[i - kPixel] : 0;
    const int up = prior[i];
    const int upLeft = i >= kPixel ? prior[i - kPixel] : 0;
    const int raw = row[i];
    sums[kNone] += Weight(static_cast<unsigned char>(raw));
    sums[kSub] += Weight(static_cast<unsigned char>(raw - left));
    sums[kUp] += Weight(static_cast<unsigned char>(raw - up));
    sums[kAverage] += Weight(static_cast<unsigned char>(raw - ((left + up) >> 1)));
    sums[kPaeth] += Weight(static_cast<unsigned char>(raw - PaethPredictor(left, up, upLeft)));
  }
  unsigned best = kNone;
  std::size_t least = std::numeric_limits<std::size_t>::max() - 256;
  if ((filters & kBitOf[kNone]) != 0 && filters != kBitOf[kNone])
    least = sums[kNone];
  for (unsigned filter = kSub; filter <= kPaeth; ++filter) {
    if (filters == kBitOf[filter]) {
      best = filter;
    } else if ((filters & kBitOf[filter]) != 0 && sums[filter] < least) {
      least = sums[filter];
      best = filter;
    }
  }
  out[0] = static_cast<unsigned char>(best);
  for (std::size_t i = 0; i < bytes; ++i) {
    const int left = i >= kPixel ? row[i - kPixel] : 0;
    const int up = prior[i];
    const int upLeft = i >= kPixel ? prior[i - kPixel] : 0;
    int predicted = 0;
    switch (best) {
    case kSub:
      predicted = left;
      break;
    case kUp:
      predicted = up;
      break;
    case kAverage:
      predicted = (left + up) >> 1;
      break;
    case kPaeth:
      predicted = PaethPredictor(left, up, upLeft);
      break;
    default:
      break;
    }
    out[1 + i] = static_cast<unsigned char>(row[i] - predicted);
  }
}

/// The zlib stream of `data` as the library makes it for filtered rows; nothing when zlib
/// cannot make it (no memory).
std::optional<std::string> Compress(const std::vector<unsigned char> &data) {
  z_stream stream{};
  if (deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15, 8, Z_FILTERED) != Z_OK)
    return std::nullopt;
  std::string compressed(deflateBound(&stream, static_cast<uLong>(data.size())), '\0');
  stream.next_in = const_cast<Bytef *>(data.data());
  stream.next_out = reinterpret_cast<Bytef *>(compressed.data());
  std::size_t inLeft = data.size(), outLeft = compressed.size();
  int status = Z_OK;
  while (status == Z_OK) {
    // zlib counts in 32 bits; its output does not depend on how the input is handed over.
    const uInt in = static_cast<uInt>(std::min<std::size_t>(inLeft, std::numeric_limits<uInt>::max()));
    const uInt out = static_cast<uInt>(std::min<std::size_t>(outLeft, std::numeric_limits<uInt>::max()));
    stream.avail_in = in;
    stream.avail_out = out;
    status = deflate(&stream, in == inLeft ? Z_FINISH : Z_NO_FLUSH);
    inLeft -= in - stream.avail_in;
    outLeft -= out - stream.avail_out;
  }
  deflateEnd(&stream);
  if (status != Z_STREAM_END)
    return std::nullopt;
  compressed.resize(compressed.size() - outLeft);
  return compressed;
}

} // namespace

std::optional<std::string> OpaquePngBytes(const QImage &image, unsigned threads) {
  const int width = image.width(), height = image.height();
  if (image.format() != QImage::Format_ARGB32_Premultiplied || width <= 0 || height <= 0 ||
      image.colorSpace().isValid() || !image.textKeys().isEmpty() || image.dotsPerMeterX() <= 0 ||
      image.dotsPerMeterY() <= 0)
    return std::nullopt;
  const std::size_t rowBytes = 4 * static_cast<std::size_t>(width);
  const std::size_t fileRow = rowBytes + 1;
  if (static_cast<std::size_t>(height) * fileRow <= kSmallestFullWindow)
    return std::nullopt;
  unsigned filters = kAllFilters;
  if (height == 1)
    filters &= ~(kBitOf[kUp] | kBitOf[kAverage] | kBitOf[kPaeth]);
  if (width == 1)
    filters &= ~(kBitOf[kSub] | kBitOf[kAverage] | kBitOf[kPaeth]);

  std::vector<unsigned char> filtered(static_cast<std::size_t>(height) * fileRow);
  std::atomic<bool> opaque = true;
  const auto filterRows = [&](std::size_t begin, std::size_t end) {
    std::vector<unsigned char> prior(rowBytes, 0), row(rowBytes);
    if (begin > 0 &&
        !RgbaRow(reinterpret_cast<const QRgb *>(image.constScanLine(static_cast<int>(begin - 1))), width, prior.data()))
      opaque = false;
    for (std::size_t y = begin; y < end && opaque; ++y) {
      if (!RgbaRow(reinterpret_cast<const QRgb *>(image.constScanLine(static_cast<int>(y))), width, row.data())) {
        opaque = false;
        break;
      }
      FilterRow(row.data(), prior.data(), rowBytes, filters, filtered.data() + y * fileRow);
      std::swap(row, prior);
    }
  };
  if (threads == 0)
    threads = std::max(1u, std::thread::hardware_concurrency());
  // A thread per 64 rows at most: a thread's start costs about what
  // filtering a few dozen rows of a map does.
  threads =
      static_cast<unsigned>(std::clamp<std::size_t>(static_cast<std::size_t>(height) / 64, 1, std::min(threads, 256u)));
  if (threads == 1) {
    filterRows(0, static_cast<std::size_t>(height));
  } else {
    detail::WorkerPool pool(threads);
    pool.RunRanges(static_cast<std::size_t>(height),
                   [&](std::size_t begin, std::size_t end, unsigned) { filterRows(begin, end); });
  }
  if (!opaque)
    return std::nullopt;
  const std::optional<std::string> compressed = Compress(filtered);
  if (!compressed)
    return std::nullopt;

  std::string file("\x89PNG\r\n\x1a\n", 8);
  std::string header;
  AppendWord(header, static_cast<std::uint32_t>(width));
  AppendWord(header, static_cast<std::uint32_t>(height));
  header.append({8, 6, 0, 0, 0}); // 8 bits a sample, RGBA, deflate, adaptive filters, not interlaced
  AppendChunk(file, "IHDR", header.data(), header.size());
  std::string resolution;
  AppendWord(resolution, static_cast<std::uint32_t>(image.dotsPerMeterX()));
  AppendWord(resolution, static_cast<std::uint32_t>(image.dotsPerMeterY()));
  resolution.push_back(1); // dots per metre
  AppendChunk(file, "pHYs", resolution.data(), resolution.size());
  file.reserve(file.size() + compressed->size() + (compressed->size() / kIdatBytes + 2) * 12);
  for (std::size_t at = 0; at < compressed->size(); at += kIdatBytes)
    AppendChunk(file, "IDAT", compressed->data() + at, std::min(kIdatBytes, compressed->size() - at));
  AppendChunk(file, "IEND", "", 0);
  return file;
}

} // namespace zetrovan
