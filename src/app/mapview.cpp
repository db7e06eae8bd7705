// The map of the selected cities as a widget.
#include "app/mapview.h"

#include <QHelpEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QToolTip>
#include <QWheelEvent>
#include <cmath>
#include <utility>

#include "app/apptext.h"

namespace zetrovan {
namespace {

/// The zoom of one notch of the wheel (120 eighths of a degree) and of one + or -.
constexpr double kZoomStep = 1.25;
constexpr double kWheelNotch = 120;
/// The part of the view's width or height that an arrow key pans.
constexpr double kPanStep = 0.1;

} // namespace

MapView::MapView(QWidget *parent) : QWidget(parent) {
  // Tab and a click both give the map the focus, which keyPressEvent needs to receive the keys.
  setFocusPolicy(Qt::StrongFocus);
  // Without tracking, Qt reports moves only while a button is held, and pointerMoved would not
  // follow a pointer that merely passes over the map.
  setMouseTracking(true);
  setCursor(Qt::OpenHandCursor);
  // The painter fills the whole target with its own ground.
  setAttribute(Qt::WA_OpaquePaintEvent);
}

QSize MapView::sizeHint() const { return {800, 512}; }

QSize MapView::minimumSizeHint() const { return {200, 128}; }

void MapView::setScene(MapScene scene) {
  scene_ = std::move(scene);
  update();
}

void MapView::setHighlightedRow(std::optional<std::size_t> row) {
  // The same row again costs no repaint.
  if (style_.HighlightedRow == row)
    return;
  style_.HighlightedRow = row;
  update();
}

void MapView::resetView() { setViewport(MapViewport{}); }

// Wheel, drag, keys and resetView all change the view through here. They alter a copy and hand it
// over, so a step that leaves the copy equal to viewport_ neither repaints nor emits viewChanged.
void MapView::setViewport(const MapViewport &viewport) {
  if (viewport == viewport_)
    return;
  viewport_ = viewport;
  update();
  emit viewChanged();
}

QString MapView::nameAt(QPoint position) const {
  // The answer is an index into scene_.Drawn, not a row of the selected list.
  const std::optional<std::size_t> entry = MapEntryAt(scene_, viewport_, target(), QPointF(position));
  return entry ? displayText(scene_.Drawn[*entry].Name) : QString();
}

bool MapView::event(QEvent *event) {
  if (event->type() != QEvent::ToolTip)
    return QWidget::event(event);
  const auto *help = static_cast<QHelpEvent *>(event);
  const QString name = nameAt(help->pos());
  if (name.isEmpty()) {
    // Takes away the name of a city that the pointer has since left.
    QToolTip::hideText();
    event->ignore();
  } else {
    QToolTip::showText(help->globalPos(), name, this);
  }
  return true;
}

void MapView::paintEvent(QPaintEvent *) {
  QPainter painter(this);
  PaintMap(painter, target(), scene_, style_, viewport_);
  if (hasFocus()) {
    // The map has no item of its own to show the focus on: a frame round it does.
    painter.setPen(QPen(palette().color(QPalette::Highlight), 2));
    painter.setBrush(Qt::NoBrush);
    // The pen is 2 wide and centred on its line, so an inset of 1 keeps the whole frame inside the
    // widget.
    painter.drawRect(QRectF(rect()).adjusted(1, 1, -1, -1));
  }
}

void MapView::wheelEvent(QWheelEvent *event) {
  // A delta of 120 is one notch and zooms by 1.25; -240 is two notches back, 1.25 to the power -2
  // = 0.64. A finer wheel's 60 gives half a notch. A purely sideways turn gives 0 and is left to
  // the parent.
  const double notches = event->angleDelta().y() / kWheelNotch;
  if (notches == 0) {
    event->ignore();
    return;
  }
  MapViewport zoomed = viewport_;
  zoomed.ZoomAt(target(), event->position(), std::pow(kZoomStep, notches));
  setViewport(zoomed);
  event->accept();
}

void MapView::mousePressEvent(QMouseEvent *event) {
  if (event->button() != Qt::LeftButton) {
    QWidget::mousePressEvent(event);
    return;
  }
  dragFrom_ = event->position().toPoint();
  setCursor(Qt::ClosedHandCursor);
  event->accept();
}

std::optional<MapCoordinates> MapView::coordinatesAt(QPointF position) const {
  bool invertible = false;
  // ToDevice leads from the map's canvas to widget pixels, so its inverse leads back. When there
  // is no inverse, Qt maps with the identity, and that point must not be used.
  const QPointF canvas = viewport_.ToDevice(target()).inverted(&invertible).map(position);
  if (!invertible)
    return std::nullopt;
  return MapPointToCoordinates({canvas.x(), canvas.y()});
}

void MapView::leaveEvent(QEvent *event) {
  emit pointerLeft();
  QWidget::leaveEvent(event);
}

void MapView::mouseMoveEvent(QMouseEvent *event) {
  // Sent before the test for a drag, so that listeners hear of moves with and without the button.
  emit pointerMoved(event->position());
  if (!dragFrom_ || !(event->buttons() & Qt::LeftButton)) {
    QWidget::mouseMoveEvent(event);
    return;
  }
  const QPoint to = event->position().toPoint();
  MapViewport panned = viewport_;
  panned.PanBy(target(), QPointF(to - *dragFrom_));
  // Each move pans by its own step only: from 100 to 110 to 125 pans 10 and then 15, not 10 and
  // then 25.
  dragFrom_ = to;
  setViewport(panned);
  event->accept();
}

void MapView::mouseReleaseEvent(QMouseEvent *event) {
  // Releasing another button during a drag leaves the drag going.
  if (event->button() != Qt::LeftButton || !dragFrom_) {
    QWidget::mouseReleaseEvent(event);
    return;
  }
  dragFrom_.reset();
  setCursor(Qt::OpenHandCursor);
  event->accept();
}

void MapView::focusInEvent(QFocusEvent *event) {
  // paintEvent draws the focus frame by hasFocus(), so gaining or losing the focus needs a
  // repaint.
  update();
  QWidget::focusInEvent(event);
}

void MapView::focusOutEvent(QFocusEvent *event) {
  update();
  QWidget::focusOutEvent(event);
}

void MapView::keyPressEvent(QKeyEvent *event) {
  const QRectF area = target();
  MapViewport changed = viewport_;
  switch (event->key()) {
  case Qt::Key_Home:
    changed = MapViewport{};
    break;
  case Qt::Key_Plus:
  // On many keyboards + is the shifted =, so the key works without Shift too.
  case Qt::Key_Equal:
    changed.ZoomAt(area, area.center(), kZoomStep);
    break;
  case Qt::Key_Minus:
    // The reciprocal, 0.8, undoes one step of +: 1.25 * 0.8 = 1.
    changed.ZoomAt(area, area.center(), 1 / kZoomStep);
    break;
  // The arrow shows more of the map on its side: the map moves the other way.
  case Qt::Key_Left:
    // In a view 800 wide this moves the map 80 pixels to the right.
    changed.PanBy(area, {area.width() * kPanStep, 0});
    break;
  case Qt::Key_Right:
    changed.PanBy(area, {-area.width() * kPanStep, 0});
    break;
  case Qt::Key_Up:
    changed.PanBy(area, {0, area.height() * kPanStep});
    break;
  case Qt::Key_Down:
    changed.PanBy(area, {0, -area.height() * kPanStep});
    break;
  default:
    QWidget::keyPressEvent(event);
    return;
  }
  setViewport(changed);
  event->accept();
}

} // namespace zetrovan
