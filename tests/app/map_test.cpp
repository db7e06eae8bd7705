// Tests of the map window: opening it, keeping it in step with the selected list, hover, view and export.
#include <QApplication>
#include <QHelpEvent>
#include <QImage>
#include <QLabel>
#include <QLayout>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QSvgRenderer>
#include <QToolTip>
#include <QWheelEvent>
#include <QXmlStreamReader>
#include <QtTest>

#include "app/mapview.h"
#include "app/mapwindow.h"
#include "mapdraw/mappainter.h"
#include "windowtesting.h"

using namespace zetrovan;
using namespace zetrovan::testing;

namespace {

// map-citylist.txt over map-cities.csv, row by row: five cities in the three frames, three not
// found (each for another reason) and one in Puerto Rico, outside them.
const QStringList kDrawn = {"Portland, ME", "Portland, OR", "Dallas, TX", "Anchorage, AK", "Honolulu, HI"};
const std::vector<std::size_t> kDrawnRows = {0, 1, 2, 4, 6};
const QStringList kNotFound = {"St. Louis, MO: unknown city; similar: SAINT LOUIS",
                               "Dallas, OK: not in this state (TX)", "Boxville, AK: only non-standard zip codes"};
const QStringList kElsewhere = {"San Juan, PR (18.460,-66.100)"};
// The complete list has eight cities, one of them in Puerto Rico.
constexpr std::size_t kBackdropPoints = 7;

void clickMemo(QWidget *memo) {
  auto *edit = qobject_cast<QPlainTextEdit *>(memo);
  QTest::mouseClick(edit->viewport(), Qt::LeftButton, Qt::NoModifier, edit->viewport()->rect().center());
}

QStringList linesOf(const QListWidget *list) {
  QStringList lines;
  for (int row = 0; row < list->count(); ++row)
    lines.append(list->item(row)->text());
  return lines;
}

QStringList drawnNames(const MapView &view) {
  QStringList names;
  for (const MapSceneEntry &entry : view.scene().Drawn)
    names.append(QString::fromStdString(entry.Name));
  return names;
}

std::vector<std::size_t> drawnRows(const MapView &view) {
  std::vector<std::size_t> rows;
  for (const MapSceneEntry &entry : view.scene().Drawn)
    rows.push_back(entry.Row);
  return rows;
}

/// Where the view shows the drawn entry named `name`, in widget pixels.
QPointF placeOf(const MapView &view, const QString &name) {
  for (const MapSceneEntry &entry : view.scene().Drawn)
    if (QString::fromStdString(entry.Name) == name)
      return view.viewport().ToDevice(view.target()).map(QPointF(entry.Point.X, entry.Point.Y));
  return {-1, -1};
}

void turnWheel(QWidget *widget, QPointF at, int notches) {
  QWheelEvent wheel(at, widget->mapToGlobal(at), QPoint(), QPoint(0, notches * 120), Qt::NoButton, Qt::NoModifier,
                    Qt::NoScrollPhase, false);
  QApplication::sendEvent(widget, &wheel);
}

void drag(QWidget *widget, QPoint from, QPoint to) {
  QTest::mousePress(widget, Qt::LeftButton, Qt::NoModifier, from);
  QMouseEvent move(QEvent::MouseMove, QPointF(to), widget->mapToGlobal(QPointF(to)), Qt::NoButton, Qt::LeftButton,
                   Qt::NoModifier);
  QApplication::sendEvent(widget, &move);
  QTest::mouseRelease(widget, Qt::LeftButton, Qt::NoModifier, to);
}

/// The tooltip the view shows for a pointer resting at `at`; empty when it shows none.
QString toolTipAt(QWidget *widget, QPoint at) {
  // A tooltip lingers for a moment after it is hidden.
  QToolTip::hideText();
  if (!QTest::qWaitFor([] { return !QToolTip::isVisible(); }))
    return QStringLiteral("<the last tooltip stayed>");
  QHelpEvent help(QEvent::ToolTip, at, widget->mapToGlobal(at));
  QApplication::sendEvent(widget, &help);
  return QToolTip::isVisible() ? QToolTip::text() : QString();
}

} // namespace

