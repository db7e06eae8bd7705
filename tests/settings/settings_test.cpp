// Tests of the settings file: reading Windows profile files, writing, failures.
#include "settings/profile.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <optional>
#include <poll.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/childprocess.h"
#include "support/expectfileerror.h"
#include "support/tempdir.h"
#include "textio/fileerror.h"

namespace zetrovan {
namespace {

namespace fs = std::filesystem;

// Passed as the fallback of reads, and equal to no value stored in these tests, so a missing key
// can be told from a key whose value is empty.
constexpr std::string_view kDefault = "(default)";

using testing::ReadAll;

// ASSERT_TRUE needs a void function and leaves just this helper: when the file cannot be written
// the test is marked as failed but its next lines still run.
void WriteBytes(const fs::path &path, std::string_view bytes) { ASSERT_TRUE(testing::WriteFile(path, bytes)) << path; }

/// The message of the FileError that a write throws, or "(no error)".
std::string WriteError(ProfileFile &profile, std::string_view section, std::string_view key, std::string_view value) {
  // The write goes through a lambda so that the exception becomes an optional, which lets one
  // comparison of strings cover both success and failure.
  const std::optional<FileError> error = testing::CatchFileError([&] { profile.WriteString(section, key, value); });
  if (!error)
    return "(no error)";
  // The errors of a write carry no system error number, and the whole reason is in the text.
  // EXPECT is used because ASSERT cannot appear in a function that returns a string.
  EXPECT_EQ(error->code(), 0);
  return error->what();
}

/// Each test works in a fresh temporary folder.
class ProfileFileTest : public ::testing::Test {
protected:
  // Must stay declared before ini_, whose initializer uses it; members are initialized in the
  // order of declaration.
  testing::TempDir dir_;
  // Just a path: nothing is made there until a test writes it, so a test that starts without
  // WriteBytes works on a missing file.
  const fs::path ini_ = dir_ / "Zetrovan.INI";
};

TEST_F(ProfileFileTest, ReadsFileAsWindowsWritesIt) {
  WriteBytes(ini_, "[Files]\r\nInFile=C:\\zips\\db.csv\r\nInCityFile=C:\\My Lists\\cities.txt\r\n");
  struct Case {
    std::string_view section, key, expected;
  };
  // Names match whatever their letter case and the blanks around them, but as a whole: "File" and
  // "InFil" are beginnings of stored names and still give the default.
  constexpr Case kCases[] = {
      {"Files", "InFile", "C:\\zips\\db.csv"},
      {"Files", "InCityFile", "C:\\My Lists\\cities.txt"},
      {"files", "INFILE", "C:\\zips\\db.csv"},
      {"FILES", "incityfile", "C:\\My Lists\\cities.txt"},
      {" Files ", " InFile ", "C:\\zips\\db.csv"},
      {"Files", "Missing", kDefault},
      {"Other", "InFile", kDefault},
      {"File", "InFil", kDefault},
  };
  const ProfileFile profile(ini_);
  for (const Case &c : kCases) {
    SCOPED_TRACE(std::string(c.section) + "/" + std::string(c.key));
    EXPECT_EQ(profile.ReadString(c.section, c.key, kDefault), c.expected);
  }
}

TEST_F(ProfileFileTest, ReadsSyntaxVariants) {
  struct Case {
    const char *name;
    std::string file;
    std::string expected; // of Files/InFile
  };
  // Whole files, all asked for the same key. Quotes are taken off once and just as a matching
  // pair: ""x"" gives "x" with its inner quotes, while "x' keeps both marks. A header that lacks
  // its closing bracket still opens the section. The value of 3000 characters comes back as its
  // first kMaxProfileValue characters.
  const Case cases[] = {
      {"LF line ends", "[Files]\nInFile=C:\\a\\b.csv\nX=1\n", "C:\\a\\b.csv"},
      {"no final line end", "[Files]\r\nInFile=C:\\x", "C:\\x"},
      {"blanks around names and value", "  [ Files ]  \r\n  InFile \t=  C:\\a b \t \r\n", "C:\\a b"},
      {"double quotes removed", "[Files]\r\nInFile=\" padded \"\r\n", " padded "},
      {"single quotes removed", "[Files]\r\nInFile='x y'\r\n", "x y"},
      {"only the outer pair removed", "[Files]\r\nInFile=\"\"x\"\"\r\n", "\"x\""},
      {"unmatched quotes kept", "[Files]\r\nInFile=\"x'\r\n", "\"x'"},
      {"lone quote kept", "[Files]\r\nInFile=\"\r\n", "\""},
      {"empty value is not missing", "[Files]\r\nInFile=\r\n", ""},
      {"equals sign inside value", "[Files]\r\nInFile=a=b;c\r\n", "a=b;c"},
      {"comment is not a key", "[Files]\r\n;InFile=commented\r\n", std::string(kDefault)},
      {"comment after blanks", "[Files]\r\n  ; InFile=commented\r\n", std::string(kDefault)},
      {"line without equals sign", "[Files]\r\nInFile\r\n", std::string(kDefault)},
      {"key before any section", "InFile=top\r\n[Files]\r\nX=1\r\n", std::string(kDefault)},
      {"key of another section", "[Other]\r\nInFile=o\r\n[Files]\r\nX=1\r\n", std::string(kDefault)},
      {"section after another", "[Other]\r\nInFile=o\r\n[Files]\r\nInFile=f\r\n", "f"},
      {"first of repeated keys", "[Files]\r\nInFile=first\r\nInFile=second\r\n", "first"},
      {"repeated section", "[Files]\r\nA=1\r\n[Other]\r\n[Files]\r\nInFile=second\r\n", "second"},
      {"byte order mark", "\xEF\xBB\xBF[Files]\r\nInFile=x\r\n", "x"},
      {"header without bracket", "[Files\r\nInFile=x\r\n", "x"},
      {"long value cut", "[Files]\r\nInFile=" + std::string(3000, 'v') + "\r\n", std::string(kMaxProfileValue, 'v')},
      {"empty file", "", std::string(kDefault)},
  };
  // Made before the file exists and kept while the loop rewrites it, so a read has to look at the
  // file as it is now; contents remembered from an earlier case would fail the next one.
  const ProfileFile profile(ini_);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    WriteBytes(ini_, c.file);
    EXPECT_EQ(profile.ReadString("Files", "InFile", kDefault), c.expected);
  }
}

TEST_F(ProfileFileTest, UnreadableFileGivesDefault) {
  WriteBytes(dir_ / "afile", "[Files]\r\nInFile=x\r\n");
  fs::create_directory(dir_ / "afolder");
  // In turn: no such file, a folder in place of the file, a regular file in place of the parent
  // folder, and a missing parent folder. A read throws for none of them.
  for (const fs::path &path :
       {ini_, dir_ / "afolder", dir_ / "afile" / "Zetrovan.INI", dir_ / "missing" / "Zetrovan.INI"}) {
    SCOPED_TRACE(path.string());
    EXPECT_EQ(ProfileFile(path).ReadString("Files", "InFile", kDefault), kDefault);
  }
}

TEST_F(ProfileFileTest, WriteCreatesFileSectionAndKey) {
  // There is no file yet, so the first write has to make the file, the section header and the key,
  // with CR LF line ends because there is no earlier text to follow.
  ProfileFile profile(ini_);
  profile.WriteString("Files", "InFile", "C:\\zips\\db.csv");
  EXPECT_EQ(ReadAll(ini_), "[Files]\r\nInFile=C:\\zips\\db.csv\r\n");

  // Files exists by now, so the key joins it after InFile; Window does not, so its header is
  // appended at the end together with the key.
  profile.WriteString("Files", "InCityFile", "/home/me/City List.txt");
  profile.WriteString("Window", "Left", "10");
  EXPECT_EQ(ReadAll(ini_), "[Files]\r\nInFile=C:\\zips\\db.csv\r\nInCityFile=/home/me/City List.txt\r\n"
                           "[Window]\r\nLeft=10\r\n");

  // A second object can know the values just from the disk, which shows that they do not merely
  // live in the object that wrote them.
  const ProfileFile again(ini_);
  EXPECT_EQ(again.ReadString("Files", "InFile", kDefault), "C:\\zips\\db.csv");
  EXPECT_EQ(again.ReadString("Files", "InCityFile", kDefault), "/home/me/City List.txt");
  EXPECT_EQ(again.ReadString("Window", "Left", kDefault), "10");
}

TEST_F(ProfileFileTest, AwkwardValuesReadBackUnchanged) {
  // Values that plain storage would change on reading, such as outer blanks or an outer pair of
  // quotes, next to some that just look like syntax. The last one has 1 + (kMaxProfileValue - 2) +
  // 1 = kMaxProfileValue characters. Its outer blanks need quotes, so the line holds two
  // characters more, and the cut on reading must count the value without its quotes.
  const std::string values[] = {
      "C:\\zips\\db.csv",
      "\\\\server\\share\\",
      " leading blank",
      "trailing blank ",
      "\ttabs\t",
      "\"quoted\"",
      "'single'",
      "\"",
      "'",
      "\"mixed'",
      "\"\"",
      "a=b=c",
      "; not a comment",
      "[not a section]",
      "x ; y",
      "caf\xC3\xA9 \xE9t\xE9",
      "",
      " ",
      std::string(kMaxProfileValue, 'x'),
      " " + std::string(kMaxProfileValue - 2, 'y') + " ",
  };
  // InFile is there from the start, so writing it is always an update in place, while InCityFile
  // on the next line shows whether an update damages its neighbour.
  WriteBytes(ini_, "[Files]\r\nInFile=old\r\nInCityFile=keep\r\n");
  for (const std::string &value : values) {
    // Cut to 40 characters so that the longest values do not flood the output of a failure.
    SCOPED_TRACE("[" + value.substr(0, 40) + "]");
    ProfileFile(ini_).WriteString("Files", "InFile", value);
    // The first value of a given length adds a key and later ones of that length update it: a lone
    // double quote and a lone single quote both go to NewKey1. The check below is made before the
    // key can be written again.
    ProfileFile(ini_).WriteString("Files", "NewKey" + std::to_string(value.size()), value);
    const ProfileFile profile(ini_);
    EXPECT_EQ(profile.ReadString("Files", "InFile", kDefault), value);
    EXPECT_EQ(profile.ReadString("Files", "NewKey" + std::to_string(value.size()), kDefault), value);
    EXPECT_EQ(profile.ReadString("Files", "InCityFile", kDefault), "keep");
  }
}

TEST_F(ProfileFileTest, LongValueIsStoredWholeAndReadCut) {
  // Cycling letters instead of one repeated character, so that text lost or moved inside the value
  // shows up as well as a wrong length.
  std::string value;
  for (int i = 0; i < 3000; ++i)
    value += static_cast<char>('a' + i % 26);
  ProfileFile profile(ini_);
  profile.WriteString("Files", "InFile", value);
  // The limit applies to what a read hands out and not to what is stored: the read gives the first
  // kMaxProfileValue characters, the file below holds all 3000.
  EXPECT_EQ(profile.ReadString("Files", "InFile", kDefault), value.substr(0, kMaxProfileValue));
  EXPECT_EQ(ReadAll(ini_), "[Files]\r\nInFile=" + value + "\r\n");
}

TEST_F(ProfileFileTest, WriteKeepsEveryOtherByte) {
  // Comments, blank lines, spaces around an equals sign and sections on both sides of Files: a
  // writer that rebuilt the file from parsed keys and values would lose some of these.
  const std::string settings = "; Zetrovan settings\r\n"
                               "\r\n"
                               "[Window]\r\n"
                               "Left = 10\r\n"
                               "\r\n"
                               "[Files]\r\n"
                               "; the last database\r\n"
                               "InFile = C:\\old.csv\r\n"
                               "InCityFile=C:\\c.txt\r\n"
                               "\r\n"
                               "[Tail]\r\n"
                               "X=1\r\n";
  struct Case {
    const char *name;
    std::string before, section, key, value, after;
  };
  // An update replaces just the value, so "InFile = " keeps its spelling although the caller says
  // INFILE. A new key goes right after the last key of its section, ahead of the blank line that
  // separates the next one. If the section is repeated, a new key joins the first block, but an
  // update finds the key in whichever block holds it. Line ends follow the file, and a missing
  // final one is added just when another line must come after it.
  const Case cases[] = {
      {"update keeps position and spacing", settings, "files", "INFILE", "D:\\new.csv",
       "; Zetrovan settings\r\n\r\n[Window]\r\nLeft = 10\r\n\r\n[Files]\r\n; the last database\r\n"
       "InFile = D:\\new.csv\r\nInCityFile=C:\\c.txt\r\n\r\n[Tail]\r\nX=1\r\n"},
      {"new key after the last key of its section", settings, "Files", "Extra", "e",
       "; Zetrovan settings\r\n\r\n[Window]\r\nLeft = 10\r\n\r\n[Files]\r\n; the last database\r\n"
       "InFile = C:\\old.csv\r\nInCityFile=C:\\c.txt\r\nExtra=e\r\n\r\n[Tail]\r\nX=1\r\n"},
      {"new section at the end", settings, "New", "K", "v", settings + "[New]\r\nK=v\r\n"},
      {"quoted value replaced", "[Files]\r\nInFile=\"old\"\r\n", "Files", "InFile", "new", "[Files]\r\nInFile=new\r\n"},
      {"value that needs quotes", "[Files]\r\nInFile=old\r\n", "Files", "InFile", " x ",
       "[Files]\r\nInFile=\" x \"\r\n"},
      {"section without keys", "[Files]\r\n\r\n[B]\r\n", "Files", "InFile", "x", "[Files]\r\nInFile=x\r\n\r\n[B]\r\n"},
      {"LF file keeps LF", "[Files]\nInFile=a\n[B]\nY=2\n", "Files", "New", "v",
       "[Files]\nInFile=a\nNew=v\n[B]\nY=2\n"},
      {"LF file new section", "[B]\nY=2\n", "Files", "InFile", "v", "[B]\nY=2\n[Files]\nInFile=v\n"},
      {"no final line end, update", "[Files]\r\nInFile=a", "Files", "InFile", "z", "[Files]\r\nInFile=z"},
      {"no final line end, new key", "[Files]\r\nInFile=a", "Files", "New", "b", "[Files]\r\nInFile=a\r\nNew=b\r\n"},
      {"empty file", "", "Files", "InFile", "x", "[Files]\r\nInFile=x\r\n"},
      {"repeated section gets the key once", "[Files]\r\nA=1\r\n[B]\r\n[Files]\r\nC=3\r\n", "Files", "D", "4",
       "[Files]\r\nA=1\r\nD=4\r\n[B]\r\n[Files]\r\nC=3\r\n"},
      {"update in repeated section", "[Files]\r\nA=1\r\n[Files]\r\nC=3\r\n", "Files", "C", "9",
       "[Files]\r\nA=1\r\n[Files]\r\nC=9\r\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    WriteBytes(ini_, c.before);
    ProfileFile(ini_).WriteString(c.section, c.key, c.value);
    EXPECT_EQ(ReadAll(ini_), c.after);
    // Read with the caller's spelling of the names, so "files" and "INFILE" must also find the key
    // they have just updated.
    EXPECT_EQ(ProfileFile(ini_).ReadString(c.section, c.key, kDefault), c.value);
  }
}

TEST_F(ProfileFileTest, WriteFailureNamesTheFileAndKeepsIt) {
  const std::string settings = "[Files]\r\nInFile=C:\\zips\\db.csv\r\n";
  WriteBytes(ini_, settings);
  WriteBytes(dir_ / "afile", "not a folder");
  fs::create_directory(dir_ / "afolder");
  struct Case {
    const char *name;
    fs::path path;
    std::string section, key, value;
  };
  // The first three paths cannot be written; the others have a good path but text that would not
  // read back as the same key. With "a\r\n[Evil]" the value would end at "a" and a new section
  // would begin, and ";InFile" would be taken for a comment.
  const Case cases[] = {
      {"folder is a regular file", dir_ / "afile" / "Zetrovan.INI", "Files", "InFile", "x"},
      {"folder missing", dir_ / "missing" / "Zetrovan.INI", "Files", "InFile", "x"},
      {"path is a folder", dir_ / "afolder", "Files", "InFile", "x"},
      {"value with LF", ini_, "Files", "InFile", "C:\\a\nb"},
      {"value with CR", ini_, "Files", "InFile", "C:\\a\rb"},
      {"value with CR LF", ini_, "Files", "InFile", "a\r\n[Evil]"},
      {"new key, value with LF", ini_, "Files", "Other", "\n"},
      {"key with LF", ini_, "Files", "In\nFile", "x"},
      {"key with equals sign", ini_, "Files", "In=File", "x"},
      {"key like a comment", ini_, "Files", ";InFile", "x"},
      {"key like a section", ini_, "Files", "[InFile]", "x"},
      {"section with bracket", ini_, "Fi]les", "InFile", "x"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ProfileFile profile(c.path);
    EXPECT_EQ(WriteError(profile, c.section, c.key, c.value), "Unable to write to " + c.path.string());
    // Looked at in the cases with another path too, so that a write that fails there is also seen
    // to leave the neighbouring files alone.
    EXPECT_EQ(ReadAll(ini_), settings);
    EXPECT_EQ(ReadAll(dir_ / "afile"), "not a folder");
    // Neither a temporary file nor the lock file is listed: these failures are found before the
    // writer leaves anything in the folder.
    EXPECT_EQ(dir_.Listing(), "Zetrovan.INI;afile;afolder;");
    EXPECT_TRUE(fs::is_empty(dir_ / "afolder"));
  }
}

TEST_F(ProfileFileTest, WriteFailureNamesTheAbsolutePath) {
  WriteBytes(dir_ / "afile", "not a folder");
  // The current folder belongs to the whole process, so it is put back before the check and before
  // the temporary folder is removed.
  const fs::path before = fs::current_path();
  fs::current_path(dir_.path());
  // The relative path is given and used while the current folder is dir_, and the write must fail
  // because afile is not a folder. The message has to name the place in full, since a relative
  // name would mean little to a reader in another folder.
  ProfileFile profile("afile/Zetrovan.INI");
  const std::string message = WriteError(profile, "Files", "InFile", "x");
  fs::current_path(before);
  EXPECT_EQ(message, "Unable to write to " + (dir_ / "afile/Zetrovan.INI").string());
}

/// File calls of which one kind fails.
class FailingOps : public FileOps {
public:
  // The step that fails. kMakeTemporary stands for both MakeTemporary and OpenTemporary, so a
  // writer cannot get round the failure by making its temporary file the other way.
  enum Call { kOpen, kRead, kMakeTemporary, kWrite, kSync, kRename };
  explicit FailingOps(Call call) : call_(call) {}

  // Like the other overrides, it hands the call to the real FileOps unless this is the chosen
  // kind, so the steps before the failure truly happen on disk and leave real traces to check.
  int Open(const char *path, int flags, mode_t mode) override {
    return call_ == kOpen ? Fail(EACCES) : FileOps::Open(path, flags, mode);
  }
  ssize_t Read(int fd, void *buffer, size_t size) override {
    return call_ == kRead ? Fail(EIO) : FileOps::Read(fd, buffer, size);
  }
  int MakeTemporary(std::string &pattern) override {
    return call_ == kMakeTemporary ? Fail(EROFS) : FileOps::MakeTemporary(pattern);
  }
  int OpenTemporary(const char *folder, mode_t mode) override {
    return call_ == kMakeTemporary ? Fail(EROFS) : FileOps::OpenTemporary(folder, mode);
  }
  ssize_t Write(int fd, const void *buffer, size_t size) override {
    return call_ == kWrite ? Fail(ENOSPC) : FileOps::Write(fd, buffer, size);
  }
  int Sync(int fd) override { return call_ == kSync ? Fail(EIO) : FileOps::Sync(fd); }
  int Rename(const char *from, const char *to) override {
    return call_ == kRename ? Fail(EXDEV) : FileOps::Rename(from, to);
  }

private:
  // Fails in the way of the system calls, with errno set and -1 returned, which the overrides that
  // return ssize_t can pass on as well.
  static int Fail(int error) {
    errno = error;
    return -1;
  }
  Call call_;
};

TEST_F(ProfileFileTest, FailedReplacementLeavesOldFileAndNoTemporary) {
  const std::string settings = "[Files]\r\nInFile=C:\\zips\\db.csv\r\n";
  struct Case {
    const char *name;
    FailingOps::Call call;
  };
  constexpr Case kCases[] = {
      {"open for reading", FailingOps::kOpen},
      {"read", FailingOps::kRead},
      {"temporary file", FailingOps::kMakeTemporary},
      {"write", FailingOps::kWrite},
      {"sync", FailingOps::kSync},
      {"rename", FailingOps::kRename},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.name);
    // Written afresh for each case, so that one case cannot hide or cause damage in the next.
    WriteBytes(ini_, settings);
    // Declared before the profile that is given it, and so destroyed after it.
    FailingOps ops(c.call);
    ProfileFile profile(ini_, ops);
    EXPECT_EQ(WriteError(profile, "Files", "InFile", "D:\\new.csv"), "Unable to write to " + ini_.string());
    EXPECT_EQ(ReadAll(ini_), settings);
    // The lock file is made once the file has been read.
    EXPECT_EQ(dir_.Listing(), c.call == FailingOps::kOpen || c.call == FailingOps::kRead
                                  ? "Zetrovan.INI;"
                                  : ".Zetrovan.INI.lock;Zetrovan.INI;");
    // The lock file outlasts a write, so it is removed to let the next listing speak for its own
    // case. Removing a file that is not there is no error.
    fs::remove(dir_ / ".Zetrovan.INI.lock");
  }
}

TEST_F(ProfileFileTest, WriteOfTheStoredValueIsNotMade) {
  // Every call that a replacement needs fails, as in a read-only file or
  // folder: only a write that changes nothing succeeds, and touches nothing.
  const std::string longValue(kMaxProfileValue + 100, 'v');
  struct Case {
    const char *name;
    std::string file, key, value;
    // True when the value differs from the stored one, so that a replacement is tried and then
    // fails on the failing call.
    bool made;
  };
  // The comparison is with the whole stored value, after blanks and quotes are taken off. A file
  // with kMaxProfileValue + 100 characters therefore differs from their first kMaxProfileValue,
  // although ReadString would give exactly that text. Names match in either letter case but values
  // do not, and a missing key is not the same as a stored empty value.
  const Case cases[] = {
      {"same value", "[Files]\r\nInFile=C:\\zips\\db.csv\r\n", "InFile", "C:\\zips\\db.csv", false},
      {"same value, other spelling of the names", "[FILES]\r\ninfile=C:\\x\r\n", "InFile", "C:\\x", false},
      {"blanks around the stored value", "[Files]\r\nInFile =  C:\\x \t\r\n", "InFile", "C:\\x", false},
      {"stored in quotes", "[Files]\r\nInFile=\" C:\\x\"\r\n", "InFile", " C:\\x", false},
      {"empty value", "[Files]\r\nInFile=\r\n", "InFile", "", false},
      {"long value, whole", "[Files]\r\nInFile=" + longValue + "\r\n", "InFile", longValue, false},
      {"long value, only as far as a read gives it", "[Files]\r\nInFile=" + longValue + "\r\n", "InFile",
       longValue.substr(0, kMaxProfileValue), true},
      {"other letter case", "[Files]\r\nInFile=C:\\x\r\n", "InFile", "c:\\x", true},
      {"a blank more", "[Files]\r\nInFile=C:\\x\r\n", "InFile", "C:\\x ", true},
      {"missing key, empty value", "[Files]\r\nOther=\r\n", "InFile", "", true},
      {"key of another section", "[Other]\r\nInFile=C:\\x\r\n", "InFile", "C:\\x", true},
  };
  // Failures of opening and reading are left out here, because the writer has to read the file to
  // learn that nothing would change.
  for (const FailingOps::Call call : {FailingOps::kMakeTemporary, FailingOps::kWrite, FailingOps::kRename}) {
    for (const Case &c : cases) {
      SCOPED_TRACE(::testing::Message() << c.name << ", failing call " << call);
      WriteBytes(ini_, c.file);
      FailingOps ops(call);
      ProfileFile profile(ini_, ops);
      EXPECT_EQ(WriteError(profile, "Files", c.key, c.value),
                c.made ? "Unable to write to " + ini_.string() : "(no error)");
      EXPECT_EQ(ReadAll(ini_), c.file);
      // A write that changes nothing does not even make the lock file, so the comparison must come
      // before the lock is taken.
      EXPECT_EQ(dir_.Listing(), c.made ? ".Zetrovan.INI.lock;Zetrovan.INI;" : "Zetrovan.INI;");
      fs::remove(dir_ / ".Zetrovan.INI.lock");
    }
  }
  // A file that cannot be read is still a failure, whatever it may hold.
  WriteBytes(ini_, cases[0].file);
  // Uses the case of the same value, which succeeded above: being unable to compare must not pass
  // for being equal.
  FailingOps unreadable(FailingOps::kRead);
  ProfileFile profile(ini_, unreadable);
  EXPECT_EQ(WriteError(profile, "Files", cases[0].key, cases[0].value), "Unable to write to " + ini_.string());
}

/// Writes `count` keys named `prefix` and a number into `path`, each with its
/// own value; false when a write fails.
bool WriteKeys(const fs::path &path, const std::string &prefix, int count) {
  // A new ProfileFile for each key makes every write a full round of reading, changing and
  // replacing the file. The first error ends the loop. The result is a plain bool because the
  // forked child can report no more than an exit status.
  return !testing::CatchFileError([&] {
            for (int i = 0; i < count; ++i)
              ProfileFile(path).WriteString("Keys", prefix + std::to_string(i),
                                            "value of " + prefix + std::to_string(i));
          }).has_value();
}

TEST_F(ProfileFileTest, ConcurrentWritersKeepEachOthersKeys) {
  constexpr int kKeys = 200;
  // Twice: into a file that exists, and into none, which the first write makes.
  for (const bool exists : {true, false}) {
    SCOPED_TRACE(exists ? "existing file" : "no file yet");
    // Just the settings file goes; the lock file left by the first round may stay, and the second
    // round must work with it there.
    fs::remove(ini_);
    if (exists)
      WriteBytes(ini_, "[Files]\r\nInFile=C:\\zips\\db.csv\r\n");
    // Parent and child now change the same file at once. Without a lock around reading and
    // replacing, one could write back a text read before the other's last change and so lose that
    // key.
    const pid_t child = ::fork();
    ASSERT_NE(child, -1);
    // The child leaves by _exit, without running destructors or further tests; otherwise its copy
    // of the fixture would remove the temporary folder that the parent still uses.
    if (child == 0)
      ::_exit(WriteKeys(ini_, "child", kKeys) ? 0 : 1);
    EXPECT_TRUE(WriteKeys(ini_, "parent", kKeys));
    int status = 0;
    // The count below is sound only once the child has made its last write.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    const ProfileFile profile(ini_);
    int kept = 0;
    for (const std::string prefix : {"child", "parent"}) {
      for (int i = 0; i < kKeys; ++i) {
        const std::string key = prefix + std::to_string(i);
        // Adds 1 when the key holds its own value and 0 otherwise, so a full result is 200 + 200 =
        // 400 and a shortfall tells how many keys were lost.
        kept += profile.ReadString("Keys", key, kDefault) == "value of " + key;
      }
    }
    EXPECT_EQ(kept, 2 * kKeys);
    if (exists) {
      EXPECT_EQ(profile.ReadString("Files", "InFile", kDefault), "C:\\zips\\db.csv");
    }
    EXPECT_EQ(dir_.Listing(), ".Zetrovan.INI.lock;Zetrovan.INI;");
  }
}

/// A child process that holds an exclusive flock on `path` (opened read-only,
/// as any user who may read it can) until it is ended; none when it could
/// not take the lock.
class LockHolder {
public:
  explicit LockHolder(const fs::path &path, bool unprivileged = false) {
    // The child sends one byte through this pipe once it holds the lock, so the constructor does
    // not return before the outcome is known.
    int ready[2];
    if (::pipe(ready) != 0)
      return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(ready[0]);
      const testing::Unprivileged user = testing::UnprivilegedUser();
      // Groups are given up before the user id, because a process that is no longer root may not
      // change its groups. If a step fails the child ends without a byte, rather than hold the
      // lock with the wrong rights.
      if (unprivileged && testing::RunningAsRoot() &&
          (::setgroups(0, nullptr) != 0 || ::setresgid(user.gid, user.gid, user.gid) != 0 ||
           ::setresuid(user.uid, user.uid, user.uid) != 0))
        ::_exit(1);
      // flock grants even an exclusive lock on a descriptor opened for reading, and a folder can
      // be opened this way too.
      const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
      if (fd < 0 || ::flock(fd, LOCK_EX) != 0)
        ::_exit(1);
      (void)!::write(ready[1], "x", 1);
      ::pause();
      ::_exit(0);
    }
    ::close(ready[1]);
    char byte;
    pollfd wait{ready[0], POLLIN, 0};
    // Waits up to 20 seconds. A child that ends early closes its end of the pipe, so the read
    // gives 0 bytes and locked_ stays false. This works because the parent has closed its own copy
    // of the writing end just before.
    locked_ = pid_ > 0 && ::poll(&wait, 1, 20000) == 1 && ::read(ready[0], &byte, 1) == 1;
    ::close(ready[0]);
  }
  // The lock lasts as long as the child, which sleeps in pause with the file open. Waiting for its
  // end after the kill makes sure that the lock is free, and no zombie left, when the destructor
  // returns.
  ~LockHolder() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  // A copy would end the same child a second time, perhaps after its process id had gone to
  // another process.
  LockHolder(const LockHolder &) = delete;
  LockHolder &operator=(const LockHolder &) = delete;

  bool locked() const { return locked_; }

private:
  pid_t pid_ = -1;
  bool locked_ = false;
};

/// Writes a value in a child process, which is ended if it takes more than
/// two minutes (a write that waits for a lock it must not wait for never
/// ends; a write on a busy machine may take seconds); its error, "(no error)"
/// or "(still waiting)".
std::string WriteInChild(const fs::path &ini, std::chrono::milliseconds wait) {
  int channel[2];
  if (::pipe(channel) != 0)
    return "(no pipe)";
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(channel[0]);
    ProfileFile profile(ini);
    // Set in the child alone, on the object that makes the write; the caller chooses how long a
    // held lock is waited for.
    profile.setLockWait(wait);
    const std::optional<FileError> error =
        testing::CatchFileError([&] { profile.WriteString("Files", "InFile", "x"); });
    // Sent as text because an exception cannot cross from one process to another.
    const std::string result = error ? error->what() : "(no error)";
    (void)!::write(channel[1], result.data(), result.size());
    ::_exit(0);
  }
  ::close(channel[1]);
  std::string result;
  pollfd ready{channel[0], POLLIN, 0};
  char buffer[1024];
  bool ended = false; // the child closed its end: it is done
  // The text may arrive in pieces, so reading goes on until the child's end is closed. A poll that
  // runs out after 120000 ms leaves the loop with ended still false.
  while (::poll(&ready, 1, 120000) == 1) {
    const ssize_t n = ::read(channel[0], buffer, sizeof buffer);
    if (n <= 0) {
      ended = true;
      break;
    }
    result.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(channel[0]);
  // The child is killed before the waitpid below, which would otherwise block for as long as the
  // write does.
  if (!ended) {
    ::kill(child, SIGKILL);
    result = "(still waiting)";
  }
  ::waitpid(child, nullptr, 0);
  return result;
}

TEST_F(ProfileFileTest, AWriteDoesNotWaitForWhatAnyUserCanLock) {
  // Every user may open the folder and, as root, another user's lock is
  // held on it; the write goes on all the same.
  ::chmod(dir_.path().c_str(), 0755);
  WriteBytes(ini_, "[Files]\r\nInFile=old\r\n");
  ::chmod(ini_.c_str(), 0644);
  // The two things another user could lock without owning them: the folder and the readable
  // settings file. Neither may serve as the writers' lock, or that user could hold up all writes.
  for (const fs::path &held : {dir_.path(), ini_}) {
    SCOPED_TRACE(held.string());
    const LockHolder holder(held, /*unprivileged=*/true);
    ASSERT_TRUE(holder.locked());
    // The wait of 60 seconds is shorter than the two minutes of WriteInChild, so a writer that did
    // wait for the held lock would give up and return its own error instead of "(no error)".
    EXPECT_EQ(WriteInChild(ini_, std::chrono::seconds(60)), "(no error)");
    EXPECT_EQ(ProfileFile(ini_).ReadString("Files", "InFile", kDefault), "x");
    // Puts the old value back, since a second write of x would find x already stored and be
    // skipped, proving nothing about the lock.
    WriteBytes(ini_, "[Files]\r\nInFile=old\r\n");
  }
}

TEST_F(ProfileFileTest, AWriteWaitsForAnotherWriterForAWhileThenSaysWhy) {
  WriteBytes(ini_, "[Files]\r\nInFile=old\r\n");
  ProfileFile(ini_).WriteString("Files", "Other", "1"); // makes the lock file
  const fs::path lockFile = dir_ / ".Zetrovan.INI.lock";
  ASSERT_TRUE(fs::is_regular_file(lockFile));
  // Held by this same user, as another copy of the program would do it.
  const LockHolder holder(lockFile);
  ASSERT_TRUE(holder.locked());
  // A short wait is enough, as the holder never lets go during the test. The message adds the lock
  // file's name to the usual text, so the user can tell a busy file from one that cannot be
  // written.
  EXPECT_EQ(WriteInChild(ini_, std::chrono::milliseconds(200)),
            "Unable to write to " + ini_.string() + " (another program holds " + lockFile.string() + ")");
  EXPECT_EQ(ReadAll(ini_), "[Files]\r\nInFile=old\r\nOther=1\r\n");
}

TEST_F(ProfileFileTest, TheLockFileIsTheUsersOwnAndPrivate) {
  const fs::path lockFile = dir_ / ".Zetrovan.INI.lock";
  const fs::path elsewhere = dir_ / "elsewhere";
  struct Case {
    const char *name;
    bool plantLink;   // the lock file's name is a link to `elsewhere`
    mode_t oldMode;   // 0: no lock file yet
    bool lockedAfter; // a private lock file of this user's is there afterwards
  } const cases[] = {
      {"made private", false, 0, true},
      {"an open one made private", false, 0644, true},
      {"a link is not followed", true, 0, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // Removes a link itself and not what it points to, which is why `elsewhere` is removed
    // separately.
    fs::remove(lockFile);
    fs::remove(elsewhere);
    if (c.plantLink)
      fs::create_symlink(elsewhere, lockFile);
    if (c.oldMode != 0) {
      WriteBytes(lockFile, "");
      ASSERT_EQ(::chmod(lockFile.c_str(), c.oldMode), 0);
    }
    // With no bits masked, a new file gets exactly the mode asked for, so a private result must
    // come from the writer and not from the user's settings.
    const mode_t umask = ::umask(0); // the file is private all the same
    // The case's name serves as the value because it differs each time; a repeated value would be
    // skipped without touching the lock file.
    ProfileFile(ini_).WriteString("Files", "InFile", c.name);
    ::umask(umask);
    EXPECT_EQ(ProfileFile(ini_).ReadString("Files", "InFile", kDefault), c.name);
    struct stat info {};
    // lstat describes the link and not its target, so the planted link is seen as no regular file.
    // The value was stored in that case as well: the write goes on without this lock file.
    ASSERT_EQ(::lstat(lockFile.c_str(), &info), 0);
    EXPECT_EQ(S_ISREG(info.st_mode), c.lockedAfter);
    if (c.lockedAfter) {
      EXPECT_EQ(info.st_mode & 07777, 0600u);
      EXPECT_EQ(info.st_uid, ::geteuid());
    }
    EXPECT_FALSE(fs::exists(elsewhere)); // nothing made through the link
  }
  if (!testing::RunningAsRoot())
    return;
  // Another user can neither open the lock file nor so hold the lock.
  const std::string opened = testing::RunInChild(
      [&] {
        const int fd = ::open(lockFile.c_str(), O_RDONLY | O_CLOEXEC);
        return fd < 0 ? std::string(std::strerror(errno)) : "opened";
      },
      /*unprivileged=*/true);
  EXPECT_EQ(opened, std::strerror(EACCES));
}

TEST_F(ProfileFileTest, AWriteGoesThroughNoLinkAnotherUserPlanted) {
  if (!testing::RunningAsRoot())
    GTEST_SKIP() << "giving a link to another user needs root";
  // In a shared sticky folder, another user's link to a folder stands in
  // the middle of the settings' path.
  const fs::path secret = dir_ / "secret";
  fs::create_directory(secret);
  WriteBytes(secret / "Zetrovan.INI", "[Files]\r\nInFile=root's\r\n");
  const fs::path shared = dir_ / "shared";
  fs::create_directory(shared);
  ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
  fs::create_symlink(secret, shared / "sub");
  const testing::Unprivileged other = testing::UnprivilegedUser();
  // lchown changes the owner of the link itself; chown would follow it and give away the secret
  // folder.
  ASSERT_EQ(::lchown((shared / "sub").c_str(), other.uid, other.gid), 0);
  const fs::path ini = shared / "sub" / "Zetrovan.INI";
  ProfileFile profile(ini);
  // The writer runs as root and could write to the target, so the refusal must come from its own
  // check of the link in the path.
  EXPECT_EQ(WriteError(profile, "Files", "InFile", "planted"), "Unable to write to " + ini.string());
  EXPECT_EQ(ReadAll(secret / "Zetrovan.INI"), "[Files]\r\nInFile=root's\r\n");
  // Besides the unchanged text, no lock file or temporary file may have been made on the far side
  // of the link.
  EXPECT_EQ(testing::TempDir::ListingOf(secret), "Zetrovan.INI;");
}

TEST_F(ProfileFileTest, ReplacementKeepsPermissionsAndLinks) {
  const fs::path real = dir_ / "real.ini";
  WriteBytes(real, "[Files]\r\nInFile=a\r\n");
  // A mode that a newly made file is unlikely to get by itself, so finding it afterwards shows
  // that it was carried over to the replacement.
  ASSERT_EQ(::chmod(real.c_str(), 0640), 0);
  // The target is relative and so counts from the folder of the link, not from the current folder.
  fs::create_symlink("real.ini", ini_);

  ProfileFile(ini_).WriteString("Files", "InFile", "b");

  // Renaming a new file onto the link's own name would turn the link into a regular file and leave
  // real.ini with the old value.
  EXPECT_TRUE(fs::is_symlink(ini_));
  EXPECT_EQ(ReadAll(real), "[Files]\r\nInFile=b\r\n");
  struct stat info {};
  ASSERT_EQ(::stat(real.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0640u);
  // The lock file takes its name from the path the caller gave, Zetrovan.INI, and not from the
  // file behind the link.
  EXPECT_EQ(dir_.Listing(), ".Zetrovan.INI.lock;Zetrovan.INI;real.ini;");
}

} // namespace
} // namespace zetrovan
