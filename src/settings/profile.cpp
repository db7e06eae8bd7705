// Reading and writing the settings file in the Windows profile syntax.
#include "settings/profile.h"

#include <cerrno>
#include <cstddef>
#include <fcntl.h>
#include <linux/openat2.h>
#include <optional>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include "model/text.h"
#include "textio/fileerror.h"
#include "textio/filewriter.h"

namespace zetrovan {
namespace {

/// One line of the file: its text and the line end that followed it ("\r\n",
/// "\n", or empty for a last line without one).
struct Line {
  std::string text;
  std::string end;
};

/// The file split into lines, and the line end that new lines get.
struct Document {
  std::vector<Line> lines;
  std::string newline = "\r\n";
};

constexpr std::size_t kNotFound = static_cast<std::size_t>(-1);
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

bool HoldsLineBreak(std::string_view text) { return text.find_first_of("\r\n") != std::string_view::npos; }

/// The name of a section header line ("[Files]"), or false for other lines.
/// A header without its ']' names the rest of the line.
bool SectionName(std::string_view line, std::string_view &name) {
  const std::string_view trimmed = Trim(line);
  if (trimmed.empty() || trimmed.front() != '[')
    return false;
  const std::string_view inner = trimmed.substr(1);
  name = Trim(inner.substr(0, inner.find(']')));
  return true;
}

/// The key of a "key=value" line and the offset where its value starts (after
/// the blanks that follow '='). Comments, headers and lines without '=' are
/// not keys.
bool KeyLine(std::string_view line, std::string_view &key, std::size_t &valueStart) {
  const std::string_view trimmed = Trim(line);
  if (trimmed.empty() || trimmed.front() == ';' || trimmed.front() == '[')
    return false;
  const std::size_t equals = line.find('=');
  if (equals == std::string_view::npos)
    return false;
  key = Trim(line.substr(0, equals));
  valueStart = equals + 1;
  while (valueStart < line.size() && IsTrimmable(line[valueStart]))
    ++valueStart;
  return true;
}

/// A stored value as it means: trimmed, one pair of enclosing quotes removed.
std::string_view UnquoteValue(std::string_view raw) {
  std::string_view value = Trim(raw);
  if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
    value = value.substr(1, value.size() - 2);
  return value;
}

/// A value as a read returns it: unquoted and cut to kMaxProfileValue.
std::string DecodeValue(std::string_view raw) { return std::string(UnquoteValue(raw).substr(0, kMaxProfileValue)); }

/// A value as it is stored so that DecodeValue gives it back: in double quotes
/// when trimming or quote removal would change it, else as it is.
std::string EncodeValue(std::string_view value) {
  const bool quoted =
      value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front();
  if (!quoted && Trim(value).size() == value.size())
    return std::string(value);
  return "\"" + std::string(value) + "\"";
}

Document ParseDocument(std::string_view bytes) {
  Document document;
  bool styleKnown = false;
  std::size_t begin = 0;
  while (begin < bytes.size()) {
    const std::size_t lf = bytes.find('\n', begin);
    if (lf == std::string_view::npos) {
      document.lines.push_back({std::string(bytes.substr(begin)), ""});
      break;
    }
    const bool crlf = lf > begin && bytes[lf - 1] == '\r';
    const std::size_t textEnd = crlf ? lf - 1 : lf;
    document.lines.push_back({std::string(bytes.substr(begin, textEnd - begin)), crlf ? "\r\n" : "\n"});
    if (!styleKnown) {
      // The first line end sets the style of the lines that a write adds.
      document.newline = document.lines.back().end;
      styleKnown = true;
    }
    begin = lf + 1;
  }
  return document;
}

/// Where a key is, or would go: the line of the key (kNotFound when the key is
/// missing) and the line after which a new key of the section goes (kNotFound
/// when the section is missing). With repeated sections the first key found
/// counts, and a new key goes into the first of them.
struct Location {
  std::size_t keyLine = kNotFound;
  std::size_t insertAfter = kNotFound;
};

Location Locate(const Document &document, std::string_view section, std::string_view key) {
  Location location;
  bool inSection = false;
  bool firstSection = false;
  for (std::size_t i = 0; i < document.lines.size(); ++i) {
    std::string_view text = document.lines[i].text;
    // A file saved by a text editor may begin with a UTF-8 byte order mark.
    if (i == 0 && text.starts_with(kByteOrderMark))
      text.remove_prefix(kByteOrderMark.size());
    std::string_view name;
    if (SectionName(text, name)) {
      inSection = EqualsIgnoringAsciiCase(name, section);
      firstSection = inSection && location.insertAfter == kNotFound;
      if (firstSection)
        location.insertAfter = i;
      continue;
    }
    std::size_t valueStart = 0;
    if (!inSection || !KeyLine(text, name, valueStart))
      continue;
    if (EqualsIgnoringAsciiCase(name, key)) {
      location.keyLine = i;
      return location;
    }
    if (firstSection)
      location.insertAfter = i;
  }
  return location;
}

/// Reads the whole file into `bytes`; 0 on success, else the errno value.
/// Anything but a regular file is refused with EISDIR.
int ReadWholeFile(FileOps &ops, const std::filesystem::path &path, std::string &bytes) {
  // O_NONBLOCK keeps a FIFO in the settings' place from stopping the program
  // before it is refused.
  const int fd = OpenReadable(ops, path, O_NONBLOCK, ReadableFiles::kRegularOnly);
  if (fd < 0)
    return errno;
  int error = 0;
  char buffer[1 << 14];
  while (error == 0) {
    const ssize_t n = ops.Read(fd, buffer, sizeof buffer);
    if (n < 0)
      error = errno;
    else if (n == 0)
      break;
    else
      bytes.append(buffer, static_cast<std::size_t>(n));
  }
  ops.Close(fd);
  return error;
}

/// The lock file of the settings file `file`: ".Zetrovan.INI.lock" beside
/// "Zetrovan.INI", hidden as it holds nothing.
std::filesystem::path LockFileOf(const std::filesystem::path &file) {
  return file.parent_path() / ("." + file.filename().string() + ".lock");
}

/// An exclusive advisory lock (flock) that writers of a settings file hold
/// from their read of the file to its replacement, taken on a lock file
/// beside it. Not on the settings file itself: a
/// replacement puts another file in its place, and a writer waiting for the
/// old one would have to start again. Not on the folder either, which every
/// user may open and lock. The lock file is made private (0600), and used
/// only when it is a regular file of this user's own, reached without a
/// link, so that no other user can hold it; where it cannot be had (no such
/// file can be made, a file system without locks), there is no lock, and
/// the write goes on. A lock held past `wait` by another writer is
/// reported by heldElsewhere(). The lock ends with the object.
class SettingsLock {
public:
  SettingsLock(const std::filesystem::path &file, std::chrono::milliseconds wait) : path_(LockFileOf(file).string()) {
    // The folder is reached as the write reaches it, through no link that
    // another user planted; where it cannot be, the write fails anyway.
    std::filesystem::path folder;
    try {
      folder = FollowedPath(file.parent_path().empty() ? std::filesystem::path(".") : file.parent_path());
    } catch (const FileError &) {
      return;
    }
    // Opened again with no link allowed on the way, so that a folder
    // swapped for a link since is not followed; without openat2, by path.
    open_how how{};
    how.flags = O_PATH | O_DIRECTORY | O_CLOEXEC;
    how.resolve = RESOLVE_NO_SYMLINKS;
    const int at = static_cast<int>(::syscall(SYS_openat2, AT_FDCWD, folder.c_str(), &how, sizeof how));
    if (at < 0 && errno != ENOSYS)
      return;
    const std::filesystem::path name = LockFileOf(file).filename();
    constexpr int kFlags = O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    fd_ = at >= 0 ? ::openat(at, name.c_str(), kFlags, 0600) : ::open((folder / name).c_str(), kFlags, 0600);
    if (at >= 0)
      ::close(at);
    if (fd_ < 0)
      return;
    struct stat info {};
    if (::fstat(fd_, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid() || info.st_nlink != 1 ||
        ((info.st_mode & 077) != 0 && ::fchmod(fd_, 0600) != 0)) {
      Release();
      return;
    }
    heldElsewhere_ = LockWithin(fd_, LOCK_EX, wait) == EWOULDBLOCK;
  }
  ~SettingsLock() { Release(); }
  SettingsLock(const SettingsLock &) = delete;
  SettingsLock &operator=(const SettingsLock &) = delete;

  /// Whether another writer held the lock for the whole wait.
  bool heldElsewhere() const { return heldElsewhere_; }
  const std::string &path() const { return path_; }

private:
  void Release() {
    if (fd_ >= 0)
      ::close(fd_);
    fd_ = -1;
  }

  std::string path_;
  int fd_ = -1;
  bool heldElsewhere_ = false;
};

/// Replaces `target` by `bytes` through a temporary file in its folder,
/// synced and renamed over it; false on any failure, which leaves the target
/// as it was and removes the temporary file.
bool ReplaceFile(FileOps &ops, const std::filesystem::path &target, std::string_view bytes) {
  try {
    FileWriter writer(target, ops);
    writer.Write(bytes);
    writer.Close();
    return true;
  } catch (const FileError &) {
    return false;
  }
}

/// Whether a section and key name can be written so that a read finds them.
bool StorableNames(std::string_view section, std::string_view key) {
  if (HoldsLineBreak(section) || HoldsLineBreak(key))
    return false;
  if (section.find(']') != std::string_view::npos || key.find('=') != std::string_view::npos)
    return false;
  return key.empty() || (key.front() != ';' && key.front() != '[');
}

/// The file `bytes` with `value` stored under `section` and `key`, or none
/// when it holds that value already. Names and value are storable.
std::optional<std::string> WithValue(std::string_view bytes, std::string_view section, std::string_view key,
                                     std::string_view value) {
  Document document = ParseDocument(bytes);
  const std::string stored = EncodeValue(value);
  const Location location = Locate(document, section, key);
  if (location.keyLine != kNotFound) {
    Line &line = document.lines[location.keyLine];
    std::string_view name;
    std::size_t valueStart = 0;
    KeyLine(line.text, name, valueStart);
    if (UnquoteValue(std::string_view(line.text).substr(valueStart)) == value)
      return std::nullopt;
    line.text = line.text.substr(0, valueStart) + stored;
  } else {
    std::vector<Line> added;
    if (location.insertAfter == kNotFound)
      added.push_back({"[" + std::string(section) + "]", document.newline});
    added.push_back({std::string(key) + "=" + stored, document.newline});
    const std::size_t at = location.insertAfter == kNotFound ? document.lines.size() : location.insertAfter + 1;
    if (at > 0 && document.lines[at - 1].end.empty())
      document.lines[at - 1].end = document.newline;
    document.lines.insert(document.lines.begin() + static_cast<std::ptrdiff_t>(at), added.begin(), added.end());
  }
  std::string out;
  out.reserve(bytes.size() + stored.size() + key.size() + section.size() + 8);
  for (const Line &line : document.lines)
    out.append(line.text).append(line.end);
  return out;
}

std::string AbsoluteText(const std::filesystem::path &path) {
  std::error_code ec;
  const std::filesystem::path absolute = std::filesystem::absolute(path, ec);
  return (ec ? path : absolute).string();
}

} // namespace

ProfileFile::ProfileFile(std::filesystem::path path, FileOps &ops) : path_(std::move(path)), ops_(&ops) {}

std::string ProfileFile::ReadString(std::string_view section, std::string_view key,
                                    std::string_view defaultValue) const {
  std::string bytes;
  if (ReadWholeFile(*ops_, path_, bytes) != 0)
    return std::string(defaultValue);
  const Document document = ParseDocument(bytes);
  const Location location = Locate(document, Trim(section), Trim(key));
  if (location.keyLine == kNotFound)
    return std::string(defaultValue);
  const std::string_view line = document.lines[location.keyLine].text;
  std::string_view name;
  std::size_t valueStart = 0;
  KeyLine(line, name, valueStart);
  return DecodeValue(line.substr(valueStart));
}

void ProfileFile::WriteString(std::string_view section, std::string_view key, std::string_view value) {
  const std::string failure = "Unable to write to " + AbsoluteText(path_);
  section = Trim(section);
  key = Trim(key);
  if (HoldsLineBreak(value) || !StorableNames(section, key))
    throw FileError(0, failure);

  // The file with the value stored, or none when it holds it already.
  const auto withValue = [&]() -> std::optional<std::string> {
    std::string bytes;
    const int error = ReadWholeFile(*ops_, path_, bytes);
    // A missing file is a new one; any other failure would lose what is in it.
    if (error != 0 && error != ENOENT)
      throw FileError(0, failure);
    return WithValue(bytes, section, key, value);
  };
  // Already stored: a replacement would change nothing and could only fail,
  // and the lock is not needed either.
  if (!withValue())
    return;
  // Held until the file is replaced, so that concurrent writers take turns;
  // the file is read again under it.
  const SettingsLock lock(path_, lockWait_);
  if (lock.heldElsewhere())
    throw FileError(0, failure + " (another program holds " + AbsoluteText(lock.path()) + ")");
  const std::optional<std::string> out = withValue();
  if (out && !ReplaceFile(*ops_, path_, *out))
    throw FileError(0, failure);
}

} // namespace zetrovan
