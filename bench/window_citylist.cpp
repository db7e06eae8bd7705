// zetrovan-bench-window-list: the window's loading of a city list, as the user's Ctrl+O does it.
//
//   zetrovan-bench-window-list DATABASE CITYLIST [ROUNDS]
//
// Starts the window as the program does, with its settings in a temporary folder of its own
// naming DATABASE and CITYLIST, and waits until the start-up load has filled the complete list.
// Then, ROUNDS times (default 1), it presses Space on Memo1, which loads the list chosen in the
// open dialog (answered with CITYLIST) in one step, as a click or Ctrl+O does, and lets the
// window draw the selected list once. It prints the time of each round, from the key press to
// the end of that drawing. The first round fills an empty list; the others append to it.
// Runs on any Qt platform, the offscreen one included (QT_QPA_PLATFORM=offscreen).
#include <QAbstractItemModel>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QKeyEvent>
#include <QLabel>
#include <QListView>
#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <utility>

#include "app/dialogs.h"
#include "app/tform1.h"
#include "zipdb/allocator.h"

namespace {

/// Dialogs that answer the open dialog with the city list and nothing else: any other box
/// is a failed run.
class ListDialogs : public zetrovan::Dialogs {
public:
  explicit ListDialogs(QString list) : list_(std::move(list)) {}

  bool failed = false;

  std::optional<QString> executeSave(QWidget *, const QString &, const QString &) override { return fail(); }
  bool confirm(QWidget *, const QString &, const QString &) override { return fail().has_value(); }
  void showError(QWidget *, const QString &caption, const QString &message) override {
    std::fprintf(stderr, "zetrovan-bench-window-list: %s: %s\n", qUtf8Printable(caption), qUtf8Printable(message));
    fail();
  }
  bool openUrl(const QUrl &) override { return fail().has_value(); }
  void showNotice(QWidget *, const QString &, const QString &) override { fail(); }
  void showAbout(QWidget *, const QString &, const QString &, const QString &) override { fail(); }

protected:
  std::optional<QString> runOpenDialog(QWidget *, const QString &, const QString &, const QString &) override {
    return list_;
  }

private:
  std::optional<QString> fail() {
    failed = true;
    return std::nullopt;
  }
  QString list_;
};

} // namespace

int main(int argc, char **argv) {
  zetrovan::PrepareAllocatorForLoading();
  QApplication application(argc, argv);
  if (argc != 3 && argc != 4) {
    std::fprintf(stderr, "usage: zetrovan-bench-window-list DATABASE CITYLIST [ROUNDS]\n");
    return 2;
  }
  const QString database = QDir(QDir::currentPath()).absoluteFilePath(QFile::decodeName(argv[1]));
  const QString list = QDir(QDir::currentPath()).absoluteFilePath(QFile::decodeName(argv[2]));
  const int rounds = argc == 4 ? std::atoi(argv[3]) : 1;
  for (const QString &file : {database, list})
    if (!QFile::exists(file)) {
      std::fprintf(stderr, "zetrovan-bench-window-list: %s: no such file\n", qUtf8Printable(file));
      return 2;
    }
  if (rounds < 1) {
    std::fprintf(stderr, "zetrovan-bench-window-list: ROUNDS is a number from 1\n");
    return 2;
  }
  QTemporaryDir folder;
  QFile settings(folder.filePath(QStringLiteral("Zetrovan.INI")));
  if (!folder.isValid() || !settings.open(QIODevice::WriteOnly) ||
      settings.write("[Files]\r\nInFile=" + QFile::encodeName(database) + "\r\nInCityFile=" + QFile::encodeName(list) +
                     "\r\n") < 0)
    return 1;
  settings.close();

  auto dialogs = std::make_unique<ListDialogs>(list);
  ListDialogs &answers = *dialogs;
  zetrovan::TForm1 form(std::move(dialogs), settings.fileName(), folder.path());
  form.show();
  form.activateWindow();
  const auto *count = form.findChild<QLabel *>(QStringLiteral("Label2"));
  const auto *selected = form.findChild<QListView *>(QStringLiteral("CityLocListBox"));
  auto *memo1 = form.findChild<QPlainTextEdit *>(QStringLiteral("Memo1"));
  if (count == nullptr || selected == nullptr || memo1 == nullptr)
    return 1;
  const QString before = count->text();
  while (count->text() == before && !answers.failed)
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
  QCoreApplication::processEvents();
  if (answers.failed)
    return 1;

  for (int round = 0; round < rounds; ++round) {
    const int rowsBefore = selected->model()->rowCount();
    QElapsedTimer timer;
    timer.start();
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "));
    QCoreApplication::sendEvent(memo1, &press);
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "));
    QCoreApplication::sendEvent(memo1, &release);
    QCoreApplication::processEvents();
    const double seconds = static_cast<double>(timer.nsecsElapsed()) / 1e9;
    if (answers.failed)
      return 1;
    std::printf("round %d: %d cities added, %d in the list; %.3f s from the key press to the list drawn\n", round + 1,
                selected->model()->rowCount() - rowsBefore, selected->model()->rowCount(), seconds);
  }
  return 0;
}
