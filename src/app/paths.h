// Where the window finds its files: file existence, folders, the settings file, the user guide.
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

/// The full path of the settings file. A program run from its build tree or
/// a folder of its own keeps "Zetrovan.INI" beside the executable; an
/// installed program keeps it in the user's configuration folder, which is
/// created here when it is missing.
QString settingsFilePath();

/// The address the link label opens: `configured` when it is not empty,
/// otherwise the user guide as a file address, found at `guideFromProgram`
/// relative to `programFolder` or else beside the program.
QUrl userGuideUrl(const QString &configured, const QString &programFolder, const QString &guideFromProgram);

/// userGuideUrl() with the address and guide location this program was built with.
QUrl userGuideUrl();

} // namespace zetrovan
