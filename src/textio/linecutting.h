// Cutting text that is already in memory into the lines LineReader would give.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <string>
#include <string_view>

#include "textio/linereader.h"

namespace zetrovan {

/// The line that starts at `line` in [line, end), text as a file holds it
/// (CRs still in) that a Ctrl-Z does not end before `end`, as LineReader
/// gives it: up to its LF or to `end`, without its CRs, and empty when it
/// has more than kMaxLineBytes bytes. A line with a CR before its last byte
/// is copied into `scratch` without them; without `anyCr`, the text is
/// known to hold no CR. Returns where the next line starts.
inline const char *CutLine(const char *line, const char *end, std::string &scratch, std::string_view &text,
                           bool anyCr = true) {
  const auto *lf = static_cast<const char *>(std::memchr(line, '\n', static_cast<std::size_t>(end - line)));
  const char *const stop = lf != nullptr ? lf : end;
  text = std::string_view(line, static_cast<std::size_t>(stop - line));
  if (text.size() > kMaxLineBytes) {
    text = {};
  } else if (!anyCr) {
  } else if (const std::size_t cr = text.find('\r'); cr != std::string_view::npos && cr + 1 == text.size()) {
    text.remove_suffix(1); // the CR of a CRLF, the common case
  } else if (cr != std::string_view::npos) {
    scratch.assign(text, 0, cr);
    std::remove_copy(text.begin() + static_cast<std::ptrdiff_t>(cr), text.end(), std::back_inserter(scratch), '\r');
    text = scratch;
  }
  return lf != nullptr ? lf + 1 : end;
}

/// Cuts `bytes` (as CutLine takes them) into lines and gives each to
/// take(line, number), numbered from 0; returns their count.
template <class Take>
std::uint64_t CutLines(std::string_view bytes, std::string &scratch, const Take &take) {
  std::uint64_t count = 0;
  const char *p = bytes.data();
  const char *const end = p + bytes.size();
  // Many texts have no CR at all: their lines need no look for one.
  const bool anyCr = bytes.find('\r') != std::string_view::npos;
  for (std::string_view line; p < end; ++count) {
    p = CutLine(p, end, scratch, line, anyCr);
    take(line, count);
  }
  return count;
}

} // namespace zetrovan
