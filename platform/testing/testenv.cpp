#include "testenv.h"
#include "programend.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/base/thread.h"

namespace fs = std::filesystem;

namespace dra::testing {

namespace {

std::string MakeProcessDir() {
  const char* base = std::getenv("DRA_TEST_BASE");
  fs::path root = base && *base ? fs::path(base) : fs::temp_directory_path();
  std::string templ = (root / "dra-test-XXXXXX").string();
  if (!mkdtemp(templ.data())) throw std::runtime_error("cannot create test folder");
  return templ;
}

// The files that take the standard error of the programs the current test started. Fixed
// storage, so that a signal handler can print them: the last kMaxShown files named (a path named
// again keeps its place).
constexpr int kMaxShown = 32;
constexpr std::size_t kShowBytes = 64 * 1024;  // of each file, its end (where a report lands)
struct Shown {
  char program[64];
  char path[512];
};
Shown g_shown[kMaxShown];
std::atomic<int> g_shownCount{0};  // entries in use (up to kMaxShown)
int g_shownNext = 0;               // the slot the next new file takes
std::mutex g_shownMutex;           // registrations come from the test's helper threads too
char g_testUnderWay[256] = "";     // written under the mutex

void Put(const char* text, std::size_t n) {
  while (n > 0) {
    const ssize_t w = ::write(1, text, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return;
    text += w;
    n -= static_cast<std::size_t>(w);
  }
}
void Put(const char* text) { Put(text, std::strlen(text)); }

// Prints one file's last kShowBytes between two rulers, with plain system calls only.
void PrintShown(const Shown& e) {
  Put("\n---- standard error of ");
  Put(e.program);
  Put(" (");
  Put(e.path);
  Put(")");
  const int fd = ::open(e.path, O_RDONLY | O_CLOEXEC);
  struct stat st {};
  if (fd < 0 || ::fstat(fd, &st) != 0) {
    Put(": not written ----\n");
    if (fd >= 0) ::close(fd);
    return;
  }
  if (st.st_size == 0) {
    Put(": empty ----\n");
    ::close(fd);
    return;
  }
  Put(" ----\n");
  if (static_cast<std::size_t>(st.st_size) > kShowBytes) {
    Put("[... its beginning left out; the last 64 KiB follow ...]\n");
    ::lseek(fd, st.st_size - static_cast<off_t>(kShowBytes), SEEK_SET);
  }
  char buf[4096];
  bool endsInLine = true;
  for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) != 0;) {
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    Put(buf, static_cast<std::size_t>(n));
    endsInLine = buf[n - 1] == '\n';
  }
  ::close(fd);
  if (!endsInLine) Put("\n");
  Put("---- end of the standard error of ");
  Put(e.program);
  Put(" ----\n");
}

void Copy(char* to, std::size_t size, const std::string& from) {
  const std::size_t n = std::min(size - 1, from.size());
  std::memcpy(to, from.data(), n);
  to[n] = '\0';
}

}  // namespace

void ShowOnFailure(const std::string& program, const std::string& path) {
  std::lock_guard<std::mutex> lock(g_shownMutex);
  const int count = g_shownCount.load();
  for (int i = 0; i < count; ++i)
    if (path == g_shown[i].path) return;
  Shown& e = g_shown[g_shownNext];
  Copy(e.program, sizeof e.program, program);
  Copy(e.path, sizeof e.path, path);
  g_shownNext = (g_shownNext + 1) % kMaxShown;
  if (count < kMaxShown) g_shownCount.store(count + 1);
}

std::string ProgramErrorFile(const std::string& program) {
  static std::atomic<int> counter{0};
  std::string name = program.substr(program.find_last_of('/') + 1);
  const std::string path = TestDir() + "/stderr-" + name + "-" + std::to_string(++counter) + ".txt";
  ShowOnFailure(name, path);
  return path;
}

void ShowProgramErrorsNow() {
  // Oldest first.
  const int count = g_shownCount.load();
  const int first = count < kMaxShown ? 0 : g_shownNext;
  for (int i = 0; i < count; ++i) PrintShown(g_shown[(first + i) % kMaxShown]);
}

void BeginProgramErrors(const std::string& test) {
  EndProgramErrors(false);
  std::lock_guard<std::mutex> lock(g_shownMutex);
  Copy(g_testUnderWay, sizeof g_testUnderWay, test);
}

void ShowProgramErrorsLate() {
  Put("\n---- ");
  Put(g_testUnderWay);
  Put(" still runs close to its time limit; what the programs it started wrote so far: ----\n");
  ShowProgramErrorsNow();
}

void EndProgramErrors(bool failed) {
  std::lock_guard<std::mutex> lock(g_shownMutex);
  if (failed) {
    std::fflush(stdout);
    std::fflush(stderr);
    ShowProgramErrorsNow();
  }
  g_shownCount.store(0);
  g_shownNext = 0;
}

