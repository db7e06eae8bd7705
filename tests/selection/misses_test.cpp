// Tests of the normalised city names, their edit distance and the explanation of misses.
#include <algorithm>
#include <cstdint>
#include <gtest/gtest.h>
#include <thread>

#include "model/text.h"
#include "selection/citylist.h"
#include "selection/cityname.h"
#include "selection/misses.h"
#include "support/editdistance.h"
#include "support/records.h"
#include "zipdb/zipdatabase.h"

namespace zetrovan {
namespace {

using testing::City;
using testing::FullEditDistance;
using testing::MakeIndex;

// Checks three layers that build on each other: normalised names, a bounded edit distance over
// such names, and the explanations of cities that an index does not hold. The first two are tested
// with plain tables. The explainer is fed either a database loaded with its details from a CSV
// file, or a small index sorted in memory. For tables of misses, a shared helper first proves that
// the city is absent from the index, then compares reason, other states and suggestions.
const std::string kData = ZETROVAN_TEST_DATA;

// Expected names are char32_t strings, so one element is one code point whatever the input
// encoding. In the Montreal case the literal is split after \xa9, because a hex escape would
// otherwise swallow the following "a". The byte \xd1 before "O" cannot start a valid UTF-8
// sequence, which is why that row is read as Windows-1252.
TEST(NormalizeCityName, FoldsCaseAccentsDotsBlanksAndAbbreviations) {
  const struct {
    const char *city;
    const char32_t *normalised;
  } cases[] = {
      {"St. Louis", U"saint louis"},
      {"  SAINT   LOUIS ", U"saint louis"},
      {"St.Louis", U"saint louis"}, // a dot ends a word
      {"Ste Genevieve", U"sainte genevieve"},
      {"Mt. Vernon", U"mount vernon"},
      {"Ft Worth", U"fort worth"},
      {"FORTST", U"fortst"}, // only whole words are written out
      {"Washington St", U"washington saint"},
      {"Montr\xc3\xa9"
       "al",
       U"montreal"},                    // UTF-8
      {"CA\xd1ON CITY", U"canon city"}, // Windows-1252
      {"Ca\xc3\xb1on\tCity", U"canon city"},
      {"O'Neill", U"o'neill"},
      {"", U""},
      {" . ", U""},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.city);
    EXPECT_EQ(NormalizeCityName(c.city), c.normalised);
  }
}

TEST(EditDistance, CountsInsertionsDeletionsAndSubstitutionsUpToTheLimit) {
  const struct {
    const char32_t *a, *b;
    std::size_t limit, distance;
  } cases[] = {
      {U"dallas", U"dallas", 3, 0},
      {U"dalas", U"dallas", 3, 1},
      {U"dallas", U"dalas", 3, 1},
      {U"dallas", U"dellas", 3, 1},
      {U"kitten", U"sitting", 3, 3},
      {U"", U"abc", 3, 3},
      {U"abc", U"", 3, 3},
      {U"flaw", U"lawn", 3, 2},
      {U"ab", U"ba", 3, 2},
      {U"kitten", U"sitting", 2, 3}, // over the limit: any value above it
      {U"a", U"abcdef", 2, 3},       // lengths alone exceed the limit
      {U"saint louis", U"saint louisville", 5, 5},
      // Paths that leave the diagonal as far as the limit allows, and one step further.
      {U"abcdefghij", U"bcdefghija", 2, 2},
      {U"abcdefghij", U"bcdefghija", 1, 2},
      {U"aaaaaaaaab", U"baaaaaaaaa", 2, 2},
      {U"xxabcdefgh", U"abcdefghyy", 4, 4},
      {U"xxabcdefgh", U"abcdefghyy", 3, 4},
      {U"xxxabcdefg", U"abcdefg", 3, 3},
      {U"abcdefg", U"xxxabcdefg", 2, 3},
      {U"abc", U"xyz", 100, 3},
      {U"", U"", 0, 0},
      {U"a", U"b", 0, 1},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(::testing::Message() << c.limit);
    const std::size_t distance = EditDistance(c.a, c.b, c.limit);
    if (c.distance > c.limit)
      EXPECT_GT(distance, c.limit);
    else
      EXPECT_EQ(distance, c.distance);
  }
  EXPECT_EQ(SimilarityLimit(3), 2u);
  EXPECT_EQ(SimilarityLimit(11), 3u);
}

// Loads a database together with the details on non-standard keys, which the explainer needs to
// answer kOnlyNonStandard. The loader wants a progress sink, and this one drops the reports.
ZipDatabase LoadWithNonStandardKeys(const std::string &path) {
  class NoProgress : public ProgressSink {
    void Report(int) override {}
  } progress;
  LoadOptions options;
  options.WantNonStandardKeys = true;
  LineReader file(path);
  return LoadZipDatabase(file, KeyOrder("en_US"), progress, options);
}

struct LoadedDatabase {
  ZipDatabase loaded;
  const KeyOrder &order = loaded.Order();
  const CityIndex &index = loaded.Index();
  const CompleteList &list = loaded.List();
  const LoadDetails &details = loaded.Details();

