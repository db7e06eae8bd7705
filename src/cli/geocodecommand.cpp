// The companion's geocode command: a city list looked up in a database, written as coordinates or GeoJSON.
#include "cli/commands.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <exception>
#include <functional>
#include <memory>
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
#include "textio/readahead.h"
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

/// Lines on standard error, by their length (a NUL is a byte like any
/// other), held back while the list's first lines may still show it to be a
/// database. Those released are gathered and written at once before any of
/// the outputs is written (Flush), and so come in the same order among what
/// the outputs write as one by one.
class Notes {
public:
  void Add(std::string_view note) {
    if (holding_)
      held_.emplace_back(note);
    else
      pending_ += note;
  }
  void Release() {
    holding_ = false;
    for (const std::string &note : held_)
      pending_ += note;
    held_.clear();
    Flush();
  }
  void Flush() {
    if (!pending_.empty())
      std::fwrite(pending_.data(), 1, pending_.size(), stderr);
    pending_.clear();
  }

private:
  bool holding_ = true;
  std::vector<std::string> held_;
  std::string pending_;
};

/// One of the files geocode writes, filled a block at a time; `beforeWrite`
/// runs before each block is written.
class Sink {
public:
  Sink(const std::string &path, std::function<void()> beforeWrite)
      : output_(path), beforeWrite_(std::move(beforeWrite)) {}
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
    if (!block_.empty()) {
      beforeWrite_();
      output_.Write(block_);
    }
    block_.clear();
  }
  Output output_;
  std::function<void()> beforeWrite_;
  std::string block_;
};

/// Lines of a city list as read, trimmed, with their numbers.
struct ListChunk {
  std::string Bytes;
  std::vector<std::size_t> Ends; // of each line in Bytes
  std::vector<std::size_t> Numbers;

  std::size_t size() const { return Ends.size(); }
  std::string_view Line(std::size_t i) const {
    const std::size_t start = i == 0 ? 0 : Ends[i - 1];
    return std::string_view(Bytes).substr(start, Ends[i] - start);
  }
  void Add(std::size_t number, std::string_view line) {
    Bytes += line;
    Ends.push_back(Bytes.size());
    Numbers.push_back(number);
  }
  void Clear() {
    Bytes.clear();
    Ends.clear();
    Numbers.clear();
  }
};

/// The lines of the list taken at a time.
constexpr std::size_t kChunkLines = std::size_t{1} << 16;

/// Reads the city list at `path` on a thread of its own: it opens the file
/// (a failure names it) and hands on an empty chunk, then the lines a chunk
/// at a time; the lines read before a failure of the reading come before it.
std::unique_ptr<ReadAhead<ListChunk>> ReadListAhead(const std::string &path) {
  // Enough chunks waiting to cover a load of the database, few enough that
  // memory stays bounded on a list of any length.
  constexpr std::size_t kChunksAhead = 16;
  return std::make_unique<ReadAhead<ListChunk>>(kChunksAhead, [path](ReadAhead<ListChunk>::Feed &feed) {
    std::optional<LineReader> file;
    OpenInput(path, file);
    if (!feed.Give(ListChunk{}))
      return;
    CityListLines lines(*file);
    ListChunk chunk;
    const auto next = [&] {
      chunk = ListChunk{};
      feed.Spare(chunk);
      chunk.Clear();
    };
    next();
    try {
      while (lines.NextLine()) {
        chunk.Add(lines.lineNumber(), lines.line());
        if (chunk.size() == kChunkLines) {
          if (!feed.Give(std::move(chunk)))
            return;
          next();
        }
      }
    } catch (const FileError &) {
      if (chunk.size() != 0 && !feed.Give(std::move(chunk)))
        return;
      throw;
    }
    if (chunk.size() != 0)
      feed.Give(std::move(chunk));
  });
}

