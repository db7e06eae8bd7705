// The health check of a zip-code database: what its lines give and which points look wrong.
#pragma once

#include <array>
#include <cstddef>
#include <span>
#include <string>
#include <vector>

#include "dbtools/linecheck.h"
#include "textio/linereader.h"
#include "zipdb/cityindex.h"
#include "zipdb/loaddetails.h"
#include "zipdb/progresssink.h"

namespace zetrovan {

/// How many zip codes on one identical point make it a stand-in.
inline constexpr std::size_t kDefaultSharedPointZips = 10;
/// How far from its city's mean a zip code may lie, in km, before it is an outlier.
inline constexpr long double kDefaultOutlierKm = 50;
/// Coordinates written with fewer decimals than this are suspect (0.01° is about 1 km).
inline constexpr int kMinimumDecimals = 2;

struct CheckOptions {
  std::size_t SharedPointZips = kDefaultSharedPointZips; ///< At least 1.
  long double OutlierKm = kDefaultOutlierKm;
  ProgressSink *Progress = nullptr; ///< Where the check reports how far it has come, if anywhere.
};

/// What makes a point suspicious, in the order of the reports.
enum class FindingKind { kWrongSignLongitude, kOutsideStateBox, kSharedPoint, kFarFromCityMean, kFewDecimals };

inline constexpr std::array kFindingKinds = {FindingKind::kWrongSignLongitude, FindingKind::kOutsideStateBox,
                                             FindingKind::kSharedPoint, FindingKind::kFarFromCityMean,
                                             FindingKind::kFewDecimals};

/// "wrong-sign longitude", "outside state box", "shared point", "far from city mean", "few decimals".
std::string_view FindingName(FindingKind kind);

/// One suspicious accepted line.
struct Finding {
  std::size_t Line = 0; ///< Counted from 1.
  FindingKind Kind = FindingKind::kWrongSignLongitude;
  std::string Zip, City, StateId;
  double Lat = 0, Long = 0;
  std::size_t SharedZips = 0; ///< kSharedPoint: the zip codes on this point.
  double DistanceKm = 0;      ///< kFarFromCityMean: from the mean of its city; NaN when it has none.
  int Decimals = 0;           ///< kFewDecimals: the fewer of the two coordinates'.

  bool operator==(const Finding &) const = default;
};

/// The counts and findings of one database.
struct DatabaseCheck {
  std::size_t Lines = 0;
  std::size_t Accepted = 0;
  std::array<std::size_t, kRejections.size()> Rejected{}; ///< In the order of kRejections.
  std::size_t Cities = 0;                                 ///< The entries of the index.
  std::size_t States = 0;                                 ///< Distinct StateId texts of accepted lines.
  std::array<std::size_t, kFindingKinds.size()> FindingCounts{};
  std::vector<Finding> Findings; ///< By line, then in the order of kFindingKinds.

  std::size_t RejectedLines() const;

  bool operator==(const DatabaseCheck &) const = default;
};

/// Reads `file` to its end and closes it, and checks every line against
/// `index`, the index a load of the same bytes gave, with `groupSizes` the
/// number of lines averaged into each of its entries. Each accepted line
/// belongs to the entry the loader put it in (with several entries of one
/// key, the one of its run); its distance is taken from that entry's mean.
/// A point is checked at double precision, which keeps apart every two
/// coordinates written with up to 15 significant digits. A longitude has the
/// wrong sign when the point lies outside its state's box and would lie
/// inside with the longitude negated, or, for a state without a box, when it
/// is above 0; such a point is not also outside its box. Throws
/// std::logic_error when `groupSizes` does not have one size per entry,
/// FileError "the file changed while it was read" when the index does not
/// fit the file's accepted lines (the file is not the one the index was
/// loaded from), and FileError when the file cannot be read.
DatabaseCheck CheckDatabase(LineReader &file, const CityIndex &index, std::span<const std::size_t> groupSizes,
                            const CheckOptions &options = {});

/// The zip codes of `members` farther than `km` from `mean` (a NaN distance counts).
std::size_t CountOutliers(std::span<const ZipLocation> members, const TCityObj &mean, long double km);

} // namespace zetrovan
