// The complete list of cities as a list model for InListBox.
#pragma once

#include "app/linelistmodel.h"
#include "model/cityobj.h"
#include "zipdb/cityindex.h"

namespace zetrovan {

/// Shows a CompleteList that its owner fills; the rows appear at refresh().
class CompleteListModel : public LineListModel {
  Q_OBJECT
public:
  explicit CompleteListModel(const CompleteList &list, QObject *parent = nullptr);

  /// Makes the views show the list as it is now.
  void refresh();

  /// The averaged record of row `row`, 0 <= row < rowCount().
  TZipObj recordAt(int row) const;

protected:
  std::string_view lineAt(int row) const override;

private:
  const CompleteList &list_;
};

} // namespace zetrovan
