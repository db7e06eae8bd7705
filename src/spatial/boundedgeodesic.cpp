// The geodesic's length on the auxiliary sphere, with a bound on its error.
//
// The problem on the sphere (Bessel, Helmert). With reduced latitudes beta
// (tan beta = (1 - f) tan phi), a geodesic of the ellipsoid maps to a great
// circle of a unit sphere; its equatorial azimuth alpha0 (sin alpha0 =
// sin alpha1 cos beta1, Clairaut) sets k^2 = e'^2 cos^2 alpha0, and with sigma
// the arc from the circle's northward equator crossing, exactly:
//
//   s / b  = I1 = integral over [sigma1, sigma2] of sqrt(1 + k^2 sin^2 sigma),
//   lambda = omega - F,  F = f sin alpha0 I3,
//   I3     = integral of g(k^2 sin^2 sigma),  g(x) = (2 - f) / (1 + (1 - f) sqrt(1 + x)),
//
// where omega is the longitude difference on the sphere and lambda the one
// on the ellipsoid. For a given omega the sphere's triangle of the pole and
// the two reduced latitudes fixes the arc (sigma12 in [0, pi]), alpha0,
// sigma1 and sigma2; so every omega names one geodesic from the first point
// to the second point's parallel, of length s(omega), ending at ellipsoidal
// longitude difference lambda(omega). The geodesic asked for is the omega*
// with lambda(omega*) = lambda12, found here by two steps of Newton's method
// on delta = omega - lambda12 from delta = 0 (the slope F' taken to the first
// order in f: it only speeds the steps), then a third evaluation at the last
// delta gives the length and what is left of lambda's difference.
//
// The series. With x = k^2 sin^2 sigma in [0, e'^2], e'^2 < 0.00674:
//   sqrt(1 + x) = 1 + x/2 - x^2/8 + x^3/16 - 5x^4/128 + ..., alternating with
//   falling terms, so cut after x^3 it errs by at most 5x^4/128; integrated
//   term by term (the integrals of sin^2m in closed form), I1 errs by at most
//   E1 = sigma12 (5/128) k^8, and b E1 < 2e-6 km.
//   g = 1 / (1 + t u) with t = (1 - f) / (2 - f) < 1/2 and u = sqrt(1 + x) - 1
//   in [0, x/2]; g is taken as 1 - (t/2) x + (t/8 + t^2/4) x^2. Its error: t u
//   against t (x/2 - x^2/8) at most t x^3/16 (the series of u alternates);
//   t^2 u^2 against t^2 x^2/4 at most t^2 (x^2/8) x; the tail of the geometric
//   series 1 - tu + t^2 u^2 - ... at most t^3 u^3 <= t^3 x^3/8. Together at
//   most (1/32 + 1/32 + 1/64) x^3 = 5x^3/64, so F errs by at most
//   E3 = f |sin alpha0| sigma12 (5/64) k^6.
//
// The bound. After the last step the residual r = lambda(omega) - lambda12 =
// delta - F is known to within E3. Moving omega moves the geodesic's end
// along the second point's parallel, a circle of radius a cos beta2, and by
// the first variation of arc length ds = <end tangent, end displacement>,
// |ds| <= a cos beta2 |d lambda| for any family of geodesics from a fixed
// start. If lambda is monotonic between omega and omega*, then
//
//   |s(omega) - s(omega*)| <= a cos beta2 (|r| + E3),
//
// and the length returned errs by at most that, plus b E1, plus 1e-7 km for
// rounding (a few hundred operations on numbers below 4 err by ~1e-14 of
// 20,000 km, and GeographicLib's own error is 15 nm). The sines and cosines
// of delta and the later evaluations' sigma12 (from the first's, by the
// arctangent's series, |delta| < 0.011) are series whose cut tails are below
// 1e-17, inside that rounding.
//
// Monotonicity, and that omega* is the shortest geodesic. lambda' = 1 - F'.
// On the sphere d sigma12 / d omega = sin alpha0 (the end moves cos beta2
// d omega along its parallel) and d sin alpha0 / d omega =
// (cos beta1 cos beta2 cos omega - sin^2 alpha0 cos sigma12) / sin sigma12, so
// |sigma12 d sin alpha0 / d omega| <= 2 sigma12 / sin sigma12 <= 10.5 for
// sigma12 <= 150 degrees; I3 = sigma12 (1 - O(e'^2)) with 0 < g <= 1, and its
// terms in k^2 change with omega by O(e'^2) (k^2 d sigma1 / d omega =
// e'^2 sin beta1 cos beta1 sin alpha1 d alpha1 / d omega, bounded where
// sin sigma12 is). Hence |F'| <= f (10.5 + 1 + O(e'^2)) < 0.05 and lambda'
// > 0.95 wherever 0 < sigma12 <= 150 degrees. Any geodesic with sigma12 <= pi
// has |omega - lambda| = |F| <= f sigma12 (g <= 1). The shortest path is a
// geodesic no longer than the one found, so its sigma12 <= s / b <=
// (a / b) sigma12(omega) + (bound) < pi when sigma12(omega) <= 148 degrees;
// it is therefore in the family, with its omega within f sigma12 of lambda12.
// The answer is given only when the final delta lies within 1.01 f sigma12 of
// 0 and 1e-9 < sigma12 <= 148 degrees; sigma12 changes by at most
// |d omega| <= 2 f sigma12 between omega and omega*, so the whole stretch
// between them keeps 0 < sigma12 <= 150 degrees, lambda is monotonic on it,
// and its one root omega* is the shortest geodesic. Everything else (the
// poles' points included when the arc is short or long enough to fail the
// checks) is left to the exact solution.
#include "spatial/boundedgeodesic.h"

