// Telling a zip-code database from a city list by the first lines of a file.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

#include "textio/linereader.h"

namespace zetrovan {

enum class DroppedFileKind { kCityList, kZipDatabase };

/// The lines with content that ClassifyDroppedFile looks at, at most.
inline constexpr std::size_t kDroppedFileProbeLines = 50;

/// The blank and comment lines ClassifyDroppedFile passes over before it
/// stops looking, and the bytes it reads at most: a file of nothing else (or
/// one without end) is taken for a city list once either is reached.
inline constexpr std::size_t kDroppedFileMaxSkippedLines = 10000;
inline constexpr std::size_t kDroppedFileMaxBytes = std::size_t{8} << 20;

/// Whether `zip` is a zip code as a database writes it: 5 digits; 3 or 4
/// digits, the leading zeros lost to a spreadsheet ("544" for 00544); or a
/// ZIP+4 code ("12345-6789").
bool LooksLikeZipCode(std::string_view zip);

/// Tells, line by line, whether a file has the layout of a zip-code database.
/// A line of at least 7 fields (SplitFields) whose first field passes
/// LooksLikeZipCode is a database line; so is a GeoNames postal-code line
/// (12 or more tab-separated fields: a two-letter country code, a postal code
/// of digits). Blank lines and comment lines (starting with #, ; or //) are
/// not counted among the kDroppedFileProbeLines looked at; city-list lines
/// have 2 fields (4 in a coordinates file).
class DroppedFileProbe {
public:
  /// Takes the next line; true once the kind is decided (no more lines needed).
  bool Take(std::string_view line);
  /// kZipDatabase once a database line was seen; kCityList otherwise.
  DroppedFileKind Kind() const { return kind_; }

private:
  DroppedFileKind kind_ = DroppedFileKind::kCityList;
  std::size_t looked_ = 0;
  std::size_t skipped_ = 0;
  std::size_t bytes_ = 0;
  std::vector<std::string_view> fields_;
};

/// Feeds the lines of `file` to a DroppedFileProbe until it decides or the
/// file ends, and closes it. Read failures throw FileError.
DroppedFileKind ClassifyDroppedFile(LineReader &file);

} // namespace zetrovan
