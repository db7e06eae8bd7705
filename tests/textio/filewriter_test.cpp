// Tests of the file writer: replacing files safely, writing into devices, pipes and sockets, links and modes.
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <initializer_list>
#include <poll.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "support/childprocess.h"
#include "support/expectfileerror.h"
#include "support/faultyfileops.h"
#include "support/tempdir.h"
#include "textio/fileerror.h"
#include "textio/filewriter.h"

namespace zetrovan {
namespace {

namespace fs = std::filesystem;
using testing::FaultyFileOps;
using testing::ReadAll;
using testing::RunInChild;
using testing::RunningAsRoot;
using testing::TempDir;
using testing::UnprivilegedUser;
using Call = FaultyFileOps::Call;

using namespace std::string_literals;

/// Saves `lines` to `path`; "" when that worked, else the error's message.
std::string Save(const fs::path &path, std::initializer_list<std::string_view> lines = {"new"},
                 FileOps &ops = SystemFileOps()) {
  // A FileError from the constructor, a line or Close ends up as the returned message. The writer
  // is local to the lambda, so it is already destroyed, and its clean-up done, when the caller
  // looks at the folder. Exceptions of other types pass through.
  return testing::FileErrorMessageOf([&] {
    FileWriter writer(path, ops);
    for (const std::string_view line : lines)
      writer.WriteLine(line);
    writer.Close();
  });
}

/// Saves many lines, more than the writer holds before it writes.
std::string SaveMany(const fs::path &path, FileOps &ops = SystemFileOps()) {
  // Each line is 28 characters plus CR LF, 30 bytes, so a full save is 300,000 bytes. Cases that
  // limit the number of bytes, such as 70,000, rely on this to fail in the middle of the content.
  return testing::FileErrorMessageOf([&] {
    FileWriter writer(path, ops);
    for (int i = 0; i < 10000; ++i)
      writer.WriteLine("SOME CITY,ST, 40.815,-73.045");
    writer.Close();
  });
}

// Pads to at least four digits, so 0640 gives "0640". With the file type included, a regular file
// of that mode gives "100640". Sixteen characters hold the eleven octal digits of a 32-bit value.
std::string Octal(unsigned mode) {
  char text[16];
  std::snprintf(text, sizeof text, "%04o", mode);
  return text;
}

/// What writing into `path` must leave as it was: type, mode, device number, owner and inode.
std::string Identity(const fs::path &path) {
  // lstat() describes the path itself, so a link put in place of a device would show. The inode is
  // what gives away a replacement that has the same type, mode and owner.
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0)
    return "<missing>";
  return Octal(info.st_mode) + " rdev " + std::to_string(info.st_rdev) + " owner " + std::to_string(info.st_uid) + ":" +
         std::to_string(info.st_gid) + " inode " + std::to_string(info.st_ino);
}

std::string ModeOf(const fs::path &path) {
  // Follows links, unlike Identity. The mask drops the file type but keeps the setuid, setgid and
  // sticky bits, which ModesOfNewAndReplacedFiles needs in order to see them dropped.
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 ? Octal(info.st_mode & 07777) : "<missing>";
}

/// A character device like /dev/null (minor 3) or /dev/full (minor 7) that
/// this process can write to: made in `dir` when the tests run as root, so
/// that a faulty writer can only damage its copy; else the machine's own,
/// which an unprivileged writer cannot replace. Empty when there is none
/// (root on a folder mounted without devices, or an unwritable device).
fs::path MemoryDevice(const TempDir &dir, unsigned minor) {
  const char *name = minor == 3 ? "null" : "full";
  fs::path device = fs::path("/dev") / name;
  if (RunningAsRoot()) {
    device = dir / name;
    // The umask cuts the mode given to mknod(), so chmod() sets 0666 again. An unprivileged child
    // must be able to open the copy that root made. Major number 1 is that of Linux's memory
    // devices.
    if (::mknod(device.c_str(), S_IFCHR | 0666, ::makedev(1, minor)) != 0 || ::chmod(device.c_str(), 0666) != 0)
      return {};
  }
  // Making the node proves little: on a folder mounted without devices mknod() may succeed and the
  // opening still fail. Hence the trial opening, for writing as the tests will do it.
  const int fd = ::open(device.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) {
    // Removes only the copy made above; without root, the path is the machine's own device.
    if (RunningAsRoot())
      ::unlink(device.c_str());
    return {};
  }
  ::close(fd);
  return device;
}

/// Whether `path` holds exactly `bytes`, without printing a long file when it does not.
::testing::AssertionResult Holds(const fs::path &path, std::string_view bytes) {
  // ReadAll gives "<missing>" for a file that cannot be opened, so passing "<missing>" as `bytes`
  // checks that there is no file.
  const std::string content = ReadAll(path);
  if (content == bytes)
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << path << " holds " << content.size() << " bytes beginning \""
                                       << content.substr(0, 40) << "\", not \"" << bytes.substr(0, 40) << "\"";
}

TEST(FileWriter, WritesCrLfLinesAndReplacesTheTarget) {
  TempDir dir;
  const auto target = dir.Write("out.txt", "old content");
  ::chmod(target.c_str(), 0640);
  {
    // The inner scope destroys the writer before the folder is listed, so a temporary file that
    // outlived it would show up in the listing.
    FileWriter writer(target);
    writer.WriteLine("HOLTSVILLE,NY");
    writer.WriteLine("");
    // The s suffix keeps all three characters; a plain literal would be cut at its NUL byte. The
    // content read back shows that the writer passes NUL through.
    writer.WriteLine("a\0b"s);
    EXPECT_EQ(ReadAll(target), "old content"); // nothing replaced before Close
    writer.Close();
  }
  EXPECT_EQ(ReadAll(target), "HOLTSVILLE,NY\r\n\r\na\0b\r\n"s);
  // The mode of the old file is carried over to the file that replaces it.
  EXPECT_EQ(ModeOf(target), "0640");
  EXPECT_EQ(dir.Listing(), "out.txt;");
}

TEST(FileWriter, SyncsFileAndFolderAndBreaksHardLinks) {
  for (const bool unnamed : {true, false}) {
    SCOPED_TRACE(unnamed ? "unnamed temporary" : "named temporary");
    TempDir dir;
    const auto target = dir.Write("out.txt", "old");
    // Both names share one inode at first. Replacing out.txt by a rename gives that name a new
    // inode and leaves the old content under other.txt; writing in place would change both.
    fs::create_hard_link(target, dir / "other.txt");
    FaultyFileOps ops;
    // With this set, OpenTemporary fails with EOPNOTSUPP and the writer has to turn to
    // MakeTemporary, so the loop covers both ways to a temporary file.
    ops.noUnnamedTemporaries = !unnamed;
    EXPECT_EQ(Save(target, {"new"}, ops), "");
    EXPECT_EQ(ReadAll(target), "new\r\n");
    EXPECT_EQ(ReadAll(dir / "other.txt"), "old"); // replaced, not written in place
    // One sync makes the content durable, the other the folder entry that the rename changed.
    // FaultyFileOps tells the two apart by the type of the descriptor.
    EXPECT_EQ(ops.fileSyncs, 1);
    EXPECT_EQ(ops.folderSyncs, 1);
    EXPECT_EQ(ops.openCount, ops.closeCount);
    EXPECT_EQ(dir.Listing(), "other.txt;out.txt;");
  }
}

TEST(FileWriter, FailureLeavesTheOldFileAndNoTemporary) {
  struct Case {
    const char *name;
    bool unnamed;
    bool devFull;
    // -1 sets no limit. With 70000, the fake shortens the write that crosses the limit and fails
    // the next one with ENOSPC, so the writer meets a short write first and the error after it.
    long bytesBeforeFailure;
    Call failing;
    // The errno of the call named by `failing`; without effect for Call::kNone. The messages
    // follow from it: ENOSPC is "Disk full", EPERM "File access denied", and EIO and EXDEV show
    // their Linux numbers, 5 and 18.
    int error;
    const char *message;
  } const cases[] = {
      {"kernel reports a full disk", true, true, -1, Call::kNone, 0, "Disk full"},
      {"kernel reports a full disk, named temporary", false, true, -1, Call::kNone, 0, "Disk full"},
      {"disk full after some lines", true, false, 70000, Call::kNone, 0, "Disk full"},
      {"disk full after some lines, named temporary", false, false, 70000, Call::kNone, 0, "Disk full"},
      {"no unnamed file", true, false, -1, Call::kOpenTemporary, EIO, "I/O error 5"},
      {"no named temporary", false, false, -1, Call::kMakeTemporary, ENOSPC, "Disk full"},
      {"unnamed file gets no name", true, false, -1, Call::kLinkTemporary, EIO, "I/O error 5"},
      {"mode not set", true, false, -1, Call::kChangeMode, EPERM, "File access denied"},
      {"mode not set, named temporary", false, false, -1, Call::kChangeMode, EPERM, "File access denied"},
      {"sync", true, false, -1, Call::kSync, EIO, "I/O error 5"},
      {"close", true, false, -1, Call::kClose, EIO, "I/O error 5"},
      {"close, named temporary", false, false, -1, Call::kClose, EIO, "I/O error 5"},
      {"rename", true, false, -1, Call::kRename, EXDEV, "I/O error 18"},
      {"rename, named temporary", false, false, -1, Call::kRename, EXDEV, "I/O error 18"},
  };
  bool noDevice = false;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const auto target = dir.Write("cities.txt", "keep me\r\n");
    ::chmod(target.c_str(), 0644);
    FaultyFileOps ops;
    ops.noUnnamedTemporaries = !c.unnamed;
    ops.bytesBeforeFailure = c.bytesBeforeFailure;
    ops.failing = c.failing;
    ops.failingErrno = c.error;
    // `ops.fullDevice` keeps only a pointer into this path, so it is declared outside the block
    // that sets it.
    fs::path device;
    if (c.devFull) {
      // The device gets a folder of its own, so that the listing of `dir` below stays
      // "cities.txt;". That folder goes at the end of this block, so the save and the check of the
      // device must come before it.
      TempDir devices;
      device = MemoryDevice(devices, 7);
      if (device.empty()) {
        noDevice = true;
        continue;
      }
      ops.writeToDevFull = true;
      ops.fullDevice = device.c_str();
      // The temporary file's descriptor refers to the device during the save. A change of mode or
      // owner made through it would land on the device and show in the second Identity.
      const std::string before = Identity(device);
      EXPECT_EQ(SaveMany(target, ops), c.message);
      EXPECT_EQ(Identity(device), before);
    } else {
      EXPECT_EQ(SaveMany(target, ops), c.message);
    }
    EXPECT_TRUE(Holds(target, "keep me\r\n"));
    EXPECT_EQ(ModeOf(target), "0644");
    EXPECT_EQ(dir.Listing(), "cities.txt;");
    // Equal counts mean that the error path closed each descriptor it had opened; a leak would
    // leave openCount higher.
    EXPECT_EQ(ops.openCount, ops.closeCount);
  }
  // The skip comes after the loop because GTEST_SKIP leaves the test function: inside the loop it
  // would drop the cases that need no device.
  if (noDevice)
    GTEST_SKIP() << "no writable device like /dev/full here: its cases were left out";
}

