// Enriching the rows of a CSV file with the locations of their cities.
#include "sheet/enrich.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <exception>
#include <limits>
#include <span>
#include <thread>
#include <tuple>
#include <utility>

#include "model/cityobj.h"
#include "model/coordinate.h"
#include "model/distance.h"
#include "model/text.h"
#include "zipdb/spread.h"
#include "zipdb/workerpool.h"

namespace zetrovan {
namespace {

// Copies CSV rows to an output and adds to each the coordinates, status, name and zip-code spread
// of its city's group. EnrichCsv first settles whether the first record is a header and which
// columns hold the city and state. Then TakeCityAndState cuts both texts out of each row, the
// matcher looks them up, and the outcome is appended to a string that goes to the caller in
// blocks. The two texts are views into the current record and end with the next read.
constexpr std::size_t kWriteBlock = std::size_t{1} << 16;
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

/// A distance in km with one decimal and "."; "nan" or "inf" where the sums overflowed.
void AppendKilometres(std::string &out, long double km) {
  // Handled apart because to_chars may put a sign before a nan.
  if (std::isnan(km)) {
    out += "nan";
    return;
  }
  std::array<char, 64> buffer{};
  const auto [end, error] =
      std::to_chars(buffer.data(), buffer.data() + buffer.size(), static_cast<double>(km), std::chars_format::fixed, 1);
  // to_chars writes an infinity by itself; this catches a finite number too long for the buffer.
  if (error != std::errc()) {
    out += "inf";
    return;
  }
  out.append(buffer.data(), end);
}

/// The zip codes averaged into each group matched and the largest distance
/// from one to the mean, worked out once per group: those a chunk of rows
/// needs first, on all threads, then read by any thread.
class GroupSpreads {
public:
  GroupSpreads(const CityIndex &index, const LoadDetails *details) : index_(index), details_(details) {}

  bool measured() const { return details_ != nullptr && !details_->MemberStarts.empty(); }

  /// Works out the spreads of the groups at `positions` not known yet, on the workers of `pool`.
  void Prepare(const std::vector<std::size_t> &positions, detail::WorkerPool &pool) {
    if (!measured())
      return;
    if (spreads_.empty())
      spreads_.resize(index_.size());
    std::vector<std::size_t> wanted;
    for (const std::size_t entry : positions)
      if (!spreads_[entry].Known) {
        spreads_[entry].Known = true; // once in `wanted`
        wanted.push_back(entry);
      }
    const auto measure = [&](std::size_t begin, std::size_t end, unsigned) {
      for (std::size_t w = begin; w < end; ++w) {
        const std::size_t entry = wanted[w];
        const GroupSpread group = SpreadOf(details_->MembersOf(entry), {index_[entry].Lat(), index_[entry].Long()},
                                           std::numeric_limits<long double>::infinity());
        spreads_[entry].Count = group.ZipCount;
        spreads_[entry].MaxKm = group.MaxDistanceKm; // NaN only for an infinite sum
      }
    };
    if (wanted.size() < 256)
      measure(0, wanted.size(), 0);
    else
      pool.RunRanges(wanted.size(), measure);
  }

