// Tests of line reading and writing, the field splitter and the error messages.
#include <algorithm>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "support/expectfileerror.h"
#include "support/faultyfileops.h"
#include "support/tempdir.h"
#include "textio/fields.h"
#include "textio/fileerror.h"
#include "textio/filewriter.h"
#include "textio/linereader.h"

namespace zetrovan {
namespace {

using testing::FaultyFileOps;
using testing::ReadAll;
using testing::TempDir;

/// Every line `reader` has left.
std::vector<std::string> LinesOf(LineReader &reader) {
  std::vector<std::string> lines;
  std::string_view line;
  // The reader hands out views. Each one is copied into a string of its own here, so the result
  // can outlive the reader.
  while (reader.ReadLine(line))
    lines.emplace_back(line);
  return lines;
}

// A FileError from opening or reading passes straight through to the caller, which the failure
// tests rely on; Close is then skipped and the reader's destructor has to release the file.
std::vector<std::string> ReadLines(const std::filesystem::path &file, FileOps &ops = SystemFileOps()) {
  LineReader reader(file, ops);
  const std::vector<std::string> lines = LinesOf(reader);
  // LinesOf stops at the first false from ReadLine. This holds the reader to reporting the end
  // then, also where a Ctrl-Z cut the text short of the file's last byte.
  EXPECT_TRUE(reader.AtEnd());
  reader.Close();
  return lines;
}

using namespace std::string_literals;

TEST(LineReader, SplitsBytesIntoLines) {
  // The literals are split after \x1a and \xbf because a hex escape takes in every hex digit that
  // follows: "\x1acd" would be a single escape. The s suffix keeps the bytes after a NUL, which a
  // plain literal would lose on its way into a std::string.
  struct Case {
    std::string name, bytes;
    std::vector<std::string> lines;
  } const cases[] = {
      {"empty file", "", {}},
      {"crlf lines", "a\r\nb\r\n", {"a", "b"}},
      {"lf lines", "a\nb\n", {"a", "b"}},
      {"unterminated last line", "a\r\nb", {"a", "b"}},
      {"empty lines kept", "\r\n\r\nx\r\n", {"", "", "x"}},
      {"lone cr dropped", "a\rb\r\nc", {"ab", "c"}},
      {"cr only file is one line", "a\rb\rc\r", {"abc"}},
      {"cr before crlf", "a\r\r\nb", {"a", "b"}},
      {"ctrl-z cuts the line",
       "ab\x1a"
       "cd\r\nef\r\n",
       {"ab"}},
      {"ctrl-z at line start", "ab\r\n\x1a\r\nef", {"ab"}},
      {"ctrl-z first",
       "\x1a"
       "abc",
       {}},
      {"nul belongs to the line", "a\0b\r\n"s, {"a\0b"s}},
      {"byte order mark is text",
       "\xef\xbb\xbf"
       "a\r\n",
       {"\xef\xbb\xbf"
        "a"}},
      {"high bytes", "\xc9t\xe9\r\n", {"\xc9t\xe9"}},
  };
  TempDir dir;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ReadLines(dir.Write("f.txt", c.bytes)), c.lines);
  }
}

TEST(LineReader, LinesLongerThanTheReadBlock) {
  // Lines up to the limit that start inside one read block and end in the
  // next, one with the CR of a CR LF on one side of a block boundary and the
  // LF on the other.
  TempDir dir;
  const std::string longest(kMaxLineBytes, 'x');
  // The first line has 1,048,575 bytes, so its CR is the last byte of the first mebibyte and its
  // LF the first byte of the next. The third line counts limit - 2 bytes plus CR and z, exactly
  // the limit, and comes out one byte shorter once the CR is dropped. The fourth reaches the limit
  // with its CR.
  const std::string bytes = std::string((1 << 20) - 1, 'y') + "\r\n" + longest + "\n" + longest.substr(2) + "\rz\n" +
                            longest.substr(1) + "\r\n" + longest;
  const auto lines = ReadLines(dir.Write("big.txt", bytes));
  // An assertion that ends the test, since the checks below index five lines and would run past a
  // shorter vector.
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[0], std::string((1 << 20) - 1, 'y'));
  EXPECT_EQ(lines[1], longest);
  EXPECT_EQ(lines[2], longest.substr(2) + "z");
  EXPECT_EQ(lines[3], longest.substr(1));
  EXPECT_EQ(lines[4], longest);
}

