// Reading files that come from outside: only regular files are opened, and a FIFO or device in
// their place is refused at once instead of blocking the open (or the read) for ever.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace dra {

// Opens `path` read-only when it names a regular file. 0 with `fd` (blocking, close-on-exec)
// and *size set, or an errno value: EISDIR for a folder, EINVAL for anything else that is not
// a regular file (FIFO, socket, device), or the error of the open.
int OpenRegularFile(const std::string& path, int& fd, long long* size = nullptr);

// The whole content of a regular file of at most `maxBytes` bytes: 0, an error of
// OpenRegularFile, EFBIG when the file is larger, or the read error. `out` is empty on failure.
int ReadRegularFile(const std::string& path, std::size_t maxBytes, std::string& out);

// The name of a writer's temporary file beside `target` (a file name, no folder), unique with
// `n` in this process: ".<target>.tmp-<pid>-<n>@<host>", <host> being this machine's name
// (letters, digits, '.', '-' and '_'; empty when it cannot be read). `target` is shortened so
// that the name fits a folder entry.
std::string TemporaryName(std::string_view target, unsigned long long n);

// A writer killed while writing leaves its temporary behind: this removes, once per folder and
// process (the first write there), every such regular file of this user in `dir` ("" for the
// current folder) that is surely stale. The folder may be shared by several machines (a home
// folder), and a process id means something only on its own machine: a temporary of this
// machine goes when its process no longer exists; one of another machine, or one without a
// machine (".<name>.tmp<pid>-<n>" and ".<name>.tmp-<pid>-<n>", as earlier writers named them),
// only when nothing has written it for kForeignTemporaryAge seconds.
inline constexpr long long kForeignTemporaryAge = 7LL * 24 * 3600;
void RemoveStaleTemporaries(const std::string& dir);

}  // namespace dra