class MapTest : public QObject {
  Q_OBJECT

private slots:
  void initTestCase() { QVERIFY(QDir::setCurrent(workFolder_.path())); }
  void init();
  void cleanup();

  void ctrlMOpensTheMapOnceAndRaisesIt();
  void pointsFollowTheSelectedList();
  void mapShownLaterShowsWhatChangedMeanwhile();
  void anUpdatedEntryMovesItsPoint();
  void citiesNotDrawnAreListedWithTheirReason();
  void aCityAtZeroZeroInTheDatabaseIsListedAsSuspect();
  void aDatabaseChangedSinceTheLoadGivesNoNonStandardReason();
  void selectedEntryIsHighlighted();
  void hoverOverAPointShowsItsName();
  void wheelZoomsAroundThePointer();
  void dragPansWithThePointer();
  void viewKeysAndHomeReset_data();
  void viewKeysAndHomeReset();
  void exportWritesTheView_data();
  void exportWritesTheView();
  void exportFailureIsShownAsTheWindowShowsFileErrors_data();
  void exportFailureIsShownAsTheWindowShowsFileErrors();
  void keyboardAndNames();
  void distanceToThePointerAndNearestCities();

private:
  /// Opens the map with Ctrl+M in the main window.
  MapWindow *openMap();
  /// Loads map-citylist.txt through the green box at the top.
  void loadCityList(const char *name = "map-citylist.txt");

  QTemporaryDir workFolder_;
  std::unique_ptr<WindowUnderTest> window_;
};

void MapTest::init() {
  window_ = std::make_unique<WindowUnderTest>();
  QVERIFY(window_->startWith(fixture("map-cities.csv")));
}

void MapTest::cleanup() { window_.reset(); }

MapWindow *MapTest::openMap() {
  // The shortcut is the main window's, which the user is in when pressing it.
  window_->form->activateWindow();
  if (!QTest::qWaitFor([this] { return QApplication::activeWindow() == window_->form.get(); }))
    return nullptr;
  QTest::keyClick(window_->child<QWidget>("InListBox"), Qt::Key_M, Qt::ControlModifier);
  auto *map = window_->child<MapWindow>("MapWindow");
  // qWaitForWindowActive would take the main window's activation for the map's, its transient child's.
  if (map == nullptr || !QTest::qWaitFor([map] { return QApplication::activeWindow() == map; }))
    return nullptr;
  map->resize(900, 560);
  return map;
}

void MapTest::loadCityList(const char *name) {
  window_->dialogs->openAnswers.push_back(fixture(name));
  clickMemo(window_->child<QWidget>("Memo1"));
}

void MapTest::ctrlMOpensTheMapOnceAndRaisesIt() {
  QVERIFY(window_->child<MapWindow>("MapWindow") == nullptr);
  MapWindow *map = openMap();
  QVERIFY(map != nullptr);
  QVERIFY(map->isVisible());
  QVERIFY(map->isWindow());
  QCOMPARE(QApplication::activeWindow(), map);
  QCOMPARE(map->view().scene().Backdrop.size(), kBackdropPoints);
  QVERIFY(map->view().scene().Drawn.empty());
  QCOMPARE(window_->child<QLabel>("MapSummary")->text(),
           QStringLiteral("0 cities on the map, 0 not found, 0 elsewhere."));

  // Closed, and opened again: the same window, shown and active again.
  QTest::keyClick(map, Qt::Key_W, Qt::ControlModifier);
  QVERIFY(!map->isVisible());
  QVERIFY(window_->form->isVisible());
  window_->form->activateWindow();
  QTRY_COMPARE(QApplication::activeWindow(), window_->form.get());
  QCOMPARE(openMap(), map);
  QVERIFY(map->isVisible());
  QCOMPARE(QApplication::activeWindow(), map);
  QCOMPARE(window_->form->findChildren<MapWindow *>().size(), 1);
  // Minimised, it comes back.
  map->showMinimized();
  QVERIFY(map->isMinimized());
  QCOMPARE(openMap(), map);
  QVERIFY(!map->isMinimized());
  QVERIFY(map->isVisible());
  // The main window is as it was.
  QCOMPARE(window_->form->size(), QSize(777, 563));
  QVERIFY(window_->dialogs->errors.isEmpty());
}

