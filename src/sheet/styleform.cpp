// The style form of a city name.
#include "sheet/styleform.h"

#include <algorithm>
#include <array>
#include <unicode/uchar.h>

#include "model/text.h"
#include "selection/decomposedname.h"

namespace zetrovan {
namespace {

// Reduces a city name to a key that ignores spelling style, and records which rules changed it.
// MakeStyleForm splits the decomposed upper-case text into words, expands a leading abbreviation
// and joins the words; DescribeStyleMatch merges the rules of two names into one text and expects
// names whose Form is equal, which it does not check.
struct LeadingWord {
  std::string_view Short, Long;
};
constexpr std::array<LeadingWord, 5> kLeadingWords{{
    {"ST", "SAINT"},
    {"STE", "SAINTE"},
    {"FT", "FORT"},
    {"MT", "MOUNT"},
    {"PT", "PORT"},
}};

bool IsApostrophe(UChar32 c) { return c == U'\'' || c == 0x2018 || c == 0x2019 || c == 0x02BC || c == 0x0060; }

bool IsDash(UChar32 c) { return c == U'-' || (c >= 0x2010 && c <= 0x2015); }

bool IsBreak(UChar32 c) { return c < 0x20 || c == 0x7F || u_isUWhiteSpace(c); }

void AddRule(std::vector<std::string> &rules, std::string rule) {
  if (std::find(rules.begin(), rules.end(), rule) == rules.end())
    rules.push_back(std::move(rule));
}

/// The leading word of `city` as written: up to its first blank or dash, or
/// up to and with its first ".".
std::string_view WrittenLeadingWord(std::string_view city) {
  city = Trim(city);
  const std::size_t dot = city.find('.');
  const std::size_t blank = city.find_first_of(" \t-");
  if (dot != std::string_view::npos && (blank == std::string_view::npos || dot < blank))
    return city.substr(0, dot + 1);
  return city.substr(0, blank);
}

} // namespace

StyleForm MakeStyleForm(std::string_view city) {
  StyleForm style;
  bool accents = false, apostrophe = false, dot = false, dash = false;
  std::vector<std::string> words;
  std::string word;
  const auto endWord = [&] {
    if (!word.empty())
      words.push_back(std::move(word));
    // A moved-from string has an unspecified value, so it is cleared before the next word is
    // built.
    word.clear();
  };
  for (const char32_t point : DecomposedName(city, NameCase::kUpper)) {
    const auto c = static_cast<UChar32>(point);
    const int8_t type = u_charType(c);
    // Decomposition has split an accented letter into its base and marks, so dropping the marks
    // folds É to E.
    if (type == U_NON_SPACING_MARK || type == U_ENCLOSING_MARK) {
      accents = true;
      continue;
    }
    if (IsApostrophe(c)) {
      apostrophe = true;
      continue;
    }
    if (c == U'.' || IsDash(c) || IsBreak(c)) {
      dot = dot || c == U'.';
      dash = dash || IsDash(c);
      endWord();
      continue;
    }
    AppendUtf8(word, static_cast<char32_t>(c));
  }
  endWord();
  // A lone "St" stays "ST": only a word that others follow is expanded.
  if (words.size() > 1) {
    for (const LeadingWord &leading : kLeadingWords) {
      if (words[0] != leading.Short)
        continue;
      const std::string_view written = WrittenLeadingWord(city);
      style.Rules.push_back(std::string(written) + " → " + std::string(leading.Long));
      words[0] = leading.Long;
      // The "." of "St." is part of the rule, not one more.
      if (written.ends_with('.') && std::count(city.begin(), city.end(), '.') == 1)
        dot = false;
      break;
    }
  }
  if (accents)
    AddRule(style.Rules, "accents folded");
  if (apostrophe)
    AddRule(style.Rules, "' ignored");
  if (dot)
    AddRule(style.Rules, ". ignored");
  if (dash)
    AddRule(style.Rules, "- ignored");
  for (const std::string &part : words) {
    if (!style.Spaced.empty())
      style.Spaced += ' ';
    style.Spaced += part;
    style.Form += part;
  }
  return style;
}

std::string DescribeStyleMatch(const StyleForm &typed, const StyleForm &indexed) {
  std::vector<std::string> rules = typed.Rules;
  for (const std::string &rule : indexed.Rules)
    AddRule(rules, rule);
  // "McLean" and "Mc Lean" share the Form MCLEAN, but their Spaced texts, "MCLEAN" and "MC LEAN",
  // differ.
  if (typed.Spaced != indexed.Spaced)
    AddRule(rules, "blanks ignored");
  if (rules.empty())
    return "case ignored";
  return Join(rules, ", ");
}

} // namespace zetrovan
