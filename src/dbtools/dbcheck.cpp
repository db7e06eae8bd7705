// The health check of a zip-code database: what its lines give and which points look wrong.
//
// The check runs in the load's pass. Each worker of the load judges the
// lines of the chunks it parsed, a regular line with the same scans as the
// load's parser, and keeps 10 bytes of each accepted line: the digits of its
// coordinates and its zip code; what a line found on its own, and the texts
// and numbers of the rare line that do not fit there, are kept beside them.
// Once the load is done, the findings that need the whole file are made on
// all threads: the shared points from the points' hashes, which are counted
// in buckets, and the distances from each line's entry, which the load's
// members give.
#include "dbtools/dbcheck.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <string_view>
#include <thread>
#include <tuple>
#include <unordered_set>

#include <sys/mman.h>

#include "dbtools/statebounds.h"
#include "model/cityobj.h"
#include "model/distance.h"
#include "textio/fields.h"
#include "textio/linecutting.h"
#include "textio/linereader.h"
#include "zipdb/lineacceptance.h"
#include "zipdb/rawarray.h"
#include "zipdb/regularline.h"
#include "zipdb/workerpool.h"

namespace zetrovan {
namespace {

using detail::RawArray;
using detail::WorkerPool;

constexpr double kPi = 3.14159265358979323846;
constexpr char kCtrlZ = 26;

// What an accepted line found on its own, and how its texts are kept.
constexpr std::uint8_t kFlagImpossible = 1 << 0;
constexpr std::uint8_t kFlagAtZeroZero = 1 << 1;
constexpr std::uint8_t kFlagWrongSign = 1 << 2;
constexpr std::uint8_t kFlagOutsideBox = 1 << 3;
constexpr std::uint8_t kFlagFewDecimals = 1 << 4;
constexpr std::uint8_t kFlagOneDecimal = 1 << 5; // with kFlagFewDecimals: 1 decimal, else 0
constexpr std::uint8_t kFlagOdd = 1 << 6;        // the line's texts or point are in CheckedChunk::Odd

/// The zip codes kept as a number: up to five digits, leading zeros counted.
constexpr unsigned kMaxZipDigits = 5;
/// The forms of a chunk's coordinates (sign and decimals of both) that its
/// lines name by number; the number kIrregularForm says that the line's
/// point is kept in CheckedChunk::Odd.
constexpr unsigned kIrregularForm = 31;
/// Buckets of the points' hashes, by their top bits.
constexpr int kHashBucketBits = 10;
constexpr std::size_t kHashBuckets = std::size_t{1} << kHashBucketBits;
/// The bytes from a line's start that the judgement of a regular line may
/// read: its first 128, and the sixteen after a coordinate's sign there.
constexpr std::size_t kRegularReach = 160;
/// Fewer bytes than any accepted line has, its LF left out: the six commas
/// between its seven fields, the type STANDARD, and a byte each at least of
/// the city, the state and the two numbers.
constexpr std::size_t kShortestAcceptedLine = 6 + 2 + 2 + kStandardType.size();

/// The most accepted lines that `bytes` of text can hold: every one but the
/// last ends in an LF.
std::size_t MostAcceptedLines(std::size_t bytes) { return bytes / (kShortestAcceptedLine + 1) + 1; }

/// Chunks a worker formats at once in the report: the texts of a few
/// chunks each, and enough to even out chunks with many findings.
constexpr std::size_t kReportChunksPerWorker = 4;

/// An accepted line in 10 bytes: its coordinates as the digits written
/// (up to 27 bits of latitude and 28 of longitude), the number of their
/// forms among the chunk's, and its zip code. What the line found on its own
/// is kept beside it, for the few lines that found something.
class AcceptedLine {
public:
  static constexpr std::uint32_t kMostLatDigits = (std::uint32_t{1} << 27) - 1;
  static constexpr std::uint32_t kMostLongDigits = (std::uint32_t{1} << 28) - 1;

  std::uint32_t LatDigits() const { return static_cast<std::uint32_t>(Low() & kMostLatDigits); }
  std::uint32_t LongDigits() const { return static_cast<std::uint32_t>((Low() >> 27) & kMostLongDigits); }
  unsigned Form() const { return static_cast<unsigned>((Low() >> 55) & 31); }
  unsigned ZipDigits() const { return static_cast<unsigned>((Low() >> 60) & 7); }
  std::uint32_t Zip() const { // up to five digits
    std::uint16_t high;
    std::memcpy(&high, bytes_ + 8, 2);
    return static_cast<std::uint32_t>(Low() >> 63) | std::uint32_t{high} << 1;
  }
  void Set(std::uint32_t latDigits, std::uint32_t longDigits, unsigned form, std::uint32_t zip, unsigned zipDigits) {
    const std::uint64_t low = std::uint64_t{latDigits} | std::uint64_t{longDigits} << 27 | std::uint64_t{form} << 55 |
                              std::uint64_t{zipDigits} << 60 | std::uint64_t{zip & 1} << 63;
    const auto high = static_cast<std::uint16_t>(zip >> 1);
    std::memcpy(bytes_, &low, 8);
    std::memcpy(bytes_ + 8, &high, 2);
  }

private:
  std::uint64_t Low() const {
    std::uint64_t low;
    std::memcpy(&low, bytes_, 8);
    return low;
  }
  unsigned char bytes_[10];
};
static_assert(sizeof(AcceptedLine) == 10);

/// The accepted lines of one chunk, in a worker's LineSlab.
struct AcceptedLines {
  AcceptedLine *Lines = nullptr;
  std::uint32_t Count = 0;
  std::uint32_t Room = 0;

  std::uint32_t size() const { return Count; }
  AcceptedLine &operator[](std::size_t k) { return Lines[k]; }
  const AcceptedLine &operator[](std::size_t k) const { return Lines[k]; }
  AcceptedLine &emplace_back() {
    if (Count == Room)
      throw std::logic_error("more accepted lines than a chunk's bytes can hold");
    return Lines[Count++];
  }
};

/// The memory of a worker's accepted lines, in blocks of its own mapped from
/// the system: each chunk takes room for all of its lines and keeps what
/// its accepted ones use, so that nothing is copied or left unused, and the
/// lines that stay to the end of the check lie apart from what the load
/// allocates and frees meanwhile.
class LineSlab {
public:
  LineSlab() = default;
  LineSlab(const LineSlab &) = delete;
  LineSlab &operator=(const LineSlab &) = delete;
  ~LineSlab() {
    for (const auto &[block, bytes] : blocks_)
      ::munmap(block, bytes);
  }