void MapTest::pointsFollowTheSelectedList() {
  MapWindow *map = openMap();
  QVERIFY(map != nullptr);
  const MapView &view = map->view();
  loadCityList();
  QCOMPARE(drawnNames(view), kDrawn);
  QCOMPARE(drawnRows(view), kDrawnRows);
  QCOMPARE(window_->child<QLabel>("MapSummary")->text(),
           QStringLiteral("5 cities on the map, 3 not found, 1 elsewhere."));

  // A click in the complete list appends DALLAS, TX, a name of its own beside the list's Dallas.
  auto *complete = window_->child<QListView>("InListBox");
  clickRow(complete, rowStartingWith(complete, "DALLAS, TX"));
  QCOMPARE(drawnNames(view), kDrawn + QStringList{"DALLAS, TX"});
  QCOMPARE(view.scene().Drawn.back().Row, std::size_t{9});

  // Deleting Portland, OR takes its point away and moves the later rows up.
  auto *selected = window_->child<QListView>("CityLocListBox");
  window_->dialogs->confirmAnswers = {true};
  clickRow(selected, 1);
  QCOMPARE(drawnNames(view),
           QStringList({"Portland, ME", "Dallas, TX", "Anchorage, AK", "Honolulu, HI", "DALLAS, TX"}));
  QCOMPARE(drawnRows(view), std::vector<std::size_t>({0, 1, 3, 5, 8}));
  // Deleting a city not found leaves the points and shortens the side list.
  window_->dialogs->confirmAnswers = {true};
  clickRow(selected, 2);
  QCOMPARE(drawnRows(view), std::vector<std::size_t>({0, 1, 2, 4, 7}));
  QCOMPARE(linesOf(window_->child<QListWidget>("NotFoundList")), kNotFound.mid(1));
  QCOMPARE(window_->child<QLabel>("MapSummary")->text(),
           QStringLiteral("5 cities on the map, 2 not found, 1 elsewhere."));
  QCOMPARE(view.scene().Backdrop.size(), kBackdropPoints);
}

void MapTest::mapShownLaterShowsWhatChangedMeanwhile() {
  MapWindow *map = openMap();
  QVERIFY(map != nullptr);
  map->close();
  loadCityList();
  window_->dialogs->confirmAnswers = {true};
  clickRow(window_->child<QListView>("CityLocListBox"), 0);
  QCOMPARE(openMap(), map);
  QCOMPARE(drawnNames(map->view()), kDrawn.mid(1));
  QCOMPARE(linesOf(window_->child<QListWidget>("NotFoundList")), kNotFound);
}

void MapTest::anUpdatedEntryMovesItsPoint() {
  // Albany, NY and ALBANY, NY are two cities; the list's "ALBANY,NY" is found as the first of
  // them, and a click on the second updates that entry with its own coordinates.
  window_ = std::make_unique<WindowUnderTest>();
  QVERIFY(window_->startWith(fixture("case-variants.csv")));
  const QString cityList = window_->path("albany.txt");
  QVERIFY(writeFile(cityList, "ALBANY,NY\r\n"));
  window_->dialogs->openAnswers.push_back(cityList);
  clickMemo(window_->child<QWidget>("Memo1"));
  MapWindow *map = openMap();
  QVERIFY(map != nullptr);
  QCOMPARE(map->view().scene().Drawn.size(), std::size_t{1});
  const PlanePoint before = map->view().scene().Drawn[0].Point;

  auto *complete = window_->child<QListView>("InListBox");
  clickRow(complete, rowStartingWith(complete, "ALBANY, NY"));
  QCOMPARE(map->view().scene().Drawn.size(), std::size_t{1});
  const PlanePoint after = map->view().scene().Drawn[0].Point;
  QCOMPARE(after, PlaceOnMap(42.65, -73.75).Point);
  QVERIFY(after != before);
}

