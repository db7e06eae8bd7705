// zetrovan-bench: the database load, on one thread and on all cores, against the floor of
// reading the same file and counting its lines, and the all-core CPU time of work that
// shares nothing.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

#include "dbgenerator.h"
#include "textio/linereader.h"
#include "zipdb/allocator.h"
#include "zipdb/keyorder.h"
#include "zipdb/zipdatabase.h"

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kDefaultSizes = "42000,1000000,10000000";
constexpr std::uint64_t kGoalLines = 10000000; // the size the goals below are set for
constexpr double kFloorGoal = 3.0;             // all-core load time per floor time, at most
constexpr double kCpuGoal = 1.3;               // all-core CPU time per one-thread CPU time, at most
constexpr double kPeakGoal = 0.5;              // peak resident memory per byte of file, at most
constexpr std::size_t kFloorBlock = 1 << 20;   // the floor's read size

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

Database PrepareDatabase(std::uint64_t lines, zetrovan::bench::DatabaseShape shape) {
  const fs::path path = zetrovan::bench::BenchDatabase(lines, shape);
  return {lines, path, static_cast<std::uint64_t>(fs::file_size(path))};
}

/// The whole load of `path` with `threads` threads, as the companion's
/// `cities` does it.
zetrovan::ZipDatabase LoadFile(const fs::path &path, const zetrovan::KeyOrder &order, unsigned threads) {
  NoProgress progress;
  zetrovan::LineReader file(path);
  zetrovan::LoadOptions options;
  options.Threads = threads;
  return zetrovan::LoadZipDatabase(file, order, progress, options);
}

/// The number of LF bytes in [bytes, bytes + size), found with memchr.
std::uint64_t CountLineEnds(const char *bytes, std::size_t size) {
  std::uint64_t lines = 0;
  for (const char *at = bytes, *end = bytes + size;
       (at = static_cast<const char *>(std::memchr(at, '\n', static_cast<std::size_t>(end - at)))); ++at)
    ++lines;
  return lines;
}

/// The number of LF bytes in `path`, read in blocks of kFloorBlock with
/// read(2) and counted with memchr; throws std::runtime_error when it cannot
/// be read.
std::uint64_t CountLines(const fs::path &path, char *buffer) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    throw std::runtime_error(path.string() + ": " + std::strerror(errno));
  std::uint64_t lines = 0;
  for (;;) {
    const ssize_t n = ::read(fd, buffer, kFloorBlock);
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0) {
      const int error = errno;
      ::close(fd);
      throw std::runtime_error(path.string() + ": " + std::strerror(error));
    }
    if (n == 0)
      break;
    lines += CountLineEnds(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return lines;
}

std::string FloorName(std::uint64_t lines) { return "ReadAndCount/" + std::to_string(lines); }
std::string LoadName(std::uint64_t lines, unsigned threads) {
  return "LoadZipDatabase/" + std::to_string(lines) + "/" + std::to_string(threads) +
         (threads == 1 ? "thread" : "threads");
}

/// The floor, what no loader can do without: reading every byte of the file
/// and finding its line ends.
void ReadAndCount(benchmark::State &state, const Database &db) {
  const std::unique_ptr<char[]> buffer(new char[kFloorBlock]);
  std::uint64_t lines = 0;
  for (auto _ : state) {
    lines = CountLines(db.Path, buffer.get());
    benchmark::DoNotOptimize(lines);
  }
  if (lines != db.Lines)
    state.SkipWithError("the file does not have the number of lines it was generated with");
  state.SetBytesProcessed(static_cast<std::int64_t>(db.Bytes) * state.iterations());
  state.SetItemsProcessed(static_cast<std::int64_t>(db.Lines) * state.iterations());
}

void Load(benchmark::State &state, const Database &db, const zetrovan::KeyOrder &order, unsigned threads) {
  std::size_t cities = 0;
  for (auto _ : state) {
    std::optional<zetrovan::ZipDatabase> loaded = LoadFile(db.Path, order, threads);
    cities = loaded->Index().size();
    benchmark::DoNotOptimize(&loaded->List());
    // The program keeps the database until it ends; freeing it is not part
    // of the load.
    state.PauseTiming();
    loaded.reset();
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(db.Bytes) * state.iterations());
  state.SetItemsProcessed(static_cast<std::int64_t>(db.Lines) * state.iterations());
  state.counters["cities"] = static_cast<double>(cities);
  state.counters["threads"] = threads;
}

