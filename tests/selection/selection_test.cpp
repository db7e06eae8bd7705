// Tests of the selected list, the city list reader and the coordinates file.
#include <algorithm>
#include <cctype>
#include <gtest/gtest.h>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "selection/citylist.h"
#include "selection/coordinatesfile.h"
#include "selection/selectedlist.h"
#include "support/expectfileerror.h"
#include "support/faultyfileops.h"
#include "support/records.h"
#include "support/tempdir.h"
#include "textio/fileerror.h"
#include "textio/linereader.h"
#include "zipdb/zipdatabase.h"

namespace zetrovan {
namespace {

using testing::City;
using testing::MakeIndex;
using testing::ReadAll;
using testing::TempDir;

TEST(SelectedList, LinesShowCityStateAndCoordinates) {
  EXPECT_EQ(SelectedLine(City("HOLTSVILLE", "NY", 40.8154L, -73.0451L)), "HOLTSVILLE NY Lat: 40.815, Long:-73.045");
  // A one-letter state is padded to two characters, which gives the two blanks between X and Y.
  EXPECT_EQ(SelectedLine(City("X", "Y", 0, 0)), "X  Y Lat:  0.000, Long:  0.000");
  // -176.650 takes eight characters: the width is a minimum, so the line grows and no digit is
  // cut.
  EXPECT_EQ(SelectedLine(City("FAR", "AK", 51.5L, -176.6501L)), "FAR AK Lat: 51.500, Long:-176.650");
}

// The line is formatted when the entry is appended and stays as it was, while the record takes the
// new values. After an update the two differ, so code that needs current coordinates must read the
// record.
TEST(SelectedList, AddingTwiceUpdatesTheEntryButNotItsLine) {
  SelectedList list;
  const auto first = list.AddOrUpdate(City("DALLAS", "TX", 32.8L, -96.8L));
  EXPECT_TRUE(first.Appended);
  const auto second = list.AddOrUpdate(City("DALLAS", "TX", 33.0L, -97.0L));
  EXPECT_FALSE(second.Appended);
  EXPECT_EQ(second.Index, 0u);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].Record.Lat, 33.0L);
  EXPECT_EQ(list[0].Record.Long, -97.0L);
  EXPECT_EQ(list[0].Line, "DALLAS TX Lat: 32.800, Long:-96.800");
}

// AddSelectedCity appends without looking for an equal entry, whereas AddOrUpdate compares city
// and state byte for byte and changes the first match only.
TEST(SelectedList, MatchesCityAndStateCaseIncluded) {
  SelectedList list;
  list.AddSelectedCity(City("Dallas", "TX", 0, 0));
  list.AddSelectedCity(City("DALLAS", "TX", 1, 1));
  list.AddSelectedCity(City("DALLAS", "TX", 2, 2)); // duplicates from a city list are kept
  // Entry 0 differs in case and entries 1 and 2 both match, so the update goes to 1 and leaves its
  // duplicate at 2 alone.
  const auto result = list.AddOrUpdate(City("DALLAS", "TX", 5, 5));
  EXPECT_EQ(result.Index, 1u);
  EXPECT_EQ(list[0].Record.Lat, 0);
  EXPECT_EQ(list[1].Record.Lat, 5);
  EXPECT_EQ(list[2].Record.Lat, 2);
  // A state in another case is another city here, so this makes a fourth entry.
  EXPECT_TRUE(list.AddOrUpdate(City("DALLAS", "tx", 5, 5)).Appended);
  list.Remove(0);
  // A position past the end is ignored. Of the four entries only the first has gone, which leaves
  // three.
  list.Remove(99);
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].Record.City, "DALLAS");
}