TEST(LineReader, LinesOverTheLimitAreReadAsEmptyLines) {
  // The raw bytes of a line count, its CRs included and its LF not; a Ctrl-Z
  // or the end of the text ends the count as it ends the line.
  const std::string x(kMaxLineBytes, 'x');
  // The count is of raw bytes, not of what is left after the CRs go. In "a lone CR counts", limit
  // - 1 bytes plus CR and z make limit + 1, so the line reads as empty although only limit bytes
  // of text would remain. In "several over, in a row" the first two empty lines are overlong ones
  // and the third is truly empty.
  struct Case {
    std::string name, bytes;
    std::vector<std::string> lines;
  } const cases[] = {
      {"at the limit", "a\n" + x + "\nb", {"a", x, "b"}},
      {"one byte over", "a\n" + x + "x\nb", {"a", "", "b"}},
      {"the CR of CR LF counts", "a\r\n" + x + "\r\nb\r\n", {"a", "", "b"}},
      {"CR LF within the limit", x.substr(1) + "\r\nb", {x.substr(1), "b"}},
      {"a lone CR counts", x.substr(1) + "\rz\nb", {"", "b"}},
      {"only CRs", std::string(kMaxLineBytes + 1, '\r') + "\nb", {"", "b"}},
      {"last line at the limit", "a\n" + x, {"a", x}},
      {"last line over", "a\n" + x + "x", {"a", ""}},
      {"ctrl-z after the limit",
       x + "\x1a"
           "tail",
       {x}},
      {"ctrl-z one byte over",
       x + "x\x1a"
           "tail",
       {""}},
      {"several over, in a row", x + "x\n" + x + x + "\n\nc", {"", "", "", "c"}},
  };
  TempDir dir;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const auto lines = ReadLines(dir.Write("f.txt", c.bytes));
    // The loop below uses one index for both vectors, so a difference in length has to end the
    // test here.
    ASSERT_EQ(lines.size(), c.lines.size());
    for (std::size_t i = 0; i < lines.size(); ++i) {
      SCOPED_TRACE(i);
      // Compared by hand rather than with EXPECT_EQ, so that a failure prints two sizes instead of
      // the full text of lines as long as the limit.
      EXPECT_TRUE(lines[i] == c.lines[i]) << lines[i].size() << " bytes, expected " << c.lines[i].size();
    }
  }
}

/// Writes all of `bytes` to `fd`; false when a write fails.
bool WriteAll(int fd, std::string_view bytes) {
  // A write to a pipe may take only part of the bytes, so what was taken is cut off the front and
  // the rest is tried again.
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n <= 0)
      return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

/// The peak resident memory of this process so far, in bytes.
std::size_t PeakMemory() {
  struct rusage usage {};
  ::getrusage(RUSAGE_SELF, &usage);
  // Linux gives ru_maxrss in kibibytes. It is a high-water mark that never falls, so a test can
  // only compare two readings and bound the growth between them.
  return static_cast<std::size_t>(usage.ru_maxrss) * 1024;
}

