// zetrovan-cli: the batch companion of the window, on the same core.
#include <cstdio>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <unistd.h>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "cli/reports.h"
#include "model/coordinate.h"
#include "selection/citylist.h"
#include "selection/coordinatesfile.h"
#include "selection/misses.h"
#include "selection/selectedlist.h"
#include "textio/fileerror.h"
#include "textio/linereader.h"
#include "textio/linewriter.h"
#include "zipdb/keyorder.h"
#include "zipdb/zipdatabase.h"

namespace {

using namespace zetrovan;

constexpr int kExitFileError = 1;
constexpr int kExitUsage = 2;
constexpr int kExitMissing = 3;

constexpr std::string_view kUsage =
    "Usage: zetrovan-cli cities [--stats] DATABASE\n"
    "       zetrovan-cli geocode [OPTIONS] DATABASE CITYLIST OUTPUT\n"
    "       zetrovan-cli geocode --check [OPTIONS] DATABASE CITYLIST [OUTPUT]\n"
    "       zetrovan-cli --help | --version\n"
    "\n"
    "Commands:\n"
    "  cities   print the complete list of cities of a zip-code database, one\n"
    "           line per city: CITY, ST (lat,long)\n"
    "  geocode  give the cities of CITYLIST (CITY,ST lines) the mean location of\n"
    "           their STANDARD zip codes in DATABASE and write them to OUTPUT\n"
    "           as CITY,ST,lat,long lines; a city that is not found is written\n"
    "           with 0,0 and reported on standard error with the reason and up\n"
    "           to three similar cities of its state (never applied)\n"
    "\n"
    "Options of cities:\n"
    "  --stats                 add to each line, after a tab each, the number of\n"
    "                          zip codes averaged and the largest distance in km\n"
    "                          from one of them to the mean\n"
    "Options of geocode:\n"
    "  --format coordinates|geojson\n"
    "                          OUTPUT as a coordinates file (the default) or as a\n"
    "                          GeoJSON FeatureCollection of the cities found\n"
    "  --report FILE           the cities not found as CSV: line, city, state,\n"
    "                          reason, suggestions\n"
    "  --provenance FILE       per city of the list as CSV: zip codes averaged\n"
    "                          and the largest distance in km from one to the mean\n"
    "  --check                 a dry run: print the counts (found, not found by\n"
    "                          reason, duplicates) and write no file\n"
    "  --fail-on-missing       exit with status 3 when a city is not found\n"
    "\n"
    "CITYLIST \"-\" reads standard input; OUTPUT, --report or --provenance \"-\"\n"
    "(one of them) writes to standard output, which gets nothing but that data.\n"
    "Coordinates are written with the decimal separator of the user's locale.\n"
    "\n"
    "Examples:\n"
    "  zetrovan-cli cities zipcodes.csv | grep ', TX '\n"
    "  zetrovan-cli geocode zipcodes.csv cities.txt coordinates.txt\n"
    "  cut -d, -f1,2 sheet.csv | zetrovan-cli geocode zipcodes.csv - -\n"
    "  zetrovan-cli geocode --check --fail-on-missing zipcodes.csv cities.txt\n"
    "  zetrovan-cli geocode --format geojson --report misses.csv zipcodes.csv cities.txt map.geojson\n"
    "\n"
    "Exit status: 0 done, 1 a file could not be read or written, 2 wrong usage,\n"
    "3 a city was not found (with --fail-on-missing only).\n";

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
  LoadDetails details;
};

void Load(const std::string &path, Database &database) {
  LineReader file(path);
  TerminalProgress progress;
  LoadZipDatabase(file, database.order, database.index, database.list, progress, database.details);
}

struct UsageError {
  std::string message;
};

bool IsStandardStream(const std::string &path) { return path == "-"; }

/// Writes `bytes` to standard output; a failure is a full disk, as for a file.
void WriteStandardOutput(std::string_view bytes) {
  if (std::fwrite(bytes.data(), 1, bytes.size(), stdout) != bytes.size() || std::fflush(stdout) != 0)
    throw FileError(kDiskFull);
}

/// Writes `bytes` to `path` (replacing it only once complete) or to standard output.
void WriteOutput(const std::string &path, std::string_view bytes) {
  if (IsStandardStream(path)) {
    WriteStandardOutput(bytes);
    return;
  }
  LineWriter writer(path);
  writer.Write(bytes);
  writer.Close();
}

struct Arguments {
  std::vector<std::string> positional;
  bool stats = false;
  bool check = false;
  bool failOnMissing = false;
  bool geojson = false;
  std::optional<std::string> report;
  std::optional<std::string> provenance;
};

