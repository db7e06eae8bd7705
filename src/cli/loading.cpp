// The companion's shared steps: loading a database, looking a city list up and reporting its misses.
#include "cli/loading.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <vector>

#include "cli/streams.h"
#include "cli/terminalprogress.h"
#include "selection/misses.h"
#include "zipdb/workerpool.h"

namespace zetrovan::cli {
namespace {

/// A load's progress that nobody is shown.
class NoProgress : public ProgressSink {
public:
  void Report(int) override {}
};

} // namespace

ZipDatabase LoadShowingProgress(LineReader &file, const std::string &name, const KeyOrder &order,
                                const LoadOptions &options, bool showProgress) {
  // The companion's databases live until it exits (DatabaseKeptToExit):
  // what the load freed stays in the heaps for the command's own work.
  LoadOptions load = options;
  load.HandBackFreeMemory = false;
  std::optional<ZipDatabase> loaded;
  NamingFile(name, [&] {
    if (showProgress) {
      TerminalProgress progress = TerminalProgress::ForStandardError();
      loaded.emplace(LoadZipDatabase(file, order, progress, load));
    } else {
      NoProgress quiet;
      loaded.emplace(LoadZipDatabase(file, order, quiet, load));
    }
  });
  return std::move(*loaded);
}

namespace {

constexpr std::string_view kBundledDatabase = "free-zipcode-database-abbreviated.csv";

/// The bundled database where the installed tree keeps it, beside `programFolder`.
std::filesystem::path InstalledDatabase(const std::filesystem::path &programFolder) {
  return (programFolder / ZETROVAN_DATA_FROM_PROGRAM / kBundledDatabase).lexically_normal();
}

} // namespace

std::optional<std::string> BundledDatabase() {
  std::error_code error;
  const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
  if (!error && std::filesystem::is_regular_file(InstalledDatabase(program.parent_path()), error))
    return InstalledDatabase(program.parent_path()).string();
#ifdef ZETROVAN_SOURCE_DATA
  // A program of a build tree, which nothing installed beside it.
  const std::filesystem::path source = std::filesystem::path(ZETROVAN_SOURCE_DATA) / kBundledDatabase;
  if (std::filesystem::is_regular_file(source, error))
    return source.string();
#endif
  return std::nullopt;
}

std::vector<std::string> OperandsWithDatabase(const Arguments &arguments, std::size_t fewest) {
  std::vector<std::string> operands = arguments.positional;
  if (arguments.database) {
    if (operands.size() >= fewest)
      throw UsageError{"DATABASE is given twice: by --database and as the first operand"};
    operands.insert(operands.begin(), *arguments.database);
  } else if (operands.size() + 1 == fewest) {
    const std::optional<std::string> bundled = BundledDatabase();
    if (!bundled) {
      std::error_code error;
      const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
      throw UsageError{"no DATABASE given, and no database is installed with the program (" +
                       InstalledDatabase(program.parent_path()).string() + ")"};
    }
    operands.insert(operands.begin(), *bundled);
  }
  return operands;
}

Database &DatabaseKeptToExit() {
  // The vector is allocated and never deleted, so no destructor runs for it at exit. It holds
  // pointers so that each Database keeps its address when the vector grows and references handed
  // out earlier stay valid.
  static auto *kept = new std::vector<std::unique_ptr<Database>>;
  return *kept->emplace_back(std::make_unique<Database>());
}

CityMatcher &MatcherKeptToExit(const Database &database, MatchMode mode) {
  static auto *kept = new std::vector<std::unique_ptr<CityMatcher>>;
  return *kept->emplace_back(std::make_unique<CityMatcher>(database.loaded.Index(), database.loaded.Order(),
                                                           &database.loaded.Details(), mode));
}

void Load(const std::string &path, Database &database, bool showProgress) {
  std::optional<LineReader> file;
  const std::string name = OpenInput(path, file);
  // The provenance from the spreads that the load's walk measures as each
  // group ends; their outliers are not part of it.
  database.options.WantSpreads = database.options.WantSpreads || database.wantProvenance;
  database.loaded = LoadShowingProgress(*file, name, database.loaded.Order(), database.options, showProgress);
  if (database.wantProvenance) {
    const std::vector<GroupSpread> &spreads = database.loaded.Details().Spreads;
    database.provenance.resize(spreads.size());
    for (std::size_t e = 0; e < spreads.size(); ++e)
      database.provenance[e] = {spreads[e].ZipCount, spreads[e].MaxDistanceKm};
  }
  if (database.loaded.Index().empty())
    throw FileError(0, name + ": no usable zip-code lines");
}

CityList LookUp(const std::string &path, const Database &database) {
  CityList list;
  std::optional<LineReader> file;
  list.name = OpenInput(path, file);
  NamingFile(list.name, [&] {
    list.lookups = ReadCityList(*file, database.loaded.Index(), database.loaded.Order(), list.selected,
                                database.options.Threads, &database.loaded.Details().SortKeys);
  });
  return list;
}

std::vector<LookedUpCity> Explain(const CityList &list, const Database &database, bool withProvenance,
                                  unsigned threads) {
  std::vector<LookedUpCity> cities(list.selected.size());
  for (std::size_t i = 0; i < cities.size(); ++i) {
    const std::optional<std::size_t> &position = list.lookups.IndexPositions[i];
    cities[i].Record = &list.selected[i].Record;
    cities[i].Found = position.has_value();
    cities[i].AtZero = position && IsAtZero(database.loaded.Index()[*position]);
    if (position && withProvenance)
      cities[i].Provenance = &database.provenance[*position];
  }
  if (list.lookups.NotFound.empty())
    return cities; // no explainer to build
  // Kept to the exit, as the database is: its tables are as large as the index.
  static auto *kept = new std::vector<std::unique_ptr<MissExplainer>>;
  const MissExplainer &explainer = *kept->emplace_back(
      std::make_unique<MissExplainer>(database.loaded.Index(), database.loaded.Order(), &database.loaded.Details()));
  // Each distinct city (spelt byte for byte the same) is explained once, the
  // distinct ones on all threads, each with an order of its own.
  std::unordered_map<std::string, std::size_t> distinct;
  std::vector<const CityNotFound *> firsts;
  std::vector<std::size_t> explanationOf;
  explanationOf.reserve(list.lookups.NotFound.size());
  std::string key;
  for (const CityNotFound &miss : list.lookups.NotFound) {
    key = std::to_string(miss.Record.City.size());
    key += ':';
    key += miss.Record.City;
    key += miss.Record.StateId;
    const auto [at, added] = distinct.emplace(key, firsts.size());
    if (added)
      firsts.push_back(&miss);
    explanationOf.push_back(at->second);
  }
  std::vector<MissExplanation> explanations(firsts.size());
  if (threads == 0)
    threads = database.options.Threads != 0 ? database.options.Threads : std::thread::hardware_concurrency();
  // The tables by city name and the candidates of the misses' states made on
  // all threads first, not by the first explanation that needs each while the
  // others wait for it.
  std::vector<TCityObj> missed;
  missed.reserve(firsts.size());
  for (const CityNotFound *miss : firsts)
    missed.push_back(miss->Record);
  explainer.PrepareForMisses(missed, threads);
  // A thread per 64 distinct misses at most: a thread's start costs about
  // what a few explanations do.
  threads = static_cast<unsigned>(std::clamp<std::size_t>(firsts.size() / 64, 1, std::clamp(threads, 1u, 256u)));
  if (threads == 1) {
    for (std::size_t d = 0; d < firsts.size(); ++d)
      explanations[d] = explainer.Explain(firsts[d]->Record, database.loaded.Order());
  } else {
    std::vector<KeyOrder> orders;
    for (unsigned t = 0; t < threads; ++t)
      orders.push_back(database.loaded.Order().Clone());
    detail::WorkerPool pool(threads);
    pool.Run(firsts.size(), [&](std::size_t d, unsigned worker) {
      explanations[d] = explainer.Explain(firsts[d]->Record, orders[worker]);
    });
  }
  for (std::size_t m = 0; m < list.lookups.NotFound.size(); ++m) {
    const CityNotFound &miss = list.lookups.NotFound[m];
    LookedUpCity &city = cities[miss.ListPosition];
    city.LineNumber = miss.LineNumber;
    city.Miss = explanations[explanationOf[m]];
  }
  return cities;
}

void ReportMisses(const std::string &listName, const std::vector<LookedUpCity> &cities) {
  for (const LookedUpCity &city : cities) {
    if (city.Found)
      continue;
    const TCityObj &record = *city.Record;
    std::string line = listName + ":" + std::to_string(city.LineNumber) + ": not found: " + record.City + ", " +
                       record.StateId + ": " + DescribeMiss(city.Miss) + "\n";
    std::fputs(line.c_str(), stderr);
  }
}

} // namespace zetrovan::cli
