// The complete list of cities as a list model.
#include "app/completelistmodel.h"

namespace zetrovan {

CompleteListModel::CompleteListModel(const CompleteList &list, QObject *parent) : LineListModel(parent), list_(list) {}

void CompleteListModel::refresh() {
  beginResetModel();
  setRows(static_cast<int>(list_.size()));
  endResetModel();
}

TZipObj CompleteListModel::recordAt(int row) const { return list_[static_cast<std::size_t>(row)].Entry->Record(); }

std::string_view CompleteListModel::lineAt(int row) const { return list_[static_cast<std::size_t>(row)].Line; }

} // namespace zetrovan
