// Tests of dropping a file on the window: a city list loads as the chosen one does, a database is refused.
#include <QMimeData>
#include <QtTest>
#include <sys/stat.h>

#include "windowtesting.h"

using namespace zetrovan;
using namespace zetrovan::testing;

namespace {

/// Drags `urls` onto the window and, when the drag is accepted, drops them;
/// whether the drag was accepted.
bool dragAndDrop(QWidget *window, const QList<QUrl> &urls) {
  // The mime data lives on this stack frame and both events hold a pointer to it. sendEvent
  // delivers at once, so the data outlives each use.
  QMimeData data;
  data.setUrls(urls);
  const QPoint at = window->rect().center();
  QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(window, &enter);
  if (!enter.isAccepted())
    return false;
  QDropEvent drop(QPointF(at), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(window, &drop);
  // True speaks of the drag alone. A dropped file that fails to load, is refused or is passed over
  // still gives true, so the tests look at the lists, the settings and the error boxes for the
  // outcome.
  return true;
}

} // namespace

class DropTest : public QObject {
  Q_OBJECT

private slots:
  void init() {
    window_ = std::make_unique<WindowUnderTest>();
    // A failed check in init makes Qt Test skip the test function, so no test runs on a window
    // without its database.
    QVERIFY(window_->startWith(fixture("cities.csv")));
  }
  // init and cleanup run around each data row too, so rows share neither lists nor settings.
  void cleanup() { window_.reset(); }

