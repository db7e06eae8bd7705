// zetrovan-cli: the batch companion of the window, on the same core.
#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <exception>
#include <fcntl.h>
#include <filesystem>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <sys/mman.h>
#include <sys/stat.h>
#include <tuple>
#include <unistd.h>
#include <unordered_set>
#include <utility>
#include <vector>

#include "cli/dbreports.h"
#include "cli/reports.h"
#include "cli/terminalprogress.h"
#include "dbtools/dbcheck.h"
#include "dbtools/dbdiff.h"
#include "dbtools/geonames.h"
#include "model/coordinate.h"
#include "model/text.h"
#include "selection/citylist.h"
#include "selection/coordinatesfile.h"
#include "selection/misses.h"
#include "selection/selectedlist.h"
#include "sheet/citymatcher.h"
#include "sheet/csv.h"
#include "sheet/enrich.h"
#include "textio/fileerror.h"
#include "textio/filewriter.h"
#include "textio/linereader.h"
#include "zipdb/keyorder.h"
#include "zipdb/zipdatabase.h"

#if ZETROVAN_WITH_MAP
#include <QGuiApplication>
#include <QSize>

#include "mapdraw/mappainter.h"
#include "mapdraw/mapscene.h"
#endif

namespace {

using namespace zetrovan;

constexpr int kExitFileError = 1;
constexpr int kExitUsage = 2;
constexpr int kExitMissing = 3;
constexpr int kExitFindings = 4;

constexpr std::string_view kUsage =
    "Usage: zetrovan-cli cities [--stats [--outlier-km K]] DATABASE\n"
    "       zetrovan-cli geocode [OPTIONS] DATABASE CITYLIST OUTPUT\n"
    "       zetrovan-cli geocode --check [OPTIONS] DATABASE CITYLIST [OUTPUT]\n"
    "       zetrovan-cli enrich [OPTIONS] DATABASE INPUT.csv OUTPUT.csv\n"
    "       zetrovan-cli check-db [OPTIONS] DATABASE\n"
    "       zetrovan-cli import geonames US.txt OUTPUT\n"
    "       zetrovan-cli diff [--moved-km K] [--format text|csv] OLD NEW\n"
    "       zetrovan-cli map [OPTIONS] DATABASE CITYLIST OUTPUT.svg|OUTPUT.png\n"
    "       zetrovan-cli --help | --version\n"
    "\n"
    "Commands:\n"
    "  cities   print the complete list of cities of a zip-code database, one\n"
    "           line per city: CITY, ST (lat,long)\n"
    "  geocode  give the cities of CITYLIST (CITY,ST lines) the mean location of\n"
    "           their STANDARD zip codes in DATABASE and write them to OUTPUT\n"
    "           as CITY,ST,lat,long lines; a city that is not found is written\n"
    "           with 0,0 and reported on standard error with the reason and up\n"
    "           to three similar cities of its state (never applied)\n"
    "  enrich   copy every row of the CSV file INPUT, in order and field for\n"
    "           field, to OUTPUT with the columns latitude, longitude, status\n"
    "           (found, found-by-style, not-found: REASON, ambiguous, empty),\n"
    "           matched_city, zip_count and spread_km added; a row that\n"
    "           cannot be read gets a status, never 0,0\n"
    "  check-db report the lines of DATABASE by what the loader made of them\n"
    "           and list its suspicious points: a longitude of the wrong sign,\n"
    "           a point outside its state's box, N or more zip codes on one\n"
    "           point, a zip code more than K km from its city's mean, fewer\n"
    "           than 2 decimals\n"
    "  import geonames\n"
    "           convert a GeoNames postal-code dump (12 tab-separated fields)\n"
    "           into a zip-code database: zip, latitude, longitude, city, state,\n"
    "           county, type, quoted, CR LF; every zip code is STANDARD but those\n"
    "           of AA, AE and AP, which are MILITARY; rows that cannot be\n"
    "           converted are reported by line on standard error and skipped\n"
    "  diff     list the cities that NEW adds to OLD, those it removes, and those\n"
    "           whose mean moved more than K km, farthest first\n"
    "  map      draw the cities of CITYLIST found in DATABASE on a map of the\n"
    "           United States (Alaska and Hawaii in insets), over the cities of\n"
    "           DATABASE as grey points, as an SVG or PNG picture by the suffix\n"
    "           of OUTPUT; cities not found and those outside the map are\n"
    "           reported on standard error and not drawn\n"
    "\n"
    "Options of cities, geocode, enrich, check-db, diff and map:\n"
    "  --threads N             load DATABASE on N threads (default: one per\n"
    "                          processor); every N gives the same result\n"
    "Options of cities:\n"
    "  --stats                 add to each line, after a tab each, the number of\n"
    "                          zip codes averaged and the largest distance in km\n"
    "                          from one of them to the mean, and the number of\n"
    "                          them farther than K km (the outliers)\n"
    "  --outlier-km K          the distance that makes a zip code an outlier\n"
    "                          (default 50)\n"
    "Options of check-db:\n"
    "  --format text|csv       the counts and findings as text (the default), or\n"
    "                          the findings as CSV: line, finding, zip, city,\n"
    "                          state, latitude, longitude, detail\n"
    "  --shared-zips N         N or more zip codes on one point are suspect\n"
    "                          (default 10)\n"
    "  --outlier-km K          a zip code more than K km from its city's mean is\n"
    "                          suspect (default 50)\n"
    "  --fail-on-findings      exit with status 4 when a point is suspect\n"
    "Options of diff:\n"
    "  --moved-km K            report cities whose mean moved more than K km\n"
    "                          (default 1)\n"
    "  --format text|csv       the changes as text (the default) or as CSV\n"
    "Options of geocode:\n"
    "  --format coordinates|geojson\n"
    "                          OUTPUT as a coordinates file (the default) or as a\n"
    "                          GeoJSON FeatureCollection of the cities found\n"
    "  --report FILE           the cities not found as CSV: line, city, state,\n"
    "                          reason, suggestions\n"
    "  --provenance FILE       per city of the list as CSV: zip codes averaged\n"
    "                          and the largest distance in km from one to the mean\n"
    "  --check                 a dry run: print the counts (found, not found by\n"
    "                          reason, duplicates) and write no file (so no\n"
    "                          --report or --provenance)\n"
    "  --fail-on-missing       exit with status 3 when a city is not found\n"
    "  --match exact|style     exact: the key lookup alone (the default); style:\n"
    "                          where it misses, the one city of the state whose\n"
    "                          name differs only in case, accents, ' . -,\n"
    "                          blanks or a leading St/Ste/Ft/Mt/Pt\n"
    "Options of map:\n"
    "  --size WxH              the picture's width and height in pixels, each\n"
    "                          from 1 to 16384 (default 1200x780)\n"
    "  --labels                the cities' names beside them where they fit\n"
    "  --no-backdrop           leave out the grey points of DATABASE's cities\n"
    "Options of enrich:\n"
    "  --city COL --state COL  the columns of city and state: a header name or\n"
    "                          a number from 1\n"
    "  --place COL             or one column of \"City, ST\"\n"
    "  --delimiter CHAR        the field separator: , (the default), ; or tab\n"
    "  --header, --no-header   the first row is or is not a header; without\n"
    "                          either it is one when a column is named, or when\n"
    "                          its state is no state of DATABASE\n"
    "  --match exact|style     as for geocode\n"
    "  --fail-on-missing       exit with status 3 when a row is not found or\n"
    "                          ambiguous\n"
    "\n"
    "DATABASE or CITYLIST \"-\" (one of them) reads standard input; OUTPUT,\n"
    "--report or --provenance \"-\" (one of them) writes to standard output,\n"
    "which gets nothing but that data. No two outputs can be the same file.\n"
    "The OUTPUT of map is a file whose name ends in .svg or .png.\n"
    "Coordinates are written with the decimal separator of the user's locale,\n"
    "except by enrich, which always writes \".\".\n"
    "\n"
    "Examples:\n"
    "  zetrovan-cli cities zipcodes.csv | grep ', TX '\n"
    "  zcat zipcodes.csv.gz | zetrovan-cli cities -\n"
    "  zetrovan-cli geocode zipcodes.csv cities.txt coordinates.txt\n"
    "  cut -d, -f1,2 sheet.csv | zetrovan-cli geocode zipcodes.csv - -\n"
    "  zetrovan-cli geocode --check --fail-on-missing zipcodes.csv cities.txt\n"
    "  zetrovan-cli geocode --format geojson --report misses.csv zipcodes.csv cities.txt map.geojson\n"
    "  zetrovan-cli check-db --format csv zipcodes.csv > findings.csv\n"
    "  zetrovan-cli import geonames US.txt geonames-zipcodes.csv\n"
    "  zetrovan-cli diff zipcodes.csv geonames-zipcodes.csv\n"
    "  zetrovan-cli enrich --city City --state State zipcodes.csv sheet.csv sheet-located.csv\n"
    "  zetrovan-cli map --labels zipcodes.csv cities.txt cities.png\n"
    "\n"
    "Exit status: 0 done, 1 a file could not be read or written, 2 wrong usage,\n"
    "3 a city or row was not found (with --fail-on-missing only), 4 a point is\n"
    "suspect (check-db with --fail-on-findings only).\n";

constexpr int kDefaultMapWidth = 1200;
constexpr int kDefaultMapHeight = 780;
constexpr int kMaxMapSide = 16384; // as kMaxMapPictureSide of the map drawing

constexpr std::string_view kStandardInputName = "(standard input)";
constexpr std::string_view kStandardOutputName = "(standard output)";

struct UsageError {
  std::string message;
};

bool IsStandardStream(const std::string &path) { return path == "-"; }

/// Whether standard input and output were closed when the program started.
struct ClosedStreams {
  bool input = false;
  bool output = false;
};
ClosedStreams closedStreams; // set once, at the start of main()

/// Puts /dev/null on each of descriptors 0 to 2 that is closed, so that no
/// file the program opens later takes its place and gets what was meant for
/// standard output or error; returns which of input and output were closed.
ClosedStreams ReserveStandardDescriptors() {
  ClosedStreams closed;
  for (int descriptor = STDIN_FILENO; descriptor <= STDERR_FILENO; ++descriptor) {
    if (::fcntl(descriptor, F_GETFD) != -1 || errno != EBADF)
      continue;
    if (descriptor == STDIN_FILENO)
      closed.input = true;
    if (descriptor == STDOUT_FILENO)
      closed.output = true;
    // The lower descriptors are open by now, so open() gives this one;
    // without /dev/null it stays closed.
    ::open("/dev/null", descriptor == STDIN_FILENO ? O_RDONLY : O_WRONLY);
  }
  return closed;
}

void RequireStandardInput() {
  if (closedStreams.input)
    throw FileError(0, "standard input is closed");
}

void RequireStandardOutput() {
  if (closedStreams.output)
    throw FileError(0, "standard output is closed");
}

/// Runs `action`; a FileError or a lack of memory on the way becomes a
/// FileError whose message names `name`, as in "list.txt: File not found".
template <class Action>
void NamingFile(std::string_view name, Action &&action) {
  try {
    action();
  } catch (const FileError &error) {
    throw FileError(error.code(), std::string(name) + ": " + error.what());
  } catch (const std::bad_alloc &) {
    throw FileError(0, std::string(name) + ": Out of memory");
  }
}

/// Writes `bytes` to standard output and flushes it. Failures name standard
/// output; one without an error number is taken for a full disk.
void WriteStandardOutput(std::string_view bytes) {
  RequireStandardOutput();
  errno = 0;
  if (std::fwrite(bytes.data(), 1, bytes.size(), stdout) == bytes.size() && std::fflush(stdout) == 0)
    return;
  const FileError error = errno == 0 ? FileError(kDiskFull) : FileError::FromErrno(errno, {});
  throw FileError(error.code(), std::string(kStandardOutputName) + ": " + error.what());
}

/// One output of the companion, a file or standard output ("-"), written a
/// piece at a time. A file is replaced only once Close() succeeds; what goes
/// to standard output is written in blocks as it comes. Every failure is a
/// FileError naming the output.
class Output {
public:
  explicit Output(const std::string &path) : name_(IsStandardStream(path) ? kStandardOutputName : path) {
    if (!IsStandardStream(path))
      NamingFile(name_, [&] { file_.emplace(path); });
  }

