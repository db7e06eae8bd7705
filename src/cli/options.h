// The companion's command line: its exit statuses, its usage text and the options of every command.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "dbtools/dbcheck.h"
#include "dbtools/dbdiff.h"
#include "sheet/citymatcher.h"
#include "sheet/enrich.h"

namespace zetrovan::cli {

inline constexpr int kExitFileError = 1;   ///< A file could not be read or written; also a lack of memory.
inline constexpr int kExitDifferences = 1; ///< diff: the databases differ.
inline constexpr int kExitUsage = 2;
inline constexpr int kExitMissing = 3;  ///< A city or row not found, with --fail-on-missing only.
inline constexpr int kExitFindings = 4; ///< A suspect point, with check-db --fail-on-findings only.

inline constexpr int kDefaultMapWidth = 1200;
inline constexpr std::size_t kDefaultNearestCount = 10;

/// How zip, near and distance write their answers.
enum class PlaceFormat { kText, kCsv, kGeoJson };
inline constexpr int kDefaultMapHeight = 780;

/// A command line that cannot be run as given. main() prints the message
/// after "zetrovan-cli: " with a pointer to --help and exits with kExitUsage.
struct UsageError {
  std::string message;
};

/// What the command line says after the command. Each field is set only by
/// the options of the commands that take it; the rest keep their defaults.
struct Arguments {
  std::vector<std::string> positional;
  std::optional<std::string> database; ///< --database: DATABASE, not among the operands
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
  MatchMode match = MatchMode::kExact;     ///< geocode, enrich and diff: --match
  std::optional<std::string> decimalPoint; ///< geocode and cities: --decimal-point, "." or ",".
  std::string country = "US";              ///< import: --country
  EnrichOptions enrich;
  bool header = false, noHeader = false;
  int mapWidth = kDefaultMapWidth; ///< map: --size
  int mapHeight = kDefaultMapHeight;
  bool labels = false;
  bool noBackdrop = false;
  bool help = false; ///< --help: the command's usage is printed, nothing is run
  // zip, near, distance, matrix and enrich --nearest
  bool miles = false;                           ///< --miles: distances in statute miles
  PlaceFormat placeFormat = PlaceFormat::kText; ///< zip, near, distance: --format
  std::size_t count = kDefaultNearestCount;     ///< near: --count
  bool countGiven = false;
  std::optional<long double> within;  ///< near: --within, in the unit of the output
  bool zips = false;                  ///< near: --zips
  std::optional<std::string> zipFile; ///< zip: --file
  bool longRows = false;              ///< matrix: --long
  bool nearest = false;               ///< enrich: --nearest
  std::optional<ColumnChoice> latColumn, longColumn;
};

/// What an option's value is: what the parsing checks and what the shell's
/// completion offers.
enum class ValueKind {
  kNone,   ///< a switch, no value
  kNumber, ///< a count or a distance
  kWord,   ///< one of OptionSpec::words
  kFile,   ///< a file name
  kText,   ///< anything else: a column, a character, a size
};

/// One option of one or more commands: the line of the table that the
/// parsing, --help, the usage errors and the shell's completion all read.
struct OptionSpec {
  std::string_view name;     ///< "--threads"
  std::string_view commands; ///< the commands that take it, blank-separated
  ValueKind kind;
  std::string_view words; ///< kWord: the values it takes, blank-separated
  /// Stores `value` (empty for a switch) in `arguments`, or throws a
  /// UsageError that names `option` when the value is out of its range.
  void (*set)(Arguments &arguments, const std::string &option, const std::string &value);
  std::string_view label; ///< how --help shows it ("--threads N"); empty: in the label before it
  std::string_view help;  ///< lines of up to 52 columns, each ending in a line break
};

/// One command of the companion.
struct CommandSpec {
  std::string_view name;
  int (*run)(const Arguments &arguments);
  std::string_view synopsis;    ///< its forms after "zetrovan-cli ", a line each
  std::string_view title;       ///< as the list of commands names it: "import geonames"
  std::string_view description; ///< lines of up to 69 columns, each ending in a line break
  bool built;                   ///< false: known, listed nowhere, refused by its run
};

/// The commands, in the order --help lists them.
std::span<const CommandSpec> CommandTable();

/// The options, in the order --help lists them.
std::span<const OptionSpec> OptionTable();

/// The command called `name`, or nullptr.
const CommandSpec *FindCommand(std::string_view name);

/// Whether `option` is one of `command`'s.
bool TakesOption(const OptionSpec &option, std::string_view command);

/// The text of --help: every command, its options and examples. The map
/// command, its options and its example are in it only where the companion
/// is built with the map; without it the command is still known, and refused.
std::string_view UsageText();

/// The text of COMMAND --help: the command's forms, what it does, its options.
std::string CommandUsageText(const CommandSpec &command);

/// The commands as the usage error for a missing one lists them:
/// "cities, geocode, enrich, check-db, import, diff or map", without map
/// where the companion is built without it.
std::string_view CommandNames();

/// The options and operands after `command` (one of CommandTable()'s).
/// "--" ends the options and a lone "-" is an operand; a value goes after
/// "=" or in the next argument. --help sets `help` and ends the parsing. An
/// option that `command` does not take, a value missing, given to a switch
/// or out of its range is a UsageError; the operands are counted by the
/// command itself.
Arguments ParseArguments(const std::vector<std::string> &args, std::string_view command);

} // namespace zetrovan::cli
