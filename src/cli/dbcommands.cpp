// The companion's commands on whole databases: check-db, import and diff.
#include "cli/commands.h"

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/dbreports.h"
#include "cli/loading.h"
#include "cli/streams.h"
#include "cli/terminalprogress.h"
#include "cli/twicereadable.h"
#include "dbtools/dbcheck.h"
#include "dbtools/dbdiff.h"
#include "dbtools/geonames.h"

namespace zetrovan::cli {

int CheckDb(const Arguments &arguments) {
  const std::vector<std::string> operands = OperandsWithDatabase(arguments, 1);
  if (operands.size() != 1)
    throw UsageError{"check-db takes one DATABASE, or none"};
  RequireStandardOutput();
  TwiceReadable input(operands[0]);
  LoadOptions options;
  options.Threads = arguments.threads;
  options.WantMembers = true; // for the number of lines of each entry
  std::optional<LineReader> file;
  std::string name = input.Open(file);
  ZipDatabase database = LoadShowingProgress(*file, name, KeyOrder::ForUserLocale(), options);
  std::vector<std::size_t> groupSizes(database.Index().size());
  for (std::size_t e = 0; e < groupSizes.size(); ++e)
    groupSizes[e] = database.Details().MembersOf(e).size();
  database.TakeDetails();
  database.ReleaseList();
  name = input.Open(file);
  DatabaseCheck check;
  NamingFile(name, [&] {
    TerminalProgress checking = TerminalProgress::ForStandardError("Checking");
    check = CheckDatabase(*file, database.Index(), groupSizes, {arguments.sharedZips, arguments.outlierKm, &checking});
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
  // An error of the output names the output alone, not the input as well.
  std::optional<FileError> outputFailure;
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
    NamingFile(name, [&] { import = ImportGeoNames(*file, write, skipped); });
  } catch (const FileError &) {
    if (outputFailure)
      throw *outputFailure;
    throw;
  }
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
  Database &old = DatabaseKeptToExit();
  old.options.Threads = arguments.threads;
  Load(arguments.positional[0], old);
  old.loaded.ReleaseList();
  Database &current = DatabaseKeptToExit();
  current.options.Threads = arguments.threads;
  Load(arguments.positional[1], current);
  current.loaded.ReleaseList();
  const std::vector<CityDifference> differences =
      DiffCities(old.loaded.Index(), current.loaded.Index(), arguments.movedKm);
  WriteStandardOutput(arguments.csv ? DiffCsv(differences) : DiffText(differences, arguments.movedKm));
  return 0;
}

} // namespace zetrovan::cli
