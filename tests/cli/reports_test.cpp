// Tests of the companion's report texts: CSV fields, distances, UTF-8, reasons and the counts of a dry run.
#include "cli/reports.h"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace zetrovan {
namespace {

// Checks the report helpers against literal expected results. Most tests loop over a local table
// of cases, and SCOPED_TRACE names the row in a failure, while EXPECT rather than ASSERT lets the
// remaining rows run. The text helpers are called directly with plain values. The last two tests
// build their input by hand instead of loading a file: a list of looked-up cities for the counts,
// and a small database with its member lists for the distances. No state is shared between tests,
// so their order does not matter.
TEST(Reports, CsvFieldQuotesOnlyWhatWouldBreakTheLine) {
  const struct {
    std::string text;
    // The exact CSV bytes expected. A comma, a double quote, a CR or an LF puts the text in
    // quotes, and each quote inside is doubled, so a lone quote becomes four: two that enclose and
    // two that stand for the one.
    std::string field;
  } cases[] = {
      {"", ""},
      {"DALLAS", "DALLAS"},
      {"FORT WORTH", "FORT WORTH"}, // inner blanks stay bare
      {"O'NEILL", "O'NEILL"},
      {"a\tb", "a\tb"},
      {"WASHINGTON, D.C.", "\"WASHINGTON, D.C.\""},
      {"say \"hi\"", "\"say \"\"hi\"\"\""},
      {"\"", "\"\"\"\""},
      {"two\nlines", "\"two\nlines\""},
      {"cr\rhere", "\"cr\rhere\""},
      // Blanks are part of a field: a reader keeps them, quoted or not, as enrich's copies keep them.
      {" leading", " leading"},
      {"trailing ", "trailing "},
      {" ", " "},
      // A byte-order mark would be taken for the file's at its start.
      {"\xEF\xBB\xBFmark", "\"\xEF\xBB\xBFmark\""},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(CsvField(c.text), c.field);
    // The reports and enrich write fields one way.
    std::string appended;
    // Comparing the whole string also shows that the call appends the field alone, with no comma
    // before or after it.
    AppendCsvField(appended, c.text, ',');
    EXPECT_EQ(appended, c.field);
  }
}

// Empty parts are kept, not skipped: n parts give n - 1 separators, so an empty part followed by
// OK still yields ", OK".
TEST(Reports, JoinPutsTheSeparatorBetweenEachTwoParts) {
  const struct {
    std::vector<std::string> parts;
    std::string joined;
  } cases[] = {
      {{}, ""},
      {{"TX"}, "TX"},
      {{"TX", "OK"}, "TX, OK"},
      {{"TX", "OK", "NM"}, "TX, OK, NM"},
      {{"", "OK"}, ", OK"},
      {{"TX", ""}, "TX, "},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.joined);
    EXPECT_EQ(Join(c.parts, ", "), c.joined);
  }
  EXPECT_EQ(Join({"A", "B"}, "; "), "A; B");
}

