// The companion's outputs beside the coordinates file: miss reports, provenance, counts, GeoJSON.
#pragma once

#include <array>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "model/text.h"
#include "selection/misses.h"
#include "selection/selectedlist.h"
#include "sheet/csv.h"
#include "zipdb/progresssink.h"
#include "zipdb/zipdatabase.h"

namespace zetrovan {

/// `text` as UTF-8: unchanged when it is valid UTF-8, otherwise decoded as
/// Windows-1252.
std::string ToUtf8(std::string_view text);

/// A distance in kilometres with one decimal and "." as separator, whatever
/// the locale; NaN gives "nan".
std::string FormatKilometres(long double km);

/// What one city group of a load rests on.
struct CityProvenance {
  std::size_t ZipCount = 0;      ///< The STANDARD lines averaged.
  long double MaxDistanceKm = 0; ///< The largest great-circle distance from one of them to the mean.
};

/// The provenance of every entry of `database`'s index, in its order, from
/// the members of its groups (LoadOptions::WantMembers). A group with an
/// infinite sum, whose mean is not a number, has the distance NaN. How far
/// it has come goes to `progress`, where there is one. Made on `threads`
/// threads (0: the machine's hardware concurrency), in double where that
/// shows no difference (SpreadOf).
std::vector<CityProvenance> ProvenanceOfEntries(const ZipDatabase &database, ProgressSink *progress = nullptr,
                                                unsigned threads = 1);

/// One city of a list looked up: its record, its line in the list file, and
/// what the index says about it.
struct LookedUpCity {
  const TCityObj *Record = nullptr; ///< As the list writes it, with the coordinates found.
  bool Found = true;
  /// Found, but the group lies at exactly 0,0 in the database, the place a
  /// city not found is written at: suspect, not a location.
  bool AtZero = false;
  std::size_t LineNumber = 0;                 ///< Counting every line of the list from 1.
  MissExplanation Miss;                       ///< Set when not found.
  const CityProvenance *Provenance = nullptr; ///< Set when found and the load gathered it.
};

/// What reports say of a city found at 0,0 ("found at 0,0 in the database (suspect)").
inline constexpr std::string_view kAtZeroDescription = "found at 0,0 in the database (suspect)";

/// The first line of MissReportCsv, with its CR LF.
inline constexpr std::string_view kMissReportHeader = "line,city,state,reason,suggestions\r\n";

/// Appends the line of `city` to a miss report when it is not found or found
/// at 0,0: "line,city,state,reason,suggestions", the suggestions separated by
/// "; ", CR LF. Nothing for a city found.
void AppendMissReportLine(std::string &out, const LookedUpCity &city);

/// kMissReportHeader and a line per city not found (AppendMissReportLine).
std::string MissReportCsv(const std::vector<LookedUpCity> &cities);

/// The first line of ProvenanceCsv, with its CR LF.
inline constexpr std::string_view kProvenanceHeader = "city,state,zip_count,max_distance_km\r\n";

/// Appends "city,state,zip_count,max_distance_km" of `city` and CR LF; a city
/// not found has 0 zip codes and no distance. Needs the provenance of a city found.
void AppendProvenanceLine(std::string &out, const LookedUpCity &city);

/// kProvenanceHeader and a line per city of the list, in its order.
std::string ProvenanceCsv(const std::vector<LookedUpCity> &cities);

/// Writes a GeoJSON FeatureCollection through `write`, a feature at a time:
/// a Point feature per city found, in list order, coordinates [longitude,
/// latitude] rounded to three decimals as the coordinates file rounds them
/// (no geometry where a coordinate is beyond a double's range), properties
/// city, state, found and zip_count. A city found at 0,0 gets no geometry,
/// "found": false and a "reason". Cities not found are left out; with no
/// feature the features are "[]". Indented by two blanks a level, ending with
/// a line break. Needs the provenance of every city found.
class GeoJsonWriter {
public:
  explicit GeoJsonWriter(std::function<void(std::string_view)> write);
  /// Writes the feature of `city`, if it gets one.
  void Add(const LookedUpCity &city);
  /// Writes the end of the collection.
  void Finish();

private:
  std::function<void(std::string_view)> write_;
  bool first_ = true;
  std::string text_;
};

/// GeoJsonWriter over every city of `cities`.
void WriteGeoJson(const std::vector<LookedUpCity> &cities, const std::function<void(std::string_view)> &write);

/// The counts of a dry run, city by city.
class CheckTally {
public:
  void Add(const LookedUpCity &city);
  /// Found, found at 0,0, not found by reason, and the lines that repeat a
  /// city of an earlier line (`duplicates`).
  std::string Text(std::size_t duplicates) const;

private:
  std::size_t found_ = 0, atZero_ = 0, notFound_ = 0;
  std::array<std::size_t, 4> misses_{};
};

/// CheckTally over every city of `cities`.
std::string CheckCounts(const std::vector<LookedUpCity> &cities, std::size_t duplicates);

} // namespace zetrovan