  explicit LoadedDatabase(const std::string &path) : loaded(LoadWithNonStandardKeys(path)) {}
};

// Both lists are compared as whole vectors, so their order counts: other states as the explainer
// lists them, suggestions from the closest on.
struct MissCase {
  const char *city, *state;
  MissReason reason;
  std::vector<std::string> otherStates;
  std::vector<std::string> suggestions;
};

/// With `firstOnly`, only the first suggestion is compared.
void ExpectExplanations(const LoadedDatabase &database, const std::vector<MissCase> &cases, bool firstOnly = false) {
  // One explainer answers the whole table, so later rows also run after earlier questions such as
  // "Dallas, OK" before "dallas, ok".
  const MissExplainer explainer(database.index, database.order, &database.details);
  for (const MissCase &c : cases) {
    SCOPED_TRACE(std::string(c.city) + "," + c.state);
    const TCityObj city = City(c.city, c.state);
    // The table may hold only misses. A failure here leaves this helper at once, so the remaining
    // rows are not checked.
    ASSERT_EQ(FindCity(database.index, database.order, CityKey(city.City, city.StateId)), nullptr);
    const MissExplanation explanation = explainer.Explain(city);
    EXPECT_EQ(MissReasonText(explanation.Reason), MissReasonText(c.reason));
    EXPECT_EQ(explanation.OtherStates, c.otherStates);
    // A row that expects no suggestions is compared in full even with `firstOnly`, so an
    // unexpected suggestion still fails it.
    if (firstOnly && !c.suggestions.empty()) {
      // Must be an ASSERT: calling front() on an empty vector is undefined.
      ASSERT_FALSE(explanation.Suggestions.empty());
      EXPECT_EQ(explanation.Suggestions.front(), c.suggestions.front());
    } else {
      EXPECT_EQ(explanation.Suggestions, c.suggestions);
    }
  }
}

/// splitmix64, for names that are the same on every run.
std::uint64_t NextRandom(std::uint64_t &state) {
  std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

TEST(EditDistanceLowerBound, NeverExceedsTheDistanceAndSeesLengthsAndLetters) {
  const struct {
    const char32_t *a, *b;
    std::size_t bound;
  } cases[] = {
      {U"dallas", U"dallas", 0},
      {U"dallas", U"dalas", 1},   // the lengths
      {U"abc", U"xyz", 3},        // no letter in common
      {U"ab", U"ba", 0},          // the same letters: distance 2, nothing to see
      {U"aab", U"abb", 1},        // counts, not only sets
      {U"kitten", U"sitting", 3}, // k, e against s, i, g: here the distance itself
      {U"", U"abcd", 4},          //
      {U"a", U"\u00e9", 1},       // a different character in another class
      {U"q", U"\u0111", 0},       // q (0x71) and \u0111 share a class: too close to tell
      {U"saint louis", U"saint lous", 1},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(::testing::Message() << "case " << (&c - cases));
    EXPECT_EQ(EditDistanceLowerBound(SketchOf(c.a), SketchOf(c.b)), c.bound);
    EXPECT_EQ(EditDistanceLowerBound(SketchOf(c.b), SketchOf(c.a)), c.bound);
    EXPECT_LE(c.bound, FullEditDistance(c.a, c.b));
  }
  // Names of a small alphabet, where letters repeat and collide, and one
  // longer than 255 of a letter, where the counts stop.
  std::uint64_t random = 7;
  std::vector<std::u32string> names = {std::u32string(300, U'a'), std::u32string(260, U'a') + U"b"};
  for (int n = 0; n < 300; ++n) {
    std::u32string name(NextRandom(random) % 9, U' ');
    for (char32_t &c : name)
      c = U"abcA \u0101\u00e9q"[NextRandom(random) % 8];
    names.push_back(name);
  }
  for (std::size_t i = 0; i < names.size(); ++i)
    for (std::size_t j = i; j < names.size(); j += 7)
      ASSERT_LE(EditDistanceLowerBound(SketchOf(names[i]), SketchOf(names[j])), FullEditDistance(names[i], names[j]))
          << i << " " << j;
}

// Lookup goes by the spelling as given, so "St. Louis" misses although its normalised name equals
// that of SAINT LOUIS, which is then suggested at distance 0. An unknown state outweighs the rest:
// Dallas in OK lists GA and TX, but Dallas in ZZ lists no other states.
TEST(MissExplainer, ReasonsAndSuggestionsOnASmallDatabase) {
  const LoadedDatabase database(kData + "/misses-db.csv");
  ExpectExplanations(database, {
                                   {"St. Louis", "MO", MissReason::kUnknownCity, {}, {"SAINT LOUIS"}},
                                   {"Kansas Cty", "mo", MissReason::kUnknownCity, {}, {"KANSAS CITY"}},
                                   // Only names within a third of the length (at least 2) are offered.
                                   {"Springfield", "MO", MissReason::kUnknownCity, {}, {}},
                                   {"Dallas", "OK", MissReason::kNotInThisState, {"GA", "TX"}, {}},
                                   {"dallas", "ok", MissReason::kNotInThisState, {"GA", "TX"}, {}},
                                   {"Ft Worth", "TX", MissReason::kUnknownCity, {}, {"FORT WORTH"}},
                                   {"Dalas", "TX", MissReason::kUnknownCity, {}, {"DALLAS"}},
                                   {"Boxville", "AK", MissReason::kOnlyNonStandard, {}, {}},
                                   // A line whose latitude is no number does not count as a line for the city.
                                   {"Junktown", "AK", MissReason::kUnknownCity, {}, {}},
                                   {"Dallas", "ZZ", MissReason::kUnknownState, {}, {}},
                                   {"Boxville", "NY", MissReason::kUnknownState, {}, {}},
                               });
}

// For "abcd" four names in KS are at distance 1, so the cap of three drops XBCD, the last of them
// in key order. ABCE and Abce have different keys and thus take two places, though they normalise
// to the same name.
TEST(MissExplainer, SuggestsAtMostThreeClosestFirstTiesInKeyOrder) {
  const KeyOrder order("en_US");
  const CityIndex index = MakeIndex({City("XBCD", "KS"), City("ABXY", "KS"), City("ABCE", "KS"), City("ABCDE", "KS"),
                                     City("ZZZZ", "KS"), City("ABCD", "NE"), City("ABC", "IA"), City("Abce", "KS")},
                                    order);
  const MissExplainer explainer(index, order);
  // Distance 1: ABCDE, ABCE (and Abce, the same normalised name), XBCD; ABXY is 2, ZZZZ 4.
  EXPECT_EQ(explainer.Explain(City("abcd", "KS")).Suggestions, (std::vector<std::string>{"ABCDE", "ABCE", "Abce"}));
  const MissExplanation closestFirst = explainer.Explain(City("ABYY", "KS"));
  // ABXY is 1 away, ABCE and Abce 2, ABCDE and XBCD 3: over the limit for four letters.
  EXPECT_EQ(closestFirst.Suggestions, (std::vector<std::string>{"ABXY", "ABCE", "Abce"}));
  // ABCE and Abce are 1 away. ABCDE, ABXY and XBCD are all 2 away, just within the limit for three
  // letters, and key order gives the last place to ABCDE.
  EXPECT_EQ(explainer.Explain(City("ABC", "KS")).Suggestions, (std::vector<std::string>{"ABCE", "Abce", "ABCDE"}));
  // Only the state asked for is searched; ABCD lives in NE.
  const MissExplanation elsewhere = explainer.Explain(City("ABCD", "KS"));
  // Finding the name in another state does not suppress the suggestions from the state asked for.
  EXPECT_EQ(elsewhere.Reason, MissReason::kNotInThisState);
  EXPECT_EQ(elsewhere.OtherStates, std::vector<std::string>{"NE"});
  EXPECT_EQ(elsewhere.Suggestions, (std::vector<std::string>{"ABCDE", "ABCE", "Abce"}));
  // Without the load's details a city of other types only is just unknown.
  const LoadedDatabase database(kData + "/misses-db.csv");
  const MissExplainer withoutDetails(database.index, database.order);
  EXPECT_EQ(withoutDetails.Explain(City("BOXVILLE", "AK")).Reason, MissReason::kUnknownCity);
}

/// The explanation of `city` found by looking at every entry of `index`,
/// with no table: what the explainer's tables and filters must not change.
MissExplanation ByPlainScan(const CityIndex &index, const KeyOrder &order, const TCityObj &city) {
  const auto sortKey = [&](std::string_view text) {
    std::string key;
    order.SortKey(Trim(text), key);
    return key;
  };
  MissExplanation expected;
  const std::string state = sortKey(city.StateId);
  if (std::none_of(index.begin(), index.end(),
                   [&](const CityIndexEntry &entry) { return sortKey(entry.StateId()) == state; })) {
    expected.Reason = MissReason::kUnknownState;
    return expected;
  }
  for (const CityIndexEntry &entry : index) {
    const std::string other(entry.StateId());
    if (sortKey(entry.City()) == sortKey(city.City) && sortKey(other) != state &&
        std::find(expected.OtherStates.begin(), expected.OtherStates.end(), other) == expected.OtherStates.end())
      expected.OtherStates.push_back(other);
  }
  if (!expected.OtherStates.empty())
    expected.Reason = MissReason::kNotInThisState;
  const std::u32string wanted = NormalizeCityName(city.City);
  std::vector<std::pair<std::size_t, std::string>> scored; // index order within a distance
  for (const CityIndexEntry &entry : index) {
    const std::size_t distance = FullEditDistance(wanted, NormalizeCityName(entry.City()));
    if (sortKey(entry.StateId()) == state && distance <= SimilarityLimit(wanted.size()))
      scored.emplace_back(distance, std::string(entry.City()));
  }
  std::stable_sort(scored.begin(), scored.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
  for (const auto &[distance, suggestion] : scored)
    if (expected.Suggestions.size() < MissExplainer::kMaxSuggestions &&
        std::find(expected.Suggestions.begin(), expected.Suggestions.end(), suggestion) == expected.Suggestions.end())
      expected.Suggestions.push_back(suggestion);
  return expected;
}

TEST(MissExplainer, GivesWhatAPlainScanGivesOnManySimilarNames) {
  // Names of few letters in three states, spelt in several ways (case,
  // blanks, the same name twice in a state), so that many lie within the
  // limit of each other and the filters must sort them as the distances do.
  const KeyOrder order("en_US");
  std::uint64_t random = 11;
  const auto name = [&](std::size_t length) {
    std::string text;
    for (std::size_t i = 0; i < length; ++i)
      text += "ABEORST"[NextRandom(random) % 7];
    return text;
  };
  const std::vector<std::string> states = {"KS", "NE", "ks"};
  std::vector<TCityObj> cities;
  for (int n = 0; n < 400; ++n)
    cities.push_back(City(name(3 + NextRandom(random) % 8), states[NextRandom(random) % 2]));
  cities.push_back(City("St Boats", "KS"));
  cities.push_back(City("Boats", "ks"));
  cities.push_back(City("boats", "KS"));
  const CityIndex index = MakeIndex(cities, order);

  // Misses: the names with a letter changed, dropped or added, in each state
  // and in one the index does not have, and names of no city at all.
  std::vector<TCityObj> misses;
  for (std::size_t i = 0; i < cities.size(); i += 3) {
    std::string city = cities[i].City;
    const std::size_t at = NextRandom(random) % city.size();
    switch (i % 4) {
    case 0:
      city[at] = 'T';
      break;
    case 1:
      city.erase(at, 1);
      break;
    case 2:
      city.insert(at, "E");
      break;
    default:
      break; // the name itself, perhaps in another state
    }
    misses.push_back(City(city, i % 9 == 0 ? "IA" : states[i % 3]));
  }
  misses.push_back(City("Saint Boats", "KS"));
  misses.push_back(City("  BOATS ", "KS"));
  misses.push_back(City("", "NE"));
  misses.push_back(City("QQQQQQQQQQQQ", "NE"));

  const MissExplainer explainer(index, order);
  std::size_t suggested = 0;
  for (const TCityObj &city : misses) {
    SCOPED_TRACE("[" + city.City + "],[" + city.StateId + "]");
    const MissExplanation want = ByPlainScan(index, order, city);
    const MissExplanation got = explainer.Explain(city);
    EXPECT_EQ(MissReasonText(got.Reason), MissReasonText(want.Reason));
    EXPECT_EQ(got.OtherStates, want.OtherStates);
    EXPECT_EQ(got.Suggestions, want.Suggestions);
    suggested += want.Suggestions.size() == MissExplainer::kMaxSuggestions;
  }
  // The fixture is one where lists fill up, so that ties and bounds matter.
  EXPECT_GT(suggested, misses.size() / 5);

  // On several threads at once, each with its own order and the tables made
  // by whichever thread first needs them: the same answers.
  const MissExplainer shared(index, order);
  std::vector<std::vector<MissExplanation>> answers(4);
  std::vector<std::thread> threads;
  for (std::size_t t = 0; t < answers.size(); ++t)
    threads.emplace_back([&, t] {
      const KeyOrder own = order.Clone();
      for (const TCityObj &city : misses)
        answers[t].push_back(shared.Explain(city, own));
    });
  for (std::thread &thread : threads)
    thread.join();
  for (const std::vector<MissExplanation> &answer : answers) {
    ASSERT_EQ(answer.size(), misses.size());
    for (std::size_t i = 0; i < misses.size(); ++i) {
      const MissExplanation want = explainer.Explain(misses[i]);
      EXPECT_EQ(MissReasonText(answer[i].Reason), MissReasonText(want.Reason)) << i;
      EXPECT_EQ(answer[i].OtherStates, want.OtherStates) << i;
      EXPECT_EQ(answer[i].Suggestions, want.Suggestions) << i;
    }
  }
}

TEST(MissExplainer, TablesMadeOnSeveralThreadsGiveTheSameExplanations) {
  // Enough cities for the table by name to be cut into several shards and
  // each state's candidates into several runs made apart; each
  // name in two or three states, spelt differently in each, so that groups
  // hold spellings that compare equal and the states' order counts.
  const KeyOrder order("en_US");
  const std::vector<std::string> states = {"KS", "NE", "IA", "MO", "OK", "CO"};
  std::vector<TCityObj> cities;
  for (int k = 0; k < 20000; ++k) {
    const std::string number = std::to_string(k);
    cities.push_back(City("Town " + number, states[k % 6]));
    cities.push_back(City("TOWN " + number, states[(k + 1) % 6]));
    if (k % 5 == 0)
      cities.push_back(City(" town  " + number + " ", states[(k + 3) % 6]));
  }
  const CityIndex index = MakeIndex(cities, order);
  std::vector<TCityObj> misses;
  for (int k = 0; k < 20000; k += 97)
    misses.push_back(City("Town " + std::to_string(k), states[(k + 2) % 6]));
  misses.push_back(City("Town 20000", "KS"));
  misses.push_back(City("Town 7", "WY"));

  const MissExplainer onOneThread(index, order);
  const MissExplainer prepared(index, order);
  prepared.PrepareForMisses(misses, 8);
  std::size_t inOtherStates = 0;
  for (std::size_t i = 0; i < misses.size(); ++i) {
    const TCityObj &city = misses[i];
    SCOPED_TRACE("[" + city.City + "],[" + city.StateId + "]");
    const MissExplanation want = onOneThread.Explain(city);
    const MissExplanation got = prepared.Explain(city, order);
    EXPECT_EQ(MissReasonText(got.Reason), MissReasonText(want.Reason));
    EXPECT_EQ(got.OtherStates, want.OtherStates);
    EXPECT_EQ(got.Suggestions, want.Suggestions);
    inOtherStates += want.OtherStates.size() >= 2;
    if (i % 40 == 0) {
      // And both what looking at every entry gives.
      const MissExplanation scanned = ByPlainScan(index, order, city);
      EXPECT_EQ(MissReasonText(got.Reason), MissReasonText(scanned.Reason));
      EXPECT_EQ(got.OtherStates, scanned.OtherStates);
    }
  }
  EXPECT_GT(inOtherStates, misses.size() / 2);
}

// Only the first suggestion is pinned here, since the ones after it depend on what else the large
// database holds.
TEST(MissExplainer, TheBundledDatabase) {
  const LoadedDatabase database(ZETROVAN_BUNDLED_DB);
  ExpectExplanations(database,
                     {
                         {"St. Louis", "MO", MissReason::kUnknownCity, {}, {"SAINT LOUIS"}},
                         {"Ft Worth", "TX", MissReason::kUnknownCity, {}, {"FORT WORTH"}},
                         {"Mt Vernon", "NY", MissReason::kUnknownCity, {}, {"MOUNT VERNON"}},
                         {"Dalas", "TX", MissReason::kUnknownCity, {}, {"DALLAS"}},
                         {"Montr\xc3\xa9"
                          "al",
                          "QC",
                          MissReason::kUnknownState,
                          {},
                          {}},
                     },
                     /*firstOnly=*/true);
  const MissExplainer explainer(database.index, database.order, &database.details);
  const MissExplanation dallas = explainer.Explain(City("Dallas", "OK"));
  EXPECT_EQ(dallas.Reason, MissReason::kNotInThisState);
  // Looks for TX alone instead of comparing the list, because further states may have a Dallas
  // too.
  EXPECT_NE(std::find(dallas.OtherStates.begin(), dallas.OtherStates.end(), "TX"), dallas.OtherStates.end());
}

// The limit applies to the name asked for, not to the names offered: the 65-byte name in the index
// is still suggested for a 64-byte question. That question is 1 away from `longest` (Z for A) and
// 2 from `tooLong` (one more letter to insert), which fixes the order.
TEST(MissExplainer, NamesOverTheLengthLimitGetNoSuggestions) {
  const KeyOrder order("en_US");
  // Names of 64 and 65 bytes, and their twins with the last letter changed.
  const std::string longest = std::string(60, 'L') + "WXYZ";
  const std::string tooLong = longest + "Q";
  const CityIndex index = MakeIndex({City(longest, "KS"), City(tooLong, "KS"), City(tooLong, "NE")}, order);
  const MissExplainer explainer(index, order);
  EXPECT_EQ(explainer.Explain(City(longest.substr(0, 63) + "A", "KS")).Suggestions,
            (std::vector<std::string>{longest, tooLong}));
  // Blanks at either end do not count.
  EXPECT_EQ(explainer.Explain(City("  " + longest.substr(0, 63) + "A ", "KS")).Suggestions,
            (std::vector<std::string>{longest, tooLong}));
  // This question is `longest` plus "A", only 1 away from both KS names, so its length alone
  // leaves the suggestions empty.
  const MissExplanation over = explainer.Explain(City(tooLong.substr(0, 64) + "A", "KS"));
  EXPECT_EQ(over.Reason, MissReason::kUnknownCity);
  EXPECT_TRUE(over.Suggestions.empty());
  // The reason is still found.
  const MissExplanation elsewhere = explainer.Explain(City(tooLong, "IA"));
  // The index has cities in KS and NE only, so IA is an unknown state even though the very same
  // name exists elsewhere.
  EXPECT_EQ(elsewhere.Reason, MissReason::kUnknownState);
  // NE is a known state and no state has this name, hence kUnknownCity.
  const MissExplanation otherState = explainer.Explain(City(std::string(6000, 'L'), "NE"));
  EXPECT_EQ(otherState.Reason, MissReason::kUnknownCity);
  EXPECT_TRUE(otherState.Suggestions.empty());
}

TEST(MissExplainer, AMissExplainedAgainGetsTheSameExplanation) {
  // Cities that differ only in ways a careless cache key would lose: letter
  // case, blanks, the border between city and state, the state alone.
  const LoadedDatabase database(kData + "/misses-db.csv");
  const std::vector<TCityObj> cities = {
      City("St. Louis", "MO"),  City("st. louis", "MO"),
      City("St. Louis ", "MO"), City("Dalas", "TX"),
      City("Dalas", "T"),       City("DalasT", "X"),
      City("Dallas", "OK"),     City("Dallas", "ok"),
      City("Dallas", "ZZ"),     City("Boxville", "AK"),
      City("Boxville", "NY"),   City("Kansas Cty", "mo"),
      City("Kansas Cty", "MO"), City("", ""),
      City("Dalas", ""),
  };
  const MissExplainer cached(database.index, database.order, &database.details);
  for (int round = 0; round < 3; ++round) {
    for (const TCityObj &city : cities) {
      SCOPED_TRACE(::testing::Message() << "round " << round << ": [" << city.City << "],[" << city.StateId << "]");
      const MissExplanation got = cached.Explain(city);
      const MissExplanation fresh = MissExplainer(database.index, database.order, &database.details).Explain(city);
      EXPECT_EQ(MissReasonText(got.Reason), MissReasonText(fresh.Reason));
      EXPECT_EQ(got.OtherStates, fresh.OtherStates);
      EXPECT_EQ(got.Suggestions, fresh.Suggestions);
    }
  }
}

} // namespace
} // namespace zetrovan
