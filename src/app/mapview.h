// The map of the selected cities as a widget: the painter's picture, zoomed with the wheel and panned by dragging.
#pragma once

#include <QPoint>
#include <QRectF>
#include <QString>
#include <QWidget>
#include <cstddef>
#include <optional>

#include "mapdraw/mappainter.h"
#include "mapdraw/mapscene.h"
#include "model/projection.h"

namespace zetrovan {

/// Shows a MapScene through a MapViewport. The wheel zooms around the point
/// under the pointer, dragging with the left button pans, and a pointer that
/// rests on a drawn city shows its name as a tooltip. Keys, when it has the
/// focus: + and - zoom around the centre, the arrows pan by a tenth of the
/// view, Home shows the whole map again. Zoom stays within MapViewport's
/// limits, so a wheel turned on at either end changes nothing.
class MapView : public QWidget {
  Q_OBJECT
public:
  explicit MapView(QWidget *parent = nullptr);

  /// Shows `scene`, keeping the view (zoom and centre) as it is.
  void setScene(MapScene scene);
  const MapScene &scene() const { return scene_; }

  /// The selected row drawn distinctly; nothing, or a row not drawn, for none.
  void setHighlightedRow(std::optional<std::size_t> row);
  const MapStyle &style() const { return style_; }

  const MapViewport &viewport() const { return viewport_; }
  /// The whole map again, as Home does.
  void resetView();

  /// The name of the city drawn under `position` (widget pixels), empty when none is near.
  QString nameAt(QPoint position) const;

  /// The point of the Earth shown at `position` (widget pixels); nothing off the map.
  std::optional<MapCoordinates> coordinatesAt(QPointF position) const;

  /// The rectangle the map is painted into: the whole widget.
  QRectF target() const { return QRectF(rect()); }

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

signals:
  /// The zoom or the centre changed.
  void viewChanged();
  /// The pointer moved over the map to `position` (widget pixels).
  void pointerMoved(QPointF position);
  /// The pointer left the map.
  void pointerLeft();

protected:
  bool event(QEvent *event) override;
  void paintEvent(QPaintEvent *event) override;
  void wheelEvent(QWheelEvent *event) override;
  void mousePressEvent(QMouseEvent *event) override;
  void mouseMoveEvent(QMouseEvent *event) override;
  void mouseReleaseEvent(QMouseEvent *event) override;
  void keyPressEvent(QKeyEvent *event) override;
  void focusInEvent(QFocusEvent *event) override;
  void focusOutEvent(QFocusEvent *event) override;
  void leaveEvent(QEvent *event) override;

private:
  void setViewport(const MapViewport &viewport);

  MapScene scene_;
  MapStyle style_;
  MapViewport viewport_;
  std::optional<QPoint> dragFrom_;
};

} // namespace zetrovan
