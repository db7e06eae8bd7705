// The settings file: a profile file of sections and key=value lines.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>

#include "textio/fileops.h"

namespace zetrovan {

/// Longest value that a read returns; longer values are cut.
inline constexpr std::size_t kMaxProfileValue = 2047;

/// A settings file in the Windows profile syntax ("[Files]", then
/// "InFile=C:\data\zip.csv"; backslashes are ordinary characters). Lines end
/// in CR LF or LF; a line whose first non-blank byte is ';' is a comment.
/// Opening touches no file; each write goes to the file when it is made.
class ProfileFile {
public:
  /// Binds to `path`; `ops` carries the file calls (tests inject failures).
  explicit ProfileFile(std::filesystem::path path, FileOps &ops = SystemFileOps());

  /// The stored value, or `defaultValue` when the file, section or key is
  /// missing or the file cannot be read. Section and key names ignore ASCII
  /// letter case; blanks around names and values are ignored, and a value
  /// enclosed in a pair of double or single quotes loses them. The result is
  /// cut to kMaxProfileValue bytes. Never fails.
  std::string ReadString(std::string_view section, std::string_view key, std::string_view defaultValue) const;

  /// Stores `value`, creating the file, section (at the end of the file) and
  /// key (after the last key of its section) as needed; an existing key keeps
  /// its line. Every other byte of the file stays, its line ends included. A
  /// value that reading would alter is stored in double quotes. A key that
  /// already holds `value` (as a read gives it, before the cut to
  /// kMaxProfileValue) is left alone and the file is not written at all, so
  /// that write needs only a readable file. The file is replaced atomically,
  /// so a failure leaves it as it was. Writers take turns: each holds an
  /// exclusive advisory lock (flock) on the lock file beside it (".Zetrovan.INI.lock"
  /// beside "Zetrovan.INI", private to this user) from its read of the
  /// file to its replacement, so concurrent writers of one file, in this
  /// process or others, keep each other's keys; where no lock file of this
  /// user's own can be had, the write goes on unlocked. Throws FileError
  /// with "Unable to write to <absolute path>" when the file cannot be read or
  /// written, its folder does not exist, the value or a name holds a line
  /// break, or a name cannot be stored (a key with '=' or starting with ';' or
  /// '[', a section with ']'); and with that text followed by " (another
  /// program holds <lock file>)" when another writer held the lock for all
  /// of lockWait().
  void WriteString(std::string_view section, std::string_view key, std::string_view value);

  const std::filesystem::path &path() const { return path_; }

  /// How long a write waits for another writer's lock.
  static constexpr std::chrono::milliseconds kLockWait{5000};
  std::chrono::milliseconds lockWait() const { return lockWait_; }
  void setLockWait(std::chrono::milliseconds wait) { lockWait_ = wait; }

private:
  std::filesystem::path path_;
  FileOps *ops_;
  std::chrono::milliseconds lockWait_ = kLockWait;
};

} // namespace zetrovan