const std::string& TestDir() {
  static const std::string dir = MakeProcessDir();
  return dir;
}

std::string MakeTempDir(const std::string& stem) {
  static std::atomic<int> counter{0};
  fs::path p = fs::path(TestDir()) / (stem + "-" + std::to_string(++counter));
  fs::create_directories(p);
  return p.string();
}

ShortFolder::ShortFolder(const char* tag) : path("/tmp/" + std::string(tag) + "XXXXXX") {
  if (!::mkdtemp(path.data())) path.clear();
}

ShortFolder::~ShortFolder() {
  std::error_code ignored;
  if (!path.empty()) std::filesystem::remove_all(path, ignored);
}

std::string WriteFile(const std::string& path, const std::string& bytes) {
  fs::path p(path);
  if (p.has_parent_path()) fs::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return path;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

int RunInChild(const std::function<bool()>& body, int seconds) {
  const pid_t pid = ::fork();
  if (pid < 0) return 0;
  if (pid == 0) ::_exit(body() ? 1 : 0);
  int status = 0;
  for (int i = 0; i < seconds * 100; ++i) {
    if (::waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) && WEXITSTATUS(status) == 1 ? 1 : 0;
    ::usleep(10000);
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  return -1;
}

int RunInChildren(int n, const std::function<bool(int)>& body, int seconds) {
  int go[2];
  if (::pipe(go) != 0) return 0;
  std::vector<pid_t> children;
  for (int i = 0; i < n; ++i) {
    const pid_t pid = ::fork();
    if (pid < 0) break;
    if (pid == 0) {
      ::close(go[1]);
      char c;
      while (::read(go[0], &c, 1) < 0 && errno == EINTR) {
      }
      ::_exit(body(i) ? 1 : 0);
    }
    children.push_back(pid);
  }
  ::close(go[0]);
  ::close(go[1]);  // every child's read ends now: all start together
  int passed = 0;
  bool late = false;
  int ticks = seconds * 100;  // one budget for all of them
  for (const pid_t pid : children) {
    int status = 0;
    bool done = false;
    for (; ticks > 0 && !done; --ticks) {
      done = ::waitpid(pid, &status, WNOHANG) == pid;
      if (!done) ::usleep(10000);
    }
    if (!done) done = ::waitpid(pid, &status, WNOHANG) == pid;
    if (!done) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
      late = true;
    } else if (WIFEXITED(status) && WEXITSTATUS(status) == 1) {
      ++passed;
    }
  }
  return late ? -1 : (static_cast<int>(children.size()) == n ? passed : 0);
}

std::string SanitizerReport(const std::string& text) {
  // The first line of each sanitizer's report: AddressSanitizer's and LeakSanitizer's errors,
  // ThreadSanitizer's warnings and errors, UndefinedBehaviorSanitizer's "file:line:col: runtime
  // error: ...".
  std::size_t first = std::string::npos;
  for (const char* mark : {"ERROR: AddressSanitizer", "ERROR: LeakSanitizer", "WARNING: ThreadSanitizer",
                           "ERROR: ThreadSanitizer", ": runtime error: "})
    first = std::min(first, text.find(mark));
  if (first == std::string::npos) return "";
  const std::size_t begin = text.rfind('\n', first), end = text.find('\n', first);
  const std::size_t from = begin == std::string::npos ? 0 : begin + 1;
  return text.substr(from, end == std::string::npos ? std::string::npos : end - from);
}

void JudgeProgramEnd(const std::string& program, const std::string& output, int status,
                     std::optional<int> expected, const std::string& how) {
  const std::string report = SanitizerReport(ReadFile(output));
  const bool wrongStatus = expected && status != *expected;
  if (report.empty() && !wrongStatus) return;
  std::string what = program + (how.empty() ? "" : " (" + how + ")");
  if (status == -1000) what += " did not end";
  else if (status < 0) what += " was ended by signal " + std::to_string(-status);
  else what += " ended with status " + std::to_string(status);
  if (wrongStatus) what += " where " + std::to_string(*expected) + " was expected";
  if (!report.empty()) what += "; it wrote a sanitizer's report: " + report;
  ADD_FAILURE() << what << " (its output: " << output << ")";
}

std::string MissingCommand(const std::string& command, const std::string& package) {
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "";
  for (std::size_t start = 0; start <= dirs.size();) {
    std::size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    const std::string dir = end > start ? dirs.substr(start, end - start) : ".";
    if (::access((dir + "/" + command).c_str(), X_OK) == 0) return {};
    start = end + 1;
  }
  return "the command '" + command + "' is not installed: install the package " + package +
         " (apt-get install " + package + ", or run scripts/setup)";
}

int ThreadCount() { return dra::Thread::Live(); }

}  // namespace dra::testing
