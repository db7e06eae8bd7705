// zetrovan-bench-check: the health check of a database against the load that `cities` does.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dbgenerator.h"
#include "dbtools/dbcheck.h"
#include "textio/linereader.h"
#include "zipdb/allocator.h"
#include "zipdb/keyorder.h"
#include "zipdb/zipdatabase.h"

namespace {

namespace fs = std::filesystem;

// Times two workloads on the same generated databases: a plain load, and a load with group sizes
// followed by a check. main takes its own options out of argv, has the databases made before any
// timing starts, and registers one pair of benchmarks per size. Both bodies read gThreads when
// they run, so it must be set before that. Reporter prints the usual console output and also keeps
// times for main to use after the run.
constexpr std::string_view kDefaultSizes = "1000000,10000000";

class NoProgress : public zetrovan::ProgressSink {
public:
  void Report(int percent) override { benchmark::DoNotOptimize(percent); }
};

/// The threads of every load: --threads=N, or 0 (without one) for all processors.
unsigned gThreads = 0;

/// What `cities` does before it writes: one plain load.
void Cities(benchmark::State &state, const fs::path &path) {
  const zetrovan::KeyOrder order = zetrovan::KeyOrder::ForUserLocale();
  zetrovan::LoadOptions options;
  options.Threads = gThreads;
  for (auto _ : state) {
    NoProgress progress;
    zetrovan::LineReader file(path);
    std::optional<zetrovan::ZipDatabase> loaded = zetrovan::LoadZipDatabase(file, order, progress, options);
    benchmark::DoNotOptimize(loaded->Index().size());
    state.PauseTiming(); // freeing is not part of either command's work
    loaded.reset();
    state.ResumeTiming();
  }
}

/// What `check-db` does: the load with the check in its pass, the check's
/// work after the load, and the findings made (not written).
void CheckDb(benchmark::State &state, const fs::path &path) {
  const zetrovan::KeyOrder order = zetrovan::KeyOrder::ForUserLocale();
  for (auto _ : state) {
    zetrovan::LoadOptions options;
    options.Threads = gThreads;
    zetrovan::CheckOptions checkOptions;
    checkOptions.Threads = gThreads;
    auto checker = std::make_unique<zetrovan::DatabaseChecker>(checkOptions);
    checker->Attach(options);
    NoProgress progress;
    zetrovan::LineReader file(path);
    std::optional<zetrovan::ZipDatabase> loaded = zetrovan::LoadZipDatabase(file, order, progress, options);
    loaded->ReleaseList();
    const zetrovan::DatabaseCheck check = checker->Count(*loaded);
    std::size_t findings = 0;
    checker->Report([&](const zetrovan::Finding &, std::string &text) { text += 'x'; },
                    [&](std::string_view text) { findings += text.size(); });
    benchmark::DoNotOptimize(findings);
    benchmark::DoNotOptimize(check.Lines);
    state.PauseTiming(); // freeing is not part of either command's work
    checker.reset();
    loaded.reset();
    state.ResumeTiming();
  }
}

/// Keeps the mean time of each run, by name.
class Reporter : public benchmark::ConsoleReporter {
public:
  void ReportRuns(const std::vector<Run> &runs) override {
    // Aggregates such as means over repetitions are left out, and a run without iterations is
    // skipped because its count is the divisor.
    for (const Run &run : runs)
      if (run.run_type == Run::RT_Iteration && run.iterations > 0)
        seconds[run.benchmark_name()] = run.real_accumulated_time / static_cast<double>(run.iterations);
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> seconds;
};

} // namespace

int main(int argc, char **argv) {
  zetrovan::PrepareAllocatorForLoading();
  std::vector<std::uint64_t> sizes;
  try {
    sizes = zetrovan::bench::TakeBenchSizes(argc, argv, kDefaultSizes);
    gThreads = zetrovan::bench::TakeBenchThreads(argc, argv, 0);
  } catch (const std::invalid_argument &error) {
    std::fprintf(stderr, "zetrovan-bench-check: %s\n", error.what());
    return 2;
  }
  std::vector<fs::path> paths;
  for (const std::uint64_t lines : sizes)
    paths.push_back(zetrovan::bench::BenchDatabase(lines));
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    const std::string n = std::to_string(sizes[i]);
    // The lambdas hold references into paths and run only inside RunSpecifiedBenchmarks, so paths
    // must be full before this loop and stay unchanged until the run ends.
    const fs::path &path = paths[i];
    // Sizes above 2,000,000 run once, the others three times: with the default sizes, 1,000,000
    // gets 3 iterations and 10,000,000 gets 1.
    benchmark::RegisterBenchmark(("Cities/" + n).c_str(), [&path](benchmark::State &s) { Cities(s, path); })
        ->Iterations(sizes[i] > 2000000 ? 1 : 3)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("CheckDb/" + n).c_str(), [&path](benchmark::State &s) { CheckDb(s, path); })
        ->Iterations(sizes[i] > 2000000 ? 1 : 3)
        ->Unit(benchmark::kMillisecond);
  }
  benchmark::Initialize(&argc, argv);
  Reporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  for (const std::uint64_t lines : sizes) {
    const std::string n = std::to_string(lines);
    const double cities = reporter.seconds["Cities/" + n];
    const double check = reporter.seconds["CheckDb/" + n];
    // A name without a recorded time reads as 0 from the map; the test then skips the line instead
    // of dividing by it.
    if (cities > 0)
      std::printf("%s lines: check-db/cities %.2f\n", n.c_str(), check / cities);
  }
  return 0;
}
