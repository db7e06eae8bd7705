// The companion's questions about places: zip, near, distance and matrix.
#include "cli/commands.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <future>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <unistd.h>
#include <unordered_set>
#include <vector>

#include <nlohmann/json.hpp>

#include "cli/loading.h"
#include "cli/places.h"
#include "cli/reports.h"
#include "cli/sheetrun.h"
#include "cli/streams.h"
#include "model/text.h"
#include "selection/citylist.h"
#include "sheet/csv.h"
#include "sheet/nearestcity.h"
#include "spatial/boundedgeodesic.h"
#include "spatial/geodesic.h"
#include "spatial/zipcodeset.h"
#include "spatial/ziplines.h"
#include "zipdb/workerpool.h"

namespace zetrovan::cli {
namespace {

using Json = nlohmann::ordered_json;

// Ends the CSV records that this code puts together itself, such as the rows of the matrix; text
// answers end with a plain line feed instead.
constexpr std::string_view kCrLf = "\r\n";
/// Decimals of distances: text for reading, CSV and GeoJSON to the metre.
constexpr int kTextDecimals = 1;
// In kilometres three decimals step by one metre; with miles the same three decimals step by about
// 1.6 metres.
constexpr int kDataDecimals = 3;
/// Decimals of coordinates: a city's mean as the complete list shows it, a
/// zip code's point as databases write it.
constexpr int kMeanDecimals = 3;
// CSV and GeoJSON carry a mean with more digits than the text answers, whose three decimals are
// for reading.
constexpr int kDataMeanDecimals = 6;
constexpr int kZipDecimals = 6;

/// A GeoJSON FeatureCollection written a feature at a time, laid out as the
/// geocode command lays out its own.
class FeatureWriter {
public:
  // Writes the opening at once and leaves the bracket of the features open without a line break,
  // so that Close can still turn it into "[]" when no feature follows.
  explicit FeatureWriter(Output &out) : out_(out) {
    out_.Write("{\n  \"type\": \"FeatureCollection\",\n  \"features\": [");
  }

  // The comma goes in front of each feature but the first, so the last one needs no knowledge that
  // it is the last and no comma trails before the bracket.
  void Add(const Json &feature) {
    std::string text = first_ ? "\n    " : ",\n    ";
    // Line breaks inside strings are escaped by the dump, so a raw one is layout only; four blanks
    // after each shift the feature to its depth within the collection.
    for (const char c : feature.dump(2)) {
      text += c;
      if (c == '\n')
        text += "    ";
    }
    out_.Write(text);
    first_ = false;
  }

  // To be called once, after the last Add: without it the text is no complete JSON. It does not
  // close the Output, which the command does afterwards.
  void Close() { out_.Write(first_ ? "]\n}\n" : "\n  ]\n}\n"); }

private:
  // Held by reference: the Output must outlive the writer, and nothing else may write to it
  // between the constructor and Close.
  Output &out_;
  bool first_ = true;
};

// GeoJSON puts the longitude first, while the parameters take the latitude first as the rest of
// the code does; swapping them here would still give valid JSON, but points elsewhere.
Json PointGeometry(double lat, double lon) { return {{"type", "Point"}, {"coordinates", {lon, lat}}}; }

/// A distance as a JSON number, rounded as CSV writes it; null for NaN.
Json DistanceJson(double km, bool miles) {
  // JSON has no NaN, so null stands for a distance that could not be given.
  if (std::isnan(km))
    return nullptr;
  // Goes through the CSV text and back, so both formats round alike: 12.34567 km becomes "12.346"
  // and then the number 12.346.
  return std::stod(FormatDistance(km, miles, kDataDecimals));
}

Json BearingJson(double bearing) {
  // Tested before the formatting, since FormatBearing gives an empty text for no bearing in data
  // formats, and std::stod throws on an empty text.
  if (std::isnan(bearing))
    return nullptr;
  return std::stod(FormatBearing(bearing, false));
}

std::string DistanceColumn(bool miles) { return miles ? "miles" : "km"; }

/// Why the loader leaves a line out, in words.
std::string RejectionText(const ZipLine &line) {
  // A verdict added to the enumeration needs its case here; without one it would fall through to
  // the empty text at the end, and the status would give no reason.
  switch (line.Verdict) {
  case LineVerdict::kAccepted:
    return "";
  case LineVerdict::kFields:
    return "fewer than 7 fields";
  case LineVerdict::kType:
    // An empty type is spelled out, as the message would otherwise read "type , not STANDARD".
    return "type " + (line.Type.empty() ? std::string("(empty)") : line.Type) + ", not STANDARD";
  case LineVerdict::kEmptyCity:
    return "empty city";
  case LineVerdict::kEmptyState:
    return "empty state";
  case LineVerdict::kLatitude:
    return "latitude is no number";
  case LineVerdict::kLongitude:
    return "longitude is no number";
  }
  return "";
}

/// The zip codes of the command line (views of `operands`) or of --file, trimmed, empty lines skipped.
ZipCodeList WantedZips(const Arguments &arguments, const std::vector<std::string> &operands) {
  // For command-line operands the codes are views into the strings of `operands`, so the caller
  // must keep that vector unchanged for as long as it uses the list.
  ZipCodeList zips;
  if (!arguments.zipFile) {
    // Starts at 1 because operands[0] is DATABASE. A zip code given twice stays in the list twice
    // and is answered twice.
    for (std::size_t i = 1; i < operands.size(); ++i)
      zips.codes.push_back(Trim(operands[i]));
    return zips;
  }
  std::optional<LineReader> file;
  const std::string name = OpenInput(*arguments.zipFile, file);
  NamingFile(name, [&] { zips = ReadZipCodes(*file, arguments.threads); });
  return zips;
}

/// The index entry of each exact key, by open addressing over a table of
/// twice the entries, each slot 32 bits of the key's hash and the entry: the
/// group that a line accepted by the load was averaged into has its key byte
/// for byte.
class EntriesByKey {
public:
  /// The table of `index`'s entries, filled on `threads` threads (0: one per processor).
  EntriesByKey(const CityIndex &index, unsigned threads) : index_(index) {
    // The size is the smallest power of two from 16 up that holds twice the entries: 10 entries
    // need 20 slots and get 32, with the mask 31. A power of two lets the mask replace a division,
    // and a table at most half full leaves the free slots that end a search.
    std::size_t size = 16;
    while (size < 2 * index.size())
      size *= 2;
    slots_.resize(size);
    mask_ = size - 1;
    // Filled by all workers at once: a slot is taken by an exchange from 0. The keys are distinct,
    // so every order of taking finds each entry.
    detail::WorkerPool pool(threads == 0 ? std::max(1u, std::thread::hardware_concurrency()) : threads);
    pool.RunRanges(index.size(), [&](std::size_t begin, std::size_t end, unsigned) {
      for (std::size_t entry = begin; entry < end; ++entry) {
        const std::uint64_t hash = HashText(index[entry].Key());
        // The upper half is the hash's upper 32 bits, the lower half the entry's number plus one.
        // The one added keeps entry 0 with an all-zero upper half from looking like a free slot;
        // the entry numbers must fit in 32 bits.
        const std::uint64_t slot = (hash >> 32) << 32 | (entry + 1);
        // Linear probing: the low bits of the hash choose the first slot, and a taken one sends
        // the entry to the next, wrapping at the end. Find must walk the same way.
        for (std::size_t i = hash & mask_;; i = (i + 1) & mask_) {
          // Set anew for each slot, because a failed exchange stores the slot's content in it, and
          // the next try would then compare with that. The exchange is the strong one: a spurious
          // failure would pass over a free slot, and Find would later stop at that gap before the
          // entry. Relaxed order is enough, as a slot is a plain number that announces no other
          // memory.
          std::uint64_t held = 0;
          if (std::atomic_ref(slots_[i]).compare_exchange_strong(held, slot, std::memory_order_relaxed))
            break;
        }
      }
    });
  }