TEST(LineReader, ALineOf100MegabytesIsReadAsAnEmptyLine) {
  // NUL bytes, as from a device of zeros, with a lone CR among them, through a
  // pipe; then one more line. The long line is dropped as it is read, never
  // held: the peak memory stays far below its size.
  int pipeEnds[2];
  // Checked before the thread starts: leaving the test with an unjoined std::thread would
  // terminate the process.
  ASSERT_EQ(::pipe(pipeEnds), 0);
  constexpr std::size_t kLineBytes = 100u << 20;
  std::thread writer([&] {
    std::string zeros(1 << 16, '\0');
    bool ok = true;
    for (std::size_t written = 0; ok && written < kLineBytes; written += zeros.size()) {
      // The counter moves in steps of 65,536, and half the line, 52,428,800 bytes, is 800 such
      // steps, so the comparison is met exactly once. Every other block gets its NUL back.
      zeros[0] = written == kLineBytes / 2 ? '\r' : '\0';
      ok = WriteAll(pipeEnds[1], zeros);
    }
    // The CR LF ends the long line and "next" is left unterminated. Only the close that follows
    // gives the reader its end of file; without it the read would wait forever.
    if (ok)
      WriteAll(pipeEnds[1], "\r\nnext");
    ::close(pipeEnds[1]);
  });
  const std::size_t peakBefore = PeakMemory();
  std::vector<std::string> lines;
  {
    LineReader reader(pipeEnds[0], "(standard input)");
    lines = LinesOf(reader);
  }
  // Joined before the read end is closed, because a write to a pipe that has no reader left raises
  // SIGPIPE.
  writer.join();
  ::close(pipeEnds[0]);
  EXPECT_EQ(lines, (std::vector<std::string>{"", "next"}));
  // Holding the line would take at least 100 MiB, twice the 50 MiB of growth allowed here, which
  // leaves ample room for the reader's buffers and the writer's 64 KiB block.
  EXPECT_LT(PeakMemory(), peakBefore + kLineBytes / 2);
}

// The directory iterator holds a descriptor of its own while it counts. Each call includes it
// alike, so two results can be compared, but one alone is one too high. Needs Linux's /proc.
std::size_t OpenDescriptors() {
  std::size_t count = 0;
  for ([[maybe_unused]] const auto &entry : std::filesystem::directory_iterator("/proc/self/fd"))
    ++count;
  return count;
}

TEST(FileHandles, NoneLeftOpenAfterSuccessOrFailure) {
  TempDir dir;
  // Three mebibytes, so that one read of a block does not finish the file: the abandoned reader
  // and the failing one both stop partway through.
  const auto file = dir.Write("a.txt", std::string(3u << 20, 'a'));
  const std::size_t before = OpenDescriptors();
  ReadLines(file);
  EXPECT_THROW(LineReader(dir / "missing"), FileError);
  EXPECT_THROW(LineReader(dir.path()), FileError);
  {
    LineReader abandoned(file); // destroyed without Close
    std::string_view line;
    abandoned.ReadLine(line);
  }
  FaultyFileOps failingRead;
  // The first read succeeds and the second fails, so the exception leaves ReadLines before its
  // Close.
  failingRead.readsBeforeFailure = 1;
  EXPECT_THROW(ReadLines(file, failingRead), FileError);
  {
    FileWriter writer(dir / "out.txt");
    writer.WriteLine("x");
    writer.Close();
  }
  { FileWriter abandoned(dir / "never.txt"); }
  FaultyFileOps failingWrite;
  failingWrite.bytesBeforeFailure = 0;
  // The disk is full from the first byte, so the error has to come out of WriteLine or Close, and
  // the writer must still give up its descriptor.
  EXPECT_FILE_ERROR(
      {
        FileWriter writer(dir / "out.txt", failingWrite);
        writer.WriteLine("x");
        writer.Close();
      },
      "Disk full");
  EXPECT_EQ(OpenDescriptors(), before);
  // A writer destroyed without Close leaves no never.txt, and neither it nor the failed writer
  // leaves any other file behind. The out.txt listed was made by the writer that was closed
  // properly.
  EXPECT_EQ(dir.Listing(), "a.txt;out.txt;");
}

TEST(FileError, MessagesByNumber) {
  // Number 32 has no text of its own and shows the fallback, which puts the number in the message.
  const std::pair<int, const char *> cases[] = {
      {2, "File not found"},     {3, "Invalid filename"}, {4, "Too many open files"},
      {5, "File access denied"}, {101, "Disk full"},      {32, "I/O error 32"},
  };
  for (const auto &[code, message] : cases)
    EXPECT_EQ(FileErrorMessage(code), message);
  // EIO is 5, the code of "File access denied": an errno is no file error code.
  struct Case {
    int error;
    const char *message;
    int code;
  } const fromErrno[] = {
      {EIO, "I/O error 5", 0},
      {EMFILE, "Too many open files", kTooManyOpenFiles},
      {EDQUOT, "Disk full", kDiskFull},
      {EISDIR, "File access denied", kFileAccessDenied},
  };
  // An errno without a matching file error keeps its number in the message but gets code 0, so EIO
  // cannot be mistaken for code 5.
  for (const Case &c : fromErrno) {
    SCOPED_TRACE(c.message);
    const FileError error = FileError::FromErrno(c.error, "x");
    EXPECT_STREQ(error.what(), c.message);
    EXPECT_EQ(error.code(), c.code);
  }
}