/// Whether `path` names a regular file, which can be read while the
/// database loads: standard input, a pipe or a device is read only once
/// the load has succeeded, as a failed load leaves it unread.
bool ReadableAhead(const std::string &path) {
  struct stat status {};
  return !IsStandardStream(path) && ::stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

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

  // A list in a file is read while the database loads.
  std::unique_ptr<ReadAhead<ListChunk>> reading;
  if (ReadableAhead(cityListPath))
    reading = ReadListAhead(cityListPath);
  // Zip counts and distances are gathered only for the outputs that show them.
  const bool wantProvenance = !arguments.check && (arguments.provenance || arguments.geojson);
  Database &database = DatabaseKeptToExit();
  database.options.Threads = arguments.threads;
  database.wantProvenance = wantProvenance;
  database.options.WantNonStandardKeys = true;
  // Only misses are explained, and no index entry compares equal to a miss.
  database.options.NonStandardKeysOutsideIndex = true;
  // The lookups take the sort keys that the load makes anyway.
  database.options.KeepSortKeys = true;
  Load(databasePath, database);
  const CityIndex &index = database.loaded.Index();
  CityMatcher &matcher = MatcherKeptToExit(database, arguments.match);
  matcher.SetHintStyleMatches(true);

  if (!reading)
    reading = ReadListAhead(cityListPath);
  ListChunk chunk;
  reading->Take(chunk); // a failure to open names the list already
  const std::string listName = IsStandardStream(cityListPath) ? std::string(kStandardInputName) : cityListPath;
  Notes notes;
  // Opened before a line is read: a file replaced as a whole is untouched until
  // the end, and one that would be written in place over the list is refused.
  std::optional<Sink> main, report, provenance;
  const auto flushNotes = [&] { notes.Flush(); };
  if (!arguments.check) {
    main.emplace(outputPath, flushNotes);
    RefuseInPlaceOverInputs(cityList, outputs.front(), main->replacesWhole());
  }
  if (arguments.report) {
    report.emplace(*arguments.report, flushNotes);
    report->Add(kMissReportHeader);
  }
  if (arguments.provenance) {
    provenance.emplace(*arguments.provenance, flushNotes);
    provenance->Add(kProvenanceHeader);
  }
  std::optional<GeoJsonWriter> geojson;
  if (main && arguments.geojson)
    geojson.emplace([&](std::string_view bytes) { main->Add(bytes); });

  GeocodeCounts counts;
  CheckTally tally;
  // The cities of a dry run seen: those found by their key by the entry
  // that the lookup gave (one for each sort key), the others by sort key.
  std::vector<bool> seenEntries;
  std::unordered_set<std::string> seen;
  std::size_t duplicates = 0;
  DroppedFileProbe probe;
  bool probing = true;
  // The list is taken a chunk of lines at a time: parsed, looked up, its
  // misses explained and its lines made on all threads, then counted, noted
  // and written line by line in order, as one line at a time would be.
  struct PendingLine {
    std::size_t LineNumber = 0;
    bool Accepted = false;
    std::string Skipped; // why a line not accepted was skipped, if it counts
    TCityObj Record;
    std::optional<std::size_t> Position;
    std::string StyleNote; // with a match by style
    std::string SortKey;   // with --check, of a city that the key lookup missed
    LookedUpCity City;
  };
  // What the lines of a range add to each output, each line's end in each.
  struct RenderedLines {
    std::string Notes, Text, ReportRows, ProvenanceRows;
    std::vector<std::array<std::size_t, 4>> Ends;
  };
  // The sort keys of the index are made once the list proves long enough.
  std::optional<CityLookup> lookup;
  std::optional<detail::WorkerPool> pool;
  std::optional<WorkerOrders> orders;
  const unsigned maxThreads =
      std::clamp(arguments.threads != 0 ? arguments.threads : std::thread::hardware_concurrency(), 1u, 256u);
  // A line's notes and rows, made from its lookup and explanation alone, so
  // that the lines of a chunk can be made on all threads.
  const auto render = [&](PendingLine &line, RenderedLines &into) {
    const auto where = [&] { return listName + ":" + std::to_string(line.LineNumber) + ": "; };
    const auto end = [&] {
      into.Ends.push_back({into.Notes.size(), into.Text.size(), into.ReportRows.size(), into.ProvenanceRows.size()});
    };
    if (!line.Accepted) {
      if (!line.Skipped.empty())
        into.Notes += where() + "skipped: " + line.Skipped + "\n";
      end();
      return;
    }
    TCityObj &record = line.Record;
    LookedUpCity &city = line.City;
    city.Record = &record;
    city.LineNumber = line.LineNumber;
    const std::optional<std::size_t> position = line.Position;
    if (!line.StyleNote.empty())
      into.Notes += where() + line.StyleNote;
    city.Found = position.has_value();
    if (position) {
      const CityIndexEntry &group = index[*position];
      record.Lat = group.Lat();
      record.Long = group.Long();
      city.AtZero = IsAtZero(group);
      if (wantProvenance)
        city.Provenance = &database.provenance[*position];
      if (city.AtZero)
        into.Notes += where() + std::string(kAtZeroDescription) + ": " + record.City + ", " + record.StateId + "\n";
    } else {
      into.Notes +=
          where() + "not found: " + record.City + ", " + record.StateId + ": " + DescribeMiss(city.Miss) + "\n";
    }
    if (!arguments.check) {
      if (!geojson) {
        AppendCoordinatesLine(into.Text, record);
        into.Text += "\r\n";
      }
      if (report)
        AppendMissReportLine(into.ReportRows, city);
      if (provenance)
        AppendProvenanceLine(into.ProvenanceRows, city);
    }
    end();
  };
  // A chunk of lines as it goes through: made on all threads, then written
  // in order on a thread of its own while the next chunk is made.
  struct ChunkWork {
    ListChunk Chunk;
    std::vector<PendingLine> Pending;
    detail::ItemRanges Ranges{0, 0};
    std::vector<RenderedLines> Rendered; // a range each
    std::vector<std::size_t> Made;       // of each range, the lines made with their lookups
  };
  auto chunkWorks = std::make_unique<std::array<ChunkWork, 2>>();
  std::array<ChunkWork, 2> &works = *chunkWorks;
  const auto makeChunk = [&](ChunkWork &work) {
    const ListChunk &chunk = work.Chunk;
    const std::size_t count = chunk.size();
    if (!pool) {
      // As many workers as the first chunk has work for.
      pool.emplace(static_cast<unsigned>(std::clamp<std::size_t>(count / 2048, 1, maxThreads)));
      orders.emplace(database.loaded.Order(), pool->size());
    }
    if (!lookup)
      lookup.emplace(index, database.loaded.Order(), count == kChunkLines ? index.size() : count, arguments.threads,
                     &database.loaded.Details().SortKeys);
    std::vector<PendingLine> &pending = work.Pending;
    if (pending.size() < count)
      pending.resize(count);
    work.Ranges = detail::ItemRanges::For(*pool, count);
    const detail::ItemRanges &ranges = work.Ranges;
    if (work.Rendered.size() < ranges.size())
      work.Rendered.resize(ranges.size());
    work.Made.assign(ranges.size(), 0);
    // Each line parsed and looked up; the lines of a range up to its first
    // miss made at once, as they need no explanation.
    pool->Run(ranges.size(), [&](std::size_t range, unsigned worker) {
      const KeyOrder &order = (*orders)[worker];
      FieldList fields;
      std::string scratch;
      RenderedLines &into = work.Rendered[range];
      into.Notes.clear();
      into.Text.clear();
      into.ReportRows.clear();
      into.ProvenanceRows.clear();
      into.Ends.clear();
      bool missed = false;
      // The lines taken a few at a time, so that the lookups' fetches from
      // memory overlap.
      constexpr std::size_t kBatch = CityLookup::kBatch;
      std::array<std::string, kBatch> keys;
      std::array<std::string_view, kBatch> views;
      std::array<std::optional<std::size_t>, kBatch> spelt;
      std::array<std::size_t, kBatch> keyed;
      for (std::size_t first = ranges.Begin(range); first < ranges.End(range); first += kBatch) {
        const std::size_t last = std::min(first + kBatch, ranges.End(range));
        std::size_t lookups = 0;
        for (std::size_t i = first; i < last; ++i) {
          PendingLine &line = pending[i];
          const std::string_view text = chunk.Line(i);
          line.LineNumber = chunk.Numbers[i];
          line.Record = TCityObj{};
          line.Accepted = ParseCityRecord(text, fields, line.Record);
          line.Position.reset();
          line.StyleNote.clear();
          line.SortKey.clear();
          line.City = LookedUpCity{};
          if (!line.Accepted) {
            // A line of nothing but blanks and commas is no city left out.
            line.Skipped = WhyCityLineSkipped(text);
            continue;
          }
          line.Skipped.clear();
          AssignCityKey(keys[lookups], line.Record.City, line.Record.StateId);
          views[lookups] = keys[lookups];
          keyed[lookups++] = i;
        }
        lookup->FindSpelt(views.data(), lookups, spelt.data());
        for (std::size_t k = 0; k < lookups; ++k) {
          PendingLine &line = pending[keyed[k]];
          if (spelt[k]) {
            line.Position = spelt[k];
            __builtin_prefetch(&index[*spelt[k]]); // for the line's coordinates
            continue;
          }
          bool madeSortKey = false;
          line.Position = lookup->Find(keys[k], order, scratch, madeSortKey);
          if (arguments.check && !line.Position) {
            if (madeSortKey)
              line.SortKey.assign(scratch);
            else
              order.SortKey(keys[k], line.SortKey);
          }
        }
        for (std::size_t i = first; i < last && !missed; ++i) {
          PendingLine &line = pending[i];
          missed = line.Accepted && !line.Position;
          if (!missed) {
            render(line, into);
            ++work.Made[range];
          }
        }
      }
    });
    // The misses matched by style, on all threads once the style tables are made.
    std::vector<std::size_t> missLines;
    for (std::size_t i = 0; i < count; ++i)
      if (pending[i].Accepted && !pending[i].Position)
        missLines.push_back(i);
    if (missLines.empty())
      return;
    if (arguments.match == MatchMode::kStyle) {
      matcher.MakeStyleTables();
      pool->RunRanges(missLines.size(), [&](std::size_t begin, std::size_t end, unsigned) {
        for (std::size_t m = begin; m < end; ++m) {
          PendingLine &line = pending[missLines[m]];
          const CityMatch styled = matcher.MatchByStyle(line.Record.City, line.Record.StateId);
          if (styled.Status == MatchStatus::kFoundByStyle) {
            line.Position = styled.IndexPosition;
            line.StyleNote = "found by style: " + line.Record.City + ", " + line.Record.StateId + " as " +
                             std::string(index[*line.Position].City()) + " (" + styled.Detail + ")\n";
          }
        }
      });
      std::erase_if(missLines, [&](std::size_t i) { return pending[i].Position.has_value(); });
    }
    // The misses left explained on all threads; the explainer's tables are
    // made for the first chunk that has one.
    if (!missLines.empty()) {
      std::vector<TCityObj> misses;
      misses.reserve(missLines.size());
      for (const std::size_t i : missLines)
        misses.push_back(pending[i].Record);
      std::vector<MissExplanation> explanations = matcher.ExplainMissesFully(misses, arguments.threads);
      for (std::size_t m = 0; m < missLines.size(); ++m)
        pending[missLines[m]].City.Miss = std::move(explanations[m]);
    }
    // The rest of each range's lines made.
    pool->Run(ranges.size(), [&](std::size_t range, unsigned) {
      for (std::size_t i = ranges.Begin(range) + work.Made[range]; i < ranges.End(range); ++i)
        render(pending[i], work.Rendered[range]);
    });
  };
  // Counted, noted and written in order, as one line at a time would be.
  const auto writeChunk = [&](ChunkWork &work) {
    const detail::ItemRanges &ranges = work.Ranges;
    for (std::size_t range = 0; range < ranges.size(); ++range) {
      const RenderedLines &from = work.Rendered[range];
      std::array<std::size_t, 4> start{};
      const auto piece = [&](const std::string &text, std::size_t i, std::size_t part) {
        const std::string_view bytes = std::string_view(text).substr(start[part], from.Ends[i][part] - start[part]);
        start[part] = from.Ends[i][part];
        return bytes;
      };
      for (std::size_t i = 0; i < from.Ends.size(); ++i) {
        PendingLine &line = work.Pending[ranges.Begin(range) + i];
        const std::string_view note = piece(from.Notes, i, 0);
        const std::string_view text = piece(from.Text, i, 1);
        const std::string_view reportRow = piece(from.ReportRows, i, 2);
        const std::string_view provenanceRow = piece(from.ProvenanceRows, i, 3);
        if (!line.Accepted) {
          if (!line.Skipped.empty()) {
            ++counts.Skipped;
            notes.Add(note);
          }
          continue;
        }
        const LookedUpCity &city = line.City;
        counts.ByStyle += line.StyleNote.empty() ? 0 : 1;
        counts.AtZero += city.AtZero ? 1 : 0;
        counts.NotFound += city.Found ? 0 : 1;
        if (!note.empty())
          notes.Add(note);
        if (arguments.check) {
          tally.Add(city);
          if (line.Position && line.StyleNote.empty()) {
            if (seenEntries.empty())
              seenEntries.resize(index.size());
            duplicates += seenEntries[*line.Position] ? 1 : 0;
            seenEntries[*line.Position] = true;
          } else if (!seen.insert(std::move(line.SortKey)).second) {
            ++duplicates;
          }
          continue;
        }
        if (geojson) {
          geojson->Add(city);
          counts.Written += city.Found ? 1 : 0;
        } else {
          main->Add(text);
          ++counts.Written;
        }
        if (report)
          report->Add(reportRow);
        if (provenance)
          provenance->Add(provenanceRow);
      }
    }
  };
  // One chunk is written at a time, in order; its failure is thrown where
  // the writing is next waited for.
  std::thread writer;
  std::exception_ptr writeFailure;
  const auto awaitWriter = [&] {
    if (writer.joinable())
      writer.join();
    if (writeFailure)
      std::rethrow_exception(std::exchange(writeFailure, nullptr));
  };
  struct JoinAtExit {
    std::thread &thread;
    ~JoinAtExit() {
      if (thread.joinable())
        thread.join();
    }
  } const joinAtExit{writer};
  works[0].Chunk = std::move(chunk);
  NamingFile(listName, [&] {
    try {
      for (std::size_t next = 0;; ++next) {
        // The chunk before last is written: its lines go back to be read into again.
        ChunkWork &work = works[next % 2];
        reading->Recycle(std::move(work.Chunk));
        work.Chunk = ListChunk{};
        if (!reading->Take(work.Chunk))
          break;
        for (std::size_t i = 0; probing && i < work.Chunk.size(); ++i)
          if (probe.Take(work.Chunk.Line(i))) {
            probing = false;
            awaitWriter();
            if (probe.Kind() == DroppedFileKind::kZipDatabase)
              throw ListLooksLikeDatabase(listName);
            notes.Release();
          }
        makeChunk(work);
        awaitWriter();
        writer = std::thread([&, at = &work] {
          try {
            writeChunk(*at);
          } catch (...) {
            writeFailure = std::current_exception();
          }
        });
      }
      awaitWriter();
    } catch (const FileError &) {
      // The lines read before the failure were written and noted as they
      // would have been; a failure to write them came first.
      if (writer.joinable())
        writer.join();
      const std::exception_ptr first = std::exchange(writeFailure, nullptr);
      notes.Release();
      if (first)
        std::rethrow_exception(first);
      throw;
    }
  });
  notes.Release();
  // The lines, kept to be read into again, are left to the exit, as the database is.
  reading->Finish();
  static auto *kept = new std::vector<std::unique_ptr<ReadAhead<ListChunk>>>;
  kept->push_back(std::move(reading));
  // So are the lines looked up, each with its strings.
  static auto *keptWorks = new std::vector<std::unique_ptr<std::array<ChunkWork, 2>>>;
  keptWorks->push_back(std::move(chunkWorks));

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
