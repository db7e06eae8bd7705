// Writing the selected list as a coordinates file.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "model/cityobj.h"
#include "selection/selectedlist.h"
#include "textio/fileops.h"

namespace zetrovan {

/// "CITY,ST, 40.815,-73.045": city as stored, state id in 2 characters, both
/// coordinates with 3 decimals in 7 characters; texts are not quoted.
std::string CoordinatesLine(const TCityObj &record);

/// CoordinatesLine(record) appended to `out`.
void AppendCoordinatesLine(std::string &out, const TCityObj &record);

/// Gives `write` the coordinates file of `list`: one line per entry, in list
/// order, each ended by CR LF, a line at a time.
void WriteCoordinates(const SelectedList &list, const std::function<void(std::string_view)> &write);

/// Writes the lines of WriteCoordinates to `path`.
/// The file is replaced only once every line is written; on failure the old
/// file stays as it was and FileError is thrown.
void SaveSelectedList(const SelectedList &list, const std::filesystem::path &path, FileOps &ops = SystemFileOps());

} // namespace zetrovan
