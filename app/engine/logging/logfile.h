// One log or export file written so that nothing already on disk is lost, through the shared
// file replacer (platform/base/files.h).
//
// A new file (or one that replaces an old file) is written into a temporary file beside the
// target and renamed over it only at Commit; until then the old file is untouched and a failed
// write leaves no trace. An append opens the existing file, holding the replacer's lock on it
// until Commit (other programs appending to the same log wait their turn), and remembers its end
// after every whole record; a failed write cuts the file back to the end of the last whole
// record, and a file never committed is cut back to what it held before Open. A symbolic link is followed;
// a FIFO, socket or device at the name is refused (ERROR_INVALID_PARAMETER), never replaced.
// Every call returns 0 or a Windows error code (platform/base/errors.h); a missing folder is
// ERROR_PATH_NOT_FOUND.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/base/files.h"

class TLogFile {
 public:
  TLogFile() = default;
  ~TLogFile() = default;  // uncommitted: a new file is removed, an append cut back
  TLogFile(const TLogFile&) = delete;
  TLogFile& operator=(const TLogFile&) = delete;

  // append: add to the existing file (a missing file is created as a new one).
  int Open(const std::string& path, bool append);
  // Writes one whole record; on failure the file is given up (as if never committed: a new file
  // goes, an append is cut back to what it held before Open) and the error returned.
  int Write(std::string_view record);
  // Closes the file; a new file replaces the target.
  int Commit();

  const std::string& Path() const { return path_; }

  // Tests: every write after `bytes` more bytes fails part-way with ENOSPC (-1: no limit).
  static void SetWriteLimitForTests(long long bytes);

 private:
  int Fail(int err);
  dra::FileReplacer out_;
  std::string path_;
  long long end_ = 0;
};