#include <cmath>
#include <numbers>

#include "spatial/geodesic.h"

namespace zetrovan {
namespace {

constexpr double kA = kWgs84EquatorialRadiusKm;
constexpr double kF = kWgs84Flattening;
constexpr double kB = kWgs84PolarRadiusKm;
/// The second eccentricity squared, (a^2 - b^2) / b^2.
constexpr double kEp2 = kF * (2 - kF) / ((1 - kF) * (1 - kF));
constexpr double kT = (1 - kF) / (2 - kF);
/// The largest arc on the auxiliary sphere answered for, and the smallest.
constexpr double kLargestSigma = 148 * std::numbers::pi / 180;
constexpr double kSmallestSinSigma = 1e-9;
constexpr double kRoundingKm = 1e-7;

/// The angle in [0, pi] of a vector (c, s) with s >= 0, without branches, so
/// that a loop of them takes vector instructions. Folded by |c|, by the
/// smaller over the larger and by pi/4 to |y| <= tan(pi/8), then the series
/// of atan(y) to y^41, whose cut tail is below y^43 / 43 < 1e-18; with the
/// foldings' roundings the angle errs by a few times 1e-16.
inline double ArcTangent(double s, double c) {
  constexpr double kPi = std::numbers::pi;
  constexpr double kTanEighthPi = 0.41421356237309503; // tan(pi/8) rounded up: both sides fold safely
  const double ac = std::fabs(c);
  const double larger = s > ac ? s : ac, smaller = s > ac ? ac : s;
  const double x = smaller / (larger > 0 ? larger : 1);
  const bool folded = x > kTanEighthPi;
  const double y = folded ? (x - 1) / (x + 1) : x;
  const double z = y * y;
  double series = 1.0 / 41;
#pragma GCC unroll 20
  for (int k = 19; k >= 0; --k)
    series = series * z + (k % 2 == 0 ? 1.0 : -1.0) / (2 * k + 1);
  double angle = (folded ? kPi / 4 : 0) + y * series;
  angle = s > ac ? kPi / 2 - angle : angle;
  return c < 0 ? kPi - angle : angle;
}

/// sin and cos of an angle normalised from a vector along it; (0, 1) for none.
void Normalise(double &s, double &c) {
  const double norm = std::sqrt(s * s + c * c);
  if (norm == 0) {
    s = 0;
    c = 1;
    return;
  }
  s /= norm;
  c /= norm;
}

} // namespace

GeodesicPoint MakeGeodesicPoint(double lat, double lon) {
  GeodesicPoint point;
  if (!IsPlaceable(lat, lon))
    return point;
  constexpr double kRadians = std::numbers::pi / 180;
  const double phi = lat * kRadians;
  double sinBeta = (1 - kF) * std::sin(phi), cosBeta = std::cos(phi);
  Normalise(sinBeta, cosBeta);
  const double lambda = std::remainder(lon, 360.0) * kRadians;
  point.SinBeta = sinBeta;
  point.CosBeta = cosBeta;
  point.SinLong = std::sin(lambda);
  point.CosLong = std::cos(lambda);
  point.Placeable = true;
  return point;
}

namespace {

/// The geodesics from one point to kCount others, each step for all of them
/// in a loop of its own without branches, so that the processor works on
/// several at once (and the compiler can give the loops its vector
/// instructions).
template <std::size_t kCount>
class SideBySide {
public:
  /// ok[l] is false for the geodesics not answered.
  void Solve(const GeodesicPoint &from, const GeodesicPoint *to, BoundedLength *lengths, bool *ok) {
    for (std::size_t l = 0; l < kCount; ++l) {
      sinBeta2_[l] = to[l].SinBeta;
      cosBeta2_[l] = to[l].CosBeta;
      sinLambda_[l] = to[l].SinLong * from.CosLong - to[l].CosLong * from.SinLong;
      cosLambda_[l] = to[l].CosLong * from.CosLong + to[l].SinLong * from.SinLong;
      delta_[l] = 0;
      ok_[l] = from.Placeable && to[l].Placeable ? 1 : 0;
    }
    for (int evaluation = 0; evaluation < 3; ++evaluation) {
      Evaluate(from, evaluation == 0);
      if (evaluation == 2)
        break;
      for (std::size_t l = 0; l < kCount; ++l) {
        const double next = delta_[l] - (delta_[l] - f_[l]) / (1 - dF_[l]);
        const bool near = std::fabs(next) < 0.011;
        ok_[l] = near ? ok_[l] : 0;
        delta_[l] = near ? next : 0;
      }
    }
    for (std::size_t l = 0; l < kCount; ++l) {
      const double residual = delta_[l] - f_[l];
      const double k2 = k2_[l], k4 = k2 * k2;
      const double e3 = kF * std::fabs(sinAlpha0_[l]) * sigma_[l] * 5 / 64 * k4 * k2;
      const double e1 = sigma_[l] * 5 / 128 * k4 * k4;
      lengths[l].Km = kB * i1_[l];
      lengths[l].ErrorKm = kA * cosBeta2_[l] * (std::fabs(residual) + e3) + kB * e1 + kRoundingKm;
      ok[l] = ok_[l] != 0 && std::fabs(delta_[l]) <= 1.01 * kF * sigma_[l] && std::isfinite(lengths[l].Km) &&
              std::isfinite(lengths[l].ErrorKm);
    }
  }

private:
  /// The sphere's triangle and the series for omega = lambda12 + delta; the
  /// first evaluation (delta = 0) keeps its arc, which gives the later arcs'
  /// sigma12 by a short series.
  void Evaluate(const GeodesicPoint &p1, bool first) {
    const double sb1 = p1.SinBeta, cb1 = p1.CosBeta;
    for (std::size_t l = 0; l < kCount; ++l) {
      // |delta| < 0.011: its sine and cosine by series (error below 1e-17).
      const double delta = delta_[l], dd = delta * delta;
      const double sinDelta = delta * (1 - dd / 6 * (1 - dd / 20 * (1 - dd / 42)));
      const double cosDelta = 1 - dd / 2 * (1 - dd / 12 * (1 - dd / 30));
      const double sinOmega = sinLambda_[l] * cosDelta + cosLambda_[l] * sinDelta;
      const double cosOmega = cosLambda_[l] * cosDelta - sinLambda_[l] * sinDelta;
      const double sb2 = sinBeta2_[l], cb2 = cosBeta2_[l];
      n1_[l] = cb2 * sinOmega;                    // sin sigma12 sin alpha1
      d1_[l] = cb1 * sb2 - sb1 * cb2 * cosOmega;  // sin sigma12 cos alpha1
      d2_[l] = -sb1 * cb2 + cb1 * sb2 * cosOmega; // sin sigma12 cos alpha2
      cosBetas_[l] = cb1 * cb2 * cosOmega;
      cosSigma_[l] = sb1 * sb2 + cosBetas_[l];
      sinSigma_[l] = std::sqrt(n1_[l] * n1_[l] + d1_[l] * d1_[l]);
    }
    if (first) {
      for (std::size_t l = 0; l < kCount; ++l) {
        sigma_[l] = ArcTangent(sinSigma_[l], cosSigma_[l]);
        firstSigma_[l] = sigma_[l];
        firstSinSigma_[l] = sinSigma_[l];
        firstCosSigma_[l] = cosSigma_[l];
      }
    } else {
      for (std::size_t l = 0; l < kCount; ++l) {
        // The arcs differ by at most |delta| < 0.011 (the end moves cos beta2 |delta| on the sphere):
        // the arctangent of the tangent of the difference, by its series (error below 1e-18).
        const double tangent = (sinSigma_[l] * firstCosSigma_[l] - cosSigma_[l] * firstSinSigma_[l]) /
                               (cosSigma_[l] * firstCosSigma_[l] + sinSigma_[l] * firstSinSigma_[l]);
        const double tt = tangent * tangent;
        sigma_[l] = firstSigma_[l] + tangent * (1 - tt * (1.0 / 3 - tt * (1.0 / 5 - tt / 7)));
      }
    }
    for (std::size_t l = 0; l < kCount; ++l) {
      const double sigma = sigma_[l], sinSigma = sinSigma_[l];
      const bool inRange = (sinSigma >= kSmallestSinSigma) & (sigma <= kLargestSigma);
      ok_[l] = inRange ? ok_[l] : 0;
      const double inverseSinSigma = 1 / (inRange ? sinSigma : 1);
      const double n1 = n1_[l], d1 = d1_[l], d2 = d2_[l];
      const double sinAlpha0 = cb1 * n1 * inverseSinSigma;
      const double cos2Alpha0 = (d1 * d1 + sb1 * n1 * sb1 * n1) * inverseSinSigma * inverseSinSigma;
      const double k2 = kEp2 * cos2Alpha0;

      // sigma1 and sigma2 from the equator crossing: tan sigma = tan beta / cos alpha, from vectors
      // along them; their multiples 0 for none (an arc on the equator, where k = 0 leaves them out).
      const double s1 = sb1 * sinSigma, c1 = cb1 * d1;
      const double s2 = sinBeta2_[l] * sinSigma, c2 = cosBeta2_[l] * d2;
      const double norm1 = s1 * s1 + c1 * c1, norm2 = s2 * s2 + c2 * c2;
      const double inverse1 = (norm1 > 0 ? 1.0 : 0.0) / (norm1 > 0 ? norm1 : 1);
      const double inverse2 = (norm2 > 0 ? 1.0 : 0.0) / (norm2 > 0 ? norm2 : 1);
      const double a2 = 2 * s1 * c1 * inverse1, ac2 = (c1 * c1 - s1 * s1) * inverse1;
      const double b2 = 2 * s2 * c2 * inverse2, bc2 = (c2 * c2 - s2 * s2) * inverse2;
      const double a4 = 2 * a2 * ac2, ac4 = ac2 * ac2 - a2 * a2;
      const double b4 = 2 * b2 * bc2, bc4 = bc2 * bc2 - b2 * b2;
      const double a6 = a4 * ac2 + ac4 * a2, b6 = b4 * bc2 + bc4 * b2;
      const double sin2 = b2 - a2, sin4 = b4 - a4, sin6 = b6 - a6;

      // I1: 1 + x/2 - x^2/8 + x^3/16 integrated, with the integrals of sin^2, sin^4 and sin^6.
      const double a = 1 + k2 * (1.0 / 4 + k2 * (-3.0 / 64 + k2 * 5.0 / 256));
      const double c2k = k2 * (-1.0 / 8 + k2 * (1.0 / 32 - k2 * 15.0 / 1024));
      const double c4k = k2 * k2 * (-1.0 / 256 + k2 * 3.0 / 1024);
      const double c6k = -k2 * k2 * k2 / 3072;
      i1_[l] = a * sigma + c2k * sin2 + c4k * sin4 + c6k * sin6;

      // I3: 1 - (t/2) x + (t/8 + t^2/4) x^2 integrated.
      const double j1 = sigma / 2 - sin2 / 4;
      const double j2 = 3 * sigma / 8 - sin2 / 4 + sin4 / 32;
      const double i3 = sigma - kT / 2 * k2 * j1 + (kT / 8 + kT * kT / 4) * k2 * k2 * j2;
      f_[l] = kF * sinAlpha0 * i3;
      // Newton's slope, dF / d omega to the first order in f.
      const double dSinAlpha0 = (cosBetas_[l] - sinAlpha0 * sinAlpha0 * cosSigma_[l]) * inverseSinSigma;
      dF_[l] = kF * (sigma * dSinAlpha0 + sinAlpha0 * sinAlpha0);
      sinAlpha0_[l] = sinAlpha0;
      k2_[l] = k2;
    }
  }

