// Why a zip-code line is rejected, and how precisely its coordinates are written.
#include "dbtools/linecheck.h"

#include <algorithm>
#include <cstdlib>

namespace zetrovan {

std::size_t RejectionRow(LineVerdict verdict) {
  const auto *row = std::find(kRejections.begin(), kRejections.end(), verdict);
  return static_cast<std::size_t>(row - kRejections.begin());
}

std::string_view VerdictName(LineVerdict verdict) {
  switch (verdict) {
  case LineVerdict::kAccepted:
    return "accepted";
  case LineVerdict::kFields:
    return "fields";
  case LineVerdict::kType:
    return "type";
  case LineVerdict::kEmptyCity:
    return "empty city";
  case LineVerdict::kEmptyState:
    return "empty state";
  case LineVerdict::kLatitude:
    return "latitude";
  case LineVerdict::kLongitude:
    return "longitude";
  }
  return "accepted"; // no value of the enumeration gets here
}

int CoordinateDecimals(std::string_view field) {
  int decimals = 0;
  std::size_t i = field.find('.');
  const std::size_t exponent = field.find_first_of("Ee");
  if (i != std::string_view::npos)
    for (++i; i < field.size() && i != exponent; ++i)
      ++decimals;
  if (exponent == std::string_view::npos)
    return decimals;
  // The field converts, so the exponent is an optional sign and digits; a
  // huge one only has to stay huge.
  long long power = 0;
  bool negative = false;
  for (std::size_t j = exponent + 1; j < field.size(); ++j) {
    if (field[j] == '-')
      negative = true;
    else if (field[j] != '+')
      power = std::min<long long>(power * 10 + (field[j] - '0'), 1'000'000);
  }
  const long long result = negative ? decimals + power : decimals - power;
  return static_cast<int>(std::clamp<long long>(result, 0, 1'000'000));
}

} // namespace zetrovan
