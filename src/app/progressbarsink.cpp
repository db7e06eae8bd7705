// The loader's progress shown on a QProgressBar.
#include "app/progressbarsink.h"

#include <QProgressBar>
#include <algorithm>

namespace zetrovan {

void ProgressBarSink::Report(int percent) {
  // A bar not yet started stands at its minimum.
  const int position = std::max(bar_.value(), bar_.minimum());
  // QProgressBar::setValue repaints by itself when the value moves.
  if (position < percent)
    bar_.setValue(std::min(bar_.maximum(), percent));
}

} // namespace zetrovan
