// The companion's command line: the table of its commands and options, the usage texts made from it and
// the parsing of every command's options by it.
#include "cli/options.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <system_error>
#include <tuple>
#include <type_traits>
#include <utility>

#include "cli/commands.h"
#include "model/text.h"

namespace zetrovan::cli {
namespace {

#if ZETROVAN_WITH_MAP
// Becomes the `built` field of the map row in kCommands. The row itself stays in the table either
// way, so FindCommand knows "map" in both builds and only the code that looks at `built` treats
// the two differently.
constexpr bool kWithMap = true;
#else
// With false, the usage text and CommandNames leave map out, yet `map --help` still prints its
// description with a note, and running it reaches Map, which answers with its own UsageError
// instead of "unknown command".
constexpr bool kWithMap = false;
#endif

// The commands, in the order of --help. A new command is a line here, with its function in commands.h.
constexpr CommandSpec kCommands[] = {
    {"cities", Cities, "cities [--stats [--outlier-km K]] [DATABASE]\n", "cities",
     "print the complete list of cities of a zip-code database, one\n"
     "line per city: CITY, ST (lat,long)\n",
     true},
    {"geocode", Geocode,
     "geocode [OPTIONS] [DATABASE] CITYLIST OUTPUT\n"
     "geocode --check [OPTIONS] [DATABASE] CITYLIST [OUTPUT]\n",
     "geocode",
     "give the cities of CITYLIST (CITY,ST lines) the mean location of\n"
     "their STANDARD zip codes in DATABASE and write them to OUTPUT\n"
     "as CITY,ST,lat,long lines; a city that is not found is written\n"
     "with 0,0 and reported on standard error with the reason and up\n"
     "to three similar cities of its state (never applied); a city\n"
     "at 0,0 in DATABASE is reported as suspect, a line skipped with\n"
     "what it lacks; a CITYLIST that looks like a database is refused\n",
     true},
    {"enrich", Enrich, "enrich [OPTIONS] [DATABASE] INPUT.csv OUTPUT.csv\n", "enrich",
     "copy every row of the CSV file INPUT, in order and field for\n"
     "field, to OUTPUT with the columns latitude, longitude, status\n"
     "(found, found-by-style, not-found: REASON, ambiguous, empty,\n"
     "suspect: at 0,0), matched_city, zip_count and spread_km added;\n"
     "a row that cannot be read gets a status, never 0,0; columns and\n"
     "delimiter are found from the header line unless given\n",
     true},
    {"check-db", CheckDb, "check-db [OPTIONS] [DATABASE]\n", "check-db",
     "report the lines of DATABASE by what the loader made of them\n"
     "and list its suspicious points: a coordinate no place has, a\n"
     "point at 0,0, a longitude of the wrong sign, a point outside\n"
     "its state's box, N or more zip codes on one point, a zip code\n"
     "more than K km from its city's mean, fewer than 2 decimals in\n"
     "a file that writes trailing zeros\n",
     true},
    {"import", Import, "import [--country CC] geonames US.txt|US.zip OUTPUT\n", "import geonames",
     "convert a GeoNames postal-code dump (12 tab-separated fields),\n"
     "or the zip archive GeoNames ships it in (its member US.txt),\n"
     "into a zip-code database: zip, latitude, longitude, city, state,\n"
     "county, type, quoted, CR LF; every zip code is STANDARD but those\n"
     "of AA, AE and AP, which are MILITARY (APO, FPO and DPO rows\n"
     "without a state take it from their place name); rows that\n"
     "cannot be converted (a zip that is not 5 digits, a coordinate\n"
     "beyond 90 or 180) are reported by line on standard error and\n"
     "skipped; a row of another country stops the import\n",
     true},
    {"diff", Diff, "diff [OPTIONS] OLD NEW\n", "diff",
     "list the cities that NEW adds to OLD, those it removes, and those\n"
     "whose mean moved more than K km, farthest first; cities are the\n"
     "same as lookups find them (letter case ignored); exit status 1\n"
     "when there are differences\n",
     true},
    {"map", Map, "map [OPTIONS] [DATABASE] CITYLIST OUTPUT.svg|OUTPUT.png\n", "map",
     "draw the cities of CITYLIST found in DATABASE on a map of the\n"
     "United States (Alaska and Hawaii in insets), over the cities of\n"
     "DATABASE as grey points, as an SVG or PNG picture by the suffix\n"
     "of OUTPUT; cities not found and those outside the map are\n"
     "reported on standard error and not drawn\n",
     kWithMap},
    {"zip", Zip,
     "zip [OPTIONS] DATABASE ZIP...\n"
     "zip [OPTIONS] --file LIST DATABASE\n",
     "zip",
     "print the lines of DATABASE of each zip code: city, state,\n"
     "point and type, and the mean of the city it was averaged into,\n"
     "or why the loader left it out; a zip code not there is said so\n",
     true},
    {"near", Near, "near [OPTIONS] DATABASE LAT,LONG|CITY,ST|ZIP\n", "near",
     "print the cities (with --zips the zip codes) nearest to a\n"
     "centre on the WGS84 ellipsoid, or all within a radius, nearer\n"
     "first, each with its distance and bearing; a city as the\n"
     "centre comes first, at 0; equal distances in key order\n",
     true},
    {"distance", Distance, "distance [OPTIONS] DATABASE PLACE PLACE\n", "distance",
     "print the geodesic between two places (LAT,LONG, CITY,ST or ZIP)\n"
     "on the WGS84 ellipsoid and the bearing from the first\n",
     true},
    {"matrix", Matrix, "matrix [OPTIONS] DATABASE CITYLIST OUTPUT.csv\n", "matrix",
     "write the distances between every two cities of CITYLIST found\n"
     "in DATABASE as CSV, a row at a time: a header row and column of\n"
     "CITY,ST names (with --long from,to,km rows); cities not found are\n"
     "reported on standard error and left out\n",
     true},
};

// ParseMapSize takes its bound and its message from here, but the help text of --size spells 16384
// out in its row of kOptions, so a new limit has to be written there too.
constexpr int kMaxMapSide = 16384; // as kMaxMapPictureSide of the map drawing

/// The value of a count option: a whole number of at least 1 that `Count` holds.
template <class Count>
Count ParseCount(const std::string &option, const std::string &text) {
  // std::from_chars takes no leading blank and no plus sign, and for an unsigned Count such as the
  // std::size_t of --count no minus sign either, so " 8", "+8" and "-8" fail at their first
  // character.
  Count count = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), count);
  // "8x" parses as 8 but stops before the x, which the comparison of `end` catches. A number too
  // large for Count comes back as an error, not wrapped round. "0" parses without an error and
  // needs the test of its own.
  if (error != std::errc() || end != text.data() + text.size() || count == 0)
    throw UsageError{option + " needs a whole number of at least 1, not '" + text + "'"};
  return count;
}

