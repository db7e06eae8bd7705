// Turning a GeoNames postal-code dump into a zip-code database.
#include "dbtools/geonames.h"

#include <algorithm>
#include <archive.h>
#include <archive_entry.h>
#include <array>
#include <cstring>
#include <exception>

#include "textio/fileerror.h"
#include "textio/linereader.h"
#include "zipdb/number.h"

namespace zetrovan {
namespace {

// Postal-code rows are pulled from a caller's reader, unpacked first when the input begins as a
// zip archive, and turned into quoted, comma-separated records. GeoNamesBytes::Read has the shape
// of a ByteReader, so it can feed GeoNamesLines, which refills its own buffer only once that is
// used up. ImportGeoNames drives the rest: it reads a line, has it parsed and checked, then hands
// the finished record or the reason for refusal to a callback. A parsed row holds views into the
// line it came from, so it must be used before the next ReadLine.
constexpr std::size_t kGeoNamesFields = 12;
constexpr std::size_t kBlockBytes = std::size_t{1} << 16;

/// Splits at every TAB, keeping empty fields; stops counting past 12.
std::size_t SplitTabs(std::string_view line, std::array<std::string_view, kGeoNamesFields> &fields) {
  std::size_t count = 0;
  std::size_t begin = 0;
  for (;;) {
    const std::size_t tab = line.find('\t', begin);
    // Without a further TAB, substr takes the rest of the line. After a trailing TAB `begin`
    // equals the line's length, which substr allows, and the last field is empty.
    const std::string_view field = line.substr(begin, tab == std::string_view::npos ? tab : tab - begin);
    if (count < fields.size())
      fields[count] = field;
    ++count;
    // A 13th field is counted but not stored, and ends the scan: 13 means "more than 12", not an
    // exact number.
    if (tab == std::string_view::npos || count > fields.size())
      return count;
    begin = tab + 1;
  }
}

/// Whether `field` can stand between double quotes in a database line: the
/// splitter would end the field at a quote, and the line at a NUL.
bool Quotable(std::string_view field) {
  // The length 2 is given because a view made from the bare literal would stop before the NUL and
  // search for the quote alone.
  return field.find_first_of(std::string_view("\"\0", 2)) == std::string_view::npos;
}

bool IsMilitaryState(std::string_view state) { return state == "AA" || state == "AE" || state == "AP"; }

/// The military state at the end of an APO, FPO or DPO place name ("APO AE"),
/// or "" for any other name.
std::string_view MilitaryStateOfPlace(std::string_view place) {
  // The length is tested first, so that place[3] exists. "APO AE" splits into "APO" and "AE"; a
  // longer name that merely ends that way is not matched.
  if (place.size() != 6 || place[3] != ' ')
    return {};
  const std::string_view office = place.substr(0, 3);
  const std::string_view state = place.substr(4);
  if ((office == "APO" || office == "FPO" || office == "DPO") && IsMilitaryState(state))
    return state;
  return {};
}

bool FiveDigits(std::string_view code) {
  return code.size() == 5 && std::all_of(code.begin(), code.end(), [](char c) { return c >= '0' && c <= '9'; });
}

/// "" when `field` is a number of the database's form within [-limit, limit].
std::string CoordinateProblem(std::string_view field, long double limit, std::string_view what) {
  long double value = 0;
  if (!ConvertNumber(field, value))
    return std::string(what) + " is not a number";
  // Written as a negated range test so that a NaN, for which both comparisons are false, would be
  // refused too.
  if (!(value >= -limit && value <= limit))
    return std::string(what) + " " + std::string(field) + " is outside -" + std::to_string(static_cast<int>(limit)) +
           " to " + std::to_string(static_cast<int>(limit));
  return "";
}

} // namespace

bool HasUsZipCodes(std::string_view country) {
  constexpr std::string_view kCountries[] = {"US", "PR", "VI", "GU", "AS", "MP", "UM", "MH", "FM", "PW"};
  return std::find(std::begin(kCountries), std::end(kCountries), country) != std::end(kCountries);
}

std::string ParseGeoNamesRow(std::string_view line, GeoNamesRow &row) {
  std::array<std::string_view, kGeoNamesFields> fields;
  const std::size_t count = SplitTabs(line, fields);
  if (count != kGeoNamesFields)
    return (count > kGeoNamesFields ? "more than 12" : std::to_string(count)) + " fields, not 12";
  // Filled by position in the order GeoNamesRow declares its members. All are string_views, so
  // reordering them there would compile and mix up the fields. Indexes count from 0: fields[4] is
  // field 5.
  GeoNamesRow parsed{fields[0], fields[1], fields[2], fields[4], fields[5], fields[9], fields[10]};
  if (parsed.CountryCode.empty())
    return "no country code";
  if (parsed.PostalCode.empty())
    return "no postal code";
  if (HasUsZipCodes(parsed.CountryCode) && !FiveDigits(parsed.PostalCode))
    return "zip code '" + std::string(parsed.PostalCode) + "' is not five digits";
  if (parsed.PlaceName.empty())
    return "no place name";
  // Must come before the test for an empty state code, or military rows without one would be
  // refused.
  if (parsed.StateCode.empty())
    parsed.StateCode = MilitaryStateOfPlace(parsed.PlaceName);
  if (parsed.StateCode.empty())
    return "no state code";
  if (std::string problem = CoordinateProblem(parsed.Latitude, 90, "latitude"); !problem.empty())
    return problem;
  if (std::string problem = CoordinateProblem(parsed.Longitude, 180, "longitude"); !problem.empty())
    return problem;
  // The country code is left out because ZipDatabaseLine does not write it.
  for (const std::string_view field : {parsed.PostalCode, parsed.PlaceName, parsed.StateCode, parsed.County})
    if (!Quotable(field))
      return "a double quote or NUL in a field";
  // Assigned only after every check has passed, so a refused line leaves the caller's `row` as it
  // was.
  row = parsed;
  return "";
}

std::string_view GeoNamesZipType(std::string_view stateCode) {
  return IsMilitaryState(stateCode) ? "MILITARY" : "STANDARD";
}

std::string ZipDatabaseLine(const GeoNamesRow &row) {
  std::string line;
  for (const std::string_view field : {row.PostalCode, row.Latitude, row.Longitude, row.PlaceName, row.StateCode,
                                       row.County, GeoNamesZipType(row.StateCode)}) {
    // Empty only before the first field: even an empty field adds two quotes, so an empty county
    // still gets its comma.
    if (!line.empty())
      line += ',';
    line += '"';
    line += field;
    line += '"';
  }
  return line;
}

GeoNamesLines::GeoNamesLines(ByteReader read)
    : read_(std::move(read)), buffer_(std::make_unique<char[]>(kBlockBytes)) {}

// Overwrites the buffer, so it may be called only when begin_ has reached end_. Once the reader
// has returned 0 it is not asked again.
bool GeoNamesLines::Fill() {
  if (eof_)
    return false;
  begin_ = 0;
  end_ = read_(buffer_.get(), kBlockBytes);
  eof_ = end_ == 0;
  return !eof_;
}

bool GeoNamesLines::ReadLine(std::string_view &line) {
  // An LF as the very last byte ends its line and starts no empty one after it.
  if (begin_ == end_ && !Fill())
    return false;
  line_.clear();
  std::size_t raw = 0; // bytes of the line so far, CRs included, no further than one past the limit
  for (;;) {
    const char *start = buffer_.get() + begin_;
    const std::size_t available = end_ - begin_;
    const char *newline = static_cast<const char *>(std::memchr(start, '\n', available));
    const std::size_t length = newline != nullptr ? static_cast<std::size_t>(newline - start) : available;
    begin_ += length + (newline != nullptr ? 1 : 0);
    // Capped at one past the limit, so that the sum cannot overflow on an endless line and every
    // later piece of an overlong line is dropped too.
    raw = std::min(raw + length, kMaxLineBytes + 1);
    if (raw <= kMaxLineBytes)
      line_.append(start, length);
    else
      line_.clear();
    // When the input ends in mid-line, Fill fails and what was gathered is delivered; the next
    // call returns false.
    if (newline != nullptr || !Fill())
      break;
  }
  line_.erase(std::remove(line_.begin(), line_.end(), '\r'), line_.end());
  line = line_;
  return true;
}

struct GeoNamesBytes::Archive {
  archive *handle = nullptr;
  GeoNamesBytes *owner = nullptr;
  std::unique_ptr<char[]> block = std::make_unique<char[]>(kBlockBytes);
  std::exception_ptr failure; // of the reader, which must not cross the library

