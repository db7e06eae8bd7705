// The companion's geocode command: a city list looked up in a database, written as coordinates or GeoJSON.
#include "cli/commands.h"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <thread>
#include <unordered_set>
#include <utility>
#include <vector>

#include "cli/fileclash.h"
#include "cli/loading.h"
#include "cli/reports.h"
#include "cli/streams.h"
#include "model/coordinate.h"
#include "model/text.h"
#include "selection/citylist.h"
#include "selection/coordinatesfile.h"
#include "sheet/citymatcher.h"
#include "sheet/droppedfile.h"
#include "textio/fileerror.h"
#include "zipdb/workerpool.h"

namespace zetrovan::cli {
namespace {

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

/// The message for a city list that has the layout of a zip-code database.
UsageError ListLooksLikeDatabase(const std::string &name) {
  return UsageError{"CITYLIST " + name +
                    " looks like a zip-code database, not a list of CITY,ST lines (are DATABASE and CITYLIST "
                    "swapped?)"};
}

/// Refuses a CITYLIST that is a regular file with the layout of a zip-code
/// database, before the database is loaded. Standard input and pipes are
/// looked at as they are read instead, as reading them here would consume them.
void RefuseDatabaseAsList(const std::string &path) {
  struct stat status {};
  if (IsStandardStream(path) || ::stat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode))
    return;
  bool database = false;
  NamingFile(path, [&] {
    LineReader probe(path);
    database = ClassifyDroppedFile(probe) == DroppedFileKind::kZipDatabase;
  });
  if (database)
    throw ListLooksLikeDatabase("'" + path + "'");
}

/// Lines on standard error, written as they come, by their length (a NUL
/// is a byte like any other), except that they are held back while the
/// list's first lines may still show it to be a database.
class Notes {
public:
  void Add(std::string note) {
    if (holding_)
      held_.push_back(std::move(note));
    else
      Print(note);
  }
  void Release() {
    holding_ = false;
    for (const std::string &note : held_)
      Print(note);
    held_.clear();
  }

private:
  static void Print(std::string_view note) { std::fwrite(note.data(), 1, note.size(), stderr); }
  bool holding_ = true;
  std::vector<std::string> held_;
};

/// One of the files geocode writes, filled a block at a time.
class Sink {
public:
  explicit Sink(const std::string &path) : output_(path) {}
  void Add(std::string_view bytes) {
    block_ += bytes;
    if (block_.size() >= kBlock)
      Flush();
  }
  void Close() {
    Flush();
    output_.Close();
  }
  bool replacesWhole() const { return output_.replacesWhole(); }

private:
  static constexpr std::size_t kBlock = std::size_t{1} << 16;
  void Flush() {
    if (!block_.empty())
      output_.Write(block_);
    block_.clear();
  }
  Output output_;
  std::string block_;
};

struct GeocodeCounts {
  std::size_t Written = 0, NotFound = 0, ByStyle = 0, AtZero = 0, Skipped = 0;
};

} // namespace

