// A list view of cities whose click event runs only on the user's selection changes.
#include "app/citylistview.h"

#include <QElapsedTimer>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QStyledItemDelegate>
#include <QToolTip>
#include <algorithm>
#include <memory>
#include <utility>

#include "app/linelistmodel.h"

namespace zetrovan {
namespace {

/// Every row `height` pixels high, whatever height the font would ask for.
class FixedHeightDelegate : public QStyledItemDelegate {
public:
  FixedHeightDelegate(int height, QObject *parent) : QStyledItemDelegate(parent), height_(height) {}
  QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override {
    // Only the height is replaced. The width stays that of the text, which isCutOff() relies on.
    return {QStyledItemDelegate::sizeHint(option, index).width(), height_};
  }

private:
  int height_;
};

// These keys are left to QListView; keyPressEvent() compares the selection before and after, so
// Home on the first row reports nothing.
bool isNavigationKey(int key) {
  switch (key) {
  case Qt::Key_Up:
  case Qt::Key_Down:
  case Qt::Key_Left:
  case Qt::Key_Right:
  case Qt::Key_PageUp:
  case Qt::Key_PageDown:
  case Qt::Key_Home:
  case Qt::Key_End:
    return true;
  default:
    return false;
  }
}

/// Text that type-ahead takes: printable characters typed without Ctrl, Alt or Meta.
bool isTypeAheadText(const QKeyEvent &event) {
  // Shift is not in the mask, so capitals count as typed text.
  if (event.modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier))
    return false;
  const QString text = event.text();
  // The empty check is needed because all_of is true for an empty range, and keys such as Shift
  // alone carry no text.
  return !text.isEmpty() && std::all_of(text.begin(), text.end(), [](QChar c) { return c.isPrint(); });
}

} // namespace

// Holds plain model indexes, which do not follow inserted or removed rows, so a state serves only
// for comparison around one step. The current row is kept beside the selected ones because either
// can change without the other.
struct CityListView::SelectionState {
  QModelIndex current;
  QModelIndexList selected;
  bool operator==(const SelectionState &) const = default;
};

CityListView::CityListView(int rowHeight, QWidget *parent) : QListView(parent) {
  setItemDelegate(new FixedHeightDelegate(rowHeight, this));
  setUniformItemSizes(true);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // The timer is shared because std::function needs a copyable callable. It starts on the first
  // call, so readings count from the first key.
  setClock([timer = std::make_shared<QElapsedTimer>()] {
    if (!timer->isValid())
      timer->start();
    return timer->elapsed();
  });
}

void CityListView::setClock(std::function<qint64()> clock) { clock_ = std::move(clock); }

CityListView::SelectionState CityListView::selectionState() const {
  // There is no selection model until a model is set.
  SelectionState state{currentIndex(), selectionModel() ? selectionModel()->selectedIndexes() : QModelIndexList()};
  // Sorted so that equality does not depend on the order in which Qt lists the indexes.
  std::sort(state.selected.begin(), state.selected.end());
  return state;
}

bool CityListView::shouldForwardPress(QMouseEvent *event) {
  // Only the left button selects: a press of another button stops here and
  // the selection stays as it is.
  if (event->button() != Qt::LeftButton) {
    event->accept();
    return false;
  }
  // Set anew on each left press: a press on the blank area below the last row clears it, and the
  // release then reports nothing.
  leftPressed_ = indexAt(event->position().toPoint()).isValid();
  return true;
}

void CityListView::mousePressEvent(QMouseEvent *event) {
  if (shouldForwardPress(event))
    QListView::mousePressEvent(event);
}

void CityListView::mouseDoubleClickEvent(QMouseEvent *event) {
  // The second press of a double click is a click of its own.
  if (shouldForwardPress(event))
    QListView::mouseDoubleClickEvent(event);
}