TEST(FileWriter, AKilledSaveLeavesNothingBehind) {
  for (const bool existing : {true, false}) {
    SCOPED_TRACE(existing ? "replacing a file" : "a new file");
    TempDir dir;
    const auto target = dir / "cities.txt";
    if (existing)
      dir.Write("cities.txt", "keep me\r\n");
    // SIGKILL ends the process at once, with no destructor and no clean-up, so the save runs in a
    // child. A temporary file that had a name would stay behind; an unnamed one goes with its last
    // descriptor.
    const std::string ended = RunInChild([&] {
      FileWriter writer(target);
      // 100,000 lines of 30 bytes are 3,000,000 bytes, ten times what SaveMany writes, so much of
      // the content is already in the temporary file when the signal comes.
      for (int i = 0; i < 100000; ++i)
        writer.WriteLine("SOME CITY,ST, 40.815,-73.045");
      ::raise(SIGKILL);
      return "<not killed>"s;
    });
    EXPECT_EQ(ended, "<killed by signal 9>");
    // Without an old file the target must not exist at all, rather than exist empty or in part.
    EXPECT_TRUE(Holds(target, existing ? "keep me\r\n" : "<missing>"));
    EXPECT_EQ(dir.Listing(), existing ? "cities.txt;" : "");
  }
}