  // For callers that need the hash more than once: meansOf computes it here, then gives the same
  // value to Prefetch and Find.
  static std::uint64_t Hash(std::string_view key) { return HashText(key); }

  /// Asks the memory ahead for what Find of a key of `hash` reads: the step
  /// 0 its first slot, 1 the entry that slot holds, 2 that entry's key, each
  /// step once the one before is done; several keys' steps at once wait for
  /// the memory together.
  void Prefetch(std::uint64_t hash, int step) const {
    // Looks at the first slot only. A key that was pushed further on by a collision is still found
    // by Find, just without its memory being asked for ahead.
    const std::uint64_t *slot = &slots_[hash & mask_];
    if (step == 0) {
      __builtin_prefetch(slot);
      return;
    }
    // From step 1 on the slot itself is read, which is why step 0 must have fetched it. A free
    // slot means that Find will end there, so nothing more is worth fetching.
    if (*slot == 0)
      return;
    const CityIndexEntry &entry = index_[(*slot & 0xffffffffu) - 1];
    // Step 2 reads the entry to learn where its key lies, so it relies on step 1. It fetches the
    // key only where the upper hash bits agree, the one case in which Find compares keys.
    if (step == 1)
      __builtin_prefetch(&entry);
    else if (*slot >> 32 == hash >> 32)
      __builtin_prefetch(entry.Key().data());
  }

