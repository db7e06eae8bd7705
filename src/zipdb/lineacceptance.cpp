// Which lines of a zip-code database are used, and what is kept of each.
#include "zipdb/lineacceptance.h"
#include "textio/fields.h"
#include "zipdb/zipline.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "textio/linereader.h"

namespace zetrovan::detail {
namespace {

constexpr char kCtrlZ = 26;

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
const char *FindSpecial(const char *p) {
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
bool FindFieldsOneByOne(const char *line, const char *end, const char *(&field)[7], const char *(&fieldEnd)[7],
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

#if defined(__SSE2__)
// A bit for each of the first 128 bytes of a line.
__extension__ typedef unsigned __int128 LineMask;

int LowestBit(LineMask mask) {
  const auto low = static_cast<std::uint64_t>(mask);
  return low != 0 ? __builtin_ctzll(low) : 64 + __builtin_ctzll(static_cast<std::uint64_t>(mask >> 64));
}

/// FindFieldsOneByOne for the same lines, but a line of less than 128 bytes
/// is judged at once from the places of its quotes and commas: it is regular
/// when its six commas each stand between two quotes, the only other quotes
/// open and close it, and nothing but a CR just before its LF is odd.
bool FindFields(const char *line, const char *end, const char *(&field)[7], const char *(&fieldEnd)[7],
                const char *&next) {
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
    return FindFieldsOneByOne(line, end, field, fieldEnd, next);
  // A line at the end of the text may have no LF; the '\n' after the chunk
  // stands in for it.
  if (line + lf > end)
    return false;
  const LineMask one = 1;
  const int bodyEnd = lf > 0 && line[lf - 1] == '\r' ? lf - 1 : lf;
  if (bodyEnd < 2)
    return false;
  const LineMask body = (one << bodyEnd) - 1;
  if ((odd & body) != 0)
    return false;
  quotes &= body;
  commas &= body;
  if (quotes != (one | (one << (bodyEnd - 1)) | (commas << 1) | (commas >> 1)))
    return false;
  // Six commas, and no two quotes in one place: each field's closing quote
  // comes after its opening one.
  int start = 1;
  for (int f = 0; f < 6; ++f) {
    if (commas == 0)
      return false;
    const int at = LowestBit(commas);
    commas &= commas - 1;
    if (at <= start)
      return false;
    field[f] = line + start;
    fieldEnd[f] = line + at - 1;
    start = at + 2;
  }
  if (commas != 0 || bodyEnd <= start)
    return false;
  field[6] = line + start;
  fieldEnd[6] = line + bodyEnd - 1;
  next = line + lf + 1;
  return true;
}
#else
bool FindFields(const char *line, const char *end, const char *(&field)[7], const char *(&fieldEnd)[7],
                const char *&next) {
  return FindFieldsOneByOne(line, end, field, fieldEnd, next);
}
#endif

std::uint64_t Word(const char *p) {
  std::uint64_t word;
  std::memcpy(&word, p, 8);
  return word;
}

const std::uint64_t kStandardWord = Word(kStandardType.data());

/// Whether two texts inside a chunk are equal, compared a word at a time:
/// up to seven bytes after either may be read (a line's later fields, or
/// the slack after the chunk).
bool SameShortText(std::string_view a, std::string_view b) {
  if (a.size() != b.size())
    return false;
  std::size_t i = 0;
  for (; i + 8 <= a.size(); i += 8)
    if (Word(a.data() + i) != Word(b.data() + i))
      return false;
  if (i == a.size())
    return true;
  const std::uint64_t tail = (std::uint64_t{1} << (8 * (a.size() - i))) - 1;
  return ((Word(a.data() + i) ^ Word(b.data() + i)) & tail) == 0;
}

#if defined(__SSE2__)
constexpr std::uint32_t kPowersOfTen[] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000, 100000000};

/// The value of up to eight decimal digits at `p` (`count` of them, 1 to 8),
/// read as one word; false unless all are digits. The eight bytes from `p`
/// must be readable.
bool EightDigitsValue(const char *p, int count, std::uint32_t &value) {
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
bool ParseCoordinateOfLine(const char *begin, const char *end, std::uint32_t &digits, std::uint8_t &form) {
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

/// A line's name as the sets keep it: City NUL StateId. Fields end at a
/// NUL, so it cannot occur in one.
void AssignName(std::string &name, std::string_view city, std::string_view stateId) {
  name.assign(city);
  name.push_back('\0');
  name.append(stateId);
}

} // namespace

namespace {

/// The fields of an accepted line into `out`.
bool Accepted(const std::vector<std::string_view> &fields, long double lat, long double lon, ZipFields &out) {
  out.Zip = fields[0];
  out.City = fields[3];
  out.StateId = fields[4];
  out.Lat = lat;
  out.Long = lon;
  return true;
}

} // namespace

bool AcceptZipFields(const std::vector<std::string_view> &fields, ZipFields &out) {
  long double lat = 0, lon = 0;
  return JudgeZipFields(fields, lat, lon) == LineVerdict::kAccepted && Accepted(fields, lat, lon, out);
}

bool AcceptIgnoringType(const std::vector<std::string_view> &fields, ZipFields &out) {
  long double lat = 0, lon = 0;
  return JudgeZipFields(fields, lat, lon, false) == LineVerdict::kAccepted && Accepted(fields, lat, lon, out);
}

std::uint32_t ChunkParser::NameOf(std::string_view city, std::string_view stateId, TextSet &set) {
  AssignName(name_, city, stateId);
  return set.Intern(name_);
}

void ChunkParser::StartRun(std::string_view city, std::string_view stateId, std::size_t first, ChunkResult &out) {
  const std::size_t ahead = Names.size() < kFewNames ? 1 : kRunsAhead;
  while (runsEnd_ - runsBegin_ >= ahead)
    NameOldestRun(out);
  PendingRun &run = runs_[runsEnd_ % kRunsAhead];
  AssignName(run.Name, city, stateId);
  run.Hash = HashText(run.Name);
  run.First = first;
  Names.Prefetch(run.Hash);
  ++runsEnd_;
  runOpen_ = true;
  if (ahead > 1) {
    const std::size_t pending = runsEnd_ - runsBegin_;
    if (pending > kEndsBehind)
      Names.PrefetchEnds(runs_[(runsEnd_ - 1 - kEndsBehind) % kRunsAhead].Hash);
    if (pending > kBytesBehind)
      Names.PrefetchBytes(runs_[(runsEnd_ - 1 - kBytesBehind) % kRunsAhead].Hash);
  }
}

void ChunkParser::EndRun(std::size_t end) {
  if (!runOpen_)
    return;
  runs_[(runsEnd_ - 1) % kRunsAhead].End = end;
  runOpen_ = false;
}

void ChunkParser::NameOldestRun(ChunkResult &out) {
  const PendingRun &run = runs_[runsBegin_ % kRunsAhead];
  const std::uint32_t id = Names.Intern(run.Name, run.Hash);
  for (std::size_t r = run.First; r < run.End; ++r)
    out.Records[r].Name = id;
  ++runsBegin_;
}

void ChunkParser::FinishRuns(std::size_t end, ChunkResult &out) {
  EndRun(end);
  while (runsBegin_ != runsEnd_)
    NameOldestRun(out);
}

void ChunkParser::Parse(const char *begin, const char *end, ChunkResult &out) {
  out.Clear();
  ++chunks_;
  haveLast_ = haveLastOther_ = false;
  const char *line = begin;
  while (line < end && !out.EndsText) {
    const char *next;
    if (!ParseRegular(line, end, next, out))
      next = ParseAnyLine(line, end, out);
    line = next;
  }
  FinishRuns(out.Records.size(), out);
}

bool ChunkParser::ParseRegular(const char *line, const char *end, const char *&next, ChunkResult &out) {
  const char *field[7];
  const char *fieldEnd[7];
  if (!FindFields(line, end, field, fieldEnd, next))
    return false;

  const std::string_view city(field[3], static_cast<std::size_t>(fieldEnd[3] - field[3]));
  const std::string_view stateId(field[4], static_cast<std::size_t>(fieldEnd[4] - field[4]));
  if (fieldEnd[6] - field[6] != 8 || Word(field[6]) != kStandardWord)
    return !wantOtherTypes_ || ParseRegularOfOtherType(field, fieldEnd, city, stateId, out);
  if (city.empty() || stateId.empty())
    return true;
  // The record is filled where it stays: one made beside it and copied
  // would be read back whole right after its parts were written.
  ZipRecord &record = out.Records.emplace_back();
  if (!ParseCoordinateOfLine(field[1], fieldEnd[1], record.Lat, record.LatForm) ||
      !ParseCoordinateOfLine(field[2], fieldEnd[2], record.Long, record.LongForm)) {
    out.Records.pop_back();
    return false;
  }
  // Fields hold no quotes or commas, so the run from the city to the state
  // (`CITY","ST`) is the same exactly when both are.
  const std::string_view fields(field[3], static_cast<std::size_t>(fieldEnd[4] - field[3]));
  if (!haveLast_ || !SameShortText(fields, lastFields_)) {
    const std::size_t first = out.Records.size() - 1;
    EndRun(first);
    StartRun(city, stateId, first, out);
    lastFields_ = fields;
    haveLast_ = true;
  }
  return true;
}

bool ChunkParser::ParseRegularOfOtherType(const char *const (&field)[7], const char *const (&fieldEnd)[7],
                                          std::string_view city, std::string_view stateId, ChunkResult &out) {
  if (city.empty() || stateId.empty())
    return true;
  // Short numbers that ParseCoordinateOfLine takes are numbers to
  // ConvertNumber too; anything else is for the general path to judge.
  std::uint32_t digits;
  std::uint8_t form;
  if (!ParseCoordinateOfLine(field[1], fieldEnd[1], digits, form) ||
      !ParseCoordinateOfLine(field[2], fieldEnd[2], digits, form))
    return false;
  const std::string_view fields(field[3], static_cast<std::size_t>(fieldEnd[4] - field[3]));
  if (!haveLastOther_ || !SameShortText(fields, lastOtherFields_)) {
    NoteOtherTypeName(NameOf(city, stateId, OtherNames), out);
    lastOtherFields_ = fields;
    haveLastOther_ = true;
  }
  return true;
}

void ChunkParser::NoteOtherTypeName(std::uint32_t id, ChunkResult &out) {
  if (id >= otherSeen_.size())
    otherSeen_.resize(id + 1, 0);
  if (otherSeen_[id] != chunks_) {
    otherSeen_[id] = chunks_;
    out.OtherTypeNames.push_back(id);
  }
}

const char *ChunkParser::ParseAnyLine(const char *line, const char *end, ChunkResult &out) {
  // Names keep the order in which they first come.
  FinishRuns(out.Records.size(), out);
  haveLast_ = false;
  const auto length = static_cast<std::size_t>(end - line);
  const char *newline = static_cast<const char *>(std::memchr(line, '\n', length));
  const char *stop = newline != nullptr ? newline : end;
  const char *next = newline != nullptr ? newline + 1 : end;
  if (const void *ctrlZ = std::memchr(line, kCtrlZ, static_cast<std::size_t>(stop - line))) {
    stop = static_cast<const char *>(ctrlZ);
    out.EndsText = true;
  }
  if (static_cast<std::size_t>(stop - line) > kMaxLineBytes)
    return next;
  std::string_view text(line, static_cast<std::size_t>(stop - line));
  if (text.find('\r') != std::string_view::npos) {
    scratch_.assign(text);
    std::erase(scratch_, '\r');
    text = scratch_;
  }
  SplitFieldViews(text, fields_);
  ZipFields accepted;
  if (AcceptZipFields(fields_, accepted)) {
    ZipRecord record;
    record.Name = NameOf(accepted.City, accepted.StateId, Names);
    const std::string_view lat = fields_[1];
    const std::string_view lon = fields_[2];
    if (!ParseShortCoordinate(lat.data(), lat.data() + lat.size(), record.Lat, record.LatForm) ||
        !ParseShortCoordinate(lon.data(), lon.data() + lon.size(), record.Long, record.LongForm)) {
      record.Lat = static_cast<std::uint32_t>(out.Irregular.size());
      record.Long = 0;
      record.LatForm = record.LongForm = kIrregular;
      out.Irregular.push_back({accepted.Lat, accepted.Long});
    }
    out.Records.push_back(record);
  } else if (wantOtherTypes_ && fields_.size() >= 7 && AcceptIgnoringType(fields_, accepted)) {
    NoteOtherTypeName(NameOf(accepted.City, accepted.StateId, OtherNames), out);
  }
  return next;
}

} // namespace zetrovan::detail

namespace zetrovan {

LineVerdict JudgeZipFields(const std::vector<std::string_view> &fields, long double &lat, long double &lon,
                           bool testType) {
  if (fields.size() < 7)
    return LineVerdict::kFields;
  if (testType && fields[6] != kStandardType)
    return LineVerdict::kType;
  if (fields[3].empty())
    return LineVerdict::kEmptyCity;
  if (fields[4].empty())
    return LineVerdict::kEmptyState;
  if (!ConvertNumber(fields[1], lat))
    return LineVerdict::kLatitude;
  if (!ConvertNumber(fields[2], lon))
    return LineVerdict::kLongitude;
  return LineVerdict::kAccepted;
}

} // namespace zetrovan
