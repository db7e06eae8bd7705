// Telling a zip-code database from a city list.
#include "sheet/droppedfile.h"

#include <algorithm>

#include "model/text.h"
#include "textio/fields.h"

namespace zetrovan {

// Stops at the first line with at least seven fields and exactly five digits in the first, such as
// 02134. Other lines are passed over, and if none fits, the file is a city list.
DroppedFileKind ClassifyDroppedFile(LineReader &file) {
  std::vector<std::string_view> fields;
  std::string_view line;
  for (std::size_t read = 0; read < kDroppedFileProbeLines && file.ReadLine(line); ++read) {
    if (SplitFieldViews(Trim(line), fields) < 7)
      continue;
    const std::string_view zip = Trim(fields[0]);
    if (zip.size() == 5 && std::all_of(zip.begin(), zip.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      file.Close();
      return DroppedFileKind::kZipDatabase;
    }
  }
  file.Close();
  return DroppedFileKind::kCityList;
}

} // namespace zetrovan
