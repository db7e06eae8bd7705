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

CityListLookups ReadCityList(LineReader &file, const CityIndex &index, const KeyOrder &order, SelectedList &list) {
  CityListLookups lookups;
  FieldList fields;
  std::string_view line;
  std::size_t lineNumber = 0;
  while (file.ReadLine(line)) {
    ++lineNumber;
    // The mark that some editors put before the first line says how the text
    // is encoded; it is not part of the first city.
    if (lineNumber == 1 && line.starts_with(kUtf8ByteOrderMark))
      line.remove_prefix(kUtf8ByteOrderMark.size());
    TCityObj record;
    if (!ParseCityRecord(Trim(line), fields, record))
      continue;
    const std::optional<std::size_t> position = FindCityPosition(index, order, CityKey(record.City, record.StateId));
    if (position) {
      record.Lat = index[*position].Record.Lat;
      record.Long = index[*position].Record.Long;
    } else {
      lookups.NotFound.push_back({lineNumber, list.size(), record});
    }
    lookups.IndexPositions.push_back(position);
    list.AddSelectedCity(record);
  }
  file.Close();
  return lookups;
}

} // namespace zetrovan
