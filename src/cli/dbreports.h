// The companion's reports on whole databases: the health check and the comparison of two.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "dbtools/dbcheck.h"
#include "dbtools/dbdiff.h"

namespace zetrovan {

/// A coordinate or distance in its shortest exact decimal form at double
/// precision, with "." whatever the locale: "40.813078", "-73.95", "1", "inf".
std::string FormatDecimal(double value);

/// The counts, one "name: count" line each (the rejections and the finding
/// kinds indented under their totals), then a line per finding:
/// "DATABASE:LINE: kind: ZIP CITY, ST (lat,long)" and its detail.
std::string CheckReportText(const DatabaseCheck &check, std::string_view databaseName);

/// "line,finding,zip,city,state,latitude,longitude,detail" and a line per
/// finding, in the order of the check. Lines end in CR LF.
std::string FindingsCsv(const DatabaseCheck &check);

/// The counts of added, removed and moved cities, then a line per city:
/// "+ " and the complete-list line of an added city, "- " of a removed one,
/// "~ " of a moved one with its new location (as the list writes it) and the distance.
std::string DiffText(const std::vector<CityDifference> &differences, long double movedKm);

/// "change,city,state,old_latitude,old_longitude,new_latitude,new_longitude,distance_km"
/// and a line per city, the change "added", "removed" or "moved"; a location a
/// city lacks and the distance of one not moved are empty. Lines end in CR LF.
std::string DiffCsv(const std::vector<CityDifference> &differences);

} // namespace zetrovan