/// The options and operands after the command; "--" ends the options and a
/// lone "-" is an operand.
Arguments ParseArguments(const std::vector<std::string> &args, bool geocode) {
  Arguments parsed;
  bool options = true;
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string arg = args[i];
    if (!options || arg == "-" || arg.rfind("--", 0) != 0) {
      parsed.positional.push_back(arg);
      continue;
    }
    if (arg == "--") {
      options = false;
      continue;
    }
    std::optional<std::string> value;
    if (const std::size_t equals = arg.find('='); equals != std::string::npos) {
      value = arg.substr(equals + 1);
      arg.resize(equals);
    }
    const auto takeValue = [&]() -> std::string {
      if (value)
        return *value;
      if (i + 1 >= args.size())
        throw UsageError{"option " + arg + " needs a value"};
      return args[++i];
    };
    const auto noValue = [&] {
      if (value)
        throw UsageError{"option " + arg + " takes no value"};
    };
    if (!geocode && arg == "--stats") {
      noValue();
      parsed.stats = true;
    } else if (geocode && arg == "--check") {
      noValue();
      parsed.check = true;
    } else if (geocode && arg == "--fail-on-missing") {
      noValue();
      parsed.failOnMissing = true;
    } else if (geocode && arg == "--report") {
      parsed.report = takeValue();
    } else if (geocode && arg == "--provenance") {
      parsed.provenance = takeValue();
    } else if (geocode && arg == "--format") {
      const std::string format = takeValue();
      if (format != "coordinates" && format != "geojson")
        throw UsageError{"unknown format: " + format + " (coordinates or geojson)"};
      parsed.geojson = format == "geojson";
    } else {
      throw UsageError{"unknown option: " + arg};
    }
  }
  return parsed;
}

int Cities(const Arguments &arguments) {
  if (arguments.positional.size() != 1)
    throw UsageError{"cities takes one DATABASE"};
  Database database;
  database.details.WantProvenance = arguments.stats;
  Load(arguments.positional[0], database);
  std::string out;
  for (std::size_t i = 0; i < database.list.size(); ++i) {
    out += database.list[i].Line;
    if (arguments.stats) {
      // The list and the provenance follow the index one to one.
      const CityProvenance &provenance = database.details.Provenance[i];
      out += '\t' + std::to_string(provenance.ZipCount) + '\t' + FormatKilometres(provenance.MaxDistanceKm);
    }
    out += '\n';
    if (out.size() >= (1 << 16)) {
      WriteStandardOutput(out);
      out.clear();
    }
  }
  WriteStandardOutput(out);
  return 0;
}

/// The number of parsed lines whose city compares equal to one of an earlier line.
std::size_t CountDuplicates(const SelectedList &selected, const KeyOrder &order) {
  std::unordered_set<std::string> seen;
  std::size_t duplicates = 0;
  std::string sortKey;
  for (const SelectedEntry &entry : selected.entries()) {
    order.SortKey(CityKey(entry.Record.City, entry.Record.StateId), sortKey);
    if (!seen.insert(sortKey).second)
      ++duplicates;
  }
  return duplicates;
}

/// A line on standard error per city not found: where, why and what is similar.
void ReportMisses(const std::string &listName, const std::vector<LookedUpCity> &cities) {
  for (const LookedUpCity &city : cities) {
    if (city.Found)
      continue;
    const TCityObj &record = city.Entry->Record;
    std::string line = listName + ":" + std::to_string(city.LineNumber) + ": not found: " + record.City + ", " +
                       record.StateId + ": " + MissReasonDescription(city.Miss);
    if (!city.Miss.Suggestions.empty()) {
      line += "; similar:";
      for (std::size_t s = 0; s < city.Miss.Suggestions.size(); ++s)
        line += (s == 0 ? " " : ", ") + city.Miss.Suggestions[s];
    }
    line += '\n';
    std::fputs(line.c_str(), stderr);
  }
}

