/*
 * Resolves and prepares the per-user runtime folder and opens files inside it. The candidate path
 * comes from the environment alone; RuntimeDir and RuntimeSubdir then create each folder and
 * refuse it unless it is a real directory of this user that nobody else can write.
 * EscapeObjectName turns object names into file names, and OpenRuntimeFile opens them without
 * following links or blocking, keeping only regular files of this user.
 */
#include "platform/ipc/runtime.h"

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace dra::ipc {

Fd& Fd::operator=(Fd&& o) noexcept {
  if (this != &o) reset(o.release());
  return *this;
}

void Fd::reset(int fd) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

void AppendRuntimeDirCandidate(std::string* out) {
  const char* own = std::getenv("HALVICK_RUNTIME_DIR");
  if (own && *own) {
    *out += own;
    return;
  }
  const char* xdg = std::getenv("XDG_RUNTIME_DIR");
  if (xdg && *xdg) {
    *out += xdg;
    *out += "/halvick";
    return;
  }
  *out += "/tmp/halvick-";
  // to_chars writes no terminator, so the view's length comes from the returned end pointer; uid
  // 1000 gives /tmp/halvick-1000.
  char uid[16];
  *out += std::string_view(uid, static_cast<std::size_t>(std::to_chars(uid, uid + sizeof uid, ::getuid()).ptr - uid));
}

std::string RuntimeDirCandidate() {
  std::string path;
  AppendRuntimeDirCandidate(&path);
  return path;
}

namespace {

// Creates `path` (0700) when missing and checks that only we can use it.
bool PrepareFolder(const std::string& path, std::string* why) {
  auto fail = [&](const std::string& reason) {
    if (why) *why = path + ": " + reason;
    return false;
  };
  if (path.empty() || path[0] != '/') return fail("not an absolute path");
  // EEXIST is let through so an existing folder gets the same checks; lstat does not follow a
  // symlink, so a link to a directory fails the S_ISDIR test.
  if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return fail(std::strerror(errno));
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return fail(std::strerror(errno));
  if (!S_ISDIR(st.st_mode)) return fail("not a directory");
  if (st.st_uid != ::getuid()) return fail("owned by another user");
  if (st.st_mode & (S_IWGRP | S_IWOTH)) return fail("writable by group or others");
  if (st.st_mode & 0077) {
    // Ours and written only by us: nobody else can have placed anything inside, so it is
    // enough to shut the others out from now on.
    if (::chmod(path.c_str(), 0700) != 0) return fail(std::strerror(errno));
  }
  return true;
}

}  // namespace

std::string RuntimeDir(std::string* why) {
  std::string path = RuntimeDirCandidate();
  if (!PrepareFolder(path, why)) return {};
  return path;
}

std::string RuntimeSubdir(std::string_view name, std::string* why) {
  // The root passes its checks first, so a sub-folder is only ever made inside a folder already
  // shut to others.
  std::string root = RuntimeDir(why);
  if (root.empty()) return {};
  std::string path = root + "/" + std::string(name);
  if (!PrepareFolder(path, why)) return {};
  return path;
}

std::string EscapeObjectName(std::string_view name) {
  if (name.empty() || name.size() > kMaxObjectName) return {};
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  out.reserve(name.size());
  for (unsigned char c : name) {
    // A dot is kept only after the first byte, so no file name starts with one: ".." becomes
    // "%2E.".
    bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                c == '-' || c == '_' || (c == '.' && !out.empty());
    if (keep) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

Fd OpenRuntimeFile(const std::string& path, int flags, unsigned mode) {
  // O_NONBLOCK lets a FIFO under the name open at once instead of waiting for a writer.
  Fd fd(::open(path.c_str(), flags | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY, static_cast<mode_t>(mode)));
  if (!fd.valid()) return fd;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return Fd();
  if (!S_ISREG(st.st_mode) || st.st_uid != ::getuid()) {
    errno = EINVAL;
    return Fd();
  }
  // The non-blocking flag is dropped again so later reads, writes and locks wait as usual.
  const int now = ::fcntl(fd.get(), F_GETFL);
  if (now < 0 || ::fcntl(fd.get(), F_SETFL, now & ~O_NONBLOCK) != 0) return Fd();
  return fd;
}

}  // namespace dra::ipc
