// Fuzz target: coordinate text against the exact decimal value of the long double, rounded by hand.
//
// Input: a flags byte (bits 0-1 how the value is made, bit 2 a "," as the
// decimal separator, bits 3-6 the width), then the bytes of the value:
//   mode 0, 1: the 10 bytes of an 80-bit value, low byte first;
//   mode 2:    a multiple of 0.0005 (4 bytes), moved by a few units in the
//              last place (1 byte), with a sign (1 byte), to meet the ties
//              of the rounding to 3 decimals;
//   mode 3:    a 64-bit integer (8 bytes) divided by a power of two (1 byte),
//              exact binary fractions whose decimal digits often tie at the
//              18th digit.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "model/coordinate.h"
#include "oracles.h"

using namespace zetrovan;
using namespace zetrovan::fuzz;

namespace {

/// A non-negative integer in base 10^9, least significant limb first.
class Decimal {
public:
  explicit Decimal(std::uint64_t value) {
    do {
      limbs_.push_back(static_cast<std::uint32_t>(value % kBase));
      value /= kBase;
    } while (value != 0);
  }

  /// Multiplies by `factor`, which must stay below 2^32.
  void Multiply(std::uint64_t factor) {
    std::uint64_t carry = 0;
    for (std::uint32_t &limb : limbs_) {
      const std::uint64_t product = limb * factor + carry;
      limb = static_cast<std::uint32_t>(product % kBase);
      carry = product / kBase;
    }
    while (carry != 0) {
      limbs_.push_back(static_cast<std::uint32_t>(carry % kBase));
      carry /= kBase;
    }
  }

  void MultiplyByPowerOfTwo(long count) {
    for (; count >= 29; count -= 29)
      Multiply(std::uint64_t{1} << 29);
    Multiply(std::uint64_t{1} << count);
  }

  void MultiplyByPowerOfFive(long count) {
    for (; count >= 13; count -= 13)
      Multiply(1220703125); // 5^13
    std::uint64_t rest = 1;
    while (count-- > 0)
      rest *= 5;
    Multiply(rest);
  }

