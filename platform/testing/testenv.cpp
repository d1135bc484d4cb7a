#include "testenv.h"

#include <atomic>
#include <cerrno>
#include <vector>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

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

}  // namespace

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

}  // namespace dra::testing
