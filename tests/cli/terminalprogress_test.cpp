// Tests of the companion's progress bar: what reaches the terminal.
#include "cli/terminalprogress.h"

#include <cstdio>
#include <gtest/gtest.h>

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

} // namespace
} // namespace zetrovan
