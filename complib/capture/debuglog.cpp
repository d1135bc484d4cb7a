#include "complib/capture/debuglog.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "complib/capture/regutil.h"
#include "platform/base/paths.h"

namespace complib::capture {

std::string TDebugLog::ProgramName() { return dra::SplitPath(dra::ProgramPath()).stem; }

std::string TDebugLog::DefaultLogFileName() { return dra::ProgramPath() + ".log"; }

void TDebugLog::Loaded() {
  TRegUtil reg;
  reg.BaseKey = "SOFTWARE\\Halvick\\" + ProgramName() + "\\Debug";
  if (reg.ValueExists("DebugLog")) Enabled = Enabled || reg.ReadBool("DebugLog", false);
  if (DebugLogFileName.empty()) DebugLogFileName = DefaultLogFileName();
  std::remove(DebugLogFileName.c_str());
}

bool TDebugLog::Log(std::string_view text) const {
  if (!Enabled || DebugLogFileName.empty()) return false;
  const int fd = ::open(DebugLogFileName.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  bool ok = true;
  const char* p = text.data();
  std::size_t n = text.size();
  while (n > 0) {
    const ssize_t w = ::write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) {
      ok = false;
      break;
    }
    p += w;
    n -= static_cast<std::size_t>(w);
  }
  return ::close(fd) == 0 && ok;
}

}  // namespace complib::capture
