// Tests of the geodesic: published test geodesics, city pairs against Vincenty's formulae, and bad points.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>

#include "spatial/geodesic.h"

namespace zetrovan {
namespace {

// Checks the geodesic functions against tabulated results, against a second formula written out
// below, and at the edges of the input range. The table holds metres and signed azimuths while the
// functions return kilometres and bearings from 0 up to 360, so the tests convert before they
// compare. A point that IsPlaceable refuses must give a NaN length whether it comes first or
// second.
struct KnownGeodesic {
  const char *name;
  double lat1, lon1, lat2, lon2;
  double metres;
  // In metres, and set to suit the digits given for each length: 5853226 allows 0.5 and 0.072
  // allows 0.5e-3, half a unit of the last digit.
  double metresTolerance;
  double azimuth; ///< From -180 to 180 as published; NaN where not checked.
  double azimuthTolerance;
};

// NaN compares unequal even to itself, so a row without an azimuth has to be recognised with
// std::isnan, not with ==.
constexpr double kUnchecked = std::numeric_limits<double>::quiet_NaN();

// The inverse problems of GeographicLib's own test suite (geodtest: the
// testcases table, GeodSolve0, 4, 6 and 33), on WGS84.
constexpr KnownGeodesic kKnownGeodesics[] = {
    {"testcase 1", 35.60777, -139.44815, -11.17491, -69.95921, 8935244.5604818305, 1e-8, 111.098748429560326, 1e-13},
    {"testcase 2", 55.52454, 106.05087, 77.03196, 197.18234, 4105086.1713924406, 1e-8, 22.020059880982801, 1e-13},
    {"testcase 3", -21.97856, 142.59065, 41.84138, 98.56635, 8394328.894657671, 1e-8, -32.44456876433189, 1e-13},
    {"testcase 5", -17.42761, 173.34268, -15.84784, 5.93557, 16076603.1631180673, 1e-8, -159.033557661192928, 1e-13},
    {"testcase 7", 6.96833, 52.74123, -7.39675, 206.17291, 17102477.2496958388, 1e-8, 92.581585386317712, 1e-13},
    {"testcase 17", -87.85331, 85.66836, 66.48646, 16.09921, 17286615.3147144645, 1e-8, -65.120313040242748, 1e-13},
    {"JFK to CDG", 40.6, -73.8, 49.01666667, 2.55, 5853226, 0.5, 53.47022, 0.5e-5},
    {"short line", 36.493349428792, 0, 36.49334942879201, .0000008, 0.072, 0.5e-3, kUnchecked, 0},
    {"nearly antipodal", 88.202499451857, 0, -88.202499451857, 179.981022032992859592, 20003898.214, 0.5e-3, kUnchecked,
     0},
    {"equator, 179 degrees", 0, 0, 0, 179, 19926189, 0.5, 90, 0.5e-5},
    {"equator, antipodal", 0, 0, 0, 180, 20003931, 0.5, 0, 0.5e-5},
    {"across a pole", 0, 0, 1, 180, 19893357, 0.5, 0, 0.5e-5},
};

TEST(Geodesic, PublishedTestGeodesicsInKilometresAndBearingsFromNorth) {
  for (const KnownGeodesic &known : kKnownGeodesics) {
    SCOPED_TRACE(known.name);
    const Geodesic geodesic = GeodesicBetween(known.lat1, known.lon1, known.lat2, known.lon2);
    EXPECT_NEAR(geodesic.Km * 1000, known.metres, known.metresTolerance);
    // Equality without a tolerance: both functions must return the very same double for the same
    // arguments.
    EXPECT_EQ(GeodesicKm(known.lat1, known.lon1, known.lat2, known.lon2), geodesic.Km);
    if (!std::isnan(known.azimuth)) {
      // A negative azimuth is moved up a full turn: -32.44457 becomes 327.55543.
      EXPECT_NEAR(geodesic.Bearing, known.azimuth < 0 ? known.azimuth + 360 : known.azimuth, known.azimuthTolerance);
    }
    EXPECT_GE(geodesic.Bearing, 0);
    // 360 itself is excluded, so north has the single value 0. The two range checks also fail on
    // NaN, which covers the rows whose azimuth is not compared.
    EXPECT_LT(geodesic.Bearing, 360);
    // The way back is as long.
    EXPECT_NEAR(GeodesicKm(known.lat2, known.lon2, known.lat1, known.lon1), geodesic.Km, 1e-11);
  }
}

/// Vincenty's inverse formulae on WGS84, written out plainly: an independent
/// calculation for points that are not nearly antipodal. Metres.
double VincentyMetres(double lat1, double lon1, double lat2, double lon2) {
  constexpr double a = 6378137, f = 1 / 298.257223563, b = a * (1 - f);
  constexpr double rad = std::numbers::pi / 180;
  const double L = (lon2 - lon1) * rad;
  // Reduced latitudes carry the points to an auxiliary sphere, where the spherical formulae in the
  // loop hold.
  const double U1 = std::atan((1 - f) * std::tan(lat1 * rad));
  const double U2 = std::atan((1 - f) * std::tan(lat2 * rad));
  const double sinU1 = std::sin(U1), cosU1 = std::cos(U1), sinU2 = std::sin(U2), cosU2 = std::cos(U2);
  // lambda is the longitude difference on the auxiliary sphere. It starts as the real difference L
  // and is corrected in each round. The other values are declared out here because the length is
  // worked out from the last round's results.
  double lambda = L, sinSigma = 0, cosSigma = 0, sigma = 0, cos2Alpha = 0, cos2SigmaM = 0;
  // The cap ends the loop for pairs whose lambda does not settle, as can happen near the
  // antipodes.
  for (int i = 0; i < 200; ++i) {
    const double sinLambda = std::sin(lambda), cosLambda = std::cos(lambda);
    // Sine and cosine together give atan2 an angle from 0 to pi that stays accurate on very short
    // arcs, where the arc cosine alone would lose digits.
    sinSigma = std::hypot(cosU2 * sinLambda, cosU1 * sinU2 - sinU1 * cosU2 * cosLambda);
    cosSigma = sinU1 * sinU2 + cosU1 * cosU2 * cosLambda;
    sigma = std::atan2(sinSigma, cosSigma);
    // The two points must differ: for coincident ones sinSigma is 0 and this becomes 0 / 0.
    const double sinAlpha = cosU1 * cosU2 * sinLambda / sinSigma;
    cos2Alpha = 1 - sinAlpha * sinAlpha;
    // Along the equator cos2Alpha is 0 and the quotient has no value. Any finite number would do,
    // because C and B are then 0 too and cancel the terms that use it.
    cos2SigmaM = cos2Alpha != 0 ? cosSigma - 2 * sinU1 * sinU2 / cos2Alpha : 0;
    const double C = f / 16 * cos2Alpha * (4 + f * (4 - 3 * cos2Alpha));
    const double previous = lambda;
    lambda = L + (1 - C) * f * sinAlpha *
                     (sigma + C * sinSigma * (cos2SigmaM + C * cosSigma * (-1 + 2 * cos2SigmaM * cos2SigmaM)));
    // In radians; on the Earth's surface 1e-13 is less than a micrometre, far below the millimetre
    // the test allows.
    if (std::abs(lambda - previous) < 1e-13)
      break;
  }
  // On the equator u2 is 0, so A is 1, B is 0 and the result is simply b * sigma.
  const double u2 = cos2Alpha * (a * a - b * b) / (b * b);
  const double A = 1 + u2 / 16384 * (4096 + u2 * (-768 + u2 * (320 - 175 * u2)));
  const double B = u2 / 1024 * (256 + u2 * (-128 + u2 * (74 - 47 * u2)));
  const double deltaSigma =
      B * sinSigma *
      (cos2SigmaM + B / 4 *
                        (cosSigma * (-1 + 2 * cos2SigmaM * cos2SigmaM) -
                         B / 6 * cos2SigmaM * (-3 + 4 * sinSigma * sinSigma) * (-3 + 4 * cos2SigmaM * cos2SigmaM)));
  return b * A * (sigma - deltaSigma);
}

TEST(Geodesic, CityPairsAgreeWithVincentyToAMillimetre) {
  struct Pair {
    const char *name;
    double lat1, lon1, lat2, lon2;
  };
  // Points of cities of the bundled database, to four decimals or so.
  constexpr Pair kPairs[] = {
      {"HOLTSVILLE, NY to AGAWAM, MA", 40.813150, -73.047838, 42.071523, -72.624257},
      {"NEW YORK, NY to LOS ANGELES, CA", 40.7509, -73.9972, 34.0561, -118.2959},
      {"ANCHORAGE, AK to HONOLULU, HI", 61.1806, -149.8461, 21.3283, -157.8233},
      {"ADAK, AK to MIAMI, FL (across 111 degrees)", 51.8800, -176.6581, 25.7750, -80.2003},
      {"KEY WEST, FL to BARROW, AK", 24.5552, -81.7817, 71.2994, -156.7489},
  };
  for (const Pair &pair : kPairs) {
    SCOPED_TRACE(pair.name);
    EXPECT_NEAR(GeodesicKm(pair.lat1, pair.lon1, pair.lat2, pair.lon2) * 1000,
                VincentyMetres(pair.lat1, pair.lon1, pair.lat2, pair.lon2), 1e-3);
  }
}

TEST(Geodesic, OnePointAndPointsThatCannotBePlaced) {
  const Geodesic same = GeodesicBetween(40.5, -73.25, 40.5, -73.25);
  EXPECT_EQ(same.Km, 0);
  // No direction leads from a point to itself, and a 0 would read as north.
  EXPECT_TRUE(std::isnan(same.Bearing));
  // Longitudes are angles: 360 degrees on is the same meridian.
  EXPECT_NEAR(GeodesicKm(40.5, -73.25, 40.5, 286.75), 0, 1e-12);
  // Both pairs are one degree apart, but the plain differences of longitude are -359 and 1, so the
  // first must be reduced by a full turn to agree.
  EXPECT_NEAR(GeodesicKm(52, 179.5, 52, -179.5), GeodesicKm(52, -0.5, 52, 0.5), 1e-9);

  constexpr double kInf = std::numeric_limits<double>::infinity();
  constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
  const struct {
    double lat, lon;
    // Latitude may reach the poles but not pass them, so 90 is accepted and 90.0000001 is not.
    // Longitude need only be finite, as 1e6 shows.
    bool placeable;
  } kPoints[] = {{90, 0, true},    {-90, 1e6, true}, {90.0000001, 0, false}, {-91, 0, false},
                 {kNaN, 0, false}, {0, kNaN, false}, {0, kInf, false},       {kInf, 0, false}};
  for (const auto &point : kPoints) {
    SCOPED_TRACE(::testing::Message() << point.lat << "," << point.lon);
    EXPECT_EQ(IsPlaceable(point.lat, point.lon), point.placeable);
    const Geodesic geodesic = GeodesicBetween(point.lat, point.lon, 10, 10);
    // Compares two truth values, so it fails both when a bad point yields a number and when a good
    // one yields NaN.
    EXPECT_EQ(std::isnan(geodesic.Km), !point.placeable);
    EXPECT_EQ(std::isnan(GeodesicKm(10, 10, point.lat, point.lon)), !point.placeable);
  }
}

} // namespace
} // namespace zetrovan