  /// Room for `count` lines; Keep says how many of them are used.
  AcceptedLine *Take(std::size_t count) {
    if (count > left_) {
      const std::size_t bytes = std::max(kBlockBytes, count * sizeof(AcceptedLine));
      void *block = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
      if (block == MAP_FAILED)
        throw std::bad_alloc();
      blocks_.emplace_back(block, bytes);
      next_ = static_cast<AcceptedLine *>(block);
      left_ = bytes / sizeof(AcceptedLine);
    }
    return next_;
  }
  void Keep(std::size_t count) {
    next_ += count;
    left_ -= count;
  }

private:
  /// Pages that are never written cost nothing but their addresses.
  static constexpr std::size_t kBlockBytes = std::size_t{16} << 20;
  std::vector<std::pair<void *, std::size_t>> blocks_;
  AcceptedLine *next_ = nullptr;
  std::size_t left_ = 0;
};

/// The texts and point of a line that AcceptedLine cannot hold: a zip code
/// that is not a short number, a point that is not short digits, or a city
/// and state that the entry's key does not give back.
struct OddLine {
  std::uint32_t Index; // among the chunk's accepted lines
  double Lat, Long;
  std::string Zip, City, StateId;
};

/// What the check keeps of one chunk of the text.
struct CheckedChunk {
  std::uint64_t Sequence = 0;
  bool EndsText = false;
  bool KeepsZeros = false;
  std::uint32_t Lines = 0;
  std::array<std::size_t, kRejections.size()> Rejected{};
  std::array<std::size_t, kFindingKinds.size()> Found{};
  std::vector<std::string> States;         // distinct
  std::vector<std::uint64_t> RejectedBits; // a bit for each line up to the last rejected one

  bool Rejects(std::uint32_t line) const {
    return (line >> 6) < RejectedBits.size() && ((RejectedBits[line >> 6] >> (line & 63)) & 1) != 0;
  }
  AcceptedLines Accepted;
  std::vector<std::pair<std::uint8_t, std::uint8_t>> Forms;  // latitude's and longitude's, by number
  std::vector<std::pair<std::uint32_t, std::uint8_t>> Flags; // of the lines that found something, by line
  std::vector<OddLine> Odd;                                  // by Index
  // Made once the load is done.
  std::size_t FirstLine = 0;
  std::size_t FirstAccepted = 0;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> Shared; // accepted line, zip codes on its point
  std::vector<std::pair<std::uint32_t, double>> Far;           // accepted line, km
};

/// Whether the decimal part of a number field that converts ends in a 0 ("40.750", "4.0E1").
bool HasTrailingZero(std::string_view field) {
  const std::size_t point = field.find('.');
  if (point == std::string_view::npos)
    return false;
  const std::size_t end = std::min(field.find_first_of("Ee"), field.size());
  return end > point + 1 && field[end - 1] == '0';
}

/// Whether the key of `city` and `stateId` gives them back: the city in its
/// 32 characters without trailing blanks, the state in its 2.
bool KeyGivesBack(std::string_view city, std::string_view stateId) {
  return city.size() <= kKeyCityWidth && !city.empty() && city.back() != ' ' && stateId.size() == kKeyStateWidth;
}

std::uint64_t Mix(std::uint64_t x) {
  x ^= x >> 30;
  x *= 0xbf58476d1ce4e5b9u;
  x ^= x >> 27;
  x *= 0x94d049bb133111ebu;
  return x ^ (x >> 31);
}

/// A point with +0 for -0, as points are compared.
std::pair<double, double> Normal(double lat, double lon) { return {lat + 0.0, lon + 0.0}; }

/// A coordinate by the decimal number it is: its digits without trailing
/// zeros, their decimals and its sign, zero with neither. Two coordinates
/// written with up to kMaxShortDigits digits are one point exactly when
/// their decimals are one number: the conversion rounds two different ones
/// at least a billionth apart to two values far fewer than a billionth
/// from each of them. Codes of other values have the top bit.
std::uint64_t DecimalCode(bool negative, std::uint32_t digits, unsigned decimals) {
  if (digits == 0)
    return 0;
  while (decimals > 0 && digits % 10 == 0) {
    digits /= 10;
    --decimals;
  }
  return std::uint64_t{digits} | std::uint64_t{decimals} << 32 | std::uint64_t{negative} << 40;
}

/// The code of a coordinate that is kept as its value: a decimal's when
/// one of up to kMaxShortDigits digits converts to the very value, so that
/// it is the code of every line that writes that point as short digits.
std::uint64_t ValueCode(double value) {
  const bool negative = std::signbit(value);
  const long double size = std::fabs(static_cast<long double>(value));
  if (size < 1e9L) {
    long double scaled = size;
    for (unsigned decimals = 0; decimals <= static_cast<unsigned>(detail::kMaxShortDigits); ++decimals) {
      if (scaled >= 1e9L)
        break;
      const auto digits = static_cast<std::uint32_t>(std::nearbyint(scaled));
      if (static_cast<double>(ShortDecimalValue(negative, digits, decimals)) == value)
        return DecimalCode(negative, digits, decimals);
      scaled *= 10;
    }
  }
  std::uint64_t bits;
  std::memcpy(&bits, &value, 8);
  return bits | std::uint64_t{1} << 63;
}

/// An entry's mean as floats, within 6e-8 of the size of each coordinate.
struct NearMean {
  float Lat, Long;
};

/// A line's hash where its point is NaN, which no other point equals.
constexpr std::uint32_t kNoPoint = 0xFFFFFFFF;

/// The top 32 bits of the hash of a point's two codes, which the buckets
/// and their counts use; never kNoPoint.
std::uint32_t PointHash32(std::uint64_t latCode, std::uint64_t longCode) {
  return std::min(static_cast<std::uint32_t>(Mix(latCode ^ Mix(longCode + 0x9e3779b97f4a7c15u)) >> 32), kNoPoint - 1);
}

/// 10 to the 0 to kMaxShortDigits, and to the minus, each the double nearest.
constexpr std::uint64_t kWholePowers[] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000, 100000000, 1000000000};
constexpr double kTenths[] = {1, 1e-1, 1e-2, 1e-3, 1e-4, 1e-5, 1e-6, 1e-7, 1e-8, 1e-9};
static_assert(std::size(kTenths) == detail::kMaxShortDigits + 1 && std::size(kWholePowers) == std::size(kTenths));

/// The decimals of a short coordinate's form.
int FormDecimals(std::uint8_t form) { return static_cast<int>(form & ~unsigned{detail::kNegative}); }

/// The value of short digits as a double, within 2^-52 of its size of the
/// value the loader sums: the digits convert exactly, and the product rounds
/// once more than the power.
double NearValue(std::uint32_t digits, std::uint8_t form) {
  const double size = static_cast<double>(digits) * kTenths[FormDecimals(form)];
  return (form & detail::kNegative) != 0 ? -size : size;
}

std::size_t BucketOf(std::uint32_t hash) { return static_cast<std::size_t>(hash >> (32 - kHashBucketBits)); }

/// What accepted line `k` found on its own; `next` walks the flagged lines
/// with the calls, which come in rising order of `k`.
std::uint8_t FlagsOf(const CheckedChunk &chunk, std::uint32_t k, std::size_t &next) {
  while (next < chunk.Flags.size() && chunk.Flags[next].first < k)
    ++next;
  return next < chunk.Flags.size() && chunk.Flags[next].first == k ? chunk.Flags[next].second : 0;
}

/// A point that at least CheckOptions::SharedPointZips accepted lines give.
struct SharedPoint {
  double Lat = 0, Long = 0;
  std::size_t Zips = 0;
};

/// A lookup that does not slow the walk over the lines when nothing is kept.
template <class T>
const T *FindByIndex(const std::vector<T> &items, std::uint32_t index) {
  const auto at = std::lower_bound(items.begin(), items.end(), index,
                                   [](const T &item, std::uint32_t i) { return item.Index < i; });
  return at != items.end() && at->Index == index ? &*at : nullptr;
}

} // namespace

