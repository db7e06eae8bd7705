// Enriching a CSV file: every row kept as it is, with the location of its city added.
#pragma once

#include <algorithm>
#include <cstddef>
#include <exception>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "sheet/citymatcher.h"
#include "sheet/csv.h"
#include "zipdb/loaddetails.h"

namespace zetrovan {

/// A column, by its header name or by its 1-based number.
struct ColumnChoice {
  std::string Name; ///< Used when Number is 0; compared with the header cell trimmed, case ignored (ASCII).
  std::size_t Number = 0;

  /// "3" gives column 3; any other text (not a positive number) is a name.
  static ColumnChoice Parse(std::string_view text);
};

enum class HeaderMode { kDetect, kPresent, kAbsent };

struct EnrichOptions {
  /// Either City and State, or Place ("City, ST" in one cell). With none
  /// of the three, the first row is the header and the columns are found by
  /// its names (FindColumnsByName).
  std::optional<ColumnChoice> City, State, Place;
  char Delimiter = ',';
  bool DelimiterGiven = false; ///< Set by --delimiter; otherwise the companion detects it (DetectDelimiter).
  /// Says what the run chose that the options did not name: the columns
  /// found by header names. Called once, before the first row, when set.
  std::function<void(std::string_view)> Report;
  /// kDetect: the first row is a header when a column is chosen by name, or
  /// else when its state is no state id of the index (see EnrichCsv).
  HeaderMode Header = HeaderMode::kDetect;
  /// Threads that look the rows up and explain their misses, a chunk of rows
  /// at a time; 0 for the machine's hardware concurrency. The output is the
  /// same for every count.
  unsigned Threads = 0;
};

/// A column chosen by name that the header does not have or has twice, a
/// column number past the first row's last, a choice by name without a
/// header, or a header without city and state columns.
class ColumnError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

/// The columns EnrichCsv adds, in order.
inline constexpr std::string_view kEnrichColumns[] = {"latitude",     "longitude", "status",
                                                      "matched_city", "zip_count", "spread_km"};

/// The status column's text: "found", "found-by-style", "not-found: <detail>",
/// "ambiguous", "empty".
std::string StatusText(const CityMatch &match);

/// The status of a row whose group lies at exactly 0,0 in the database,
/// the place a city not found is written at: no location at all.
inline constexpr std::string_view kAtZeroStatus = "suspect: at 0,0";

/// The header names that FindColumnsByName takes, compared with the cells
/// trimmed, ASCII case ignored.
inline constexpr std::string_view kCityColumnNames[] = {"city", "town", "place"};
inline constexpr std::string_view kStateColumnNames[] = {"state", "st", "state_code"};
inline constexpr std::string_view kZipColumnNames[] = {"zip", "zipcode", "postal_code"};

/// The columns of `header` named as a city and a state (kCityColumnNames,
/// kStateColumnNames), as choices by number. Throws ColumnError when either
/// is missing (naming a zip column, which matching does not use, if there
/// is one) or when two columns have names of one kind.
std::pair<ColumnChoice, ColumnChoice> FindColumnsByName(const std::vector<std::string> &header);

/// The delimiter that `line` (the first line of a file) uses: of ',', ';',
/// tab and '|', the one found most often outside double quotes; ',' when
/// none is found, the first of them in that order on a tie.
char DetectDelimiter(std::string_view line);

/// One data row as it was matched, for the messages of a run.
struct EnrichedRow {
  std::size_t LineNumber;
  std::string_view City, State; ///< As taken from the row, trimmed.
  const CityMatch &Match;
  std::string_view ReadError; ///< CsvRecord::Error of a row that could not be read.
  bool AtZero = false;        ///< Found, at 0,0 in the database (kAtZeroStatus).
};

struct EnrichCounts {
  bool Header = false;
  std::size_t Rows = 0; ///< Data rows, the header not counted.
  std::size_t Found = 0, FoundByStyle = 0, NotFound = 0, Ambiguous = 0, Empty = 0;
  std::size_t AtZero = 0; ///< Found or found by style, at 0,0 (counted in neither).
};

/// Where enrich takes the records of a sheet from, a chunk at a time, in
/// the file's order.
class SheetRows {
public:
  virtual ~SheetRows() = default;
  /// Replaces `rows` with the next records; false when none is left. A
  /// failure of the reading is thrown once the records read before it have
  /// been delivered.
  virtual bool Next(std::vector<CsvRecord> &rows) = 0;
  /// Whether the file started with a UTF-8 byte-order mark; known once the
  /// first records are delivered.
  virtual bool hadByteOrderMark() const = 0;
};

/// The records of a CsvReader, up to `chunkRows` at a time.
class CsvSheetRows : public SheetRows {
public:
  explicit CsvSheetRows(CsvReader &reader, std::size_t chunkRows = std::size_t{1} << 14)
      : reader_(reader), chunkRows_(std::max<std::size_t>(chunkRows, 1)) {}
  bool Next(std::vector<CsvRecord> &rows) override;
  bool hadByteOrderMark() const override { return reader_.hadByteOrderMark(); }

private:
  CsvReader &reader_;
  std::size_t chunkRows_;
  bool done_ = false;
  std::exception_ptr failure_;
};

/// Where enrich puts what it makes.
struct EnrichOutput {
  /// The bytes of the output file, in order, in blocks of at least 64 KiB
  /// but the last.
  std::function<void(std::string_view)> Write;
  /// Every data row, in order, when set.
  std::function<void(const EnrichedRow &)> OnRow;
  /// Appends the note of a row, if it has one; called on several threads at
  /// once, in no order. Its notes go to Notes, when both are set.
  std::function<void(std::string &, const EnrichedRow &)> NoteOf;
  /// The notes of the rows handed on since the last call, in order: each
  /// time before Write and once at the end, when there are any.
  std::function<void(std::string_view)> Notes;
};

/// Reads every record of `reader` and gives `write` the CSV file of the same
/// rows, in order, each with its fields byte for byte (quoted only where
/// CsvFieldNeedsQuotes says so), lines ending in CR LF, a byte-order mark
/// first when the input had one. A row shorter than the first row gets empty
/// fields up to its width, so that the added columns stand under their
/// names; a longer one keeps every field. Then the columns of kEnrichColumns:
/// the group's coordinates as FormatCoordinate gives them with "." (3
/// decimals), the status, the index's spelling of the city matched, and,
/// from the members of the group in the matcher's LoadDetails (empty when
/// the load did not gather them), the zip codes averaged and the largest
/// great-circle distance from one to the mean in km with one decimal ("nan"
/// for a group whose sum overflowed). A row not found has no coordinates: never 0,0; nor
/// has a row whose group lies at 0,0, which has kAtZeroStatus. The
/// header, when there is one, gets the names of kEnrichColumns.
///
/// City and state are the trimmed cells of the columns chosen; a column
/// beyond the end of a row is an empty cell. A place cell is split at its
/// last comma; without one, at its last blank when the last word is a state
/// id of the index. A row that could not be read as CSV is "not-found:
/// unreadable row (<why>)" and is not looked up.
///
/// With HeaderMode::kDetect the first row is the header when a column is
/// chosen by name, or else when its state is not blank and no state id of
/// the index. Every data row goes to `onRow`, when given. Throws ColumnError
/// for a column name the header lacks; FileError from the reader and `write`.
EnrichCounts EnrichCsv(CsvReader &reader, const CityMatcher &matcher, const EnrichOptions &options,
                       const std::function<void(std::string_view)> &write,
                       const std::function<void(const EnrichedRow &)> &onRow = {});

/// EnrichCsv of the records of `rows`, with the rows of each chunk matched,
/// measured and written out on options.Threads threads; the output, the
/// rows handed on and the notes are the same for every count.
EnrichCounts EnrichSheet(SheetRows &rows, const CityMatcher &matcher, const EnrichOptions &options,
                         const EnrichOutput &output);

} // namespace zetrovan
