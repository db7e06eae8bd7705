// Turning a GeoNames postal-code dump into a zip-code database.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

namespace zetrovan {

/// The country whose dump an import takes unless told otherwise.
inline constexpr std::string_view kDefaultGeoNamesCountry = "US";

/// The fields of a GeoNames postal-code row that the database keeps.
struct GeoNamesRow {
  std::string_view CountryCode; ///< field 1 (counted from 1)
  std::string_view PostalCode;  ///< field 2
  std::string_view PlaceName;   ///< field 3
  /// Field 5, admin code 1; for an APO, FPO or DPO row that leaves it empty,
  /// the AA, AE or AP at the end of its place name.
  std::string_view StateCode;
  std::string_view County;    ///< field 6, admin name 2
  std::string_view Latitude;  ///< field 10
  std::string_view Longitude; ///< field 11
};

/// Whether the postal codes of `country` are U.S. zip codes, five digits:
/// those of the United States and of the places its postal service serves
/// (PR, VI, GU, AS, MP, UM, MH, FM and PW).
bool HasUsZipCodes(std::string_view country);

/// Takes apart one row: exactly 12 fields separated by TAB. Returns "" and
/// fills `row`, or the reason the row cannot be imported: another number of
/// fields, an empty country code, postal code or place name, a postal code
/// that is not five digits (for countries with U.S. zip codes), no state
/// code, a latitude or longitude that is not a number of the database's
/// form or lies outside -90 to 90 (latitude) or -180 to 180 (longitude), or
/// a double quote or NUL in a field the database keeps (its quoted fields
/// could not hold it). The country code itself is not judged here.
std::string ParseGeoNamesRow(std::string_view line, GeoNamesRow &row);

/// The zip type a row gets: "MILITARY" for the military states AA, AE and AP,
/// "STANDARD" for every other (GeoNames has no zip types).
std::string_view GeoNamesZipType(std::string_view stateCode);

/// The database line of `row`, without a line end: zip, latitude, longitude,
/// city, state, county and type, each in double quotes, the texts as they
/// are. The loader reads it back with the row's texts and numbers.
std::string ZipDatabaseLine(const GeoNamesRow &row);

/// Reads up to `size` bytes into `to`; 0 only at the end. Throws on failure.
using ByteReader = std::function<std::size_t(char *to, std::size_t size)>;

/// The rows of a dump as lines: a line ends at LF, every CR is dropped, and
/// every other byte, NUL and byte 26 included, belongs to the line (GeoNames
/// text is UTF-8, where byte 26 is a character like any other). A line of
/// more than kMaxLineBytes bytes is delivered empty, its bytes dropped as
/// they come; an unterminated last line is delivered.
class GeoNamesLines {
public:
  explicit GeoNamesLines(ByteReader read);

  /// The next line into `line`, valid until the next call; false at the end.
  bool ReadLine(std::string_view &line);

private:
  bool Fill();

  ByteReader read_;
  std::unique_ptr<char[]> buffer_;
  std::size_t begin_ = 0, end_ = 0;
  bool eof_ = false;
  std::string line_;
};

/// The bytes of a dump that may be a zip archive, as GeoNames ships them
/// (US.zip holds US.txt and readme.txt): when the first bytes read by `read`
/// are a zip archive's, the bytes of its member `member` ("US.txt"),
/// decompressed as they are read; otherwise the bytes as they are. A member
/// that is missing, or an archive that cannot be read, is a FileError with a
/// message that says so.
class GeoNamesBytes {
public:
  GeoNamesBytes(ByteReader read, std::string member);
  ~GeoNamesBytes();
  GeoNamesBytes(const GeoNamesBytes &) = delete;
  GeoNamesBytes &operator=(const GeoNamesBytes &) = delete;

  std::size_t Read(char *to, std::size_t size);

  /// Whether the bytes come from a member of a zip archive; reads the first
  /// bytes, and finds the member, when Read has not yet done so.
  bool IsArchive();

private:
  struct Archive;
  ByteReader read_;
  std::string member_;
  std::string head_; // the first bytes read, given back before any further
  std::size_t headUsed_ = 0;
  bool started_ = false;
  std::unique_ptr<Archive> archive_;

  void Start();
};

/// A row of another country than the import takes: the import stops at it.
class GeoNamesCountryError : public std::runtime_error {
public:
  GeoNamesCountryError(std::size_t line, std::string country, const std::string &message)
      : std::runtime_error(message), line_(line), country_(std::move(country)) {}
  std::size_t line() const { return line_; }
  const std::string &country() const { return country_; }

private:
  std::size_t line_;
  std::string country_;
};

/// What an import did.
struct GeoNamesImport {
  std::size_t Rows = 0;    ///< Lines read.
  std::size_t Written = 0; ///< Zip codes written.
  std::size_t Skipped = 0; ///< Rows that could not be imported.
};

/// Reads the rows of a GeoNames dump of `country` from `lines` to their
/// end, handing one database line per importable row, with CR LF and no
/// header (the bundled database has none), to `write`; each row that cannot
/// be imported goes to `skip` with its line number (from 1) and reason
/// instead. A row whose country code is not `country` ends the import with
/// GeoNamesCountryError: a dump of another country, or of all countries, is
/// not what was asked for, and one message says so better than a line each.
GeoNamesImport ImportGeoNames(GeoNamesLines &lines, std::string_view country,
                              const std::function<void(std::string_view)> &write,
                              const std::function<void(std::size_t line, const std::string &reason)> &skip);

} // namespace zetrovan
