// Tests of the companion's progress bar: what reaches the terminal.
#include "cli/terminalprogress.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <regex>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "support/tempdir.h"

namespace zetrovan {
namespace {

using testing::ReadAll;
using testing::TempDir;

/// What a bar writes for a load that reports 0, 50, 100 and ends; a report
/// that is not above the bar draws nothing.
std::string Drawn(const TempDir &dir, bool terminal, const char *term) {
  const auto file = dir / "stderr";
  std::FILE *to = std::fopen(file.c_str(), "wb");
  {
    TerminalProgress progress(to, terminal, term);
    progress.Report(0);
    progress.Report(50);
    progress.Report(50);
    progress.Report(100);
    progress.Report(40);
    EXPECT_EQ(progress.Position(), 100);
  }
  std::fclose(to);
  return ReadAll(file);
}

TEST(TerminalProgress, ClearsItsLineWithEscapeCodesOnlyWhereTheTerminalKnowsThem) {
  TempDir dir;
  const std::string bar50 = "\rLoading [" + std::string(20, '#') + std::string(20, ' ') + "] 50%";
  const std::string bar100 = "\rLoading [" + std::string(40, '#') + "] 100%"; // 55 characters after the CR
  const struct {
    const char *term;
    std::string cleared;
  } cases[] = {
      {"xterm-256color", "\r\033[K"},
      {"linux", "\r\033[K"},
      {"dumb", "\r" + std::string(55, ' ') + "\r"},
      {"", "\r" + std::string(55, ' ') + "\r"}, // TERM unset or empty
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.term);
    EXPECT_EQ(Drawn(dir, true, c.term), bar50 + bar100 + c.cleared);
  }
  EXPECT_EQ(Drawn(dir, false, "xterm"), ""); // not a terminal
}

/// What the companion run with `args` writes to a terminal as its standard error, with its
/// standard output going to /dev/null.
std::string OnATerminal(std::vector<std::string> args) {
  args.insert(args.begin(), ZETROVAN_CLI);
  std::vector<char *> argv;
  for (std::string &arg : args)
    argv.push_back(arg.data());
  argv.push_back(nullptr);
  int terminal = -1;
  const pid_t child = ::forkpty(&terminal, nullptr, nullptr, nullptr);
  if (child == 0) {
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, STDOUT_FILENO);
    ::setenv("TERM", "xterm", 1);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  EXPECT_GT(child, 0);
  std::string written;
  char buffer[4096];
  for (;;) {
    const ssize_t got = ::read(terminal, buffer, sizeof buffer);
    if (got > 0)
      written.append(buffer, static_cast<std::size_t>(got));
    else if (got == 0 || errno != EINTR)
      break; // EIO once the child has closed its side
  }
  ::close(terminal);
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << written;
  return written;
}

TEST(TerminalProgress, EveryLongPhaseOfACommandHasABarOfItsOwn) {
  TempDir dir;
  const std::string data = ZETROVAN_TEST_DATA;
  const std::string db = data + "/small-db.csv", list = data + "/small-citylist.txt";
  const struct {
    std::vector<std::string> args;
    std::vector<std::string> phases;
  } cases[] = {
      {{"cities", db}, {"Loading"}},
      // The spreads are measured by the load's walk, under its bar.
      {{"cities", "--stats", db}, {"Loading"}},
      {{"check-db", db}, {"Loading", "Checking"}},
      {{"geocode", "--provenance", (dir / "p.csv").string(), db, list, (dir / "out.txt").string()}, {"Loading"}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.args.front() + " " + c.args[1]);
    const std::string written = OnATerminal(c.args);
    // Each phase's bar reaches 100 % and is cleared before the next is drawn.
    const std::regex bar("\r([A-Za-z ]+) \\[[# ]{40}\\] ([0-9]+)%");
    std::vector<std::string> phases;
    std::string last;
    for (auto it = std::sregex_iterator(written.begin(), written.end(), bar); it != std::sregex_iterator(); ++it) {
      if (phases.empty() || phases.back() != (*it)[1].str())
        phases.push_back((*it)[1].str());
      last = (*it)[2].str();
      const std::size_t after = static_cast<std::size_t>(it->position() + it->length());
      if (last == "100") {
        EXPECT_EQ(written.substr(after, 4), "\r\033[K") << phases.back();
      }
    }
    EXPECT_EQ(phases, c.phases) << written;
  }
}

} // namespace
} // namespace zetrovan
