// Writing the selected list as a coordinates file.
#include "selection/coordinatesfile.h"

#include "model/coordinate.h"
#include "model/text.h"
#include "textio/filewriter.h"

namespace zetrovan {

std::string CoordinatesLine(const TCityObj &record) {
  std::string line = record.City;
  line += ',';
  line += RightJustify(record.StateId, 2);
  line += ',';
  AppendCoordinate(line, record.Lat, 7);
  line += ',';
  AppendCoordinate(line, record.Long, 7);
  return line;
}

void WriteCoordinates(const SelectedList &list, const std::function<void(std::string_view)> &write) {
  std::string line;
  for (const SelectedEntry &entry : list.entries()) {
    // Built from the record rather than the entry's stored Line, which keeps the old coordinates
    // after AddOrUpdate has changed the record, so the file gets the current values.
    line = CoordinatesLine(entry.Record);
    line += "\r\n";
    write(line);
  }
}

void SaveSelectedList(const SelectedList &list, const std::filesystem::path &path, FileOps &ops) {
  FileWriter writer(path, ops);
  WriteCoordinates(list, [&](std::string_view line) { writer.Write(line); });
  // Reached only when no write has thrown; this last step puts the finished file in place of the
  // old one.
  writer.Close();
}

} // namespace zetrovan
