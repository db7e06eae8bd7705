// The places that zip, near, distance and matrix take: a point, a city or a zip code, and their distances.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/loading.h"
#include "cli/options.h"
#include "cli/streams.h"
#include "spatial/pointindex.h"
#include "spatial/ziplines.h"

namespace zetrovan::cli {

/// A place that cannot be found in the database. The command reports the
/// message after "zetrovan-cli: " and exits with kExitMissing.
struct PlaceNotFound {
  std::string message;
};

/// What a place operand is: "LAT,LONG" (two numbers), a zip code (digits
/// only) or "CITY,ST".
enum class PlaceKind { kPoint, kZip, kCity };

/// The kind of `operand`; for a point also its coordinates. A point outside
/// -90..90 in latitude or not finite is a UsageError.
PlaceKind KindOfPlace(std::string_view operand, GeoPoint &point);

/// A place found.
struct Place {
  PlaceKind Kind = PlaceKind::kPoint;
  GeoPoint Point;
  std::string Name;                     ///< "HOLTSVILLE, NY", "zip 00501" or "40.813,-73.046"
  std::optional<std::size_t> CityEntry; ///< kCity: the index entry
};

/// The database of the spatial commands: the load, the lines of the zip
/// codes asked for, and the index of the cities' means.
struct PlaceDatabase {
  Database &database;
  std::string name; ///< DATABASE as messages name it
  /// The lines of the zip codes asked for, sorted by zip code, then by line.
  std::vector<ZipLine> zipLines;
  PointIndex cities;
  /// Each line's zip code's first eight bytes as a number that orders as
  /// they do: a compact array to search before the lines themselves.
  std::vector<std::uint64_t> zipPrefixes;

  const ZipDatabase &db() const { return database.loaded; }

  /// The lines of `zip` (a range of zipLines).
  std::pair<std::size_t, std::size_t> LinesOf(std::string_view zip) const;
  /// The line that places `zip`: its first accepted line, else its first
  /// line with a point that can be placed; none when it has neither.
  const ZipLine *PointLineOf(std::string_view zip) const;
};

/// Loads `path` into `database` and, when `wanted` is given, reads its lines
/// once more for those zip codes (standard input is copied for that); with
/// `indexCities`, builds the index of the cities' means on the load's threads.
PlaceDatabase LoadPlaces(const std::string &path, Database &database,
                         const std::function<bool(std::string_view)> &wanted, bool indexCities);

/// Finds `operand` in `database`; a city or zip code not there throws
/// PlaceNotFound with the reason.
Place FindPlace(const std::string &operand, const PlaceDatabase &database);

/// "HOLTSVILLE, NY" for index entry `entry`.
std::string CityName(const PlaceDatabase &database, std::size_t entry);

/// The distance `km` in the unit asked for, fixed with `decimals`.
std::string FormatDistance(double km, bool miles, int decimals);
/// Appends FormatDistance without a text of its own.
void AppendDistance(std::string &out, double km, bool miles, int decimals);

/// Appends `scaled` / 10^decimals with `decimals` decimals (0 to 18), as
/// fixed notation writes it: 12345 with 3 as "12.345", 7 with 3 as "0.007".
void AppendFixed(std::string &out, std::int64_t scaled, int decimals);
/// AppendFixed with one decimal: 12345 as "1234.5", 7 as "0.7".
void AppendTenths(std::string &out, std::int64_t tenths);

/// A bearing with one decimal, "-" (text) or "" (CSV) for none.
std::string FormatBearing(double bearing, bool text);

/// A coordinate fixed with `decimals`, always with ".".
std::string FormatDegrees(long double value, int decimals);
/// Appends FormatDegrees without a text of its own.
void AppendDegrees(std::string &out, long double value, int decimals);

/// "km" or "miles".
std::string_view UnitName(bool miles);

} // namespace zetrovan::cli

namespace zetrovan::cli {

/// Writes the texts of items 0 to count - 1 to `out` in their order, made
/// on `threads` threads (0: one per processor) `perTask` items a task, a
/// few tasks a thread at a time, so that only those texts are ever held.
void WriteMadeInParallel(Output &out, std::size_t count, unsigned threads, std::size_t perTask,
                         const std::function<void(std::size_t item, std::string &text)> &make);
/// WriteMadeInParallel with each task's items made in one call: make(begin,
/// end, text) for the items from begin to end - 1.
void WriteRangesMadeInParallel(Output &out, std::size_t count, unsigned threads, std::size_t perTask,
                               const std::function<void(std::size_t begin, std::size_t end, std::string &text)> &make);

} // namespace zetrovan::cli
