// The companion's command line: the usage text and the parsing of every command's options.
#include "cli/options.h"

#include <charconv>
#include <cmath>
#include <system_error>
#include <tuple>
#include <utility>

#include "model/text.h"

// What the usage text says about the map, in a companion built with it or without it.
#if ZETROVAN_WITH_MAP
#define ZETROVAN_MAP_ONLY(text) text
// In either build one of the two macros yields its text and the other yields nothing. A wrapped
// piece therefore joins the string literals around it or disappears before adjacent literals are
// concatenated. The argument must consist of string literals only, because a comma outside quotes
// would split it into two macro arguments.
#define ZETROVAN_WITHOUT_MAP_ONLY(text)
#else
#define ZETROVAN_MAP_ONLY(text)
#define ZETROVAN_WITHOUT_MAP_ONLY(text) text
#endif

namespace zetrovan::cli {
namespace {

// The formatter cannot lay the text out around the map's parts.
// clang-format off
constexpr std::string_view kUsage =
    "Usage: zetrovan-cli cities [--stats [--outlier-km K]] DATABASE\n"
    "       zetrovan-cli geocode [OPTIONS] DATABASE CITYLIST OUTPUT\n"
    "       zetrovan-cli geocode --check [OPTIONS] DATABASE CITYLIST [OUTPUT]\n"
    "       zetrovan-cli enrich [OPTIONS] DATABASE INPUT.csv OUTPUT.csv\n"
    "       zetrovan-cli check-db [OPTIONS] DATABASE\n"
    "       zetrovan-cli import geonames US.txt OUTPUT\n"
    "       zetrovan-cli diff [--moved-km K] [--format text|csv] OLD NEW\n"
    ZETROVAN_MAP_ONLY("       zetrovan-cli map [OPTIONS] DATABASE CITYLIST OUTPUT.svg|OUTPUT.png\n")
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
    ZETROVAN_MAP_ONLY("  map      draw the cities of CITYLIST found in DATABASE on a map of the\n"
                      "           United States (Alaska and Hawaii in insets), over the cities of\n"
                      "           DATABASE as grey points, as an SVG or PNG picture by the suffix\n"
                      "           of OUTPUT; cities not found and those outside the map are\n"
                      "           reported on standard error and not drawn\n")
    "\n"
    ZETROVAN_MAP_ONLY("Options of cities, geocode, enrich, check-db, diff and map:\n")
    ZETROVAN_WITHOUT_MAP_ONLY("Options of cities, geocode, enrich, check-db and diff:\n")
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
    ZETROVAN_MAP_ONLY("Options of map:\n"
                      "  --size WxH              the picture's width and height in pixels, each\n"
                      "                          from 1 to 16384 (default 1200x780)\n"
                      "  --labels                the cities' names beside them where they fit\n"
                      "  --no-backdrop           leave out the grey points of DATABASE's cities\n")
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
    ZETROVAN_MAP_ONLY("The OUTPUT of map is a file whose name ends in .svg or .png.\n")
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
    ZETROVAN_MAP_ONLY("  zetrovan-cli map --labels zipcodes.csv cities.txt cities.png\n")
    "\n"
    "Exit status: 0 done, 1 a file could not be read or written, 2 wrong usage,\n"
    "3 a city or row was not found (with --fail-on-missing only), 4 a point is\n"
    "suspect (check-db with --fail-on-findings only).\n";
// clang-format on

constexpr int kMaxMapSide = 16384; // as kMaxMapPictureSide of the map drawing

/// The value of a count option: a whole number of at least 1 that `Count` holds.
template <class Count>
Count ParseCount(const std::string &option, const std::string &text) {
  Count count = 0;
  // from_chars ignores the locale, skips no leading blanks and takes no plus sign, so " 4" and
  // "+4" are refused. For the unsigned types used here a minus sign is refused too.
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), count);
  // The error code covers text without digits and numbers too large for Count. The end pointer
  // catches trailing text: "8x" reads as 8 but stops before the x. Zero parses without an error,
  // so it needs its own test.
  if (error != std::errc() || end != text.data() + text.size() || count == 0)
    throw UsageError{option + " needs a whole number of at least 1, not '" + text + "'"};
  return count;
}

