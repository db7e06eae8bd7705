// Helpers of the window tests: scripted dialogs, fixture files, a started window.
#pragma once

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QListView>
#include <QTemporaryDir>
#include <QTest>
#include <cerrno>
#include <deque>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <new>
#include <optional>
#include <set>
#include <string>

#include "app/dialogs.h"
#include "app/tform1.h"
#include "settings/profile.h"
#include "textio/fileops.h"

namespace zetrovan::testing {

/// Dialogs that answer from a script and record what they were asked.
/// A dialog without a scripted answer is cancelled.
class FakeDialogs : public Dialogs {
public:
  struct FileDialogCall {
    QString title;    ///< Open dialog only.
    QString folder;   ///< The folder asked for; empty for the dialog's own choice.
    QString fileName; ///< The file name preset when it opened.
  };
  struct Box {
    QString title;
    QString text;
  };
  struct AboutBox {
    QString title;
    QString text;
    QString details;
  };

  /// The files chosen in the open and save dialogs, one per showing; an
  /// empty name cancels.
  std::deque<QString> openAnswers;
  std::deque<QString> saveAnswers;
  std::deque<bool> confirmAnswers;
  /// Called as the error box would open, to look at the window then.
  std::function<void()> onError;
  /// Whether the desktop can open addresses.
  bool urlsOpen = true;

  QList<FileDialogCall> openCalls;
  QList<FileDialogCall> saveCalls;
  QList<Box> questions;
  QList<Box> errors;
  QList<QUrl> openedUrls;
  QList<Box> notices;
  QList<AboutBox> abouts;

  std::optional<QString> executeSave(QWidget *, const QString &folder, const QString &fileName) override {
    saveCalls.append({QString(), folder, fileName});
    return next(saveAnswers);
  }
  bool confirm(QWidget *, const QString &title, const QString &question) override {
    questions.append({title, question});
    if (confirmAnswers.empty())
      return false;
    const bool answer = confirmAnswers.front();
    confirmAnswers.pop_front();
    return answer;
  }
  void showError(QWidget *, const QString &caption, const QString &message) override {
    errors.append({caption, message});
    if (onError)
      onError();
  }
  bool openUrl(const QUrl &url) override {
    openedUrls.append(url);
    return urlsOpen;
  }
  void showNotice(QWidget *, const QString &caption, const QString &message) override {
    notices.append({caption, message});
  }
  void showAbout(QWidget *, const QString &title, const QString &text, const QString &details) override {
    abouts.append({title, text, details});
  }

protected:
  std::optional<QString> runOpenDialog(QWidget *, const QString &title, const QString &folder,
                                       const QString &fileName) override {
    openCalls.append({title, folder, fileName});
    return next(openAnswers);
  }

private:
  static std::optional<QString> next(std::deque<QString> &answers) {
    if (answers.empty())
      return std::nullopt;
    const QString answer = answers.front();
    answers.pop_front();
    if (answer.isEmpty())
      return std::nullopt;
    return answer;
  }
};

/// The real file calls, except that reads of files whose path ends with
/// `failingSuffix` fail with EIO (or, with `outOfMemory`, throw
/// std::bad_alloc as a load that runs out of memory does), with `readOnly`
/// every call that would make or change a file fails with EROFS, and `onOpen`
/// sees every path opened.
class HookedFileOps : public FileOps {
public:
  QString failingSuffix;
  bool outOfMemory = false;
  bool readOnly = false;
  std::function<void(const QString &)> onOpen;

