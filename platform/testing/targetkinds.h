// Tests of file writers: what a writer does to each kind of thing that may stand at its output
// name, and what a failed write (a full disk) leaves behind.
#pragma once

#include <functional>
#include <string>

namespace dra::testing {

// Runs `body` in a child process whose files may not grow beyond `bytes` (RLIMIT_FSIZE, with
// SIGXFSZ ignored so the write fails with EFBIG instead of killing the child): 1 when the body
// returned true, 0 when it returned false or died, -1 on a timeout. The limit never reaches
// this process.
int RunWithFileSizeLimit(long long bytes, const std::function<bool()>& body, int seconds = 20);

// The names in `dir` (hidden ones too), sorted, "." and ".." left out.
std::string NamesIn(const std::string& dir);

// Checks one writer against every kind of target, each made in a scratch folder of its own:
//   regular file (mode 0640)  replaced, the mode kept;
//   symbolic link             still the same link; the file it names holds the new content;
//   dangling link             still a link; the file it names is created;
//   FIFO, device node         written in place (`inPlace`) or refused with the writer's error,
//                             never replaced (a null device node is made with mknod when
//                             permitted, never under /dev; its case is skipped otherwise);
//   socket                    refused, still a socket;
// and nothing else is left in the folder. `write` writes its file at the given path and returns
// 0 or an error; a written file must differ from "old content". `name` is the output's file
// name (for writers that add their own extension). Reports through gtest.
void CheckTargetKinds(const std::function<int(const std::string& path)>& write, bool inPlace,
                      const std::string& name = "out");

}  // namespace dra::testing
