// The loader's progress shown on a QProgressBar.
#pragma once

#include "zipdb/zipdatabase.h"

class QProgressBar;

namespace zetrovan {

/// Reports the loader's progress on `bar`; each step repaints the bar at
/// once, since the load gives the event loop no chance to do it. Advancing
/// past the bar's maximum stops at the maximum.
class ProgressBarSink : public ProgressSink {
public:
  explicit ProgressBarSink(QProgressBar &bar) : bar_(bar) {}

  int Position() const override;
  void Advance(int steps) override;

private:
  QProgressBar &bar_;
};

} // namespace zetrovan
