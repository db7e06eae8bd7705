// The link label.
#include "app/linklabel.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QStyleOptionFocusRect>
#include <QStylePainter>

#include "app/pressable.h"

namespace zetrovan {

// Makes a label act as a button: a left press sets pressed_, and the release emits clicked() only
// if it is the left button too and still inside the label, so dragging off cancels the click. Keys
// that isPressKey() accepts emit the same signal without a press state.
LinkLabel::LinkLabel(const QString &text, QWidget *parent) : QLabel(text, parent) {
  setCursor(Qt::PointingHandCursor);
  setFocusPolicy(Qt::TabFocus);
}

void LinkLabel::mousePressEvent(QMouseEvent *event) {
  pressed_ = event->button() == Qt::LeftButton;
  event->accept();
}

void LinkLabel::mouseReleaseEvent(QMouseEvent *event) {
  const bool click = pressed_ && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint());
  pressed_ = false;
  event->accept();
  if (click)
    emit clicked();
}

void LinkLabel::keyPressEvent(QKeyEvent *event) {
  if (isPressKey(*event)) {
    event->accept();
    emit clicked();
    return;
  }
  QLabel::keyPressEvent(event);
}

void LinkLabel::paintEvent(QPaintEvent *event) {
  QLabel::paintEvent(event);
  if (!hasFocus())
    return;
  // A label draws no focus of its own: a frame a little wider than the text.
  QStylePainter painter(this);
  QStyleOptionFocusRect option;
  option.initFrom(this);
  const QRect text = style()->itemTextRect(fontMetrics(), contentsRect(), int(alignment()), true, this->text());
  // The frame adds three pixels at each side of the text but stays inside the label: text starting
  // at x 0 asks for -3 and is cut back to 0.
  option.rect = text.adjusted(-3, 0, 3, 0).intersected(rect().adjusted(0, 1, 0, -1));
  option.backgroundColor = palette().color(backgroundRole());
  painter.drawPrimitive(QStyle::PE_FrameFocusRect, option);
}

} // namespace zetrovan
