// Tests of the records, the city key, text fields and coordinate text.
#include <charconv>
#include <cmath>
#include <cstring>
#include <gtest/gtest.h>
#include <numbers>
#include <optional>
#include <string>

#include "model/cityobj.h"
#include "model/coordinate.h"
#include "model/distance.h"
#include "model/localesetting.h"
#include "model/text.h"

namespace zetrovan {
namespace {

// Pins down the model's small helpers with tables of inputs and exact results: coordinate text,
// keys, copies, text and its encodings, locale settings and distances. Most tests walk a table and
// name the failing row through SCOPED_TRACE; a row of this type holds a value, the least width and
// the text expected. Some cases need the 80-bit long double, whose range and precision go beyond
// double. The decimal separator and the environment belong to the whole process, so the tests that
// change them save the old values and put them back.
struct CoordinateCase {
  long double value;
  std::size_t width;
  const char *text;
};

TEST(FormatCoordinate, RoundsTwiceAndPads) {
  // The expected texts fit a first rounding to 18 significant digits and a second to three
  // decimals, ties away from zero: 2^63 = 9223372036854775808 becomes 9223372036854775810, and
  // 40.8165 gives 40.817. A result of zero loses its minus, and the width only pads: 999.9996 at
  // width 6 still takes eight characters.
  const CoordinateCase cases[] = {
      {40.8154L, 7, " 40.815"},
      {-73.0451L, 7, "-73.045"},
      {40.8165L, 7, " 40.817"},
      {72.9995L, 7, " 73.000"},
      {-0.0004L, 7, "  0.000"},
      {-0.0005L, 7, " -0.001"},
      {-179.9995L, 7, "-180.000"},
      {0.0L, 7, "  0.000"},
      {-0.0L, 7, "  0.000"},
      {40.8154L, 6, "40.815"},
      {9.5L, 6, " 9.500"},
      {0.0005L, 6, " 0.001"},
      {0.00049L, 6, " 0.000"},
      {999.9996L, 6, "1000.000"},
      {-100.123L, 7, "-100.123"},
      {1e-30L, 7, "  0.000"},
      {123456789012.3456L, 7, "123456789012.346"},
      {1e20L, 6, "100000000000000000000.000"},
      {std::ldexp(1.0L, -16445), 6, " 0.000"},
      // Each side of the binary exponents that the integer paths take.
      {1.0L, 6, " 1.000"},
      {0.9995L, 6, " 1.000"},
      {std::ldexp(1.0L, 46) - 0.0625L, 6, "70368744177663.938"},
      {std::ldexp(1.0L, 46), 6, "70368744177664.000"},
      {std::ldexp(1.0L, 63), 6, "9223372036854775810.000"},
      {std::ldexp(1.0L, 64) - 1, 6, "18446744073709551600.000"},
      {-std::ldexp(1.0L, -16382), 6, " 0.000"},
      {INFINITY, 6, "   INF"},
      {-INFINITY, 6, "  -INF"},
  };
  for (const CoordinateCase &c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(FormatCoordinate(c.value, c.width, "."), c.text);
  }
}

TEST(FormatCoordinate, DiffersFromDirectRoundingAtDecimalTies) {
  // 72.9995 and -73.0455 are stored a little inside the tie, so rounding
  // them straight to three decimals would give 72.999 and -73.045.
  const auto exact = [](long double v) {
    char buf[64];
    auto end = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, 25).ptr;
    return std::string(buf, end);
  };
  // These two assertions guard the premise: if long double stored the values otherwise, the
  // results below would prove nothing about rounding twice. To 18 digits the first is 72.9995
  // again, which then goes up to 73.000.
  ASSERT_EQ(exact(72.9995L).substr(0, 12), "72.999499999");
  ASSERT_EQ(exact(-73.0455L).substr(0, 13), "-73.045499999");
  EXPECT_EQ(FormatCoordinate(72.9995L, 7, "."), " 73.000");
  EXPECT_EQ(FormatCoordinate(-73.0455L, 7, "."), "-73.046");
  EXPECT_EQ(FormatCoordinate(0.0005L, 7, "."), "  0.001");
}

TEST(FormatCoordinate, UsesTheGivenAndTheCurrentSeparator) {
  EXPECT_EQ(FormatCoordinate(-73.0451L, 7, ","), "-73,045");
  EXPECT_EQ(FormatCoordinate(0.0L, 6, ","), " 0,000");
  const std::string saved = DecimalSeparator();
  // Calls without a separator argument read this setting. It is restored before the last check,
  // which therefore sees the point again.
  SetDecimalSeparator(",");
  EXPECT_EQ(FormatCoordinate(40.8154L, 6), "40,815");
  SetDecimalSeparator(saved);
  EXPECT_EQ(FormatCoordinate(40.8154L, 6), "40.815");
}

// The city fills 32 places and the state is set right in 2, so the 10 letters of HOLTSVILLE are
// followed by 22 blanks before NY. Longer parts are kept whole: a city of 33 letters makes a key
// of 35.
TEST(CityKey, PadsCityAndStateWithoutCutting) {
  struct Case {
    const char *city, *state, *key;
  } const cases[] = {
      {"HOLTSVILLE", "NY", "HOLTSVILLE                      NY"},
      {"HOLTSVILLE", "X", "HOLTSVILLE                       X"},
      {"HOLTSVILLE", "", "HOLTSVILLE                        "},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZABCDEF", "TX", "ABCDEFGHIJKLMNOPQRSTUVWXYZABCDEFTX"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZABCDEFG", "TX", "ABCDEFGHIJKLMNOPQRSTUVWXYZABCDEFGTX"},
      {"A", "NEW", "A                               NEW"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.city);
    EXPECT_EQ(CityKey(c.city, c.state), c.key);
  }
}

