// The thin layer between the text files and the operating system's file calls.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <sys/types.h>

namespace zetrovan {

/// POSIX file calls behind virtual functions, so that tests can inject
/// failures. Each returns what the POSIX call returns and leaves errno set.
/// Read and Write go on over EINTR and, on a descriptor left non-blocking
/// (a standard stream whose parent set O_NONBLOCK), wait with poll until
/// the descriptor is ready instead of failing with EAGAIN.
class FileOps {
public:
  virtual ~FileOps() = default;

  virtual int Open(const char *path, int flags, mode_t mode);
  virtual ssize_t Read(int fd, void *buffer, size_t size);
  /// pread: reads at `offset` without moving the file offset, so that
  /// several threads may read one descriptor at once.
  virtual ssize_t ReadAt(int fd, void *buffer, size_t size, off_t offset);
  /// Whether readers may read regular files through ReadAt as well as Read.
  /// False here, so that calls which fail on purpose through Read alone see
  /// every read; the real file calls say true.
  virtual bool ReadsAtOffsets() const { return false; }
  virtual ssize_t Write(int fd, const void *buffer, size_t size);
  /// fsync; also used on a folder's descriptor.
  virtual int Sync(int fd);
  virtual int Close(int fd);
  /// mkstemp: replaces the trailing XXXXXX of `pattern` in place.
  virtual int MakeTemporary(std::string &pattern);
  /// An unnamed file in `folder`, opened for reading and writing (O_TMPFILE),
  /// with `mode` less the umask. Fails with EOPNOTSUPP where the file system
  /// has no unnamed files, or where LinkTemporary could not name one later.
  virtual int OpenTemporary(const char *folder, mode_t mode);
  /// Gives the unnamed file `fd` the name `path` (linkat); EEXIST when the
  /// name is taken, which is never replaced.
  virtual int LinkTemporary(int fd, const char *path);
  /// fchmod.
  virtual int ChangeMode(int fd, mode_t mode);
  /// fchown; -1 leaves the owner or the group as it is.
  virtual int ChangeOwner(int fd, uid_t owner, gid_t group);
  /// ftruncate.
  virtual int Truncate(int fd, off_t size);
  /// A stream connection to the local socket `path`, as a descriptor to write to.
  virtual int ConnectSocket(const char *path);
  virtual int Rename(const char *from, const char *to);
  virtual int Unlink(const char *path);
};

/// The real file calls.
FileOps &SystemFileOps();

/// What a reader takes once it has opened a path or been given a descriptor.
enum class ReadableFiles {
  kAllButFolders, ///< regular files, devices, FIFOs, sockets, and what fstat cannot examine
  kRegularOnly,   ///< regular files alone
};

/// Checks with fstat what the open descriptor `fd` refers to before it is
/// read. Returns `fd` when `accepted` takes it, with a regular file's size in
/// `size` (0 for anything else). Otherwise closes `fd` through `ops` and
/// returns -1 with errno EISDIR (a folder, or what kRegularOnly refuses) or,
/// under kRegularOnly, the errno of a failed fstat. An `fd` of -1 is returned
/// as it is, errno untouched, so that a failed open can be passed straight in.
int KeepReadable(FileOps &ops, int fd, ReadableFiles accepted, std::uint64_t *size = nullptr);

/// Opens `path` read-only, with `flags` added, through `ops` and checks it as
/// KeepReadable does: the descriptor, or -1 with errno saying why not.
int OpenReadable(FileOps &ops, const std::filesystem::path &path, int flags, ReadableFiles accepted,
                 std::uint64_t *size = nullptr);

/// Takes the advisory lock `operation` (LOCK_EX or LOCK_SH) on `fd`, trying
/// again for up to `wait` while another open file holds it. Returns 0 once
/// locked, EWOULDBLOCK when the wait ran out, or the errno of a lock that
/// cannot be had at all (a file system without locks).
int LockWithin(int fd, int operation, std::chrono::milliseconds wait);

} // namespace zetrovan
