// Tests of editing the selected list in the window: picking, deleting, loading a city list, saving.
#include <QAbstractButton>
#include <QCursor>
#include <QFileDialog>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>
#include <QtTest>
#include <optional>

#include "app/citylistview.h"
#include "app/qtdialogs.h"
#include "windowtesting.h"

using namespace zetrovan;
using namespace zetrovan::testing;

namespace {

// The open dialog must carry this title both in the recorded calls of the fake dialogs and in the
// real QFileDialog.
constexpr auto kCityListTitle = "Select a file of city/state-id records to have coordinates added";

/// Clicks inside a memo box used as a button.
void clickMemo(QWidget *memo) {
  // The memo has to be a QPlainTextEdit. The click goes to its viewport because that child widget,
  // and not the edit around it, receives the mouse events of a scroll area.
  auto *edit = qobject_cast<QPlainTextEdit *>(memo);
  QTest::mouseClick(edit->viewport(), Qt::LeftButton, Qt::NoModifier, edit->viewport()->rect().center());
}

/// Modal widgets that an action left open and that had to be closed for it.
int forcedCloses = 0;

/// Runs `action` on the modal widget of type `Box` as soon as it is open. A
/// box that is still open a while later is closed and counted in forcedCloses,
/// so that a key that does nothing fails the test instead of hanging it.
template <class Box>
void whenOpen(std::function<void(Box *)> action) {
  // Call whenOpen before the call that opens the box. That call blocks in the box's own event
  // loop, and the zero timer fires inside that loop.
  QTimer::singleShot(0, [action] {
    auto *box = qobject_cast<Box *>(QApplication::activeModalWidget());
    // No modal widget is open yet, or the one on top is of another type, so the action is queued
    // again for a later turn of the event loop.
    if (!box) {
      whenOpen<Box>(action);
      return;
    }
    action(box);
    // The box is the context object of the timer: if it is destroyed within the three seconds, the
    // timer goes with it and the captured pointer is not used.
    QTimer::singleShot(3000, box, [box] {
      if (box->isVisible()) {
        ++forcedCloses;
        // done() is protected in QFileDialog but public in QDialog, so the call goes through the
        // base class. It is virtual and still reaches the override.
        static_cast<QDialog *>(box)->done(-1);
      }
    });
  });
}

/// The cities of the selected list, from its display lines.
QStringList selectedCities(const QListView *view) {
  // "DALLAS TX Lat: 32.784, Long:-96.802" gives "DALLAS TX": the text before the first " Lat:".
  QStringList cities;
  for (const QString &line : rowsOf(view))
    cities.append(line.section(QStringLiteral(" Lat:"), 0, 0));
  return cities;
}

} // namespace

// Each test, and each data row, starts with a new window on the database of six cities. Most tests
// work through fake dialogs that record their calls and answer from a queue; the dialog tests open
// real Qt boxes, with whenOpen acting as the user.
class EditingTest : public QObject {
  Q_OBJECT

private slots:
  void initTestCase() {
    // A current folder without a database or city list of the default names.
    QVERIFY(QDir::setCurrent(workFolder_.path()));
  }
  void init();
  // A box that had to be closed by force is reported here, after the test body, because the timer
  // that closes it has no test result to return to.
  void cleanup() {
    window_.reset();
    QCOMPARE(forcedCloses, 0);
  }

  void clickAddsOnceAndUpdatesAfter();
  void focusAloneAddsNothing();
  void navigationKeysAddEveryCityPassed();
  void typeAhead_data();
  void typeAhead();

  void deleteAsksFirst_data();
  void deleteAsksFirst();
  void deleteAsksNothingWithoutSelection();
  void arrowKeysInTheSelectedListAskForEachEntry();
  void confirmationBox_data();
  void confirmationBox();
  void escapeOnTheConfirmationKeepsTheEntry();

  void cityListLoad_data();
  void cityListLoad();
  void cityListReadErrorKeepsWhatWasRead();
  void saveWritesUpdatedValuesWhileLinesKeepOldOnes();
  void saveCancelledOrFailed();
  void fileDialogs();
  void saveDialogAsksBeforeReplacing();

private:
  QListView *complete() const { return window_->child<QListView>("InListBox"); }
  QListView *selected() const { return window_->child<QListView>("CityLocListBox"); }
  /// Clicks the complete-list row that begins with `prefix`.
  void pick(const char *prefix) {
    // The prefix must be long enough to single out a row: the database has both ALBANY, GA and
    // ALBANY, NY. A failed check leaves only this helper, so the calling test runs on although it
    // is already marked as failed.
    const int row = rowStartingWith(complete(), QLatin1String(prefix));
    QVERIFY2(row >= 0, prefix);
    clickRow(complete(), row);
  }