TEST(CopyFrom, CopiesBitForBitAndLeavesSourceAlone) {
  TZipObj source;
  source.City = "HOLTSVILLE";
  source.StateId = "NY";
  // One step above 40.8154 and, below, a value too small for a double: both would change on a
  // detour through double or through decimal text.
  source.Lat = std::nextafter(40.8154L, 100.0L);
  source.Long = -std::ldexp(1.0L, -16440);
  source.Zip = "00501";
  const TZipObj before = source;
  TCityObj copy;
  copy.CopyFrom(source);
  EXPECT_EQ(source, before);
  EXPECT_EQ(copy.City, "HOLTSVILLE");
  EXPECT_EQ(copy.StateId, "NY");
  // Ten bytes hold the value of an 80-bit long double; the rest of the object is padding, which
  // need not match.
  EXPECT_EQ(std::memcmp(&copy.Lat, &source.Lat, 10), 0);
  EXPECT_EQ(std::memcmp(&copy.Long, &source.Long, 10), 0);
  EXPECT_EQ(TCityObj{}, (TCityObj{"", "", 0, 0}));
}

TEST(Text, TrimSubstringAndJustify) {
  EXPECT_EQ(Trim(" \t\r\n\x01 a b \x1f"), "a b");
  // Only bytes up to 32 are trimmed, so 0x7f and 0xa0 stay, the latter even where char is signed
  // and makes it negative. The literal is split because the letter a would otherwise be read as a
  // further hex digit of \x7f.
  EXPECT_EQ(Trim("\x7f"
                 "a\xa0"),
            "\x7f"
            "a\xa0");
  EXPECT_EQ(Trim("   "), "");
  EXPECT_EQ(Substring("abcdef", 2, 3), "bcd");
  EXPECT_EQ(Substring("abc", 4, 1), "");
  EXPECT_EQ(Substring("abc", 2, 99), "bc");
  EXPECT_EQ(RightJustify("NY", 2), "NY");
  EXPECT_EQ(RightJustify("X", 2), " X");
  EXPECT_EQ(RightJustify("LONG", 2), "LONG");
}

TEST(Text, DecodesUtf8OrWindows1252) {
  EXPECT_EQ(DecodeText("CA\xc3\x91ON"), u"CA\u00d1ON");
  // Byte D1 opens a two-byte sequence, but O cannot continue it, so the text is not UTF-8 and is
  // read as Windows-1252 instead.
  EXPECT_EQ(DecodeText("CA\xd1ON"), u"CA\u00d1ON");             // Windows-1252 N with tilde
  EXPECT_EQ(DecodeText("\x80\x81\x9f"), u"\u20ac\u0081\u0178"); // invalid UTF-8
  EXPECT_EQ(DecodeText("\xf0\x9f\x98\x80"), u"\U0001F600");
  EXPECT_FALSE(IsValidUtf8("\xc0\x80"));     // overlong NUL
  EXPECT_FALSE(IsValidUtf8("\xed\xa0\x80")); // surrogate
  EXPECT_FALSE(IsValidUtf8("\xe2\x82"));     // cut short
  EXPECT_TRUE(IsValidUtf8(""));
}

