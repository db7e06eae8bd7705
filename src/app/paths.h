// Where the window finds its files: file existence, folders, the settings file, the user guide, the database.
#pragma once

#include <QString>
#include <QUrl>
#include <string>

namespace zetrovan {

/// True only when a regular file (not a folder) exists at `path`; an empty
/// path does not exist and a relative one is taken from the current folder.
/// Never throws.
bool fileExists(const std::string &path);

/// The folder part of `path`: everything up to and including the last "/",
/// empty when there is none.
QString folderOfPath(const QString &path);

/// The full path of the settings file in `programFolder` or, when
/// `installed`, in the user's configuration folder, which is created here
/// when it is missing.
QString settingsFilePath(const QString &programFolder, bool installed);

/// Whether the program in `programFolder` is the installed one: the folder
/// is `installFolder` (the binary folder of the install prefix the program
/// was built for), both taken with symbolic links resolved.
bool isInstalledProgram(const QString &programFolder, const QString &installFolder);

/// The settings file of this program. A program run from its build tree or
/// copied to a folder of its own keeps "Zetrovan.INI" beside the executable;
/// the installed program, or one built with ZETROVAN_INSTALLED_LAYOUT,
/// keeps it in the user's configuration folder.
QString settingsFilePath();

/// The address the link label opens: `configured` when it is not empty,
/// otherwise the user guide as a file address, found at `guideFromProgram`
/// relative to `programFolder` or else beside the program.
QUrl userGuideUrl(const QString &configured, const QString &programFolder, const QString &guideFromProgram);

/// userGuideUrl() with the address and guide location this program was built with.
QUrl userGuideUrl();

/// The folder of the bundled database: `dataFromProgram` taken relative to
/// `programFolder`, cleaned, when a folder exists there; otherwise empty.
QString databaseFolder(const QString &programFolder, const QString &dataFromProgram);

/// databaseFolder() with the data location this program was built with: the
/// shared data folder of an installed program, empty in the build tree.
QString databaseFolder();

} // namespace zetrovan