  QTemporaryDir workFolder_;
  // The window works on this very object, so a hook or suffix set in the middle of a test takes
  // effect at once. It is declared before window_ and is therefore destroyed after it.
  HookedFileOps ops_;
  std::unique_ptr<WindowUnderTest> window_;
};

void EditingTest::init() {
  // ops_ outlives the window of each test. A test that stopped early may have left its suffix set,
  // which would make later loads fail.
  ops_.failingSuffix.clear();
  window_ = std::make_unique<WindowUnderTest>(ops_);
  // The folder of the bundled database is for the start-up load's dialog only.
  window_->databaseFolder = QStringLiteral(ZETROVAN_APP_TEST_DATA);
  QVERIFY(window_->startWith(fixture("cities.csv")));
  // Tests address rows by number, 0 for ADAK to 5 for NEW YORK, and rely on this count.
  QCOMPARE(complete()->model()->rowCount(), 6);
}

void EditingTest::clickAddsOnceAndUpdatesAfter() {
  pick("DALLAS");
  QCOMPARE(rowsOf(selected()), QStringList({"DALLAS TX Lat: 32.784, Long:-96.802"}));
  // A second click on a city already in the list must not add a second line.
  pick("DALLAS");
  QCOMPARE(selected()->model()->rowCount(), 1);
  pick("ADAK");
  // The selected list keeps the order of the clicks, not that of the complete list.
  pick("ALBANY, NY");
  QCOMPARE(rowsOf(selected()), QStringList({"DALLAS TX Lat: 32.784, Long:-96.802", "ADAK AK Lat: 51.880, Long:-176.658",
                                            "ALBANY NY Lat: 42.650, Long:-73.750"}));
  // A right click selects nothing and adds nothing.
  const QRect rect = complete()->visualRect(complete()->model()->index(5, 0));
  // Row 5 is NEW YORK, which is not in the list yet. Had the right click taken it, the count would
  // be 4, so the 3 below proves something.
  QTest::mouseClick(complete()->viewport(), Qt::RightButton, Qt::NoModifier, rect.center());
  QCOMPARE(selected()->model()->rowCount(), 3);
  QVERIFY(window_->dialogs->errors.isEmpty());
}

void EditingTest::focusAloneAddsNothing() {
  // The complete list has the focus as soon as the window is up, without a click.
  QCOMPARE(QApplication::focusWidget(), complete());
  QTest::keyClick(complete(), Qt::Key_Tab);
  QCOMPARE(QApplication::focusWidget(), selected());
  QTest::keyClick(selected(), Qt::Key_Backtab);
  QCOMPARE(QApplication::focusWidget(), complete());
  // Qt made a row current when the list got the focus, yet nothing was added: a current row alone
  // is not a pick.
  QVERIFY(complete()->currentIndex().isValid());
  QCOMPARE(selected()->model()->rowCount(), 0);
  // An empty selected list that gains the focus asks nothing either.
  selected()->setFocus();
  QTest::keyClick(selected(), Qt::Key_Backspace);
  QVERIFY(window_->dialogs->questions.isEmpty());
}

void EditingTest::navigationKeysAddEveryCityPassed() {
  complete()->setFocus();
  QCOMPARE(complete()->currentIndex().row(), 0); // set by Qt on focus, not a click
  QTest::keyClick(complete(), Qt::Key_Down);
  QTest::keyClick(complete(), Qt::Key_Down);
  QTest::keyClick(complete(), Qt::Key_Up);
  QTest::keyClick(complete(), Qt::Key_End);
  QTest::keyClick(complete(), Qt::Key_Home);
  QTest::keyClick(complete(), Qt::Key_Up); // already at the top: nothing changes
  QTest::keyClick(complete(), Qt::Key_PageDown);
  // The keys pass rows 1, 2, 1, 5 and 0. The second visit to row 1 adds nothing. ADAK in row 0
  // comes last, because the focus had made it current without adding it. Page Down lands on row 5,
  // which is already in the list.
  QCOMPARE(selectedCities(selected()), QStringList({"ALBANY GA", "ALBANY NY", "NEW YORK NY", "ADAK AK"}));
  QCOMPARE(complete()->currentIndex().row(), 5);
  // Ctrl moves the focus mark alone: the city taken is the focused one, not the selected one.
  QTest::keyClick(complete(), Qt::Key_Home);
  // From row 0 the three steps pass rows 1, 2 and 3. The first two cities are already listed, so
  // only DALLAS in row 3 is new.
  QTest::keyClick(complete(), Qt::Key_Down, Qt::ControlModifier);
  QTest::keyClick(complete(), Qt::Key_Down, Qt::ControlModifier);
  QTest::keyClick(complete(), Qt::Key_Down, Qt::ControlModifier);
  // The selection is still on row 0 while the focus mark is on row 3; a view that took the
  // selected row would not have added DALLAS.
  QCOMPARE(complete()->selectionModel()->selectedIndexes(), QModelIndexList({complete()->model()->index(0, 0)}));
  QCOMPARE(selectedCities(selected()), QStringList({"ALBANY GA", "ALBANY NY", "NEW YORK NY", "ADAK AK", "DALLAS TX"}));
}