void MapTest::citiesNotDrawnAreListedWithTheirReason() {
  loadCityList();
  MapWindow *map = openMap();
  QVERIFY(map != nullptr);
  QCOMPARE(linesOf(window_->child<QListWidget>("NotFoundList")), kNotFound);
  QCOMPARE(linesOf(window_->child<QListWidget>("ElsewhereList")), kElsewhere);
  const MapScene &scene = map->view().scene();
  QCOMPARE(scene.NotFound, std::vector<std::size_t>({3, 5, 8}));
  QCOMPARE(scene.Elsewhere, std::vector<std::size_t>({7}));
  // Nothing is drawn at the place of 0,0 or of the city outside the frames.
  for (const char *name : {"St. Louis, MO", "Dallas, OK", "Boxville, AK", "San Juan, PR"})
    QVERIFY2(!drawnNames(map->view()).contains(QLatin1String(name)), name);
  // Each line shows in full as its tooltip, as the panel is narrow.
  const QListWidget *notFound = window_->child<QListWidget>("NotFoundList");
  for (int row = 0; row < notFound->count(); ++row)
    QCOMPARE(notFound->item(row)->toolTip(), kNotFound[row]);
  QVERIFY(window_->dialogs->errors.isEmpty());
}

void MapTest::aCityAtZeroZeroInTheDatabaseIsListedAsSuspect() {
  // As 60418 CRESTWOOD, IL of the bundled database: found, but at 0,0, the place of a city not found.
  window_ = std::make_unique<WindowUnderTest>();
  const QString database = window_->path("zero.csv");
  QVERIFY(writeFile(database, "\"60418\",\"0\",\"0\",\"CRESTWOOD\",\"IL\",\"X\",\"STANDARD\"\r\n"
                              "\"75201\",\"32.8\",\"-96.8\",\"DALLAS\",\"TX\",\"X\",\"STANDARD\"\r\n"));
  QVERIFY(window_->startWith(database));
  const QString cityList = window_->path("zero.txt");
  QVERIFY(writeFile(cityList, "Crestwood,IL\r\nCrestwood,KY\r\n"));
  window_->dialogs->openAnswers.push_back(cityList);
  clickMemo(window_->child<QWidget>("Memo1"));
  QVERIFY(openMap() != nullptr);
  QCOMPARE(linesOf(window_->child<QListWidget>("NotFoundList")),
           QStringList({"Crestwood, IL: found at 0,0 in the database (suspect)", "Crestwood, KY: unknown state"}));
}

void MapTest::aDatabaseChangedSinceTheLoadGivesNoNonStandardReason() {
  // The keys of the non-standard lines are read from the file when the first reason needs
  // them, and only from the file as the window loaded it.
  window_ = std::make_unique<WindowUnderTest>();
  const QString database = window_->path("cities.csv");
  QVERIFY(QFile::copy(fixture("map-cities.csv"), database));
  QVERIFY(window_->startWith(database));
  QFile file(database);
  QVERIFY(file.open(QIODevice::Append));
  QVERIFY(file.write("\r\n") == 2);
  file.close();

  loadCityList();
  QVERIFY(openMap() != nullptr);
  const QStringList lines = linesOf(window_->child<QListWidget>("NotFoundList"));
  QCOMPARE(lines.mid(0, 2), kNotFound.mid(0, 2));
  QCOMPARE(lines.value(2), QStringLiteral("Boxville, AK: unknown city"));
}

void MapTest::selectedEntryIsHighlighted() {
  loadCityList();
  MapWindow *map = openMap();
  QVERIFY(map != nullptr);
  QCOMPARE(map->view().style().HighlightedRow, std::nullopt);
  // A click in the selected list selects the entry and asks about deleting it; No keeps it selected.
  auto *selected = window_->child<QListView>("CityLocListBox");
  window_->dialogs->confirmAnswers = {false};
  clickRow(selected, 4);
  QCOMPARE(map->view().style().HighlightedRow, std::optional<std::size_t>(4));
  window_->dialogs->confirmAnswers = {false};
  clickRow(selected, 1);
  QCOMPARE(map->view().style().HighlightedRow, std::optional<std::size_t>(1));
  // Deleted: no entry stays selected, and none is highlighted.
  window_->dialogs->confirmAnswers = {true};
  clickRow(selected, 1);
  QCOMPARE(map->view().style().HighlightedRow, std::nullopt);
}

