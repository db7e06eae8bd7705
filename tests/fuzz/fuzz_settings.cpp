// Fuzz target: writing a value into an arbitrary settings file, then reading it and every other key back.
//
// The input is the section, key and value to write and the file's bytes,
// separated by bytes 0x1F: "section\x1fkey\x1fvalue\x1ffile". With fewer
// than three separators there is no settings file before the write.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "oracles.h"
#include "scratchfile.h"
#include "settings/profile.h"
#include "textio/fileerror.h"

using namespace zetrovan;
using namespace zetrovan::fuzz;

namespace {

constexpr std::string_view kMissing = "\x01<missing>";

bool EqualIgnoringAsciiCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size())
    return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i]))
      return false;
  }
  return true;
}

/// Whether two names are the same name in the file: blanks around them and
/// the letter case of ASCII letters do not count.
bool SameName(std::string_view a, std::string_view b) {
  return EqualIgnoringAsciiCase(ReferenceTrim(a), ReferenceTrim(b));
}

bool HoldsLineBreak(std::string_view text) { return text.find_first_of("\r\n") != std::string_view::npos; }

/// Whether the write must be refused: a line break in the value or within a
/// name (blanks around names do not count, so a name may end in one), or a
/// name that a file cannot hold (a section with ']', a key with '=' or
/// beginning with ';' or '[').
bool MustRefuse(std::string_view section, std::string_view key, std::string_view value) {
  section = ReferenceTrim(section);
  key = ReferenceTrim(key);
  if (HoldsLineBreak(value) || HoldsLineBreak(section) || HoldsLineBreak(key))
    return true;
  return section.find(']') != std::string_view::npos || key.find('=') != std::string_view::npos ||
         (!key.empty() && (key.front() == ';' || key.front() == '['));
}

/// Names to read before and after the write: a few fixed ones and every
/// section and key that the file seems to hold, taken line by line loosely;
/// reading decides what they hold.
std::vector<std::pair<std::string, std::string>> ProbeNames(std::string_view file) {
  std::vector<std::pair<std::string, std::string>> probes = {
      {"Files", "InFile"}, {"Files", "InCityFile"}, {"Other", "X"}, {"", ""}};
  std::string section;
  std::size_t begin = 0;
  while (begin < file.size() && probes.size() < 40) {
    std::size_t end = file.find('\n', begin);
    if (end == std::string_view::npos)
      end = file.size();
    const std::string_view line = ReferenceTrim(file.substr(begin, end - begin));
    begin = end + 1;
    if (!line.empty() && line.front() == '[') {
      section = std::string(line.substr(1, line.find(']') - 1));
      probes.emplace_back(section, "InFile");
    } else if (const std::size_t equals = line.find('='); equals != std::string_view::npos) {
      probes.emplace_back(section, std::string(line.substr(0, equals)));
    }
  }
  return probes;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char *>(data), size);
  std::string_view parts[3];
  int found = 0;
  for (; found < 3; ++found) {
    const std::size_t separator = input.find('\x1f');
    if (separator == std::string_view::npos)
      break;
    parts[found] = input.substr(0, separator);
    input.remove_prefix(separator + 1);
  }
  if (found < 3)
    parts[found] = input;
  const std::string_view section = parts[0], key = parts[1], value = parts[2];
  const bool fileExists = found == 3;
  const std::string_view initial = fileExists ? input : std::string_view();

  const std::filesystem::path path = ScratchFolder() / "Zetrovan.INI";
  std::error_code ec;
  std::filesystem::remove(path, ec);
  if (fileExists)
    WriteScratchFile("Zetrovan.INI", initial);

  ProfileFile settings(path);
  const auto probes = ProbeNames(initial);
  std::vector<std::string> before;
  for (const auto &[probeSection, probeKey] : probes)
    before.push_back(settings.ReadString(probeSection, probeKey, kMissing));

  const int descriptorsBefore = OpenDescriptorCount();
  const bool refuse = MustRefuse(section, key, value);
  try {
    settings.WriteString(section, key, value);
    FUZZ_CHECK(!refuse, "stored section " + Escaped(section) + " key " + Escaped(key) + " value " + Escaped(value));
  } catch (const FileError &error) {
    FUZZ_CHECK(refuse, std::string("refused: ") + error.what() + " for section " + Escaped(section) + " key " +
                           Escaped(key) + " value " + Escaped(value));
    const std::string expected = "Unable to write to " + std::filesystem::absolute(path).string();
    FUZZ_CHECK(error.what() == expected, std::string("the message is ") + error.what());
    FUZZ_CHECK(testing::ReadAll(path) == (fileExists ? std::string(initial) : "<missing>"),
               "a refused write changed the file");
  }
  FUZZ_CHECK(OpenDescriptorCount() == descriptorsBefore, "the write left a file descriptor open");
  // Nothing but the settings file and its lock file: no temporary file is left behind.
  for (const auto &entry : std::filesystem::directory_iterator(ScratchFolder()))
    FUZZ_CHECK(entry.path().filename() == "Zetrovan.INI" || entry.path().filename() == ".Zetrovan.INI.lock",
               "left behind: " + entry.path().filename().string());

  if (!refuse) {
    const std::string read = settings.ReadString(section, key, kMissing);
    const std::string_view want = value.substr(0, kMaxProfileValue);
    FUZZ_CHECK(read == want, "wrote " + Escaped(value) + " into section " + Escaped(section) + " key " + Escaped(key) +
                                 ", read back " + Escaped(read));
  }
  for (std::size_t i = 0; i < probes.size(); ++i) {
    const auto &[probeSection, probeKey] = probes[i];
    if (!refuse && SameName(probeSection, section) && SameName(probeKey, key))
      continue; // the written key itself
    const std::string after = settings.ReadString(probeSection, probeKey, kMissing);
    FUZZ_CHECK(after == before[i], "section " + Escaped(probeSection) + " key " + Escaped(probeKey) + " read " +
                                       Escaped(before[i]) + " before writing section " + Escaped(section) + " key " +
                                       Escaped(key) + " and " + Escaped(after) + " after");
  }
  return 0;
}
