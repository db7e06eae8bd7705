// The companion's completion for bash, written from its table of commands and options.
#include "cli/completion.h"

#include <map>
#include <string>
#include <vector>

#include "cli/options.h"

namespace zetrovan::cli {
namespace {

// The parts that do not depend on the table: where the command is, an option's value after
// "=" (bash breaks words at it), and the operands, which are files but for import's format.
constexpr std::string_view kHead =
    R"(# bash completion of zetrovan-cli: its commands, each command's options, the values of
# those that take a word, and files where a file goes. Written from the companion's table of
# options when it is built; edit that table, not this file.

_zetrovan_cli() {
  local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD - 1]}
  if [[ $cur == = ]]; then
    cur=
  elif [[ $prev == = && $COMP_CWORD -ge 2 ]]; then
    prev=${COMP_WORDS[COMP_CWORD - 2]}
  fi
  # Options follow the command, so the first word that is no option is the command.
  local command= operands=0 i
  for ((i = 1; i < COMP_CWORD; i++)); do
    case ${COMP_WORDS[i]} in
      -* | =) ;;
      *) command=${COMP_WORDS[i]}; break ;;
    esac
  done
  if [[ -z $command ]]; then
    COMPREPLY=($(compgen -W ")";

constexpr std::string_view kTail = R"(  esac
  # An operand: import names its source format first; everything else is a file.
  for ((i = i + 1; i < COMP_CWORD; i++)); do
    [[ ${COMP_WORDS[i]} == -* || ${COMP_WORDS[i]} == = || ${COMP_WORDS[i - 1]} == = ]] || operands=$((operands + 1))
  done
  if [[ $command == import && $operands -eq 0 ]]; then
    COMPREPLY=($(compgen -W "geonames" -- "$cur"))
    return
  fi
  compopt -o filenames 2>/dev/null
  COMPREPLY=($(compgen -f -- "$cur"))
}
complete -F _zetrovan_cli zetrovan-cli
)";

/// `words` joined by blanks.
std::string Joined(const std::vector<std::string> &words) {
  std::string text;
  for (const std::string &word : words)
    text += (text.empty() ? "" : " ") + word;
  return text;
}

} // namespace

std::string BashCompletion() {
  std::vector<std::string> commands;
  for (const CommandSpec &command : CommandTable())
    if (command.built)
      commands.emplace_back(command.name);
  std::string script(kHead);
  script += Joined(commands) + " --help --version\" -- \"$cur\"))\n    return\n  fi\n";

  // The value of the option before the cursor: words, files, or nothing to offer.
  script += "  case \"$command $prev\" in\n";
  for (const OptionSpec &option : OptionTable()) {
    if (option.kind == ValueKind::kNone)
      continue;
    std::string patterns;
    for (const CommandSpec &command : CommandTable())
      if (command.built && TakesOption(option, command.name))
        patterns += std::string(patterns.empty() ? "" : " | ") + "\"" + std::string(command.name) + " " +
                    std::string(option.name) + "\"";
    if (patterns.empty())
      continue;
    script += "    " + patterns + ")\n      ";
    switch (option.kind) {
    case ValueKind::kWord:
      script += "COMPREPLY=($(compgen -W \"" + std::string(option.words) + "\" -- \"$cur\"))";
      break;
    case ValueKind::kFile:
      script += "compopt -o filenames 2>/dev/null\n      COMPREPLY=($(compgen -f -- \"$cur\"))";
      break;
    default:
      script += "COMPREPLY=()"; // a number, a column, a character: nothing to offer
      break;
    }
    script += "\n      return\n      ;;\n";
  }
  script += "  esac\n";

  // The options of the command, where the word begins with a dash.
  script += "  [[ $cur == -* ]] && case $command in\n";
  for (const CommandSpec &command : CommandTable()) {
    if (!command.built)
      continue;
    std::vector<std::string> options;
    for (const OptionSpec &option : OptionTable())
      if (TakesOption(option, command.name))
        options.emplace_back(option.name);
    options.emplace_back("--help");
    script += "    " + std::string(command.name) + ")\n      COMPREPLY=($(compgen -W \"" + Joined(options) +
              "\" -- \"$cur\"))\n      return\n      ;;\n";
  }
  script += kTail;
  return script;
}

} // namespace zetrovan::cli
