#include "app/engine/logging/logfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>

#include "app/engine/frames/framefile.h"
#include "platform/base/errors.h"

namespace {

std::atomic<long long> gWriteLimit{-1};

// Writes all of `n` bytes at `offset`; false with errno set on failure.
bool WriteAt(int fd, const char* data, long long n, long long offset) {
  long long limit = gWriteLimit.load();
  long long allowed = n;
  if (limit >= 0) allowed = std::min(n, limit);
  if (!WriteFully(fd, data, allowed, offset)) return false;
  if (limit >= 0) {
    gWriteLimit.store(limit - allowed);
    if (allowed < n) {
      errno = ENOSPC;
      return false;
    }
  }
  return true;
}

}  // namespace

void TLogFile::SetWriteLimitForTests(long long bytes) { gWriteLimit.store(bytes); }

TLogFile::~TLogFile() {
  if (fd_ >= 0) ::close(fd_);
  if (!append_ && !temp_.empty()) ::unlink(temp_.c_str());
}

int TLogFile::Fail(int err) { return static_cast<int>(dra::WinErrorForPath(err, path_)); }

int TLogFile::Open(const std::string& path, bool append) {
  path_ = path;
  if (path.empty()) return Fail(ENOENT);
  if (append) {
    fd_ = ::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd_ >= 0) {
      struct stat st {};
      if (::fstat(fd_, &st) != 0) return Fail(errno);
      if (!S_ISREG(st.st_mode)) return Fail(EINVAL);
      append_ = true;
      end_ = st.st_size;
      return 0;
    }
    if (errno != ENOENT) return Fail(errno);
  }
  if (const int e = CreateBeside(path, fd_, temp_); e != 0) return Fail(e);
  append_ = false;
  end_ = 0;
  return 0;
}

int TLogFile::Write(std::string_view record) {
  if (fd_ < 0) return Fail(EBADF);
  if (!WriteAt(fd_, record.data(), static_cast<long long>(record.size()), end_)) {
    const int e = errno ? errno : EIO;
    // Never leave a partial record behind.
    if (::ftruncate(fd_, end_) != 0) { /* the write's error is the one reported */
    }
    return Fail(e);
  }
  end_ += static_cast<long long>(record.size());
  return 0;
}

int TLogFile::Commit() {
  if (fd_ < 0) return Fail(EBADF);
  const int rc = ::close(fd_);
  fd_ = -1;
  if (rc != 0) return Fail(errno);
  if (append_) return 0;
  if (::rename(temp_.c_str(), path_.c_str()) != 0) return Fail(errno);
  temp_.clear();
  return 0;
}
