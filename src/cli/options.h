// The companion's command line: its exit statuses, its usage text and the options of every command.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dbtools/dbcheck.h"
#include "dbtools/dbdiff.h"
#include "sheet/citymatcher.h"
#include "sheet/enrich.h"

namespace zetrovan::cli {

inline constexpr int kExitFileError = 1; ///< A file could not be read or written; also a lack of memory.
inline constexpr int kExitUsage = 2;
inline constexpr int kExitMissing = 3;  ///< A city or row not found, with --fail-on-missing only.
inline constexpr int kExitFindings = 4; ///< A suspect point, with check-db --fail-on-findings only.

inline constexpr int kDefaultMapWidth = 1200;
inline constexpr int kDefaultMapHeight = 780;

/// A command line that cannot be run as given. main() prints the message
/// after "zetrovan-cli: " with a pointer to --help and exits with kExitUsage.
struct UsageError {
  std::string message;
};

/// The text of --help: every command, its options and examples. The map
/// command, its options and its example are in it only where the companion
/// is built with the map; without it the command is still known, and refused.
std::string_view UsageText();

/// The commands as the usage error for a missing one lists them:
/// "cities, geocode, enrich, check-db, import, diff or map", without map
/// where the companion is built without it.
std::string_view CommandNames();

/// What the command line says after the command. Each field is set only by
/// the options of the commands that take it; the rest keep their defaults.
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

/// The options and operands after `command` (one of CommandNames(), or
/// map). "--" ends the options and a lone "-" is an operand; a value goes
/// after "=" or in the next argument. An option that `command` does not
/// take, a value missing, given to a switch or out of its range is a
/// UsageError; the operands are counted by the command itself.
Arguments ParseArguments(const std::vector<std::string> &args, std::string_view command);

} // namespace zetrovan::cli