void EditingTest::typeAhead_data() {
  QTest::addColumn<QString>("keys"); // '\b' is Backspace
  // One time in milliseconds for each character of keys, counted from the start of the typing.
  // Both must have the same length, since the test reads times[i] for keys[i].
  QTest::addColumn<QList<int>>("times");
  QTest::addColumn<QStringList>("added");
  QTest::addColumn<QString>("current");

  QTest::newRow("first letter") << "d" << QList<int>{0} << QStringList{"DALLAS TX"} << "DALLAS, TX";
  QTest::newRow("letter case ignored") << "H" << QList<int>{0} << QStringList{"HOLTSVILLE NY"} << "HOLTSVILLE, NY";
  // "a" finds ADAK and adds it, "al" moves on to ALBANY, GA, and "alb" stays there and adds
  // nothing. Cities passed on the way remain in the list.
  QTest::newRow("further letters move the match")
      << "alb" << QList<int>{0, 100, 200} << QStringList{"ADAK AK", "ALBANY GA"} << "ALBANY, GA";
  // Up to "albany, " the match stays on the GA entry; only the final "n" tells the two apart.
  QTest::newRow("blank belongs to the text") << "albany, n" << QList<int>{0, 50, 100, 150, 200, 250, 300, 350, 400}
                                             << QStringList{"ADAK AK", "ALBANY GA", "ALBANY NY"} << "ALBANY, NY";
  // 501 ms after the "n" the "d" is a new search and finds DALLAS. Joined to "nd" it would match
  // nothing.
  QTest::newRow("a pause starts afresh") << "nd" << QList<int>{0, 501} << QStringList{"NEW YORK NY", "DALLAS TX"}
                                         << "DALLAS, TX";
  // The limit itself still belongs to the same text: "ad" stays on ADAK, where a fresh "d" would
  // have gone to DALLAS.
  QTest::newRow("500 ms is still within") << "ad" << QList<int>{0, 500} << QStringList{"ADAK AK"} << "ADAK, AK";
  // No city begins with "aa", so the match stays where it is. Cycling would have moved to ALBANY,
  // GA.
  QTest::newRow("repeated letter does not cycle") << "aa" << QList<int>{0, 100} << QStringList{"ADAK AK"} << "ADAK, AK";
  // The pause starts a new search while the last row is current. ADAK is above it, so the search
  // cannot begin at the current row.
  QTest::newRow("searched from the top") << "na" << QList<int>{0, 700} << QStringList{"NEW YORK NY", "ADAK AK"}
                                         << "ADAK, AK";
  // ADAK is current only because the focus made row 0 current; it is not added.
  QTest::newRow("no match changes nothing") << "x" << QList<int>{0} << QStringList{} << "ADAK, AK";
  // Deleting the last letter makes the first row the match, and that counts as a pick: ADAK is
  // added.
  QTest::newRow("backspace that empties goes to the first")
      << "h\b" << QList<int>{0, 100} << QStringList{"HOLTSVILLE NY", "ADAK AK"} << "ADAK, AK";
  // "hox" matches nothing and leaves HOLTSVILLE. The two Backspaces go back to "ho" and "h", which
  // both find it again. The text never becomes empty, so ADAK is not added.
  QTest::newRow("backspace to a shorter text")
      << "hox\b\b" << QList<int>{0, 100, 200, 300, 400} << QStringList{"HOLTSVILLE NY"} << "HOLTSVILLE, NY";
}