struct DatabaseChecker::State {
  CheckOptions Options;
  /// What each worker of the load uses for its chunks, on cache lines of its own.
  struct alignas(detail::kCacheLineBytes) Worker {
    std::vector<std::string_view> Fields;
    std::array<std::string_view, 7> Seven; // the fields the tests look at
    std::string BoxesState;                // the state of the last line, and its boxes
    std::span<const StateBox> Boxes = FindStateBoxes("");
    std::string Text;
    std::vector<std::unique_ptr<CheckedChunk>> Chunks;
    std::vector<std::uint64_t> SeenState; // a bit for each two-byte state met in the chunk
    std::vector<std::uint16_t> SeenStates;
    std::unordered_set<std::string> OtherStates; // of other lengths
    LineSlab *Slab = nullptr;
    std::array<std::uint8_t, 20 * 20> FormNumber; // by FormSlot of both forms: the chunk's number, or 0xFF
  };
  std::vector<Worker> Workers;
  std::vector<std::unique_ptr<LineSlab>> Slabs;      // the workers', which the chunks' lines are in
  std::vector<std::unique_ptr<CheckedChunk>> Chunks; // in reading order, once the load is done
  std::unique_ptr<WorkerPool> Pool;
  RawArray<std::uint32_t> LineEntry; // by accepted line
  const CityIndex *Index = nullptr;
  DatabaseCheck Counts;
  bool Counted = false;

  /// Judges a line as LineReader gives it.
  void CheckLine(std::string_view line, CheckedChunk &chunk, Worker &worker);
  /// Judges the line at `line` in the text when it is regular and its LF
  /// lies in its first 128 bytes, kRegularReach of which must be readable;
  /// false, with nothing judged, for any other line.
  bool CheckRegularLine(const char *line, const char *end, const char *&next, CheckedChunk &chunk, Worker &worker);
  /// The tests after the count of fields, on Worker::Seven.
  void CheckFields(bool standard, bool readAhead, CheckedChunk &chunk, Worker &worker);
  void Reject(LineVerdict verdict, CheckedChunk &chunk);
  void Accept(long double lat, long double lon, std::uint32_t latDigits, std::uint32_t longDigits, std::uint8_t latForm,
              std::uint8_t longForm, CheckedChunk &chunk, Worker &worker);
  void NoteState(std::string_view state, Worker &worker);
  void FinishStates(CheckedChunk &chunk, Worker &worker);
  std::pair<double, double> PointOf(const CheckedChunk &chunk, std::uint32_t k) const;
  /// PointOf within 1e-13° of each coordinate, for a line with a possible point.
  std::pair<double, double> NearPointOf(const CheckedChunk &chunk, std::uint32_t k) const;
  /// The hash of a line's point (PointHash32 of its codes), for one that is not NaN.
  std::uint32_t HashOf(const CheckedChunk &chunk, std::uint32_t k) const;
  /// Whether the point near (lat, lon) that NearPointOf gives lies surely
  /// within the limit of an entry's mean, given as floats: FarFromMean's
  /// first bound holds for it with room for the differences.
  bool SurelyNearMean(double lat, double lon, NearMean mean) const;
  void FindSharedPoints();
  bool FarFromMean(double lat, double lon, const CityIndexEntry &mean, double &km) const;
  void FindingsOf(const CheckedChunk &chunk, Finding &finding, const std::function<void(const Finding &)> &found) const;
};

/// The seven fields of a regular line, one of seven double-quoted fields
/// with no quote, apostrophe, comma or NUL inside: the texts between the
/// quotes, as SplitFieldViews gives them. False for any other line.
bool RegularFields(std::string_view line, std::array<std::string_view, 7> &fields) {
  const char *p = line.data();
  const char *const end = p + line.size();
  for (std::size_t f = 0; f < fields.size(); ++f) {
    if (p == end || *p != '"')
      return false;
    const char *q = ++p;
    while (q != end && *q != '"' && *q != ',' && *q != '\'' && *q != '\0')
      ++q;
    if (q == end || *q != '"')
      return false;
    fields[f] = std::string_view(p, static_cast<std::size_t>(q - p));
    p = q + 1;
    if (f + 1 < fields.size() && (p == end || *p++ != ','))
      return false;
  }
  return p == end;
}

/// Whether a coordinate field converts: short digits into `digits` and
/// `form`, any other number into `value` as ConvertNumber gives it, with the
/// form kIrregular. With `readAhead`, the sixteen bytes after the field's
/// sign may be read.
bool CoordinateOf(std::string_view field, bool readAhead, long double &value, std::uint32_t &digits,
                  std::uint8_t &form) {
  const char *const end = field.data() + field.size();
  if ((readAhead && detail::ParseCoordinateOfLine(field.data(), end, digits, form)) ||
      detail::ParseShortCoordinate(field.data(), end, digits, form))
    return true; // its value is CoordinateValue(digits, form), made where it is needed
  form = detail::kIrregular;
  return ConvertNumber(field, value);
}

void DatabaseChecker::State::CheckLine(std::string_view line, CheckedChunk &chunk, Worker &worker) {
  // The tests of JudgeZipFields in its order, on the fields SplitFieldViews
  // gives, which a regular line's quotes give at once.
  std::array<std::string_view, 7> &fields = worker.Seven;
  if (!RegularFields(line, fields)) {
    SplitFieldViews(line, worker.Fields);
    if (worker.Fields.size() < fields.size())
      return Reject(LineVerdict::kFields, chunk);
    std::copy_n(worker.Fields.begin(), fields.size(), fields.begin());
  }
  CheckFields(fields[6] == kStandardType, false, chunk, worker);
}

bool DatabaseChecker::State::CheckRegularLine(const char *line, const char *end, const char *&next, CheckedChunk &chunk,
                                              Worker &worker) {
  const char *field[7];
  const char *fieldEnd[7];
  if (detail::FindShortLineFields(line, end, field, fieldEnd, next) != detail::ShortLine::kRegular)
    return false;
  std::array<std::string_view, 7> &fields = worker.Seven;
  for (std::size_t f = 0; f < fields.size(); ++f)
    fields[f] = std::string_view(field[f], static_cast<std::size_t>(fieldEnd[f] - field[f]));
  CheckFields(fields[6].size() == kStandardType.size() && detail::Word(field[6]) == detail::kStandardWord, true, chunk,
              worker);
  return true;
}

