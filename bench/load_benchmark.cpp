// zetrovan-bench: the database load against the floor of reading and splitting the same file.
#include <benchmark/benchmark.h>

#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "dbgenerator.h"
#include "textio/fields.h"
#include "textio/linereader.h"
#include "zipdb/keyorder.h"
#include "zipdb/zipdatabase.h"

namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t kSeed = 1;
// Part of the file names: raise it whenever the generator's output changes,
// so that files left by an older build are not measured by mistake.
constexpr int kGeneratorVersion = 1;
constexpr std::string_view kDefaultSizes = "42000,1000000,10000000";
constexpr std::uint64_t kRatioGoalLines = 1000000;
constexpr double kRatioGoal = 3.0;
constexpr std::uint64_t kPeakGoalLines = 10000000;
constexpr double kPeakGoal = 2.0; // peak resident memory per byte of file

struct Database {
  std::uint64_t Lines;
  fs::path Path;
  std::uint64_t Bytes;
};

/// A progress bar that nobody looks at.
class NoProgress : public zetrovan::ProgressSink {
public:
  void Report(int percent) override { benchmark::DoNotOptimize(percent); }
};

/// The threads of every load: --threads=N, 0 (the default) for all processors.
unsigned gThreads = 0;

zetrovan::LoadOptions BenchLoadOptions() {
  zetrovan::LoadOptions options;
  options.Threads = gThreads;
  return options;
}

/// A "Name:  123 kB" value of /proc/self/status, or -1.
long StatusKilobytes(std::string_view name) {
  std::FILE *status = std::fopen("/proc/self/status", "r");
  if (!status)
    return -1;
  char line[256];
  long value = -1;
  while (std::fgets(line, sizeof line, status)) {
    std::string_view text(line);
    if (!text.starts_with(name) || text.size() <= name.size() || text[name.size()] != ':')
      continue;
    text.remove_prefix(name.size() + 1);
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
      text.remove_prefix(1);
    std::from_chars(text.data(), text.data() + text.size(), value);
    break;
  }
  std::fclose(status);
  return value;
}

bool ParseSizes(std::string_view text, std::vector<std::uint64_t> &sizes) {
  sizes.clear();
  while (!text.empty()) {
    const std::size_t comma = text.find(',');
    const std::string_view item = text.substr(0, comma);
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(item.data(), item.data() + item.size(), value);
    if (error != std::errc() || end != item.data() + item.size() || value == 0)
      return false;
    sizes.push_back(value);
    if (comma == std::string_view::npos)
      break;
    text.remove_prefix(comma + 1);
  }
  return !sizes.empty();
}

fs::path DataFolder() {
  if (const char *folder = std::getenv("ZETROVAN_BENCH_DIR"); folder && *folder)
    return folder;
  return fs::temp_directory_path() / "zetrovan-bench";
}

Database PrepareDatabase(const fs::path &folder, std::uint64_t lines) {
  const fs::path path = folder / ("zipdb-v" + std::to_string(kGeneratorVersion) + "-seed" +
                                  std::to_string(kSeed) + "-" + std::to_string(lines) + ".csv");
  std::error_code error;
  if (!fs::is_regular_file(path, error)) {
    std::fprintf(stderr, "generating %s ...\n", path.c_str());
    zetrovan::bench::GenerateZipDatabase(lines, kSeed, path);
  }
  return {lines, path, static_cast<std::uint64_t>(fs::file_size(path))};
}

std::string FloorName(std::uint64_t lines) { return "ReadAndSplit/" + std::to_string(lines); }
std::string LoadName(std::uint64_t lines) { return "LoadZipDatabase/" + std::to_string(lines); }

/// The least any loader must do: read every line and split it into fields.
void ReadAndSplit(benchmark::State &state, const Database &db) {
  std::uint64_t fieldCount = 0;
  for (auto _ : state) {
    zetrovan::LineReader file(db.Path);
    zetrovan::FieldList fields;
    std::string_view line;
    while (file.ReadLine(line))
      fieldCount += zetrovan::SplitFields(line, fields);
    file.Close();
    benchmark::DoNotOptimize(fieldCount);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(db.Bytes) * state.iterations());
  state.SetItemsProcessed(static_cast<std::int64_t>(db.Lines) * state.iterations());
}

void Load(benchmark::State &state, const Database &db, const zetrovan::KeyOrder &order) {
  std::size_t cities = 0;
  for (auto _ : state) {
    NoProgress progress;
    zetrovan::LineReader file(db.Path);
    std::optional<zetrovan::ZipDatabase> loaded = zetrovan::LoadZipDatabase(file, order, progress, BenchLoadOptions());
    cities = loaded->Index.size();
    benchmark::DoNotOptimize(loaded->List.data());
    // The program keeps both lists until it ends; freeing them is not part
    // of the load.
    state.PauseTiming();
    loaded.reset();
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(db.Bytes) * state.iterations());
  state.SetItemsProcessed(static_cast<std::int64_t>(db.Lines) * state.iterations());
  state.counters["cities"] = static_cast<double>(cities);
}

