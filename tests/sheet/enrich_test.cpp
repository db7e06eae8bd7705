// Tests of the matcher's statuses and of enriching CSV text on a small database.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "sheet/enrich.h"
#include "textio/fileerror.h"
#include "textio/linereader.h"
#include "zipdb/zipdatabase.h"

namespace zetrovan {
namespace {

// Loading takes a progress sink by reference; this one drops the reports, which no test looks at.
class NoProgress : public ProgressSink {
public:
  void Report(int) override {}
};

// Loads the database once for all tests of the suite, which then share it. Tests build their own
// matchers on its index, order and details and must leave the database itself unchanged, or the
// result would depend on the order in which they run.
class StyleDatabase : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    LoadOptions options;
    options.WantMembers = true;
    // The Boxville, AK cases expect the answer "only non-standard zip codes" and not that of an
    // unknown city.
    options.WantNonStandardKeys = true;
    LineReader file(ZETROVAN_TEST_DATA "/style-db.csv");
    NoProgress progress;
    database_ = std::make_unique<ZipDatabase>(LoadZipDatabase(file, KeyOrder("en_US"), progress, options));
  }
  // Frees the database when the last test of the suite is done instead of leaving it to the
  // destruction of statics at program exit.
  static void TearDownTestSuite() { database_.reset(); }

  struct Run {
    std::string Out;
    EnrichCounts Counts;
  };

  // Runs one text through the whole chain: source, CSV reader, matcher and writer. The same
  // delimiter serves reading and writing, since the reader gets it from the options that EnrichCsv
  // is given. Matching is exact unless a test asks for style.
  static Run Enrich(std::string_view csv, const EnrichOptions &options, MatchMode mode = MatchMode::kExact) {
    const CityMatcher matcher(database_->Index(), database_->Order(), &database_->Details(), mode);
    StringByteSource source(csv);
    CsvReader reader(source, options.Delimiter);
    Run run;
    // The output arrives in pieces through the callback and is joined in Out; the counts come back
    // once everything is written.
    run.Counts = EnrichCsv(reader, matcher, options, [&](std::string_view bytes) { run.Out += bytes; });
    return run;
  }

  // Each text may be a column number counted from 1 or a column name, as Parse decides: "1" is the
  // first column, "City" a name to be found in the header.
  static EnrichOptions CityState(std::string_view city, std::string_view state) {
    EnrichOptions options;
    options.City = ColumnChoice::Parse(city);
    options.State = ColumnChoice::Parse(state);
    return options;
  }

  static inline std::unique_ptr<ZipDatabase> database_;
};

TEST_F(StyleDatabase, MatcherGivesEveryStatus) {
  const CityMatcher matcher(database_->Index(), database_->Order(), &database_->Details(), MatchMode::kStyle);
  struct Case {
    const char *city, *state;
    MatchStatus status;
    // The explanation is compared word for word, including the order of the states and cities
    // listed in it. It is empty for an exact match and for an empty city.
    const char *detail;
  } const cases[] = {
      {" Springfield ", " IL ", MatchStatus::kFound, ""},
      {"St. Louis", "MO", MatchStatus::kFoundByStyle, "St. → SAINT"},
      {"", "MO", MatchStatus::kEmpty, ""},
      {"  ", "", MatchStatus::kEmpty, ""},
      // No state is ever guessed.
      {"Springfield", "", MatchStatus::kAmbiguous, "in 3 states (IL, MA, MO)"},
      {"Seattle", "", MatchStatus::kNotFound, "no state (WA)"},
      {"Nowhere", "", MatchStatus::kNotFound, "no state"},
      // Two groups of one style form: neither is taken.
      {"La-Porte", "IN", MatchStatus::kAmbiguous, "2 cities by style (LA PORTE, LAPORTE)"},
      {"Springfeld", "IL", MatchStatus::kNotFound, "unknown city; similar: SPRINGFIELD"},
      {"Seattle", "OR", MatchStatus::kNotFound, "unknown state"},
      {"Springfield", "NY", MatchStatus::kNotFound, "not in this state (IL, MA, MO)"},
      {"Boxville", "AK", MatchStatus::kNotFound, "only non-standard zip codes"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.city) + ", " + c.state);
    const CityMatch match = matcher.Match(c.city, c.state);
    EXPECT_EQ(match.Status, c.status);
    EXPECT_EQ(match.Detail, c.detail);
    // Just the two found statuses carry a position in the index. An ambiguous city has none, so a
    // caller must look at the status or test the position before using it.
    EXPECT_EQ(match.IndexPosition.has_value(),
              c.status == MatchStatus::kFound || c.status == MatchStatus::kFoundByStyle);
  }
}

