// Shared main of every test program: isolates the process before any test runs.
#include <gtest/gtest.h>

#include <signal.h>
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <utility>

#include "platform/base/text.h"
#include "testenv.h"

namespace {

namespace fs = std::filesystem;

// Every test leaves the per-process registry as it found it, as when each test has its own
// process (ctest): a test, or a program it started, may store settings (a window's placement,
// a configuration) that a later test in the same process would otherwise start from.
class RegistryKept : public ::testing::EmptyTestEventListener {
 public:
  RegistryKept(fs::path root, fs::path saved) : root_(std::move(root)), saved_(std::move(saved)) {}
  void OnTestStart(const ::testing::TestInfo&) override {
    std::error_code ec;
    fs::remove_all(saved_, ec);
    fs::create_directories(saved_, ec);
    fs::copy(root_, saved_, fs::copy_options::recursive | fs::copy_options::copy_symlinks, ec);
    saved_ok_ = !ec;
  }
  void OnTestEnd(const ::testing::TestInfo&) override {
    if (!saved_ok_) return;
    std::error_code ec;
    for (const fs::directory_entry& e : fs::directory_iterator(root_, ec)) fs::remove_all(e.path(), ec);
    fs::copy(saved_, root_, fs::copy_options::recursive | fs::copy_options::copy_symlinks, ec);
    if (ec) std::fprintf(stderr, "the registry could not be put back after a test: %s\n", ec.message().c_str());
  }

 private:
  fs::path root_, saved_;
  bool saved_ok_ = false;
};

// Every text of the string table is as it was before a test: one the test replaced would
// otherwise be what a later test in the same process loads (--gtest_repeat, --gtest_shuffle).
// Texts added meanwhile stay: a module adds its own once a process, when it is first used.
class StringTableKept : public ::testing::EmptyTestEventListener {
 public:
  void OnTestStart(const ::testing::TestInfo&) override { saved_ = dra::StringTableTexts(); }
  void OnTestEnd(const ::testing::TestInfo&) override {
    for (const auto& [id, text] : saved_) dra::AddString(id, text);
    saved_.clear();
  }

 private:
  std::map<uint32_t, std::string> saved_;
};

// A failed test prints the standard error of the programs it started (see ProgramErrorFile).
class ProgramErrorsShown : public ::testing::EmptyTestEventListener {
 public:
  void OnTestStart(const ::testing::TestInfo& info) override {
    dra::testing::BeginProgramErrors(std::string(info.test_suite_name()) + "." + info.name());
  }
  void OnTestEnd(const ::testing::TestInfo& info) override {
    dra::testing::EndProgramErrors(info.result() && info.result()->Failed());
  }
};

// The test runner kills a test at its time limit (DRA_TEST_TIMEOUT seconds, which CTest
// passes) without a word: shortly before that the test says it is still running and prints
// what its programs wrote on their standard error so far, so that a hang says where it was.
// A timer signal, not a thread: a test process that forks children which start threads must
// have no thread of its own (ThreadSanitizer ends such children); a forked child inherits no
// timer.
void OnTimeLimit(int) { dra::testing::ShowProgramErrorsLate(); }

void WatchTimeLimit() {
  const char* limit = std::getenv("DRA_TEST_TIMEOUT");
  const int seconds = limit ? std::atoi(limit) : 0;
  if (seconds <= 0) return;
  struct sigaction sa {};
  sa.sa_handler = OnTimeLimit;
  sa.sa_flags = SA_RESTART;
  sigemptyset(&sa.sa_mask);
  const int signal = SIGRTMIN + 3;
  if (sigaction(signal, &sa, nullptr) != 0) return;
  sigevent event{};
  event.sigev_notify = SIGEV_SIGNAL;
  event.sigev_signo = signal;
  timer_t timer;
  if (timer_create(CLOCK_MONOTONIC, &event, &timer) != 0) return;
  itimerspec when{};
  when.it_value.tv_sec = seconds - std::min(20, seconds / 10);
  timer_settime(timer, 0, &when, nullptr);
}

// Sockets live in the runtime folders, and a socket's name holds at most 107 bytes: below a deep
// temporary folder the runtime folders go into a short private folder of their own instead.
std::string g_shortDir;

void Isolate() {
  const std::string& dir = dra::testing::TestDir();
  if (dir.size() > 40) {
    std::string templ = "/tmp/dra-run-XXXXXX";
    if (mkdtemp(templ.data()) != nullptr) g_shortDir = templ;
  }
  auto sub = [&](const char* name, const std::string& in = {}) {
    std::filesystem::path p = std::filesystem::path(in.empty() ? dir : in) / name;
    std::filesystem::create_directories(p);
    // Runtime folders must be private to the user, as they are in a real session.
    std::filesystem::permissions(p, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::replace);
    return p.string();
  };
  setenv("HALVICK_REGISTRY_ROOT", sub("registry").c_str(), 1);
  setenv("HALVICK_RUNTIME_DIR", sub("runtime", g_shortDir).c_str(), 1);
  setenv("XDG_CONFIG_HOME", sub("config").c_str(), 1);
  setenv("XDG_DATA_HOME", sub("data").c_str(), 1);
  setenv("XDG_STATE_HOME", sub("state").c_str(), 1);
  setenv("XDG_RUNTIME_DIR", sub("xdg-runtime", g_shortDir).c_str(), 1);
  setenv("TMPDIR", sub("tmp").c_str(), 1);
  setenv("QT_QPA_PLATFORM", "offscreen", 1);  // no test needs a display
  // The simulated cameras only, unless the run asks for others: no test waits for a camera
  // discovery on the network or finds a camera plugged into the machine.
  setenv("HALVICK_CAMERAS", "simulated", 0);
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  Isolate();
  ::testing::UnitTest::GetInstance()->listeners().Append(
      new RegistryKept(fs::path(dra::testing::TestDir()) / "registry", fs::path(dra::testing::TestDir()) / "registry-kept"));
  ::testing::UnitTest::GetInstance()->listeners().Append(new StringTableKept);
  ::testing::UnitTest::GetInstance()->listeners().Append(new ProgramErrorsShown);
  WatchTimeLimit();
  int rc = RUN_ALL_TESTS();
  if (!std::getenv("DRA_KEEP_TEST_DIR")) {
    std::error_code ec;
    std::filesystem::remove_all(dra::testing::TestDir(), ec);
    if (!g_shortDir.empty()) std::filesystem::remove_all(g_shortDir, ec);
  }
  return rc;
}
