// zetrovan-cli: the batch companion of the window, on the same core.
#include <cstdio>
#include <cstring>
#include <exception>
#include <iostream>
#include <string>
#include <string_view>
#include <unistd.h>
#include <vector>

#include "model/coordinate.h"
#include "selection/citylist.h"
#include "selection/coordinatesfile.h"
#include "selection/selectedlist.h"
#include "textio/fileerror.h"
#include "textio/linereader.h"
#include "zipdb/keyorder.h"
#include "zipdb/zipdatabase.h"

namespace {

using namespace zetrovan;

constexpr std::string_view kUsage =
    "Usage: zetrovan-cli cities DATABASE\n"
    "       zetrovan-cli geocode DATABASE CITYLIST OUTPUT\n"
    "       zetrovan-cli --help | --version\n"
    "\n"
    "  cities   print the complete list of cities of a zip-code database,\n"
    "           one line per city: CITY, ST (lat,long)\n"
    "  geocode  give the cities of CITYLIST (CITY,ST lines) the coordinates\n"
    "           of DATABASE and write them to OUTPUT as CITY,ST,lat,long\n"
    "           lines (\"-\" writes to standard output); cities that are not\n"
    "           found are reported on standard error and written with 0,0\n";

/// A progress bar on standard error, drawn only when that is a terminal.
class TerminalProgress : public ProgressSink {
public:
  TerminalProgress() : enabled_(::isatty(STDERR_FILENO) == 1) {}
  ~TerminalProgress() override {
    if (enabled_ && drawn_)
      std::fputs("\r\033[K", stderr);
  }
  int Position() const override { return position_; }
  void Advance(int steps) override {
    position_ += steps;
    if (!enabled_)
      return;
    constexpr int kWidth = 40;
    const int filled = position_ * kWidth / 100;
    std::string bar = "\rLoading [";
    bar.append(static_cast<std::size_t>(filled), '#');
    bar.append(static_cast<std::size_t>(kWidth - filled), ' ');
    bar += "] " + std::to_string(position_) + "%";
    std::fputs(bar.c_str(), stderr);
    drawn_ = true;
  }

private:
  bool enabled_;
  bool drawn_ = false;
  int position_ = 0;
};

struct Database {
  KeyOrder order = KeyOrder::ForUserLocale();
  CityIndex index;
  CompleteList list;
};

void Load(const char *path, Database &database) {
  LineReader file(path);
  TerminalProgress progress;
  LoadZipDatabase(file, database.order, database.index, database.list, progress);
}

int Cities(const char *databasePath) {
  Database database;
  Load(databasePath, database);
  std::string out;
  for (const CompleteListItem &item : database.list) {
    out += item.Line;
    out += '\n';
    if (out.size() >= (1 << 16)) {
      std::fwrite(out.data(), 1, out.size(), stdout);
      out.clear();
    }
  }
  std::fwrite(out.data(), 1, out.size(), stdout);
  return std::fflush(stdout) == 0 ? 0 : 1;
}

int Geocode(const char *databasePath, const char *cityListPath, const char *outputPath) {
  Database database;
  Load(databasePath, database);
  SelectedList selected;
  LineReader cityList(cityListPath);
  const std::vector<CityNotFound> notFound = ReadCityList(cityList, database.index, database.order, selected);
  if (std::strcmp(outputPath, "-") == 0) {
    for (const SelectedEntry &entry : selected.entries()) {
      const std::string line = CoordinatesLine(entry.Record) + "\r\n";
      std::fwrite(line.data(), 1, line.size(), stdout);
    }
    if (std::fflush(stdout) != 0)
      throw FileError(kDiskFull);
  } else {
    SaveSelectedList(selected, outputPath);
  }
  for (const CityNotFound &city : notFound)
    std::fprintf(stderr, "%s:%zu: not found: %s, %s\n", cityListPath, city.LineNumber, city.Record.City.c_str(),
                 city.Record.StateId.c_str());
  std::fprintf(stderr, "%zu cities written, %zu not found\n", selected.size(), notFound.size());
  return 0;
}

int Usage(std::FILE *to, int status) {
  std::fwrite(kUsage.data(), 1, kUsage.size(), to);
  return status;
}

} // namespace

int main(int argc, char **argv) {
  // Coordinates are written with the user's decimal separator, as the window does.
  RefreshDecimalSeparator();
  const std::vector<std::string_view> args(argv + 1, argv + argc);
  if (args.size() == 1 && (args[0] == "--help" || args[0] == "-h"))
    return Usage(stdout, 0);
  if (args.size() == 1 && args[0] == "--version") {
    std::printf("zetrovan-cli %s\n", ZETROVAN_VERSION);
    return 0;
  }
  try {
    if (args.size() == 2 && args[0] == "cities")
      return Cities(argv[2]);
    if (args.size() == 4 && args[0] == "geocode")
      return Geocode(argv[2], argv[3], argv[4]);
  } catch (const std::exception &error) {
    std::fprintf(stderr, "zetrovan-cli: %s\n", error.what());
    return 1;
  }
  return Usage(stderr, 2);
}