TEST_F(StyleDatabase, MatchingAllAtOnceGivesWhatMatchingOneByOneGives) {
  // Every kind of answer, repeated enough for the lookups and explanations
  // to be shared out among threads, with the sort keys made.
  const std::vector<std::pair<std::string, std::string>> kinds = {
      {" Springfield ", " IL "}, {"springfield", "mo"}, {"St. Louis", "MO"}, {"", "MO"},           {"  ", ""},
      {"Springfield", ""},       {"Seattle", ""},       {"Nowhere", ""},     {"La-Porte", "IN"},   {"Springfeld", "IL"},
      {"Seattle", "OR"},         {"Springfield", "NY"}, {"Boxville", "AK"},  {"Canon City", "co"}, {"Mc Lean", "VA"},
  };
  std::vector<std::pair<std::string, std::string>> texts;
  for (int n = 0; n < 9000; ++n) {
    // There are 15 kinds and 7 shares no factor with 15, so each run of 15 queries takes every
    // kind once: n = 0, 1, 2 picks kinds 0, 7, 14. The binding holds a copy, so changing the city
    // below leaves the kinds as they are.
    auto [city, state] = kinds[static_cast<std::size_t>(n * 7) % kinds.size()];
    if (n % 11 == 0)
      city += std::to_string(n % 13); // misses of their own
    texts.emplace_back(city, state);
  }
  // These are views into the strings of texts, so texts must be complete by now; adding to it
  // later could move the strings and leave the views dangling.
  std::vector<std::pair<std::string_view, std::string_view>> queries(texts.begin(), texts.end());
  for (const MatchMode mode : {MatchMode::kExact, MatchMode::kStyle}) {
    for (const unsigned threads : {1u, 4u}) {
      SCOPED_TRACE(testing::Message() << (mode == MatchMode::kStyle ? "style " : "exact ") << threads);
      // The two matchers are kept apart so that the batch cannot draw on anything the single
      // lookups have already worked out, nor the other way round.
      const CityMatcher one(database_->Index(), database_->Order(), &database_->Details(), mode);
      const CityMatcher all(database_->Index(), database_->Order(), &database_->Details(), mode);
      // Twice: the second batch finds the sort keys made by the first.
      for (int round = 0; round < 2; ++round) {
        const std::vector<CityMatch> matches = all.MatchAll(queries, threads);
        // The loop below indexes both lists by query, so they must have the same length.
        ASSERT_EQ(matches.size(), queries.size());
        for (std::size_t q = 0; q < queries.size(); ++q) {
          const CityMatch want = one.Match(queries[q].first, queries[q].second);
          ASSERT_EQ(matches[q].Status, want.Status) << q;
          ASSERT_EQ(matches[q].IndexPosition, want.IndexPosition) << q;
          ASSERT_EQ(matches[q].Detail, want.Detail) << q;
        }
      }
    }
  }
  // An empty batch gives an empty list even without details and with a thread count of 0.
  EXPECT_TRUE(CityMatcher(database_->Index(), database_->Order(), nullptr, MatchMode::kExact).MatchAll({}, 0).empty());
}

