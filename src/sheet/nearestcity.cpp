// The nearest city of each row's point, looked up a batch of rows at a time on several threads.
#include "sheet/nearestcity.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <thread>
#include <vector>

#include "model/text.h"
#include "spatial/geodesic.h"
#include "zipdb/number.h"
#include "zipdb/workerpool.h"

namespace zetrovan {
namespace {

// Copies a CSV sheet to a callback with three cells added to each row: the city nearest to the
// row's point, its state and the distance. The first record settles the header, the point's
// columns and the width before anything is written, so a ColumnError leaves the output untouched.
// Rows then pass in batches: read and classified on the calling thread, looked up on a worker
// pool, then formatted on the calling thread in file order, which keeps the output independent of
// the thread count.
constexpr std::size_t kBatchRows = 1 << 14;
constexpr std::size_t kWriteBlock = std::size_t{1} << 16;
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

std::optional<std::size_t> FindByNames(const std::vector<std::string> &header,
                                       std::span<const std::string_view> names) {
  // The names form the outer loop, so an earlier name beats an earlier column: a header
  // "lat,latitude" gives column 1, because "latitude" comes first in kLatitudeNames.
  for (const std::string_view name : names)
    for (std::size_t i = 0; i < header.size(); ++i)
      if (EqualsIgnoringAsciiCase(Trim(header[i]), name))
        return i;
  return std::nullopt;
}

/// The 0-based column of `choice`, or found by `names` in the header.
std::size_t Resolve(const std::optional<ColumnChoice> &choice, std::span<const std::string_view> names,
                    const std::vector<std::string> *header) {
  // A number needs no header and is not checked against the width: column 9 becomes index 8, and
  // Cell gives an empty cell wherever a row is shorter.
  if (choice && choice->Number > 0)
    return choice->Number - 1;
  if (header == nullptr)
    throw ColumnError(choice ? "column '" + choice->Name + "' is chosen by name, but there is no header row"
                             : "without a header row the columns of the point must be given by number");
  if (choice) {
    for (std::size_t i = 0; i < header->size(); ++i)
      if (EqualsIgnoringAsciiCase(Trim((*header)[i]), Trim(choice->Name)))
        return i;
    throw ColumnError("no column '" + choice->Name + "' in the header");
  }
  if (const std::optional<std::size_t> found = FindByNames(*header, names))
    return *found;
  throw ColumnError("no column '" + std::string(names[0]) + "' in the header (or give it with --" +
                    (names[0] == "latitude" ? "lat" : "long") + ")");
}

std::string_view Cell(const std::vector<std::string> &fields, std::size_t column) {
  return column < fields.size() ? std::string_view(fields[column]) : std::string_view();
}

/// One row waiting for its answer.
struct PendingRow {
  CsvRecord Record;
  enum { kEmpty, kNoPoint, kPoint } State = kEmpty;
  GeoPoint Point;
  std::optional<Neighbour> Nearest;
};

} // namespace

NearestCityCounts EnrichWithNearestCity(CsvReader &reader, const CityIndex &index, const PointIndex &cities,
                                        const NearestCityOptions &options,
                                        const std::function<void(std::string_view)> &write,
                                        const std::function<void(const RowWithoutPoint &)> &onRowWithoutPoint) {
  NearestCityCounts counts;
  CsvRecord first;
  // An input without records writes nothing. The byte-order mark is asked for only after this
  // read, since reading is what finds it.
  if (!reader.ReadRecord(first))
    return counts;
  std::string out;
  if (reader.hadByteOrderMark())
    out += kByteOrderMark;
  const char delimiter = options.Delimiter;
  // False only when both columns are given by number. The header test below relies on this: byName
  // short-circuits it, so options.Lat is dereferenced, and 1 subtracted from its number, only when
  // that number is positive.
  const bool byName = !(options.Lat && options.Lat->Number > 0 && options.Long && options.Long->Number > 0);
  if (options.Header == HeaderMode::kPresent) {
    counts.Header = true;
  } else if (options.Header == HeaderMode::kDetect) {
    long double lat = 0;
    counts.Header = byName || !ConvertNumber(Trim(Cell(first.Fields, options.Lat->Number - 1)), lat);
  }
  const std::vector<std::string> *header = counts.Header ? &first.Fields : nullptr;
  const std::size_t latColumn = Resolve(options.Lat, kLatitudeNames, header);
  const std::size_t longColumn = Resolve(options.Long, kLongitudeNames, header);
  // Taken before the loop, because without a header `first` is moved into the batch as a data row.
  const std::size_t width = first.Fields.size();
  if (counts.Header) {
    for (const std::string &field : first.Fields) {
      AppendCsvField(out, field, delimiter);
      out += delimiter;
    }
    for (const std::string_view name : kNearestColumns) {
      out += name;
      out += delimiter;
    }
    out += options.Miles ? kNearestMilesColumn : kNearestKmColumn;
    out += "\r\n";
  }

  unsigned threads = options.Threads == 0 ? std::max(1u, std::thread::hardware_concurrency()) : options.Threads;
  detail::WorkerPool pool(threads);
  std::vector<PendingRow> batch(kBatchRows);
  bool pendingFirst = !counts.Header;
  bool more = true;
  while (more) {
    std::size_t rows = 0;
    if (pendingFirst) {
      batch[rows++].Record = std::move(first);
      pendingFirst = false;
    }
    // A full batch stops the loop before another read and leaves `more` true. With exactly 16384
    // data rows a second pass therefore reads none, does nothing and ends the outer loop.
    while (rows < batch.size() && (more = reader.ReadRecord(batch[rows].Record)))
      ++rows;
    for (std::size_t i = 0; i < rows; ++i) {
      PendingRow &row = batch[i];
      // Slots are reused from batch to batch; an old neighbour left here would be written for a
      // row without a point.
      row.Nearest.reset();
      const std::string_view lat = Trim(Cell(row.Record.Fields, latColumn));
      const std::string_view lon = Trim(Cell(row.Record.Fields, longColumn));
      long double latValue = 0, longValue = 0;
      // An unreadable row is settled first, so that it counts as NoPoint even when both its cells
      // are empty.
      if (!row.Record.Error.empty()) {
        row.State = PendingRow::kNoPoint;
      } else if (lat.empty() && lon.empty()) {
        row.State = PendingRow::kEmpty;
      } else if (ConvertNumber(lat, latValue) && ConvertNumber(lon, longValue) &&
                 IsPlaceable(static_cast<double>(latValue), static_cast<double>(longValue))) {
        row.State = PendingRow::kPoint;
        row.Point = {static_cast<double>(latValue), static_cast<double>(longValue)};
      } else {
        row.State = PendingRow::kNoPoint;
      }
    }
    // Each worker writes only the Nearest of the rows in its own range, so no lock is needed.
    pool.RunRanges(rows, [&](std::size_t begin, std::size_t end, unsigned) {
      for (std::size_t i = begin; i < end; ++i)
        if (batch[i].State == PendingRow::kPoint)
          if (const std::vector<Neighbour> nearest = cities.Nearest(batch[i].Point, 1); !nearest.empty())
            batch[i].Nearest = nearest.front();
    });
    for (std::size_t i = 0; i < rows; ++i) {
      const PendingRow &row = batch[i];
      const CsvRecord &record = row.Record;
      ++counts.Rows;
      // Every field, present or padded, is followed by a delimiter, so the added cells can follow
      // directly: fields a and b at width 4 give "a,b,,,".
      for (std::size_t f = 0; f < std::max(width, record.Fields.size()); ++f) {
        if (f < record.Fields.size())
          AppendCsvField(out, record.Fields[f], delimiter);
        out += delimiter;
      }
      if (row.Nearest) {
        ++counts.Found;
        const CityIndexEntry &city = index[row.Nearest->Item];
        AppendCsvField(out, city.City(), delimiter);
        out += delimiter;
        AppendCsvField(out, city.StateId(), delimiter);
        out += delimiter;
        std::array<char, 64> buffer{};
        const double distance = options.Miles ? row.Nearest->Km / kKilometresPerMile : row.Nearest->Km;
        const auto [end, error] =
            std::to_chars(buffer.data(), buffer.data() + buffer.size(), distance, std::chars_format::fixed, 3);
        out.append(buffer.data(), error == std::errc() ? end : buffer.data());
      } else {
        // Two delimiters make three empty cells. A valid point for which the lookup returned no
        // city also comes here and counts as NoPoint.
        out += delimiter;
        out += delimiter;
        if (row.State == PendingRow::kEmpty) {
          ++counts.Empty;
        } else {
          ++counts.NoPoint;
          // The views handed over point into the batch's record, which a later batch overwrites; a
          // callback that keeps them must copy.
          if (onRowWithoutPoint)
            onRowWithoutPoint({record.LineNumber, Trim(Cell(record.Fields, latColumn)),
                               Trim(Cell(record.Fields, longColumn)), record.Error});
        }
      }
      out += "\r\n";
      // Checked after whole rows, so a block ends at a row's end and may exceed 64 KiB.
      if (out.size() >= kWriteBlock) {
        write(out);
        out.clear();
      }
    }
  }
  if (!out.empty())
    write(out);
  return counts;
}

} // namespace zetrovan