  int Open(const char *path, int flags, mode_t mode) override {
    const QString name = QFile::decodeName(path);
    if (onOpen)
      onOpen(name);
    if (readOnly && (flags & (O_WRONLY | O_RDWR | O_CREAT | O_TRUNC)) != 0)
      return readOnlyFailure();
    const int fd = FileOps::Open(path, flags, mode);
    if (fd >= 0 && !failingSuffix.isEmpty() && name.endsWith(failingSuffix))
      failing_.insert(fd);
    return fd;
  }
  ssize_t Read(int fd, void *buffer, size_t size) override {
    if (failing_.count(fd) != 0) {
      if (outOfMemory)
        throw std::bad_alloc();
      errno = EIO;
      return -1;
    }
    return FileOps::Read(fd, buffer, size);
  }
  int Close(int fd) override {
    failing_.erase(fd);
    return FileOps::Close(fd);
  }
  int MakeTemporary(std::string &pattern) override {
    return readOnly ? readOnlyFailure() : FileOps::MakeTemporary(pattern);
  }
  int Rename(const char *from, const char *to) override {
    return readOnly ? readOnlyFailure() : FileOps::Rename(from, to);
  }
  int Unlink(const char *path) override { return readOnly ? readOnlyFailure() : FileOps::Unlink(path); }

private:
  static int readOnlyFailure() {
    errno = EROFS;
    return -1;
  }

  std::set<int> failing_;
};

inline QString fixture(const char *name) { return QStringLiteral(ZETROVAN_APP_TEST_DATA "/") + QLatin1String(name); }

inline QByteArray readFile(const QString &path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly))
    return "<missing>";
  return file.readAll();
}

inline bool writeFile(const QString &path, const QByteArray &bytes) {
  QFile file(path);
  return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

inline bool copyFixture(const char *name, const QString &to) {
  QFile::remove(to);
  return QFile::copy(fixture(name), to);
}

/// The value stored under [Files] `key`, or "<none>".
inline QString storedSetting(const QString &settingsPath, const char *key) {
  const ProfileFile settings(QFile::encodeName(settingsPath).toStdString());
  return QString::fromStdString(settings.ReadString("Files", key, "<none>"));
}

inline QByteArray settingsNaming(const QString &database) {
  return "[Files]\r\nInFile=" + QFile::encodeName(database) + "\r\n";
}

/// The rows of a list box as shown.
inline QStringList rowsOf(const QListView *view) {
  QStringList rows;
  for (int row = 0; row < view->model()->rowCount(); ++row)
    rows.append(view->model()->index(row, 0).data().toString());
  return rows;
}

/// The first row of `view` that begins with `prefix`, case included; -1 when none.
inline int rowStartingWith(const QListView *view, const QString &prefix) {
  const QStringList rows = rowsOf(view);
  for (int row = 0; row < rows.size(); ++row)
    if (rows[row].startsWith(prefix))
      return row;
  return -1;
}

/// Clicks row `row` of `view` with the left button.
inline void clickRow(QListView *view, int row) {
  const QRect rect = view->visualRect(view->model()->index(row, 0));
  QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::NoModifier, rect.center());
}

/// A window with scripted dialogs and its settings in a folder of its own.
class WindowUnderTest {
public:
  explicit WindowUnderTest(FileOps &ops = SystemFileOps()) : ops_(ops) {}

  QTemporaryDir folder;
  /// The folder the window is told holds the bundled database.
  QString databaseFolder;
  FakeDialogs *dialogs = nullptr;
  std::unique_ptr<TForm1> form;

  QString path(const char *name) const { return folder.filePath(QLatin1String(name)); }
  QString settingsPath() const { return path("Zetrovan.INI"); }

  /// Creates the window (not shown yet), its settings at `settings`.
  TForm1 &create(const QString &settings = QString()) {
    auto fake = std::make_unique<FakeDialogs>();
    dialogs = fake.get();
    form =
        std::make_unique<TForm1>(std::move(fake), settings.isEmpty() ? settingsPath() : settings, databaseFolder, ops_);
    return *form;
  }

  /// Shows the window and waits for the first activation, which loads.
  bool start() {
    if (!form)
      create();
    form->show();
    form->activateWindow();
    return QTest::qWaitForWindowActive(form.get());
  }

  /// Settings naming `database`, the window created and started.
  bool startWith(const QString &database) { return writeFile(settingsPath(), settingsNaming(database)) && start(); }

  template <class Widget>
  Widget *child(const char *name) const {
    return form->findChild<Widget *>(QLatin1String(name));
  }

private:
  FileOps &ops_;
};

} // namespace zetrovan::testing