void DatabaseChecker::State::CheckFields(bool standard, bool readAhead, CheckedChunk &chunk, Worker &worker) {
  const std::array<std::string_view, 7> &fields = worker.Seven;
  long double lat = 0, lon = 0;
  std::uint32_t latDigits = 0, longDigits = 0;
  std::uint8_t latForm = 0, longForm = 0;
  if (!standard)
    return Reject(LineVerdict::kType, chunk);
  if (fields[3].empty())
    return Reject(LineVerdict::kEmptyCity, chunk);
  if (fields[4].empty())
    return Reject(LineVerdict::kEmptyState, chunk);
  if (!CoordinateOf(fields[1], readAhead, lat, latDigits, latForm))
    return Reject(LineVerdict::kLatitude, chunk);
  if (!CoordinateOf(fields[2], readAhead, lon, longDigits, longForm))
    return Reject(LineVerdict::kLongitude, chunk);
  ++chunk.Lines;
  Accept(lat, lon, latDigits, longDigits, latForm, longForm, chunk, worker);
}

void DatabaseChecker::State::Reject(LineVerdict verdict, CheckedChunk &chunk) {
  const std::uint32_t number = chunk.Lines++;
  ++chunk.Rejected[RejectionRow(verdict)];
  if ((number >> 6) >= chunk.RejectedBits.size())
    chunk.RejectedBits.resize(chunk.RejectedBits.size() + (number >> 6) + 1, 0);
  chunk.RejectedBits[number >> 6] |= std::uint64_t{1} << (number & 63);
}

/// The slot of a short coordinate's form among the 20 there are.
unsigned FormSlot(std::uint8_t form) {
  return ((form & detail::kNegative) != 0 ? 10 : 0) + (form & ~unsigned{detail::kNegative});
}

void DatabaseChecker::State::Accept(long double lat, long double lon, std::uint32_t latDigits, std::uint32_t longDigits,
                                    std::uint8_t latForm, std::uint8_t longForm, CheckedChunk &chunk, Worker &worker) {
  const std::array<std::string_view, 7> &fields = worker.Seven;
  const std::string_view zip = fields[0], latText = fields[1], longText = fields[2], city = fields[3],
                         state = fields[4];
  const bool irregular = latForm == detail::kIrregular || longForm == detail::kIrregular;
  // A short coordinate has a trailing zero when its last decimal is one.
  const auto trailingZero = [](std::string_view text, std::uint8_t form) {
    return form == detail::kIrregular ? HasTrailingZero(text) : FormDecimals(form) > 0 && text.back() == '0';
  };
  chunk.KeepsZeros = chunk.KeepsZeros || trailingZero(latText, latForm) || trailingZero(longText, longForm);
  NoteState(state, worker);
  const std::uint32_t index = chunk.Accepted.size();
  std::uint8_t flags = 0;
  const auto found = [&](std::uint8_t flag, FindingKind kind) {
    flags |= flag;
    ++chunk.Found[static_cast<std::size_t>(kind)];
  };
  // Short digits are told possible, zero or inside a box from the digits,
  // and from their value as a double where it lies far enough from the
  // boxes' edges; only the rest need the value the loader sums.
  bool exactMade = false;
  const auto exact = [&] {
    if (exactMade)
      return;
    exactMade = true;
    if (latForm != detail::kIrregular)
      lat = detail::CoordinateValue(latDigits, latForm);
    if (longForm != detail::kIrregular)
      lon = detail::CoordinateValue(longDigits, longForm);
  };
  const auto within = [](long double value, std::uint32_t digits, std::uint8_t form, std::uint64_t most) {
    return form == detail::kIrregular ? std::fabs(value) <= static_cast<long double>(most)
                                      : digits <= most * kWholePowers[FormDecimals(form)];
  };
  const auto zero = [](long double value, std::uint32_t digits, std::uint8_t form) {
    return form == detail::kIrregular ? value == 0 : digits == 0;
  };
  if (!within(lat, latDigits, latForm, 90) || !within(lon, longDigits, longForm, 180)) {
    found(kFlagImpossible, FindingKind::kImpossible);
  } else if (zero(lat, latDigits, latForm) && zero(lon, longDigits, longForm)) {
    found(kFlagAtZeroZero, FindingKind::kAtZeroZero);
  } else {
    if (state != worker.BoxesState) {
      worker.BoxesState.assign(state);
      worker.Boxes = FindStateBoxes(state);
    }
    const std::span<const StateBox> boxes = worker.Boxes;
    const bool near = !irregular;
    const double nearLat = near ? NearValue(latDigits, latForm) : 0;
    const double nearLong = near ? NearValue(longDigits, longForm) : 0;
    const auto inBoxes = [&](bool negated) {
      if (const int told = near ? InStateBoxesNear(boxes, nearLat, negated ? -nearLong : nearLong) : -1; told >= 0)
        return told == 1;
      exact();
      return InStateBoxes(boxes, lat, negated ? -lon : lon);
    };
    const bool positive =
        longForm == detail::kIrregular ? lon > 0 : longDigits != 0 && (longForm & detail::kNegative) == 0;
    const bool inside = inBoxes(false);
    if (boxes.empty() ? positive : !inside && inBoxes(true))
      found(kFlagWrongSign, FindingKind::kWrongSignLongitude);
    else if (!boxes.empty() && !inside)
      found(kFlagOutsideBox, FindingKind::kOutsideStateBox);
  }
  const int decimals = irregular ? std::min(CoordinateDecimals(latText), CoordinateDecimals(longText))
                                 : std::min(FormDecimals(latForm), FormDecimals(longForm));
  if (decimals < kMinimumDecimals) {
    found(kFlagFewDecimals, FindingKind::kFewDecimals);
    if (decimals == 1)
      flags |= kFlagOneDecimal;
  }
  static_assert(kMinimumDecimals == 2, "kFlagOneDecimal tells the two counts below it apart");

  unsigned form = kIrregularForm;
  if (!irregular && latDigits <= AcceptedLine::kMostLatDigits && longDigits <= AcceptedLine::kMostLongDigits) {
    std::uint8_t &number = worker.FormNumber[FormSlot(latForm) * 20 + FormSlot(longForm)];
    if (number == 0xFF && chunk.Forms.size() < kIrregularForm) {
      number = static_cast<std::uint8_t>(chunk.Forms.size());
      chunk.Forms.emplace_back(latForm, longForm);
    }
    if (number != 0xFF)
      form = number;
  }
  std::uint32_t zipValue = 0;
  bool zipKept = zip.size() <= kMaxZipDigits;
  for (std::size_t i = 0; i < zip.size() && zipKept; ++i) {
    zipKept = zip[i] >= '0' && zip[i] <= '9';
    zipValue = zipValue * 10 + static_cast<std::uint32_t>(zip[i] - '0');
  }
  if (form == kIrregularForm || !zipKept || !KeyGivesBack(city, state)) {
    exact();
    flags |= kFlagOdd;
    chunk.Odd.push_back({index, static_cast<double>(lat), static_cast<double>(lon), std::string(zip), std::string(city),
                         std::string(state)});
  }
  chunk.Accepted.emplace_back().Set(form == kIrregularForm ? 0 : latDigits, form == kIrregularForm ? 0 : longDigits,
                                    form, zipKept ? zipValue : 0, zipKept ? static_cast<unsigned>(zip.size()) : 0);
  if (flags != 0)
    chunk.Flags.emplace_back(index, flags);
}

