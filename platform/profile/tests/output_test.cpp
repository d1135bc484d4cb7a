// Where the shared writer puts its bytes for every kind of output name.
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "platform/profile/profile.h"
#include "platform/testing/testenv.h"

namespace dra {
namespace {

std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

mode_t Kind(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 ? (st.st_mode & S_IFMT) : 0;
}

TEST(OutputPathTest, RegularFileAndAbsentNameAreReplacedKeepingTheMode) {
  const std::string dir = testing::MakeTempDir();
  const std::string file = dir + "/out.txt";
  ASSERT_EQ(ReplaceFileAtomically(file, "first"), 0);
  EXPECT_EQ(Slurp(file), "first");
  ASSERT_EQ(::chmod(file.c_str(), 0600), 0);
  ASSERT_EQ(ReplaceFileAtomically(file, "second"), 0);
  EXPECT_EQ(Slurp(file), "second");
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(ReplaceFileAtomically(dir, "x"), EISDIR);
}

// The link stays a link, and the file it names (relative to the link's folder, through a
// second link) gets the content; the old target's neighbours are untouched.
TEST(OutputPathTest, SymlinkIsKeptAndItsTargetReplaced) {
  const std::string dir = testing::MakeTempDir();
  ASSERT_EQ(::mkdir((dir + "/sub").c_str(), 0755), 0);
  std::ofstream(dir + "/sub/target.txt") << "old";
  ASSERT_EQ(::symlink("sub/target.txt", (dir + "/hop").c_str()), 0);
  ASSERT_EQ(::symlink("hop", (dir + "/link").c_str()), 0);
  ASSERT_EQ(ReplaceFileAtomically(dir + "/link", "new"), 0);
  EXPECT_EQ(Kind(dir + "/link"), static_cast<mode_t>(S_IFLNK));
  EXPECT_EQ(Kind(dir + "/hop"), static_cast<mode_t>(S_IFLNK));
  EXPECT_EQ(Kind(dir + "/sub/target.txt"), static_cast<mode_t>(S_IFREG));
  EXPECT_EQ(Slurp(dir + "/sub/target.txt"), "new");

  // A dangling link creates the file it names; a loop of links is an error, not a replacement.
  ASSERT_EQ(::symlink("made.txt", (dir + "/dangling").c_str()), 0);
  ASSERT_EQ(ReplaceFileAtomically(dir + "/dangling", "made"), 0);
  EXPECT_EQ(Kind(dir + "/dangling"), static_cast<mode_t>(S_IFLNK));
  EXPECT_EQ(Slurp(dir + "/made.txt"), "made");
  ASSERT_EQ(::symlink("loop", (dir + "/loop").c_str()), 0);
  EXPECT_EQ(ReplaceFileAtomically(dir + "/loop", "x"), ELOOP);
  EXPECT_EQ(Kind(dir + "/loop"), static_cast<mode_t>(S_IFLNK));
}

// A FIFO is written into, as `tool > fifo` would: the reader gets every byte and the FIFO
// stays a FIFO.
TEST(OutputPathTest, FifoIsWrittenIntoNotReplaced) {
  const std::string fifo = testing::MakeTempDir() + "/pipe";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string bytes(200000, 'f');  // more than a pipe holds at once
  std::string got;
  std::thread reader([&] { got = Slurp(fifo); });
  const int rc = ReplaceFileAtomically(fifo, bytes);
  reader.join();
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(got.size(), bytes.size());
  EXPECT_EQ(got, bytes);
  EXPECT_EQ(Kind(fifo), static_cast<mode_t>(S_IFIFO));
}

// A character device (a null device made in the test folder when permitted, else /dev/null)
// takes the bytes and is still the device afterwards.
TEST(OutputPathTest, CharacterDeviceIsWrittenIntoNotReplaced) {
  std::string dev = testing::MakeTempDir() + "/null";
  if (::mknod(dev.c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0) dev = "/dev/null";
  struct stat before {};
  ASSERT_EQ(::stat(dev.c_str(), &before), 0);
  ASSERT_TRUE(S_ISCHR(before.st_mode));
  EXPECT_EQ(ReplaceFileAtomically(dev, "into the device"), 0);
  struct stat after {};
  ASSERT_EQ(::stat(dev.c_str(), &after), 0);
  EXPECT_TRUE(S_ISCHR(after.st_mode));
  EXPECT_EQ(after.st_rdev, before.st_rdev);
  EXPECT_EQ(after.st_ino, before.st_ino);
}

TEST(OutputPathTest, SameFileComparesTheFileNotTheName) {
  const std::string dir = testing::MakeTempDir();
  std::ofstream(dir + "/a") << "a";
  std::ofstream(dir + "/b") << "a";
  ASSERT_EQ(::link((dir + "/a").c_str(), (dir + "/hard").c_str()), 0);
  ASSERT_EQ(::symlink("a", (dir + "/soft").c_str()), 0);
  EXPECT_TRUE(SameFile(dir + "/a", dir + "/./a"));
  EXPECT_TRUE(SameFile(dir + "/a", dir + "/hard"));
  EXPECT_TRUE(SameFile(dir + "/soft", dir + "/a"));
  EXPECT_FALSE(SameFile(dir + "/a", dir + "/b"));
  EXPECT_FALSE(SameFile(dir + "/a", dir + "/absent"));
}

}  // namespace
}  // namespace dra
