// Painting a map scene: backdrop, inset frames, selected cities, labels, and the picture files.
#include "mapdraw/mappainter.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <new>
#include <stdexcept>
#include <string_view>
#include <thread>
#include <vector>

#include <QBrush>
#include <QBuffer>
#include <QByteArray>
#include <QColor>
#include <QFont>
#include <QFontMetricsF>
#include <QImage>
#include <QPaintEngine>
#include <QPainter>
#include <QPen>
#include <QSvgGenerator>

#include "mapdraw/pngfile.h"
#include "textio/fileerror.h"
#include "textio/filewriter.h"
#include "zipdb/workerpool.h"

namespace zetrovan {

namespace {

constexpr double kBackdropPointSize = 1.6;
constexpr double kCityRadius = 3.2;
constexpr double kHighlightRadius = 6;
constexpr double kLabelGap = 3;
constexpr double kLabelPixelSize = 11;
constexpr double kLabelPadding = 4; // the label's width beyond its text

const QColor kGround{255, 255, 255};
const QColor kBackdropColour{160, 165, 175};
const QColor kFrameColour{140, 144, 152};
const QColor kCityFill{214, 72, 31};
const QColor kCityEdge{120, 32, 8};
const QColor kHighlightFill{25, 113, 194};
const QColor kHighlightEdge{8, 30, 66};
const QColor kLabelText{33, 37, 41};

/// Map units to device pixels as a scale and an offset, cheaper than a QTransform per point.
struct Mapping {
  double Scale = 0;
  double Dx = 0;
  double Dy = 0;

  QPointF operator()(PlanePoint point) const { return {point.X * Scale + Dx, point.Y * Scale + Dy}; }
};

Mapping MappingOf(const MapViewport &viewport, const QRectF &target) {
  const QTransform transform = viewport.ToDevice(target);
  return {transform.m11(), transform.dx(), transform.dy()};
}

double FitScale(const QRectF &target) {
  if (target.width() <= 0 || target.height() <= 0)
    return 0;
  return std::min(target.width() / kMapWidth, target.height() / kMapHeight);
}

/// Rectangles already taken on the device, in buckets of a fixed grid, so that an overlap test
/// looks only at its neighbourhood.
class OccupiedArea {
public:
  explicit OccupiedArea(const QRectF &area) : area_(area) {
    columns_ = std::max(1, static_cast<int>(std::ceil(area.width() / kCell)));
    rows_ = std::max(1, static_cast<int>(std::ceil(area.height() / kCell)));
    cells_.resize(static_cast<std::size_t>(columns_) * static_cast<std::size_t>(rows_));
  }

  bool Overlaps(const QRectF &rect) const {
    bool found = false;
    ForCells(rect, [&](std::size_t cell) {
      found = std::any_of(cells_[cell].begin(), cells_[cell].end(),
                          [&](std::size_t index) { return rects_[index].intersects(rect); });
      return !found;
    });
    return found;
  }

  void Add(const QRectF &rect) {
    const std::size_t index = rects_.size();
    rects_.push_back(rect);
    ForCells(rect, [&](std::size_t cell) {
      cells_[cell].push_back(index);
      return true;
    });
  }

private:
  static constexpr double kCell = 48;

  /// Calls `visit` with each cell that `rect` touches, until it returns false.
  template <typename Visit>
  void ForCells(const QRectF &rect, Visit visit) const {
    const int left = Clamp((rect.left() - area_.left()) / kCell, columns_);
    const int right = Clamp((rect.right() - area_.left()) / kCell, columns_);
    const int top = Clamp((rect.top() - area_.top()) / kCell, rows_);
    const int bottom = Clamp((rect.bottom() - area_.top()) / kCell, rows_);
    for (int row = top; row <= bottom; ++row)
      for (int column = left; column <= right; ++column)
        if (!visit(static_cast<std::size_t>(row) * static_cast<std::size_t>(columns_) +
                   static_cast<std::size_t>(column)))
          return;
  }

  /// The cell of a coordinate in cells, within [0, count); a rectangle reaching beyond the area
  /// is filed under its border cells.
  static int Clamp(double cell, int count) {
    if (!(cell > 0))
      return 0;
    return std::min(count - 1, static_cast<int>(cell));
  }