void DatabaseChecker::State::NoteState(std::string_view state, Worker &worker) {
  if (state.size() != 2) {
    worker.OtherStates.emplace(state);
    return;
  }
  const auto id =
      static_cast<std::uint16_t>(static_cast<unsigned char>(state[0]) << 8 | static_cast<unsigned char>(state[1]));
  std::uint64_t &word = worker.SeenState[id >> 6];
  const std::uint64_t bit = std::uint64_t{1} << (id & 63);
  if ((word & bit) == 0) {
    word |= bit;
    worker.SeenStates.push_back(id);
  }
}

void DatabaseChecker::State::FinishStates(CheckedChunk &chunk, Worker &worker) {
  for (const auto &[latForm, longForm] : chunk.Forms)
    worker.FormNumber[FormSlot(latForm) * 20 + FormSlot(longForm)] = 0xFF;
  for (const std::uint16_t id : worker.SeenStates) {
    worker.SeenState[id >> 6] = 0;
    chunk.States.push_back({static_cast<char>(id >> 8), static_cast<char>(id & 0xFF)});
  }
  worker.SeenStates.clear();
  for (const std::string &state : worker.OtherStates)
    chunk.States.push_back(state);
  worker.OtherStates.clear();
}

std::pair<double, double> DatabaseChecker::State::PointOf(const CheckedChunk &chunk, std::uint32_t k) const {
  const AcceptedLine &line = chunk.Accepted[k];
  if (line.Form() == kIrregularForm) {
    const OddLine *odd = FindByIndex(chunk.Odd, k);
    return {odd->Lat, odd->Long};
  }
  const auto [latForm, longForm] = chunk.Forms[line.Form()];
  return {static_cast<double>(detail::CoordinateValue(line.LatDigits(), latForm)),
          static_cast<double>(detail::CoordinateValue(line.LongDigits(), longForm))};
}

std::pair<double, double> DatabaseChecker::State::NearPointOf(const CheckedChunk &chunk, std::uint32_t k) const {
  // Digits below 2^28 convert exactly, and a product rounds once more: each
  // coordinate within 2^-52 of its size, below 180.
  const AcceptedLine &line = chunk.Accepted[k];
  if (line.Form() == kIrregularForm)
    return PointOf(chunk, k);
  const auto [latForm, longForm] = chunk.Forms[line.Form()];
  return {NearValue(line.LatDigits(), latForm), NearValue(line.LongDigits(), longForm)};
}

std::uint32_t DatabaseChecker::State::HashOf(const CheckedChunk &chunk, std::uint32_t k) const {
  const AcceptedLine &line = chunk.Accepted[k];
  if (line.Form() == kIrregularForm) {
    const auto [lat, lon] = PointOf(chunk, k);
    return PointHash32(ValueCode(lat), ValueCode(lon));
  }
  const auto [latForm, longForm] = chunk.Forms[line.Form()];
  const auto code = [](std::uint32_t digits, std::uint8_t form) {
    return DecimalCode((form & detail::kNegative) != 0, digits, static_cast<unsigned>(FormDecimals(form)));
  };
  return PointHash32(code(line.LatDigits(), latForm), code(line.LongDigits(), longForm));
}

bool DatabaseChecker::State::SurelyNearMean(double lat, double lon, NearMean mean) const {
  // FarFromMean's first bound grows by at most 112 km per degree that the
  // point or the mean moves. The point is within 1e-13° and the mean within
  // 6e-8 of its size, and the bound's own rounding is far smaller: the room
  // holds all three.
  constexpr double kKmPerDegree = static_cast<double>(kMeanEarthRadiusKm) * kPi / 180;
  const double meanLat = mean.Lat, meanLong = mean.Long;
  const double roomKm = 1e-3 + 3e-5 * (std::abs(meanLat) + std::abs(meanLong));
  double longitudes = std::fmod(std::abs(lon - meanLong), 360.0);
  longitudes = std::min(longitudes, 360 - longitudes);
  const double limitKm = static_cast<double>(Options.OutlierKm) * (1 - 1e-9);
  return kKmPerDegree * (std::abs(lat - meanLat) + longitudes) <= limitKm - roomKm;
}

bool DatabaseChecker::State::FarFromMean(double lat, double lon, const CityIndexEntry &mean, double &km) const {
  // Most zip codes lie well within the limit, and the exact distance costs
  // three extended-precision sines and cosines; a bound sorts them out
  // first. Along the meridian to the mean's latitude and then along its
  // parallel is a path at least as long as the great circle.
  constexpr double kKmPerDegree = static_cast<double>(kMeanEarthRadiusKm) * kPi / 180;
  const double meanLat = static_cast<double>(mean.Lat());
  double longitudes = std::fmod(std::abs(lon - static_cast<double>(mean.Long())), 360.0);
  longitudes = std::min(longitudes, 360 - longitudes);
  const double limitKm = static_cast<double>(Options.OutlierKm) * (1 - 1e-9);
  // The same path with a degree of longitude as long as one of latitude,
  // which no parallel's is, first: it spares most lines the cosine.
  if (kKmPerDegree * (std::abs(lat - meanLat) + longitudes) <= limitKm)
    return false;
  const double pathKm = kKmPerDegree * (std::abs(lat - meanLat) + longitudes * std::abs(std::cos(meanLat * kPi / 180)));
  if (pathKm <= limitKm)
    return false; // NaN and infinities go on to the exact distance
  const long double distance = GreatCircleDistanceKm(lat, lon, mean.Lat(), mean.Long());
  if (distance <= Options.OutlierKm)
    return false;
  km = static_cast<double>(distance);
  return true;
}