TEST(FileWriter, InterruptedCallsAreMadeAgain) {
  struct Case {
    const char *name;
    bool unnamed;
    bool existing;
    Call interrupted;
  } const cases[] = {
      {"sync", true, true, Call::kSync},
      {"link of a replacement", true, true, Call::kLinkTemporary},
      {"link of a new file", true, false, Call::kLinkTemporary},
      {"rename", true, true, Call::kRename},
      {"rename, named temporary", false, true, Call::kRename},
      {"close", true, true, Call::kClose},
      {"close of a new file", true, false, Call::kClose},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    if (c.existing)
      dir.Write("cities.txt", "old\r\n");
    FaultyFileOps ops;
    ops.noUnnamedTemporaries = !c.unnamed;
    ops.failing = c.interrupted;
    ops.failingErrno = EINTR;
    // FaultyFileOps::Close closes the descriptor before it reports the error, as Linux does with
    // an interrupted close(). Calling it again would hit a number that is no longer open, so one
    // interruption is all a single close can meet. The other calls have done nothing when they
    // fail and can be repeated three times.
    ops.failingTimes = c.interrupted == Call::kClose ? 1 : 3;
    EXPECT_EQ(Save(dir / "cities.txt", {"new"}, ops), "");
    EXPECT_EQ(ReadAll(dir / "cities.txt"), "new\r\n");
    EXPECT_EQ(ops.failingTimes, 0); // every interruption was met
    EXPECT_EQ(dir.Listing(), "cities.txt;");
  }
}

