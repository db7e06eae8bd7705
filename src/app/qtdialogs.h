// The program's dialogs: Qt's file dialogs and message boxes, and the desktop's URL handler.
#pragma once

#include "app/dialogs.h"

namespace zetrovan {

/// Dialogs as the user sees them. The file dialogs offer no file-type filter
/// and add no extension; the open dialog accepts only an existing file.
class QtDialogs : public Dialogs {
public:
  std::optional<QString> executeSave(QWidget *parent, const QString &folder, const QString &fileName) override;
  bool confirm(QWidget *parent, const QString &title, const QString &question) override;
  void showError(QWidget *parent, const QString &caption, const QString &message) override;
  bool openUrl(const QUrl &url) override;
  void showNotice(QWidget *parent, const QString &caption, const QString &message) override;
  void showAbout(QWidget *parent, const QString &title, const QString &text, const QString &details) override;

protected:
  std::optional<QString> runOpenDialog(QWidget *parent, const QString &title, const QString &folder,
                                       const QString &fileName) override;
};

} // namespace zetrovan
