// The per-user runtime folder that holds every named object, the registered message table,
// the window directory and the message endpoints of the user's running programs.
//
// The folder is HALVICK_RUNTIME_DIR when set, else $XDG_RUNTIME_DIR/halvick, else
// /tmp/halvick-<uid>. It is created with mode 0700 when missing. A folder that is not a real
// directory (a symlink is refused), not owned by this user, or writable by group or others
// is refused. A folder of ours that is merely readable by others (as a fresh folder made
// under a 022 umask is) is tightened to 0700 before use.
#pragma once

#include <string>
#include <string_view>

namespace dra::ipc {

// The folder the environment asks for, without touching the file system.
std::string RuntimeDirCandidate();
// The same, appended to *out (a caller that asks often keeps its string's memory).
void AppendRuntimeDirCandidate(std::string* out);

// Resolves, creates and checks the runtime folder. Returns the path, or "" with a reason
// in *why when the folder cannot be used safely.
std::string RuntimeDir(std::string* why = nullptr);

// A checked sub-folder of the runtime folder (created 0700); "" on failure.
std::string RuntimeSubdir(std::string_view name, std::string* why = nullptr);

// Makes a file name from an object name: letters, digits, '-', '_' and '.' stay, every
// other byte becomes %XX, so no name can leave its folder. "" when the name is empty or
// longer than kMaxObjectName.
constexpr std::size_t kMaxObjectName = 200;
std::string EscapeObjectName(std::string_view name);

// A file descriptor that closes itself.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& o) noexcept : fd_(o.release()) {}
  Fd& operator=(Fd&& o) noexcept;
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  int release() {
    int f = fd_;
    fd_ = -1;
    return f;
  }
  void reset(int fd = -1);

 private:
  int fd_ = -1;
};

// Opens a file of the runtime folder by its name: without following a link, without waiting
// (a FIFO or device under the name never blocks the caller), then checks that it is a regular
// file of this user. `flags` are the access and creation flags (O_RDONLY, O_RDWR | O_CREAT, ...);
// the descriptor returned blocks as usual. Invalid on failure with errno set (EINVAL for a name
// that is no regular file of ours).
Fd OpenRuntimeFile(const std::string& path, int flags, unsigned mode = 0600);

}  // namespace dra::ipc
