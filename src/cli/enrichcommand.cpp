// The companion's enrich command: a CSV sheet copied row by row with the coordinates of its cities.
#include "cli/commands.h"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <unistd.h>
#include <utility>
#include <vector>

#include "cli/fileclash.h"
#include "cli/loading.h"
#include "cli/sheetrun.h"
#include "cli/streams.h"
#include "sheet/citymatcher.h"
#include "sheet/csv.h"
#include "sheet/enrich.h"

namespace zetrovan::cli {
namespace {

/// The line on standard error that a row of enrich gets, or none for a row found.
std::optional<std::string> EnrichNote(const std::string &inputName, const CityIndex &index, const EnrichedRow &row) {
  const std::string where = inputName + ":" + std::to_string(row.LineNumber) + ": ";
  std::string place = std::string(row.City) + (row.State.empty() ? "" : ", " + std::string(row.State));
  // One message a line, whatever the cells hold.
  std::replace_if(
      place.begin(), place.end(), [](char c) { return c == '\r' || c == '\n'; }, ' ');
  if (row.AtZero)
    return where + "found at 0,0 in the database (suspect): " + place + "\n";
  switch (row.Match.Status) {
  case MatchStatus::kFound:
  case MatchStatus::kEmpty:
    return std::nullopt;
  case MatchStatus::kFoundByStyle:
    return where + "found by style: " + place + " as " + std::string(index[*row.Match.IndexPosition].City()) + " (" +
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
/// Writes `note` to standard error by its length, so that a NUL in a cell
/// is a byte like any other.
void PrintNote(std::string_view note) { std::fwrite(note.data(), 1, note.size(), stderr); }

} // namespace

void CheckSheetOperands(const std::string &databasePath, const std::string &inputPath, const std::string &outputPath) {
  if (IsStandardStream(databasePath) && IsStandardStream(inputPath))
    throw UsageError{"DATABASE and INPUT cannot both be standard input (\"-\")"};
  if (!IsStandardStream(inputPath) && !IsStandardStream(outputPath) && SameOutput(inputPath, outputPath))
    throw UsageError{"INPUT and OUTPUT are the same file '" + outputPath + "'"};
  RefuseOutputsOverInputs({{"DATABASE", databasePath}}, {{"INPUT", inputPath}}, {{"OUTPUT", outputPath}});
  if (IsStandardStream(outputPath))
    RequireStandardOutput();
  if (IsStandardStream(databasePath) || IsStandardStream(inputPath))
    RequireStandardInput();
}

HeaderMode SheetHeaderMode(const Arguments &arguments) {
  if (arguments.header && arguments.noHeader)
    throw UsageError{"--header and --no-header cannot go together"};
  return arguments.header ? HeaderMode::kPresent : arguments.noHeader ? HeaderMode::kAbsent : HeaderMode::kDetect;
}

std::string SheetName(const std::string &inputPath) {
  return IsStandardStream(inputPath) ? std::string(kStandardInputName) : inputPath;
}

void RunOnSheet(const std::string &inputPath, const std::string &outputPath, char &delimiter, bool delimiterGiven,
                const std::function<void(std::string_view)> &report,
                const std::function<void(CsvReader &, const SheetWriter &)> &run) {
  std::optional<FileByteSource> input;
  const std::string inputName = SheetName(inputPath);
  NamingFile(inputName, [&] {
    if (IsStandardStream(inputPath))
      input.emplace(STDIN_FILENO);
    else
      input.emplace(inputPath);
  });
  Output output(outputPath);
  bool writing = false; // a failure then is the output's, already named
  try {
    // The first line, read ahead and given to the reader again, says which delimiter the file uses.
    std::string firstLine;
    if (!delimiterGiven) {
      firstLine = ReadFirstLine(*input, kMaxCsvRecordBytes);
      delimiter = DetectDelimiter(firstLine);
      // The comma goes without saying; any other is a choice the options did not make.
      if (delimiter != ',' && report)
        report("delimiter " + (delimiter == '\t' ? std::string("tab") : "'" + std::string(1, delimiter) + "'") +
               " (from the first line)");
    }
    PrefixedByteSource source(firstLine, *input);
    CsvReader reader(source, delimiter);
    run(reader, [&](std::string_view bytes) {
      writing = true;
      output.Write(bytes);
      writing = false;
    });
  } catch (const ColumnError &error) {
    throw UsageError{inputName + ": " + error.what()};
  } catch (const FileError &error) {
    if (writing)
      throw;
    throw FileError(error.code(), inputName + ": " + error.what());
  }
  output.Close();
}

int Enrich(const Arguments &arguments) {
  if (arguments.nearest)
    return EnrichNearest(arguments);
  const std::vector<std::string> operands = OperandsWithDatabase(arguments, 3);
  if (operands.size() != 3)
    throw UsageError{"enrich takes [DATABASE] INPUT OUTPUT"};
  EnrichOptions options = arguments.enrich;
  // With none of them, the header's names say where city and state are.
  if (options.Place ? options.City || options.State : options.City.has_value() != options.State.has_value())
    throw UsageError{"enrich needs --city and --state, or --place"};
  options.Header = SheetHeaderMode(arguments);
  options.Threads = arguments.threads;
  const std::string &databasePath = operands[0];
  const std::string &inputPath = operands[1];
  const std::string &outputPath = operands[2];
  CheckSheetOperands(databasePath, inputPath, outputPath);

  Database &database = DatabaseKeptToExit();
  database.options.Threads = arguments.threads;
  // The members themselves: enrich measures only the groups that rows match.
  database.options.WantMembers = true;
  database.options.WantNonStandardKeys = true;
  Load(databasePath, database);
  const CityMatcher &matcher = MatcherKeptToExit(database, arguments.match);

  const std::string inputName = SheetName(inputPath);
  options.Report = [&](std::string_view choice) { PrintNote(inputName + ": " + std::string(choice) + "\n"); };
  EnrichCounts counts;
  RunOnSheet(inputPath, outputPath, options.Delimiter, options.DelimiterGiven, options.Report,
             [&](CsvReader &reader, const SheetWriter &write) {
               counts = EnrichCsv(reader, matcher, options, write, [&](const EnrichedRow &row) {
                 // Each note as its row is read: a long run keeps none of them.
                 if (std::optional<std::string> note = EnrichNote(inputName, database.loaded.Index(), row))
                   PrintNote(*note);
               });
             });
  std::string summary = std::to_string(counts.Rows) + (counts.Rows == 1 ? " row: " : " rows: ") +
                        std::to_string(counts.Found) + " found, " + std::to_string(counts.FoundByStyle) +
                        " found by style, " + std::to_string(counts.NotFound) + " not found, " +
                        std::to_string(counts.Ambiguous) + " ambiguous, " + std::to_string(counts.Empty) + " empty";
  if (counts.AtZero != 0)
    summary += ", " + std::to_string(counts.AtZero) + " found at 0,0 (suspect)";
  PrintNote(summary + "\n");
  return arguments.failOnMissing && counts.NotFound + counts.Ambiguous + counts.AtZero != 0 ? kExitMissing : 0;
}

} // namespace zetrovan::cli
