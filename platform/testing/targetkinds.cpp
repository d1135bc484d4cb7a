#include "platform/testing/targetkinds.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "platform/testing/testenv.h"

namespace dra::testing {

int RunWithFileSizeLimit(long long bytes, const std::function<bool()>& body, int seconds) {
  return RunInChild(
      [&] {
        ::signal(SIGXFSZ, SIG_IGN);
        const rlimit lim{static_cast<rlim_t>(bytes), static_cast<rlim_t>(bytes)};
        if (::setrlimit(RLIMIT_FSIZE, &lim) != 0) return false;
        return body();
      },
      seconds);
}

std::string NamesIn(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* d = ::opendir(dir.c_str())) {
    while (const dirent* e = ::readdir(d))
      if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) names.emplace_back(e->d_name);
    ::closedir(d);
  }
  std::sort(names.begin(), names.end());
  std::string out;
  for (const std::string& n : names) out += (out.empty() ? "" : " ") + n;
  return out;
}

namespace {

// Names as NamesIn lists them.
std::string Listed(std::vector<std::string> names) {
  std::sort(names.begin(), names.end());
  std::string out;
  for (const std::string& n : names) out += (out.empty() ? "" : " ") + n;
  return out;
}

mode_t KindOf(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 ? (st.st_mode & S_IFMT) : 0;
}

// Reads a FIFO until its writer closes it, in a thread; a refusing writer never opens it, so
// Finish() opens it for writing once to let the reader go.
class FifoReader {
 public:
  explicit FifoReader(std::string path) : path_(std::move(path)) {
    thread_ = std::thread([this] {
      const int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
      if (fd < 0) return;
      char buf[65536];
      for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) got_.append(buf, static_cast<std::size_t>(n));
      ::close(fd);
      done_ = true;
    });
  }
  std::string Finish() {
    // Unblocks a reader still waiting for a writer (it may not have reached its open yet).
    while (!done_) {
      const int fd = ::open(path_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (fd >= 0) ::close(fd);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    thread_.join();
    return got_;
  }

 private:
  std::string path_, got_;
  std::atomic<bool> done_{false};
  std::thread thread_;
};

}  // namespace

void CheckTargetKinds(const std::function<int(const std::string& path)>& write, bool inPlace,
                      const std::string& name) {
  const std::string old = "old content";
  {
    SCOPED_TRACE("regular file");
    const std::string dir = MakeTempDir("kind");
    const std::string file = WriteFile(dir + "/" + name, old);
    ASSERT_EQ(::chmod(file.c_str(), 0640), 0);
    EXPECT_EQ(write(file), 0);
    const std::string now = ReadFile(file);
    EXPECT_FALSE(now.empty());
    EXPECT_NE(now, old);
    struct stat st {};
    ASSERT_EQ(::lstat(file.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(NamesIn(dir), name);
  }
  {
    SCOPED_TRACE("symbolic link");
    const std::string dir = MakeTempDir("kind");
    WriteFile(dir + "/real", old);
    ASSERT_EQ(::symlink("real", (dir + "/" + name).c_str()), 0);
    EXPECT_EQ(write(dir + "/" + name), 0);
    EXPECT_EQ(KindOf(dir + "/" + name), static_cast<mode_t>(S_IFLNK));
    const std::string now = ReadFile(dir + "/real");
    EXPECT_FALSE(now.empty());
    EXPECT_NE(now, old);
    EXPECT_EQ(NamesIn(dir), Listed({name, "real"}));
  }
  {
    SCOPED_TRACE("dangling link");
    const std::string dir = MakeTempDir("kind");
    ASSERT_EQ(::symlink("made", (dir + "/" + name).c_str()), 0);
    EXPECT_EQ(write(dir + "/" + name), 0);
    EXPECT_EQ(KindOf(dir + "/" + name), static_cast<mode_t>(S_IFLNK));
    EXPECT_EQ(KindOf(dir + "/made"), static_cast<mode_t>(S_IFREG));
    EXPECT_FALSE(ReadFile(dir + "/made").empty());
    EXPECT_EQ(NamesIn(dir), Listed({"made", name}));
  }
  {
    SCOPED_TRACE("FIFO");
    const std::string dir = MakeTempDir("kind");
    const std::string fifo = dir + "/" + name;
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    FifoReader reader(fifo);
    const int rc = write(fifo);
    const std::string got = reader.Finish();
    if (inPlace) {
      EXPECT_EQ(rc, 0);
      EXPECT_FALSE(got.empty());
    } else {
      EXPECT_NE(rc, 0);
      EXPECT_TRUE(got.empty());
    }
    EXPECT_EQ(KindOf(fifo), static_cast<mode_t>(S_IFIFO));
    EXPECT_EQ(NamesIn(dir), name);
  }
  {
    SCOPED_TRACE("socket");
    const std::string dir = MakeTempDir("kind");
    const std::string path = dir + "/" + name;
    const int s = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(s, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (path.size() < sizeof addr.sun_path) {
      std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
      ASSERT_EQ(::bind(s, reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0);
      EXPECT_NE(write(path), 0);
      EXPECT_EQ(KindOf(path), static_cast<mode_t>(S_IFSOCK));
      EXPECT_EQ(NamesIn(dir), name);
    }
    ::close(s);
  }
  {
    SCOPED_TRACE("device node");
    const std::string dir = MakeTempDir("kind");
    const std::string dev = dir + "/" + name;
    // A folder on a file system mounted nodev holds the node but will not open it.
    int probe = -1;
    if (::mknod(dev.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0 &&
        (probe = ::open(dev.c_str(), O_WRONLY | O_CLOEXEC)) >= 0) {
      ::close(probe);
      struct stat before {};
      ASSERT_EQ(::lstat(dev.c_str(), &before), 0);
      const int rc = write(dev);
      if (inPlace)
        EXPECT_EQ(rc, 0);
      else
        EXPECT_NE(rc, 0);
      struct stat after {};
      ASSERT_EQ(::lstat(dev.c_str(), &after), 0);
      EXPECT_TRUE(S_ISCHR(after.st_mode));
      EXPECT_EQ(after.st_ino, before.st_ino);
      EXPECT_EQ(after.st_rdev, before.st_rdev);
      EXPECT_EQ(NamesIn(dir), name);
    }  // else: not permitted here (no privilege, or a file system mounted nodev); nothing to check
  }
}

}  // namespace dra::testing
