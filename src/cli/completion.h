// The companion's completion for bash, made from the same table as its help.
#pragma once

#include <string>

namespace zetrovan::cli {

/// A bash completion script for zetrovan-cli: the commands of this build,
/// each command's options, the words an option takes, files for a file
/// option and for the operands (import's first operand is its format).
std::string BashCompletion();

} // namespace zetrovan::cli
