// The shared state of the open dialog.
#include "app/dialogs.h"

namespace zetrovan {

Dialogs::~Dialogs() = default;

bool Dialogs::executeOpen(QWidget *parent, const QString &title, const QString &folder) {
  const std::optional<QString> chosen = runOpenDialog(parent, title, folder, openFileName_);
  if (!chosen)
    return false;
  openFileName_ = *chosen;
  return true;
}

} // namespace zetrovan