// A line needs a city and a state to be accepted, and further fields are ignored. Empty fields
// count when they are quoted, and a name with an apostrophe is accepted only in quotes.
TEST(ParseCityRecord, TakesTheFirstTwoFields) {
  struct Case {
    const char *line;
    bool accepted;
    const char *city, *state;
  } const cases[] = {
      {"Dallas,TX", true, "Dallas", "TX"},
      {"Dallas, TX", true, "Dallas", "TX"},
      {"HOLTSVILLE,NY, 40.815,-73.045", true, "HOLTSVILLE", "NY"},
      {"Dallas", false, "", ""},
      {"Dallas,", false, "", ""},
      {"O'NEILL,NE", false, "", ""},
      {R"("O'NEILL","NE")", true, "O'NEILL", "NE"},
      {R"("","")", true, "", ""},
      {"", false, "", ""},
  };
  // One field list serves all the cases, so what an earlier line left in it must not show in a
  // later result.
  FieldList fields;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.line);
    // The record starts with recognisable values, because a refused line must leave it as it was.
    TCityObj record = City("untouched", "U", 1, 1);
    EXPECT_EQ(ParseCityRecord(c.line, fields, record), c.accepted);
    EXPECT_EQ(record.City, c.accepted ? c.city : "untouched");
    EXPECT_EQ(record.StateId, c.accepted ? c.state : "U");
  }
}

// FindCity returns a pointer into the index, or null when no entry compares equal. The cities are
// listed in key order here, since a bisection is meaningful only on sorted entries.
TEST(FindCity, BisectionIgnoresCase) {
  const KeyOrder order("en_US");
  const CityIndex index = MakeIndex({City("ALBANY", "NY", 1, 1), City("DALLAS", "TX", 2, 2), City("Dallas", "TX", 3, 3),
                                     City("DALLAS", "TX", 4, 4), City("ZANESVILLE", "OH", 5, 5)});
  // Three entries compare equal; the bisection meets the middle one first.
  const CityIndexEntry *found = FindCity(index, order, CityKey("dallas", "tx"));
  ASSERT_NE(found, nullptr);
  // The first probe of five entries is (0 + 4) / 2 = 2, and it already compares equal, so the
  // search ends there although entries 1 and 3 would match too.
  EXPECT_EQ(found, &index[2]);
  EXPECT_EQ(FindCity(index, order, CityKey("albany", "NY")), &index[0]);
  EXPECT_EQ(FindCity(index, order, CityKey("Zanesville", "OH")), &index[4]);
  EXPECT_EQ(FindCity(index, order, CityKey("AARON", "PA")), nullptr); // before the first entry
  EXPECT_EQ(FindCity(index, order, CityKey("ZZZ", "ZZ")), nullptr);   // after the last
  EXPECT_EQ(FindCity(CityIndex{}, order, CityKey("ALBANY", "NY")), nullptr);
  // An even count, so that the first equal entry met is not the middle one.
  const CityIndex four =
      MakeIndex({City("A", "NY", 1, 1), City("B", "NY", 2, 2), City("b", "NY", 3, 3), City("C", "NY", 4, 4)});
  // The first probe of four entries is (0 + 3) / 2 = 1, which is B itself. A search that began at
  // 2 would return b, so this pins the rounding of the midpoint.
  EXPECT_EQ(FindCity(four, order, CityKey("B", "NY")), &four[1]);
}

/// Names that sort differently by locale (accents, a and a ring, the dotless
/// i, French accents read backwards), spelt in UTF-8 and in Windows-1252,
/// groups that compare equal, and names of plain letters around them.
std::vector<TCityObj> CitiesOfEveryOrder() {
  std::vector<TCityObj> cities;
  for (const char *name : {"ALBANY",
                           "Albany",
                           "ALBANY",
                           "\xc3\x85SA",
                           "AASA",
                           "ZORRO",
                           "\xc3\x84RLA",
                           "ARLA",
                           "IRMAK",
                           "\xc4\xb1RMAK",
                           "\xc4\xb0RMAK",
                           "COTE",
                           "C\xc3\x94TE",
                           "COT\xc3\x89",
                           "C\xc3\x94T\xc3\x89",
                           "CA\xd1ON",
                           "CA\xc3\x91ON",
                           "CANON",
                           "O'NEILL",
                           "ST. LOUIS",
                           "ST LOUIS",
                           "SAINT LOUIS",
                           "NEW  YORK",
                           "NEW YORK",
                           " LEADING",
                           ""}) {
    // Each name appears with its state in both cases, so every one of them has at least one other
    // entry that compares equal.
    cities.push_back(City(name, "TX", 1, 1));
    cities.push_back(City(name, "tx", 2, 2));
  }
  // The names are computed and not drawn at random, so each run sees the same ones. They are 3 to
  // 8 letters long. For n = 0, v runs 13, 2, 0 and picks N, E, A, which gives NEA in KS.
  for (int n = 0; n < 3000; ++n) {
    std::string name;
    for (int v = n * 7919 + 13; name.size() < static_cast<std::size_t>(3 + n % 6); v /= 5)
      name += "ABELNORST"[v % 9];
    cities.push_back(City(name, n % 3 == 0 ? "KS" : "NE", n, n));
  }
  return cities;
}

