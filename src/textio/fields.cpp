// Splitting a comma-separated line into fields.
#include "textio/fields.h"

namespace zetrovan {
namespace {

// Splits a line in one pass over its characters, tracking only which quote is open.
// SplitFieldViews does the work without copying text, so its views last no longer than the line's
// storage; SplitFields copies them into strings.
bool IsSkippedBeforeField(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

bool EndsField(char c) { return c == ',' || c == '\r' || c == '\n'; }

/// Removes a leading double quote, then a trailing one.
std::string_view StripQuotes(std::string_view field) {
  if (!field.empty() && field.front() == '"')
    field.remove_prefix(1);
  // Tests for empty again, since a field that is a lone quote has just lost its only character.
  if (!field.empty() && field.back() == '"')
    field.remove_suffix(1);
  return field;
}

} // namespace

namespace {

/// The next field of `line` from `pos` on, moving `pos` past the character
/// that ends it; false when none is left. An empty field is no field.
bool NextField(std::string_view line, std::size_t &pos, std::string_view &field) {
  const std::size_t length = line.size();
  while (pos <= length && length > 0) {
    while (pos < length && IsSkippedBeforeField(line[pos]))
      ++pos;
    const std::size_t start = pos;
    char quote = 0;
    for (; pos < length; ++pos) {
      const char c = line[pos];
      if (quote != 0) {
        if (c == quote)
          quote = 0;
      } else if (EndsField(c)) {
        break;
      } else if (c == '"' || c == '\'') {
        quote = c;
      }
    }
    const std::size_t end = pos++; // past the character that ended the field
    if (end > start) {
      field = StripQuotes(line.substr(start, end - start));
      return true;
    }
  }
  return false;
}

std::string_view UpToNul(std::string_view line) {
  if (const auto nul = line.find('\0'); nul != std::string_view::npos)
    line = line.substr(0, nul);
  return line;
}

} // namespace

std::size_t SplitFieldViews(std::string_view line, std::vector<std::string_view> &fields) {
  fields.clear();
  line = UpToNul(line);
  std::size_t pos = 0;
  for (std::string_view field; NextField(line, pos, field);)
    fields.push_back(field);
  return fields.size();
}

bool FirstFieldView(std::string_view line, std::string_view &field) {
  std::size_t pos = 0;
  return NextField(UpToNul(line), pos, field);
}

std::size_t SplitFields(std::string_view line, FieldList &fields) {
  // Kept per thread, so its capacity serves later calls without locking.
  thread_local std::vector<std::string_view> views;
  SplitFieldViews(line, views);
  fields.resize(views.size());
  for (std::size_t i = 0; i < views.size(); ++i)
    fields[i].assign(views[i]);
  return fields.size();
}

} // namespace zetrovan