/// The value of a distance option: kilometres, a number of at least 0.
long double ParseKilometres(const std::string &option, const std::string &text) {
  // std::from_chars ignores the locale: the decimal separator is "." for every user, and "2,5" is
  // refused because the parse stops at the comma.
  double km = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), km);
  // std::from_chars accepts "inf" and "nan" as numbers, so isfinite has to turn them away. A NaN
  // would also slip past `km < 0`, since comparisons with it are false.
  if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(km) || km < 0)
    throw UsageError{option + " needs a distance in km of at least 0, not '" + text + "'"};
  return km;
}

/// The value of --size: WIDTHxHEIGHT, whole numbers of pixels from 1 to kMaxMapSide.
std::pair<int, int> ParseMapSize(const std::string &text) {
  // Builds the error without throwing it, so that the missing separator and a bad number on either
  // side give the same message, which quotes the whole of `text` and not just the half that
  // failed.
  const auto fail = [&] {
    return UsageError{"--size needs WIDTHxHEIGHT in pixels, each from 1 to " + std::to_string(kMaxMapSide) + ", not '" +
                      text + "'"};
  };
  // Splits at the first x of either case. In "800x600x2" the height is then "600x2", which
  // `number` refuses because the parse stops at the second x.
  const std::size_t x = text.find_first_of("xX");
  if (x == std::string::npos)
    throw fail();
  const auto number = [&](std::string_view digits) {
    int value = 0;
    // Parses into a signed int, so "-5" is read as a number and it is the range test that refuses
    // it. The range also keeps both sides at 1 or more, so no picture has an empty side.
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (digits.empty() || error != std::errc() || end != digits.data() + digits.size() || value < 1 ||
        value > kMaxMapSide)
      throw fail();
    return value;
  };
  const std::string_view view(text);
  // With the x as the last character, as in "800x", substr starts at the very end of the view,
  // which is allowed and gives an empty view that `number` refuses. "1200x780" gives {1200, 780}.
  return {number(view.substr(0, x)), number(view.substr(x + 1))};
}

/// The column of --city, --state or --place: a header name or a number from 1.
ColumnChoice ParseColumn(const std::string &option, const std::string &text) {
  // Trim serves the test for a blank value alone: ColumnChoice::Parse gets the text as it was
  // typed, blanks included.
  if (Trim(text).empty())
    throw UsageError{"option '" + option + "' needs a column name or number"};
  return ColumnChoice::Parse(text);
}

// What an option sets, one function a kind of target.
template <auto Member>
void SetSwitch(Arguments &arguments, const std::string &, const std::string &) {
  arguments.*Member = true;
}

// The count type is taken from the field itself, so the range std::from_chars checks is the
// field's own, and a field that changes its type needs no change here.
template <auto Member>
void SetCount(Arguments &arguments, const std::string &option, const std::string &value) {
  arguments.*Member = ParseCount<std::remove_reference_t<decltype(arguments.*Member)>>(option, value);
}

// For options that are in kilometres whatever else is given. The radius of --within can be in
// miles and has its own setter.
template <auto Member>
void SetKilometres(Arguments &arguments, const std::string &option, const std::string &value) {
  arguments.*Member = ParseKilometres(option, value);
}