  QRectF area_;
  int columns_ = 1;
  int rows_ = 1;
  std::vector<QRectF> rects_;
  std::vector<std::vector<std::size_t>> cells_;
};

QRectF PointBox(QPointF centre, double radius) {
  return {centre.x() - radius, centre.y() - radius, 2 * radius, 2 * radius};
}

/// The places tried for a label of `size` beside a point at `centre`: right, left, above, below.
std::array<QRectF, 4> LabelCandidates(QPointF centre, QSizeF size, double radius) {
  const double gap = radius + kLabelGap;
  const double midY = centre.y() - size.height() / 2;
  return {QRectF{QPointF{centre.x() + gap, midY}, size}, QRectF{QPointF{centre.x() - gap - size.width(), midY}, size},
          QRectF{QPointF{centre.x() - size.width() / 2, centre.y() - gap - size.height()}, size},
          QRectF{QPointF{centre.x() - size.width() / 2, centre.y() + gap}, size}};
}

/// A point of `radius` (0: a dot of the pen's width) drawn once into an image, to be stamped
/// wherever it is needed: on a raster device that is far quicker than tens of thousands of
/// antialiased shapes, and looks the same to the pixel.
struct PointSprite {
  QImage Image;
  QPointF Offset; ///< From the point's centre to the image's top left, in device pixels.
};

PointSprite Sprite(const QPainter &painter, const QPen &pen, const QBrush &brush, double radius) {
  const qreal ratio = painter.device() != nullptr ? painter.device()->devicePixelRatioF() : 1;
  const double half = std::ceil(std::max(radius, pen.widthF() / 2) + pen.widthF() / 2 + 1);
  PointSprite sprite{QImage(QSize(static_cast<int>(2 * half * ratio), static_cast<int>(2 * half * ratio)),
                            QImage::Format_ARGB32_Premultiplied),
                     QPointF(-half, -half)};
  sprite.Image.setDevicePixelRatio(ratio);
  sprite.Image.fill(Qt::transparent);
  QPainter stamp(&sprite.Image);
  stamp.setRenderHint(QPainter::Antialiasing, true);
  stamp.setPen(pen);
  stamp.setBrush(brush);
  if (radius == 0)
    stamp.drawPoint(QPointF(half, half));
  else
    stamp.drawEllipse(QPointF(half, half), radius, radius);
  return sprite;
}

/// Stamps `sprite` centred on each of `points`, each rounded to the device's pixel grid.
void DrawSprites(QPainter &painter, const std::vector<QPointF> &points, const PointSprite &sprite) {
  const qreal ratio = sprite.Image.devicePixelRatio();
  for (const QPointF &point : points) {
    const QPointF corner = point + sprite.Offset;
    painter.drawImage(QPointF(std::round(corner.x() * ratio) / ratio, std::round(corner.y() * ratio) / ratio),
                      sprite.Image);
  }
}

QString NameText(const MapSceneEntry &entry) {
  return QString::fromUtf8(entry.Name.data(), static_cast<qsizetype>(entry.Name.size()));
}

void DrawLabel(QPainter &painter, const MapLabel &label, const MapSceneEntry &entry, bool highlighted) {
  // A pale halo keeps the name legible over the backdrop's points.
  painter.setPen(Qt::NoPen);
  painter.setBrush(QColor(255, 255, 255, highlighted ? 235 : 200));
  painter.drawRoundedRect(label.Box, 2, 2);
  painter.setPen(highlighted ? kHighlightEdge : kLabelText);
  painter.drawText(label.Box, Qt::AlignCenter, NameText(entry));
}

std::optional<std::size_t> HighlightedIndex(const MapScene &scene, const MapStyle &style) {
  if (!style.HighlightedRow)
    return std::nullopt;
  for (std::size_t index = 0; index < scene.Drawn.size(); ++index)
    if (scene.Drawn[index].Row == *style.HighlightedRow)
      return index;
  return std::nullopt;
}

} // namespace

QTransform MapViewport::ToDevice(const QRectF &target) const {
  const double scale = FitScale(target) * Zoom;
  QTransform transform;
  transform.translate(target.center().x(), target.center().y());
  transform.scale(scale, scale);
  transform.translate(-Centre.x(), -Centre.y());
  return transform;
}

void MapViewport::ZoomAt(const QRectF &target, QPointF devicePoint, double factor) {
  const double fit = FitScale(target);
  if (!(factor > 0) || !std::isfinite(factor) || fit == 0)
    return;
  const QPointF anchor = ToDevice(target).inverted().map(devicePoint);
  Zoom = std::clamp(Zoom * factor, kMinZoom, kMaxZoom);
  Centre = anchor - (devicePoint - target.center()) / (fit * Zoom);
}

void MapViewport::PanBy(const QRectF &target, QPointF deviceDelta) {
  const double scale = FitScale(target) * Zoom;
  if (scale == 0)
    return;
  Centre -= deviceDelta / scale;
}

namespace {

/// What PaintMap draws below the labels, within `clip` (inside `target`): the ground, the
/// frames of the insets, the backdrop and the selected points but the highlighted one. Leaves
/// the painter clipped to `clip`, antialiasing; a point whose image lies wholly outside `clip`
/// is passed over, as the clip would leave it out.
void PaintBelowLabels(QPainter &painter, const QRectF &target, const QRectF &clip, const MapScene &scene,
                      const MapStyle &style, const MapViewport &viewport) {
  painter.setClipRect(clip);
  painter.fillRect(target, kGround);
  painter.setRenderHint(QPainter::Antialiasing, true);
  const Mapping mapping = MappingOf(viewport, target);

  painter.setBrush(Qt::NoBrush);
  painter.setPen(QPen(kFrameColour, 1));
  for (const MapFrameBox &box : MapFrameBoxes()) {
    if (box.Frame == MapFrame::kLower48)
      continue;
    const QPointF topLeft = mapping({box.Left, box.Top});
    painter.drawRect(QRectF(topLeft, QSizeF(box.Width * mapping.Scale, box.Height * mapping.Scale)));
  }

  // A point is drawn within its radius and pen, less than kHighlightRadius from its centre.
  const QRectF visible = target.adjusted(-kHighlightRadius, -kHighlightRadius, kHighlightRadius, kHighlightRadius);
  const QRectF near =
      visible.intersected(clip.adjusted(-kHighlightRadius, -kHighlightRadius, kHighlightRadius, kHighlightRadius));
  const bool raster = painter.paintEngine() != nullptr && painter.paintEngine()->type() == QPaintEngine::Raster;
  if (style.Backdrop && !scene.Backdrop.empty()) {
    std::vector<QPointF> points;
    points.reserve(scene.Backdrop.size());
    for (PlanePoint point : scene.Backdrop) {
      const QPointF device = mapping(point);
      if (visible.contains(device) && near.contains(device))
        points.push_back(device);
    }
    const QPen pen(kBackdropColour, kBackdropPointSize, Qt::SolidLine, Qt::RoundCap);
    if (raster) {
      DrawSprites(painter, points, Sprite(painter, pen, Qt::NoBrush, 0));
    } else {
      painter.setPen(pen);
      painter.drawPoints(points.data(), static_cast<int>(points.size()));
    }
  }

  const std::optional<std::size_t> highlighted = HighlightedIndex(scene, style);
  std::vector<QPointF> cities;
  cities.reserve(scene.Drawn.size());
  for (std::size_t index = 0; index < scene.Drawn.size(); ++index) {
    const QPointF centre = mapping(scene.Drawn[index].Point);
    if (index != highlighted && visible.contains(centre) && near.contains(centre))
      cities.push_back(centre);
  }
  const QPen cityPen(kCityEdge, 0.8);
  if (raster) {
    DrawSprites(painter, cities, Sprite(painter, cityPen, kCityFill, kCityRadius));
  } else {
    painter.setPen(cityPen);
    painter.setBrush(kCityFill);
    for (const QPointF &centre : cities)
      painter.drawEllipse(centre, kCityRadius, kCityRadius);
  }
}

/// The font of the labels on a painter that has the font of its device.
QFont LabelFont(const QPainter &painter) {
  QFont font = painter.font();
  font.setPixelSize(static_cast<int>(kLabelPixelSize));
  return font;
}

/// The labels placed (PlaceMapLabels) and the highlighted point, over what PaintBelowLabels drew.
void PaintLabels(QPainter &painter, const QRectF &target, const MapScene &scene, const MapStyle &style,
                 const MapViewport &viewport, const QFont &font, const std::vector<MapLabel> &labels) {
  const std::optional<std::size_t> highlighted = HighlightedIndex(scene, style);
  painter.setFont(font);
  for (const MapLabel &label : labels)
    if (label.Entry != highlighted)
      DrawLabel(painter, label, scene.Drawn[label.Entry], false);
  if (highlighted) {
    painter.setPen(QPen(kHighlightEdge, 1.5));
    painter.setBrush(kHighlightFill);
    painter.drawEllipse(MappingOf(viewport, target)(scene.Drawn[*highlighted].Point), kHighlightRadius,
                        kHighlightRadius);
  }
  for (const MapLabel &label : labels)
    if (label.Entry == highlighted)
      DrawLabel(painter, label, scene.Drawn[label.Entry], true);
}

bool WantsLabels(const MapScene &scene, const MapStyle &style) {
  return style.Labels || HighlightedIndex(scene, style).has_value();
}

/// PaintMap into all of `image`, its rows cut into stripes that `threads` threads paint below
/// the labels at once while this thread places the labels; the labels are drawn over them
/// here. The pixels are PaintMap's: each stripe is the same drawing, clipped to its rows.
void PaintMapInStripes(QImage &image, const MapScene &scene, const MapStyle &style, const MapViewport &viewport,
                       unsigned threads) {
  const QRectF target(QPointF(0, 0), QSizeF(image.size()));
  const bool labelled = WantsLabels(scene, style);
  QFont font;
  {
    QPainter probe(&image);
    font = LabelFont(probe);
  }
  uchar *const bits = image.bits();
  const int width = image.width(), height = image.height();
  const qsizetype rowBytes = image.bytesPerLine();
  const QImage::Format format = image.format();
  detail::WorkerPool pool(threads);
  const std::size_t stripes =
      std::min<std::size_t>(static_cast<std::size_t>(height) / 16, 2 * std::size_t{pool.size()});
  std::vector<MapLabel> labels;
  pool.Run(
      stripes,
      [&](std::size_t stripe, unsigned) {
        const int top = static_cast<int>(static_cast<std::size_t>(height) * stripe / stripes);
        const int bottom = static_cast<int>(static_cast<std::size_t>(height) * (stripe + 1) / stripes);
        QImage rows(bits, width, height, rowBytes, format);
        QPainter painter(&rows);
        PaintBelowLabels(painter, target, QRectF(0, top, width, bottom - top), scene, style, viewport);
      },
      [&] {
        if (labelled)
          labels = PlaceMapLabels(scene, style, viewport, target, font);
      });
  if (labelled) {
    QPainter painter(&image);
    painter.setClipRect(target);
    painter.setRenderHint(QPainter::Antialiasing, true);
    PaintLabels(painter, target, scene, style, viewport, font, labels);
  }
}

} // namespace

void PaintMap(QPainter &painter, const QRectF &target, const MapScene &scene, const MapStyle &style,
              const MapViewport &viewport) {
  painter.save();
  PaintBelowLabels(painter, target, target, scene, style, viewport);
  if (WantsLabels(scene, style)) {
    const QFont font = LabelFont(painter);
    painter.setFont(font);
    PaintLabels(painter, target, scene, style, viewport, font, PlaceMapLabels(scene, style, viewport, target, font));
  }
  painter.restore();
}

std::vector<MapLabel> PlaceMapLabels(const MapScene &scene, const MapStyle &style, const MapViewport &viewport,
                                     const QRectF &target, const QFont &font) {
  std::vector<MapLabel> labels;
  const Mapping mapping = MappingOf(viewport, target);
  const std::optional<std::size_t> highlighted = HighlightedIndex(scene, style);
  const QFontMetricsF metrics(font);
  OccupiedArea occupied(target);
  // Every selected point is kept free, so that a label never hides a city.
  for (std::size_t index = 0; index < scene.Drawn.size(); ++index) {
    const QPointF centre = mapping(scene.Drawn[index].Point);
    if (target.contains(centre))
      occupied.Add(PointBox(centre, index == highlighted ? kHighlightRadius : kCityRadius));
  }
  const auto place = [&](std::size_t index) {
    const QPointF centre = mapping(scene.Drawn[index].Point);
    if (!target.contains(centre))
      return;
    const bool isHighlighted = index == highlighted;
    const double radius = isHighlighted ? kHighlightRadius : kCityRadius;
    // Each place of a label holds the place of the narrowest label on the same side, so where
    // none of those is free, neither is a real one; in a crowd that spares measuring the name.
    if (!isHighlighted) {
      const std::array narrowest = LabelCandidates(centre, QSizeF(kLabelPadding, metrics.height()), radius);
      if (std::none_of(narrowest.begin(), narrowest.end(),
                       [&](const QRectF &box) { return target.contains(box) && !occupied.Overlaps(box); }))
        return;
    }
    const QSizeF size(metrics.horizontalAdvance(NameText(scene.Drawn[index])) + kLabelPadding, metrics.height());
    const std::array candidates = LabelCandidates(centre, size, radius);
    for (const QRectF &box : candidates) {
      if (!target.contains(box) || occupied.Overlaps(box))
        continue;
      occupied.Add(box);
      labels.push_back({index, box});
      return;
    }
    // The highlighted entry keeps its name even in a crowd; it is drawn on top of the rest.
    if (isHighlighted) {
      occupied.Add(candidates[0]);
      labels.push_back({index, candidates[0]});
    }
  };
  if (highlighted)
    place(*highlighted);
  if (style.Labels)
    for (std::size_t index = 0; index < scene.Drawn.size(); ++index)
      if (index != highlighted)
        place(index);
  return labels;
}

std::optional<std::size_t> MapEntryAt(const MapScene &scene, const MapViewport &viewport, const QRectF &target,
                                      QPointF devicePoint) {
  const Mapping mapping = MappingOf(viewport, target);
  std::optional<std::size_t> found;
  double nearest = kMapHitRadius * kMapHitRadius;
  for (std::size_t index = 0; index < scene.Drawn.size(); ++index) {
    const QPointF offset = mapping(scene.Drawn[index].Point) - devicePoint;
    const double distance = offset.x() * offset.x() + offset.y() * offset.y();
    // <= keeps the later of entries at the same distance: it is drawn over the earlier one.
    if (distance <= nearest) {
      nearest = distance;
      found = index;
    }
  }
  return found;
}

std::optional<MapPictureFormat> MapPictureFormatOf(std::string_view path) {
  const std::size_t dot = path.find_last_of('.');
  if (dot == std::string_view::npos || path.find('/', dot) != std::string_view::npos)
    return std::nullopt;
  std::string suffix(path.substr(dot));
  for (char &c : suffix)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (suffix == ".svg")
    return MapPictureFormat::kSvg;
  if (suffix == ".png")
    return MapPictureFormat::kPng;
  return std::nullopt;
}

std::string RenderMapPicture(MapPictureFormat format, QSize size, const MapScene &scene, const MapStyle &style,
                             const MapViewport &viewport, unsigned threads) {
  if (size.width() <= 0 || size.height() <= 0 || size.width() > kMaxMapPictureSide ||
      size.height() > kMaxMapPictureSide)
    throw std::invalid_argument("a map picture has from 1 to " + std::to_string(kMaxMapPictureSide) +
                                " pixels on a side, not " + std::to_string(size.width()) + "x" +
                                std::to_string(size.height()));
  const QRectF target(QPointF(0, 0), QSizeF(size));
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  if (format == MapPictureFormat::kSvg) {
    QSvgGenerator generator;
    generator.setOutputDevice(&buffer);
    generator.setSize(size);
    generator.setViewBox(QRect(QPoint(0, 0), size));
    // The picture's width and height are written in millimetres from its size in pixels; at
    // CSS's 96 pixels an inch a viewer shows it as many pixels wide as asked for (Qt's default
    // of 72 would show it a third larger).
    generator.setResolution(96);
    generator.setTitle(QStringLiteral("Map of the selected cities"));
    QPainter painter(&generator);
    PaintMap(painter, target, scene, style, viewport);
    painter.end();
  } else {
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    if (image.isNull())
      throw std::bad_alloc();
    image.fill(kGround);
    if (threads == 0)
      threads = std::max(1u, std::thread::hardware_concurrency());
    // A few threads paint the stripes sooner than this one places the labels;
    // more would only contend with it for the processors.
    if (threads > 1 && size.height() >= 64) {
      PaintMapInStripes(image, scene, style, viewport, std::min(threads, 4u));
    } else {
      QPainter painter(&image);
      PaintMap(painter, target, scene, style, viewport);
    }
    if (std::optional<std::string> png = OpaquePngBytes(image, threads))
      return std::move(*png);
    image.save(&buffer, "PNG");
  }
  buffer.close();
  return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

void SaveMapPicture(const std::string &path, QSize size, const MapScene &scene, const MapStyle &style,
                    const MapViewport &viewport, FileOps &ops) {
  const std::optional<MapPictureFormat> format = MapPictureFormatOf(path);
  if (!format)
    throw std::invalid_argument("a map picture is saved as .svg or .png, not as '" + path + "'");
  const std::string bytes = RenderMapPicture(*format, size, scene, style, viewport);
  try {
    FileWriter writer(path, ops);
    writer.Write(bytes);
    writer.Close();
  } catch (const FileError &error) {
    throw FileError(error.code(), path + ": " + error.what());
  }
}

} // namespace zetrovan