TEST_F(StyleDatabase, KeepsEveryRowAndAddsTheColumns) {
  const std::string input = "\xEF\xBB\xBF"
                            "id,City,State,note\r\n"
                            "1,Springfield,IL,\"a, \"\"quoted\"\" note\"\n"
                            "2,Springfield,IL,dup\n"
                            "3,Nowhere,IL\n"
                            "\n"
                            "4,St. Louis,MO,x,extra\n"
                            "5,\"bad\"x,MO,\n";
  // The header says State and the choice says state, so names are matched without regard to case.
  const Run run = Enrich(input, CityState("City", "state"));
  // Short rows are padded to the four header columns before the new ones are added, and the empty
  // line becomes four empty fields. The row with a fifth field keeps it, which moves its added
  // columns one to the right. The mark is written again, and line breaks become CR LF.
  EXPECT_EQ(run.Out, "\xEF\xBB\xBF"
                     "id,City,State,note,latitude,longitude,status,matched_city,zip_count,spread_km\r\n"
                     "1,Springfield,IL,\"a, \"\"quoted\"\" note\",39.800,-89.600,found,SPRINGFIELD,1,0.0\r\n"
                     "2,Springfield,IL,dup,39.800,-89.600,found,SPRINGFIELD,1,0.0\r\n"
                     "3,Nowhere,IL,,,,not-found: unknown city,,,\r\n"
                     ",,,,,,empty,,,\r\n"
                     "4,St. Louis,MO,x,extra,,,not-found: unknown city; similar: SAINT LOUIS,,,\r\n"
                     "5,badx,MO,,,,not-found: unreadable row (text after a closing quote),,,\r\n");
  EXPECT_TRUE(run.Counts.Header);
  // The header is not counted, but the empty line and the unreadable row are: 2 found, 3 not found
  // and 1 empty make 6.
  EXPECT_EQ(run.Counts.Rows, 6u);
  EXPECT_EQ(run.Counts.Found, 2u);
  EXPECT_EQ(run.Counts.NotFound, 3u);
  EXPECT_EQ(run.Counts.Empty, 1u);

  // With columns given by number, a first row that is data is matched like any other, and no
  // header is written.
  const Run styled = Enrich("St. Louis,MO\n", CityState("1", "2"), MatchMode::kStyle);
  EXPECT_EQ(styled.Out, "St. Louis,MO,38.700,-90.300,found-by-style,SAINT LOUIS,2,14.1\r\n");
  EXPECT_EQ(styled.Counts.FoundByStyle, 1u);
  EXPECT_FALSE(styled.Counts.Header);
}

TEST_F(StyleDatabase, DetectsOrForcesTheHeaderAndSplitsPlaces) {
  struct Case {
    const char *name;
    EnrichOptions options;
    std::string input, output;
  };
  EnrichOptions place;
  // Column 2 holds city and state together. "Seattle, WA" is split at the comma and "Seattle WA"
  // at the blank, while "Seattle" alone is left without a state and is not found.
  place.Place = ColumnChoice::Parse("2");
  EnrichOptions placeNoHeader = place;
  placeNoHeader.Header = HeaderMode::kAbsent;
  EnrichOptions forced = CityState("1", "2");
  // Forcing a header turns even Seattle,WA into one, so that input gives a single line of output
  // and no match.
  forced.Header = HeaderMode::kPresent;
  EnrichOptions semicolon = CityState("1", "2");
  // With semicolons the field 1,5 is ordinary text and is written back without quotes.
  semicolon.Delimiter = ';';
  const Case cases[] = {
      {"numbers, first row data", CityState("1", "2"), "Seattle,WA\n",
       "Seattle,WA,47.600,-122.300,found,SEATTLE,1,0.0\r\n"},
      {"numbers, first row a header", CityState("1", "2"), "Town,St\nSeattle,WA\n",
       "Town,St,latitude,longitude,status,matched_city,zip_count,spread_km\r\n"
       "Seattle,WA,47.600,-122.300,found,SEATTLE,1,0.0\r\n"},
      {"forced header", forced, "Seattle,WA\n",
       "Seattle,WA,latitude,longitude,status,matched_city,zip_count,spread_km\r\n"},
      {"place with comma, blank or neither", place, "x,\"Seattle, WA\"\nx,Seattle WA\nx,Seattle\n",
       "x,\"Seattle, WA\",47.600,-122.300,found,SEATTLE,1,0.0\r\n"
       "x,Seattle WA,47.600,-122.300,found,SEATTLE,1,0.0\r\n"
       "x,Seattle,,,not-found: no state (WA),,,\r\n"},
      {"no header forced on a header-like row", placeNoHeader, "x,Place\n", "x,Place,,,not-found: no state,,,\r\n"},
      {"semicolons", semicolon, "Seattle;WA;1,5\n", "Seattle;WA;1,5;47.600;-122.300;found;SEATTLE;1;0.0\r\n"},
      {"nothing at all", CityState("1", "2"), "", ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Enrich(c.input, c.options).Out, c.output);
  }
}

