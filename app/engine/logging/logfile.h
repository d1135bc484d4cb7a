// One log or export file written so that nothing already on disk is lost.
//
// A new file (or one that replaces an old file) is written into a temporary file beside the
// target and renamed over it only at Commit; until then the old file is untouched and a failed
// write leaves no trace. An append opens the existing file and remembers its end after every
// whole record; a failed write cuts the file back to the end of the last whole record. Every
// call returns 0 or a Windows error code (platform/base/errors.h); a missing folder is
// ERROR_PATH_NOT_FOUND.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

class TLogFile {
 public:
  TLogFile() = default;
  ~TLogFile();  // an uncommitted new file is removed; an append is closed where it stands
  TLogFile(const TLogFile&) = delete;
  TLogFile& operator=(const TLogFile&) = delete;

  // append: add to the existing file (a missing file is created as a new one).
  int Open(const std::string& path, bool append);
  // Writes one whole record; on failure the file is cut back to before it.
  int Write(std::string_view record);
  // Closes the file; a new file replaces the target.
  int Commit();

  const std::string& Path() const { return path_; }

  // Tests: every write after `bytes` more bytes fails part-way with ENOSPC (-1: no limit).
  static void SetWriteLimitForTests(long long bytes);

 private:
  int Fail(int err);
  int fd_ = -1;
  std::string path_, temp_;
  bool append_ = false;
  long long end_ = 0;
};