  void Write(std::string_view bytes) {
    if (file_) {
      NamingFile(name_, [&] { file_->Write(bytes); });
      return;
    }
    buffer_ += bytes;
    if (buffer_.size() >= kBlock)
      Flush();
  }

  void Close() {
    if (file_)
      NamingFile(name_, [&] { file_->Close(); });
    else
      Flush();
  }

private:
  static constexpr std::size_t kBlock = 1 << 16;

  void Flush() {
    WriteStandardOutput(buffer_);
    buffer_.clear();
  }

  std::string name_;
  std::optional<FileWriter> file_;
  std::string buffer_;
};

/// Writes `bytes` to `path` (replacing it only once complete) or to standard output.
void WriteOutput(const std::string &path, std::string_view bytes) {
  Output output(path);
  output.Write(bytes);
  output.Close();
}

/// Opens `path` for reading into `reader`, standard input for "-"; returns
/// the name that messages give it.
std::string OpenInput(const std::string &path, std::optional<LineReader> &reader) {
  if (!IsStandardStream(path)) {
    NamingFile(path, [&] { reader.emplace(path); });
    return path;
  }
  RequireStandardInput();
  const std::string name(kStandardInputName);
  NamingFile(name, [&] { reader.emplace(STDIN_FILENO, name); });
  return name;
}

/// A load and what the commands gather besides it.
struct Database {
  LoadOptions options;
  bool wantProvenance = false;
  bool keepMembers = false; ///< Keep Details.Members after the provenance is made.
  ZipDatabase loaded{KeyOrder::ForUserLocale()};
  std::vector<CityProvenance> provenance; ///< With wantProvenance: one per index entry.
};

/// Loads the DATABASE `path` ("-": standard input) into `database`. Failures
/// name the database; a database of which no line was usable gets a warning
/// on standard error, and the work goes on with the empty index.
void Load(const std::string &path, Database &database) {
  std::optional<LineReader> file;
  const std::string name = OpenInput(path, file);
  NamingFile(name, [&] {
    TerminalProgress progress = TerminalProgress::ForStandardError();
    database.options.WantMembers = database.options.WantMembers || database.wantProvenance || database.keepMembers;
    database.loaded = LoadZipDatabase(*file, database.loaded.Order, progress, database.options);
  });
  if (database.wantProvenance) {
    database.provenance = ProvenanceOfEntries(database.loaded);
    if (!database.keepMembers)
      database.loaded.Details.Members = {};
  }
  if (database.loaded.Index.empty())
    std::fprintf(stderr, "zetrovan-cli: %s: no usable zip-code lines\n", name.c_str());
}

struct Arguments {
  std::vector<std::string> positional;
  bool stats = false;
  bool check = false;
  bool failOnMissing = false;
  bool geojson = false;
  std::optional<std::string> report;
  std::optional<std::string> provenance;
  unsigned threads = 0; ///< 0: the machine's hardware concurrency.
  bool csv = false;     ///< check-db and diff: --format csv
  bool failOnFindings = false;
  std::size_t sharedZips = kDefaultSharedPointZips;
  long double outlierKm = kDefaultOutlierKm;
  long double movedKm = kDefaultMovedKm;
  MatchMode match = MatchMode::kExact;
  EnrichOptions enrich;
  bool header = false, noHeader = false;
  int mapWidth = kDefaultMapWidth; ///< map: --size
  int mapHeight = kDefaultMapHeight;
  bool labels = false;
  bool noBackdrop = false;
};

/// The value of a count option: a whole number of at least 1.
std::size_t ParseCount(const std::string &option, const std::string &text) {
  std::size_t count = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), count);
  if (error != std::errc() || end != text.data() + text.size() || count == 0)
    throw UsageError{option + " needs a whole number of at least 1, not '" + text + "'"};
  return count;
}

