// Drawing a map scene with QPainter: into a widget, an image or an SVG file.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <QPointF>
#include <QRectF>
#include <QSize>
#include <QTransform>

#include "mapdraw/mapscene.h"
#include "model/projection.h"
#include "textio/fileops.h"

class QFont;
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
/// and Hawaii insets, the backdrop, the selected cities in list order, the labels of
/// PlaceMapLabels, and the highlighted row on top with its label. Sizes of points and labels are
/// in device pixels, whatever the zoom. On a raster device (an image, a widget) the points are
/// stamped from one small image each kind, on the device's pixel grid; on any other (SVG) each is
/// a circle. Clips to `target` and leaves `painter`'s state as it found it. Labels need a
/// QGuiApplication for fonts.
void PaintMap(QPainter &painter, const QRectF &target, const MapScene &scene, const MapStyle &style,
              const MapViewport &viewport);

/// A name that PaintMap draws: the entry's index into scene.Drawn and the label's box in device
/// coordinates.
struct MapLabel {
  std::size_t Entry = 0;
  QRectF Box;
};

/// The labels PaintMap draws with `font`, in the order placed: the highlighted entry first, then,
/// with style.Labels, the other entries in list order. Each is tried right of its point, left,
/// above and below, and takes the first place that lies inside `target` and overlaps neither a
/// label placed before nor any selected point; an entry with no such place, or whose point is
/// outside `target`, has none. The highlighted entry alone is labelled anyway, right of its
/// point, when no place is free.
std::vector<MapLabel> PlaceMapLabels(const MapScene &scene, const MapStyle &style, const MapViewport &viewport,
                                     const QRectF &target, const QFont &font);

/// The index into scene.Drawn of the entry drawn nearest to `devicePoint`, within a few pixels
/// (kMapHitRadius); of entries drawn at the same place the one drawn last, which is on top.
/// Nothing when none is that near.
std::optional<std::size_t> MapEntryAt(const MapScene &scene, const MapViewport &viewport, const QRectF &target,
                                      QPointF devicePoint);

/// How far from a point, in device pixels, MapEntryAt still finds it.
inline constexpr double kMapHitRadius = 5;

/// The kinds of picture file a map is saved as.
enum class MapPictureFormat { kSvg, kPng };

/// The format that the name `path` asks for: ".svg" or ".png" at its end, in any case; nothing
/// for another suffix or none ("map", ".png/x").
std::optional<MapPictureFormat> MapPictureFormatOf(std::string_view path);

/// The bytes of a picture file of `size` pixels showing the map as PaintMap draws it into the
/// whole picture. With `threads` (0: one a processor) above 1, a PNG picture is painted in
/// stripes of rows on a few of them while this thread places the labels, and its rows are
/// filtered on all; the bytes are the same for every count. An empty size, or one with more than kMaxMapPictureSide
/// pixels on a side, throws std::invalid_argument. Needs a QGuiApplication (the offscreen
/// platform will do).
std::string RenderMapPicture(MapPictureFormat format, QSize size, const MapScene &scene, const MapStyle &style,
                             const MapViewport &viewport, unsigned threads = 0);

/// Renders the map (RenderMapPicture) in the format of `path`'s suffix and writes it to `path`
/// with FileWriter through `ops`, so that the target is replaced only by a complete file. A
/// suffix other than .svg or .png and a bad size throw std::invalid_argument before anything
/// is written. A failed write throws FileError with its code and a message naming the file
/// ("map.png: File access denied"); the target is then left as it was.
void SaveMapPicture(const std::string &path, QSize size, const MapScene &scene, const MapStyle &style,
                    const MapViewport &viewport, FileOps &ops = SystemFileOps());

/// The longest side SaveMapPicture draws, in pixels.
inline constexpr int kMaxMapPictureSide = 16384;

} // namespace zetrovan
