// The companion's bash completion, run by bash as the shell runs it, against the table it is made from.
#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "cli/completion.h"
#include "cli/options.h"
#include "support/tempdir.h"

namespace zetrovan::cli {
namespace {

using testing::ReadAll;
using testing::TempDir;
using Words = std::set<std::string>;

/// What the completion offers for the command line `words` (as bash splits it, "=" a word
/// of its own), the cursor at the end of the last word, run in `dir`.
Words Complete(const TempDir &dir, const std::vector<std::string> &words) {
  std::string array;
  for (const std::string &word : words)
    array += " '" + word + "'";
  dir.Write("complete.sh", "source '" + (dir / "completion.bash").string() + "'\nCOMP_WORDS=(" + array +
                               ")\nCOMP_CWORD=" + std::to_string(words.size() - 1) +
                               "\n_zetrovan_cli\nprintf '%s\\n' \"${COMPREPLY[@]}\"\n");
  const std::string command =
      "cd '" + dir.path().string() + "' && bash --norc --noprofile complete.sh >offered 2>errors";
  EXPECT_EQ(std::system(command.c_str()), 0);
  EXPECT_EQ(ReadAll(dir / "errors"), "");
  Words offered;
  std::istringstream lines(ReadAll(dir / "offered"));
  for (std::string line; std::getline(lines, line);)
    if (!line.empty())
      offered.insert(line);
  return offered;
}

TEST(BashCompletion, OffersCommandsOptionsWordsAndFiles) {
  TempDir dir;
  dir.Write("completion.bash", BashCompletion());
  dir.Write("zipcodes.csv", "");
  dir.Write("cities.txt", "");
  const Words files = {"complete.sh", "completion.bash", "zipcodes.csv", "cities.txt", "errors", "offered"};
  Words commands = {"--help", "--version"};
  for (const CommandSpec &command : CommandTable())
    if (command.built)
      commands.insert(std::string(command.name));
  const struct {
    std::vector<std::string> words;
    Words offered;
  } cases[] = {
      {{"zetrovan-cli", ""}, commands},
      {{"zetrovan-cli", "ge"}, {"geocode"}},
      {{"zetrovan-cli", "check-db", "--format", ""}, {"text", "csv"}},
      {{"zetrovan-cli", "geocode", "--format", "="}, {"coordinates", "geojson"}},
      {{"zetrovan-cli", "geocode", "--format", "=", "g"}, {"geojson"}},
      {{"zetrovan-cli", "enrich", "--match", "st"}, {"style"}},
      {{"zetrovan-cli", "geocode", "--report", "zip"}, {"zipcodes.csv"}},
      {{"zetrovan-cli", "cities", "--threads", ""}, {}},
      {{"zetrovan-cli", "cities", "--stats", "zip"}, {"zipcodes.csv"}},
      {{"zetrovan-cli", "geocode", "zipcodes.csv", "ci"}, {"cities.txt"}},
      {{"zetrovan-cli", "import", ""}, {"geonames"}},
      {{"zetrovan-cli", "import", "geonames", "ci"}, {"cities.txt"}},
      {{"zetrovan-cli", "frobnicate", "z"}, {"zipcodes.csv"}},
  };
  for (const auto &c : cases) {
    std::string line;
    for (const std::string &word : c.words)
      line += word + " ";
    SCOPED_TRACE(line);
    EXPECT_EQ(Complete(dir, c.words), c.offered);
  }
  // A word that is no option where an option could go offers files.
  EXPECT_EQ(Complete(dir, {"zetrovan-cli", "cities", ""}), files);
}

TEST(BashCompletion, OffersEachCommandTheOptionsOfTheTable) {
  TempDir dir;
  dir.Write("completion.bash", BashCompletion());
  for (const CommandSpec &command : CommandTable()) {
    if (!command.built)
      continue;
    SCOPED_TRACE(command.name);
    Words options = {"--help"};
    for (const OptionSpec &option : OptionTable())
      if (TakesOption(option, command.name))
        options.insert(std::string(option.name));
    EXPECT_EQ(Complete(dir, {"zetrovan-cli", std::string(command.name), "--"}), options);
    // Also after another option and an operand.
    EXPECT_EQ(Complete(dir, {"zetrovan-cli", std::string(command.name), "--help", "x", "--"}), options);
  }
}

} // namespace
} // namespace zetrovan::cli
