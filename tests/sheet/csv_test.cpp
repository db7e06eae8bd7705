// Tests of the CSV reader and writer: RFC 4180 records, faults read as well as can be, round trips.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sheet/csv.h"
#include "support/chunkedsource.h"
#include "textio/fileerror.h"

namespace zetrovan {
namespace {

using Records = std::vector<std::vector<std::string>>;

// The three vectors grow together, so index i means the same record in each of them; the mark flag
// concerns the text as a whole.
struct ReadResult {
  Records Fields;
  std::vector<std::size_t> Lines;
  std::vector<std::string> Errors;
  bool ByteOrderMark = false;
};

// The chunk size goes to the source, so one text can be read in different divisions and must give
// the same records each time.
ReadResult ReadAllRecords(std::string_view text, char delimiter = ',', std::size_t chunk = 1 << 20) {
  testing::ChunkedSource source(text, chunk);
  CsvReader reader(source, delimiter);
  ReadResult result;
  CsvRecord record;
  while (reader.ReadRecord(record)) {
    // One record object is reused for each call, so its fields are copied out before the next
    // read.
    result.Fields.push_back(record.Fields);
    result.Lines.push_back(record.LineNumber);
    result.Errors.emplace_back(record.Error);
  }
  result.ByteOrderMark = reader.hadByteOrderMark();
  return result;
}

TEST(CsvReader, ReadsRecordsAsTheRulesSay) {
  struct Case {
    const char *name;
    std::string text;
    char delimiter;
    // An empty line is a record of one empty field, the same as a line holding just a pair of
    // quotes. It is neither skipped nor read as a record without fields.
    Records fields;
    std::vector<std::size_t> lines;
  } const cases[] = {
      {"nothing", "", ',', {}, {}},
      {"plain, LF", "a,b\nc,d\n", ',', {{"a", "b"}, {"c", "d"}}, {1, 2}},
      {"CR LF, no final break", "a,b\r\nc,d", ',', {{"a", "b"}, {"c", "d"}}, {1, 2}},
      {"quoted comma and doubled quote",
       "\"St. Louis, MO\",\"say \"\"hi\"\"\"\n",
       ',',
       {{"St. Louis, MO", "say \"hi\""}},
       {1}},
      {"line breaks inside quotes", "\"a\r\nb\",c\nd\n", ',', {{"a\r\nb", "c"}, {"d"}}, {1, 3}},
      {"empty fields and an empty line", ",,\n\n\"\"\n", ',', {{"", "", ""}, {""}, {""}}, {1, 2, 3}},
      {"blanks and a lone CR are data", " a \r,b\n", ',', {{" a \r", "b"}}, {1}},
      {"quote inside an unquoted field", "5'10\",x\n", ',', {{"5'10\"", "x"}}, {1}},
      {"semicolon", "a;\"b;c\";d,e\n", ';', {{"a", "b;c", "d,e"}}, {1}},
      {"tab", "a\tb,c\n", '\t', {{"a", "b,c"}}, {1}},
      {"byte-order mark",
       "\xEF\xBB\xBF"
       "city\n",
       ',',
       {{"city"}},
       {1}},
      {"mark only at the start",
       "a\n\xEF\xBB\xBF"
       "b\n",
       ',',
       {{"a"},
        {"\xEF\xBB\xBF"
         "b"}},
       {1, 2}},
  };
  for (const Case &c : cases) {
    // Pieces of one and two bytes cut through the mark, CR LF pairs and doubled quotes, so the
    // reader has to carry its state from one piece to the next. The last size holds each of these
    // texts whole.
    for (const std::size_t chunk : {std::size_t{1}, std::size_t{2}, std::size_t{1} << 20}) {
      SCOPED_TRACE(std::string(c.name) + ", chunk " + std::to_string(chunk));
      const ReadResult result = ReadAllRecords(c.text, c.delimiter, chunk);
      EXPECT_EQ(result.Fields, c.fields);
      EXPECT_EQ(result.Lines, c.lines);
      for (const std::string &error : result.Errors)
        EXPECT_EQ(error, "");
      // The wanted flag comes from the text itself. Where the mark's bytes stand on the second
      // line, the flag must stay false and the bytes remain in the field.
      EXPECT_EQ(result.ByteOrderMark, c.text.starts_with("\xEF\xBB\xBF"));
    }
  }
}

TEST(CsvReader, MalformedRecordsAreReadAndFlaggedWithoutStopping) {
  struct Case {
    const char *name;
    std::string text;
    // A quote that is never closed is kept as data and its line is split as if unquoted: "c,d
    // gives the fields "c and d, and e,f is still a record of its own.
    Records fields;
    // One entry for each record, empty where nothing is wrong, so a fault must not spread to the
    // records after it.
    std::vector<std::string> errors;
  } const cases[] = {
      {"text after a closing quote", "\"ab\"c,d\ne\n", {{"abc", "d"}, {"e"}}, {"text after a closing quote", ""}},
      {"quote never closed, at the end",
       "a,b\n\"c,d\ne,f\n",
       {{"a", "b"}, {"\"c", "d"}, {"e", "f"}},
       {"", "a quote is never closed", ""}},
      {"quote never closed, last line unterminated", "x,\"y", {{"x", "\"y"}}, {"a quote is never closed"}},
  };
  for (const Case &c : cases) {
    for (const std::size_t chunk : {std::size_t{1}, std::size_t{1} << 20}) {
      SCOPED_TRACE(std::string(c.name) + ", chunk " + std::to_string(chunk));
      const ReadResult result = ReadAllRecords(c.text, ',', chunk);
      EXPECT_EQ(result.Fields, c.fields);
      EXPECT_EQ(result.Errors, c.errors);
    }
  }
}

TEST(CsvReader, AQuoteOpenForTooLongIsTakenForUnclosed) {
  // An unclosed quote must not swallow the rest of a long file.
  std::string text = "\"open,1\n";
  // A row has six bytes besides its digits, and the digits come to 488,890, so 1,088,890 bytes lie
  // between the line with the open quote and the next quote.
  for (int i = 0; i < 100000; ++i)
    text += "row" + std::to_string(i) + ",x\n";
  // This late quote would close the first one. A reader that waited for it would return nearly the
  // whole text as one field.
  text += "\"\n";
  const ReadResult result = ReadAllRecords(text);
  // This has to stop the test on failure, because index 100000 is read below.
  ASSERT_GT(result.Fields.size(), 100000u);
  EXPECT_EQ(result.Fields[0], (std::vector<std::string>{"\"open", "1"}));
  EXPECT_EQ(result.Errors[0], "a quote is never closed");
  EXPECT_EQ(result.Fields[1], (std::vector<std::string>{"row0", "x"}));
  EXPECT_EQ(result.Lines[100000], 100001u);
}

TEST(CsvReader, LongRowsAreMalformedAndTheReadingGoesOn) {
  const std::string huge(kMaxCsvLineBytes + 10, 'x');
  // Closed properly, but with 2,097,152 bytes between its quotes it is expected to count as
  // unclosed. Its line is still within the line limit, so the field is kept, with both quotes as
  // data.
  const std::string quoted = "\"" + std::string(2 << 20, 'q') + "\"";
  // At 614,400 bytes, a quoted field of this length may still run on to a quote on the next line.
  const std::string open(600 << 10, 'o');
  struct Case {
    const char *name;
    std::string text;
    Records fields;
    std::vector<std::string> errors;
    std::vector<std::size_t> lines;
  } const cases[] = {
      {"a line past the limit is dropped",
       huge + "\nDallas,TX\n",
       {{""}, {"Dallas", "TX"}},
       {std::string(kTooLongError), ""},
       {1, 2}},
      {"also as the last line, without a line break",
       "Dallas,TX\r\n" + huge,
       {{"Dallas", "TX"}, {""}},
       {"", std::string(kTooLongError)},
       {1, 2}},
      {"a quoted field of 2 MiB is read as it stands",
       quoted + ",TX\nAustin,TX\n",
       {{quoted, "TX"}, {"Austin", "TX"}},
       {"a quote is never closed", ""},
       {1, 2}},
      {"lines of 600 KiB that each open a quote",
       "\"" + open + "\n\"" + open + "\n\"" + open + "\nAustin,TX\n",
       // The first two read as one quoted field and what follows its closing quote.
       {{open + "\n" + open}, {"\"" + open}, {"Austin", "TX"}},
       {"text after a closing quote", "a quote is never closed", ""},
       {1, 3, 4}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    for (const std::size_t chunk : {std::size_t{1} << 16, std::size_t{1} << 22}) {
      const ReadResult result = ReadAllRecords(c.text, ',', chunk);
      // The loop below indexes the results by the expected count, so a difference in size must end
      // the test here.
      ASSERT_EQ(result.Fields.size(), c.fields.size());
      for (std::size_t i = 0; i < c.fields.size(); ++i) {
        SCOPED_TRACE(i);
        // Comparing inside EXPECT_TRUE keeps a failure from printing fields that are megabytes
        // long; the number of fields is shown instead.
        EXPECT_TRUE(result.Fields[i] == c.fields[i]) << result.Fields[i].size() << " fields";
        EXPECT_EQ(result.Errors[i], c.errors[i]);
        EXPECT_EQ(result.Lines[i], c.lines[i]);
      }
    }
  }
}

// Whether a field needs quotes depends on the delimiter in use: a,b is quoted between commas but
// not between semicolons. A lone CR and a leading byte-order mark also call for quotes, while
// blanks do not.
TEST(CsvWriter, QuotesOnlyWhereTheRulesNeedIt) {
  struct Case {
    std::string field;
    char delimiter;
    std::string written;
  } const cases[] = {
      {"plain", ',', "plain"},
      {" blanks ", ',', " blanks "},
      {"", ',', ""},
      {"a,b", ',', "\"a,b\""},
      {"a,b", ';', "a,b"},
      {"a;b", ';', "\"a;b\""},
      {"say \"hi\"", ',', "\"say \"\"hi\"\"\""},
      {"cr\r", ',', "\"cr\r\""},
      {"two\nlines", '\t', "\"two\nlines\""},
      {"\xEF\xBB\xBFmark", ',', "\"\xEF\xBB\xBFmark\""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.field);
    std::string out;
    AppendCsvField(out, c.field, c.delimiter);
    EXPECT_EQ(out, c.written);
  }
}

TEST(CsvWriter, EveryRecordReadsBackByteForByte) {
  // The first field begins with the mark's bytes. Written without quotes at the very start of the
  // text, they would be taken for a byte-order mark and lost from the field.
  const Records records = {{"\xEF\xBB\xBF"
                            "mark first"},
                           {"St. Louis, MO", "\"quoted\"", "", " x "},
                           {""},
                           {"a\r\nb", "\r", "\n", "\xEF\xBB\xBF", "\xFF\xFE"},
                           {"", ""},
                           {"last"}};
  for (const char delimiter : {',', ';', '\t'}) {
    SCOPED_TRACE(std::string(1, delimiter));
    std::string text;
    for (const auto &record : records)
      AppendCsvRecord(text, record, delimiter);
    const ReadResult result = ReadAllRecords(text, delimiter, 3);
    EXPECT_EQ(result.Fields, records);
  }
}

} // namespace
} // namespace zetrovan