void EditingTest::typeAhead() {
  QFETCH(QString, keys);
  QFETCH(QList<int>, times);
  QFETCH(QStringList, added);
  QFETCH(QString, current);
  auto *view = qobject_cast<CityListView *>(complete());
  QVERIFY(view);
  qint64 now = 10000;
  // The view reads the time from this lambda. It captures now by reference, so the loop moves the
  // clock by plain assignment and the test needs no real waiting.
  view->setClock([&now] { return now; });
  view->setFocus();
  for (qsizetype i = 0; i < keys.size(); ++i) {
    now = 10000 + times[i];
    if (keys[i] == u'\b')
      QTest::keyClick(view, Qt::Key_Backspace);
    else
      QTest::keyClicks(view, keys.mid(i, 1));
  }
  QCOMPARE(selectedCities(selected()), added);
  // Only the start is compared, because a row goes on with the coordinates after the city and
  // state.
  QVERIFY(view->currentIndex().data().toString().startsWith(current));
  // With nothing added, the current row is merely the one the focus chose, so its selection is not
  // checked.
  if (!added.isEmpty()) {
    const QModelIndexList selection = view->selectionModel()->selectedIndexes();
    QCOMPARE(selection, QModelIndexList({view->currentIndex()}));
  }
}

void EditingTest::deleteAsksFirst_data() {
  QTest::addColumn<bool>("byKey");
  QTest::addColumn<bool>("answer");
  QTest::addColumn<QStringList>("left");
  QTest::newRow("click, Yes") << false << true << QStringList{"ADAK AK", "NEW YORK NY"};
  QTest::newRow("click, No") << false << false << QStringList{"ADAK AK", "DALLAS TX", "NEW YORK NY"};
  QTest::newRow("Del key, Yes") << true << true << QStringList{"ADAK AK", "NEW YORK NY"};
  QTest::newRow("Del key, No") << true << false << QStringList{"ADAK AK", "DALLAS TX", "NEW YORK NY"};
}

void EditingTest::deleteAsksFirst() {
  QFETCH(bool, byKey);
  QFETCH(bool, answer);
  QFETCH(QStringList, left);
  // This order puts DALLAS in row 1, with one entry above and one below it.
  pick("ADAK");
  pick("DALLAS");
  pick("NEW YORK");
  FakeDialogs &dialogs = *window_->dialogs;
  if (byKey) {
    // Selecting by a click asks too: answer No, then press Del.
    dialogs.confirmAnswers = {false, answer};
    clickRow(selected(), 1);
    QCOMPARE(dialogs.questions.size(), 1);
    QTest::keyClick(selected(), Qt::Key_Delete);
    QCOMPARE(dialogs.questions.size(), 2);
  } else {
    dialogs.confirmAnswers = {answer};
    clickRow(selected(), 1);
    QCOMPARE(dialogs.questions.size(), 1);
  }
  QCOMPARE(dialogs.questions.constLast().title, QStringLiteral("Confirm"));
  QCOMPARE(dialogs.questions.constLast().text, QStringLiteral("Delete DALLAS TX?"));
  // A question raised by a queued event would only come now, so the events run before the
  // questions are counted.
  QCoreApplication::processEvents();
  QCOMPARE(selectedCities(selected()), left);
  // The entry that moved up is not asked about, and nothing stays selected.
  QCOMPARE(dialogs.questions.size(), byKey ? 2 : 1);
  // After No the entry is still in the list, so an empty selection is asked for after Yes only.
  if (answer)
    QVERIFY(selected()->selectionModel()->selectedIndexes().isEmpty());
}

void EditingTest::deleteAsksNothingWithoutSelection() {
  pick("ADAK");
  selected()->setFocus();
  QVERIFY(selected()->selectionModel()->selectedIndexes().isEmpty());
  QTest::keyClick(selected(), Qt::Key_Delete);
  QTest::keyClick(selected(), Qt::Key_Backspace); // makes the first entry current and selected
  // Del had nothing selected and stayed silent; the one question comes from Backspace selecting
  // ADAK. No answer was queued for it and the entry stays, which leaves Del something to ask about
  // next.
  QCOMPARE(window_->dialogs->questions.size(), 1);
  window_->dialogs->confirmAnswers = {true};
  QTest::keyClick(selected(), Qt::Key_Delete);
  QCOMPARE(window_->dialogs->questions.size(), 2);
  QCOMPARE(selected()->model()->rowCount(), 0);
  // An empty list: a click, Del and Backspace ask nothing.
  QTest::mouseClick(selected()->viewport(), Qt::LeftButton, Qt::NoModifier, QPoint(10, 10));
  QTest::keyClick(selected(), Qt::Key_Delete);
  QTest::keyClick(selected(), Qt::Key_Backspace);
  QCOMPARE(window_->dialogs->questions.size(), 2);
}

