// Which lines of a zip-code database are used, and what is kept of each.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "zipdb/interning.h"
#include "zipdb/loaddetails.h"
#include "zipdb/number.h"
#include "zipdb/workerpool.h"

namespace zetrovan::detail {

/// The fields of an accepted line.
struct ZipFields {
  std::string_view Zip, City, StateId;
  long double Lat = 0, Long = 0;
};

/// The tests of a zip-code line on its split fields, in the order that
/// decides which test rejects it.
bool AcceptZipFields(const std::vector<std::string_view> &fields, ZipFields &out);

/// The tests of AcceptZipFields but the type test; `fields` has at least 7
/// fields.
bool AcceptIgnoringType(const std::vector<std::string_view> &fields, ZipFields &out);

/// The form of a coordinate kept as short decimal digits: the count of
/// decimals, plus kNegative for a minus sign. kIrregular marks a record whose
/// coordinates are kept as values elsewhere.
inline constexpr std::uint8_t kNegative = 0x80;
inline constexpr std::uint8_t kIrregular = 0xFF;
/// The most digits kept in a record: all fit in 32 bits.
inline constexpr int kMaxShortDigits = 9;

/// An accepted line in 16 bytes: its name (City NUL StateId) id and its two
/// coordinates as the digits written, converted only when summed.
struct ZipRecord {
  std::uint32_t Name;
  std::uint32_t Lat;  // digits, or with kIrregular the index of the location
  std::uint32_t Long; // digits
  std::uint8_t LatForm;
  std::uint8_t LongForm;
};

/// The value of digits kept with `form` (not kIrregular); the same bits as
/// ConvertNumber on the text they came from.
inline long double CoordinateValue(std::uint32_t digits, std::uint8_t form) {
  return ShortDecimalValue((form & kNegative) != 0, digits, form & ~unsigned{kNegative});
}

/// Reads a number of the plain form [-]digits[.digits] with at most
/// kMaxShortDigits digits in all from [p, end) into `digits` and `form`;
/// false for anything else (which ConvertNumber may still accept).
inline bool ParseShortCoordinate(const char *p, const char *end, std::uint32_t &digits, std::uint8_t &form) {
  std::uint8_t sign = 0;
  if (p != end && *p == '-') {
    sign = kNegative;
    ++p;
  }
  std::uint32_t value = 0;
  int count = 0;
  int decimals = 0;
  for (; p != end && static_cast<unsigned char>(*p - '0') < 10; ++p, ++count)
    value = value * 10 + static_cast<std::uint32_t>(*p - '0');
  if (p != end && *p == '.') {
    for (++p; p != end && static_cast<unsigned char>(*p - '0') < 10; ++p, ++count, ++decimals)
      value = value * 10 + static_cast<std::uint32_t>(*p - '0');
  }
  if (p != end || count == 0 || count > kMaxShortDigits)
    return false;
  digits = value;
  form = static_cast<std::uint8_t>(sign | decimals);
  return true;
}

/// The bytes after the end of a chunk that ChunkParser::Parse may read: it
/// looks at up to 128 bytes of a line at once.
inline constexpr std::size_t kParseReach = 128;

/// What one chunk of the text gave; the workers fill neighbouring results at once.
struct alignas(kCacheLineBytes) ChunkResult {
  unsigned Worker = 0;                       // whose name ids the records carry
  std::vector<ZipRecord> Records;            // the accepted lines in reading order
  std::vector<ZipLocation> Irregular;        // the coordinates of records marked kIrregular
  std::vector<std::uint32_t> OtherTypeNames; // distinct ids in the worker's OtherNames
  bool EndsText = false;                     // a Ctrl-Z ended the text in this chunk

  void Clear() {
    Records.clear();
    Irregular.clear();
    OtherTypeNames.clear();
    EndsText = false;
  }
};

/// One worker's part of reading: it parses chunks and interns their names
/// (City NUL StateId) in its own sets.
class alignas(kCacheLineBytes) ChunkParser {
public:
  explicit ChunkParser(bool wantOtherTypes) : wantOtherTypes_(wantOtherTypes) {}

  /// Parses the lines of [begin, end), where `begin` starts a line and `end`
  /// follows an LF or is the end of the text, into `out` (cleared first).
  /// The last line must end in an LF or end[0] must be a '\n', and
  /// kParseReach bytes after that must be readable. Lines run by the rules of LineReader: a CR is dropped,
  /// a Ctrl-Z ends the text (and the chunk), lines over kMaxLineBytes are
  /// skipped. Regular lines (seven double-quoted fields without quotes,
  /// commas or control bytes inside and plain short numbers) are taken apart
  /// at once; every other line goes through SplitFieldViews and
  /// AcceptZipFields.
  void Parse(const char *begin, const char *end, ChunkResult &out);

  TextSet Names;
  TextSet OtherNames;

private:
  /// The fast path; false when the line at `line` is not regular.
  bool ParseRegular(const char *line, const char *end, const char *&next, ChunkResult &out);
  /// The fast path for a regular line whose type is not STANDARD, with other
  /// types wanted: its name is noted when the general rules would note it;
  /// false when its numbers are for the general path to judge.
  bool ParseRegularOfOtherType(const char *const (&field)[7], const char *const (&fieldEnd)[7], std::string_view city,
                               std::string_view stateId, ChunkResult &out);
  /// Lists OtherNames' `id` among the chunk's names of other types, once a chunk.
  void NoteOtherTypeName(std::uint32_t id, ChunkResult &out);
  /// Every line by the general rules; returns where the next line starts.
  const char *ParseAnyLine(const char *line, const char *end, ChunkResult &out);
  std::uint32_t NameOf(std::string_view city, std::string_view stateId, TextSet &set);
  /// Starts a run of regular lines with one name at record `first`: the
  /// name's slot in Names is fetched while the lines of the run are parsed.
  void StartRun(std::string_view city, std::string_view stateId, std::size_t first);
  /// Interns the name of the open run, if any, and gives it to the run's
  /// records, those before `end`.
  void FinishRun(std::size_t end, ChunkResult &out);

  bool wantOtherTypes_;
  std::string scratch_;
  std::string name_;
  std::vector<std::string_view> fields_;
  std::vector<std::uint32_t> otherSeen_; // the chunk count when each other name was last listed
  std::uint32_t chunks_ = 0;
  // The name of the line before, while it is regular: most lines repeat it.
  // Its city and state fields are kept as the one run of bytes from the
  // city's first byte to the state's last, quotes and comma between them.
  std::string_view lastFields_;
  bool haveLast_ = false;
  // The same for the regular lines of other types, whose names go to
  // OtherNames and are noted once a chunk.
  std::string_view lastOtherFields_;
  bool haveLastOther_ = false;
  // The run of records with the name of the line before, named when the
  // next name comes: a name's slot may lie anywhere in Names' table, which
  // outgrows the caches, and parsing the lines in between hides the wait
  // for it.
  std::string runName_;
  std::uint64_t runHash_ = 0;
  std::size_t runFirst_ = 0;
  bool runOpen_ = false;
};

} // namespace zetrovan::detail