TEST(Text, EncodesUtf8InTheShortestForm) {
  struct Case {
    char32_t code;
    std::string_view bytes;
  };
  // Both sides of the steps in length are here, 7F and 80, 7FF and 800, FFFF and 10000, and both
  // edges of the surrogate gap. NUL needs an explicit length, since a view made from a plain
  // literal would be empty.
  static constexpr Case cases[] = {
      {0x00, std::string_view("\0", 1)},
      {0x41, "A"},
      {0x7F, "\x7f"},
      {0x80, "\xc2\x80"},
      {0xD1, "\xc3\x91"},
      {0x7FF, "\xdf\xbf"},
      {0x800, "\xe0\xa0\x80"},
      {0x20AC, "\xe2\x82\xac"},
      {0xD7FF, "\xed\x9f\xbf"},
      {0xE000, "\xee\x80\x80"},
      {0xFFFF, "\xef\xbf\xbf"},
      {0x10000, "\xf0\x90\x80\x80"},
      {0x1F600, "\xf0\x9f\x98\x80"},
      {0x10FFFF, "\xf4\x8f\xbf\xbf"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(static_cast<unsigned long>(c.code));
    std::string out = "x";
    AppendUtf8(out, c.code);
    EXPECT_EQ(out, "x" + std::string(c.bytes)); // appended, nothing before it changed
  }
}

TEST(Text, Utf8EncoderAndDecoderAgreeOnEveryScalarValue) {
  std::string bytes;
  for (char32_t code = 0; code <= 0x10FFFF; ++code) {
    if (code >= 0xD800 && code <= 0xDFFF)
      continue;
    bytes.clear();
    AppendUtf8(bytes, code);
    // Above FFFF two units are due: 1F600 less 10000 is F600, whose upper bits give D83D and whose
    // lower ten give DE00.
    const std::u16string expected = code < 0x10000
                                        ? std::u16string(1, static_cast<char16_t>(code))
                                        : std::u16string{static_cast<char16_t>(0xD800 + ((code - 0x10000) >> 10)),
                                                         static_cast<char16_t>(0xDC00 + ((code - 0x10000) & 0x3FF))};
    // A plain test that stops at the first failure, as more than a million values pass through
    // here.
    if (!IsValidUtf8(bytes) || DecodeText(bytes) != expected) {
      ADD_FAILURE() << "U+" << std::hex << static_cast<unsigned long>(code);
      return;
    }
  }
}

TEST(Text, FoldsOnlyAsciiLetterCase) {
  static_assert(AsciiLower('A') == 'a' && AsciiLower('Z') == 'z' && AsciiLower('a') == 'a');
  static_assert(AsciiLower('@') == '@' && AsciiLower('[') == '[' && AsciiLower('\xc4') == '\xc4');
  struct Case {
    std::string_view a, b;
    bool equal;
  };
  // The pairs [ and {, and @ and `, lie 32 apart just like a letter and its capital, so folding by
  // that bit alone would wrongly match them.
  static constexpr Case cases[] = {
      {"Files", "FILES", true},       {"inFile", "INfILE", true},  {"", "", true},    {"File", "Files", false},
      {"Files", "File", false},       {"InFile", "InFil3", false}, {"[", "{", false}, {"@", "`", false},
      {"\xc4", "\xe4", false}, // bytes 32 apart, no letters
      {"CA\xd1ON", "ca\xd1on", true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.a) + " / " + std::string(c.b));
    EXPECT_EQ(EqualsIgnoringAsciiCase(c.a, c.b), c.equal);
    EXPECT_EQ(EqualsIgnoringAsciiCase(c.b, c.a), c.equal);
  }
}

