// The companion's shared steps: loading a database, looking a city list up and reporting its misses.
#include "cli/loading.h"

#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>
#include <system_error>
#include <vector>

#include "cli/streams.h"
#include "cli/terminalprogress.h"
#include "selection/misses.h"

namespace zetrovan::cli {

ZipDatabase LoadShowingProgress(LineReader &file, const std::string &name, const KeyOrder &order,
                                const LoadOptions &options) {
  std::optional<ZipDatabase> loaded;
  NamingFile(name, [&] {
    TerminalProgress progress = TerminalProgress::ForStandardError();
    loaded.emplace(LoadZipDatabase(file, order, progress, options));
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
  static auto *kept = new std::vector<std::unique_ptr<Database>>;
  return *kept->emplace_back(std::make_unique<Database>());
}

void Load(const std::string &path, Database &database) {
  std::optional<LineReader> file;
  const std::string name = OpenInput(path, file);
  database.options.WantMembers = database.options.WantMembers || database.wantProvenance || database.keepMembers;
  database.loaded = LoadShowingProgress(*file, name, database.loaded.Order(), database.options);
  if (database.wantProvenance) {
    TerminalProgress measuring = TerminalProgress::ForStandardError("Measuring");
    database.provenance = ProvenanceOfEntries(database.loaded, &measuring, database.options.Threads);
    if (!database.keepMembers)
      database.loaded.ReleaseMembers();
  }
  if (database.loaded.Index().empty())
    throw FileError(0, name + ": no usable zip-code lines");
}

CityList LookUp(const std::string &path, const Database &database) {
  CityList list;
  std::optional<LineReader> file;
  list.name = OpenInput(path, file);
  NamingFile(list.name, [&] {
    list.lookups = ReadCityList(*file, database.loaded.Index(), database.loaded.Order(), list.selected);
  });
  return list;
}

std::vector<LookedUpCity> Explain(const CityList &list, const Database &database, bool withProvenance) {
  std::vector<LookedUpCity> cities(list.selected.size());
  for (std::size_t i = 0; i < cities.size(); ++i) {
    const std::optional<std::size_t> &position = list.lookups.IndexPositions[i];
    cities[i].Record = &list.selected[i].Record;
    cities[i].Found = position.has_value();
    cities[i].AtZero = position && IsAtZero(database.loaded.Index()[*position].Record);
    if (position && withProvenance)
      cities[i].Provenance = &database.provenance[*position];
  }
  if (list.lookups.NotFound.empty())
    return cities; // no explainer to build
  const MissExplainer explainer(database.loaded.Index(), database.loaded.Order(), &database.loaded.Details());
  for (const CityNotFound &miss : list.lookups.NotFound) {
    LookedUpCity &city = cities[miss.ListPosition];
    city.LineNumber = miss.LineNumber;
    city.Miss = explainer.Explain(miss.Record);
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