void MapTest::hoverOverAPointShowsItsName() {
  loadCityList();
  MapWindow *map = openMap();
  QVERIFY(map != nullptr);
  MapView &view = map->view();
  for (const QString &name : kDrawn) {
    const QPoint at = placeOf(view, name).toPoint();
    QVERIFY2(view.rect().contains(at), qPrintable(name));
    QCOMPARE(toolTipAt(&view, at), name);
    // A few pixels off still finds it.
    QCOMPARE(view.nameAt(at + QPoint(2, 1)), name);
  }
  // Far from every selected city, on a grey point of the backdrop and in a corner: none.
  const QPoint between = ((placeOf(view, "Dallas, TX") + placeOf(view, "Portland, ME")) / 2).toPoint();
  QCOMPARE(toolTipAt(&view, between), QString());
  const QPoint tulsa = view.viewport()
                           .ToDevice(view.target())
                           .map(QPointF(PlaceOnMap(36.15, -95.99).Point.X, PlaceOnMap(36.15, -95.99).Point.Y))
                           .toPoint();
  QCOMPARE(toolTipAt(&view, tulsa), QString());
  QCOMPARE(toolTipAt(&view, QPoint(1, 1)), QString());
}

void MapTest::wheelZoomsAroundThePointer() {
  loadCityList();
  MapWindow *map = openMap();
  QVERIFY(map != nullptr);
  MapView &view = map->view();
  const QPointF dallas = placeOf(view, "Dallas, TX");
  const QPointF portland = placeOf(view, "Portland, ME");
  QSignalSpy changed(&view, &MapView::viewChanged);

  turnWheel(&view, dallas, 2);
  QCOMPARE(view.viewport().Zoom, 1.25 * 1.25);
  QCOMPARE(changed.size(), 1);
  // The city under the pointer stays there; the others move away from it.
  const QPointF stayed = placeOf(view, "Dallas, TX");
  QVERIFY(std::abs(stayed.x() - dallas.x()) < 0.5 && std::abs(stayed.y() - dallas.y()) < 0.5);
  QVERIFY(placeOf(view, "Portland, ME").x() - dallas.x() > (portland.x() - dallas.x()) * 1.5);

  turnWheel(&view, dallas, -2);
  QCOMPARE(view.viewport().Zoom, 1.0);
  // At the whole map, zooming out further changes nothing; nor does zooming in past the limit.
  turnWheel(&view, dallas, -3);
  QCOMPARE(view.viewport().Zoom, 1.0);
  turnWheel(&view, dallas, 100);
  QCOMPARE(view.viewport().Zoom, MapViewport::kMaxZoom);
}

void MapTest::dragPansWithThePointer() {
  loadCityList();
  MapWindow *map = openMap();
  QVERIFY(map != nullptr);
  MapView &view = map->view();
  turnWheel(&view, view.target().center(), 3);
  const QPointF before = placeOf(view, "Dallas, TX");
  drag(&view, QPoint(300, 300), QPoint(260, 330));
  const QPointF after = placeOf(view, "Dallas, TX");
  QVERIFY2(std::abs(after.x() - (before.x() - 40)) < 0.5 && std::abs(after.y() - (before.y() + 30)) < 0.5,
           qPrintable(QStringLiteral("%1,%2").arg(after.x()).arg(after.y())));
  // A drag is no click: the selected list is as it was.
  QCOMPARE(window_->child<QListView>("CityLocListBox")->model()->rowCount(), 9);
  QVERIFY(window_->dialogs->questions.isEmpty());
}

void MapTest::viewKeysAndHomeReset_data() {
  QTest::addColumn<int>("key");
  QTest::addColumn<bool>("zoomedFirst"); // two notches of the wheel in, to 1.5625
  QTest::addColumn<double>("zoom");
  QTest::addColumn<int>("movedX"); // how a pan moves the map: -1 left, 1 right, 0 not
  QTest::addColumn<int>("movedY"); // -1 up, 1 down
  const double zoomed = 1.25 * 1.25;
  QTest::newRow("+") << int(Qt::Key_Plus) << false << 1.25 << 0 << 0;
  QTest::newRow("=, the + key without Shift") << int(Qt::Key_Equal) << false << 1.25 << 0 << 0;
  QTest::newRow("- at the whole map") << int(Qt::Key_Minus) << false << 1.0 << 0 << 0;
  QTest::newRow("- zoomed in") << int(Qt::Key_Minus) << true << 1.25 << 0 << 0;
  // An arrow shows more of the map on its side, so the map moves the other way.
  QTest::newRow("Left") << int(Qt::Key_Left) << true << zoomed << 1 << 0;
  QTest::newRow("Right") << int(Qt::Key_Right) << true << zoomed << -1 << 0;
  QTest::newRow("Up") << int(Qt::Key_Up) << true << zoomed << 0 << 1;
  QTest::newRow("Down") << int(Qt::Key_Down) << true << zoomed << 0 << -1;
}