/// The records of a text in chunks of given sizes, then, when asked, a
/// failure of the reading where the text ends.
class ChunkedRows : public SheetRows {
public:
  // The sizes must not be empty, because Next takes a remainder by their count, and none may be 0,
  // because a chunk without rows means the end.
  ChunkedRows(std::string_view csv, std::vector<std::size_t> sizes, bool failAtEnd)
      : source_(csv), reader_(source_, ','), sizes_(std::move(sizes)), failAtEnd_(failAtEnd) {}
  bool Next(std::vector<CsvRecord> &rows) override {
    rows.clear();
    // The sizes are used in turn and start over after the last one.
    const std::size_t size = sizes_[next_++ % sizes_.size()];
    CsvRecord record;
    while (rows.size() < size && reader_.ReadRecord(record))
      rows.push_back(record);
    // The failure comes only when no row is left to hand over, so a last chunk that is partly
    // filled is still returned first.
    if (rows.empty() && failAtEnd_)
      throw FileError(5, "Input/output error");
    return !rows.empty();
  }
  bool hadByteOrderMark() const override { return reader_.hadByteOrderMark(); }

private:
  // Must be declared before the reader, which is constructed on it; members are initialised in the
  // order of declaration.
  StringByteSource source_;
  CsvReader reader_;
  std::vector<std::size_t> sizes_;
  std::size_t next_ = 0;
  bool failAtEnd_;
};

