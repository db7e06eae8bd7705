// Converting a number field of the database to an extended-precision value.
#pragma once

#include <string_view>

namespace zetrovan {

/// Converts `field` when the whole of it has the shape: SPACE bytes, an
/// optional sign, digits with an optional "." and more digits (either side
/// may be empty, so "." alone is 0), then optionally "E" or "e", an optional
/// sign and at least one digit. Nothing may follow. The result is the
/// long double nearest to the decimal number written (ties to even),
/// independent of any locale. A value beyond the range of long double does
/// not convert; one too small for it gives 0 or a subnormal. Returns false,
/// leaving `value` unchanged, when the field does not convert.
bool ConvertNumber(std::string_view field, long double &value);

} // namespace zetrovan
