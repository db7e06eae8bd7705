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
                           LoadDetails *members, bool handBack, bool wantList) {
  const bool wantMembers = members != nullptr;
  FormattedIndex out;
  // The index entries and complete-list lines, formatted on all workers,
  // in memory that the phases before freed. The memory still free is
  // handed back beside the first units.
  std::vector<UnitGroups> &unitGroups = walked.Units;
  const std::size_t units = unitGroups.size();
  std::vector<std::size_t> unitFirst(units + 1, 0);
  for (std::size_t u = 0; u < units; ++u)
    unitFirst[u + 1] = unitFirst[u] + unitGroups[u].size();
  const std::size_t entries = unitFirst[units];
  // Sized at once and left unwritten: each unit writes its own entries.
  CityEntries index(entries);
  if (wantMembers)
    members->MemberStarts.resize(entries + 1);
  // Each unit's keys and lines are written end to end into bytes of its
  // own; its lines in more than one part only where they pass 4 GiB.
  std::vector<CityTexts> unitTexts(units);
  std::vector<std::vector<CompleteList::Part>> unitParts(units);
  pool.Run(
      units,
      [&](std::size_t u, unsigned) {
        const std::size_t first = unitFirst[u];
        UnitGroups groups = std::move(unitGroups[u]); // freed once formatted
        std::size_t keyBytes = 0;
        for (const Group &group : groups) {
          const std::string_view name = names[group.Name];
          const std::size_t nul = name.find('\0');
          keyBytes += CityTexts::KeyBytes(name.substr(0, nul), name.substr(nul + 1));
        }
        CityTexts &texts = unitTexts[u];
        texts.Reserve(keyBytes); // one block that holds them all
        std::vector<CompleteList::Part> &parts = unitParts[u];
        if (wantList) {
          parts.emplace_back().Bytes.reserve(groups.size() * kListLineBytes);
          parts.back().Ends.reserve(groups.size());
        }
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
          if (wantMembers)
            members->MemberStarts[first + g] = group.Start;
          if (!wantList)
            continue;
          line.clear();
          AppendCompleteListLine(line, entry);
          if (parts.back().Bytes.size() + line.size() + 1 > UINT32_MAX)
            parts.emplace_back();
          CompleteList::Part &part = parts.back();
          part.Bytes.insert(part.Bytes.end(), line.begin(), line.end());
          part.Ends.push_back(static_cast<std::uint32_t>(part.Bytes.size()));
          part.Bytes.push_back('\n');
        }
        // The lines are complete and keep no room unused.
        groups = {};
        for (CompleteList::Part &part : parts)
          part.Bytes.shrink_to_fit();
      },
      // What the walk and the records left free goes back to the system on the calling thread,
      // while the other workers format the first units.
      [&] {
        if (handBack)
          ReturnFreeMemory(pool);
      });
  // The entries view their units' texts, which the index keeps.
  CityTexts texts;
  for (CityTexts &unit : unitTexts)
    texts.Adopt(std::move(unit));
  out.Index = CityIndex(std::move(texts), std::move(index));
  // The lines in the order of their units, with the bytes they view.
  std::vector<CompleteList::Part> parts;
  for (std::vector<CompleteList::Part> &unit : unitParts)
    for (CompleteList::Part &part : unit)
      parts.push_back(std::move(part));
  if (wantList)
    out.List = CompleteList(std::move(parts), out.Index.Entries());
  if (wantMembers)
    members->MemberStarts[entries] = walked.Lines;
  return out;
  // The last step of the walk, which finishes the last group.
}

} // namespace zetrovan::detail
