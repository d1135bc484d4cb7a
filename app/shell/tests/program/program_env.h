// Starting DRA-USB from a test: the program with its environment and a simulated camera.
#pragma once

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <initializer_list>
#include <optional>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/ipc/directory.h"
#include "platform/ipc/tests/peer_process.h"
#include "platform/profile/profile.h"
#include "platform/registry/registry.h"
#include "platform/testing/programend.h"
#include "platform/testing/testenv.h"

namespace shelltest {

using namespace std::chrono_literals;

// A started DRA-USB; ended at the end of the test if still alive, and killed when the test
// process dies. Its standard error (what it logs, boxes and any sanitizer's report included)
// goes to a file, printed when the test fails: `errorLog` when the test names one to read, else
// one of its own.
//
// How it ended is judged (dra::testing::JudgeProgramEnd) once it is waited for: when the test
// waits (WaitForEnd, Wait), its standard error is read for a sanitizer's report (a leak, a
// use after free, undefined behaviour, a data race), which fails the test whatever the status
// the test itself checks; when the test leaves it running, the end of the test sends SIGTERM,
// which ends the program as a close does, and the test fails unless it then ends with status 0
// (a close's status; a leak found at its exit aborts it) and without a report. Only a program
// the test killed (Signal(SIGKILL)) is not judged.
class Program {
 public:
  // `fileSizeLimit` (bytes, 0: none): no file the program writes grows beyond it, as on a full
  // disk (a write past it fails with EFBIG).
  Program(const std::vector<std::string>& args, const std::vector<std::string>& env, const std::string& errorLog = "",
          long long fileSizeLimit = 0) {
    std::string& errors = errors_;
    errors = errorLog;
    if (errors.empty()) errors = dra::testing::ProgramErrorFile("DRA-USB");
    else dra::testing::ShowOnFailure("DRA-USB", errors);
    const pid_t parent = getpid();
    pid_ = fork();
    if (pid_ == 0) {
      // A test ended by its watchdog leaves no program behind.
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      if (getppid() != parent) _exit(127);
      const int fd = ::open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
      if (fd >= 0) ::dup2(fd, 2);
      // "NAME=VALUE" sets a variable; a name alone takes it out of the environment.
      for (const std::string& e : env) {
        if (e.find('=') == std::string::npos) unsetenv(e.c_str());
        else putenv(const_cast<char*>(e.c_str()));
      }
      if (fileSizeLimit > 0) {
        ::signal(SIGXFSZ, SIG_IGN);
        struct rlimit limit {};
        limit.rlim_cur = limit.rlim_max = static_cast<rlim_t>(fileSizeLimit);
        ::setrlimit(RLIMIT_FSIZE, &limit);
      }
      std::vector<char*> argv{const_cast<char*>(DRA_USB_PATH)};
      for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      execv(DRA_USB_PATH, argv.data());
      _exit(127);
    }
  }
  // A program still running at the end is asked to end as a user's session would (SIGTERM),
  // so that it gives back what it holds (its sockets, window and instance files, the camera),
  // and judged; one that does not end within the hang limit is killed.
  ~Program() {
    if (pid_ <= 0 || exited_) return;
    if (killed_) {
      waitpid(pid_, nullptr, 0);
      return;
    }
    kill(pid_, SIGTERM);
    const int status = Wait(std::chrono::milliseconds(ipctest::kEndLimitMs), false);
    if (status == -1000) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    dra::testing::JudgeProgramEnd("DRA-USB", errors_, status, 0, "ended by the test's SIGTERM at its end");
  }
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;
  void Signal(int sig) {
    if (sig == SIGKILL) killed_ = true;
    kill(pid_, sig);
  }
  pid_t Pid() const { return pid_; }
  // The exit code once it has ended after a close or a signal; -1000 when it has not ended
  // within the bound only a hung program reaches (ipctest::kEndLimitMs).
  int WaitForEnd() { return Wait(std::chrono::milliseconds(ipctest::kEndLimitMs)); }
  // The exit code (minus the signal that ended it), or -1000 when it did not end within
  // `limit`; once it has ended, a sanitizer's report in its standard error fails the test.
  int Wait(std::chrono::milliseconds limit) { return Wait(limit, true); }

 private:
  int Wait(std::chrono::milliseconds limit, bool judge) {
    const auto end = std::chrono::steady_clock::now() + limit;
    do {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        exited_ = true;
        const int code = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
        if (judge && !killed_) dra::testing::JudgeProgramEnd("DRA-USB", errors_, code);
        return code;
      }
      std::this_thread::sleep_for(20ms);
    } while (std::chrono::steady_clock::now() < end);
    return -1000;
  }

 private:
  std::string errors_;
  pid_t pid_ = -1;
  bool exited_ = false;
  bool killed_ = false;  // by the test (SIGKILL): its end says nothing
};

inline constexpr char kProductKey[] = "SOFTWARE\\Halvick\\DRA-USB";

