// Approximate bounding boxes of the U.S. states and territories.
#pragma once

#include <span>
#include <string_view>

namespace zetrovan {

/// A box in decimal degrees. West above East means that the box crosses the
/// 180th meridian (Alaska's Aleutians).
struct StateBox {
  std::string_view StateId;
  double South, North, West, East;
};

/// The boxes of the 50 states, DC, the territories (PR, VI, GU, AS, MP and
/// the minor outlying islands UM) and the freely associated states that U.S.
/// zip codes serve (MH, FM, PW), in the order of their ids. A place made of
/// islands far apart has a box for each group: HI also has one for Wake
/// Island, which GeoNames files under HI, at 166.6° east.
std::span<const StateBox> StateBoxes();

/// The boxes of `stateId` (two capital letters, compared exactly); empty for
/// ids without one, such as the military AA, AE and AP.
std::span<const StateBox> FindStateBoxes(std::string_view stateId);

/// Whether the point lies in `box`, widened by kStateBoxMarginDegrees on every side.
bool InStateBox(const StateBox &box, long double lat, long double lon);

/// Whether the point lies in one of `boxes`.
bool InStateBoxes(std::span<const StateBox> boxes, long double lat, long double lon);

/// InStateBoxes for a point known to within 1e-12° of each coordinate: 1 or
/// 0, or -1 when it lies too near an edge of a widened box to tell.
int InStateBoxesNear(std::span<const StateBox> boxes, double lat, double lon);

/// What the boxes are widened by: their extents are rounded to about 0.01°.
inline constexpr double kStateBoxMarginDegrees = 0.1;

} // namespace zetrovan
