#include "platform/base/services.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <thread>
#include <utility>

#include "platform/base/clock.h"
#include "platform/base/endsignals.h"
#include "platform/base/errors.h"
#include "platform/base/queue.h"

extern char** environ;

namespace dra {

namespace {

void Log(const std::string& line) { std::fprintf(stderr, "[services] %s\n", line.c_str()); }

// Starts `program` with `args` (no shell); returns the pid or -1.
pid_t StartProcess(std::string_view program, const std::vector<std::string>& args,
                   std::string_view workingFolder) {
  std::string prog(program);
  std::vector<std::string> argvStore;
  argvStore.push_back(prog);
  for (const std::string& a : args) argvStore.push_back(a);
  std::vector<char*> argv;
  for (std::string& a : argvStore) argv.push_back(a.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  std::string dir(workingFolder);
  if (!dir.empty()) posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
  // The program started gets the signals' usual actions back, SIGXFSZ among them (our own
  // programs ignore it, see IgnoreFileSizeSignal; another program may rely on it).
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGXFSZ);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);
  pid_t pid = -1;
  const bool search = prog.find('/') == std::string::npos;
  const int rc = search ? posix_spawnp(&pid, prog.c_str(), &actions, &attr, argv.data(), environ)
                        : posix_spawn(&pid, prog.c_str(), &actions, &attr, argv.data(), environ);
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    SetLastError(WinErrorFromErrno(rc));
    return -1;
  }
  return pid;
}

std::atomic<Services*> g_services{nullptr};

// Waits for the child `pid` of a program that catches the end signals (endsignals.h) and
// stores its wait status; false when it could not be waited for. The first signal, whether it
// came before the wait or during it, is passed on to the child (unless the terminal sent it to
// the child as well); a child still there EndSignalGraceMs() later, or at a second signal, is
// killed. The signal pipe is only watched, never read: the program's own loop still sees it.
bool WaitPassingEndSignals(pid_t pid, int& status) {
#ifdef SYS_pidfd_open
  const int childFd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#else
  const int childFd = -1;
#endif
  const int signalFd = EndSignalFd();
  bool waited = false;
  int passed = 0;       // the signals seen when the first was passed on (0: not yet)
  uint64_t killAt = 0;  // the real-time tick at which the child is killed, once passed
  for (;;) {
    const pid_t r = waitpid(pid, &status, WNOHANG);
    if (r == pid) {
      waited = true;
      break;
    }
    if (r < 0 && errno != EINTR) break;
    const int seen = EndSignalCount();
    if (seen > 0 && passed == 0) {
      // A child in our process group has had Ctrl+C from the terminal already: a second one
      // would end a program that catches it (as ours do) at once instead of cleanly.
      if (!EndSignalFromTerminal() || ::getpgid(pid) != ::getpgrp()) ::kill(pid, EndSignal());
      passed = seen;
      killAt = RealClock().TickMs() + EndSignalGraceMs();
    }
    if (passed > 0 && (seen > passed || RealClock().TickMs() >= killAt)) {
      ::kill(pid, SIGKILL);
      pid_t w;
      while ((w = waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
      }
      waited = w == pid;
      break;
    }
    // Before a signal, the child's end and the pipe wake the wait; after it the pipe stays
    // readable, so the wait looks again every 50 ms for a second signal and the grace's end.
    pollfd fds[2];
    nfds_t n = 0;
    if (childFd >= 0) fds[n++] = {childFd, POLLIN, 0};
    if (passed == 0 && signalFd >= 0) fds[n++] = {signalFd, POLLIN, 0};
    ::poll(fds, n, passed > 0 || childFd < 0 ? 50 : -1);
  }
  if (childFd >= 0) ::close(childFd);
  return waited;
}

SystemServices& Production() {
  static SystemServices* s = new SystemServices;
  return *s;
}

// Modal calls made off the GUI thread run there.
template <class F>
auto OnGui(F&& f) -> decltype(f()) {
  const QueueId gui = GuiQueue();
  if (gui == 0 || gui == MessageQueue::Current().Id()) return f();
  decltype(f()) result{};
  bool ran = false;
  InvokeOnQueue(gui, [&]() -> int64_t {
    ran = true;
    result = f();
    return 0;
  });
  // The GUI thread is gone: ask on this thread rather than answer nothing.
  if (!ran) result = f();
  return result;
}

// A modal thing (a box, a file dialog, an input box, the printer's set-up or print dialog) is a
// pump: whatever its loop handles runs inside the handler that opened it. A person ends it: the
// GUI thread's watcher is told while it is open (PersonsPump).
// Both are counted on the thread whose loop the modal thing runs (a worker's box runs on the
// GUI thread), the person's pump first, at the depth of the code that opens it.
template <class F>
auto Modal(std::string_view what, std::string_view caption, F&& f) -> decltype(f()) {
  return OnGui([&]() -> decltype(f()) {
    // Kept shut by the gate: answered as cancelled (it is asked again later).
    if (!ModalMayOpen(what, caption)) return {};
    const PersonsPump person(what, caption);
    const DispatchScope pump;
    return f();
  });
}

}  // namespace

