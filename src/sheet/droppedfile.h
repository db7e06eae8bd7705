// Telling a zip-code database from a city list by the first lines of a file.
#pragma once

#include <cstddef>

#include "textio/linereader.h"

namespace zetrovan {

enum class DroppedFileKind { kCityList, kZipDatabase };

/// The lines that ClassifyDroppedFile looks at, at most.
inline constexpr std::size_t kDroppedFileProbeLines = 50;

/// Reads up to kDroppedFileProbeLines lines of `file` and closes it. A line
/// of at least 7 fields (SplitFields) whose first field is a zip code of 5
/// digits has the layout of a zip-code database, whatever its type, and
/// makes the file one; otherwise it is taken for a city list, whose lines
/// have 2 fields (4 in a coordinates file). Read failures throw FileError.
DroppedFileKind ClassifyDroppedFile(LineReader &file);

} // namespace zetrovan