/// The locales whose orders the lookups are tried in.
constexpr const char *kLookupLocales[] = {"en_US", "de_DE", "sv_SE", "tr_TR", "fr_CA"};

/// Every key of `cities`, in other cases and spellings, misspelt, and keys
/// beyond either end.
std::vector<std::string> KeysToLookUp(const std::vector<TCityObj> &cities) {
  // An empty key, one that starts with a very low byte and one of the highest bytes try the edges
  // of the index.
  std::vector<std::string> keys = {CityKey("", ""), CityKey("\x01", "AA"), CityKey("\xff\xff", "ZZ")};
  for (const TCityObj &city : cities) {
    std::string lower = city.City;
    // The cast to unsigned char is needed because tolower is undefined for negative values, which
    // the bytes of accented letters are where char is signed.
    for (char &c : lower)
      c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // Each city gives 20 keys: four spellings in five states. The added E and the halved name are
    // mostly misspellings, and halving may split a UTF-8 character: the five bytes of C\xc3\x94TE
    // become C\xc3. No city lies in OK, so those keys are misses.
    for (const std::string &name : {city.City, lower, city.City + "E", city.City.substr(0, city.City.size() / 2)})
      for (const char *state : {"TX", "Tx", "KS", "NE", "OK"})
        keys.push_back(CityKey(name, state));
  }
  return keys;
}

// The plain bisection is the reference. CityLookup may be faster, but for each key it must give
// the same position, even within a group of entries that compare equal.
TEST(CityLookup, GivesTheBisectionsEntryForEveryKeyInEveryLocale) {
  const std::vector<TCityObj> cities = CitiesOfEveryOrder();
  for (const char *locale : kLookupLocales) {
    SCOPED_TRACE(locale);
    const KeyOrder order(locale);
    std::vector<TCityObj> sorted = cities;
    // The cities are sorted anew for each locale with the comparison the lookups use, as a
    // bisection over another order could miss entries. The stable sort keeps equal cities in their
    // given order, so the groups are the same on each run.
    std::stable_sort(sorted.begin(), sorted.end(), [&](const TCityObj &a, const TCityObj &b) {
      return order.Compare(CityKey(a.City, a.StateId), CityKey(b.City, b.StateId)) < 0;
    });
    const CityIndex index = MakeIndex(sorted);
    const std::vector<std::string> keys = KeysToLookUp(cities);
    for (const unsigned threads : {1u, 3u}) {
      // The expected number of lookups decides whether sort keys are made. With this many keys
      // they must be, or the loop below would only compare the bisection with itself.
      const CityLookup lookup(index, order, keys.size(), threads);
      ASSERT_TRUE(lookup.HasSortKeys());
      const KeyOrder own = order.Clone();
      std::string scratch;
      std::size_t found = 0;
      for (const std::string &key : keys) {
        const std::optional<std::size_t> want = FindCityPosition(index, order, key);
        // An exact position is compared, so another entry of the same group would fail here.
        ASSERT_EQ(lookup.Find(key, own, scratch), want) << threads << " [" << key << "]";
        found += want.has_value();
      }
      // Both kinds of answer are among them.
      EXPECT_GT(found, keys.size() / 20);
      // About a fifth of the keys ask for OK and cannot be found, which leaves room for this upper
      // bound.
      EXPECT_LT(found, keys.size() * 3 / 4);
      // A batch gives the answers of the keys spelt as an entry's, and
      // leaves the others to Find, however the batches fall.
      std::set<std::string_view> entryKeys;
      // The views point into the index's own keys, so the index must outlive the set.
      for (const CityIndexEntry &entry : index)
        entryKeys.insert(entry.Key());
      std::size_t spelt = 0;
      // Batch sizes run 1, 2 and so on up to kBatch and then start again at 1. The start moves on
      // by the old size before the size changes, so no key is skipped or repeated.
      for (std::size_t first = 0, size = 1; first < keys.size(); first += size, size = size % CityLookup::kBatch + 1) {
        std::string_view batch[CityLookup::kBatch];
        std::optional<std::size_t> answers[CityLookup::kBatch];
        // The last batch may be cut short by the end of the keys, and only its first count answers
        // are filled and read.
        const std::size_t count = std::min(size, keys.size() - first);
        for (std::size_t k = 0; k < count; ++k)
          batch[k] = keys[first + k];
        lookup.FindSpelt(batch, count, answers);
        for (std::size_t k = 0; k < count; ++k) {
          const bool asEntry = entryKeys.contains(batch[k]);
          // An empty answer from FindSpelt means that no entry is spelt this way, not that the
          // city is missing. For a spelling that exists, the answer is still the position the
          // bisection gives, which may be that of another spelling in the group.
          ASSERT_EQ(answers[k], asEntry ? FindCityPosition(index, order, batch[k]) : std::nullopt)
              << "[" << batch[k] << "]";
          spelt += asEntry;
        }
      }
      EXPECT_GT(spelt, keys.size() / 20);
    }
    // Few lookups expected: no table, the bisection itself.
    const CityLookup few(index, order, 1);
    EXPECT_FALSE(few.HasSortKeys());
    const std::string_view albany = index[0].Key();
    // The answer starts with a value, so the check shows that FindSpelt clears it even when there
    // is no table.
    std::optional<std::size_t> none = 0;
    few.FindSpelt(&albany, 1, &none);
    EXPECT_EQ(none, std::nullopt);
    std::string scratch;
    EXPECT_EQ(few.Find(CityKey("albany", "TX"), order, scratch),
              FindCityPosition(index, order, CityKey("ALBANY", "TX")));
  }
  // An empty index has nothing to find.
  const KeyOrder order("en_US");
  const CityIndex empty;
  std::string scratch;
  // Many lookups are announced, yet an index without entries must still be handled and answer with
  // nothing.
  EXPECT_EQ(CityLookup(empty, order, 100).Find(CityKey("ALBANY", "NY"), order, scratch), std::nullopt);
}