TEST(FileWriter, AKillAfterTheLinkLeavesOnlyWhatTheManualSays) {
  // Killed the moment the written file has a name in the folder: a new file
  // is named at once, a replacement holds back every signal but SIGKILL
  // until its rename is done. Only SIGKILL there leaves a complete copy
  // under a temporary name.
  struct Case {
    const char *name;
    bool existing;
    int signal;
    const char *listing; // with "T" for the one temporary name
    const char *target;
  } const cases[] = {
      {"new file, SIGKILL", false, SIGKILL, "cities.txt;", "new\r\n"},
      {"new file, SIGTERM", false, SIGTERM, "cities.txt;", "new\r\n"},
      {"replacement, SIGTERM", true, SIGTERM, "cities.txt;", "new\r\n"},
      {"replacement, SIGINT", true, SIGINT, "cities.txt;", "new\r\n"},
      {"replacement, SIGKILL", true, SIGKILL, "T;cities.txt;", "old\r\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const auto target = dir / "cities.txt";
    if (c.existing)
      dir.Write("cities.txt", "old\r\n");
    const std::string ended = RunInChild([&] {
      FaultyFileOps ops;
      // Runs inside LinkTemporary, right after the link succeeded, so the signal arrives between
      // the naming of the file and the rename. A blocked SIGTERM or SIGINT stays pending until it
      // is unblocked and then still ends the child, which is why those cases expect both the new
      // content and a death by signal.
      ops.afterLink = [&](const char *) { ::raise(c.signal); };
      return Save(target, {"new"}, ops) + "<not killed>";
    });
    EXPECT_EQ(ended, "<killed by signal " + std::to_string(c.signal) + ">");
    EXPECT_EQ(ReadAll(target), c.target);
    // The order in which a folder is read is not fixed, so the target is left out of the loop and
    // appended once at the end. Two stray temporaries would give "T;T;cities.txt;" and fail.
    std::string listing;
    for (const auto &entry : fs::directory_iterator(dir.path())) {
      const std::string name = entry.path().filename().string();
      if (name == "cities.txt")
        continue;
      // The prefix ".zetrovan-" is 10 characters and 8 more follow it: 18 in all.
      EXPECT_EQ(name.size(), 18u) << name;
      EXPECT_EQ(name.rfind(".zetrovan-", 0), 0u) << name;
      EXPECT_EQ(ReadAll(entry.path()), "new\r\n"); // a complete copy
      listing += "T;";
    }
    EXPECT_EQ(listing + "cities.txt;", c.listing);
  }
}

TEST(FileWriter, ReportsTargetsThatCannotBeCreated) {
  TempDir dir;
  dir.Write("file", "x");
  // A missing folder and a regular file in the place of a folder give the same message. The third
  // target is the folder itself, which exists but cannot be replaced by a file.
  const std::pair<fs::path, const char *> cases[] = {
      {dir / "missing" / "out.txt", "Invalid filename"},
      {dir / "file" / "out.txt", "Invalid filename"},
      {dir.path(), "File access denied"},
  };
  for (const auto &[path, message] : cases) {
    SCOPED_TRACE(path);
    EXPECT_EQ(Save(path), message);
  }
  EXPECT_EQ(dir.Listing(), "file;");
}

TEST(FileWriter, NamesUpToTheLongestAllowed) {
  // 255 bytes is the usual limit for a name on Linux. A temporary name made by adding more than
  // seven bytes to the target's would pass it already at 248, so the name of the temporary file
  // must not grow with the target's.
  for (const std::size_t length : {248u, 255u}) {
    for (const bool existing : {false, true}) {
      SCOPED_TRACE(std::to_string(length) + (existing ? " bytes, replaced" : " bytes, new"));
      TempDir dir;
      const std::string name(length, 'n');
      if (existing)
        dir.Write(name, "old");
      // Both passes save to the same name, so the second replaces what the first wrote. The
      // different texts show that each save took effect.
      for (const bool unnamed : {true, false}) {
        FaultyFileOps ops;
        ops.noUnnamedTemporaries = !unnamed;
        EXPECT_EQ(Save(dir / name, {unnamed ? "unnamed" : "named"}, ops), "");
        EXPECT_EQ(ReadAll(dir / name), unnamed ? "unnamed\r\n" : "named\r\n");
      }
      EXPECT_EQ(dir.Listing(), name + ";");
    }
  }
}

TEST(FileWriter, WritesStraightIntoADevice) {
  struct Case {
    unsigned minor;
    const char *message;
  } const cases[] = {{3, ""}, {7, "Disk full"}};
  bool noDevice = false;
  for (const Case &c : cases) {
    for (const bool unprivileged : {false, true}) {
      TempDir dir;
      ::chmod(dir.path().c_str(), 0755); // reachable by an unprivileged user, but not writable
      // As root, the device is made inside `dir`, whose mode 0755 lets the unprivileged child open
      // the device but create nothing beside it. Otherwise this is the machine's own device and
      // `dir` stays empty.
      const fs::path device = MemoryDevice(dir, c.minor);
      if (device.empty()) {
        noDevice = true;
        continue;
      }
      SCOPED_TRACE(device.string() + (unprivileged ? " unprivileged" : ""));
      const std::string before = Identity(device);
      // Taken after the device was made, so it is "null;" or "full;" for root and empty otherwise.
      // A temporary file left beside the device would change it.
      const std::string listing = dir.Listing();
      EXPECT_EQ(RunInChild([&] { return SaveMany(device); }, unprivileged), c.message);
      EXPECT_EQ(Identity(device), before);
      EXPECT_EQ(dir.Listing(), listing);
    }
  }
  if (noDevice)
    GTEST_SKIP() << "no writable device like /dev/null or /dev/full here: its cases were left out";
}

/// Reads everything that arrives on a FIFO or a local socket, in a thread of
/// its own that gives up once told to stop, when no writer came.
class Receiver {
public:
  enum Kind { kFifo, kSocket };

  // Any step that fails returns before the thread is started, and ready() then says false. Once
  // the constructor is done with a thread running, a writer can open the FIFO or connect to the
  // socket without further waiting.
  Receiver(Kind kind, const fs::path &path) {
    if (kind == kFifo) {
      // Opened without waiting for a writer; poll() reports the writer's
      // data, and its hang-up once it came and went.
      if (::mkfifo(path.c_str(), 0600) != 0 || (fd_ = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)) < 0)
        return;
      thread_ = std::thread([this] { ReadUntilHangUp(fd_); });
      return;
    }
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The path must leave room for a closing NUL in sun_path. The copy below writes none; it is
    // there because `address` starts out zeroed.
    if (fd_ < 0 || path.string().size() >= sizeof address.sun_path)
      return;
    path.string().copy(address.sun_path, sizeof address.sun_path - 1);
    // Listening starts before the thread does, so a writer that connects early waits in the queue
    // of one until accept4() takes it.
    if (::bind(fd_, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0 || ::listen(fd_, 1) != 0)
      return;
    thread_ = std::thread([this] {
      if (!WaitFor(fd_))
        return;
      // The flags are given again because on Linux an accepted connection does not inherit them.
      // Without SOCK_NONBLOCK a read could block and miss `stop_`.
      const int connection = ::accept4(fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (connection >= 0) {
        ReadUntilHangUp(connection);
        ::close(connection);
      }
    });
  }
  // Destroying a std::thread that is still joinable ends the program, so a test that left early
  // has its thread joined here. The descriptor is closed after that, when the thread no longer
  // uses it.
  ~Receiver() {
    if (thread_.joinable())
      Received();
    if (fd_ >= 0)
      ::close(fd_);
  }

  // True from a successful construction until Received() joins the thread.
  bool ready() const { return thread_.joinable(); }

  /// Everything received until the writer closed its end, or until now when no writer came.
  std::string Received() {
    // To be called once: join() throws on a thread already joined. `bytes_` is read after the
    // join, so it needs no lock.
    stop_ = true;
    thread_.join();
    return bytes_;
  }

private:
  /// Whether `fd` has something to read or has hung up, waiting until told to stop.
  bool WaitFor(int fd) {
    for (;;) {
      pollfd entry{fd, POLLIN, 0};
      // Data comes before the order to stop: `stop_` is looked at only when 20 ms passed with
      // nothing to read. What the writer left in the FIFO or socket is therefore still drained
      // after Received() was called. A hang-up counts as ready too, and the read then finds the
      // end.
      if (::poll(&entry, 1, 20) > 0)
        return true;
      if (stop_)
        return false;
    }
  }

  void ReadUntilHangUp(int fd) {
    char buffer[65536];
    while (WaitFor(fd)) {
      const ssize_t n = ::read(fd, buffer, sizeof buffer);
      // 0 is the end of the stream. EAGAIN and EINTR mean that nothing was read this time, so the
      // loop polls again; other errors end the reading and leave `bytes_` short, which the test
      // notices.
      if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR))
        return;
      if (n > 0)
        bytes_.append(buffer, static_cast<std::size_t>(n));
    }
  }

  int fd_ = -1;
  // Set by the test's thread and read by the receiving one, hence atomic.
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::string bytes_;
};

