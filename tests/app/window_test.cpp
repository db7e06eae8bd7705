// Tests of the main window: its layout, the start-up load, error boxes, titles and the link label.
#include <QFrame>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QScopeGuard>
#include <QScreen>
#include <QStandardPaths>
#include <QtTest>
#include <clocale>
#include <cstdlib>

#include "app/apptext.h"
#include "app/paths.h"
#include "model/coordinate.h"
#include "windowtesting.h"

using namespace zetrovan;
using namespace zetrovan::testing;

namespace {

// The expected Base colours of the memos in layout_data(): light green marks the two whose text
// starts with "Click here", pale yellow the three others. QCOMPARE matches them exactly, so a
// shade off by one fails.
const QColor kLightGreen(191, 249, 200);
const QColor kPaleYellow(255, 255, 221);

// Builds the text a memo is expected to hold. The lines are joined by a newline with none at the
// end, which is how QPlainTextEdit::toPlainText() separates its blocks. Blanks at the end of a
// line are part of the comparison.
QString memoText(std::initializer_list<const char *> lines) {
  QStringList joined;
  for (const char *line : lines)
    joined.append(QString::fromLatin1(line));
  return joined.join(u'\n');
}

// Gives layout() one way to read the text of widgets of different types. Panels, lists and the
// progress bar fall through to a null string, which compares equal to the QString() in their rows.
QString textOf(const QWidget *widget) {
  if (const auto *label = qobject_cast<const QLabel *>(widget))
    return label->text();
  if (const auto *memo = qobject_cast<const QPlainTextEdit *>(widget))
    return memo->toPlainText();
  return QString();
}

} // namespace

// Qt Test runs the private slots in the order declared here and calls a test once for each row of
// the slot with the same name plus "_data". The window tests each build their own WindowUnderTest,
// which has its own folder, settings path and recorded dialogs. What the tests share is the
// process itself: the current folder, the environment and the decimal separator. A test that
// changes one of these has to put it back, or the later tests start from a different state.
class WindowTest : public QObject {
  Q_OBJECT

private slots:
  // Qt Test calls this once, before the first test. If the QVERIFY fails, no test is run.
  void initTestCase() {
    QCoreApplication::setApplicationName(QStringLiteral("zetrovan"));
    // A current folder without a database of the default name, wherever the tests are run from.
    QVERIFY(QDir::setCurrent(workFolder_.path()));
  }

  void layout_data();
  void layout();
  void windowAndLists();
  void centredAtFirstShowingOnly();

  void startUpLoadsTheDatabaseNamedInTheSettings();
  void startUpTakesTheDefaultNameFromTheCurrentFolder();
  void startUpDefaultsToTheBundledDatabase_data();
  void startUpDefaultsToTheBundledDatabase();
  void startUpAsksForAMissingDatabase_data();
  void startUpAsksForAMissingDatabase();
  void startUpRaisesThePanelAndStoresThePathBeforeReading();
  void startUpRunsOnlyOnce();
  void startUpErrorsAreShownAfterTheCleanUp_data();
  void startUpErrorsAreShownAfterTheCleanUp();
  void startUpTakesAFolderForAMissingDatabase();
  void startUpWithReadOnlySettings_data();
  void startUpWithReadOnlySettings();
  void startUpReportsADatabaseRemovedBeforeItIsOpened();
  void namesShowReadablyInEitherEncoding();

  void applicationTitle_data();
  void applicationTitle();
  void fullStop_data();
  void fullStop();

  void linkLabelOpensTheUserGuide();
  void userGuideAddress_data();
  void userGuideAddress();
  void databaseFolderOfTheProgram_data();
  void databaseFolderOfTheProgram();
  void settingsFileLocation();
  void decimalSeparatorFollowsALocaleChange();

private:
  // It is the current folder for the whole run, so it has to live as long as the test object. A
  // file of the default database name left in it could be picked up by a later start-up.
  QTemporaryDir workFolder_;
};

