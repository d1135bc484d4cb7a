// Reading files that come from outside: only regular files are opened, and a FIFO or device in
// their place is refused at once instead of blocking the open (or the read) for ever.
#pragma once

#include <cstddef>
#include <string>

namespace dra {

// Opens `path` read-only when it names a regular file. 0 with `fd` (blocking, close-on-exec)
// and *size set, or an errno value: EISDIR for a folder, EINVAL for anything else that is not
// a regular file (FIFO, socket, device), or the error of the open.
int OpenRegularFile(const std::string& path, int& fd, long long* size = nullptr);

// The whole content of a regular file of at most `maxBytes` bytes: 0, an error of
// OpenRegularFile, EFBIG when the file is larger, or the read error. `out` is empty on failure.
int ReadRegularFile(const std::string& path, std::size_t maxBytes, std::string& out);

// The writers' temporary files beside their targets are named ".<name>.tmp<pid>-<n>" or
// ".<name>.tmp-<pid>-<n>". A writer killed while writing leaves its temporary behind: this
// removes, once per folder and process (the first write there), every such regular file of this
// user in `dir` ("" for the current folder) whose process no longer exists.
void RemoveStaleTemporaries(const std::string& dir);

}  // namespace dra