void DatabaseChecker::State::FindSharedPoints() {
  // The hashes of all points in buckets by their top bits, each bucket
  // counted on its own: a hash that enough points have marks candidates, whose points
  // are then counted exactly, bucket by bucket again. Equal points have equal
  // hashes, so a bucket holds every point equal to one of its own. NaN is no
  // point that another equals.
  WorkerPool &pool = *Pool;
  const std::size_t minimum = std::max<std::size_t>(Options.SharedPointZips, 1);
  const detail::ItemRanges ranges = detail::ItemRanges::For(pool, Chunks.size());
  std::vector<std::vector<std::size_t>> places(ranges.size(), std::vector<std::size_t>(kHashBuckets, 0));
  // Each pass makes the lines' hashes again from their digits, which costs
  // less than keeping them. Only a line whose point is not short digits can
  // be NaN.
  const auto hashOf = [&](const CheckedChunk &chunk, std::uint32_t k) {
    if (chunk.Accepted[k].Form() == kIrregularForm) {
      const auto [lat, lon] = PointOf(chunk, k);
      if (std::isnan(lat) || std::isnan(lon))
        return kNoPoint;
    }
    return HashOf(chunk, k);
  };
  const auto eachPoint = [&](std::size_t range, const auto &visit) {
    for (std::size_t c = ranges.Begin(range); c < ranges.End(range); ++c) {
      const CheckedChunk &chunk = *Chunks[c];
      for (std::uint32_t k = 0; k < chunk.Accepted.size(); ++k)
        if (const std::uint32_t hash = hashOf(chunk, k); hash != kNoPoint)
          visit(chunk, k, hash);
    }
  };
  // The first pass over the points also measures each from its entry's
  // mean, most of them from the means as floats, which lie closer together.
  const CityIndex &index = *Index;
  RawArray<NearMean> means(index.size());
  pool.RunRanges(index.size(), [&](std::size_t begin, std::size_t end, unsigned) {
    for (std::size_t e = begin; e < end; ++e)
      means[e] = {static_cast<float>(index[e].Lat()), static_cast<float>(index[e].Long())};
  });
  pool.Run(ranges.size(), [&](std::size_t range, unsigned) {
    for (std::size_t c = ranges.Begin(range); c < ranges.End(range); ++c) {
      CheckedChunk &chunk = *Chunks[c];
      std::size_t flagged = 0;
      for (std::uint32_t k = 0; k < chunk.Accepted.size(); ++k) {
        // A possible point near enough its mean needs neither its exact
        // value nor the exact distance; every other one is measured.
        const std::uint32_t entry = LineEntry[chunk.FirstAccepted + k];
        if ((FlagsOf(chunk, k, flagged) & kFlagImpossible) == 0) {
          const auto [nearLat, nearLong] = NearPointOf(chunk, k);
          double km = 0;
          if (!SurelyNearMean(nearLat, nearLong, means[entry])) {
            const auto [lat, lon] = PointOf(chunk, k);
            if (FarFromMean(lat, lon, index[entry], km))
              chunk.Far.emplace_back(k, km);
          }
        }
        if (const std::uint32_t hash = hashOf(chunk, k); hash != kNoPoint)
          ++places[range][BucketOf(hash)];
      }
    }
  });
  std::vector<std::size_t> bucketStart(kHashBuckets + 1, 0);
  for (std::size_t b = 0, place = 0; b < kHashBuckets; ++b) {
    bucketStart[b] = place;
    for (std::size_t r = 0; r < ranges.size(); ++r)
      place += std::exchange(places[r][b], place);
    bucketStart[b + 1] = place;
  }
  // Each bucket's hashes are counted in slots by their next bits first:
  // only a slot with enough of them can hold a candidate, and as a rule no
  // slot has, so that nothing is sorted. A bucket has about as many slots
  // as the largest bucket has hashes, and twice that.
  std::size_t largest = 0;
  for (std::size_t b = 0; b < kHashBuckets; ++b)
    largest = std::max(largest, bucketStart[b + 1] - bucketStart[b]);
  const int slotBits = std::clamp(static_cast<int>(std::bit_width(largest)) + 1, 1, 32 - kHashBucketBits);
  const std::uint32_t slotMask = (std::uint32_t{1} << slotBits) - 1;
  struct SlotCounts {
    std::vector<std::uint32_t> Counts;
    std::vector<std::uint32_t> Hashes;
  };
  std::vector<SlotCounts> slots(pool.size());
  std::vector<std::vector<std::uint32_t>> candidates(kHashBuckets);
  RawArray<std::uint32_t> hashes(bucketStart[kHashBuckets]);
  pool.Run(ranges.size(), [&](std::size_t range, unsigned) {
    std::vector<std::size_t> &next = places[range];
    eachPoint(range,
              [&](const CheckedChunk &, std::uint32_t, std::uint32_t hash) { hashes[next[BucketOf(hash)]++] = hash; });
  });
  pool.Run(kHashBuckets, [&](std::size_t b, unsigned worker) {
    const std::uint32_t *begin = hashes.begin() + bucketStart[b], *end = hashes.begin() + bucketStart[b + 1];
    if (static_cast<std::size_t>(end - begin) < minimum)
      return;
    std::vector<std::uint32_t> &counts = slots[worker].Counts;
    std::vector<std::uint32_t> &kept = slots[worker].Hashes;
    counts.assign(std::size_t{1} << slotBits, 0);
    for (const std::uint32_t *h = begin; h < end; ++h)
      ++counts[*h & slotMask];
    kept.clear();
    for (const std::uint32_t *h = begin; h < end; ++h)
      if (counts[*h & slotMask] >= minimum)
        kept.push_back(*h);
    std::sort(kept.begin(), kept.end());
    for (auto run = kept.begin(), stop = run; run < kept.end(); run = stop) {
      stop = std::find_if(run + 1, kept.end(), [&](std::uint32_t h) { return h != *run; });
      if (static_cast<std::size_t>(stop - run) >= minimum)
        candidates[b].push_back(*run);
    }
  });
  hashes = {};
  // Points that no other point shares leave no candidate, as a rule: the
  // lines need no second look for them.
  const bool anyCandidates =
      std::any_of(candidates.begin(), candidates.end(), [](const auto &c) { return !c.empty(); });
  // The candidates' points, by range and bucket.
  std::vector<std::vector<std::vector<std::pair<double, double>>>> points(
      anyCandidates ? ranges.size() : 0, std::vector<std::vector<std::pair<double, double>>>(kHashBuckets));
  pool.Run(points.size(), [&](std::size_t range, unsigned) {
    eachPoint(range, [&](const CheckedChunk &chunk, std::uint32_t k, std::uint32_t hash) {
      const std::vector<std::uint32_t> &bucket = candidates[BucketOf(hash)];
      if (!bucket.empty() && std::binary_search(bucket.begin(), bucket.end(), hash)) {
        const auto [lat, lon] = PointOf(chunk, k);
        points[range][BucketOf(hash)].push_back(Normal(lat, lon));
      }
    });
  });
  std::vector<std::vector<SharedPoint>> shared(kHashBuckets);
  pool.Run(anyCandidates ? kHashBuckets : 0, [&](std::size_t b, unsigned) {
    std::vector<std::pair<double, double>> all;
    for (std::size_t r = 0; r < points.size(); ++r) {
      all.insert(all.end(), points[r][b].begin(), points[r][b].end());
      points[r][b] = {};
    }
    std::sort(all.begin(), all.end());
    for (std::size_t begin = 0, end = 0; begin < all.size(); begin = end) {
      for (end = begin + 1; end < all.size() && all[end] == all[begin];)
        ++end;
      if (end - begin >= minimum)
        shared[b].push_back({all[begin].first, all[begin].second, end - begin});
    }
  });
  // Each line on a shared point, chunk by chunk, when there are any.
  pool.Run(anyCandidates ? Chunks.size() : 0, [&](std::size_t c, unsigned) {
    CheckedChunk &chunk = *Chunks[c];
    for (std::uint32_t k = 0; k < chunk.Accepted.size(); ++k) {
      const std::uint32_t hash = hashOf(chunk, k);
      if (hash != kNoPoint) {
        const auto [lat, lon] = PointOf(chunk, k);
        const std::pair<double, double> point = Normal(lat, lon);
        const std::vector<SharedPoint> &bucket = shared[BucketOf(hash)];
        if (!bucket.empty()) {
          const auto at = std::lower_bound(bucket.begin(), bucket.end(), point,
                                           [](const SharedPoint &p, const std::pair<double, double> &q) {
                                             return std::tie(p.Lat, p.Long) < std::tie(q.first, q.second);
                                           });
          if (at != bucket.end() && at->Lat == point.first && at->Long == point.second)
            chunk.Shared.emplace_back(k, static_cast<std::uint32_t>(at->Zips));
        }
      }
    }
  });
}