// Puts the named values of the product key back as they were (or removes them) when it goes,
// so that placements a test stores do not reach the tests after it.
class KeepValues {
 public:
  explicit KeepValues(std::initializer_list<const char*> names) {
    for (const char* n : names) was_.emplace_back(n, dra::UserRegistry().GetString(kProductKey, n, 4096));
  }
  ~KeepValues() {
    for (const auto& [name, value] : was_) {
      if (value) dra::UserRegistry().SetString(kProductKey, name, *value);
      else dra::UserRegistry().DeleteValue(kProductKey, name);
    }
  }
  KeepValues(const KeepValues&) = delete;
  KeepValues& operator=(const KeepValues&) = delete;

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> was_;
};
// A program run to its end with `args` in its own folder `dir` (its XDG_DATA_HOME under it, no
// display, nothing on standard input): the exit code and what it wrote on each stream (its
// standard error printed too when the test fails; a sanitizer's report in it fails the test).
struct ProgramRun {
  int status = -1;
  std::string out, err;
};
inline ProgramRun RunToEnd(const std::string& program, const std::string& args, const std::string& dir) {
  dra::testing::ShowOnFailure(program.substr(program.find_last_of('/') + 1) + " " + args, dir + "/err");
  const std::string command = "cd '" + dir + "' && XDG_DATA_HOME='" + dir + "/xdg' QT_QPA_PLATFORM=offscreen '" +
                              program + "' " + args + " > out 2> err < /dev/null";
  const int rc = std::system(command.c_str());
  const int status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  dra::testing::JudgeProgramEnd(program.substr(program.find_last_of('/') + 1), dir + "/err", status);
  return {status, dra::testing::ReadFile(dir + "/out"), dra::testing::ReadFile(dir + "/err")};
}

// A configuration for a w x h camera of `bits` bits, made from the shipped one.
inline std::string WriteConfig(const std::string& folder, int w, int h, int bits) {
  const std::string path = folder + "/camera.usb-cfg";
  dra::testing::WriteFile(path, dra::testing::ReadFile(SHIPPED_CONFIG));
  auto set = [&](const char* section, const char* key, const std::string& value) {
    EXPECT_EQ(dra::WriteProfileString(path, section, key, value), 0);
  };
  set("Camera", "width", std::to_string(w));
  set("Camera", "height", std::to_string(h));
  set("Camera", "HorizontalSize", std::to_string(w));
  set("Camera", "VerticalSize", std::to_string(h));
  set("Camera", "PixelBits", std::to_string(bits));
  set("Camera", "pixelFormat", bits == 8 ? "0" : "1");
  set("Capture", "CaptureSize", std::to_string(w) + "," + std::to_string(h));
  // The picture in grey levels, with the lowest two levels (the dark background) outside the
  // threshold band, so drawn in the colour scheme's purple; no colour bar.
  set("Display", "BeamColors", "2");
  set("Display", "ColorBar", "0");
  set("Display", "LowerThreshold", bits == 8 ? "4.000000" : "64.000000");
  set("Display", "UpperThreshold", std::to_string((1 << bits) - 1) + ".000000");
  // No cursor (nor its profiles) over the picture: the tests measure the beam itself.
  set("Display", "Cursors", "0");
  return path;
}

// A file of one plain simulated camera of this serial (320 x 240), in `dir`.
inline std::string OneCamera(const std::string& dir, int serial) {
  const std::string text = "[camera]\nserial = " + std::to_string(serial) + "\nmodel = 384\nsensor = 320 x 240\n";
  return dra::testing::WriteFile(dir + "/sim.txt", text);
}

// The simulated cameras of `simcam` alone: a GenICam camera somewhere on the machine (such as
// a GigE Vision simulator another test runs) would otherwise be listed instead of them.
inline std::vector<std::string> ProgramEnv(const std::string& simcam) {
  return {"HALVICK_SIMCAM=" + simcam, "HALVICK_CAMERAS=simulated", "QT_QPA_PLATFORM=offscreen"};
}

// The same on the X display `display` (":N", an X server of the test's own), with no session bus
// to reach.
inline std::vector<std::string> ProgramEnvOnDisplay(const std::string& simcam, const std::string& display) {
  std::vector<std::string> env = ProgramEnv(simcam);
  env.insert(env.end(),
             {"QT_QPA_PLATFORM=xcb", "DISPLAY=" + display, "DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent"});
  return env;
}

// Whether a program accepts connections on the local socket `path` now (a file left by a
// program that ended is not enough).
inline bool Accepts(const std::string& path) {
  sockaddr_un addr{};
  if (path.size() >= sizeof addr.sun_path) return false;
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  const bool ok = connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0;
  close(fd);
  return ok;
}

// Polls `condition` for as long as only a hang takes (ipctest::kEndLimitMs): a program starting,
// attaching or answering under a sanitizer on a loaded two-core runner is slow, never that slow.
template <typename F>
bool WaitFor(F condition) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ipctest::kEndLimitMs);
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

// How long a long run a test waits for (a Veltrim calibration of large frames) may take before
// only a hang explains it: the hang limit, three times as long under ThreadSanitizer (as CTest's
// time limits are), where such a run on a loaded two-core runner takes a minute.
#if defined(__SANITIZE_THREAD__)
inline constexpr int kLongRunLimitMs = 3 * ipctest::kEndLimitMs;
#else
inline constexpr int kLongRunLimitMs = ipctest::kEndLimitMs;
#endif

// The main windows of the running instances (class "DRA-USB"), once there are `count`; fewer
// when they do not appear within the hang limit.
inline std::vector<std::uint32_t> FrameWindows(std::size_t count) {
  std::vector<std::uint32_t> frames;
  WaitFor([&] {
    frames.clear();
    for (const auto& w : dra::ipc::ListWindows())
      if (w.className == "DRA-USB") frames.push_back(w.handle);
    return frames.size() == count;
  });
  return frames;
}

}  // namespace shelltest
