// Writing a file through a temporary file and an atomic rename.
#include "textio/filewriter.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <fcntl.h>
#include <linux/openat2.h>
#include <string_view>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

#include "textio/fileerror.h"

namespace zetrovan {
namespace {

constexpr std::size_t kFlushSize = 1 << 16;

/// As many links as the kernel follows in one path before it gives ELOOP.
constexpr int kMaxLinks = 40;

/// Temporary names are short and the same for every target, so that a
/// target name of up to the longest allowed still leaves room for them.
constexpr std::string_view kTemporaryPrefix = ".zetrovan-";

std::filesystem::path FolderOf(const std::filesystem::path &file) {
  std::filesystem::path folder = file.parent_path();
  return folder.empty() ? std::filesystem::path(".") : folder;
}

/// Whether the kernel's fs.protected_symlinks rule refuses to let this
/// process follow `link` (whose lstat is `info`): a link in a sticky,
/// world-writable folder, owned neither by this user nor by the folder's
/// owner. Applied whatever the machine's setting, since the writer follows
/// links itself and the kernel would not see it.
bool ProtectedLink(const std::filesystem::path &link, const struct stat &info) {
  struct stat folder {};
  if (::stat(FolderOf(link).c_str(), &folder) != 0)
    return false;
  if ((folder.st_mode & (S_ISVTX | S_IWOTH)) != (S_ISVTX | S_IWOTH))
    return false;
  return info.st_uid != folder.st_uid && info.st_uid != ::geteuid();
}

/// The text of the symbolic link `link`; throws when it cannot be read.
std::string LinkText(const std::filesystem::path &link, off_t size) {
  std::string text(static_cast<std::size_t>(size > 0 ? size : 255) + 1, '\0');
  for (;;) {
    const ssize_t n = ::readlink(link.c_str(), text.data(), text.size());
    if (n < 0)
      throw FileError::FromErrno(errno, link);
    if (static_cast<std::size_t>(n) < text.size()) {
      text.resize(static_cast<std::size_t>(n));
      return text;
    }
    text.resize(text.size() * 2); // the link grew since lstat
  }
}

/// The file a save to a path really writes: the path with every symbolic
/// link in it followed, one component at a time, and what lstat says of
/// it. With `throughKernel` the file is the last link of the chain, whose
/// text is no path (the links of /proc/self/fd, behind /dev/stdout) but
/// which the kernel follows to what `info` describes.
struct Destination {
  std::filesystem::path file;
  bool exists = false;
  bool throughKernel = false;
  struct stat info {};
};

/// The names of `path` from its first to its last, "." and empty names left out.
std::vector<std::string> Components(const std::filesystem::path &path) {
  std::vector<std::string> names;
  for (const std::filesystem::path &name : path.relative_path())
    if (!name.empty() && name != ".")
      names.push_back(name.string());
  return names;
}

Destination FollowLinks(const std::filesystem::path &target) {
  // The names still to be walked, the next one last, and the part walked,
  // which holds no link.
  std::vector<std::string> pending = Components(target);
  std::reverse(pending.begin(), pending.end());
  std::filesystem::path walked = target.is_absolute() ? std::filesystem::path("/") : std::filesystem::path();
  std::filesystem::path lastLink; // the latest link that stood last in the path
  int links = 0;
  while (!pending.empty()) {
    const std::filesystem::path here = walked / pending.back();
    pending.pop_back();
    struct stat info {};
    // A path that cannot be examined is taken as missing: creating it then
    // reports why it cannot be. So is one that goes on through a file.
    if (::lstat(here.c_str(), &info) != 0 || (!pending.empty() && !S_ISLNK(info.st_mode) && !S_ISDIR(info.st_mode))) {
      Destination missing{here};
      for (auto name = pending.rbegin(); name != pending.rend(); ++name)
        missing.file /= *name;
      struct stat followed {};
      if (pending.empty() && !lastLink.empty() && ::stat(lastLink.c_str(), &followed) == 0)
        return Destination{lastLink, true, true, followed};
      return missing;
    }
    if (!S_ISLNK(info.st_mode)) {
      if (pending.empty())
        return Destination{here, true, false, info};
      walked = here;
      continue;
    }
    if (++links > kMaxLinks)
      throw FileError::FromErrno(ELOOP, target);
    if (ProtectedLink(here, info))
      throw FileError(kFileAccessDenied);
    if (pending.empty())
      lastLink = here;
    const std::filesystem::path text = LinkText(here, info.st_size);
    const std::vector<std::string> names = Components(text);
    pending.insert(pending.end(), names.rbegin(), names.rend());
    if (text.is_absolute())
      walked = "/";
  }
  // The path, or the last link in it, named a folder: "/", "." or "..".
  Destination folder{walked.empty() ? std::filesystem::path(".") : walked};
  folder.exists = ::lstat(folder.file.c_str(), &folder.info) == 0;
  return folder;
}

/// Whether the regular file `file` is mounted over another (a bind mount of
/// a single file), where a rename onto it fails with EBUSY. Kernels before
/// 5.8 cannot tell; comparing devices would mistake every file of an
/// overlay file system for one, so there the answer is no.
bool IsMountPoint(const std::filesystem::path &file) {
  struct statx info {};
  return ::statx(AT_FDCWD, file.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS, &info) == 0 &&
         (info.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) != 0 && (info.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
}

/// The process's umask, read without changing it: umask() can only be read
/// by setting it, for a moment, for every thread of the process. Taken from
/// /proc/self/status; the usual 022 where that cannot be read.
mode_t ProcessUmask() {
  constexpr mode_t kUsual = 022;
  const int fd = ::open("/proc/self/status", O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    return kUsual;
  std::string status;
  char buffer[4096];
  ssize_t n;
  while ((n = ::read(fd, buffer, sizeof buffer)) > 0)
    status.append(buffer, static_cast<std::size_t>(n));
  ::close(fd);
  const std::size_t field = status.find("\nUmask:");
  if (field == std::string::npos)
    return kUsual;
  std::size_t at = field + 7;
  while (at < status.size() && (status[at] == '\t' || status[at] == ' '))
    ++at;
  mode_t mask = 0;
  const std::size_t first = at;
  for (; at < status.size() && status[at] >= '0' && status[at] <= '7'; ++at)
    mask = static_cast<mode_t>(mask * 8 + static_cast<mode_t>(status[at] - '0'));
  return at == first ? kUsual : (mask & 0777);
}

/// Eight letters or digits for a temporary name; tries again on a clash.
std::string RandomName() {
  static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::uint64_t bits = 0;
  if (::getentropy(&bits, sizeof bits) != 0)
    bits = static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
           (static_cast<std::uint64_t>(::getpid()) << 32);
  std::string name;
  for (int i = 0; i < 8; ++i, bits /= 62)
    name += kLetters[bits % 62];
  return name;
}

/// Calls `call` again for as long as it fails with EINTR.
template <class Call>
int Retrying(const Call &call) {
  int result;
  do
    result = call();
  while (result != 0 && errno == EINTR);
  return result;
}

/// Holds back, while it lives, the signals that can be held back, in the
/// calling thread; with `hold` false it does nothing.
class SignalsHeld {
public:
  explicit SignalsHeld(bool hold) {
    sigset_t all;
    ::sigfillset(&all);
    held_ = hold && ::pthread_sigmask(SIG_BLOCK, &all, &before_) == 0;
  }
  ~SignalsHeld() {
    if (held_)
      ::pthread_sigmask(SIG_SETMASK, &before_, nullptr);
  }
  SignalsHeld(const SignalsHeld &) = delete;
  SignalsHeld &operator=(const SignalsHeld &) = delete;

private:
  sigset_t before_{};
  bool held_ = false;
};

bool FolderRefusesNewNames(int error) { return error == EACCES || error == EPERM; }

bool HasNoUnnamedFiles(int error) { return error == EOPNOTSUPP || error == EISDIR || error == EINVAL; }

} // namespace

std::filesystem::path FollowedPath(const std::filesystem::path &path) { return FollowLinks(path).file; }

FileWriter::FileWriter(const std::filesystem::path &target, FileOps &ops, std::chrono::milliseconds lockWait)
    : ops_(ops), target_(target), lockWait_(lockWait) {
  const Destination destination = FollowLinks(target_);
  destination_ = destination.file;
  replacing_ = destination.exists;
  folder_ = FolderOf(destination_);
  placed_ = destination_;
  try {
    if (destination.exists && S_ISDIR(destination.info.st_mode))
      throw FileError::FromErrno(EISDIR, destination_);
    if (!destination.throughKernel)
      PinFolder();
    if (destination.exists && !S_ISREG(destination.info.st_mode))
      OpenStream(destination.info, destination.throughKernel);
    else if (destination.throughKernel || (destination.exists && IsMountPoint(destination_)))
      OpenInPlace(destination.throughKernel);
    else if (!OpenTemporary(destination.exists, destination.info))
      OpenInPlace(false);
  } catch (...) {
    Discard();
    if (folderFd_ >= 0)
      ::close(folderFd_);
    throw;
  }
  buffer_.reserve(kFlushSize + 256);
}

FileWriter::~FileWriter() {
  Discard();
  if (folderFd_ >= 0)
    ::close(folderFd_);
}

/// Opens the temporary file; false when the folder lets this process create
/// no file at all.
bool FileWriter::OpenTemporary(bool exists, const struct stat &old) {
  const std::filesystem::path &folder = folder_;
  // A replacement starts private and gets the old file's mode once it is ours.
  fd_ = ops_.OpenTemporary(folder.c_str(), exists ? 0600 : 0666);
  unnamed_ = fd_ >= 0;
  if (fd_ < 0 && HasNoUnnamedFiles(errno)) {
    std::string pattern = (folder / (std::string(kTemporaryPrefix) + "XXXXXX")).string();
    fd_ = ops_.MakeTemporary(pattern);
    if (fd_ >= 0)
      temporary_ = pattern;
  }
  if (fd_ < 0) {
    if (FolderRefusesNewNames(errno))
      return false;
    throw FileError::FromErrno(errno, destination_);
  }
  kind_ = Kind::kReplace;
  SetOwnerAndMode(exists, old);
  return true;
}

void FileWriter::SetOwnerAndMode(bool exists, const struct stat &old) {
  // Only a regular file that this writer has just made is changed, never
  // whatever else the descriptor might refer to.
  struct stat own {};
  if (::fstat(fd_, &own) != 0 || !S_ISREG(own.st_mode))
    return;
  if (unnamed_ && own.st_nlink != 0)
    return;
  if (!unnamed_) {
    struct stat named {};
    if (::lstat(temporary_.c_str(), &named) != 0 || named.st_dev != own.st_dev || named.st_ino != own.st_ino)
      return;
  }
  mode_t mode;
  if (exists) {
    if (::geteuid() == 0 && (own.st_uid != old.st_uid || own.st_gid != old.st_gid) &&
        ops_.ChangeOwner(fd_, old.st_uid, old.st_gid) != 0)
      throw FileError::FromErrno(errno, destination_);
    mode = old.st_mode & 07777 & ~static_cast<mode_t>(S_ISUID | S_ISGID);
  } else if (unnamed_) {
    return; // made with 0666 less the umask (or the folder's default ACL) by the kernel
  } else {
    mode = 0666 & ~ProcessUmask();
  }
  if ((own.st_mode & 07777) != mode && ops_.ChangeMode(fd_, mode) != 0)
    throw FileError::FromErrno(errno, destination_);
}

void FileWriter::OpenInPlace(bool throughLink) {
  fd_ = ops_.Open(placed_.c_str(), O_WRONLY | O_CREAT | O_NOCTTY | (throughLink ? 0 : O_NOFOLLOW), 0666);
  if (fd_ < 0)
    throw FileError::FromErrno(errno, destination_);
  struct stat info {};
  if (::fstat(fd_, &info) == 0 && !S_ISREG(info.st_mode)) {
    kind_ = Kind::kStream; // became a device or FIFO since it was examined
    return;
  }
  kind_ = Kind::kInPlace;
  truncatePending_ = true;
  // Another writer in place would mix its bytes with these: wait for it to
  // finish. A file system without locks is written without one.
  if (LockWithin(fd_, LOCK_EX, lockWait_) == EWOULDBLOCK)
    throw FileError::InUse();
}

void FileWriter::OpenStream(const struct stat &info, bool throughLink) {
  fd_ = S_ISSOCK(info.st_mode)
            ? ops_.ConnectSocket(destination_.c_str())
            : ops_.Open(destination_.c_str(), O_WRONLY | O_NOCTTY | (throughLink ? 0 : O_NOFOLLOW), 0);
  if (fd_ < 0)
    throw FileError::FromErrno(errno, destination_);
  kind_ = Kind::kStream;
}

void FileWriter::Discard() noexcept {
  if (fd_ >= 0) {
    ops_.Close(fd_);
    fd_ = -1;
  }
  if (!temporary_.empty()) {
    ops_.Unlink(temporary_.c_str());
    temporary_.clear();
  }
}

void FileWriter::PinFolder() {
  // The folder, its links followed above, is opened once more with no link
  // allowed on the way; the writer then reaches it through that descriptor
  // alone. A folder swapped for a link since it was examined is refused
  // rather than followed. Without openat2 or /proc the paths are used.
  open_how how{};
  how.flags = O_PATH | O_DIRECTORY | O_CLOEXEC;
  how.resolve = RESOLVE_NO_SYMLINKS;
  const int fd = static_cast<int>(::syscall(SYS_openat2, AT_FDCWD, folder_.c_str(), &how, sizeof how));
  if (fd < 0) {
    if (errno == ELOOP)
      throw FileError(kFileAccessDenied);
    return; // missing, not a folder, or no openat2: what is done there says why
  }
  if (::access("/proc/self/fd", X_OK) != 0) {
    ::close(fd);
    return;
  }
  folderFd_ = fd;
  folder_ = "/proc/self/fd/" + std::to_string(fd);
  placed_ = folder_ / destination_.filename();
}

void FileWriter::TruncateInPlace() {
  if (ops_.Truncate(fd_, 0) != 0)
    throw FileError::FromErrno(errno, destination_);
  truncatePending_ = false;
}

void FileWriter::Flush() {
  if (buffer_.empty())
    return;
  if (truncatePending_)
    TruncateInPlace();
  std::size_t done = 0;
  while (done < buffer_.size()) {
    const ssize_t n = ops_.Write(fd_, buffer_.data() + done, buffer_.size() - done);
    if (n < 0)
      throw FileError::FromErrno(errno, destination_);
    if (n == 0)
      throw FileError(kDiskFull);
    done += static_cast<std::size_t>(n);
  }
  buffer_.clear();
}

void FileWriter::WriteLine(std::string_view line) {
  buffer_.append(line);
  buffer_.append("\r\n");
  if (buffer_.size() >= kFlushSize)
    Flush();
}

void FileWriter::Write(std::string_view bytes) {
  buffer_.append(bytes);
  if (buffer_.size() >= kFlushSize)
    Flush();
}

/// Gives the unnamed temporary a short name of its own beside the
/// destination: linkat cannot replace a name, rename can.
void FileWriter::NameTemporary() {
  const std::filesystem::path &folder = folder_;
  for (int attempt = 0;; ++attempt) {
    const std::string name = (folder / (std::string(kTemporaryPrefix) + RandomName())).string();
    if (Retrying([&] { return ops_.LinkTemporary(fd_, name.c_str()); }) == 0) {
      temporary_ = name;
      unnamed_ = false;
      return;
    }
    if (errno != EEXIST || attempt == 100)
      throw FileError::FromErrno(errno, destination_);
  }
}

void FileWriter::SyncFolder() noexcept {
  // Makes the new name as lasting as the content. The replacement is done
  // by now, so a folder that cannot be opened or synced is no failure.
  const int folder = ops_.Open(folder_.c_str(), O_RDONLY | O_DIRECTORY, 0);
  if (folder < 0)
    return;
  ops_.Sync(folder);
  ops_.Close(folder);
}

void FileWriter::Close() {
  if (fd_ < 0)
    return;
  Flush();
  if (truncatePending_)
    TruncateInPlace(); // nothing was written: the file becomes empty
  if (kind_ != Kind::kStream && Retrying([&] { return ops_.Sync(fd_); }) != 0)
    throw FileError::FromErrno(errno, destination_);
  bool named = false; // the new file has its final name
  if (unnamed_ && !replacing_) {
    // A new file takes its name at once, with no moment in which it has
    // another. One made there meanwhile is replaced as any other.
    named = Retrying([&] { return ops_.LinkTemporary(fd_, placed_.c_str()); }) == 0;
    if (!named && errno != EEXIST)
      throw FileError::FromErrno(errno, destination_);
    unnamed_ = !named;
  }
  // From the naming of the temporary to the rename, a signal that would end
  // the process waits, so that nothing is left under the temporary name;
  // only SIGKILL, or a signal taken by another thread, can end it there.
  const SignalsHeld held(kind_ == Kind::kReplace && !named);
  if (unnamed_)
    NameTemporary();
  struct stat own {};
  if (named && ::fstat(fd_, &own) != 0)
    own = {};
  const int fd = fd_;
  fd_ = -1;
  // An interrupted close has closed the file all the same.
  if (ops_.Close(fd) != 0 && errno != EINTR) {
    const int error = errno;
    struct stat there {};
    // A new file that failed goes again, as long as it is still the one made here.
    if (named && ::lstat(placed_.c_str(), &there) == 0 && there.st_ino == own.st_ino && there.st_dev == own.st_dev)
      ops_.Unlink(placed_.c_str());
    throw FileError::FromErrno(error, destination_);
  }
  if (kind_ != Kind::kReplace)
    return;
  if (!named) {
    if (Retrying([&] { return ops_.Rename(temporary_.c_str(), placed_.c_str()); }) != 0)
      throw FileError::FromErrno(errno, destination_);
    temporary_.clear();
  }
  SyncFolder();
}

} // namespace zetrovan