benchmark::IterationCount IterationsFor(std::uint64_t lines) {
  if (lines <= 100000)
    return 20;
  if (lines <= 2000000)
    return 3;
  return 1;
}

/// The console output, plus the mean real time per iteration of every run.
class CollectingReporter : public benchmark::ConsoleReporter {
public:
  // Google Benchmark picks colours itself only for the reporter it makes.
  CollectingReporter() : ConsoleReporter(::isatty(STDOUT_FILENO) ? OO_ColorTabular : OO_Tabular) {}

  void ReportRuns(const std::vector<Run> &runs) override {
    for (const Run &run : runs) {
      if (run.run_type != Run::RT_Iteration || run.error_occurred || run.iterations == 0)
        continue;
      Sum &sum = seconds_[run.run_name.function_name];
      sum.Seconds += run.real_accumulated_time;
      sum.Iterations += static_cast<double>(run.iterations);
    }
    ConsoleReporter::ReportRuns(runs);
  }

  /// Seconds per iteration of `name`, or a negative value when it did not run.
  double SecondsPerIteration(const std::string &name) const {
    const auto found = seconds_.find(name);
    return found == seconds_.end() ? -1 : found->second.Seconds / found->second.Iterations;
  }

private:
  struct Sum {
    double Seconds = 0;
    double Iterations = 0;
  };
  std::map<std::string, Sum> seconds_;
};

struct PeakReport {
  bool Ok = false;
  long BaselineKb = 0; // after start-up and the collator, before the load
  long PeakKb = 0;
  unsigned long long Cities = 0;
  std::string Error;
};

/// The child's side of PeakOfLoad: loads `path`, prints "cities baseline peak".
int PeakRssChild(const char *path, const char *threads) {
  gThreads = static_cast<unsigned>(std::strtoul(threads, nullptr, 10));
  try {
    const zetrovan::KeyOrder order = zetrovan::KeyOrder::ForUserLocale();
    const long baseline = StatusKilobytes("VmHWM");
    NoProgress progress;
    zetrovan::LineReader file(path);
    const zetrovan::ZipDatabase loaded = zetrovan::LoadZipDatabase(file, order, progress, BenchLoadOptions());
    std::printf("%zu %ld %ld\n", loaded.Index.size(), baseline, StatusKilobytes("VmHWM"));
    return 0;
  } catch (const std::exception &error) {
    std::fprintf(stderr, "zetrovan-bench --peak-rss: %s\n", error.what());
    return 1;
  }
}

/// Loads `db` in a freshly executed copy of this program, so that the peak
/// belongs to that one load and not to the runs before it.
PeakReport PeakOfLoad(const Database &db) {
  PeakReport report;
  int pipeFds[2];
  if (::pipe(pipeFds) != 0) {
    report.Error = std::strerror(errno);
    return report;
  }
  std::fflush(nullptr);
  const pid_t child = ::fork();
  if (child < 0) {
    report.Error = std::strerror(errno);
    return report;
  }
  if (child == 0) {
    ::dup2(pipeFds[1], STDOUT_FILENO);
    ::close(pipeFds[0]);
    ::close(pipeFds[1]);
    const std::string threads = std::to_string(gThreads);
    ::execl("/proc/self/exe", "zetrovan-bench", "--peak-rss", db.Path.c_str(), threads.c_str(),
            static_cast<char *>(nullptr));
    ::_exit(127);
  }
  ::close(pipeFds[1]);
  std::string output;
  char chunk[256];
  for (;;) {
    const ssize_t n = ::read(pipeFds[0], chunk, sizeof chunk);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      break;
    output.append(chunk, static_cast<std::size_t>(n));
  }
  ::close(pipeFds[0]);
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    report.Error = "the measuring process failed";
    return report;
  }
  if (std::sscanf(output.c_str(), "%llu %ld %ld", &report.Cities, &report.BaselineKb, &report.PeakKb) != 3) {
    report.Error = "unexpected output from the measuring process: " + output;
    return report;
  }
  report.Ok = true;
  return report;
}

double Megabytes(double bytes) { return bytes / (1024.0 * 1024.0); }