/// The value of a distance option: kilometres, a number of at least 0.
long double ParseKilometres(const std::string &option, const std::string &text) {
  double km = 0;
  // The decimal separator is "." whatever the user's locale: "2.5" is accepted, while "2,5" stops
  // at the comma and is refused. An exponent is allowed, so "1e3" means 1000 km.
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), km);
  // from_chars also reads "inf" and "nan" as numbers, which is why isfinite is needed: nan would
  // pass the test for a negative distance, since comparisons with it are false. Zero is a valid
  // distance.
  if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(km) || km < 0)
    throw UsageError{option + " needs a distance in km of at least 0, not '" + text + "'"};
  return km;
}

/// The value of --size: WIDTHxHEIGHT, whole numbers of pixels from 1 to kMaxMapSide.
std::pair<int, int> ParseMapSize(const std::string &text) {
  // Builds the error and leaves the throw to the caller, so that a lacking separator, a bad width
  // and a bad height all give the same message, quoting the whole value and not just the bad half.
  const auto fail = [&] {
    return UsageError{"--size needs WIDTHxHEIGHT in pixels, each from 1 to " + std::to_string(kMaxMapSide) + ", not '" +
                      text + "'"};
  };
  // The first x is the separator. "1200x780" splits at position 4 into "1200" and "780"; in
  // "12x34x5" the second half is "34x5", which stops at its own x and is refused.
  const std::size_t x = text.find_first_of("xX");
  if (x == std::string::npos)
    throw fail();
  const auto number = [&](std::string_view digits) {
    int value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // A minus sign parses here because value is signed, so "-5x10" is refused by the lower bound.
    // The upper bound is inclusive: 16384 passes and 16385 does not. A number too large for int
    // already fails with an error code.
    if (digits.empty() || error != std::errc() || end != digits.data() + digits.size() || value < 1 ||
        value > kMaxMapSide)
      throw fail();
    return value;
  };
  const std::string_view view(text);
  // With a trailing x, as in "1200x", x + 1 equals the length, which substr allows: it gives an
  // empty view that number refuses. Braces evaluate from left to right, so the width is checked
  // before the height.
  return {number(view.substr(0, x)), number(view.substr(x + 1))};
}

} // namespace

std::string_view UsageText() { return kUsage; }

// The list Run shows when no command is given. It is written by hand beside kCommands, so a new
// command belongs in both. Without the map it leaves out "map", although the table still holds
// that command, which then answers with a usage error.
std::string_view CommandNames() {
  return ZETROVAN_MAP_ONLY("cities, geocode, enrich, check-db, import, diff or map")
      ZETROVAN_WITHOUT_MAP_ONLY("cities, geocode, enrich, check-db, import or diff");
}

