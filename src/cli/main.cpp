// zetrovan-cli: the batch companion of the window, on the same core.
#include <algorithm>
#include <cstdio>
#include <exception>
#include <iterator>
#include <new>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cli/commands.h"
#include "cli/options.h"
#include "cli/streams.h"
#include "model/coordinate.h"
#include "zipdb/allocator.h"

namespace {

using namespace zetrovan::cli;

/// Whether `arg` is an option of some command ("--threads" or "--threads=8").
bool IsSomeCommandsOption(const std::string &arg) {
  const std::string name = arg.substr(0, arg.find('='));
  const std::span<const OptionSpec> options = OptionTable();
  return std::any_of(options.begin(), options.end(), [&](const OptionSpec &option) { return option.name == name; });
}

/// Runs `command` on the arguments after its name, or prints its help.
int RunCommand(const CommandSpec &command, const std::vector<std::string> &args) {
  const Arguments arguments = ParseArguments(args, command.name);
  if (arguments.help) {
    WriteStandardOutput(CommandUsageText(command));
    return 0;
  }
  return command.run(arguments);
}

/// Runs the command of `args` (the arguments after the program's name), or
/// answers --help and --version. `command` is set once the command is known,
/// for the usage error's pointer to its help.
int Run(const std::vector<std::string> &args, const CommandSpec *&command) {
  if (!args.empty() && (args[0] == "--help" || args[0] == "-h" || args[0] == "--version")) {
    if (args.size() > 1)
      throw UsageError{"option '" + args[0] + "' takes no operands"};
    if (args[0] == "--version")
      WriteStandardOutput("zetrovan-cli " ZETROVAN_VERSION "\n"
                          "Copyright (c) The Zetrovan developers\n"
                          "Licence: MIT <https://opensource.org/licenses/MIT>\n"
                          "This is free software: you are free to change and redistribute it.\n"
                          "There is NO WARRANTY, to the extent permitted by law.\n");
    else
      WriteStandardOutput(UsageText());
    return 0;
  }
  if (args.empty())
    throw UsageError{"no command given (" + std::string(CommandNames()) + ")"};
  command = FindCommand(args[0]);
  if (command != nullptr)
    return RunCommand(*command, {args.begin() + 1, args.end()});
  if (args[0].rfind('-', 0) != 0)
    throw UsageError{"unknown command '" + args[0] + "'"};
  if (!IsSomeCommandsOption(args[0]))
    throw UsageError{"unknown option '" + args[0] + "'"};
  const auto named = std::find_if(args.begin(), args.end(), [](const std::string &arg) { return FindCommand(arg); });
  const std::string name = named != args.end() ? *named : "COMMAND";
  throw UsageError{"options follow the command: zetrovan-cli " + name + " " + args[0].substr(0, args[0].find('=')) +
                   " ..."};
}

} // namespace

int main(int argc, char **argv) {
  zetrovan::PrepareAllocatorForLoading();
  ReserveStandardDescriptors();
  zetrovan::SetFileMessageStyle(zetrovan::FileMessageStyle::kDetailed);
  // Coordinates are written with the user's decimal separator, as the window does.
  zetrovan::RefreshDecimalSeparator();
  const CommandSpec *command = nullptr;
  try {
    return Run({argv + 1, argv + argc}, command);
  } catch (const UsageError &error) {
    const std::string help = command != nullptr ? std::string(command->name) + " --help" : "--help";
    std::fprintf(stderr, "zetrovan-cli: %s\nTry 'zetrovan-cli %s'.\n", error.message.c_str(), help.c_str());
    return kExitUsage;
  } catch (const std::bad_alloc &) {
    std::fputs("zetrovan-cli: Out of memory\n", stderr);
    return kExitFileError;
  } catch (const std::exception &error) {
    std::fprintf(stderr, "zetrovan-cli: %s\n", error.what());
    return kExitFileError;
  }
}
