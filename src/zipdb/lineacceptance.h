// Which lines of a zip-code database are used, and what is kept of each.
#pragma once

#include <array>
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
  /// Starts a run of regular lines with one name at record `first` (the
  /// run before it ended): its name is interned some runs later, while the
  /// lines in between are parsed.
  void StartRun(std::string_view city, std::string_view stateId, std::size_t first, ChunkResult &out);
  /// Ends the open run, if any, before record `end`.
  void EndRun(std::size_t end);
  /// Interns the name of the oldest pending run, which has ended, and gives
  /// it to the run's records.
  void NameOldestRun(ChunkResult &out);
  /// Ends the open run before `end` and names every pending run, in order.
  void FinishRuns(std::size_t end, ChunkResult &out);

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
  // The runs of records with one name each, named kRunsAhead runs after
  // they start: a name's slot may lie anywhere in Names' table, and its text
  // anywhere in Names' texts, both of which outgrow the caches on a file
  // where the city changes from line to line. The slot, then the text's
  // ends, then its bytes are fetched a few runs apart, while the lines in
  // between are parsed, and the name is interned once all are at hand.
  // Names still get their ids in the order in which they first come.
  static constexpr std::size_t kRunsAhead = 16;
  static constexpr std::size_t kEndsBehind = 5;   // runs after its start that a run's text's ends are fetched
  static constexpr std::size_t kBytesBehind = 10; // and its bytes
  // While a parser has fewer names, its table and texts stay in a core's own
  // caches, and each run is named as the next one starts.
  static constexpr std::size_t kFewNames = std::size_t{1} << 12;
  struct PendingRun {
    std::string Name; // City NUL StateId
    std::uint64_t Hash = 0;
    std::size_t First = 0; // its records [First, End)
    std::size_t End = 0;
  };
  std::array<PendingRun, kRunsAhead> runs_;
  std::size_t runsBegin_ = 0; // the pending runs are [runsBegin_, runsEnd_), counted
  std::size_t runsEnd_ = 0;
  bool runOpen_ = false; // the last pending run has no End yet
};

} // namespace zetrovan::detail