int Geocode(const Arguments &arguments) {
  // With --check, two operands are DATABASE CITYLIST, as they were before DATABASE could be left out.
  const std::vector<std::string> operands = OperandsWithDatabase(arguments, arguments.check ? 2 : 3);
  CheckGeocodeUsage(arguments, operands);
  const std::string &databasePath = operands[0];
  const std::string &cityListPath = operands[1];
  const std::string outputPath = operands.size() == 3 ? operands[2] : "";
  std::vector<NamedFile> outputs;
  if (!arguments.check)
    outputs.push_back({"OUTPUT", outputPath});
  if (arguments.report)
    outputs.push_back({"--report", *arguments.report});
  if (arguments.provenance)
    outputs.push_back({"--provenance", *arguments.provenance});
  const std::vector<NamedFile> cityList = {{"CITYLIST", cityListPath}};
  // The coordinates file may replace its own city list, as the window's save may: it is read back as one.
  RefuseOutputsOverInputs({{"DATABASE", databasePath}}, cityList, outputs, arguments.geojson ? "" : "OUTPUT");
  if (arguments.check || IsStandardStream(outputPath) || (arguments.report && IsStandardStream(*arguments.report)) ||
      (arguments.provenance && IsStandardStream(*arguments.provenance)))
    RequireStandardOutput();
  if (IsStandardStream(databasePath) || IsStandardStream(cityListPath))
    RequireStandardInput();
  if (arguments.decimalPoint)
    SetDecimalSeparator(*arguments.decimalPoint);
  RefuseDatabaseAsList(cityListPath);

  // Zip counts and distances are gathered only for the outputs that show them.
  const bool wantProvenance = !arguments.check && (arguments.provenance || arguments.geojson);
  Database &database = DatabaseKeptToExit();
  database.options.Threads = arguments.threads;
  database.wantProvenance = wantProvenance;
  database.options.WantNonStandardKeys = true;
  Load(databasePath, database);
  const CityIndex &index = database.loaded.Index();
  CityMatcher &matcher = MatcherKeptToExit(database, arguments.match);
  matcher.SetHintStyleMatches(true);

  std::optional<LineReader> file;
  const std::string listName = OpenInput(cityListPath, file);
  // Opened before a line is read: a file replaced as a whole is untouched until
  // the end, and one that would be written in place over the list is refused.
  std::optional<Sink> main, report, provenance;
  if (!arguments.check) {
    main.emplace(outputPath);
    RefuseInPlaceOverInputs(cityList, outputs.front(), main->replacesWhole());
  }
  if (arguments.report) {
    report.emplace(*arguments.report);
    report->Add(kMissReportHeader);
  }
  if (arguments.provenance) {
    provenance.emplace(*arguments.provenance);
    provenance->Add(kProvenanceHeader);
  }
  std::optional<GeoJsonWriter> geojson;
  if (main && arguments.geojson)
    geojson.emplace([&](std::string_view bytes) { main->Add(bytes); });

  Notes notes;
  GeocodeCounts counts;
  CheckTally tally;
  std::unordered_set<std::string> seen; // the sort keys of the cities of a dry run
  std::size_t duplicates = 0;
  DroppedFileProbe probe;
  bool probing = true;
  // The list is taken a chunk of lines at a time: read and judged in order,
  // looked up and its misses explained on all threads, then written and
  // reported line by line in order, as one line at a time would be.
  constexpr std::size_t kChunkLines = std::size_t{1} << 16;
  struct PendingLine {
    std::size_t LineNumber = 0;
    bool Accepted = false;
    std::string Skipped; // why a line not accepted was skipped, if it counts
    TCityObj Record;
    std::optional<std::size_t> Position;
    std::string StyleNote; // with a match by style
    std::string SortKey;   // with --check
    // What the line adds to each output, made on all threads.
    LookedUpCity City;
    std::string Notes, Text, ReportRow, ProvenanceRow;
  };
  // The sort keys of the index are made once the list proves long enough.
  std::optional<CityLookup> lookup;
  std::vector<PendingLine> chunk;
  const auto lookUpChunk = [&] {
    // The positions, and the sort keys a dry run counts duplicates by.
    std::vector<std::size_t> accepted;
    for (std::size_t i = 0; i < chunk.size(); ++i)
      if (chunk[i].Accepted)
        accepted.push_back(i);
    if (!lookup)
      lookup.emplace(index, database.loaded.Order(), chunk.size() == kChunkLines ? index.size() : accepted.size(),
                     arguments.threads);
    unsigned threads = arguments.threads != 0 ? arguments.threads : std::thread::hardware_concurrency();
    threads = static_cast<unsigned>(std::clamp<std::size_t>(accepted.size() / 2048, 1, std::clamp(threads, 1u, 256u)));
    const WorkerOrders orders(database.loaded.Order(), threads);
    const auto find = [&](std::size_t begin, std::size_t end, unsigned worker) {
      const KeyOrder &order = orders[worker];
      std::string key, scratch;
      for (std::size_t a = begin; a < end; ++a) {
        PendingLine &pending = chunk[accepted[a]];
        AssignCityKey(key, pending.Record.City, pending.Record.StateId);
        pending.Position = lookup->Find(key, order, scratch);
        if (arguments.check)
          order.SortKey(key, pending.SortKey);
      }
    };
    if (threads == 1) {
      find(0, accepted.size(), 0);
    } else {
      detail::WorkerPool pool(threads);
      pool.RunRanges(accepted.size(), find);
    }
    // Style matches on this thread (the matcher's tables), then the misses
    // left explained on all threads.
    std::vector<TCityObj> misses;
    std::vector<std::size_t> missLines;
    for (const std::size_t i : accepted) {
      PendingLine &pending = chunk[i];
      if (!pending.Position && arguments.match == MatchMode::kStyle) {
        const CityMatch styled = matcher.MatchByStyle(pending.Record.City, pending.Record.StateId);
        if (styled.Status == MatchStatus::kFoundByStyle) {
          pending.Position = styled.IndexPosition;
          pending.StyleNote = "found by style: " + pending.Record.City + ", " + pending.Record.StateId + " as " +
                              std::string(index[*pending.Position].City()) + " (" + styled.Detail + ")\n";
        }
      }
      if (!pending.Position) {
        misses.push_back(pending.Record);
        missLines.push_back(i);
      }
    }
    return std::make_pair(std::move(missLines), matcher.ExplainMissesFully(misses, arguments.threads));
  };
  // A line's notes and rows, made from its lookup and explanation alone, so
  // that the lines of a chunk can be made on all threads.
  const auto render = [&](PendingLine &pending) {
    const auto where = [&] { return listName + ":" + std::to_string(pending.LineNumber) + ": "; };
    if (!pending.Accepted) {
      if (!pending.Skipped.empty())
        pending.Notes = where() + "skipped: " + pending.Skipped + "\n";
      return;
    }
    TCityObj &record = pending.Record;
    LookedUpCity &city = pending.City;
    city.Record = &record;
    city.LineNumber = pending.LineNumber;
    const std::optional<std::size_t> position = pending.Position;
    if (!pending.StyleNote.empty())
      pending.Notes += where() + pending.StyleNote;
    city.Found = position.has_value();
    if (position) {
      const CityIndexEntry &group = index[*position];
      record.Lat = group.Lat();
      record.Long = group.Long();
      city.AtZero = IsAtZero(group);
      if (wantProvenance)
        city.Provenance = &database.provenance[*position];
      if (city.AtZero)
        pending.Notes += where() + std::string(kAtZeroDescription) + ": " + record.City + ", " + record.StateId + "\n";
    } else {
      pending.Notes +=
          where() + "not found: " + record.City + ", " + record.StateId + ": " + DescribeMiss(city.Miss) + "\n";
    }
    if (arguments.check)
      return;
    if (!geojson) {
      pending.Text = CoordinatesLine(record);
      pending.Text += "\r\n";
    }
    if (report)
      AppendMissReportLine(pending.ReportRow, city);
    if (provenance)
      AppendProvenanceLine(pending.ProvenanceRow, city);
  };
  const auto writeChunk = [&] {
    auto [missLines, explanations] = lookUpChunk();
    for (std::size_t m = 0; m < missLines.size(); ++m)
      chunk[missLines[m]].City.Miss = std::move(explanations[m]);
    unsigned threads = arguments.threads != 0 ? arguments.threads : std::thread::hardware_concurrency();
    threads = static_cast<unsigned>(std::clamp<std::size_t>(chunk.size() / 2048, 1, std::clamp(threads, 1u, 256u)));
    if (threads == 1) {
      for (PendingLine &pending : chunk)
        render(pending);
    } else {
      detail::WorkerPool pool(threads);
      pool.RunRanges(chunk.size(), [&](std::size_t begin, std::size_t end, unsigned) {
        for (std::size_t i = begin; i < end; ++i)
          render(chunk[i]);
      });
    }
    // Counted, noted and written in order, as one line at a time would be.
    for (PendingLine &pending : chunk) {
      if (!pending.Accepted) {
        if (!pending.Skipped.empty()) {
          ++counts.Skipped;
          notes.Add(std::move(pending.Notes));
        }
        continue;
      }
      const LookedUpCity &city = pending.City;
      counts.ByStyle += pending.StyleNote.empty() ? 0 : 1;
      counts.AtZero += city.AtZero ? 1 : 0;
      counts.NotFound += city.Found ? 0 : 1;
      if (!pending.Notes.empty())
        notes.Add(std::move(pending.Notes));
      if (arguments.check) {
        tally.Add(city);
        if (!seen.insert(std::move(pending.SortKey)).second)
          ++duplicates;
        continue;
      }
      if (geojson) {
        geojson->Add(city);
        counts.Written += city.Found ? 1 : 0;
      } else {
        main->Add(pending.Text);
        ++counts.Written;
      }
      if (report)
        report->Add(pending.ReportRow);
      if (provenance)
        provenance->Add(pending.ProvenanceRow);
    }
    chunk.clear();
  };
  NamingFile(listName, [&] {
    CityListLines lines(*file);
    try {
      while (lines.Next()) {
        if (probing && probe.Take(lines.line())) {
          probing = false;
          if (probe.Kind() == DroppedFileKind::kZipDatabase)
            throw ListLooksLikeDatabase(listName);
          notes.Release();
        }
        PendingLine &pending = chunk.emplace_back();
        pending.LineNumber = lines.lineNumber();
        pending.Accepted = lines.accepted();
        if (pending.Accepted)
          pending.Record = lines.record();
        else
          // A line of nothing but blanks and commas is no city left out.
          pending.Skipped = WhyCityLineSkipped(lines.line());
        if (chunk.size() == kChunkLines)
          writeChunk();
      }
    } catch (const FileError &) {
      // The lines read before the failure are written and noted as they would have been.
      writeChunk();
      notes.Release();
      throw;
    }
    writeChunk();
  });
  notes.Release();

  const std::size_t missing = counts.NotFound + counts.AtZero + counts.Skipped;
  if (arguments.check) {
    WriteStandardOutput(tally.Text(duplicates) + "lines skipped: " + std::to_string(counts.Skipped) + "\n");
    return arguments.failOnMissing && missing != 0 ? kExitMissing : 0;
  }
  if (geojson)
    geojson->Finish();
  main->Close();
  if (report)
    report->Close();
  if (provenance)
    provenance->Close();
  std::string summary = std::to_string(counts.Written) + (counts.Written == 1 ? " city" : " cities") + " written, " +
                        std::to_string(counts.NotFound) + " not found";
  if (arguments.geojson)
    summary += " and left out";
  if (arguments.match == MatchMode::kStyle)
    summary += ", " + std::to_string(counts.ByStyle) + " found by style";
  if (counts.AtZero != 0)
    summary += ", " + std::to_string(counts.AtZero) + " found at 0,0 (suspect)";
  if (counts.Skipped != 0)
    summary += ", " + std::to_string(counts.Skipped) + (counts.Skipped == 1 ? " line" : " lines") + " skipped";
  std::fputs((summary + "\n").c_str(), stderr);
  return arguments.failOnMissing && missing != 0 ? kExitMissing : 0;
}

} // namespace zetrovan::cli