void EditingTest::arrowKeysInTheSelectedListAskForEachEntry() {
  pick("ADAK");
  pick("DALLAS");
  pick("NEW YORK");
  // The click and the two keys select rows 0, 1 and 2, and each newly selected entry is asked
  // about.
  clickRow(selected(), 0);
  QTest::keyClick(selected(), Qt::Key_Down);
  QTest::keyClick(selected(), Qt::Key_End);
  QTest::keyClick(selected(), Qt::Key_End); // no change, no question
  QStringList asked;
  for (const FakeDialogs::Box &question : window_->dialogs->questions)
    asked.append(question.text);
  QCOMPARE(asked, QStringList({"Delete ADAK AK?", "Delete DALLAS TX?", "Delete NEW YORK NY?"}));
  // No answers were queued, so all three questions leave their entry in place.
  QCOMPARE(selected()->model()->rowCount(), 3);
}

void EditingTest::confirmationBox_data() {
  QTest::addColumn<QString>("how");
  QTest::addColumn<bool>("yes");
  // The third column is what confirm must return. Closing the box without choosing a button, by
  // Escape or the close button, counts as No.
  QTest::newRow("Enter presses the default") << "enter" << true;
  QTest::newRow("Yes clicked") << "click yes" << true;
  QTest::newRow("No clicked") << "click no" << false;
  QTest::newRow("Y key") << "y" << true;
  QTest::newRow("Alt+N") << "alt+n" << false;
  QTest::newRow("Escape") << "escape" << false;
  QTest::newRow("close button") << "close" << false;
}

void EditingTest::confirmationBox() {
  QFETCH(QString, how);
  QFETCH(bool, yes);
  QtDialogs dialogs;
  // Shows that the action ran at all: without it, an answer that came with no box open could pass.
  bool looked = false;
  // Capturing locals by reference works because confirm returns only once the box is closed. A
  // check that fails in here leaves only the lambda; the box then stays open until whenOpen closes
  // it.
  whenOpen<QMessageBox>([&](QMessageBox *box) {
    looked = true;
    QCOMPARE(box->windowTitle(), QStringLiteral("Confirm"));
    QCOMPARE(box->text(), QStringLiteral("Delete DALLAS TX?"));
    QCOMPARE(box->icon(), QMessageBox::Question);
    QCOMPARE(box->buttons().size(), 2);
    QCOMPARE(box->button(QMessageBox::Yes)->text(), QStringLiteral("&Yes"));
    QCOMPARE(box->button(QMessageBox::No)->text(), QStringLiteral("&No"));
    // defaultButton returns a QPushButton pointer and button a QAbstractButton pointer. QCOMPARE
    // wants both sides of one type, hence the cast.
    QCOMPARE(static_cast<QAbstractButton *>(box->defaultButton()), box->button(QMessageBox::Yes));
    // Keys go to the window rather than to a button, so that Qt itself finds the default button
    // and the letter shortcuts.
    QWindow *keys = box->windowHandle();
    if (how == "enter")
      QTest::keyClick(keys, Qt::Key_Return);
    else if (how == "click yes")
      box->button(QMessageBox::Yes)->click();
    else if (how == "click no")
      box->button(QMessageBox::No)->click();
    else if (how == "y")
      QTest::keyClick(keys, Qt::Key_Y);
    else if (how == "alt+n")
      QTest::keyClick(keys, Qt::Key_N, Qt::AltModifier);
    else if (how == "escape")
      QTest::keyClick(keys, Qt::Key_Escape);
    else
      box->close();
  });
  QCOMPARE(dialogs.confirm(nullptr, QStringLiteral("Confirm"), QStringLiteral("Delete DALLAS TX?")), yes);
  QVERIFY(looked);
}

void EditingTest::escapeOnTheConfirmationKeepsTheEntry() {
  // The window with the program's own dialogs.
  auto form = std::make_unique<TForm1>(std::make_unique<QtDialogs>(), window_->settingsPath(), QString());
  form->show();
  form->activateWindow();
  // The click and the key below need a window that the platform has made active; show returns
  // before that is certain.
  QVERIFY(QTest::qWaitForWindowActive(form.get()));
  auto *complete = form->findChild<QListView *>("InListBox");
  auto *selected = form->findChild<QListView *>("CityLocListBox");
  clickRow(complete, 0);
  QCOMPARE(selected->model()->rowCount(), 1);
  bool asked = false;
  // Queued before the click, since clickRow does not return while the confirmation is open.
  whenOpen<QMessageBox>([&](QMessageBox *box) {
    asked = box->text() == QStringLiteral("Delete ADAK AK?");
    QTest::keyClick(box->windowHandle(), Qt::Key_Escape);
  });
  clickRow(selected, 0);
  QVERIFY(asked);
  QCOMPARE(selected->model()->rowCount(), 1);
}

