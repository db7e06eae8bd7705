// Tests of the set of zip codes asked for and of reading their list: every kind of list against a plain
// map, and the list's lines as the line reader delivers them.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "model/text.h"
#include "spatial/zipcodeset.h"
#include "spatial/ziplines.h"
#include "support/tempdir.h"
#include "textio/linereader.h"

namespace zetrovan {
namespace {

std::string Digits(std::uint64_t value, std::size_t width) {
  std::string text = std::to_string(value);
  return std::string(width > text.size() ? width - text.size() : 0, '0') + text;
}

/// Texts near `text` that a set may confuse with it: a digit more or less, one changed, the
/// number one up or down, a leading zero added or taken away.
std::vector<std::string> Neighbours(const std::string &text) {
  std::vector<std::string> near = {text, "0" + text, text + "0"};
  if (!text.empty()) {
    near.push_back(text.substr(1));
    near.push_back(text.substr(0, text.size() - 1));
  }
  if (!text.empty() && text.find_first_not_of("0123456789") == std::string::npos && text.size() <= 17) {
    const std::uint64_t value = std::stoull(text);
    near.push_back(Digits(value + 1, text.size()));
    if (value > 0)
      near.push_back(Digits(value - 1, text.size()));
    near.push_back(std::to_string(value));
  }
  for (std::size_t i = 0; i < text.size(); ++i) {
    std::string changed = text;
    changed[i] = changed[i] == '9' ? '0' : static_cast<char>(changed[i] + 1);
    near.push_back(changed);
  }
  return near;
}

TEST(ZipCodeSet, EveryKindOfListAnswersAsAPlainSetWithOneIdATextAndNoneForOthers) {
  std::mt19937_64 random(7);
  struct Case {
    const char *name;
    std::vector<std::string> texts;
  };
  std::vector<Case> cases;
  {
    // Five-digit zip codes, a few asked twice: the bitmap.
    Case c{"five digits", {}};
    for (int i = 0; i < 3000; ++i)
      c.texts.push_back(Digits(random() % 100000, 5));
    c.texts.push_back(c.texts[17]);
    cases.push_back(c);
  }
  {
    // Every tenth of a run of eight-digit numbers, as lists made from a database are.
    Case c{"eight digits, every tenth", {}};
    for (int i = 1; i <= 20000; ++i)
      c.texts.push_back(Digits(static_cast<std::uint64_t>(i) * 10, 8));
    cases.push_back(c);
  }
  // Leading zeros make other texts of the same number, in one list and each range's ends.
  cases.push_back({"leading zeros", {"1", "01", "001", "0001", "00001", "99999", "0", "00", "10", "010"}});
  cases.push_back({"one text", {"00501"}});
  {
    // Numbers too far apart for a bitmap: the table of numbers.
    Case c{"17 digits, spread", {}};
    for (int i = 0; i < 500; ++i)
      c.texts.push_back(Digits(random() % 100000000000000000ull, 17));
    c.texts.push_back("1");
    cases.push_back(c);
  }
  // Any text that is not 1 to 17 digits: the table of texts, numbers among them.
  cases.push_back({"a text among numbers", {"00501", "A1", "1", "01", "99546"}});
  cases.push_back({"an empty text", {"", "00501"}});
  cases.push_back({"18 digits", {"123456789012345678", "00501", "1"}});
  cases.push_back({"no text", {}});

  for (const Case &c : cases) {
    for (const unsigned threads : {1u, 4u}) {
      SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(threads) + " threads");
      const std::vector<std::string_view> views(c.texts.begin(), c.texts.end());
      const ZipCodeSet set(views, threads);
      const std::set<std::string> expected(c.texts.begin(), c.texts.end());
      std::map<std::uint32_t, std::string> textOfId;
      std::set<std::string> probes = {"", "x", "0", "123456789012345678", "99999999999999999"};
      for (const std::string &text : c.texts)
        for (const std::string &near : Neighbours(text))
          probes.insert(near);
      for (const std::string &probe : probes) {
        const std::uint32_t id = set.Find(probe);
        ASSERT_EQ(id != ZipCodeSet::kNone, expected.contains(probe)) << "'" << probe << "'";
        EXPECT_EQ(set.Contains(probe), expected.contains(probe)) << probe;
        const bool digits = !probe.empty() && probe.size() <= ZipCodeSet::kMostDigits &&
                            probe.find_first_not_of("0123456789") == std::string::npos;
        if (digits) {
          EXPECT_EQ(set.FindNumber(std::stoull(probe), static_cast<unsigned>(probe.size())), id) << probe;
        }
        if (id == ZipCodeSet::kNone)
          continue;
        EXPECT_LT(id, set.Ids()) << probe;
        // One id a text: no other text has it.
        const auto [at, added] = textOfId.emplace(id, probe);
        EXPECT_TRUE(added || at->second == probe) << "'" << probe << "' and '" << at->second << "' share id " << id;
      }
      EXPECT_EQ(textOfId.size(), expected.size());
      EXPECT_EQ(set.FindNumber(1, 0), ZipCodeSet::kNone);
      EXPECT_EQ(set.FindNumber(1, ZipCodeSet::kMostDigits + 1), ZipCodeSet::kNone);
    }
  }
}

/// The list as the line reader delivers it, one code a line: trimmed, empty lines left out, a byte
/// order mark before the first line too.
std::vector<std::string> ReadOneLineAtATime(const std::filesystem::path &path) {
  LineReader file(path);
  std::vector<std::string> codes;
  std::string_view line;
  for (bool first = true; file.ReadLine(line); first = false) {
    if (first && line.starts_with("\xEF\xBB\xBF"))
      line.remove_prefix(3);
    line = Trim(line);
    if (!line.empty())
      codes.emplace_back(line);
  }
  return codes;
}

TEST(ZipCodeList, TheCodesOfEveryLineAsTheLineReaderDeliversThem) {
  // Enough lines for several blocks and pieces, and every kind of line the reader knows.
  std::string list = "\xEF\xBB\xBF"
                     "00501\r\n";
  for (int i = 0; i < 1100000; ++i) {
    list += Digits(static_cast<std::uint64_t>(i) * 7 % 1000000, 6);
    list += i % 11 == 0 ? "\r\n" : "\n";
    if (i % 50000 == 1)
      list += "\n \t \n  00601  \r\n12\r34\n\r\r\n\xEF\xBB\xBF"
              "00602\n";
    if (i == 600000)
      list += std::string((std::size_t{1} << 20) + 1, '7') + "\n" + std::string(std::size_t{1} << 20, '8') + "\n";
  }
  testing::TempDir folder;
  struct Variant {
    const char *name;
    std::string bytes;
  };
  const Variant variants[] = {
      {"whole", list},
      {"unterminated", list + "99546"},
      {"stopped by a Ctrl-Z", list.substr(0, list.size() / 3) + "\x1A" + "00701\n"},
      {"a byte order mark alone", "\xEF\xBB\xBF"},
      {"empty", ""},
      {"one long line", std::string((std::size_t{1} << 20) + 5, '5')},
  };
  for (const Variant &variant : variants) {
    const auto path = folder.path() / "list.txt";
    ASSERT_TRUE(testing::WriteFile(path, variant.bytes));
    const std::vector<std::string> expected = ReadOneLineAtATime(path);
    for (const unsigned threads : {1u, 3u, 0u}) {
      SCOPED_TRACE(std::string(variant.name) + ", " + std::to_string(threads) + " threads");
      LineReader file(path);
      const ZipCodeList read = ReadZipCodes(file, threads);
      EXPECT_TRUE(file.AtEnd());
      ASSERT_EQ(read.codes.size(), expected.size());
      for (std::size_t i = 0; i < expected.size(); ++i)
        ASSERT_EQ(read.codes[i], expected[i]) << "code " << i;
    }
  }
}

} // namespace
} // namespace zetrovan
