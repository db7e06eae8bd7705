// Synthetic zip-code databases: a deterministic city table and its zip-code lines.
#include "dbgenerator.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <unordered_set>
#include <vector>

namespace zetrovan::bench {
namespace {

// __extension__ keeps GCC and Clang quiet about this non-standard type in pedantic builds. Below
// needs it to hold the full product of two 64-bit numbers, whose upper half is the result.
__extension__ using Uint128 = unsigned __int128;

/// splitmix64: small, fast and the same on every platform, unlike the
/// distributions of <random>, whose results the standard leaves open.
class SplitMix64 {
public:
  explicit SplitMix64(std::uint64_t seed) : state_(seed) {}

  // The state only moves by a fixed odd step, wrapping modulo 2^64, so it takes every 64-bit value
  // once before repeating. The mixing works on the copy z and never feeds back into the state,
  // which is why a seed of 0 works like any other.
  std::uint64_t Next() {
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }

  /// Uniform in [0, n); n > 0.
  std::uint64_t Below(std::uint64_t n) { return static_cast<std::uint64_t>((static_cast<Uint128>(Next()) * n) >> 64); }

  /// Uniform in [0, 1).
  double Unit() { return static_cast<double>(Next() >> 11) * 0x1p-53; }

  /// True with probability `p`.
  bool Chance(double p) { return Unit() < p; }