// Work that shares nothing between threads, the yardstick of the load's
// all-core CPU time: where cores slow each other down (a shared cache, the
// other guests of a virtual machine's host), even this costs more CPU on
// all cores than on one.
constexpr std::size_t kPieceBytes = std::size_t{256} << 10; // as the loader reads a file
constexpr std::size_t kKeysPerItem = 1024;

std::string SharedNothingName(std::string_view work, std::uint64_t lines, unsigned threads) {
  return "SharedNothing/" + std::string(work) + "/" + std::to_string(lines) + "/" + std::to_string(threads) +
         (threads == 1 ? "thread" : "threads");
}

/// Calls work(item, thread) once for every item from 0 to count - 1 on
/// `threads` threads, each taking the next item when it is done with one.
template <typename Work>
void OnThreads(unsigned threads, std::size_t count, const Work &work) {
  std::atomic<std::size_t> next{0};
  const auto take = [&](unsigned thread) {
    for (std::size_t item; (item = next.fetch_add(1, std::memory_order_relaxed)) < count;)
      work(item, thread);
  };
  std::vector<std::thread> others;
  for (unsigned thread = 1; thread < threads; ++thread)
    others.emplace_back(take, thread);
  take(0);
  for (std::thread &other : others)
    other.join();
}

/// What one thread keeps of its own, on cache lines no other thread writes.
struct alignas(64) ThreadSlot {
  std::uint64_t Count = 0;
  std::string SortKey;
};

/// The file read in pieces of kPieceBytes at their offsets (LineReader's
/// ReadRawAt, as the loader reads them) into a buffer of each thread's own,
/// and each piece's line ends counted.
void ReadPieces(benchmark::State &state, const Database &db, unsigned threads) {
  const zetrovan::LineReader file(db.Path);
  std::vector<std::unique_ptr<char[]>> buffers;
  for (unsigned thread = 0; thread < threads; ++thread)
    buffers.emplace_back(new char[kPieceBytes]);
  std::vector<ThreadSlot> slots(threads);
  const std::size_t pieces = static_cast<std::size_t>((db.Bytes + kPieceBytes - 1) / kPieceBytes);
  std::atomic<bool> failed{false};
  std::uint64_t lines = 0;
  for (auto _ : state) {
    for (ThreadSlot &slot : slots)
      slot.Count = 0;
    OnThreads(threads, pieces, [&](std::size_t piece, unsigned thread) {
      char *const buffer = buffers[thread].get();
      try {
        slots[thread].Count += CountLineEnds(buffer, file.ReadRawAt(piece * kPieceBytes, buffer, kPieceBytes));
      } catch (const std::exception &) {
        failed = true;
      }
    });
    lines = 0;
    for (const ThreadSlot &slot : slots)
      lines += slot.Count;
  }
  if (failed || lines != db.Lines)
    state.SkipWithError("the pieces do not hold the lines the file was generated with");
  state.SetBytesProcessed(static_cast<std::int64_t>(db.Bytes) * state.iterations());
}

/// The ICU sort keys of `keys`, each thread with a collator of its own.
void SortKeys(benchmark::State &state, const std::vector<std::string> &keys, const zetrovan::KeyOrder &order,
              unsigned threads) {
  std::vector<zetrovan::KeyOrder> orders;
  for (unsigned thread = 0; thread < threads; ++thread)
    orders.push_back(order.Clone());
  std::vector<ThreadSlot> slots(threads);
  const std::size_t items = (keys.size() + kKeysPerItem - 1) / kKeysPerItem;
  for (auto _ : state)
    OnThreads(threads, items, [&](std::size_t item, unsigned thread) {
      ThreadSlot &slot = slots[thread];
      for (std::size_t k = item * kKeysPerItem; k < std::min(keys.size(), (item + 1) * kKeysPerItem); ++k) {
        orders[thread].SortKey(keys[k], slot.SortKey);
        slot.Count += slot.SortKey.size();
      }
    });
  std::uint64_t bytes = 0;
  for (const ThreadSlot &slot : slots)
    bytes += slot.Count;
  benchmark::DoNotOptimize(bytes);
  state.SetItemsProcessed(static_cast<std::int64_t>(keys.size()) * state.iterations());
}

