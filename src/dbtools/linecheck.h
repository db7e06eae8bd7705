// Why a zip-code line is rejected, and how precisely its coordinates are written.
#pragma once

#include <array>
#include <string_view>

#include "zipdb/zipline.h"

namespace zetrovan {

/// The rejections in the order in which the loader tries its tests.
inline constexpr std::array kRejections = {LineVerdict::kFields,     LineVerdict::kType,     LineVerdict::kEmptyCity,
                                           LineVerdict::kEmptyState, LineVerdict::kLatitude, LineVerdict::kLongitude};

/// The position of a rejection in kRejections; kRejections.size() for kAccepted.
std::size_t RejectionRow(LineVerdict verdict);

/// "fields", "type", "empty city", "empty state", "latitude", "longitude"; "accepted".
std::string_view VerdictName(LineVerdict verdict);

/// The decimals a number field that converts is written with: the digits
/// after its point, less the exponent ("40.8", "4.08E1" and "408E-1" have 1;
/// "4.08E2" has 0). Never below 0.
int CoordinateDecimals(std::string_view field);

} // namespace zetrovan