TEST(FileError, DetailedMessagesSayWhatHappened) {
  TempDir dir;
  dir.Write("file", "x");
  // The errno alone does not settle the text: ENOENT means a missing file when the parent folder
  // exists, and a bad path when the folder itself is missing. That is why each case carries a
  // path.
  struct Case {
    int error;
    std::filesystem::path path;
    const char *program; // the window's texts
    const char *detailed;
  } const cases[] = {
      {ENOENT, dir / "missing.csv", "File not found", "File not found"},
      {ENOENT, dir / "no" / "out.txt", "Invalid filename", "No such folder"},
      {ENOTDIR, dir / "file" / "out.txt", "Invalid filename", "No such folder"},
      {EISDIR, dir.path(), "File access denied", "Is a folder"},
      {EACCES, dir / "file", "File access denied", "File access denied"},
      {ENOSPC, dir / "file", "Disk full", "Disk full"},
      {EIO, dir / "file", "I/O error 5", "I/O error 5 (Input/output error)"},
      {ELOOP, dir / "file", "I/O error 40", "I/O error 40 (Too many levels of symbolic links)"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.detailed);
    const FileError program = FileError::FromErrno(c.error, c.path);
    // The style is shared by the whole process. It is put back before the checks, so later tests
    // see the usual texts, and the detailed error must keep the text it was created with.
    SetFileMessageStyle(FileMessageStyle::kDetailed);
    const FileError detailed = FileError::FromErrno(c.error, c.path);
    SetFileMessageStyle(FileMessageStyle::kProgram);
    EXPECT_STREQ(program.what(), c.program);
    EXPECT_STREQ(detailed.what(), c.detailed);
    // The style changes only the wording; code that branches on the number sees the same value
    // either way.
    EXPECT_EQ(program.code(), detailed.code());
  }
  EXPECT_STREQ(FileError::InUse().what(), "I/O error 32");
  EXPECT_EQ(FileError::InUse().code(), kFileInUse);
}

TEST(LineReader, AFailedCloseOfAnInputIsNoFailure) {
  TempDir dir;
  const auto file = dir.Write("db.csv", "a\r\nb\r\n");
  for (const int error : {EINTR, EIO}) {
    SCOPED_TRACE(error);
    FaultyFileOps ops;
    ops.failing = FaultyFileOps::Call::kClose;
    ops.failingErrno = error;
    EXPECT_EQ(ReadLines(file, ops), (std::vector<std::string>{"a", "b"}));
    // Exactly one close, even after EINTR: Linux has already released the descriptor by then, and
    // a second close could hit a file that another thread has just opened under the same number.
    EXPECT_EQ(ops.closeCount, 1);
  }
}

TEST(LineReader, WaitsOnANonBlockingPipe) {
  // Standard input left non-blocking by the parent: a read finds nothing
  // yet (EAGAIN) and waits for the writer, which is slow.
  int pipe[2];
  ASSERT_EQ(::pipe2(pipe, O_NONBLOCK | O_CLOEXEC), 0);
  std::thread writer([&] {
    // The 20 ms pause before each line lets the reader drain the pipe and find it empty while the
    // write end is still open.
    for (int i = 0; i < 5; ++i) {
      ::usleep(20000);
      const std::string line = "line " + std::to_string(i) + "\r\n";
      EXPECT_EQ(::write(pipe[1], line.data(), line.size()), static_cast<ssize_t>(line.size()));
    }
    ::close(pipe[1]);
  });
  std::vector<std::string> lines;
  // The error is caught and kept as text, so that the thread is joined whatever happens; an
  // exception leaving the test here would destroy a joinable thread and terminate the process.
  const std::string error = testing::FileErrorMessageOf([&] {
    LineReader reader(pipe[0], "(standard input)");
    lines = LinesOf(reader);
  });
  writer.join();
  ::close(pipe[0]);
  EXPECT_EQ(error, "");
  EXPECT_EQ(lines, (std::vector<std::string>{"line 0", "line 1", "line 2", "line 3", "line 4"}));
}