TEST(LocaleSetting, FirstNonEmptyOfAllCategoryAndLang) {
  struct Case {
    const char *lcAll, *lcCategory, *lang;
    std::string_view setting;
  };
  // An empty variable counts as unset and lets the next one decide.
  static constexpr Case cases[] = {
      {nullptr, nullptr, nullptr, ""},
      {"", "", "", ""},
      {"de_DE.UTF-8", "fr_FR", "sv_SE", "de_DE.UTF-8"},
      {"", "fr_FR@euro", "sv_SE", "fr_FR@euro"},
      {nullptr, nullptr, "C.UTF-8", "C.UTF-8"},
      {"", nullptr, "POSIX", "POSIX"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.setting);
    EXPECT_EQ(FirstLocaleSetting(c.lcAll, c.lcCategory, c.lang), c.setting);
  }
}

TEST(LocaleSetting, ReadsTheEnvironmentForTheGivenCategory) {
  // The variables of this process only, put back as they were.
  constexpr const char *kCategory = "ZETROVAN_TEST_LC_CATEGORY";
  // Copied at once, as later setenv calls may invalidate what getenv returned. The optional keeps
  // unset apart from empty, so that restore can unset the variable again.
  const auto saved = [](const char *name) -> std::optional<std::string> {
    const char *value = std::getenv(name);
    return value ? std::optional<std::string>(value) : std::nullopt;
  };
  const std::optional<std::string> lcAll = saved("LC_ALL");
  const std::optional<std::string> lang = saved("LANG");
  const auto restore = [](const char *name, const std::optional<std::string> &value) {
    value ? setenv(name, value->c_str(), 1) : unsetenv(name);
  };

  setenv("LC_ALL", "", 1);
  setenv(kCategory, "fr_FR.UTF-8", 1);
  setenv("LANG", "sv_SE.UTF-8", 1);
  EXPECT_EQ(UserLocaleSetting(kCategory), "fr_FR.UTF-8");
  unsetenv(kCategory);
  EXPECT_EQ(UserLocaleSetting(kCategory), "sv_SE.UTF-8");
  setenv("LC_ALL", "de_DE.UTF-8", 1);
  EXPECT_EQ(UserLocaleSetting(kCategory), "de_DE.UTF-8");
  unsetenv("LC_ALL");
  unsetenv("LANG");
  EXPECT_EQ(UserLocaleSetting(kCategory), "");

  restore("LC_ALL", lcAll);
  restore("LANG", lang);
}

TEST(GreatCircleDistanceKm, HaversineOnTheMeanEarthRadius) {
  constexpr long double R = kMeanEarthRadiusKm;
  constexpr long double pi = std::numbers::pi_v<long double>;
  struct Case {
    long double lat1, long1, lat2, long2, km;
  } const cases[] = {
      {40.5L, -75, 40.5L, -75, 0},
      {40, -75, 41, -75, R * pi / 180},      // a degree of a meridian
      {0, 179.5L, 0, -179.5L, R * pi / 180}, // across the date line
      {0, 0, 0, 90, R * pi / 2},
      {90, 0, 90, 123, 0},    // the pole has no longitude
      {0, 0, 0, 180, R * pi}, // antipodes, where rounding could leave the domain of asin
      {45, 10, -45, -170, R * pi},
      // Two cities of one name far apart: about 1,130 km from 41.5 N to 31.3 N on 93 W.
      {41.5L, -93, 31.3L, -93, R * pi * 10.2L / 180},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(::testing::Message() << c.lat1 << "," << c.long1 << " to " << c.lat2 << "," << c.long2);
    // Checked in both directions, to a millimetre. Across the date line the longitudes differ by
    // 359 degrees, yet the result must be that of 1 degree.
    EXPECT_NEAR(static_cast<double>(GreatCircleDistanceKm(c.lat1, c.long1, c.lat2, c.long2)), static_cast<double>(c.km),
                1e-6);
    EXPECT_NEAR(static_cast<double>(GreatCircleDistanceKm(c.lat2, c.long2, c.lat1, c.long1)), static_cast<double>(c.km),
                1e-6);
  }
  // Whatever keeps the argument of asin in range must let NaN through and not turn it into a
  // distance.
  EXPECT_TRUE(std::isnan(GreatCircleDistanceKm(std::numeric_limits<long double>::infinity(), 0, 0, 0)));
  EXPECT_TRUE(std::isnan(GreatCircleDistanceKm(0, std::numeric_limits<long double>::quiet_NaN(), 0, 0)));
}

} // namespace
} // namespace zetrovan
