// zetrovan-bench-dbmemory: the peak memory of check-db and diff against that of cities, on a
// database whose every line is a city of its own.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "dbgenerator.h"

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kDefaultSizes = "1000000";
constexpr double kCheckGoal = 1.5; // check-db's peak per cities' peak, at most
constexpr double kDiffGoal = 2.2;  // diff's peak per cities' peak, at most
constexpr double kCityGoal = 200;  // bytes of cities' peak a city, beyond its texts, at most

/// The kinds of file the benchmark writes.
enum class Variant {
  kPlain,    ///< every line its own city, in its state's box
  kFindings, ///< the same cities, each with a longitude of the wrong sign: a finding on every line
  kMoved,    ///< the same cities, each 0.1° further north: every city moved in a diff
};

/// A city name of its own for line `i`: CITY and its number in letters.
std::string CityName(std::uint64_t i) {
  std::string name = "CITY ";
  do {
    name += static_cast<char>('A' + i % 26);
    i /= 26;
  } while (i != 0);
  return name;
}

/// The file of `lines` lines of `variant`, written first when it is not there.
fs::path OneCityPerLine(std::uint64_t lines, Variant variant) {
  const char *env = std::getenv("ZETROVAN_BENCH_DIR");
  const fs::path folder = env && *env ? fs::path(env) : fs::temp_directory_path() / "zetrovan-bench";
  fs::create_directories(folder);
  const char *suffix = variant == Variant::kPlain ? "" : variant == Variant::kFindings ? "-findings" : "-moved";
  const fs::path path = folder / ("one-city-per-line-v1-" + std::to_string(lines) + suffix + ".csv");
  if (fs::is_regular_file(path))
    return path;
  const fs::path partial = path.string() + ".partial";
  {
    std::ofstream out(partial, std::ios::binary);
    std::uint64_t state = 88172645463325252ULL; // xorshift64
    char line[160];
    for (std::uint64_t i = 0; i < lines; ++i) {
      state ^= state << 13;
      state ^= state >> 7;
      state ^= state << 17;
      // Within Texas's box: 26 to 36 N, 94 to 106 W, six decimals.
      const double lat = 26.0 + static_cast<double>(state % 10000000) / 1e6 + (variant == Variant::kMoved ? 0.1 : 0);
      const double lon = -(94.0 + static_cast<double>((state >> 24) % 12000000) / 1e6);
      const int n =
          std::snprintf(line, sizeof line, "\"%05llu\",\"%.6f\",\"%.6f\",\"%s\",\"TX\",\"X\",\"STANDARD\"\r\n",
                        static_cast<unsigned long long>(i % 100000), lat, variant == Variant::kFindings ? -lon : lon,
                        CityName(i).c_str());
      out.write(line, n);
    }
    if (!out)
      throw std::runtime_error("cannot write " + partial.string());
  }
  fs::rename(partial, path);
  return path;
}

/// The bytes of the texts that a load keeps of line `i`'s city: its name and
/// state, its key (the name in 32 characters, the state in 2) and its line of
/// the complete list ("NAME, TX (lat,long)", the latitude in 6 characters and
/// the longitude in 8).
double TextBytes(std::uint64_t i) {
  const double name = static_cast<double>(CityName(i).size());
  return name + 2 + 34 + (name + 2 + 2 + 2 + 6 + 1 + 8 + 1);
}

/// Runs `cli` with `arguments`, its outputs thrown away; returns its peak resident memory in KiB.
long PeakKib(const fs::path &cli, const std::vector<std::string> &arguments) {
  std::vector<char *> argv;
  std::string program = cli.string();
  argv.push_back(program.data());
  std::vector<std::string> copies = arguments;
  for (std::string &argument : copies)
    argv.push_back(argument.data());
  argv.push_back(nullptr);
  const pid_t child = ::fork();
  if (child < 0)
    throw std::runtime_error("cannot start " + program);
  if (child == 0) {
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 1);
    ::dup2(null, 2);
    ::execv(program.c_str(), argv.data());
    ::_exit(127);
  }
  int status = 0;
  rusage usage{};
  if (::wait4(child, &status, 0, &usage) != child)
    throw std::runtime_error("lost " + program);
  // check-db and diff exit with 1 or 4 on what they find; a file error is 1 as well, so the
  // benchmark runs each on files whose outcome it knows.
  if (!WIFEXITED(status) || WEXITSTATUS(status) == 2 || WEXITSTATUS(status) > 4)
    throw std::runtime_error(program + " failed on " + arguments.back());
  return usage.ru_maxrss;
}

} // namespace

