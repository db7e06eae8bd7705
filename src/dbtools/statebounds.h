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

/// The boxes of the 50 states, DC, PR, VI, GU, AS and MP, in the order of their ids.
std::span<const StateBox> StateBoxes();

/// The box of `stateId` (two capital letters, compared exactly); null for
/// ids without one, such as the military AA, AE and AP.
const StateBox *FindStateBox(std::string_view stateId);

/// Whether the point lies in `box`, widened by kStateBoxMarginDegrees on every side.
bool InStateBox(const StateBox &box, long double lat, long double lon);

/// What the boxes are widened by: their extents are rounded to about 0.01°.
inline constexpr double kStateBoxMarginDegrees = 0.1;

} // namespace zetrovan