  /// The entry whose key is `key`; none where no entry has it.
  std::optional<std::size_t> Find(std::string_view key) const { return Find(key, HashText(key)); }
  /// Find of a key whose Hash is `hash`.
  std::optional<std::size_t> Find(std::string_view key, std::uint64_t hash) const {
    // Compared before the entry is touched, so most slots of other keys are passed over without
    // reading the index.
    const std::uint64_t tag = hash >> 32;
    for (std::size_t i = hash & mask_;; i = (i + 1) & mask_) {
      const std::uint64_t slot = slots_[i];
      // Entries are placed in the first free slot of their walk and are not removed, so a free
      // slot proves that the key is not further on.
      if (slot == 0)
        return std::nullopt;
      const std::size_t entry = (slot & 0xffffffffu) - 1;
      // Equal upper bits are no proof, since two different keys can share them; the full key
      // decides.
      if (slot >> 32 == tag && index_[entry].Key() == key)
        return entry;
    }
  }

private:
  // The slots hold positions in this index, so it must outlive the table and keep its order.
  const CityIndex &index_;
  /// 32 bits of the key's hash above the entry's number from 1; 0 for none.
  std::vector<std::uint64_t> slots_;
  std::size_t mask_ = 0;
};

/// The place of a zip, near or distance operand, or the message and the
/// status of one that is not found.
int ReportNotFound(const PlaceNotFound &error) {
  // Goes to standard error before the caller has opened its Output, so standard output stays
  // empty; the status returned is the command's own.
  std::fprintf(stderr, "zetrovan-cli: %s\n", error.message.c_str());
  return kExitMissing;
}

} // namespace

// Checks the operands, loads the database while gathering the lines of the zip codes asked for,
// finds the index entry of each averaged line's city, and writes the answers in the order asked.
// GeoJSON is made one feature after another, CSV and text by ranges on the worker threads. The
// counts go to standard error at the end.
int Zip(const Arguments &arguments) {
  // DATABASE can be left out before one zip code only: before several, the first would be it.
  // With --database every operand is a zip code, however many.
  std::vector<std::string> operands = arguments.positional;
  // Either branch leaves DATABASE in operands[0] and the zip codes from operands[1] on, which
  // WantedZips and the checks below rely on.
  if (arguments.database && !arguments.zipFile)
    operands.insert(operands.begin(), *arguments.database);
  else
    operands = OperandsWithDatabase(arguments, arguments.zipFile ? 1 : 2);
  if (arguments.zipFile ? operands.size() != 1 : operands.size() < 2)
    throw UsageError{"zip takes DATABASE ZIP... or DATABASE --file LIST"};
  if (arguments.zipFile && IsStandardStream(operands[0]) && IsStandardStream(*arguments.zipFile))
    throw UsageError{"DATABASE and --file cannot both be standard input (\"-\")"};
  RequireStandardOutput();
  if (IsStandardStream(operands[0]) || (arguments.zipFile && IsStandardStream(*arguments.zipFile)))
    RequireStandardInput();
  // Owner of what `wanted` refers to, and its views may point into `operands`; both must stay
  // untouched until the last answer is written.
  const ZipCodeList list = WantedZips(arguments, operands);
  const std::vector<std::string_view> &wanted = list.codes;
  const ZipCodeSet codes(wanted, arguments.threads);
  Database &database = DatabaseKeptToExit();
  database.options.Threads = arguments.threads;
  // The lines of the zip codes asked for are gathered from the load's own reading, on its workers.
  database.options.WantMembers = database.options.WantMembers || database.wantProvenance;
  // Set as the load's observer, it collects the lines during the one reading of the database, so
  // standard input needs no copy for a second pass.
  ZipLineGatherer gatherer(codes);
  database.options.Observer = &gatherer;
  try {
    Load(operands[0], database);
  } catch (...) {
    // The database outlives this function, while the gatherer is local to it: the pointer must be
    // cleared on the way out by an exception too, or it would be left dangling.
    database.options.Observer = nullptr;
    throw;
  }
  database.options.Observer = nullptr;
  const ZipDatabase &db = database.loaded;
  // The city-key table is made beside the ordering of the lines: both work on every processor,
  // and each fills the other's waits.
  std::optional<EntriesByKey> madeEntries;
  // The task fills madeEntries by reference. The future is declared after it and so destroyed
  // before it, and the destructor of a future from std::async waits for the task; should the
  // ordering of the lines throw, the task still has its target until it ends.
  std::future<void> making =
      std::async(std::launch::async, [&] { madeEntries.emplace(db.Index(), arguments.threads); });
  const ZipLinesByCode lines = gatherer.TakeByCode(arguments.threads);
  // Waits for the table and passes on an exception of its making; madeEntries may be empty before
  // this, so it is dereferenced only afterwards.
  making.get();
  const EntriesByKey &entries = *madeEntries;
  const bool miles = arguments.miles;
  const PlaceFormat format = arguments.placeFormat;

  // The city mean of an accepted line.
  struct Mean {
    // Null when the line was not averaged or its key has no entry.
    const CityIndexEntry *record = nullptr;
  };
  // Serves the GeoJSON branch, which takes line after line; the other formats use meansOf.
  const auto meanOf = [&](const ZipLine &line) {
    Mean mean;
    // A rejected line can name a city that other lines gave a mean. Looking it up would show a
    // mean that this line had no part in.
    if (line.Verdict != LineVerdict::kAccepted)
      return mean;
    // Each worker's key text kept from answer to answer.
    thread_local std::string key;
    AssignCityKey(key, line.City, line.StateId);
    if (const std::optional<std::size_t> entry = entries.Find(key))
      mean.record = &db.Index()[*entry];
    return mean;
  };
  // The means of many lines at once, in steps over all of them, so that their cities' memory is
  // waited for together rather than a line after another; the lines' keys kept from task to task.
  struct MeanSearch {
    // Grows but does not shrink, so its strings keep their memory; those beyond the current number
    // of lines are leftovers of an earlier task and are not read.
    std::vector<std::string> keys;
    std::vector<std::uint64_t> hashes;
  };
  // means[i] belongs to of[i], with null for lines that were not accepted. The passes are: key,
  // hash and first slot; entry; key of the entry; and at last the search itself, by then mostly on
  // memory already fetched.
  const auto meansOf = [&](const std::vector<const ZipLine *> &of, std::vector<Mean> &means) {
    thread_local MeanSearch search;
    means.assign(of.size(), Mean{});
    if (search.keys.size() < of.size())
      search.keys.resize(of.size());
    search.hashes.assign(of.size(), 0);
    for (std::size_t i = 0; i < of.size(); ++i) {
      // Leaves the key of an earlier task in place, so each later pass has to repeat this test
      // before it uses keys[i].
      if (of[i]->Verdict != LineVerdict::kAccepted)
        continue;
      AssignCityKey(search.keys[i], of[i]->City, of[i]->StateId);
      search.hashes[i] = EntriesByKey::Hash(search.keys[i]);
      entries.Prefetch(search.hashes[i], 0);
    }
    // The step is the outer loop: all lines finish step 1 before any starts step 2, which gives
    // the fetches time to arrive.
    for (const int step : {1, 2})
      for (std::size_t i = 0; i < of.size(); ++i)
        if (of[i]->Verdict == LineVerdict::kAccepted)
          entries.Prefetch(search.hashes[i], step);
    for (std::size_t i = 0; i < of.size(); ++i)
      if (of[i]->Verdict == LineVerdict::kAccepted)
        if (const std::optional<std::size_t> entry = entries.Find(search.keys[i], search.hashes[i]))
          means[i].record = &db.Index()[*entry];
  };
  const auto kmFromMean = [](const ZipLine &line, const CityIndexEntry &record) {
    return GeodesicKm(static_cast<double>(line.Lat), static_cast<double>(line.Long), static_cast<double>(record.Lat()),
                      static_cast<double>(record.Long()));
  };
  // The distance from the mean with `decimals`: by the bounded geodesic where its bound settles the
  // figure, else by the exact one; the same digits either way.
  const double unitKm = miles ? kKilometresPerMile : 1;
  const auto appendFromMean = [&](std::string &text, const ZipLine &line, const CityIndexEntry &record, int decimals) {
    const GeodesicPoint from = MakeGeodesicPoint(static_cast<double>(line.Lat), static_cast<double>(line.Long));
    const GeodesicPoint to = MakeGeodesicPoint(static_cast<double>(record.Lat()), static_cast<double>(record.Long()));
    // The figure is a whole number scaled by the decimals and already in the unit asked for: 12345
    // with three decimals is written as "12.345". The fallback takes kilometres and converts them
    // itself.
    if (const std::optional<std::int64_t> figure = CertainFigure(from, to, unitKm, decimals))
      AppendFixed(text, *figure, decimals);
    else
      AppendDistance(text, kmFromMean(line, record), miles, decimals);
  };

  Output out("-");
  // The id of each zip code asked for, looked up once and on every processor.
  std::vector<std::uint32_t> ids(wanted.size());
  // Counts positions of `wanted` without a line; a zip code whose lines were all rejected has
  // lines and does not count.
  std::atomic<std::size_t> notFound{0};
  {
    detail::WorkerPool pool(arguments.threads == 0 ? std::max(1u, std::thread::hardware_concurrency())
                                                   : arguments.threads);
    // Each range writes only its own elements of ids, so they need no lock. The missing ones are
    // counted locally and added once per range, so the workers seldom meet at the shared counter.
    pool.RunRanges(wanted.size(), [&](std::size_t begin, std::size_t end, unsigned) {
      std::size_t missing = 0;
      for (std::size_t item = begin; item < end; ++item)
        if (lines.Of(ids[item] = codes.Find(wanted[item])).empty())
          ++missing;
      notFound.fetch_add(missing, std::memory_order_relaxed);
    });
  }
  if (format == PlaceFormat::kGeoJson) {
    // A zip code without lines gives no feature here and shows up only in the count on standard
    // error, unlike CSV and text, which write a row for it.
    FeatureWriter features(out);
    for (const std::uint32_t id : ids) {
      for (const ZipLine *each : lines.Of(id)) {
        const ZipLine &line = *each;
        // A line may have numbers that are no place on the globe; its feature is still written,
        // with a null geometry.
        const bool placed = line.HasPoint && IsPlaceable(static_cast<double>(line.Lat), static_cast<double>(line.Long));
        const Mean mean = meanOf(line);
        // The texts pass through ToUtf8 because the JSON dump throws on bytes that are not valid
        // UTF-8, which a database in Windows-1252 can hold.
        Json properties = {
            {"zip", ToUtf8(line.Zip)},
            {"line", line.LineNumber},
            {"city", ToUtf8(line.City)},
            {"state", ToUtf8(line.StateId)},
            {"type", ToUtf8(line.Type)},
            {"status", line.Verdict == LineVerdict::kAccepted ? "averaged" : "rejected: " + RejectionText(line)}};
        // These members are absent, not null, for a line without a mean.
        if (mean.record) {
          properties["city_latitude"] = std::stod(FormatDegrees(mean.record->Lat(), kDataMeanDecimals));
          properties["city_longitude"] = std::stod(FormatDegrees(mean.record->Long(), kDataMeanDecimals));
          properties[DistanceColumn(miles) + "_from_mean"] = DistanceJson(kmFromMean(line, *mean.record), miles);
        }
        features.Add({{"type", "Feature"},
                      {"geometry", placed ? PointGeometry(static_cast<double>(line.Lat), static_cast<double>(line.Long))
                                          : Json(nullptr)},
                      {"properties", properties}});
      }
    }
    features.Close();
  } else {
    if (format == PlaceFormat::kCsv)
      out.Write("zip,line,city,state,latitude,longitude,type,status,city_latitude,city_longitude," +
                DistanceColumn(miles) + "_from_mean\r\n");
    // nextMean is a cursor shared by the answers of one range. It works because the lines were
    // collected in this same order: each line takes one mean, and a zip code without lines takes
    // none.
    const auto answer = [&](std::size_t item, std::string &text, const Mean *&nextMean) {
      const std::string_view zip = wanted[item];
      const std::span<const ZipLine *const> of = lines.Of(ids[item]);
      if (of.empty()) {
        if (format == PlaceFormat::kCsv) {
          AppendCsvField(text, zip, ',');
          // Seven commas pass over the columns line to type and put "not found" in the status, the
          // eighth column; the three after it leave the mean and the distance empty, which makes
          // the header's eleven columns.
          text += ",,,,,,,not found,,,\r\n";
        } else {
          text += zip;
          text += ": not found: no such zip code\n";
        }
        return;
      }
      for (const ZipLine *each : of) {
        const ZipLine &line = *each;
        // Taken before any of the branches below can continue with the next line; skipping it for
        // one line would give all later lines of the range the wrong mean.
        const Mean mean = *nextMean++;
        if (format == PlaceFormat::kCsv) {
          // A line without a point leaves both columns empty, so it cannot be mistaken for one at
          // 0,0.
          const std::string lat = line.HasPoint ? FormatDegrees(line.Lat, kZipDecimals) : "";
          const std::string lon = line.HasPoint ? FormatDegrees(line.Long, kZipDecimals) : "";
          const std::string status =
              line.Verdict == LineVerdict::kAccepted ? "averaged" : "rejected: " + RejectionText(line);
          // Named: a temporary in the list would end before the loop reads it.
          const std::string lineNumber = std::to_string(line.LineNumber);
          for (const std::string_view field :
               {std::string_view(line.Zip), std::string_view(lineNumber), std::string_view(line.City),
                std::string_view(line.StateId), std::string_view(lat), std::string_view(lon),
                std::string_view(line.Type), std::string_view(status)}) {
            AppendCsvField(text, field, ',');
            text += ',';
          }
          if (mean.record) {
            text += FormatDegrees(mean.record->Lat(), kDataMeanDecimals) + ',' +
                    FormatDegrees(mean.record->Long(), kDataMeanDecimals) + ',';
            appendFromMean(text, line, *mean.record, kDataDecimals);
          } else {
            // The loop above has already written the comma after the status, so two more complete
            // the row with three empty columns.
            text += ",,";
          }
          text += kCrLf;
          continue;
        }
        // A line with too few fields is reported by its zip code and number alone, without the
        // city, state and type that the longer form prints.
        if (line.Verdict == LineVerdict::kFields) {
          text +=
              line.Zip + ": line " + std::to_string(line.LineNumber) + ": not averaged: " + RejectionText(line) + "\n";
          continue;
        }
        // Appended a piece at a time: a million answers make no temporary texts.
        text += line.Zip;
        text += ": ";
        text += line.City;
        text += ", ";
        text += line.StateId;
        text += " (";
        if (line.HasPoint) {
          AppendDegrees(text, line.Lat, kZipDecimals);
          text += ',';
          AppendDegrees(text, line.Long, kZipDecimals);
        } else {
          text += "no point";
        }
        text += ") ";
        text += line.Type;
        text += ", line ";
        // With 0 decimals this writes a plain whole number, 1234 as "1234", without the temporary
        // string of std::to_string.
        AppendFixed(text, static_cast<std::int64_t>(line.LineNumber), 0);
        text += ": ";
        if (mean.record) {
          text += "averaged into ";
          text += line.City;
          text += ", ";
          text += line.StateId;
          text += " (";
          AppendDegrees(text, mean.record->Lat(), kMeanDecimals);
          text += ',';
          AppendDegrees(text, mean.record->Long(), kMeanDecimals);
          text += "), ";
          appendFromMean(text, line, *mean.record, kTextDecimals);
          text += ' ';
          text += UnitName(miles);
          text += " from the mean\n";
        } else {
          text += "not averaged: " + RejectionText(line) + "\n";
        }
      }
    };
    // 1024 zip codes make one task: enough lines for meansOf to fetch memory together, while the
    // text held at a time stays small.
    WriteRangesMadeInParallel(out, wanted.size(), arguments.threads, 1024,
                              [&](std::size_t begin, std::size_t end, std::string &text) {
                                // Kept per worker from task to task to reuse the memory, so the
                                // list has to be cleared of the previous task's lines before it is
                                // filled.
                                thread_local std::vector<const ZipLine *> of;
                                thread_local std::vector<Mean> means;
                                of.clear();
                                for (std::size_t item = begin; item < end; ++item)
                                  for (const ZipLine *line : lines.Of(ids[item]))
                                    of.push_back(line);
                                meansOf(of, means);
                                // Points into `means`, which stays as it is until this worker's
                                // next task.
                                const Mean *nextMean = means.data();
                                for (std::size_t item = begin; item < end; ++item)
                                  answer(item, text, nextMean);
                              });
  }
  out.Close();
  std::fprintf(stderr, "%zu %s asked for, %zu not found\n", wanted.size(),
               wanted.size() == 1 ? "zip code" : "zip codes", notFound.load());
  // Missing zip codes change the status only when asked to; the answers have been written in full
  // either way.
  return arguments.failOnMissing && notFound.load() != 0 ? kExitMissing : 0;
}

// Finds the centre, then asks a point index for the places around it, either the cities' means or,
// with --zips, the points of the single zip code lines. Distances stay in kilometres until they
// are written.
int Near(const Arguments &arguments) {
  const std::vector<std::string> operands = OperandsWithDatabase(arguments, 2);
  if (operands.size() != 2)
    throw UsageError{"near takes DATABASE and one centre: LAT,LONG, \"CITY,ST\" or ZIP"};
  RequireStandardOutput();
  if (IsStandardStream(operands[0]))
    RequireStandardInput();
  GeoPoint point;
  // Decided before the load, since it determines which lines the load must gather; a malformed
  // point is refused here as well, before any reading.
  const PlaceKind kind = KindOfPlace(operands[1], point);
  const bool miles = arguments.miles;
  Database &database = DatabaseKeptToExit();
  database.options.Threads = arguments.threads;
  const std::string centreZip(Trim(operands[1]));
  const auto everyZip = [](std::string_view) { return true; };
  const auto centreOnly = [&](std::string_view zip) { return zip == centreZip; };
  // Stays empty when the centre is a point or a city and --zips is not given; LoadPlaces then
  // skips its second reading of the database.
  std::function<bool(std::string_view)> wanted;
  if (arguments.zips)
    wanted = everyZip;
  else if (kind == PlaceKind::kZip)
    wanted = centreOnly;
  // The index of the cities is left out with --zips, because an index of the zip codes' points
  // takes its place below.
  PlaceDatabase places = LoadPlaces(operands[0], database, wanted, !arguments.zips);
  Place centre;
  try {
    // Comes before the zip codes' points are indexed, so a centre that is not found ends the
    // command without that work.
    centre = FindPlace(operands[1], places);
  } catch (const PlaceNotFound &error) {
    return ReportNotFound(error);
  }

  // With --zips the answers are the zip codes' own points, every line that has one.
  std::vector<std::size_t> zipItems;
  if (arguments.zips) {
    std::vector<GeoPoint> points;
    for (std::size_t i = 0; i < places.zipLines.size(); ++i) {
      const ZipLine &line = places.zipLines[i];
      if (!line.HasPoint)
        continue;
      zipItems.push_back(i);
      points.push_back({static_cast<double>(line.Lat), static_cast<double>(line.Long)});
    }
    places.cities = PointIndex(points, arguments.threads);
  }
  // The radius is given in the unit of the output, the index searches in kilometres: 10 with miles
  // becomes about 16.09.
  const double withinKm =
      arguments.within ? static_cast<double>(*arguments.within) * (miles ? kKilometresPerMile : 1) : 0;
  std::vector<Neighbour> answers;
  if (arguments.within) {
    answers = places.cities.Within(centre.Point, withinKm);
    // A radius limits the answers on its own, so the count cuts them only when it was given
    // explicitly, not by its default.
    if (arguments.countGiven && answers.size() > arguments.count)
      answers.resize(arguments.count);
  } else {
    answers = places.cities.Nearest(centre.Point, arguments.count);
  }

  Output out("-");
  const PlaceFormat format = arguments.placeFormat;
  const std::string unit = DistanceColumn(miles);
  // Null for the other formats, and so also the test for GeoJSON in the loop. Creating the writer
  // already writes the opening of the collection.
  FeatureWriter *features = nullptr;
  std::optional<FeatureWriter> featureWriter;
  if (format == PlaceFormat::kGeoJson)
    features = &featureWriter.emplace(out);
  else if (format == PlaceFormat::kCsv)
    out.Write(arguments.zips ? "zip,city,state,type,latitude,longitude," + unit + ",bearing\r\n"
                             : "city,state,latitude,longitude," + unit + ",bearing\r\n");
  std::string text;
  for (const Neighbour &answer : answers) {
    text.clear();
    std::string city, state, zip, type;
    long double lat = 0, lon = 0;
    int decimals = kMeanDecimals;
    if (arguments.zips) {
      const ZipLine &line = places.zipLines[zipItems[answer.Item]];
      city = line.City, state = line.StateId, zip = line.Zip, type = line.Type, lat = line.Lat, lon = line.Long;
      decimals = kZipDecimals;
    } else {
      // Without --zips the item number is the number of the index entry itself, so no mapping is
      // needed.
      const CityIndexEntry &record = places.db().Index()[answer.Item];
      city = record.City(), state = record.StateId(), lat = record.Lat(), lon = record.Long();
      if (format != PlaceFormat::kText)
        decimals = kDataMeanDecimals;
    }
    if (features) {
      Json properties;
      if (arguments.zips)
        properties["zip"] = ToUtf8(zip);
      properties["city"] = ToUtf8(city);
      properties["state"] = ToUtf8(state);
      if (arguments.zips)
        properties["type"] = ToUtf8(type);
      properties[unit] = DistanceJson(answer.Km, miles);
      properties["bearing"] = BearingJson(answer.Bearing);
      features->Add({{"type", "Feature"},
                     {"geometry",
                      PointGeometry(std::stod(FormatDegrees(lat, decimals)), std::stod(FormatDegrees(lon, decimals)))},
                     {"properties", properties}});
      continue;
    }
    if (format == PlaceFormat::kCsv) {
      // The fields must follow the order of the header written above: eight columns with --zips,
      // six without.
      std::vector<std::string> fields;
      if (arguments.zips)
        fields = {zip, city, state, type};
      else
        fields = {city, state};
      fields.push_back(FormatDegrees(lat, decimals));
      fields.push_back(FormatDegrees(lon, decimals));
      fields.push_back(FormatDistance(answer.Km, miles, kDataDecimals));
      fields.push_back(FormatBearing(answer.Bearing, false));
      AppendCsvRecord(text, fields, ',');
    } else {
      std::string distance = FormatDistance(answer.Km, miles, kTextDecimals) + " " + std::string(UnitName(miles));
      std::string bearing = FormatBearing(answer.Bearing, true);
      // Right-aligns the distance in 14 characters and the bearing in 7: "12.3 km" has 7 and gets
      // 7 blanks in front. The comparison guards the unsigned subtraction, which would wrap to a
      // huge number for a longer text.
      text += std::string(distance.size() < 14 ? 14 - distance.size() : 0, ' ') + distance +
              std::string(bearing.size() < 7 ? 7 - bearing.size() : 0, ' ') + bearing + "  " +
              (arguments.zips ? zip + " " : "") + city + ", " + state + " (" + FormatDegrees(lat, decimals) + "," +
              FormatDegrees(lon, decimals) + ")" + (arguments.zips ? " " + type : "") + "\n";
    }
    out.Write(text);
  }
  // The end of the collection has to be written before the Output is closed. With no answers it
  // still gives a complete, empty collection.
  if (features)
    features->Close();
  out.Close();
  return 0;
}

// Resolves both operands against one load, then computes a single geodesic from the first to the
// second and writes it as a sentence, a CSV record or a line feature.
int Distance(const Arguments &arguments) {
  const std::vector<std::string> operands = OperandsWithDatabase(arguments, 3);
  if (operands.size() != 3)
    throw UsageError{"distance takes DATABASE and two places, each LAT,LONG, \"CITY,ST\" or ZIP"};
  RequireStandardOutput();
  if (IsStandardStream(operands[0]))
    RequireStandardInput();
  GeoPoint point;
  std::unordered_set<std::string> zips;
  // Both operands are examined before the load, so a malformed point is refused before the
  // database is read, and the zip codes are known when its lines are gathered.
  for (std::size_t i = 1; i < 3; ++i)
    if (KindOfPlace(operands[i], point) == PlaceKind::kZip)
      zips.insert(std::string(Trim(operands[i])));
  Database &database = DatabaseKeptToExit();
  database.options.Threads = arguments.threads;
  // Left empty when neither operand is a zip code, which spares the second reading of the
  // database.
  std::function<bool(std::string_view)> wanted;
  if (!zips.empty())
    wanted = [&](std::string_view zip) { return zips.contains(std::string(zip)); };
  // No index of the cities: the places are looked up by name or zip code, and no nearest one is
  // searched for.
  const PlaceDatabase places = LoadPlaces(operands[0], database, wanted, false);
  Place from, to;
  try {
    // The first operand that is not found ends the command, so a second missing one goes
    // unreported.
    from = FindPlace(operands[1], places);
    to = FindPlace(operands[2], places);
  } catch (const PlaceNotFound &error) {
    return ReportNotFound(error);
  }
  const Geodesic geodesic = GeodesicBetween(from.Point.Lat, from.Point.Long, to.Point.Lat, to.Point.Long);
  const bool miles = arguments.miles;
  const std::string unit = DistanceColumn(miles);
  Output out("-");
  switch (arguments.placeFormat) {
  case PlaceFormat::kText:
    out.Write(from.Name + " to " + to.Name + ": " + FormatDistance(geodesic.Km, miles, kTextDecimals) + " " +
              std::string(UnitName(miles)) + ", bearing " + FormatBearing(geodesic.Bearing, true) + "\n");
    break;
  case PlaceFormat::kCsv: {
    std::string text = "from,to,from_latitude,from_longitude,to_latitude,to_longitude," + unit + ",bearing\r\n";
    AppendCsvRecord(text,
                    {from.Name, to.Name, FormatDegrees(from.Point.Lat, kDataMeanDecimals),
                     FormatDegrees(from.Point.Long, kDataMeanDecimals), FormatDegrees(to.Point.Lat, kDataMeanDecimals),
                     FormatDegrees(to.Point.Long, kDataMeanDecimals), FormatDistance(geodesic.Km, miles, kDataDecimals),
                     FormatBearing(geodesic.Bearing, false)},
                    ',');
    out.Write(text);
    break;
  }
  case PlaceFormat::kGeoJson: {
    FeatureWriter features(out);
    // Longitude first, as GeoJSON wants it, and rounded through the same text as the CSV columns,
    // so both formats show the same digits.
    const auto coordinates = [](GeoPoint p) {
      return Json{std::stod(FormatDegrees(p.Long, kDataMeanDecimals)),
                  std::stod(FormatDegrees(p.Lat, kDataMeanDecimals))};
    };
    features.Add(
        {{"type", "Feature"},
         {"geometry", {{"type", "LineString"}, {"coordinates", {coordinates(from.Point), coordinates(to.Point)}}}},
         {"properties",
          {{"from", ToUtf8(from.Name)},
           {"to", ToUtf8(to.Name)},
           {unit, DistanceJson(geodesic.Km, miles)},
           {"bearing", BearingJson(geodesic.Bearing)}}}});
    features.Close();
    break;
  }
  }
  out.Close();
  return 0;
}

// Looks up the cities of a list and writes the distances between all that were found, as a square
// table or with one row per ordered pair. Rows are made in parallel but written in list order;
// cities not found are left out and reported at the end.
int Matrix(const Arguments &arguments) {
  const std::vector<std::string> operands = OperandsWithDatabase(arguments, 3);
  if (operands.size() != 3)
    throw UsageError{"matrix takes DATABASE CITYLIST OUTPUT"};
  if (IsStandardStream(operands[0]) && IsStandardStream(operands[1]))
    throw UsageError{"DATABASE and CITYLIST cannot both be standard input (\"-\")"};
  if (IsStandardStream(operands[2]))
    RequireStandardOutput();
  if (IsStandardStream(operands[0]) || IsStandardStream(operands[1]))
    RequireStandardInput();
  Database &database = DatabaseKeptToExit();
  database.options.Threads = arguments.threads;
  database.options.WantNonStandardKeys = true; // for the reasons of the misses
  Load(operands[0], database);
  const CityList list = LookUp(operands[1], database);
  const std::vector<LookedUpCity> cities = Explain(list, database, false);

  std::vector<std::string> names;
  std::vector<GeoPoint> points;
  for (std::size_t i = 0; i < list.selected.size(); ++i) {
    // Skips cities not found, so names and points stay aligned with each other but not with the
    // list: five cities with one not found give a matrix of four by four.
    if (!list.lookups.IndexPositions[i])
      continue;
    const TCityObj &record = list.selected[i].Record;
    // Contains a comma, so the name has to go through AppendCsvField wherever it is written.
    names.push_back(record.City + "," + record.StateId);
    points.push_back({static_cast<double>(record.Lat), static_cast<double>(record.Long)});
  }
  const bool miles = arguments.miles;
  const std::size_t n = points.size();
  // Each cell by the bounded short calculation, or the exact solution where its bound does not settle
  // the figure: the same digits either way.
  std::vector<GeodesicPoint> prepared(n);
  // Done once per city instead of once per cell, which would repeat it n times for each point.
  for (std::size_t i = 0; i < n; ++i)
    prepared[i] = MakeGeodesicPoint(points[i].Lat, points[i].Long);
  static_assert(kTextDecimals == 1, "the matrix's cells are written in tenths");
  const double unitKm = miles ? kKilometresPerMile : 1;
  // Row i's cells a run of columns at a time: cell(j, text) appends what goes before the figure of
  // column j, the figure is appended, then after(text).
  constexpr std::size_t kRun = 256;
  const auto appendCells = [&](std::string &text, std::size_t i, const auto &before, const auto &after) {
    std::int64_t tenths[kRun];
    for (std::size_t first = 0; first < n; first += kRun) {
      // The last run is shorter: 600 cities are taken as 256, 256 and 88. The count also keeps the
      // calculation from reading past the end of `prepared`.
      const std::size_t count = std::min(kRun, n - first);
      CertainTenthsFrom(prepared[i], prepared.data() + first, count, unitKm, tenths);
      for (std::size_t k = 0; k < count; ++k) {
        const std::size_t j = first + k;
        before(text, j);
        // The marker says that rounding to tenths was not settled for this cell; only such cells
        // pay for the exact solution. The settled tenths are already in the unit asked for.
        if (tenths[k] != kUncertainTenths)
          AppendTenths(text, tenths[k]);
        else
          AppendDistance(text, GeodesicKm(points[i].Lat, points[i].Long, points[j].Lat, points[j].Long), miles,
                         kTextDecimals);
        after(text);
      }
    }
  };
  Output out(operands[2]);
  if (arguments.longRows) {
    out.Write("from,to," + DistanceColumn(miles) + "\r\n");
    // The quoted names once, not for every cell.
    std::vector<std::string> fields(n);
    // Filled before the workers start, which afterwards only read it and so need no lock.
    for (std::size_t j = 0; j < n; ++j)
      AppendCsvField(fields[j], names[j], ',');
    // One row of the matrix is one task and yields n lines, the city's distance to itself
    // included: four cities give 16 lines below the header.
    WriteMadeInParallel(out, n, arguments.threads, 1, [&](std::size_t i, std::string &text) {
      appendCells(
          text, i,
          [&](std::string &row, std::size_t j) {
            row += fields[i];
            row += ',';
            row += fields[j];
            row += ',';
          },
          [](std::string &row) { row += kCrLf; });
    });
  } else {
    std::string header;
    // The comma comes before each name, which leaves the first cell empty above the column of the
    // row names.
    for (std::size_t j = 0; j < n; ++j) {
      header += ',';
      AppendCsvField(header, names[j], ',');
    }
    header += kCrLf;
    out.Write(header);
    WriteMadeInParallel(out, n, arguments.threads, 1, [&](std::size_t i, std::string &text) {
      AppendCsvField(text, names[i], ',');
      // Room for a comma and up to seven characters a cell plus the line end, as in ",1234.5". It
      // only saves reallocations; longer cells still fit, as the string grows.
      text.reserve(text.size() + n * 8 + 2);
      appendCells(
          text, i, [](std::string &row, std::size_t) { row += ','; }, [](std::string &) {});
      text += kCrLf;
    });
  }
  out.Close();
  // Once the file is written, so that a failure to write is the last word.
  ReportMisses(list.name, cities);
  const std::size_t notFound = list.lookups.NotFound.size();
  std::fprintf(stderr, "%zu %s, %zu not found and left out\n", n, n == 1 ? "city" : "cities", notFound);
  // The matrix has been written whatever the status says; missing cities turn it into a failure
  // only when that was asked for.
  return arguments.failOnMissing && notFound != 0 ? kExitMissing : 0;
}

} // namespace zetrovan::cli

