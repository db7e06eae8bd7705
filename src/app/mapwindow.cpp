// The map window: the selected cities on a map of the complete list, and those the map cannot show.
#include "app/mapwindow.h"

#include <QBoxLayout>
#include <QItemSelectionModel>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QShortcut>
#include <array>
#include <charconv>
#include <exception>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "app/apptext.h"
#include "app/completelistmodel.h"
#include "app/describe.h"
#include "app/mapview.h"
#include "app/paths.h"
#include "app/selectedlistmodel.h"
#include "mapdraw/mappainter.h"
#include "mapdraw/mapscene.h"
#include "model/coordinate.h"
#include "selection/citylist.h"
#include "sheet/citymatcher.h"
#include "spatial/geodesic.h"
#include "spatial/pointindex.h"

namespace zetrovan {
namespace {

constexpr auto kTitle = "Map of the selected cities \u2014 Zetrovan";
constexpr auto kDefaultPicture = "map.png";
constexpr int kSidePanelWidth = 260;

constexpr auto kMapName = "Map of the selected cities";
constexpr auto kMapDescription =
    "Every city of the complete list as a grey point and the selected cities in colour. The wheel or + and - "
    "zoom, dragging or the arrow keys pan, Home shows the whole map.";
constexpr auto kKeysHint = "Wheel or + and \u2212: zoom. Drag or arrow keys: pan. Home: the whole map. A point "
                           "names its city when the pointer rests on it.";
// The & marks the letter that, with Alt, moves the focus to the list, which sideList makes the
// buddy of its label. The captions of the window use N, E, R, W and S, each once; a new caption
// needs a letter of its own.
constexpr auto kNotFoundCaption = "&Not found (0,0), not drawn:";
constexpr auto kNotFoundName = "Cities not found";
constexpr auto kNotFoundDescription = "The selected cities that were not found in the database, each with the reason";
constexpr auto kElsewhereCaption = "&Elsewhere, not drawn:";
constexpr auto kElsewhereName = "Cities outside the map";
constexpr auto kElsewhereDescription =
    "The selected cities outside the lower 48 states, Alaska and Hawaii, with their coordinates";
constexpr auto kNearestCaption = "Nea&rest cities:";
constexpr auto kNearestName = "Nearest cities";
constexpr auto kNearestDescription =
    "The cities of the database nearest to the highlighted city, nearer first, with their distances";
constexpr auto kPointerName = "Distance to the pointer";
constexpr auto kPointerDescription = "The distance from the highlighted city to the point under the pointer";
constexpr std::size_t kNearestCount = 10;
constexpr auto kSummaryDescription = "How many selected cities the map shows and how many it cannot";
constexpr auto kWholeMapCaption = "&Whole map";
constexpr auto kWholeMapToolTip = "Show the whole map (Home on the map)";
constexpr auto kSaveCaption = "&Save picture\u2026";
constexpr auto kSaveToolTip = "Save the view as a PNG or SVG picture (Ctrl+S)";
constexpr auto kSaveDescription = "Saves the map as shown, as a .png or .svg file (Ctrl+S)";

// One city is the only singular: 0 gives "0 cities".
QString cities(std::size_t count) {
  return count == 1 ? QStringLiteral("1 city") : QStringLiteral("%1 cities").arg(count);
}

// Both overloads give the form "Dallas, TX", so a city reads the same whether it comes from the
// selected list or from the database's index.
std::string cityName(const TCityObj &record) { return record.City + ", " + record.StateId; }
std::string cityName(const CityIndexEntry &entry) {
  std::string name(entry.City());
  name += ", ";
  name += entry.StateId();
  return name;
}

/// A distance in km with one decimal and the user's decimal separator.
std::string kilometres(double km) {
  std::array<char, 64> buffer{};
  // std::to_chars ignores the locale and writes a point, which is exchanged for the user's
  // separator below: 1234.56 becomes "1234.6" first. It writes no terminating zero, so the text is
  // bounded by `end`.
  const auto [end, error] =
      std::to_chars(buffer.data(), buffer.data() + buffer.size(), km, std::chars_format::fixed, 1);
  // On an error the range is empty and the text is just " km".
  std::string text(buffer.data(), error == std::errc() ? end : buffer.data());
  if (const std::size_t point = text.find('.'); point != std::string::npos)
    text.replace(point, 1, DecimalSeparator());
  return text + " km";
}

/// Whether an entry stands for a city not found (0,0), which has no place to measure from.
bool notFound(const TCityObj &record) { return record.Lat == 0 && record.Long == 0; }

/// Lines for a list of the side panel, each also its own tooltip.
void fill(QListWidget &list, const QStringList &lines) {
  // Deletes the old items as well, since the list owns them.
  list.clear();
  for (const QString &line : lines) {
    // Passing the list to the constructor appends the item and gives the list its ownership.
    auto *item = new QListWidgetItem(line, &list);
    item->setToolTip(line);
  }
}

} // namespace

MapWindow::MapWindow(const ZipDatabase &database, std::function<const LoadDetails *()> reasonDetails,
                     const CompleteListModel &completeList, const SelectedListModel &selected,
                     const QItemSelectionModel &selection, Dialogs &dialogs, QString applicationTitle, FileOps &fileOps,
                     QWidget *parent)
    : QWidget(parent, Qt::Window), database_(database), reasonDetails_(std::move(reasonDetails)), selected_(selected),
      selection_(selection), dialogs_(dialogs), applicationTitle_(std::move(applicationTitle)), fileOps_(fileOps) {
  setObjectName(QStringLiteral("MapWindow"));
  setWindowTitle(QString::fromUtf8(kTitle));
  // The main window alone keeps the program running.
  setAttribute(Qt::WA_QuitOnClose, false);
  createControls();
  createShortcuts();

  // Whatever changes the selected list may shift rows or alter coordinates, so the scene and the
  // side lists are built anew as a whole instead of being patched.
  const auto changed = [this] { refresh(); };
  connect(&selected_, &QAbstractItemModel::rowsInserted, this, changed);
  connect(&selected_, &QAbstractItemModel::rowsRemoved, this, changed);
  connect(&selected_, &QAbstractItemModel::rowsMoved, this, changed);
  connect(&selected_, &QAbstractItemModel::modelReset, this, changed);
  connect(&selected_, &QAbstractItemModel::layoutChanged, this, changed);
  connect(&selected_, &QAbstractItemModel::dataChanged, this, changed);
  // Both helpers must go before refresh(), which may rebuild at once and would otherwise use them
  // with the new list. They are made again when next needed.
  connect(&completeList, &QAbstractItemModel::modelReset, this, [this] {
    // The index the reasons came from has been replaced.
    matcher_.reset();
    cityIndex_.reset();
    refresh();
  });
  // Another selection leaves the scene as it is, so the highlight and the texts that depend on it
  // are enough.
  connect(&selection_, &QItemSelectionModel::selectionChanged, this, [this] { showHighlight(); });
  connect(view_, &MapView::pointerMoved, this, [this](QPointF position) { showPointer(position); });
  connect(view_, &MapView::pointerLeft, this, [this] { showPointer(std::nullopt); });
}

// Defined here because the header only declares CityMatcher and PointIndex, and the unique_ptr
// members need the complete types to delete them.
MapWindow::~MapWindow() = default;

// Makes the widgets and lays them out: the map on the left, the side panel on the right. The view
// comes first because the button for the whole map is connected to it. The lists stay empty until
// rebuild() fills them.
void MapWindow::createControls() {
  view_ = new MapView(this);
  view_->setObjectName(QStringLiteral("MapView"));
  describe(view_, kMapName, kMapDescription);

  summary_ = new QLabel(this);
  summary_->setObjectName(QStringLiteral("MapSummary"));
  summary_->setWordWrap(true);
  summary_->setAccessibleDescription(QString::fromUtf8(kSummaryDescription));

  pointerStatus_ = new QLabel(this);
  pointerStatus_->setObjectName(QStringLiteral("PointerStatus"));
  pointerStatus_->setWordWrap(true);
  pointerStatus_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  // Two lines are kept for the status with or without a text, so that the lists below
  // stay where they are while the pointer moves on and off the map.
  pointerStatus_->setMinimumHeight(2 * pointerStatus_->fontMetrics().lineSpacing());
  describe(pointerStatus_, kPointerName, kPointerDescription);

  auto *hint = new QLabel(QString::fromUtf8(kKeysHint), this);
  hint->setObjectName(QStringLiteral("MapKeys"));
  hint->setWordWrap(true);

  // Makes one list of the side panel with its caption and returns both, since the layout places
  // the label and the list separately.
  const auto sideList = [this](const char *objectName, const char *caption, const char *name, const char *description) {
    auto *label = new QLabel(QString::fromUtf8(caption), this);
    auto *list = new QListWidget(this);
    list->setObjectName(QString::fromLatin1(objectName));
    list->setSelectionMode(QAbstractItemView::SingleSelection);
    // A reason with its similar cities is longer than the panel is wide.
    list->setWordWrap(true);
    list->setTextElideMode(Qt::ElideNone);
    // Long lines are wrapped or shortened to the panel's width, so there is nothing to scroll
    // sideways to.
    list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    list->setSpacing(2);
    describe(list, name, description);
    label->setBuddy(list);
    return std::pair(label, list);
  };
  const auto [notFoundLabel, notFoundList] =
      sideList("NotFoundList", kNotFoundCaption, kNotFoundName, kNotFoundDescription);
  const auto [elsewhereLabel, elsewhereList] =
      sideList("ElsewhereList", kElsewhereCaption, kElsewhereName, kElsewhereDescription);
  notFoundList_ = notFoundList;
  elsewhereList_ = elsewhereList;
  const auto [nearestLabel, nearestList] = sideList("NearestList", kNearestCaption, kNearestName, kNearestDescription);
  nearestList_ = nearestList;
  // One line a city, its distance kept in view: a long name gives way in its middle
  // (the tooltip holds the whole line).
  nearestList_->setWordWrap(false);
  nearestList_->setTextElideMode(Qt::ElideMiddle);

  auto *wholeMap = new QPushButton(QString::fromUtf8(kWholeMapCaption), this);
  wholeMap->setObjectName(QStringLiteral("WholeMapButton"));
  wholeMap->setToolTip(QString::fromUtf8(kWholeMapToolTip));
  connect(wholeMap, &QPushButton::clicked, view_, &MapView::resetView);

  auto *save = new QPushButton(QString::fromUtf8(kSaveCaption), this);
  save->setObjectName(QStringLiteral("SavePictureButton"));
  save->setToolTip(QString::fromUtf8(kSaveToolTip));
  save->setAccessibleDescription(QString::fromUtf8(kSaveDescription));
  // Goes through run(), as Ctrl+S does, so that a failed save ends in the error box.
  connect(save, &QPushButton::clicked, this, [this] { run([this] { savePicture(); }); });

  auto *side = new QVBoxLayout;
  side->addWidget(summary_);
  side->addWidget(pointerStatus_);
  side->addWidget(notFoundLabel);
  // The three lists share the spare height of the panel in the proportion 2:1:2; the labels and
  // buttons have no stretch and take none of it.
  side->addWidget(notFoundList_, 2);
  side->addWidget(elsewhereLabel);
  side->addWidget(elsewhereList_, 1);
  side->addWidget(nearestLabel);
  side->addWidget(nearestList_, 2);
  side->addWidget(hint);
  side->addWidget(wholeMap);
  side->addWidget(save);

  auto *sidePanel = new QWidget(this);
  sidePanel->setLayout(side);
  // With the panel fixed, a wider window gives all its extra width to the map.
  sidePanel->setFixedWidth(kSidePanelWidth);
  side->setContentsMargins(0, 0, 0, 0);

  auto *layout = new QHBoxLayout(this);
  layout->addWidget(view_, 1);
  layout->addWidget(sidePanel);

  // Each call places its second widget after its first, so the chain is built from the front: map,
  // the three lists, then the two buttons. A widget added to the panel needs its place in this
  // chain.
  setTabOrder(view_, notFoundList_);
  setTabOrder(notFoundList_, elsewhereList_);
  setTabOrder(elsewhereList_, nearestList_);
  setTabOrder(nearestList_, wholeMap);
  setTabOrder(wholeMap, save);
  // The arrows, + and - work as soon as the window opens, without a click on the map first.
  view_->setFocus();
}

void MapWindow::createShortcuts() {
  // A shortcut of the window works whichever of its widgets has the focus.
  auto *save = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_S), this);
  connect(save, &QShortcut::activated, this, [this] { run([this] { savePicture(); }); });
  auto *close = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_W), this);
  connect(close, &QShortcut::activated, this, &QWidget::close);
}

