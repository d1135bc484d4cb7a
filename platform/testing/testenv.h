// Per-process test environment: every test process gets a private folder and
// points the registry root, the IPC runtime folder and the temporary folder into it,
// so that tests can run in parallel without seeing each other.
#pragma once

#include <functional>
#include <string>

namespace dra::testing {

// The private folder of this test process (exists for the life of the process).
const std::string& TestDir();

// A fresh, empty sub-folder of TestDir() with a unique name.
std::string MakeTempDir(const std::string& stem = "t");

// A folder of the test's own under /tmp, for file names a remote line carries (an argument is at
// most 63 characters, whatever TMPDIR is); removed with what it holds when it goes.
struct ShortFolder {
  explicit ShortFolder(const char* tag);
  ~ShortFolder();
  ShortFolder(const ShortFolder&) = delete;
  ShortFolder& operator=(const ShortFolder&) = delete;
  std::string path;  // empty when it could not be made
};

// Writes bytes to a file, creating folders as needed; returns the path.
std::string WriteFile(const std::string& path, const std::string& bytes);

// Reads a whole file as bytes ("" when missing).
std::string ReadFile(const std::string& path);

// Runs `body` in a forked child process, for calls that might block for ever (a read of a
// FIFO): 1 when the body returned true, 0 when it returned false or died, -1 when it had not
// finished after `seconds` (the child is then killed).
int RunInChild(const std::function<bool()>& body, int seconds = 5);

// Runs `body(0)` .. `body(n - 1)` in `n` forked child processes at once (they are released
// together, after all have started): the number of them whose body returned true, or -1 when
// some had not finished after `seconds` (those are then killed). For races between processes.
int RunInChildren(int n, const std::function<bool(int)>& body, int seconds = 60);

// How many of the program's own threads are live now (dra::Thread's count: walks, capture and
// event threads started and not yet waited for): a test that a thread it caused has ended
// compares it before and after. Not the process's threads, among which a sanitizer, a worker
// pool made on first use or a library may start threads of their own at any time.
int ThreadCount();

// The standard error of the programs a test starts. Each goes to a file, and when the test
// fails every such file is printed with the failure (a sanitizer's report included), so that a
// failure says what the program reported without a rerun; a passing test prints none.
//   ProgramErrorFile("DRA-USB") gives a fresh file in TestDir() for a program's standard error,
//   already named for showing; ShowOnFailure(program, path) names a file the test chose itself
//   (one that takes the standard error among other output does as well).
std::string ProgramErrorFile(const std::string& program);
void ShowOnFailure(const std::string& program, const std::string& path);
// Prints the files named since the current test began when it failed, and forgets them: the
// shared test main calls it at the end of every test. ShowProgramErrorsNow() prints them from a
// signal handler (a watchdog ending a hung test); it only makes async-signal-safe calls.
void EndProgramErrors(bool failed);
void ShowProgramErrorsNow();
// Names the test under way for ShowProgramErrorsLate(), which prints, from a signal handler,
// that it is still running and what its programs wrote so far (for a test about to meet its
// time limit: the runner then kills it without a word).
void BeginProgramErrors(const std::string& test);
void ShowProgramErrorsLate();

// "" when `command` is an executable on $PATH; else what to do about it: the command is
// missing and the Debian package `package` has it (scripts/setup installs it). A test that
// runs an outside command checks it first, so that a machine without it fails at once and
// says what to install.
std::string MissingCommand(const std::string& command, const std::string& package);

}  // namespace dra::testing

// Fails the current test (and returns from it) when a command it runs is not installed.
#define DRA_REQUIRE_COMMAND(command, package)                                        \
  do {                                                                               \
    const std::string dra_missing_ = ::dra::testing::MissingCommand(command, package); \
    if (!dra_missing_.empty()) GTEST_FAIL() << dra_missing_;                         \
  } while (0)

// A test whose work stays on one thread (the test's own, with no worker, camera, timer or program
// thread doing any of it) gives ThreadSanitizer nothing to check: that build skips it, and the
// release and AddressSanitizer builds run it. For the single-threaded tests of a test program
// labelled threads whose computations are slow under ThreadSanitizer.
#if defined(__SANITIZE_THREAD__)
#define DRA_ONE_THREAD_TEST() GTEST_SKIP() << "one thread: nothing for ThreadSanitizer to check"
#else
#define DRA_ONE_THREAD_TEST() static_cast<void>(0)
#endif

namespace dra::testing {

}  // namespace dra::testing