TEST(FileWriter, WritesStraightIntoAFifoOrASocket) {
  for (const Receiver::Kind kind : {Receiver::kFifo, Receiver::kSocket}) {
    SCOPED_TRACE(kind == Receiver::kFifo ? "FIFO" : "socket");
    TempDir dir;
    const auto path = dir / "out";
    Receiver receiver(kind, path);
    ASSERT_TRUE(receiver.ready());
    // Taken once the receiver has made the FIFO or socket. The same inode afterwards shows that
    // the writer wrote into it and did not rename a regular file over it.
    const std::string before = Identity(path);
    FaultyFileOps ops;
    std::string expected;
    for (int i = 0; i < 10000; ++i)
      expected += "SOME CITY,ST, 40.815,-73.045\r\n";
    EXPECT_EQ(SaveMany(path, ops), "");
    const std::string received = receiver.Received();
    EXPECT_EQ(received.size(), expected.size());
    // Compared inside EXPECT_TRUE so that a mismatch does not print 300,000 bytes; the sizes
    // checked before give a first hint.
    EXPECT_TRUE(received == expected);
    EXPECT_EQ(Identity(path), before);
    EXPECT_EQ(dir.Listing(), "out;");
    EXPECT_EQ(ops.openCount, ops.closeCount);
  }
}

TEST(FileWriter, WritesIntoWhatADescriptorLinkLeadsTo) {
  // /dev/stdout is a link to /proc/self/fd/1, whose text ("pipe:[…]") is no path.
  int ends[2];
  ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
  TempDir dir;
  // The number is that of the pipe's write end in this process, so the saves must run here and not
  // in a child that closed it.
  const std::string descriptor = "/proc/self/fd/" + std::to_string(ends[1]);
  fs::create_symlink(descriptor, dir / "stdout");
  // Both saves fit into the pipe's buffer, 7 and 8 bytes, so one thread can write them first and
  // read them later. The second one works only if the first left the test's own descriptor open.
  EXPECT_EQ(Save(descriptor, {"first"}), "");
  EXPECT_EQ(Save(dir / "stdout", {"second"}), "");
  ::close(ends[1]);
  std::string received;
  char buffer[256];
  ssize_t n;
  // Reading ends at end of file, which comes because `ends[1]` was closed first; with a write end
  // still open the last read would block.
  while ((n = ::read(ends[0], buffer, sizeof buffer)) > 0)
    received.append(buffer, static_cast<std::size_t>(n));
  ::close(ends[0]);
  EXPECT_EQ(received, "first\r\nsecond\r\n");
  EXPECT_TRUE(fs::is_symlink(dir / "stdout"));
  EXPECT_EQ(dir.Listing(), "stdout;");
}

TEST(FileWriter, WritesInPlaceWhereTheFolderAllowsNoTemporary) {
  TempDir dir;
  ::chmod(dir.path().c_str(), 0755);
  const auto folder = dir / "read-only";
  fs::create_directory(folder);
  for (const char *name : {"out.txt", "kept.txt"}) {
    // The old content is longer than "new" and CR LF, so an in-place write that did not cut the
    // file would leave a tail behind.
    dir.Write((fs::path("read-only") / name).string(), "old content, longer than the new");
    ::chmod((folder / name).c_str(), 0666);
  }
  ::chmod(folder.c_str(), 0555);
  // Root may create files in a folder of mode 0555, so the saves run without privileges. The mode
  // is set back afterwards to let TempDir remove the folder's entries.
  const std::string result = RunInChild(
      [&] {
        std::string results = Save(folder / "out.txt") + ";";
        {
          // Destroyed without Close. kept.txt must stay as it was, which means that the writer
          // does not empty a file it will write in place before there is something to write.
          FileWriter abandoned(folder / "kept.txt");
          abandoned.WriteLine("never written");
        }
        return results + Save(folder / "new.txt") + ";";
      },
      /*unprivileged=*/true);
  ::chmod(folder.c_str(), 0755);
  // An empty message for out.txt, then the refusal of new.txt: a file that does not exist cannot
  // be written in place, and the folder takes no new one.
  EXPECT_EQ(result, ";File access denied;");
  EXPECT_EQ(ReadAll(folder / "out.txt"), "new\r\n");
  EXPECT_EQ(ModeOf(folder / "out.txt"), "0666");
  EXPECT_EQ(ReadAll(folder / "kept.txt"), "old content, longer than the new");
  EXPECT_EQ(TempDir::ListingOf(folder), "kept.txt;out.txt;");
}

/// A child process that runs `work` with a pipe to the parent: `report`
/// tells the parent one byte, `await` waits for one from it. The child's
/// exit status is 0 when `work` returned true.
struct Talker {
  // Stays -1 when a pipe or the fork failed.
  pid_t pid = -1;
  int toParent[2] = {-1, -1};
  int toChild[2] = {-1, -1};

  // In the child, `work` runs inside this constructor, which does not return there. _exit() skips
  // destructors, so the child's copy of a TempDir does not remove the folder that the parent still
  // uses.
  explicit Talker(const std::function<bool(const Talker &)> &work) {
    if (::pipe(toParent) != 0 || ::pipe(toChild) != 0)
      return;
    pid = ::fork();
    if (pid == 0)
      ::_exit(work(*this) ? 0 : 1);
  }
  void Report() const { (void)!::write(toParent[1], "x", 1); }
  void Await() const {
    char byte;
    while (::read(toChild[0], &byte, 1) < 0 && errno == EINTR) {
    }
  }
  /// In the parent: waits for the child's report, with a limit; false when none came.
  bool Heard() const {
    // Waits up to 20,000 ms, so a child that hangs or dies early fails the test rather than
    // blocking it.
    pollfd ready{toParent[0], POLLIN, 0};
    char byte;
    return ::poll(&ready, 1, 20000) == 1 && ::read(toParent[0], &byte, 1) == 1;
  }
  void Tell() const { (void)!::write(toChild[1], "x", 1); }
  bool Succeeded() const {
    // Reaps the child, so it is called once for each Talker. A child ended by a signal counts as
    // failed.
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }
};

