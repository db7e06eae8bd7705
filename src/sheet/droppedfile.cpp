// Telling a zip-code database from a city list.
#include "sheet/droppedfile.h"

#include <algorithm>

#include "model/text.h"
#include "textio/fields.h"

namespace zetrovan {
namespace {

bool AllDigits(std::string_view text) {
  // The empty check matters because all_of is true for an empty range, so an empty field would
  // otherwise pass as digits.
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool IsCommentOrBlank(std::string_view trimmed) {
  return trimmed.empty() || trimmed.starts_with('#') || trimmed.starts_with(';') || trimmed.starts_with("//");
}

/// A row of a GeoNames postal-code dump: country code, postal code, place
/// name, ... in 12 tab-separated fields.
bool IsGeoNamesRow(std::string_view line) {
  std::size_t fields = 1;
  // Counting starts at 1 because 11 tabs separate 12 fields.
  for (const char c : line)
    fields += c == '\t' ? 1 : 0;
  if (fields < 12)
    return false;
  // At least 11 tabs are known to be present here, so neither find can fail and first + 1 stays in
  // range.
  const std::size_t first = line.find('\t');
  const std::string_view country = line.substr(0, first);
  const std::string_view rest = line.substr(first + 1);
  const std::string_view postal = rest.substr(0, rest.find('\t'));
  const bool letters =
      country.size() == 2 && std::all_of(country.begin(), country.end(), [](char c) { return c >= 'A' && c <= 'Z'; });
  return letters && AllDigits(Trim(postal));
}

} // namespace

bool LooksLikeZipCode(std::string_view zip) {
  // Ten characters with the dash at index 5 leave exactly 5 and 4 to test; nine digits without a
  // dash are refused.
  if (zip.size() == 10 && zip[5] == '-')
    return AllDigits(zip.substr(0, 5)) && AllDigits(zip.substr(6));
  return zip.size() >= 3 && zip.size() <= 5 && AllDigits(zip);
}

bool DroppedFileProbe::Take(std::string_view line) {
  // The added 1 stands for the line break, so even empty lines advance towards the byte limit.
  bytes_ += line.size() + 1;
  const std::string_view trimmed = Trim(line);
  if (IsCommentOrBlank(trimmed)) {
    ++skipped_;
  } else {
    ++looked_;
    // The count is tested before fields_[0] is read.
    if (IsGeoNamesRow(trimmed) || (SplitFieldViews(trimmed, fields_) >= 7 && LooksLikeZipCode(Trim(fields_[0])))) {
      kind_ = DroppedFileKind::kZipDatabase;
      return true;
    }
  }
  // Reaching a limit returns true with kind_ still kCityList: the 50th content line without a
  // match settles it.
  return looked_ >= kDroppedFileProbeLines || skipped_ >= kDroppedFileMaxSkippedLines || bytes_ >= kDroppedFileMaxBytes;
}

DroppedFileKind ClassifyDroppedFile(LineReader &file) {
  DroppedFileProbe probe;
  std::string_view line;
  while (file.ReadLine(line) && !probe.Take(line)) {
  }
  file.Close();
  return probe.Kind();
}

} // namespace zetrovan