/// The keys of the cities of `db`.
std::vector<std::string> CityKeysOf(const Database &db, const zetrovan::KeyOrder &order, unsigned threads) {
  const zetrovan::ZipDatabase loaded = LoadFile(db.Path, order, threads);
  std::vector<std::string> keys;
  keys.reserve(loaded.Index().size());
  for (const zetrovan::CityIndexEntry &entry : loaded.Index())
    keys.emplace_back(entry.Key());
  return keys;
}

/// More iterations than a load gets: these runs are short, and one of them
/// alone says little on a noisy machine.
benchmark::IterationCount SharedNothingIterationsFor(std::uint64_t lines) {
  if (lines <= 100000)
    return 100;
  if (lines <= 2000000)
    return 20;
  return 5;
}

/// Registers `run` as `name`, timed in ms as wall time and the whole
/// process's CPU time, for `iterations` iterations.
template <typename Run>
void RegisterTimed(const std::string &name, benchmark::IterationCount iterations, Run run) {
  benchmark::RegisterBenchmark(name.c_str(), std::move(run))
      ->Iterations(iterations)
      ->Unit(benchmark::kMillisecond)
      ->MeasureProcessCPUTime()
      ->UseRealTime();
}

benchmark::IterationCount IterationsFor(std::uint64_t lines) {
  if (lines <= 100000)
    return 20;
  if (lines <= 2000000)
    return 3;
  return 1;
}

/// The console output, plus the mean real and CPU time per iteration of every
/// run. The CPU time is the whole process's (MeasureProcessCPUTime), so that
/// the loader's own threads count.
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
      sum.CpuSeconds += run.cpu_accumulated_time;
      sum.Iterations += static_cast<double>(run.iterations);
    }
    ConsoleReporter::ReportRuns(runs);
  }

  /// Seconds per iteration of `name`, or a negative value when it did not run.
  double SecondsPerIteration(const std::string &name) const {
    const auto found = seconds_.find(name);
    return found == seconds_.end() ? -1 : found->second.Seconds / found->second.Iterations;
  }

  /// CPU seconds of the process per iteration of `name`, or a negative value.
  double CpuSecondsPerIteration(const std::string &name) const {
    const auto found = seconds_.find(name);
    return found == seconds_.end() ? -1 : found->second.CpuSeconds / found->second.Iterations;
  }

private:
  struct Sum {
    double Seconds = 0;
    double CpuSeconds = 0;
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

/// The child's side of PeakOfLoad: loads `path` with `threads` threads,
/// prints "cities baseline peak".
int PeakRssChild(const char *path, const char *threadsText) {
  try {
    unsigned threads = 0;
    const std::string_view text(threadsText);
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), threads);
    if (error != std::errc() || end != text.data() + text.size() || threads == 0)
      throw std::runtime_error("not a thread count: " + std::string(text));
    const zetrovan::KeyOrder order = zetrovan::KeyOrder::ForUserLocale();
    const long baseline = StatusKilobytes("VmHWM");
    const zetrovan::ZipDatabase loaded = LoadFile(path, order, threads);
    std::printf("%zu %ld %ld\n", loaded.Index().size(), baseline, StatusKilobytes("VmHWM"));
    return 0;
  } catch (const std::exception &error) {
    std::fprintf(stderr, "zetrovan-bench --peak-rss: %s\n", error.what());
    return 1;
  }
}