  double sinBeta2_[kCount], cosBeta2_[kCount], sinLambda_[kCount], cosLambda_[kCount], delta_[kCount];
  double ok_[kCount]; // 1 or 0: a number, for the loops' selections
  double n1_[kCount], d1_[kCount], d2_[kCount], cosBetas_[kCount];
  double sigma_[kCount], sinSigma_[kCount], cosSigma_[kCount];
  double firstSigma_[kCount], firstSinSigma_[kCount], firstCosSigma_[kCount];
  double sinAlpha0_[kCount], k2_[kCount], i1_[kCount], f_[kCount], dF_[kCount];
};

/// The figure times `scale` (10 to the decimals) that BoundedLength
/// settles, or kUncertainTenths; `perUnit` is 1 / unitKm.
inline std::int64_t SettledFigure(const BoundedLength &length, double perUnit, double scale) {
  // The exact figure is its metres / 1000 / unitKm, each division rounded:
  // a relative 1e-12 more covers those roundings and this product's.
  const double scaled = length.Km * perUnit * scale;
  const double error = length.ErrorKm * perUnit * scale * (1 + 1e-12) + 1e-11;
  // Truncation is the floor for the lengths, none negative; one that rounds
  // to a hair below 0 has a fraction below 0.5 and gives 0 as well.
  const bool inRange = scaled < 1e15;
  const double clamped = scaled > 0 && inRange ? scaled : 0;
  const auto whole = static_cast<std::int64_t>(clamped);
  const double fraction = scaled - static_cast<double>(whole);
  // The products and differences err by a few units in the last place of
  // the scaled figure, well under 1e-14 of it, and under 1e-9 near 0.
  const bool certain = std::fabs(fraction - 0.5) > error + scaled * 1e-14 + 1e-9 && inRange;
  return certain ? (fraction < 0.5 ? whole : whole + 1) : kUncertainTenths;
}

double Scale(int decimals) {
  double scale = 1;
  for (int i = 0; i < decimals; ++i)
    scale *= 10;
  return scale;
}

} // namespace

std::optional<BoundedLength> BoundedGeodesicKm(const GeodesicPoint &from, const GeodesicPoint &to) {
  BoundedLength length;
  bool ok = false;
  SideBySide<1>().Solve(from, &to, &length, &ok);
  if (!ok)
    return std::nullopt;
  return length;
}

std::optional<std::int64_t> CertainFigure(const GeodesicPoint &from, const GeodesicPoint &to, double unitKm,
                                          int decimals) {
  const std::optional<BoundedLength> length = BoundedGeodesicKm(from, to);
  if (!length || decimals < 0 || decimals > 6)
    return std::nullopt;
  const std::int64_t figure = SettledFigure(*length, 1 / unitKm, Scale(decimals));
  if (figure == kUncertainTenths)
    return std::nullopt;
  return figure;
}

std::optional<std::int64_t> CertainTenths(const GeodesicPoint &from, const GeodesicPoint &to, double unitKm) {
  return CertainFigure(from, to, unitKm, 1);
}

void CertainTenthsFrom(const GeodesicPoint &from, const GeodesicPoint *to, std::size_t count, double unitKm,
                       std::int64_t *tenths) {
  constexpr std::size_t kSideBySide = 8;
  BoundedLength lengths[kSideBySide];
  bool ok[kSideBySide];
  SideBySide<kSideBySide> many;
  SideBySide<1> one;
  const double perUnit = 1 / unitKm;
  std::size_t at = 0;
  for (; at + kSideBySide <= count; at += kSideBySide) {
    many.Solve(from, to + at, lengths, ok);
    for (std::size_t l = 0; l < kSideBySide; ++l) {
      const std::int64_t settled = SettledFigure(lengths[l], perUnit, 10);
      tenths[at + l] = ok[l] ? settled : kUncertainTenths;
    }
  }
  for (; at < count; ++at) {
    one.Solve(from, to + at, lengths, ok);
    tenths[at] = ok[0] ? SettledFigure(lengths[0], perUnit, 10) : kUncertainTenths;
  }
}

} // namespace zetrovan
