// zetrovan-bench-misses: explaining misses against the bundled database and against hostile lists.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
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
  void Report(int) override {}
};

ZipDatabase LoadBundled() {
  LineReader file(ZETROVAN_BUNDLED_DB);
  NoProgress progress;
  LoadOptions options;
  options.WantNonStandardKeys = true;
  return LoadZipDatabase(file, KeyOrder::ForUserLocale(), progress, options);
}

struct Database {
  ZipDatabase loaded = LoadBundled();
  const KeyOrder &order = loaded.Order();
  const CityIndex &index = loaded.Index();
  const LoadDetails &details = loaded.Details();
  std::vector<TCityObj> misses;

  Database() {
    // 1,000 misspelt cities spread over the index: a letter dropped, one
    // doubled, "SAINT" abbreviated, or the right city in another state.
    const std::size_t step = index.size() / 1000;
    for (std::size_t i = 0; misses.size() < 1000; ++i) {
      const TZipObj city = index[(i * step) % index.size()].Record();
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

/// A name of `length` letters from `seed` (splitmix64), in capitals and blanks.
std::string LongName(std::uint64_t seed, std::size_t length) {
  std::string name;
  name.reserve(length);
  while (name.size() < length) {
    seed += 0x9e3779b97f4a7c15ull;
    std::uint64_t z = seed;
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    z ^= z >> 31;
    name += z % 8 == 0 ? ' ' : static_cast<char>('A' + z % 26);
  }
  return name;
}

/// A hostile list: 200 cities of 6,000 characters in one state, and 1,000
/// distinct misses of 6,000 characters, each one of those names with a
/// letter changed, so that every miss is similar to them all.
struct LongNames {
  KeyOrder order = KeyOrder::ForUserLocale();
  CityIndex index;
  std::vector<TCityObj> misses;

  LongNames() {
    std::vector<TCityObj> cities;
    const std::string base = LongName(1, 6000);
    for (std::size_t i = 0; i < 200; ++i) {
      TCityObj city;
      city.City = base;
      city.City[i * 29 % base.size()] = static_cast<char>('a' + i % 26);
      city.City[(i * 31 + 7) % base.size()] = static_cast<char>('a' + i / 26);
      city.StateId = "TX";
      cities.push_back(city);
    }
    std::sort(cities.begin(), cities.end(), [&](const TCityObj &a, const TCityObj &b) {
      return order.Compare(CityKey(a.City, a.StateId), CityKey(b.City, b.StateId)) < 0;
    });
    for (const TCityObj &city : cities)
      index.Add(city.City, city.StateId, city.Lat, city.Long);
    for (std::size_t i = 0; misses.size() < 1000; ++i) {
      TCityObj miss = cities[i % cities.size()];
      miss.City[(i * 37 + 3) % miss.City.size()] = static_cast<char>('0' + i % 10);
      miss.City[(i * 41 + 5) % miss.City.size()] = static_cast<char>('0' + i / 10 % 10);
      miss.City[(i * 43 + 11) % miss.City.size()] = static_cast<char>('0' + i / 100 % 10);
      misses.push_back(miss);
    }
  }
};

const LongNames &Hostile() {
  static const LongNames names;
  return names;
}

/// 1,000 misses of 6,000 characters against 200 similar names of their
/// state (goal: under a second).
void ExplainThousandLongMisses(benchmark::State &state) {
  const LongNames &names = Hostile();
  std::size_t suggestions = 0;
  for (auto _ : state) {
    const MissExplainer explainer(names.index, names.order);
    for (const TCityObj &miss : names.misses)
      suggestions += explainer.Explain(miss).Suggestions.size();
  }
  benchmark::DoNotOptimize(suggestions);
  state.counters["misses"] = static_cast<double>(names.misses.size());
}
BENCHMARK(ExplainThousandLongMisses)->Unit(benchmark::kMillisecond);

/// One miss of the bundled database's list repeated 20,000 times, as a list
/// of one misspelt city copied over and over.
void ExplainTwentyThousandIdenticalMisses(benchmark::State &state) {
  const Database &database = Bundled();
  std::size_t suggestions = 0;
  for (auto _ : state) {
    const MissExplainer explainer(database.index, database.order, &database.details);
    for (int i = 0; i < 20000; ++i)
      suggestions += explainer.Explain(database.misses[1]).Suggestions.size();
  }
  benchmark::DoNotOptimize(suggestions);
}
BENCHMARK(ExplainTwentyThousandIdenticalMisses)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
