// Great-circle distances between coordinates in decimal degrees.
#pragma once

namespace zetrovan {

/// The mean Earth radius (IUGG), in kilometres.
inline constexpr long double kMeanEarthRadiusKm = 6371.0088L;

/// The great-circle distance in kilometres between two points given in
/// decimal degrees, by the haversine formula on a sphere of the mean Earth
/// radius. Coordinates outside their usual ranges are taken as angles all the
/// same; a NaN or infinite coordinate gives NaN.
long double GreatCircleDistanceKm(long double lat1, long double long1, long double lat2, long double long2);

} // namespace zetrovan
