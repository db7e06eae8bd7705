// Tests of the selected list's model: what a reader appends through it reaches the views.
#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QtTest>
#include <stdexcept>
#include <string>

#include "app/selectedlistmodel.h"

using namespace zetrovan;

// Checks that changes made to the selected list through its model reach attached views as the
// right signals. One test hands appendWith a reader that appends straight to the underlying list,
// then compares the signals, row count and text with what was appended, also when the reader
// throws. The other updates an existing entry and expects a change signal in place of an
// insertion. In both, a model tester watches the model while signal spies record what it emits.
class SelectedListModelTest : public QObject {
  Q_OBJECT
private slots:
  void appendWithShowsWhatTheReaderAppended_data();
  void appendWithShowsWhatTheReaderAppended();
  void anUpdateReportsItsRowChanged();
};

void SelectedListModelTest::appendWithShowsWhatTheReaderAppended_data() {
  QTest::addColumn<int>("before");
  QTest::addColumn<int>("appended");
  QTest::addColumn<bool>("throws");
  // A throwing reader fails after its appends, so the last two rows differ in whether there is
  // anything to report by then.
  QTest::newRow("nothing") << 0 << 0 << false;
  QTest::newRow("to an empty list") << 0 << 3 << false;
  QTest::newRow("after an entry") << 1 << 2 << false;
  QTest::newRow("then a read failure") << 1 << 2 << true;
  QTest::newRow("a failure before the first") << 1 << 0 << true;
}

void SelectedListModelTest::appendWithShowsWhatTheReaderAppended() {
  QFETCH(int, before);
  QFETCH(int, appended);
  QFETCH(bool, throws);
  SelectedListModel model;
  QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
  for (int i = 0; i < before; ++i)
    model.addOrUpdate(TCityObj{"TX", "PICKED" + std::to_string(i), 32, -96});
  // Attached after the starting entries are added, so that only the insertion made by appendWith
  // is counted.
  QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);

  const auto read = [&](SelectedList &list) {
    for (int i = 0; i < appended; ++i)
      list.AddSelectedCity(TCityObj{"NY", "READ" + std::to_string(i), 40, -73});
    if (throws)
      throw std::runtime_error("I/O error 5");
    // Ten times the count, so 3 appended entries give 30: a model returning its own row count
    // instead of the reader's result would fail.
    return appended * 10;
  };
  if (throws) {
    QVERIFY_THROWS_EXCEPTION(std::runtime_error, model.appendWith(read));
  } else {
    QCOMPARE(model.appendWith(read), appended * 10);
  }

  // These checks hold after a throw too: entries read before the failure stay in the list and are
  // reported.
  QCOMPARE(model.rowCount(), before + appended);
  // A whole batch is one insertion; an empty one must emit nothing, as it has no valid row range.
  QCOMPARE(inserted.size(), appended > 0 ? 1 : 0);
  if (appended > 0) {
    // Arguments 1 and 2 are the first and last new row, inclusive: 1 entry before and 2 appended
    // give rows 1 to 2.
    QCOMPARE(inserted[0][1].toInt(), before);
    QCOMPARE(inserted[0][2].toInt(), before + appended - 1);
    QCOMPARE(model.index(before + appended - 1, 0).data().toString(),
             QString::fromStdString(SelectedLine(TCityObj{"NY", "READ" + std::to_string(appended - 1), 40, -73})));
  }
  QCOMPARE(model.list().size(), static_cast<std::size_t>(before + appended));
}

void SelectedListModelTest::anUpdateReportsItsRowChanged() {
  SelectedListModel model;
  QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
  model.addOrUpdate(TCityObj{"NY", "ALBANY", 42.65L, -73.75L});
  // Differs from the first name only in case, yet becomes row 1 of its own; the update below must
  // match it exactly.
  model.addOrUpdate(TCityObj{"NY", "Albany", 42.70L, -73.80L});
  const QString line = model.index(1, 0).data().toString();
  QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
  QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);

  // The second entry gets new coordinates; its line stays as it was.
  model.addOrUpdate(TCityObj{"NY", "Albany", 42.71L, -73.81L});
  QCOMPARE(inserted.size(), 0);
  // One signal covering row 1 alone, although the displayed text is unchanged: the coordinates
  // behind it are new.
  QCOMPARE(changed.size(), 1);
  QCOMPARE(changed[0][0].toModelIndex().row(), 1);
  QCOMPARE(changed[0][1].toModelIndex().row(), 1);
  QCOMPARE(model.entryAt(1).Record.Lat, 42.71L);
  QCOMPARE(model.index(1, 0).data().toString(), line);
  QCOMPARE(model.rowCount(), 2);
}

QTEST_MAIN(SelectedListModelTest)
#include "selectedlistmodel_test.moc"