TEST(FileWriter, WritersInPlaceTakeTurns) {
  // Two saves of one file in a folder where neither may create a file, so
  // that both write into it: the second waits until the first has closed
  // it, and the file is the second one's whole, not the first one's bytes
  // followed by the other's tail.
  TempDir dir;
  ::chmod(dir.path().c_str(), 0755);
  const auto folder = dir / "read-only";
  fs::create_directory(folder);
  const auto target = folder / "cities.txt";
  dir.Write("read-only/cities.txt", "old\r\n");
  ::chmod(target.c_str(), 0666);
  ::chmod(folder.c_str(), 0555);
  // The first writer writes this twice, 2 × 1,048,576 = 2,097,152 bytes, exactly the length of
  // `second`. The size cannot tell the two results apart; the letters do.
  const std::string first(1 << 20, 'a');
  const std::string second(2 << 20, 'b');
  const std::string result = RunInChild(
      [&] {
        const Talker early([&](const Talker &me) {
          FileWriter writer(target);
          writer.Write(first); // written through: more than the writer holds
          // Reported after the first half was written, so the file is already held when the second
          // writer starts.
          me.Report();
          me.Await();
          writer.Write(first);
          writer.Close();
          return true;
        });
        if (!early.Heard())
          return "<first writer did not start>"s;
        const Talker late([&](const Talker &me) {
          // Reported before the writer is made, because from there on this child may wait for the
          // first one. A report after it would come only once the first was done, and the first is
          // waiting for Tell().
          me.Report();
          FileWriter writer(target);
          writer.Write(second);
          writer.Close();
          return true;
        });
        if (!late.Heard())
          return "<second writer did not start>"s;
        ::usleep(200000); // time enough for the second writer to write, were it not waiting
        early.Tell();
        return std::string(early.Succeeded() ? "" : "<first failed>") + (late.Succeeded() ? "" : "<second failed>");
      },
      /*unprivileged=*/true);
  ::chmod(folder.c_str(), 0755);
  EXPECT_EQ(result, "");
  // All of it must be 'b': an 'a' anywhere would mean that the two writes had mixed or run in the
  // wrong order.
  EXPECT_TRUE(Holds(target, second));
  EXPECT_EQ(TempDir::ListingOf(folder), "cities.txt;");
}

TEST(FileWriter, AWriterInPlaceRefusesAFileHeldTooLong) {
  TempDir dir;
  ::chmod(dir.path().c_str(), 0755);
  const auto folder = dir / "read-only";
  fs::create_directory(folder);
  const auto target = folder / "cities.txt";
  dir.Write("read-only/cities.txt", "old\r\n");
  ::chmod(target.c_str(), 0666);
  ::chmod(folder.c_str(), 0555);
  const Talker holder([&](const Talker &me) {
    // Opening for reading is enough, as flock() does not ask for write access. The lock lasts
    // until this child exits and its descriptor is closed.
    const int fd = ::open(target.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0 || ::flock(fd, LOCK_EX) != 0)
      return false;
    // Sent with the lock already held, so Heard() in the parent guarantees that the writer below
    // meets it.
    me.Report();
    me.Await();
    return true;
  });
  ASSERT_TRUE(holder.Heard());
  const std::string result = RunInChild(
      [&] {
        return testing::FileErrorMessageOf([&] {
          // A limit of 200 ms in place of the default keeps the test short. The holder is released
          // only after the result is in, so the lock outlasts the whole attempt.
          FileWriter writer(target, SystemFileOps(), std::chrono::milliseconds(200));
          writer.WriteLine("new");
          writer.Close();
        });
      },
      /*unprivileged=*/true);
  holder.Tell();
  EXPECT_TRUE(holder.Succeeded());
  ::chmod(folder.c_str(), 0755);
  EXPECT_EQ(result, "I/O error 32");
  // The refused writer has not emptied the file while it waited for its turn.
  EXPECT_EQ(ReadAll(target), "old\r\n");
}

TEST(FileWriter, WritesInPlaceIntoAFileMountedOverAnother) {
  if (!RunningAsRoot())
    GTEST_SKIP() << "mounting needs root";
  TempDir dir;
  const auto source = dir.Write("source.txt", "old content of the mounted file");
  const auto target = dir.Write("target.txt", "under the mount");
  // Making the mounts private first keeps the bind mount from spreading to the namespace of the
  // parent.
  const std::string result = RunInChild([&] {
    // A mount namespace of the child's own, gone with it.
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount(source.c_str(), target.c_str(), nullptr, MS_BIND, nullptr) != 0)
      return "<no mount>"s;
    // A mount point cannot be replaced by a rename, so the content has to go into the mounted
    // file. It is read back here because the mount exists only in this child.
    const std::string message = Save(target);
    return message.empty() ? ReadAll(target) : message;
  });
  if (result == "<no mount>")
    GTEST_SKIP() << "no mount namespace here";
  EXPECT_EQ(result, "new\r\n");
  // Outside the child the new content is in the source of the mount, and the file that was covered
  // by it is untouched.
  EXPECT_EQ(ReadAll(source), "new\r\n");
  EXPECT_EQ(ReadAll(target), "under the mount");
  EXPECT_EQ(dir.Listing(), "source.txt;target.txt;");
}