// Stores the value unchecked, an empty one included. For --decimal-point the words of its row have
// been checked by ParseArguments before this runs; file names are left to the command that opens
// them.
template <auto Member>
void SetText(Arguments &arguments, const std::string &, const std::string &value) {
  arguments.*Member = value;
}

// `Member` belongs to the nested EnrichOptions, not to Arguments, which is why --lat and --long,
// whose fields are in Arguments itself, go through SetPointColumn.
template <auto Member>
void SetColumn(Arguments &arguments, const std::string &option, const std::string &value) {
  arguments.enrich.*Member = ParseColumn(option, value);
}

// Comparing with one word is enough, because ParseArguments has already refused a value that is
// not among the words of the option's row. Assigning the result, instead of only setting true,
// lets a later --format undo an earlier one.
void SetGeocodeFormat(Arguments &arguments, const std::string &, const std::string &value) {
  arguments.geojson = value == "geojson";
}

// Serves the --format rows of check-db and diff, whose words are both "text csv". A third word in
// either row would be taken as text here until this function knows it.
void SetTableFormat(Arguments &arguments, const std::string &, const std::string &value) {
  arguments.csv = value == "csv";
}

// Relies on the words "exact style" of its rows: whatever is not "style" becomes kExact. A new
// match mode needs its word in each --match row and a case here.
void SetMatch(Arguments &arguments, const std::string &, const std::string &value) {
  arguments.match = value == "style" ? MatchMode::kStyle : MatchMode::kExact;
}

// The letters are compared as plain ASCII ranges, so the locale has no say, and "us" is refused
// rather than turned into "US".
void SetCountry(Arguments &arguments, const std::string &, const std::string &value) {
  if (value.size() != 2 || !std::all_of(value.begin(), value.end(), [](char c) { return c >= 'A' && c <= 'Z'; }))
    throw UsageError{"--country needs a country code of two capital letters, not '" + value + "'"};
  arguments.country = value;
}

// Accepts the word tab and the two characters \t, which is what a quoted \t in a shell command
// line arrives as, besides a real tab character.
void SetDelimiter(Arguments &arguments, const std::string &, const std::string &value) {
  const std::string_view character =
      value == "tab" || value == "\\t" ? std::string_view("\t") : std::string_view(value);
  // The added columns write numbers, nan and inf unquoted: a delimiter they
  // can hold would split them.
  const auto unfit = [](char c) {
    // The letters cover the "e" of an exponent as well as nan and inf; the quote and the line
    // breaks have a meaning of their own in CSV.
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '.' || c == '-' ||
           c == '+' || c == '"' || c == '\r' || c == '\n';
  };
  // The size is tested first, since an empty view has no character[0] to look at. It counts bytes,
  // so a character that UTF-8 writes in several bytes is refused too.
  if (character.size() != 1 || unfit(character[0]))
    throw UsageError{"the delimiter must be one character other than a letter, a digit, '.', '-', '+', a quote or "
                     "a line break (or 'tab'), not '" +
                     value + "'"};
  // The flag goes with the character so that enrich can tell a delimiter that was asked for from
  // the field's initial value, and look for one in the first line only in the latter case.
  arguments.enrich.Delimiter = character[0];
  arguments.enrich.DelimiterGiven = true;
}

// The last branch stands for "text", the one word left after ParseArguments has checked the value
// against "text csv geojson".
void SetPlaceFormat(Arguments &arguments, const std::string &, const std::string &value) {
  arguments.placeFormat = value == "csv"       ? PlaceFormat::kCsv
                          : value == "geojson" ? PlaceFormat::kGeoJson
                                               : PlaceFormat::kText;
}

// The counterpart of SetColumn for column choices held directly in Arguments; the check for a
// blank value is the same, through ParseColumn.
template <auto Member>
void SetPointColumn(Arguments &arguments, const std::string &option, const std::string &value) {
  arguments.*Member = ParseColumn(option, value);
}

// The flag tells `--count 10` from the default of 10. That matters beside --within, where a count
// that was given limits the cities within the radius.
void SetCountGiven(Arguments &arguments, const std::string &option, const std::string &value) {
  arguments.count = ParseCount<std::size_t>(option, value);
  arguments.countGiven = true;
}

// Parses as ParseKilometres does but speaks of a distance without a unit: --miles may come later
// on the command line, so the number is stored as typed and its unit is known only once the whole
// line is parsed.
void SetWithin(Arguments &arguments, const std::string &option, const std::string &value) {
  double distance = 0;
  const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), distance);
  if (error != std::errc() || end != value.data() + value.size() || !std::isfinite(distance) || distance < 0)
    throw UsageError{option + " needs a distance of at least 0, not '" + value + "'"};
  arguments.within = distance;
}

// ParseMapSize returns or throws before std::tie assigns anything, so width and height are set
// together or not at all.
void SetMapSize(Arguments &arguments, const std::string &, const std::string &value) {
  std::tie(arguments.mapWidth, arguments.mapHeight) = ParseMapSize(value);
}

using enum ValueKind;