  /// The digits, without leading zeros ("0" for zero).
  std::string Digits() const {
    std::string digits = std::to_string(limbs_.back());
    char limb[16];
    for (std::size_t i = limbs_.size() - 1; i-- > 0;) {
      std::snprintf(limb, sizeof limb, "%09u", limbs_[i]);
      digits += limb;
    }
    return digits;
  }

private:
  static constexpr std::uint64_t kBase = 1'000'000'000;
  std::vector<std::uint32_t> limbs_;
};

/// Adds one to the last digit of a digit string; false when every digit was 9
/// (the string is then all zeros and the carry is lost).
bool Increment(std::string &digits) {
  for (std::size_t i = digits.size(); i-- > 0;) {
    if (digits[i] != '9') {
      ++digits[i];
      return true;
    }
    digits[i] = '0';
  }
  return false;
}

struct Bits {
  bool negative;
  int exponentField;      // 15 bits
  std::uint64_t mantissa; // with the explicit integer bit
};

Bits Unpack(long double value) {
  unsigned char bytes[10];
  std::memcpy(bytes, &value, 10);
  Bits bits{};
  std::memcpy(&bits.mantissa, bytes, 8);
  const int top = bytes[8] | (bytes[9] << 8);
  bits.negative = (top & 0x8000) != 0;
  bits.exponentField = top & 0x7fff;
  return bits;
}

/// The expected text of a finite, non-zero or zero value from its exact
/// decimal expansion: rounded to 18 significant digits with ties to even,
/// then to 3 decimals with halves away from zero.
std::string ExactText(const Bits &bits, std::size_t width, std::string_view separator) {
  std::string integer = "0", fraction;
  if (bits.mantissa != 0) {
    // value = mantissa * 2^power exactly; subnormals have the smallest exponent.
    const long power = (bits.exponentField == 0 ? 1 : bits.exponentField) - 16383 - 63;
    Decimal exact(bits.mantissa);
    long fractionDigits = 0;
    if (power >= 0) {
      exact.MultiplyByPowerOfTwo(power);
    } else {
      // m / 2^k = m * 5^k / 10^k
      exact.MultiplyByPowerOfFive(-power);
      fractionDigits = -power;
    }
    std::string digits = exact.Digits();
    long pointAt = static_cast<long>(digits.size()) - fractionDigits; // digits before the point

    if (digits.size() > 18) {
      const std::string rest = digits.substr(18);
      digits.resize(18);
      const bool aboveHalf = rest[0] > '5' || (rest[0] == '5' && rest.find_first_not_of('0', 1) != std::string::npos);
      const bool half = rest[0] == '5' && !aboveHalf;
      if (aboveHalf || (half && (digits.back() - '0') % 2 == 1)) {
        if (!Increment(digits)) {
          digits = "1" + std::string(17, '0');
          ++pointAt;
        }
      }
    }
    // The rounded value as integer and fraction digits.
    if (pointAt >= static_cast<long>(digits.size())) {
      integer = digits + std::string(static_cast<std::size_t>(pointAt) - digits.size(), '0');
    } else if (pointAt > 0) {
      integer = digits.substr(0, static_cast<std::size_t>(pointAt));
      fraction = digits.substr(static_cast<std::size_t>(pointAt));
    } else {
      fraction = std::string(static_cast<std::size_t>(-pointAt), '0') + digits;
    }
  }
  fraction.resize(std::max<std::size_t>(fraction.size(), 4), '0');
  const bool roundUp = fraction[3] >= '5';
  fraction.resize(3);
  if (roundUp && !Increment(fraction) && !Increment(integer))
    integer = "1" + integer;
  const std::size_t firstNonZero = integer.find_first_not_of('0');
  integer = firstNonZero == std::string::npos ? "0" : integer.substr(firstNonZero);
  const bool zero = integer == "0" && fraction == "000";
  std::string text = (bits.negative && !zero ? "-" : "") + integer + std::string(separator) + fraction;
  if (text.size() < width)
    text.insert(0, width - text.size(), ' ');
  return text;
}

std::string Padded(std::string text, std::size_t width) {
  if (text.size() < width)
    text.insert(0, width - text.size(), ' ');
  return text;
}

long double MakeValue(const std::uint8_t *data, std::size_t size, int mode) {
  std::uint8_t payload[10] = {};
  std::memcpy(payload, data, std::min<std::size_t>(size, sizeof payload));
  long double value = 0;
  if (mode <= 1) {
    std::memcpy(&value, payload, 10);
    return value;
  }
  if (mode == 2) {
    std::uint32_t multiple;
    std::memcpy(&multiple, payload, 4);
    value = multiple * 0.0005L;
    const int moves = static_cast<std::int8_t>(payload[4]);
    for (int i = 0; i < std::abs(moves); ++i)
      value = std::nextafter(value, moves < 0 ? -HUGE_VALL : HUGE_VALL);
    return (payload[5] & 1) ? -value : value;
  }
  std::uint64_t integer;
  std::memcpy(&integer, payload, 8);
  value = std::ldexp(static_cast<long double>(integer), -(payload[8] % 80));
  return (payload[9] & 1) ? -value : value;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  if (size == 0)
    return 0;
  const int mode = data[0] & 3;
  const std::string_view separator = (data[0] & 4) ? "," : ".";
  const std::size_t width = (data[0] >> 3) & 15;
  const long double value = MakeValue(data + 1, size - 1, mode);
  const Bits bits = Unpack(value);

  const std::string text = FormatCoordinate(value, width, separator);
  const bool integerBit = (bits.mantissa >> 63) != 0;
  // Unnormals and pseudo-denormals: no arithmetic makes them, so only ask
  // that the call comes back with some text of the width.
  if ((bits.exponentField != 0) != integerBit) {
    FUZZ_CHECK(text.size() >= width, "text " + Escaped(text) + " shorter than the width");
    return 0;
  }

  std::string expected;
  if (bits.exponentField == 0x7fff)
    expected = Padded((bits.mantissa << 1) != 0 ? "NAN" : bits.negative ? "-INF" : "INF", width);
  else
    expected = ExactText(bits, width, separator);
  FUZZ_CHECK(text == expected, "formatted " + Escaped(text) + ", exact rounding gives " + Escaped(expected) +
                                   " (width " + std::to_string(width) + ")");
  return 0;
}