// Walks once through what follows the command's name. An argument is an operand, the "--" marker
// or an option, which may use up the argument after it. Options can stand before, between or after
// the operands. The number of operands is not checked here, as it depends on the command; Geocode
// and Map check their own. When an option with a value is repeated, the last value stays.
Arguments ParseArguments(const std::vector<std::string> &args, std::string_view command) {
  // Most branches below ask for the command as well as the option's name, so one spelling can mean
  // different things, as --format does, and an option of another command falls through to the
  // unknown ones.
  const bool geocode = command == "geocode";
  const bool checkDb = command == "check-db";
  const bool diff = command == "diff";
  const bool enrich = command == "enrich";
  const bool map = command == "map";
  Arguments parsed;
  bool options = true;
  for (std::size_t i = 0; i < args.size(); ++i) {
    // A copy, because the "=value" part is cut off below.
    std::string arg = args[i];
    // Only two leading dashes make an option. A single "-" is an operand that stands for a
    // standard stream, and "-x" or an empty argument counts as an operand too.
    if (!options || arg == "-" || arg.rfind("--", 0) != 0) {
      parsed.positional.push_back(arg);
      continue;
    }
    // The marker itself is not stored. Everything after it is an operand, even a second "--", so a
    // file called "--odd.csv" can be given as "-- --odd.csv".
    if (arg == "--") {
      options = false;
      continue;
    }
    // Optional, so that "--report=" with an empty value differs from "--report", whose value is
    // the next argument.
    std::optional<std::string> value;
    // The split is at the first equals sign: "--report=a=b.csv" gives the value "a=b.csv". What is
    // left in arg is the bare name, which the comparisons and the messages below rely on.
    if (const std::size_t equals = arg.find('='); equals != std::string::npos) {
      value = arg.substr(equals + 1);
      arg.resize(equals);
    }
    // An attached value comes first; otherwise the next argument is used up by moving the loop's
    // own index. It is taken whatever it looks like, so "--report --check" names a file "--check".
    // A branch must call this just once, since a second call could swallow another argument.
    const auto takeValue = [&]() -> std::string {
      if (value)
        return *value;
      if (i + 1 >= args.size())
        throw UsageError{"option '" + arg + "' needs a value"};
      return args[++i];
    };
    // Called by the options that are plain switches, so that "--check=no" is refused and not taken
    // for --check.
    const auto noValue = [&] {
      if (value)
        throw UsageError{"option '" + arg + "' takes no value"};
    };
    // The one option accepted without asking which command is running.
    if (arg == "--threads") {
      parsed.threads = ParseCount<unsigned>(arg, takeValue());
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
      // Assigned in both cases, not only set to true, so that a later "--format coordinates"
      // undoes an earlier "--format geojson".
      parsed.geojson = format == "geojson";
    } else if ((checkDb || diff) && arg == "--format") {
      const std::string format = takeValue();
      if (format != "text" && format != "csv")
        throw UsageError{"unknown format '" + format + "' (text or csv)"};
      // Kept apart from geojson, since this --format has other values and belongs to other
      // commands.
      parsed.csv = format == "csv";
    } else if (checkDb && arg == "--fail-on-findings") {
      noValue();
      parsed.failOnFindings = true;
    } else if (checkDb && arg == "--shared-zips") {
      parsed.sharedZips = ParseCount<std::size_t>(arg, takeValue());
    } else if ((checkDb || command == "cities") && arg == "--outlier-km") {
      parsed.outlierKm = ParseKilometres(arg, takeValue());
    } else if (diff && arg == "--moved-km") {
      parsed.movedKm = ParseKilometres(arg, takeValue());
    } else if ((geocode || enrich) && arg == "--match") {
      const std::string match = takeValue();
      if (match != "exact" && match != "style")
        throw UsageError{"unknown match '" + match + "' (exact or style)"};
      // Any other word was refused above, so what is not "style" can only be "exact".
      parsed.match = match == "style" ? MatchMode::kStyle : MatchMode::kExact;
    } else if (enrich && (arg == "--city" || arg == "--state" || arg == "--place")) {
      const std::string column = takeValue();
      // Trimming serves this test alone: a blank name is refused, but ColumnChoice::Parse gets the
      // text as it was typed. The nested conditional after it selects which of the three fields is
      // assigned, so the options share one check.
      if (Trim(column).empty())
        throw UsageError{"option '" + arg + "' needs a column name or number"};
      (arg == "--city"    ? parsed.enrich.City
       : arg == "--state" ? parsed.enrich.State
                          : parsed.enrich.Place) = ColumnChoice::Parse(column);
    } else if (enrich && arg == "--delimiter") {
      const std::string delimiter = takeValue();
      // A tab is awkward to type in a shell, so the word "tab" or a backslash followed by t stands
      // for it. Otherwise the view points into delimiter, which has to live until the character is
      // copied below.
      const std::string_view character =
          delimiter == "tab" || delimiter == "\\t" ? std::string_view("\t") : std::string_view(delimiter);
      // The size counts bytes, so a character outside ASCII, which takes several bytes in UTF-8,
      // is refused, as is an empty value. A quote or line break cannot separate fields because CSV
      // already uses them for quoting and for ending rows.
      if (character.size() != 1 || character == "\"" || character == "\r" || character == "\n")
        throw UsageError{"the delimiter must be one character other than a quote or a line break (or 'tab')"};
      parsed.enrich.Delimiter = character[0];
    } else if (map && arg == "--size") {
      // Both sides are parsed before either is assigned, so a bad height does not leave a new
      // width behind.
      std::tie(parsed.mapWidth, parsed.mapHeight) = ParseMapSize(takeValue());
    } else if (map && arg == "--labels") {
      noValue();
      parsed.labels = true;
    } else if (map && arg == "--no-backdrop") {
      noValue();
      parsed.noBackdrop = true;
    } else if (enrich && (arg == "--header" || arg == "--no-header")) {
      // The two options set separate flags, so that giving neither can be told from giving one of
      // them; the usage text describes what decides in that case.
      noValue();
      (arg == "--header" ? parsed.header : parsed.noHeader) = true;
    } else {
      // Options of other commands end here too: "cities --check" is as unknown as a misspelt name.
      // The message shows the name without any attached value.
      throw UsageError{"unknown option '" + arg + "'"};
    }
  }
  return parsed;
}

} // namespace zetrovan::cli
