#include "platform/base/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <mutex>
#include <set>
#include <string_view>

namespace dra {

int OpenRegularFile(const std::string& path, int& fd, long long* size) {
  fd = -1;
  // Without O_NONBLOCK the open of a FIFO waits for a writer.
  const int f = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (f < 0) return errno;
  struct stat st {};
  int err = 0;
  if (::fstat(f, &st) != 0) {
    err = errno;
  } else if (S_ISDIR(st.st_mode)) {
    err = EISDIR;
  } else if (!S_ISREG(st.st_mode)) {
    err = EINVAL;
  } else {
    const int flags = ::fcntl(f, F_GETFL);
    if (flags < 0 || ::fcntl(f, F_SETFL, flags & ~O_NONBLOCK) != 0) err = errno;
  }
  if (err != 0) {
    ::close(f);
    return err;
  }
  fd = f;
  if (size) *size = static_cast<long long>(st.st_size);
  return 0;
}

int ReadRegularFile(const std::string& path, std::size_t maxBytes, std::string& out) {
  out.clear();
  int fd = -1;
  long long size = 0;
  if (const int err = OpenRegularFile(path, fd, &size); err != 0) return err;
  int err = 0;
  if (size > 0 && static_cast<unsigned long long>(size) > maxBytes) err = EFBIG;
  char buf[65536];
  while (err == 0) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      err = errno;
    } else if (n == 0) {
      break;
    } else if (out.size() + static_cast<std::size_t>(n) > maxBytes) {
      err = EFBIG;  // grew while being read
    } else {
      out.append(buf, static_cast<std::size_t>(n));
    }
  }
  ::close(fd);
  if (err != 0) out.clear();
  return err;
}

namespace {

// The process id in a temporary's name without a machine (".<name>.tmp<pid>-<n>" or
// ".<name>.tmp-<pid>-<n>"), or 0 when the name is not one.
pid_t TemporaryOwner(std::string_view name) {
  if (name.size() < 2 || name[0] != '.') return 0;
  const std::size_t tmp = name.rfind(".tmp");
  if (tmp == std::string_view::npos || tmp == 0) return 0;
  std::string_view rest = name.substr(tmp + 4);
  if (!rest.empty() && rest[0] == '-') rest.remove_prefix(1);
  long long pid = 0;
  std::size_t i = 0;
  for (; i < rest.size() && i < 10 && rest[i] >= '0' && rest[i] <= '9'; ++i) pid = pid * 10 + (rest[i] - '0');
  if (i == 0 || i >= rest.size() || rest[i] != '-' || i + 1 == rest.size()) return 0;
  for (std::size_t j = i + 1; j < rest.size(); ++j)
    if (rest[j] < '0' || rest[j] > '9') return 0;
  return pid > 0 && pid <= 0x7fffffff ? static_cast<pid_t>(pid) : 0;
}

bool HostChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' || c == '_';
}

// This machine's name as temporaries carry it: other characters become '_', at most 64 of them.
const std::string& ThisHost() {
  static const std::string host = [] {
    char buf[256] = {};
    if (::gethostname(buf, sizeof buf - 1) != 0) return std::string();
    std::string h(buf, ::strnlen(buf, 64));
    for (char& c : h)
      if (!HostChar(c)) c = '_';
    return h;
  }();
  return host;
}

// A temporary's writer: its process id (0: the name is no temporary's) and its machine.
struct TemporaryWriter {
  pid_t pid = 0;
  bool thisHost = false;
};

TemporaryWriter TemporaryOf(std::string_view name) {
  const std::size_t at = name.rfind('@');
  if (at != std::string_view::npos) {
    const std::string_view host = name.substr(at + 1);
    bool valid = true;
    for (const char c : host) valid = valid && HostChar(c);
    if (const pid_t pid = valid ? TemporaryOwner(name.substr(0, at)) : 0; pid != 0)
      return {pid, !host.empty() && host == ThisHost()};
  }
  return {TemporaryOwner(name), false};  // an earlier writer's name, without a machine
}

}  // namespace

std::string TemporaryName(std::string_view target, unsigned long long n) {
  const std::string tail = ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(n) + "@" + ThisHost();
  constexpr std::size_t kMaxName = 255;  // NAME_MAX of the usual file systems
  const std::size_t room = kMaxName - 1 - tail.size();
  return "." + std::string(target.substr(0, room)) + tail;
}

void RemoveStaleTemporaries(const std::string& dir) {
  const std::string folder = dir.empty() ? "." : dir;
  {
    static std::mutex mu;
    static std::set<std::string> swept;
    std::lock_guard lock(mu);
    if (!swept.insert(folder).second) return;
  }
  DIR* d = ::opendir(folder.c_str());
  if (d == nullptr) return;
  const uid_t me = ::getuid();
  const time_t now = ::time(nullptr);
  while (const dirent* e = ::readdir(d)) {
    const TemporaryWriter w = TemporaryOf(e->d_name);
    if (w.pid == 0) continue;
    // A process id of this machine tells whether the writer may still be at work.
    if (w.thisHost && (w.pid == ::getpid() || ::kill(w.pid, 0) == 0 || errno != ESRCH)) continue;
    struct stat st {};
    if (::fstatat(::dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode) ||
        st.st_uid != me)
      continue;
    // Another machine's (or an unknown one's): its writer may be at work there, so only one long
    // untouched is taken as stale.
    if (!w.thisHost && !(now - st.st_mtime > kForeignTemporaryAge)) continue;
    ::unlinkat(::dirfd(d), e->d_name, 0);
  }
  ::closedir(d);
}

}  // namespace dra
