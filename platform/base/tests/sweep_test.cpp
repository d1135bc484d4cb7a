// The sweep after a killed writer where device and inode are all a file's key (no birth time):
// a file saved later that got the inode again is never taken for the writer's own, and a records
// folder that is a symbolic link is never used.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <sstream>
#include <string>

#include "platform/base/files.h"
#include "platform/testing/targetkinds.h"
#include "platform/testing/testenv.h"

namespace {

using dra::FileReplacer;

// The seam's view for the life of a test: no birth times, marks as given.
struct NoBirthTimes {
  explicit NoBirthTimes(bool marks) { dra::SetFileKeysForTests(false, marks); }
  ~NoBirthTimes() { dra::SetFileKeysForTests(true, true); }
  NoBirthTimes(const NoBirthTimes&) = delete;
  NoBirthTimes& operator=(const NoBirthTimes&) = delete;
};

std::string SweepHex(const std::string& bytes) {
  std::string hex;
  for (const unsigned char c : bytes) {
    hex += "0123456789abcdef"[c >> 4];
    hex += "0123456789abcdef"[c & 15];
  }
  return hex;
}

std::string RecordFolderNow() { return std::string(std::getenv("XDG_STATE_HOME")) + "/Halvick/writing"; }

// The record of writes in progress whose folder is `dir` ("" when there is none).
std::string RecordFor(const std::string& dir) {
  const std::string folder = RecordFolderNow();
  std::istringstream names(dra::testing::NamesIn(folder));
  for (std::string name; names >> name;)
    if (dra::testing::ReadFile(folder + "/" + name).find(" " + SweepHex(dir) + "\n") != std::string::npos)
      return folder + "/" + name;
  return {};
}

// Rewrites the record's temporary key to name the file `path` (no birth time): what the record
// reads like when a file saved later got the temporary's inode again.
void PointTemporaryAt(const std::string& record, const std::string& path) {
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  const unsigned long long dev = (static_cast<unsigned long long>(major(st.st_dev)) << 32) | minor(st.st_dev);
  std::istringstream in(dra::testing::ReadFile(record));
  std::string out;
  bool found = false;
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("temp ", 0) == 0) {
      std::istringstream words(line);
      std::string tag, d, i, b, name;
      words >> tag >> d >> i >> b >> name;
      line = "temp " + std::to_string(dev) + " " + std::to_string(st.st_ino) + " 0 " + name;
      found = true;
    }
    out += line + "\n";
  }
  ASSERT_TRUE(found) << dra::testing::ReadFile(record);
  dra::testing::WriteFile(record, out);
}

// A writer killed half-way through rebuilding `path` with "partial".
void KilledRebuild(const std::string& path) {
  EXPECT_EQ(dra::testing::RunInChild([&] {
              static FileReplacer out;  // never destroyed: the child ends as if killed
              return out.Open(path, FileReplacer::Mode::kRebuild) == 0 && out.Write("partial") == 0;
            }),
            1);
  ASSERT_EQ(dra::testing::ReadFile(path), "partial");
}

// A writer killed half-way through replacing `path`: the name of its temporary.
std::string KilledReplace(const std::string& dir, const std::string& name) {
  EXPECT_EQ(dra::testing::RunInChild([&] {
              static FileReplacer out;
              return out.Open(dir + "/" + name) == 0 && out.Write("partial") == 0;
            }),
            1);
  const std::string names = " " + dra::testing::NamesIn(dir) + " ";
  const std::size_t at = names.find(" ." + name + ".tmp-");
  return at == std::string::npos ? std::string() : names.substr(at + 1, names.find(' ', at + 1) - at - 1);
}

// The old file a Rebuild of `name` kept aside in `dir`, by its content ("" when there is none).
std::string KeptAside(const std::string& dir, const std::string& name) {
  const std::string names = " " + dra::testing::NamesIn(dir) + " ";
  const std::size_t at = names.find(" ." + name + ".old-");
  if (at == std::string::npos) return {};
  return dra::testing::ReadFile(dir + "/" + names.substr(at + 1, names.find(' ', at + 1) - at - 1));
}

