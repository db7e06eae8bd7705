// The companion's outputs beside the coordinates file: miss reports, provenance, counts, GeoJSON.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "selection/misses.h"
#include "selection/selectedlist.h"
#include "zipdb/progresssink.h"
#include "zipdb/zipdatabase.h"

namespace zetrovan {

/// The parts with `separator` between each two; "" for none.
std::string Join(const std::vector<std::string> &parts, std::string_view separator);

/// `text` as a CSV field: quoted, with inner quotes doubled, when it holds a
/// comma, a quote, a line break or blanks at either end; otherwise as it is.
std::string CsvField(std::string_view text);

/// `text` as UTF-8: unchanged when it is valid UTF-8, otherwise decoded as
/// Windows-1252.
std::string ToUtf8(std::string_view text);

/// A distance in kilometres with one decimal and "." as separator, whatever
/// the locale; NaN gives "nan".
std::string FormatKilometres(long double km);

/// The reason of a miss as the reports write it: the reason's text, and for
/// a city found in other states those states, as in "not in this state (TX, OK)".
std::string MissReasonDescription(const MissExplanation &explanation);

/// What one city group of a load rests on.
struct CityProvenance {
  std::size_t ZipCount = 0;      ///< The STANDARD lines averaged.
  long double MaxDistanceKm = 0; ///< The largest great-circle distance from one of them to the mean.
};

/// The provenance of every entry of `database`'s index, in its order, from
/// the members of its groups (LoadOptions::WantMembers). A group with an
/// infinite sum, whose mean is not a number, has the distance NaN. How far
/// it has come goes to `progress`, where there is one.
std::vector<CityProvenance> ProvenanceOfEntries(const ZipDatabase &database, ProgressSink *progress = nullptr);

/// One city of a list looked up: its entry in the list, its line in the
/// list file, and what the index says about it.
struct LookedUpCity {
  const SelectedEntry *ListEntry = nullptr;
  bool Found = true;
  std::size_t LineNumber = 0;                 ///< Set when not found.
  MissExplanation Miss;                       ///< Set when not found.
  const CityProvenance *Provenance = nullptr; ///< Set when found and the load gathered it.
};

/// "line,city,state,reason,suggestions" and a line per city not found, the
/// suggestions separated by "; ". Lines end in CR LF.
std::string MissReportCsv(const std::vector<LookedUpCity> &cities);

/// "city,state,zip_count,max_distance_km" and a line per city of the list, in
/// its order; a city not found has 0 zip codes and no distance. Lines end in CR LF.
/// Needs the provenance of every city found.
std::string ProvenanceCsv(const std::vector<LookedUpCity> &cities);

/// Writes a GeoJSON FeatureCollection with a Point feature per city found, in
/// list order, through `write`, one feature at a time: coordinates [longitude,
/// latitude] rounded to three decimals as the coordinates file rounds them
/// (no geometry where a coordinate is beyond a double's range), properties
/// city, state, found and zip_count. Cities not found are left out; with none
/// found the features are "[]". Indented by two blanks a level, ending with a
/// line break. Needs the provenance of every city found.
void WriteGeoJson(const std::vector<LookedUpCity> &cities, const std::function<void(std::string_view)> &write);

/// The counts of a dry run: found, not found by reason, and the lines that
/// repeat a city of an earlier line (`duplicates`).
std::string CheckCounts(const std::vector<LookedUpCity> &cities, std::size_t duplicates);

} // namespace zetrovan