/// The value of a distance option: kilometres, a number of at least 0.
long double ParseKilometres(const std::string &option, const std::string &text) {
  double km = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), km);
  if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(km) || km < 0)
    throw UsageError{option + " needs a distance in km of at least 0, not '" + text + "'"};
  return km;
}

/// The value of --size: WIDTHxHEIGHT, whole numbers of pixels from 1 to kMaxMapSide.
std::pair<int, int> ParseMapSize(const std::string &text) {
  const auto fail = [&] {
    return UsageError{"--size needs WIDTHxHEIGHT in pixels, each from 1 to " + std::to_string(kMaxMapSide) + ", not '" +
                      text + "'"};
  };
  const std::size_t x = text.find_first_of("xX");
  if (x == std::string::npos)
    throw fail();
  const auto number = [&](std::string_view digits) {
    int value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (digits.empty() || error != std::errc() || end != digits.data() + digits.size() || value < 1 ||
        value > kMaxMapSide)
      throw fail();
    return value;
  };
  const std::string_view view(text);
  return {number(view.substr(0, x)), number(view.substr(x + 1))};
}

/// The options and operands after the command; "--" ends the options and a
/// lone "-" is an operand.
Arguments ParseArguments(const std::vector<std::string> &args, std::string_view command) {
  const bool geocode = command == "geocode";
  const bool checkDb = command == "check-db";
  const bool diff = command == "diff";
  const bool enrich = command == "enrich";
  const bool map = command == "map";
  Arguments parsed;
  bool options = true;
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string arg = args[i];
    if (!options || arg == "-" || arg.rfind("--", 0) != 0) {
      parsed.positional.push_back(arg);
      continue;
    }
    if (arg == "--") {
      options = false;
      continue;
    }
    std::optional<std::string> value;
    if (const std::size_t equals = arg.find('='); equals != std::string::npos) {
      value = arg.substr(equals + 1);
      arg.resize(equals);
    }
    const auto takeValue = [&]() -> std::string {
      if (value)
        return *value;
      if (i + 1 >= args.size())
        throw UsageError{"option '" + arg + "' needs a value"};
      return args[++i];
    };
    const auto noValue = [&] {
      if (value)
        throw UsageError{"option '" + arg + "' takes no value"};
    };
    if (arg == "--threads") {
      const std::string text = takeValue();
      unsigned count = 0;
      const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), count);
      if (error != std::errc() || end != text.data() + text.size() || count == 0)
        throw UsageError{"--threads needs a whole number of at least 1, not '" + text + "'"};
      parsed.threads = count;
    } else if (command == "cities" && arg == "--stats") {
      noValue();
      parsed.stats = true;
    } else if (geocode && arg == "--check") {
      noValue();
      parsed.check = true;
    } else if ((geocode || enrich) && arg == "--fail-on-missing") {
      noValue();
      parsed.failOnMissing = true;
    } else if (geocode && arg == "--report") {
      parsed.report = takeValue();
    } else if (geocode && arg == "--provenance") {
      parsed.provenance = takeValue();
    } else if (geocode && arg == "--format") {
      const std::string format = takeValue();
      if (format != "coordinates" && format != "geojson")
        throw UsageError{"unknown format '" + format + "' (coordinates or geojson)"};
      parsed.geojson = format == "geojson";
    } else if ((checkDb || diff) && arg == "--format") {
      const std::string format = takeValue();
      if (format != "text" && format != "csv")
        throw UsageError{"unknown format '" + format + "' (text or csv)"};
      parsed.csv = format == "csv";
    } else if (checkDb && arg == "--fail-on-findings") {
      noValue();
      parsed.failOnFindings = true;
    } else if (checkDb && arg == "--shared-zips") {
      parsed.sharedZips = ParseCount(arg, takeValue());
    } else if ((checkDb || command == "cities") && arg == "--outlier-km") {
      parsed.outlierKm = ParseKilometres(arg, takeValue());
    } else if (diff && arg == "--moved-km") {
      parsed.movedKm = ParseKilometres(arg, takeValue());
    } else if ((geocode || enrich) && arg == "--match") {
      const std::string match = takeValue();
      if (match != "exact" && match != "style")
        throw UsageError{"unknown match '" + match + "' (exact or style)"};
      parsed.match = match == "style" ? MatchMode::kStyle : MatchMode::kExact;
    } else if (enrich && (arg == "--city" || arg == "--state" || arg == "--place")) {
      const std::string column = takeValue();
      if (Trim(column).empty())
        throw UsageError{"option '" + arg + "' needs a column name or number"};
      (arg == "--city"    ? parsed.enrich.City
       : arg == "--state" ? parsed.enrich.State
                          : parsed.enrich.Place) = ColumnChoice::Parse(column);
    } else if (enrich && arg == "--delimiter") {
      const std::string delimiter = takeValue();
      const std::string_view character =
          delimiter == "tab" || delimiter == "\\t" ? std::string_view("\t") : std::string_view(delimiter);
      if (character.size() != 1 || character == "\"" || character == "\r" || character == "\n")
        throw UsageError{"the delimiter must be one character other than a quote or a line break (or 'tab')"};
      parsed.enrich.Delimiter = character[0];
    } else if (map && arg == "--size") {
      std::tie(parsed.mapWidth, parsed.mapHeight) = ParseMapSize(takeValue());
    } else if (map && arg == "--labels") {
      noValue();
      parsed.labels = true;
    } else if (map && arg == "--no-backdrop") {
      noValue();
      parsed.noBackdrop = true;
    } else if (enrich && (arg == "--header" || arg == "--no-header")) {
      noValue();
      (arg == "--header" ? parsed.header : parsed.noHeader) = true;
    } else {
      throw UsageError{"unknown option '" + arg + "'"};
    }
  }
  return parsed;
}

