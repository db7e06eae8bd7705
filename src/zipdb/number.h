// Converting a number field of the database to an extended-precision value.
//
// The conversion is our own rather than std::from_chars: with GCC 12,
// from_chars for long double goes through strtold at about 180 ns a number,
// several times what a database line costs here, and it reports a subnormal
// result as out of range, where a field that small must give the subnormal.
// strtold itself follows the user's locale, whose decimal separator may be ",".
#pragma once

#include <cstdint>
#include <string_view>

namespace zetrovan {

/// The most decimals that ShortDecimalValue takes.
inline constexpr unsigned kMaxShortDecimals = 27;

namespace detail {
// 10^27 = 5^27 * 2^27 with 5^27 < 2^64 is the largest power of ten that is
// exact in a 64-bit significand.
inline constexpr long double kExactPowersOfTen[kMaxShortDecimals + 1] = {
    1e0L,  1e1L,  1e2L,  1e3L,  1e4L,  1e5L,  1e6L,  1e7L,  1e8L,  1e9L,  1e10L, 1e11L, 1e12L, 1e13L,
    1e14L, 1e15L, 1e16L, 1e17L, 1e18L, 1e19L, 1e20L, 1e21L, 1e22L, 1e23L, 1e24L, 1e25L, 1e26L, 1e27L};
} // namespace detail

/// The value of -digits (when `negative`) or digits, divided by 10 to the
/// `decimals`: exactly what ConvertNumber gives for a field that writes those
/// digits with `decimals` of them after the point and no exponent. Both the
/// digits and the power are exact, so the one division rounds once, to the
/// nearest. No digits give -0 or +0 by the sign. Requires digits < 2^63 and
/// decimals <= kMaxShortDecimals.
inline long double ShortDecimalValue(bool negative, std::uint64_t digits, unsigned decimals) {
  if (digits == 0)
    return negative ? -0.0L : 0.0L;
  const long double result =
      static_cast<long double>(static_cast<std::int64_t>(digits)) / detail::kExactPowersOfTen[decimals];
  return negative ? -result : result;
}

/// Converts `field` when the whole of it has the shape: SPACE bytes, an
/// optional sign, digits with an optional "." and more digits (either side
/// may be empty, so "." alone is 0), then optionally "E" or "e", an optional
/// sign and at least one digit. Nothing may follow. The result is the
/// long double nearest to the decimal number written (ties to even),
/// independent of any locale. A value beyond the range of long double does
/// not convert; one too small for it gives 0 or a subnormal. Returns false,
/// leaving `value` unchanged, when the field does not convert.
bool ConvertNumber(std::string_view field, long double &value);

} // namespace zetrovan
