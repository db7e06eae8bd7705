// A multi-line text box that also serves as a button.
#include "app/memobox.h"

#include <QAccessible>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

#include "app/pressable.h"

namespace zetrovan {
namespace {

constexpr int kBevelWidth = 2;

} // namespace

MemoBox::MemoBox(const QStringList &lines, Edge edge, QWidget *parent) : QPlainTextEdit(parent), edge_(edge) {
  setPlainText(joinLines(lines));
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  document()->setDocumentMargin(1);
  if (edge_ == Edge::SoftBevel) {
    setFrameShape(QFrame::NoFrame);
    setViewportMargins(0, 0, kBevelWidth, kBevelWidth);
  }
  viewport()->installEventFilter(this);
}

QString MemoBox::joinLines(const QStringList &lines) { return lines.join(u'\n'); }

bool MemoBox::eventFilter(QObject *watched, QEvent *event) {
  if (watched == viewport() && event->type() == QEvent::MouseButtonRelease) {
    const auto *mouse = static_cast<QMouseEvent *>(event);
    if (mouse->button() == Qt::LeftButton && viewport()->rect().contains(mouse->position().toPoint())) {
      // Let the text box finish its own handling of the release before the
      // click handler opens a dialog.
      QPlainTextEdit::viewportEvent(event);
      emit clicked();
      return true;
    }
  }
  return QPlainTextEdit::eventFilter(watched, event);
}

void MemoBox::setButton(bool button) {
  if (button == button_)
    return;
  button_ = button;
  // Qt makes and keeps the box's accessible interface while it is built, as
  // a text box: the next one asked for is made afresh, as a button.
  if (QAccessibleInterface *made = QAccessible::queryAccessibleInterface(this))
    QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(made));
}

void MemoBox::keyPressEvent(QKeyEvent *event) {
  if (button_ && isPressKey(*event)) {
    event->accept();
    emit clicked();
    return;
  }
  QPlainTextEdit::keyPressEvent(event);
}

bool MemoBox::event(QEvent *event) {
  const bool handled = QPlainTextEdit::event(event);
  if (event->type() == QEvent::Paint && edge_ == Edge::SoftBevel) {
    // The bevel: a raised outer edge (shadow outside) around a lowered inner
    // one (light inside), on the right and bottom only.
    QPainter painter(this);
    const QRect r = rect();
    painter.setPen(palette().color(QPalette::Mid));
    painter.drawLine(r.right(), r.top(), r.right(), r.bottom());
    painter.drawLine(r.left(), r.bottom(), r.right(), r.bottom());
    painter.setPen(palette().color(QPalette::Light));
    painter.drawLine(r.right() - 1, r.top(), r.right() - 1, r.bottom() - 1);
    painter.drawLine(r.left(), r.bottom() - 1, r.right() - 1, r.bottom() - 1);
  }
  return handled;
}

} // namespace zetrovan
