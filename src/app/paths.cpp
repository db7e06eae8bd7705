// Where the window finds its files.
#include "app/paths.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <filesystem>
#include <system_error>

// ZETROVAN_SETTINGS_IN_CONFIG_FOLDER, ZETROVAN_INSTALL_BINDIR, ZETROVAN_USER_GUIDE_URL,
// ZETROVAN_USER_GUIDE_FILE and ZETROVAN_DATA_FOLDER come from the build (src/app/CMakeLists.txt).

namespace zetrovan {
namespace {

constexpr auto kSettingsFileName = "Zetrovan.INI";
constexpr auto kGuideFileName = "user-guide.html";

} // namespace

bool fileExists(const std::string &path) {
  if (path.empty())
    return false;
  std::error_code error;
  return std::filesystem::is_regular_file(path, error);
}

QString folderOfPath(const QString &path) {
  const qsizetype slash = path.lastIndexOf(u'/');
  return slash < 0 ? QString() : path.left(slash + 1);
}

QString settingsFilePath(const QString &programFolder, bool installed) {
  if (!installed)
    return programFolder + u'/' + QLatin1String(kSettingsFileName);
  const QString folder = QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation);
  // A folder that cannot be made shows up as "Unable to write to" at the first store.
  QDir().mkpath(folder);
  return folder + u'/' + QLatin1String(kSettingsFileName);
}

bool isInstalledProgram(const QString &programFolder, const QString &installFolder) {
  const QString program = QFileInfo(programFolder).canonicalFilePath();
  return !program.isEmpty() && program == QFileInfo(installFolder).canonicalFilePath();
}

QString settingsFilePath() {
  const QString programFolder = QCoreApplication::applicationDirPath();
  // Decided by where the build said the program would be installed, not by
  // whether its folder can be written: root can write /usr/bin.
  const bool installed = ZETROVAN_SETTINGS_IN_CONFIG_FOLDER ||
                         isInstalledProgram(programFolder, QString::fromUtf8(ZETROVAN_INSTALL_BINDIR));
  return settingsFilePath(programFolder, installed);
}

QUrl userGuideUrl(const QString &configured, const QString &programFolder, const QString &guideFromProgram) {
  if (!configured.isEmpty())
    return QUrl::fromUserInput(configured);
  const QDir folder(programFolder);
  const QString installed = QDir::cleanPath(folder.absoluteFilePath(guideFromProgram));
  if (QFileInfo(installed).isFile())
    return QUrl::fromLocalFile(installed);
  return QUrl::fromLocalFile(folder.absoluteFilePath(QLatin1String(kGuideFileName)));
}

QUrl userGuideUrl() {
  return userGuideUrl(QString::fromUtf8(ZETROVAN_USER_GUIDE_URL), QCoreApplication::applicationDirPath(),
                      QString::fromUtf8(ZETROVAN_USER_GUIDE_FILE));
}

QString databaseFolder(const QString &programFolder, const QString &dataFromProgram) {
  const QString folder = QDir::cleanPath(QDir(programFolder).absoluteFilePath(dataFromProgram));
  return QFileInfo(folder).isDir() ? folder : QString();
}

QString databaseFolder() {
  return databaseFolder(QCoreApplication::applicationDirPath(), QString::fromUtf8(ZETROVAN_DATA_FOLDER));
}

} // namespace zetrovan
