// frame-tool's report of a file it could not write, the same for every command.
#pragma once

#include <cstdio>
#include <string>

#include "platform/base/errors.h"

namespace frametool {

// "frame-tool: cannot write PATH: TEXT" on standard error, TEXT the system's text for the error
// `err` (a full disk and a file-size limit read the same: "There is not enough space on the
// disk."), or `otherwise` when there is no error number. Returns 1, the tool's status for it.
inline int CannotWrite(const std::string& path, int err, const char* otherwise = "") {
  const std::string text = err != 0 ? dra::ErrorText(dra::WinErrorForPath(err, path)) : std::string(otherwise);
  std::fprintf(stderr, "frame-tool: cannot write %s: %s\n", path.c_str(), text.c_str());
  return 1;
}

}  // namespace frametool
