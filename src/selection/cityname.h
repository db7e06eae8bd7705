// Comparing city names the way people misspell them: a normalised form and an edit distance.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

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

/// As EditDistance, with the row of the distance table in `row` (any
/// content, resized as needed), so that a caller comparing many names
/// allocates it once.
std::size_t EditDistance(std::u32string_view a, std::u32string_view b, std::size_t limit,
                         std::vector<std::size_t> &row);

/// What a lower bound on the edit distance of two names is taken from: the
/// length, and how many of the characters fall into each of 32 classes (by
/// the low 5 bits of the code point, so that every letter of a to z has a
/// class of its own), each count at most 255.
struct NameSketch {
  std::size_t Length = 0;
  alignas(16) std::uint8_t Counts[32] = {};
};

NameSketch SketchOf(std::u32string_view name);

/// A number that the edit distance of the two names sketched is never
/// below: the difference of their lengths, and the characters of either
/// that the other's classes cannot match (each must be deleted, inserted or
/// substituted, and one substitution mends at most one of each side).
std::size_t EditDistanceLowerBound(const NameSketch &a, const NameSketch &b);

/// The largest distance at which a city name still counts as similar to a
/// normalised name of `length` characters: a third of it, and at least 2.
constexpr std::size_t SimilarityLimit(std::size_t length) { return length / 3 > 2 ? length / 3 : 2; }

} // namespace zetrovan