// The options, in the order of --help; consecutive lines with the same commands are listed under
// one heading. A label's value names (N, K, FILE) are those the help text speaks of. A new option
// is a line here, with its field in Arguments; an option that several commands take with the same
// meaning is one line that names them all.
constexpr OptionSpec kOptions[] = {
    {"--threads", "cities geocode enrich check-db diff map zip near distance matrix", kNumber, "",
     SetCount<&Arguments::threads>, "--threads N",
     "load DATABASE, and look up and explain the\n"
     "cities and rows, on N threads (default: one per\n"
     "processor); every N gives the same result\n"},
    {"--database", "cities geocode enrich check-db map zip near distance matrix", kFile, "",
     SetText<&Arguments::database>, "--database FILE",
     "the zip-code database, instead of the DATABASE\n"
     "operand; without either, the database installed\n"
     "with the program\n"},
    {"--stats", "cities", kNone, "", SetSwitch<&Arguments::stats>, "--stats",
     "add to each line, after a tab each, the number of\n"
     "zip codes averaged and the largest distance in km\n"
     "from one of them to the mean, and the number of\n"
     "them farther than K km (the outliers)\n"},
    {"--outlier-km", "cities", kNumber, "", SetKilometres<&Arguments::outlierKm>, "--outlier-km K",
     "the distance that makes a zip code an outlier\n"
     "(default 50)\n"},
    {"--format", "check-db", kWord, "text csv", SetTableFormat, "--format text|csv",
     "the counts and findings as text (the default), or\n"
     "the findings as CSV: line, finding, zip, city,\n"
     "state, latitude, longitude, detail\n"},
    {"--shared-zips", "check-db", kNumber, "", SetCount<&Arguments::sharedZips>, "--shared-zips N",
     "N or more zip codes on one point are suspect\n"
     "(default 10)\n"},
    {"--outlier-km", "check-db", kNumber, "", SetKilometres<&Arguments::outlierKm>, "--outlier-km K",
     "a zip code more than K km from its city's mean is\n"
     "suspect (default 50)\n"},
    {"--fail-on-findings", "check-db", kNone, "", SetSwitch<&Arguments::failOnFindings>, "--fail-on-findings",
     "exit with status 4 when a point is suspect\n"},
    {"--moved-km", "diff", kNumber, "", SetKilometres<&Arguments::movedKm>, "--moved-km K",
     "report cities whose mean moved more than K km\n"
     "(default 1)\n"},
    {"--format", "diff", kWord, "text csv", SetTableFormat, "--format text|csv",
     "the changes as text (the default) or as CSV\n"},
    {"--match", "diff", kWord, "exact style", SetMatch, "--match exact|style",
     "exact: cities whose keys compare equal (the\n"
     "default); style: also an added and a removed city\n"
     "of one state whose names differ only in style\n"
     "(WINSTON SALEM and Winston-Salem), each the only\n"
     "one of that form\n"},
    {"--country", "import", kText, "", SetCountry, "--country CC",
     "the country of the dump (default US): its rows\n"
     "are imported, and the member CC.txt of a zip\n"
     "archive is read\n"},
    {"--format", "geocode", kWord, "coordinates geojson", SetGeocodeFormat, "--format coordinates|geojson",
     "OUTPUT as a coordinates file (the default) or as a\n"
     "GeoJSON FeatureCollection of the cities found\n"},
    {"--report", "geocode", kFile, "", SetText<&Arguments::report>, "--report FILE",
     "the cities not found as CSV: line, city, state,\n"
     "reason, suggestions\n"},
    {"--provenance", "geocode", kFile, "", SetText<&Arguments::provenance>, "--provenance FILE",
     "per city of the list as CSV: zip codes averaged\n"
     "and the largest distance in km from one to the mean\n"},
    {"--check", "geocode", kNone, "", SetSwitch<&Arguments::check>, "--check",
     "a dry run: print the counts (found, not found by\n"
     "reason, duplicates) and write no file (so no\n"
     "--report or --provenance)\n"},
    {"--fail-on-missing", "geocode", kNone, "", SetSwitch<&Arguments::failOnMissing>, "--fail-on-missing",
     "exit with status 3 when a city is not found\n"},
    {"--match", "geocode", kWord, "exact style", SetMatch, "--match exact|style",
     "exact: the key lookup alone (the default); style:\n"
     "where it misses, the one city of the state whose\n"
     "name differs only in case, accents, ' . -,\n"
     "blanks or a leading St/Ste/Ft/Mt/Pt\n"},
    {"--decimal-point", "geocode cities", kWord, ". ,", SetText<&Arguments::decimalPoint>, "--decimal-point .|,",
     "the decimal separator of the coordinates written\n"
     "(default: the locale's); GeoJSON and the CSV\n"
     "reports always write .\n"},
    {"--size", "map", kText, "", SetMapSize, "--size WxH",
     "the picture's width and height in pixels, each\n"
     "from 1 to 16384 (default 1200x780)\n"},
    {"--labels", "map", kNone, "", SetSwitch<&Arguments::labels>, "--labels",
     "the cities' names beside them where they fit\n"},
    {"--no-backdrop", "map", kNone, "", SetSwitch<&Arguments::noBackdrop>, "--no-backdrop",
     "leave out the grey points of DATABASE's cities\n"},
    {"--city", "enrich", kText, "", SetColumn<&EnrichOptions::City>, "--city COL --state COL",
     "the columns of city and state: a header name or\n"
     "a number from 1; without them and --place, the\n"
     "header's city/town/place and state/st/state_code\n"},
    {"--state", "enrich", kText, "", SetColumn<&EnrichOptions::State>, "", ""},
    {"--place", "enrich", kText, "", SetColumn<&EnrichOptions::Place>, "--place COL",
     "or one column of \"City, ST\"\n"},
    {"--delimiter", "enrich", kText, "", SetDelimiter, "--delimiter CHAR",
     "the field separator: , ; | or tab; without it,\n"
     "the one the first line uses most (no letter,\n"
     "digit, . - or +)\n"},
    {"--header", "enrich", kNone, "", SetSwitch<&Arguments::header>, "--header, --no-header",
     "the first row is or is not a header; without\n"
     "either it is one when a column is named, or when\n"
     "its state is no state of DATABASE\n"},
    {"--no-header", "enrich", kNone, "", SetSwitch<&Arguments::noHeader>, "", ""},
    {"--match", "enrich", kWord, "exact style", SetMatch, "--match exact|style", "as for geocode\n"},
    {"--fail-on-missing", "enrich", kNone, "", SetSwitch<&Arguments::failOnMissing>, "--fail-on-missing",
     "exit with status 3 when a row is not found or\n"
     "ambiguous\n"},
    {"--nearest", "enrich", kNone, "", SetSwitch<&Arguments::nearest>, "--nearest",
     "instead of cities, look up each row's point and\n"
     "add the columns nearest_city, nearest_state and\n"
     "nearest_km (nearest_miles with --miles)\n"},
    {"--lat", "enrich", kText, "", SetPointColumn<&Arguments::latColumn>, "--lat COL --long COL",
     "with --nearest, the columns of the point: a header\n"
     "name or a number from 1 (default: the columns\n"
     "named latitude or lat, longitude, long or lng)\n"},
    {"--long", "enrich", kText, "", SetPointColumn<&Arguments::longColumn>, "", ""},
    {"--miles", "zip near distance matrix enrich", kNone, "", SetSwitch<&Arguments::miles>, "--miles",
     "distances in statute miles instead of km (and\n"
     "--within in miles)\n"},
    {"--format", "zip near distance", kWord, "text csv geojson", SetPlaceFormat, "--format text|csv|geojson",
     "the answers as text (the default), as CSV, or as\n"
     "a GeoJSON FeatureCollection\n"},
    {"--file", "zip", kFile, "", SetText<&Arguments::zipFile>, "--file LIST",
     "the zip codes of LIST, one a line, instead of the\n"
     "command line's\n"},
    {"--fail-on-missing", "zip matrix", kNone, "", SetSwitch<&Arguments::failOnMissing>, "--fail-on-missing",
     "exit with status 3 when a zip code or city is not\n"
     "found\n"},
    {"--count", "near", kNumber, "", SetCountGiven, "--count K",
     "the K nearest (default 10); with --within, at\n"
     "most K of those within the radius\n"},
    {"--within", "near", kNumber, "", SetWithin, "--within R",
     "all within R km (miles with --miles) of the\n"
     "centre, the centre's own point at 0 included\n"},
    {"--zips", "near", kNone, "", SetSwitch<&Arguments::zips>, "--zips",
     "the zip codes nearest instead of the cities: every\n"
     "line of DATABASE with a point, of any type\n"},
    {"--long", "matrix", kNone, "", SetSwitch<&Arguments::longRows>, "--long",
     "one from,to,km row a pair of cities instead of the\n"
     "square table\n"},
};

