// Comparing city names the way people misspell them: a normalised form and an edit distance.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace zetrovan {

/// The form in which two spellings of a city are compared: the text decoded
/// (UTF-8 when valid, Windows-1252 otherwise), case folded, accents removed
/// (canonical decomposition without the combining marks), every "." and run
/// of blanks made one space between words, no space at either end, and the
/// words St, Ste, Mt and Ft written out as saint, sainte, mount and fort.
/// "St. Louis", "ST LOUIS" and "Saint  Louis" all give "saint louis".
std::u32string NormalizeCityName(std::string_view city);

/// The Levenshtein distance between `a` and `b` (insertions, deletions and
/// substitutions of single characters, each counting 1) when it is at most
/// `limit`; otherwise any value above `limit`.
std::size_t EditDistance(std::u32string_view a, std::u32string_view b, std::size_t limit);

/// The largest distance at which a city name still counts as similar to a
/// normalised name of `length` characters: a third of it, and at least 2.
constexpr std::size_t SimilarityLimit(std::size_t length) { return length / 3 > 2 ? length / 3 : 2; }

} // namespace zetrovan