// Drops every progress report, for loads of which only the result matters.
class NoProgress : public ProgressSink {
public:
  void Report(int) override {}
};

TEST(CityLookup, TakesTheSortKeysOfALoadAndGivesTheSameEntries) {
  // Every city twice, the second time in the reverse order, so that groups
  // of several lines and of case variants stand among the single ones.
  const std::vector<TCityObj> cities = CitiesOfEveryOrder();
  std::string text;
  // The second half of the loop walks the cities backwards: with n cities, i = n takes n - 1 and i
  // = 2n - 1 takes 0. The remainders keep latitudes below 90 and longitudes above -170.
  for (std::size_t i = 0; i < 2 * cities.size(); ++i) {
    const TCityObj &city = cities[i < cities.size() ? i : 2 * cities.size() - 1 - i];
    text += "\"0\",\"" + std::to_string(i % 90) + "\",\"-" + std::to_string(i % 170) + "\",\"" + city.City + "\",\"" +
            city.StateId + "\",\"X\",\"STANDARD\"\r\n";
  }
  TempDir dir;
  const auto file = dir.Write("db.csv", text);
  const std::vector<std::string> keys = KeysToLookUp(cities);
  const CityIndex other = MakeIndex({City("ALBANY", "TX", 1, 1)});
  for (const char *locale : kLookupLocales) {
    for (const unsigned threads : {1u, 2u, 8u}) {
      SCOPED_TRACE(std::string(locale) + ", " + std::to_string(threads) + " threads");
      LineReader reader(file);
      NoProgress quiet;
      LoadOptions options;
      options.Threads = threads;
      // Without this option the load need not keep its sort keys, and the lookup below would have
      // none to take.
      options.KeepSortKeys = true;
      const ZipDatabase database = LoadZipDatabase(reader, KeyOrder(locale), quiet, options);
      const CityIndex &index = database.Index();
      const KeyOrder &order = database.Order();
      const IndexSortKeys &sortKeys = database.Details().SortKeys;
      ASSERT_GT(index.size(), cities.size() / 2);
      // The sort keys go with the index by position, one for each entry.
      ASSERT_EQ(sortKeys.size(), index.size());
      // With the table and without it, the load's sort keys give the
      // bisection's entries.
      for (const std::size_t expected : {std::size_t{1}, keys.size()}) {
        const CityLookup lookup(index, order, expected, threads, &sortKeys);
        EXPECT_TRUE(lookup.TookSortKeys());
        EXPECT_EQ(lookup.HasTable(), expected > 1);
        const KeyOrder own = order.Clone();
        std::string scratch;
        for (const std::string &key : keys)
          ASSERT_EQ(lookup.Find(key, own, scratch), FindCityPosition(index, order, key))
              << expected << " [" << key << "]";
      }
      // The sort keys of another index are not taken.
      const CityLookup elsewhere(other, order, 10, threads, &sortKeys);
      // The single entry of this index does not go with the load's sort keys. The lookup must
      // notice that and still find its city, here in another case.
      EXPECT_FALSE(elsewhere.TookSortKeys());
      std::string scratch;
      EXPECT_EQ(elsewhere.Find(CityKey("albany", "tx"), order, scratch), std::optional<std::size_t>(0));
      EXPECT_EQ(elsewhere.Find(CityKey("ALBANY", "NY"), order, scratch), std::nullopt);
    }
  }
}