  /// Appends "COUNT,KM" (with `delimiter`) for group `entry`, prepared
  /// before; only the delimiter when the load gathered no members.
  void Append(std::string &out, std::size_t entry, char delimiter) const {
    if (!measured()) {
      out += delimiter;
      return;
    }
    const Spread &spread = spreads_[entry];
    out += std::to_string(spread.Count);
    out += delimiter;
    AppendKilometres(out, spread.MaxKm);
  }

private:
  struct Spread {
    bool Known = false;
    std::size_t Count = 0;
    long double MaxKm = 0;
  };
  const CityIndex &index_;
  const LoadDetails *details_;
  std::vector<Spread> spreads_;
};

std::string_view Cell(const std::vector<std::string> &fields, std::optional<std::size_t> column) {
  // A row shorter than the chosen column reads as a blank cell, not as an error.
  if (!column || *column >= fields.size())
    return {};
  return fields[*column];
}

/// The columns of a run, 0-based, once known.
struct Columns {
  std::optional<std::size_t> City, State, Place;
};

/// "2 'City'" for column index 1 of `header`.
std::string ColumnName(const std::vector<std::string> &header, std::size_t column) {
  return std::to_string(column + 1) + " '" + std::string(Trim(header[column])) + "'";
}

/// The positions of the header cells that one of `names` names.
std::vector<std::size_t> NamedColumns(const std::vector<std::string> &header, std::span<const std::string_view> names) {
  std::vector<std::size_t> columns;
  for (std::size_t i = 0; i < header.size(); ++i)
    for (const std::string_view name : names)
      if (EqualsIgnoringAsciiCase(Trim(header[i]), name)) {
        columns.push_back(i);
        break;
      }
  return columns;
}

std::optional<std::size_t> Resolve(const std::optional<ColumnChoice> &choice, std::string_view option,
                                   const std::vector<std::string> *header, std::size_t width) {
  if (!choice)
    return std::nullopt;
  if (choice->Number > 0) {
    if (choice->Number > width)
      throw ColumnError("column " + std::to_string(choice->Number) + " (" + std::string(option) +
                        ") is past the last column of the first row, " + std::to_string(width));
    return choice->Number - 1;
  }
  if (header == nullptr)
    throw ColumnError("column '" + choice->Name + "' is chosen by name, but there is no header row");
  const std::string_view name = Trim(choice->Name);
  const std::vector<std::size_t> columns = NamedColumns(*header, std::span(&name, 1));
  if (columns.empty())
    throw ColumnError("no column '" + choice->Name + "' in the header");
  if (columns.size() > 1) {
    std::vector<std::string> positions;
    for (const std::size_t column : columns)
      positions.push_back(std::to_string(column + 1));
    throw ColumnError("the header names two columns '" + choice->Name + "' (" + std::string(option) + "): columns " +
                      Join(positions, " and "));
  }
  return columns.front();
}

bool ChosenByName(const EnrichOptions &options) {
  for (const auto *choice : {&options.City, &options.State, &options.Place})
    if (*choice && (*choice)->Number == 0)
      return true;
  return false;
}

struct CityAndState {
  std::string_view City, State;
};

CityAndState TakeCityAndState(const std::vector<std::string> &fields, const Columns &columns,
                              const CityMatcher &matcher) {
  if (!columns.Place)
    return {Trim(Cell(fields, columns.City)), Trim(Cell(fields, columns.State))};
  const std::string_view place = Trim(Cell(fields, columns.Place));
  // The last comma splits, so a city may hold commas itself: "Washington, D.C., DC" gives
  // "Washington, D.C." and "DC".
  if (const std::size_t comma = place.rfind(','); comma != std::string_view::npos)
    return {Trim(place.substr(0, comma)), Trim(place.substr(comma + 1))};
  if (const std::size_t blank = place.find_last_of(" \t"); blank != std::string_view::npos) {
    const std::string_view state = place.substr(blank + 1);
    // Without a comma, the last word counts as a state only if the index has it. "Salt Lake City
    // UT" is split before "UT", while "Salt Lake City" stays whole with a blank state.
    if (matcher.HasState(state))
      return {Trim(place.substr(0, blank)), state};
  }
  return {place, {}};
}

} // namespace

std::pair<ColumnChoice, ColumnChoice> FindColumnsByName(const std::vector<std::string> &header) {
  const auto find = [&](std::span<const std::string_view> names, std::string_view kind) -> std::optional<std::size_t> {
    const std::vector<std::size_t> columns = NamedColumns(header, names);
    if (columns.size() > 1) {
      std::vector<std::string> both;
      for (const std::size_t column : columns)
        both.push_back(ColumnName(header, column));
      throw ColumnError("the header has more than one " + std::string(kind) + " column: " + Join(both, " and ") +
                        "; choose one with --" + std::string(kind));
    }
    return columns.empty() ? std::nullopt : std::optional(columns.front());
  };
  const std::optional<std::size_t> city = find(kCityColumnNames, "city");
  const std::optional<std::size_t> state = find(kStateColumnNames, "state");
  if (!city || !state) {
    std::string message = "enrich needs --city and --state, or --place: the header names no ";
    message += !city ? "city column (city, town or place)" : "state column (state, st or state_code)";
    if (const std::vector<std::size_t> zips = NamedColumns(header, kZipColumnNames); !zips.empty())
      message +=
          "; its zip column " + ColumnName(header, zips.front()) + " is not used, rows are matched by city and state";
    throw ColumnError(message);
  }
  ColumnChoice cityChoice, stateChoice;
  cityChoice.Number = *city + 1;
  stateChoice.Number = *state + 1;
  return {cityChoice, stateChoice};
}

char DetectDelimiter(std::string_view line) {
  constexpr std::array<char, 4> kCandidates = {',', ';', '\t', '|'};
  std::array<std::size_t, 4> counts{};
  bool quoted = false;
  for (const char c : line) {
    if (c == '"')
      quoted = !quoted;
    if (quoted)
      continue;
    for (std::size_t i = 0; i < kCandidates.size(); ++i)
      counts[i] += c == kCandidates[i] ? 1u : 0u;
  }
  std::size_t best = 0;
  for (std::size_t i = 1; i < kCandidates.size(); ++i)
    if (counts[i] > counts[best])
      best = i;
  return kCandidates[best];
}

ColumnChoice ColumnChoice::Parse(std::string_view text) {
  ColumnChoice choice;
  std::size_t number = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
  // The whole text must be a number above 0: "3" is column 3, while "0" and "3rd" are taken as
  // names.
  if (error == std::errc() && end == text.data() + text.size() && number > 0)
    choice.Number = number;
  else
    choice.Name = text;
  return choice;
}

std::string StatusText(const CityMatch &match) {
  switch (match.Status) {
  case MatchStatus::kFound:
    return "found";
  case MatchStatus::kFoundByStyle:
    return "found-by-style";
  case MatchStatus::kNotFound:
    return "not-found: " + match.Detail;
  case MatchStatus::kAmbiguous:
    return "ambiguous";
  case MatchStatus::kEmpty:
    break;
  }
  return "empty";
}

namespace {

/// Where a sheet's city and state are, and whether its first row names the
/// columns, decided from that first row.
struct SheetLayout {
  Columns Chosen;
  std::size_t Width = 0; ///< The first row's fields: every row is written at least this wide.
  bool Header = false;
};

SheetLayout ChooseLayout(const CsvRecord &first, const CityMatcher &matcher, const EnrichOptions &options) {
  EnrichOptions found;
  const bool byHeader = !options.City && !options.State && !options.Place;
  if (byHeader) {
    // The first row names the columns.
    if (options.Header == HeaderMode::kAbsent)
      throw ColumnError("enrich needs --city and --state, or --place, where there is no header row");
    std::tie(found.City, found.State) = FindColumnsByName(first.Fields);
    if (options.Report)
      options.Report("city from column " + ColumnName(first.Fields, found.City->Number - 1) + ", state from column " +
                     ColumnName(first.Fields, found.State->Number - 1) + " (by the header's names)");
  }
  const EnrichOptions &chosen = byHeader ? found : options;
  SheetLayout layout;
  layout.Width = first.Fields.size();
  const auto resolve = [&](const std::vector<std::string> *header) {
    return Columns{Resolve(chosen.City, "--city", header, layout.Width),
                   Resolve(chosen.State, "--state", header, layout.Width),
                   Resolve(chosen.Place, "--place", header, layout.Width)};
  };
  if (options.Header == HeaderMode::kPresent || (options.Header == HeaderMode::kDetect && byHeader)) {
    layout.Header = true;
  } else if (options.Header == HeaderMode::kDetect) {
    // Columns chosen by name need a header; by number, the first row is a
    // header when its state is none of the index's.
    if (ChosenByName(options)) {
      layout.Header = true;
    } else {
      const CityAndState firstPlace = TakeCityAndState(first.Fields, resolve(nullptr), matcher);
      layout.Header = first.Error.empty() && !firstPlace.State.empty() && !matcher.HasState(firstPlace.State);
    }
  }
  layout.Chosen = resolve(layout.Header ? &first.Fields : nullptr);
  return layout;
}

/// The header row: the sheet's own names, then those of kEnrichColumns.
void AppendHeaderRow(std::string &out, const std::vector<std::string> &fields, char delimiter) {
  for (const std::string &field : fields) {
    AppendCsvField(out, field, delimiter);
    out += delimiter;
  }
  for (std::size_t i = 0; i < std::size(kEnrichColumns); ++i) {
    if (i > 0)
      out += delimiter;
    out += kEnrichColumns[i];
  }
  out += "\r\n";
}

void Count(EnrichCounts &counts, const CityMatch &result, bool atZero) {
  ++counts.Rows;
  if (atZero) {
    ++counts.AtZero;
    return;
  }
  switch (result.Status) {
  case MatchStatus::kFound:
    ++counts.Found;
    break;
  case MatchStatus::kFoundByStyle:
    ++counts.FoundByStyle;
    break;
  case MatchStatus::kNotFound:
    ++counts.NotFound;
    break;
  case MatchStatus::kAmbiguous:
    ++counts.Ambiguous;
    break;
  case MatchStatus::kEmpty:
    ++counts.Empty;
    break;
  }
}

/// Writes one row: its fields, padded to the first row's width, and the
/// added columns. Safe on several threads at once once the spreads of the
/// rows' groups are prepared.
class RowWriter {
public:
  RowWriter(const CityMatcher &matcher, const GroupSpreads &spreads, std::size_t width, char delimiter)
      : index_(matcher.index()), spreads_(spreads), width_(width), delimiter_(delimiter) {}