void EditingTest::cityListLoad_data() {
  QTest::addColumn<bool>("inSettings"); // the settings name the city list
  QTest::addColumn<bool>("choose");     // the user chooses it in the dialog
  QTest::addColumn<bool>("loaded");
  QTest::addColumn<bool>("byteOrderMark"); // the file starts with EF BB BF, as some editors save it
  QTest::newRow("chosen in the dialog") << false << true << true << false;
  QTest::newRow("cancelled, the file from the settings") << true << false << true << false;
  QTest::newRow("cancelled, no such file") << false << false << false << false;
  QTest::newRow("chosen, with a byte-order mark") << false << true << true << true;
}

void EditingTest::cityListLoad() {
  QFETCH(bool, inSettings);
  QFETCH(bool, choose);
  QFETCH(bool, loaded);
  QFETCH(bool, byteOrderMark);
  const QString cityList = window_->path("cities.txt");
  QVERIFY(copyFixture("citylist.txt", cityList));
  if (byteOrderMark) {
    QFile fixtureFile(fixture("citylist.txt"));
    QVERIFY(fixtureFile.open(QIODevice::ReadOnly));
    QVERIFY(writeFile(cityList, "\xEF\xBB\xBF" + fixtureFile.readAll()));
  }
  // The window is already running when this is written, so the test expects the settings to be
  // read at the click on the memo and not just at the start.
  if (inSettings)
    QVERIFY(writeFile(window_->settingsPath(), "[Files]\nInCityFile=" + QFile::encodeName(cityList) + "\n"));
  FakeDialogs &dialogs = *window_->dialogs;
  if (choose)
    dialogs.openAnswers.push_back(cityList);
  // A city that is there before the load shows whether loading replaces or extends the list.
  pick("ADAK");
  // The pointer while the list is opened and read, and after.
  std::optional<Qt::CursorShape> cursorWhileLoading;
  // Called when a file is opened. The path is compared so that only the city list sets the value;
  // if it is never opened, the value stays nullopt.
  ops_.onOpen = [&](const QString &opened) {
    if (opened == cityList)
      cursorWhileLoading =
          QGuiApplication::overrideCursor() ? QGuiApplication::overrideCursor()->shape() : Qt::ArrowCursor;
  };
  clickMemo(window_->child<QWidget>("Memo1"));
  // The hook refers to locals of this test, while ops_ lives on into the next one.
  ops_.onOpen = nullptr;
  QCOMPARE(cursorWhileLoading, loaded ? std::optional(Qt::WaitCursor) : std::nullopt);
  // A null override cursor means that each cursor set for the load was also taken back.
  QCOMPARE(QGuiApplication::overrideCursor(), nullptr);

  QCOMPARE(dialogs.openCalls.size(), 1);
  QCOMPARE(dialogs.openCalls[0].title, QString::fromLatin1(kCityListTitle));
  // The dialog proposes the file from the settings, or the default name when they hold none.
  QCOMPARE(dialogs.openCalls[0].fileName, inSettings ? cityList : QStringLiteral("CityList.txt"));
  QCOMPARE(dialogs.openCalls[0].folder, QString());
  QCOMPARE(dialogs.openFileName(), loaded ? cityList : QStringLiteral("CityList.txt"));
  QCOMPARE(storedSetting(window_->settingsPath(), "InCityFile"), loaded ? cityList : QStringLiteral("<none>"));
  const QStringList expected = {"ADAK AK Lat: 51.880, Long:-176.658", "Dallas TX Lat: 32.784, Long:-96.802",
                                "holtsville ny Lat: 40.813, Long:-73.046", "Springfield IL Lat:  0.000, Long:  0.000",
                                "ADAK AK Lat: 51.880, Long:-176.658"};
  // ADAK stands twice: the picked entry stays first, and the file's own ADAK line is appended
  // without the check for duplicates that a click makes. If nothing was loaded, only the picked
  // entry is left.
  QCOMPARE(rowsOf(selected()), loaded ? expected : expected.mid(0, 1));
  QVERIFY(dialogs.errors.isEmpty());
}