// The run on one thread comes first and serves as the reference for the others, so it must stay at
// the head of the thread counts.
TEST(ReadCityList, GivesTheSameOnEveryThreadCount) {
  // Enough lines for several chunks, found and not, with lines skipped.
  TempDir dir;
  const KeyOrder order("en_US");
  std::vector<TCityObj> cities;
  for (int n = 0; n < 500; ++n)
    cities.push_back(City("CITY" + std::to_string(1000 + n), "KS", n, -n));
  const CityIndex index = MakeIndex(cities); // CITY1000 ... CITY1499: in key order
  std::string text;
  for (int line = 0; line < 9000; ++line) {
    // These lines have no comma and give no entry, but they still count in the line numbers.
    if (line % 97 == 0)
      text += "skipped\r\n";
    // The numbers run from 1000 to 1599. As 7 and 600 share no factor, each 600 lines use every
    // number once, so 9000 lines hold 15 * 100 = 1500 misses.
    text += "city" + std::to_string(1000 + line * 7 % 600) + (line % 5 == 0 ? ",ks\r\n" : ",KS\r\n");
  }
  const auto file = dir.Write("cities.txt", text);
  std::vector<std::string> lines;
  std::vector<std::size_t> missLines;
  std::vector<std::optional<std::size_t>> positions;
  for (const unsigned threads : {1u, 4u, 0u}) {
    SCOPED_TRACE(threads);
    LineReader reader(file);
    SelectedList list;
    const CityListLookups lookups = ReadCityList(reader, index, order, list, threads);
    std::vector<std::string> listLines;
    for (std::size_t i = 0; i < list.size(); ++i)
      listLines.push_back(SelectedLine(list[i].Record));
    std::vector<std::size_t> misses;
    for (const CityNotFound &miss : lookups.NotFound) {
      EXPECT_FALSE(lookups.IndexPositions[miss.ListPosition].has_value());
      // Line numbers start at 1 and include skipped lines. The first miss is at line = 72, where
      // 72 * 7 = 504 gives city1504; one skipped line stands before it, so it is number 74.
      misses.push_back(miss.LineNumber);
    }
    if (threads == 1) {
      lines = listLines;
      missLines = misses;
      positions = lookups.IndexPositions;
      ASSERT_EQ(lines.size(), 9000u);
      ASSERT_EQ(missLines.size(), 9000u / 6); // CITY1500 to CITY1599 are not in the index
      // The entry keeps the spelling of the list and takes its coordinates from the index, where
      // CITY1007 has 7 and -7.
      EXPECT_EQ(lines[1], SelectedLine(City("city1007", "KS", 7, -7)));
      continue;
    }
    EXPECT_EQ(listLines, lines);
    EXPECT_EQ(misses, missLines);
    EXPECT_EQ(lookups.IndexPositions, positions);
  }
}

