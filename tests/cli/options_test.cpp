// The companion's table of commands and options against its help texts and its parsing.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "cli/options.h"

namespace zetrovan::cli {
namespace {

using Names = std::set<std::string>;

/// The options `command` takes, found by asking the parser about every name of the table.
Names AcceptedBy(std::string_view command) {
  Names accepted;
  for (const OptionSpec &option : OptionTable()) {
    std::vector<std::string> args{std::string(option.name)};
    if (option.kind != ValueKind::kNone)
      args.emplace_back(option.kind == ValueKind::kWord ? option.words.substr(0, option.words.find(' ')) : "1");
    try {
      ParseArguments(args, command);
      accepted.insert(args[0]);
    } catch (const UsageError &error) {
      // A value out of range (--size 1) still means the option is known.
      if (error.message.find("has no option") == std::string::npos &&
          error.message.find("unknown option") == std::string::npos)
        accepted.insert(args[0]);
    }
  }
  return accepted;
}

/// The options a line of an option list names, in its label part (before the help column).
Names LabelOptions(const std::string &line) {
  Names names;
  const std::string label = line.substr(0, std::min<std::size_t>(line.size(), 26));
  const std::regex option("--[a-z-]+");
  for (auto it = std::sregex_iterator(label.begin(), label.end(), option); it != std::sregex_iterator(); ++it)
    names.insert(it->str());
  return names;
}

/// The options of each command as a help text's "Options of A, B and C:" or "Options:"
/// sections list them; `only` names the command of a "Options:" section.
std::map<std::string, Names> ListedOptions(const std::string &help, const std::string &only = "") {
  std::map<std::string, Names> listed;
  std::vector<std::string> section;
  std::istringstream lines(help);
  const std::regex heading("Options of (.*):");
  for (std::string line; std::getline(lines, line);) {
    std::smatch match;
    if (line == "Options:") {
      section = {only};
    } else if (std::regex_match(line, match, heading)) {
      section.clear();
      std::string commands = std::regex_replace(match[1].str(), std::regex(",| and "), " ");
      std::istringstream words(commands);
      for (std::string word; words >> word;)
        section.push_back(word);
    } else if (line.empty() || line[0] != ' ') {
      section.clear();
    } else {
      for (const std::string &command : section)
        for (const std::string &name : LabelOptions(line))
          listed[command].insert(name);
    }
  }
  return listed;
}

/// The options the "Usage:" lines of a help text name, by the command of each line.
std::map<std::string, Names> SynopsisOptions(const std::string &help) {
  std::map<std::string, Names> named;
  std::istringstream lines(help);
  const std::regex form(R"((?:Usage:|      ) zetrovan-cli ([a-z-]+) (.*))");
  const std::regex option("--[a-z-]+");
  for (std::string line; std::getline(lines, line);) {
    std::smatch match;
    if (!std::regex_match(line, match, form))
      continue;
    const std::string rest = match[2].str();
    named[match[1].str()]; // a form without options is still a form
    for (auto it = std::sregex_iterator(rest.begin(), rest.end(), option); it != std::sregex_iterator(); ++it)
      named[match[1].str()].insert(it->str());
  }
  return named;
}

TEST(OptionTable, NamesKnownCommandsAndShowsEveryOption) {
  for (const OptionSpec &option : OptionTable()) {
    SCOPED_TRACE(std::string(option.name) + " of " + std::string(option.commands));
    EXPECT_EQ(option.name.rfind("--", 0), 0u);
    std::istringstream words{std::string(option.commands)};
    int commands = 0;
    for (std::string word; words >> word; ++commands)
      EXPECT_NE(FindCommand(word), nullptr) << word;
    EXPECT_GT(commands, 0);
    EXPECT_EQ(option.kind == ValueKind::kWord, option.words.find(' ') != std::string_view::npos);
    EXPECT_NE(option.set, nullptr);
    // Help lines are whole lines that fit beside the labels in 80 columns.
    EXPECT_TRUE(option.help.empty() || option.help.back() == '\n');
    std::istringstream lines{std::string(option.help)};
    for (std::string line; std::getline(lines, line);)
      EXPECT_LE(line.size(), 80u - 26u) << line;
  }
  // A command takes an option of one name once, or the first line would hide the second.
  for (const CommandSpec &command : CommandTable()) {
    Names seen;
    for (const OptionSpec &option : OptionTable()) {
      if (TakesOption(option, command.name)) {
        EXPECT_TRUE(seen.insert(std::string(option.name)).second) << command.name << " " << option.name;
      }
    }
  }
}

TEST(OptionTable, HelpTextsListWhatTheParserTakes) {
  const std::map<std::string, Names> listed = ListedOptions(std::string(UsageText()));
  const std::map<std::string, Names> forms = SynopsisOptions(std::string(UsageText()));
  for (const CommandSpec &command : CommandTable()) {
    const std::string name(command.name);
    SCOPED_TRACE(name);
    const Names accepted = AcceptedBy(command.name);
    const std::string own = CommandUsageText(command);
    // The command's own help lists exactly its options, and --help.
    Names withHelp = accepted;
    withHelp.insert("--help");
    EXPECT_EQ(ListedOptions(own, name)[name], withHelp);
    // Every option its forms show is one it takes.
    const std::map<std::string, Names> ownForms = SynopsisOptions(own);
    ASSERT_EQ(ownForms.count(name), 1u) << own;
    for (const std::string &option : ownForms.at(name))
      EXPECT_EQ(accepted.count(option), 1u) << option;
    if (!command.built) {
      // Known and refused: --help of all commands says nothing of it.
      EXPECT_EQ(listed.count(name), 0u);
      EXPECT_EQ(forms.count(name), 0u);
      continue;
    }
    // The help of all commands lists each option under a heading that names every command taking it.
    EXPECT_EQ(listed.count(name) ? listed.at(name) : Names{}, accepted);
    ASSERT_EQ(forms.count(name), 1u);
    for (const std::string &option : forms.at(name))
      EXPECT_EQ(accepted.count(option), 1u) << option;
  }
}

TEST(OptionTable, ManualNamesTheCommandsOfEachOption) {
  // In the manual's OPTIONS an item starts with the option (".BI \-\-threads " N"") and then
  // names its commands in parentheses (".RB ( cities ,").
  std::ifstream file(ZETROVAN_SOURCE_DIR "/docs/zetrovan-cli.1");
  ASSERT_TRUE(file.is_open());
  std::vector<std::string> lines;
  for (std::string line; std::getline(file, line);)
    lines.push_back(std::regex_replace(line, std::regex(R"(\\-)"), "-"));
  const std::regex option("--[a-z-]+");
  const std::regex command("[a-z-]+");
  const std::regex font(R"(^\.[BIR]+ )"); // a line of text in a font: .B, .RB, .BI...
  std::map<std::string, Names> manual;
  for (std::size_t i = 0; i + 2 < lines.size(); ++i) {
    if (lines[i] != ".TP" || lines[i + 1].rfind(".B", 0) != 0 || lines[i + 2].rfind(".RB (", 0) != 0)
      continue;
    Names commands;
    for (std::size_t j = i + 2; j < lines.size() && std::regex_search(lines[j], font); ++j) {
      const std::string &line = lines[j];
      for (auto it = std::sregex_iterator(line.begin(), line.end(), command); it != std::sregex_iterator(); ++it)
        if (FindCommand(it->str()) != nullptr)
          commands.insert(it->str());
      if (line.find(')') != std::string::npos)
        break;
    }
    const std::string &item = lines[i + 1];
    for (auto it = std::sregex_iterator(item.begin(), item.end(), option); it != std::sregex_iterator(); ++it)
      manual[it->str()].insert(commands.begin(), commands.end());
  }
  std::map<std::string, Names> table;
  for (const OptionSpec &spec : OptionTable()) {
    std::istringstream words{std::string(spec.commands)};
    for (std::string word; words >> word;)
      table[std::string(spec.name)].insert(word);
  }
  EXPECT_EQ(manual, table);
}

TEST(OptionTable, HelpLinesFitAndNameTheirCommand) {
  for (const CommandSpec &command : CommandTable()) {
    SCOPED_TRACE(command.name);
    const std::string help = CommandUsageText(command);
    EXPECT_EQ(help.rfind("Usage: zetrovan-cli " + std::string(command.name) + " ", 0), 0u) << help;
    std::istringstream lines(help);
    for (std::string line; std::getline(lines, line);)
      EXPECT_LE(line.size(), 80u) << line;
  }
  const std::string names(CommandNames());
  EXPECT_EQ(names.rfind("cities, geocode, ", 0), 0u) << names;
  for (const CommandSpec &command : CommandTable())
    EXPECT_EQ(names.find(std::string(command.name)) != std::string::npos, command.built) << command.name;
}

TEST(ParseArguments, SplitsOptionsFromOperands) {
  const struct {
    std::vector<std::string> args;
    std::string command;
    std::vector<std::string> positional;
    unsigned threads;
    bool help;
  } cases[] = {
      {{"--threads=3", "db"}, "cities", {"db"}, 3, false},
      {{"db", "--threads", "4"}, "cities", {"db"}, 4, false},
      {{"-", "--", "--threads", "-x"}, "cities", {"-", "--threads", "-x"}, 0, false},
      {{"-h"}, "cities", {"-h"}, 0, false}, // -h is a file name after the command
      // --help ends the parsing: what follows is neither checked nor kept.
      {{"db", "--help", "--bogus", "--threads=0"}, "cities", {"db"}, 0, true},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.args.front());
    const Arguments parsed = ParseArguments(c.args, c.command);
    EXPECT_EQ(parsed.positional, c.positional);
    EXPECT_EQ(parsed.threads, c.threads);
    EXPECT_EQ(parsed.help, c.help);
  }
  // As the value of an option, --help is only a value.
  try {
    ParseArguments({"--threads", "--help"}, "cities");
    ADD_FAILURE() << "--help taken as an option";
  } catch (const UsageError &error) {
    EXPECT_EQ(error.message, "--threads needs a whole number of at least 1, not '--help'");
  }
}

TEST(ParseArguments, SetsWhatEachKindOfOptionSays) {
  const Arguments geocode =
      ParseArguments({"--format", "geojson", "--report=r.csv", "--check", "--match", "style"}, "geocode");
  EXPECT_TRUE(geocode.geojson);
  EXPECT_EQ(geocode.report, "r.csv");
  EXPECT_TRUE(geocode.check);
  EXPECT_EQ(geocode.match, MatchMode::kStyle);
  EXPECT_FALSE(geocode.csv);

  const Arguments checkDb = ParseArguments({"--format=csv", "--shared-zips", "3", "--outlier-km", "2.5"}, "check-db");
  EXPECT_TRUE(checkDb.csv);
  EXPECT_EQ(checkDb.sharedZips, 3u);
  EXPECT_EQ(checkDb.outlierKm, 2.5L);

  const Arguments enrich =
      ParseArguments({"--city", "Town", "--state=2", "--delimiter", "tab", "--no-header"}, "enrich");
  ASSERT_TRUE(enrich.enrich.City && enrich.enrich.State);
  EXPECT_FALSE(enrich.enrich.Place);
  EXPECT_EQ(enrich.enrich.Delimiter, '\t');
  EXPECT_TRUE(enrich.noHeader);
  EXPECT_FALSE(enrich.header);

  const Arguments map = ParseArguments({"--size", "640X480", "--labels"}, "map");
  EXPECT_EQ(map.mapWidth, 640);
  EXPECT_EQ(map.mapHeight, 480);
  EXPECT_TRUE(map.labels);
  EXPECT_FALSE(map.noBackdrop);
}

} // namespace
} // namespace zetrovan::cli
