// Great-circle distances by the haversine formula.
#include "model/distance.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace zetrovan {

long double GreatCircleDistanceKm(long double lat1, long double long1, long double lat2, long double long2) {
  constexpr long double kRadiansPerDegree = std::numbers::pi_v<long double> / 180;
  const long double phi1 = lat1 * kRadiansPerDegree;
  const long double phi2 = lat2 * kRadiansPerDegree;
  // Subtracting in degrees before converting makes two equal latitudes give exactly 0.
  const long double halfDeltaPhi = (lat2 - lat1) * kRadiansPerDegree / 2;
  // The difference needs no wrapping, because only the squared sine is used: 350 and -10 degrees
  // give the same h.
  const long double halfDeltaLambda = (long2 - long1) * kRadiansPerDegree / 2;
  const long double sinPhi = std::sin(halfDeltaPhi);
  const long double sinLambda = std::sin(halfDeltaLambda);
  const long double h = sinPhi * sinPhi + std::cos(phi1) * std::cos(phi2) * sinLambda * sinLambda;
  // std::clamp needs ordered values, so NaN leaves before it; an infinite coordinate also arrives
  // here as NaN.
  if (std::isnan(h))
    return h;
  // Rounding can push h a hair past 1 for antipodal points.
  return 2 * kMeanEarthRadiusKm * std::asin(std::sqrt(std::clamp(h, 0.0L, 1.0L)));
}

} // namespace zetrovan
