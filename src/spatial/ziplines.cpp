// Reading the database's lines by zip code.
#include "spatial/ziplines.h"

#include "textio/fields.h"
#include "zipdb/number.h"

namespace zetrovan {

std::vector<ZipLine> ReadZipLines(LineReader &file, const std::function<bool(std::string_view zip)> &wanted) {
  std::vector<ZipLine> lines;
  std::vector<std::string_view> fields;
  std::string_view text;
  std::uint64_t number = 0;
  while (file.ReadLine(text)) {
    ++number;
    if (SplitFieldViews(text, fields) == 0 || (wanted && !wanted(fields[0])))
      continue;
    ZipLine &line = lines.emplace_back();
    line.Zip = fields[0];
    line.LineNumber = number;
    long double lat = 0, lon = 0;
    line.Verdict = JudgeZipFields(fields, lat, lon);
    const auto field = [&](std::size_t i) { return i < fields.size() ? std::string(fields[i]) : std::string(); };
    line.City = field(3);
    line.StateId = field(4);
    line.Type = field(6);
    line.HasPoint = fields.size() > 2 && ConvertNumber(fields[1], line.Lat) && ConvertNumber(fields[2], line.Long);
    if (!line.HasPoint)
      line.Lat = line.Long = 0;
  }
  file.Close();
  return lines;
}

} // namespace zetrovan
