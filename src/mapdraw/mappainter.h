// Drawing a map scene with QPainter: into a widget, an image or an SVG file.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include <QPointF>
#include <QRectF>
#include <QSize>
#include <QTransform>

#include "mapdraw/mapscene.h"
#include "model/projection.h"

class QPainter;

namespace zetrovan {

/// What a map shows besides the selected cities.
struct MapStyle {
  bool Backdrop = true; ///< The cities of the complete list as small grey points.
  bool Labels = true;   ///< Names beside the points where they fit without overlapping.
  /// The row (MapSceneEntry::Row) drawn last, larger and in a colour of its own, with its label
  /// always shown; a row not drawn is ignored.
  std::optional<std::size_t> HighlightedRow;
};

/// The part of the canvas that is shown. The default shows the whole canvas.
struct MapViewport {
  static constexpr double kMinZoom = 1;
  static constexpr double kMaxZoom = 64;

  /// 1 fits the whole canvas into the target; 2 shows half its width, and so on.
  double Zoom = 1;
  /// The canvas point, in map units, at the centre of the target.
  QPointF Centre{kMapWidth / 2, kMapHeight / 2};

  /// Map units to device coordinates of `target`: the canvas keeps its aspect ratio, Centre goes
  /// to the target's centre. An empty target gives a transform that maps everything to its centre.
  QTransform ToDevice(const QRectF &target) const;

  /// Multiplies Zoom by `factor`, kept within kMinZoom and kMaxZoom, so that the canvas point
  /// under `devicePoint` stays where it is. A factor that is not positive and finite is ignored.
  void ZoomAt(const QRectF &target, QPointF devicePoint, double factor);

  /// Moves the view by `deviceDelta` pixels, as dragging the map does (the map follows the pointer).
  void PanBy(const QRectF &target, QPointF deviceDelta);

  friend bool operator==(const MapViewport &, const MapViewport &) = default;
};

/// Paints `scene` into `target` of `painter`'s device: a white ground, the frames of the Alaska
/// and Hawaii insets, the backdrop, the selected cities in list order, the labels that fit
/// (first come, first placed; none overlaps another or a selected point), and the highlighted
/// row on top. Sizes of points and labels are in device pixels, whatever the zoom. Clips to
/// `target` and leaves `painter`'s state as it found it. Labels need a QGuiApplication for fonts.
void PaintMap(QPainter &painter, const QRectF &target, const MapScene &scene, const MapStyle &style,
              const MapViewport &viewport);

/// The index into scene.Drawn of the entry drawn nearest to `devicePoint`, within a few pixels
/// (kMapHitRadius); of entries drawn at the same place the one drawn last, which is on top.
/// Nothing when none is that near.
std::optional<std::size_t> MapEntryAt(const MapScene &scene, const MapViewport &viewport, const QRectF &target,
                                      QPointF devicePoint);

/// How far from a point, in device pixels, MapEntryAt still finds it.
inline constexpr double kMapHitRadius = 5;

/// Draws the map into a picture of `size` pixels and writes it to `path` with FileWriter: SVG for
/// a name ending in ".svg", PNG for ".png" (suffixes in any case). Another suffix throws
/// std::invalid_argument before anything is written; an empty or oversized size (more than
/// kMaxMapPictureSide on a side) too. A failed write throws FileError, and the target is then
/// left as it was. Needs a QGuiApplication (the offscreen platform will do).
void SaveMapPicture(const std::string &path, QSize size, const MapScene &scene, const MapStyle &style,
                    const MapViewport &viewport);

/// The longest side SaveMapPicture draws, in pixels.
inline constexpr int kMaxMapPictureSide = 16384;

} // namespace zetrovan
