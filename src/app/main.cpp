// zetrovan: the window that turns a zip-code database into a file of city coordinates.
#include <QApplication>
#include <QIcon>
#include <QMessageBox>
#include <exception>
#include <iostream>
#include <memory>

#include "app/about.h"
#include "app/apptext.h"
#include "app/paths.h"
#include "app/qtdialogs.h"
#include "app/tform1.h"
#include "zipdb/allocator.h"

int main(int argc, char **argv) {
  // Before the application object, which needs a display.
  if (const std::optional<int> status = zetrovan::answerInfoOptions(argc, argv, std::cout, std::cerr))
    return *status;
  zetrovan::PrepareAllocatorForLoading();
  QApplication application(argc, argv);
  // The name of the configuration folder of an installed program, and the window class
  // that the desktop entry names.
  QCoreApplication::setApplicationName(QStringLiteral("zetrovan"));
  // The desktop entry and icon of an installed program, so that the desktop shows the window
  // with them; without them installed, the window simply has no icon.
  QGuiApplication::setDesktopFileName(QStringLiteral("org.zetrovan.Zetrovan"));
  QApplication::setWindowIcon(QIcon::fromTheme(QStringLiteral("org.zetrovan.Zetrovan")));
  try {
    zetrovan::TForm1 form(std::make_unique<zetrovan::QtDialogs>(), zetrovan::settingsFilePath(),
                          zetrovan::databaseFolder());
    form.show();
    // Nothing activates a shown window on a bare X server or the offscreen
    // platform, and the first activation starts the load.
    form.activateWindow();
    return application.exec();
  } catch (const std::exception &error) {
    const QString title = zetrovan::applicationTitle(QCoreApplication::applicationFilePath());
    QMessageBox::critical(nullptr, title, zetrovan::displayText(zetrovan::withFullStop(zetrovan::errorMessage(error))));
    return 1;
  }
}