// The tag of each row is the object name of a widget, and layout() finds the widget by it, so a
// renamed widget needs its row renamed too. Geometry is relative to the parent in the first
// column. The value -1 in an int column means that the widget has nothing to compare there.
void WindowTest::layout_data() {
  QTest::addColumn<QString>("parent");
  QTest::addColumn<QRect>("geometry");
  QTest::addColumn<int>("pixelSize");
  QTest::addColumn<bool>("bold");
  QTest::addColumn<bool>("underline");
  QTest::addColumn<QString>("text");
  QTest::addColumn<int>("colourRole");
  QTest::addColumn<QColor>("colour");
  QTest::addColumn<int>("frameShape"); // -1: not a frame
  // Place in the Tab chain from InListBox, -1 for controls that take no
  // focus. The tab order in Panel1 is InListBox 0, CityLocListBox 1, Memo1 2,
  // Memo2 3, Panel2 4 (nothing in it takes the focus), Memo3 5, Memo4 6,
  // Memo5 7; the link comes before Panel1 in the window, so Tab reaches it
  // after Memo5 and goes on to InListBox.
  QTest::addColumn<int>("tabChain");

  const QString form = QStringLiteral("Form1");
  const QString panel1 = QStringLiteral("Panel1");
  const QString panel2 = QStringLiteral("Panel2");
  // These are ints and not enumerators because a test row checks the type of each streamed value
  // against its column, and these columns are declared as int.
  const int none = -1;
  const int base = QPalette::Base;
  const int noFrame = QFrame::NoFrame;
  const int panel = QFrame::Panel;
  const int border = QFrame::StyledPanel;

  // The label starts at y 541, right below Panel1 with its height of 541, and 541 + 22 gives the
  // window height of 563 checked in windowAndLists(). Its blue is compared under WindowText, the
  // role a label draws its text with, while the memos are compared under Base.
  QTest::newRow("StaticText1") << form << QRect(0, 541, 777, 22) << 15 << true << true
                               << QString::fromUtf8("Zetrovan project \u2014 user guide") << int(QPalette::WindowText)
                               << QColor(0, 0, 255) << noFrame << 7;
  QTest::newRow("Panel1") << form << QRect(0, 0, 777, 541) << 11 << false << false << QString() << none << QColor()
                          << panel << -1;
  QTest::newRow("Label2") << panel1 << QRect(40, 504, 148, 16) << 13 << false << false
                          << QStringLiteral("Zip file contains 0 records") << none << QColor() << noFrame << -1;
  // The panel covers x 296 to 512 and y 56 to 496 of Panel1, and Memo1, Memo2 and Memo3 lie wholly
  // inside that area. Which of them can be seen therefore depends on the stacking order, which
  // windowAndLists() and startUpRaisesThePanelAndStoresThePathBeforeReading() check.
  QTest::newRow("Panel2") << panel1 << QRect(296, 56, 217, 441) << 11 << false << false << QString() << none << QColor()
                          << panel << -1;
  // The position counts from Panel2: 40, 24 here is 336, 80 in Panel1.
  QTest::newRow("Label1") << panel2 << QRect(40, 24, 169, 41) << 13 << false << false
                          << QStringLiteral("Please wait while city zip file is loaded") << none << QColor() << noFrame
                          << -1;
  // QProgressBar is not derived from QFrame, so the frame shape is -1 and layout() skips that
  // check.
  QTest::newRow("ProgressBar1") << panel2 << QRect(8, 88, 201, 17) << 11 << false << false << QString() << none
                                << QColor() << none << -1;
  QTest::newRow("InListBox") << panel1 << QRect(8, 56, 289, 433) << 11 << false << false << QString() << none
                             << QColor() << border << 0;
  QTest::newRow("CityLocListBox") << panel1 << QRect(512, 56, 249, 425) << 11 << false << false << QString() << none
                                  << QColor() << border << 1;
  QTest::newRow("Memo1") << panel1 << QRect(328, 56, 145, 73) << 13 << false << false
                         << memoText({"Click here to load a list ", "of cities to have lat/long ",
                                      "coordinates assigned ", "or updated.   "})
                         << base << kLightGreen << noFrame << 2;
  QTest::newRow("Memo2") << panel1 << QRect(320, 440, 169, 41) << 13 << false << false
                         << memoText({"Click here to save selected ", "cities list."}) << base << kLightGreen << noFrame
                         << 3;
  QTest::newRow("Memo3") << panel1 << QRect(312, 184, 185, 153) << 13 << false << false
                         << memoText({"Click a line in the complete ", "list of cities (left side) to add ",
                                      "it to the selected cities list ", "(right side).", "",
                                      "Selected  a line in the right ", "side cities list and press Del ",
                                      "key to remove it from the list."})
                         << base << kPaleYellow << border << 4;
  QTest::newRow("Memo4") << panel1 << QRect(8, 8, 289, 41) << 13 << false << false
                         << memoText({"Complete list of city locations derived from U.S. ", "zip code files"}) << base
                         << kPaleYellow << border << 5;
  QTest::newRow("Memo5") << panel1 << QRect(512, 8, 249, 41) << 13 << false << false
                         << memoText({"Selected records containing (city, state-",
                                      "id, latitude, longitude) records  to save."})
                         << base << kPaleYellow << border << 6;
}

// Checks one widget per row in a new window. It calls create() without start(), so the captions
// are those from before a load: Label2 still reads "Zip file contains 0 records", which the
// start-up replaces by "Zip code list contains N cities."
void WindowTest::layout() {
  QFETCH(QString, parent);
  QFETCH(QRect, geometry);
  QFETCH(int, pixelSize);
  QFETCH(bool, bold);
  QFETCH(bool, underline);
  QFETCH(QString, text);
  QFETCH(int, colourRole);
  QFETCH(QColor, colour);
  QFETCH(int, frameShape);
  QFETCH(int, tabChain);

  WindowUnderTest window;
  window.create();
  const QWidget *widget = window.child<QWidget>(QTest::currentDataTag());
  QVERIFY(widget);
  QCOMPARE(widget->parentWidget()->objectName(), parent);
  QCOMPARE(widget->geometry(), geometry);
  QCOMPARE(widget->font().family(), QStringLiteral("Arial"));
  QCOMPARE(widget->font().pixelSize(), pixelSize);
  QCOMPARE(widget->font().bold(), bold);
  QCOMPARE(widget->font().underline(), underline);
  QCOMPARE(textOf(widget), text);
  // A role of -1 is no palette role and must not reach the cast.
  if (colourRole >= 0)
    QCOMPARE(widget->palette().color(QPalette::ColorRole(colourRole)), colour);
  if (frameShape >= 0) {
    // The cast gives null for a widget that is not a QFrame, so a wrong widget type fails here
    // before the shape is read.
    const auto *frame = qobject_cast<const QFrame *>(widget);
    QVERIFY(frame);
    QCOMPARE(int(frame->frameShape()), frameShape);
  }
  // Collects the order in which Tab visits the controls. The focus chain of a window is a ring, so
  // the walk ends on coming back to InListBox. It also holds labels, panels and inner helper
  // widgets, so widgets without Tab focus or without a name are left out. With InListBox and
  // CityLocListBox before it, Memo1 gets index 2.
  QStringList chain;
  QWidget *first = window.child<QWidget>("InListBox");
  QWidget *next = first;
  do {
    if ((next->focusPolicy() & Qt::TabFocus) && !next->objectName().isEmpty())
      chain.append(next->objectName());
    next = next->nextInFocusChain();
  } while (next != first);
  // indexOf() returns -1 for a name that is not in the chain, the same value that layout_data()
  // uses for controls without focus.
  QCOMPARE(chain.indexOf(QTest::currentDataTag()), tabChain);
  // Checks the policy of the widget itself as well, so a control that takes the focus but was not
  // met on the walk is not mistaken for one that takes none.
  QCOMPARE(bool(widget->focusPolicy() & Qt::TabFocus), tabChain >= 0);
}