  ~Archive() {
    if (handle != nullptr)
      archive_read_free(handle);
  }

  // Called by libarchive for more input. It gives back the bytes Start took to look at the
  // signature before reading on, or the archive would lack its beginning. The block must stay
  // untouched until the next call.
  static la_ssize_t Read(archive *handle, void *client, const void **buffer) {
    auto *self = static_cast<Archive *>(client);
    GeoNamesBytes &owner = *self->owner;
    try {
      if (owner.headUsed_ < owner.head_.size()) {
        *buffer = owner.head_.data() + owner.headUsed_;
        const std::size_t size = owner.head_.size() - owner.headUsed_;
        owner.headUsed_ = owner.head_.size();
        return static_cast<la_ssize_t>(size);
      }
      *buffer = self->block.get();
      return static_cast<la_ssize_t>(owner.read_(self->block.get(), kBlockBytes));
    } catch (...) {
      self->failure = std::current_exception();
      archive_set_error(handle, EIO, "read failed");
      return -1;
    }
  }

  /// Rethrows the reader's failure, or throws the library's message.
  [[noreturn]] void Fail(const std::string &what) const {
    // The reader's own exception goes first, since the library would only report "read failed".
    if (failure)
      std::rethrow_exception(failure);
    const char *message = archive_error_string(handle);
    throw FileError(0, what + (message != nullptr ? std::string(": ") + message : std::string()));
  }
};

GeoNamesBytes::GeoNamesBytes(ByteReader read, std::string member)
    : read_(std::move(read)), member_(std::move(member)) {}

// Defined here, where Archive is a complete type, as the unique_ptr needs to delete it.
GeoNamesBytes::~GeoNamesBytes() = default;

bool GeoNamesBytes::IsArchive() {
  if (!started_)
    Start();
  return archive_ != nullptr;
}

void GeoNamesBytes::Start() {
  started_ = true;
  head_.resize(kBlockBytes);
  std::size_t got = 0;
  // A reader may give fewer bytes than asked before its end; the signature needs four.
  while (got < 4) {
    const std::size_t n = read_(head_.data() + got, head_.size() - got);
    if (n == 0)
      break;
    got += n;
  }
  head_.resize(got);
  const std::string_view start(head_.data(), std::min<std::size_t>(got, 4));
  // The second signature is that of an archive without members, which is thereby reported as empty
  // below instead of being read as text. Input shorter than four bytes matches neither.
  if (start != std::string_view("PK\3\4", 4) && start != std::string_view("PK\5\6", 4))
    return;
  archive_ = std::make_unique<Archive>();
  // Owner and handle are set before the archive is opened, because opening it already calls
  // Archive::Read.
  archive_->owner = this;
  archive_->handle = archive_read_new();
  if (archive_->handle == nullptr)
    throw std::bad_alloc();
  archive_read_support_format_zip(archive_->handle);
  if (archive_read_open(archive_->handle, archive_.get(), nullptr, &Archive::Read, nullptr) != ARCHIVE_OK)
    archive_->Fail("not a zip archive that can be read");
  std::string members;
  archive_entry *entry = nullptr;
  for (;;) {
    const int status = archive_read_next_header(archive_->handle, &entry);
    if (status == ARCHIVE_EOF)
      throw FileError(0, "the zip archive has no member " + member_ +
                             (members.empty() ? std::string(" (it is empty)") : " (it holds " + members + ")"));
    if (status != ARCHIVE_OK && status != ARCHIVE_WARN)
      archive_->Fail("a damaged zip archive");
    const char *path = archive_entry_pathname(entry);
    const std::string name = path != nullptr ? path : "";
    // Returns with the archive standing at this member's data, which is where Read continues.
    if (name == member_)
      return;
    if (!members.empty())
      members += ", ";
    members += name;
    if (archive_read_data_skip(archive_->handle) != ARCHIVE_OK)
      archive_->Fail("a damaged zip archive");
  }
}

std::size_t GeoNamesBytes::Read(char *to, std::size_t size) {
  if (!started_)
    Start();
  if (archive_ == nullptr) {
    if (headUsed_ < head_.size()) {
      // A call that empties the head returns a short count rather than topping it up from the
      // reader: with 65536 bytes held and 50000 asked for each time, it gives 50000, then 15536.
      const std::size_t n = std::min(size, head_.size() - headUsed_);
      std::memcpy(to, head_.data() + headUsed_, n);
      headUsed_ += n;
      return n;
    }
    return read_(to, size);
  }
  const la_ssize_t n = archive_read_data(archive_->handle, to, size);
  if (n < 0)
    archive_->Fail("the member " + member_ + " of the zip archive cannot be read");
  return static_cast<std::size_t>(n);
}

GeoNamesImport ImportGeoNames(GeoNamesLines &lines, std::string_view country,
                              const std::function<void(std::string_view)> &write,
                              const std::function<void(std::size_t line, const std::string &reason)> &skip) {
  GeoNamesImport import;
  std::string out;
  std::string_view line;
  GeoNamesRow row;
  while (lines.ReadLine(line)) {
    ++import.Rows;
    const std::string reason = ParseGeoNamesRow(line, row);
    // The reason is tested first: after a refused line `row` still holds an earlier row, whose
    // views no longer point at valid text. Records written before a foreign row stay written.
    if (reason.empty() && row.CountryCode != country) {
      const std::string other(row.CountryCode);
      throw GeoNamesCountryError(import.Rows, other,
                                 "a row of country " + other + ", not " + std::string(country) + " (--country " +
                                     other + " imports a dump of " + other + ")");
    }
    if (!reason.empty()) {
      ++import.Skipped;
      skip(import.Rows, reason);
      continue;
    }
    out = ZipDatabaseLine(row);
    out += "\r\n";
    // The view is good only during the call, as `out` is reused for the next row.
    write(out);
    ++import.Written;
  }
  return import;
}

} // namespace zetrovan