int Cities(const Arguments &arguments) {
  if (arguments.positional.size() != 1)
    throw UsageError{"cities takes one DATABASE"};
  RequireStandardOutput();
  Database database;
  database.options.Threads = arguments.threads;
  database.wantProvenance = arguments.stats;
  database.keepMembers = arguments.stats;
  Load(arguments.positional[0], database);
  Output out("-");
  std::string line;
  for (std::size_t i = 0; i < database.loaded.List.size(); ++i) {
    line = database.loaded.List[i].Line;
    if (arguments.stats) {
      // The list and the provenance follow the index one to one.
      const CityProvenance &provenance = database.provenance[i];
      line += '\t' + std::to_string(provenance.ZipCount) + '\t' + FormatKilometres(provenance.MaxDistanceKm);
      line += '\t' + std::to_string(CountOutliers(database.loaded.Details.MembersOf(i), *database.loaded.List[i].Record,
                                                  arguments.outlierKm));
    }
    line += '\n';
    out.Write(line);
  }
  out.Close();
  return 0;
}

/// The number of parsed lines whose city compares equal to one of an earlier line.
std::size_t CountDuplicates(const SelectedList &selected, const KeyOrder &order) {
  std::unordered_set<std::string> seen;
  std::size_t duplicates = 0;
  std::string sortKey;
  for (const SelectedEntry &entry : selected.entries()) {
    order.SortKey(CityKey(entry.Record.City, entry.Record.StateId), sortKey);
    if (!seen.insert(sortKey).second)
      ++duplicates;
  }
  return duplicates;
}

/// A line on standard error per city not found: where, why and what is similar.
void ReportMisses(const std::string &listName, const std::vector<LookedUpCity> &cities) {
  for (const LookedUpCity &city : cities) {
    if (city.Found)
      continue;
    const TCityObj &record = city.ListEntry->Record;
    std::string line = listName + ":" + std::to_string(city.LineNumber) + ": not found: " + record.City + ", " +
                       record.StateId + ": " + MissReasonDescription(city.Miss);
    if (!city.Miss.Suggestions.empty())
      line += "; similar: " + Join(city.Miss.Suggestions, ", ");
    line += '\n';
    std::fputs(line.c_str(), stderr);
  }
}

/// The identity of the file at `path`, of standard output's for "-"; none
/// for a path that does not exist.
std::optional<std::pair<dev_t, ino_t>> FileIdentity(const std::string &path) {
  struct stat status {};
  if ((IsStandardStream(path) ? ::fstat(STDOUT_FILENO, &status) : ::stat(path.c_str(), &status)) != 0)
    return std::nullopt;
  return std::pair(status.st_dev, status.st_ino);
}

/// `path` made absolute, its links and "." and ".." resolved as far as it
/// exists; none when that fails.
std::optional<std::filesystem::path> ResolvedPath(const std::string &path) {
  std::error_code error;
  // Absolute first: a relative path of which nothing exists would stay relative.
  const std::filesystem::path absolute = std::filesystem::absolute(path, error);
  if (error)
    return std::nullopt;
  std::filesystem::path resolved = std::filesystem::weakly_canonical(absolute, error);
  if (error)
    return std::nullopt;
  return resolved;
}