namespace zetrovan::cli {

// Adds the nearest city to the rows of a sheet that hold points. The database is loaded and its
// cities' means indexed first; then the sheet is read and written row by row, with notes on rows
// without a usable point going to standard error.
int EnrichNearest(const Arguments &arguments) {
  const std::vector<std::string> operands = OperandsWithDatabase(arguments, 3);
  if (operands.size() != 3)
    throw UsageError{"enrich takes DATABASE INPUT OUTPUT"};
  if (arguments.enrich.City || arguments.enrich.State || arguments.enrich.Place ||
      arguments.match != MatchMode::kExact || arguments.failOnMissing)
    throw UsageError{"--nearest looks up points: it goes with --lat and --long, not with the options of cities"};
  NearestCityOptions options;
  options.Lat = arguments.latColumn;
  options.Long = arguments.longColumn;
  options.Delimiter = arguments.enrich.Delimiter;
  options.Miles = arguments.miles;
  options.Threads = arguments.threads;
  options.Header = SheetHeaderMode(arguments);
  const std::string &databasePath = operands[0];
  const std::string &inputPath = operands[1];
  const std::string &outputPath = operands[2];
  // Before the load, so clashing paths are refused before any of the work and before OUTPUT is
  // opened.
  CheckSheetOperands(databasePath, inputPath, outputPath);

  Database &database = DatabaseKeptToExit();
  database.options.Threads = arguments.threads;
  // No zip codes are wanted, but the index of the cities' means is, since the search for the
  // nearest runs on it.
  const PlaceDatabase places = LoadPlaces(databasePath, database, {}, true);

  const std::string inputName = SheetName(inputPath);
  const auto report = [&](std::string_view text) {
    const std::string note = inputName + ": " + std::string(text) + "\n";
    std::fwrite(note.data(), 1, note.size(), stderr);
  };
  NearestCityCounts counts;
  // The delimiter is passed by reference and may be replaced by the one the first line uses. The
  // function below captures options by reference too, so it works with the delimiter found; a copy
  // made before this call would miss it.
  RunOnSheet(inputPath, outputPath, options.Delimiter, arguments.enrich.DelimiterGiven, report,
             [&](CsvReader &reader, const SheetWriter &write) {
               // The index and the points belong together: an item number found among the points
               // is the number of the city's entry in the index.
               counts = EnrichWithNearestCity(
                   reader, places.db().Index(), places.cities, options, write, [&](const RowWithoutPoint &row) {
                     // Each note as its row is read: a long run keeps none of them.
                     std::string note = inputName + ":" + std::to_string(row.LineNumber) + ": ";
                     // An empty ReadError means that the row was read but its two fields make no
                     // point, so they are quoted in the note; otherwise the reader's own message
                     // is shown.
                     note += row.ReadError.empty()
                                 ? "no point: '" + std::string(row.Lat) + "', '" + std::string(row.Long) + "'"
                                 : "unreadable row: " + std::string(row.ReadError);
                     // A quoted CSV field can hold line breaks. Turning them into blanks keeps
                     // each note on one line; the note's own line feed is added only afterwards,
                     // so it survives.
                     std::replace_if(
                         note.begin(), note.end(), [](char c) { return c == '\r' || c == '\n'; }, ' ');
                     note += '\n';
                     std::fwrite(note.data(), 1, note.size(), stderr);
                   });
             });
  std::fprintf(stderr, "%zu %s: %zu with a nearest city, %zu without a point, %zu empty\n", counts.Rows,
               counts.Rows == 1 ? "row" : "rows", counts.Found, counts.NoPoint, counts.Empty);
  // Rows without a point do not make the command fail; they show in the notes and counts only.
  return 0;
}

} // namespace zetrovan::cli
