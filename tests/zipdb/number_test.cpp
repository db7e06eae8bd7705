// Tests of number field conversion: the accepted shapes and correctly rounded values.
#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "zipdb/number.h"
#include "zipdb/number_internal.h"

namespace zetrovan {
namespace {

using namespace std::string_literals;
using namespace std::string_view_literals;

// Midpoints between neighbouring long doubles need 65 significant bits, one more than a 64-bit
// integer holds. `__extension__` keeps pedantic builds from warning about the non-standard type.
__extension__ typedef unsigned __int128 Uint128;

// Preloaded into output variables so that a refused conversion can be shown to have written
// nothing. It has an exact binary form and none of the tables below expects it as a result.
constexpr long double kSentinel = -12345.5L;

/// The ten bytes of the 80-bit format, as hex, for failure messages.
std::string Bytes(long double x) {
  // The 80-bit value takes ten bytes; the rest of a long double is padding with no defined
  // content, so it is left out.
  unsigned char bytes[10];
  std::memcpy(bytes, &x, sizeof bytes);
  std::string text;
  // The bytes lie lowest first in memory, so walking down from 9 prints sign and exponent before
  // the significand: 1.0L gives 3fff8000000000000000.
  for (int i = 9; i >= 0; --i) {
    text += "0123456789abcdef"[bytes[i] >> 4];
    text += "0123456789abcdef"[bytes[i] & 15];
  }
  return text;
}

// Comparing bytes instead of using == tells -0 from +0, which many cases here depend on. Ten bytes
// are compared because the padding after them may differ between equal values.
testing::AssertionResult SameBits(long double actual, long double expected) {
  if (std::memcmp(&actual, &expected, 10) == 0)
    return testing::AssertionSuccess();
  return testing::AssertionFailure() << "got " << Bytes(actual) << ", want " << Bytes(expected);
}

/// A value read straight from the bit fields: significand * 2^exponent.
struct Binary {
  // Holds the integer bit explicitly in bit 63, as the format stores it, so 1.0L has the
  // significand 2^63.
  std::uint64_t significand;
  // The power of two of the lowest significand bit, not of the leading one: -63 for 1.0L.
  int exponent;
};

// The sign is dropped, so callers that need a negative value put the minus sign on the text
// themselves.
Binary Decompose(long double x) {
  unsigned char bytes[10];
  std::memcpy(bytes, &x, sizeof bytes);
  Binary b{};
  std::memcpy(&b.significand, bytes, 8);
  // The top bit of byte 9 is the sign; the mask leaves the 15 exponent bits.
  const int biased = (bytes[8] | bytes[9] << 8) & 0x7fff;
  // A stored exponent of 0 marks subnormals, which share the scale of stored exponent 1. Both give
  // 1 - 16383 - 63 = -16445, so the smallest subnormal is 1 * 2^-16445.
  b.exponent = (biased == 0 ? 1 : biased) - 16383 - 63;
  return b;
}

// The inverse of Decompose for positive values, but taking the stored exponent. An argument of at
// most 32767 keeps the sign bit clear, and a nonzero exponent needs bit 63 of the significand set
// to form a valid normal number.
long double Compose(std::uint64_t significand, int biasedExponent) {
  // Zeroed at full size because all of x is copied from it, padding included.
  unsigned char bytes[sizeof(long double)] = {};
  std::memcpy(bytes, &significand, 8);
  bytes[8] = static_cast<unsigned char>(biasedExponent & 0xff);
  bytes[9] = static_cast<unsigned char>(biasedExponent >> 8);
  long double x;
  std::memcpy(&x, bytes, sizeof x);
  return x;
}

/// The exact decimal text of m * 2^e, worked out in base 10^9 limbs.
std::string ExactDecimal(Uint128 m, int e) {
  // Limbs are kept least significant first. Nine decimal digits fit a 32-bit limb, and each limb
  // later prints as a block of nine digits with no further division.
  constexpr std::uint32_t kBase = 1000000000;
  std::vector<std::uint32_t> limbs;
  for (; m != 0; m /= kBase)
    limbs.push_back(static_cast<std::uint32_t>(m % kBase));
  // Multiplies the whole number in place. A limb below 10^9 times a 32-bit factor plus the carry
  // stays below 2^64, so t cannot overflow.
  auto multiply = [&](std::uint32_t factor) {
    std::uint64_t carry = 0;
    for (std::uint32_t &limb : limbs) {
      const std::uint64_t t = static_cast<std::uint64_t>(limb) * factor + carry;
      limb = static_cast<std::uint32_t>(t % kBase);
      carry = t / kBase;
    }
    // The last carry can reach 10^9 when the factor is 5^13 = 1220703125, so it may fill more than
    // one new limb.
    for (; carry != 0; carry /= kBase)
      limbs.push_back(static_cast<std::uint32_t>(carry % kBase));
  };
  std::size_t fractionDigits = 0;
  if (e >= 0) {
    // Powers of two are applied 29 at a time to save passes over the limbs; the remaining 0 to 28
    // go into one last factor.
    for (; e >= 29; e -= 29)
      multiply(1u << 29);
    multiply(1u << e);
  } else {
    // m * 2^e = m * 5^-e / 10^-e.
    fractionDigits = static_cast<std::size_t>(-e);
    // 5^13 is the largest power of five that fits 32 bits, since 5^14 = 6103515625 does not. The
    // rest, at most 5^12, is gathered into one factor below.
    for (e = -e; e >= 13; e -= 13)
      multiply(1220703125u);
    std::uint32_t rest = 1;
    for (; e > 0; --e)
      rest *= 5;
    multiply(rest);
  }
  // The top limb prints without leading zeros. The lower ones are padded to nine digits in the
  // loop, or zeros inside the number would vanish: limbs 5 and 1 must read 1000000005.
  std::string digits = limbs.empty() ? "0" : std::to_string(limbs.back());
  for (std::size_t i = limbs.size() - 1; i-- > 0;) {
    const std::string part = std::to_string(limbs[i]);
    digits.append(9 - part.size(), '0');
    digits += part;
  }
  if (fractionDigits == 0)
    return digits;
  // Pads with zeros until one digit is left before the point. For 1 * 2^-1 the digits are "5" with
  // one fraction digit, which becomes "05" and then "0.5".
  if (digits.size() <= fractionDigits)
    digits.insert(0, fractionDigits + 1 - digits.size(), '0');
  digits.insert(digits.size() - fractionDigits, ".");
  return digits;
}

/// The same number written as an integer with an exponent: "12.5" -> "125e-1".
std::string WithExponent(const std::string &decimal) {
  const auto point = decimal.find('.');
  if (point == std::string::npos)
    return decimal + "e0";
  // The digits after the point give the negative exponent: in "12.5" that is 4 - 2 - 1 = 1.
  // Leading zeros stay, so "0.5" becomes "05e-1", which also exercises them in the converter.
  return decimal.substr(0, point) + decimal.substr(point + 1) + "e-" + std::to_string(decimal.size() - point - 1);
}

/// A digit at the far end: the number grows by far less than it would take
/// to reach the next rounding boundary.
std::string PlusFarDigit(const std::string &decimal, std::size_t zeros = 30) {
  // An integer gets a point first, so that the appended digits extend the fraction and do not
  // scale the number. The text must not carry an exponent, as the digits go at its very end.
  return decimal + (decimal.find('.') == std::string::npos ? "." : "") + std::string(zeros, '0') + "1";
}

/// The number less a far digit: one unit off its last digit, then nines.
std::string MinusFarDigit(const std::string &decimal) {
  std::string below = decimal;
  // Subtracts one unit in the last place by hand, from the right: zeros turn into nines until a
  // nonzero digit can lend. "10" becomes "09" and, with the nines appended, 9.999... The text
  // needs a nonzero digit for the borrow to end at.
  for (std::size_t i = below.size(); i-- > 0;) {
    if (below[i] == '.')
      continue;
    if (below[i] != '0') {
      --below[i];
      break;
    }
    below[i] = '9';
  }
  // Without a point the nines would make an integer far larger, instead of a fraction just short
  // of the original.
  if (below.find('.') == std::string::npos)
    below += '.';
  return below + std::string(30, '9');
}

/// Converts with both routes and checks that they agree on everything.
bool Convert(std::string_view field, long double &value) {
  // Both routes start from the same old value, so after a refusal the bit comparison also shows
  // that neither, or at least not just one, touched its output.
  long double exact = value;
  const bool converted = ConvertNumber(field, value);
  const bool convertedExactly = detail::ConvertNumberExactly(field, exact);
  EXPECT_EQ(converted, convertedExactly);
  EXPECT_TRUE(SameBits(value, exact)) << "the two routes differ";
  return converted;
}

/// Expects `field` to convert to exactly `expected`, with either route.
void ExpectValue(std::string_view field, long double expected) {
  // Starting from the sentinel exposes a conversion that reports success without storing a result.
  long double value = kSentinel;
  EXPECT_TRUE(Convert(field, value));
  EXPECT_TRUE(SameBits(value, expected));
}

/// Expects `field` not to convert and `value` to stay as it was.
void ExpectRejected(std::string_view field) {
  long double value = kSentinel;
  EXPECT_FALSE(Convert(field, value));
  EXPECT_TRUE(SameBits(value, kSentinel));
}

/// 2^(64 * words) - 1, built word by word.
detail::BigInt AllOnes(int words) {
  detail::BigInt n;
  for (int i = 0; i < words; ++i) {
    // The shift opens an empty low word, and the multiply by 1 with an added 2^64 - 1 fills it
    // with ones. Two rounds give 2^128 - 1.
    n.ShiftLeft(64);
    n.MultiplyAdd(1, ~std::uint64_t{0});
  }
  return n;
}

// Built by shifting alone, so it can serve as an independent expected value for subtraction and
// multiplication.
detail::BigInt PowerOfTwo(std::size_t exponent) {
  detail::BigInt n(1);
  n.ShiftLeft(exponent);
  return n;
}

TEST(BigInt, CarriesAndBorrowsAcrossWords) {
  using detail::BigInt;
  // 2^192 - 1: the borrow runs through two zero words.
  BigInt n = PowerOfTwo(192);
  n.Subtract(BigInt(1));
  EXPECT_EQ(Compare(n, AllOnes(3)), 0);
  // 2^192 itself has 193 bits, so the length also shows that the emptied top word no longer
  // counts.
  EXPECT_EQ(n.BitLength(), 192u);

  // Adding 1 to all ones carries out of every word.
  BigInt m = AllOnes(3);
  m.MultiplyAdd(1, 1);
  EXPECT_EQ(Compare(m, PowerOfTwo(192)), 0);

  // (2^128 - 1)^2 = 2^256 - 2^129 + 1, by multiplication and by subtraction.
  BigInt square = PowerOfTwo(256);
  square.Subtract(PowerOfTwo(129));
  square.MultiplyAdd(1, 1);
  EXPECT_EQ(Compare(AllOnes(2) * AllOnes(2), square), 0);

  // 2^130 + 2^64 - (2^64 + 1) = 2^130 - 1: equal words with a borrow coming in.
  BigInt minuend = PowerOfTwo(66);
  minuend.MultiplyAdd(1, 1);
  minuend.ShiftLeft(64);
  BigInt subtrahend = PowerOfTwo(64);
  subtrahend.MultiplyAdd(1, 1);
  // In 64-bit words, lowest first, this is {0, 1, 4} - {1, 1}. The low word borrows, the equal
  // middle words then borrow again, and the top word drops to 3, which gives 2^130 - 1.
  minuend.Subtract(subtrahend);
  BigInt expected = PowerOfTwo(130);
  expected.Subtract(BigInt(1));
  EXPECT_EQ(Compare(minuend, expected), 0);
  EXPECT_EQ(minuend.BitLength(), 130u);

  // Equal operands cancel completely. A result that kept its zero words would fail as nonzero or
  // with the wrong length.
  BigInt zero = AllOnes(2);
  zero.Subtract(AllOnes(2));
  EXPECT_TRUE(zero.IsZero());
  EXPECT_EQ(zero.BitLength(), 0u);
}

TEST(BigInt, PowersOfFiveAndShifts) {
  using detail::BigInt;
  // A running product by 5, compared before it is multiplied, so step k holds 5^k. PowerOfFive is
  // thereby checked against plain repeated multiplication.
  BigInt byFives(1);
  for (int k = 0; k <= 600; ++k) {
    SCOPED_TRACE("5^" + std::to_string(k));
    EXPECT_EQ(Compare(BigInt::PowerOfFive(k), byFives), 0);
    byFives.MultiplyAdd(5, 0);
  }
  BigInt halves = PowerOfTwo(200);
  for (int k = 200; k > 0; --k) {
    halves.ShiftRightOne();
    ASSERT_EQ(Compare(halves, PowerOfTwo(static_cast<std::size_t>(k - 1))), 0) << k;
  }
  // 64 one-bits moved up by 100 places end at bit 163: the length is 164 and the value lies
  // strictly between 2^163 and 2^164.
  BigInt shifted = AllOnes(1);
  shifted.ShiftLeft(100);
  EXPECT_EQ(shifted.BitLength(), 164u);
  EXPECT_LT(Compare(shifted, PowerOfTwo(164)), 0);
  EXPECT_GT(Compare(shifted, PowerOfTwo(163)), 0);
  EXPECT_EQ(Compare(PowerOfTwo(63), BigInt(std::uint64_t{1} << 63)), 0);
}

TEST(ConvertNumber, AcceptsExactlyTheNumberShape) {
  struct Case {
    std::string_view field;
    bool converts;
    long double value;
  };
  // The value column counts for accepted rows alone. Blanks are allowed in front and must be
  // spaces; the mantissa may be a lone point, which reads as zero with its sign, while an exponent
  // mark must be followed by a digit.
  static constexpr Case cases[] = {
      {"0", true, 0.0L},
      {"12", true, 12.0L},
      {"  12", true, 12.0L},
      {" -12", true, -12.0L},
      {"+12", true, 12.0L},
      {"-0", true, -0.0L},
      {".", true, 0.0L},
      {"+.", true, 0.0L},
      {"-.", true, -0.0L},
      {"   .", true, 0.0L},
      {"5.", true, 5.0L},
      {".5", true, 0.5L},
      {"-.25", true, -0.25L},
      {"0001.2500", true, 1.25L},
      {"1e5", true, 100000.0L},
      {"1E+05", true, 100000.0L},
      {"2.5e-1", true, 0.25L},
      {"+.5e1", true, 5.0L},
      {"5.e0", true, 5.0L},
      {".e5", true, 0.0L},
      {"-.E-5", true, -0.0L},
      {"0e999999999999999999999999", true, 0.0L},
      {"-0.000e-99", true, -0.0L},
      {"", false, 0},
      {" ", false, 0},
      {"   ", false, 0},
      {"+", false, 0},
      {"-", false, 0},
      {" -", false, 0},
      {"\t12", false, 0},
      {"12 ", false, 0},
      {"12\t", false, 0},
      {"- 1", false, 0},
      {"+-1", false, 0},
      {"--1", false, 0},
      {"1e", false, 0},
      {"1E", false, 0},
      {"1e+", false, 0},
      {"1e-", false, 0},
      {"1e 5", false, 0},
      {"1 e5", false, 0},
      {"1e5x", false, 0},
      {"1e5.0", false, 0},
      {"1e5 ", false, 0},
      {"e5", false, 0},
      {"E5", false, 0},
      {"-e5", false, 0},
      {"1.2.3", false, 0},
      {"..", false, 0},
      {"1,5", false, 0},
      {"0x10", false, 0},
      {"inf", false, 0},
      {"-inf", false, 0},
      {"nan", false, 0},
      {"1d5", false, 0},
      {"12\0"sv, false, 0},
      {"1\0"
       "2"sv,
       false, 0},
      {"\0"
       "12"sv,
       false, 0},
      {"\xb1"
       "1",
       false, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE("field \"" + std::string(c.field) + "\"");
    if (c.converts)
      ExpectValue(c.field, c.value);
    else
      ExpectRejected(c.field);
  }
}

/// Whether `field` has the shape of a number, checked piece by piece; sets
/// `exponent` to the written exponent (0 when there is none).
bool HasNumberShape(std::string_view field, long &exponent) {
  constexpr std::string_view kDigits = "0123456789";
  exponent = 0;
  // A field of blanks, or an empty one, makes the search return npos; the minimum turns that into
  // the field's size, so the field becomes empty and the mantissa check refuses it.
  field.remove_prefix(std::min(field.find_first_not_of(' '), field.size()));
  if (field.starts_with('+') || field.starts_with('-'))
    field.remove_prefix(1);
  const std::size_t mantissaEnd = std::min(field.find_first_of("eE"), field.size());
  const std::string_view mantissa = field.substr(0, mantissaEnd);
  if (mantissa.empty() || mantissa.find_first_not_of("0123456789.") != std::string_view::npos ||
      std::count(mantissa.begin(), mantissa.end(), '.') > 1)
    return false;
  if (mantissaEnd == field.size())
    return true;
  // Reached when there is an exponent mark. After one optional sign at least one digit must
  // follow, so "1e" and "1e+" are refused.
  std::string_view written = field.substr(mantissaEnd + 1);
  const bool negative = written.starts_with('-');
  if (negative || written.starts_with('+'))
    written.remove_prefix(1);
  if (written.empty() || written.find_first_not_of(kDigits) != std::string_view::npos)
    return false;
  // The caller's fields have at most 8 bytes, which leaves at most 6 exponent digits, so the sum
  // stays well inside a long.
  for (const char c : written)
    exponent = exponent * 10 + (c - '0');
  exponent = negative ? -exponent : exponent;
  return true;
}

TEST(ConvertNumber, ShapeOfArbitraryBytes) {
  // Random short fields over the bytes that matter; any byte string is safe
  // to convert, and only the number shape converts.
  const std::string alphabet = " +-.eE0123456789\t,x"s + '\0';
  // The fixed seed gives the same fields on each run, so a failure can be repeated.
  std::mt19937 random(20240613);
  int converted = 0;
  for (int i = 0; i < 20000; ++i) {
    std::string field(random() % 9, ' ');
    for (char &c : field)
      c = alphabet[random() % alphabet.size()];
    SCOPED_TRACE("field \"" + field + "\"");
    long double value = kSentinel;
    long exponent = 0;
    const bool hasShape = HasNumberShape(field, exponent);
    if (Convert(field, value)) {
      ++converted;
      EXPECT_TRUE(hasShape);
      continue;
    }
    EXPECT_TRUE(SameBits(value, kSentinel));
    // A number of fewer than 9 bytes fails only by overflow, which takes an
    // exponent of at least 4925.
    if (hasShape) {
      // With at most 8 mantissa digits the mantissa is below 10^8. At exponent 4924 the value is
      // then below 10^4932, under the largest long double of about 1.19 * 10^4932.
      EXPECT_GE(exponent, 4925);
    }
  }
  // Keeps the test from passing emptily if the alphabet or the lengths change so that hardly any
  // field converts.
  EXPECT_GT(converted, 1000);
}

TEST(ConvertNumber, NearestToTheDecimalWritten) {
  // The compiler's own correctly rounded reading of the same literals.
  struct Case {
    std::string_view field;
    long double value;
  };
  // 10^27 is exact in 64 significand bits because 5^27 is below 2^64, and 10^28 is not, so both
  // sides of that border are here. 18446744073709551617 is 2^64 + 1, a tie that goes to the even
  // 2^64.
  static constexpr Case cases[] = {
      {"-73.046388", -73.046388L},
      {"40.712776", 40.712776L},
      {"  -118.2437", -118.2437L},
      {"0.1", 0.1L},
      {"1e-5", 1e-5L},
      {"1e27", 1e27L},
      {"1e28", 1e28L},
      {"1e-27", 1e-27L},
      {"1e-28", 1e-28L},
      {"9999999999999999999e27", 9999999999999999999e27L},
      {"9999999999999999999e-27", 9999999999999999999e-27L},
      {"18446744073709551615", 18446744073709551615.0L},
      {"18446744073709551617", 18446744073709551617.0L},
      {"123456789012345678901234567890", 123456789012345678901234567890.0L},
      {"3.14159265358979323846264338327950288419716939937510", 3.14159265358979323846264338327950288419716939937510L},
      {"2.718281828459045235360287471352662497757", 2.718281828459045235360287471352662497757L},
      {"0.000000000000000000000000000000123456789", 0.000000000000000000000000000000123456789L},
      {"1e300", 1e300L},
      {"-1e-300", -1e-300L},
      {"1e4000", 1e4000L},
      {"1e4932", 1e4932L},
      {"1.18973149535723176502e4932", 1.18973149535723176502e4932L},
      {"3.3621031431120935063e-4932", 3.3621031431120935063e-4932L},
      {"1e-4940", 1e-4940L},
      {"1e-4950", 1e-4950L},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE("field \"" + std::string(c.field) + "\"");
    ExpectValue(c.field, c.value);
  }
}

TEST(ConvertNumber, EdgesOfTheRange) {
  const long double trueMin = std::ldexp(1.0L, -16445);
  // Checks that the platform yields subnormals at all; with a zero here the cases built from
  // trueMin would mean nothing.
  ASSERT_GT(trueMin, 0.0L);
  struct Case {
    std::string field;
    bool converts;
    long double value;
  };
  // Some exponents are too long for a 64-bit integer, yet must still decide between overflow and
  // zero. "0.1e4933" shows that the exponent alone does not decide: the value is 10^4932, in
  // range. (2^64 - 1) * 2^16320 is LDBL_MAX written out.
  const Case cases[] = {
      {"1e4933", false, 0},
      {"-1e4933", false, 0},
      {"1.2e4932", false, 0},
      {"1e999999999999999999999", false, 0},
      {"-1e999999999999999999999", false, 0},
      {"1" + std::string(5000, '0'), false, 0},
      {"0.1e4933", true, 1e4932L},
      {"1e-99999999999999", true, 0.0L},
      {"-1e-99999999999999", true, -0.0L},
      {"1e-5000", true, 0.0L},
      {"-1e-5000", true, -0.0L},
      // 10^-4951 is 0.27 of the smallest subnormal, 2 * 10^-4951 is 0.55 of
      // it and 10^-4950 is 2.74 of it.
      {"1e-4951", true, 0.0L},
      {"2e-4951", true, trueMin},
      {"-2e-4951", true, -trueMin},
      {"1e-4950", true, 3 * trueMin},
      {"3.6451995318824746025e-4951", true, trueMin},
      // Half the smallest subnormal is a tie that goes to the even 0; anything
      // above it goes to the smallest subnormal.
      {ExactDecimal(1, -16446), true, 0.0L},
      {"-" + ExactDecimal(1, -16446), true, -0.0L},
      {PlusFarDigit(ExactDecimal(1, -16446)), true, trueMin},
      {MinusFarDigit(ExactDecimal(1, -16446)), true, 0.0L},
      {ExactDecimal(3, -16446), true, 2 * trueMin},
      {ExactDecimal(~std::uint64_t{0}, 16320), true, LDBL_MAX},
      {WithExponent(ExactDecimal(~std::uint64_t{0}, 16320)), true, LDBL_MAX},
      {ExactDecimal(1, -16382), true, LDBL_MIN},
  };
  for (const Case &c : cases) {
    // Values written out in full run to thousands of characters, so the trace shows the first 60
    // and the length.
    SCOPED_TRACE("field \"" + c.field.substr(0, 60) + "\" (" + std::to_string(c.field.size()) + " bytes)");
    if (c.converts)
      ExpectValue(c.field, c.value);
    else
      ExpectRejected(c.field);
  }
}

TEST(ConvertNumber, VeryLongFields) {
  const std::string zeros(100000, '0');
  const Uint128 midpointAboveOne = (Uint128(1) << 64) + 1; // 1 + 2^-64, times 2^64
  const std::string midpoint = ExactDecimal(midpointAboveOne, -64);
  // 1 + 2^-63, the next value up. The tie 1 + 2^-64 goes to 1.0, whose significand 2^63 is even,
  // and one more nonzero digit, however far out, must tip it to this value.
  const long double aboveOne = std::nextafter(1.0L, 2.0L);
  struct Case {
    std::string name, field;
    long double value;
  };
  // Long mantissas and large exponents must cancel. With 5000 zeros after the point the 1 stands
  // for 10^-5001, and e5010 lifts it to 10^9.
  const Case cases[] = {
      {"one with a long fraction of zeros", "1." + zeros, 1.0L},
      {"one with a far digit", "1." + zeros + "1", 1.0L},
      {"one shifted down by a long mantissa", "1" + zeros + "e-100000", 1.0L},
      {"one shifted up from a long fraction", "0." + zeros.substr(1) + "1e100000", 1.0L},
      {"tiny from a long fraction", "0." + zeros.substr(1) + "1", 0.0L},
      {"billion across long zeros", "0." + zeros.substr(0, 5000) + "1e5010", 1e9L},
      {"a run of zeros is zero", "-" + zeros + "." + zeros, -0.0L},
      {"a megabyte of nines rounds up to one", "0." + std::string(1 << 20, '9'), 1.0L},
      {"a megabyte of digits", std::string(1 << 20, '7') + "e-1048576", 0.7777777777777777777777777L},
      {"tie after many zeros goes to even", midpoint + zeros, 1.0L},
      {"far digit breaks the tie", midpoint + zeros + "1", aboveOne},
      {"far digit far beyond", midpoint + zeros + zeros + "000000007", aboveOne},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ExpectValue(c.field, c.value);
  }
}

/// Checks a value, its negation and the midpoint above it, written out in full.
void CheckExactValueAndMidpoint(long double x) {
  const Binary b = Decompose(x);
  SCOPED_TRACE("value " + Bytes(x));
  const std::string exact = ExactDecimal(b.significand, b.exponent);
  ExpectValue(exact, x);
  ExpectValue("-" + exact, -x);
  ExpectValue(WithExponent(exact), x);

  const long double next = std::nextafter(x, HUGE_VALL);
  // Halfway to the next value is (2s + 1) * 2^(e - 1). For 1.0L that is (2^64 + 1) * 2^-64, which
  // needs the 128-bit type.
  const std::string midpoint = ExactDecimal(2 * Uint128(b.significand) + 1, b.exponent - 1);
  if (std::isinf(next)) {
    // Above LDBL_MAX: the tie goes up, out of range, and so does anything above it.
    ExpectRejected(midpoint);
    ExpectRejected(PlusFarDigit(midpoint));
    ExpectValue(MinusFarDigit(midpoint), x);
    return;
  }
  // Neighbouring values have significands of opposite parity, so if x is odd the next one is even.
  // This also holds where all ones roll over to the next power of two.
  const long double even = Decompose(x).significand % 2 == 0 ? x : next;
  ExpectValue(midpoint, even);
  ExpectValue("-" + midpoint, -even);
  ExpectValue(WithExponent(midpoint), even);
  ExpectValue(PlusFarDigit(midpoint), next);
  // Puts the deciding digit 20000 places beyond the midpoint, so a converter that stops reading
  // early would see a tie.
  ExpectValue(PlusFarDigit(midpoint, 20000), next);
  ExpectValue(MinusFarDigit(midpoint), x);
}

TEST(ConvertNumber, ExactValuesAndTiesToEven) {
  const long double trueMin = std::ldexp(1.0L, -16445);
  // Picks places where the spacing changes or the range ends: powers of two, the largest value,
  // and the border between normal and subnormal numbers.
  const long double fixed[] = {
      1.0L,
      std::nextafter(1.0L, 2.0L),
      0.5L,
      3.0L,
      73.046388L,
      std::ldexp(1.0L, 64),
      std::ldexp(1.0L, 64) - 1,
      std::nextafter(std::ldexp(1.0L, 64), 0.0L),
      LDBL_MAX,
      std::nextafter(LDBL_MAX, 0.0L),
      LDBL_MIN,
      std::nextafter(LDBL_MIN, 0.0L),
      trueMin,
      2 * trueMin,
      std::ldexp(1.0L, -16000),
      std::ldexp(1.0L, 16000),
  };
  for (const long double x : fixed)
    CheckExactValueAndMidpoint(x);

  // Random significands over the whole range of exponents, subnormals included.
  std::mt19937_64 random(77);
  for (int i = 0; i < 60; ++i) {
    // Stops at 32766, because the stored exponent 32767 belongs to infinities and NaNs, which have
    // no decimal text.
    const int biased = static_cast<int>(random() % 32767);
    std::uint64_t significand = random();
    // Bit 63 must agree with the exponent: clear for subnormals and set for normal numbers. Other
    // combinations are not regular encodings.
    if (biased == 0)
      significand &= ~(std::uint64_t{1} << 63);
    else
      significand |= std::uint64_t{1} << 63;
    CheckExactValueAndMidpoint(Compose(significand, biased));
  }
}

TEST(ConvertNumber, ShortCutAgreesWithExactArithmetic) {
  // Coordinate-like fields and short numbers with small exponents; Convert
  // checks the two routes against each other.
  std::mt19937_64 random(4242);
  auto digits = [&](int count) {
    std::string text;
    for (int i = 0; i < count; ++i)
      text += static_cast<char>('0' + random() % 10);
    return text;
  };
  for (int i = 0; i < 4000; ++i) {
    std::string field = random() % 2 ? "-" : "";
    // Gives 0 to 3 digits before the point and 0 to 16 after it, at most 19, which fits 64 bits.
    // Both counts may be 0, and the lone point still has to convert.
    field += digits(static_cast<int>(random() % 4)) + "." + digits(static_cast<int>(random() % 17));
    if (i % 4 == 0)
      field += "e" + std::to_string(static_cast<int>(random() % 61) - 30);
    SCOPED_TRACE("field \"" + field + "\"");
    long double value = kSentinel;
    EXPECT_TRUE(Convert(field, value));
  }
  for (int i = 0; i < 4000; ++i) {
    // Exponents run from -28 to 28, one step past 10^27, the last power of ten that a long double
    // holds exactly.
    const std::string field =
        digits(1 + static_cast<int>(random() % 19)) + "e" + std::to_string(static_cast<int>(random() % 57) - 28);
    SCOPED_TRACE("field \"" + field + "\"");
    long double value = kSentinel;
    EXPECT_TRUE(Convert(field, value));
  }
}

} // namespace
} // namespace zetrovan
