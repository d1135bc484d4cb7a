#include "app/engine/logging/logfile.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>

#include "app/engine/frames/framefile.h"  // WriteFully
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

int TLogFile::Fail(int err) { return static_cast<int>(dra::WinErrorForPath(err, path_)); }

int TLogFile::Open(const std::string& path, bool append) {
  path_ = path;
  // Records are written at their offsets: a FIFO or device cannot take them.
  if (const int e = out_.Open(path, append ? dra::FileReplacer::Mode::kAppend : dra::FileReplacer::Mode::kReplace,
                              dra::FileReplacer::Special::kRefuse);
      e != 0)
    return Fail(e);
  end_ = out_.Start();
  return 0;
}

int TLogFile::Write(std::string_view record) {
  const int fd = out_.Fd();
  if (fd < 0) return Fail(EBADF);
  if (!WriteAt(fd, record.data(), static_cast<long long>(record.size()), end_)) {
    const int e = errno ? errno : EIO;
    // Never leave a partial record behind. Nothing more is written after a failed record, so the
    // file is given up at once: an append gives its turn to the other writers of the log before
    // the error is shown, rather than holding it while a message box waits.
    if (::ftruncate(fd, end_) != 0) { /* the write's error is the one reported */
    }
    out_.Abort();
    return Fail(e);
  }
  end_ += static_cast<long long>(record.size());
  return 0;
}

int TLogFile::Commit() {
  if (out_.Fd() < 0) return Fail(EBADF);
  if (const int e = out_.Commit(); e != 0) return Fail(e);
  return 0;
}
