// What the program says about itself: its version, its licence, the bundled database's origin, its command-line help.
#pragma once

#include <QString>
#include <optional>
#include <ostream>

namespace zetrovan {

/// The program's version as the build gives it, such as "2.0.0".
QString programVersion();

/// The About box's text: the program and its version, its copyright and
/// licence, where the bundled database comes from and under which licence,
/// and the Qt version it was built with and runs on.
QString aboutText();

/// The program's licence in full: the LICENSE file of its sources, as built in.
QString licenceText();

/// The command-line options that are answered before any window is made, so
/// that they work without a display: "--help" (or "-h") prints the usage and
/// "--version" the version and licence on `out`; the first of them in
/// `argv` is answered and the program ends with the status returned, 0.
/// nullopt when neither is there: every other argument is left to Qt, which
/// takes its own options (-platform, -style, ...) and ignores the rest.
std::optional<int> answerInfoOptions(int argc, const char *const *argv, std::ostream &out);

} // namespace zetrovan
