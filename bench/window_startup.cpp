// zetrovan-bench-window: the window's start-up on a database, as one whole process.
//
//   zetrovan-bench-window DATABASE
//
// Starts the window as the program does, with its settings in a temporary folder of its own
// naming DATABASE, waits until the start-up load has filled the complete list and the window
// has drawn it once, prints the time from the start of the process to that moment and exits.
// Timed as a whole process beside `zetrovan-cli cities DATABASE > /dev/null` (see
// bench/README.md), it shows what the window adds to the load: the list's own fill and drawing.
// Runs on any Qt platform, the offscreen one included (QT_QPA_PLATFORM=offscreen).
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QListView>
#include <QTemporaryDir>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <memory>
#include <optional>

#include "app/dialogs.h"
#include "app/tform1.h"
#include "zipdb/allocator.h"

namespace {

/// Dialogs that answer nothing: any box the start-up would show is a failed run.
class NoDialogs : public zetrovan::Dialogs {
public:
  bool failed = false;

  std::optional<QString> executeSave(QWidget *, const QString &, const QString &) override { return fail(); }
  bool confirm(QWidget *, const QString &, const QString &) override { return fail().has_value(); }
  void showError(QWidget *, const QString &caption, const QString &message) override {
    std::fprintf(stderr, "zetrovan-bench-window: %s: %s\n", qUtf8Printable(caption), qUtf8Printable(message));
    fail();
  }
  bool openUrl(const QUrl &) override { return fail().has_value(); }
  void showNotice(QWidget *, const QString &, const QString &) override { fail(); }
  void showAbout(QWidget *, const QString &, const QString &, const QString &) override { fail(); }

protected:
  std::optional<QString> runOpenDialog(QWidget *, const QString &, const QString &, const QString &) override {
    std::fprintf(stderr, "zetrovan-bench-window: the database could not be found\n");
    return fail();
  }

private:
  std::optional<QString> fail() {
    failed = true;
    return std::nullopt;
  }
};

/// Seconds since the process started, from the kernel's start time of this process.
double SecondsSinceProcessStart() {
  timespec now{};
  clock_gettime(CLOCK_BOOTTIME, &now);
  QFile stat(QStringLiteral("/proc/self/stat"));
  if (!stat.open(QIODevice::ReadOnly))
    return -1;
  const QByteArray text = stat.readAll();
  // The fields after the command's name, which is in parentheses and may hold blanks.
  const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
  constexpr int kStartTimeField = 22 - 3; // starttime is field 22; the list starts at field 3
  if (fields.size() <= kStartTimeField)
    return -1;
  const double ticks = static_cast<double>(sysconf(_SC_CLK_TCK));
  const double started = fields[kStartTimeField].toDouble() / ticks;
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9 - started;
}

} // namespace

int main(int argc, char **argv) {
  zetrovan::PrepareAllocatorForLoading();
  QApplication application(argc, argv);
  if (argc != 2) {
    std::fprintf(stderr, "usage: zetrovan-bench-window DATABASE\n");
    return 2;
  }
  const QString database = QDir(QDir::currentPath()).absoluteFilePath(QFile::decodeName(argv[1]));
  if (!QFile::exists(database)) {
    std::fprintf(stderr, "zetrovan-bench-window: %s: no such file\n", argv[1]);
    return 2;
  }
  QTemporaryDir folder;
  QFile settings(folder.filePath(QStringLiteral("Zetrovan.INI")));
  if (!folder.isValid() || !settings.open(QIODevice::WriteOnly) ||
      settings.write("[Files]\r\nInFile=" + QFile::encodeName(database) + "\r\n") < 0)
    return 1;
  settings.close();

  QElapsedTimer sinceWindow;
  sinceWindow.start();
  auto dialogs = std::make_unique<NoDialogs>();
  NoDialogs &answers = *dialogs;
  zetrovan::TForm1 form(std::move(dialogs), settings.fileName(), folder.path());
  form.show();
  form.activateWindow();
  const auto *list = form.findChild<QListView *>(QStringLiteral("InListBox"));
  const auto *count = form.findChild<QLabel *>(QStringLiteral("Label2"));
  if (list == nullptr || count == nullptr)
    return 1;
  // The load runs inside the first activation, and the count label says "Zip code list
  // contains N cities." once it has ended; one more round of events draws the list.
  const QString before = count->text();
  while (count->text() == before && !answers.failed)
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
  QCoreApplication::processEvents();
  if (answers.failed)
    return 1;
  std::printf("%d cities; %.3f s since the window was made, %.3f s since the process started\n",
              list->model()->rowCount(), static_cast<double>(sinceWindow.nsecsElapsed()) / 1e9,
              SecondsSinceProcessStart());
  return 0;
}
