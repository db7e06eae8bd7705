// The companion's geocode command: a city list looked up in a database, written as coordinates or GeoJSON.
#include "cli/commands.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "cli/loading.h"
#include "cli/reports.h"
#include "cli/streams.h"
#include "model/text.h"
#include "selection/coordinatesfile.h"
#include "selection/selectedlist.h"
#include "sheet/citymatcher.h"

namespace zetrovan::cli {
namespace {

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

/// Refuses what cannot be done as asked: standard input read twice, standard
/// output or one file written twice, files asked for in a dry run.
void CheckGeocodeUsage(const Arguments &arguments, const std::vector<std::string> &operands) {
  if (operands.size() != 3 && !(arguments.check && operands.size() == 2))
    throw UsageError{arguments.check ? "geocode --check takes [DATABASE] CITYLIST [OUTPUT]"
                                     : "geocode takes [DATABASE] CITYLIST OUTPUT"};
  if (IsStandardStream(operands[0]) && IsStandardStream(operands[1]))
    throw UsageError{"DATABASE and CITYLIST cannot both be standard input (\"-\")"};
  if (arguments.check) {
    // The dry run writes no file, so there is no OUTPUT to compare.
    if (arguments.report)
      throw UsageError{"--check writes no file: it cannot go with --report"};
    if (arguments.provenance)
      throw UsageError{"--check writes no file: it cannot go with --provenance"};
    return;
  }
  std::vector<std::pair<std::string_view, std::string>> outputs = {{"OUTPUT", operands[2]}};
  if (arguments.report)
    outputs.emplace_back("--report", *arguments.report);
  if (arguments.provenance)
    outputs.emplace_back("--provenance", *arguments.provenance);
  const auto toStandardOutput =
      std::count_if(outputs.begin(), outputs.end(), [](const auto &output) { return IsStandardStream(output.second); });
  if (toStandardOutput > 1)
    throw UsageError{"only one of OUTPUT, --report and --provenance can be \"-\""};
  for (std::size_t i = 0; i < outputs.size(); ++i)
    for (std::size_t j = i + 1; j < outputs.size(); ++j)
      if (SameOutput(outputs[i].second, outputs[j].second))
        throw UsageError{std::string(outputs[i].first) + " and " + std::string(outputs[j].first) +
                         " are the same file '" + outputs[j].second + "'"};
}

/// Writes OUTPUT, as a coordinates file or GeoJSON, and the reports asked for.
void WriteResults(const Arguments &arguments, const std::string &outputPath, const CityList &list,
                  const std::vector<LookedUpCity> &cities) {
  if (!arguments.geojson && !IsStandardStream(outputPath)) {
    // The window's save, so that both make the same file.
    NamingFile(outputPath, [&] { SaveSelectedList(list.selected, outputPath); });
  } else {
    Output output(outputPath);
    const auto write = [&](std::string_view bytes) { output.Write(bytes); };
    if (arguments.geojson)
      WriteGeoJson(cities, write);
    else
      WriteCoordinates(list.selected, write);
    output.Close();
  }
  if (arguments.report)
    WriteOutput(*arguments.report, MissReportCsv(cities));
  if (arguments.provenance)
    WriteOutput(*arguments.provenance, ProvenanceCsv(cities));
}

/// A line on standard error per city found by style: where, as what, by which rules.
void ReportStyleMatches(const CityList &list, const Database &database, const std::vector<StyleMatchNote> &notes) {
  for (const StyleMatchNote &note : notes) {
    const TCityObj &record = list.selected[note.ListPosition].Record;
    const std::string line = list.name + ":" + std::to_string(note.LineNumber) + ": found by style: " + record.City +
                             ", " + record.StateId + " as " + database.loaded.Index()[note.IndexPosition].Record.City +
                             " (" + note.Rules + ")\n";
    std::fputs(line.c_str(), stderr);
  }
}

} // namespace

int Geocode(const Arguments &arguments) {
  // With --check, two operands are DATABASE CITYLIST, as they were before DATABASE could be left out.
  const std::vector<std::string> operands = OperandsWithDatabase(arguments, arguments.check ? 2 : 3);
  CheckGeocodeUsage(arguments, operands);
  const std::string &databasePath = operands[0];
  const std::string &cityListPath = operands[1];
  const std::string outputPath = operands.size() == 3 ? operands[2] : "";
  if (arguments.check || IsStandardStream(outputPath) || (arguments.report && IsStandardStream(*arguments.report)) ||
      (arguments.provenance && IsStandardStream(*arguments.provenance)))
    RequireStandardOutput();
  if (IsStandardStream(databasePath) || IsStandardStream(cityListPath))
    RequireStandardInput();

  // Zip counts and distances are gathered only for the outputs that show them.
  const bool wantProvenance = !arguments.check && (arguments.provenance || arguments.geojson);
  Database &database = DatabaseKeptToExit();
  database.options.Threads = arguments.threads;
  database.wantProvenance = wantProvenance;
  database.options.WantNonStandardKeys = true;
  Load(databasePath, database);

  CityList list = LookUp(cityListPath, database);
  std::vector<StyleMatchNote> byStyle;
  if (arguments.match == MatchMode::kStyle) {
    const CityMatcher matcher(database.loaded.Index(), database.loaded.Order(), &database.loaded.Details(),
                              MatchMode::kStyle);
    byStyle = MatchMissesByStyle(matcher, list.selected, list.lookups);
  }
  const std::vector<LookedUpCity> cities = Explain(list, database, wantProvenance);
  const std::size_t notFound = list.lookups.NotFound.size();

  if (arguments.check) {
    ReportStyleMatches(list, database, byStyle);
    ReportMisses(list.name, cities);
    WriteStandardOutput(CheckCounts(cities, CountDuplicates(list.selected, database.loaded.Order())));
  } else {
    WriteResults(arguments, outputPath, list, cities);
    // Once the files are written, so that a failure to write is the last word.
    ReportStyleMatches(list, database, byStyle);
    ReportMisses(list.name, cities);
    const std::size_t written = arguments.geojson ? cities.size() - notFound : cities.size();
    const std::string styled =
        arguments.match == MatchMode::kStyle ? ", " + std::to_string(byStyle.size()) + " found by style" : "";
    std::fprintf(stderr, "%zu %s written, %zu not found%s%s\n", written, written == 1 ? "city" : "cities", notFound,
                 arguments.geojson ? " and left out" : "", styled.c_str());
  }
  return arguments.failOnMissing && notFound != 0 ? kExitMissing : 0;
}

} // namespace zetrovan::cli