void MapTest::viewKeysAndHomeReset() {
  QFETCH(int, key);
  QFETCH(bool, zoomedFirst);
  QFETCH(double, zoom);
  QFETCH(int, movedX);
  QFETCH(int, movedY);
  loadCityList();
  MapWindow *map = openMap();
  QVERIFY(map != nullptr);
  MapView &view = map->view();
  view.setFocus();
  if (zoomedFirst)
    turnWheel(&view, view.target().center(), 2);
  const MapViewport before = view.viewport();
  const QPointF place = placeOf(view, "Dallas, TX");
  QTest::keyClick(&view, Qt::Key(key));
  QCOMPARE(view.viewport().Zoom, zoom);
  if (zoom == before.Zoom) {
    const QPointF moved = placeOf(view, "Dallas, TX") - place;
    const auto sign = [](double value) { return value > 0.5 ? 1 : value < -0.5 ? -1 : 0; };
    QCOMPARE(sign(moved.x()), movedX);
    QCOMPARE(sign(moved.y()), movedY);
  } else {
    // Zoomed around the middle of the view.
    QCOMPARE(view.viewport().Centre, before.Centre);
  }

  // Home shows the whole map again, whatever came before; so does the button.
  QTest::keyClick(&view, Qt::Key_Home);
  QCOMPARE(view.viewport(), MapViewport{});
  turnWheel(&view, place, 3);
  QVERIFY(view.viewport() != MapViewport{});
  QTest::mouseClick(window_->child<QPushButton>("WholeMapButton"), Qt::LeftButton);
  QCOMPARE(view.viewport(), MapViewport{});
}

void MapTest::exportWritesTheView_data() {
  QTest::addColumn<QString>("name");
  QTest::newRow("PNG") << "map.png";
  QTest::newRow("SVG") << "map.svg";
  QTest::newRow("suffix in capitals") << "MAP.PNG";
}

void MapTest::exportWritesTheView() {
  QFETCH(QString, name);
  loadCityList();
  MapWindow *map = openMap();
  QVERIFY(map != nullptr);
  MapView &view = map->view();
  turnWheel(&view, placeOf(view, "Dallas, TX"), 2);
  const QString path = window_->path(name.toLatin1());
  window_->dialogs->saveAnswers.push_back(path);
  QTest::keyClick(map, Qt::Key_S, Qt::ControlModifier);
  QVERIFY(window_->dialogs->errors.isEmpty());
  // The save dialog proposes map.png beside the city list last loaded.
  QCOMPARE(window_->dialogs->saveCalls.size(), 1);
  QCOMPARE(window_->dialogs->saveCalls[0].fileName, QString(ZETROVAN_APP_TEST_DATA "/map.png"));
  QCOMPARE(window_->dialogs->saveCalls[0].folder, QString(ZETROVAN_APP_TEST_DATA "/"));

  if (name.endsWith(QLatin1String(".svg"))) {
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QXmlStreamReader svg(&file);
    QVERIFY(svg.readNextStartElement());
    QCOMPARE(svg.name(), QStringLiteral("svg"));
    while (!svg.atEnd())
      svg.readNext();
    QVERIFY2(!svg.hasError(), qPrintable(svg.errorString()));
    QSvgRenderer renderer(path);
    QVERIFY(renderer.isValid());
    QCOMPARE(renderer.viewBox(), QRect(QPoint(0, 0), view.size()));
  } else {
    // The picture is the view as shown: zoomed, with each city where the view has it.
    const QImage picture(path);
    QCOMPARE(picture.size(), view.size());
    const QImage shown = view.grab().toImage();
    for (const QString &city : kDrawn) {
      const QPoint at = placeOf(view, city).toPoint();
      if (!view.rect().contains(at))
        continue;
      QCOMPARE(picture.pixelColor(at), shown.pixelColor(at));
      QVERIFY2(picture.pixelColor(at) != QColor(Qt::white), qPrintable(city));
    }
  }

  // The next save proposes the picture just saved.
  QTest::mouseClick(window_->child<QPushButton>("SavePictureButton"), Qt::LeftButton);
  QCOMPARE(window_->dialogs->saveCalls.size(), 2);
  QCOMPARE(window_->dialogs->saveCalls[1].fileName, path);
}