void DatabaseChecker::State::FindingsOf(const CheckedChunk &chunk, Finding &finding,
                                        const std::function<void(const Finding &)> &found) const {
  const CityIndex &index = *Index;
  const bool fewDecimals = !Counts.TrimsZeros;
  const std::uint8_t ownFindings =
      kFlagImpossible | kFlagAtZeroZero | kFlagWrongSign | kFlagOutsideBox | (fewDecimals ? kFlagFewDecimals : 0);
  // Most chunks have no finding: their lines need no walk.
  if (chunk.Shared.empty() && chunk.Far.empty() &&
      std::none_of(chunk.Flags.begin(), chunk.Flags.end(), [&](const std::pair<std::uint32_t, std::uint8_t> &line) {
        return (line.second & ownFindings) != 0;
      }))
    return;
  std::size_t shared = 0, far = 0, flagged = 0;
  std::uint32_t number = 0; // the line's in the chunk
  for (std::uint32_t k = 0; k < chunk.Accepted.size(); ++k, ++number) {
    while (chunk.Rejects(number))
      ++number;
    const AcceptedLine &line = chunk.Accepted[k];
    const bool isShared = shared < chunk.Shared.size() && chunk.Shared[shared].first == k;
    const bool isFar = far < chunk.Far.size() && chunk.Far[far].first == k;
    const std::uint8_t flags = FlagsOf(chunk, k, flagged);
    if ((flags & ownFindings) == 0 && !isShared && !isFar)
      continue;
    // The texts of the line, only for the lines that have a finding.
    finding.Line = chunk.FirstLine + number + 1;
    std::tie(finding.Lat, finding.Long) = PointOf(chunk, k);
    if ((flags & kFlagOdd) != 0) {
      const OddLine &odd = *FindByIndex(chunk.Odd, k);
      finding.Zip = odd.Zip;
      finding.City = odd.City;
      finding.StateId = odd.StateId;
    } else {
      finding.Zip.assign(line.ZipDigits(), '0');
      for (std::uint32_t zip = line.Zip(), d = line.ZipDigits(); d-- > 0; zip /= 10)
        finding.Zip[d] = static_cast<char>('0' + zip % 10);
      const std::string_view key = index[LineEntry[chunk.FirstAccepted + k]].Key();
      const std::string_view city = key.substr(0, kKeyCityWidth);
      finding.City.assign(city.substr(0, city.find_last_not_of(' ') + 1));
      finding.StateId.assign(key.substr(kKeyCityWidth));
    }
    const auto emit = [&](FindingKind kind) {
      finding.Kind = kind;
      found(finding);
    };
    finding.SharedZips = 0;
    finding.DistanceKm = 0;
    finding.Decimals = 0;
    if ((flags & kFlagImpossible) != 0)
      emit(FindingKind::kImpossible);
    if ((flags & kFlagAtZeroZero) != 0)
      emit(FindingKind::kAtZeroZero);
    if ((flags & kFlagWrongSign) != 0)
      emit(FindingKind::kWrongSignLongitude);
    if ((flags & kFlagOutsideBox) != 0)
      emit(FindingKind::kOutsideStateBox);
    if (isShared) {
      finding.SharedZips = chunk.Shared[shared++].second;
      emit(FindingKind::kSharedPoint);
      finding.SharedZips = 0;
    }
    if (isFar) {
      finding.DistanceKm = chunk.Far[far++].second;
      emit(FindingKind::kFarFromCityMean);
      finding.DistanceKm = 0;
    }
    if (fewDecimals && (flags & kFlagFewDecimals) != 0) {
      finding.Decimals = (flags & kFlagOneDecimal) != 0 ? 1 : 0;
      emit(FindingKind::kFewDecimals);
    }
  }
}

DatabaseChecker::DatabaseChecker(const CheckOptions &options) : state_(std::make_unique<State>()) {
  state_->Options = options;
}

DatabaseChecker::~DatabaseChecker() = default;

void DatabaseChecker::Attach(LoadOptions &load) {
  load.Observer = this;
  load.WantMemberLines = true;
}

void DatabaseChecker::Start(unsigned workers) {
  state_->Workers = std::vector<State::Worker>(workers);
  for (State::Worker &worker : state_->Workers) {
    worker.Slab = state_->Slabs.emplace_back(std::make_unique<LineSlab>()).get();
    worker.SeenState.assign(std::size_t{1} << 10, 0);
    worker.FormNumber.fill(0xFF);
  }
}

void DatabaseChecker::Chunk(const ObservedChunk &observed, unsigned worker) {
  State::Worker &own = state_->Workers.at(worker);
  auto chunk = std::make_unique<CheckedChunk>();
  chunk->Sequence = observed.Sequence;
  chunk->EndsText = observed.EndsText;
  // The lines by LineReader's rules, up to the Ctrl-Z that ends the text.
  std::string_view text = observed.Text;
  const std::size_t ctrlZ = observed.EndsText ? text.find(kCtrlZ) : std::string_view::npos;
  if (ctrlZ != std::string_view::npos)
    text = text.substr(0, ctrlZ);
  chunk->Accepted.Room = static_cast<std::uint32_t>(MostAcceptedLines(text.size()));
  chunk->Accepted.Lines = own.Slab->Take(chunk->Accepted.Room);
  const char *p = text.data();
  const char *const end = p + text.size();
  // A regular line far enough from the end is judged from its fields at
  // once; every other line as LineReader gives it.
  const char *const regularEnd = text.size() > kRegularReach ? end - kRegularReach : p;
  while (p < end) {
    if (p < regularEnd && state_->CheckRegularLine(p, end, p, *chunk, own))
      continue;
    std::string_view line;
    p = CutLine(p, end, own.Text, line);
    state_->CheckLine(line, *chunk, own);
  }
  // The overlong line after the text is one empty line, unless a Ctrl-Z came before it.
  if (observed.OverlongLineAfter && ctrlZ == std::string_view::npos)
    state_->CheckLine({}, *chunk, own);
  state_->FinishStates(*chunk, own);
  own.Slab->Keep(chunk->Accepted.size());
  own.Chunks.push_back(std::move(chunk));
}

