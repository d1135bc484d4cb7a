#include "platform/base/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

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

}  // namespace dra