int Geocode(const Arguments &arguments) {
  const std::vector<std::string> &operands = arguments.positional;
  if (operands.size() != 3 && !(arguments.check && operands.size() == 2))
    throw UsageError{arguments.check ? "geocode --check takes DATABASE CITYLIST [OUTPUT]"
                                     : "geocode takes DATABASE CITYLIST OUTPUT"};
  const std::string &databasePath = operands[0];
  const std::string &cityListPath = operands[1];
  const std::string outputPath = operands.size() == 3 ? operands[2] : "";
  const int toStandardOutput = IsStandardStream(outputPath) + (arguments.report && IsStandardStream(*arguments.report)) +
                               (arguments.provenance && IsStandardStream(*arguments.provenance));
  if (toStandardOutput > 1)
    throw UsageError{"only one of OUTPUT, --report and --provenance can be \"-\""};

  // Zip counts and distances are gathered only for the outputs that show them.
  const bool wantProvenance = !arguments.check && (arguments.provenance || arguments.geojson);
  Database database;
  database.details.WantProvenance = wantProvenance;
  database.details.WantNonStandardKeys = true;
  Load(databasePath, database);

  SelectedList selected;
  std::vector<CityNotFound> notFound;
  const bool fromStandardInput = IsStandardStream(cityListPath);
  const std::string listName = fromStandardInput ? "(standard input)" : cityListPath;
  {
    std::optional<LineReader> cityList;
    if (fromStandardInput)
      cityList.emplace(STDIN_FILENO, listName);
    else
      cityList.emplace(cityListPath);
    notFound = ReadCityList(*cityList, database.index, database.order, selected);
  }

  std::vector<LookedUpCity> cities(selected.size());
  for (std::size_t i = 0; i < selected.size(); ++i)
    cities[i].Entry = &selected[i];
  if (!notFound.empty()) {
    const MissExplainer explainer(database.index, database.order, &database.details);
    for (const CityNotFound &miss : notFound) {
      LookedUpCity &city = cities[miss.Entry];
      city.Found = false;
      city.LineNumber = miss.LineNumber;
      city.Miss = explainer.Explain(miss.Record);
    }
  }
  if (wantProvenance) {
    // Each city found is looked up again as the reader looked it up, for its provenance.
    std::unordered_map<const CityIndexEntry *, std::size_t> positions;
    for (std::size_t i = 0; i < database.index.size(); ++i)
      positions.emplace(&database.index[i], i);
    for (LookedUpCity &city : cities) {
      const TCityObj &record = city.Entry->Record;
      if (city.Found)
        city.Provenance = &database.details.Provenance[positions.at(
            FindCity(database.index, database.order, CityKey(record.City, record.StateId)))];
    }
  }

  if (arguments.check) {
    ReportMisses(listName, cities);
    WriteStandardOutput(CheckCounts(cities, CountDuplicates(selected, database.order)));
  } else {
    if (arguments.geojson)
      WriteOutput(outputPath, GeoJson(cities));
    else if (IsStandardStream(outputPath)) {
      std::string out;
      for (const SelectedEntry &entry : selected.entries())
        out += CoordinatesLine(entry.Record) + "\r\n";
      WriteStandardOutput(out);
    } else {
      SaveSelectedList(selected, outputPath);
    }
    if (arguments.report)
      WriteOutput(*arguments.report, MissReportCsv(cities));
    if (arguments.provenance)
      WriteOutput(*arguments.provenance, ProvenanceCsv(cities));
    // Once the files are written, so that a failure to write is the last word.
    ReportMisses(listName, cities);
    const std::size_t found = selected.size() - notFound.size();
    if (arguments.geojson)
      std::fprintf(stderr, "%zu cities written, %zu not found and left out\n", found, notFound.size());
    else
      std::fprintf(stderr, "%zu cities written, %zu not found\n", selected.size(), notFound.size());
  }
  return arguments.failOnMissing && !notFound.empty() ? kExitMissing : 0;
}

int Usage(std::FILE *to, int status) {
  std::fwrite(kUsage.data(), 1, kUsage.size(), to);
  return status;
}

} // namespace

int main(int argc, char **argv) {
  // Coordinates are written with the user's decimal separator, as the window does.
  RefreshDecimalSeparator();
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 1 && (args[0] == "--help" || args[0] == "-h"))
    return Usage(stdout, 0);
  if (args.size() == 1 && args[0] == "--version") {
    std::printf("zetrovan-cli %s\n", ZETROVAN_VERSION);
    return 0;
  }
  if (args.empty() || (args[0] != "cities" && args[0] != "geocode"))
    return Usage(stderr, kExitUsage);
  try {
    const bool geocode = args[0] == "geocode";
    const Arguments arguments = ParseArguments({args.begin() + 1, args.end()}, geocode);
    return geocode ? Geocode(arguments) : Cities(arguments);
  } catch (const UsageError &error) {
    std::fprintf(stderr, "zetrovan-cli: %s\n\n", error.message.c_str());
    return Usage(stderr, kExitUsage);
  } catch (const std::exception &error) {
    std::fprintf(stderr, "zetrovan-cli: %s\n", error.what());
    return kExitFileError;
  }
}
