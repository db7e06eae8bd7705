// zetrovan-gen-db: writes a synthetic zip-code database of a given number of lines.
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <string_view>

#include "dbgenerator.h"

namespace {

// Turns the command line into one call of GenerateZipDatabase and prints the counts it returns.
// Every argument is checked first, so a refused command line generates nothing. A wrong command
// line ends with status 2, a failed generation or help output with 1, success with 0.
bool ParseCount(std::string_view text, std::uint64_t &value) {
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars stops at the first character that is no digit: "12x" sets value to 12 but leaves
  // end at the x, so only the comparison of end refuses it. A sign, a leading blank or a number
  // beyond 64 bits fails through error.
  return error == std::errc() && end == text.data() + text.size() && !text.empty();
}

/// The usage on `to`: on standard error after a wrong command line (status 2), on standard
/// output for --help (status 0).
int Usage(std::FILE *to = stderr, int status = 2) {
  std::fputs("usage: zetrovan-gen-db [--shape=grouped|scattered] LINES OUTPUT [SEED]\n"
             "       zetrovan-gen-db --help\n"
             "Writes LINES lines of a synthetic zip-code database to OUTPUT; the same\n"
             "shape, LINES and SEED (default 1) always give the same bytes. grouped\n"
             "(the default): each city's lines together, a city per 8 lines;\n"
             "scattered: the city changes on almost every line (1.2 lines per run),\n"
             "48 cities per 1000 lines, as in real files sorted by zip code.\n",
             to);
  return status;
}

} // namespace

int main(int argc, char **argv) {
  if (argc == 2 && (std::string_view(argv[1]) == "--help" || std::string_view(argv[1]) == "-h")) {
    Usage(stdout, 0);
    // Buffered text may meet a full disk only when flushed; a failure at exit would not change the
    // status.
    if (std::fflush(stdout) == 0 && !std::ferror(stdout))
      return 0;
    std::fputs("zetrovan-gen-db: write error on standard output\n", stderr);
    return 1;
  }
  zetrovan::bench::DatabaseShape shape = zetrovan::bench::DatabaseShape::kGrouped;
  if (argc > 1 && std::string_view(argv[1]).starts_with("--shape=")) {
    if (!zetrovan::bench::ParseShape(std::string_view(argv[1]).substr(8), shape))
      return Usage();
    // Drops the option so that the positions below hold: "--shape=scattered 1000 out.csv 7" goes
    // from argc 5 to 4, with LINES back at argv[1].
    --argc;
    ++argv;
  }
  if (argc < 3 || argc > 4)
    return Usage();
  std::uint64_t lines = 0;
  std::uint64_t seed = 1;
  // Without SEED argc is 3 and argv[3] is null, so argc is tested first and seed stays 1.
  if (!ParseCount(argv[1], lines) || (argc == 4 && !ParseCount(argv[3], seed)))
    return Usage();
  try {
    const zetrovan::bench::GeneratedDatabase db = zetrovan::bench::GenerateZipDatabase(lines, seed, argv[2], shape);
    std::printf("%s: %llu lines, %llu bytes, %llu cities, %llu usable STANDARD lines, %llu malformed\n", argv[2],
                static_cast<unsigned long long>(db.Lines), static_cast<unsigned long long>(db.Bytes),
                static_cast<unsigned long long>(db.Cities), static_cast<unsigned long long>(db.Standard),
                static_cast<unsigned long long>(db.Malformed));
  } catch (const std::exception &error) {
    std::fprintf(stderr, "zetrovan-gen-db: %s\n", error.what());
    return 1;
  }
  return 0;
}
