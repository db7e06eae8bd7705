// Geodesics by GeographicLib's solution of the inverse problem.
#include "spatial/geodesic.h"

#include <cmath>
#include <limits>

#include <GeographicLib/Geodesic.hpp>

namespace zetrovan {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

const GeographicLib::Geodesic &Wgs84() {
  // The library's own WGS84 instance is built on first use and never changes.
  return GeographicLib::Geodesic::WGS84();
}

} // namespace

bool IsPlaceable(double lat, double lon) { return std::isfinite(lon) && lat >= -90 && lat <= 90; }

Geodesic GeodesicBetween(double lat1, double lon1, double lat2, double lon2) {
  if (!IsPlaceable(lat1, lon1) || !IsPlaceable(lat2, lon2))
    return {kNaN, kNaN};
  double metres = 0, azimuth1 = 0, azimuth2 = 0;
  Wgs84().Inverse(lat1, lon1, lat2, lon2, metres, azimuth1, azimuth2);
  Geodesic result{metres / 1000, kNaN};
  if (metres > 0) {
    // The library gives azimuths from -180 to 180.
    result.Bearing = azimuth1 < 0 ? azimuth1 + 360 : azimuth1;
    if (result.Bearing >= 360)
      result.Bearing = 0;
  }
  return result;
}

double GeodesicKm(double lat1, double lon1, double lat2, double lon2) {
  if (!IsPlaceable(lat1, lon1) || !IsPlaceable(lat2, lon2))
    return kNaN;
  double metres = 0;
  Wgs84().Inverse(lat1, lon1, lat2, lon2, metres);
  return metres / 1000;
}

} // namespace zetrovan
