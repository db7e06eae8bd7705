// City names compared without their spelling style: case, accents, punctuation, blanks, St. for Saint.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace zetrovan {

/// A city name in the form in which spellings that differ only in style
/// compare equal, and the rules that changed it.
struct StyleForm {
  /// The text decoded (UTF-8 when valid, Windows-1252 otherwise) and made
  /// upper case, accents folded (canonical decomposition without the marks),
  /// apostrophes (' and the typographic ones) removed, "." and "-" and
  /// every blank or control character taken as a break between words; a
  /// leading word ST, STE, FT, MT or PT that other words follow is written
  /// out as SAINT, SAINTE, FORT, MOUNT or PORT; then the words joined with
  /// no blank between them, so that "MC LEAN" and "McLean" meet. UTF-8.
  /// "St. Louis", "ST LOUIS" and "Saint  Louis" all give "SAINTLOUIS";
  /// "Stanton" stays "STANTON". Applying the rules to a form gives it back.
  std::string Form;
  /// The words of Form with one blank between each two, to tell whether two
  /// names differ in their blanks.
  std::string Spaced;
  /// What changed the name beyond its case, each once, in this order: the
  /// leading word written out ("St. → SAINT", the word as written), "accents
  /// folded", "' ignored", ". ignored", "- ignored".
  std::vector<std::string> Rules;
};

/// The style form of `city`.
StyleForm MakeStyleForm(std::string_view city);

/// How two names with the same Form came to match, for a report: the rules
/// of `typed`, then those of `indexed` not already given, then "blanks
/// ignored" when their Spaced forms differ, joined by ", "; "case ignored"
/// when nothing else differs.
std::string DescribeStyleMatch(const StyleForm &typed, const StyleForm &indexed);

} // namespace zetrovan
