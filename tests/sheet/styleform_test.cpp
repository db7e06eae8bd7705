// Tests of the style form of city names and of matching by style against the bundled database.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "sheet/citymatcher.h"
#include "sheet/styleform.h"
#include "textio/linereader.h"
#include "zipdb/zipdatabase.h"

namespace zetrovan {
namespace {

// Checks three layers that build on each other: MakeStyleForm reduces a city name to a compact
// uppercase form and lists the rules it used, DescribeStyleMatch turns two such results into one
// text, and CityMatcher in style mode finds index entries that way. The first two tests run on
// literal tables and need no data. The last takes its index from a database that the fixture loads
// once for the suite, and puts each query to two matchers that differ only in their mode.
TEST(StyleForm, FoldsCaseAccentsPunctuationBlanksAndLeadingWords) {
  struct Case {
    const char *city;
    const char *form;
    // Compared as a whole vector, so an extra, missing or reordered rule fails. Folding case and
    // dropping blanks add no entry: "ST LOUIS" loses its blank but lists only "ST → SAINT".
    std::vector<std::string> rules;
  } const cases[] = {
      {"St. Louis", "SAINTLOUIS", {"St. → SAINT"}},
      {"ST LOUIS", "SAINTLOUIS", {"ST → SAINT"}},
      {"Saint  Louis", "SAINTLOUIS", {}},
      {"Ste. Genevieve", "SAINTEGENEVIEVE", {"Ste. → SAINTE"}},
      {"Ft Lauderdale", "FORTLAUDERDALE", {"Ft → FORT"}},
      {"Mt. Vernon", "MOUNTVERNON", {"Mt. → MOUNT"}},
      {"Pt Allen", "PORTALLEN", {"Pt → PORT"}},
      {"Winston-Salem", "WINSTONSALEM", {"- ignored"}},
      {"Coeur d'Alene", "COEURDALENE", {"' ignored"}},
      {"Lee\xE2\x80\x99s Summit", "LEESSUMMIT", {"' ignored"}},
      {"McLean", "MCLEAN", {}},
      {"MC LEAN", "MCLEAN", {}},
      {"Ca\xC3\xB1on City", "CANONCITY", {"accents folded"}},
      {"Ca\xF1on City", "CANONCITY", {"accents folded"}}, // Windows-1252
      {"St. Paul. Park", "SAINTPAULPARK", {"St. → SAINT", ". ignored"}},
      // Only a leading whole word that other words follow is written out.
      {"Stanton", "STANTON", {}},
      {"St", "ST", {}},
      {"East St Louis", "EASTSTLOUIS", {}},
      {" \t", "", {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.city);
    const StyleForm style = MakeStyleForm(c.city);
    EXPECT_EQ(style.Form, c.form);
    EXPECT_EQ(style.Rules, c.rules);
    // Feeds the form back in as if it were a name. A form has no blanks left to mark off a leading
    // word, so SAINTLOUIS must come back unchanged, and so must the lone ST.
    EXPECT_EQ(MakeStyleForm(style.Form).Form, style.Form) << "not idempotent";
  }
}

TEST(StyleForm, DescribesWhatDifferedBetweenTheTwoNames) {
  struct Case {
    // A rule used on either side is described, so "ST → SAINT" shows up though it comes from the
    // indexed name. Blanks are named here although Rules omits them. Case is named only when
    // nothing else differs: McLean against MC LEAN gives just "blanks ignored".
    const char *typed, *indexed, *description;
  } const cases[] = {
      {"St. Louis", "SAINT LOUIS", "St. → SAINT"}, {"Saint Louis", "ST LOUIS", "ST → SAINT"},
      {"McLean", "MC LEAN", "blanks ignored"},     {"Coeur d'Alene", "COEUR D ALENE", "' ignored, blanks ignored"},
      {"laporte", "LAPORTE", "case ignored"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.typed);
    EXPECT_EQ(DescribeStyleMatch(MakeStyleForm(c.typed), MakeStyleForm(c.indexed)), c.description);
  }
}

// Fills the progress argument of LoadZipDatabase; the reports are dropped because the tests look
// only at the loaded result.
class NoProgress : public ProgressSink {
public:
  void Report(int) override {}
};

class BundledDatabase : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    LineReader file(ZETROVAN_BUNDLED_DB);
    NoProgress progress;
    database_ = std::make_unique<ZipDatabase>(LoadZipDatabase(file, KeyOrder("en_US"), progress));
  }
  static void TearDownTestSuite() { database_.reset(); }
  // Static because gtest builds a new fixture object for each test while the suite's set-up and
  // tear-down are static functions. It is null before the first and after the second.
  static inline std::unique_ptr<ZipDatabase> database_;
};

TEST_F(BundledDatabase, StyleMatchesNamesAsPeopleWriteThemAndNothingElse) {
  const CityIndex &index_ = database_->Index();
  const CityMatcher style(index_, database_->Order(), nullptr, MatchMode::kStyle);
  const CityMatcher exact(index_, database_->Order(), nullptr, MatchMode::kExact);
  struct Case {
    const char *city, *state;
    MatchStatus status;
    const char *matched; // the index's city, when found
  } const cases[] = {
      {"St. Louis", "MO", MatchStatus::kFoundByStyle, "SAINT LOUIS"},
      {"ST LOUIS", "mo", MatchStatus::kFoundByStyle, "SAINT LOUIS"},
      {"Winston-Salem", "NC", MatchStatus::kFoundByStyle, "WINSTON SALEM"},
      {"Coeur d'Alene", "ID", MatchStatus::kFoundByStyle, "COEUR D ALENE"},
      {"McLean", "VA", MatchStatus::kFoundByStyle, "MC LEAN"},
      {"Lee's Summit", "MO", MatchStatus::kFoundByStyle, "LEES SUMMIT"},
      {"Ca\xC3\xB1on City", "CO", MatchStatus::kFoundByStyle, "CANON CITY"},
      {"Ft Lauderdale", "FL", MatchStatus::kFoundByStyle, "FORT LAUDERDALE"},
      {"St Albans", "VT", MatchStatus::kFoundByStyle, "SAINT ALBANS"},
      // Exact matches stay exact.
      {"Stanton", "TX", MatchStatus::kFound, "STANTON"},
      {"saint louis", "MO", MatchStatus::kFound, "SAINT LOUIS"},
      // No rule makes these another city.
      {"St Anton", "TX", MatchStatus::kNotFound, nullptr},
      {"Burien", "WA", MatchStatus::kNotFound, nullptr},
      {"St. Louis", "IL", MatchStatus::kNotFound, nullptr},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.city) + ", " + c.state);
    const CityMatch match = style.Match(c.city, c.state);
    EXPECT_EQ(match.Status, c.status);
    if (c.matched != nullptr) {
      // An ASSERT, since the next line dereferences the optional. A failure here leaves the whole
      // test, so later cases do not run.
      ASSERT_TRUE(match.IndexPosition.has_value());
      EXPECT_EQ(index_[*match.IndexPosition].City(), c.matched);
    } else {
      EXPECT_FALSE(match.IndexPosition.has_value());
    }
    // Without the option nothing is found by style.
    const CityMatch plain = exact.Match(c.city, c.state);
    // Rows found by style must be missed by the exact matcher; the others must have the same
    // status in both, such as kFound for "saint louis" in MO.
    EXPECT_EQ(plain.Status, c.status == MatchStatus::kFoundByStyle ? MatchStatus::kNotFound : c.status);
  }
  EXPECT_EQ(style.Match("St. Louis", "MO").Detail, "St. → SAINT");
  // A miss keeps the explainer's reason; its suggestions are never applied.
  const CityMatch burien = style.Match("Burien", "WA");
  // A search backwards from position 0 can match only at the start, so the result 0 means that
  // Detail begins with this text. What follows it is left open.
  EXPECT_EQ(burien.Detail.rfind("unknown city", 0), 0u) << burien.Detail;
}

} // namespace
} // namespace zetrovan