/// Loads `db` with `threads` threads in a freshly executed copy of this
/// program, so that the peak belongs to that one load and not to the runs
/// before it.
PeakReport PeakOfLoad(const Database &db, unsigned threads) {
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
    const std::string threadsText = std::to_string(threads);
    ::execl("/proc/self/exe", "zetrovan-bench", "--peak-rss", db.Path.c_str(), threadsText.c_str(),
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

/// "%*.1f" of `seconds` in ms, or "-" when the run did not happen.
void PrintMs(int width, double seconds) {
  if (seconds > 0)
    std::printf(" %*.1f", width, seconds * 1e3);
  else
    std::printf(" %*s", width, "-");
}

void PrintRatio(int width, double numerator, double denominator) {
  if (numerator > 0 && denominator > 0)
    std::printf(" %*.2f", width, numerator / denominator);
  else
    std::printf(" %*s", width, "-");
}

const char *Verdict(bool met) { return met ? "met" : "NOT met"; }

void PrintSummary(const std::vector<Database> &databases, const CollectingReporter &reporter, unsigned allCores) {
  const bool parallel = allCores > 1;
  std::printf("\nLoad time against the floor (reading the same file and counting its lines); wall and\n"
              "CPU time of the whole process per load, in ms; all cores = %u threads\n",
              allCores);
  std::printf("%11s %9s %9s | %10s %10s %6s | %10s %10s %6s %8s\n", "lines", "file MiB", "floor", "1 thread", "CPU",
              "/floor", "all cores", "CPU", "/floor", "CPU/1th");
  for (const Database &db : databases) {
    const double floor = reporter.SecondsPerIteration(FloorName(db.Lines));
    const double one = reporter.SecondsPerIteration(LoadName(db.Lines, 1));
    const double oneCpu = reporter.CpuSecondsPerIteration(LoadName(db.Lines, 1));
    const double all = parallel ? reporter.SecondsPerIteration(LoadName(db.Lines, allCores)) : -1;
    const double allCpu = parallel ? reporter.CpuSecondsPerIteration(LoadName(db.Lines, allCores)) : -1;
    std::printf("%11llu %9.1f", static_cast<unsigned long long>(db.Lines), Megabytes(static_cast<double>(db.Bytes)));
    PrintMs(9, floor);
    std::printf(" |");
    PrintMs(10, one);
    PrintMs(10, oneCpu);
    PrintRatio(6, one, floor);
    std::printf(" |");
    PrintMs(10, all);
    PrintMs(10, allCpu);
    PrintRatio(6, all, floor);
    PrintRatio(8, allCpu, oneCpu);
    std::printf("\n");
    if (db.Lines == kGoalLines && all > 0 && floor > 0)
      std::printf("%11s goal: all cores at most %.1f times the floor (%s)\n", "", kFloorGoal,
                  Verdict(all / floor <= kFloorGoal));
    if (db.Lines == kGoalLines && allCpu > 0 && oneCpu > 0)
      std::printf("%11s goal: all cores' CPU time at most %.1f times one thread's (%s)\n", "", kCpuGoal,
                  Verdict(allCpu / oneCpu <= kCpuGoal));
  }
  if (!parallel)
    std::printf("All cores are one here: only the single-threaded load is measured.\n");
}

void PrintSharedNothing(const std::vector<Database> &databases, const CollectingReporter &reporter, unsigned allCores) {
  if (allCores <= 1)
    return;
  std::printf("\nCPU time of the whole process on %u threads per that on one, for the same work: the load,\n"
              "and work that shares nothing between threads (the file read in pieces of 256 KiB at their\n"
              "offsets and their line ends counted; the ICU sort keys of the cities' keys, a collator\n"
              "for each thread)\n",
              allCores);
  std::printf("%11s %8s %14s %14s\n", "lines", "load", "pieces read", "sort keys");
  for (const Database &db : databases) {
    std::printf("%11llu", static_cast<unsigned long long>(db.Lines));
    PrintRatio(8, reporter.CpuSecondsPerIteration(LoadName(db.Lines, allCores)),
               reporter.CpuSecondsPerIteration(LoadName(db.Lines, 1)));
    for (const std::string_view work : {"ReadPieces", "SortKeys"})
      PrintRatio(14, reporter.CpuSecondsPerIteration(SharedNothingName(work, db.Lines, allCores)),
                 reporter.CpuSecondsPerIteration(SharedNothingName(work, db.Lines, 1)));
    std::printf("\n");
  }
}

void PrintPeak(const Database &largest, unsigned threads) {
  std::printf("Measuring one load of %llu lines with %u %s in a separate process ...\n",
              static_cast<unsigned long long>(largest.Lines), threads, threads == 1 ? "thread" : "threads");
  std::fflush(stdout);
  const PeakReport peak = PeakOfLoad(largest, threads);
  if (!peak.Ok) {
    std::printf("  failed: %s\n", peak.Error.c_str());
    return;
  }
  const double fileMiB = Megabytes(static_cast<double>(largest.Bytes));
  const double peakMiB = peak.PeakKb / 1024.0;
  std::printf("  file %.1f MiB, %llu cities; peak resident memory %.1f MiB (%.1f MiB before the load)\n", fileMiB,
              peak.Cities, peakMiB, peak.BaselineKb / 1024.0);
  std::printf("  peak / file size = %.2f", peakMiB / fileMiB);
  if (largest.Lines == kGoalLines)
    std::printf("   goal: at most %.1f (%s)\n", kPeakGoal, Verdict(peakMiB <= kPeakGoal * fileMiB));
  else
    std::printf("   (the goal, at most %.1f, is set for %llu lines)\n", kPeakGoal,
                static_cast<unsigned long long>(kGoalLines));
}

void PrintPeaks(const Database &largest, unsigned allCores) {
  std::printf("\nPeak resident memory of this process (all runs above): %.1f MiB\n", StatusKilobytes("VmHWM") / 1024.0);
  PrintPeak(largest, 1);
  if (allCores > 1)
    PrintPeak(largest, allCores);
}

} // namespace

int main(int argc, char **argv) {
  zetrovan::PrepareAllocatorForLoading();
  if (argc == 4 && std::string_view(argv[1]) == "--peak-rss")
    return PeakRssChild(argv[2], argv[3]);

  // --sizes=... (or ZETROVAN_BENCH_SIZES) and --threads=... are ours;
  // everything else goes to Google Benchmark.
  std::vector<std::uint64_t> sizes;
  unsigned allCores = 0;
  zetrovan::bench::DatabaseShape shape = zetrovan::bench::DatabaseShape::kGrouped;
  try {
    sizes = zetrovan::bench::TakeBenchSizes(argc, argv, kDefaultSizes);
    shape = zetrovan::bench::TakeBenchShape(argc, argv, shape);
    // The companion's default: the machine's hardware concurrency.
    allCores = zetrovan::bench::TakeBenchThreads(argc, argv, std::max(1u, std::thread::hardware_concurrency()));
  } catch (const std::invalid_argument &error) {
    std::fprintf(stderr, "zetrovan-bench: %s\n", error.what());
    return 2;
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv))
    return 1;

  std::vector<Database> databases;
  try {
    for (const std::uint64_t lines : sizes)
      databases.push_back(PrepareDatabase(lines, shape));
  } catch (const std::exception &error) {
    std::fprintf(stderr, "zetrovan-bench: %s\n", error.what());
    return 1;
  }

  const zetrovan::KeyOrder order = zetrovan::KeyOrder::ForUserLocale();
  std::fprintf(stderr, "key order: ICU locale %s; all cores: %u threads; databases of the %s shape\n",
               order.localeName().c_str(), allCores, std::string(zetrovan::bench::ShapeName(shape)).c_str());
  // databases is not changed from here on, so the lambdas may keep references.
  std::vector<unsigned> threadCounts = {1};
  if (allCores > 1)
    threadCounts.push_back(allCores);
  for (const Database &db : databases) {
    RegisterTimed(FloorName(db.Lines), IterationsFor(db.Lines),
                  [&db](benchmark::State &state) { ReadAndCount(state, db); });
    for (const unsigned threads : threadCounts)
      RegisterTimed(LoadName(db.Lines, threads), IterationsFor(db.Lines),
                    [&db, &order, threads](benchmark::State &state) { Load(state, db, order, threads); });
  }

  // The yardstick's keys, from a load before any run.
  std::vector<std::vector<std::string>> cityKeys;
  for (const Database &db : databases)
    cityKeys.push_back(CityKeysOf(db, order, allCores));
  for (std::size_t d = 0; d < databases.size(); ++d) {
    const Database &db = databases[d];
    const std::vector<std::string> &keys = cityKeys[d];
    for (const unsigned threads : threadCounts) {
      RegisterTimed(SharedNothingName("ReadPieces", db.Lines, threads), SharedNothingIterationsFor(db.Lines),
                    [&db, threads](benchmark::State &state) { ReadPieces(state, db, threads); });
      RegisterTimed(SharedNothingName("SortKeys", db.Lines, threads), SharedNothingIterationsFor(db.Lines),
                    [&keys, &order, threads](benchmark::State &state) { SortKeys(state, keys, order, threads); });
    }
  }

  CollectingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  PrintSummary(databases, reporter, allCores);
  PrintSharedNothing(databases, reporter, allCores);

  const Database *largest = &databases.front();
  for (const Database &db : databases)
    if (db.Lines > largest->Lines)
      largest = &db;
  PrintPeaks(*largest, allCores);
  benchmark::Shutdown();
  return 0;
}