/// Whether two outputs would end in one file, the second replacing the
/// first: the same text, the same path once resolved, or one existing file
/// under two names ("-" standing for whatever standard output is).
bool SameOutput(const std::string &a, const std::string &b) {
  if (!IsStandardStream(a) && !IsStandardStream(b)) {
    if (a == b)
      return true;
    const auto resolvedA = ResolvedPath(a);
    const auto resolvedB = ResolvedPath(b);
    if (resolvedA && resolvedB && *resolvedA == *resolvedB)
      return true;
  }
  const auto identityA = FileIdentity(a);
  const auto identityB = FileIdentity(b);
  return identityA && identityB && *identityA == *identityB;
}

/// Refuses what cannot be done as asked: standard input read twice, standard
/// output or one file written twice, files asked for in a dry run.
void CheckGeocodeUsage(const Arguments &arguments) {
  const std::vector<std::string> &operands = arguments.positional;
  if (operands.size() != 3 && !(arguments.check && operands.size() == 2))
    throw UsageError{arguments.check ? "geocode --check takes DATABASE CITYLIST [OUTPUT]"
                                     : "geocode takes DATABASE CITYLIST OUTPUT"};
  if (IsStandardStream(operands[0]) && IsStandardStream(operands[1]))
    throw UsageError{"DATABASE and CITYLIST cannot both be standard input (\"-\")"};
  if (arguments.check) {
    // The dry run writes no file, so there is no OUTPUT to compare.
    if (arguments.report)
      throw UsageError{"--check writes no file: it cannot go with --report"};
    if (arguments.provenance)
      throw UsageError{"--check writes no file: it cannot go with --provenance"};
    return;
  }
  std::vector<std::pair<std::string_view, std::string>> outputs = {{"OUTPUT", operands[2]}};
  if (arguments.report)
    outputs.emplace_back("--report", *arguments.report);
  if (arguments.provenance)
    outputs.emplace_back("--provenance", *arguments.provenance);
  const auto toStandardOutput =
      std::count_if(outputs.begin(), outputs.end(), [](const auto &output) { return IsStandardStream(output.second); });
  if (toStandardOutput > 1)
    throw UsageError{"only one of OUTPUT, --report and --provenance can be \"-\""};
  for (std::size_t i = 0; i < outputs.size(); ++i)
    for (std::size_t j = i + 1; j < outputs.size(); ++j)
      if (SameOutput(outputs[i].second, outputs[j].second))
        throw UsageError{std::string(outputs[i].first) + " and " + std::string(outputs[j].first) +
                         " are the same file '" + outputs[j].second + "'"};
}

/// A city list read and looked up in the index of a database.
struct CityList {
  std::string name; ///< The list as messages name it.
  SelectedList selected;
  CityListLookups lookups;
};

/// Reads the CITYLIST `path` ("-": standard input) and looks its cities up
/// in `database`. Failures name the list.
CityList LookUp(const std::string &path, const Database &database) {
  CityList list;
  std::optional<LineReader> file;
  list.name = OpenInput(path, file);
  NamingFile(list.name,
             [&] { list.lookups = ReadCityList(*file, database.loaded.Index, database.loaded.Order, list.selected); });
  return list;
}

/// The cities of `list` as the reports take them: why each city not found is
/// missing and, with `withProvenance`, what each city found rests on.
std::vector<LookedUpCity> Explain(const CityList &list, const Database &database, bool withProvenance) {
  std::vector<LookedUpCity> cities(list.selected.size());
  for (std::size_t i = 0; i < cities.size(); ++i) {
    const std::optional<std::size_t> &position = list.lookups.IndexPositions[i];
    cities[i].ListEntry = &list.selected[i];
    cities[i].Found = position.has_value();
    if (position && withProvenance)
      cities[i].Provenance = &database.provenance[*position];
  }
  if (list.lookups.NotFound.empty())
    return cities; // no explainer to build
  const MissExplainer explainer(database.loaded.Index, database.loaded.Order, &database.loaded.Details);
  for (const CityNotFound &miss : list.lookups.NotFound) {
    LookedUpCity &city = cities[miss.ListPosition];
    city.LineNumber = miss.LineNumber;
    city.Miss = explainer.Explain(miss.Record);
  }
  return cities;
}

/// Writes OUTPUT, as a coordinates file or GeoJSON, and the reports asked for.
void WriteResults(const Arguments &arguments, const std::string &outputPath, const CityList &list,
                  const std::vector<LookedUpCity> &cities) {
  if (!arguments.geojson && !IsStandardStream(outputPath)) {
    // The window's save, so that both make the same file.
    NamingFile(outputPath, [&] { SaveSelectedList(list.selected, outputPath); });
  } else {
    Output output(outputPath);
    const auto write = [&](std::string_view bytes) { output.Write(bytes); };
    if (arguments.geojson)
      WriteGeoJson(cities, write);
    else
      WriteCoordinates(list.selected, write);
    output.Close();
  }
  if (arguments.report)
    WriteOutput(*arguments.report, MissReportCsv(cities));
  if (arguments.provenance)
    WriteOutput(*arguments.provenance, ProvenanceCsv(cities));
}

/// A line on standard error per city found by style: where, as what, by which rules.
void ReportStyleMatches(const CityList &list, const Database &database, const std::vector<StyleMatchNote> &notes) {
  for (const StyleMatchNote &note : notes) {
    const TCityObj &record = list.selected[note.ListPosition].Record;
    const std::string line = list.name + ":" + std::to_string(note.LineNumber) + ": found by style: " + record.City +
                             ", " + record.StateId + " as " + database.loaded.Index[note.IndexPosition].Record.City +
                             " (" + note.Rules + ")\n";
    std::fputs(line.c_str(), stderr);
  }
}

