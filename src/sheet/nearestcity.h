// Enriching a CSV file of points: every row kept as it is, with the nearest city of the database added.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string_view>

#include "sheet/csv.h"
#include "sheet/enrich.h"
#include "spatial/pointindex.h"
#include "zipdb/zipdatabase.h"

namespace zetrovan {

/// The header names a latitude and a longitude column are found by when
/// none is chosen, compared trimmed and with ASCII case ignored.
inline constexpr std::string_view kLatitudeNames[] = {"latitude", "lat"};
inline constexpr std::string_view kLongitudeNames[] = {"longitude", "long", "lng"};

struct NearestCityOptions {
  /// The columns of the point; a missing choice is found in the header by
  /// the names above.
  std::optional<ColumnChoice> Lat, Long;
  char Delimiter = ',';
  /// kDetect: the first row is a header when a column is found by name, or
  /// else when its latitude cell is no number.
  HeaderMode Header = HeaderMode::kDetect;
  bool Miles = false;
  /// Threads that look the rows' points up; 0 for one per processor.
  unsigned Threads = 0;
};

/// The columns added: the city, its state and the distance.
inline constexpr std::string_view kNearestColumns[] = {"nearest_city", "nearest_state"};
inline constexpr std::string_view kNearestKmColumn = "nearest_km";
inline constexpr std::string_view kNearestMilesColumn = "nearest_miles";

struct NearestCityCounts {
  bool Header = false;
  std::size_t Rows = 0; ///< Data rows, the header not counted.
  std::size_t Found = 0, NoPoint = 0, Empty = 0;
};

/// A data row without a usable point, for the messages of a run.
struct RowWithoutPoint {
  std::size_t LineNumber;
  std::string_view Lat, Long; ///< The cells, trimmed.
  std::string_view ReadError; ///< CsvRecord::Error of a row that could not be read.
};

/// Reads every record of `reader` and gives `write` the same rows as
/// EnrichCsv copies them (fields byte for byte, CR LF, the byte-order mark,
/// short rows padded to the first row's width), each followed by the
/// columns of the city of `index` whose mean is nearest on the ellipsoid to
/// the row's point (`cities` is the PointIndex of the index's means, item i
/// being entry i; equal distances go to the first in key order) and its
/// distance in km (miles with Miles) with 3 decimals. The latitude and
/// longitude are the trimmed cells, numbers with "." as the database's are;
/// a row whose cells are both empty gets empty columns (Empty), and so does
/// one whose point is no number, lies outside -90..90 in latitude or could
/// not be read as CSV (NoPoint, and `onRowWithoutPoint` is told). The header
/// gets the columns' names. Throws ColumnError for a column the header
/// lacks; FileError from the reader and `write`.
NearestCityCounts EnrichWithNearestCity(CsvReader &reader, const CityIndex &index, const PointIndex &cities,
                                        const NearestCityOptions &options,
                                        const std::function<void(std::string_view)> &write,
                                        const std::function<void(const RowWithoutPoint &)> &onRowWithoutPoint = {});

} // namespace zetrovan
