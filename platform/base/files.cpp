#include "platform/base/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>
#include <atomic>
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
pid_t TemporaryOwner(std::string_view name, std::string_view tag = ".tmp", std::size_t* at = nullptr) {
  if (name.size() < 2 || name[0] != '.') return 0;
  const std::size_t tmp = name.rfind(tag);
  if (tmp == std::string_view::npos || tmp == 0) return 0;
  if (at) *at = tmp;
  std::string_view rest = name.substr(tmp + tag.size());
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

// The hidden name of a file beside `target`: ".<target><tag>-<pid>-<n>@<host>".
std::string HiddenName(std::string_view target, std::string_view tag, unsigned long long n) {
  const std::string tail = std::string(tag) + "-" + std::to_string(::getpid()) + "-" + std::to_string(n) + "@" + ThisHost();
  constexpr std::size_t kMaxName = 255;  // NAME_MAX of the usual file systems
  const std::size_t room = kMaxName - 1 - tail.size();
  return "." + std::string(target.substr(0, room)) + tail;
}

// An old file kept aside by a Rebuild: the name it came from, or "" when `name` is none of
// this machine's or its writer may still be at work.
std::string StaleBackupOf(std::string_view name) {
  const std::size_t at = name.rfind('@');
  if (at == std::string_view::npos || name.substr(at + 1) != ThisHost() || ThisHost().empty()) return {};
  if (name.size() >= 255) return {};  // perhaps shortened: the name it came from is not known
  std::size_t tag = 0;
  const pid_t pid = TemporaryOwner(name.substr(0, at), ".old", &tag);
  if (pid == 0 || pid == ::getpid() || ::kill(pid, 0) == 0 || errno != ESRCH) return {};
  return std::string(name.substr(1, tag - 1));
}

}  // namespace

std::string TemporaryName(std::string_view target, unsigned long long n) { return HiddenName(target, ".tmp", n); }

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
    if (const std::string from = StaleBackupOf(e->d_name); !from.empty()) {
      // A save that never finished: its old file goes back in place of the partial one.
      struct stat st {};
      if (::fstatat(::dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) && st.st_uid == me &&
          from.find('/') == std::string::npos)
        ::renameat(::dirfd(d), e->d_name, ::dirfd(d), from.c_str());
      continue;
    }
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

// ---- Replacing files -----------------------------------------------------------------------

namespace {

int WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) return EIO;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return 0;
}

// The number of one of this process's open descriptors when `name` is the kernel's name for it
// (/proc/self/fd/N, /proc/<pid>/fd/N, /proc/thread-self/fd/N, /dev/fd/N), else -1.
int DescriptorNamed(const std::string& name) {
  const std::size_t slash = name.rfind('/');
  if (slash == std::string::npos || slash == 0 || slash + 1 == name.size() || name.size() - slash - 1 > 9) return -1;
  int n = 0;
  for (std::size_t i = slash + 1; i < name.size(); ++i) {
    if (name[i] < '0' || name[i] > '9') return -1;
    n = n * 10 + (name[i] - '0');
  }
  char real[PATH_MAX];
  if (::realpath(name.substr(0, slash).c_str(), real) == nullptr) return -1;
  const std::string own = "/proc/" + std::to_string(::getpid()) + "/";
  std::string_view folder(real);
  if (folder.substr(0, own.size()) != own) return -1;
  folder.remove_prefix(own.size());
  if (folder == "fd") return n;
  // A thread's own view: task/<tid>/fd.
  if (folder.size() > 8 && folder.substr(0, 5) == "task/" && folder.substr(folder.size() - 3) == "/fd" &&
      folder.substr(5, folder.size() - 8).find_first_not_of("0123456789") == std::string_view::npos)
    return n;
  return -1;
}

// Follows `path` through symbolic links (at most 40 of them, as the kernel does) to the name
// that is finally written. A dangling link gives the name it points to, which is then created.
// With `descriptor`, a name on the way that is one of this process's open descriptors
// (DescriptorNamed: /dev/stdout ends at /proc/self/fd/1) stops the walk and sets it.
int ResolveOutputPath(const std::string& path, std::string& out, struct stat& st, bool& exists,
                      int* descriptor = nullptr) {
  out = path;
  if (descriptor) *descriptor = -1;
  for (int hops = 0; hops <= 40; ++hops) {
    if (descriptor && (*descriptor = DescriptorNamed(out)) >= 0) return 0;
    if (::lstat(out.c_str(), &st) != 0) {
      if (errno != ENOENT) return errno;
      exists = false;
      return 0;
    }
    if (!S_ISLNK(st.st_mode)) {
      exists = true;
      return 0;
    }
    std::string target(4096, '\0');
    const ssize_t n = ::readlink(out.c_str(), target.data(), target.size());
    if (n < 0) return errno;
    if (static_cast<std::size_t>(n) >= target.size()) return ENAMETOOLONG;
    target.resize(static_cast<std::size_t>(n));
    if (target.empty()) return ENOENT;
    if (target.front() != '/') {
      const std::size_t slash = out.rfind('/');
      if (slash != std::string::npos) target = out.substr(0, slash + 1) + target;
    }
    out = target;
  }
  return ELOOP;
}

}  // namespace

