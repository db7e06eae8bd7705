// Geodesics on the WGS84 ellipsoid: the distance and the bearing between two points.
#pragma once

namespace zetrovan {

/// The WGS84 ellipsoid: equatorial radius and flattening.
inline constexpr double kWgs84EquatorialRadiusKm = 6378.137;
inline constexpr double kWgs84Flattening = 1 / 298.257223563;
/// Its polar radius, b = a (1 - f).
inline constexpr double kWgs84PolarRadiusKm = kWgs84EquatorialRadiusKm * (1 - kWgs84Flattening);

/// Kilometres in a statute mile.
inline constexpr double kKilometresPerMile = 1.609344;

/// The shortest path on the ellipsoid between two points.
struct Geodesic {
  double Km = 0;
  /// The initial bearing at the first point, in degrees clockwise from
  /// north, from 0 up to but not including 360; NaN when the points are one.
  double Bearing = 0;
};

/// Whether a point can be placed on the ellipsoid: a latitude from -90 to 90
/// and a finite longitude (any, taken modulo 360).
bool IsPlaceable(double lat, double lon);

/// The geodesic between two points in decimal degrees (north and east
/// positive), accurate to nanometres on the whole ellipsoid, antipodes and
/// poles included. A point that is not placeable gives NaN for both.
Geodesic GeodesicBetween(double lat1, double lon1, double lat2, double lon2);

/// GeodesicBetween(...).Km, without the bearing.
double GeodesicKm(double lat1, double lon1, double lat2, double lon2);

} // namespace zetrovan
