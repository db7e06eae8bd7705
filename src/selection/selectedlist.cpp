// The selected cities.
#include "selection/selectedlist.h"

#include <iterator>
#include <utility>

#include "model/coordinate.h"
#include "model/text.h"

namespace zetrovan {

// Formats a city's display line and keeps the selected entries in one vector. Single additions
// build their line here, bulk appends bring theirs ready made, and only AddOrUpdate looks for an
// entry of the same city first, so the other two can add duplicates.
std::string SelectedLine(const TCityObj &record) {
  std::string line = record.City;
  line += ' ';
  line += RightJustify(record.StateId, 2);
  line += " Lat:";
  AppendCoordinate(line, record.Lat, 7);
  line += ", Long:";
  AppendCoordinate(line, record.Long, 7);
  return line;
}

void SelectedList::AddSelectedCity(const TCityObj &record) { entries_.push_back({SelectedLine(record), record}); }

void SelectedList::AppendEntries(std::vector<SelectedEntry> entries) {
  // An empty list takes over the whole vector instead of moving entry by entry.
  if (entries_.empty()) {
    entries_ = std::move(entries);
    return;
  }
  entries_.insert(entries_.end(), std::make_move_iterator(entries.begin()), std::make_move_iterator(entries.end()));
}

SelectedList::AddResult SelectedList::AddOrUpdate(const TCityObj &averaged) {
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    TCityObj &record = entries_[i].Record;
    if (record.City == averaged.City && record.StateId == averaged.StateId) {
      record.CopyFrom(averaged);
      return {i, false};
    }
  }
  TCityObj record;
  record.CopyFrom(averaged);
  AddSelectedCity(record);
  // The new entry is last: appended to three entries, it gets index 3.
  return {entries_.size() - 1, true};
}

void SelectedList::Remove(std::size_t index) {
  // Erasing at end() is undefined, so index == size() must be stopped too.
  if (index < entries_.size())
    entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(index));
}

} // namespace zetrovan