// The formatter cannot lay the text out around the map's parts.
// clang-format off
#if ZETROVAN_WITH_MAP
#define ZETROVAN_MAP_ONLY(text) text
#else
// Expands to nothing, and the string literals on either side of it still join into one, so a build
// without the map gets a shorter text with no gap in it.
#define ZETROVAN_MAP_ONLY(text)
#endif

// Adjacent literals join into one string, so each line must bring its own \n. The first "\n" makes
// the blank line after the last option. MakeUsageText alone appends this text; the help of a
// single command does without it.
constexpr std::string_view kUsageEnd =
    "\n"
    "DATABASE left out is the database installed with the program (or the one\n"
    "of the source tree, for a program run from its build tree). With --check,\n"
    "two operands are DATABASE CITYLIST, and one is CITYLIST.\n"
    "DATABASE or CITYLIST \"-\" (one of them) reads standard input; OUTPUT,\n"
    "--report or --provenance \"-\" (one of them) writes to standard output,\n"
    "which gets nothing but that data. No two outputs can be the same file.\n"
    ZETROVAN_MAP_ONLY("The OUTPUT of map is a file whose name ends in .svg or .png.\n")
    "Coordinates are written with the decimal separator of the user's locale\n"
    "(cities and geocode: or that of --decimal-point), except by enrich, zip,\n"
    "near, distance and matrix, GeoJSON and the CSV reports, which always\n"
    "write \".\". No output can be an input (compared by device and inode),\n"
    "but geocode's coordinates file may replace its own CITYLIST.\n"
    "Distances are geodesics on the WGS84 ellipsoid, in km with 1 decimal as\n"
    "text and in matrix, with 3 in CSV and GeoJSON.\n"
    "\n"
    "Examples:\n"
    "  zetrovan-cli cities zipcodes.csv | grep ', TX '\n"
    "  zcat zipcodes.csv.gz | zetrovan-cli cities -\n"
    "  zetrovan-cli geocode zipcodes.csv cities.txt coordinates.txt\n"
    "  cut -d, -f1,2 sheet.csv | zetrovan-cli geocode zipcodes.csv - -\n"
    "  zetrovan-cli geocode --check --fail-on-missing zipcodes.csv cities.txt\n"
    "  zetrovan-cli geocode --format geojson --report misses.csv zipcodes.csv cities.txt map.geojson\n"
    "  zetrovan-cli check-db --format csv zipcodes.csv > findings.csv\n"
    "  zetrovan-cli import geonames US.zip geonames-zipcodes.csv\n"
    "  zetrovan-cli diff --match style zipcodes.csv geonames-zipcodes.csv\n"
    "  zetrovan-cli enrich --city City --state State zipcodes.csv sheet.csv sheet-located.csv\n"
    "  zetrovan-cli zip zipcodes.csv 00501 10001\n"
    "  zetrovan-cli near --count 5 zipcodes.csv 'HOLTSVILLE,NY'\n"
    "  zetrovan-cli near --within 25 --miles --format csv zipcodes.csv 40.75,-73.99\n"
    "  zetrovan-cli distance zipcodes.csv 'NEW YORK,NY' 90001\n"
    "  zetrovan-cli matrix zipcodes.csv cities.txt distances.csv\n"
    "  zetrovan-cli enrich --nearest --lat Lat --long Lng zipcodes.csv points.csv points-located.csv\n"
    ZETROVAN_MAP_ONLY("  zetrovan-cli map --labels zipcodes.csv cities.txt cities.png\n")
    "\n"
    "Exit status: 0 done, 1 a file could not be read or written (and for diff,\n"
    "the databases differ), 2 wrong usage, 3 a city or row was not found (with\n"
    "--fail-on-missing only; near and distance: a place not found), 4 a point\n"
    "is suspect (check-db with --fail-on-findings only).\n";
