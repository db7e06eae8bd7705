// The health check of a zip-code database: what its lines give and which points look wrong.
#pragma once

#include <array>
#include <cstddef>
#include <functional>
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
/// The findings a check keeps from its first reading, about 15 MB of them:
/// with no more than these it needs no second reading.
inline constexpr std::size_t kDefaultBufferedFindings = 100000;

struct CheckOptions {
  std::size_t SharedPointZips = kDefaultSharedPointZips; ///< At least 1.
  long double OutlierKm = kDefaultOutlierKm;
  ProgressSink *Progress = nullptr; ///< Where the check reports how far it has come, if anywhere.
  /// The findings kept from the first reading; more make a second reading.
  std::size_t BufferedFindings = kDefaultBufferedFindings;
};

/// What makes a point suspicious, in the order of the reports.
enum class FindingKind {
  kImpossible, ///< A latitude beyond ±90°, a longitude beyond ±180°, or one that is not finite.
  kAtZeroZero, ///< Exactly 0,0: the mark of a location nobody filled in.
  kWrongSignLongitude,
  kOutsideStateBox,
  kSharedPoint,
  kFarFromCityMean,
  kFewDecimals,
};

inline constexpr std::array kFindingKinds = {FindingKind::kImpossible,         FindingKind::kAtZeroZero,
                                             FindingKind::kWrongSignLongitude, FindingKind::kOutsideStateBox,
                                             FindingKind::kSharedPoint,        FindingKind::kFarFromCityMean,
                                             FindingKind::kFewDecimals};

/// "impossible coordinate", "at 0,0", "wrong-sign longitude", "outside state
/// box", "shared point", "far from city mean", "few decimals".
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

/// The counts of one database.
struct DatabaseCheck {
  std::size_t Lines = 0;
  std::size_t Accepted = 0;
  std::array<std::size_t, kRejections.size()> Rejected{}; ///< In the order of kRejections.
  std::size_t Cities = 0;                                 ///< The entries of the index.
  std::size_t States = 0;                                 ///< Distinct StateId texts of accepted lines.
  std::array<std::size_t, kFindingKinds.size()> FindingCounts{};
  /// Whether the file writes its coordinates without trailing zeros (40.7
  /// for 40.700): no decimal part of any accepted line ends in 0. Such a
  /// file's short coordinates say nothing about its precision.
  bool TrimsZeros = false;

  std::size_t RejectedLines() const;
  std::size_t Findings() const;

  bool operator==(const DatabaseCheck &) const = default;
};

/// A point that at least CheckOptions::SharedPointZips accepted lines give.
struct SharedPoint {
  double Lat = 0, Long = 0;
  std::size_t Zips = 0;
};

/// What the check needs of a load besides its index: the number of lines
/// averaged into each entry, and the shared points.
struct CheckBasis {
  std::vector<std::size_t> GroupSizes;
  std::vector<SharedPoint> SharedPoints; ///< Ascending by latitude, then longitude.
};

/// The basis from a load made with LoadOptions::WantMembers. Points are
/// compared at double precision; +0 and -0 are one point.
CheckBasis MakeCheckBasis(const LoadDetails &details, std::size_t sharedPointZips);

/// Opens the database for a reading from its first line. The check reads it twice.
using OpenDatabase = std::function<LineReader &()>;

/// Checks every line of the database against `index`, the index a load of
/// the same bytes gave, and `basis`, made from that load. A first reading
/// counts; then `counted` gets the counts, and `found` every finding, by line
/// and then in the order of kFindingKinds: those the first reading kept,
/// when they were no more than CheckOptions::BufferedFindings, or else those
/// of a second reading, handed out as they are made, so that memory does
/// not grow with the findings. Each
/// accepted line belongs to the entry the loader put it in (with several
/// entries of one key, the one of its run); its distance is taken from that
/// entry's mean. A point is checked at double precision, which keeps apart
/// every two coordinates written with up to 15 significant digits. An
/// impossible or 0,0 point gets that finding instead of the box's. A
/// longitude has the wrong sign when the point lies outside its state's
/// boxes and would lie inside one with the longitude negated, or, for a
/// state without a box, when it is above 0; such a point is not also outside
/// its box. Too few decimals are a finding only in a file that keeps its
/// trailing zeros. Throws std::logic_error when `basis` does not have one
/// group size per entry, FileError "the file changed while it was read"
/// when the index does not fit the file's accepted lines or the readings
/// differ (the file is not the one the index was loaded from), and FileError
/// when the file cannot be read. Progress goes to CheckOptions::Progress,
/// half of it for each reading (all of it at the end of the first when no
/// second is needed).
DatabaseCheck CheckDatabase(const OpenDatabase &open, const CityIndex &index, const CheckBasis &basis,
                            const CheckOptions &options, const std::function<void(const DatabaseCheck &)> &counted,
                            const std::function<void(const Finding &)> &found);

/// The zip codes of `members` farther than `km` from `mean` (a NaN distance counts).
std::size_t CountOutliers(std::span<const ZipLocation> members, ZipLocation mean, long double km);

} // namespace zetrovan
