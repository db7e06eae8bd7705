// The selected cities: entries in the order appended, each owning its record.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "model/cityobj.h"

namespace zetrovan {

/// An entry of the selected list: the line shown and the entry's own record.
/// The line is made when the entry is appended and never rebuilt.
struct SelectedEntry {
  std::string Line;
  TCityObj Record;
};

/// "CITY ST Lat: 40.815, Long:-73.045": city, state id in 2 characters and
/// both coordinates with 3 decimals in 7 characters.
std::string SelectedLine(const TCityObj &record);

class SelectedList {
public:
  /// Appends an entry with the record's line and the record itself.
  void AddSelectedCity(const TCityObj &record);
  /// Appends `entries` in their order, each as AddSelectedCity would have
  /// made it: its Line is SelectedLine(Record).
  void AppendEntries(std::vector<SelectedEntry> entries);

  struct AddResult {
    std::size_t Index; ///< The entry appended or updated.
    bool Appended;     ///< False when an existing entry was updated.
  };

  /// Adds a city picked in the complete list: the first entry whose City and
  /// StateId equal the record's byte for byte gets its values (its line keeps
  /// the old ones); without such an entry a copy is appended.
  AddResult AddOrUpdate(const TCityObj &averaged);

  /// Removes the entry at `index`; an index past the end does nothing.
  void Remove(std::size_t index);

  const std::vector<SelectedEntry> &entries() const { return entries_; }
  std::size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  const SelectedEntry &operator[](std::size_t index) const { return entries_[index]; }

private:
  std::vector<SelectedEntry> entries_;
};

} // namespace zetrovan