int Geocode(const Arguments &arguments) {
  CheckGeocodeUsage(arguments);
  const std::vector<std::string> &operands = arguments.positional;
  const std::string &databasePath = operands[0];
  const std::string &cityListPath = operands[1];
  const std::string outputPath = operands.size() == 3 ? operands[2] : "";
  if (arguments.check || IsStandardStream(outputPath) || (arguments.report && IsStandardStream(*arguments.report)) ||
      (arguments.provenance && IsStandardStream(*arguments.provenance)))
    RequireStandardOutput();
  if (IsStandardStream(databasePath) || IsStandardStream(cityListPath))
    RequireStandardInput();

  // Zip counts and distances are gathered only for the outputs that show them.
  const bool wantProvenance = !arguments.check && (arguments.provenance || arguments.geojson);
  Database database;
  database.options.Threads = arguments.threads;
  database.wantProvenance = wantProvenance;
  database.options.WantNonStandardKeys = true;
  Load(databasePath, database);

  CityList list = LookUp(cityListPath, database);
  std::vector<StyleMatchNote> byStyle;
  if (arguments.match == MatchMode::kStyle) {
    const CityMatcher matcher(database.loaded.Index, database.loaded.Order, &database.loaded.Details,
                              MatchMode::kStyle);
    byStyle = MatchMissesByStyle(matcher, list.selected, list.lookups);
  }
  const std::vector<LookedUpCity> cities = Explain(list, database, wantProvenance);
  const std::size_t notFound = list.lookups.NotFound.size();

  if (arguments.check) {
    ReportStyleMatches(list, database, byStyle);
    ReportMisses(list.name, cities);
    WriteStandardOutput(CheckCounts(cities, CountDuplicates(list.selected, database.loaded.Order)));
  } else {
    WriteResults(arguments, outputPath, list, cities);
    // Once the files are written, so that a failure to write is the last word.
    ReportStyleMatches(list, database, byStyle);
    ReportMisses(list.name, cities);
    const std::size_t written = arguments.geojson ? cities.size() - notFound : cities.size();
    const std::string styled =
        arguments.match == MatchMode::kStyle ? ", " + std::to_string(byStyle.size()) + " found by style" : "";
    std::fprintf(stderr, "%zu %s written, %zu not found%s%s\n", written, written == 1 ? "city" : "cities", notFound,
                 arguments.geojson ? " and left out" : "", styled.c_str());
  }
  return arguments.failOnMissing && notFound != 0 ? kExitMissing : 0;
}

/// A descriptor from which `name`'s lines can be read twice: a regular file
/// is opened again for each reading, anything else (standard input, a pipe)
/// has its lines copied into an anonymous memory file first, one LF after
/// each, which gives the same lines.
class TwiceReadable {
public:
  explicit TwiceReadable(const std::string &path) : path_(path) {
    struct stat status {};
    if (!IsStandardStream(path) && ::stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode))
      return; // read by its path, with the reader's own errors
    std::optional<LineReader> source;
    name_ = OpenInput(path, source);
    NamingFile(name_, [&] {
      memory_ = ::memfd_create("zetrovan-database", MFD_CLOEXEC);
      if (memory_ < 0)
        throw FileError::FromErrno(errno, {});
      std::string block;
      std::string_view line;
      const auto flush = [&] {
        for (std::size_t done = 0; done < block.size();) {
          const ssize_t written = ::write(memory_, block.data() + done, block.size() - done);
          if (written < 0 && errno == EINTR)
            continue;
          if (written < 0)
            throw FileError::FromErrno(errno, {});
          done += static_cast<std::size_t>(written);
        }
        block.clear();
      };
      while (source->ReadLine(line)) {
        block.append(line);
        block += '\n';
        if (block.size() >= (1 << 16))
          flush();
      }
      flush();
      source->Close();
    });
  }
  ~TwiceReadable() {
    if (memory_ >= 0)
      ::close(memory_);
  }
  TwiceReadable(const TwiceReadable &) = delete;
  TwiceReadable &operator=(const TwiceReadable &) = delete;

  /// Opens the next reading from the first line; returns the name messages give it.
  std::string Open(std::optional<LineReader> &reader) {
    if (memory_ < 0)
      return OpenInput(path_, reader);
    NamingFile(name_, [&] {
      if (::lseek(memory_, 0, SEEK_SET) != 0)
        throw FileError::FromErrno(errno, {});
      reader.emplace(memory_, name_);
    });
    return name_;
  }

private:
  std::string path_;
  std::string name_;
  int memory_ = -1;
};

int CheckDb(const Arguments &arguments) {
  if (arguments.positional.size() != 1)
    throw UsageError{"check-db takes one DATABASE"};
  RequireStandardOutput();
  TwiceReadable input(arguments.positional[0]);
  LoadOptions options;
  options.Threads = arguments.threads;
  options.WantMembers = true; // for the number of lines of each entry
  ZipDatabase database{KeyOrder::ForUserLocale()};
  std::optional<LineReader> file;
  std::string name = input.Open(file);
  NamingFile(name, [&] {
    TerminalProgress progress = TerminalProgress::ForStandardError();
    database = LoadZipDatabase(*file, database.Order, progress, options);
  });
  std::vector<std::size_t> groupSizes(database.Index.size());
  for (std::size_t e = 0; e < groupSizes.size(); ++e)
    groupSizes[e] = database.Details.MembersOf(e).size();
  database.Details = {};
  database.List = {};
  name = input.Open(file);
  DatabaseCheck check;
  NamingFile(name, [&] {
    check = CheckDatabase(*file, database.Index, groupSizes, {arguments.sharedZips, arguments.outlierKm});
  });
  WriteStandardOutput(arguments.csv ? FindingsCsv(check) : CheckReportText(check, name));
  return arguments.failOnFindings && !check.Findings.empty() ? kExitFindings : 0;
}

int Import(const Arguments &arguments) {
  const std::vector<std::string> &operands = arguments.positional;
  if (operands.empty() || operands[0] != "geonames")
    throw UsageError{"import takes a source format: import geonames US.txt OUTPUT"};
  if (operands.size() != 3)
    throw UsageError{"import geonames takes US.txt OUTPUT"};
  if (IsStandardStream(operands[2]))
    RequireStandardOutput();
  std::optional<LineReader> file;
  const std::string name = OpenInput(operands[1], file);
  Output output(operands[2]);
  GeoNamesImport import;
  NamingFile(
      name,
      [&] {
    import = ImportGeoNames(
        *file, [&](std::string_view bytes) { output.Write(bytes);
      },
      [&](std::size_t line, const std::string &reason) {
        std::fprintf(stderr, "%s:%zu: skipped: %s\n", name.c_str(), line, reason.c_str());
      });
});
output.Close();
std::fprintf(stderr, "%zu zip %s written, %zu %s skipped\n", import.Written, import.Written == 1 ? "code" : "codes",
             import.Skipped, import.Skipped == 1 ? "row" : "rows");
return 0;
}

