// Splitting a comma-separated line into fields.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace zetrovan {

/// The fields of one line, numbered from 0.
using FieldList = std::vector<std::string>;

/// Clears `fields`, splits `line` into it and returns the number of fields.
/// The separator is the comma; a double quote or apostrophe opens a run that
/// only the same character closes, and commas inside a run are ordinary.
/// Empty fields are neither kept nor counted, leading blanks of a field are
/// dropped and trailing ones kept. Of the quotes, a field loses only a double
/// quote at its very start and one at its very end, each whether or not the
/// other is there ("a""b" gives a""b, "open gives open); apostrophes stay.
/// The line ends at its first NUL byte.
std::size_t SplitFields(std::string_view line, FieldList &fields);

/// As SplitFields, with the fields as views into `line`; no allocation once
/// `fields` has grown to the largest count seen.
std::size_t SplitFieldViews(std::string_view line, std::vector<std::string_view> &fields);

/// The first field that SplitFieldViews would give, without splitting the
/// rest of the line; false when the line has no field.
bool FirstFieldView(std::string_view line, std::string_view &field);

} // namespace zetrovan
