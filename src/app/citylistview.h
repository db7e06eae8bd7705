// A list view of cities: a QListView whose click event runs only on selection changes the user makes.
#pragma once

#include <QListView>
#include <QString>
#include <functional>

namespace zetrovan {

/// A list view over a LineListModel with rows of a fixed height. It reports
/// userSelected() for every change of the selection that the user makes: a
/// left click on an item (also on the current one), the arrow, page, Home and
/// End keys, and type-ahead. Changes the program makes (rows added or
/// removed, the current row Qt sets when the view gains focus) report
/// nothing. Type-ahead: characters typed within 500 ms of each other make the
/// first row from the top that begins with them, ignoring case, the current
/// and only selected row; Backspace that empties the typed text makes the
/// first row current. A repeated letter does not cycle.
///
/// A row whose text does not fit the visible width shows the whole line as
/// its tooltip; a row that fits shows none.
class CityListView : public QListView {
  Q_OBJECT
public:
  /// Rows are `rowHeight` pixels high.
  explicit CityListView(int rowHeight, QWidget *parent = nullptr);

  /// The clock of type-ahead in milliseconds; a steady clock unless a test
  /// sets its own.
  void setClock(std::function<qint64()> clock);

  /// Qt's own type-ahead is replaced by the one above.
  void keyboardSearch(const QString &) override {}

  static constexpr qint64 kTypeAheadInterval = 500;

signals:
  /// The click event: the user changed the selection.
  void userSelected();
  /// The Del key was pressed.
  void deletePressed();

protected:
  void mousePressEvent(QMouseEvent *event) override;
  void mouseDoubleClickEvent(QMouseEvent *event) override;
  void mouseReleaseEvent(QMouseEvent *event) override;
  void keyPressEvent(QKeyEvent *event) override;
  bool viewportEvent(QEvent *event) override;

private:
  /// Whether the text of `index` is wider than the part of its row that shows.
  bool isCutOff(const QModelIndex &index) const;

  struct SelectionState;
  SelectionState selectionState() const;

  /// Whether QListView gets the press `event`: true for the left button,
  /// noting whether it landed on an item; false, with the event accepted,
  /// for the other buttons, which select nothing.
  bool shouldForwardPress(QMouseEvent *event);
  void typeAhead(const QString &text);
  void backspace();
  /// Makes `row` the current and only selected row and reports it when that
  /// changed anything.
  void selectOnly(int row);
  /// Starts the typed text afresh when the last key was too long ago.
  void expireTypedText();

  std::function<qint64()> clock_;
  QString typed_;
  qint64 lastTyped_ = 0;
  bool leftPressed_ = false;
};

} // namespace zetrovan
