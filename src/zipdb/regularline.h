// The regular lines of a zip-code database, taken apart at once: seven
// double-quoted fields and short numbers, found and read a word or sixteen
// bytes at a time. The load's parser reads most lines this way, and the
// health check judges the same lines with the same scans.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "textio/linereader.h"
#include "zipdb/lineacceptance.h"
#include "zipdb/zipline.h"

namespace zetrovan::detail {

inline constexpr char kCtrlZ = 26;

#if defined(__SSE2__)
/// Where the bytes that a regular line cares about lie in the 16 bytes at
/// `p`: bit i for p[i].
struct BlockBits {
  unsigned Quotes, Commas, Lf;
  // CR, apostrophe, NUL and Ctrl-Z: a line with one is irregular, but for a
  // CR just before its LF.
  unsigned Odd;

  explicit BlockBits(const char *p) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
    const auto is = [&](char c) { return _mm_cmpeq_epi8(bytes, _mm_set1_epi8(c)); };
    const auto bits = [](__m128i found) { return static_cast<unsigned>(_mm_movemask_epi8(found)); };
    Quotes = bits(is('"'));
    Commas = bits(is(','));
    Lf = bits(is('\n'));
    Odd = bits(_mm_or_si128(_mm_or_si128(is('\r'), is('\'')), _mm_or_si128(is('\0'), is(kCtrlZ))));
  }
  unsigned Any() const { return Quotes | Commas | Lf | Odd; }
};
#endif

/// The first byte from `p` on that ends a regular field or makes a line
/// irregular: either quote character, the comma, CR, LF, NUL or Ctrl-Z. The
/// memory must hold one.
inline const char *FindSpecial(const char *p) {
#if defined(__SSE2__)
  for (;; p += 16)
    if (const unsigned any = BlockBits(p).Any(); any != 0)
      return p + __builtin_ctz(any);
#else
  while (*p != '"' && *p != '\'' && *p != ',' && *p != '\r' && *p != '\n' && *p != '\0' && *p != kCtrlZ)
    ++p;
  return p;
#endif
}

/// The fields of a regular line one at a time: `field` and `fieldEnd` are
/// where each one's text starts and ends, `next` where the next line starts.
inline bool FindFieldsOneByOne(const char *line, const char *end, const char *(&field)[7], const char *(&fieldEnd)[7],
                               const char *&next) {
  const char *p = line;
  for (int f = 0; f < 7; ++f) {
    if (*p != '"')
      return false;
    field[f] = p + 1;
    p = FindSpecial(p + 1);
    if (*p != '"')
      return false;
    fieldEnd[f] = p++;
    if (f < 6 && *p++ != ',')
      return false;
  }
  if (*p == '\r')
    ++p;
  // A line at the end of the text may have no LF; the '\n' after the chunk
  // stands in for it.
  if (*p != '\n' || p > end)
    return false;
  // A CR before the LF belongs to the line break, but counts as a byte of it.
  if (static_cast<std::size_t>(p - line) > kMaxLineBytes)
    return false;
  next = p + 1;
  return true;
}

/// What FindShortLineFields makes of a line.
enum class ShortLine { kNotRegular, kRegular, kLong };

#if defined(__SSE2__)
// A bit for each of the first 128 bytes of a line.
__extension__ typedef unsigned __int128 LineMask;

inline int LowestBit(LineMask mask) {
  const auto low = static_cast<std::uint64_t>(mask);
  return low != 0 ? __builtin_ctzll(low) : 64 + __builtin_ctzll(static_cast<std::uint64_t>(mask >> 64));
}

/// FindFieldsOneByOne for a line whose LF lies in its first 128 bytes, which
/// is judged at once from the places of its quotes and commas: it is regular
/// when its six commas each stand between two quotes, the only other quotes
/// open and close it, and nothing but a CR just before its LF is odd. kLong,
/// with nothing found, for a line without an LF there; the 128 bytes at
/// `line` must be readable.
inline ShortLine FindShortLineFields(const char *line, const char *end, const char *(&field)[7],
                                     const char *(&fieldEnd)[7], const char *&next) {
  // The line's blocks of 16 bytes up to the one with its LF, bit i for line[i].
  LineMask quotes = 0, commas = 0, odd = 0;
  int lf = -1;
  for (int block = 0; block < 8; ++block) {
    const int shift = 16 * block;
    const BlockBits bits(line + shift);
    quotes |= LineMask{bits.Quotes} << shift;
    commas |= LineMask{bits.Commas} << shift;
    odd |= LineMask{bits.Odd} << shift;
    if (bits.Lf != 0) {
      lf = shift + __builtin_ctz(bits.Lf);
      break;
    }
  }
  if (lf < 0)
    return ShortLine::kLong;
  // A line at the end of the text may have no LF; the '\n' after the chunk
  // stands in for it.
  if (line + lf > end)
    return ShortLine::kNotRegular;
  const LineMask one = 1;
  const int bodyEnd = lf > 0 && line[lf - 1] == '\r' ? lf - 1 : lf;
  if (bodyEnd < 2)
    return ShortLine::kNotRegular;
  const LineMask body = (one << bodyEnd) - 1;
  if ((odd & body) != 0)
    return ShortLine::kNotRegular;
  quotes &= body;
  commas &= body;
  if (quotes != (one | (one << (bodyEnd - 1)) | (commas << 1) | (commas >> 1)))
    return ShortLine::kNotRegular;
  // Six commas, and no two quotes in one place: each field's closing quote
  // comes after its opening one.
  int start = 1;
  for (int f = 0; f < 6; ++f) {
    if (commas == 0)
      return ShortLine::kNotRegular;
    const int at = LowestBit(commas);
    commas &= commas - 1;
    if (at <= start)
      return ShortLine::kNotRegular;
    field[f] = line + start;
    fieldEnd[f] = line + at - 1;
    start = at + 2;
  }
  if (commas != 0 || bodyEnd <= start)
    return ShortLine::kNotRegular;
  field[6] = line + start;
  fieldEnd[6] = line + bodyEnd - 1;
  next = line + lf + 1;
  return ShortLine::kRegular;
}