  void droppedCityListLoadsAsTheChosenOne_data();
  void droppedCityListLoadsAsTheChosenOne();
  void droppedDatabaseIsRefused_data();
  void droppedDatabaseIsRefused();
  void onlyOneLocalFileIsTaken();
  void aFileThatCannotBeReadIsAnErrorBox();
  void aPipeOrDeviceIsPassedOver();

private:
  QListView *selected() const { return window_->child<QListView>("CityLocListBox"); }
  std::unique_ptr<WindowUnderTest> window_;
};

void DropTest::droppedCityListLoadsAsTheChosenOne_data() {
  QTest::addColumn<QByteArray>("bytes");
  QTest::addColumn<QStringList>("rows");
  // The rows keep the spelling of the file, as "holtsville ny" shows. Springfield is not in the
  // database, yet it is listed, with zero coordinates.
  const QStringList listed = {"Dallas TX Lat: 32.784, Long:-96.802", "holtsville ny Lat: 40.813, Long:-73.046",
                              "Springfield IL Lat:  0.000, Long:  0.000", "ADAK AK Lat: 51.880, Long:-176.658"};
  QFile list(fixture("citylist.txt"));
  QVERIFY(list.open(QIODevice::ReadOnly));
  const QByteArray bytes = list.readAll();
  QTest::newRow("city list") << bytes << listed;
  // The + binds tighter than <<, so the mark is joined to the bytes before the row takes them. The
  // expected rows are the same: the mark must not become part of "Dallas".
  QTest::newRow("with a byte-order mark") << "\xEF\xBB\xBF" + bytes << listed;
  // A coordinates file is a city list too.
  QTest::newRow("coordinates file") << QByteArray("Dallas,TX, 32.784,-96.802\r\n")
                                    << QStringList({"Dallas TX Lat: 32.784, Long:-96.802"});
  // An empty file counts as a list that loaded: it gives no rows and no error, and its path is
  // still stored.
  QTest::newRow("empty") << QByteArray() << QStringList();
}

void DropTest::droppedCityListLoadsAsTheChosenOne() {
  QFETCH(QByteArray, bytes);
  QFETCH(QStringList, rows);
  // The blank in the name has to survive the way through the URL and into the settings.
  const QString cityList = window_->path("dropped list.txt");
  QVERIFY(writeFile(cityList, bytes));
  QVERIFY(dragAndDrop(window_->form.get(), {QUrl::fromLocalFile(cityList)}));
  QCOMPARE(rowsOf(selected()), rows);
  QCOMPARE(storedSetting(window_->settingsPath(), "InCityFile"), cityList);
  // The save dialog proposes it, as after a list chosen in the open dialog.
  QCOMPARE(window_->dialogs->openFileName(), cityList);
  // The drop names the file itself, so the open dialog must not appear.
  QVERIFY(window_->dialogs->openCalls.isEmpty());
  QVERIFY(window_->dialogs->errors.isEmpty());
}

void DropTest::droppedDatabaseIsRefused_data() {
  QTest::addColumn<QByteArray>("bytes");
  QFile database(fixture("cities.csv"));
  QVERIFY(database.open(QIODevice::ReadOnly));
  QTest::newRow("database with a header") << database.readAll();
  // Without a header, quotes or an ordinary record, the file must still be recognised by its plain
  // PO box lines.
  QTest::newRow("PO boxes only, unquoted")
      << QByteArray("99501,61.2,-149.9,BOXVILLE,AK,X,PO BOX\n99502,61.2,-149.9,BOXVILLE,AK,X,PO BOX\n");
}

void DropTest::droppedDatabaseIsRefused() {
  QFETCH(QByteArray, bytes);
  const QString database = window_->path("zips.csv");
  QVERIFY(writeFile(database, bytes));
  const QStringList before = rowsOf(window_->child<QListView>("InListBox"));
  QVERIFY(dragAndDrop(window_->form.get(), {QUrl::fromLocalFile(database)}));
  // QCOMPARE leaves the test when it fails, so errors[0] below is read only when there is exactly
  // one box.
  QCOMPARE(window_->dialogs->errors.size(), 1);
  QCOMPARE(window_->dialogs->errors[0].title, window_->form->applicationTitle());
  QCOMPARE(window_->dialogs->errors[0].text,
           database + " is a zip-code database. Drop a list of cities here; the database is loaded once, when "
                      "the program starts.");
  QCOMPARE(rowsOf(selected()), QStringList());
  QCOMPARE(rowsOf(window_->child<QListView>("InListBox")), before);
  // Neither key may pick up the refused file: no city list is stored, and InFile still names
  // cities.csv.
  QCOMPARE(storedSetting(window_->settingsPath(), "InCityFile"), QStringLiteral("<none>"));
  QCOMPARE(storedSetting(window_->settingsPath(), "InFile"), fixture("cities.csv"));
}

void DropTest::onlyOneLocalFileIsTaken() {
  const QString cityList = window_->path("list.txt");
  QVERIFY(writeFile(cityList, "Dallas,TX\n"));
  // The URLs are counted, not the different files: the same path twice is still two.
  QVERIFY(!dragAndDrop(window_->form.get(), {QUrl::fromLocalFile(cityList), QUrl::fromLocalFile(cityList)}));
  QVERIFY(!dragAndDrop(window_->form.get(), {QUrl(QStringLiteral("https://example.invalid/list.txt"))}));
  QVERIFY(!dragAndDrop(window_->form.get(), {}));
  QCOMPARE(rowsOf(selected()), QStringList());
  // The same file is taken when it comes alone, so the refusals above were due to the number and
  // kind of URLs and not to the file.
  QVERIFY(dragAndDrop(window_->form.get(), {QUrl::fromLocalFile(cityList)}));
  QCOMPARE(rowsOf(selected()), QStringList({"Dallas TX Lat: 32.784, Long:-96.802"}));
}

void DropTest::aFileThatCannotBeReadIsAnErrorBox() {
  const QString missing = window_->path("gone.txt");
  // The drag is accepted although the file does not exist; the failure shows only at the drop.
  QVERIFY(dragAndDrop(window_->form.get(), {QUrl::fromLocalFile(missing)}));
  QCOMPARE(window_->dialogs->errors.size(), 1);
  QCOMPARE(window_->dialogs->errors[0].text, QStringLiteral("File not found."));
  QCOMPARE(storedSetting(window_->settingsPath(), "InCityFile"), QStringLiteral("<none>"));
  // The window stays usable.
  const QString cityList = window_->path("list.txt");
  QVERIFY(writeFile(cityList, "Dallas,TX\n"));
  QVERIFY(dragAndDrop(window_->form.get(), {QUrl::fromLocalFile(cityList)}));
  QCOMPARE(selected()->model()->rowCount(), 1);
}

void DropTest::aPipeOrDeviceIsPassedOver() {
  // A pipe that no program writes would block the first read for ever.
  const QString fifo = window_->path("pipe");
  // mkfifo wants the name as bytes in the file system's encoding, which encodeName gives. It
  // returns 0 on success.
  QVERIFY(::mkfifo(QFile::encodeName(fifo).constData(), 0600) == 0);
  QVERIFY(dragAndDrop(window_->form.get(), {QUrl::fromLocalFile(fifo)}));
  // A link to a pipe is the pipe.
  const QString link = window_->path("link-to-pipe");
  QVERIFY(QFile::link(fifo, link));
  QVERIFY(dragAndDrop(window_->form.get(), {QUrl::fromLocalFile(link)}));
  // Both drops were accepted and left no trace. A missing file gets an error box, but a pipe gets
  // neither box, rows nor setting.
  QCOMPARE(rowsOf(selected()), QStringList());
  QVERIFY(window_->dialogs->errors.isEmpty());
  QCOMPARE(storedSetting(window_->settingsPath(), "InCityFile"), QStringLiteral("<none>"));
  // The window still takes a list.
  const QString cityList = window_->path("list.txt");
  QVERIFY(writeFile(cityList, "Dallas,TX\n"));
  QVERIFY(dragAndDrop(window_->form.get(), {QUrl::fromLocalFile(cityList)}));
  QCOMPARE(selected()->model()->rowCount(), 1);
}

QTEST_MAIN(DropTest)
#include "drop_test.moc"