TEST(FileWriter, FollowsSymbolicLinks) {
  struct Case {
    const char *name;
    std::vector<std::pair<const char *, const char *>> links; // link, text ("/" first: inside the folder)
    const char *target;
    const char *message;
    // Null where the save is to fail; real.txt in the main folder is then checked to be unchanged.
    const char *written; // the file that gets the lines
    const char *listing; // of the folder, then of its subfolder
    const char *subListing;
  } const cases[] = {
      {"link to a file", {{"link.txt", "real.txt"}}, "link.txt", "", "real.txt", "link.txt;real.txt;sub;", "real.txt;"},
      {"absolute link", {{"link.txt", "/real.txt"}}, "link.txt", "", "real.txt", "link.txt;real.txt;sub;", "real.txt;"},
      {"chain of links",
       {{"a.txt", "b.txt"}, {"b.txt", "sub/real.txt"}},
       "a.txt",
       "",
       "sub/real.txt",
       "a.txt;b.txt;real.txt;sub;",
       "real.txt;"},
      {"link from a subfolder",
       {{"sub/link.txt", "../real.txt"}},
       "sub/link.txt",
       "",
       "real.txt",
       "real.txt;sub;",
       "link.txt;real.txt;"},
      {"dangling link",
       {{"link.txt", "made.txt"}},
       "link.txt",
       "",
       "made.txt",
       "link.txt;made.txt;real.txt;sub;",
       "real.txt;"},
      {"dangling link into a subfolder",
       {{"link.txt", "sub/made.txt"}},
       "link.txt",
       "",
       "sub/made.txt",
       "link.txt;real.txt;sub;",
       "made.txt;real.txt;"},
      {"dangling link into a missing folder",
       {{"link.txt", "nowhere/made.txt"}},
       "link.txt",
       "Invalid filename",
       nullptr,
       "link.txt;real.txt;sub;",
       "real.txt;"},
      {"link loop",
       {{"a.txt", "b.txt"}, {"b.txt", "a.txt"}},
       "a.txt",
       "I/O error 40",
       nullptr,
       "a.txt;b.txt;real.txt;sub;",
       "real.txt;"},
      {"link to itself", {{"a.txt", "a.txt"}}, "a.txt", "I/O error 40", nullptr, "a.txt;real.txt;sub;", "real.txt;"},
      {"link to a folder", {{"link", "sub"}}, "link", "File access denied", nullptr, "link;real.txt;sub;", "real.txt;"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    dir.Write("real.txt", "old");
    fs::create_directory(dir / "sub");
    // A file of the same name in both folders shows where a relative link is resolved from:
    // "../real.txt" in sub/link.txt must reach the upper real.txt.
    dir.Write("sub/real.txt", "old");
    for (const auto &[link, text] : c.links)
      fs::create_symlink(text[0] == '/' ? fs::path(dir.path().string() + text) : fs::path(text), dir / link);
    // A loop gives Linux's ELOOP, number 40. A link to a missing file is no error as long as the
    // folder it leads to exists: the file is then created there.
    EXPECT_EQ(Save(dir / c.target), c.message);
    if (c.written != nullptr) {
      EXPECT_EQ(ReadAll(dir / c.written), "new\r\n");
    } else {
      EXPECT_EQ(ReadAll(dir / "real.txt"), "old");
    }
    // Links must survive the save: the file at the end of the chain is replaced, and not the link
    // that was named.
    for (const auto &[link, text] : c.links)
      EXPECT_TRUE(fs::is_symlink(dir / link)) << link;
    EXPECT_EQ(dir.Listing(), c.listing);
    EXPECT_EQ(TempDir::ListingOf(dir / "sub"), c.subListing);
  }
}

TEST(FileWriter, AFolderSwappedForALinkAfterItWasExaminedIsNotFollowed) {
  // Between the writer's look at the path and its first file call, the
  // target's folder is moved away and a link to another folder put in its
  // place: the save still goes into the folder that was examined.
  for (const bool unnamed : {true, false}) {
    SCOPED_TRACE(unnamed ? "unnamed temporary" : "named temporary");
    TempDir dir;
    fs::create_directories(dir / "shared" / "sub");
    dir.Write("shared/sub/out.txt", "old\r\n");
    fs::create_directory(dir / "secret");
    dir.Write("secret/out.txt", "secret\r\n");
    FaultyFileOps ops;
    ops.noUnnamedTemporaries = !unnamed;
    ops.beforeTemporary = [&] {
      // The hook can run twice in one save: OpenTemporary calls it, fails where unnamed files are
      // switched off, and MakeTemporary calls it again. The swap must happen once, as a second
      // rename would move the link itself.
      if (fs::is_symlink(dir / "shared" / "sub"))
        return;
      fs::rename(dir / "shared" / "sub", dir / "shared" / "moved");
      fs::create_directory_symlink(dir / "secret", dir / "shared" / "sub");
    };
    // By the time of the first file call this path leads to secret/out.txt. A writer that resolved
    // it again would overwrite that file.
    EXPECT_EQ(Save(dir / "shared" / "sub" / "out.txt", {"new"}, ops), "");
    EXPECT_EQ(ReadAll(dir / "secret" / "out.txt"), "secret\r\n");
    EXPECT_EQ(TempDir::ListingOf(dir / "secret"), "out.txt;");
    EXPECT_EQ(ReadAll(dir / "shared" / "moved" / "out.txt"), "new\r\n");
    EXPECT_EQ(TempDir::ListingOf(dir / "shared" / "moved"), "out.txt;");
  }
}

TEST(FileWriter, RefusesLinksThatTheKernelWouldNotFollowForThisUser) {
  if (!RunningAsRoot())
    GTEST_SKIP() << "giving a link to another user needs root";
  struct Case {
    const char *name;
    // The rule applies where the folder is both sticky and writable by everyone, as 01777 is: 0777
    // lacks the sticky bit and 01775 the write permission for others. There a link is followed if
    // it belongs to the user who follows it or to the owner of the folder.
    mode_t folderMode;
    bool folderOfOther;
    bool linkOfOther;
    bool throughSecondLink; // the planted link is the second of a chain
    bool refused;
    bool toFolder = false; // the planted link leads to the secret's folder, and the save goes through it
  } const cases[] = {
      {"another user's link in a shared sticky folder", 01777, false, true, false, true},
      {"another user's link second in a chain", 01777, false, true, true, true},
      {"own link in a shared sticky folder", 01777, false, false, false, false},
      {"the folder owner's link", 01777, true, true, false, false},
      {"a shared folder that is not sticky", 0777, false, true, false, false},
      {"a sticky folder that is not shared", 01775, false, true, false, false},
      {"another user's link to a folder, in the middle of the path", 01777, false, true, false, true, true},
      {"another user's link to a folder, second in a chain", 01777, false, true, true, true, true},
      {"own link to a folder, in the middle of the path", 01777, false, false, false, false, true},
  };
  const auto other = UnprivilegedUser();
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const auto secret = dir.Write("secret", "root only");
    ::chmod(secret.c_str(), 0600);
    const auto shared = dir / "shared";
    fs::create_directory(shared);
    // Set by chmod() because the umask would cut the mode of a folder just created.
    ASSERT_EQ(::chmod(shared.c_str(), c.folderMode), 0);
    if (c.folderOfOther) {
      ASSERT_EQ(::chown(shared.c_str(), other.uid, other.gid), 0);
    }
    const auto planted = shared / (c.throughSecondLink ? "planted.txt" : "report.txt");
    // For `toFolder` the link leads to `dir`, so that "shared/report.txt/secret" reaches the same
    // secret file through a link in the middle of the path.
    fs::create_symlink(c.toFolder ? dir.path() : secret, planted);
    if (c.linkOfOther) {
      // lchown() changes the link itself; chown() would follow it and give away the secret.
      ASSERT_EQ(::lchown(planted.c_str(), other.uid, other.gid), 0);
    }
    // The first link is root's own and may be followed. A refusal therefore shows that the later
    // links of a chain are examined as well.
    if (c.throughSecondLink)
      fs::create_symlink("planted.txt", shared / "report.txt");
    const std::string secretBefore = Identity(secret);

    EXPECT_EQ(Save(c.toFolder ? shared / "report.txt" / "secret" : shared / "report.txt"),
              c.refused ? "File access denied" : "");
    EXPECT_EQ(ReadAll(secret), c.refused ? "root only" : "new\r\n");
    // Compared only after a refusal, since a save that goes through replaces the file and so
    // changes its inode.
    if (c.refused) {
      EXPECT_EQ(Identity(secret), secretBefore);
    }
    EXPECT_TRUE(fs::is_symlink(planted));
    EXPECT_EQ(TempDir::ListingOf(shared), c.throughSecondLink ? "planted.txt;report.txt;" : "report.txt;");
  }
}

