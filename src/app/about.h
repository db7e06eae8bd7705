// What the program says about itself: its version, its licence, the bundled database's origin, its command-line help.
#pragma once

#include <QString>
#include <optional>
#include <ostream>
#include <string>

namespace zetrovan {

/// The program's version as the build gives it, such as "2.0.0".
QString programVersion();

/// The About box's text: the program and its version, its copyright and
/// licence, where the bundled database comes from and under which licence,
/// and the Qt version it was built with and runs on.
QString aboutText();

/// The program's licence in full: the LICENSE file of its sources, as built in.
QString licenceText();

/// What --version prints: the program and its version, its copyright and licence.
std::string versionText();

/// The command line, read before any window is made, so that it is answered
/// without a display: "--help" (or "-h") prints the usage and "--version" the
/// version and licence on `out`; the first of them in `argv` is answered and
/// the program ends with the status returned, 0. Qt's own options (-platform,
/// -style, ...) and their values are left to Qt; any other argument is a
/// usage error, one line on `err` and a pointer to --help, status 2.
/// nullopt when the window is to be made.
std::optional<int> answerInfoOptions(int argc, const char *const *argv, std::ostream &out, std::ostream &err);

} // namespace zetrovan
