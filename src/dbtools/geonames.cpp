// Turning a GeoNames postal-code dump into a zip-code database.
#include "dbtools/geonames.h"

#include <array>

#include "zipdb/number.h"

namespace zetrovan {
namespace {

// Both the size of the field array and the exact count a row must have, so the fixed indexes in
// ParseGeoNamesRow are filled whenever its count test passes.
constexpr std::size_t kGeoNamesFields = 12;

/// Splits at every TAB, keeping empty fields; stops counting past 12.
std::size_t SplitTabs(std::string_view line, std::array<std::string_view, kGeoNamesFields> &fields) {
  std::size_t count = 0;
  std::size_t begin = 0;
  for (;;) {
    const std::size_t tab = line.find('\t', begin);
    // With no TAB left, npos as the length takes the rest of the line; an empty line thus gives
    // one empty field, not none.
    const std::string_view field = line.substr(begin, tab == std::string_view::npos ? tab : tab - begin);
    // A 13th field is counted but not stored, so a result of 13 tells a row that is too long from
    // one of exactly 12.
    if (count < fields.size())
      fields[count] = field;
    ++count;
    if (tab == std::string_view::npos || count > fields.size())
      return count;
    begin = tab + 1;
  }
}

/// Whether `field` can stand between double quotes in a database line: the
/// splitter would end the field at a quote, and the line at a NUL.
bool Quotable(std::string_view field) {
  // The explicit length 2 keeps the NUL in the search set; a plain C string would end before it.
  return field.find_first_of(std::string_view("\"\0", 2)) == std::string_view::npos;
}

} // namespace

std::string ParseGeoNamesRow(std::string_view line, GeoNamesRow &row) {
  std::array<std::string_view, kGeoNamesFields> fields;
  const std::size_t count = SplitTabs(line, fields);
  if (count != kGeoNamesFields)
    return (count > kGeoNamesFields ? "more than 12" : std::to_string(count)) + " fields, not 12";
  // The views point into `line`, and `row` is assigned only after every test, so a rejected row
  // leaves it unchanged.
  GeoNamesRow parsed{fields[1], fields[2], fields[4], fields[5], fields[9], fields[10]};
  if (parsed.PostalCode.empty())
    return "no postal code";
  if (parsed.PlaceName.empty())
    return "no place name";
  if (parsed.StateCode.empty())
    return "no state code";
  // Only the success of the conversion matters: the row keeps the coordinate's text, so its
  // decimals reach the database as written.
  long double value = 0;
  if (!ConvertNumber(parsed.Latitude, value))
    return "latitude is not a number";
  if (!ConvertNumber(parsed.Longitude, value))
    return "longitude is not a number";
  for (const std::string_view field : {parsed.PostalCode, parsed.PlaceName, parsed.StateCode, parsed.County})
    if (!Quotable(field))
      return "a double quote or NUL in a field";
  row = parsed;
  return "";
}

std::string_view GeoNamesZipType(std::string_view stateCode) {
  // CheckZipFields gives kType for "MILITARY", so such rows are written but not accepted.
  return stateCode == "AA" || stateCode == "AE" || stateCode == "AP" ? "MILITARY" : "STANDARD";
}

std::string ZipDatabaseLine(const GeoNamesRow &row) {
  std::string line;
  for (const std::string_view field : {row.PostalCode, row.Latitude, row.Longitude, row.PlaceName, row.StateCode,
                                       row.County, GeoNamesZipType(row.StateCode)}) {
    // The quotes make `line` non-empty after the first field, even when that field is empty.
    if (!line.empty())
      line += ',';
    line += '"';
    line += field;
    line += '"';
  }
  return line;
}

GeoNamesImport ImportGeoNames(LineReader &file, const std::function<void(std::string_view)> &write,
                              const std::function<void(std::size_t line, const std::string &reason)> &skip) {
  GeoNamesImport import;
  std::string out;
  std::string_view line;
  GeoNamesRow row;
  while (file.ReadLine(line)) {
    // Counted before parsing, so `skip` gets a number from 1, and Rows equals Written plus
    // Skipped.
    ++import.Rows;
    const std::string reason = ParseGeoNamesRow(line, row);
    if (!reason.empty()) {
      ++import.Skipped;
      skip(import.Rows, reason);
      continue;
    }
    out = ZipDatabaseLine(row);
    out += "\r\n";
    // `out` is reused for the next row, so `write` must copy what it wants to keep.
    write(out);
    ++import.Written;
  }
  file.Close();
  return import;
}

} // namespace zetrovan