void CityListView::mouseReleaseEvent(QMouseEvent *event) {
  // QListView finishes its own handling first, so slots of userSelected() see the settled
  // selection.
  QListView::mouseReleaseEvent(event);
  if (event->button() != Qt::LeftButton || !leftPressed_)
    return;
  // Cleared before the signal, so one press gives one report even when a slot runs an event loop
  // of its own.
  leftPressed_ = false;
  emit userSelected();
}

void CityListView::keyPressEvent(QKeyEvent *event) {
  const int key = event->key();
  if (isNavigationKey(key)) {
    const SelectionState before = selectionState();
    QListView::keyPressEvent(event);
    if (selectionState() != before)
      emit userSelected();
    return;
  }
  if (key == Qt::Key_Delete) {
    event->accept();
    emit deletePressed();
    return;
  }
  if (key == Qt::Key_Backspace) {
    event->accept();
    backspace();
    return;
  }
  // Space is printable, so it extends the typed text and does not reach QListView.
  if (isTypeAheadText(*event)) {
    event->accept();
    typeAhead(event->text());
    return;
  }
  QListView::keyPressEvent(event);
}

bool CityListView::viewportEvent(QEvent *event) {
  if (event->type() != QEvent::ToolTip)
    return QListView::viewportEvent(event);
  const auto *help = static_cast<QHelpEvent *>(event);
  const QModelIndex index = indexAt(help->pos());
  // Passing the row's rectangle makes the tip vanish once the mouse leaves that row.
  if (index.isValid() && isCutOff(index))
    QToolTip::showText(help->globalPos(), index.data().toString(), viewport(), visualRect(index));
  else
    QToolTip::hideText();
  return true;
}

bool CityListView::isCutOff(const QModelIndex &index) const {
  QStyleOptionViewItem option;
  initViewItemOption(&option);
  option.rect = visualRect(index);
  // The delegate's width is that of the whole text with its margins; with no
  // horizontal scroll bar, whatever lies beyond the viewport is not seen.
  const int needed = itemDelegateForIndex(index)->sizeHint(option, index).width();
  // A text needing 230 pixels in a viewport 200 wide shows 200 and is cut off; one that fits
  // exactly is not.
  const int shown = option.rect.intersected(viewport()->rect()).width();
  return needed > shown;
}

void CityListView::expireTypedText() {
  // The pause is measured from the previous key, so keys 400 ms apart keep extending the text
  // however long it grows. A pause of exactly 500 ms still keeps it; 501 clears it.
  const qint64 now = clock_();
  if (now - lastTyped_ > kTypeAheadInterval)
    typed_.clear();
  lastTyped_ = now;
}

void CityListView::typeAhead(const QString &text) {
  expireTypedText();
  // The text grows even when no row matches. The selection then stays, and later letters extend
  // the unmatched text until a pause or Backspace.
  typed_ += text;
  const auto *lines = qobject_cast<const LineListModel *>(model());
  if (!lines)
    return;
  const int row = lines->firstRowStartingWith(typed_);
  if (row >= 0)
    selectOnly(row);
}

void CityListView::backspace() {
  expireTypedText();
  // After "Sp" this leaves "S" and looks that up. Chopping an empty string does nothing, so
  // Backspace after a long pause goes to the first row.
  typed_.chop(1);
  if (typed_.isEmpty()) {
    selectOnly(0);
    return;
  }
  const auto *lines = qobject_cast<const LineListModel *>(model());
  const int row = lines ? lines->firstRowStartingWith(typed_) : -1;
  if (row >= 0)
    selectOnly(row);
}

void CityListView::selectOnly(int row) {
  // Also covers backspace() asking for row 0 of an empty list.
  if (!model() || row < 0 || row >= model()->rowCount())
    return;
  const SelectionState before = selectionState();
  const QModelIndex index = model()->index(row, 0);
  selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect);
  // Runs even when the row was already selected, so a row scrolled out of sight comes back into
  // view without a report.
  scrollTo(index);
  if (selectionState() != before)
    emit userSelected();
}

} // namespace zetrovan