template <class Handler>
void MapWindow::run(Handler handler) {
  // Exceptions must not travel through Qt's event loop, so what a handler throws is caught here.
  // Only types derived from std::exception are caught.
  try {
    handler();
  } catch (const std::exception &error) {
    dialogs_.showError(this, applicationTitle_, displayText(withFullStop(errorMessage(error))));
  }
}

void MapWindow::showEvent(QShowEvent *event) {
  // stale_ starts as true, so the first showing builds the scene. Later ones build it only if a
  // list changed while the window was hidden.
  if (stale_)
    rebuild();
  QWidget::showEvent(event);
}

void MapWindow::refresh() {
  // Set even when the window is hidden: many changes in that time then cost one rebuild at the
  // next showing.
  stale_ = true;
  if (isVisible())
    rebuild();
}

// Turns the selected list into a scene and spreads it: cities without a place on the map go into
// the two side lists, the counts into the summary, and the scene itself to the view.
void MapWindow::rebuild() {
  stale_ = false;
  // The records below are pointers into this list, so it must not change while they are in use.
  // They are in row order, which is why the row numbers in the scene also index `entries`.
  const std::vector<SelectedEntry> &entries = selected_.list().entries();
  std::vector<const TCityObj *> records;
  records.reserve(entries.size());
  for (const SelectedEntry &entry : entries)
    records.push_back(&entry.Record);
  MapScene scene = BuildMapScene(database_.List(), records);

  QStringList notFound;
  for (const std::size_t row : scene.NotFound)
    notFound.append(notFoundLine(row));
  fill(*notFoundList_, notFound);
  QStringList elsewhere;
  for (const std::size_t row : scene.Elsewhere) {
    const TCityObj &record = entries[row].Record;
    elsewhere.append(displayText(cityName(record) + " (" + FormatCoordinate(record.Lat, 0) + "," +
                                 FormatCoordinate(record.Long, 0) + ")"));
  }
  fill(*elsewhereList_, elsewhere);
  // For example "12 cities on the map, 1 not found, 0 elsewhere." The counts are read here because
  // the scene is moved away in the next step.
  summary_->setText(QStringLiteral("%1 on the map, %2 not found, %3 elsewhere.")
                        .arg(cities(scene.Drawn.size()))
                        .arg(scene.NotFound.size())
                        .arg(scene.Elsewhere.size()));
  view_->setScene(std::move(scene));
  // Comes after the new scene: rows may have shifted, and the nearest cities and the pointer's
  // distance depend on the entry now highlighted.
  showHighlight();
}

