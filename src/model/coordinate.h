// Coordinate text: three decimals, the user's decimal separator, fixed width.
#pragma once

#include <string>
#include <string_view>

namespace zetrovan {

/// The text of a coordinate with 3 decimals, right-justified in `width`
/// characters and never cut. The magnitude is first rounded to 18 significant
/// digits (ties to even), then that digit string to 3 decimals, half away from
/// zero; a result with no non-zero digit is written as 0 without a sign.
/// Infinities and NaN, which only arithmetic overflow can produce, are
/// written as "INF", "-INF" and "NAN".
std::string FormatCoordinate(long double value, std::size_t width, std::string_view decimalSeparator);

/// As above, with the process's current decimal separator.
std::string FormatCoordinate(long double value, std::size_t width);

/// FormatCoordinate appended to `out`, without a text of its own.
void AppendCoordinate(std::string &out, long double value, std::size_t width, std::string_view decimalSeparator);
void AppendCoordinate(std::string &out, long double value, std::size_t width);

/// The decimal separator that FormatCoordinate uses; "." until set.
const std::string &DecimalSeparator();
void SetDecimalSeparator(std::string separator);

/// The decimal separator of the user's numeric locale (LC_ALL, LC_NUMERIC,
/// LANG, in that order), or "." when that locale is unknown to the system.
std::string ReadLocaleDecimalSeparator();

/// Reads the locale's decimal separator and makes it the current one. Called
/// at start-up and whenever the regional settings change.
void RefreshDecimalSeparator();

} // namespace zetrovan
