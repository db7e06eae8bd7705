// The selected list of cities as a list model.
#include "app/selectedlistmodel.h"

namespace zetrovan {

SelectedListModel::SelectedListModel(QObject *parent) : LineListModel(parent) {}

void SelectedListModel::addOrUpdate(const TCityObj &averaged) {
  // An update keeps the entry's line, so the views have nothing new to show.
  if (list_.AddOrUpdate(averaged).Appended)
    showAppended();
}

void SelectedListModel::remove(int row) {
  if (row < 0 || row >= rows())
    return;
  beginRemoveRows(QModelIndex(), row, row);
  list_.Remove(static_cast<std::size_t>(row));
  setRows(rows() - 1);
  endRemoveRows();
}

void SelectedListModel::showAppended() {
  const int count = static_cast<int>(list_.size());
  Q_ASSERT_X(count >= rows(), "SelectedListModel", "an appending reader removed entries");
  if (count <= rows())
    return;
  beginInsertRows(QModelIndex(), rows(), count - 1);
  setRows(count);
  endInsertRows();
}

std::string_view SelectedListModel::lineAt(int row) const { return list_[static_cast<std::size_t>(row)].Line; }

} // namespace zetrovan
