/*
 * Translates errno values into Windows-style error codes through one lookup table and gives the
 * English text of a code through a second. It also keeps a last-error code for each thread.
 * WinErrorForPath and LookUpPath refine the mapping for paths by calling stat themselves.
 * SetLastErrorFromErrno stores a mapped code in the calling thread's slot. errno must still hold
 * the failing call's value when these functions read it.
 */
#include "platform/base/errors.h"

#include <sys/stat.h>

#include <cerrno>
#include <csignal>

#include "platform/base/paths.h"

namespace dra {

namespace {

// Holds one errno and the code it maps to. Several errno values may share a code: EACCES, EPERM
// and EISDIR all give ERROR_ACCESS_DENIED.
struct ErrnoRow {
  int err;
  uint32_t code;
};

// errno -> Windows error code.
constexpr ErrnoRow kErrnoTable[] = {
    {0, ERROR_SUCCESS},
    {ENOENT, ERROR_FILE_NOT_FOUND},
    {ENOTDIR, ERROR_PATH_NOT_FOUND},
    {EMFILE, ERROR_TOO_MANY_OPEN_FILES},
    {ENFILE, ERROR_TOO_MANY_OPEN_FILES},
    {EACCES, ERROR_ACCESS_DENIED},
    {EPERM, ERROR_ACCESS_DENIED},
    {EISDIR, ERROR_ACCESS_DENIED},
    {EBADF, ERROR_INVALID_HANDLE},
    {ENOMEM, ERROR_NOT_ENOUGH_MEMORY},
    {EROFS, ERROR_WRITE_PROTECT},
    {ENXIO, ERROR_NOT_READY},
    {ENODEV, ERROR_NOT_READY},
    {ETXTBSY, ERROR_SHARING_VIOLATION},
    {EAGAIN, ERROR_LOCK_VIOLATION},
    {EBUSY, ERROR_BUSY},
    {EOPNOTSUPP, ERROR_NOT_SUPPORTED},
    {EEXIST, ERROR_FILE_EXISTS},
    {EINVAL, ERROR_INVALID_PARAMETER},
    {E2BIG, ERROR_INVALID_PARAMETER},
    {EPIPE, ERROR_BROKEN_PIPE},
    {ENOSPC, ERROR_DISK_FULL},
    {EDQUOT, ERROR_DISK_FULL},
    {EFBIG, ERROR_DISK_FULL},
    {ENOSYS, ERROR_CALL_NOT_IMPLEMENTED},
    {ENOTEMPTY, ERROR_DIR_NOT_EMPTY},
    {ENAMETOOLONG, ERROR_FILENAME_EXCED_RANGE},
    {ELOOP, ERROR_BAD_PATHNAME},
    {EFAULT, ERROR_INVALID_ADDRESS},
    {ECANCELED, ERROR_OPERATION_ABORTED},
    {EINTR, ERROR_OPERATION_ABORTED},
    {EIO, ERROR_IO_DEVICE},
    {ETIMEDOUT, ERROR_TIMEOUT},
    {EXDEV, 17},
    {EBADMSG, ERROR_FILE_CORRUPT},
};

struct TextRow {
  uint32_t code;
  const char* text;
};

// Searched linearly. A code with no row, such as ERROR_IO_PENDING, makes ErrorText return "Unknown
// error 997.".
constexpr TextRow kTextTable[] = {
    {ERROR_SUCCESS, "The operation completed successfully."},
    {ERROR_INVALID_FUNCTION, "Incorrect function."},
    {ERROR_FILE_NOT_FOUND, "The system cannot find the file specified."},
    {ERROR_PATH_NOT_FOUND, "The system cannot find the path specified."},
    {ERROR_TOO_MANY_OPEN_FILES, "The system cannot open the file."},
    {ERROR_ACCESS_DENIED, "Access is denied."},
    {ERROR_INVALID_HANDLE, "The handle is invalid."},
    {ERROR_NOT_ENOUGH_MEMORY, "Not enough storage is available to process this command."},
    {ERROR_OUTOFMEMORY, "Not enough storage is available to complete this operation."},
    {17, "The system cannot move the file to a different disk drive."},
    {ERROR_WRITE_PROTECT, "The media is write protected."},
    {ERROR_NOT_READY, "The device is not ready."},
    {ERROR_WRITE_FAULT, "The system cannot write to the specified device."},
    {ERROR_READ_FAULT, "The system cannot read from the specified device."},
    {ERROR_GEN_FAILURE, "A device attached to the system is not functioning."},
    {ERROR_SHARING_VIOLATION,
     "The process cannot access the file because it is being used by another process."},
    {ERROR_LOCK_VIOLATION,
     "The process cannot access the file because another process has locked a portion of the "
     "file."},
    {ERROR_HANDLE_EOF, "Reached the end of the file."},
    {ERROR_HANDLE_DISK_FULL, "The disk is full."},
    {ERROR_NOT_SUPPORTED, "The request is not supported."},
    {ERROR_FILE_EXISTS, "The file exists."},
    {ERROR_INVALID_PARAMETER, "The parameter is incorrect."},
    {ERROR_BROKEN_PIPE, "The pipe has been ended."},
    {ERROR_OPEN_FAILED, "The system cannot open the device or file specified."},
    {ERROR_BUFFER_OVERFLOW, "The file name is too long."},
    {ERROR_DISK_FULL, "There is not enough space on the disk."},
    {ERROR_CALL_NOT_IMPLEMENTED, "This function is not supported on this system."},
    {ERROR_INSUFFICIENT_BUFFER, "The data area passed to a system call is too small."},
    {ERROR_INVALID_NAME, "The filename, directory name, or volume label syntax is incorrect."},
    {ERROR_MOD_NOT_FOUND, "The specified module could not be found."},
    {ERROR_PROC_NOT_FOUND, "The specified procedure could not be found."},
    {ERROR_DIR_NOT_EMPTY, "The directory is not empty."},
    {ERROR_BAD_PATHNAME, "The specified path is invalid."},
    {ERROR_BUSY, "The requested resource is in use."},
    {ERROR_ALREADY_EXISTS, "Cannot create a file when that file already exists."},
    {ERROR_FILENAME_EXCED_RANGE, "The filename or extension is too long."},
    {ERROR_DIRECTORY, "The directory name is invalid."},
    {ERROR_INVALID_ADDRESS, "Attempt to access invalid address."},
    {ERROR_OPERATION_ABORTED,
     "The I/O operation has been aborted because of either a thread exit or an application "
     "request."},
    {ERROR_IO_DEVICE, "The request could not be performed because of an I/O device error."},
    {ERROR_FILE_CORRUPT, "The file or directory is corrupted and unreadable."},
    {ERROR_INVALID_WINDOW_HANDLE, "Invalid window handle."},
    {ERROR_TIMEOUT, "This operation returned because the timeout period expired."},
};

// Each thread starts at ERROR_SUCCESS and sees only the codes it set itself.
thread_local uint32_t t_lastError = 0;

}  // namespace

uint32_t WinErrorFromErrno(int err) {
  // The first matching row wins, so an errno listed twice would take its earlier code. An unlisted
  // one, such as ENOEXEC, gives ERROR_GEN_FAILURE.
  for (const ErrnoRow& r : kErrnoTable) {
    if (r.err == err) return r.code;
  }
  return ERROR_GEN_FAILURE;
}

uint32_t WinErrorForPath(int err, const std::string& path) {
  // Only ENOENT is refined. A missing or non-directory parent folder gives ERROR_PATH_NOT_FOUND.
  // An empty FolderOf result or an existing folder leaves the table's ERROR_FILE_NOT_FOUND.
  if (err == ENOENT) {
    std::string folder = FolderOf(path);
    if (!folder.empty()) {
      struct stat st {};
      if (stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return ERROR_PATH_NOT_FOUND;
    }
  }
  return WinErrorFromErrno(err);
}

uint32_t LookUpPath(const std::string& path) {
  struct stat st {};
  // An empty path is never passed to stat and reports ERROR_FILE_NOT_FOUND. Otherwise errno is
  // read straight after the failed stat, before any other call can change it.
  if (!path.empty() && ::stat(path.c_str(), &st) == 0) return ERROR_SUCCESS;
  return path.empty() ? ERROR_FILE_NOT_FOUND : WinErrorForPath(errno, path);
}

std::string ErrorText(uint32_t code) {
  for (const TextRow& r : kTextTable) {
    // The returned std::string copies the table text, so callers may keep or modify it.
    if (r.code == code) return r.text;
  }
  return "Unknown error " + std::to_string(code) + ".";
}

uint32_t GetLastError() { return t_lastError; }
void SetLastError(uint32_t code) { t_lastError = code; }

uint32_t SetLastErrorFromErrno() {
  // Reads errno at once, so it must come before any call that could overwrite it. The code is both
  // stored and returned.
  t_lastError = WinErrorFromErrno(errno);
  return t_lastError;
}

// The signal disposition is process-wide, so one call covers every thread.
void IgnoreFileSizeSignal() { std::signal(SIGXFSZ, SIG_IGN); }

}  // namespace dra