// Whether files in `dir` take extended attributes of the user's (the marks need them).
bool TakesUserAttributes(const std::string& dir) {
  const std::string probe = dra::testing::WriteFile(dir + "/probe", "");
  const bool ok = ::setxattr(probe.c_str(), "user.probe", "1", 1, 0) == 0;
  ::unlink(probe.c_str());
  return ok;
}

bool HasAnyMark(const std::string& path) {
  char value[256];
  return ::getxattr(path.c_str(), "user.halvick.write", value, sizeof value) >= 0;
}

// Killed while rebuilding "data", then (or not) the user deletes the broken file and saves a new
// one that gets the same inode. Without birth times only a mark proves the file under the name
// the writer's own: the old file goes back over it then, and never over anything else; the old
// file is kept aside, never deleted, while that cannot be proven. The same for the temporary of a
// killed replace: it goes only when proven.
TEST(Sweep, WithoutBirthTimesOnlyAProvenFileIsReplaced) {
  const bool attributes = TakesUserAttributes(dra::testing::MakeTempDir("probe"));
  struct Case {
    const char* what;
    bool marks, userSaves;
  } const cases[] = {
      {"marked, untouched", true, false},
      {"marked, the user's new file on the same inode", true, true},
      {"unmarked (or a record of an earlier build), untouched", false, false},
      {"unmarked, the user's new file on the same inode", false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const NoBirthTimes seam(c.marks);
    const bool proven = c.marks && attributes && !c.userSaves;
    const std::string dir = dra::testing::MakeTempDir("nobirth");
    const std::string data = dra::testing::WriteFile(dir + "/data", "old");
    KilledRebuild(data);
    const std::string record = RecordFor(dir);
    ASSERT_FALSE(record.empty());
    if (c.userSaves) {
      ASSERT_EQ(::unlink(data.c_str()), 0);
      dra::testing::WriteFile(data, "the user's new");
      PointTemporaryAt(record, data);
    }
    const std::string temp = KilledReplace(dir, "notes");
    ASSERT_FALSE(temp.empty());

    dra::RemoveStaleTemporaries(dir);
    EXPECT_EQ(dra::testing::ReadFile(data), c.userSaves ? "the user's new" : (proven ? "old" : "partial"));
    EXPECT_EQ(KeptAside(dir, "data"), proven ? "" : "old");
    EXPECT_EQ(::access((dir + "/" + temp).c_str(), F_OK) == 0, !(c.marks && attributes)) << temp;
    EXPECT_EQ(::access(record.c_str(), F_OK), -1) << "the record stays and a later sweep may still act";
  }

  // A committed file bears no mark.
  const NoBirthTimes seam(true);
  const std::string dir = dra::testing::MakeTempDir("nomark");
  ASSERT_EQ(dra::ReplaceFileAtomically(dir + "/replaced", "new"), 0);
  FileReplacer out;
  ASSERT_EQ(out.Open(dra::testing::WriteFile(dir + "/rebuilt", "old"), FileReplacer::Mode::kRebuild), 0);
  if (attributes) {
    EXPECT_TRUE(HasAnyMark(dir + "/rebuilt"));
  }
  ASSERT_EQ(out.Write("new"), 0);
  ASSERT_EQ(out.Commit(), 0);
  EXPECT_EQ(dra::testing::NamesIn(dir), "rebuilt replaced");
  EXPECT_FALSE(HasAnyMark(dir + "/replaced"));
  EXPECT_FALSE(HasAnyMark(dir + "/rebuilt"));
}

// A records folder that is a symbolic link leads anywhere, into a folder of the user's perhaps:
// nothing is written there and nothing there is removed, whatever its names look like.
TEST(Sweep, ALinkedRecordFolderIsNeverUsed) {
  const std::string state = dra::testing::MakeTempDir("state");
  const std::string user = dra::testing::MakeTempDir("user");
  const std::string host = dra::TemporaryName("x", 0).substr(dra::TemporaryName("x", 0).find('@') + 1);
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  ASSERT_GT(child, 0);
  ::waitpid(child, nullptr, 0);  // a process id that is gone
  // Named as a record cut short by a kill would be: the sweep removes those it owns.
  const std::string lookAlike = "00000000-" + std::to_string(child) + "-1-0@" + host + ".new";
  dra::testing::WriteFile(user + "/" + lookAlike, "the user's");
  ASSERT_EQ(::mkdir((state + "/Halvick").c_str(), 0700), 0);
  ASSERT_EQ(::symlink(user.c_str(), (state + "/Halvick/writing").c_str()), 0);

  struct StateHome {
    std::string was;
    explicit StateHome(const std::string& now) : was(std::getenv("XDG_STATE_HOME")) { ::setenv("XDG_STATE_HOME", now.c_str(), 1); }
    ~StateHome() { ::setenv("XDG_STATE_HOME", was.c_str(), 1); }
  } home(state);
  const std::string dir = dra::testing::MakeTempDir("linked");
  KilledRebuild(dra::testing::WriteFile(dir + "/data", "old"));
  ASSERT_EQ(dra::ReplaceFileAtomically(dir + "/other", "written all the same"), 0);
  dra::RemoveStaleTemporaries(dir);
  EXPECT_EQ(dra::testing::NamesIn(user), lookAlike);
  EXPECT_EQ(dra::testing::ReadFile(user + "/" + lookAlike), "the user's");
  EXPECT_EQ(dra::testing::ReadFile(dir + "/other"), "written all the same");
  EXPECT_EQ(KeptAside(dir, "data"), "old") << "without a record the old file stays aside";
}

// The same on a real file system without birth times: ext2 with 128-byte inodes, on an image
// mounted in the test's own folder (root and loop devices needed).
TEST(Sweep, OnExt2TheUsersNewFileSurvives) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting an image needs root";
  if (::access("/dev/loop-control", F_OK) != 0) GTEST_SKIP() << "no loop devices here";
  for (const char* command : {"mkfs.ext2", "mount", "umount"}) {
    if (!dra::testing::MissingCommand(command, "e2fsprogs").empty()) GTEST_SKIP() << command << " is not installed";
  }
  const std::string top = dra::testing::MakeTempDir("ext2");
  const std::string image = top + "/image", mnt = top + "/mnt";
  {
    const int fd = ::open(image.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, 8 << 20), 0);
    ::close(fd);
  }
  ASSERT_EQ(::mkdir(mnt.c_str(), 0700), 0);
  ASSERT_EQ(std::system(("mkfs.ext2 -q -F -I 128 '" + image + "' >/dev/null 2>&1").c_str()), 0);
  if (std::system(("mount -o loop '" + image + "' '" + mnt + "' >/dev/null 2>&1").c_str()) != 0)
    GTEST_SKIP() << "the image cannot be mounted here (no free loop device, or not permitted)";
  struct Mounted {
    std::string at;
    ~Mounted() {
      if (std::system(("umount '" + at + "' >/dev/null 2>&1").c_str()) != 0) {
        EXPECT_EQ(std::system(("umount -l '" + at + "'").c_str()), 0);
      }
    }
  } mounted{mnt};
  const bool attributes = TakesUserAttributes(mnt);

  // Killed, then the user deletes the broken file and saves a new one: it gets the inode again.
  const std::string saved = mnt + "/saved";
  ASSERT_EQ(::mkdir(saved.c_str(), 0700), 0);
  const std::string data = dra::testing::WriteFile(saved + "/data", "old");
  KilledRebuild(data);
  struct stat partial {}, mine {};
  ASSERT_EQ(::stat(data.c_str(), &partial), 0);
  ASSERT_EQ(::unlink(data.c_str()), 0);
  dra::testing::WriteFile(data, "the user's new");
  ASSERT_EQ(::stat(data.c_str(), &mine), 0);
  EXPECT_EQ(mine.st_ino, partial.st_ino) << "ext2 gave the inode to another file this time";
  dra::RemoveStaleTemporaries(saved);
  EXPECT_EQ(dra::testing::ReadFile(data), "the user's new");
  EXPECT_EQ(KeptAside(saved, "data"), "old");

  // Killed and left alone: the mark proves the partial file the writer's own.
  const std::string left = mnt + "/left";
  ASSERT_EQ(::mkdir(left.c_str(), 0700), 0);
  KilledRebuild(dra::testing::WriteFile(left + "/data", "old"));
  dra::RemoveStaleTemporaries(left);
  EXPECT_EQ(dra::testing::ReadFile(left + "/data"), attributes ? "old" : "partial");
  EXPECT_EQ(KeptAside(left, "data"), attributes ? "" : "old");
}

}  // namespace