int SystemServices::MessageBox(Handle, std::string_view text, std::string_view caption,
                               uint32_t flags) {
  const int answer = DefaultMessageBoxAnswer(flags);
  Log("message box \"" + std::string(caption) + "\": " + std::string(text) + " -> " +
      std::to_string(answer));
  return answer;
}

FileDialogResult SystemServices::FileDialog(const FileDialogRequest& request) {
  Log(std::string(request.save ? "save" : "open") + " dialog \"" + request.title +
      "\" -> cancelled");
  return {};
}

std::optional<std::string> SystemServices::InputBox(Handle, std::string_view caption,
                                                    std::string_view prompt, std::string_view,
                                                    size_t) {
  Log("input box \"" + std::string(caption) + "\": " + std::string(prompt) + " -> cancelled");
  return std::nullopt;
}

std::optional<std::string> SystemServices::PasswordBox(Handle, std::string_view caption,
                                                       std::string_view prompt, size_t) {
  Log("password box \"" + std::string(caption) + "\": " + std::string(prompt) + " -> cancelled");
  return std::nullopt;
}

std::string SystemServices::Help(const HelpRequest& request) {
  Log("help " + request.file + " id " + std::to_string(request.id));
  return {};
}

bool SystemServices::ShellOpen(std::string_view path, std::string_view verb) {
  Log("shell " + std::string(verb) + " " + std::string(path));
  return Spawn("xdg-open", {std::string(path)}, {});
}

