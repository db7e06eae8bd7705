// The averaged cities of a load: the index in key order and the complete list that shows it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "model/cityobj.h"

namespace zetrovan {

/// One city of the index: its key and its averaged record (Zip empty).
struct CityIndexEntry {
  std::string Key;
  TZipObj Record;
};

/// The averaged city records in ascending key order.
using CityIndex = std::vector<CityIndexEntry>;

/// One line of the complete list and the averaged record it shows.
struct CompleteListItem {
  std::string_view Line;
  const TZipObj *Record = nullptr;
};

/// The lines of the complete list, one per index entry, with the bytes they
/// view. Its records belong to the index of the same database; it can be
/// moved with that database but never copied, so that no list outlives the
/// texts and records it shows.
class CompleteList {
public:
  CompleteList() = default;
  /// Items whose lines view `bytes`, which the list keeps.
  CompleteList(std::vector<std::vector<char>> bytes, std::vector<CompleteListItem> items)
      : bytes_(std::move(bytes)), items_(std::move(items)) {}
  CompleteList(const CompleteList &) = delete;
  CompleteList &operator=(const CompleteList &) = delete;
  CompleteList(CompleteList &&) noexcept = default;
  CompleteList &operator=(CompleteList &&) noexcept = default;

  std::size_t size() const { return items_.size(); }
  bool empty() const { return items_.empty(); }
  const CompleteListItem &operator[](std::size_t i) const { return items_[i]; }
  std::vector<CompleteListItem>::const_iterator begin() const { return items_.begin(); }
  std::vector<CompleteListItem>::const_iterator end() const { return items_.end(); }

private:
  std::vector<std::vector<char>> bytes_; // before the items, which view them
  std::vector<CompleteListItem> items_;
};

/// "CITY, ST (lat,long)": city and state texts taken back from the key, the
/// coordinates with 3 decimals in 6 characters each.
std::string CompleteListLine(std::string_view key, const TCityObj &record);
/// Appends CompleteListLine(key, record) to `line`.
void AppendCompleteListLine(std::string &line, std::string_view key, const TCityObj &record);

} // namespace zetrovan