int main(int argc, char **argv) {
  std::vector<std::uint64_t> sizes;
  unsigned threads = 0;
  try {
    sizes = zetrovan::bench::TakeBenchSizes(argc, argv, kDefaultSizes);
    threads = zetrovan::bench::TakeBenchThreads(argc, argv, 0);
  } catch (const std::invalid_argument &error) {
    std::fprintf(stderr, "zetrovan-bench-dbmemory: %s\n", error.what());
    return 2;
  }
  fs::path cli = fs::read_symlink("/proc/self/exe").parent_path() / "zetrovan-cli";
  for (int i = 1; i < argc; ++i)
    if (std::string_view(argv[i]).rfind("--cli=", 0) == 0)
      cli = std::string_view(argv[i]).substr(6);
  std::vector<std::string> threadOption;
  if (threads != 0)
    threadOption = {"--threads", std::to_string(threads)};
  const auto with = [&](std::vector<std::string> arguments) {
    arguments.insert(arguments.begin() + 1, threadOption.begin(), threadOption.end());
    return arguments;
  };
  bool met = true;
  bool cityMet = true;
  try {
    // The process's own: the load of a database of one line.
    const double baseline =
        static_cast<double>(PeakKib(cli, with({"cities", OneCityPerLine(1, Variant::kPlain).string()}))) / 1024;
    for (const std::uint64_t lines : sizes) {
      const fs::path plain = OneCityPerLine(lines, Variant::kPlain);
      const fs::path findings = OneCityPerLine(lines, Variant::kFindings);
      const fs::path moved = OneCityPerLine(lines, Variant::kMoved);
      const double fileMib = static_cast<double>(fs::file_size(plain)) / 1048576;
      const double cities = static_cast<double>(PeakKib(cli, with({"cities", plain.string()}))) / 1024;
      const double check = static_cast<double>(PeakKib(cli, with({"check-db", plain.string()}))) / 1024;
      const double checkAll = static_cast<double>(PeakKib(cli, with({"check-db", findings.string()}))) / 1024;
      const double diff = static_cast<double>(PeakKib(cli, with({"diff", plain.string(), moved.string()}))) / 1024;
      std::printf("%llu lines, one city each (%.1f MiB): peak resident memory in MiB\n",
                  static_cast<unsigned long long>(lines), fileMib);
      double texts = 0;
      for (std::uint64_t i = 0; i < lines; ++i)
        texts += TextBytes(i);
      const double perCity = ((cities - baseline) * 1048576 - texts) / static_cast<double>(lines);
      std::printf("  cities                          %8.1f  %.0f bytes a city beyond its texts (goal %.0f)\n", cities,
                  perCity, kCityGoal);
      cityMet = cityMet && perCity <= kCityGoal;
      std::printf("  check-db                        %8.1f  %.2fx cities (goal %.1fx)\n", check, check / cities,
                  kCheckGoal);
      std::printf("  check-db, a finding every line  %8.1f  %.2fx cities (goal %.1fx)\n", checkAll, checkAll / cities,
                  kCheckGoal);
      std::printf("  diff, every city moved          %8.1f  %.2fx cities (goal %.1fx)\n", diff, diff / cities,
                  kDiffGoal);
      met = met && check <= kCheckGoal * cities && checkAll <= kCheckGoal * cities && diff <= kDiffGoal * cities;
    }
  } catch (const std::exception &error) {
    std::fprintf(stderr, "zetrovan-bench-dbmemory: %s\n", error.what());
    return 1;
  }
  std::printf("%s\n", met ? "goals met" : "goals NOT met");
  std::printf("%s\n", cityMet ? "the budget of a city met" : "the budget of a city NOT met");
  return 0;
}