void WindowTest::windowAndLists() {
  WindowUnderTest window;
  TForm1 &form = window.create();
  QCOMPARE(form.windowTitle(), QStringLiteral("Zetrovan V2.0"));
  QCOMPARE(form.size(), QSize(777, 563));
  // Equal minimum and maximum sizes mean that the user cannot resize the window, which the fixed
  // geometry in layout_data() relies on.
  QCOMPARE(form.minimumSize(), form.maximumSize());
  QCOMPARE(form.font().family(), QStringLiteral("Arial"));
  QCOMPARE(form.font().pixelSize(), 11);
  QCOMPARE(form.palette().color(QPalette::Window), form.palette().color(QPalette::Button));
  QCOMPARE(window.child<QLabel>("StaticText1")->alignment(), Qt::AlignCenter);
  QCOMPARE(window.child<QLabel>("StaticText1")->cursor().shape(), Qt::PointingHandCursor);
  QVERIFY(window.child<QLabel>("Label1")->wordWrap());
  const auto *progress = window.child<QProgressBar>("ProgressBar1");
  QCOMPARE(progress->minimum(), 0);
  QCOMPARE(progress->maximum(), 100);
  QCOMPARE(progress->value(), 0);

  // The wait panel is visible from the start, beneath the memo boxes it overlaps.
  const QWidget *panel2 = window.child<QWidget>("Panel2");
  QVERIFY(!panel2->isHidden());
  // Qt keeps sibling widgets in children() in stacking order with the topmost last, so a smaller
  // index means further down.
  const QObjectList stack = window.child<QWidget>("Panel1")->children();
  for (const char *memo : {"Memo1", "Memo2", "Memo3"})
    QVERIFY2(stack.indexOf(panel2) < stack.indexOf(window.child<QWidget>(memo)), memo);

  auto *complete = window.child<QListView>("InListBox");
  auto *selected = window.child<QListView>("CityLocListBox");
  QCOMPARE(complete->selectionMode(), QAbstractItemView::ExtendedSelection);
  QCOMPARE(selected->selectionMode(), QAbstractItemView::SingleSelection);
  QVERIFY(complete->uniformItemSizes());
  QVERIFY(selected->uniformItemSizes());
  // The row heights can be measured only with rows in the list: in an empty model index(1, 0) is
  // invalid and its rectangle is empty.
  QVERIFY(window.startWith(fixture("cities.csv")));
  QCOMPARE(complete->visualRect(complete->model()->index(1, 0)).height(), 14);
  // The second row starts exactly 14 pixels below the first, so there is no spacing between rows.
  QCOMPARE(complete->visualRect(complete->model()->index(1, 0)).top(),
           complete->visualRect(complete->model()->index(0, 0)).top() + 14);
}

void WindowTest::centredAtFirstShowingOnly() {
  WindowUnderTest window;
  QVERIFY(window.startWith(fixture("cities.csv")));
  TForm1 &form = *window.form;
  const QRect screen = QGuiApplication::primaryScreen()->geometry();
  const QSize size = form.frameGeometry().size();
  // The size includes the window frame because pos() refers to the frame's corner too. With a
  // frame size of 777 by 563, a screen of 800 by 800 gives (800 - 777) / 2 = 11 and (800 - 563) /
  // 2 = 118. A screen 640 wide would give -68, which the lower limit turns into 0, so that the
  // left edge stays on the screen.
  QCOMPARE(form.pos(), QPoint(screen.x() + std::max(0, (screen.width() - size.width()) / 2),
                              screen.y() + std::max(0, (screen.height() - size.height()) / 2)));
  // A window that the user has moved must keep its place when it is shown again, so the centring
  // may not be repeated.
  form.hide();
  form.move(3, 4);
  form.show();
  QCOMPARE(form.pos(), QPoint(3, 4));
}

// The plain case: the named file exists, so no dialog is needed and the load runs to its end. The
// database is a copy in the test's own folder, which gives it a path of its own to compare with
// the stored setting.
void WindowTest::startUpLoadsTheDatabaseNamedInTheSettings() {
  WindowUnderTest window;
  const QString database = window.path("zips.csv");
  QVERIFY(copyFixture("cities.csv", database));
  QVERIFY(window.startWith(database));

  QVERIFY(window.dialogs->openCalls.isEmpty());
  QCOMPARE(storedSetting(window.settingsPath(), "InFile"), database);
  // The rows are ordered by city and then by state, so ALBANY, GA comes before ALBANY, NY.
  // Coordinates are shown with three decimals.
  QCOMPARE(
      rowsOf(window.child<QListView>("InListBox")),
      QStringList({"ADAK, AK (51.880,-176.658)", "ALBANY, GA (31.580,-84.150)", "ALBANY, NY (42.650,-73.750)",
                   "DALLAS, TX (32.784,-96.802)", "HOLTSVILLE, NY (40.813,-73.046)", "NEW YORK, NY (40.750,-73.990)"}));
  const auto *label2 = window.child<QLabel>("Label2");
  QCOMPARE(label2->text(), QStringLiteral("Zip code list contains 6 cities."));
  // The label is created 148 pixels wide for its first caption. After the load it has to be wide
  // enough for the new one, or the end of the text would be cut off.
  QVERIFY(label2->width() >= label2->fontMetrics().horizontalAdvance(label2->text()));
  QVERIFY(window.child<QWidget>("Panel2")->isHidden());
  QCOMPARE(window.child<QProgressBar>("ProgressBar1")->value(), 100);
  QVERIFY(window.dialogs->errors.isEmpty());
  // Gaining the focus at the start is no click in the complete list.
  QCOMPARE(QApplication::focusWidget(), window.child<QWidget>("InListBox"));
  QCOMPARE(window.child<QListView>("CityLocListBox")->model()->rowCount(), 0);
}