void MapTest::exportFailureIsShownAsTheWindowShowsFileErrors_data() {
  QTest::addColumn<QString>("name");
  QTest::addColumn<bool>("readOnly");   // every write fails with EROFS
  QTest::addColumn<QString>("message"); // %1: the path
  QTest::newRow("another suffix") << "map.jpg" << false << "A map picture is saved as .png or .svg, not as '%1'";
  QTest::newRow("no suffix") << "map" << false << "A map picture is saved as .png or .svg, not as '%1'";
  QTest::newRow("a folder that does not exist") << "missing/map.png" << false << "%1: Invalid filename.";
  QTest::newRow("a read-only disk") << "map.svg" << true << "%1: File access denied.";
  QTest::newRow("cancelled") << "" << false << "";
}

void MapTest::exportFailureIsShownAsTheWindowShowsFileErrors() {
  QFETCH(QString, name);
  QFETCH(bool, readOnly);
  QFETCH(QString, message);
  HookedFileOps ops;
  window_ = std::make_unique<WindowUnderTest>(ops);
  QVERIFY(window_->startWith(fixture("map-cities.csv")));
  MapWindow *map = openMap();
  QVERIFY(map != nullptr);
  ops.readOnly = readOnly;
  const QString path = name.isEmpty() ? QString() : window_->path(name.toLatin1());
  window_->dialogs->saveAnswers.push_back(path);
  QTest::keyClick(map, Qt::Key_S, Qt::ControlModifier);
  QCOMPARE(window_->dialogs->saveCalls.size(), 1);
  if (message.isEmpty()) {
    QVERIFY(window_->dialogs->errors.isEmpty());
  } else {
    QCOMPARE(window_->dialogs->errors.size(), 1);
    QCOMPARE(window_->dialogs->errors[0].title, window_->form->applicationTitle());
    QCOMPARE(window_->dialogs->errors[0].text, message.arg(path));
  }
  // Nothing was written, and the map is still open.
  QCOMPARE(QDir(window_->folder.path()).entryList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot),
           QStringList({"Zetrovan.INI"}));
  QVERIFY(map->isVisible());
}

void MapTest::keyboardAndNames() {
  MapWindow *map = openMap();
  QVERIFY(map != nullptr);
  // The map has the focus first; Tab goes through the side panel and round again.
  QWidget *view = &map->view();
  QCOMPARE(QApplication::focusWidget(), view);
  QStringList chain;
  for (int i = 0; i < 6; ++i) {
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    chain.append(QApplication::focusWidget()->objectName());
  }
  QCOMPARE(chain, QStringList({"NotFoundList", "ElsewhereList", "NearestList", "WholeMapButton", "SavePictureButton",
                               "MapView"}));
  for (const char *name : {"MapView", "NotFoundList", "ElsewhereList", "NearestList", "PointerStatus"})
    QVERIFY2(!window_->child<QWidget>(name)->accessibleName().isEmpty(), name);
  // The side lists are reached with Alt and their captions' letters; the shortcuts are in the tooltips.
  QTest::keyClick(map, Qt::Key_N, Qt::AltModifier);
  QCOMPARE(QApplication::focusWidget()->objectName(), QStringLiteral("NotFoundList"));
  QTest::keyClick(map, Qt::Key_E, Qt::AltModifier);
  QCOMPARE(QApplication::focusWidget()->objectName(), QStringLiteral("ElsewhereList"));
  QTest::keyClick(map, Qt::Key_R, Qt::AltModifier);
  QCOMPARE(QApplication::focusWidget()->objectName(), QStringLiteral("NearestList"));
  QVERIFY(window_->child<QWidget>("SavePictureButton")->toolTip().contains(QLatin1String("Ctrl+S")));
  QVERIFY(window_->child<QWidget>("WholeMapButton")->toolTip().contains(QLatin1String("Home")));
}