void EditingTest::cityListReadErrorKeepsWhatWasRead() {
  // From here on, reading a file whose name ends in .txt fails. The database is a .csv file and
  // was loaded before.
  ops_.failingSuffix = QStringLiteral(".txt");
  const QString cityList = window_->path("cities.txt");
  QVERIFY(copyFixture("citylist.txt", cityList));
  window_->dialogs->openAnswers.push_back(cityList);
  pick("ADAK");
  clickMemo(window_->child<QWidget>("Memo1"));
  QCOMPARE(window_->dialogs->errors.size(), 1);
  QCOMPARE(window_->dialogs->errors[0].title, window_->form->applicationTitle());
  QCOMPARE(window_->dialogs->errors[0].text, QStringLiteral("I/O error 5."));
  // The failed load gave the pointer back.
  QCOMPARE(QGuiApplication::overrideCursor(), nullptr);
  // The path is stored although reading failed, because the file could be opened.
  QCOMPARE(storedSetting(window_->settingsPath(), "InCityFile"), cityList);
  // The only entry is the ADAK picked by hand; the failed load neither removed it nor added to it.
  QCOMPARE(selected()->model()->rowCount(), 1);
  // The window stays usable.
  ops_.failingSuffix.clear();
  pick("DALLAS");
  QCOMPARE(selected()->model()->rowCount(), 2);
}

void EditingTest::saveWritesUpdatedValuesWhileLinesKeepOldOnes() {
  // Two spellings of one city: the lookup of ALBANY,NY meets the "Albany" entry
  // first, so the city list gives ALBANY the coordinates of Albany.
  WindowUnderTest window;
  // This case needs another database, so it runs in a window of its own beside the one made by
  // init.
  QVERIFY(window.startWith(fixture("case-variants.csv")));
  auto *complete = window.child<QListView>("InListBox");
  auto *selected = window.child<QListView>("CityLocListBox");
  QCOMPARE(rowsOf(complete), QStringList({"Albany, NY (42.700,-73.800)", "ALBANY, NY (42.650,-73.750)"}));
  const QString cityList = window.path("albany.txt");
  QVERIFY(writeFile(cityList, "ALBANY,NY\r\n"));
  window.dialogs->openAnswers.push_back(cityList);
  clickMemo(window.child<QWidget>("Memo1"));
  QCOMPARE(rowsOf(selected), QStringList({"ALBANY NY Lat: 42.700, Long:-73.800"}));

  clickRow(complete, rowStartingWith(complete, "ALBANY, NY"));
  // The click found the entry already there and gave it the coordinates 42.650,-73.750, but the
  // line still shows those from the load.
  QCOMPARE(rowsOf(selected), QStringList({"ALBANY NY Lat: 42.700, Long:-73.800"}));

  const QString saved = window.path("saved.txt");
  window.dialogs->saveAnswers.push_back(saved);
  clickMemo(window.child<QWidget>("Memo2"));
  QCOMPARE(window.dialogs->saveCalls.size(), 1);
  // Proposed: the city list just loaded, in its folder.
  QCOMPARE(window.dialogs->saveCalls[0].fileName, cityList);
  // The folder is passed with its trailing slash.
  QCOMPARE(window.dialogs->saveCalls[0].folder, window.folder.path() + u'/');
  // The file gets the values taken over by the click, 42.650,-73.750, and not the 42.700,-73.800
  // still on display.
  QCOMPARE(readFile(saved), QByteArray("ALBANY,NY, 42.650,-73.750\r\n"));
  QCOMPARE(selected->model()->rowCount(), 1);
  QVERIFY(window.dialogs->errors.isEmpty());
}

void EditingTest::saveCancelledOrFailed() {
  pick("ADAK");
  pick("NEW YORK");
  FakeDialogs &dialogs = *window_->dialogs;
  QWidget *memo2 = window_->child<QWidget>("Memo2");
  // Never used: the open dialog proposes no name and no folder.
  clickMemo(memo2);
  // No answer was queued, so the fake dialog acts as cancelled.
  QCOMPARE(dialogs.saveCalls.size(), 1);
  QCOMPARE(dialogs.saveCalls[0].fileName, QString());
  QCOMPARE(dialogs.saveCalls[0].folder, QString());
  QCOMPARE(window_->folder.path(), QDir(window_->folder.path()).absolutePath());
  // The settings file is the only file in the folder, so the cancelled save wrote nothing.
  QCOMPARE(QDir(window_->folder.path()).entryList(QDir::Files), QStringList({"Zetrovan.INI"}));

  // The folder does not exist, so the file cannot be created and the save must end in an error
  // box.
  dialogs.saveAnswers.push_back(window_->path("no-such-folder/out.txt"));
  clickMemo(memo2);
  QCOMPARE(dialogs.errors.size(), 1);
  QCOMPARE(dialogs.errors[0].text, QStringLiteral("Invalid filename."));

  const QString saved = window_->path("out.txt");
  dialogs.saveAnswers.push_back(saved);
  clickMemo(memo2);
  // The failed save left the list intact. Each line has city and state without a blank between
  // them, then the coordinates, and ends in CR LF.
  QCOMPARE(readFile(saved), QByteArray("ADAK,AK, 51.880,-176.658\r\nNEW YORK,NY, 40.750,-73.990\r\n"));
  // Still the one box from the failed save; the good save adds none.
  QCOMPARE(dialogs.errors.size(), 1);
}

