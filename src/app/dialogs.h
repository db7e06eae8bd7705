// The dialogs, message boxes and shell calls of the window, behind an interface that tests replace.
#pragma once

#include <QString>
#include <QUrl>
#include <optional>

class QWidget;

namespace zetrovan {

/// What the window asks of the user and of the desktop. The window owns one;
/// the program uses QtDialogs, tests a scripted fake. The open dialog's file
/// name is state shared by the start-up load, the city list load and the save
/// dialog, so it lives here.
class Dialogs {
public:
  virtual ~Dialogs();

  /// The open dialog's file name: empty until set, the full path of the last
  /// file chosen in it, or the name last preset.
  const QString &openFileName() const { return openFileName_; }
  void setOpenFileName(const QString &fileName) { openFileName_ = fileName; }

  /// Shows the open dialog titled `title`, preset to openFileName(), in
  /// `folder` or, when that is empty, in the folder of openFileName() (the
  /// current folder when that has none). When the user chooses a file, its
  /// full path becomes openFileName() and the answer is true; a cancel leaves
  /// openFileName() as it was and answers false.
  bool executeOpen(QWidget *parent, const QString &title, const QString &folder = QString());

  /// Shows the save dialog in `folder` (the current folder when empty) with
  /// `fileName` proposed; the chosen full path, or nothing on cancel. Asks
  /// before an existing file is replaced.
  virtual std::optional<QString> executeSave(QWidget *parent, const QString &folder, const QString &fileName) = 0;

  /// A question with the buttons "&Yes" (the default) and "&No"; true only
  /// for Yes. Escape and closing the box answer No.
  virtual bool confirm(QWidget *parent, const QString &title, const QString &question) = 0;

  /// A modal error box with one OK button.
  virtual void showError(QWidget *parent, const QString &caption, const QString &message) = 0;

  /// Asks the desktop to open `url` in its default program. False when the
  /// desktop has no way to (no browser or file opener, such as xdg-open,
  /// found); true once a program was started for it, whatever it then does.
  virtual bool openUrl(const QUrl &url) = 0;

  /// A modal box with an information icon and one OK button, whose text the
  /// user can select and copy.
  virtual void showNotice(QWidget *parent, const QString &caption, const QString &message) = 0;

  /// The About box: `text`, which the user can select and copy; `details`
  /// behind a button of its own; and a button that opens Qt's About box.
  virtual void showAbout(QWidget *parent, const QString &title, const QString &text, const QString &details) = 0;

protected:
  /// Shows the open dialog; the full path chosen, or nothing on cancel.
  virtual std::optional<QString> runOpenDialog(QWidget *parent, const QString &title, const QString &folder,
                                               const QString &fileName) = 0;

private:
  QString openFileName_;
};

} // namespace zetrovan
