// Text helpers shared by every file format: trimming, substrings, fixed-width fields, encodings.
#pragma once

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace zetrovan {

/// True for the bytes that trimming removes: 0 to 32 (control characters and
/// SPACE). Bytes of 127 and above are kept.
constexpr bool IsTrimmable(char c) { return static_cast<unsigned char>(c) <= 32; }

/// `c` with the ASCII capitals A to Z made small; every other byte, those of
/// 128 and above included, as it is.
constexpr char AsciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

/// Whether `a` and `b` are equal once both are folded with AsciiLower: only
/// ASCII letters match across case, other bytes must be the same.
constexpr bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) { return AsciiLower(x) == AsciiLower(y); });
}

/// `text` without trimmable bytes at either end.
std::string_view Trim(std::string_view text);

/// `count` bytes from the 1-based position `first`; a position past the end
/// gives an empty text and a count beyond the end is cut to what is there.
std::string_view Substring(std::string_view text, std::size_t first, std::size_t count);

/// `text` as UTF-16: decoded as UTF-8 when it is valid UTF-8, otherwise byte
/// by byte as Windows-1252 (whose five unassigned bytes map to U+0081 etc.).
std::u16string DecodeText(std::string_view text);

/// As DecodeText, into `out`, reusing its storage.
void DecodeTextInto(std::string_view text, std::u16string &out);

/// True when `text` is well-formed UTF-8 (no overlong forms, no surrogates).
bool IsValidUtf8(std::string_view text);

/// Appends the UTF-8 form of `code`, in the shortest of 1 to 4 bytes, to
/// `out`. `code` must be a Unicode scalar value (at most U+10FFFF and no
/// surrogate); that is not checked.
void AppendUtf8(std::string &out, char32_t code);

/// `text` preceded by spaces up to `width` bytes; never cut.
std::string RightJustify(std::string_view text, std::size_t width);

/// The parts with `separator` between each two; "" for none.
std::string Join(const std::vector<std::string> &parts, std::string_view separator);

} // namespace zetrovan
