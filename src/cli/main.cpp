// zetrovan-cli: the batch companion of the window, on the same core.
#include <algorithm>
#include <cstdio>
#include <exception>
#include <iterator>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "cli/commands.h"
#include "cli/options.h"
#include "cli/streams.h"
#include "model/coordinate.h"
#include "zipdb/zipdatabase.h"

namespace {

using namespace zetrovan::cli;

struct Command {
  std::string_view name;
  int (*run)(const Arguments &arguments);
};

// Run passes the matched name on to ParseArguments, which compares it with its own literals to
// decide which options apply. A name changed here must change there and in CommandNames as well.
constexpr Command kCommands[] = {{"cities", Cities}, {"geocode", Geocode}, {"enrich", Enrich}, {"check-db", CheckDb},
                                 {"import", Import}, {"diff", Diff},       {"map", Map}};

/// Runs the command of `args` (the arguments after the program's name), or
/// answers --help and --version.
int Run(const std::vector<std::string> &args) {
  // Only the first argument is looked at. After a command, "--help" reaches ParseArguments, which
  // refuses it as an unknown option.
  if (!args.empty() && (args[0] == "--help" || args[0] == "-h" || args[0] == "--version")) {
    if (args.size() > 1)
      throw UsageError{"option '" + args[0] + "' takes no operands"};
    if (args[0] == "--version")
      WriteStandardOutput("zetrovan-cli " ZETROVAN_VERSION "\n");
    else
      WriteStandardOutput(UsageText());
    return 0;
  }
  if (args.empty())
    throw UsageError{"no command given (" + std::string(CommandNames()) + ")"};
  const auto command = std::find_if(std::begin(kCommands), std::end(kCommands),
                                    [&](const Command &known) { return known.name == args[0]; });
  // The command has to come first: "--threads 4 geocode" ends here as an unknown option, because
  // the first argument is compared with command names alone.
  if (command == std::end(kCommands))
    throw UsageError{(args[0].rfind('-', 0) == 0 ? "unknown option '" : "unknown command '") + args[0] + "'"};
  return command->run(ParseArguments({args.begin() + 1, args.end()}, command->name));
}

} // namespace

int main(int argc, char **argv) {
  zetrovan::PrepareAllocatorForLoading();
  ReserveStandardDescriptors();
  // Coordinates are written with the user's decimal separator, as the window does.
  zetrovan::RefreshDecimalSeparator();
  // The order of the handlers matters: bad_alloc derives from std::exception, so it must be caught
  // before the general handler. Wrong usage gets an exit status of its own and a pointer to the
  // help; the other failures share one status.
  try {
    return Run({argv + 1, argv + argc});
  } catch (const UsageError &error) {
    std::fprintf(stderr, "zetrovan-cli: %s\nTry 'zetrovan-cli --help'.\n", error.message.c_str());
    return kExitUsage;
  } catch (const std::bad_alloc &) {
    std::fputs("zetrovan-cli: Out of memory\n", stderr);
    return kExitFileError;
  } catch (const std::exception &error) {
    std::fprintf(stderr, "zetrovan-cli: %s\n", error.what());
    return kExitFileError;
  }
}
