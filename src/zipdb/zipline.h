// One line of the zip-code database: what makes it usable.
#pragma once

#include <string_view>

#include "model/cityobj.h"
#include "textio/fields.h"

namespace zetrovan {

/// The type a zip code must have to be used.
inline constexpr std::string_view kStandardType = "STANDARD";

/// Splits `line` into `fields` and fills `record` when the line is usable: at
/// least 7 fields, field 6 exactly "STANDARD", city (3) and state (4) not
/// empty, latitude (1) and longitude (2) numbers. A rejected line leaves
/// `record` untouched; `fields` holds the split either way.
bool ParseZipRecord(std::string_view line, FieldList &fields, TZipObj &record);

} // namespace zetrovan
