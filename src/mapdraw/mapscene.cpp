// Building the scene of a map from the complete list and the selected list.
#include "mapdraw/mapscene.h"

#include <algorithm>
#include <thread>

#include "zipdb/workerpool.h"

namespace zetrovan {

namespace {

// Both coordinates must be 0: a city at 0,-75 still counts as located. Negative zero compares
// equal to 0 and so counts as zero.
bool AtZero(const TCityObj &city) { return city.Lat == 0 && city.Long == 0; }

} // namespace

MapScene BuildMapScene(const CompleteList &backdrop, std::span<const TCityObj *const> selected, unsigned threads) {
  MapScene scene;
  const auto project = [&](std::size_t begin, std::size_t end, std::vector<PlanePoint> &into) {
    for (std::size_t i = begin; i < end; ++i) {
      const CompleteListItem &item = backdrop[i];
      if (item.Entry == nullptr || IsAtZero(*item.Entry))
        continue;
      const MapPlacement placement =
          PlaceOnMap(static_cast<double>(item.Entry->Lat()), static_cast<double>(item.Entry->Long()));
      if (placement.Frame != MapFrame::kElsewhere)
        into.push_back(placement.Point);
    }
  };
  // The standard lets hardware_concurrency return 0 when the count is unknown; the floor of 1 also
  // keeps the upper bound of the clamp below from falling under its lower one.
  if (threads == 0)
    threads = std::max(1u, std::thread::hardware_concurrency());
  // A thread per 16384 cities at most: a thread's start costs about what
  // projecting a few thousand does.
  threads = static_cast<unsigned>(std::clamp<std::size_t>(backdrop.size() / 16384, 1, std::min(threads, 256u)));
  if (threads == 1) {
    scene.Backdrop.reserve(backdrop.size());
    project(0, backdrop.size(), scene.Backdrop);
  } else {
    // Blocks of the list projected on all threads, then joined in list order.
    constexpr std::size_t kBlock = 8192;
    // Rounded up so that a partial last block counts: 40000 cities make 5 blocks, the last with
    // 7232.
    std::vector<std::vector<PlanePoint>> blocks((backdrop.size() + kBlock - 1) / kBlock);
    detail::WorkerPool pool(threads);
    // Each task fills only the vector of its own block, so the tasks need no lock and may finish
    // in any order.
    pool.Run(blocks.size(), [&](std::size_t b, unsigned) {
      blocks[b].reserve(kBlock);
      project(b * kBlock, std::min(backdrop.size(), (b + 1) * kBlock), blocks[b]);
    });
    // Skipped cities leave blocks short, so the total is summed from their actual sizes.
    std::size_t points = 0;
    for (const std::vector<PlanePoint> &block : blocks)
      points += block.size();
    scene.Backdrop.reserve(points);
    for (const std::vector<PlanePoint> &block : blocks)
      scene.Backdrop.insert(scene.Backdrop.end(), block.begin(), block.end());
  }
  for (std::size_t row = 0; row < selected.size(); ++row) {
    const TCityObj *city = selected[row];
    if (city == nullptr || AtZero(*city)) {
      scene.NotFound.push_back(row);
      continue;
    }
    const MapPlacement placement = PlaceOnMap(static_cast<double>(city->Lat), static_cast<double>(city->Long));
    if (placement.Frame == MapFrame::kElsewhere) {
      scene.Elsewhere.push_back(row);
      continue;
    }
    // The row is stored because indexes into Drawn fall behind it once an earlier row is skipped.
    scene.Drawn.push_back({row, city->City + ", " + city->StateId, placement.Point, placement.Frame});
  }
  return scene;
}

} // namespace zetrovan
