// Tests of the places' figures written without printf: tenths as fixed notation with one decimal.
#include <gtest/gtest.h>

#include <charconv>
#include <cstdint>
#include <string>

#include "cli/places.h"

namespace zetrovan::cli {
namespace {

TEST(AppendTenths, WritesWhatFixedNotationWritesForTheSameTenths) {
  const struct {
    std::int64_t tenths;
    const char *text;
  } cases[] = {{0, "0.0"},   {7, "0.7"},          {10, "1.0"},
               {99, "9.9"},  {123456, "12345.6"}, {200039, "20003.9"},
               {-5, "-0.5"}, {-1234, "-123.4"},   {INT64_MAX, "922337203685477580.7"}};
  for (const auto &c : cases) {
    std::string text = "x,";
    AppendTenths(text, c.tenths);
    EXPECT_EQ(text, std::string("x,") + c.text);
  }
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

} // namespace
} // namespace zetrovan::cli