// Without a settings file the start-up falls back on the default name, which is relative and so
// depends on the current folder at that moment.
void WindowTest::startUpTakesTheDefaultNameFromTheCurrentFolder() {
  WindowUnderTest window;
  QVERIFY(copyFixture("cities.csv", window.path("free-zipcode-database-abbreviated.csv")));
  const QString previous = QDir::currentPath();
  QVERIFY(QDir::setCurrent(window.folder.path()));
  // The result is kept and checked after the folder is set back. A QVERIFY returns from the
  // function when it fails, which would leave the process in a folder that is deleted with the
  // window object.
  const bool started = window.start();
  QDir::setCurrent(previous);
  QVERIFY(started);

  QVERIFY(window.dialogs->openCalls.isEmpty());
  // The default name is stored as it came: relative.
  QCOMPARE(storedSetting(window.settingsPath(), "InFile"), QStringLiteral("free-zipcode-database-abbreviated.csv"));
  QCOMPARE(window.child<QListView>("InListBox")->model()->rowCount(), 6);
}

void WindowTest::startUpDefaultsToTheBundledDatabase_data() {
  QTest::addColumn<QByteArray>("settings"); // empty: no settings file
  QTest::addColumn<bool>("bundled");        // whether the data folder holds the bundled database
  QTest::addColumn<QString>("loaded");      // the database loaded and stored, relative to the test folder
  QTest::addColumn<int>("dialogs");
  QTest::newRow("first start") << QByteArray() << true << "shared/free-zipcode-database-abbreviated.csv" << 0;
  QTest::newRow("settings without a database") << QByteArray("[Files]\r\nInCityFile=CityList.txt\r\n") << true
                                               << "shared/free-zipcode-database-abbreviated.csv" << 0;
  // The %1 is filled in by the test with the path of own.csv, because the temporary folder is not
  // known yet when the rows are made.
  QTest::newRow("the user's own choice wins") << QByteArray("[Files]\r\nInFile=%1\r\n") << true << "own.csv" << 0;
  QTest::newRow("bundled database not installed") << QByteArray() << false << "" << 1;
}

// Three databases compete: the bundled one in "shared", the user's own.csv and one of the default
// name in the current folder. The bundled one holds 6 cities and the others 2, so the number of
// rows shows which was loaded, and the stored path tells the last two apart.
void WindowTest::startUpDefaultsToTheBundledDatabase() {
  QFETCH(QByteArray, settings);
  QFETCH(bool, bundled);
  QFETCH(QString, loaded);
  QFETCH(int, dialogs);
  WindowUnderTest window;
  // The bundled database and the user's own have different cities.
  QVERIFY(QDir(window.folder.path()).mkdir("shared"));
  if (bundled)
    QVERIFY(copyFixture("cities.csv", window.path("shared/free-zipcode-database-abbreviated.csv")));
  QVERIFY(copyFixture("case-variants.csv", window.path("own.csv")));
  // A database of the default name in the current folder is not taken either.
  QVERIFY(copyFixture("case-variants.csv", workFolder_.filePath("free-zipcode-database-abbreviated.csv")));
  // The guard removes the file even if a QVERIFY below returns early. workFolder_ is shared by the
  // whole run, so a file left there could change the result of a later start-up.
  const auto removeDefault =
      qScopeGuard([&] { QFile::remove(workFolder_.filePath("free-zipcode-database-abbreviated.csv")); });
  // encodeName() turns the path into the bytes used for file names. Settings without a %1 pass
  // through replace() unchanged.
  if (!settings.isEmpty())
    QVERIFY(writeFile(window.settingsPath(), settings.replace("%1", QFile::encodeName(window.path("own.csv")))));
  window.databaseFolder = window.path("shared");
  QVERIFY(window.start());

  QCOMPARE(window.dialogs->openCalls.size(), dialogs);
  const QStringList rows = rowsOf(window.child<QListView>("InListBox"));
  // Nothing was loaded here, so there is no path to compare. No answer is queued for the dialog,
  // which counts as cancelling it, and so no database is stored. The check of the number of
  // dialogs above makes reading openCalls[0] valid.
  if (loaded.isEmpty()) {
    QCOMPARE(window.dialogs->openCalls[0].folder, window.path("shared"));
    QCOMPARE(storedSetting(window.settingsPath(), "InFile"), QStringLiteral("<none>"));
    QCOMPARE(rows, QStringList());
    return;
  }
  QCOMPARE(storedSetting(window.settingsPath(), "InFile"), window.path(loaded.toLatin1()));
  QCOMPARE(rows.size(), loaded == "own.csv" ? 2 : 6);
}

void WindowTest::startUpAsksForAMissingDatabase_data() {
  QTest::addColumn<bool>("choose");
  QTest::addColumn<int>("cities");
  QTest::newRow("dialog cancelled") << false << 0;
  QTest::newRow("database chosen") << true << 6;
}

// The settings name a file that does not exist, so the dialog opens once. With an empty
// openAnswers it is cancelled, otherwise it returns the queued path. In both cases the start-up
// finishes with the panel hidden and without an error box.
void WindowTest::startUpAsksForAMissingDatabase() {
  QFETCH(bool, choose);
  QFETCH(int, cities);
  WindowUnderTest window;
  const QString chosen = window.path("chosen.csv");
  QVERIFY(copyFixture("cities.csv", chosen));
  // The folder is not created in this test: what counts is that its path reaches the dialog.
  window.databaseFolder = window.path("shared");
  window.create();
  if (choose)
    window.dialogs->openAnswers.push_back(chosen);
  QVERIFY(window.startWith(window.path("gone.csv")));

  QCOMPARE(window.dialogs->openCalls.size(), 1);
  QCOMPARE(window.dialogs->openCalls[0].title, QStringLiteral("Select Zipcode Database file"));
  // The dialog starts where the bundled database is, with no name preset.
  QCOMPARE(window.dialogs->openCalls[0].folder, window.path("shared"));
  QCOMPARE(window.dialogs->openCalls[0].fileName, QString());
  // Cancelling must not touch the settings. The old path stays stored although its file is gone,
  // and the list is simply empty.
  QCOMPARE(storedSetting(window.settingsPath(), "InFile"), choose ? chosen : window.path("gone.csv"));
  QCOMPARE(window.dialogs->openFileName(), choose ? chosen : QString());
  QCOMPARE(window.child<QListView>("InListBox")->model()->rowCount(), cities);
  QCOMPARE(window.child<QListView>("CityLocListBox")->model()->rowCount(), 0);
  QCOMPARE(window.child<QLabel>("Label2")->text(), QStringLiteral("Zip code list contains %1 cities.").arg(cities));
  QVERIFY(window.child<QWidget>("Panel2")->isHidden());
  QVERIFY(window.dialogs->errors.isEmpty());
}

