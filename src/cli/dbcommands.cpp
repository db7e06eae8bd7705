// The companion's commands on whole databases: check-db, import and diff.
#include "cli/commands.h"

#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/dbreports.h"
#include "cli/fileclash.h"
#include "cli/loading.h"
#include "cli/streams.h"
#include "cli/terminalprogress.h"
#include "dbtools/dbcheck.h"
#include "dbtools/dbdiff.h"
#include "dbtools/geonames.h"

namespace zetrovan::cli {

// Counts and findings come from a DatabaseChecker rather than from the load's own result: the
// checker is attached to the load options, the database is loaded, Count sums up, and Report then
// produces the findings one by one for the output. Usage and clash checks run first, so a refused
// command line costs no load.
int CheckDb(const Arguments &arguments) {
  const std::vector<std::string> operands = OperandsWithDatabase(arguments, 1);
  if (operands.size() != 1)
    throw UsageError{"check-db takes one DATABASE, or none"};
  RefuseOutputsOverInputs({{"DATABASE", operands[0]}}, {}, {{"OUTPUT", "-"}});
  RequireStandardOutput();
  Database &database = DatabaseKeptToExit();
  database.options.Threads = arguments.threads;
  TerminalProgress checking = TerminalProgress::ForStandardError("Checking");
  // Kept to the exit with the database, whose size it has.
  static auto *checkers = new std::vector<std::unique_ptr<DatabaseChecker>>;
  // The vector itself is never deleted, so no checker is destroyed at exit. The reference stays
  // good even if the vector grows, because the elements are pointers to separately allocated
  // checkers.
  DatabaseChecker &checker = *checkers->emplace_back(std::make_unique<DatabaseChecker>(
      CheckOptions{arguments.sharedZips, arguments.outlierKm, &checking, arguments.threads}));
  // Must come before the load, which is given these same options.
  checker.Attach(database.options);
  std::optional<LineReader> file;
  const std::string name = OpenInput(operands[0], file);
  database.loaded = LoadShowingProgress(*file, name, database.loaded.Order(), database.options);
  // Nothing below uses the list of cities, so its memory is given back before the counting starts.
  database.loaded.ReleaseList();
  DatabaseCheck check;
  NamingFile(name, [&] { check = checker.Count(database.loaded); });
  Output out("-");
  // With --csv the header takes the place of the counts, so the output stays a plain table and the
  // counts are not printed at all.
  out.Write(arguments.csv ? std::string(FindingsCsvHeader()) : CheckCountsText(check));
  checker.Report(
      [&](const Finding &finding, std::string &text) {
        text += arguments.csv ? FindingCsvLine(finding) : FindingLine(finding, name);
      },
      [&](std::string_view text) { out.Write(text); });
  out.Close();
  // Findings alone do not change the status: without --fail-on-findings the result is 0 however
  // many there are.
  return arguments.failOnFindings && check.Findings() != 0 ? kExitFindings : 0;
}

// The input is pulled through a chain: ImportGeoNames asks `lines`, which asks `bytes`, which
// reads raw from `file`. Converted text goes out through `write`, and refused rows through
// `skipped`.
int Import(const Arguments &arguments) {
  const std::vector<std::string> &operands = arguments.positional;
  // Tested before the operand count, so a bare "import" is told about the format, while "import
  // geonames" alone is told which files are lacking.
  if (operands.empty() || operands[0] != "geonames")
    throw UsageError{"import takes a source format: import geonames US.txt OUTPUT"};
  if (operands.size() != 3)
    throw UsageError{"import geonames takes US.txt OUTPUT"};
  RefuseOutputsOverInputs({}, {{"US.txt", operands[1]}}, {{"OUTPUT", operands[2]}});
  if (IsStandardStream(operands[2]))
    RequireStandardOutput();
  std::optional<LineReader> file;
  const std::string inputName = OpenInput(operands[1], file);
  // GeoNames ships each country's dump as CC.zip with CC.txt in it.
  const std::string member = arguments.country + ".txt";
  GeoNamesBytes bytes([&](char *to, std::size_t size) { return file->ReadRaw(to, size); }, member);
  GeoNamesLines lines([&](char *to, std::size_t size) { return bytes.Read(to, size); });
  // The lambda `skipped` holds this by reference and the later error messages use it too. For an
  // archive US.zip with country US it becomes "US.zip/US.txt", so a message reads
  // "US.zip/US.txt:12: skipped: ...".
  std::string name = inputName;
  NamingFile(inputName, [&] {
    if (bytes.IsArchive())
      name = inputName + "/" + member;
  });
  Output output(operands[2]);
  // An error of the output names the output alone, not the input as well.
  std::optional<FileError> outputFailure;
  // Keeps a copy of the error before passing it on, since the enclosing NamingFile sees every
  // FileError alike, whether from reading or writing.
  const auto write = [&](std::string_view bytes) {
    try {
      output.Write(bytes);
    } catch (const FileError &error) {
      outputFailure = error;
      throw;
    }
  };
  const auto skipped = [&](std::size_t line, const std::string &reason) {
    std::fprintf(stderr, "%s:%zu: skipped: %s\n", name.c_str(), line, reason.c_str());
  };
  GeoNamesImport import;
  try {
    NamingFile(name, [&] {
      import = ImportGeoNames(lines, arguments.country, write, skipped);
      file->Close();
    });
  } catch (const GeoNamesCountryError &error) {
    // Adds the line number to the name, as in "US.txt:7: ", the same form the skipped rows use.
    throw FileError(0, name + ":" + std::to_string(error.line()) + ": " + error.what());
  } catch (const FileError &) {
    if (outputFailure)
      throw *outputFailure;
    throw;
  }
  // Closed before the counts are printed, so a failure here leaves no line claiming that the codes
  // were written.
  output.Close();
  std::fprintf(stderr, "%zu zip %s written, %zu %s skipped\n", import.Written, import.Written == 1 ? "code" : "codes",
               import.Skipped, import.Skipped == 1 ? "row" : "rows");
  return 0;
}

// Compares the indexes of two loaded databases, and the status tells the result: 0 when the diff
// is empty, kExitDifferences otherwise.
int Diff(const Arguments &arguments) {
  if (arguments.positional.size() != 2)
    throw UsageError{"diff takes OLD NEW"};
  // Standard input can be read through only once, so it can serve as one of the two.
  if (IsStandardStream(arguments.positional[0]) && IsStandardStream(arguments.positional[1]))
    throw UsageError{"OLD and NEW cannot both be standard input (\"-\")"};
  RefuseOutputsOverInputs({{"OLD", arguments.positional[0]}, {"NEW", arguments.positional[1]}}, {}, {{"OUTPUT", "-"}});
  RequireStandardOutput();
  Database &old = DatabaseKeptToExit();
  old.options.Threads = arguments.threads;
  Database &current = DatabaseKeptToExit();
  current.options.Threads = arguments.threads;
  // One load after the other, each on all threads: two at once would hold
  // both loads' peaks of memory together, for little time gained, as each
  // keeps the processors busy on its own. Each load keeps the sort keys its
  // ranking made, in its own order: both ordered their keys in the user's
  // locale, so the keys compare alike.
  old.options.KeepSortKeys = current.options.KeepSortKeys = true;
  old.options.WantList = current.options.WantList = false;
  Load(arguments.positional[0], old);
  // A reference into `old`, not a copy: `old.loaded` must stay untouched until DiffCities is done.
  const IndexSortKeys &oldKeys = old.loaded.Details().SortKeys;
  Load(arguments.positional[1], current);
  const IndexSortKeys &newKeys = current.loaded.Details().SortKeys;
  const bool byStyle = arguments.match == MatchMode::kStyle;
  const CityDiff diff = DiffCities(old.loaded.Index(), current.loaded.Index(), oldKeys, newKeys, arguments.movedKm,
                                   byStyle ? DiffMatch::kStyle : DiffMatch::kKeyOrder, arguments.threads);
  Output out("-");
  // The writers may call this from different worker threads, but only one at a time and in row
  // order, so it takes no lock of its own.
  const ReportSink write = [&](std::string_view bytes) { out.Write(bytes); };
  if (arguments.csv)
    WriteDiffCsv(diff, old.loaded.Index(), current.loaded.Index(), write, arguments.threads);
  else
    WriteDiffText(diff, old.loaded.Index(), current.loaded.Index(), arguments.movedKm, byStyle, write,
                  arguments.threads);
  out.Close();
  return diff.Empty() ? 0 : kExitDifferences;
}

} // namespace zetrovan::cli
