// Building the scene of a map from the complete list and the selected list.
#include "mapdraw/mapscene.h"

namespace zetrovan {

namespace {

bool AtZero(const TCityObj &city) { return city.Lat == 0 && city.Long == 0; }

} // namespace

MapScene BuildMapScene(const CompleteList &backdrop, std::span<const TCityObj *const> selected) {
  MapScene scene;
  scene.Backdrop.reserve(backdrop.size());
  for (const CompleteListItem &item : backdrop) {
    if (item.Entry == nullptr || IsAtZero(*item.Entry))
      continue;
    const MapPlacement placement =
        PlaceOnMap(static_cast<double>(item.Entry->Lat()), static_cast<double>(item.Entry->Long()));
    if (placement.Frame != MapFrame::kElsewhere)
      scene.Backdrop.push_back(placement.Point);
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
    scene.Drawn.push_back({row, city->City + ", " + city->StateId, placement.Point, placement.Frame});
  }
  return scene;
}

} // namespace zetrovan