  // Each slot is equally likely, so a text listed twice in a table comes up twice as often. N must
  // be at least 1, as Below requires.
  template <typename T, std::size_t N>
  const T &Pick(const std::array<T, N> &items) {
    return items[Below(N)];
  }

private:
  // Every draw advances this one value. Adding, dropping or reordering a draw anywhere in the
  // generator therefore changes what follows in the file and calls for a new kGeneratorVersion.
  std::uint64_t state_;
};

/// A state with its share of the zip codes and the box most of them lie in
/// (2nd to 98th percentile of the bundled database), in millionths of a degree.
struct State {
  std::string_view Id;
  // Relative to the sum of all weights, not a percentage; PickState computes that sum itself.
  std::uint32_t Weight;
  // Each minimum must not exceed its maximum, because Between takes the difference as unsigned.
  // Western longitudes are negative, so LongMin is the western edge.
  std::int32_t LatMin, LatMax, LongMin, LongMax;
  std::string_view TimeZone;
};

// City::State is an index into this table and MakeCities sorts by it, so the order here is the
// order of the states in the file. Having the heaviest states first also lets the scan in
// PickState end early. Changing the order changes the generated bytes.
constexpr std::array<State, 52> kStates{{
    {"TX", 2595, 26350000, 35210000, -106430000, -94150000, "America/Chicago"},
    {"CA", 2589, 32730000, 40930000, -123640000, -116390000, "America/Los_Angeles"},
    {"PA", 2174, 39790000, 41960000, -80370000, -75050000, "America/New_York"},
    {"NY", 2149, 40640000, 44710000, -79050000, -72880000, "America/New_York"},
    {"IL", 1571, 37460000, 42390000, -91020000, -87620000, "America/Chicago"},
    {"FL", 1472, 25610000, 30710000, -87150000, -80090000, "America/New_York"},
    {"OH", 1415, 38800000, 41680000, -84660000, -80630000, "America/New_York"},
    {"VA", 1214, 36610000, 39090000, -82410000, -75690000, "America/New_York"},
    {"MI", 1158, 41820000, 46760000, -88630000, -82690000, "America/New_York"},
    {"MO", 1155, 36510000, 40470000, -94850000, -89650000, "America/Chicago"},
    {"NC", 1080, 34180000, 36500000, -83210000, -75940000, "America/New_York"},
    {"IA", 1055, 40660000, 43410000, -96280000, -90490000, "America/Chicago"},
    {"MN", 963, 43570000, 48610000, -96760000, -91670000, "America/Chicago"},
    {"IN", 956, 37960000, 41680000, -87570000, -84910000, "America/New_York"},
    {"GA", 951, 30870000, 34900000, -85250000, -81220000, "America/New_York"},
    {"KY", 946, 36670000, 39020000, -88750000, -82320000, "America/New_York"},
    {"WI", 883, 42540000, 46480000, -92480000, -87650000, "America/Chicago"},
    {"WV", 851, 37350000, 39990000, -82470000, -78040000, "America/New_York"},
    {"AL", 811, 30490000, 34870000, -88270000, -85220000, "America/Chicago"},
    {"TN", 785, 35030000, 36570000, -90030000, -82330000, "America/Chicago"},
    {"OK", 763, 33940000, 36890000, -100130000, -94650000, "America/Chicago"},
    {"KS", 748, 37040000, 39890000, -101540000, -94640000, "America/Chicago"},
    {"NJ", 722, 39190000, 41090000, -75270000, -73990000, "America/New_York"},
    {"LA", 719, 29550000, 32870000, -93880000, -89820000, "America/Chicago"},
    {"WA", 716, 45690000, 48860000, -124050000, -117160000, "America/Los_Angeles"},
    {"AR", 704, 33210000, 36450000, -94410000, -90180000, "America/Chicago"},
    {"MA", 682, 41560000, 42720000, -73280000, -70070000, "America/New_York"},
    {"CO", 644, 37170000, 40800000, -108740000, -102360000, "America/Denver"},
    {"NE", 618, 40050000, 42870000, -103620000, -95890000, "America/Chicago"},
    {"MD", 603, 38140000, 39690000, -78970000, -75490000, "America/New_York"},
    {"SC", 534, 32390000, 35060000, -82940000, -78990000, "America/New_York"},
    {"MS", 531, 30370000, 34930000, -91070000, -88360000, "America/Chicago"},
    {"AZ", 524, 31490000, 36590000, -114560000, -109290000, "America/Phoenix"},
    {"ME", 485, 43290000, 47150000, -70890000, -67410000, "America/New_York"},
    {"OR", 481, 42160000, 45900000, -124210000, -117290000, "America/Los_Angeles"},
    {"CT", 427, 41050000, 42000000, -73550000, -71870000, "America/New_York"},
    {"NM", 427, 32030000, 36800000, -108810000, -103160000, "America/Denver"},
    {"ND", 407, 46050000, 48940000, -103730000, -96790000, "America/Chicago"},
    {"MT", 404, 45100000, 48880000, -115340000, -104250000, "America/Denver"},
    {"SD", 385, 42890000, 45880000, -103720000, -96550000, "America/Chicago"},
    {"UT", 344, 37130000, 41910000, -113720000, -109390000, "America/Denver"},
    {"ID", 319, 42190000, 48400000, -116960000, -111290000, "America/Denver"},
    {"VT", 308, 42820000, 44970000, -73280000, -71780000, "America/New_York"},
    {"DC", 287, 38860000, 38950000, -77080000, -76970000, "America/New_York"},
    {"NH", 281, 42750000, 44600000, -72430000, -70800000, "America/New_York"},
    {"AK", 273, 54130000, 69540000, -169620000, -132250000, "America/Anchorage"},
    {"NV", 253, 35800000, 41740000, -119950000, -114390000, "America/Los_Angeles"},
    {"WY", 195, 41030000, 44900000, -111000000, -104150000, "America/Denver"},
    {"PR", 177, 17950000, 18500000, -67250000, -65600000, "America/Puerto_Rico"},
    {"HI", 137, 19200000, 22130000, -159670000, -155040000, "Pacific/Honolulu"},
    {"DE", 96, 38460000, 39800000, -75740000, -75080000, "America/New_York"},
    {"RI", 90, 41360000, 41980000, -71780000, -71170000, "America/New_York"},
}};

// The pieces of the city names. Prefixes and tails carry their blank.
constexpr std::array<std::string_view, 16> kPrefixes{"NEW ",  "SAINT ", "PORT ",  "FORT ", "MOUNT ", "EAST ",
                                                     "WEST ", "NORTH ", "SOUTH ", "LAKE ", "GLEN ",  "LITTLE ",
                                                     "OLD ",  "GRAND ", "UPPER ", "LOWER "};
constexpr std::array<std::string_view, 40> kShortRoots{
    "ASH",   "BIRCH", "BROOK",  "CEDAR", "CLAY",  "CLIFF",  "DEER",   "EAGLE",  "ELM",   "FAIR",
    "FOX",   "GLEN",  "GREEN",  "HAZEL", "HOLLY", "IRON",   "KING",   "LAUREL", "MAPLE", "MILL",
    "OAK",   "PINE",  "RED",    "RICH",  "ROCK",  "ROSE",   "SILVER", "SPRING", "STONE", "SUMMER",
    "WATER", "WHITE", "WILLOW", "WOOD",  "BLACK", "BRIGHT", "CLEAR",  "COLD",   "HIGH",  "LONG"};
constexpr std::array<std::string_view, 40> kFullNames{
    "CHESTER",    "CLINTON",  "COLUMBIA", "CRESCENT",   "FRANKLIN",  "HAMPTON", "HARRISON", "JACKSON",
    "JEFFERSON",  "LIBERTY",  "LINCOLN",  "MADISON",    "MARION",    "MEADOW",  "MONROE",   "ORCHARD",
    "PLEASANT",   "PROSPECT", "RIVER",    "SALEM",      "SHELBY",    "UNION",   "WALNUT",   "WARREN",
    "WASHINGTON", "WAVERLY",  "WEBSTER",  "WINCHESTER", "ARLINGTON", "AUBURN",  "BRISTOL",  "CAMDEN",
    "DOVER",      "FAYETTE",  "GENEVA",   "HUDSON",     "LEBANON",   "OXFORD",  "TROY",     "VERNON"};
constexpr std::array<std::string_view, 50> kSyllables{
    "AL",  "AN",  "AR",  "BAR", "BEL", "BEN", "BRAD", "BRAN", "CAL", "CAM",  "CAR", "DAN",  "DAR",
    "DEL", "DOR", "EL",  "ED",  "FAR", "GAR", "HAL",  "HAR",  "HOL", "KEN",  "LAN", "LAW",  "LEX",
    "LIN", "MAR", "MER", "MIL", "MOR", "NOR", "PAL",  "PAR",  "RAN", "RAY",  "SAN", "SHEL", "STAN",
    "TAL", "TOR", "VAL", "VAN", "WAL", "WAR", "WES",  "WIN",  "ROS", "CLAR", "HAD"};
// The empty first entry joins a syllable straight to its suffix in 1 of 18 draws: "WAL" + "" +
// "TON" gives "WALTON".
constexpr std::array<std::string_view, 18> kMiddles{"",     "A",   "E",   "I",   "O",    "ER",   "EN", "ING", "LEY",
                                                    "LING", "MAN", "DEN", "SON", "RING", "WICK", "BY", "COT", "HAM"};
// The repeats are weights: "VILLE" fills 3 of the 24 slots and so comes up in 1 of 8 draws, "TON"
// and "DALE" in 1 of 12 each.
constexpr std::array<std::string_view, 24> kSuffixes{
    "VILLE", "TON",  "BURG",  "BURGH", "FIELD", "FORD",  "PORT",  "DALE",  "WOOD", "LAND", "MONT",  "VIEW",
    "HAVEN", "BORO", "BROOK", "RIDGE", "SIDE",  "WORTH", "STEAD", "CREST", "DALE", "TON",  "VILLE", "VILLE"};
constexpr std::array<std::string_view, 18> kTails{" SPRINGS", " FALLS", " HEIGHTS", " CITY",   " JUNCTION", " CENTER",
                                                  " BEACH",   " HILLS", " CREEK",   " VALLEY", " LAKE",     " PARK",
                                                  " GROVE",   " MILLS", " STATION", " PLAINS", " BLUFF",    " RAPIDS"};

/// A realistic city name: an optional prefix, a core (a common word with a
/// frequent suffix, a proper name, or two syllables with a suffix) and an
/// optional tail such as " SPRINGS".
std::string CityName(SplitMix64 &rng) {
  std::string name;
  // The second chance is drawn only when the first fails, so a name gets either "O'" or a listed
  // prefix, never both.
  if (rng.Chance(0.004))
    name = "O'";
  else if (rng.Chance(0.22))
    name = rng.Pick(kPrefixes);
  // One draw settles the form, so the limits are cumulative: 35% short roots, 20% full names and
  // the remaining 45% syllables.
  const double form = rng.Unit();
  if (form < 0.35) {
    name += rng.Pick(kShortRoots);
    if (rng.Chance(0.75))
      name += rng.Pick(kSuffixes);
  } else if (form < 0.55) {
    name += rng.Pick(kFullNames);
    if (rng.Chance(0.2))
      name += rng.Pick(kSuffixes);
  } else {
    name += rng.Pick(kSyllables);
    name += rng.Pick(kMiddles);
    if (rng.Chance(0.85))
      name += rng.Pick(kSuffixes);
  }
  if (rng.Chance(0.18))
    name += rng.Pick(kTails);
  return name;
}

// Picks an index into kStates with a probability proportional to its weight, by walking the table
// and subtracting weights. With r = 2600, TX (2595) is passed, leaving 5, which is below the 2589
// of CA, so the result is 1.
std::size_t PickState(SplitMix64 &rng) {
  static const std::uint64_t total = [] {
    std::uint64_t sum = 0;
    for (const State &state : kStates)
      sum += state.Weight;
    return sum;
  }();
  std::uint64_t r = rng.Below(total);
  for (std::size_t i = 0; i < kStates.size(); ++i) {
    if (r < kStates[i].Weight)
      return i;
    r -= kStates[i].Weight;
  }
  // r starts below the sum of all weights, so the loop has already returned; this only gives the
  // remaining path a value.
  return kStates.size() - 1;
}

// Uniform with both ends included, hence the + 1. low must not exceed high, and their difference
// must fit in 32 signed bits, since it is taken before the widening.
std::int32_t Between(SplitMix64 &rng, std::int32_t low, std::int32_t high) {
  return low + static_cast<std::int32_t>(rng.Below(static_cast<std::uint64_t>(high - low) + 1));
}

struct City {
  std::string Name;
  // Index into kStates; inside this struct the member hides the type of the same name.
  std::uint32_t State;
  std::int32_t Lat; // millionths of a degree
  std::int32_t Long;
  // Starts at 1 so that each city has a line of its own before MakeCities hands out the rest.
  std::uint32_t Lines = 1;
};

/// `count` cities with distinct name and state pairs, ordered by state as in
/// a database sorted by zip code; each has at least one line, and the other
/// lines go mostly to a few large cities.
std::vector<City> MakeCities(SplitMix64 &rng, std::uint64_t count, std::uint64_t lines) {
  std::vector<City> cities;
  cities.reserve(count);
  std::unordered_set<std::string> seen;
  seen.reserve(count * 2);
  // Runs until `count` distinct pairs are found, so `count` has to stay below the number of pairs
  // the name pieces and states can form. A rejected duplicate has still used up its draws.
  while (cities.size() < count) {
    City city;
    city.Name = CityName(rng);
    city.State = static_cast<std::uint32_t>(PickState(rng));
    // The key includes the state, so SALEM in OR and SALEM in MA are two cities. No name piece
    // contains '|', which keeps the keys unambiguous.
    if (!seen.insert(city.Name + '|' + std::string(kStates[city.State].Id)).second)
      continue;
    const State &state = kStates[city.State];
    city.Lat = Between(rng, state.LatMin, state.LatMax);
    city.Long = Between(rng, state.LongMin, state.LongMax);
    cities.push_back(std::move(city));
  }
  // Hands out the lines beyond one per city, so the Lines of all cities add up to `lines`. That
  // needs count <= lines, which the caller ensures. For 1000 grouped lines there are 125 cities
  // and 875 passes here.
  for (std::uint64_t extra = count; extra < lines; ++extra) {
    // Squaring a uniform number favours the low indexes: a few cities get
    // hundreds of zip codes, most keep a handful.
    const double u = rng.Unit();
    // 60% of the extra lines are spread evenly, the others go by the squared number. With 1000
    // cities, u = 0.1 gives index 10, so a tenth of the squared draws falls on the first hundredth
    // of the cities. u is drawn on every pass, even when it is not needed, and that is part of the
    // fixed sequence of draws.
    const std::uint64_t index =
        rng.Chance(0.6) ? rng.Below(count) : static_cast<std::uint64_t>(u * u * static_cast<double>(count));
    // The minimum keeps the index inside the vector whatever the floating-point product rounds to.
    ++cities[std::min(index, count - 1)].Lines;
  }
  // Sorting comes after the extra lines are dealt out; done earlier, the favoured low indexes
  // would all lie in the first states of kStates. The sort must be stable because std::sort leaves
  // the order of equal elements open, and the bytes could then differ between standard libraries.
  std::stable_sort(cities.begin(), cities.end(), [](const City &a, const City &b) { return a.State < b.State; });
  return cities;
}

/// Decimal degrees from millionths, exactly, with 6 decimals: -73046388 gives
/// "-73.046388".
void AppendDegrees(std::string &out, std::int64_t millionths) {
  // The sign is written separately because division truncates toward zero: -500000 has the whole
  // part 0, which would print without its minus.
  if (millionths < 0) {
    out += '-';
    millionths = -millionths;
  }
  char digits[24];
  const auto result = std::to_chars(digits, digits + sizeof digits, millionths / 1000000);
  out.append(digits, result.ptr);
  out += '.';
  const std::int64_t fraction = millionths % 1000000;
  // Takes the digits from the highest place down, which keeps leading zeros: a fraction of 46388
  // gives 0, 4, 6, 3, 8, 8.
  for (std::int64_t unit = 100000; unit > 0; unit /= 10)
    out += static_cast<char>('0' + fraction / unit % 10);
}

// Nothing is escaped, so the field must not contain a quotation mark. The name pieces and tables
// here have none.
void AppendQuoted(std::string &out, std::string_view field) {
  out += '"';
  out += field;
  out += '"';
}

// Fills five digits from the right, so 501 becomes 00501. A number above 99999 would lose its
// upper digits; the caller wraps before that.
void AppendZip(std::string &out, std::uint64_t zip) {
  char digits[5];
  for (int i = 4; i >= 0; --i, zip /= 10)
    digits[i] = static_cast<char>('0' + zip % 10);
  out.append(digits, 5);
}

// GenerateZipDatabase casts 1 to 4 to this type, so None must stay first and the faults must
// follow without gaps. A new fault also needs a wider draw there.
enum class Malformation { None, MissingField, LatitudeNotNumber, TrailingBlank, UnquotedEmptyCity };

// Holds views only: the texts must outlive the line, and the members are filled by position, so
// their order matters.
struct Line {
  std::uint64_t Zip;
  std::string_view Lat, Long, City, State, TimeZone, Type;
};

// Writes one line with at most one fault. The fields are put together by hand because each fault
// breaks the format at a different place, which a general field writer would not allow.
void AppendLine(std::string &out, const Line &line, Malformation fault) {
  out += '"';
  AppendZip(out, line.Zip);
  out += "\",";
  if (fault == Malformation::LatitudeNotNumber) {
    AppendQuoted(out, "N/A");
  } else if (fault == Malformation::TrailingBlank) {
    // The blank goes inside the quotation marks, after the number. On a line without a latitude
    // the field is then a single blank.
    out += '"';
    out += line.Lat;
    out += " \"";
  } else {
    AppendQuoted(out, line.Lat);
  }
  out += ',';
  AppendQuoted(out, line.Long);
  out += ',';
  // Both commas around the city are still written, so the line keeps its seven fields and the city
  // is an empty one without quotation marks.
  if (fault != Malformation::UnquotedEmptyCity)
    AppendQuoted(out, line.City);
  out += ',';
  AppendQuoted(out, line.State);
  out += ',';
  // The time zone goes together with its comma, which leaves six fields rather than an empty
  // seventh.
  if (fault != Malformation::MissingField) {
    AppendQuoted(out, line.TimeZone);
    out += ',';
  }
  AppendQuoted(out, line.Type);
  out += "\r\n";
}

/// Buffered output to a temporary file that replaces the target on Commit.
class OutputFile {
public:
  // The temporary file lies in the target's folder so that the rename in Commit stays within one
  // file system and replaces the target in one step. mkstemp writes the chosen name over the
  // XXXXXX, so temporary_ afterwards holds the real path.
  explicit OutputFile(const std::filesystem::path &target) : target_(target) {
    temporary_ = target.string() + ".tmp-XXXXXX";
    fd_ = ::mkstemp(temporary_.data());
    if (fd_ < 0)
      Fail("cannot create a file beside", target_.string());
    // The extra 4096 bytes leave room for the line that crosses the flush limit, so the buffer
    // need not grow for it.
    buffer_.reserve(kFlushSize + 4096);
  }

