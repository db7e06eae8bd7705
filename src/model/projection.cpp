// The Albers equal-area conic and the placement of points on the map of the states.
#include "model/projection.h"

#include <array>
#include <cmath>
#include <limits>
#include <numbers>

namespace zetrovan {

namespace {

constexpr double kRadiansPerDegree = std::numbers::pi / 180;

double Radians(double degrees) { return degrees * kRadiansPerDegree; }

/// The longitude difference from `centralMeridian`, in degrees within [-180, 180).
double LongitudeOffset(double longitude, double centralMeridian) {
  double offset = std::fmod(longitude - centralMeridian + 180, 360);
  if (offset < 0)
    offset += 360;
  return offset - 180;
}

/// The polar coordinates of a conic (rho, and theta = n times the longitude offset) as plane
/// coordinates: x east, y north of the origin latitude's arc.
PlanePoint FromPolar(double rho, double rho0, double n, double longitudeOffset) {
  const double theta = n * Radians(longitudeOffset);
  return {rho * std::sin(theta), rho0 - rho * std::cos(theta)};
}

/// q of the ellipsoidal formulas, for the sine of a latitude.
double AuthalicQ(double sine, double e2) {
  const double e = std::sqrt(e2);
  const double denominator = 1 - e2 * sine * sine;
  return (1 - e2) * (sine / denominator - std::log((1 - e * sine) / (1 + e * sine)) / (2 * e));
}

/// m of the ellipsoidal formulas.
double ParallelRadius(double latitude, double e2) {
  const double sine = std::sin(Radians(latitude));
  return std::cos(Radians(latitude)) / std::sqrt(1 - e2 * sine * sine);
}

bool IsLatitude(double latitude) { return latitude >= -90 && latitude <= 90; }

constexpr PlanePoint kNowhere{std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::quiet_NaN()};

/// How a frame's conic lands on the canvas: canvas = offset + scale * (x, -y).
struct FramePlacement {
  MapFrame Frame;
  const AlbersConic *Conic;
  double Scale;
  double OffsetX;
  double OffsetY;
};

// The lower 48 fill the canvas; Alaska, at under a third of their scale, and Hawaii sit in its
// lower left corner, over the Pacific and Mexico, where the lower 48 have no cities.
constexpr double kLower48Scale = 1300;
constexpr double kAlaskaScale = 380;
constexpr double kHawaiiScale = 1000;

constexpr std::array kFrameBoxes{
    MapFrameBox{MapFrame::kLower48, 0, 0, kMapWidth, kMapHeight},
    MapFrameBox{MapFrame::kAlaska, 8, 468, 262, 164},
    MapFrameBox{MapFrame::kHawaii, 278, 532, 132, 100},
};

constexpr FramePlacement kLower48Placement{MapFrame::kLower48, &kLower48Conic, kLower48Scale,
                                           kMapWidth / 2 + 0.007 * kLower48Scale,
                                           kMapHeight / 2 + 0.0185 * kLower48Scale};
// Alaska's conic spans x -0.38 (Attu, past the antimeridian) to 0.27 (the panhandle) and y 0.07
// to 0.41; Hawaii's x -0.066 to 0.050 and y 0.262 to 0.349. Each is centred in its box.
constexpr FramePlacement kAlaskaPlacement{MapFrame::kAlaska, &kAlaskaConic, kAlaskaScale,
                                          8 + 262.0 / 2 + 0.057 * kAlaskaScale, 468 + 164.0 / 2 + 0.239 * kAlaskaScale};
constexpr FramePlacement kHawaiiPlacement{MapFrame::kHawaii, &kHawaiiConic, kHawaiiScale,
                                          278 + 132.0 / 2 + 0.008 * kHawaiiScale,
                                          532 + 100.0 / 2 + 0.3056 * kHawaiiScale};

PlanePoint OnCanvas(const FramePlacement &placement, double latitude, double longitude) {
  const PlanePoint plane = AlbersEqualArea(*placement.Conic, latitude, longitude);
  return {placement.OffsetX + placement.Scale * plane.X, placement.OffsetY - placement.Scale * plane.Y};
}

bool Inside(const MapFrameBox &box, PlanePoint point) {
  return point.X >= box.Left && point.X <= box.Left + box.Width && point.Y >= box.Top &&
         point.Y <= box.Top + box.Height;
}

} // namespace

PlanePoint AlbersEqualArea(const AlbersConic &conic, double latitude, double longitude) {
  if (!IsLatitude(latitude) || !std::isfinite(longitude))
    return kNowhere;
  const double sin1 = std::sin(Radians(conic.StandardParallel1));
  const double n = (sin1 + std::sin(Radians(conic.StandardParallel2))) / 2;
  const double c = 1 - sin1 * sin1 + 2 * n * sin1;
  const double rho0 = std::sqrt(c - 2 * n * std::sin(Radians(conic.OriginLatitude))) / n;
  const double rho = std::sqrt(c - 2 * n * std::sin(Radians(latitude))) / n;
  return FromPolar(rho, rho0, n, LongitudeOffset(longitude, conic.CentralMeridian));
}

PlanePoint AlbersEqualArea(const AlbersConic &conic, const Ellipsoid &ellipsoid, double latitude, double longitude) {
  const double e2 = ellipsoid.EccentricitySquared;
  if (e2 == 0) {
    const PlanePoint unit = AlbersEqualArea(conic, latitude, longitude);
    return {unit.X * ellipsoid.SemiMajorAxis, unit.Y * ellipsoid.SemiMajorAxis};
  }
  if (!IsLatitude(latitude) || !std::isfinite(longitude))
    return kNowhere;
  const double m1 = ParallelRadius(conic.StandardParallel1, e2);
  const double m2 = ParallelRadius(conic.StandardParallel2, e2);
  const double q1 = AuthalicQ(std::sin(Radians(conic.StandardParallel1)), e2);
  const double q2 = AuthalicQ(std::sin(Radians(conic.StandardParallel2)), e2);
  const double n = (m1 * m1 - m2 * m2) / (q2 - q1);
  const double c = m1 * m1 + n * q1;
  const double a = ellipsoid.SemiMajorAxis;
  const double rho0 = a * std::sqrt(c - n * AuthalicQ(std::sin(Radians(conic.OriginLatitude)), e2)) / n;
  const double rho = a * std::sqrt(c - n * AuthalicQ(std::sin(Radians(latitude)), e2)) / n;
  return FromPolar(rho, rho0, n, LongitudeOffset(longitude, conic.CentralMeridian));
}

MapPlacement PlaceOnMap(double latitude, double longitude) {
  if (!IsLatitude(latitude) || !std::isfinite(longitude))
    return {};
  const double east = LongitudeOffset(longitude, 0); // within [-180, 180)
  const FramePlacement *placement = nullptr;
  if (latitude >= 24 && latitude <= 50 && east >= -125.5 && east <= -66)
    placement = &kLower48Placement;
  else if (latitude >= 51 && (east <= -129.5 || east >= 170))
    placement = &kAlaskaPlacement;
  else if (latitude >= 18 && latitude <= 23 && east >= -161 && east <= -154)
    placement = &kHawaiiPlacement;
  if (placement == nullptr)
    return {};
  const PlanePoint point = OnCanvas(*placement, latitude, east);
  const MapFrameBox &box = kFrameBoxes[static_cast<std::size_t>(placement->Frame)];
  if (!Inside(box, point))
    return {};
  // The corners of the lower 48's latitude and longitude box reach into the insets (the
  // Pacific off Baja California) and off the canvas; a point there is not one of the states'.
  if (placement->Frame == MapFrame::kLower48 && (Inside(kFrameBoxes[1], point) || Inside(kFrameBoxes[2], point)))
    return {};
  return {placement->Frame, point};
}

std::span<const MapFrameBox> MapFrameBoxes() { return kFrameBoxes; }

std::optional<MapCoordinates> MapPointToCoordinates(PlanePoint point) {
  const FramePlacement *placement = nullptr;
  if (Inside(kFrameBoxes[1], point))
    placement = &kAlaskaPlacement;
  else if (Inside(kFrameBoxes[2], point))
    placement = &kHawaiiPlacement;
  else if (Inside(kFrameBoxes[0], point))
    placement = &kLower48Placement;
  if (placement == nullptr)
    return std::nullopt;
  // The unit-sphere conic of AlbersEqualArea, solved for the latitude and longitude.
  const AlbersConic &conic = *placement->Conic;
  const double x = (point.X - placement->OffsetX) / placement->Scale;
  const double y = (placement->OffsetY - point.Y) / placement->Scale;
  const double sin1 = std::sin(Radians(conic.StandardParallel1));
  const double n = (sin1 + std::sin(Radians(conic.StandardParallel2))) / 2;
  const double c = 1 - sin1 * sin1 + 2 * n * sin1;
  const double rho0 = std::sqrt(c - 2 * n * std::sin(Radians(conic.OriginLatitude))) / n;
  const double rho = std::hypot(x, rho0 - y);
  const double sine = (c - rho * rho * n * n) / (2 * n);
  if (!(std::abs(sine) <= 1))
    return std::nullopt;
  const double theta = std::atan2(x, rho0 - y);
  const double longitude = LongitudeOffset(conic.CentralMeridian + theta / n / kRadiansPerDegree, 0);
  return MapCoordinates{std::asin(sine) / kRadiansPerDegree, longitude};
}

} // namespace zetrovan
