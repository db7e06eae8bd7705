// Enriching the rows of a CSV file with the locations of their cities.
#include "sheet/enrich.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <exception>
#include <limits>
#include <span>
#include <tuple>
#include <utility>

#include "model/cityobj.h"
#include "model/coordinate.h"
#include "model/distance.h"
#include "model/text.h"
#include "zipdb/spread.h"

namespace zetrovan {
namespace {

constexpr std::size_t kWriteBlock = std::size_t{1} << 16;
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

/// A distance in km with one decimal and "."; "nan" or "inf" where the sums overflowed.
void AppendKilometres(std::string &out, long double km) {
  if (std::isnan(km)) {
    out += "nan";
    return;
  }
  std::array<char, 64> buffer{};
  const auto [end, error] =
      std::to_chars(buffer.data(), buffer.data() + buffer.size(), static_cast<double>(km), std::chars_format::fixed, 1);
  if (error != std::errc()) {
    out += "inf";
    return;
  }
  out.append(buffer.data(), end);
}

/// The zip codes averaged into each group matched and the largest distance
/// from one to the mean, worked out once per group.
class GroupSpreads {
public:
  GroupSpreads(const CityIndex &index, const LoadDetails *details) : index_(index), details_(details) {}

  /// Appends "COUNT,KM" (with `delimiter`) for group `entry`; only the
  /// delimiter when the load gathered no members.
  void Append(std::string &out, std::size_t entry, char delimiter) {
    if (details_ == nullptr || details_->MemberStarts.empty()) {
      out += delimiter;
      return;
    }
    if (spreads_.empty())
      spreads_.resize(index_.size());
    Spread &spread = spreads_[entry];
    if (!spread.Known) {
      const GroupSpread group = SpreadOf(details_->MembersOf(entry), {index_[entry].Lat(), index_[entry].Long()},
                                         std::numeric_limits<long double>::infinity());
      spread.Count = group.ZipCount;
      spread.MaxKm = group.MaxDistanceKm; // NaN only for an infinite sum
      spread.Known = true;
    }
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
  if (const std::size_t comma = place.rfind(','); comma != std::string_view::npos)
    return {Trim(place.substr(0, comma)), Trim(place.substr(comma + 1))};
  if (const std::size_t blank = place.find_last_of(" \t"); blank != std::string_view::npos) {
    const std::string_view state = place.substr(blank + 1);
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

/// Writes one row: its fields, padded to the first row's width, and the added columns.
class RowWriter {
public:
  RowWriter(const CityMatcher &matcher, std::size_t width, char delimiter)
      : index_(matcher.index()), spreads_(matcher.index(), matcher.details()), width_(width), delimiter_(delimiter) {}

  void Append(std::string &out, const CsvRecord &row, const CityMatch &result, bool atZero) {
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
  GroupSpreads spreads_;
  std::size_t width_;
  char delimiter_;
};

} // namespace

EnrichCounts EnrichCsv(CsvReader &reader, const CityMatcher &matcher, const EnrichOptions &options,
                       const std::function<void(std::string_view)> &write,
                       const std::function<void(const EnrichedRow &)> &onRow) {
  EnrichCounts counts;
  CsvRecord record;
  if (!reader.ReadRecord(record))
    return counts;
  std::string out;
  if (reader.hadByteOrderMark())
    out += kByteOrderMark;
  const SheetLayout layout = ChooseLayout(record, matcher, options);
  counts.Header = layout.Header;
  if (layout.Header)
    AppendHeaderRow(out, record.Fields, options.Delimiter);
  bool more = !layout.Header || reader.ReadRecord(record);
  RowWriter rows(matcher, layout.Width, options.Delimiter);
  CityMatch unreadable;
  unreadable.Status = MatchStatus::kNotFound;
  // The rows are taken a chunk at a time: read in order, matched on all
  // threads (MatchAll), then counted and written row by row in order.
  constexpr std::size_t kChunkRows = std::size_t{1} << 14;
  std::vector<CsvRecord> chunk;
  std::vector<CityAndState> places;
  std::vector<std::pair<std::string_view, std::string_view>> queries;
  std::exception_ptr failure;
  while (more) {
    chunk.clear();
    try {
      while (more && chunk.size() < kChunkRows) {
        chunk.push_back(record);
        more = reader.ReadRecord(record);
      }
    } catch (...) {
      // The rows read before the failure are written as they would have been.
      failure = std::current_exception();
      more = false;
    }
    places.assign(chunk.size(), CityAndState{});
    queries.clear();
    for (std::size_t r = 0; r < chunk.size(); ++r) {
      if (!chunk[r].Error.empty())
        continue;
      places[r] = TakeCityAndState(chunk[r].Fields, layout.Chosen, matcher);
      queries.emplace_back(places[r].City, places[r].State);
    }
    const std::vector<CityMatch> matched = matcher.MatchAll(queries, options.Threads);
    auto nextMatch = matched.begin();
    for (std::size_t r = 0; r < chunk.size(); ++r) {
      const CsvRecord &row = chunk[r];
      if (!row.Error.empty())
        unreadable.Detail = "unreadable row (" + std::string(row.Error) + ")";
      const CityMatch &result = row.Error.empty() ? *nextMatch++ : unreadable;
      const bool atZero = result.IndexPosition && IsAtZero(matcher.index()[*result.IndexPosition]);
      Count(counts, result, atZero);
      rows.Append(out, row, result, atZero);
      if (onRow)
        onRow({row.LineNumber, places[r].City, places[r].State, result, row.Error, atZero});
      if (out.size() >= kWriteBlock) {
        write(out);
        out.clear();
      }
    }
  }
  if (!out.empty())
    write(out);
  if (failure)
    std::rethrow_exception(failure);
  return counts;
}

} // namespace zetrovan
