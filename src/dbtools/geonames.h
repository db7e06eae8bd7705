// Turning a GeoNames postal-code dump into a zip-code database.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "textio/linereader.h"

namespace zetrovan {

/// The fields of a GeoNames postal-code row that the database keeps.
struct GeoNamesRow {
  std::string_view PostalCode; ///< field 2 (counted from 1)
  std::string_view PlaceName;  ///< field 3
  std::string_view StateCode;  ///< field 5, admin code 1
  std::string_view County;     ///< field 6, admin name 2
  std::string_view Latitude;   ///< field 10
  std::string_view Longitude;  ///< field 11
};

/// Takes apart one row: exactly 12 fields separated by TAB. Returns "" and
/// fills `row`, or the reason the row cannot be imported: another number of
/// fields, an empty postal code, place name or state code, a latitude or
/// longitude that is not a number of the database's form, or a double quote
/// or NUL in a field the database keeps (its quoted fields could not hold it).
std::string ParseGeoNamesRow(std::string_view line, GeoNamesRow &row);

/// The zip type a row gets: "MILITARY" for the military states AA, AE and AP,
/// "STANDARD" for every other (GeoNames has no zip types).
std::string_view GeoNamesZipType(std::string_view stateCode);

/// The database line of `row`, without a line end: zip, latitude, longitude,
/// city, state, county and type, each in double quotes, the texts as they
/// are. The loader reads it back with the row's texts and numbers.
std::string ZipDatabaseLine(const GeoNamesRow &row);

/// What an import did.
struct GeoNamesImport {
  std::size_t Rows = 0;    ///< Lines read.
  std::size_t Written = 0; ///< Zip codes written.
  std::size_t Skipped = 0; ///< Rows that could not be imported.
};

/// Reads the GeoNames dump `file` to its end and closes it, handing one
/// database line per importable row, with CR LF and no header (the bundled
/// database has none), to `write`; each row that cannot be imported goes to `skip` with its line
/// number (from 1) and reason instead. FileError when the file cannot be read.
GeoNamesImport ImportGeoNames(LineReader &file, const std::function<void(std::string_view)> &write,
                              const std::function<void(std::size_t line, const std::string &reason)> &skip);

} // namespace zetrovan