// clang-format on

/// The blank-separated words of `list`.
std::vector<std::string_view> Words(std::string_view list) {
  // The words are views into `list`, so the text behind it must outlive them. The callers pass
  // fields of kOptions, which are literals and live as long as the program.
  std::vector<std::string_view> words;
  for (std::size_t start = 0; start < list.size();) {
    // Without a further blank, find gives npos and min turns it into the end of the list. For
    // "text csv" the words are [0,4) and [5,8), after which start is 9 and the loop ends.
    const std::size_t end = std::min(list.find(' ', start), list.size());
    // Leaves out the empty word that a leading or a doubled blank would give, so extra blanks in a
    // table row do no harm.
    if (end > start)
      words.push_back(list.substr(start, end - start));
    start = end + 1;
  }
  return words;
}

/// The lines of `text`, each of which ends in a line break, without it.
std::vector<std::string_view> Lines(std::string_view text) {
  // Unlike Words, this keeps empty lines, so a blank line in a help text would be printed. The
  // lines are views into `text`, which has to stay unchanged while they are used.
  std::vector<std::string_view> lines;
  for (std::size_t start = 0; start < text.size();) {
    const std::size_t end = std::min(text.find('\n', start), text.size());
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

/// `items` as a list in words: "a", "a and b", "a, b and c".
std::string ListInWords(const std::vector<std::string_view> &items, std::string_view last) {
  std::string text;
  // `last` brings its own blanks, such as " and ". With three items, i = 1 puts ", " first and i =
  // 2, where i + 1 equals the size, puts `last`; a single item gets no separator and no items give
  // an empty string.
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0)
      text += i + 1 == items.size() ? last : ", ";
    text += items[i];
  }
  return text;
}

/// The commands of `option` that this companion has.
std::vector<std::string_view> BuiltCommandsOf(const OptionSpec &option) {
  std::vector<std::string_view> built;
  // A name in an option's row that kCommands does not have is dropped here without an error. A
  // misspelt name in kOptions therefore shows only as a command that refuses the option and a
  // heading that lacks it.
  for (const std::string_view name : Words(option.commands))
    if (const CommandSpec *command = FindCommand(name); command != nullptr && command->built)
      built.push_back(name);
  return built;
}

/// `lines` (each ending in a line break), the first after `label` at `indent`, the
/// rest at `column`; a label that leaves no blank before the column gets a line of its own.
void AppendLabelled(std::string &text, std::string_view label, std::size_t indent, std::string_view lines,
                    std::size_t column) {
  std::string head(indent, ' ');
  head += label;
  // The 1 is the blank that must stand between label and text. At column 26 and indent 2, "--city
  // COL --state COL" makes 24 characters and fits, while "--format text|csv|geojson" makes 27 and
  // gets a line of its own.
  if (head.size() + 1 > column) {
    head += '\n';
    head.append(column, ' ');
  } else {
    // The head is shorter than `column` in this branch, so resize can only pad it and never cuts
    // the label.
    head.resize(column, ' ');
  }
  text += head;
  bool first = true;
  // The line break after the head comes from the first of these lines. Empty `lines` would leave
  // the padded label without one, and the next entry would run on behind it.
  for (const std::string_view line : Lines(lines)) {
    if (!first)
      text.append(column, ' ');
    text += line;
    text += '\n';
    first = false;
  }
}