  // A descriptor still open here means that Commit did not get as far as closing it, for instance
  // because of an exception. The partial file is removed and the target stays as it was.
  ~OutputFile() {
    if (fd_ >= 0) {
      ::close(fd_);
      ::unlink(temporary_.c_str());
    }
  }

  // The reference stays valid for the object's lifetime, since Flush empties the string in place.
  // Callers append to it and then call MaybeFlush.
  std::string &buffer() { return buffer_; }

  void MaybeFlush() {
    if (buffer_.size() >= kFlushSize)
      Flush();
  }

  // Flushes, sets the mode, closes and renames, in this order, so the target's name only ever gets
  // a fully written file. mkstemp creates files for the owner alone, hence the mode that lets
  // others read. Call it once, at the end; it returns the file's size in bytes.
  std::uint64_t Commit() {
    Flush();
    ::fchmod(fd_, 0644);
    const int fd = fd_;
    // Cleared before the close so that the destructor cannot close the same number again, even if
    // this close fails. From here on the failure paths must delete the temporary file themselves.
    fd_ = -1;
    // Some file systems report a failed write only on close, so its result decides whether the
    // rename may happen.
    if (::close(fd) != 0) {
      ::unlink(temporary_.c_str());
      Fail("cannot write", temporary_);
    }
    if (::rename(temporary_.c_str(), target_.c_str()) != 0) {
      ::unlink(temporary_.c_str());
      Fail("cannot rename to", target_.string());
    }
    return written_;
  }

private:
  static constexpr std::size_t kFlushSize = 1 << 20;

