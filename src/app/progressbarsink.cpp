// The loader's progress shown on a QProgressBar.
#include "app/progressbarsink.h"

#include <QProgressBar>
#include <algorithm>

namespace zetrovan {

int ProgressBarSink::Position() const { return std::max(bar_.value(), bar_.minimum()); }

void ProgressBarSink::Advance(int steps) {
  // QProgressBar::setValue repaints by itself when the value moves.
  bar_.setValue(std::min(bar_.maximum(), Position() + steps));
}

} // namespace zetrovan
