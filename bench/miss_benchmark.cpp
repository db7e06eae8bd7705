// zetrovan-bench-misses: explaining 1,000 misses against the bundled database.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "selection/citylist.h"
#include "selection/misses.h"
#include "textio/linereader.h"
#include "zipdb/keyorder.h"
#include "zipdb/zipdatabase.h"

namespace {

using namespace zetrovan;

class NoProgress : public ProgressSink {
public:
  int Position() const override { return position_; }
  void Advance(int steps) override { position_ += steps; }

private:
  int position_ = 0;
};

struct Database {
  KeyOrder order = KeyOrder::ForUserLocale();
  CityIndex index;
  CompleteList list;
  LoadDetails details;
  std::vector<TCityObj> misses;

  Database() {
    details.WantNonStandardKeys = true;
    LineReader file(ZETROVAN_BUNDLED_DB);
    NoProgress progress;
    LoadZipDatabase(file, order, index, list, progress, details);
    // 1,000 misspelt cities spread over the index: a letter dropped, one
    // doubled, "SAINT" abbreviated, or the right city in another state.
    const std::size_t step = index.size() / 1000;
    for (std::size_t i = 0; misses.size() < 1000; ++i) {
      const TZipObj &city = index[(i * step) % index.size()].Record;
      TCityObj miss;
      miss.City = city.City;
      miss.StateId = city.StateId;
      switch (i % 4) {
      case 0:
        miss.City.erase(miss.City.size() / 2, 1);
        break;
      case 1:
        miss.City.insert(miss.City.size() / 2, 1, miss.City[miss.City.size() / 2]);
        break;
      case 2:
        miss.City = "St. " + miss.City;
        break;
      default:
        miss.StateId = miss.StateId == "TX" ? "OK" : "TX";
        break;
      }
      if (FindCity(index, order, CityKey(miss.City, miss.StateId)) == nullptr)
        misses.push_back(miss);
    }
  }
};

const Database &Bundled() {
  static const Database database;
  return database;
}

/// The tables of the index and the explanations of all 1,000 misses, as the
/// companion does them for one city list.
void ExplainThousandMisses(benchmark::State &state) {
  const Database &database = Bundled();
  std::size_t suggestions = 0;
  for (auto _ : state) {
    const MissExplainer explainer(database.index, database.order, &database.details);
    for (const TCityObj &miss : database.misses)
      suggestions += explainer.Explain(miss).Suggestions.size();
  }
  benchmark::DoNotOptimize(suggestions);
  state.counters["misses"] = static_cast<double>(database.misses.size());
}
BENCHMARK(ExplainThousandMisses)->Unit(benchmark::kMillisecond);

/// The tables alone, which every list with a miss pays once.
void BuildTables(benchmark::State &state) {
  const Database &database = Bundled();
  for (auto _ : state) {
    const MissExplainer explainer(database.index, database.order, &database.details);
    benchmark::DoNotOptimize(&explainer);
  }
}
BENCHMARK(BuildTables)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