TEST(ReadCityList, LooksUpEveryCityAndKeepsItsTextAsRead) {
  TempDir dir;
  const KeyOrder order("en_US");
  const CityIndex index = MakeIndex({City("DALLAS", "TX", 32.8L, -96.8L), City("O'NEILL", "NE", 42.4L, -98.6L)});
  // Of these eight lines, four give no entry: the one with no comma, the unquoted O'NEILL, the
  // blank one and the bare city.
  const auto file = dir.Write("cities.txt", "Dallas,TX\r\n"
                                            "  Dallas , TX  \r\n"
                                            "Nowhere,ZZ\r\n"
                                            "no comma\r\n"
                                            "O'NEILL,NE\r\n"
                                            "\"O'NEILL\",\"NE\"\r\n"
                                            "\r\n"
                                            "Dallas\r\n");
  SelectedList list;
  LineReader reader(file);
  // The names are bound by the order in which the members are declared, so positions must stay the
  // first one.
  const auto [positions, notFound] = ReadCityList(reader, index, order, list);
  ASSERT_EQ(list.size(), 4u);
  EXPECT_EQ(list[0].Line, "Dallas TX Lat: 32.800, Long:-96.800");
  EXPECT_EQ(list[0].Record.City, "Dallas");
  // "Dallas " keeps its trailing blank, which does not change the key.
  EXPECT_EQ(list[1].Record.City, "Dallas ");
  EXPECT_EQ(list[1].Record.Lat, 32.8L);
  EXPECT_EQ(list[2].Line, "Nowhere ZZ Lat:  0.000, Long:  0.000");
  EXPECT_EQ(list[3].Record.City, "O'NEILL");
  EXPECT_EQ(list[3].Record.Lat, 42.4L);
  // Only a line that was accepted can be a miss; refused lines are not reported.
  ASSERT_EQ(notFound.size(), 1u);
  EXPECT_EQ(notFound[0].LineNumber, 3u);
  EXPECT_EQ(notFound[0].ListPosition, 2u); // line 3 gave the third entry
  EXPECT_EQ(notFound[0].Record.City, "Nowhere");
  // O'NEILL is the second entry of the index.
  EXPECT_EQ(positions, (std::vector<std::optional<std::size_t>>{0, 0, std::nullopt, 1}));
}

// IndexPositions has one element for each entry this call appended, while ListPosition counts from
// the start of the whole list. With one earlier entry, Nowhere is 2 in the list but 1 in
// IndexPositions.
TEST(ReadCityList, PositionsFollowTheEntriesAppendedToAListThatHadSome) {
  TempDir dir;
  const KeyOrder order("en_US");
  const CityIndex index = MakeIndex({City("ALBANY", "NY", 42.65L, -73.75L), City("DALLAS", "TX", 32.8L, -96.8L)});
  SelectedList list;
  list.AddSelectedCity(City("Earlier", "ZZ", 0, 0));
  LineReader reader(dir.Write("cities.txt", "Dallas,TX\r\nNowhere,ZZ\r\nAlbany,NY\r\n"));
  const CityListLookups lookups = ReadCityList(reader, index, order, list);
  ASSERT_EQ(list.size(), 4u);
  EXPECT_EQ(lookups.IndexPositions, (std::vector<std::optional<std::size_t>>{1, std::nullopt, 0}));
  ASSERT_EQ(lookups.NotFound.size(), 1u);
  EXPECT_EQ(lookups.NotFound[0].LineNumber, 2u);
  EXPECT_EQ(lookups.NotFound[0].ListPosition, 2u); // after the entry that was there
  EXPECT_EQ(list[lookups.NotFound[0].ListPosition].Record.City, "Nowhere");
}