TEST_F(StyleDatabase, ChunksOnSeveralThreadsGiveTheRowsNotesAndBlocksOfOneRowAtATime) {
  // Every kind of row, in an order that repeats only after many rows, so
  // that chunks, blocks and the threads' ranges all end at different rows.
  const std::vector<std::string> kinds = {
      "Springfield,IL,note", "St. Louis,MO,x", ",MO,empty",     "Springfeld,IL,\"a, b\"", "Seattle,OR,y",
      "Springfield,,z",      "\"bad\"x,MO,",   "Boxville,AK,w", "Canon City,co,,extra",   "La-Porte,IN,\"q\"\"uote\"",
      "Onlytown,NY,zero?",   "Seattle,WA",
  };
  // Every row that is not an exact match gets a note of line number, city and detail, matches by
  // style included. The same function makes the wanted and the actual notes.
  const auto noteOf = [](std::string &notes, const EnrichedRow &row) {
    if (row.Match.Status != MatchStatus::kFound)
      notes += std::to_string(row.LineNumber) + ":" + std::string(row.City) + ":" + row.Match.Detail + "\n";
  };
  // What each kind of row gives alone: its bytes after the header row, and its note.
  std::vector<std::string> kindTexts, kindNotes;
  // Running each kind alone gives the reference from which the long output is put together, with
  // no chunks or blocks involved.
  for (const std::string &line : kinds) {
    const CityMatcher matcher(database_->Index(), database_->Order(), &database_->Details(), MatchMode::kStyle);
    // Needs a name of its own, because the source is given it as a view that is read later.
    const std::string alone = "city,state,note\n" + line + "\n";
    StringByteSource source(alone);
    CsvReader reader(source, ',');
    std::string out, note;
    EnrichCsv(
        reader, matcher, CityState("1", "2"), [&](std::string_view bytes) { out += bytes; },
        [&](const EnrichedRow &row) { noteOf(note, row); });
    kindTexts.push_back(out.substr(out.find("\r\n") + 2));
    // Cuts off the line number, which is 2 for each kind alone, and keeps the rest from the colon
    // on, so that the number in the long sheet can be put in front.
    kindNotes.push_back(note.empty() ? "" : note.substr(note.find(':')));
  }
  std::string csv = "city,state,note\n";
  std::vector<std::string> rowTexts, rowNotes;
  for (std::size_t n = 0; n < 70000; ++n) {
    // Each run of 12 rows holds all 12 kinds once, and n / 12 moves the next run on by one kind:
    // row 0 is kind 0, row 12 is kind 1. The order repeats after 144 rows.
    const std::size_t kind = (n * 5 + n / 12) % kinds.size();
    csv += kinds[kind] + "\n";
    rowTexts.push_back(kindTexts[kind]);
    // The line number of the row in the long sheet.
    rowNotes.push_back(kindNotes[kind].empty() ? "" : std::to_string(n + 2) + kindNotes[kind]);
  }
  // One row at a time: a block written each time 64 KiB are gathered, the
  // notes of the rows before it first.
  std::string header = "city,state,note,latitude,longitude,status,matched_city,zip_count,spread_km\r\n";
  // The header counts towards the size of the first block.
  std::string expected, out = header, notes;
  for (std::size_t n = 0; n < rowTexts.size(); ++n) {
    out += rowTexts[n];
    notes += rowNotes[n];
    // Tested after whole rows, so a block may go past 65,536 bytes but never ends inside a row.
    if (out.size() >= (std::size_t{1} << 16)) {
      // N and W mark notes and written bytes, so the transcript shows their order as well as their
      // content. The exchanges leave both strings empty for the next block.
      expected += "N" + std::exchange(notes, "") + "W" + std::exchange(out, "");
    }
  }
  const std::string tail = (notes.empty() ? "" : "N" + notes) + "W" + out;
  for (const unsigned threads : {1u, 2u, 7u}) {
    for (const bool fail : {false, true}) {
      SCOPED_TRACE(testing::Message() << threads << " threads" << (fail ? ", failing" : ""));
      const CityMatcher matcher(database_->Index(), database_->Order(), &database_->Details(), MatchMode::kStyle);
      // One round of sizes is 22,162 rows. Three rounds make 66,486 of the 70,000, so the 13th
      // chunk gets the last 3,514 and the 14th call finds nothing and ends or fails.
      ChunkedRows rows(csv, {5000, 1, 16384, 777}, fail);
      EnrichOptions options = CityState("1", "2");
      options.Threads = threads;
      std::string transcript, handed;
      std::size_t rowsHanded = 0;
      EnrichOutput output;
      output.Write = [&](std::string_view bytes) { transcript += "W" + std::string(bytes); };
      output.Notes = [&](std::string_view bytes) {
        // This leaves only the lambda when it fails, not the test. Notes must not be called when
        // there is nothing to note.
        ASSERT_FALSE(bytes.empty());
        transcript += "N" + std::string(bytes);
      };
      output.NoteOf = noteOf;
      // Rows must be handed over one at a time and in sheet order, whatever the number of threads:
      // the counter is a plain variable, and line numbers have to run 2, 3, 4 without a gap.
      output.OnRow = [&](const EnrichedRow &row) {
        ASSERT_EQ(row.LineNumber, rowsHanded + 2);
        ++rowsHanded;
      };
      if (!fail) {
        const EnrichCounts counts = EnrichSheet(rows, matcher, options, output);
        EXPECT_EQ(counts.Rows, rowTexts.size());
      } else {
        // The rows read before the failure are written, then it is thrown.
        EXPECT_THROW(EnrichSheet(rows, matcher, options, output), FileError);
      }
      // Checked for both endings, as a failure after the last row must not cost any row already
      // read.
      EXPECT_EQ(rowsHanded, rowTexts.size());
      const std::string want = expected + tail;
      // Stops at the end of the shorter text, so a transcript that is cut off is reported at the
      // place where it ends.
      const auto differs = std::mismatch(want.begin(), want.end(), transcript.begin(), transcript.end());
      // Shows 80 bytes from the first difference on, where a plain comparison would print both
      // transcripts in full.
      ASSERT_TRUE(transcript == want) << "first difference at byte " << differs.first - want.begin() << ": wanted "
                                      << want.substr(static_cast<std::size_t>(differs.first - want.begin()), 80)
                                      << "\ngot "
                                      << transcript.substr(
                                             static_cast<std::size_t>(differs.second - transcript.begin()), 80);
    }
  }
}

TEST_F(StyleDatabase, ColumnsByNameNeedAHeaderThatHasThem) {
  EXPECT_THROW(Enrich("City,State\n", CityState("Town", "State")), ColumnError);
  EnrichOptions noHeader = CityState("City", "2");
  // Without a header a name has nothing to refer to, so choosing a column by name is an error even
  // though the first row holds that very word.
  noHeader.Header = HeaderMode::kAbsent;
  EXPECT_THROW(Enrich("City,State\n", noHeader), ColumnError);
  EXPECT_EQ(ColumnChoice::Parse("3").Number, 3u);
  // Columns count from 1, so 0 is no column number and is taken as a name. So is 2a, because the
  // whole text has to be a number.
  EXPECT_EQ(ColumnChoice::Parse("0").Name, "0");
  EXPECT_EQ(ColumnChoice::Parse("2a").Name, "2a");
}

} // namespace
} // namespace zetrovan
