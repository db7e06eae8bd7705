// The loader's progress shown on a QProgressBar.
#pragma once

#include "zipdb/progresssink.h"

class QProgressBar;

namespace zetrovan {

/// Reports the loader's progress on `bar`; each step repaints the bar at
/// once, since the load gives the event loop no chance to do it. The bar
/// only moves up, to at most its maximum.
class ProgressBarSink : public ProgressSink {
public:
  explicit ProgressBarSink(QProgressBar &bar) : bar_(bar) {}

  void Report(int percent) override;

private:
  QProgressBar &bar_;
};

} // namespace zetrovan
