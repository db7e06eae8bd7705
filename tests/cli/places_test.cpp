// Tests of the places' figures written without printf: tenths as fixed notation with one decimal, and coordinates.
#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "cli/places.h"

namespace zetrovan::cli {
namespace {

// Compares the number writers character by character with independent results: literal texts,
// digits moved about as strings, and std::to_chars. Integer figures are tested first, then
// floating-point coordinates, each with chosen edge cases followed by many generated ones. The
// generators have fixed seeds, so a failure comes back on the next run, and the assertions in the
// long loops stop at the first mismatch and print its input.
TEST(AppendTenths, WritesWhatFixedNotationWritesForTheSameTenths) {
  const struct {
    std::int64_t tenths;
    const char *text;
  } cases[] = {{0, "0.0"},   {7, "0.7"},          {10, "1.0"},
               {99, "9.9"},  {123456, "12345.6"}, {200039, "20003.9"},
               {-5, "-0.5"}, {-1234, "-123.4"},   {INT64_MAX, "922337203685477580.7"}};
  for (const auto &c : cases) {
    // The text starts out non-empty to show that the writer appends and does not overwrite.
    std::string text = "x,";
    AppendTenths(text, c.tenths);
    EXPECT_EQ(text, std::string("x,") + c.text);
  }
  // The figure is scaled / 10^decimals: -12 with 3 decimals is -0.012. With 0 decimals there is no
  // point at all.
  const struct {
    std::int64_t scaled;
    int decimals;
    const char *text;
  } fixed[] = {{0, 3, "0.000"},    {7, 3, "0.007"},          {12345, 3, "12.345"}, {12345, 0, "12345"},
               {-12, 3, "-0.012"}, {5853226, 3, "5853.226"}, {1, 6, "0.000001"}};
  for (const auto &c : fixed) {
    std::string text;
    AppendFixed(text, c.scaled, c.decimals);
    EXPECT_EQ(text, c.text);
  }
  // Against the integer's own digits, at every number of decimals.
  std::mt19937_64 random(5);
  for (int n = 0; n < 100000; ++n) {
    // From 0 to 18 decimals; 10^18 is the largest power of ten that fits in 64 signed bits.
    const int decimals = static_cast<int>(random() % 19);
    // The first two rounds take the limits of the type. After that a random shift varies the
    // length, from full-size numbers down to 0 and -1.
    const std::int64_t scaled = n == 0   ? INT64_MIN
                                : n == 1 ? INT64_MAX
                                         : static_cast<std::int64_t>(random()) >> (random() % 64);
    // Negating INT64_MIN as a signed number would overflow. Subtracting from 0 in unsigned
    // arithmetic gives its magnitude, 2^63.
    std::uint64_t magnitude = scaled < 0 ? 0 - static_cast<std::uint64_t>(scaled) : static_cast<std::uint64_t>(scaled);
    std::string digits = std::to_string(magnitude);
    if (decimals > 0) {
      // Pads with zeros until one digit is left before the point. For 7 with 3 decimals, "7"
      // becomes "0007", and the point goes in at 4 - 3 = 1, giving "0.007".
      digits.insert(0, static_cast<std::size_t>(decimals + 1) > digits.size() ? decimals + 1 - digits.size() : 0, '0');
      digits.insert(digits.size() - static_cast<std::size_t>(decimals), ".");
    }
    std::string text = "x";
    AppendFixed(text, scaled, decimals);
    ASSERT_EQ(text, "x" + std::string(scaled < 0 ? "-" : "") + digits) << scaled << ", " << decimals;
  }
  // Against fixed notation of the same figure, where a double holds it.
  for (std::int64_t tenths = 0; tenths < 300000; tenths += 37) {
    std::string text;
    AppendTenths(text, tenths);
    char buffer[32];
    const auto end =
        std::to_chars(buffer, buffer + sizeof buffer, static_cast<double>(tenths) / 10, std::chars_format::fixed, 1);
    ASSERT_EQ(text, std::string(buffer, end.ptr));
  }
}

/// A coordinate as the exact conversion writes it, without the sign of a figure that rounds to nothing.
std::string ExactDegrees(long double value, int decimals) {
  // Handled first so that a NaN is written without a sign, whatever its sign bit.
  if (!std::isfinite(value))
    return std::isnan(value) ? "nan" : value < 0 ? "-inf" : "inf";
  // A double has up to 309 digits before the point; with sign, point and 12 decimals that makes
  // 323 characters.
  char buffer[400];
  const auto end =
      std::to_chars(buffer, buffer + sizeof buffer, static_cast<double>(value), std::chars_format::fixed, decimals);
  std::string text(buffer, end.ptr);
  // At 6 decimals -4e-7 gives "-0.000000", which loses its sign, while -6e-7 gives "-0.000001" and
  // keeps it because of the 1.
  if (text.find_first_not_of("-0.") == std::string::npos && text[0] == '-')
    text.erase(0, 1);
  return text;
}

TEST(AppendDegrees, WritesWhatTheExactConversionWritesForEveryValue) {
  std::vector<long double> values = {0.0L,
                                     -0.0L,
                                     1.0L,
                                     -1.0L,
                                     40.813078L,
                                     -73.046388L,
                                     179.9999995L,
                                     -179.9999995L,
                                     89.99999949999L,
                                     1e-7L,
                                     -1e-7L,
                                     -4e-7L,
                                     -5e-7L,
                                     -6e-7L,
                                     5e-7L,
                                     2147.483648L,
                                     2147.4836475L,
                                     1e300L,
                                     -1e300L,
                                     std::numeric_limits<long double>::max(),
                                     std::numeric_limits<double>::denorm_min(),
                                     std::numeric_limits<long double>::infinity(),
                                     -std::numeric_limits<long double>::infinity(),
                                     std::numeric_limits<long double>::quiet_NaN()};
  // Exact halves of the last decimal (k / 2^7 at 6 decimals, k / 2^4 at 3) and the doubles beside them.
  for (int k = -300; k <= 300; ++k) {
    // For odd k, 1/128 = 0.0078125 lies exactly between two figures of 6 decimals, 1/16 = 0.0625
    // between two of 3, and k + 0.5 between two whole numbers. The neighbouring doubles must round
    // to their own side.
    for (const double half : {k / 128.0, k / 16.0, k / 1024.0, k + 0.5}) {
      values.push_back(half);
      values.push_back(std::nextafter(half, 1e9));
      values.push_back(std::nextafter(half, -1e9));
    }
  }
  // Coordinates as databases write them, parsed into long doubles, and any others.
  std::mt19937_64 random(11);
  for (int i = 0; i < 200000; ++i) {
    // The remainder runs from 0 to 360000000, so micro covers -180 to 180 degrees in millionths,
    // both ends included.
    const std::int64_t micro = static_cast<std::int64_t>(random() % 360000001) - 180000000;
    values.push_back(static_cast<long double>(micro) / 1000000.0L);
    values.push_back(std::uniform_real_distribution<double>(-400, 400)(random));
    values.push_back(std::ldexp(static_cast<double>(random() % 1000000), -static_cast<int>(random() % 40)));
  }
  for (const long double value : values) {
    for (const int decimals : {0, 1, 3, 6, 9, 12}) {
      std::string text = "x";
      AppendDegrees(text, value, decimals);
      ASSERT_EQ(text, "x" + ExactDegrees(value, decimals)) << static_cast<double>(value) << ", " << decimals;
      // FormatDegrees must return the same text that AppendDegrees adds after the "x".
      ASSERT_EQ(FormatDegrees(value, decimals), ExactDegrees(value, decimals));
    }
  }
}

} // namespace
} // namespace zetrovan::cli