void MapTest::distanceToThePointerAndNearestCities() {
  loadCityList();
  MapWindow *map = openMap();
  QVERIFY(map != nullptr);
  MapView &view = map->view();
  auto *status = window_->child<QLabel>("PointerStatus");
  auto *nearest = window_->child<QListWidget>("NearestList");
  const auto moveTo = [&](QPointF at) {
    QMouseEvent move(QEvent::MouseMove, at, view.mapToGlobal(at), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(&view, &move);
  };
  const auto kmIn = [](const QString &text) {
    const QRegularExpressionMatch match = QRegularExpression(QStringLiteral("([0-9]+\\.[0-9]) km")).match(text);
    return match.hasMatch() ? match.captured(1).toDouble() : -1;
  };
  const QPointF tulsa = view.viewport()
                            .ToDevice(view.target())
                            .map(QPointF(PlaceOnMap(36.15, -95.99).Point.X, PlaceOnMap(36.15, -95.99).Point.Y));
  // Nothing highlighted: where the pointer is, and no nearest cities.
  moveTo(tulsa);
  QVERIFY2(status->text().startsWith(QLatin1String("Pointer at 36.1")), qPrintable(status->text()));
  QCOMPARE(nearest->count(), 0);

  // Dallas highlighted: the other seven cities of the database nearest first, Dallas itself left out.
  auto *selected = window_->child<QListView>("CityLocListBox");
  window_->dialogs->confirmAnswers = {false};
  clickRow(selected, 2);
  const QStringList lines = linesOf(nearest);
  QCOMPARE(lines.size(), 7);
  QVERIFY2(lines[0].startsWith(QString::fromUtf8("TULSA, OK \u2014 ")), qPrintable(lines[0]));
  QVERIFY2(lines[1].startsWith(QString::fromUtf8("SAINT LOUIS, MO \u2014 ")), qPrintable(lines[1]));
  QVERIFY2(lines[6].startsWith(QString::fromUtf8("HONOLULU, HI \u2014 ")), qPrintable(lines[6]));
  for (int i = 1; i < lines.size(); ++i)
    QVERIFY(kmIn(lines[i - 1]) <= kmIn(lines[i]));
  // Dallas to Tulsa is about 380 km; the pointer rests on Tulsa to the nearest pixel.
  const double tulsaKm = kmIn(lines[0]);
  QVERIFY2(tulsaKm > 370 && tulsaKm < 390, qPrintable(lines[0]));
  moveTo(tulsa);
  QVERIFY2(status->text().startsWith(QLatin1String("Dallas, TX to 36.1")), qPrintable(status->text()));
  QVERIFY2(std::abs(kmIn(status->text()) - tulsaKm) < 10, qPrintable(status->text()));
  // The lists below the status stay put whether it has a text or not.
  auto *notFound = window_->child<QListWidget>("NotFoundList");
  const auto listTop = [&] {
    notFound->parentWidget()->layout()->activate();
    return notFound->geometry().top();
  };
  const int topWithStatus = listTop();
  // Off the canvas and out of the view: no status.
  moveTo(QPointF(-5, -5));
  QCOMPARE(status->text(), QString());
  moveTo(tulsa);
  QEvent leave(QEvent::Leave);
  QApplication::sendEvent(&view, &leave);
  QCOMPARE(status->text(), QString());
  QCOMPARE(listTop(), topWithStatus);

  // A city not found has nothing to measure from.
  window_->dialogs->confirmAnswers = {false};
  clickRow(selected, 3);
  QCOMPARE(nearest->count(), 0);
  moveTo(tulsa);
  QVERIFY2(status->text().contains(QLatin1String("was not found")), qPrintable(status->text()));
}

QTEST_MAIN(MapTest)
#include "map_test.moc"
