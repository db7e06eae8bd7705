// Map projection of the cities: the Albers equal-area conic, and the map of the lower 48 states with
// Alaska and Hawaii in insets of their own.
#pragma once

#include <optional>
#include <span>

namespace zetrovan {

/// A point of a plane: X to the east (or to the right), Y as the function that makes it says.
struct PlanePoint {
  double X = 0;
  double Y = 0;

  friend bool operator==(const PlanePoint &, const PlanePoint &) = default;
};

/// The parameters of one Albers equal-area conic, in decimal degrees. The standard parallels
/// must differ from each other's negation (a cone, not a cylinder).
struct AlbersConic {
  double StandardParallel1 = 0;
  double StandardParallel2 = 0;
  double OriginLatitude = 0;
  double CentralMeridian = 0;
};

/// An ellipsoid of revolution: its semi-major axis (the unit of the projected coordinates) and
/// the square of its first eccentricity.
struct Ellipsoid {
  double SemiMajorAxis = 1;
  double EccentricitySquared = 0;
};

/// Clarke 1866, metres.
inline constexpr Ellipsoid kClarke1866{6378206.4, 0.00676866};
/// GRS 80, metres.
inline constexpr Ellipsoid kGrs80{6378137.0, 0.00669438002290};

/// The Albers equal-area conic on the unit sphere: X east of the central meridian and Y north
/// of the origin latitude's arc, both in sphere radii. A longitude is taken as an angle, so
/// -75 and 285 give the same point; latitudes beyond ±90 and NaN give NaN.
PlanePoint AlbersEqualArea(const AlbersConic &conic, double latitude, double longitude);

/// The same on `ellipsoid`, in the units of its semi-major axis (metres for kClarke1866).
PlanePoint AlbersEqualArea(const AlbersConic &conic, const Ellipsoid &ellipsoid, double latitude, double longitude);

/// The conic of the lower 48 states (29.5 and 45.5, origin 37.5, central meridian -96).
inline constexpr AlbersConic kLower48Conic{29.5, 45.5, 37.5, -96};
/// Alaska's (55 and 65, origin 50, central meridian -154).
inline constexpr AlbersConic kAlaskaConic{55, 65, 50, -154};
/// Hawaii's (8 and 18, origin 3, central meridian -157).
inline constexpr AlbersConic kHawaiiConic{8, 18, 3, -157};

/// The three parts of the map; kElsewhere for a point in none of them.
enum class MapFrame { kLower48, kAlaska, kHawaii, kElsewhere };

/// Where a point goes on the map: its frame and its position on the canvas.
struct MapPlacement {
  MapFrame Frame = MapFrame::kElsewhere;
  /// In map units, on the canvas of kMapWidth by kMapHeight with y downward; 0,0 for kElsewhere.
  PlanePoint Point;

  friend bool operator==(const MapPlacement &, const MapPlacement &) = default;
};

/// The whole canvas, in map units: the lower 48 with the Alaska and Hawaii insets in its lower
/// left corner, where the lower 48 have only sea.
inline constexpr double kMapWidth = 1000;
inline constexpr double kMapHeight = 640;

/// The frame of a point and its place on the canvas. The lower 48 are the points from 24 to 50
/// north and 125.5 to 66 west; Alaska from 51 north, west of 129.5 west or east of 170 east
/// (the Aleutians beyond the antimeridian); Hawaii from 18 to 23 north and 161 to 154 west. A
/// longitude is taken as an angle, so -190 is 170 east. Everything else, NaN among it, is
/// kElsewhere.
MapPlacement PlaceOnMap(double latitude, double longitude);

/// The rectangle of one frame on the canvas, in map units with y downward. Every point that
/// PlaceOnMap puts into a frame lies inside that frame's rectangle.
struct MapFrameBox {
  MapFrame Frame;
  double Left;
  double Top;
  double Width;
  double Height;
};

/// The rectangles of kLower48 (the whole canvas), kAlaska and kHawaii, in that order.
std::span<const MapFrameBox> MapFrameBoxes();

/// A latitude and longitude in decimal degrees.
struct MapCoordinates {
  double Lat = 0;
  double Long = 0;
};

/// The point of the Earth at canvas point `point` (map units, y downward), by the conic of the
/// frame whose rectangle holds it (Alaska's and Hawaii's before the lower 48's, which is the
/// whole canvas): the inverse of PlaceOnMap for every point it places, and a point of the same
/// conic for the rest of the frame's rectangle (the sea around the states). Longitudes from
/// -180 up to 180. Nothing off the canvas, where the conic reaches no point, or for NaN.
std::optional<MapCoordinates> MapPointToCoordinates(PlanePoint point);

} // namespace zetrovan