std::optional<std::size_t> MapWindow::highlightedRow() const {
  const QModelIndexList rows = selection_.selectedRows();
  // A selection may briefly point past the end of the list while rows are being removed; such a
  // row counts as none. With several rows selected, the first one reported is taken.
  if (rows.isEmpty() || static_cast<std::size_t>(rows.constFirst().row()) >= selected_.list().size())
    return std::nullopt;
  return static_cast<std::size_t>(rows.constFirst().row());
}

void MapWindow::showHighlight() {
  view_->setHighlightedRow(highlightedRow());
  showNearest();
  // The pointer has not moved, but the line names the highlighted city, so it is written again for
  // the last position.
  showPointer(pointer_);
}

// Writes one of three texts: the coordinates alone without a highlighted entry, the coordinates
// and a note for a city not found, or else the distance. Off the map the line is cleared.
void MapWindow::showPointer(std::optional<QPointF> position) {
  // Kept so that showHighlight() can repeat the line when the selection or the list changes under
  // a resting pointer.
  pointer_ = position;
  const std::optional<MapCoordinates> point = position ? view_->coordinatesAt(*position) : std::nullopt;
  if (!point) {
    pointerStatus_->clear();
    return;
  }
  const std::string where = FormatCoordinate(point->Lat, 0) + "," + FormatCoordinate(point->Long, 0);
  const std::optional<std::size_t> row = highlightedRow();
  if (!row) {
    pointerStatus_->setText(QStringLiteral("Pointer at %1.").arg(QString::fromStdString(where)));
    return;
  }
  const TCityObj &record = selected_.list()[*row].Record;
  // A distance from 0,0 would be measured from a point in the Gulf of Guinea, not from the city.
  if (notFound(record)) {
    pointerStatus_->setText(QStringLiteral("Pointer at %1; %2 was not found.")
                                .arg(QString::fromStdString(where), displayText(cityName(record))));
    return;
  }
  const double km =
      GeodesicKm(static_cast<double>(record.Lat), static_cast<double>(record.Long), point->Lat, point->Long);
  // One arg() call with all the values fills the marks in a single pass, so a "%2" inside a city's
  // name would not be taken for a mark.
  pointerStatus_->setText(
      QStringLiteral("%1 to %2: %3.")
          .arg(displayText(cityName(record)), QString::fromStdString(where), QString::fromStdString(kilometres(km))));
}

