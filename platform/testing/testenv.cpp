#include "testenv.h"

#include <atomic>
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

}  // namespace dra::testing