int Diff(const Arguments &arguments) {
  if (arguments.positional.size() != 2)
    throw UsageError{"diff takes OLD NEW"};
  if (IsStandardStream(arguments.positional[0]) && IsStandardStream(arguments.positional[1]))
    throw UsageError{"OLD and NEW cannot both be standard input (\"-\")"};
  RequireStandardOutput();
  Database old;
  old.options.Threads = arguments.threads;
  Load(arguments.positional[0], old);
  old.loaded.List = {};
  Database current;
  current.options.Threads = arguments.threads;
  Load(arguments.positional[1], current);
  current.loaded.List = {};
  const std::vector<CityDifference> differences = DiffCities(old.loaded.Index, current.loaded.Index, arguments.movedKm);
  WriteStandardOutput(arguments.csv ? DiffCsv(differences) : DiffText(differences, arguments.movedKm));
  return 0;
}

/// The line on standard error that a row of enrich gets, or none for a row found.
std::optional<std::string> EnrichNote(const std::string &inputName, const CityIndex &index, const EnrichedRow &row) {
  const std::string where = inputName + ":" + std::to_string(row.LineNumber) + ": ";
  std::string place = std::string(row.City) + (row.State.empty() ? "" : ", " + std::string(row.State));
  // One message a line, whatever the cells hold.
  std::replace_if(
      place.begin(), place.end(), [](char c) { return c == '\r' || c == '\n'; }, ' ');
  switch (row.Match.Status) {
  case MatchStatus::kFound:
  case MatchStatus::kEmpty:
    return std::nullopt;
  case MatchStatus::kFoundByStyle:
    return where + "found by style: " + place + " as " + index[*row.Match.IndexPosition].Record.City + " (" +
           row.Match.Detail + ")\n";
  case MatchStatus::kAmbiguous:
    return where + "ambiguous: " + place + ": " + row.Match.Detail + "\n";
  case MatchStatus::kNotFound:
    break;
  }
  if (!row.ReadError.empty())
    return where + "unreadable row: " + std::string(row.ReadError) + "\n";
  return where + "not found: " + place + ": " + row.Match.Detail + "\n";
}

int Enrich(const Arguments &arguments) {
  const std::vector<std::string> &operands = arguments.positional;
  if (operands.size() != 3)
    throw UsageError{"enrich takes DATABASE INPUT OUTPUT"};
  EnrichOptions options = arguments.enrich;
  if (options.Place ? options.City || options.State : !options.City || !options.State)
    throw UsageError{"enrich needs --city and --state, or --place"};
  if (arguments.header && arguments.noHeader)
    throw UsageError{"--header and --no-header cannot go together"};
  options.Header = arguments.header     ? HeaderMode::kPresent
                   : arguments.noHeader ? HeaderMode::kAbsent
                                        : HeaderMode::kDetect;
  const std::string &databasePath = operands[0];
  const std::string &inputPath = operands[1];
  const std::string &outputPath = operands[2];
  if (IsStandardStream(databasePath) && IsStandardStream(inputPath))
    throw UsageError{"DATABASE and INPUT cannot both be standard input (\"-\")"};
  if (!IsStandardStream(inputPath) && !IsStandardStream(outputPath) && SameOutput(inputPath, outputPath))
    throw UsageError{"INPUT and OUTPUT are the same file '" + outputPath + "'"};
  if (IsStandardStream(outputPath))
    RequireStandardOutput();
  if (IsStandardStream(databasePath) || IsStandardStream(inputPath))
    RequireStandardInput();

  Database database;
  database.options.Threads = arguments.threads;
  // The members themselves: enrich measures only the groups that rows match.
  database.options.WantMembers = true;
  database.options.WantNonStandardKeys = true;
  Load(databasePath, database);
  const CityMatcher matcher(database.loaded.Index, database.loaded.Order, &database.loaded.Details, arguments.match);

  std::optional<FileByteSource> input;
  const std::string inputName = IsStandardStream(inputPath) ? std::string(kStandardInputName) : inputPath;
  NamingFile(inputName, [&] {
    if (IsStandardStream(inputPath))
      input.emplace(STDIN_FILENO);
    else
      input.emplace(inputPath);
  });
  Output output(outputPath);
  std::vector<std::string> notes;
  EnrichCounts counts;
  bool writing = false; // a failure then is the output's, already named
  try {
    CsvReader reader(*input, options.Delimiter);
    counts = EnrichCsv(
        reader, matcher, options,
        [&](std::string_view bytes) {
          writing = true;
          output.Write(bytes);
          writing = false;
        },
        [&](const EnrichedRow &row) {
          if (std::optional<std::string> note = EnrichNote(inputName, database.loaded.Index, row))
            notes.push_back(std::move(*note));
        });
  } catch (const ColumnError &error) {
    throw UsageError{inputName + ": " + error.what()};
  } catch (const FileError &error) {
    if (writing)
      throw;
    throw FileError(error.code(), inputName + ": " + error.what());
  }
  output.Close();
  // Once the file is written, so that a failure to write is the last word.
  for (const std::string &note : notes)
    std::fputs(note.c_str(), stderr);
  std::fprintf(stderr, "%zu %s: %zu found, %zu found by style, %zu not found, %zu ambiguous, %zu empty\n", counts.Rows,
               counts.Rows == 1 ? "row" : "rows", counts.Found, counts.FoundByStyle, counts.NotFound, counts.Ambiguous,
               counts.Empty);
  return arguments.failOnMissing && counts.NotFound + counts.Ambiguous != 0 ? kExitMissing : 0;
}