// Nothing here wraps text: the width on the terminal is this column plus the longest help line,
// whose breaks are written in kOptions. Widening the column pushes every help text to the right.
constexpr std::size_t kOptionColumn = 26;
// Just wide enough for "check-db" and "distance": 2 of indent, 8 letters and 1 blank. The longer
// title "import geonames" is put on a line of its own by AppendLabelled.
constexpr std::size_t kCommandColumn = 11;

// A row with an empty label is explained by the row before it, as --state is by "--city COL
// --state COL" and --no-header by "--header, --no-header". It is parsed like the others, and the
// pair has to stay together in kOptions.
void AppendOption(std::string &text, const OptionSpec &option) {
  if (!option.label.empty())
    AppendLabelled(text, option.label, 2, option.help, kOptionColumn);
}

/// The forms of `command`, the first after "Usage: " and the rest under it.
void AppendSynopsis(std::string &text, const CommandSpec &command, bool first) {
  // `first` is the function's own copy, so clearing it affects just the further forms of this
  // command; a caller that prints several commands keeps its own flag. Both prefixes are 20
  // characters long, which lines the forms up.
  for (const std::string_view line : Lines(command.synopsis)) {
    text += first ? "Usage: zetrovan-cli " : "       zetrovan-cli ";
    text += line;
    text += '\n';
    first = false;
  }
}

// Goes through kCommands twice, for the forms and then for the descriptions, and through kOptions
// once. Each time, what this build lacks is skipped, so the help offers no command that would only
// answer with an error.
std::string MakeUsageText() {
  std::string text;
  bool first = true;
  for (const CommandSpec &command : kCommands) {
    if (!command.built)
      continue;
    // The flag is cleared after a command that was printed, not after one that was skipped, so
    // "Usage:" appears even if the first command of the table were not built.
    AppendSynopsis(text, command, first);
    first = false;
  }
  text += "       zetrovan-cli COMMAND --help\n"
          "       zetrovan-cli --help | --version\n"
          "\n"
          "Commands:\n";
  for (const CommandSpec &command : kCommands)
    if (command.built)
      AppendLabelled(text, command.title, 2, command.description, kCommandColumn);
  text += '\n';
  std::string_view heading;
  for (const OptionSpec &option : kOptions) {
    // The heading names the built commands only: without the map, the one over --threads runs "...
    // diff, zip, near ...". An option of map alone, such as --size, has none left and is skipped
    // before it can start a heading.
    const std::vector<std::string_view> built = BuiltCommandsOf(option);
    if (built.empty())
      continue;
    // Compares the text of the row's command list, not the set of commands. Two rows share a
    // heading only if they follow each other and name the same commands in the same order; "cities
    // geocode" after "geocode cities" would start a new one.
    if (option.commands != heading) {
      text += "Options of " + ListInWords(built, " and ") + ":\n";
      heading = option.commands;
    }
    AppendOption(text, option);
  }
  text += kUsageEnd;
  return text;
}

} // namespace

// The table has static storage, so the span and pointers into it are good for the whole run.
std::span<const CommandSpec> CommandTable() { return kCommands; }

// Holds one row per option and group of commands, so a name such as --format occurs several times.
// Whoever wants the row of one command must also ask TakesOption.
std::span<const OptionSpec> OptionTable() { return kOptions; }

// The name must match exactly; there are no abbreviations. Commands that are not built are found
// as well, so a caller to whom that matters has to look at `built`.
const CommandSpec *FindCommand(std::string_view name) {
  const auto found =
      std::find_if(std::begin(kCommands), std::end(kCommands), [&](const CommandSpec &c) { return c.name == name; });
  // kCommands is an array, so its iterators are plain pointers and `found` can be returned as it
  // is, pointing into the table.
  return found == std::end(kCommands) ? nullptr : found;
}

// Compares whole words of the row's list, so that a command whose name is part of another's would
// not take the other's options.
bool TakesOption(const OptionSpec &option, std::string_view command) {
  const std::vector<std::string_view> commands = Words(option.commands);
  return std::find(commands.begin(), commands.end(), command) != commands.end();
}

// The text is made at the first call and kept, which is what allows a view to be returned; a run
// that never prints the help does not build it.
std::string_view UsageText() {
  static const std::string text = MakeUsageText();
  return text;
}