TEST(FileWriter, ModesOfNewAndReplacedFiles) {
  struct Case {
    const char *name;
    mode_t old; // 0: no old file
    // A new file gets 0666 without the bits of the umask: 027 leaves 0640. A replaced file takes
    // its old mode whatever the umask, less setuid and setgid: 06777 becomes 0777.
    mode_t umask;
    const char *mode;
  } const cases[] = {
      {"new file", 0, 022, "0644"},
      {"new file, private umask", 0, 077, "0600"},
      {"new file, group umask", 0, 027, "0640"},
      {"replaced file keeps its mode", 0640, 077, "0640"},
      {"read-only file", 0444, 022, "0444"},
      {"setuid bit dropped", 04755, 022, "0755"},
      {"setgid bit dropped", 02750, 022, "0750"},
      {"both dropped", 06777, 0, "0777"},
  };
  for (const Case &c : cases) {
    for (const bool unnamed : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (unnamed ? ", unnamed temporary" : ", named temporary"));
      TempDir dir;
      const auto target = dir / "out.txt";
      if (c.old != 0) {
        dir.Write("out.txt", "old");
        ASSERT_EQ(::chmod(target.c_str(), c.old), 0);
      }
      // The umask belongs to the whole process, so it is changed in a child and the other tests
      // keep theirs.
      const std::string mode = RunInChild([&] {
        ::umask(c.umask); // the child's own
        FaultyFileOps ops;
        ops.noUnnamedTemporaries = !unnamed;
        const std::string message = Save(target, {"new"}, ops);
        return message.empty() ? ModeOf(target) : message;
      });
      EXPECT_EQ(mode, c.mode);
      EXPECT_EQ(ReadAll(target), "new\r\n");
      EXPECT_EQ(dir.Listing(), "out.txt;");
    }
  }
}

TEST(FileWriter, RootKeepsTheOwnerAndGroupOfAFileItReplaces) {
  if (!RunningAsRoot())
    GTEST_SKIP() << "only root gives files to other users";
  const auto other = UnprivilegedUser();
  for (const bool unnamed : {true, false}) {
    SCOPED_TRACE(unnamed ? "unnamed temporary" : "named temporary");
    TempDir dir;
    const auto target = dir.Write("out.txt", "old");
    ASSERT_EQ(::chown(target.c_str(), other.uid, other.gid), 0);
    ASSERT_EQ(::chmod(target.c_str(), 0640), 0);
    FaultyFileOps ops;
    ops.noUnnamedTemporaries = !unnamed;
    EXPECT_EQ(Save(target, {"new"}, ops), "");
    struct stat info {};
    ASSERT_EQ(::stat(target.c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, other.uid);
    EXPECT_EQ(info.st_gid, other.gid);
    // The mode is checked along with the owner, because the replacement has to be given both.
    EXPECT_EQ(info.st_mode & 07777, 0640u);
    EXPECT_EQ(ReadAll(target), "new\r\n");
    // A new file is root's own.
    EXPECT_EQ(Save(dir / "new.txt"), "");
    // No old file was there to take an owner from, so the file stays with the user who wrote it.
    ASSERT_EQ(::stat((dir / "new.txt").c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, 0u);
  }
}

} // namespace
} // namespace zetrovan
