// Error codes, paths, folders, CP1252 and the string table.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "platform/base/errors.h"
#include "platform/base/files.h"
#include "platform/base/paths.h"
#include "platform/base/pixeldepth.h"
#include "platform/base/sha256.h"
#include "platform/base/text.h"
#include "platform/testing/targetkinds.h"
#include "platform/testing/testenv.h"

namespace {

TEST(Errors, TextsOfTheCommonCodes) {
  struct Case {
    uint32_t code;
    const char* text;
  } cases[] = {
      {2, "The system cannot find the file specified."},
      {3, "The system cannot find the path specified."},
      {5, "Access is denied."},
      {32, "The process cannot access the file because it is being used by another process."},
      {80, "The file exists."},
      {112, "There is not enough space on the disk."},
      {161, "The specified path is invalid."},
      {0, "The operation completed successfully."},
      {424242, "Unknown error 424242."},
  };
  for (const Case& c : cases) EXPECT_EQ(dra::ErrorText(c.code), c.text) << c.code;
}

TEST(Errors, RealFailuresMapToWindowsCodes) {
  const std::string dir = dra::testing::MakeTempDir("errors");
  const std::string file = dra::testing::WriteFile(dir + "/f.txt", "x");

  errno = 0;
  EXPECT_LT(open((dir + "/missing.txt").c_str(), O_RDONLY), 0);
  EXPECT_EQ(dra::WinErrorForPath(errno, dir + "/missing.txt"), dra::ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(dra::SetLastErrorFromErrno(), dra::ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(dra::GetLastError(), dra::ERROR_FILE_NOT_FOUND);

  EXPECT_LT(open((dir + "/nofolder/x.txt").c_str(), O_RDONLY), 0);
  EXPECT_EQ(dra::WinErrorForPath(errno, dir + "/nofolder/x.txt"), dra::ERROR_PATH_NOT_FOUND);

  EXPECT_LT(open((file + "/x").c_str(), O_RDONLY), 0);  // a file used as a folder
  EXPECT_EQ(dra::WinErrorFromErrno(errno), dra::ERROR_PATH_NOT_FOUND);

  EXPECT_LT(open(file.c_str(), O_CREAT | O_EXCL | O_WRONLY, 0600), 0);
  EXPECT_EQ(dra::WinErrorFromErrno(errno), dra::ERROR_FILE_EXISTS);

  struct Case {
    int err;
    uint32_t code;
  } table[] = {{EACCES, 5}, {ENOSPC, 112}, {EFBIG, 112}, {EDQUOT, 112}, {ETXTBSY, 32}, {EROFS, 19}, {ENAMETOOLONG, 206},
               {EINVAL, 87}, {0, 0}, {EHWPOISON, dra::ERROR_GEN_FAILURE}};
  for (const Case& c : table) EXPECT_EQ(dra::WinErrorFromErrno(c.err), c.code) << c.err;
}

// Under a file-size limit a program that called IgnoreFileSizeSignal lives on: the write that
// crosses the limit fails with EFBIG, which reads as a full disk, and the old file stays whole.
TEST(Errors, AWriteBeyondTheFileSizeLimitIsAFullDisk) {
  const std::string dir = dra::testing::MakeTempDir("fsize");
  const std::string file = dra::testing::WriteFile(dir + "/keep.txt", "old");
  const int ok = dra::testing::RunInChild([&] {
    ::signal(SIGXFSZ, SIG_DFL);  // as a program starts (the test runner may ignore it)
    dra::IgnoreFileSizeSignal();
    const rlimit lim{4096, 4096};
    if (::setrlimit(RLIMIT_FSIZE, &lim) != 0) return false;
    const int rc = dra::ReplaceFileAtomically(file, std::string(10000, 'x'));
    return rc == EFBIG && dra::ErrorText(dra::WinErrorFromErrno(rc)) == "There is not enough space on the disk.";
  });
  EXPECT_EQ(ok, 1) << "the child ended by SIGXFSZ, or the write was not refused as a full disk";
  EXPECT_EQ(dra::testing::ReadFile(file), "old");
}

TEST(Paths, SplitAcceptsBothSeparators) {
  struct Case {
    const char* in;
    const char* folder;
    const char* stem;
    const char* ext;
  } cases[] = {
      {"C:\\drapc\\config\\a.USB-CFG", "C:/drapc/config/", "a", ".USB-CFG"},
      {"/data/frames/run.1.usb-data", "/data/frames/", "run.1", ".usb-data"},
      {"dir\\sub/name", "dir/sub/", "name", ""},
      {"name.", "", "name", "."},
      {".usb-cfg", "", "", ".usb-cfg"},
      {"folder/", "folder/", "", ""},
      {"", "", "", ""},
      {"a/..", "a/", "..", ""},
  };
  for (const Case& c : cases) {
    const dra::PathParts p = dra::SplitPath(c.in);
    EXPECT_EQ(p.folder, c.folder) << c.in;
    EXPECT_EQ(p.stem, c.stem) << c.in;
    EXPECT_EQ(p.extension, c.ext) << c.in;
  }
  EXPECT_EQ(dra::FileNameOf("a\\b\\c.txt"), "c.txt");
  EXPECT_EQ(dra::ExtensionOf("a.b/c"), "");
  EXPECT_EQ(dra::NormalizeSeparators("a\\b\\\\c"), "a/b//c");
}

TEST(Paths, JoinWritesOneSlash) {
  struct Case {
    const char* a;
    const char* b;
    const char* out;
  } cases[] = {
      {"/opt/dra", "Palette\\~Default.pal", "/opt/dra/Palette/~Default.pal"},
      {"/opt/dra/", "x", "/opt/dra/x"},
      {"C:\\dir\\", "x", "C:/dir/x"},
      {"/opt", "/abs/y", "/abs/y"},
      {"", "rel", "rel"},
      {"/opt", "", "/opt"},
  };
  for (const Case& c : cases) EXPECT_EQ(dra::JoinPath(c.a, c.b), c.out) << c.a << " + " << c.b;
}

// A time limit set through the environment is taken only as a whole number of milliseconds in
// range; anything else leaves the program's own limit.
TEST(Paths, AMillisecondsSettingIsTakenOnlyWholeAndInRange) {
  constexpr const char* kVar = "DRA_TEST_MILLISECONDS_SETTING";
  ::unsetenv(kVar);
  EXPECT_EQ(dra::MillisecondsSetting(kVar, 15000), 15000u) << "unset";
  const struct {
    const char* text;
    uint32_t expected;
  } cases[] = {{"1500", 1500}, {"1", 1}, {"600000", 600000}, {"", 15000}, {"0", 15000},
               {"600001", 15000}, {"-5", 15000}, {"12x", 15000}, {" 12", 15000},
               {"99999999999999999999", 15000}};
  for (const auto& c : cases) {
    ::setenv(kVar, c.text, 1);
    EXPECT_EQ(dra::MillisecondsSetting(kVar, 15000), c.expected) << "'" << c.text << "'";
  }
  ::unsetenv(kVar);
}

TEST(Folders, ProgramAndPrivateTemporaryFolder) {
  const std::string& prog = dra::ProgramFolder();
  ASSERT_FALSE(prog.empty());
  EXPECT_EQ(prog.back(), '/');
  struct stat st {};
  EXPECT_EQ(stat((prog + "platform_base_tests").c_str(), &st), 0) << prog;

  const std::string& tmp = dra::TempFolder();
  EXPECT_EQ(tmp.back(), '/');
  EXPECT_EQ(&tmp, &dra::TempFolder());  // one folder per process
  const char* tmpdir = std::getenv("TMPDIR");
  ASSERT_NE(tmpdir, nullptr);
  EXPECT_EQ(tmp.rfind(tmpdir, 0), 0u) << tmp;
  ASSERT_EQ(stat(tmp.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST(Cp1252, EveryByteRoundTrips) {
  std::string all;
  for (int i = 1; i < 256; ++i) all.push_back(static_cast<char>(i));
  const std::string utf8 = dra::Cp1252ToUtf8(all);
  EXPECT_EQ(dra::Utf8ToCp1252(utf8), all);
}

TEST(Cp1252, KnownCharacters) {
  struct Case {
    const char* cp1252;
    const char* utf8;
  } cases[] = {
      {"\x80", "\xE2\x82\xAC"},       // euro sign
      {"\xE9t\xE9", "\xC3\xA9t\xC3\xA9"},
      {"M\xB2", "M\xC2\xB2"},         // superscript two
      {"\x93q\x94", "\xE2\x80\x9Cq\xE2\x80\x9D"},
      {"\x9F", "\xC5\xB8"},           // Y with diaeresis
      {"\xB5m", "\xC2\xB5m"},
      {"\x81", "\xC2\x81"},           // undefined byte kept as its C1 control
  };
  for (const Case& c : cases) {
    EXPECT_EQ(dra::Cp1252ToUtf8(c.cp1252), c.utf8);
    EXPECT_EQ(dra::Utf8ToCp1252(c.utf8), c.cp1252);
  }
  // No CP1252 byte, or malformed UTF-8: the replacement character.
  EXPECT_EQ(dra::Utf8ToCp1252("\xE6\x97\xA5x"), "?x");        // CJK
  EXPECT_EQ(dra::Utf8ToCp1252("\xF0\x9F\x98\x80", '#'), "#");  // emoji
  EXPECT_EQ(dra::Utf8ToCp1252("a\xC3"), "a?");                 // cut short
  EXPECT_EQ(dra::Utf8ToCp1252("\xC0\xAF"), "??");              // overlong
  EXPECT_EQ(dra::Utf8ToCp1252("\xED\xA0\x80"), "???");         // surrogate
}

// As a module adds its texts: from a static object, before any test runs.
const dra::StringTableEntries kTexts{{31015, "DRA-USB"}, {31016, "A much longer caption text"}};

TEST(StringTable, ModulesAddTexts) {
  EXPECT_EQ(dra::LoadString(31015), "DRA-USB");
  EXPECT_EQ(dra::LoadString(31016, 16), "A much longer ca");
  EXPECT_TRUE(dra::HasString(31016));
  EXPECT_FALSE(dra::HasString(1));
  EXPECT_EQ(dra::LoadString(1), "");
  dra::AddString(31015, "Replaced");
  EXPECT_EQ(dra::LoadString(31015), "Replaced");
}

}  // namespace

// SHA-256 against the standard's examples and the lengths around the padding boundary
// (digests from an independent implementation).
TEST(Sha256, KnownDigests) {
  struct Case {
    std::string text;
    const char* hex;
  } cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::string(55, 'a'), "9f4390f8d30c2dd92ec9f095b65e2b9ae9b0a925a5258e241c9f1e910f734318"},
      {std::string(56, 'a'), "b35439a4ac6f0948b6d6f9e3c6af0f5f590ce20f1bde7090ef7970686ec6738a"},
      {std::string(64, 'a'), "ffe054fe7ae0cb6dc65c3af9b61d5209f439851db43d0ba5997337df154668eb"},
  };
  for (const Case& c : cases) EXPECT_EQ(dra::Sha256Hex(c.text), c.hex) << c.text.size() << " bytes";
  EXPECT_TRUE(dra::EqualConstantTime("abc", "abc"));
  EXPECT_FALSE(dra::EqualConstantTime("abc", "abd"));
  EXPECT_FALSE(dra::EqualConstantTime("abc", "abcd"));
}

namespace {

// Outside files: only regular files are read, a FIFO is refused at once, sizes are bounded.
TEST(RegularFiles, OnlyRegularFilesAreRead) {
  const std::string dir = dra::testing::MakeTempDir();
  const std::string file = dra::testing::WriteFile(dir + "/a.txt", "twelve bytes");
  const std::string fifo = dir + "/pipe";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::string out;
  EXPECT_EQ(dra::ReadRegularFile(file, 12, out), 0);
  EXPECT_EQ(out, "twelve bytes");
  EXPECT_EQ(dra::ReadRegularFile(file, 11, out), EFBIG);
  EXPECT_TRUE(out.empty());
  EXPECT_EQ(dra::ReadRegularFile(dir, 100, out), EISDIR);
  EXPECT_EQ(dra::ReadRegularFile(dir + "/none", 100, out), ENOENT);
  EXPECT_EQ(dra::testing::RunInChild([&] {
              std::string bytes;
              int fd = -1;
              return dra::ReadRegularFile(fifo, 100, bytes) == EINVAL && dra::OpenRegularFile(fifo, fd) == EINVAL &&
                     fd == -1;
            }),
            1);
  // The descriptor of a regular file reads normally (blocking again).
  int fd = -1;
  long long size = 0;
  ASSERT_EQ(dra::OpenRegularFile(file, fd, &size), 0);
  EXPECT_EQ(size, 12);
  EXPECT_EQ(::fcntl(fd, F_GETFL) & O_NONBLOCK, 0);
  ::close(fd);
}

}  // namespace

namespace {

// The sweep acts only on what a writer of this machine entered in its record and left behind
// when it died: that temporary goes. Files that merely look like a writer's, whatever their
// name and age, stay (a user may keep ".report.old-999999-0@host" beside "report"); so do the
// temporary of a writer still at work, one whose record another machine made (a home folder
// shared by several), and a name that holds another file now than the one recorded.
TEST(RegularFiles, StaleTemporariesAreOnlyThoseTheirRecordsProve) {
  char hostBuf[256] = {};
  ASSERT_EQ(::gethostname(hostBuf, sizeof hostBuf - 1), 0);
  const std::string host = hostBuf;
  for (const char c : host)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '-' && c != '_')
      GTEST_SKIP() << "a machine name the temporaries spell otherwise: " << host;
  ASSERT_FALSE(host.empty());
  EXPECT_EQ(dra::TemporaryName("run.usb-data", 7), ".run.usb-data.tmp-" + std::to_string(::getpid()) + "-7@" + host);

  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  ASSERT_GT(child, 0);
  ::waitpid(child, nullptr, 0);  // a process id that is gone
  const std::string dead = std::to_string(child);
  const time_t now = ::time(nullptr);
  auto setAge = [&](const std::string& path, long long days) {
    const timespec t[2] = {{now - days * 86400, 0}, {now - days * 86400, 0}};
    return ::utimensat(AT_FDCWD, path.c_str(), t, AT_SYMLINK_NOFOLLOW);
  };
  // A writer of this machine killed while writing `name` in `folder`: the name of its temporary.
  auto killedWriter = [](const std::string& folder, const std::string& name) {
    const std::string before = dra::testing::NamesIn(folder);
    EXPECT_EQ(dra::testing::RunInChild([&] {
                static dra::FileReplacer out;  // never destroyed: the child ends as if killed
                return out.Open(folder + "/" + name) == 0 && out.Write("partial") == 0;
              }),
              1);
    std::string names = " " + dra::testing::NamesIn(folder) + " ";
    const std::size_t at = names.find(" ." + name + ".tmp-");
    return at == std::string::npos ? std::string() : names.substr(at + 1, names.find(' ', at + 1) - at - 1);
  };
  const std::string records = std::string(std::getenv("XDG_STATE_HOME")) + "/Halvick/writing";

  const std::string dir = dra::testing::MakeTempDir("stale");
  const std::string lookAlikes[] = {
      ".report.old-999999-0@" + host, ".notes.tmp-999999-3@" + host, ".backup.tmp1-2",
      ".run.usb-data.tmp-" + dead + "-0@" + host, ".out.bmp.tmp" + dead + "-12", ".run.tmp-" + dead + "-1@other.example",
  };
  dra::testing::WriteFile(dir + "/report", "the user's report");
  for (const std::string& name : lookAlikes) {
    dra::testing::WriteFile(dir + "/" + name, "the user's");
    ASSERT_EQ(setAge(dir + "/" + name, 8), 0) << name;
  }
  const std::string leftover = killedWriter(dir, "data");
  ASSERT_FALSE(leftover.empty());
  const std::string replaced = killedWriter(dir, "notes");  // its temporary replaced by the user's file
  ASSERT_FALSE(replaced.empty());
  ASSERT_EQ(::unlink((dir + "/" + replaced).c_str()), 0);
  dra::testing::WriteFile(dir + "/" + replaced, "the user's");

  // A writer at work in a child process, waiting for the sweep to pass.
  int ready[2], release[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(release), 0);
  const pid_t working = ::fork();
  if (working == 0) {
    dra::FileReplacer out;
    const bool ok = out.Open(dir + "/live") == 0 && out.Write("at work") == 0;
    char c = ok ? 'y' : 'n';
    if (::write(ready[1], &c, 1) != 1) ::_exit(2);
    while (::read(release[0], &c, 1) < 0 && errno == EINTR) {
    }
    ::_exit(ok && out.Commit() == 0 ? 0 : 1);
  }
  ASSERT_GT(working, 0);
  struct Reaped {  // the writer at work never outlives the test, whatever fails
    pid_t pid;
    ~Reaped() {
      if (pid > 0 && ::waitpid(pid, nullptr, WNOHANG) == 0) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
      }
    }
  } reaped{working};
  char c = 0;
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  EXPECT_EQ(c, 'y');

  // Another machine's write in progress, in a second folder: its record names that machine.
  const std::string shared = dra::testing::MakeTempDir("shared");
  const std::string foreign = killedWriter(shared, "run.usb-data");
  ASSERT_FALSE(foreign.empty());
  std::string hex;
  for (const unsigned char ch : foreign) {
    hex += "0123456789abcdef"[ch >> 4];
    hex += "0123456789abcdef"[ch & 15];
  }
  std::istringstream recorded(dra::testing::NamesIn(records));
  int moved = 0;
  for (std::string name; recorded >> name;) {
    if (dra::testing::ReadFile(records + "/" + name).find(" " + hex + "\n") == std::string::npos) continue;
    const std::string other = name.substr(0, name.rfind('@')) + "@other.example";
    ASSERT_EQ(::rename((records + "/" + name).c_str(), (records + "/" + other).c_str()), 0);
    ++moved;
  }
  ASSERT_EQ(moved, 1);

  dra::RemoveStaleTemporaries(dir);
  dra::RemoveStaleTemporaries(shared);
  EXPECT_NE(::access((dir + "/" + leftover).c_str(), F_OK), 0) << "the killed writer's temporary stays";
  for (const std::string& name : lookAlikes) EXPECT_EQ(dra::testing::ReadFile(dir + "/" + name), "the user's") << name;
  EXPECT_EQ(dra::testing::ReadFile(dir + "/report"), "the user's report");
  EXPECT_EQ(dra::testing::ReadFile(dir + "/" + replaced), "the user's");
  EXPECT_EQ(dra::testing::ReadFile(shared + "/" + foreign), "partial");
  std::string liveTemp = " " + dra::testing::NamesIn(dir) + " ";
  EXPECT_NE(liveTemp.find(" .live.tmp-"), std::string::npos) << "a live writer's temporary went";

  ASSERT_EQ(::write(release[1], "x", 1), 1);
  int status = 0;
  ASSERT_EQ(::waitpid(working, &status, 0), working);
  reaped.pid = 0;
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(dra::testing::ReadFile(dir + "/live"), "at work");
  for (const int fd : {ready[0], ready[1], release[0], release[1]}) ::close(fd);
}

// A record's PixelBits as a depth: the magnitude (negative for signed pixels), held at the
// caller's limit, for hostile values too (INT32_MIN has no int32 magnitude).
TEST(PixelDepth, MagnitudeHeldAtTheLimit) {
  struct Case {
    int32_t bits;
    int limit;
    int depth;
    int32_t levels;  // at the default limit of 24 bits
  } cases[] = {
      {0, 24, 0, 1},
      {8, 24, 8, 256},
      {-14, 24, 14, 16384},
      {24, 24, 24, 16777216},
      {25, 24, 24, 16777216},
      {-16, 15, 15, 65536},
      {17, 16, 16, 131072},
      {-2147483647 - 1, 24, 24, 16777216},
      {2147483647, 31, 31, 16777216},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bits);
    EXPECT_EQ(dra::PixelDepth(c.bits, c.limit), c.depth);
    EXPECT_EQ(dra::PixelLevels(c.bits), c.levels);
  }
  static_assert(dra::PixelDepth(-2147483647 - 1) == dra::kMaxPixelDepth);
}

// A temporary's name fits a folder entry whatever the target's length.
TEST(RegularFiles, TemporaryNameOfALongTargetFits) {
  const std::string dir = dra::testing::MakeTempDir("longtemp");
  const std::string name = dra::TemporaryName(std::string(255, 'a'), 123456789);
  EXPECT_LE(name.size(), 255u);
  EXPECT_EQ(name.substr(0, 11), ".aaaaaaaaaa");
  EXPECT_NE(name.find(".tmp-" + std::to_string(::getpid()) + "-123456789@"), std::string::npos);
  const int fd = ::open((dir + "/" + name).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  EXPECT_GE(fd, 0) << std::strerror(errno);
  if (fd >= 0) ::close(fd);
}

}  // namespace