void PrintSummary(const std::vector<Database> &databases, const CollectingReporter &reporter) {
  std::printf("\nLoad time against the floor (reading and splitting the same file)\n");
  std::printf("%12s %10s %12s %12s %11s\n", "lines", "file MiB", "floor ms", "load ms", "load/floor");
  for (const Database &db : databases) {
    const double floor = reporter.SecondsPerIteration(FloorName(db.Lines));
    const double load = reporter.SecondsPerIteration(LoadName(db.Lines));
    std::printf("%12llu %10.1f", static_cast<unsigned long long>(db.Lines), Megabytes(static_cast<double>(db.Bytes)));
    if (floor > 0)
      std::printf(" %12.1f", floor * 1e3);
    else
      std::printf(" %12s", "-");
    if (load > 0)
      std::printf(" %12.1f", load * 1e3);
    else
      std::printf(" %12s", "-");
    if (floor > 0 && load > 0) {
      const double ratio = load / floor;
      std::printf(" %11.2f", ratio);
      if (db.Lines == kRatioGoalLines)
        std::printf("   goal: at most %.0f (%s)", kRatioGoal, ratio <= kRatioGoal ? "met" : "NOT met");
    }
    std::printf("\n");
  }
}

void PrintPeaks(const Database &largest) {
  std::printf("\nPeak resident memory of this process (all runs above): %.1f MiB\n",
              StatusKilobytes("VmHWM") / 1024.0);
  std::printf("Measuring one load of %llu lines in a separate process ...\n",
              static_cast<unsigned long long>(largest.Lines));
  std::fflush(stdout);
  const PeakReport peak = PeakOfLoad(largest);
  if (!peak.Ok) {
    std::printf("  failed: %s\n", peak.Error.c_str());
    return;
  }
  const double fileMiB = Megabytes(static_cast<double>(largest.Bytes));
  const double peakMiB = peak.PeakKb / 1024.0;
  std::printf("  file %.1f MiB, %llu cities; peak resident memory %.1f MiB (%.1f MiB before the load)\n",
              fileMiB, peak.Cities, peakMiB, peak.BaselineKb / 1024.0);
  std::printf("  peak / file size = %.2f", peakMiB / fileMiB);
  if (largest.Lines == kPeakGoalLines)
    std::printf("   goal: below %.0f (%s)\n", kPeakGoal, peakMiB < kPeakGoal * fileMiB ? "met" : "NOT met");
  else
    std::printf("   (the goal, below %.0f, is set for %llu lines)\n", kPeakGoal,
                static_cast<unsigned long long>(kPeakGoalLines));
}

} // namespace

int main(int argc, char **argv) {
  if (argc == 4 && std::string_view(argv[1]) == "--peak-rss")
    return PeakRssChild(argv[2], argv[3]);

  // --sizes=... (or ZETROVAN_BENCH_SIZES) and --threads=N are ours;
  // everything else goes to Google Benchmark.
  std::string_view sizesText = kDefaultSizes;
  if (const char *env = std::getenv("ZETROVAN_BENCH_SIZES"); env && *env)
    sizesText = env;
  int kept = 1;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg(argv[i]);
    if (arg.starts_with("--sizes="))
      sizesText = arg.substr(8);
    else if (arg.starts_with("--threads="))
      gThreads = static_cast<unsigned>(std::strtoul(argv[i] + 10, nullptr, 10));
    else
      argv[kept++] = argv[i];
  }
  argc = kept;
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv))
    return 1;

  std::vector<std::uint64_t> sizes;
  if (!ParseSizes(sizesText, sizes)) {
    std::fprintf(stderr, "zetrovan-bench: sizes must be line counts separated by commas, not \"%.*s\"\n",
                 static_cast<int>(sizesText.size()), sizesText.data());
    return 2;
  }

  std::vector<Database> databases;
  try {
    const fs::path folder = DataFolder();
    fs::create_directories(folder);
    for (const std::uint64_t lines : sizes)
      databases.push_back(PrepareDatabase(folder, lines));
  } catch (const std::exception &error) {
    std::fprintf(stderr, "zetrovan-bench: %s\n", error.what());
    return 1;
  }

  const zetrovan::KeyOrder order = zetrovan::KeyOrder::ForUserLocale();
  std::fprintf(stderr, "key order: ICU locale %s; threads: %u (0: all processors)\n", order.localeName().c_str(),
               gThreads);
  // databases is not changed from here on, so the lambdas may keep references.
  for (const Database &db : databases) {
    benchmark::RegisterBenchmark(FloorName(db.Lines).c_str(), [&db](benchmark::State &state) { ReadAndSplit(state, db); })
        ->Iterations(IterationsFor(db.Lines))
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark(LoadName(db.Lines).c_str(),
                                 [&db, &order](benchmark::State &state) { Load(state, db, order); })
        ->Iterations(IterationsFor(db.Lines))
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
  }

  CollectingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  PrintSummary(databases, reporter);

  const Database *largest = &databases.front();
  for (const Database &db : databases)
    if (db.Lines > largest->Lines)
      largest = &db;
  PrintPeaks(*largest);
  benchmark::Shutdown();
  return 0;
}