/// FindFieldsOneByOne for the same lines, a line with its LF in its first 128
/// bytes found at once.
inline bool FindFields(const char *line, const char *end, const char *(&field)[7], const char *(&fieldEnd)[7],
                       const char *&next) {
  const ShortLine found = FindShortLineFields(line, end, field, fieldEnd, next);
  return found == ShortLine::kLong ? FindFieldsOneByOne(line, end, field, fieldEnd, next)
                                   : found == ShortLine::kRegular;
}
#else
/// Without the scans of sixteen bytes, every line is for FindFieldsOneByOne.
inline ShortLine FindShortLineFields(const char *, const char *, const char *(&)[7], const char *(&)[7],
                                     const char *&) {
  return ShortLine::kLong;
}

inline bool FindFields(const char *line, const char *end, const char *(&field)[7], const char *(&fieldEnd)[7],
                       const char *&next) {
  return FindFieldsOneByOne(line, end, field, fieldEnd, next);
}
#endif

inline std::uint64_t Word(const char *p) {
  std::uint64_t word;
  std::memcpy(&word, p, 8);
  return word;
}

inline const std::uint64_t kStandardWord = Word(kStandardType.data());

#if defined(__SSE2__)
inline constexpr std::uint32_t kPowersOfTen[] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000, 100000000};

/// The value of up to eight decimal digits at `p` (`count` of them, 1 to 8),
/// read as one word; false unless all are digits. The eight bytes from `p`
/// must be readable.
inline bool EightDigitsValue(const char *p, int count, std::uint32_t &value) {
  constexpr std::uint64_t kZeros = 0x3030303030303030u;
  // The digits move to the word's high end, zeros fill in before them.
  std::uint64_t word = Word(p) << (8 * (8 - count));
  if (count < 8)
    word |= kZeros >> (8 * count);
  const std::uint64_t high = 0xF0F0F0F0F0F0F0F0u;
  if ((word & high) != kZeros || ((word + 0x0606060606060606u) & high) != kZeros)
    return false;
  word -= kZeros;
  word = word * 10 + (word >> 8);
  word = (((word & 0x000000FF000000FFu) * (100 + (std::uint64_t{1000000} << 32))) +
          (((word >> 16) & 0x000000FF000000FFu) * (1 + (std::uint64_t{10000} << 32)))) >>
         32;
  value = static_cast<std::uint32_t>(word);
  return true;
}
#endif

/// ParseShortCoordinate for a field of a regular line, whose point is found
/// in one look at the field and whose digits before and after it are each
/// converted as one word: the sixteen bytes after the sign must be readable.
inline bool ParseCoordinateOfLine(const char *begin, const char *end, std::uint32_t &digits, std::uint8_t &form) {
#if defined(__SSE2__)
  const char *p = begin;
  std::uint8_t sign = 0;
  if (p != end && *p == '-') {
    sign = kNegative;
    ++p;
  }
  const auto length = static_cast<int>(end - p);
  if (length == 0 || length > 16)
    return ParseShortCoordinate(begin, end, digits, form);
  const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
  const unsigned points =
      static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('.')))) & ((1u << length) - 1);
  const int whole = points != 0 ? __builtin_ctz(points) : length;
  const int decimals = points != 0 ? length - whole - 1 : 0;
  if (whole > 8 || decimals > 8)
    return ParseShortCoordinate(begin, end, digits, form);
  std::uint32_t wholeValue = 0;
  std::uint32_t fraction = 0;
  if (whole > 0 && !EightDigitsValue(p, whole, wholeValue))
    return false;
  if (decimals > 0 && !EightDigitsValue(p + whole + 1, decimals, fraction))
    return false;
  if (whole + decimals == 0 || whole + decimals > kMaxShortDigits)
    return false;
  digits = static_cast<std::uint32_t>(std::uint64_t{wholeValue} * kPowersOfTen[decimals] + fraction);
  form = static_cast<std::uint8_t>(sign | decimals);
  return true;
#else
  return ParseShortCoordinate(begin, end, digits, form);
#endif
}

} // namespace zetrovan::detail
