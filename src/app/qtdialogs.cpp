// The program's dialogs on Qt.
#include "app/qtdialogs.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDesktopServices>
#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>

#include "app/paths.h"

namespace zetrovan {
namespace {

/// Opens `dialog` in the folder of `fileName` (or `folder`) with the name proposed.
void presetFile(QFileDialog &dialog, const QString &folder, const QString &fileName) {
  const QString start = folder.isEmpty() ? folderOfPath(fileName) : folder;
  if (!start.isEmpty())
    dialog.setDirectory(start);
  if (!fileName.isEmpty())
    dialog.selectFile(fileName);
}

std::optional<QString> chosenFile(QFileDialog &dialog) {
  if (dialog.exec() != QDialog::Accepted)
    return std::nullopt;
  const QStringList files = dialog.selectedFiles();
  if (files.isEmpty())
    return std::nullopt;
  return files.constFirst();
}

} // namespace

std::optional<QString> QtDialogs::runOpenDialog(QWidget *parent, const QString &title, const QString &folder,
                                                const QString &fileName) {
  QFileDialog dialog(parent, title);
  dialog.setObjectName(QStringLiteral("OpenDialog1"));
  dialog.setAcceptMode(QFileDialog::AcceptOpen);
  dialog.setFileMode(QFileDialog::ExistingFile);
  presetFile(dialog, folder, fileName);
  return chosenFile(dialog);
}

std::optional<QString> QtDialogs::executeSave(QWidget *parent, const QString &folder, const QString &fileName) {
  // No title of our own: the dialog shows its standard one. Replacing an
  // existing file is confirmed by the dialog (QFileDialog's default), since
  // the name proposed is often the file that was just loaded.
  QFileDialog dialog(parent);
  dialog.setObjectName(QStringLiteral("SaveDialog1"));
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  dialog.setFileMode(QFileDialog::AnyFile);
  presetFile(dialog, folder, fileName);
  return chosenFile(dialog);
}

bool QtDialogs::confirm(QWidget *parent, const QString &title, const QString &question) {
  QMessageBox box(QMessageBox::Question, title, question, QMessageBox::Yes | QMessageBox::No, parent);
  QAbstractButton *yes = box.button(QMessageBox::Yes);
  QAbstractButton *no = box.button(QMessageBox::No);
  yes->setText(QStringLiteral("&Yes"));
  no->setText(QStringLiteral("&No"));
  box.setDefaultButton(QMessageBox::Yes);
  box.setEscapeButton(no);
  box.exec();
  return box.clickedButton() == yes;
}

void QtDialogs::showError(QWidget *parent, const QString &caption, const QString &message) {
  QMessageBox box(QMessageBox::Critical, caption, message, QMessageBox::Ok, parent);
  box.exec();
}

bool QtDialogs::openUrl(const QUrl &url) { return QDesktopServices::openUrl(url); }

void QtDialogs::showNotice(QWidget *parent, const QString &caption, const QString &message) {
  QMessageBox box(QMessageBox::Information, caption, message, QMessageBox::Ok, parent);
  box.setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  box.exec();
}

void QtDialogs::showAbout(QWidget *parent, const QString &title, const QString &text, const QString &details) {
  QMessageBox box(QMessageBox::NoIcon, title, text, QMessageBox::Close, parent);
  box.setObjectName(QStringLiteral("AboutBox"));
  box.setIconPixmap(QApplication::windowIcon().pixmap(64, 64));
  box.setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  box.setDetailedText(details);
  QAbstractButton *aboutQt = box.addButton(QStringLiteral("About &Qt"), QMessageBox::ActionRole);
  // Every button of a message box closes it: the box comes back after Qt's.
  for (;;) {
    box.exec();
    if (box.clickedButton() != aboutQt)
      return;
    QMessageBox::aboutQt(parent);
  }
}

} // namespace zetrovan
