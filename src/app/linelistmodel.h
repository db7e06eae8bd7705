// A list model of 8-bit display lines, the base of both city lists.
#pragma once

#include <QAbstractListModel>
#include <QString>
#include <string_view>

namespace zetrovan {

/// Rows of display lines held by the core as bytes; each row's text is
/// decoded when a view asks for it, so a million rows cost nothing up front.
class LineListModel : public QAbstractListModel {
  Q_OBJECT
public:
  using QAbstractListModel::QAbstractListModel;

  int rowCount(const QModelIndex &parent = QModelIndex()) const override;
  QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;

  /// The first row from the top whose text begins with `prefix`, ignoring
  /// letter case; -1 when there is none or `prefix` is empty.
  int firstRowStartingWith(const QString &prefix) const;

protected:
  /// The number of rows the views know of.
  int rows() const { return rows_; }
  void setRows(int rows) { rows_ = rows; }

  /// The bytes of row `row`, 0 <= row < rows().
  virtual std::string_view lineAt(int row) const = 0;

private:
  int rows_ = 0;
};

} // namespace zetrovan
