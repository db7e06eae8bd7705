// Why a zip-code line is rejected, and how precisely its coordinates are written.
#pragma once

#include <array>
#include <string_view>
#include <vector>

namespace zetrovan {

/// The outcome of the loader's tests on one line: accepted, or the first test
/// that rejects it.
enum class LineVerdict { kAccepted, kFields, kType, kEmptyCity, kEmptyState, kLatitude, kLongitude };

/// The rejections in the order in which the loader tries its tests.
inline constexpr std::array kRejections = {LineVerdict::kFields,     LineVerdict::kType,     LineVerdict::kEmptyCity,
                                           LineVerdict::kEmptyState, LineVerdict::kLatitude, LineVerdict::kLongitude};

/// The position of a rejection in kRejections; kRejections.size() for kAccepted.
std::size_t RejectionRow(LineVerdict verdict);

/// "fields", "type", "empty city", "empty state", "latitude", "longitude"; "accepted".
std::string_view VerdictName(LineVerdict verdict);

/// The loader's tests on the split fields of a line, in its order: fewer than
/// 7 fields, field 6 not exactly "STANDARD", an empty city (3) or state (4),
/// a latitude (1) or longitude (2) that does not convert. On kAccepted,
/// `lat` and `lon` hold the values, bit for bit those of ParseZipRecord.
LineVerdict CheckZipFields(const std::vector<std::string_view> &fields, long double &lat, long double &lon);

/// The decimals a number field that converts is written with: the digits
/// after its point, less the exponent ("40.8", "4.08E1" and "408E-1" have 1;
/// "4.08E2" has 0). Never below 0.
int CoordinateDecimals(std::string_view field);

} // namespace zetrovan
