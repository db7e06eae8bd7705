// The companion run as a user runs it, through the shell, with what it printed and its exit status.
// The including test defines ZETROVAN_CLI, the path of the zetrovan-cli it runs.
#pragma once

#include <cstdlib>
#include <string>
#include <sys/wait.h>

#include "support/tempdir.h"

namespace zetrovan::testing {

struct CliRun {
  int status; ///< The exit status; -1 when the companion did not exit by itself.
  std::string out, err;
};

/// The last line of a usage error: a pointer to the help of `command`, where the
/// command line got as far as naming one, or to the help of them all.
inline std::string TryHelp(const std::string &command = "") {
  return "Try 'zetrovan-cli " + (command.empty() ? "" : command + " ") + "--help'.\n";
}
inline const std::string kTryHelp = TryHelp();

/// Runs the companion with `arguments` (already quoted for the shell), after `environment`
/// (variables, or a pipe into it). Standard output is captured, or goes where the shell
/// redirection `output` says (">/dev/full", ">&-"); standard error is captured.
inline CliRun RunCli(const std::string &arguments, const std::string &environment = "", const char *output = nullptr) {
  TempDir dir;
  const std::string out = output != nullptr ? std::string(output) : ">'" + (dir / "out").string() + "'";
  const std::string command =
      environment + " '" + ZETROVAN_CLI + "' " + arguments + " " + out + " 2>'" + (dir / "err").string() + "'";
  const int raw = std::system(command.c_str());
  return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, output != nullptr ? "" : ReadAll(dir / "out"), ReadAll(dir / "err")};
}

} // namespace zetrovan::testing
