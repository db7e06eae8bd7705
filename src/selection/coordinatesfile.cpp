// Writing the selected list as a coordinates file.
#include "selection/coordinatesfile.h"

#include "model/coordinate.h"
#include "model/text.h"
#include "textio/filewriter.h"

namespace zetrovan {

// Formats entries as comma-separated lines and passes them through a callback to a file writer
// when saving.
std::string CoordinatesLine(const TCityObj &record) {
  std::string line;
  AppendCoordinatesLine(line, record);
  return line;
}

void AppendCoordinatesLine(std::string &out, const TCityObj &record) {
  out += record.City;
  out += ',';
  // Pads on the right: "T" becomes "T ", while longer ids stay whole. The test keeps the unsigned
  // subtraction from wrapping.
  if (record.StateId.size() < 2)
    out.append(2 - record.StateId.size(), ' ');
  out += record.StateId;
  out += ',';
  AppendCoordinate(out, record.Lat, 7);
  out += ',';
  AppendCoordinate(out, record.Long, 7);
}

void WriteCoordinates(const SelectedList &list, const std::function<void(std::string_view)> &write) {
  std::string line;
  for (const SelectedEntry &entry : list.entries()) {
    line = CoordinatesLine(entry.Record);
    line += "\r\n";
    // The view points into a buffer the next entry overwrites, so `write` must not keep it.
    write(line);
  }
}

void SaveSelectedList(const SelectedList &list, const std::filesystem::path &path, FileOps &ops) {
  FileWriter writer(path, ops);
  WriteCoordinates(list, [&](std::string_view line) { writer.Write(line); });
  // Reached only if no Write threw.
  writer.Close();
}

} // namespace zetrovan
