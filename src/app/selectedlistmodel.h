// The selected list of cities as a list model for CityLocListBox.
#pragma once

#include <QScopeGuard>
#include <cstddef>
#include <utility>

#include "app/linelistmodel.h"
#include "model/cityobj.h"
#include "selection/selectedlist.h"

namespace zetrovan {

/// Owns the selected list and is its only writer, so every change to it
/// reaches the views.
class SelectedListModel : public LineListModel {
  Q_OBJECT
public:
  explicit SelectedListModel(QObject *parent = nullptr);

  /// Adds or updates the entry of a city picked in the complete list. An
  /// update reports its row as changed, although its line stays the same.
  void addOrUpdate(const TCityObj &averaged);

  /// Removes the entry of row `row`; a row out of range does nothing.
  void remove(int row);

  /// Calls `append` with the list, for a reader that appends entries to it
  /// and removes none, and shows what it appended once it returns or
  /// throws. Returns what `append` returns.
  template <class Append>
  decltype(auto) appendWith(Append &&append) {
    const auto show = qScopeGuard([this] { showAppended(); });
    return std::forward<Append>(append)(list_);
  }

  const SelectedList &list() const { return list_; }
  const SelectedEntry &entryAt(int row) const { return list_[static_cast<std::size_t>(row)]; }

protected:
  std::string_view lineAt(int row) const override;

private:
  /// Shows the entries appended to the list since the views last heard of it.
  void showAppended();

  SelectedList list_;
};

} // namespace zetrovan
