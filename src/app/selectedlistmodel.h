// The selected list of cities as a list model for CityLocListBox.
#pragma once

#include <cstddef>

#include "app/linelistmodel.h"
#include "model/cityobj.h"
#include "selection/selectedlist.h"

namespace zetrovan {

/// Shows a SelectedList and makes the changes to it that the views must
/// hear of. Entries that the core appends directly show at showAppended().
class SelectedListModel : public LineListModel {
  Q_OBJECT
public:
  explicit SelectedListModel(SelectedList &list, QObject *parent = nullptr);

  /// Adds or updates the entry of a city picked in the complete list.
  void addOrUpdate(const TCityObj &averaged);

  /// Removes the entry of row `row`; a row out of range does nothing.
  void remove(int row);

  /// Shows the entries appended to the list since the views last heard of it.
  void showAppended();

  const SelectedEntry &entryAt(int row) const { return list_[static_cast<std::size_t>(row)]; }

protected:
  std::string_view lineAt(int row) const override;

private:
  SelectedList &list_;
};

} // namespace zetrovan