  void Append(std::string &out, const CsvRecord &row, const CityMatch &result, bool atZero) const {
    for (std::size_t i = 0; i < std::max(width_, row.Fields.size()); ++i) {
      if (i < row.Fields.size())
        AppendCsvField(out, row.Fields[i], delimiter_);
      out += delimiter_;
    }
    if (result.IndexPosition && !atZero) {
      const CityIndexEntry &group = index_[*result.IndexPosition];
      AppendCoordinate(out, group.Lat(), 0, ".");
      out += delimiter_;
      AppendCoordinate(out, group.Long(), 0, ".");
      out += delimiter_;
    } else {
      out += delimiter_;
      out += delimiter_;
    }
    AppendCsvField(out, atZero ? std::string(kAtZeroStatus) : StatusText(result), delimiter_);
    out += delimiter_;
    if (result.IndexPosition) {
      AppendCsvField(out, index_[*result.IndexPosition].City(), delimiter_);
      out += delimiter_;
      spreads_.Append(out, *result.IndexPosition, delimiter_);
    } else {
      out += delimiter_;
      out += delimiter_;
    }
    out += "\r\n";
  }

private:
  const CityIndex &index_;
  const GroupSpreads &spreads_;
  std::size_t width_;
  char delimiter_;
};

/// The rows of a range of a chunk as they are written, and their notes:
/// each row's bytes end at its entry of RowEnds, its note's at NoteEnds.
struct RenderedRows {
  std::string Text, Notes;
  std::vector<std::size_t> RowEnds, NoteEnds;
};

/// Workers for `items` items: one per 2048, at most `threads` (0: the
/// machine's hardware concurrency) and 256.
unsigned ThreadsFor(std::size_t items, unsigned threads) {
  if (threads == 0)
    threads = std::max(1u, std::thread::hardware_concurrency());
  return static_cast<unsigned>(std::clamp<std::size_t>(items / 2048, 1, std::min(threads, 256u)));
}

} // namespace

bool CsvSheetRows::Next(std::vector<CsvRecord> &rows) {
  if (failure_) {
    rows.clear();
    std::rethrow_exception(std::exchange(failure_, nullptr));
  }
  // The records of `rows` are read into again, their fields' buffers kept.
  std::size_t filled = 0;
  if (!done_) {
    try {
      while (filled < chunkRows_) {
        if (filled == rows.size())
          rows.emplace_back();
        if (!reader_.ReadRecord(rows[filled])) {
          done_ = true;
          break;
        }
        ++filled;
      }
    } catch (...) {
      // The rows read before the failure are delivered first.
      failure_ = std::current_exception();
      done_ = true;
    }
  }
  rows.resize(filled);
  if (filled == 0 && failure_)
    std::rethrow_exception(std::exchange(failure_, nullptr));
  return filled != 0;
}

EnrichCounts EnrichCsv(CsvReader &reader, const CityMatcher &matcher, const EnrichOptions &options,
                       const std::function<void(std::string_view)> &write,
                       const std::function<void(const EnrichedRow &)> &onRow) {
  CsvSheetRows rows(reader);
  EnrichOutput output;
  output.Write = write;
  output.OnRow = onRow;
  return EnrichSheet(rows, matcher, options, output);
}

EnrichCounts EnrichSheet(SheetRows &rows, const CityMatcher &matcher, const EnrichOptions &options,
                         const EnrichOutput &output) {
  EnrichCounts counts;
  std::vector<CsvRecord> chunk;
  if (!rows.Next(chunk))
    return counts;
  std::string out;
  if (rows.hadByteOrderMark())
    out += kByteOrderMark;
  const SheetLayout layout = ChooseLayout(chunk.front(), matcher, options);
  counts.Header = layout.Header;
  std::size_t first = 0; // the first data row of the chunk
  if (layout.Header) {
    AppendHeaderRow(out, chunk.front().Fields, options.Delimiter);
    first = 1;
  }
  GroupSpreads spreads(matcher.index(), matcher.details());
  const RowWriter writer(matcher, spreads, layout.Width, options.Delimiter);
  // As many workers as a chunk as long as the first has work for.
  detail::WorkerPool pool(ThreadsFor(chunk.size(), options.Threads));
  std::string notes; // of the rows since the output was last written
  const auto writeOut = [&] {
    if (!notes.empty() && output.Notes)
      output.Notes(notes);
    notes.clear();
    output.Write(out);
    out.clear();
  };
  CityMatch unreadable;
  unreadable.Status = MatchStatus::kNotFound;
  std::vector<CityAndState> places;
  std::vector<std::pair<std::string_view, std::string_view>> queries;
  std::vector<std::size_t> queryRows, positions;
  std::vector<CityMatch> results;
  std::vector<char> atZero;
  std::vector<RenderedRows> rendered;
  std::exception_ptr failure;
  // The rows are taken a chunk at a time: matched, measured and written out
  // on all threads, then counted and handed on row by row in order.
  for (bool more = true; more;) {
    const std::size_t count = chunk.size() - first;
    const auto row = [&](std::size_t r) -> const CsvRecord & { return chunk[first + r]; };
    places.assign(count, CityAndState{});
    queryRows.clear();
    queries.clear();
    for (std::size_t r = 0; r < count; ++r)
      if (row(r).Error.empty())
        queryRows.push_back(r);
    queries.resize(queryRows.size());
    const auto take = [&](std::size_t begin, std::size_t end, unsigned) {
      for (std::size_t q = begin; q < end; ++q) {
        const std::size_t r = queryRows[q];
        places[r] = TakeCityAndState(row(r).Fields, layout.Chosen, matcher);
        queries[q] = {places[r].City, places[r].State};
      }
    };
    if (ThreadsFor(queryRows.size(), options.Threads) == 1)
      take(0, queryRows.size(), 0);
    else
      pool.RunRanges(queryRows.size(), take);
    std::vector<CityMatch> matched = matcher.MatchAll(queries, options.Threads);
    results.resize(count);
    atZero.assign(count, 0);
    positions.clear();
    for (std::size_t r = 0, q = 0; r < count; ++r) {
      if (!row(r).Error.empty()) {
        results[r] = unreadable;
        results[r].Detail = "unreadable row (" + std::string(row(r).Error) + ")";
      } else {
        results[r] = std::move(matched[q++]);
      }
      const CityMatch &result = results[r];
      if (result.IndexPosition) {
        atZero[r] = IsAtZero(matcher.index()[*result.IndexPosition]) ? 1 : 0;
        positions.push_back(*result.IndexPosition);
      }
      Count(counts, result, atZero[r] != 0);
    }
    spreads.Prepare(positions, pool);
    const auto enrichedRow = [&](std::size_t r) {
      return EnrichedRow{row(r).LineNumber, places[r].City, places[r].State, results[r], row(r).Error, atZero[r] != 0};
    };
    const unsigned threads = ThreadsFor(count, options.Threads);
    const detail::ItemRanges ranges(count, threads == 1 ? 1 : std::min<std::size_t>(count, 4 * std::size_t{threads}));
    rendered.resize(ranges.size());
    const auto render = [&](std::size_t range, unsigned) {
      RenderedRows &into = rendered[range];
      into.Text.clear();
      into.Notes.clear();
      into.RowEnds.clear();
      into.NoteEnds.clear();
      for (std::size_t r = ranges.Begin(range); r < ranges.End(range); ++r) {
        writer.Append(into.Text, row(r), results[r], atZero[r] != 0);
        into.RowEnds.push_back(into.Text.size());
        if (output.NoteOf)
          output.NoteOf(into.Notes, enrichedRow(r));
        into.NoteEnds.push_back(into.Notes.size());
      }
    };
    if (ranges.size() == 1)
      render(0, 0);
    else
      pool.Run(ranges.size(), render);
    // In order, as one row at a time would be: each row's bytes, its note
    // and the output written whenever a block is full.
    for (std::size_t range = 0; range < ranges.size(); ++range) {
      const RenderedRows &from = rendered[range];
      std::size_t rowStart = 0, noteStart = 0;
      for (std::size_t i = 0; i < from.RowEnds.size(); ++i) {
        out.append(from.Text, rowStart, from.RowEnds[i] - rowStart);
        rowStart = from.RowEnds[i];
        notes.append(from.Notes, noteStart, from.NoteEnds[i] - noteStart);
        noteStart = from.NoteEnds[i];
        if (output.OnRow)
          output.OnRow(enrichedRow(ranges.Begin(range) + i));
        if (out.size() >= kWriteBlock)
          writeOut();
      }
    }
    first = 0;
    try {
      more = rows.Next(chunk);
    } catch (...) {
      // The rows read before the failure are written as they would have been.
      failure = std::current_exception();
      more = false;
    }
  }
  if (!notes.empty() && output.Notes)
    output.Notes(notes);
  if (!out.empty())
    output.Write(out);
  if (failure)
    std::rethrow_exception(failure);
  return counts;
}

} // namespace zetrovan
