// Which lines of a zip-code database are used, and what is kept of each.
#include "zipdb/lineacceptance.h"
#include "textio/fields.h"
#include "zipdb/regularline.h"
#include "zipdb/zipline.h"

#include <cstring>

#include "textio/linereader.h"

namespace zetrovan::detail {
namespace {

/// Whether two texts inside a chunk are equal, compared a word at a time:
/// up to seven bytes after either may be read (a line's later fields, or
/// the slack after the chunk).
bool SameShortText(std::string_view a, std::string_view b) {
  if (a.size() != b.size())
    return false;
  std::size_t i = 0;
  for (; i + 8 <= a.size(); i += 8)
    if (Word(a.data() + i) != Word(b.data() + i))
      return false;
  if (i == a.size())
    return true;
  const std::uint64_t tail = (std::uint64_t{1} << (8 * (a.size() - i))) - 1;
  return ((Word(a.data() + i) ^ Word(b.data() + i)) & tail) == 0;
}

/// A line's name as the sets keep it: City NUL StateId. Fields end at a
/// NUL, so it cannot occur in one.
void AssignName(std::string &name, std::string_view city, std::string_view stateId) {
  name.assign(city);
  name.push_back('\0');
  name.append(stateId);
}

} // namespace

namespace {

/// The fields of an accepted line into `out`.
bool Accepted(const std::vector<std::string_view> &fields, long double lat, long double lon, ZipFields &out) {
  out.Zip = fields[0];
  out.City = fields[3];
  out.StateId = fields[4];
  out.Lat = lat;
  out.Long = lon;
  return true;
}

} // namespace

bool AcceptZipFields(const std::vector<std::string_view> &fields, ZipFields &out) {
  long double lat = 0, lon = 0;
  return JudgeZipFields(fields, lat, lon) == LineVerdict::kAccepted && Accepted(fields, lat, lon, out);
}

bool AcceptIgnoringType(const std::vector<std::string_view> &fields, ZipFields &out) {
  long double lat = 0, lon = 0;
  return JudgeZipFields(fields, lat, lon, false) == LineVerdict::kAccepted && Accepted(fields, lat, lon, out);
}

std::uint32_t ChunkParser::NameOf(std::string_view city, std::string_view stateId, TextSet &set) {
  AssignName(name_, city, stateId);
  return set.Intern(name_);
}

void ChunkParser::StartRun(std::string_view city, std::string_view stateId, std::size_t first, ChunkResult &out) {
  const std::size_t ahead = Names.size() < kFewNames ? 1 : kRunsAhead;
  while (runsEnd_ - runsBegin_ >= ahead)
    NameOldestRun(out);
  PendingRun &run = runs_[runsEnd_ % kRunsAhead];
  AssignName(run.Name, city, stateId);
  run.Hash = HashText(run.Name);
  run.First = first;
  Names.Prefetch(run.Hash);
  ++runsEnd_;
  runOpen_ = true;
  if (ahead > 1) {
    const std::size_t pending = runsEnd_ - runsBegin_;
    if (pending > kEndsBehind)
      Names.PrefetchEnds(runs_[(runsEnd_ - 1 - kEndsBehind) % kRunsAhead].Hash);
    if (pending > kBytesBehind)
      Names.PrefetchBytes(runs_[(runsEnd_ - 1 - kBytesBehind) % kRunsAhead].Hash);
  }
}

void ChunkParser::EndRun(std::size_t end) {
  if (!runOpen_)
    return;
  runs_[(runsEnd_ - 1) % kRunsAhead].End = end;
  runOpen_ = false;
}

void ChunkParser::NameOldestRun(ChunkResult &out) {
  const PendingRun &run = runs_[runsBegin_ % kRunsAhead];
  const std::uint32_t id = Names.Intern(run.Name, run.Hash);
  for (std::size_t r = run.First; r < run.End; ++r)
    out.Records[r].Name = id;
  ++runsBegin_;
}

void ChunkParser::FinishRuns(std::size_t end, ChunkResult &out) {
  EndRun(end);
  while (runsBegin_ != runsEnd_)
    NameOldestRun(out);
}

void ChunkParser::Parse(const char *begin, const char *end, ChunkResult &out) {
  out.Clear();
  ++chunks_;
  haveLast_ = haveLastOther_ = false;
  const char *line = begin;
  while (line < end && !out.EndsText) {
    const char *next;
    if (!ParseRegular(line, end, next, out))
      next = ParseAnyLine(line, end, out);
    line = next;
  }
  FinishRuns(out.Records.size(), out);
}

bool ChunkParser::ParseRegular(const char *line, const char *end, const char *&next, ChunkResult &out) {
  const char *field[7];
  const char *fieldEnd[7];
  if (!FindFields(line, end, field, fieldEnd, next))
    return false;

  const std::string_view city(field[3], static_cast<std::size_t>(fieldEnd[3] - field[3]));
  const std::string_view stateId(field[4], static_cast<std::size_t>(fieldEnd[4] - field[4]));
  if (fieldEnd[6] - field[6] != 8 || Word(field[6]) != kStandardWord)
    return !wantOtherTypes_ || ParseRegularOfOtherType(field, fieldEnd, city, stateId, out);
  if (city.empty() || stateId.empty())
    return true;
  // The record is filled where it stays: one made beside it and copied
  // would be read back whole right after its parts were written.
  ZipRecord &record = out.Records.emplace_back();
  if (!ParseCoordinateOfLine(field[1], fieldEnd[1], record.Lat, record.LatForm) ||
      !ParseCoordinateOfLine(field[2], fieldEnd[2], record.Long, record.LongForm)) {
    out.Records.pop_back();
    return false;
  }
  // Fields hold no quotes or commas, so the run from the city to the state
  // (`CITY","ST`) is the same exactly when both are.
  const std::string_view fields(field[3], static_cast<std::size_t>(fieldEnd[4] - field[3]));
  if (!haveLast_ || !SameShortText(fields, lastFields_)) {
    const std::size_t first = out.Records.size() - 1;
    EndRun(first);
    StartRun(city, stateId, first, out);
    lastFields_ = fields;
    haveLast_ = true;
  }
  return true;
}

bool ChunkParser::ParseRegularOfOtherType(const char *const (&field)[7], const char *const (&fieldEnd)[7],
                                          std::string_view city, std::string_view stateId, ChunkResult &out) {
  if (city.empty() || stateId.empty())
    return true;
  // Short numbers that ParseCoordinateOfLine takes are numbers to
  // ConvertNumber too; anything else is for the general path to judge.
  std::uint32_t digits;
  std::uint8_t form;
  if (!ParseCoordinateOfLine(field[1], fieldEnd[1], digits, form) ||
      !ParseCoordinateOfLine(field[2], fieldEnd[2], digits, form))
    return false;
  const std::string_view fields(field[3], static_cast<std::size_t>(fieldEnd[4] - field[3]));
  if (!haveLastOther_ || !SameShortText(fields, lastOtherFields_)) {
    NoteOtherTypeName(NameOf(city, stateId, OtherNames), out);
    lastOtherFields_ = fields;
    haveLastOther_ = true;
  }
  return true;
}

void ChunkParser::NoteOtherTypeName(std::uint32_t id, ChunkResult &out) {
  if (id >= otherSeen_.size())
    otherSeen_.resize(id + 1, 0);
  if (otherSeen_[id] != chunks_) {
    otherSeen_[id] = chunks_;
    out.OtherTypeNames.push_back(id);
  }
}

const char *ChunkParser::ParseAnyLine(const char *line, const char *end, ChunkResult &out) {
  // Names keep the order in which they first come.
  FinishRuns(out.Records.size(), out);
  haveLast_ = false;
  const auto length = static_cast<std::size_t>(end - line);
  const char *newline = static_cast<const char *>(std::memchr(line, '\n', length));
  const char *stop = newline != nullptr ? newline : end;
  const char *next = newline != nullptr ? newline + 1 : end;
  if (const void *ctrlZ = std::memchr(line, kCtrlZ, static_cast<std::size_t>(stop - line))) {
    stop = static_cast<const char *>(ctrlZ);
    out.EndsText = true;
  }
  if (static_cast<std::size_t>(stop - line) > kMaxLineBytes)
    return next;
  std::string_view text(line, static_cast<std::size_t>(stop - line));
  if (text.find('\r') != std::string_view::npos) {
    scratch_.assign(text);
    std::erase(scratch_, '\r');
    text = scratch_;
  }
  SplitFieldViews(text, fields_);
  ZipFields accepted;
  if (AcceptZipFields(fields_, accepted)) {
    ZipRecord record;
    record.Name = NameOf(accepted.City, accepted.StateId, Names);
    const std::string_view lat = fields_[1];
    const std::string_view lon = fields_[2];
    if (!ParseShortCoordinate(lat.data(), lat.data() + lat.size(), record.Lat, record.LatForm) ||
        !ParseShortCoordinate(lon.data(), lon.data() + lon.size(), record.Long, record.LongForm)) {
      record.Lat = static_cast<std::uint32_t>(out.Irregular.size());
      record.Long = 0;
      record.LatForm = record.LongForm = kIrregular;
      out.Irregular.push_back({accepted.Lat, accepted.Long});
    }
    out.Records.push_back(record);
  } else if (wantOtherTypes_ && fields_.size() >= 7 && AcceptIgnoringType(fields_, accepted)) {
    NoteOtherTypeName(NameOf(accepted.City, accepted.StateId, OtherNames), out);
  }
  return next;
}

} // namespace zetrovan::detail

namespace zetrovan {

LineVerdict JudgeZipFields(const std::vector<std::string_view> &fields, long double &lat, long double &lon,
                           bool testType) {
  if (fields.size() < 7)
    return LineVerdict::kFields;
  if (testType && fields[6] != kStandardType)
    return LineVerdict::kType;
  if (fields[3].empty())
    return LineVerdict::kEmptyCity;
  if (fields[4].empty())
    return LineVerdict::kEmptyState;
  if (!ConvertNumber(fields[1], lat))
    return LineVerdict::kLatitude;
  if (!ConvertNumber(fields[2], lon))
    return LineVerdict::kLongitude;
  return LineVerdict::kAccepted;
}

} // namespace zetrovan