TEST(FileOps, WritesWaitOnAFullNonBlockingPipe) {
  int pipe[2];
  ASSERT_EQ(::pipe2(pipe, O_NONBLOCK | O_CLOEXEC), 0);
  const std::string bytes(1 << 20, 'x'); // far more than a pipe holds
  std::string received;
  std::thread reader([&] {
    ::usleep(50000);
    char buffer[4096];
    for (;;) {
      const ssize_t n = ::read(pipe[0], buffer, sizeof buffer);
      if (n == 0)
        break;
      // This end is non-blocking too, so -1 usually just means that the pipe is empty for now, and
      // the loop tries again after a millisecond. Only 0, the write end being closed, ends it.
      if (n > 0)
        received.append(buffer, static_cast<std::size_t>(n));
      else
        ::usleep(1000);
    }
  });
  std::size_t done = 0;
  while (done < bytes.size()) {
    // Write may take only part, so the offset moves by what it returns. On a full pipe it has to
    // wait for the reader; returning the EAGAIN instead would end this loop early and fail the
    // count below.
    const ssize_t n = SystemFileOps().Write(pipe[1], bytes.data() + done, bytes.size() - done);
    if (n <= 0)
      break;
    done += static_cast<std::size_t>(n);
  }
  ::close(pipe[1]);
  // The write end is closed first, since the reading thread ends only on end of file and the join
  // would otherwise never return. Its text may be inspected only after the join.
  reader.join();
  ::close(pipe[0]);
  EXPECT_EQ(done, bytes.size());
  EXPECT_EQ(received.size(), bytes.size());
}

TEST(LineReader, ReportsOpenFailures) {
  TempDir dir;
  dir.Write("file", "x");
  // A path that runs through a regular file counts as a bad name, like one through a missing
  // folder. So does the name of 5000 bytes, far over the 255 that Linux file systems commonly
  // allow.
  struct Case {
    std::filesystem::path path;
    const char *message;
  } const cases[] = {
      {dir / "missing.csv", "File not found"},
      {dir / "no-folder" / "missing.csv", "Invalid filename"},
      {dir / "file" / "below-a-file.csv", "Invalid filename"},
      {dir.path(), "File access denied"},
      {dir / std::string(5000, 'n'), "Invalid filename"},
  };
  for (const Case &c : cases) {
    // Cut to 200 bytes so that the very long name does not flood the trace.
    SCOPED_TRACE(c.path.string().substr(0, 200));
    EXPECT_FILE_ERROR(LineReader reader(c.path), c.message);
  }
  EXPECT_NO_THROW(LineReader reader(dir / "file"));
}

TEST(LineReader, ReportsReadFailureAndClosesTheFile) {
  TempDir dir;
  const std::string block(1 << 20, 'a');
  const auto file = dir.Write("db.csv", block + "\r\n" + block + "\r\n" + block);
  FaultyFileOps ops;
  // The failure comes after the first read, with most of the text still unread. It has to surface
  // as an error and not pass for the end of a shorter file.
  ops.readsBeforeFailure = 1;
  EXPECT_FILE_ERROR(ReadLines(file, ops), "I/O error 5");
  EXPECT_EQ(ops.openCount, 1);
  EXPECT_EQ(ops.closeCount, 1);
}