  [[noreturn]] static void Fail(const char *what, const std::string &path) {
    throw std::runtime_error(std::string(what) + " " + path + ": " + std::strerror(errno));
  }

  void Flush() {
    std::size_t done = 0;
    // write may take fewer bytes than offered, so the loop goes on from `done`. A call interrupted
    // by a signal is repeated, and a result of 0 counts as a failure, so the loop cannot spin
    // without progress.
    while (done < buffer_.size()) {
      const ssize_t n = ::write(fd_, buffer_.data() + done, buffer_.size() - done);
      if (n < 0 && errno == EINTR)
        continue;
      if (n <= 0)
        Fail("cannot write", temporary_);
      done += static_cast<std::size_t>(n);
    }
    written_ += buffer_.size();
    buffer_.clear();
  }

  std::filesystem::path target_;
  std::string temporary_;
  int fd_ = -1;
  std::string buffer_;
  std::uint64_t written_ = 0;
};

struct Military {
  std::string_view City, State, TimeZone;
};

// City, state and time zone are drawn as one entry so that they always match. These pairs are not
// in the city table and so not counted in GeneratedDatabase::Cities.
constexpr std::array<Military, 3> kMilitary{
    {{"APO", "AE", "Europe/Berlin"}, {"FPO", "AP", "Asia/Tokyo"}, {"DPO", "AA", "America/New_York"}}};

/// One run of lines of one city in the file.
struct Run {
  // Index into the vector of cities, not the city itself.
  std::uint32_t City;
  std::uint32_t Lines;
};

/// The order of the lines: with kGrouped one run per city, in the order of
/// `cities`; with kScattered each city's lines cut into runs of geometric
/// length (1.2 lines on average) and the runs of each state shuffled, the
/// states kept in their order.
std::vector<Run> LineRuns(SplitMix64 &rng, const std::vector<City> &cities, DatabaseShape shape) {
  std::vector<Run> runs;
  if (shape == DatabaseShape::kGrouped) {
    runs.reserve(cities.size());
    for (std::uint32_t c = 0; c < cities.size(); ++c)
      runs.push_back({c, cities[c].Lines});
    return runs;
  }
  std::size_t stateStart = 0;
  for (std::uint32_t c = 0; c < cities.size(); ++c) {
    // Each pass takes at least one line, so no run is empty and the runs of a city add up to its
    // Lines.
    for (std::uint32_t left = cities[c].Lines; left > 0;) {
      // Another line of the same city follows with probability 1/6: runs of
      // 1.2 lines on average.
      std::uint32_t length = 1;
      // The length is tested first, so a city's last line uses no draw and a run never exceeds
      // what is left.
      while (length < left && rng.Below(6) == 0)
        ++length;
      runs.push_back({c, length});
      left -= length;
    }
    // Relies on `cities` being sorted by state. The test for the last city comes first because it
    // keeps cities[c + 1] within the vector. Each city has added a run by now, so runs.size() - 1
    // below cannot wrap around.
    if (c + 1 == cities.size() || cities[c + 1].State != cities[c].State) {
      // Fisher-Yates over this state's runs.
      for (std::size_t i = runs.size() - 1; i > stateStart; --i)
        std::swap(runs[i], runs[stateStart + rng.Below(i - stateStart + 1)]);
      stateStart = runs.size();
    }
  }
  return runs;
}

} // namespace

std::string_view ShapeName(DatabaseShape shape) { return shape == DatabaseShape::kGrouped ? "grouped" : "scattered"; }

// Leaves `shape` untouched when the name is unknown.
bool ParseShape(std::string_view name, DatabaseShape &shape) {
  if (name == "grouped")
    shape = DatabaseShape::kGrouped;
  else if (name == "scattered")
    shape = DatabaseShape::kScattered;
  else
    return false;
  return true;
}

// Multiplying before dividing keeps small counts exact: 1000 scattered lines give 48 cities, and
// 20 give 0, raised to 1. Grouped, 1,000,000 lines give 125,000 cities, and the cap of 400,000
// takes hold from 3,200,000 lines.
std::uint64_t CityCountFor(std::uint64_t lines, DatabaseShape shape) {
  if (shape == DatabaseShape::kScattered)
    return std::max<std::uint64_t>(lines * 48 / 1000, 1);
  return std::clamp<std::uint64_t>(lines / 8, 1, 400000);
}

GeneratedDatabase GenerateZipDatabase(std::uint64_t lines, std::uint64_t seed, const std::filesystem::path &output,
                                      DatabaseShape shape) {
  GeneratedDatabase result;
  // Opened before any data is made, so a folder that cannot be written to fails at once and not
  // after the city table is built.
  OutputFile file(output);
  // An empty database is still committed, as a file of 0 bytes, and takes no draws.
  if (lines == 0) {
    result.Bytes = file.Commit();
    return result;
  }

  SplitMix64 rng(seed);
  const std::uint64_t cityCount = std::min(CityCountFor(lines, shape), lines);
  const std::vector<City> cities = MakeCities(rng, cityCount, lines);
  result.Cities = cities.size();

  // Every city's first line is standard, so the other lines are standard
  // with the probability that brings the whole file to 85%.
  const double otherStandard = lines > cityCount
                                   ? std::clamp((0.85 * static_cast<double>(lines) - static_cast<double>(cityCount)) /
                                                    static_cast<double>(lines - cityCount),
                                                0.0, 1.0)
                                   : 1.0;

  // Reused for each line to save allocations. `line` only views them, so it has to be written out
  // before the next pass clears them.
  std::string lat, lon;
  std::uint64_t zip = 501;
  std::string &out = file.buffer();
  // MakeCities, LineRuns and the loop below share one generator, so these calls must keep their
  // order for the same seed to give the same file.
  const std::vector<Run> runs = LineRuns(rng, cities, shape);
  // The lines of each city written so far: its first is standard.
  std::vector<std::uint32_t> written(cities.size(), 0);
  for (const Run &run : runs) {
    const City &city = cities[run.City];
    const State &state = kStates[city.State];
    for (std::uint32_t r = 0; r < run.Lines; ++r) {
      // Counts per city rather than per run, because a scattered city returns in several runs and
      // only its very first line is forced to be standard.
      const std::uint32_t n = written[run.City]++;
      // Zip codes of one city lie within about 5 miles of each other.
      lat.clear();
      lon.clear();
      // Latitude and longitude are drawn in separate statements, which fixes their order; as
      // arguments of one call the order would be open. The offset may carry a place slightly
      // outside its state's box.
      AppendDegrees(lat, city.Lat + Between(rng, -80000, 80000));
      AppendDegrees(lon, city.Long + Between(rng, -80000, 80000));
      Line line{zip, lat, lon, city.Name, state.Id, state.TimeZone, "STANDARD"};
      // A city's first line takes no draw here. With one city per 8 lines the chance for the
      // others is (0.85 * 8 - 1) / 7, about 0.83. Lines that fail it are split 60% PO BOX, 30%
      // UNIQUE and 10% MILITARY.
      if (n > 0 && !rng.Chance(otherStandard)) {
        const double kind = rng.Unit();
        if (kind < 0.6) {
          line.Type = "PO BOX";
        } else if (kind < 0.9) {
          line.Type = "UNIQUE";
        } else {
          const Military &base = rng.Pick(kMilitary);
          // Replaces the whole line except its zip code: military lines have empty coordinates,
          // although a position was already drawn for them.
          line = Line{zip, "", "", base.City, base.State, base.TimeZone, "MILITARY"};
        }
      }
      Malformation fault = Malformation::None;
      // Any line can be hit, a city's first one included. Below(4) gives 0 to 3, so the added 1
      // skips None.
      if (rng.Below(1000) == 0)
        fault = static_cast<Malformation>(1 + rng.Below(4));
      AppendLine(out, line, fault);
      ++result.Lines;
      // A malformed line counts as malformed whatever its type, so Standard holds well-formed
      // lines only. The other types appear in Lines alone.
      if (fault != Malformation::None)
        ++result.Malformed;
      else if (line.Type == "STANDARD")
        ++result.Standard;
      // Runs from 00501 to 99999 and starts over, which gives 99,499 different codes. Longer files
      // repeat them, each time with other cities.
      zip = zip == 99999 ? 501 : zip + 1;
      file.MaybeFlush();
    }
  }
  result.Bytes = file.Commit();
  return result;
}

std::filesystem::path BenchDatabase(std::uint64_t lines, DatabaseShape shape) {
  const char *env = std::getenv("ZETROVAN_BENCH_DIR");
  const std::filesystem::path folder =
      env && *env ? std::filesystem::path(env) : std::filesystem::temp_directory_path() / "zetrovan-bench";
  // Does nothing when the folder already exists.
  std::filesystem::create_directories(folder);
  std::string shapePart;
  if (shape != DatabaseShape::kGrouped) {
    shapePart = '-';
    shapePart += ShapeName(shape);
  }
  // The name carries everything the content depends on, so databases of different shape or size
  // lie side by side: zipdb-v1-scattered-seed1-1000000.csv, for example.
  const std::filesystem::path path = folder / ("zipdb-v" + std::to_string(kGeneratorVersion) + shapePart + "-seed" +
                                               std::to_string(kBenchSeed) + "-" + std::to_string(lines) + ".csv");
  std::error_code error;
  // Being there is enough, since GenerateZipDatabase only puts complete files under this name; the
  // content is not looked at. A failed query counts as no file and leads to generation.
  if (!std::filesystem::is_regular_file(path, error)) {
    std::fprintf(stderr, "generating %s ...\n", path.c_str());
    GenerateZipDatabase(lines, kBenchSeed, path, shape);
  }
  return path;
}

std::vector<std::uint64_t> TakeBenchSizes(int &argc, char **argv, std::string_view defaults) {
  std::string_view text = defaults;
  if (const char *env = std::getenv("ZETROVAN_BENCH_SIZES"); env && *env)
    text = env;
  // argv is compacted in place. `kept` never passes i, so no argument is overwritten before it is
  // read, and argv[0] stays. `text` remains valid because only the pointers move, not the strings.
  int kept = 1;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg(argv[i]);
    if (arg.starts_with("--sizes="))
      text = arg.substr(8);
    else
      argv[kept++] = argv[i];
  }
  argc = kept;
  argv[argc] = nullptr;

