// The companion's progress bar for its long phases (the load, the measuring, the check), on standard error.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

#include "zipdb/progresssink.h"

namespace zetrovan {

/// A progress bar "Loading [####    ] 40%" redrawn in place with a carriage
/// return, drawn only when `to` is a terminal; the phase ("Loading") names
/// what it measures. Once drawn, destruction clears
/// the line: with the "erase line" escape code, or, for a terminal that may
/// not know it (TERM unset, empty or "dumb"), by overwriting it with blanks.
class TerminalProgress : public ProgressSink {
public:
  TerminalProgress(std::FILE *to, bool terminal, std::string_view term, std::string_view phase = "Loading");
  ~TerminalProgress() override;

  TerminalProgress(const TerminalProgress &) = delete;
  TerminalProgress &operator=(const TerminalProgress &) = delete;

  /// A bar on standard error, as the environment's TERM says it can be drawn.
  static TerminalProgress ForStandardError(std::string_view phase = "Loading");

  /// Redraws the bar at `percent` when that is above where it stands.
  void Report(int percent) override;
  int Position() const { return position_; }

private:
  std::FILE *to_;
  std::string phase_;
  bool enabled_;
  bool plain_;
  bool drawn_ = false;
  int position_ = 0;
};

} // namespace zetrovan