#if ZETROVAN_WITH_MAP
/// A line on standard error per city of the list that the map cannot show: outside its frames,
/// or found at 0,0 (a database's own line without a location).
void ReportUndrawn(const CityList &list, const MapScene &scene, const std::vector<LookedUpCity> &cities) {
  for (const std::size_t row : scene.Elsewhere) {
    const TCityObj &record = list.selected[row].Record;
    const std::string line = list.name + ": outside the map: " + record.City + ", " + record.StateId + " (" +
                             FormatCoordinate(record.Lat, 0, ".") + "," + FormatCoordinate(record.Long, 0, ".") + ")\n";
    std::fputs(line.c_str(), stderr);
  }
  for (const std::size_t row : scene.NotFound) {
    if (!cities[row].Found)
      continue; // reported with its reason among the misses
    const TCityObj &record = list.selected[row].Record;
    const std::string line =
        list.name + ": at 0,0 in the database, not drawn: " + record.City + ", " + record.StateId + "\n";
    std::fputs(line.c_str(), stderr);
  }
}

#endif

int Map(const Arguments &arguments) {
  const std::vector<std::string> &operands = arguments.positional;
  if (operands.size() != 3)
    throw UsageError{"map takes DATABASE CITYLIST OUTPUT"};
  const std::string &databasePath = operands[0];
  const std::string &cityListPath = operands[1];
  const std::string &outputPath = operands[2];
#if ZETROVAN_WITH_MAP
  if (IsStandardStream(databasePath) && IsStandardStream(cityListPath))
    throw UsageError{"DATABASE and CITYLIST cannot both be standard input (\"-\")"};
  const std::optional<MapPictureFormat> format = MapPictureFormatOf(outputPath);
  if (!format || IsStandardStream(outputPath))
    throw UsageError{"the map is drawn as .svg or .png: OUTPUT must end in one of them, not '" + outputPath + "'"};
  for (const auto &[operand, path] : {std::pair{"DATABASE", databasePath}, std::pair{"CITYLIST", cityListPath}})
    if (!IsStandardStream(path) && SameOutput(path, outputPath))
      throw UsageError{std::string(operand) + " and OUTPUT are the same file '" + outputPath + "'"};
  if (IsStandardStream(databasePath) || IsStandardStream(cityListPath))
    RequireStandardInput();

  Database database;
  database.options.Threads = arguments.threads;
  database.options.WantNonStandardKeys = true; // for the reasons of the misses
  Load(databasePath, database);
  const CityList list = LookUp(cityListPath, database);
  const std::vector<LookedUpCity> cities = Explain(list, database, false);

  std::vector<const TCityObj *> records;
  records.reserve(list.selected.size());
  for (const SelectedEntry &entry : list.selected.entries())
    records.push_back(&entry.Record);
  const MapScene scene = BuildMapScene(database.loaded.List, records);
  MapStyle style;
  style.Backdrop = !arguments.noBackdrop;
  style.Labels = arguments.labels;
  // Fonts come from a QGuiApplication; the companion never opens a window, so whatever the
  // environment asks for, it draws without a display.
  int argc = 3;
  char name[] = "zetrovan-cli", option[] = "-platform", platform[] = "offscreen";
  char *argv[] = {name, option, platform, nullptr};
  // Qt's notes about the environment (no XDG_RUNTIME_DIR, say) are not the companion's to
  // print: standard error gets only its own lines.
  qInstallMessageHandler([](QtMsgType type, const QMessageLogContext &, const QString &message) {
    if (type == QtCriticalMsg || type == QtFatalMsg)
      std::fprintf(stderr, "zetrovan-cli: %s\n", message.toLocal8Bit().constData());
  });
  const QGuiApplication application(argc, argv);
  const std::string picture =
      RenderMapPicture(*format, QSize(arguments.mapWidth, arguments.mapHeight), scene, style, MapViewport{});
  WriteOutput(outputPath, picture);

  // Once the file is written, so that a failure to write is the last word.
  ReportMisses(list.name, cities);
  ReportUndrawn(list, scene, cities);
  std::fprintf(stderr, "%zu %s drawn, %zu not found, %zu outside the map\n", scene.Drawn.size(),
               scene.Drawn.size() == 1 ? "city" : "cities", scene.NotFound.size(), scene.Elsewhere.size());
  return 0;
#else
  (void)databasePath, (void)cityListPath, (void)outputPath;
  throw UsageError{"this zetrovan-cli was built without the map (ZETROVAN_BUILD_MAP)"};
#endif
}

int Run(const std::vector<std::string> &args) {
  if (!args.empty() && (args[0] == "--help" || args[0] == "-h" || args[0] == "--version")) {
    if (args.size() > 1)
      throw UsageError{"option '" + args[0] + "' takes no operands"};
    if (args[0] == "--version")
      WriteStandardOutput("zetrovan-cli " ZETROVAN_VERSION "\n");
    else
      WriteStandardOutput(kUsage);
    return 0;
  }
  if (args.empty())
    throw UsageError{"no command given (cities, geocode, enrich, check-db, import, diff or map)"};
  const std::string &command = args[0];
  if (command != "cities" && command != "geocode" && command != "enrich" && command != "check-db" &&
      command != "import" && command != "diff" && command != "map")
    throw UsageError{(command.rfind('-', 0) == 0 ? "unknown option '" : "unknown command '") + command + "'"};
  const Arguments arguments = ParseArguments({args.begin() + 1, args.end()}, command);
  if (command == "enrich")
    return Enrich(arguments);
  if (command == "check-db")
    return CheckDb(arguments);
  if (command == "import")
    return Import(arguments);
  if (command == "diff")
    return Diff(arguments);
  if (command == "map")
    return Map(arguments);
  return command == "geocode" ? Geocode(arguments) : Cities(arguments);
}

} // namespace

int main(int argc, char **argv) {
  PrepareAllocatorForLoading();
  closedStreams = ReserveStandardDescriptors();
  // Coordinates are written with the user's decimal separator, as the window does.
  RefreshDecimalSeparator();
  try {
    return Run({argv + 1, argv + argc});
  } catch (const UsageError &error) {
    std::fprintf(stderr, "zetrovan-cli: %s\nTry 'zetrovan-cli --help'.\n", error.message.c_str());
    return kExitUsage;
  } catch (const std::bad_alloc &) {
    std::fputs("zetrovan-cli: Out of memory\n", stderr);
    return kExitFileError;
  } catch (const std::exception &error) {
    std::fprintf(stderr, "zetrovan-cli: %s\n", error.what());
    return kExitFileError;
  }
}
