// Coordinate text with the two-stage rounding done on exact decimal digits.
#include "model/coordinate.h"

#include <algorithm>
#include <array>
#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <langinfo.h>
#include <locale.h>

#include "model/localesetting.h"
#include "model/text.h"

namespace zetrovan {
namespace {

__extension__ using Uint128 = unsigned __int128;

std::string &CurrentSeparator() {
  static std::string separator = ".";
  return separator;
}

/// 18 significant decimal digits.
using Digits = std::array<char, 18>;

/// A finite positive magnitude as significand * 2^(binaryExponent - 64),
/// exactly: frexp's fraction scaled to 64 bits, with its exponent. On the x87
/// format, whose significand has 64 bits, both are read from the value's
/// bytes; converting a long double to an integer there switches the
/// rounding mode twice, which costs more than the rest of a coordinate's
/// text. A subnormal gives an exponent below -16000, which the callers
/// reject.
void SplitMagnitude(long double magnitude, std::uint64_t &significand, int &binaryExponent) {
#if (defined(__x86_64__) || defined(__i386__)) && LDBL_MANT_DIG == 64
  unsigned char bytes[sizeof(long double)];
  std::memcpy(bytes, &magnitude, sizeof bytes);
  std::memcpy(&significand, bytes, sizeof significand);
  std::uint16_t signAndExponent;
  std::memcpy(&signAndExponent, bytes + 8, sizeof signAndExponent);
  binaryExponent = (signAndExponent & 0x7FFF) - 16382;
#else
  const long double fraction = std::frexp(magnitude, &binaryExponent);
  significand = static_cast<std::uint64_t>(std::ldexp(fraction, 64));
#endif
}

/// The magnitude rounded to 18 significant digits, ties to even, for
/// magnitudes in [1, 2^63): `digits` gets the 18 digits and `exponent` the
/// decimal exponent of the first; false outside that range. Works on the
/// exact binary value with integer arithmetic, which is many times faster
/// than the general conversion.
bool RoundTo18DigitsInIntegers(long double magnitude, Digits &digits, int &exponent) {
  int binaryExponent = 0;
  std::uint64_t significand = 0;
  SplitMagnitude(magnitude, significand, binaryExponent);
  if (binaryExponent < 1 || binaryExponent > 63)
    return false;
  // magnitude = significand * 2^-shift exactly, with a 64-bit significand.
  const int shift = 64 - binaryExponent;
  const std::uint64_t mask = (std::uint64_t{1} << shift) - 1;
  std::uint64_t rest = significand & mask;

  char integer[24];
  const auto [end, ec] = std::to_chars(integer, integer + sizeof integer, significand >> shift);
  const auto integerDigits = static_cast<std::size_t>(end - integer);
  if (ec != std::errc() || integerDigits > 18)
    return false;
  std::copy(integer, end, digits.begin());
  exponent = static_cast<int>(integerDigits) - 1;
  // The fraction digits up to 18 significant ones, then the next digit and
  // whether anything follows it, which decide the rounding.
  const auto nextDigit = [&] {
    const Uint128 scaled = static_cast<Uint128>(rest) * 10;
    rest = static_cast<std::uint64_t>(scaled) & mask;
    return static_cast<char>('0' + static_cast<int>(scaled >> shift));
  };
  for (std::size_t i = integerDigits; i < digits.size(); ++i)
    digits[i] = nextDigit();
  const char decider = nextDigit();
  const bool tail = rest != 0;
  const bool roundUp = decider > '5' || (decider == '5' && (tail || (digits.back() - '0') % 2 == 1));
  if (roundUp) {
    std::size_t i = digits.size();
    while (i > 0 && digits[i - 1] == '9')
      digits[--i] = '0';
    if (i == 0) {
      // 999...9 rounded up: one more digit, so the last one drops off.
      digits[0] = '1';
      ++exponent;
    } else {
      ++digits[i - 1];
    }
  }
  return true;
}

/// round(magnitude * 1000) after the 18-digit rounding, from the leading
/// digits alone, for magnitudes in [1, 2^63) with at most 13 integer digits:
/// generating the digits down to the fourth decimal and on to the first digit
/// that is not a 9 settles both roundings, since the 18-digit rounding can
/// only reach the fourth decimal through a run of 9s. False when that run
/// lasts to the 18th digit or the magnitude is out of range; the caller then
/// takes all 18.
bool ThousandthsFromLeadingDigits(long double magnitude, std::uint64_t &thousandths) {
  int binaryExponent = 0;
  std::uint64_t significand = 0;
  SplitMagnitude(magnitude, significand, binaryExponent);
  if (binaryExponent < 1 || binaryExponent > 46) // 2^46 has 14 digits
    return false;
  const int shift = 64 - binaryExponent;
  const std::uint64_t mask = (std::uint64_t{1} << shift) - 1;
  const std::uint64_t integer = significand >> shift;
  std::uint64_t rest = significand & mask;
  int integerDigits = 1;
  for (std::uint64_t i = integer; i >= 10; i /= 10)
    ++integerDigits;
  if (integerDigits > 13)
    return false;
  const auto nextDigit = [&] {
    const Uint128 scaled = static_cast<Uint128>(rest) * 10;
    rest = static_cast<std::uint64_t>(scaled) & mask;
    return static_cast<int>(scaled >> shift);
  };
  std::uint64_t decimals = 0;
  for (int i = 0; i < 3; ++i)
    decimals = decimals * 10 + static_cast<std::uint64_t>(nextDigit());
  const int fourth = nextDigit();
  for (int position = integerDigits + 5; position <= 18; ++position) {
    if (nextDigit() != 9) {
      thousandths = integer * 1000 + decimals + (fourth >= 5 ? 1 : 0);
      return true;
    }
  }
  return false;
}

/// The magnitude rounded to 18 significant digits, for any finite positive
/// magnitude.
void RoundTo18Digits(long double magnitude, Digits &digits, int &exponent) {
  if (RoundTo18DigitsInIntegers(magnitude, digits, exponent))
    return;
  // 1 digit, the point, 17 digits, "e", sign and up to 4 exponent digits.
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, magnitude, std::chars_format::scientific, 17);
  std::string_view text(buf, static_cast<std::size_t>(end - buf));
  const auto ePos = text.find('e');
  digits[0] = text[0];
  std::copy_n(text.data() + 2, digits.size() - 1, digits.begin() + 1);
  exponent = 0;
  std::from_chars(text.data() + ePos + 1 + (text[ePos + 1] == '+'), text.data() + text.size(), exponent);
}

/// The digits of round(|value| * 1000), half away from zero, taken from the
/// 18-significant-digit form of the magnitude: all 18 of them, for the
/// magnitudes that ThousandthsFromLeadingDigits leaves (it gives the same
/// thousandths where it answers).
std::string ThousandthsDigits(long double magnitude) {
  Digits digits;
  int exponent = 0;
  RoundTo18Digits(magnitude, digits, exponent);

  // The value is 0.d1d2...d18 * 10^(exponent + 1); keep the digits down to
  // the third decimal and look at the fourth.
  const long keep = static_cast<long>(exponent) + 4;
  if (keep < 0)
    return "0";
  std::string kept(digits.data(), static_cast<std::size_t>(std::min<long>(keep, 18)));
  if (keep > 18)
    kept.append(static_cast<std::size_t>(keep - 18), '0');
  const bool roundUp = keep < 18 && digits[static_cast<std::size_t>(keep)] >= '5';
  if (roundUp) {
    std::size_t i = kept.size();
    while (i > 0 && kept[i - 1] == '9')
      kept[--i] = '0';
    if (i == 0)
      kept.insert(kept.begin(), '1');
    else
      ++kept[i - 1];
  }
  return kept.empty() ? "0" : kept;
}

} // namespace