DatabaseCheck DatabaseChecker::Count(ZipDatabase &loaded) {
  State &state = *state_;
  if (state.Counted)
    throw std::logic_error("the check counts once");
  state.Counted = true;
  ProgressSink *progress = state.Options.Progress;
  if (progress != nullptr)
    progress->Report(0);
  // The chunks in reading order, up to the one whose Ctrl-Z ended the text.
  std::vector<std::unique_ptr<CheckedChunk>> &chunks = state.Chunks;
  for (State::Worker &worker : state.Workers)
    for (std::unique_ptr<CheckedChunk> &chunk : worker.Chunks)
      chunks.push_back(std::move(chunk));
  state.Workers.clear();
  std::sort(chunks.begin(), chunks.end(), [](const auto &a, const auto &b) { return a->Sequence < b->Sequence; });
  const auto last = std::find_if(chunks.begin(), chunks.end(), [](const auto &chunk) { return chunk->EndsText; });
  if (last != chunks.end())
    chunks.erase(last + 1, chunks.end());

  DatabaseCheck &check = state.Counts;
  bool keepsZeros = false;
  std::unordered_set<std::string_view> states;
  for (const std::unique_ptr<CheckedChunk> &chunk : chunks) {
    chunk->FirstLine = check.Lines;
    chunk->FirstAccepted = check.Accepted;
    check.Lines += chunk->Lines;
    check.Accepted += chunk->Accepted.size();
    for (std::size_t r = 0; r < kRejections.size(); ++r)
      check.Rejected[r] += chunk->Rejected[r];
    for (std::size_t k = 0; k < kFindingKinds.size(); ++k)
      check.FindingCounts[k] += chunk->Found[k];
    keepsZeros = keepsZeros || chunk->KeepsZeros;
    states.insert(chunk->States.begin(), chunk->States.end());
  }
  check.States = states.size();
  check.Cities = loaded.Index().size();
  check.TrimsZeros = check.Accepted != 0 && !keepsZeros;
  if (check.TrimsZeros)
    check.FindingCounts[static_cast<std::size_t>(FindingKind::kFewDecimals)] = 0;

  // The load's details are needed for the lines' entries alone. What the
  // load freed stays in the heaps, where the check's arrays take it again.
  LoadDetails details = loaded.TakeDetails();
  const std::size_t entries = loaded.Index().size();
  if (details.MemberLines.size() != check.Accepted ||
      (check.Accepted != 0 &&
       (details.MemberStarts.size() != entries + 1 || details.MemberStarts.back() != check.Accepted)))
    throw std::logic_error("the check needs the load it saw, made with the lines of its entries");
  state.Index = &loaded.Index();
  state.Pool = std::make_unique<WorkerPool>(
      state.Options.Threads > 0 ? state.Options.Threads : std::max(1u, std::thread::hardware_concurrency()));
  WorkerPool &pool = *state.Pool;
  // Each line's entry, from the lines of each entry.
  state.LineEntry = RawArray<std::uint32_t>(check.Accepted);
  if (check.Accepted != 0)
    pool.RunRanges(entries, [&](std::size_t begin, std::size_t end, unsigned) {
      for (std::size_t e = begin; e < end; ++e)
        for (std::size_t m = details.MemberStarts[e]; m < details.MemberStarts[e + 1]; ++m)
          state.LineEntry[details.MemberLines[m]] = static_cast<std::uint32_t>(e);
    });
  // Gone before the arrays of the points come, which the check's peak of
  // memory would otherwise hold as well.
  details = LoadDetails();
  if (progress != nullptr)
    progress->Report(20);
  state.FindSharedPoints();
  for (const std::unique_ptr<CheckedChunk> &chunk : chunks) {
    check.FindingCounts[static_cast<std::size_t>(FindingKind::kSharedPoint)] += chunk->Shared.size();
    check.FindingCounts[static_cast<std::size_t>(FindingKind::kFarFromCityMean)] += chunk->Far.size();
  }
  if (progress != nullptr)
    progress->Report(100);
  return check;
}

void DatabaseChecker::Report(const std::function<void(const Finding &, std::string &)> &format,
                             const std::function<void(std::string_view)> &write) {
  State &state = *state_;
  if (!state.Counted)
    throw std::logic_error("the check reports once it has counted");
  WorkerPool &pool = *state.Pool;
  const std::size_t step = kReportChunksPerWorker * pool.size();
  std::vector<std::string> texts(step);
  std::vector<Finding> findings(pool.size());
  for (std::size_t first = 0; first < state.Chunks.size(); first += step) {
    const std::size_t count = std::min(step, state.Chunks.size() - first);
    pool.Run(count, [&](std::size_t c, unsigned worker) {
      std::string &text = texts[c];
      text.clear();
      state.FindingsOf(*state.Chunks[first + c], findings[worker],
                       [&](const Finding &finding) { format(finding, text); });
    });
    for (std::size_t c = 0; c < count; ++c)
      if (!texts[c].empty())
        write(texts[c]);
  }
}

void DatabaseChecker::ForEachFinding(const std::function<void(const Finding &)> &found) {
  State &state = *state_;
  if (!state.Counted)
    throw std::logic_error("the check reports once it has counted");
  Finding finding;
  for (const std::unique_ptr<CheckedChunk> &chunk : state.Chunks)
    state.FindingsOf(*chunk, finding, found);
}

DatabaseCheck CheckDatabase(LineReader &file, const KeyOrder &order, const CheckOptions &options, LoadOptions load,
                            const std::function<void(const DatabaseCheck &)> &counted,
                            const std::function<void(const Finding &)> &found) {
  DatabaseChecker checker(options);
  checker.Attach(load);
  class NoProgress : public ProgressSink {
  public:
    void Report(int) override {}
  } none;
  ZipDatabase loaded = LoadZipDatabase(file, order, none, load);
  const DatabaseCheck check = checker.Count(loaded);
  counted(check);
  checker.ForEachFinding(found);
  return check;
}

std::string_view FindingName(FindingKind kind) {
  switch (kind) {
  case FindingKind::kImpossible:
    return "impossible coordinate";
  case FindingKind::kAtZeroZero:
    return "at 0,0";
  case FindingKind::kWrongSignLongitude:
    return "wrong-sign longitude";
  case FindingKind::kOutsideStateBox:
    return "outside state box";
  case FindingKind::kSharedPoint:
    return "shared point";
  case FindingKind::kFarFromCityMean:
    return "far from city mean";
  case FindingKind::kFewDecimals:
    return "few decimals";
  }
  return "";
}

std::size_t DatabaseCheck::RejectedLines() const {
  std::size_t rejected = 0;
  for (const std::size_t count : Rejected)
    rejected += count;
  return rejected;
}

std::size_t DatabaseCheck::Findings() const {
  std::size_t findings = 0;
  for (const std::size_t count : FindingCounts)
    findings += count;
  return findings;
}

std::size_t CountOutliers(std::span<const ZipLocation> members, ZipLocation mean, long double km) {
  return static_cast<std::size_t>(std::count_if(members.begin(), members.end(), [&](const ZipLocation &zip) {
    return !(GreatCircleDistanceKm(zip.Lat, zip.Long, mean.Lat, mean.Long) <= km);
  }));
}

} // namespace zetrovan