TEST(ReadCityList, LinesOverTheLineLimitAreSkippedButCounted) {
  // Blanks that trimming would remove still make a line too long to be read.
  TempDir dir;
  const KeyOrder order("en_US");
  const CityIndex index = MakeIndex({City("DALLAS", "TX", 32.8L, -96.8L)});
  // The text before the blanks has 10 bytes, so this line has kMaxLineBytes - 1 before its line
  // end and is still read. The last line, two blanks longer and with no line end, is over the
  // limit.
  const std::string longest = "Nowhere,ZZ" + std::string(kMaxLineBytes - 11, ' ');
  const auto file = dir.Write("cities.txt", "Dallas,TX\r\n"
                                            "Dallas,TX" +
                                                std::string(kMaxLineBytes, ' ') + "\r\n" + longest +
                                                "\r\n"
                                                "Elsewhere,QQ\r\n" +
                                                longest + "  ");
  SelectedList list;
  LineReader reader(file);
  const auto [positions, notFound] = ReadCityList(reader, index, order, list);
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(positions, (std::vector<std::optional<std::size_t>>{0, std::nullopt, std::nullopt}));
  EXPECT_EQ(list[0].Record.City, "Dallas");
  EXPECT_EQ(list[1].Record.City, "Nowhere");
  EXPECT_EQ(list[2].Record.City, "Elsewhere");
  ASSERT_EQ(notFound.size(), 2u);
  // The line that was too long is number 2, so Nowhere stays number 3.
  EXPECT_EQ(notFound[0].LineNumber, 3u);
  EXPECT_EQ(notFound[1].LineNumber, 4u);
  EXPECT_EQ(notFound[1].ListPosition, 2u);
}