FileReplacer::~FileReplacer() { Abort(); }

int FileReplacer::Open(const std::string& given, Mode mode, Special special, unsigned newMode) {
  Abort();
  path_ = target_ = given;
  work_.clear();
  start_ = 0;
  appending_ = inPlace_ = keepMode_ = rebuilt_ = false;
  if (given.empty()) return ENOENT;

  // A name of one of our own open descriptors (/dev/stdout, /dev/fd/3) reaches what a
  // redirection opened, perhaps to append to a file: the bytes go there, at the descriptor's
  // own position, and nothing is replaced. Where a replace is required it is refused.
  {
    std::string ignored;
    struct stat seen {};
    bool there = false;
    int own = -1;
    if (ResolveOutputPath(given, ignored, seen, there, &own) == 0 && own >= 0) {
      struct stat st {};
      if (::fstat(own, &st) != 0) return errno;
      if (S_ISDIR(st.st_mode)) return EISDIR;
      if (special == Special::kRefuse) return EINVAL;
      const int fd = ::fcntl(own, F_DUPFD_CLOEXEC, 0);
      if (fd < 0) return errno;
      fd_ = fd;
      work_ = given;
      inPlace_ = true;
      return 0;
    }
  }

  // What the name finally is, links followed by the kernel: /dev/stdout ends at a pipe or a
  // terminal through links that name no file (/proc/self/fd/1 -> "pipe:[...]").
  struct stat st {};
  if (::stat(given.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return EISDIR;
    if (!S_ISREG(st.st_mode)) {
      if (special == Special::kRefuse) return EINVAL;
      int fd = -1;
      do {
        fd = ::open(given.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC | (mode == Mode::kAppend ? O_APPEND : 0));
      } while (fd < 0 && errno == EINTR);
      if (fd < 0) return errno;
      struct stat now {};
      if (::fstat(fd, &now) != 0 || S_ISREG(now.st_mode) || S_ISDIR(now.st_mode)) {
        // Changed kind since the look above: start again rather than write a regular file in place.
        ::close(fd);
        return EAGAIN;
      }
      fd_ = fd;
      work_ = given;
      inPlace_ = true;
      return 0;
    }
    if (mode == Mode::kAppend) {
      const int fd = ::open(given.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
      if (fd < 0) return errno;
      struct stat now {};
      int err = ::fstat(fd, &now) != 0 ? errno : (S_ISREG(now.st_mode) ? 0 : EAGAIN);
      const int flags = err == 0 ? ::fcntl(fd, F_GETFL) : 0;
      if (err == 0 && (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0)) err = errno;
      if (err == 0 && ::lseek(fd, now.st_size, SEEK_SET) < 0) err = errno;
      if (err != 0) {
        ::close(fd);
        return err;
      }
      fd_ = fd;
      work_ = given;
      start_ = now.st_size;
      appending_ = true;
      return 0;
    }
  }

  bool exists = false;
  if (const int err = ResolveOutputPath(given, target_, st, exists); err != 0) return err;
  if (exists && S_ISDIR(st.st_mode)) return EISDIR;
  if (exists && !S_ISREG(st.st_mode)) return EAGAIN;  // changed kind since the look above

  const std::size_t slash = target_.rfind('/');
  const std::string dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : target_.substr(0, slash));
  const std::string prefix = slash == std::string::npos ? std::string() : target_.substr(0, slash + 1);
  const std::string base = slash == std::string::npos ? target_ : target_.substr(slash + 1);
  if (base.empty()) return EISDIR;
  keepMode_ = exists;
  mode_ = exists ? (st.st_mode & 07777) : 0;

  RemoveStaleTemporaries(dir);
  static std::atomic<unsigned long long> counter{0};
  for (int attempt = 0; attempt < 100 && fd_ < 0; ++attempt) {
    temp_ = prefix + TemporaryName(base, counter.fetch_add(1));
    fd_ = ::open(temp_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, static_cast<mode_t>(newMode & 07777));
    if (fd_ < 0 && errno != EEXIST) {
      const int err = errno;
      temp_.clear();
      return err;
    }
  }
  if (fd_ < 0) {
    temp_.clear();
    return EEXIST;
  }
  work_ = temp_;
  if (mode != Mode::kRebuild) return 0;

  // The new file takes the target's name now; the old one stays reachable beside it.
  int err = 0;
  if (exists) {
    for (int attempt = 0; attempt < 100; ++attempt) {
      backup_ = prefix + HiddenName(base, ".old", counter.fetch_add(1));
      err = ::link(target_.c_str(), backup_.c_str()) == 0 ? 0 : errno;
      if (err != EEXIST) break;
    }
    if (err == EPERM || err == ENOSYS || err == EOPNOTSUPP) {
      // A file system without hard links: the old file is moved aside instead.
      struct stat taken {};
      err = ::lstat(backup_.c_str(), &taken) == 0 ? EEXIST : 0;
      if (err == 0 && ::rename(target_.c_str(), backup_.c_str()) != 0) err = errno;
    }
    if (err != 0) backup_.clear();
  }
  if (err == 0 && keepMode_ && ::fchmod(fd_, static_cast<mode_t>(mode_)) != 0) err = errno;
  if (err == 0 && ::rename(temp_.c_str(), target_.c_str()) != 0) err = errno;
  if (err != 0) {
    if (!backup_.empty()) {
      // Linked: the target is still the old file. Moved aside: it goes back.
      struct stat there {};
      if (::lstat(target_.c_str(), &there) != 0) ::rename(backup_.c_str(), target_.c_str());
      else ::unlink(backup_.c_str());
      backup_.clear();
    }
    Abort();
    return err;
  }
  temp_.clear();
  work_ = target_;
  rebuilt_ = true;
  return 0;
}

int FileReplacer::Write(std::string_view bytes) { return fd_ < 0 ? EBADF : WriteAll(fd_, bytes); }

int FileReplacer::Commit() {
  if (fd_ < 0) return EBADF;
  int err = 0;
  if (rebuilt_) {
    // Others wrote under the name, perhaps into a file of their own put there: flush what
    // stands there now.
    ::close(fd_);
    fd_ = -1;
    const int now = ::open(target_.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    struct stat st {};
    if (now < 0) err = errno;
    else if (::fstat(now, &st) != 0) err = errno;
    else if (!S_ISREG(st.st_mode)) err = EINVAL;
    else if (::fsync(now) != 0) err = errno;
    if (err == 0 && keepMode_ && ::fchmod(now, static_cast<mode_t>(mode_)) != 0) err = errno;
    if (now >= 0 && ::close(now) != 0 && err == 0 && errno != EINTR) err = errno;
    if (err != 0) {
      Abort();
      return err;
    }
    rebuilt_ = false;
    if (!backup_.empty()) ::unlink(backup_.c_str());
    backup_.clear();
    return 0;
  }
  // A replaced file is flushed before its rename so that the name never points at a file the
  // disk does not hold yet. An append changes no name, and a log appends every frame: its
  // bytes reach the disk with the system's own write-back, as they did before.
  if (!inPlace_ && !appending_ && ::fsync(fd_) != 0) err = errno;
  if (err == 0 && keepMode_ && !appending_ && !inPlace_ && ::fchmod(fd_, static_cast<mode_t>(mode_)) != 0) err = errno;
  if (err != 0) {
    Abort();
    return err;
  }
  const int fd = fd_;
  fd_ = -1;
  if (::close(fd) != 0 && errno != EINTR) {
    err = errno;
    if (appending_ || !temp_.empty()) {
      // Reopen to cut back (append) or let Abort remove the temporary.
      if (appending_) {
        const int again = ::open(work_.c_str(), O_WRONLY | O_CLOEXEC | O_NONBLOCK);
        if (again >= 0) {
          if (::ftruncate(again, start_) != 0) { /* the close error is the one reported */
          }
          ::close(again);
        }
        appending_ = false;
      }
    }
    Abort();
    return err;
  }
  if (temp_.empty()) {  // appended or written in place
    appending_ = inPlace_ = false;
    return 0;
  }
  // The name may have changed kind while we wrote (a FIFO put in its place): rename only over
  // a regular file or nothing.
  struct stat now {};
  if (::lstat(target_.c_str(), &now) == 0 && !S_ISREG(now.st_mode)) err = EEXIST;
  if (err == 0 && ::rename(temp_.c_str(), target_.c_str()) != 0) err = errno;
  if (err != 0) {
    Abort();
    return err;
  }
  temp_.clear();
  // The rename itself on the disk.
  const std::size_t slash = target_.rfind('/');
  const std::string dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : target_.substr(0, slash));
  if (const int d = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); d >= 0) {
    if (::fsync(d) != 0) { /* the file is in place; a folder that cannot be synced changes nothing */
    }
    ::close(d);
  }
  return 0;
}

void FileReplacer::Abort() {
  if (rebuilt_) {
    // The old file back in one rename, or the new one gone when there was none.
    if (!backup_.empty()) ::rename(backup_.c_str(), target_.c_str());
    else ::unlink(target_.c_str());
    backup_.clear();
    rebuilt_ = false;
  }
  if (fd_ >= 0) {
    if (appending_ && ::ftruncate(fd_, start_) != 0) { /* nothing more can be done */
    }
    ::close(fd_);
    fd_ = -1;
  }
  if (!temp_.empty()) {
    ::unlink(temp_.c_str());
    temp_.clear();
  }
  appending_ = inPlace_ = false;
}

int ReplaceFileAtomically(const std::string& path, std::string_view bytes) {
  FileReplacer out;
  int err = out.Open(path);
  if (err == 0) err = out.Write(bytes);
  if (err == 0) err = out.Commit();
  return err;
}

}  // namespace dra
