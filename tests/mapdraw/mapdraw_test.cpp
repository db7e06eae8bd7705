// Tests of the map scene, its viewport, hit test, labels, painting and picture files.
#include <QBuffer>
#include <QByteArray>
#include <QColor>
#include <QColorSpace>
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <cerrno>
#include <cmath>
#include <filesystem>
#include <gtest/gtest.h>
#include <limits>
#include <map>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "mapdraw/mappainter.h"
#include "mapdraw/mapscene.h"
#include "mapdraw/pngfile.h"
#include "support/expectfileerror.h"
#include "support/faultyfileops.h"
#include "support/records.h"
#include "support/svgcircles.h"
#include "support/tempdir.h"
#include "textio/fileerror.h"
#include "zipdb/zipdatabase.h"

namespace zetrovan {
namespace {

using testing::City;

/// A database of `records`, whose complete list holds them in this order.
ZipDatabase DatabaseOf(const std::vector<TZipObj> &records) {
  // The index is filled in the order of `records` and then moved into the database, so it must not
  // be used after the return statement.
  CityIndex index;
  for (const TZipObj &record : records)
    index.Add(record.City, record.StateId, record.Lat, record.Long);
  return ZipDatabase(KeyOrder("en_US"), std::move(index));
}

// Gives up the frame that PlaceOnMap reports alongside the point. A place outside the frames
// yields the default point here, so a caller that has to tell such places apart must look at Frame
// itself, as the thread count test does.
PlanePoint Placed(double lat, double lon) { return PlaceOnMap(lat, lon).Point; }

// The eight selected rows are sorted by their position in `selected`, so a null pointer still uses
// up a number and Portland, given twice, is drawn twice, as rows 0 and 7.
TEST(BuildMapScene, SortsEveryRowIntoDrawnNotFoundOrElsewhere) {
  const std::vector<TZipObj> complete = {
      City("KANSAS CITY", "MO", 39.0997L, -94.5786L), City("NOWHERE", "IL", 0, 0),
      City("SAN JUAN", "PR", 18.4655L, -66.1057L),    City("ANCHORAGE", "AK", 61.2181L, -149.9003L),
      City("HONOLULU", "HI", 21.3069L, -157.8583L),
  };
  const ZipDatabase database = DatabaseOf(complete);
  // A reference into `database`, which therefore has to stay alive until the scene is built.
  const CompleteList &list = database.List();
  const TZipObj portland = City("Portland", "ME", 43.6591L, -70.2568L);
  const TZipObj notFound = City("Nowhere", "ZZ", 0, 0);
  const TZipObj nearZero = City("Null Island", "ZZ", 0, 0.0001L); // not exactly 0,0: a real place
  const TZipObj attu = City("Attu", "AK", 52.9306L, 172.9092L);
  // This reference and `honolulu` point into `complete`, so the vector must not grow or change
  // once they are taken.
  const TZipObj &sanJuan = complete[2];
  const TZipObj &honolulu = complete[4];
  const std::vector<const TCityObj *> selected = {&portland, nullptr,   &notFound, &sanJuan,
                                                  &honolulu, &nearZero, &attu,     &portland};

  const MapScene scene = BuildMapScene(list, selected);

  // Two of the five complete cities are missing: the one at 0,0 and San Juan, which lies in none
  // of the frames. The rest keep the list's order, and the selected rows add nothing here.
  const std::vector<PlanePoint> backdrop = {Placed(39.0997, -94.5786), Placed(61.2181, -149.9003),
                                            Placed(21.3069, -157.8583)};
  EXPECT_EQ(scene.Backdrop, backdrop);
  const std::vector<MapSceneEntry> drawn = {
      {0, "Portland, ME", Placed(43.6591, -70.2568), MapFrame::kLower48},
      {4, "HONOLULU, HI", Placed(21.3069, -157.8583), MapFrame::kHawaii},
      {6, "Attu, AK", Placed(52.9306, 172.9092), MapFrame::kAlaska},
      {7, "Portland, ME", Placed(43.6591, -70.2568), MapFrame::kLower48},
  };
  EXPECT_EQ(scene.Drawn, drawn);
  // Row 1 is the null pointer and row 2 the city at exactly 0,0. Row 5 is only 0.0001 degrees off,
  // so it counts as a real place and ends up in Elsewhere beside San Juan, row 3.
  EXPECT_EQ(scene.NotFound, (std::vector<std::size_t>{1, 2}));
  EXPECT_EQ(scene.Elsewhere, (std::vector<std::size_t>{3, 5}));
}

// Compares the scene with a backdrop worked out one city at a time, so that splitting the work
// between threads can neither lose, repeat nor reorder a point.
TEST(BuildMapScene, ProjectsTheBackdropInListOrderOnEveryThreadCount) {
  // Enough cities for several threads, among them some at 0,0 and some
  // outside every frame, which the backdrop leaves out wherever they fall.
  std::vector<TZipObj> complete;
  std::vector<PlanePoint> want;
  for (int i = 0; i < 70000; ++i) {
    const std::string name = "C" + std::to_string(i);
    // Hits 70 of the 70000 numbers: 0, 1009 and so on up to 69621. Number 0 is also a multiple of
    // 997, but it is taken here and never reaches the next test, which leaves 70 for Puerto Rico.
    if (i % 1009 == 0) {
      complete.push_back(City(name, "ZZ", 0, 0));
      continue;
    }
    if (i % 997 == 0) {
      complete.push_back(City(name, "PR", 18.4655L, -66.1057L));
      continue;
    }
    // Latitudes run from 30 to 44.99 and longitudes from -120 to -80.01. The two cycles have
    // different lengths, 1500 and 4000, so the cities spread over the area instead of repeating
    // along one line.
    const long double lat = 30 + (i % 1500) * 0.01L, lon = -120 + (i % 4000) * 0.01L;
    complete.push_back(City(name, "TX", lat, lon));
  }
  const ZipDatabase database = DatabaseOf(complete);
  // The expected points follow the database's own list and not `complete`, because the scene
  // promises the order of the list it is given.
  for (const CompleteListItem &item : database.List())
    if (!IsAtZero(*item.Entry) &&
        PlaceOnMap(static_cast<double>(item.Entry->Lat()), static_cast<double>(item.Entry->Long())).Frame !=
            MapFrame::kElsewhere)
      want.push_back(Placed(static_cast<double>(item.Entry->Lat()), static_cast<double>(item.Entry->Long())));
  // Makes sure that some cities really were left out; otherwise the comparison below would say
  // nothing about the filter.
  ASSERT_LT(want.size(), complete.size());
  const TZipObj portland = City("Portland", "ME", 43.6591L, -70.2568L);
  const std::vector<const TCityObj *> selected = {&portland, nullptr};
  // A count of 0 is passed as well as explicit ones and has to give the same scene.
  for (const unsigned threads : {1u, 3u, 0u}) {
    SCOPED_TRACE(threads);
    const MapScene scene = BuildMapScene(database.List(), selected, threads);
    EXPECT_EQ(scene.Backdrop, want);
    ASSERT_EQ(scene.Drawn.size(), 1u);
    EXPECT_EQ(scene.NotFound, (std::vector<std::size_t>{1}));
  }
}

// With neither a list nor a selection there is nothing to project, and the four parts of the scene
// stay empty.
TEST(BuildMapScene, EmptyListsGiveAnEmptyScene) {
  const MapScene scene = BuildMapScene({}, {});
  EXPECT_TRUE(scene.Backdrop.empty());
  EXPECT_TRUE(scene.Drawn.empty());
  EXPECT_TRUE(scene.NotFound.empty());
  EXPECT_TRUE(scene.Elsewhere.empty());
}

// A target of the canvas' own size: one map unit is one pixel at zoom 1.
const QRectF kCanvasTarget(0, 0, kMapWidth, kMapHeight);

// The scale is the smaller of the two ratios of target to canvas, so the whole map fits. For the
// tall target these are 500 / 1000 = 0.5 and 2000 / 640 = 3.125, and 0.5 is used.
TEST(MapViewport, FitsTheCanvasAndKeepsItsAspect) {
  struct Case {
    const char *name;
    QRectF target;
    double scale; // pixels per map unit at zoom 1
  };
  const Case cases[] = {
      {"the canvas' size", kCanvasTarget, 1},
      {"twice as wide as high", QRectF(10, 20, 2000, 640), 1},
      {"tall", QRectF(0, 0, 500, 2000), 0.5},
      {"offset", QRectF(-300, 40, 1500, 960), 1.5},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const QTransform transform = MapViewport{}.ToDevice(c.target);
    // The space left over on the longer side is split evenly, so centre must meet centre even
    // where the target has an offset or another shape.
    EXPECT_EQ(transform.map(QPointF(kMapWidth / 2, kMapHeight / 2)), c.target.center());
    // Subtracting two mapped corners cancels the shift and leaves the scale alone to be checked on
    // each axis.
    const QPointF corner = transform.map(QPointF(kMapWidth, kMapHeight)) - transform.map(QPointF(0, 0));
    EXPECT_DOUBLE_EQ(corner.x(), kMapWidth * c.scale);
    EXPECT_DOUBLE_EQ(corner.y(), kMapHeight * c.scale);
  }
  // An empty target gives a transform that sends the point to the origin, so a caller may ask for
  // it before there is any area to draw in.
  EXPECT_TRUE(MapViewport{}.ToDevice(QRectF()).map(QPointF(12, 34)) == QPointF(0, 0));
}

TEST(MapViewport, ZoomKeepsThePointUnderThePointerAndStaysWithinItsLimits) {
  MapViewport viewport;
  const QPointF pointer(200, 150);
  // The map point under the pointer is found through the inverse transform before zooming. Mapping
  // that same point forward afterwards must lead back to the pointer.
  const QPointF under = viewport.ToDevice(kCanvasTarget).inverted().map(pointer);
  viewport.ZoomAt(kCanvasTarget, pointer, 4);
  EXPECT_DOUBLE_EQ(viewport.Zoom, 4);
  const QPointF after = viewport.ToDevice(kCanvasTarget).map(under);
  EXPECT_NEAR(after.x(), pointer.x(), 1e-9);
  EXPECT_NEAR(after.y(), pointer.y(), 1e-9);

  // Factors multiply the current zoom, so this asks for 4 * 1000 and is held at the upper limit;
  // the tiny factor that follows is held at the lower one.
  viewport.ZoomAt(kCanvasTarget, pointer, 1000);
  EXPECT_DOUBLE_EQ(viewport.Zoom, MapViewport::kMaxZoom);
  viewport.ZoomAt(kCanvasTarget, pointer, 1e-6);
  EXPECT_DOUBLE_EQ(viewport.Zoom, MapViewport::kMinZoom);

  // Zero, negative, NaN and infinite factors must change nothing, the pan included. The viewport
  // stands at its lowest zoom here, so an infinite factor that was clamped to the highest zoom
  // would show.
  const MapViewport before = viewport;
  for (const double factor :
       {0.0, -2.0, std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()}) {
    viewport.ZoomAt(kCanvasTarget, pointer, factor);
    EXPECT_EQ(viewport, before) << factor;
  }
  // An empty target has no usable scale to find the point under the pointer with, so the call
  // leaves the viewport alone.
  viewport.ZoomAt(QRectF(), pointer, 2);
  EXPECT_EQ(viewport, before);
}

// The shift is given in device pixels. At zoom 2 on this target one map unit covers 2 pixels, so
// 40 pixels amount to 20 map units, and the point still has to move by exactly 40 pixels.
TEST(MapViewport, PanningMovesTheMapWithThePointer) {
  MapViewport viewport;
  viewport.Zoom = 2;
  const QPointF point(300, 200);
  const QPointF before = viewport.ToDevice(kCanvasTarget).map(point);
  viewport.PanBy(kCanvasTarget, QPointF(40, -25));
  const QPointF after = viewport.ToDevice(kCanvasTarget).map(point);
  EXPECT_NEAR(after.x() - before.x(), 40, 1e-9);
  EXPECT_NEAR(after.y() - before.y(), -25, 1e-9);
  // Pixels cannot be turned into map units on an empty target, so this pan must have no effect.
  viewport.PanBy(QRectF(), QPointF(40, 40));
  EXPECT_NEAR(viewport.ToDevice(kCanvasTarget).map(point).x(), after.x(), 1e-9);
}

// Builds a scene with drawn entries only. Row is ten times the entry's index, so entry 3 has row
// 30 and code that confuses the two numbers fails the tests. The frame is set to the lower 48
// wherever the point lies.
MapScene SceneOf(const std::vector<PlanePoint> &points) {
  MapScene scene;
  for (std::size_t i = 0; i < points.size(); ++i)
    scene.Drawn.push_back({i * 10, "City " + std::to_string(i) + ", ST", points[i], MapFrame::kLower48});
  return scene;
}

TEST(MapEntryAt, FindsTheNearestEntryWithinAFewPixels) {
  // Entries 1 and 2 share a place; 3 is 8 pixels right of 0.
  const MapScene scene = SceneOf({{100, 100}, {400, 300}, {400, 300}, {108, 100}});
  struct Case {
    const char *name;
    QPointF device;
    std::optional<std::size_t> entry;
  };
  // At (105,100) entry 0 is 5 pixels away and entry 3 only 3, so the nearer wins. Entries 1 and 2
  // are equally far from (401,301), and the tie goes to the later one, which is painted over the
  // earlier. The radius cases approach entry 0 from the left, away from entry 3.
  const Case cases[] = {
      {"on an entry", {100, 100}, 0},
      {"3 pixels off", {100, 97}, 0},
      {"nearer the right one", {105, 100}, 3},
      {"just inside the radius", {100 - kMapHitRadius + 0.01, 100}, 0},
      {"just outside the radius", {100 - kMapHitRadius - 0.01, 100}, std::nullopt},
      {"two at one place: the one on top", {401, 301}, 2},
      {"far from all", {700, 500}, std::nullopt},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(MapEntryAt(scene, MapViewport{}, kCanvasTarget, c.device), c.entry);
  }
  EXPECT_EQ(MapEntryAt(MapScene{}, MapViewport{}, kCanvasTarget, {100, 100}), std::nullopt);
}

// The hit radius does not grow with the map, so zooming in lets the user separate entries that lie
// close together.
TEST(MapEntryAt, MeasuresInDevicePixelsUnderZoom) {
  const MapScene scene = SceneOf({{100, 100}});
  MapViewport viewport;
  viewport.ZoomAt(kCanvasTarget, QPointF(100, 100), 4); // (100,100) stays where it is
  const QTransform zoomed = viewport.ToDevice(kCanvasTarget);
  // Two map units away are 8 pixels at zoom 4 (too far) and 2 pixels at zoom 1.
  EXPECT_EQ(MapEntryAt(scene, viewport, kCanvasTarget, zoomed.map(QPointF(102, 100))), std::nullopt);
  EXPECT_EQ(MapEntryAt(scene, MapViewport{}, kCanvasTarget, {102, 100}), 0u);
  // Half a map unit is 2 pixels at zoom 4, which is near enough again.
  EXPECT_EQ(MapEntryAt(scene, viewport, kCanvasTarget, zoomed.map(QPointF(100.5, 100))), 0u);
}

// A size in pixels instead of points keeps the label boxes independent of the screen's resolution.
QFont LabelFont() {
  QFont font;
  font.setPixelSize(11);
  return font;
}

TEST(PlaceMapLabels, NoLabelOverlapsAnotherOrAPoint) {
  // A fixed seed, so that a failure can be repeated with the same points.
  std::mt19937 random(17);
  std::uniform_real_distribution<double> x(0, kMapWidth);
  std::uniform_real_distribution<double> y(0, kMapHeight);
  std::vector<PlanePoint> points(2000);
  for (PlanePoint &point : points)
    point = {x(random), y(random)};
  MapScene scene = SceneOf(points);
  MapStyle style;
  // SceneOf numbers its rows in tens, so row 5000 belongs to entry 500.
  style.HighlightedRow = 500 * 10;
  // The scale is 1.2, the smaller of 1200 / 1000 and 780 / 640. The map is then 768 pixels high,
  // with 6 pixels free above and below it.
  const QRectF target(0, 0, 1200, 780);
  const MapViewport viewport;
  const std::vector<MapLabel> labels = PlaceMapLabels(scene, style, viewport, target, LabelFont());

  ASSERT_FALSE(labels.empty());
  // The highlighted entry is placed before the others, so it gets first choice of the free room
  // and comes first in the result.
  EXPECT_EQ(labels[0].Entry, 500u);
  // Loose bounds on purpose: many labels must fit, but with 2000 points some have to go without.
  // The exact number depends on the font that is found.
  EXPECT_GT(labels.size(), 100u);
  EXPECT_LT(labels.size(), points.size());
  const QTransform transform = viewport.ToDevice(target);
  for (std::size_t i = 0; i < labels.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_TRUE(target.contains(labels[i].Box));
    EXPECT_GT(labels[i].Box.width(), 0);
    // labels[0] is the highlighted entry and stands outside the order, so the first pair that can
    // be compared is labels[1] and labels[2].
    if (i > 1) {
      EXPECT_LT(labels[i - 1].Entry, labels[i].Entry); // the rest in list order
    }
    for (std::size_t j = i + 1; j < labels.size(); ++j)
      ASSERT_FALSE(labels[i].Box.intersects(labels[j].Box)) << "labels " << i << " and " << j;
  }
  for (const MapSceneEntry &entry : scene.Drawn) {
    const QPointF centre = transform.map(QPointF(entry.Point.X, entry.Point.Y));
    // A square of 4 by 4 pixels about the entry's centre, in device pixels like the label boxes.
    const QRectF point(centre - QPointF(2, 2), QSizeF(4, 4));
    // The highlighted entry's label alone may cover a point, when no free place was left.
    for (std::size_t i = 1; i < labels.size(); ++i)
      ASSERT_FALSE(labels[i].Box.intersects(point)) << entry.Name << " under the label of " << labels[i].Entry;
  }
}

// Covers the choice of side, the switch for labels and the rule that the highlighted entry is
// named even with labels off or no room left.
TEST(PlaceMapLabels, TriesEachSideAndLabelsTheHighlightedEntryAlways) {
  const QRectF target = kCanvasTarget;
  struct Case {
    const char *name;
    std::vector<PlanePoint> points;
    bool labels;
    std::optional<std::size_t> highlighted; // an entry index
    std::vector<std::size_t> labelled;
  };
  // The point at 995 is 5 pixels from the right edge, too close for a name on that side. The
  // neighbours are half a pixel apart, so their labels need different places. Points at x = -50
  // and y = 700 lie outside the target of 1000 by 640 and get no label.
  const Case cases[] = {
      {"alone: right of its point", {{500, 300}}, true, std::nullopt, {0}},
      {"at the right edge: left of it", {{995, 300}}, true, std::nullopt, {0}},
      {"close neighbours both fit, above and below", {{500, 300}, {500, 300.5}}, true, std::nullopt, {0, 1}},
      {"no labels but the highlighted", {{500, 300}, {100, 100}}, false, 1, {1}},
      {"no labels, nothing highlighted", {{500, 300}}, false, std::nullopt, {}},
      {"outside the target: none", {{-50, 300}, {500, 700}}, true, std::nullopt, {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const MapScene scene = SceneOf(c.points);
    MapStyle style;
    style.Labels = c.labels;
    // The style asks for a row, not an index: entry 1 is highlighted through its row 10. Where a
    // case names no entry, the style keeps its default, which highlights nothing.
    if (c.highlighted)
      style.HighlightedRow = scene.Drawn[*c.highlighted].Row;
    const std::vector<MapLabel> labels = PlaceMapLabels(scene, style, MapViewport{}, target, LabelFont());
    std::vector<std::size_t> labelled;
    for (const MapLabel &label : labels)
      labelled.push_back(label.Entry);
    EXPECT_EQ(labelled, c.labelled);
  }
  // The table above checks only which entries are labelled, so this case is run again to see on
  // which side the box lies.
  const MapScene alone = SceneOf({{995, 300}});
  const std::vector<MapLabel> left = PlaceMapLabels(alone, MapStyle{}, MapViewport{}, target, LabelFont());
  ASSERT_EQ(left.size(), 1u);
  EXPECT_LT(left[0].Box.right(), 995);

  // A crowd with no room left: the highlighted entry still gets its name.
  std::vector<PlanePoint> crowd;
  // Points every 6 pixels in both directions, 167 columns of 107, make 17869 entries. Letters 11
  // pixels high cannot fit between them, so no label can avoid covering a point.
  for (double x = 2; x < kMapWidth; x += 6)
    for (double y = 2; y < kMapHeight; y += 6)
      crowd.push_back({x, y});
  const MapScene crowded = SceneOf(crowd);
  MapStyle style;
  style.HighlightedRow = crowded.Drawn[1234].Row;
  const std::vector<MapLabel> labels = PlaceMapLabels(crowded, style, MapViewport{}, target, LabelFont());
  // Exactly one label shows both halves of the rule: the highlighted entry overrides the lack of
  // room, and no other entry does.
  ASSERT_EQ(labels.size(), 1u);
  EXPECT_EQ(labels[0].Entry, 1234u);
}

// Rounds down because pixel n covers the coordinates from n up to n + 1, so 300.5 falls in pixel
// 300. It assumes the default viewport, so the picture must have been painted with that one.
QColor PixelAt(const QImage &image, PlanePoint point, const QRectF &target) {
  const QPointF device = MapViewport{}.ToDevice(target).map(QPointF(point.X, point.Y));
  return image.pixelColor(static_cast<int>(std::floor(device.x())), static_cast<int>(std::floor(device.y())));
}

// These colour tests leave wide margins, so the exact shades of the style can change without
// breaking them. White alone is matched exactly, since it stands for ground on which nothing was
// painted.
bool IsRed(const QColor &c) { return c.red() > c.green() + 80 && c.red() > c.blue() + 80; }
bool IsBlue(const QColor &c) { return c.blue() > c.red() + 80; }
bool IsGrey(const QColor &c) {
  return c.red() < 235 && std::abs(c.red() - c.green()) < 24 && std::abs(c.green() - c.blue()) < 24;
}
bool IsWhite(const QColor &c) { return c.red() == 255 && c.green() == 255 && c.blue() == 255; }

// Reads single pixels at the places of known points, which tells the layers apart without
// comparing whole pictures.
TEST(PaintMap, DrawsBackdropCitiesAndTheHighlightedOneDistinctly) {
  // The target has the canvas' size, so coordinates ending in .5 put each point in the middle of a
  // pixel. The second backdrop point shares its place with entry 1 to show which of them is
  // painted last.
  MapScene scene = SceneOf({{300.5, 200.5}, {600.5, 400.5}});
  scene.Backdrop = {{150.5, 100.5}, {600.5, 400.5}};
  const QRectF target(0, 0, 1000, 640);
  struct Case {
    const char *name;
    bool backdrop;
    std::optional<std::size_t> highlightedRow;
  };
  const Case cases[] = {{"plain", true, std::nullopt}, {"highlighted", true, 10}, {"no backdrop", false, 10}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    MapStyle style;
    style.Backdrop = c.backdrop;
    style.HighlightedRow = c.highlightedRow;
    QImage image(target.size().toSize(), QImage::Format_ARGB32);
    // Black at the start, so that the white found later must come from PaintMap itself.
    image.fill(Qt::black);
    QPainter painter(&image);
    // An unusual pen, so that the comparison after painting notices if the caller's pen was not
    // restored.
    const QPen pen(Qt::green, 3);
    painter.setPen(pen);
    PaintMap(painter, target, scene, style, MapViewport{});
    EXPECT_EQ(painter.pen(), pen); // the painter's state as it was
    painter.end();

    EXPECT_TRUE(IsRed(PixelAt(image, scene.Drawn[0].Point, target)));
    // The city covers the backdrop's point at its place; the highlighted one is blue.
    const QColor second = PixelAt(image, scene.Drawn[1].Point, target);
    EXPECT_TRUE(c.highlightedRow ? IsBlue(second) : IsRed(second));
    const QColor backdrop = PixelAt(image, scene.Backdrop[0], target);
    EXPECT_TRUE(c.backdrop ? IsGrey(backdrop) : IsWhite(backdrop)) << backdrop.name().toStdString();
    EXPECT_TRUE(IsWhite(image.pixelColor(900, 50)));
    // The Alaska inset's frame.
    const MapFrameBox &alaska = MapFrameBoxes()[1];
    EXPECT_FALSE(IsWhite(
        image.pixelColor(static_cast<int>(alaska.Left + alaska.Width / 2), static_cast<int>(std::round(alaska.Top)))));
  }
}

TEST(PaintMap, StaysInsideItsTarget) {
  // These points lie within a map unit of opposite corners, so their discs would spill over the
  // edges of the target if painting were not clipped.
  MapScene scene = SceneOf({{1, 1}, {999, 639}});
  scene.Backdrop = {{0.5, 0.5}, {999.5, 639.5}};
  QImage image(400, 300, QImage::Format_ARGB32);
  image.fill(Qt::black);
  QPainter painter(&image);
  // 200 by 128 has the canvas' proportions at a scale of 0.2, so the map fills the target to its
  // edges and no empty margin could hide a spill.
  const QRect target(100, 50, 200, 128);
  PaintMap(painter, target, scene, MapStyle{}, MapViewport{});
  painter.end();
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x)
      if (!target.contains(x, y)) {
        ASSERT_EQ(image.pixel(x, y), QColor(Qt::black).rgb()) << x << "," << y;
      }
  // Map point (500,250) is empty ground. Finding it white proves that something was painted, since
  // a call that drew nothing would pass the loop above.
  EXPECT_TRUE(IsWhite(image.pixelColor(200, 100)));
}

/// The number of circles of an SVG file by their fill colour, taken from the enclosing groups.
std::map<std::string, int> CirclesByFill(const std::string &svg) {
  std::map<std::string, int> counts;
  // Needs only the number of circles per fill, so the circles themselves are dropped here.
  for (const auto &[fill, circles] : testing::SvgCirclesByFill(svg))
    counts[fill] = static_cast<int>(circles.size());
  return counts;
}

TEST(SaveMapPicture, WritesSvgAndPngOfTheAskedSize) {
  testing::TempDir folder;
  // Three cities against four backdrop points: the different numbers let the circle counts below
  // show that neither layer was lost or drawn twice.
  MapScene scene = SceneOf({{300, 200}, {600, 400}, {700, 100}});
  scene.Backdrop = {{150, 100}, {160, 100}, {170, 100}, {180, 100}};

  // The suffix picks the format whatever its case. On a file system that ignores case the second
  // save replaces the first file.
  for (const char *name : {"map.png", "MAP.PNG"}) {
    SCOPED_TRACE(name);
    const std::filesystem::path path = folder / name;
    SaveMapPicture(path.string(), QSize(640, 480), scene, MapStyle{}, MapViewport{});
    QImage image;
    ASSERT_TRUE(image.load(QString::fromStdString(path.string()), "PNG"));
    EXPECT_EQ(image.size(), QSize(640, 480));
  }

  const std::filesystem::path svg = folder / "map.svg";
  SaveMapPicture(svg.string(), QSize(1200, 780), scene, MapStyle{}, MapViewport{});
  const std::string text = testing::ReadAll(svg);
  EXPECT_NE(text.find("viewBox=\"0 0 1200 780\""), std::string::npos);
  // 1200 by 780 pixels at 96 an inch, so that a viewer shows it at the size asked for.
  EXPECT_NE(text.find("width=\"317.5mm\" height=\"206.375mm\""), std::string::npos) << text.substr(0, 400);
  const std::map<std::string, int> circles = CirclesByFill(text);
  ASSERT_EQ(circles.size(), 2u) << text;
  std::vector<int> counts;
  for (const auto &[fill, count] : circles)
    counts.push_back(count);
  // The map is sorted by colour name, so the counts are sorted to keep the test independent of
  // which colours the layers have.
  std::sort(counts.begin(), counts.end());
  EXPECT_EQ(counts, (std::vector<int>{3, 4}));

  MapStyle noBackdrop;
  noBackdrop.Backdrop = false;
  EXPECT_EQ(CirclesByFill(RenderMapPicture(MapPictureFormat::kSvg, QSize(100, 64), scene, noBackdrop, {})).size(), 1u);
}

TEST(SaveMapPicture, RefusesOtherSuffixesAndSizesBeforeWriting) {
  testing::TempDir folder;
  const MapScene scene = SceneOf({{300, 200}});
  // Only the last suffix of the file name counts, so "map.svg.txt" is refused, and "png" is a bare
  // name without a suffix.
  for (const char *name : {"map.jpg", "map", "map.svg.txt", "png"}) {
    SCOPED_TRACE(name);
    EXPECT_THROW(SaveMapPicture((folder / name).string(), QSize(10, 10), scene, {}, {}), std::invalid_argument);
  }
  // A side of zero, a negative one and one pixel above the limit. The suffix is valid here, so the
  // size alone causes the refusal.
  for (const QSize size : {QSize(0, 10), QSize(10, -1), QSize(kMaxMapPictureSide + 1, 10)}) {
    SCOPED_TRACE(size.width());
    EXPECT_THROW(SaveMapPicture((folder / "map.png").string(), size, scene, {}, {}), std::invalid_argument);
  }
  // An empty folder shows that the checks come before any file is created, temporary ones
  // included.
  EXPECT_EQ(folder.Listing(), "");
  EXPECT_EQ(MapPictureFormatOf("a.b/map.Svg"), MapPictureFormat::kSvg);
  // After a trailing slash there is no file name left to take a suffix from, and in the next case
  // the suffix belongs to the folder.
  EXPECT_EQ(MapPictureFormatOf("map.png/"), std::nullopt);
  EXPECT_EQ(MapPictureFormatOf("a.png/map"), std::nullopt);
}

TEST(SaveMapPicture, AFailedWriteNamesTheFileAndKeepsTheOldOne) {
  testing::TempDir folder;
  const std::filesystem::path path = folder.Write("map.png", "the old picture");
  testing::FaultyFileOps ops;
  // Writing breaks off after 100 bytes, as on a full disk. The old picture must survive this, so
  // it may be replaced only once the new one is complete.
  ops.bytesBeforeFailure = 100;
  const MapScene scene = SceneOf({{300, 200}});
  EXPECT_TRUE(testing::ThrowsFileError(
      [&] { SaveMapPicture(path.string(), QSize(200, 100), scene, MapStyle{}, MapViewport{}, ops); },
      path.string() + ": " + FileErrorMessage(kDiskFull)));
  EXPECT_EQ(testing::ReadAll(path), "the old picture");

  // This save uses the real file operations, and the error comes from the missing folder, which
  // SaveMapPicture does not create.
  const std::filesystem::path missingFolder = folder / "no such folder" / "map.svg";
  const std::optional<FileError> error =
      testing::CatchFileError([&] { SaveMapPicture(missingFolder.string(), QSize(20, 10), scene, {}, {}); });
  ASSERT_TRUE(error);
  EXPECT_EQ(std::string(error->what()), missingFolder.string() + ": " + FileErrorMessage(kInvalidFilename));
}

/// What QImage::save writes for `image` as PNG.
std::string QtPngBytes(const QImage &image) {
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  // EXPECT and not ASSERT, because a failed ASSERT returns without a value and cannot be used in a
  // function that returns a string.
  EXPECT_TRUE(image.save(&buffer, "PNG"));
  // The length is passed along because PNG data contains zero bytes, at which a string built from
  // the pointer alone would end.
  return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

/// Pixels whose colour halves from one to the next, across and down: where only a row or a
/// column is there to filter, the filters left out would win.
QImage HalvingPicture(QSize size) {
  QImage image(size, QImage::Format_ARGB32_Premultiplied);
  for (int y = 0; y < size.height(); ++y)
    for (int x = 0; x < size.width(); ++x) {
      // Runs 255, 127, 63, 31, 15, 7, 3, 1 and then starts again at 255, while blue runs the other
      // way: 0, 128, 192 and so on. Neighbours along a row and down a column thus differ by
      // changing amounts.
      const int value = 255 >> ((x + y) % 8);
      image.setPixel(x, y, qRgb(value, value, 255 - value));
    }
  return image;
}

/// An opaque picture of `size`: a white ground with antialiased discs, lines and text, and
/// with `noise`, pixels of random colours among them, so that every filter wins some rows.
QImage OpaquePicture(QSize size, bool noise, std::mt19937 &random) {
  QImage image(size, QImage::Format_ARGB32_Premultiplied);
  image.fill(QColor(255, 255, 255));
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing, true);
  for (int i = 0; i < 200; ++i) {
    // The order in which the two random numbers are drawn is left to the compiler, so the picture
    // may differ between builds. The byte comparisons do not mind, as both writers get the same
    // image. The added 1 lets a centre fall on the far edge, where the disc is cut off.
    const QPointF centre(random() % (size.width() + 1), random() % (size.height() + 1));
    painter.setPen(QPen(QColor(120, 32, 8), 0.8));
    painter.setBrush(QColor(static_cast<int>(random() % 256), 72, 31));
    painter.drawEllipse(centre, 3.2, 3.2);
    painter.drawLine(centre, centre + QPointF(random() % 40, random() % 40));
  }
  painter.setPen(QColor(33, 37, 41));
  painter.drawText(QPointF(5, size.height() / 2.0), QStringLiteral("Portland, ME"));
  // Painting has to end before the pixels are set directly below.
  painter.end();
  if (noise)
    for (int n = 0; n < size.width() * size.height() / 8; ++n)
      image.setPixel(
          static_cast<int>(random() % size.width()), static_cast<int>(random() % size.height()),
          qRgb(static_cast<int>(random() % 256), static_cast<int>(random() % 256), static_cast<int>(random() % 256)));
  return image;
}

// The bytes must match Qt's and not merely decode to the same picture, so the choice of filters,
// the compression and the division into chunks are all held to Qt's result.
TEST(OpaquePngBytes, AreTheBytesOfQtsWriterOnEveryThreadCount) {
  struct Case {
    const char *what;
    QSize size;
    bool noise;
  };
  // 64 by 64 is close to the smallest size accepted; with one row less the next test expects the
  // picture to be left to Qt. The pictures of one row or one column lack a neighbour above or to
  // the left, which narrows the useful filters.
  const Case cases[] = {
      {"a map's size", QSize(1200, 780), false},
      {"noise, so that every filter is chosen", QSize(300, 200), true},
      {"one row: None and Sub alone", QSize(5000, 1), true},
      {"one column: None and Up alone", QSize(1, 5000), true},
      {"two rows", QSize(3000, 2), true},
      {"just over the bytes of a whole window", QSize(64, 64), true},
      {"many IDAT chunks", QSize(2000, 1500), true},
  };
  std::vector<std::pair<std::string, QImage>> images;
  // One generator serves the cases in turn, so adding or moving a case changes the noise of those
  // after it.
  std::mt19937 random(27);
  for (const Case &c : cases)
    images.emplace_back(c.what, OpaquePicture(c.size, c.noise, random));
  images.emplace_back("one row of halving colours", HalvingPicture(QSize(5000, 1)));
  images.emplace_back("one column of halving colours", HalvingPicture(QSize(1, 5000)));
  images.emplace_back("halving colours", HalvingPicture(QSize(300, 200)));
  for (const auto &[what, image] : images) {
    SCOPED_TRACE(what);
    const std::string expected = QtPngBytes(image);
    for (const unsigned threads : {1u, 2u, 3u, 0u}) {
      SCOPED_TRACE(threads);
      const std::optional<std::string> bytes = OpaquePngBytes(image, threads);
      // No value means that the picture is left to Qt's writer, which must not happen for these
      // images.
      ASSERT_TRUE(bytes);
      // Compared inside EXPECT_TRUE because EXPECT_EQ would print both byte strings in full on a
      // failure; the two lengths are enough.
      EXPECT_TRUE(*bytes == expected) << bytes->size() << " bytes against " << expected.size();
    }
  }
}

TEST(OpaquePngBytes, LeaveToQtWhatTheyDoNotMakeAsItDoes) {
  std::mt19937 random(28);
  const QImage opaque = OpaquePicture(QSize(200, 100), false, random);
  // The unchanged picture is accepted, so the refusals of its altered copies below are due to the
  // one thing altered in each.
  ASSERT_TRUE(OpaquePngBytes(opaque, 2));
  // QImage copies share their pixels until one is written to, so setting a pixel here leaves
  // `opaque` as it was.
  QImage translucent = opaque;
  // The very last pixel and one step below full opacity: the check has to read to the end of the
  // picture and allow no tolerance.
  translucent.setPixel(199, 99, qRgba(10, 10, 10, 254));
  QImage withText = opaque;
  withText.setText(QStringLiteral("Title"), QStringLiteral("Map"));
  QImage withColourSpace = opaque;
  withColourSpace.setColorSpace(QColorSpace(QColorSpace::SRgb));
  const struct {
    const char *what;
    QImage image;
  } cases[] = {
      {"a pixel not wholly opaque", translucent},
      {"another format", opaque.convertToFormat(QImage::Format_RGB32)},
      {"too few bytes for the whole window", OpaquePicture(QSize(64, 63), false, random)},
      {"texts of its own", withText},
      {"a colour space", withColourSpace},
      {"no pixels", QImage()},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_FALSE(OpaquePngBytes(c.image, 2));
  }
}

// The reference is one painter on one image, written by Qt. Because the bytes must match, a seam
// between stripes, or a label placed differently in two of them, would be noticed.
TEST(RenderMapPicture, PaintsAndWritesThePngOfOnePainterAndQtsWriterOnEveryThreadCount) {
  // Cities and labels across the stripes' edges, the insets' frames, a highlighted city, and
  // points beyond the picture's edges.
  std::mt19937 random(2027);
  std::vector<PlanePoint> cities;
  // x runs from -50 to 1249 and y from -40 to 809, well past the canvas of 1000 by 640 on each
  // side.
  for (int i = 0; i < 400; ++i)
    cities.push_back({static_cast<double>(random() % 1300) - 50, static_cast<double>(random() % 850) - 40});
  MapScene scene = SceneOf(cities);
  for (int i = 0; i < 20000; ++i)
    scene.Backdrop.push_back({static_cast<double>(random() % 1000), static_cast<double>(random() % 650)});
  MapStyle plain, highlighted, bare;
  // Row 1230 is entry 123.
  highlighted.HighlightedRow = 1230;
  bare.Labels = false;
  bare.Backdrop = false;
  const struct {
    const char *what;
    MapStyle style;
    QSize size;
  } cases[] = {{"labels", plain, QSize(1200, 780)},
               {"a highlighted city", highlighted, QSize(640, 413)},
               {"points alone", bare, QSize(333, 1000)},
               {"a picture of few rows", plain, QSize(900, 70)}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    // Format and white ground must be those of the rendered picture, since either would change the
    // bytes written.
    QImage drawn(c.size, QImage::Format_ARGB32_Premultiplied);
    drawn.fill(QColor(255, 255, 255));
    QPainter painter(&drawn);
    PaintMap(painter, QRectF(QPointF(0, 0), QSizeF(c.size)), scene, c.style, MapViewport{});
    painter.end();
    const std::string expected = QtPngBytes(drawn);
    for (const unsigned threads : {1u, 2u, 5u, 0u})
      EXPECT_TRUE(RenderMapPicture(MapPictureFormat::kPng, c.size, scene, c.style, MapViewport{}, threads) == expected)
          << threads;
  }
}

} // namespace
} // namespace zetrovan

// The application must exist before a test asks for a font and must outlive the run, so it is
// created first and destroyed when main returns.
int main(int argc, char **argv) {
  // Fonts for the labels come from a QGuiApplication; the tests draw without a display.
  int qtArgc = 3;
  // Arrays and not string literals, because Qt takes pointers to writable characters. Qt gets
  // arguments of its own, so those of the command line go to GoogleTest untouched. QGuiApplication
  // keeps a reference to the count, so the count and these arrays must live as long as it does.
  char name[] = "mapdraw_test", option[] = "-platform", platform[] = "offscreen";
  char *qtArgv[] = {name, option, platform, nullptr};
  QGuiApplication application(qtArgc, qtArgv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