// Looks at the window in the middle of the start-up, from the hook that runs when the database is
// opened. By then Panel2 must be on top and the chosen path stored, so the user sees the wait
// message during the load.
void WindowTest::startUpRaisesThePanelAndStoresThePathBeforeReading() {
  HookedFileOps ops;
  WindowUnderTest window(ops);
  const QString database = window.path("zips.csv");
  QVERIFY(copyFixture("cities.csv", database));
  // The settings have no InFile entry, so the start-up has to ask. The path found in the hook can
  // then have come only from the store that follows the dialog.
  QVERIFY(writeFile(window.settingsPath(), "[Files]\r\n"));
  window.create();
  bool opened = false;
  ops.onOpen = [&](const QString &path) {
    if (path != database)
      return;
    // The flag proves that the hook reached the database. Without it the test would pass if the
    // file were not opened at all, because a check inside the hook can fail only when it runs.
    opened = true;
    const QWidget *panel2 = window.child<QWidget>("Panel2");
    QVERIFY(panel2->isVisible());
    // The last child is the topmost one. At creation the panel lies beneath the memos, so this
    // shows that it was raised.
    QCOMPARE(window.child<QWidget>("Panel1")->children().constLast(), panel2);
    QCOMPARE(storedSetting(window.settingsPath(), "InFile"), database);
  };
  window.dialogs->openAnswers.push_back(database);
  QVERIFY(window.start());
  QVERIFY(opened);
  QVERIFY(window.child<QWidget>("Panel2")->isHidden());
}

// The database is missing and stays missing, so a second start-up would show itself by opening the
// dialog again. The count must still be 1 after the window has been activated, hidden and shown
// again.
void WindowTest::startUpRunsOnlyOnce() {
  WindowUnderTest window;
  QVERIFY(window.startWith(window.path("gone.csv")));
  QCOMPARE(window.dialogs->openCalls.size(), 1);
  // Coming back from a dialog, another program or the minimised state.
  QEvent activate(QEvent::WindowActivate);
  QApplication::sendEvent(window.form.get(), &activate);
  window.form->hide();
  window.form->show();
  window.form->activateWindow();
  QVERIFY(QTest::qWaitForWindowActive(window.form.get()));
  QCOMPARE(window.dialogs->openCalls.size(), 1);
}

void WindowTest::startUpErrorsAreShownAfterTheCleanUp_data() {
  QTest::addColumn<bool>("failRead");
  QTest::addColumn<bool>("outOfMemory");
  QTest::addColumn<bool>("unwritableSettings");
  QTest::addColumn<QString>("message"); // %1: the settings path
  QTest::newRow("database cannot be read") << true << false << false << QStringLiteral("I/O error 5.");
  // This row sets failRead as well: the same failing file gives "I/O error 5." without outOfMemory
  // and "Out of memory." with it.
  QTest::newRow("memory runs out while loading") << true << true << false << QStringLiteral("Out of memory.");
  QTest::newRow("settings cannot be written") << false << false << true << QStringLiteral("Unable to write to %1.");
}

// Each row makes the start-up fail at one point and expects a single error box, with the window
// left usable: the panel hidden, the list empty and the form still visible. No InFile is stored
// beforehand, so the database comes from the queued dialog answer.
void WindowTest::startUpErrorsAreShownAfterTheCleanUp() {
  QFETCH(bool, failRead);
  QFETCH(bool, outOfMemory);
  QFETCH(bool, unwritableSettings);
  QFETCH(QString, message);
  HookedFileOps ops;
  if (failRead)
    ops.failingSuffix = QStringLiteral(".csv");
  ops.outOfMemory = outOfMemory;
  WindowUnderTest window(ops);
  const QString database = window.path("zips.csv");
  QVERIFY(copyFixture("cities.csv", database));
  // A settings file in a "folder" that is a regular file cannot be created.
  QVERIFY(writeFile(window.path("plain-file"), "x"));
  const QString settings = unwritableSettings ? window.path("plain-file") + "/Zetrovan.INI" : window.settingsPath();
  window.create(settings);
  window.dialogs->openAnswers.push_back(database);
  bool databaseOpened = false;
  // The value is combined with the earlier one, so files opened after the database do not clear
  // it.
  ops.onOpen = [&](const QString &path) { databaseOpened = databaseOpened || path == database; };
  // The hook records the state at the moment the error box appears. Checking after start() would
  // not show whether the panel was hidden before the box or after it.
  bool cleanedUpFirst = false;
  window.dialogs->onError = [&] {
    cleanedUpFirst = window.child<QWidget>("Panel2")->isHidden() &&
                     window.child<QLabel>("Label2")->text() == QStringLiteral("Zip code list contains 0 cities.");
  };
  QVERIFY(window.start());

  QCOMPARE(window.dialogs->errors.size(), 1);
  QCOMPARE(window.dialogs->errors[0].title, window.form->applicationTitle());
  // Only the settings message has a %1. The others are compared as they are, since arg() on a text
  // without a place marker prints a warning.
  QCOMPARE(window.dialogs->errors[0].text, unwritableSettings ? message.arg(settings) : message);
  QVERIFY(cleanedUpFirst);
  // A failed store means no load.
  QCOMPARE(databaseOpened, !unwritableSettings);
  QCOMPARE(window.child<QListView>("InListBox")->model()->rowCount(), 0);
  QVERIFY(window.child<QWidget>("Panel2")->isHidden());
  QVERIFY(window.form->isVisible());
}

