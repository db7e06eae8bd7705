// The main window: its controls, the start-up load and the handlers of the user's clicks.
#include "app/tform1.h"

#include <QCoreApplication>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QEvent>
#include <QFont>
#include <QFrame>
#include <QGuiApplication>
#include <QLabel>
#include <QMimeData>
#include <QProgressBar>
#include <QScopeGuard>
#include <QScreen>
#include <QShortcut>
#include <algorithm>
#include <exception>
#include <filesystem>
#include <span>
#include <string>
#include <tuple>
#include <utility>

#include "app/about.h"
#include "app/apptext.h"
#include "app/citylistview.h"
#include "app/completelistmodel.h"
#include "app/describe.h"
#include "app/linklabel.h"
#include "app/mapwindow.h"
#include "app/memobox.h"
#include "app/paths.h"
#include "app/pressable.h"
#include "app/progressbarsink.h"
#include "app/selectedlistmodel.h"
#include "model/coordinate.h"
#include "selection/citylist.h"
#include "selection/coordinatesfile.h"
#include "settings/profile.h"
#include "sheet/droppedfile.h"
#include "textio/linereader.h"

namespace zetrovan {
namespace {

constexpr auto kCaption = "Zetrovan V2.0";
constexpr auto kLinkCaption = "Zetrovan project \u2014 user guide";
constexpr int kClientWidth = 777;
constexpr int kClientHeight = 563;
constexpr int kLinkHeight = 22;
constexpr int kRowHeight = 14;

/// The progress of a load that shows none.
class NoProgress : public ProgressSink {
public:
  void Report(int) override {}
};

constexpr std::string_view kSection = "Files";
constexpr std::string_view kDatabaseKey = "InFile";
constexpr std::string_view kDefaultDatabase = "free-zipcode-database-abbreviated.csv";
constexpr std::string_view kCityListKey = "InCityFile";
constexpr std::string_view kDefaultCityList = "CityList.txt";
constexpr auto kDatabaseDialogTitle = "Select Zipcode Database file";
constexpr auto kCityListDialogTitle = "Select a file of city/state-id records to have coordinates added";

// The fixed lines of the memo boxes.
constexpr const char *kMemo1Lines[] = {"Click here to load a list ", "of cities to have lat/long ",
                                       "coordinates assigned ", "or updated.   "};
constexpr const char *kMemo2Lines[] = {"Click here to save selected ", "cities list."};
constexpr const char *kMemo3Lines[] = {"Click a line in the complete ",
                                       "list of cities (left side) to add ",
                                       "it to the selected cities list ",
                                       "(right side).",
                                       "",
                                       "Selected  a line in the right ",
                                       "side cities list and press Del ",
                                       "key to remove it from the list."};
constexpr const char *kMemo4Lines[] = {"Complete list of city locations derived from U.S. ", "zip code files"};
constexpr const char *kMemo5Lines[] = {"Selected records containing (city, state-",
                                       "id, latitude, longitude) records  to save."};

constexpr QColor kLightGreen(191, 249, 200);
constexpr QColor kPaleYellow(255, 255, 221);
// The boxes' fixed backgrounds are light, so their text is fixed too: the
// theme's text colour is white under a dark scheme. The link's blue text gets
// the light button face it was chosen for.
constexpr QColor kMemoText(0, 0, 0);
constexpr QColor kLinkBlue(0, 0, 255);
constexpr QColor kLinkBackground(240, 240, 240);

// What the keyboard and assistive tools are told; the shortcuts are TForm1's.
constexpr auto kMemo1Name = "Load a list of cities";
constexpr auto kMemo1Description =
    "Opens a city list file and adds its cities to the selected list with their coordinates (Ctrl+O)";
constexpr auto kMemo1ToolTip = "Load a list of cities (Ctrl+O, or Enter or Space here)";
constexpr auto kMemo2Name = "Save selected cities";
constexpr auto kMemo2Description = "Saves the selected list as a coordinates file (Ctrl+S)";
constexpr auto kMemo2ToolTip = "Save the selected cities (Ctrl+S, or Enter or Space here)";
constexpr auto kLinkDescription = "Opens the user guide (F1); About Zetrovan: Shift+F1";
constexpr auto kLinkToolTip = "Open the user guide (F1)\nAbout Zetrovan (Shift+F1)";
constexpr auto kInListBoxName = "Complete list of cities";
constexpr auto kInListBoxDescription = "Every city of the database with its mean latitude and longitude; "
                                       "choosing one adds it to the selected cities";
constexpr auto kCityLocListBoxName = "Selected cities";
constexpr auto kCityLocListBoxDescription = "The cities to save, with their coordinates; choosing one, or "
                                            "pressing Del, asks whether to delete it";
constexpr auto kProgressBar1Name = "Loading the zip-code database";
constexpr auto kProgressBar1Description = "How much of the zip-code database has been read";
constexpr auto kLabel2Description = "The number of cities in the complete list";
constexpr auto kAboutTitle = "About Zetrovan";
constexpr auto kGuideNotOpened = "The user guide could not be opened: no web browser or program to open it "
                                 "(such as xdg-open) was found.\n\nOpen it in a browser from here:\n%1";

QFont arial(int pixelSize, bool bold = false, bool underline = false) {
  QFont font(QStringLiteral("Arial"));
  font.setPixelSize(pixelSize);
  font.setBold(bold);
  font.setUnderline(underline);
  return font;
}

void setColour(QWidget *widget, QPalette::ColorRole role, const QColor &colour) {
  QPalette palette = widget->palette();
  palette.setColor(role, colour);
  widget->setPalette(palette);
}

/// The database the start-up load takes when the settings name none: the
/// bundled one in `databaseFolder` where the program has that folder (the
/// installed program), else the bare name, found in the current folder.
std::string defaultDatabase(const QString &databaseFolder) {
  if (databaseFolder.isEmpty())
    return std::string(kDefaultDatabase);
  return localPath(QDir(databaseFolder).filePath(QString::fromUtf8(kDefaultDatabase)));
}

} // namespace

TForm1::TForm1(std::unique_ptr<Dialogs> dialogs, QString settingsPath, QString databaseFolder, FileOps &fileOps,
               QWidget *parent)
    : QWidget(parent), dialogs_(std::move(dialogs)), settingsPath_(std::move(settingsPath)),
      databaseFolder_(std::move(databaseFolder)), fileOps_(fileOps),
      applicationTitle_(zetrovan::applicationTitle(QCoreApplication::applicationFilePath())),
      database_(KeyOrder::ForUserLocale()) {
  RefreshDecimalSeparator();
  installPressableAccessibility();
  setObjectName(QStringLiteral("Form1"));
  setWindowTitle(QString::fromUtf8(kCaption));
  setFont(arial(11));
  setColour(this, QPalette::Window, palette().color(QPalette::Button));
  setFixedSize(kClientWidth, kClientHeight);
  createControls();
  createShortcuts();
  inListBox_->setFocus();
  setAcceptDrops(true);
}

// The map refers to the lists and the database, which go before the children do.
TForm1::~TForm1() { delete mapWindow_; }

void TForm1::createControls() {
  // Creation order is stacking order: a later control lies above an earlier one.
  auto *staticText1 = new LinkLabel(QString::fromUtf8(kLinkCaption), this);
  staticText1->setObjectName(QStringLiteral("StaticText1"));
  staticText1->setGeometry(0, kClientHeight - kLinkHeight, kClientWidth, kLinkHeight);
  staticText1->setAlignment(Qt::AlignCenter);
  staticText1->setFont(arial(15, true, true));
  setColour(staticText1, QPalette::WindowText, kLinkBlue);
  setColour(staticText1, QPalette::Window, kLinkBackground);
  staticText1->setAutoFillBackground(true);
  staticText1->setToolTip(QString::fromUtf8(kLinkToolTip));
  describe(staticText1, kLinkCaption, kLinkDescription);
  connect(staticText1, &LinkLabel::clicked, this, [this] { run([this] { StaticText1Click(); }); });

  auto *panel1 = new QFrame(this);
  panel1->setObjectName(QStringLiteral("Panel1"));
  panel1->setGeometry(0, 0, kClientWidth, kClientHeight - kLinkHeight);
  panel1->setFrameStyle(QFrame::Panel | QFrame::Raised);

  label2_ = new QLabel(QStringLiteral("Zip file contains 0 records"), panel1);
  label2_->setObjectName(QStringLiteral("Label2"));
  label2_->setGeometry(40, 504, 148, 16);
  label2_->setFont(arial(13));
  // Named by its text, which holds the count.
  describe(label2_, nullptr, kLabel2Description);

  panel2_ = new QFrame(panel1);
  panel2_->setObjectName(QStringLiteral("Panel2"));
  panel2_->setGeometry(296, 56, 217, 441);
  panel2_->setFrameStyle(QFrame::Panel | QFrame::Raised);
  panel2_->setAutoFillBackground(true);

  auto *label1 = new QLabel(QStringLiteral("Please wait while city zip file is loaded"), panel2_);
  label1->setObjectName(QStringLiteral("Label1"));
  label1->setGeometry(40, 24, 169, 41);
  label1->setFont(arial(13));
  label1->setWordWrap(true);
  label1->setAlignment(Qt::AlignLeft | Qt::AlignTop);

  progressBar1_ = new QProgressBar(panel2_);
  progressBar1_->setObjectName(QStringLiteral("ProgressBar1"));
  progressBar1_->setGeometry(8, 88, 201, 17);
  progressBar1_->setRange(0, 100);
  progressBar1_->setValue(0);
  progressBar1_->setTextVisible(false);
  describe(progressBar1_, kProgressBar1Name, kProgressBar1Description);

  completeModel_ = new CompleteListModel(database_.List(), this);
  inListBox_ = new CityListView(kRowHeight, panel1);
  inListBox_->setObjectName(QStringLiteral("InListBox"));
  inListBox_->setGeometry(8, 56, 289, 433);
  inListBox_->setSelectionMode(QAbstractItemView::ExtendedSelection);
  inListBox_->setModel(completeModel_);
  describe(inListBox_, kInListBoxName, kInListBoxDescription);
  connect(inListBox_, &CityListView::userSelected, this, [this] { run([this] { InListBoxClick(); }); });

  selectedModel_ = new SelectedListModel(this);
  cityLocListBox_ = new CityListView(kRowHeight, panel1);
  cityLocListBox_->setObjectName(QStringLiteral("CityLocListBox"));
  cityLocListBox_->setGeometry(512, 56, 249, 425);
  cityLocListBox_->setSelectionMode(QAbstractItemView::SingleSelection);
  cityLocListBox_->setModel(selectedModel_);
  describe(cityLocListBox_, kCityLocListBoxName, kCityLocListBoxDescription);
  connect(cityLocListBox_, &CityListView::userSelected, this, [this] { run([this] { CityLocListBoxClick(); }); });
  connect(cityLocListBox_, &CityListView::deletePressed, this, [this] { run([this] { CityLocListBoxKeyDown(); }); });

  const auto memo = [panel1](const char *name, std::span<const char *const> lines, MemoBox::Edge edge, QRect geometry,
                             const QColor &colour) {
    QStringList texts;
    for (const char *line : lines)
      texts.append(QString::fromLatin1(line));
    auto *box = new MemoBox(texts, edge, panel1);
    box->setObjectName(QString::fromLatin1(name));
    box->setGeometry(geometry);
    box->setFont(arial(13));
    box->setTabChangesFocus(true);
    setColour(box, QPalette::Base, colour);
    setColour(box, QPalette::Text, kMemoText);
    return box;
  };
  auto *memo1 = memo("Memo1", kMemo1Lines, MemoBox::Edge::SoftBevel, {328, 56, 145, 73}, kLightGreen);
  auto *memo2 = memo("Memo2", kMemo2Lines, MemoBox::Edge::SoftBevel, {320, 440, 169, 41}, kLightGreen);
  auto *memo3 = memo("Memo3", kMemo3Lines, MemoBox::Edge::Border, {312, 184, 185, 153}, kPaleYellow);
  auto *memo4 = memo("Memo4", kMemo4Lines, MemoBox::Edge::Border, {8, 8, 289, 41}, kPaleYellow);
  auto *memo5 = memo("Memo5", kMemo5Lines, MemoBox::Edge::Border, {512, 8, 249, 41}, kPaleYellow);
  for (auto [box, name, description, toolTip] : {std::tuple(memo1, kMemo1Name, kMemo1Description, kMemo1ToolTip),
                                                 std::tuple(memo2, kMemo2Name, kMemo2Description, kMemo2ToolTip)}) {
    box->setButton(true);
    box->setToolTip(QString::fromUtf8(toolTip));
    describe(box, name, description);
  }
  connect(memo1, &MemoBox::clicked, this, [this] { run([this] { Memo1Click(); }); });
  connect(memo2, &MemoBox::clicked, this, [this] { run([this] { Memo2Click(); }); });

  // Panel2 (4) holds only the progress bar, which takes no focus.
  setTabOrder(inListBox_, cityLocListBox_);
  setTabOrder(cityLocListBox_, memo1);
  setTabOrder(memo1, memo2);
  setTabOrder(memo2, memo3);
  setTabOrder(memo3, memo4);
  setTabOrder(memo4, memo5);
  // The link comes first in the window, before Panel1 and all in it.
  setTabOrder(memo5, staticText1);
  setTabOrder(staticText1, inListBox_);
}

void TForm1::createShortcuts() {
  const auto shortcut = [this](QKeySequence keys, auto handler) {
    auto *shortcut = new QShortcut(keys, this);
    connect(shortcut, &QShortcut::activated, this, [this, handler] { run([this, handler] { (this->*handler)(); }); });
  };
  shortcut(QKeySequence(Qt::CTRL | Qt::Key_O), &TForm1::Memo1Click);
  shortcut(QKeySequence(Qt::CTRL | Qt::Key_S), &TForm1::Memo2Click);
  shortcut(QKeySequence(Qt::Key_F1), &TForm1::StaticText1Click);
  shortcut(QKeySequence(Qt::SHIFT | Qt::Key_F1), &TForm1::aboutBox);
  // As the close box does.
  shortcut(QKeySequence(Qt::CTRL | Qt::Key_Q), &TForm1::closeWindow);
  shortcut(QKeySequence(Qt::CTRL | Qt::Key_M), &TForm1::showMap);
}

template <class Handler>
void TForm1::run(Handler handler) {
  try {
    handler();
  } catch (const std::exception &error) {
    dialogs_->showError(this, applicationTitle_, displayText(withFullStop(errorMessage(error))));
  }
}

bool TForm1::event(QEvent *event) {
  const bool handled = QWidget::event(event);
  // Set before the load starts: closing the open dialog activates the window again.
  if (event->type() == QEvent::WindowActivate && !activated_) {
    activated_ = true;
    run([this] { FormActivate(); });
  }
  return handled;
}

void TForm1::changeEvent(QEvent *event) {
  if (event->type() == QEvent::LocaleChange)
    RefreshDecimalSeparator();
  QWidget::changeEvent(event);
}

void TForm1::showEvent(QShowEvent *event) {
  if (!centred_) {
    centred_ = true;
    if (const QScreen *screen = QGuiApplication::primaryScreen()) {
      // Not QStyle::alignedRect: it halves both widths before subtracting,
      // which puts an odd-sized window on an even screen one pixel further
      // right and down, and it lets a window larger than the screen start
      // above and left of it.
      const QRect area = screen->geometry();
      const QSize size = frameGeometry().size();
      move(area.x() + std::max(0, (area.width() - size.width()) / 2),
           area.y() + std::max(0, (area.height() - size.height()) / 2));
    }
  }
  QWidget::showEvent(event);
}

void TForm1::FormActivate() {
  ProfileFile settings(localPath(settingsPath_), fileOps_);
  database_.Clear();
  std::string path(settings.ReadString(kSection, kDatabaseKey, defaultDatabase(databaseFolder_)));
  if (!fileExists(path) && dialogs_->executeOpen(this, QString::fromUtf8(kDatabaseDialogTitle), databaseFolder_))
    path = localPath(dialogs_->openFileName());

  const auto cleanUp = qScopeGuard([&] {
    completeModel_->refresh();
    showCityCount();
    panel2_->hide();
  });
  if (!fileExists(path))
    return;
  panel2_->raise();
  // Stored before the file is read: a failed store means no load.
  settings.WriteString(kSection, kDatabaseKey, path);
  LineReader file(path, fileOps_);
  // Draws the window with the wait panel on top and handles input already
  // waiting; nothing else is processed until the load ends.
  QCoreApplication::processEvents();
  ProgressBarSink progress(*progressBar1_);
  database_ = LoadZipDatabase(file, database_.Order(), progress);
  loadedDatabase_ = {path, FileStamp(path)};
}

TForm1::LoadedFile::Stamp TForm1::FileStamp(const std::string &path) {
  std::error_code error;
  const auto size = std::filesystem::file_size(path, error);
  const auto time = std::filesystem::last_write_time(path, error);
  if (error)
    return std::nullopt;
  return std::pair{size, time};
}

const LoadDetails *TForm1::reasonDetails() {
  // Gathered on the map's first city not found rather than in the start-up load, which
  // they would slow by a third on a large database; and only from the file as it was loaded.
  if (!reasonDetailsAsked_) {
    reasonDetailsAsked_ = true;
    try {
      if (!loadedDatabase_.Path.empty() && loadedDatabase_.When &&
          FileStamp(loadedDatabase_.Path) == loadedDatabase_.When) {
        LineReader file(loadedDatabase_.Path, fileOps_);
        NoProgress quiet;
        LoadOptions options;
        options.WantNonStandardKeys = true;
        ZipDatabase again = LoadZipDatabase(file, database_.Order(), quiet, options);
        if (again.Index().size() == database_.Index().size())
          reasonDetails_ = again.TakeDetails();
      }
    } catch (const std::exception &) {
      // The reasons are given without the non-standard keys: they are an explanation, not data.
    }
  }
  return reasonDetails_ ? &*reasonDetails_ : nullptr;
}

void TForm1::showCityCount() {
  label2_->setText(QStringLiteral("Zip code list contains %1 cities.").arg(completeModel_->rowCount()));
  // The label grows with its text, as the count does not fit its first width.
  label2_->resize(label2_->sizeHint().width(), label2_->height());
}

void TForm1::InListBoxClick() {
  const QModelIndex current = inListBox_->currentIndex();
  if (completeModel_->rowCount() == 0 || !current.isValid())
    return;
  selectedModel_->addOrUpdate(completeModel_->recordAt(current.row()));
}

void TForm1::CityLocListBoxClick() { offerToDeleteSelected(); }

void TForm1::CityLocListBoxKeyDown() { offerToDeleteSelected(); }

void TForm1::offerToDeleteSelected() {
  const auto selectedRow = [this] {
    const QModelIndexList rows = cityLocListBox_->selectionModel()->selectedRows();
    return rows.isEmpty() ? -1 : rows.constFirst().row();
  };
  const int row = selectedRow();
  if (row < 0)
    return;
  const TCityObj &city = selectedModel_->entryAt(row).Record;
  const std::string question = "Delete " + city.City + " " + city.StateId + "?";
  if (!dialogs_->confirm(this, QStringLiteral("Confirm"), displayText(question)))
    return;
  const int answeredRow = selectedRow();
  if (answeredRow < 0)
    return;
  selectedModel_->remove(answeredRow);
  // No entry stays selected after a deletion, not even the one that moved
  // up into the deleted row.
  cityLocListBox_->clearSelection();
}

void TForm1::Memo1Click() {
  ProfileFile settings(localPath(settingsPath_), fileOps_);
  std::string name(settings.ReadString(kSection, kCityListKey, kDefaultCityList));
  dialogs_->setOpenFileName(displayPath(name));
  // A cancel keeps the name from the settings, and that file is still loaded.
  if (dialogs_->executeOpen(this, QString::fromUtf8(kCityListDialogTitle)))
    name = localPath(dialogs_->openFileName());
  if (!fileExists(name))
    return;
  settings.WriteString(kSection, kCityListKey, name);
  loadCityList(name);
}

void TForm1::loadCityList(const std::string &name) {
  // One step, as before, with no other event handled meanwhile; the pointer
  // says the window is busy until the list is in, or the load has failed.
  QGuiApplication::setOverrideCursor(Qt::WaitCursor);
  const auto restoreCursor = qScopeGuard([] { QGuiApplication::restoreOverrideCursor(); });
  LineReader file(name, fileOps_);
  selectedModel_->appendWith(
      [&](SelectedList &list) { ReadCityList(file, database_.Index(), database_.Order(), list); });
}

namespace {

/// The one local file that `data` carries; empty for none or several.
QString droppedFile(const QMimeData *data) {
  if (data == nullptr || !data->hasUrls() || data->urls().size() != 1 || !data->urls().constFirst().isLocalFile())
    return {};
  return data->urls().constFirst().toLocalFile();
}

} // namespace

void TForm1::dragEnterEvent(QDragEnterEvent *event) {
  if (!droppedFile(event->mimeData()).isEmpty())
    event->acceptProposedAction();
}

void TForm1::dropEvent(QDropEvent *event) {
  const QString path = droppedFile(event->mimeData());
  if (path.isEmpty())
    return;
  event->acceptProposedAction();
  run([this, path] { FormDragDrop(path); });
}

void TForm1::FormDragDrop(const QString &path) {
  const std::string name = localPath(path);
  // As Ctrl+O takes only a regular file: a pipe or a device dropped here
  // would block the window on its first read or never end. A name that is
  // missing or a folder goes on to the error its opening gives.
  std::error_code error;
  const std::filesystem::file_status status = std::filesystem::status(name, error);
  if (std::filesystem::exists(status) && !std::filesystem::is_regular_file(status) &&
      !std::filesystem::is_directory(status))
    return;
  {
    LineReader probe(name, fileOps_);
    if (ClassifyDroppedFile(probe) == DroppedFileKind::kZipDatabase) {
      dialogs_->showError(this, applicationTitle_,
                          displayText(name + " is a zip-code database. Drop a list of cities here; the database is "
                                             "loaded once, when the program starts."));
      return;
    }
  }
  ProfileFile settings(localPath(settingsPath_), fileOps_);
  settings.WriteString(kSection, kCityListKey, name);
  // The save dialog proposes the list last loaded, as after Memo1Click.
  dialogs_->setOpenFileName(displayPath(name));
  loadCityList(name);
}

void TForm1::Memo2Click() {
  const QString proposed = dialogs_->openFileName();
  const std::optional<QString> chosen = dialogs_->executeSave(this, folderOfPath(proposed), proposed);
  if (!chosen)
    return;
  SaveSelectedList(selectedModel_->list(), localPath(*chosen), fileOps_);
}

void TForm1::StaticText1Click() {
  const QUrl guide = userGuideUrl();
  if (dialogs_->openUrl(guide))
    return;
  const QString where = guide.isLocalFile() ? guide.toLocalFile() : guide.toString();
  dialogs_->showNotice(this, applicationTitle_, QString::fromUtf8(kGuideNotOpened).arg(where));
}

void TForm1::aboutBox() { dialogs_->showAbout(this, QString::fromUtf8(kAboutTitle), aboutText(), licenceText()); }

void TForm1::closeWindow() { close(); }

void TForm1::showMap() {
  if (mapWindow_ == nullptr)
    mapWindow_ = new MapWindow(
        database_, [this] { return reasonDetails(); }, *completeModel_, *selectedModel_,
        *cityLocListBox_->selectionModel(), *dialogs_, applicationTitle_, fileOps_, this);
  // A minimised map comes back as it was before.
  mapWindow_->setWindowState(mapWindow_->windowState() & ~Qt::WindowMinimized);
  mapWindow_->show();
  mapWindow_->raise();
  mapWindow_->activateWindow();
}

} // namespace zetrovan
