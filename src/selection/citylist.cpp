// Reading a city list file and looking its cities up in the city index.
#include "selection/citylist.h"

#include "model/text.h"

namespace zetrovan {

bool ParseCityRecord(std::string_view line, FieldList &fields, TCityObj &record) {
  if (SplitFields(line, fields) < 2)
    return false;
  record.City = fields[0];
  record.StateId = fields[1];
  return true;
}

std::optional<std::size_t> FindCityPosition(const CityIndex &index, const KeyOrder &order, std::string_view key) {
  if (index.empty())
    return std::nullopt;
  std::size_t low = 0;
  std::size_t high = index.size() - 1;
  // Unsigned bounds: `high` would go below 0 when the key sorts first, so
  // the loop stops before that step instead.
  while (low <= high) {
    const std::size_t mid = low + (high - low) / 2;
    const int comparison = order.Compare(index[mid].Key, key);
    if (comparison < 0) {
      low = mid + 1;
      continue;
    }
    if (comparison == 0)
      return mid;
    if (mid == 0)
      break;
    high = mid - 1;
  }
  return std::nullopt;
}

const CityIndexEntry *FindCity(const CityIndex &index, const KeyOrder &order, std::string_view key) {
  const std::optional<std::size_t> position = FindCityPosition(index, order, key);
  return position ? &index[*position] : nullptr;
}

std::string WhyCityLineSkipped(std::string_view line) {
  FieldList fields;
  if (SplitFields(line, fields) == 0)
    return {};
  const std::size_t comma = line.find(',');
  if (comma == std::string_view::npos) {
    for (const char separator : {';', '\t', '|'})
      if (line.find(separator) != std::string_view::npos)
        return std::string("no comma between city and state (") +
               (separator == '\t' ? "a tab" : std::string("'") + separator + "'") + " is no separator)";
    return "no comma between city and state";
  }
  // A quote before the first comma opened a run that took the comma in.
  if (line.find_first_of("\"'") < comma)
    return "a quote that is never closed takes in the comma";
  return "a city or a state is missing";
}

bool CityListLines::Next() {
  if (!file_.ReadLine(line_)) {
    file_.Close();
    return false;
  }
  ++lineNumber_;
  // The mark that some editors put before the first line says how the text
  // is encoded; it is not part of the first city.
  if (lineNumber_ == 1 && line_.starts_with(kUtf8ByteOrderMark))
    line_.remove_prefix(kUtf8ByteOrderMark.size());
  line_ = Trim(line_);
  record_ = TCityObj{};
  accepted_ = ParseCityRecord(line_, fields_, record_);
  return true;
}

CityListLookups ReadCityList(LineReader &file, const CityIndex &index, const KeyOrder &order, SelectedList &list) {
  CityListLookups lookups;
  CityListLines lines(file);
  while (lines.Next()) {
    if (!lines.accepted())
      continue;
    TCityObj record = lines.record();
    const std::optional<std::size_t> position = FindCityPosition(index, order, CityKey(record.City, record.StateId));
    if (position) {
      record.Lat = index[*position].Record.Lat;
      record.Long = index[*position].Record.Long;
    } else {
      lookups.NotFound.push_back({lines.lineNumber(), list.size(), record});
    }
    lookups.IndexPositions.push_back(position);
    list.AddSelectedCity(record);
  }
  return lookups;
}

} // namespace zetrovan
