// Slow, literal versions of the text rules, written only to check the real code against.
#pragma once

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace zetrovan::fuzz {

/// Reports a broken property with what was seen and stops, so that libFuzzer
/// keeps the input that caused it.
[[noreturn]] inline void Fail(const char *where, const std::string &what) {
  std::fprintf(stderr, "\n*** %s: %s\n", where, what.c_str());
  std::fflush(stderr);
  std::abort();
}

#define FUZZ_STRINGIFY2(x) #x
#define FUZZ_STRINGIFY(x) FUZZ_STRINGIFY2(x)
#define FUZZ_CHECK(condition, what)                                                                                    \
  do {                                                                                                                 \
    if (!(condition))                                                                                                  \
      ::zetrovan::fuzz::Fail(__FILE__ ":" FUZZ_STRINGIFY(__LINE__) " " #condition, (what));                            \
  } while (0)

/// `text` with every byte outside printable ASCII written as \xHH, for messages.
inline std::string Escaped(std::string_view text, std::size_t limit = 200) {
  std::string out;
  for (std::size_t i = 0; i < text.size() && i < limit; ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 32 && c < 127 && c != '\\') {
      out += static_cast<char>(c);
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02x", c);
      out += hex;
    }
  }
  if (text.size() > limit)
    out += "...(" + std::to_string(text.size()) + " bytes)";
  return "\"" + out + "\"";
}

/// The most raw bytes of a line that is read as it is: 1 MiB.
inline constexpr std::size_t kReferenceMaxLineBytes = 1048576;

/// The lines a text file of `bytes` holds, byte by byte: LF ends a line, a CR
/// is never part of one (before LF it belongs to the break, elsewhere it is
/// dropped), byte 26 ends the text. The end of the text is reached when no
/// byte is left or the next one is byte 26; until then another line follows,
/// even one whose only bytes were dropped CRs. A line of more than
/// kReferenceMaxLineBytes bytes before its LF, byte 26 or the end, CRs
/// counted, is an empty line.
inline std::vector<std::string> ReferenceLines(std::string_view bytes) {
  std::vector<std::string> lines;
  std::string line;
  std::size_t raw = 0;  // the bytes of the current line consumed, its CRs included
  bool started = false; // a byte of the current line has been consumed
  const auto deliver = [&] {
    lines.push_back(raw > kReferenceMaxLineBytes ? std::string() : line);
    line.clear();
    raw = 0;
    started = false;
  };
  for (const char c : bytes) {
    if (c == 26)
      break;
    started = true;
    if (c == '\n') {
      deliver();
      continue;
    }
    ++raw;
    if (c != '\r')
      line += c;
  }
  if (started)
    deliver();
  return lines;
}

/// The fields of `line` split by the rules, one character at a time, then
/// stripped of their quotes.
inline std::vector<std::string> ReferenceSplit(std::string_view line) {
  const std::size_t nul = line.find('\0');
  if (nul != std::string_view::npos)
    line = line.substr(0, nul);
  std::vector<std::string> fields;
  if (line.empty())
    return fields;
  std::size_t pos = 0;
  while (pos <= line.size()) {
    while (pos < line.size() && (line[pos] == ' ' || line[pos] == '\t' || line[pos] == '\r' || line[pos] == '\n'))
      ++pos;
    const std::size_t start = pos;
    char run = 0; // the quote character of an open run
    while (pos < line.size()) {
      const char c = line[pos];
      if (run != 0) {
        if (c == run)
          run = 0;
      } else if (c == ',' || c == '\r' || c == '\n') {
        break;
      } else if (c == '"' || c == '\'') {
        run = c;
      }
      ++pos;
    }
    if (pos > start)
      fields.emplace_back(line.substr(start, pos - start));
    ++pos; // past the comma, CR or LF, or past the end
  }
  for (std::string &field : fields) {
    if (!field.empty() && field.front() == '"')
      field.erase(0, 1);
    if (!field.empty() && field.back() == '"')
      field.pop_back();
  }
  return fields;
}

/// Whether `field` has the shape of a number: SPACE bytes, an optional sign, a
/// mantissa of digits and at most one point with at least a digit or the
/// point, then optionally E or e, an optional sign and one or more digits, and
/// nothing else. On success `decimal` gets the same number without the
/// blanks, written so that C's strtold reads all of it ("." becomes "0.").
inline bool ReferenceNumberShape(std::string_view field, std::string &decimal) {
  const auto digit = [](char c) { return c >= '0' && c <= '9'; };
  std::size_t i = 0;
  while (i < field.size() && field[i] == ' ')
    ++i;
  std::string sign;
  if (i < field.size() && (field[i] == '+' || field[i] == '-'))
    sign = field[i++];
  std::string integer, fraction;
  bool point = false;
  for (; i < field.size(); ++i) {
    const char c = field[i];
    if (digit(c)) {
      (point ? fraction : integer) += c;
    } else if (c == '.' && !point) {
      point = true;
    } else {
      break;
    }
  }
  if (integer.empty() && fraction.empty() && !point)
    return false;
  std::string exponent;
  if (i < field.size() && (field[i] == 'e' || field[i] == 'E')) {
    exponent = "e";
    ++i;
    if (i < field.size() && (field[i] == '+' || field[i] == '-'))
      exponent += field[i++];
    const std::size_t first = i;
    while (i < field.size() && digit(field[i]))
      exponent += field[i++];
    if (i == first)
      return false;
  }
  if (i != field.size())
    return false;
  if (integer.empty() && fraction.empty())
    integer = "0";
  decimal = sign + integer + "." + fraction + exponent;
  return true;
}

/// `text` without bytes 0 to 32 at either end.
inline std::string_view ReferenceTrim(std::string_view text) {
  while (!text.empty() && static_cast<unsigned char>(text.front()) <= 32)
    text.remove_prefix(1);
  while (!text.empty() && static_cast<unsigned char>(text.back()) <= 32)
    text.remove_suffix(1);
  return text;
}

} // namespace zetrovan::fuzz
