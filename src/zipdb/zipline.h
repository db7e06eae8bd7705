// One line of the zip-code database: what makes it usable.
#pragma once

#include <string_view>
#include <vector>

#include "model/cityobj.h"
#include "textio/fields.h"

namespace zetrovan {

/// The type a zip code must have to be used.
inline constexpr std::string_view kStandardType = "STANDARD";

/// The outcome of the tests of one zip-code line: accepted, or the first
/// test that rejects it.
enum class LineVerdict { kAccepted, kFields, kType, kEmptyCity, kEmptyState, kLatitude, kLongitude };

/// The tests of a zip-code line on its split fields, in the order that
/// decides which one rejects it: fewer than 7 fields, field 6 not exactly
/// "STANDARD" (skipped when `testType` is false), an empty city (3) or state
/// (4), a latitude (1) or longitude (2) that does not convert. On kAccepted,
/// `lat` and `lon` hold the values. The loader and the health check both ask
/// it, so that they cannot disagree on a line.
LineVerdict JudgeZipFields(const std::vector<std::string_view> &fields, long double &lat, long double &lon,
                           bool testType = true);

/// Splits `line` into `fields` and fills `record` when the line is usable: at
/// least 7 fields, field 6 exactly "STANDARD", city (3) and state (4) not
/// empty, latitude (1) and longitude (2) numbers. A rejected line leaves
/// `record` untouched; `fields` holds the split either way.
bool ParseZipRecord(std::string_view line, FieldList &fields, TZipObj &record);

} // namespace zetrovan