bool SystemServices::Spawn(std::string_view program, const std::vector<std::string>& args,
                           std::string_view workingFolder) {
  const pid_t pid = StartProcess(program, args, workingFolder);
  if (pid < 0) return false;
  // Reap the child when it ends so that it leaves no zombie behind.
  std::thread([pid] {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return true;
}

int SystemServices::RunAndWait(std::string_view program, const std::vector<std::string>& args) {
  const pid_t pid = StartProcess(program, args, {});
  if (pid < 0) return -1;
  int status = 0;
  if (EndSignalFd() >= 0) {
    if (!WaitPassingEndSignals(pid, status)) return -1;
  } else {
    while (waitpid(pid, &status, 0) < 0) {
      if (errno != EINTR) return -1;
    }
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return -1;
}

void SystemServices::Beep(uint32_t) {
  // A bell on the terminal when there is one; nothing otherwise.
  const int fd = open("/dev/tty", O_WRONLY | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return;
  [[maybe_unused]] ssize_t r = write(fd, "\a", 1);
  close(fd);
}

Services& GetServices() {
  Services* s = g_services.load(std::memory_order_acquire);
  return s ? *s : Production();
}

void SetServices(Services* services) { g_services.store(services, std::memory_order_release); }

namespace {
thread_local SameBoxOnce* g_sameBoxOnce = nullptr;
thread_local EndableBox* g_endableBox = nullptr;
thread_local uint64_t g_boxBeingOpened = 0;
std::atomic<uint64_t> g_boxesOpened{0};
}  // namespace

uint64_t BoxBeingOpened() { return g_boxBeingOpened; }

EndableBox::EndableBox() : outer_(g_endableBox), depth_(DispatchDepth()) { g_endableBox = this; }
EndableBox::~EndableBox() { g_endableBox = outer_; }

bool EndableBox::End(int answer) {
  if (box_ == 0 || !GetServices().EndMessageBox(box_, answer)) return false;
  box_ = 0;
  // Closed for whoever watches the person's pumps now, though its loop still finishes its pass.
  if (pump_) pump_->Close();
  pump_ = nullptr;
  return true;
}

SameBoxOnce::SameBoxOnce() : outer_(g_sameBoxOnce), depth_(DispatchDepth()) { g_sameBoxOnce = this; }
SameBoxOnce::~SameBoxOnce() { g_sameBoxOnce = outer_; }

namespace {
// The scope that covers a box asked now: the outermost of those made at the depth the loop is at
// (the work on top of the stack); none when that work made none.
SameBoxOnce* CoveringScope(SameBoxOnce* innermost, int depth, SameBoxOnce* SameBoxOnce::*outer,
                           int SameBoxOnce::*at) {
  SameBoxOnce* found = nullptr;
  for (SameBoxOnce* s = innermost; s; s = s->*outer)
    if (s->*at == depth) found = s;
  return found;
}
}  // namespace

namespace {
// The answer of a box the person leaves without choosing: Cancel, else No, else the only button.
int CancelAnswer(uint32_t flags) {
  switch (flags & MB_TYPEMASK) {
    case MB_OKCANCEL: case MB_RETRYCANCEL: case MB_YESNOCANCEL: case MB_YESALLNOCANCEL: return IDCANCEL;
    case MB_YESNO: return IDNO;
    case MB_ABORTRETRYIGNORE: return IDABORT;
    default: return IDOK;
  }
}
}  // namespace

int MessageBox(Handle owner, std::string_view text, std::string_view caption, uint32_t flags) {
  // The outermost scope of the work asking keeps what was said (a nested one says nothing new).
  const int depth = DispatchDepth();
  if (SameBoxOnce* once = CoveringScope(g_sameBoxOnce, depth, &SameBoxOnce::outer_, &SameBoxOnce::depth_))
    for (const SameBoxOnce::Said& s : once->said_)
      if (s.text == text && s.caption == caption) return s.answer;
  // The box an EndableBox of this work may end: the innermost made at this depth holding none
  // yet, on the thread whose loop runs the box (a worker's box, run on the GUI thread, has none).
  EndableBox* endable = nullptr;
  const QueueId gui = GuiQueue();
  if (gui == 0 || gui == MessageQueue::Current().Id())
    for (EndableBox* e = g_endableBox; e; e = e->outer_)
      if (e->depth_ == depth) {
        if (e->box_ == 0) endable = e;
        break;
      }
  const uint64_t box = ++g_boxesOpened;
  const int answer = OnGui([&] {
    // Kept shut by the gate: answered as the person's way out of it would be (it is asked again
    // later).
    if (!ModalMayOpen("a message box", caption)) return CancelAnswer(flags);
    PersonsPump person("a message box", caption);
    const DispatchScope pump;
    if (endable) {
      endable->box_ = box;
      endable->pump_ = &person;
    }
    const uint64_t outer = std::exchange(g_boxBeingOpened, box);
    const int given = GetServices().MessageBox(owner, text, caption, flags);
    g_boxBeingOpened = outer;
    if (endable && endable->box_ == box) {
      endable->box_ = 0;
      endable->pump_ = nullptr;
    }
    return given;
  });
  // (The scope may have ended while the box was open: it is looked up again.)
  if (SameBoxOnce* once = CoveringScope(g_sameBoxOnce, depth, &SameBoxOnce::outer_, &SameBoxOnce::depth_))
    once->said_.push_back({std::string(text), std::string(caption), answer});
  return answer;
}

FileDialogResult FileDialog(const FileDialogRequest& request) {
  return Modal("a dialog", request.title, [&] { return GetServices().FileDialog(request); });
}

std::optional<std::string> InputBox(Handle owner, std::string_view caption,
                                    std::string_view prompt, std::string_view initial,
                                    size_t maxChars) {
  return Modal("a dialog", caption, [&] { return GetServices().InputBox(owner, caption, prompt, initial, maxChars); });
}

std::optional<std::string> PasswordBox(Handle owner, std::string_view caption,
                                       std::string_view prompt, size_t maxChars) {
  return Modal("a dialog", caption, [&] { return GetServices().PasswordBox(owner, caption, prompt, maxChars); });
}

std::string ShowHelp(const HelpRequest& request) { return GetServices().Help(request); }

bool ShellOpen(std::string_view path, std::string_view verb) {
  return GetServices().ShellOpen(path, verb);
}

bool Spawn(std::string_view program, const std::vector<std::string>& args,
           std::string_view workingFolder) {
  return GetServices().Spawn(program, args, workingFolder);
}

int RunAndWait(std::string_view program, const std::vector<std::string>& args) {
  return GetServices().RunAndWait(program, args);
}

void Beep(uint32_t kind) { GetServices().Beep(kind); }

std::string DefaultPrinter() { return OnGui([&] { return GetServices().DefaultPrinter(); }); }
bool PrinterSetup(Handle owner) {
  return Modal("a dialog", "Print Setup", [&] { return GetServices().PrinterSetup(owner); });
}
std::unique_ptr<PrintJob> StartPrint(const PrintRequest& request) {
  return Modal("a dialog", "Print", [&] { return GetServices().StartPrint(request); });
}

}  // namespace dra