void WindowTest::startUpWithReadOnlySettings_data() {
  QTest::addColumn<bool>("holdsThePath");
  QTest::newRow("settings already hold the path") << true;
  QTest::newRow("settings hold another path") << false;
}

void WindowTest::startUpWithReadOnlySettings() {
  // A settings file that cannot be replaced, as in a read-only folder: a store
  // of the path it already holds changes nothing, so the load goes on.
  QFETCH(bool, holdsThePath);
  HookedFileOps ops;
  WindowUnderTest window(ops);
  const QString database = window.path("zips.csv");
  QVERIFY(copyFixture("cities.csv", database));
  // The exact bytes are kept, so that the comparison after the start-up can show that the file was
  // not rewritten.
  const QByteArray settings = settingsNaming(holdsThePath ? database : window.path("gone.csv"));
  QVERIFY(writeFile(window.settingsPath(), settings));
  ops.readOnly = true;
  window.create();
  window.dialogs->openAnswers.push_back(database);
  QVERIFY(window.start());

  // If the settings hold the path, the file exists and no dialog is needed. Otherwise they name
  // gone.csv, the dialog returns the database, and storing that different path is what fails.
  QCOMPARE(window.dialogs->openCalls.size(), holdsThePath ? 0 : 1);
  QCOMPARE(readFile(window.settingsPath()), settings);
  if (holdsThePath) {
    QVERIFY(window.dialogs->errors.isEmpty());
    QVERIFY(window.child<QListView>("InListBox")->model()->rowCount() > 0);
  } else {
    QCOMPARE(window.dialogs->errors.size(), 1);
    QCOMPARE(window.dialogs->errors[0].text, QStringLiteral("Unable to write to %1.").arg(window.settingsPath()));
    QCOMPARE(window.child<QListView>("InListBox")->model()->rowCount(), 0);
  }
}

// The rows fix the rule: take the part after the last slash, cut it at its first dot, keep the
// first letter as it is and put the rest in lower case. So ZETROVAN.EXE becomes ZETROVAN and then
// Zetrovan, while zetrovan does not gain a capital.
void WindowTest::applicationTitle_data() {
  QTest::addColumn<QString>("executable");
  QTest::addColumn<QString>("title");
  QTest::newRow("lower case name") << "/usr/bin/zetrovan"
                                   << "zetrovan";
  QTest::newRow("upper case with extension") << "C:/Programs/ZETROVAN.EXE"
                                             << "Zetrovan";
  QTest::newRow("mixed case") << "/opt/zetrovan/ZetroVAN"
                              << "Zetrovan";
  QTest::newRow("cut at the first dot") << "/tmp/My.Tool.bin"
                                        << "My";
  // The folder has to be taken off before the dot is looked for, or the dot in a.b would cut the
  // path there.
  QTest::newRow("dot in the folder only") << "/home/a.b/Zet"
                                          << "Zet";
  // The first dot is also the first character, so nothing remains and the title is empty.
  QTest::newRow("name starting with a dot") << "/tmp/.hidden"
                                            << "";
  QTest::newRow("no folder") << "Window_TEST"
                             << "Window_test";
  QTest::newRow("non-ASCII letters") << QString::fromUtf8("/x/\u00c9T\u00c9") << QString::fromUtf8("\u00c9t\u00e9");
}

void WindowTest::applicationTitle() {
  QFETCH(QString, executable);
  QFETCH(QString, title);
  QCOMPARE(zetrovan::applicationTitle(executable), title);
}

// A dot is added when the last byte is greater than the dot itself, which is 46. The digit 5 (53)
// and the slash (47) get one. The dot, the hyphen (45), the exclamation mark (33) and the blank
// (32) do not.
void WindowTest::fullStop_data() {
  QTest::addColumn<QByteArray>("message");
  QTest::addColumn<QByteArray>("shown");
  QTest::newRow("letter") << QByteArray("File not found") << QByteArray("File not found.");
  QTest::newRow("digit") << QByteArray("I/O error 5") << QByteArray("I/O error 5.");
  QTest::newRow("slash sorts after the dot")
      << QByteArray("Unable to write to /") << QByteArray("Unable to write to /.");
  QTest::newRow("dot itself") << QByteArray("Done.") << QByteArray("Done.");
  QTest::newRow("hyphen sorts before") << QByteArray("x-") << QByteArray("x-");
  QTest::newRow("exclamation mark") << QByteArray("Stop!") << QByteArray("Stop!");
  QTest::newRow("blank") << QByteArray("trailing ") << QByteArray("trailing ");
  // The byte e9 is 233 as unsigned and gets a dot. As a signed char it would be -23, below 46, and
  // the dot would be missing.
  QTest::newRow("byte above 127 counts as unsigned") << QByteArray("caf\xe9") << QByteArray("caf\xe9.");
  // An empty message has no last byte to look at and must come back empty.
  QTest::newRow("empty") << QByteArray() << QByteArray();
}

void WindowTest::fullStop() {
  QFETCH(QByteArray, message);
  QFETCH(QByteArray, shown);
  QCOMPARE(QByteArray::fromStdString(withFullStop(message.toStdString())), shown);
}

void WindowTest::linkLabelOpensTheUserGuide() {
  WindowUnderTest window;
  QVERIFY(window.startWith(fixture("cities.csv")));
  auto *link = window.child<QWidget>("StaticText1");
  // The right button goes first, while the list of opened addresses is still empty, so an address
  // opened by it cannot be confused with the one from the left click.
  QTest::mouseClick(link, Qt::RightButton);
  QVERIFY(window.dialogs->openedUrls.isEmpty());
  QTest::mouseClick(link, Qt::LeftButton);
  QCOMPARE(window.dialogs->openedUrls, QList<QUrl>({userGuideUrl()}));
  // The expected kind of address depends on how the tests were built: without a configured address
  // the guide must be a local file, otherwise it must be the configured page.
  if (QStringLiteral(ZETROVAN_TEST_USER_GUIDE_URL).isEmpty()) {
    QVERIFY(userGuideUrl().isLocalFile());
    QCOMPARE(QFileInfo(userGuideUrl().toLocalFile()).fileName(), QStringLiteral("user-guide.html"));
  } else {
    QCOMPARE(userGuideUrl(), QUrl::fromUserInput(QStringLiteral(ZETROVAN_TEST_USER_GUIDE_URL)));
  }
}

