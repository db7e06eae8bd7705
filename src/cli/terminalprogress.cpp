// The companion's progress bar for its long phases, on standard error.
#include "cli/terminalprogress.h"

#include <cstdlib>
#include <string>
#include <unistd.h>

namespace zetrovan {
namespace {

constexpr int kWidth = 40;

/// The longest line a bar of `phase` draws: the phase, " [", the bar and "] 100%".
std::size_t LongestLine(const std::string &phase) { return phase.size() + 2 + kWidth + 6; }

} // namespace

TerminalProgress::TerminalProgress(std::FILE *to, bool terminal, std::string_view term, std::string_view phase)
    : to_(to), phase_(phase), enabled_(terminal), plain_(term.empty() || term == "dumb") {}

TerminalProgress::~TerminalProgress() {
  if (!enabled_ || !drawn_)
    return;
  if (plain_)
    std::fputs(("\r" + std::string(LongestLine(phase_), ' ') + "\r").c_str(), to_);
  else
    std::fputs("\r\033[K", to_);
}

TerminalProgress TerminalProgress::ForStandardError(std::string_view phase) {
  const char *term = std::getenv("TERM");
  return TerminalProgress(stderr, ::isatty(STDERR_FILENO) == 1, term == nullptr ? "" : term, phase);
}

void TerminalProgress::Report(int percent) {
  if (percent <= position_)
    return;
  position_ = percent;
  if (!enabled_)
    return;
  const int filled = position_ * kWidth / 100;
  std::string bar = "\r" + phase_ + " [";
  bar.append(static_cast<std::size_t>(filled), '#');
  bar.append(static_cast<std::size_t>(kWidth - filled), ' ');
  bar += "] " + std::to_string(position_) + "%";
  std::fputs(bar.c_str(), to_);
  drawn_ = true;
}

} // namespace zetrovan