// Rounds to the nearest tenth instead of cutting off: 12.34 gives 12.3 and 12.36 gives 12.4.
// Values that are not finite come out as words.
TEST(Reports, FormatKilometresGivesOneDecimalWithAPoint) {
  const struct {
    long double km;
    const char *text;
  } cases[] = {
      {0, "0.0"},
      {0.04L, "0.0"},
      {0.06L, "0.1"},
      {12.34L, "12.3"},
      {12.36L, "12.4"},
      {20015.086L, "20015.1"}, // half the earth's circumference
      {std::numeric_limits<long double>::quiet_NaN(), "nan"},
      {std::numeric_limits<long double>::infinity(), "inf"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(FormatKilometres(c.km), c.text);
  }
}

// The choice of encoding is made for the whole text, not byte by byte. In the mixed row C3 91
// alone would be a valid letter, but the lone D1 after it makes the text invalid, so all three
// bytes are decoded as Windows-1252 and give three characters. The overlong C0 AF is likewise
// invalid UTF-8 and becomes two characters, not a slash.
TEST(Reports, ToUtf8KeepsUtf8AndDecodesTheRestAsWindows1252) {
  const struct {
    const char *name;
    std::string text;
    std::string utf8;
  } cases[] = {
      {"ASCII", "DALLAS, TX", "DALLAS, TX"},
      {"empty", "", ""},
      {"valid UTF-8", "ESPA\xC3\x91OLA", "ESPA\xC3\x91OLA"},
      {"a Latin-1 letter", "ESPA\xD1OLA", "ESPA\xC3\x91OLA"},
      {"the euro sign", "\x80", "\xE2\x82\xAC"},
      {"curly quotes", "\x93Q\x94", "\xE2\x80\x9CQ\xE2\x80\x9D"},
      {"an unassigned byte", "\x81", "\xC2\x81"},
      {"valid and invalid mixed", "\xC3\x91\xD1", "\xC3\x83\xE2\x80\x98\xC3\x91"},
      {"an overlong form", "\xC0\xAF", "\xC3\x80\xC2\xAF"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ToUtf8(c.text), c.utf8);
  }
}

// The states appear in parentheses for kNotInThisState alone; the last row fills them in for
// kUnknownCity and expects them to be ignored.
TEST(Reports, MissReasonDescriptionNamesTheOtherStatesOnlyForThatReason) {
  const struct {
    MissReason reason;
    std::vector<std::string> otherStates;
    const char *description;
  } cases[] = {
      {MissReason::kOnlyNonStandard, {}, "only non-standard zip codes"},
      {MissReason::kUnknownState, {}, "unknown state"},
      {MissReason::kNotInThisState, {"TX"}, "not in this state (TX)"},
      {MissReason::kNotInThisState, {"OK", "TX"}, "not in this state (OK, TX)"},
      {MissReason::kUnknownCity, {}, "unknown city"},
      {MissReason::kUnknownCity, {"TX"}, "unknown city"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.description);
    MissExplanation explanation;
    explanation.Reason = c.reason;
    explanation.OtherStates = c.otherStates;
    explanation.Suggestions = {"DALLAS"}; // never part of the reason
    EXPECT_EQ(MissReasonDescription(explanation), c.description);
  }
}

TEST(Reports, CheckCountsCountsEachReasonInItsOwnLine) {
  using R = MissReason;
  // All cities point at this one record, so it is declared outside the loop to outlive them. The
  // counts therefore differ only through the outcomes set below.
  const TCityObj record;
  const struct {
    const char *name;
    std::vector<std::optional<MissReason>> cities; // none: found
    std::size_t atZero;                            // found at 0,0, after the others
    // Handed to CheckCounts as a number, not derived from the list.
    std::size_t duplicates;
    // Every line is expected even when its count is 0, in a fixed order whatever the order of the
    // cities. With seven cities, one of them found, the reasons add up to the total: 1 + 0 + 2 + 3
    // = 6 not found.
    std::string counts;
  } cases[] = {
      {"an empty list",
       {},
       0,
       0,
       "found: 0\nfound at 0,0 (suspect): 0\nnot found: 0\n  only non-standard zip codes: 0\n  unknown state: 0\n  not "
       "in this state: 0\n"
       "  unknown city: 0\nduplicates: 0\n"},
      {"all found",
       {std::nullopt, std::nullopt},
       0,
       1,
       "found: 2\nfound at 0,0 (suspect): 0\nnot found: 0\n  only non-standard zip codes: 0\n  unknown state: 0\n  not "
       "in this state: 0\n"
       "  unknown city: 0\nduplicates: 1\n"},
      {"one of each reason, last first",
       {R::kUnknownCity, R::kNotInThisState, R::kUnknownState, R::kOnlyNonStandard},
       0,
       0,
       "found: 0\nfound at 0,0 (suspect): 0\nnot found: 4\n  only non-standard zip codes: 1\n  unknown state: 1\n  not "
       "in this state: 1\n"
       "  unknown city: 1\nduplicates: 0\n"},
      {"reasons in different numbers",
       {R::kNotInThisState, std::nullopt, R::kUnknownCity, R::kNotInThisState, R::kOnlyNonStandard, R::kUnknownCity,
        R::kUnknownCity},
       0,
       3,
       "found: 1\nfound at 0,0 (suspect): 0\nnot found: 6\n  only non-standard zip codes: 1\n  unknown state: 0\n  not "
       "in this state: 2\n"
       "  unknown city: 3\nduplicates: 3\n"},
      {"found at 0,0 counted apart from found",
       {std::nullopt, R::kUnknownCity},
       2,
       0,
       "found: 1\nfound at 0,0 (suspect): 2\nnot found: 1\n  only non-standard zip codes: 0\n  unknown state: 0\n"
       "  not in this state: 0\n  unknown city: 1\nduplicates: 0\n"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<LookedUpCity> cities;
    for (const std::optional<MissReason> &miss : c.cities) {
      LookedUpCity city;
      city.Record = &record;
      // This asks whether the optional is empty, not what reason it holds, so a reason with the
      // enum value 0 would still be a miss.
      city.Found = !miss;
      if (miss)
        city.Miss.Reason = *miss;
      cities.push_back(city);
    }
    for (std::size_t i = 0; i < c.atZero; ++i) {
      LookedUpCity city;
      city.Record = &record;
      // Such a city belongs to neither of the other totals: the last row expects 1 found, 2 at 0,0
      // and 1 not found out of four cities.
      city.AtZero = true;
      cities.push_back(city);
    }
    EXPECT_EQ(CheckCounts(cities, c.duplicates), c.counts);
  }
}

TEST(Reports, ProvenanceOfEntriesCountsAndMeasuresEachGroupsMembers) {
  // Index order: ALONE, EASTWEST, NORTHSOUTH, as a load would give them.
  CityIndex index;
  const auto entry = [&](const char *city, long double lat, long double lon) { index.Add(city, "", lat, lon); };
  entry("ALONE", 42, -73);
  entry("EASTWEST", 0, 1);
  entry("NORTHSOUTH", 40.5L, -75);
  const long double inf = std::numeric_limits<long double>::infinity();
  entry("OVERFLOWN", inf, 0); // a sum that overflowed
  LoadDetails details;
  // The groups lie one after another in the order of the entries above, and each entry's
  // coordinates are the mean of its group: 0,0 and 0,2 average to EASTWEST's 0,1. The value 1e4000
  // is beyond a 64-bit double and needs a wider long double to stay finite.
  details.Members = {{42, -73}, {0, 0}, {0, 2}, {40, -75}, {41, -75}, {1e4000L, 0}, {1e4000L, 0}};
  // Entry e owns the members from its start up to the next entry's start, so four entries need
  // five values, the last being the number of members. NORTHSOUTH, entry 2, has members 3 and 4.
  details.MemberStarts = {0, 1, 3, 5, 7};
  ZipDatabase database(KeyOrder("en_US"), std::move(index), std::move(details));
  const std::vector<CityProvenance> provenances = ProvenanceOfEntries(database);
  // ASSERT, because the lines below index up to element 3.
  ASSERT_EQ(provenances.size(), 4u);
  // Half a degree of a meridian from the mean 40.5 is R * pi / 360; one
  // degree of the equator is R * pi / 180.
  const double pi = 3.14159265358979323846;
  EXPECT_EQ(provenances[0].ZipCount, 1u);
  // A single member is its own mean, so the distance is exactly 0 and needs no tolerance.
  EXPECT_EQ(provenances[0].MaxDistanceKm, 0.0L);
  EXPECT_EQ(provenances[1].ZipCount, 2u);
  EXPECT_NEAR(static_cast<double>(provenances[1].MaxDistanceKm), 6371.0088 * pi / 180, 1e-9); // 111.195 km
  EXPECT_EQ(provenances[2].ZipCount, 2u);
  EXPECT_NEAR(static_cast<double>(provenances[2].MaxDistanceKm), 6371.0088 * pi / 360, 1e-9); // 55.597 km
  EXPECT_EQ(provenances[3].ZipCount, 2u);
  // NaN equals nothing, itself included, so isnan is needed. A maximum updated only by a plain
  // greater-than test would never take a NaN and would report 0 here.
  EXPECT_TRUE(std::isnan(provenances[3].MaxDistanceKm));

  // Without members (not asked for) every count is 0.
  database.ReleaseMembers();
  // This check has to come last, since the expectations above need the members that the release
  // drops.
  for (const CityProvenance &provenance : ProvenanceOfEntries(database))
    EXPECT_EQ(provenance.ZipCount, 0u);
}

} // namespace
} // namespace zetrovan