// The rows give the order of preference. A configured address wins even if a guide is installed,
// then comes the installed guide, and last the file beside the program. That last file is not
// created by the test, so its address is returned without the file being there.
void WindowTest::userGuideAddress_data() {
  QTest::addColumn<QString>("configured");
  QTest::addColumn<bool>("installedGuide");
  QTest::addColumn<QString>("expected"); // relative to the test folder unless configured
  QTest::newRow("configured web page") << "https://example.org/zetrovan/guide.html" << true
                                       << "https://example.org/zetrovan/guide.html";
  QTest::newRow("installed guide") << "" << true << "share/zetrovan/guide/user-guide.html";
  QTest::newRow("guide beside the program") << "" << false << "bin/user-guide.html";
}

void WindowTest::userGuideAddress() {
  QFETCH(QString, configured);
  QFETCH(bool, installedGuide);
  QFETCH(QString, expected);
  QTemporaryDir prefix;
  QVERIFY(QDir(prefix.path()).mkpath("bin"));
  QVERIFY(QDir(prefix.path()).mkpath("share/zetrovan/guide"));
  if (installedGuide)
    QVERIFY(writeFile(prefix.filePath("share/zetrovan/guide/user-guide.html"), "<html></html>"));
  // The installed path is given relative to the program folder. The expected address has no ".."
  // in it, so userGuideUrl() has to resolve bin/../share to share for the two to be equal.
  const QUrl url = userGuideUrl(configured, prefix.filePath("bin"), "../share/zetrovan/guide/user-guide.html");
  QCOMPARE(url, configured.isEmpty() ? QUrl::fromLocalFile(prefix.filePath(expected)) : QUrl(expected));
}

void WindowTest::databaseFolderOfTheProgram_data() {
  QTest::addColumn<QString>("made");     // what exists at share/zetrovan: "folder", "file" or nothing
  QTest::addColumn<QString>("expected"); // relative to the test folder; empty for none
  QTest::newRow("installed data folder") << "folder"
                                         << "share/zetrovan";
  QTest::newRow("no data folder") << ""
                                  << "";
  QTest::newRow("a file of that name") << "file"
                                       << "";
}

// Looks for the data folder relative to a made-up program folder. A path that does not exist and a
// regular file of that name both give an empty result, and a folder that is found comes back
// without the "..".
void WindowTest::databaseFolderOfTheProgram() {
  QFETCH(QString, made);
  QFETCH(QString, expected);
  QTemporaryDir prefix;
  QVERIFY(QDir(prefix.path()).mkpath("bin"));
  QVERIFY(QDir(prefix.path()).mkpath("share"));
  if (made == "folder")
    QVERIFY(QDir(prefix.path()).mkpath("share/zetrovan"));
  if (made == "file")
    QVERIFY(writeFile(prefix.filePath("share/zetrovan"), "not a folder"));
  const QString found = databaseFolder(prefix.filePath("bin"), "../share/zetrovan");
  QCOMPARE(found, expected.isEmpty() ? QString() : prefix.filePath(expected));
  // The build tree has no shared data folder beside the test programs.
  QCOMPARE(databaseFolder(), QString());
}

void WindowTest::settingsFileLocation() {
  // The test binary runs from the build tree, never from the install folder.
  if (!ZETROVAN_TEST_INSTALLED_LAYOUT)
    QCOMPARE(settingsFilePath(), QCoreApplication::applicationDirPath() + "/Zetrovan.INI");

  QTemporaryDir home;
  QTemporaryDir programs;
  QVERIFY(QDir(programs.path()).mkpath(QStringLiteral("prefix/bin")));
  QVERIFY(QFile::link(programs.filePath("prefix/bin"), programs.filePath("link-to-bin")));
  const QString bin = programs.filePath("prefix/bin");
  // The comparison is about the folder and not its spelling: a symbolic link, a closing slash and
  // a detour through ".." all lead to the same bin.
  QVERIFY(isInstalledProgram(bin, bin));
  QVERIFY(isInstalledProgram(programs.filePath("link-to-bin"), bin));
  QVERIFY(isInstalledProgram(bin + "/", programs.filePath("prefix/bin/../bin")));
  QVERIFY(!isInstalledProgram(programs.filePath("prefix"), bin));
  // Both names are equal here, yet the folder does not exist, so equal text alone must not count
  // as installed.
  QVERIFY(!isInstalledProgram(programs.filePath("missing"), programs.filePath("missing")));

  QCOMPARE(settingsFilePath(bin, false), bin + "/Zetrovan.INI");
  // Pointing XDG_CONFIG_HOME at a temporary folder keeps the test away from the user's own
  // settings. Both paths are fetched before the variable is set back and compared afterwards, so a
  // failing comparison cannot leave it changed.
  const QByteArray previous = qgetenv("XDG_CONFIG_HOME");
  qputenv("XDG_CONFIG_HOME", QFile::encodeName(home.path()));
  const QString installed = settingsFilePath(bin, true);
  const QString forced = settingsFilePath();
  qputenv("XDG_CONFIG_HOME", previous);
  QCOMPARE(installed, home.filePath("zetrovan/Zetrovan.INI"));
  // Asking for the installed path also creates its folder, so the settings file can be written
  // there at once.
  QVERIFY(QFileInfo(home.filePath("zetrovan")).isDir());
  if (ZETROVAN_TEST_INSTALLED_LAYOUT)
    QCOMPARE(forced, home.filePath("zetrovan/Zetrovan.INI"));
}