// Exactly one whole mark is removed, and only from the first bytes of the file. Anywhere else, or
// when incomplete, its bytes stay part of the city, which is then not found.
TEST(ReadCityList, SkipsAByteOrderMarkOnlyAtTheStartOfTheFile) {
  TempDir dir;
  const KeyOrder order("en_US");
  const CityIndex index = MakeIndex({City("DALLAS", "TX", 32.8L, -96.8L)});
  const std::string mark = "\xEF\xBB\xBF";
  const struct {
    const char *name;
    std::string bytes;
    std::vector<std::string> cities; // as read, in list order
    std::vector<std::size_t> notFoundLines;
  } cases[] = {
      {"at the start", mark + "Dallas,TX\r\nDallas,TX\r\n", {"Dallas", "Dallas"}, {}},
      {"before blanks", mark + "  Dallas,TX\r\n", {"Dallas"}, {}},
      {"before quotes", mark + "\"Dallas\",\"TX\"\r\n", {"Dallas"}, {}},
      {"alone on the first line", mark + "\r\nDallas,TX\r\n", {"Dallas"}, {}},
      {"on the second line", "Dallas,TX\r\n" + mark + "Dallas,TX\r\n", {"Dallas", mark + "Dallas"}, {2}},
      {"twice at the start", mark + mark + "Dallas,TX\r\n", {mark + "Dallas"}, {1}},
      {"a part of one",
       "\xEF\xBB"
       "Dallas,TX\r\n",
       {"\xEF\xBB"
        "Dallas"},
       {1}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    SelectedList list;
    LineReader reader(dir.Write("cities.txt", c.bytes));
    const auto notFound = ReadCityList(reader, index, order, list).NotFound;
    std::vector<std::string> cities;
    for (const SelectedEntry &entry : list.entries())
      cities.push_back(entry.Record.City);
    EXPECT_EQ(cities, c.cities);
    std::vector<std::size_t> lines;
    for (const CityNotFound &miss : notFound)
      lines.push_back(miss.LineNumber);
    EXPECT_EQ(lines, c.notFoundLines);
  }
}

TEST(ReadCityList, ReadFailureKeepsWhatWasAppended) {
  TempDir dir;
  std::string bytes;
  // The file must be larger than one read, or the second read, which is the one that fails, would
  // never be asked for.
  while (bytes.size() < (3u << 20))
    bytes += "Dallas,TX\r\n";
  testing::FaultyFileOps ops;
  ops.readsBeforeFailure = 1;
  SelectedList list;
  {
    LineReader reader(dir.Write("cities.txt", bytes), ops);
    // The index is empty, so each city is a miss, but misses are appended as well and the list
    // still shows how far reading got.
    EXPECT_THROW(ReadCityList(reader, CityIndex{}, KeyOrder("en_US"), list), FileError);
  }
  EXPECT_GT(list.size(), 1000u);
  // The reader has gone out of scope by now, so its file must have been closed in spite of the
  // exception.
  EXPECT_EQ(ops.openCount, ops.closeCount);
}

TEST(SaveSelectedList, WritesOneLinePerEntry) {
  TempDir dir;
  SelectedList list;
  list.AddSelectedCity(City("HOLTSVILLE", "NY", 40.8154L, -73.0451L));
  list.AddSelectedCity(City("Nowhere", "Z", 0, 0));
  list.AddSelectedCity(City("ADAK", "AK", 51.88L, -176.6581L));
  list.AddSelectedCity(City("WASHINGTON, D.C.", "DC", 38.9L, -77.03L));
  // This tells the two sources apart: the file must show 41.000 from the record, not 40.815 from
  // the line.
  list.AddOrUpdate(City("HOLTSVILLE", "NY", 41.0L, -72.0L)); // new values, old line
  const auto target = dir / "out.txt";
  SaveSelectedList(list, target);
  EXPECT_EQ(ReadAll(target), "HOLTSVILLE,NY, 41.000,-72.000\r\n"
                             "Nowhere, Z,  0.000,  0.000\r\n"
                             "ADAK,AK, 51.880,-176.658\r\n"
                             "WASHINGTON, D.C.,DC, 38.900,-77.030\r\n");
  EXPECT_EQ(list[0].Line, "HOLTSVILLE NY Lat: 40.815, Long:-73.045");
  // The same bytes go through a writer of one's own, a line at a time.
  std::vector<std::string> pieces;
  // Each piece is a whole line with its line end, and it is copied into a string because a view
  // does not own its text.
  WriteCoordinates(list, [&](std::string_view piece) { pieces.emplace_back(piece); });
  EXPECT_EQ(pieces,
            (std::vector<std::string>{"HOLTSVILLE,NY, 41.000,-72.000\r\n", "Nowhere, Z,  0.000,  0.000\r\n",
                                      "ADAK,AK, 51.880,-176.658\r\n", "WASHINGTON, D.C.,DC, 38.900,-77.030\r\n"}));

  // An empty list is no error and replaces the earlier contents with an empty file.
  SaveSelectedList(SelectedList{}, target);
  EXPECT_EQ(ReadAll(target), "");
}

TEST(SaveSelectedList, SavedFileReadsBackAsTheSameCities) {
  TempDir dir;
  const KeyOrder order("en_US");
  const CityIndex index = MakeIndex({City("ALBANY", "NY", 42.65L, -73.75L), City("DALLAS", "TX", 32.8L, -96.8L)});
  SelectedList list;
  // Reading takes coordinates from the index and not from the saved file, so the records are equal
  // only because these values are those of the index, and zero for the city it does not have.
  list.AddSelectedCity(City("DALLAS", "TX", 32.8L, -96.8L));
  list.AddSelectedCity(City("Albany", "NY", 42.65L, -73.75L));
  list.AddSelectedCity(City("Nowhere", "ZZ", 0, 0));
  SaveSelectedList(list, dir / "saved.txt");
  SelectedList again;
  LineReader reader(dir / "saved.txt");
  ReadCityList(reader, index, order, again);
  ASSERT_EQ(again.size(), list.size());
  for (std::size_t i = 0; i < list.size(); ++i)
    EXPECT_EQ(again[i].Record, list[i].Record);
}

TEST(SaveSelectedList, FailureLeavesTheEarlierFileByteForByte) {
  TempDir dir;
  const auto target = dir.Write("cities.txt", "Dallas,TX\r\nAlbany,NY\r\n");
  SelectedList list;
  for (int i = 0; i < 5000; ++i)
    list.AddSelectedCity(City("CITY" + std::to_string(i), "ST", i, -i));
  testing::FaultyFileOps ops;
  // The lines from CITY1000 on have 32 bytes each, 4000 * 32 = 128000 in all, so the disk is full
  // before the list is written.
  ops.bytesBeforeFailure = 100000;
  EXPECT_FILE_ERROR(SaveSelectedList(list, target, ops), "Disk full");
  EXPECT_EQ(ReadAll(target), "Dallas,TX\r\nAlbany,NY\r\n");
  // The listing shows that the failed save leaves no partly written file beside the old one.
  EXPECT_EQ(dir.Listing(), "cities.txt;");
  // A missing directory is an error too and is not created.
  EXPECT_THROW(SaveSelectedList(list, dir / "missing" / "out.txt"), FileError);
  EXPECT_EQ(dir.Listing(), "cities.txt;");
}

} // namespace
} // namespace zetrovan
