// What a map of the cities shows: the backdrop, the selected cities and those that cannot be drawn.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <vector>

#include "model/cityobj.h"
#include "model/projection.h"
#include "zipdb/cityindex.h"

namespace zetrovan {

/// One selected city that the map draws.
struct MapSceneEntry {
  std::size_t Row = 0; ///< Its row in the selected list.
  std::string Name;    ///< "Portland, ME": the city as recorded, a comma, the state id.
  PlanePoint Point;    ///< On the canvas (PlaceOnMap).
  MapFrame Frame = MapFrame::kLower48;

  friend bool operator==(const MapSceneEntry &, const MapSceneEntry &) = default;
};

/// The projected content of one map, independent of its size and view.
struct MapScene {
  /// Every city of the complete list that lies in one of the three frames, in list order; a
  /// city at exactly 0,0 is left out.
  std::vector<PlanePoint> Backdrop;
  /// The selected entries that lie in one of the three frames, in list order.
  std::vector<MapSceneEntry> Drawn;
  /// Rows of the selected entries at exactly 0,0, the place of a city not found; not drawn.
  std::vector<std::size_t> NotFound;
  /// Rows of the selected entries outside the three frames (territories, a far-off point); not
  /// drawn.
  std::vector<std::size_t> Elsewhere;
};

/// The scene of `selected` (the selected list's records, row by row) over the cities of
/// `backdrop`. Every row lands in exactly one of Drawn, NotFound and Elsewhere. A null pointer
/// in `selected` counts as not found. Coordinates are rounded to double before projecting.
/// The backdrop is projected on `threads` threads (0: one a processor); the scene is the same
/// for every count.
MapScene BuildMapScene(const CompleteList &backdrop, std::span<const TCityObj *const> selected, unsigned threads = 1);

} // namespace zetrovan
