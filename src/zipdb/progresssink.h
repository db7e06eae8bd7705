// Where a load reports how far it has come.
#pragma once

namespace zetrovan {

/// Where the loader reports its progress, in percent.
class ProgressSink {
public:
  virtual ~ProgressSink() = default;
  /// The load has reached `percent` (0 to 100). Calls come with rising
  /// values, only from the thread that called the load; a sink that already
  /// stands higher stays where it is.
  virtual void Report(int percent) = 0;
};

} // namespace zetrovan
