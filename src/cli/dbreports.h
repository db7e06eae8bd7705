// The companion's reports on whole databases: the health check and the comparison of two.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "dbtools/dbcheck.h"
#include "dbtools/dbdiff.h"

namespace zetrovan {

/// Where a report goes, a piece at a time.
using ReportSink = std::function<void(std::string_view)>;

/// A coordinate or distance in its shortest exact decimal form at double
/// precision, with "." whatever the locale: "40.813078", "-73.95", "1", "inf".
std::string FormatDecimal(double value);

/// The counts of the text report, one "name: count" line each (the
/// rejections and the finding kinds indented under their totals).
std::string CheckCountsText(const DatabaseCheck &check);

/// The line of one finding in the text report:
/// "DATABASE:LINE: kind: ZIP CITY, ST (lat,long)" and its detail.
std::string FindingLine(const Finding &finding, std::string_view databaseName);

/// The header of the findings as CSV:
/// "line,finding,zip,city,state,latitude,longitude,detail", CR LF.
std::string_view FindingsCsvHeader();

/// The CSV line of one finding, CR LF.
std::string FindingCsvLine(const Finding &finding);

/// The comparison as text: the counts of added, removed and moved cities
/// (with `byStyle`, also of those matched by style), then a line per city:
/// "+ " and the complete-list line of an added city, "- " of a removed one,
/// "~ " of a moved one with its new location (as the list writes it) and the
/// distance. The lines are made a block of cities at a time on `threads`
/// threads (0: one a processor) and written to `out` a block at a time, in
/// order; the text is the same for every count.
void WriteDiffText(const CityDiff &diff, const CityIndex &oldIndex, const CityIndex &newIndex, long double movedKm,
                   bool byStyle, const ReportSink &out, unsigned threads = 1);

/// "change,city,state,old_latitude,old_longitude,new_latitude,new_longitude,distance_km"
/// and a line per city, the change "added", "removed" or "moved"; a location a
/// city lacks and the distance of one not moved are empty. Lines end in CR LF.
/// Made and written as WriteDiffText's, on `threads` threads.
void WriteDiffCsv(const CityDiff &diff, const CityIndex &oldIndex, const CityIndex &newIndex, const ReportSink &out,
                  unsigned threads = 1);

} // namespace zetrovan