void AppendCoordinate(std::string &out, long double value, std::size_t width, std::string_view decimalSeparator) {
  // Most coordinates have a magnitude of 1 or more and few digits: their
  // thousandths fit a word, and go straight into `out`; the others are
  // taken from all 18 significant digits.
  if (std::uint64_t thousandths = 0;
      std::isfinite(value) && ThousandthsFromLeadingDigits(std::fabs(value), thousandths)) {
    char digits[24];
    const char *end = std::to_chars(digits, digits + sizeof digits, thousandths).ptr;
    // At least four digits, as the magnitude is at least 1.
    const auto count = static_cast<std::size_t>(end - digits);
    const bool negative = value < 0;
    const std::size_t length = (negative ? 1 : 0) + count + decimalSeparator.size();
    if (length < width)
      out.append(width - length, ' ');
    if (negative)
      out += '-';
    out.append(digits, count - 3);
    out.append(decimalSeparator);
    out.append(end - 3, 3);
    return;
  }
  std::string text;
  if (std::isnan(value)) {
    text = "NAN";
  } else if (std::isinf(value)) {
    text = value < 0 ? "-INF" : "INF";
  } else {
    std::string thousandths = value == 0 ? std::string("0") : ThousandthsDigits(std::fabs(value));
    const bool isZero = thousandths.find_first_not_of('0') == std::string::npos;
    if (thousandths.size() < 4)
      thousandths.insert(0, 4 - thousandths.size(), '0');
    if (value < 0 && !isZero)
      text += '-';
    text.append(thousandths, 0, thousandths.size() - 3);
    text.append(decimalSeparator);
    text.append(thousandths, thousandths.size() - 3, 3);
  }
  if (text.size() < width)
    out.append(width - text.size(), ' ');
  out.append(text);
}

void AppendCoordinate(std::string &out, long double value, std::size_t width) {
  AppendCoordinate(out, value, width, CurrentSeparator());
}

std::string FormatCoordinate(long double value, std::size_t width, std::string_view decimalSeparator) {
  std::string text;
  AppendCoordinate(text, value, width, decimalSeparator);
  return text;
}

std::string FormatCoordinate(long double value, std::size_t width) {
  return FormatCoordinate(value, width, CurrentSeparator());
}

const std::string &DecimalSeparator() { return CurrentSeparator(); }

void SetDecimalSeparator(std::string separator) { CurrentSeparator() = std::move(separator); }

std::string ReadLocaleDecimalSeparator() {
  const std::string name = UserLocaleSetting("LC_NUMERIC");
  if (name.empty())
    return ".";
  locale_t locale = newlocale(LC_NUMERIC_MASK, name.c_str(), static_cast<locale_t>(nullptr));
  if (locale == static_cast<locale_t>(nullptr))
    return ".";
  const char *radix = nl_langinfo_l(RADIXCHAR, locale);
  std::string separator = (radix != nullptr && *radix != '\0') ? radix : ".";
  freelocale(locale);
  return separator;
}

void RefreshDecimalSeparator() { SetDecimalSeparator(ReadLocaleDecimalSeparator()); }

} // namespace zetrovan
