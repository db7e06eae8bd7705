// The geodesic's length by a short calculation with a bound on its error, for
// tables of many distances that are printed rounded: where the bound shows
// that the exact length rounds to the same figure, the exact solution is not
// needed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

namespace zetrovan {

/// A point made ready for many geodesics: the sine and cosine of its reduced
/// latitude and of its longitude.
struct GeodesicPoint {
  double SinBeta = 0;
  double CosBeta = 1;
  double SinLong = 0;
  double CosLong = 1;
  /// False for a point that IsPlaceable refuses; such a point has no length.
  bool Placeable = false;
};

GeodesicPoint MakeGeodesicPoint(double lat, double lon);

/// A length in kilometres and a bound on its distance from the exact
/// geodesic's length (GeographicLib's, to its nanometres).
struct BoundedLength {
  double Km = 0;
  double ErrorKm = 0;
};

/// The geodesic between two points by two Newton steps on the auxiliary
/// sphere, short series and a last evaluation that measures what is left,
/// with the bound derived in the source. Nothing
/// for points it does not answer for: one not placeable, two within a few
/// millimetres or more than 148 degrees apart on the auxiliary sphere.
std::optional<BoundedLength> BoundedGeodesicKm(const GeodesicPoint &from, const GeodesicPoint &to);

/// The exact geodesic's length in units of `unitKm` kilometres times 10 to
/// the `decimals` (0 to 6), rounded as fixed notation with that many
/// decimals rounds it, when the bound on BoundedGeodesicKm shows that no
/// rounding boundary lies within reach of the exact length; nothing
/// otherwise (the caller then asks the exact solution).
std::optional<std::int64_t> CertainFigure(const GeodesicPoint &from, const GeodesicPoint &to, double unitKm,
                                          int decimals);

/// CertainFigure with one decimal: the exact length in tenths of the unit,
/// rounded as fixed notation with one decimal rounds it, when the bound on
/// BoundedGeodesicKm shows that no rounding boundary lies within reach of
/// the exact length; nothing otherwise (the caller then asks the exact
/// solution).
std::optional<std::int64_t> CertainTenths(const GeodesicPoint &from, const GeodesicPoint &to, double unitKm);

/// What CertainTenthsFrom writes for a figure it leaves to the exact solution.
inline constexpr std::int64_t kUncertainTenths = -1;

/// CertainTenths(from, to[j], unitKm) for j from 0 to count - 1 into
/// tenths[j], kUncertainTenths for nothing; several side by side, faster.
void CertainTenthsFrom(const GeodesicPoint &from, const GeodesicPoint *to, std::size_t count, double unitKm,
                       std::int64_t *tenths);

} // namespace zetrovan
