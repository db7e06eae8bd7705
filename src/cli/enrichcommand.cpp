// The companion's enrich command: a CSV sheet copied row by row with the coordinates of its cities.
#include "cli/commands.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <sys/stat.h>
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
#include "textio/readahead.h"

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

/// What a sheet's note says of a delimiter found from its first line.
std::string DelimiterFound(char delimiter) {
  return "delimiter " + (delimiter == '\t' ? std::string("tab") : "'" + std::string(1, delimiter) + "'") +
         " (from the first line)";
}

/// Runs `body`, which reads the sheet `sheetName` and writes the output,
/// with the sheet's name in its failures: a column the sheet lacks is a usage
/// error, a failure to read it the sheet's. A failure while `writing` is the
/// output's, named already, and goes on as it is.
template <class Body>
void NamingSheet(const std::string &sheetName, const bool &writing, const Body &body) {
  try {
    body();
  } catch (const ColumnError &error) {
    throw UsageError{sheetName + ": " + error.what()};
  } catch (const FileError &error) {
    if (writing)
      throw;
    throw FileError(error.code(), sheetName + ": " + error.what());
  }
}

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
  NamingSheet(inputName, writing, [&] {
    // The first line, read ahead and given to the reader again, says which delimiter the file uses.
    std::string firstLine;
    if (!delimiterGiven) {
      firstLine = ReadFirstLine(*input, kMaxCsvRecordBytes);
      delimiter = DetectDelimiter(firstLine);
      // The comma goes without saying; any other is a choice the options did not make.
      if (delimiter != ',' && report)
        report(DelimiterFound(delimiter));
    }
    PrefixedByteSource source(firstLine, *input);
    CsvReader reader(source, delimiter);
    run(reader, [&](std::string_view bytes) {
      writing = true;
      output.Write(bytes);
      writing = false;
    });
  });
  output.Close();
}

namespace {

/// What the reading of a sheet gives: first a chunk that says the file is
/// open, then one with the delimiter, then the records.
struct SheetChunk {
  std::vector<CsvRecord> Rows;
  char Delimiter = ',';
  bool ByteOrderMark = false;
};

/// The records of a sheet as its reading ahead hands them on.
class ReadAheadRows : public SheetRows {
public:
  explicit ReadAheadRows(ReadAhead<SheetChunk> &sheet) : sheet_(sheet) {}
  bool Next(std::vector<CsvRecord> &rows) override {
    // The rows done with go back to be read into again.
    SheetChunk chunk;
    chunk.Rows = std::move(rows);
    sheet_.Recycle(std::move(chunk));
    rows.clear();
    if (!sheet_.Take(chunk))
      return false;
    rows = std::move(chunk.Rows);
    byteOrderMark_ = chunk.ByteOrderMark;
    return true;
  }
  bool hadByteOrderMark() const override { return byteOrderMark_; }

private:
  ReadAhead<SheetChunk> &sheet_;
  bool byteOrderMark_ = false;
};

/// Reads the sheet at `inputPath` on a thread of its own: it opens the file
/// (a failure names it), finds the delimiter when none is given, and reads
/// the records a chunk at a time. A failure of the reading reaches the taker
/// as the reader threw it.
std::unique_ptr<ReadAhead<SheetChunk>> ReadSheetAhead(const std::string &inputPath, char delimiter,
                                                      bool delimiterGiven) {
  // Enough chunks waiting to cover a load of the database, few enough that
  // memory stays bounded on a sheet of any length.
  constexpr std::size_t kChunkRows = std::size_t{1} << 15;
  constexpr std::size_t kChunksAhead = 16;
  return std::make_unique<ReadAhead<SheetChunk>>(
      kChunksAhead, [inputPath, delimiter, delimiterGiven](ReadAhead<SheetChunk>::Feed &feed) {
        std::optional<FileByteSource> input;
        NamingFile(SheetName(inputPath), [&] {
          if (IsStandardStream(inputPath))
            input.emplace(STDIN_FILENO);
          else
            input.emplace(inputPath);
        });
        if (!feed.Give(SheetChunk{}))
          return;
        SheetChunk chosen;
        chosen.Delimiter = delimiter;
        // The first line, read ahead and given to the reader again, says which delimiter the file uses.
        std::string firstLine;
        if (!delimiterGiven) {
          firstLine = ReadFirstLine(*input, kMaxCsvRecordBytes);
          chosen.Delimiter = DetectDelimiter(firstLine);
        }
        const char used = chosen.Delimiter;
        if (!feed.Give(std::move(chosen)))
          return;
        PrefixedByteSource source(firstLine, *input);
        CsvReader reader(source, used);
        CsvSheetRows rows(reader, kChunkRows);
        for (;;) {
          SheetChunk chunk;
          feed.Spare(chunk);
          if (!rows.Next(chunk.Rows))
            return;
          chunk.ByteOrderMark = reader.hadByteOrderMark();
          if (!feed.Give(std::move(chunk)))
            return;
        }
      });
}

/// Whether `path` names a regular file, which can be read while the
/// database loads: standard input, a pipe or a device is read only once
/// the load has succeeded, as a failed load leaves it unread.
bool ReadableAhead(const std::string &path) {
  struct stat status {};
  return !IsStandardStream(path) && ::stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

} // namespace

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

  // A sheet in a file is read while the database loads.
  std::unique_ptr<ReadAhead<SheetChunk>> sheet;
  if (ReadableAhead(inputPath))
    sheet = ReadSheetAhead(inputPath, options.Delimiter, options.DelimiterGiven);
  Database &database = DatabaseKeptToExit();
  database.options.Threads = arguments.threads;
  // The members themselves: enrich measures only the groups that rows match.
  database.options.WantMembers = true;
  database.options.WantNonStandardKeys = true;
  // The lookups take the sort keys that the load makes anyway.
  database.options.KeepSortKeys = true;
  Load(databasePath, database);
  const CityMatcher &matcher = MatcherKeptToExit(database, arguments.match);
  if (!sheet)
    sheet = ReadSheetAhead(inputPath, options.Delimiter, options.DelimiterGiven);

  const std::string inputName = SheetName(inputPath);
  options.Report = [&](std::string_view choice) { PrintNote(inputName + ": " + std::string(choice) + "\n"); };
  SheetChunk opened;
  sheet->Take(opened); // a failure to open names the sheet already
  Output output(outputPath);
  bool writing = false; // a failure then is the output's, already named
  EnrichCounts counts;
  NamingSheet(inputName, writing, [&] {
    SheetChunk chosen;
    sheet->Take(chosen);
    options.Delimiter = chosen.Delimiter;
    // The comma goes without saying; any other is a choice the options did not make.
    if (options.Delimiter != ',' && !options.DelimiterGiven)
      options.Report(DelimiterFound(options.Delimiter));
    ReadAheadRows rows(*sheet);
    EnrichOutput out;
    out.Write = [&](std::string_view bytes) {
      writing = true;
      output.Write(bytes);
      writing = false;
    };
    const CityIndex &index = database.loaded.Index();
    out.NoteOf = [&](std::string &notes, const EnrichedRow &row) {
      if (std::optional<std::string> note = EnrichNote(inputName, index, row))
        notes += *note;
    };
    // The notes of the rows as their rows are written: a long run keeps none of them.
    out.Notes = PrintNote;
    counts = EnrichSheet(rows, matcher, options, out);
  });
  output.Close();
  // Its chunks, kept to be read into again, are left to the exit, as the database is.
  sheet->Finish();
  static auto *kept = new std::vector<std::unique_ptr<ReadAhead<SheetChunk>>>;
  kept->push_back(std::move(sheet));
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
