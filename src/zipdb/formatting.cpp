// Formatting the index and the list: one index entry and one complete-list line per group, on all workers.
#include <string>

#include "model/cityobj.h"

#include "zipdb/phases.h"

namespace zetrovan::detail {
namespace {

/// How many groups ahead the index entries' texts are fetched, the texts'
/// places first and their bytes at half the distance.
constexpr std::size_t kFormatAhead = 16;
/// About the length of a complete-list line, "CITY, ST (12.345678,-123.456789)".
constexpr std::size_t kListLineBytes = 48;

} // namespace

FormattedIndex FormatIndex(WorkerPool &pool, WalkedGroups walked, const std::vector<std::string_view> &names,
                           LoadDetails *members) {
  const bool wantMembers = members != nullptr;
  FormattedIndex out;
  // The index entries and complete-list lines, formatted on all workers.
  // The entries are made where the records were, which the calling thread
  // freed: the record store's pages are reused, not faulted in afresh. The
  // memory still free is handed back beside the first units.
  std::vector<std::vector<Group>> &unitGroups = walked.Units;
  const std::size_t units = unitGroups.size();
  std::vector<std::size_t> unitFirst(units + 1, 0);
  for (std::size_t u = 0; u < units; ++u)
    unitFirst[u + 1] = unitFirst[u] + unitGroups[u].size();
  const std::size_t entries = unitFirst[units];
  std::vector<CityIndexEntry> index(entries);
  std::vector<CompleteListItem> items(entries);
  if (wantMembers)
    members->MemberStarts.resize(entries + 1);
  // Each unit's keys and lines are written end to end into bytes of its own.
  std::vector<CityTexts> unitTexts(units);
  std::vector<std::vector<char>> unitLines(units);
  pool.Run(
      units,
      [&](std::size_t u, unsigned) {
        const std::size_t first = unitFirst[u];
        std::vector<Group> groups = std::move(unitGroups[u]); // freed once formatted
        std::size_t keyBytes = 0;
        for (const Group &group : groups) {
          const std::string_view name = names[group.Name];
          const std::size_t nul = name.find('\0');
          keyBytes += CityTexts::KeyBytes(name.substr(0, nul), name.substr(nul + 1));
        }
        CityTexts &texts = unitTexts[u];
        texts.Reserve(keyBytes); // one block that holds them all
        std::vector<char> bytes;
        bytes.reserve(groups.size() * kListLineBytes);
        std::vector<std::size_t> lineEnds;
        lineEnds.reserve(groups.size());
        std::string line;
        for (std::size_t g = 0; g < groups.size(); ++g) {
          // The groups come in key order, their names' texts in hash order:
          // those of a few groups on are fetched ahead.
          if (g + kFormatAhead < groups.size())
            __builtin_prefetch(&names[groups[g + kFormatAhead].Name]);
          if (g + kFormatAhead / 2 < groups.size())
            __builtin_prefetch(names[groups[g + kFormatAhead / 2].Name].data());
          const Group &group = groups[g];
          const std::string_view name = names[group.Name];
          const std::size_t nul = name.find('\0');
          // The key of the group's name is the group's key, byte for byte: the
          // keys' own texts are freed before the index takes its memory.
          CityIndexEntry &entry = index[first + g];
          entry = texts.Add(name.substr(0, nul), name.substr(nul + 1), group.Lat, group.Long);
          line.clear();
          AppendCompleteListLine(line, entry);
          bytes.insert(bytes.end(), line.begin(), line.end());
          lineEnds.push_back(bytes.size());
          if (wantMembers)
            members->MemberStarts[first + g] = group.Start;
        }
        // The bytes are complete: they no longer move, and keep no room unused.
        const std::size_t count = groups.size();
        groups = {};
        bytes.shrink_to_fit();
        std::size_t begin = 0;
        for (std::size_t g = 0; g < count; ++g) {
          items[first + g] = {std::string_view(bytes.data() + begin, lineEnds[g] - begin), &index[first + g]};
          begin = lineEnds[g];
        }
        unitLines[u] = std::move(bytes);
      },
      // What the walk and the records left free goes back to the system on the calling thread,
      // while the other workers format the first units.
      [&] { ReturnFreeMemory(pool); });
  // The entries view their units' texts, which the index keeps: moving the
  // entries' vector keeps them where the items point.
  CityTexts texts;
  for (CityTexts &unit : unitTexts)
    texts.Adopt(std::move(unit));
  out.Index = CityIndex(std::move(texts), std::move(index));
  // The texts the lines view go with them.
  out.List = CompleteList(std::move(unitLines), std::move(items));
  if (wantMembers)
    members->MemberStarts[entries] = walked.Lines;
  return out;
  // The last step of the walk, which finishes the last group.
}

} // namespace zetrovan::detail
