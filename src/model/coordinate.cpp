// Coordinate text with the two-stage rounding done on exact decimal digits.
#include "model/coordinate.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <langinfo.h>
#include <locale.h>

#include "model/text.h"

namespace zetrovan {
namespace {

std::string &CurrentSeparator() {
  static std::string separator = ".";
  return separator;
}

/// The digits of round(|value| * 1000), half away from zero, taken from the
/// 18-significant-digit form of the magnitude.
std::string MilliDigits(long double magnitude) {
  // 1 digit, the point, 17 digits, "e", sign and up to 4 exponent digits.
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, magnitude, std::chars_format::scientific, 17);
  if (ec != std::errc())
    return "0";
  std::string_view text(buf, end - buf);
  const auto ePos = text.find('e');
  std::string digits;
  digits.reserve(18);
  digits += text[0];
  digits.append(text.substr(2, ePos - 2));
  int exponent = 0;
  std::from_chars(text.data() + ePos + 1 + (text[ePos + 1] == '+'), text.data() + text.size(), exponent);

  // The value is 0.d1d2...d18 * 10^(exponent + 1); keep the digits down to
  // the third decimal and look at the fourth.
  const long keep = static_cast<long>(exponent) + 4;
  if (keep < 0)
    return "0";
  std::string kept = digits.substr(0, static_cast<std::size_t>(std::min<long>(keep, 18)));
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

std::string FormatCoordinate(long double value, std::size_t width, std::string_view decimalSeparator) {
  std::string text;
  if (std::isnan(value)) {
    text = "NAN";
  } else if (std::isinf(value)) {
    text = value < 0 ? "-INF" : "INF";
  } else {
    std::string milli = value == 0 ? std::string("0") : MilliDigits(std::fabs(value));
    const bool isZero = milli.find_first_not_of('0') == std::string::npos;
    if (milli.size() < 4)
      milli.insert(0, 4 - milli.size(), '0');
    if (value < 0 && !isZero)
      text += '-';
    text.append(milli, 0, milli.size() - 3);
    text.append(decimalSeparator);
    text.append(milli, milli.size() - 3, 3);
  }
  return RightJustify(text, width);
}

std::string FormatCoordinate(long double value, std::size_t width) {
  return FormatCoordinate(value, width, CurrentSeparator());
}

const std::string &DecimalSeparator() { return CurrentSeparator(); }

void SetDecimalSeparator(std::string separator) { CurrentSeparator() = std::move(separator); }

std::string ReadLocaleDecimalSeparator() {
  const char *name = nullptr;
  for (const char *variable : {"LC_ALL", "LC_NUMERIC", "LANG"}) {
    const char *value = std::getenv(variable);
    if (value != nullptr && *value != '\0') {
      name = value;
      break;
    }
  }
  if (name == nullptr)
    return ".";
  locale_t locale = newlocale(LC_NUMERIC_MASK, name, static_cast<locale_t>(nullptr));
  if (locale == static_cast<locale_t>(nullptr))
    return ".";
  const char *radix = nl_langinfo_l(RADIXCHAR, locale);
  std::string separator = (radix != nullptr && *radix != '\0') ? radix : ".";
  freelocale(locale);
  return separator;
}

void RefreshDecimalSeparator() { SetDecimalSeparator(ReadLocaleDecimalSeparator()); }

} // namespace zetrovan