  const auto fail = [&] {
    return std::invalid_argument("sizes must be line counts separated by commas, not \"" + std::string(text) + "\"");
  };
  std::vector<std::uint64_t> sizes;
  for (std::string_view rest = text; !rest.empty();) {
    const std::string_view item = rest.substr(0, rest.find(','));
    std::uint64_t lines = 0;
    const auto [end, error] = std::from_chars(item.data(), item.data() + item.size(), lines);
    // Rejects text without digits, numbers too large for 64 bits, anything left after the digits
    // as in "10x", and 0. An empty item as in "1,,2" fails here too.
    if (error != std::errc() || end != item.data() + item.size() || lines == 0)
      throw fail();
    sizes.push_back(lines);
    // Drops the item and its comma; the minimum covers a last item without one. "10,20" loses 3
    // characters, then min(3, 2) = 2. "10," is empty after the first step, which is why a trailing
    // comma passes.
    rest.remove_prefix(std::min(item.size() + 1, rest.size()));
  }
  // Reached with an empty list, such as a bare "--sizes=", for which the loop never ran.
  if (sizes.empty())
    throw fail();
  return sizes;
}

// `fallback` is returned unchecked, so a caller may pass 0 as a mark for "not given" although
// --threads=0 is refused.
unsigned TakeBenchThreads(int &argc, char **argv, unsigned fallback) {
  unsigned threads = fallback;
  int kept = 1;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg(argv[i]);
    if (!arg.starts_with("--threads=")) {
      argv[kept++] = argv[i];
      continue;
    }
    const std::string_view text = arg.substr(10);
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), threads);
    // Checked for every --threads=, so an earlier bad value throws even when a valid one follows.
    // TakeBenchSizes, in contrast, parses only the last list.
    if (error != std::errc() || end != text.data() + text.size() || threads == 0)
      throw std::invalid_argument("--threads needs a thread count, not \"" + std::string(text) + "\"");
  }
  argc = kept;
  argv[argc] = nullptr;
  return threads;
}

DatabaseShape TakeBenchShape(int &argc, char **argv, DatabaseShape fallback) {
  DatabaseShape shape = fallback;
  int kept = 1;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg(argv[i]);
    if (!arg.starts_with("--shape=")) {
      argv[kept++] = argv[i];
      continue;
    }
    if (!ParseShape(arg.substr(8), shape))
      throw std::invalid_argument("--shape is grouped or scattered, not \"" + std::string(arg.substr(8)) + "\"");
  }
  argc = kept;
  argv[argc] = nullptr;
  return shape;
}

} // namespace zetrovan::bench
