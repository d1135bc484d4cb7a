// The simulated cameras' shutters: a file per closed shutter in the user's runtime folder.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/devices/simcam.h"
#include "platform/ipc/runtime.h"

namespace dra::devices::sim {

namespace {
constexpr char kFolder[] = "simcam";

// The file that marks camera `serial`'s shutter closed, in `folder`.
std::string ShutterPath(const std::string& folder, uint32_t serial) {
  return folder + "/" + std::to_string(serial) + ".closed";
}
}  // namespace

std::string ShutterFile(uint32_t serial) {
  return ShutterPath(dra::ipc::RuntimeDirCandidate() + "/" + kFolder, serial);
}

bool ShutterClosed(uint32_t serial) {
  struct stat st {};
  return ::lstat(ShutterFile(serial).c_str(), &st) == 0 && S_ISREG(st.st_mode);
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