TEST(OpenReadable, RefusesFoldersAndWhatOnlyRegularFilesRefuse) {
  TempDir dir;
  dir.Write("file", "12345");
  std::filesystem::create_directory(dir / "folder");
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  // Where only regular files are accepted, a FIFO is refused with EISDIR, the same errno as a
  // folder. A FIFO that is accepted reports size 0.
  struct Case {
    const char *name;
    ReadableFiles accepted;
    int error;
    std::uint64_t size;
  } const cases[] = {
      {"file", ReadableFiles::kAllButFolders, 0, 5},         {"file", ReadableFiles::kRegularOnly, 0, 5},
      {"folder", ReadableFiles::kAllButFolders, EISDIR, 0},  {"folder", ReadableFiles::kRegularOnly, EISDIR, 0},
      {"fifo", ReadableFiles::kAllButFolders, 0, 0},         {"fifo", ReadableFiles::kRegularOnly, EISDIR, 0},
      {"missing", ReadableFiles::kAllButFolders, ENOENT, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.name) + (c.accepted == ReadableFiles::kRegularOnly ? ", regular only" : ""));
    FaultyFileOps ops;
    // No case expects 99, so a call that leaves the size unset is noticed, also on refusal, where
    // 0 is expected.
    std::uint64_t size = 99;
    errno = 0;
    // Non-blocking, so that the FIFO opens without a writer.
    const int fd = OpenReadable(ops, dir / c.name, O_NONBLOCK, c.accepted, &size);
    // errno is looked at only when the open failed, since a successful call may leave any value
    // there, and before other calls can change it.
    EXPECT_EQ(fd < 0 ? errno : 0, c.error);
    EXPECT_EQ(size, c.size);
    if (fd >= 0)
      ops.Close(fd);
    EXPECT_EQ(ops.closeCount, ops.openCount) << "a refused file stays open";
  }
  // A descriptor of -1 stands for an open that has already failed: KeepReadable passes it on,
  // closes nothing and leaves the errno of that failure for the caller.
  FaultyFileOps ops;
  errno = EPERM;
  EXPECT_EQ(KeepReadable(ops, -1, ReadableFiles::kRegularOnly), -1);
  EXPECT_EQ(errno, EPERM);
  EXPECT_EQ(ops.closeCount, 0);
}

TEST(SplitFields, Table) {
  // Commas, CR and LF separate, and a run of them counts as one, so "a,,b" has two fields and
  // "abc," only one. Blanks are skipped before a field but kept after it. An empty field needs a
  // quote, as in the first of "",x. An apostrophe or quote inside a field hides commas up to its
  // partner: O'NEILL,NE,1 stays whole. Enclosing double quotes are removed, apostrophes are kept,
  // and a NUL ends the line.
  struct Case {
    std::string line;
    std::vector<std::string> fields;
  } const cases[] = {
      {R"("00501","STANDARD","HOLTSVILLE","NY")", {"00501", "STANDARD", "HOLTSVILLE", "NY"}},
      {"a,,b", {"a", "b"}},
      {"a, b ,c", {"a", "b ", "c"}},
      {R"( x , "y,z", w)", {"x ", "y,z", "w"}},
      {"O'NEILL,NE,1", {"O'NEILL,NE,1"}},
      {R"("O'NEILL","NE")", {"O'NEILL", "NE"}},
      {"'ab',c", {"'ab'", "c"}},
      {"abc,", {"abc"}},
      {",a", {"a"}},
      {R"(a,")", {"a", ""}},
      {R"("",x)", {"", "x"}},
      {R"(ab"c,d"e,f)", {R"(ab"c,d"e)", "f"}},
      {"", {}},
      {" \t ", {}},
      {"a\tb,c", {"a\tb", "c"}},
      {"\t a", {"a"}},
      {R"("a""b",c)", {R"(a""b)", "c"}},
      {R"("open,run)", {"open,run"}},
      {"a,b\0c,d"s, {"a", "b"}},
      {"\0a"s, {}},
      {"a\rb\nc", {"a", "b", "c"}},
  };
  // The list is reused for all cases and starts with a leftover entry, so a SplitFields that
  // appended instead of replacing would fail on the first line.
  FieldList fields{"stale"};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(SplitFields(c.line, fields), c.fields.size());
    EXPECT_EQ(fields, c.fields);
    // The first field alone, as the zip-code lookups take it.
    std::string_view first = "stale";
    // False means that the line has no field at all. A first field that is empty but quoted still
    // gives true, so callers must test the result and not the text.
    EXPECT_EQ(FirstFieldView(c.line, first), !c.fields.empty());
    if (!c.fields.empty()) {
      EXPECT_EQ(first, c.fields[0]);
    }
  }
}

} // namespace
} // namespace zetrovan