void WindowTest::decimalSeparatorFollowsALocaleChange() {
  const QByteArray previous = qgetenv("LC_ALL");
  // LC_ALL overrides the other locale variables, so this alone decides the separator. Reading it
  // back shows whether the system has the locale: if not, the separator is no comma and the test
  // is skipped with the variable restored.
  qputenv("LC_ALL", "de_DE.UTF-8");
  if (ReadLocaleDecimalSeparator() != ",") {
    qputenv("LC_ALL", previous);
    QSKIP("the de_DE.UTF-8 locale is not installed");
  }
  WindowUnderTest window;
  TForm1 &form = window.create();
  // Creating the window is enough to take over the separator of the environment, before any event
  // is sent.
  QCOMPARE(QString::fromStdString(DecimalSeparator()), QStringLiteral(","));
  qputenv("LC_ALL", "C");
  // Changing the variable has no effect until the form receives a LocaleChange event. sendEvent()
  // handles it before it returns, so the new separator can be checked on the next line, and the
  // same event object can be sent again.
  QEvent change(QEvent::LocaleChange);
  QApplication::sendEvent(&form, &change);
  QCOMPARE(QString::fromStdString(DecimalSeparator()), QStringLiteral("."));
  qputenv("LC_ALL", "de_DE.UTF-8");
  QApplication::sendEvent(&form, &change);
  QCOMPARE(QString::fromStdString(DecimalSeparator()), QStringLiteral(","));
  // A null value means that the variable was not set at all, which differs from being set to an
  // empty text, so it is removed again.
  if (previous.isNull())
    qunsetenv("LC_ALL");
  else
    qputenv("LC_ALL", previous);
  // The separator belongs to the whole process, not to the window. Other tests expect rows such as
  // "ADAK, AK (51.880,-176.658)", which need the dot.
  SetDecimalSeparator(".");
}

// Provides main() and the application object. The class with Q_OBJECT is defined in a .cpp file,
// so its moc output has to be included here. Test functions may still follow, since they are
// declared in the class.
QTEST_MAIN(WindowTest)
#include "window_test.moc"

void WindowTest::startUpTakesAFolderForAMissingDatabase() {
  // No answer is queued, so the dialog counts as cancelled.
  WindowUnderTest window;
  QVERIFY(QDir(window.folder.path()).mkdir(QStringLiteral("zips.csv")));
  QVERIFY(window.startWith(window.path("zips.csv")));
  // A folder is not a file: the dialog is offered, and cancelling it loads nothing.
  QCOMPARE(window.dialogs->openCalls.size(), 1);
  QVERIFY(window.dialogs->errors.isEmpty());
  QCOMPARE(window.child<QListView>("InListBox")->model()->rowCount(), 0);
  QCOMPARE(window.child<QLabel>("Label2")->text(), QStringLiteral("Zip code list contains 0 cities."));
  QVERIFY(window.child<QWidget>("Panel2")->isHidden());
}

void WindowTest::startUpReportsADatabaseRemovedBeforeItIsOpened() {
  HookedFileOps ops;
  WindowUnderTest window(ops);
  const QString database = window.path("zips.csv");
  QVERIFY(copyFixture("cities.csv", database));
  // Another program removes the file after it was found and before it is opened.
  ops.onOpen = [&](const QString &path) {
    if (path == database)
      QFile::remove(database);
  };
  QVERIFY(window.startWith(database));
  // The file was still there when the start-up looked for it, so no dialog opens. The failure
  // appears at the opening and is reported in an error box instead.
  QCOMPARE(window.dialogs->openCalls.size(), 0);
  QCOMPARE(window.dialogs->errors.size(), 1);
  QCOMPARE(window.dialogs->errors[0].text, QStringLiteral("File not found."));
  // The path stays stored although the load failed, so the settings still name the missing file.
  QCOMPARE(storedSetting(window.settingsPath(), "InFile"), database);
  QCOMPARE(window.child<QListView>("InListBox")->model()->rowCount(), 0);
  QVERIFY(window.child<QWidget>("Panel2")->isHidden());
}

void WindowTest::namesShowReadablyInEitherEncoding() {
  WindowUnderTest window;
  // In Windows-1252 the byte d1 is N with tilde and 80 is the euro sign, while UTF-8 writes N with
  // tilde as c3 91. When editing the lines below, note that a hex escape takes in every hex digit
  // that follows: the O and U after the escapes end them, but a letter from A to F would become
  // part of the number.
  const QString database = window.path("zips.csv");
  // The same city once in Windows-1252 and once in UTF-8, and a second city in each.
  QVERIFY(writeFile(database, "\"1\",\"38.4\",\"-105.2\",\"CA\xd1ON CITY\",\"CO\",\"X\",\"STANDARD\"\r\n"
                              "\"2\",\"38.5\",\"-105.3\",\"CA\xc3\x91ON CITY\",\"CO\",\"X\",\"STANDARD\"\r\n"
                              "\"3\",\"36.0\",\"-106.1\",\"ESPA\xc3\x91OLA\",\"NM\",\"X\",\"STANDARD\"\r\n"
                              "\"4\",\"41.3\",\"-72.9\",\"\x80URO\",\"CT\",\"X\",\"STANDARD\"\r\n"));
  QVERIFY(window.startWith(database));
  const QStringList rows = rowsOf(window.child<QListView>("InListBox"));
  // Both spellings of CANON CITY read the same, but widths count bytes: the
  // UTF-8 one is a byte longer, so its key has one filling space less and
  // sorts after the other. Two groups, each shown with its N with tilde. The
  // currency sign sorts before letters.
  QCOMPARE(rows, QStringList({QStringLiteral("\u20acURO, CT (41.300,-72.900)"),
                              QStringLiteral("CA\u00d1ON CITY, CO (38.400,-105.200)"),
                              QStringLiteral("CA\u00d1ON CITY, CO (38.500,-105.300)"),
                              QStringLiteral("ESPA\u00d1OLA, NM (36.000,-106.100)")}));
}
