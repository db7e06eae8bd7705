// Synthetic zip-code databases of any size, and the benchmarks' choice of sizes.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>
#include <vector>

namespace zetrovan::bench {

/// What one generated database holds.
struct GeneratedDatabase {
  std::uint64_t Lines = 0;     ///< All lines written.
  std::uint64_t Standard = 0;  ///< Well-formed lines of type "STANDARD".
  std::uint64_t Malformed = 0; ///< Lines the loader must reject for their shape.
  std::uint64_t Cities = 0;    ///< Distinct city and state pairs of the city table.
  std::uint64_t Bytes = 0;     ///< Size of the file.
};

/// How the lines of a city lie in a generated file.
enum class DatabaseShape {
  /// Each city's lines one after another, one city per 8 lines (at most
  /// 400,000): few long runs of one city.
  kGrouped,
  /// Each state's lines shuffled in runs of 1.2 lines of one city on
  /// average, 48 cities per 1000 lines (480,000 in 10,000,000): as in real
  /// files sorted by zip code, where neighbouring zip codes belong to
  /// different towns, so the city changes on almost every line.
  kScattered,
};

/// "grouped" or "scattered".
std::string_view ShapeName(DatabaseShape shape);
/// The shape named `name` ("grouped" or "scattered"); false for any other.
bool ParseShape(std::string_view name, DatabaseShape &shape);

/// The number of distinct city and state pairs a database of `lines` lines
/// of `shape` draws from, at least 1 (see DatabaseShape).
std::uint64_t CityCountFor(std::uint64_t lines, DatabaseShape shape = DatabaseShape::kGrouped);

/// Writes a database of `lines` lines to `output`, in the database's format
/// ("ZIP","LAT","LONG","CITY","ST","TIMEZONEID","TYPE" with CR LF). The bytes
/// depend on `lines`, `seed` and `shape` alone. Every city's first line is of type
/// "STANDARD"; overall about 85% are, the rest "PO BOX", "UNIQUE" or
/// "MILITARY", and about 1 line in 1000 is malformed (a missing field, a
/// latitude that is no number, a trailing blank in a latitude, an unquoted
/// empty city). The file is written beside `output` and renamed over it, so
/// an interrupted run leaves no partial file. Throws std::runtime_error with
/// the path and the system's reason when the file cannot be written.
GeneratedDatabase GenerateZipDatabase(std::uint64_t lines, std::uint64_t seed, const std::filesystem::path &output,
                                      DatabaseShape shape = DatabaseShape::kGrouped);

/// Part of the names of the benchmarks' databases: raised whenever the
/// generator's output changes, so that files left by an older build are not
/// measured by mistake.
inline constexpr int kGeneratorVersion = 1;
/// The seed of the benchmarks' databases.
inline constexpr std::uint64_t kBenchSeed = 1;

/// The benchmarks' database of `lines` lines: zipdb-vVERSION-seed1-LINES.csv
/// (grouped) or zipdb-vVERSION-scattered-seed1-LINES.csv in
/// ZETROVAN_BENCH_DIR, or in zetrovan-bench in the temporary folder,
/// generated there first (the folder made too) when it is not a file yet.
/// Throws what GenerateZipDatabase and std::filesystem throw.
std::filesystem::path BenchDatabase(std::uint64_t lines, DatabaseShape shape = DatabaseShape::kGrouped);

/// The line counts a benchmark runs on: those of the last --sizes=LIST of
/// argv, or else of ZETROVAN_BENCH_SIZES when it is set and not empty, or
/// else of `defaults`. Every --sizes= is taken out of argv (argc shrinks,
/// argv[argc] is null), so that Google Benchmark does not see it. LIST is
/// whole numbers of at least 1 separated by commas, one trailing comma
/// allowed; any other list, an empty one among them, throws
/// std::invalid_argument "sizes must be line counts separated by commas,
/// not "LIST"".
std::vector<std::uint64_t> TakeBenchSizes(int &argc, char **argv, std::string_view defaults);

/// The thread count of the last --threads=N of argv, or `fallback` without
/// one. Every --threads= is taken out of argv as TakeBenchSizes takes
/// --sizes=. N is a whole number of at least 1; anything else throws
/// std::invalid_argument "--threads needs a thread count, not "N"".
unsigned TakeBenchThreads(int &argc, char **argv, unsigned fallback);

/// The shape of the last --shape=NAME of argv (ParseShape), or `fallback`
/// without one. Every --shape= is taken out of argv as TakeBenchSizes takes
/// --sizes=. Any other NAME throws std::invalid_argument "--shape is grouped
/// or scattered, not "NAME"".
DatabaseShape TakeBenchShape(int &argc, char **argv, DatabaseShape fallback);

} // namespace zetrovan::bench