void MapWindow::showNearest() {
  // Cleared first, so that every early return below leaves an empty list and not the neighbours of
  // an earlier entry.
  nearestList_->clear();
  const std::optional<std::size_t> row = highlightedRow();
  if (!row || !isVisible())
    return;
  const TCityObj &record = selected_.list()[*row].Record;
  if (notFound(record))
    return;
  // The points are added in the order of the database's index, so the Item of a neighbour is also
  // its position in that index. Both must come from the same complete list, which is why a new one
  // drops cityIndex_.
  if (!cityIndex_) {
    std::vector<GeoPoint> points;
    points.reserve(database_.Index().size());
    for (const CityIndexEntry &entry : database_.Index())
      points.push_back({static_cast<double>(entry.Lat()), static_cast<double>(entry.Long())});
    cityIndex_ = std::make_unique<PointIndex>(points);
  }
  // Made in the form of the index's keys, to recognise the highlighted city among its own
  // neighbours.
  const std::string ownKey = CityKey(record.City, record.StateId);
  // One more than shown, for the entry's own city.
  const std::vector<Neighbour> nearest =
      cityIndex_->Nearest({static_cast<double>(record.Lat), static_cast<double>(record.Long)}, kNearestCount + 1);
  QStringList lines;
  for (const Neighbour &city : nearest) {
    // A different city at the very same point is not skipped: it is listed with 0.0 km.
    const CityIndexEntry &found = database_.Index()[city.Item];
    // The entry's own city, as the lookup found it: its key compares equal.
    if (city.Km == 0 && database_.Order().Compare(database_.Index()[city.Item].Key(), ownKey) == 0)
      continue;
    // Eleven neighbours were asked for. If the entry's own city was among them, ten remain; if
    // not, the eleventh is dropped here.
    if (static_cast<std::size_t>(lines.size()) == kNearestCount)
      break;
    lines.append(displayText(cityName(found)) + QString::fromUtf8(" \u2014 ") +
                 QString::fromStdString(kilometres(city.Km)));
  }
  // The tooltips set by fill() hold the whole line, of which the list may show only a shortened
  // form.
  fill(*nearestList_, lines);
}

