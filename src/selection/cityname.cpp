// Normalised city names and their edit distance.
#include "selection/cityname.h"

#include <algorithm>
#include <array>
#include <numeric>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <vector>

#include "model/text.h"
#include "selection/decomposedname.h"

namespace zetrovan {
namespace {

/// The abbreviations written out, in their case-folded form.
struct Abbreviation {
  std::u32string_view Short, Long;
};
constexpr std::array<Abbreviation, 4> kAbbreviations{{
    {U"st", U"saint"},
    {U"ste", U"sainte"},
    {U"mt", U"mount"},
    {U"ft", U"fort"},
}};

void AppendWord(std::u32string &out, std::u32string_view word) {
  if (word.empty())
    return;
  if (!out.empty())
    out.push_back(U' ');
  for (const Abbreviation &abbreviation : kAbbreviations) {
    if (word == abbreviation.Short) {
      out.append(abbreviation.Long);
      return;
    }
  }
  out.append(word);
}

} // namespace

namespace {

/// The code points of `text`.
std::u32string CodePoints(const icu::UnicodeString &text) {
  std::u32string points;
  points.reserve(static_cast<std::size_t>(text.length()));
  for (int32_t i = 0; i < text.length(); i = text.moveIndex32(i, 1))
    points.push_back(static_cast<char32_t>(text.char32At(i)));
  return points;
}

} // namespace

std::u32string DecomposedName(std::string_view city, NameCase mapping) {
  const std::u16string decoded = DecodeText(city);
  icu::UnicodeString text(false, decoded.data(), static_cast<int32_t>(decoded.size()));
  if (mapping == NameCase::kFolded)
    text.foldCase();
  else
    text.toUpper(icu::Locale::getRoot());
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2 *nfd = icu::Normalizer2::getNFDInstance(status);
  if (U_SUCCESS(status)) {
    const icu::UnicodeString decomposed = nfd->normalize(text, status);
    if (U_SUCCESS(status))
      return CodePoints(decomposed);
  }
  return CodePoints(text);
}

std::u32string NormalizeCityName(std::string_view city) {
  std::u32string out;
  std::u32string word;
  for (const char32_t c : DecomposedName(city, NameCase::kFolded)) {
    if (u_charType(static_cast<UChar32>(c)) == U_NON_SPACING_MARK)
      continue;
    if (c == U'.' || u_isUWhiteSpace(static_cast<UChar32>(c)) || c < 0x20) {
      AppendWord(out, word);
      word.clear();
      continue;
    }
    word.push_back(c);
  }
  AppendWord(out, word);
  return out;
}

std::size_t EditDistance(std::u32string_view a, std::u32string_view b, std::size_t limit) {
  std::vector<std::size_t> row;
  return EditDistance(a, b, limit, row);
}

NameSketch SketchOf(std::u32string_view name) {
  NameSketch sketch;
  sketch.Length = name.size();
  for (const char32_t c : name) {
    std::uint8_t &count = sketch.Counts[static_cast<std::uint32_t>(c) & 31];
    if (count < 255)
      ++count;
  }
  return sketch;
}

std::size_t EditDistanceLowerBound(const NameSketch &a, const NameSketch &b) {
  const std::size_t lengths = a.Length > b.Length ? a.Length - b.Length : b.Length - a.Length;
  // What one side has beyond the other, class by class: counts capped at 255
  // only make the excess smaller, so the bound still holds.
#if defined(__SSE2__)
  std::size_t onlyA = 0, onlyB = 0;
  for (int half = 0; half < 2; ++half) {
    const __m128i x = _mm_load_si128(reinterpret_cast<const __m128i *>(a.Counts + 16 * half));
    const __m128i y = _mm_load_si128(reinterpret_cast<const __m128i *>(b.Counts + 16 * half));
    const __m128i zero = _mm_setzero_si128();
    const __m128i sumA = _mm_sad_epu8(_mm_subs_epu8(x, y), zero);
    const __m128i sumB = _mm_sad_epu8(_mm_subs_epu8(y, x), zero);
    onlyA += static_cast<std::size_t>(_mm_cvtsi128_si32(sumA) + _mm_extract_epi16(sumA, 4));
    onlyB += static_cast<std::size_t>(_mm_cvtsi128_si32(sumB) + _mm_extract_epi16(sumB, 4));
  }
#else
  std::size_t onlyA = 0, onlyB = 0;
  for (int i = 0; i < 32; ++i) {
    onlyA += a.Counts[i] > b.Counts[i] ? a.Counts[i] - b.Counts[i] : 0;
    onlyB += b.Counts[i] > a.Counts[i] ? b.Counts[i] - a.Counts[i] : 0;
  }
#endif
  return std::max({lengths, onlyA, onlyB});
}

std::size_t EditDistance(std::u32string_view a, std::u32string_view b, std::size_t limit,
                         std::vector<std::size_t> &row) {
  if (a.size() > b.size())
    std::swap(a, b);
  if (b.size() - a.size() > limit)
    return limit + 1;
  // No distance exceeds the longer length, and the sums below stay small.
  limit = std::min(limit, b.size());
  // A path of cost at most `limit` never leaves the band of cells within
  // `limit` of the diagonal, so only those are computed; every other cell
  // counts as over the limit.
  const std::size_t over = limit + 1;
  // One row of the distance table over the shorter text.
  row.assign(a.size() + 1, over);
  for (std::size_t i = 0; i <= std::min(a.size(), limit); ++i)
    row[i] = i;
  for (std::size_t j = 1; j <= b.size(); ++j) {
    const std::size_t first = j > limit ? j - limit : 0;
    const std::size_t last = std::min(a.size(), j + limit);
    std::size_t diagonal = first > 0 ? row[first - 1] : row[0];
    std::size_t rowMinimum = over;
    std::size_t i = first;
    if (first == 0) {
      row[0] = std::min(j, over);
      rowMinimum = row[0];
      i = 1;
    } else {
      // The cell left of the band is out of it from this row on.
      row[first - 1] = over;
    }
    for (; i <= last; ++i) {
      const std::size_t above = row[i];
      row[i] = std::min({above + 1, row[i - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1), over});
      diagonal = above;
      rowMinimum = std::min(rowMinimum, row[i]);
    }
    // Values never fall from one row to the next along a path.
    if (rowMinimum > limit)
      return limit + 1;
  }
  return row[a.size()];
}

} // namespace zetrovan