void EditingTest::fileDialogs() {
  QtDialogs dialogs;
  const QString existing = window_->path("list.txt");
  QVERIFY(writeFile(existing, "ADAK,AK\n"));
  dialogs.setOpenFileName(existing);

  whenOpen<QFileDialog>([&](QFileDialog *dialog) {
    QCOMPARE(dialog->windowTitle(), QString::fromLatin1(kCityListTitle));
    QCOMPARE(dialog->acceptMode(), QFileDialog::AcceptOpen);
    QCOMPARE(dialog->fileMode(), QFileDialog::ExistingFile);
    QVERIFY(!dialog->testOption(QFileDialog::ReadOnly));
    QVERIFY(dialog->defaultSuffix().isEmpty());
    // Only a full file name was set; the dialog has to take its folder from that.
    QCOMPARE(dialog->directory().absolutePath(), window_->folder.path());
    QCOMPARE(dialog->selectedFiles(), QStringList({existing}));
    dialog->reject();
  });
  QVERIFY(!dialogs.executeOpen(nullptr, QString::fromLatin1(kCityListTitle)));
  // Cancelling keeps the earlier name, so the next dialog proposes it again.
  QCOMPARE(dialogs.openFileName(), existing);

  const QString other = window_->path("other.txt");
  QVERIFY(writeFile(other, "DALLAS,TX\n"));
  whenOpen<QFileDialog>([&](QFileDialog *dialog) {
    // A bare name is resolved against the folder the dialog shows, which is why a full path comes
    // back below.
    dialog->selectFile(QStringLiteral("other.txt"));
    // accept() is protected in QFileDialog, so it is called through QDialog. The call is virtual
    // and still runs the file dialog's own checks, such as whether the file exists.
    static_cast<QDialog *>(dialog)->accept();
  });
  QVERIFY(dialogs.executeOpen(nullptr, QString::fromLatin1(kCityListTitle)));
  QCOMPARE(dialogs.openFileName(), other);

  whenOpen<QFileDialog>([&](QFileDialog *dialog) {
    QCOMPARE(dialog->acceptMode(), QFileDialog::AcceptSave);
    QVERIFY(!dialog->testOption(QFileDialog::ReadOnly));
    // With this option off, the dialog itself asks before an existing file is replaced.
    QVERIFY(!dialog->testOption(QFileDialog::DontConfirmOverwrite));
    QVERIFY(dialog->defaultSuffix().isEmpty());
    QCOMPARE(dialog->directory().absolutePath(), window_->folder.path());
    QCOMPARE(dialog->selectedFiles(), QStringList({other}));
    // new.txt does not exist yet, so accepting raises no question about replacing.
    dialog->selectFile(QStringLiteral("new.txt"));
    static_cast<QDialog *>(dialog)->accept();
  });
  QCOMPARE(dialogs.executeSave(nullptr, window_->folder.path() + u'/', other), window_->path("new.txt"));
}

void EditingTest::saveDialogAsksBeforeReplacing() {
  QtDialogs dialogs;
  const QString existing = window_->path("precious.csv");
  QVERIFY(writeFile(existing, "data\n"));
  bool asked = false;
  whenOpen<QFileDialog>([&](QFileDialog *dialog) {
    // The second waiter is queued before accept(), because accept() blocks while the question
    // about replacing is open.
    whenOpen<QMessageBox>([&](QMessageBox *box) {
      asked = box->text().contains(QStringLiteral("precious.csv"));
      // The question may have no No button; rejecting the box then stands for the refusal.
      box->button(QMessageBox::No) ? box->button(QMessageBox::No)->click() : box->reject();
      // Replacing was refused: the dialog stays open until cancelled.
      QTimer::singleShot(0, dialog, [dialog] { dialog->reject(); });
    });
    static_cast<QDialog *>(dialog)->accept();
  });
  // nullopt tells a cancelled dialog from a chosen name.
  QCOMPARE(dialogs.executeSave(nullptr, window_->folder.path() + u'/', existing), std::nullopt);
  QVERIFY(asked);
  // The dialog only returns a name; the refused file keeps its content.
  QCOMPARE(readFile(existing), QByteArray("data\n"));
}

// QTEST_MAIN creates the QApplication that widgets need. The moc file is included below because a
// class with Q_OBJECT is defined in this source file and not in a header.
QTEST_MAIN(EditingTest)
#include "editing_test.moc"