QString MapWindow::notFoundLine(std::size_t row) const {
  // Made once and used for all later rows until a new complete list drops it, so reasonDetails_ is
  // not asked for every line. The function may be empty, and calling it then would throw; the
  // matcher gets a null pointer instead.
  if (!matcher_)
    matcher_ = std::make_unique<CityMatcher>(database_.Index(), database_.Order(),
                                             reasonDetails_ ? reasonDetails_() : nullptr, MatchMode::kExact);
  const TCityObj &record = selected_.list()[row].Record;
  // A city of the database whose own zip codes lie at 0,0 is found, but at no location.
  if (FindCityPosition(database_.Index(), database_.Order(), CityKey(record.City, record.StateId)))
    return displayText(cityName(record) + ": found at 0,0 in the database (suspect)");
  // Reached only when the key is not in the index; the matcher then words the reason, which
  // follows the name after a colon.
  return displayText(cityName(record) + ": " + matcher_->ExplainMiss(record.City, record.StateId));
}

void MapWindow::savePicture() {
  // The first proposal is map.png in the folder of the dialogs' open file name; later ones repeat
  // the name chosen last.
  const QString proposed =
      lastPicture_.isEmpty() ? folderOfPath(dialogs_.openFileName()) + QLatin1String(kDefaultPicture) : lastPicture_;
  const std::optional<QString> chosen = dialogs_.executeSave(this, folderOfPath(proposed), proposed);
  if (!chosen)
    return;
  // Remembered before the suffix is checked and the file written, so after an error the dialog
  // proposes the same name again, ready to be corrected.
  lastPicture_ = *chosen;
  const std::string path = localPath(*chosen);
  // The save dialog adds no suffix, so this is a name the user typed; the painter's own
  // message for it is worded for the companion's "zetrovan-cli: ..." lines.
  if (!MapPictureFormatOf(path))
    throw std::invalid_argument("A map picture is saved as .png or .svg, not as '" + path + "'");
  // Size, scene, style and viewport all come from the view, so the picture has the zoom, centre
  // and highlight seen on the screen. The focus frame is not among them: MapView paints it
  // separately. An error thrown here reaches the user through run().
  SaveMapPicture(path, view_->size(), view_->scene(), view_->style(), view_->viewport(), fileOps_);
}

} // namespace zetrovan
