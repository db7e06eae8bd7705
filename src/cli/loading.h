// The companion's shared steps: the database load, the city list looked up in it, and the misses reported.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "cli/options.h"
#include "cli/reports.h"
#include "selection/citylist.h"
#include "selection/selectedlist.h"
#include "sheet/citymatcher.h"
#include "textio/linereader.h"
#include "zipdb/keyorder.h"
#include "zipdb/zipdatabase.h"

namespace zetrovan::cli {

/// A load and what the commands gather besides it.
struct Database {
  LoadOptions options;
  bool wantProvenance = false;
  ZipDatabase loaded{KeyOrder::ForUserLocale()};
  std::vector<CityProvenance> provenance; ///< With wantProvenance: one per index entry.
};

/// A new Database that lives until the process ends. A command writes and
/// closes its outputs before it returns, and freeing an index of hundreds of
/// thousands of entries one by one takes longer than the exit takes to hand
/// all of its memory back at once. It stays reachable to the end, so leak
/// checkers leave it alone.
Database &DatabaseKeptToExit();

/// A new CityMatcher of `database`'s load that lives until the process ends,
/// as DatabaseKeptToExit does and for the same reason: its tables of
/// explanations and styles are as large as the index.
CityMatcher &MatcherKeptToExit(const Database &database, MatchMode mode);

/// The path of the database installed with the program: the shared data
/// folder beside the program's binary folder, or, for a program run from
/// its build tree, the source tree's data folder. nullopt where neither
/// holds it.
std::optional<std::string> BundledDatabase();

/// The operands of a command whose first operand is DATABASE, with DATABASE
/// put first where the command line leaves it out: the file of --database,
/// or BundledDatabase() when there are `fewest` - 1 operands, `fewest` being
/// the fewest the command takes with DATABASE. A missing bundled database
/// is a UsageError that says where it was looked for.
std::vector<std::string> OperandsWithDatabase(const Arguments &arguments, std::size_t fewest);

/// Loads `file` in `order` with the progress bar on standard error (drawn
/// only on a terminal). Failures, a lack of memory among them, are
/// FileErrors that name `name`.
/// With `showProgress` false, no bar is drawn.
ZipDatabase LoadShowingProgress(LineReader &file, const std::string &name, const KeyOrder &order,
                                const LoadOptions &options, bool showProgress = true);

/// Loads the DATABASE `path` ("-": standard input) into `database`. Failures
/// name the database; so does a database of which no line was usable, a
/// FileError too (the window takes it for an empty list, the companion stops).
/// With `showProgress` false, no bar is drawn (for a load beside another).
void Load(const std::string &path, Database &database, bool showProgress = true);

/// A city list read and looked up in the index of a database.
struct CityList {
  std::string name; ///< The list as messages name it.
  SelectedList selected;
  CityListLookups lookups;
};

/// Reads the CITYLIST `path` ("-": standard input) and looks its cities up
/// in `database`. Failures name the list.
CityList LookUp(const std::string &path, const Database &database);

/// The cities of `list` as the reports take them: why each city not found is
/// missing and, with `withProvenance` (which needs the database's provenance),
/// what each city found rests on. On `threads` threads (0: those of the
/// database's load).
std::vector<LookedUpCity> Explain(const CityList &list, const Database &database, bool withProvenance,
                                  unsigned threads = 0);

/// A line on standard error per city not found: where, why and what is similar.
void ReportMisses(const std::string &listName, const std::vector<LookedUpCity> &cities);

} // namespace zetrovan::cli
