// The companion's progress bar for the database load, on standard error.
#include "cli/terminalprogress.h"

#include <cstdlib>
#include <string>
#include <unistd.h>

namespace zetrovan {
namespace {

constexpr int kWidth = 40;
/// "Loading [" + the bar + "] 100%": the longest line drawn.
constexpr std::size_t kLongestLine = 9 + kWidth + 6;

} // namespace

TerminalProgress::TerminalProgress(std::FILE *to, bool terminal, std::string_view term)
    : to_(to), enabled_(terminal), plain_(term.empty() || term == "dumb") {}

TerminalProgress::~TerminalProgress() {
  if (!enabled_ || !drawn_)
    return;
  // The 55 blanks cover even the line at 100%; the last return leaves the cursor at its start for
  // later messages.
  if (plain_)
    std::fputs(("\r" + std::string(kLongestLine, ' ') + "\r").c_str(), to_);
  else
    std::fputs("\r\033[K", to_);
}

TerminalProgress TerminalProgress::ForStandardError() {
  const char *term = std::getenv("TERM");
  // Copying is deleted, so the bar is built directly in the caller's object and destroyed once.
  return TerminalProgress(stderr, ::isatty(STDERR_FILENO) == 1, term == nullptr ? "" : term);
}

void TerminalProgress::Report(int percent) {
  if (percent <= position_)
    return;
  // Kept without a terminal too, so Position() still follows the load.
  position_ = percent;
  if (!enabled_)
    return;
  // Rounds down: 40 gives 16 marks, 99 gives 39, and only 100 fills the bar.
  const int filled = position_ * kWidth / 100;
  // Percentages only rise, so each line covers the one before.
  std::string bar = "\rLoading [";
  bar.append(static_cast<std::size_t>(filled), '#');
  bar.append(static_cast<std::size_t>(kWidth - filled), ' ');
  bar += "] " + std::to_string(position_) + "%";
  std::fputs(bar.c_str(), to_);
  drawn_ = true;
}

} // namespace zetrovan