// Works for a command that is not built too, and says so under the description. The text is made
// anew for each call and returned by value, as it depends on the command.
std::string CommandUsageText(const CommandSpec &command) {
  std::string text;
  AppendSynopsis(text, command, true);
  text += '\n';
  // The description as a sentence: a capital first and a full stop last.
  std::string sentence(command.description);
  if (!sentence.empty()) {
    // The cast to unsigned char is needed because std::toupper is undefined for negative values,
    // which a plain char may have.
    sentence[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(sentence[0])));
    // Relies on the description ending in a line break: size() - 1 is the place just before it, so
    // "write it\n" becomes "Write it.\n". Without the break, the full stop would land before the
    // last letter.
    sentence.insert(sentence.size() - 1, ".");
  }
  for (const std::string_view line : Lines(sentence))
    text += "  " + std::string(line) + "\n";
  if (!command.built)
    text += "  (this zetrovan-cli was built without it)\n";
  text += "\nOptions:\n";
  // Picks the rows of this command, so `cities --help` explains --outlier-km as the limit for its
  // statistics and `check-db --help` explains the same name as the limit for a suspect.
  for (const OptionSpec &option : kOptions)
    if (TakesOption(option, command.name))
      AppendOption(text, option);
  // --help has no row in kOptions, since ParseArguments handles it before it looks at the table,
  // so its line is added by hand.
  AppendLabelled(text, "--help", 2, "print this help and exit\n", kOptionColumn);
  return text;
}

// For the message about a missing command: the built ones in table order, ending in "distance or
// matrix". Like the usage text it is made once and kept, so that the view stays valid.
std::string_view CommandNames() {
  static const std::string names = [] {
    std::vector<std::string_view> built;
    for (const CommandSpec &command : kCommands)
      if (command.built)
        built.push_back(command.name);
    return ListInWords(built, " or ");
  }();
  return names;
}

// Goes through `args`, which no longer hold the command's name, from left to right and runs each
// option's setter at once, so of an option given twice the later value holds. How many operands
// there must be is left to the commands, as Map does with its three.
Arguments ParseArguments(const std::vector<std::string> &args, std::string_view command) {
  Arguments parsed;
  bool options = true;
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string arg = args[i];
    // Only two dashes make an option. "-" stands for a standard stream and stays an operand, as
    // does a point with a negative latitude such as "-14.3,-170.7" for near. It also makes "-h"
    // after a command an operand.
    if (!options || arg == "-" || arg.rfind("--", 0) != 0) {
      parsed.positional.push_back(arg);
      continue;
    }
    // The first "--" is dropped and turns the rest into operands, so a file named "--list.txt" can
    // be given after it. A second "--" no longer gets here and is an operand itself.
    if (arg == "--") {
      options = false;
      continue;
    }
    std::optional<std::string> value;
    // Splits at the first "=", so "--city=a=b" has the value "a=b". "--city=" has an empty value,
    // which still counts as given: the next argument is not taken in its place.
    if (const std::size_t equals = arg.find('='); equals != std::string::npos) {
      value = arg.substr(equals + 1);
      arg.resize(equals);
    }
    // Returns at once, so what follows --help is not looked at, while a mistake before it has
    // already been thrown: `cities --help --bogus` prints the help and `cities --bogus --help` is
    // an error.
    if (arg == "--help") {
      if (value)
        throw UsageError{"option '--help' takes no value"};
      parsed.help = true;
      return parsed;
    }
    const auto named = [&](const OptionSpec &option) { return option.name == arg; };
    // Name and command must both fit, as the same name can have rows of different kinds: --long
    // takes a column for enrich and is a switch for matrix. The first fitting row wins, so a
    // command must not be in two rows of one name.
    const auto option = std::find_if(std::begin(kOptions), std::end(kOptions),
                                     [&](const OptionSpec &o) { return named(o) && TakesOption(o, command); });
    if (option == std::end(kOptions)) {
      // Tells an option that belongs to other commands from one that does not exist: `cities
      // --size 10x10` gets "cities has no option '--size'", a misspelt name gets "unknown option".
      if (std::any_of(std::begin(kOptions), std::end(kOptions), named))
        throw UsageError{std::string(command) + " has no option '" + arg + "'"};
      throw UsageError{"unknown option '" + arg + "'"};
    }
    if (option->kind == ValueKind::kNone) {
      if (value)
        throw UsageError{"option '" + arg + "' takes no value"};
      option->set(parsed, arg, "");
      continue;
    }
    // The next argument is the value whatever it looks like, so "-" and values that begin with
    // dashes can be given. Advancing i keeps the loop from reading it again as an operand.
    if (!value) {
      if (i + 1 >= args.size())
        throw UsageError{"option '" + arg + "' needs a value"};
      value = args[++i];
    }
    // The one place where words are checked, on which the setters of kWord options rely. substr(2)
    // takes the dashes off the name: `diff --format xml` gives "unknown format 'xml' (text or
    // csv)".
    if (option->kind == ValueKind::kWord) {
      const std::vector<std::string_view> words = Words(option->words);
      if (std::find(words.begin(), words.end(), *value) == words.end())
        throw UsageError{"unknown " + arg.substr(2) + " '" + *value + "' (" + ListInWords(words, " or ") + ")"};
    }
    // `arg` is the bare name by now, without "=value", and is passed along for the setters that
    // name the option in their errors.
    option->set(parsed, arg, *value);
  }
  return parsed;
}

} // namespace zetrovan::cli
