// Text helpers shared by every file format.
#include "model/text.h"

#include <algorithm>

namespace zetrovan {
namespace {

// Windows-1252 bytes 0x80 to 0x9F; the unassigned ones keep their C1 value.
constexpr char16_t kWindows1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

/// Decodes one UTF-8 sequence at `pos`; returns the code point or -1.
long DecodeUtf8At(std::string_view text, std::size_t &pos) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  // The lead byte is read unchecked, so `pos` must be below the text's size; the cast keeps bytes
  // from 0x80 up from turning negative where char is signed.
  const unsigned char lead = byte(pos);
  if (lead < 0x80) {
    ++pos;
    return lead;
  }
  std::size_t length;
  long code;
  long minimum;
  if ((lead & 0xE0) == 0xC0) {
    length = 2, code = lead & 0x1F, minimum = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, code = lead & 0x0F, minimum = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, code = lead & 0x07, minimum = 0x10000;
  } else {
    return -1;
  }
  // `pos` moves only on success, so a sequence cut off by the end of the text leaves it at the
  // lead byte.
  if (pos + length > text.size())
    return -1;
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(pos + i) & 0xC0) != 0x80)
      return -1;
    code = (code << 6) | (byte(pos + i) & 0x3F);
  }
  // The minimum catches overlong forms: C0 80 decodes to 0, below 0x80. The upper bound is needed
  // because leads F5 to F7 pass the mask above, and F4 90 80 80 gives 0x110000.
  if (code < minimum || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
    return -1;
  pos += length;
  return code;
}

} // namespace

bool IsValidUtf8(std::string_view text) {
  // No step in the loop header: DecodeUtf8At advances `pos` itself. An empty text counts as valid.
  for (std::size_t pos = 0; pos < text.size();)
    if (DecodeUtf8At(text, pos) < 0)
      return false;
  return true;
}

void AppendUtf8(std::string &out, char32_t code) {
  // For example, 0x20AC takes the three-byte branch and becomes E2 82 AC.
  if (code < 0x80) {
    out.push_back(static_cast<char>(code));
  } else if (code < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (code >> 6)));
    out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  } else if (code < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (code >> 12)));
    out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (code >> 18)));
    out.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  }
}

std::u16string DecodeText(std::string_view text) {
  std::u16string out;
  DecodeTextInto(text, out);
  return out;
}

void DecodeTextInto(std::string_view text, std::u16string &out) {
  out.clear();
  // Plain ASCII, the common case, is the same in both encodings.
  if (std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    out.assign(text.begin(), text.end());
    return;
  }
  // Enough for both paths below: no byte yields more than one UTF-16 unit, and a four-byte
  // sequence yields two.
  out.reserve(text.size());
  // The whole text is checked first, so one malformed byte sends all of it to Windows-1252, and
  // the decoding loop never sees -1.
  if (IsValidUtf8(text)) {
    for (std::size_t pos = 0; pos < text.size();) {
      const long code = DecodeUtf8At(text, pos);
      if (code < 0x10000) {
        out.push_back(static_cast<char16_t>(code));
      } else {
        // A surrogate pair: 0x1F600 less 0x10000 is 0xF600, giving 0xD83D and 0xDE00.
        out.push_back(static_cast<char16_t>(0xD800 + ((code - 0x10000) >> 10)));
        out.push_back(static_cast<char16_t>(0xDC00 + ((code - 0x10000) & 0x3FF)));
      }
    }
    return;
  }
  for (const char c : text) {
    const auto b = static_cast<unsigned char>(c);
    // Only 0x80 to 0x9F need the table; 0xE9 stays U+00E9.
    out.push_back(b >= 0x80 && b < 0xA0 ? kWindows1252High[b - 0x80] : static_cast<char16_t>(b));
  }
}

std::string_view Trim(std::string_view text) {
  std::size_t begin = 0;
  std::size_t end = text.size();
  // A text of trimmable bytes alone stops here with `begin` equal to `end`, giving an empty view.
  while (begin < end && IsTrimmable(text[begin]))
    ++begin;
  while (end > begin && IsTrimmable(text[end - 1]))
    --end;
  return text.substr(begin, end - begin);
}

std::string_view Substring(std::string_view text, std::size_t first, std::size_t count) {
  // Position 0 must be caught here, since `first - 1` would wrap around and substr would throw.
  if (first == 0 || first > text.size())
    return {};
  return text.substr(first - 1, count);
}

std::string RightJustify(std::string_view text, std::size_t width) {
  std::string out;
  // Unsigned subtraction: without this test a longer text would ask for a huge padding.
  if (text.size() < width)
    out.assign(width - text.size(), ' ');
  out.append(text);
  return out;
}

std::string Join(const std::vector<std::string> &parts, std::string_view separator) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    // Empty parts keep their separators: "a", "" and "b" joined by "," give "a,,b".
    if (i > 0)
      out += separator;
    out += parts[i];
  }
  return out;
}

} // namespace zetrovan
