// The simulated cameras' shutters: a file per closed shutter in the user's runtime folder.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <string>

#include "platform/devices/simcam.h"
#include "platform/ipc/runtime.h"

namespace dra::devices::sim {

namespace {
constexpr char kFolder[] = "simcam";

// Appends to *out the name of the file that marks camera `serial`'s shutter closed.
void AppendShutterName(uint32_t serial, std::string* out) {
  char digits[16];
  const auto end = std::to_chars(digits, digits + sizeof digits, serial).ptr;
  *out += '/';
  out->append(digits, static_cast<std::size_t>(end - digits));
  *out += ".closed";
}

// The file that marks camera `serial`'s shutter closed, in `folder`.
std::string ShutterPath(const std::string& folder, uint32_t serial) {
  std::string path = folder;
  AppendShutterName(serial, &path);
  return path;
}

// The file's path, built into `path` (whose memory is kept).
void BuildShutterFile(uint32_t serial, std::string* path) {
  path->clear();
  dra::ipc::AppendRuntimeDirCandidate(path);
  *path += '/';
  *path += kFolder;
  AppendShutterName(serial, path);
}
}  // namespace

std::string ShutterFile(uint32_t serial) {
  std::string path;
  BuildShutterFile(serial, &path);
  return path;
}

bool ShutterClosed(uint32_t serial) {
  // Every streaming camera asks once a frame, on its own thread: the path goes into that
  // thread's string, so that a frame allocates nothing here.
  thread_local std::string path;
  BuildShutterFile(serial, &path);
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool SetShutter(uint32_t serial, bool closed, std::string* error) {
  auto fail = [&](const std::string& why) {
    if (error) *error = why;
    return false;
  };
  std::string why;
  // The folder is made and checked (ours, not a link, private) before anything is put in it.
  const std::string folder = dra::ipc::RuntimeSubdir(kFolder, &why);
  if (folder.empty()) return fail("runtime folder: " + why);
  const std::string path = ShutterPath(folder, serial);
  if (closed) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    if (fd < 0) return fail(path + ": " + std::strerror(errno));
    ::close(fd);
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return fail(path + ": not a regular file");
    return true;
  }
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return fail(path + ": " + std::strerror(errno));
  return true;
}

}  // namespace dra::devices::sim
