// zetrovan-bench-enrich: enriching a CSV file of 1,000,000 rows against the bundled database, beside a geocode of the
// same list.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

#include "selection/citylist.h"
#include "selection/coordinatesfile.h"
#include "selection/misses.h"
#include "sheet/enrich.h"
#include "textio/linereader.h"
#include "zipdb/keyorder.h"
#include "zipdb/zipdatabase.h"

namespace {

using namespace zetrovan;

constexpr std::size_t kRows = 1000000;

class NoProgress : public ProgressSink {
public:
  void Report(int) override {}
};

/// The bundled database and one list in two forms: a CSV sheet (a header,
/// an id, city, state and a quoted note per row) and the city list of the
/// same cities. Rows cycle over the index: of every 100, 90 exact, 4
/// misspelt, 3 with "St." or a hyphen where the database writes SAINT or a
/// blank, 2 in lower case, 1 without a city.
struct Sheet {
  ZipDatabase database{KeyOrder::ForUserLocale()};
  std::string csv;
  std::filesystem::path folder;
  std::filesystem::path cityList;

  Sheet() {
    LoadOptions options;
    options.WantMembers = true;
    options.WantNonStandardKeys = true;
    LineReader file(ZETROVAN_BUNDLED_DB);
    NoProgress progress;
    database = LoadZipDatabase(file, database.Order(), progress, options);
    const CityIndex &index = database.Index();
    std::string pattern = (std::filesystem::temp_directory_path() / "zetrovan-bench-enrich-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr)
      std::abort();
    folder = pattern;
    cityList = folder / "cities.txt";
    std::string lines;
    csv = "id,city,state,note\r\n";
    for (std::size_t row = 0; row < kRows; ++row) {
      const TZipObj group = index[(row * 7919) % index.size()].Record();
      std::string city = group.City;
      switch (row % 100) {
      case 90:
      case 91:
      case 92:
      case 93:
        city.erase(city.size() / 2, 1);
        break;
      case 94:
      case 95:
      case 96:
        if (city.rfind("SAINT ", 0) == 0)
          city = "St. " + city.substr(6);
        else if (const std::size_t blank = city.find(' '); blank != std::string::npos)
          city[blank] = '-';
        break;
      case 97:
      case 98:
        for (char &c : city)
          c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        break;
      case 99:
        city.clear();
        break;
      default:
        break;
      }
      csv += std::to_string(row) + ',' + city + ',' + group.StateId + ",\"row " + std::to_string(row) + ", noted\"\r\n";
      lines += city + ',' + group.StateId + "\r\n";
    }
    std::ofstream(cityList, std::ios::binary) << lines;
  }
  ~Sheet() {
    std::error_code error;
    std::filesystem::remove_all(folder, error);
  }
};

Sheet &TheSheet() {
  static Sheet sheet;
  return sheet;
}

void Enrich(benchmark::State &state, MatchMode mode) {
  Sheet &sheet = TheSheet();
  std::size_t bytes = 0;
  for (auto _ : state) {
    const CityMatcher matcher(sheet.database.Index(), sheet.database.Order(), &sheet.database.Details(), mode);
    StringByteSource source(sheet.csv);
    CsvReader reader(source, ',');
    EnrichOptions options;
    options.City = ColumnChoice::Parse("city");
    options.State = ColumnChoice::Parse("state");
    EnrichCsv(reader, matcher, options, [&](std::string_view out) { bytes += out.size(); });
  }
  benchmark::DoNotOptimize(bytes);
  state.counters["rows"] = static_cast<double>(kRows);
}

/// The companion's enrich, less the reading of the file and the writing of the output.
void EnrichExact(benchmark::State &state) { Enrich(state, MatchMode::kExact); }
BENCHMARK(EnrichExact)->Unit(benchmark::kMillisecond)->Iterations(3);

void EnrichStyle(benchmark::State &state) { Enrich(state, MatchMode::kStyle); }
BENCHMARK(EnrichStyle)->Unit(benchmark::kMillisecond)->Iterations(3);

/// The companion's geocode of the same cities: the list read and looked up,
/// its misses explained, the coordinates file made (not written).
void GeocodeSameList(benchmark::State &state) {
  Sheet &sheet = TheSheet();
  std::size_t bytes = 0;
  for (auto _ : state) {
    LineReader file(sheet.cityList);
    SelectedList selected;
    const CityListLookups lookups = ReadCityList(file, sheet.database.Index(), sheet.database.Order(), selected);
    const MissExplainer explainer(sheet.database.Index(), sheet.database.Order(), &sheet.database.Details());
    for (const CityNotFound &miss : lookups.NotFound)
      bytes += explainer.Explain(miss.Record).Suggestions.size();
    WriteCoordinates(selected, [&](std::string_view line) { bytes += line.size(); });
  }
  benchmark::DoNotOptimize(bytes);
  state.counters["rows"] = static_cast<double>(kRows);
}
BENCHMARK(GeocodeSameList)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

BENCHMARK_MAIN();
