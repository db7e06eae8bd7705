// Fuzz target: the drop check on arbitrary file bytes, against a line-by-line reading of its rules.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "oracles.h"
#include "scratchfile.h"
#include "sheet/droppedfile.h"

using namespace zetrovan;
using namespace zetrovan::fuzz;

namespace {

bool Digit(char c) { return c >= '0' && c <= '9'; }

/// A zip code by its shapes, written out: ddd, dddd, ddddd, ddddd-dddd.
bool ZipShape(std::string_view zip) {
  std::string shape;
  for (const char c : zip)
    shape += Digit(c) ? 'd' : c == '-' ? '-' : 'x';
  return shape == "ddd" || shape == "dddd" || shape == "ddddd" || shape == "ddddd-dddd";
}

/// Trimmed of the bytes 0 to 32 at both ends.
std::string_view Trimmed(std::string_view text) {
  while (!text.empty() && static_cast<unsigned char>(text.front()) <= 32)
    text.remove_prefix(1);
  while (!text.empty() && static_cast<unsigned char>(text.back()) <= 32)
    text.remove_suffix(1);
  return text;
}

/// The fields of a line split at every TAB.
std::vector<std::string> TabFields(std::string_view line) {
  std::vector<std::string> fields(1);
  for (const char c : line) {
    if (c == '\t')
      fields.emplace_back();
    else
      fields.back() += c;
  }
  return fields;
}

bool DatabaseLine(std::string_view trimmed) {
  const std::vector<std::string> tabs = TabFields(trimmed);
  if (tabs.size() >= 12 && tabs[0].size() == 2 && tabs[0][0] >= 'A' && tabs[0][0] <= 'Z' && tabs[0][1] >= 'A' &&
      tabs[0][1] <= 'Z') {
    const std::string_view postal = Trimmed(tabs[1]);
    bool digits = !postal.empty();
    for (const char c : postal)
      digits = digits && Digit(c);
    if (digits)
      return true;
  }
  const std::vector<std::string> fields = ReferenceSplit(trimmed);
  return fields.size() >= 7 && ZipShape(Trimmed(fields[0]));
}

/// The kind by the rules, line by line: blank and comment lines are passed
/// over (up to a limit), the first kDroppedFileProbeLines others looked at.
DroppedFileKind ReferenceKind(std::string_view bytes) {
  std::size_t looked = 0, skipped = 0, read = 0;
  for (const std::string &line : ReferenceLines(bytes)) {
    read += line.size() + 1;
    const std::string_view trimmed = Trimmed(line);
    if (trimmed.empty() || trimmed.starts_with('#') || trimmed.starts_with(';') || trimmed.starts_with("//")) {
      ++skipped;
    } else {
      ++looked;
      if (DatabaseLine(trimmed))
        return DroppedFileKind::kZipDatabase;
    }
    if (looked >= kDroppedFileProbeLines || skipped >= kDroppedFileMaxSkippedLines || read >= kDroppedFileMaxBytes)
      break;
  }
  return DroppedFileKind::kCityList;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char *>(data), size);
  const int open = OpenDescriptorCount();
  LineReader file(WriteScratchFile("dropped", bytes));
  const DroppedFileKind kind = ClassifyDroppedFile(file);
  const DroppedFileKind expected = ReferenceKind(bytes);
  if (kind != expected)
    Fail("ClassifyDroppedFile",
         std::string(kind == DroppedFileKind::kZipDatabase ? "database" : "city list") + " for " + Escaped(bytes));
  std::string_view line;
  if (file.ReadLine(line))
    Fail("ClassifyDroppedFile", "the file is not closed");
  if (OpenDescriptorCount() != open)
    Fail("ClassifyDroppedFile", "a descriptor is left open");
  return 0;
}
