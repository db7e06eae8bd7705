// The selected list of cities as a list model.
#include "app/selectedlistmodel.h"

namespace zetrovan {

SelectedListModel::SelectedListModel(QObject *parent) : LineListModel(parent) {}

void SelectedListModel::addOrUpdate(const TCityObj &averaged) {
  const SelectedList::AddResult added = list_.AddOrUpdate(averaged);
  if (added.Appended) {
    showAppended();
    return;
  }
  // The line stays as it was, but the record's coordinates may be new, and the map shows those.
  const QModelIndex updated = index(static_cast<int>(added.Index), 0);
  emit dataChanged(updated, updated);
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
