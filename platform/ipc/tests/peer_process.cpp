/*
 * Starts the peer program with its stdin and stdout on pipes and its standard error in a
 * per-program file, then talks to it one line at a time and stops it by closing its input, killing
 * it or waiting for it. A constructor whose spawn failed leaves pid_ at -1, so Kill and Wait do
 * nothing; ReadLine then hits end-of-file at once. ReadLine keeps any bytes after the first
 * newline in buffered_ for the next call. Wait reaps the child and hands its end to
 * JudgeProgramEnd, while Kill and the destructor reap it without judging. The watchdog functions
 * arm SIGALRM so a hung test ends the process.
 */
#include "platform/ipc/tests/peer_process.h"

#include "platform/testing/programend.h"
#include "platform/testing/testenv.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <string_view>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace ipctest {

PeerProcess::PeerProcess(const std::vector<std::string>& args, const std::vector<std::string>& env) {
  int toChild[2], fromChild[2];
  // Both pipes are close-on-exec so the parent's ends never reach the child; the dup2 actions give
  // the child plain copies on descriptors 0 and 1.
  if (::pipe2(toChild, O_CLOEXEC) != 0) return;
  if (::pipe2(fromChild, O_CLOEXEC) != 0) {
    ::close(toChild[0]);
    ::close(toChild[1]);
    return;
  }
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, toChild[0], 0);
  posix_spawn_file_actions_adddup2(&fa, fromChild[1], 1);
  std::string exe = IPC_PEER;
  // With no slash, find_last_of gives npos and npos + 1 wraps to 0, so the whole path is kept.
  program_ = exe.substr(exe.find_last_of('/') + 1);
  errors_ = dra::testing::ProgramErrorFile(exe);
  posix_spawn_file_actions_addopen(&fa, 2, errors_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  std::vector<char*> argv;
  argv.push_back(exe.data());
  std::vector<std::string> copy = args;
  for (auto& a : copy) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> envCopy = env;
  std::vector<char*> envp;
  for (auto& e : envCopy) envp.push_back(e.data());
  // Entries from env come first, then each inherited entry whose "NAME=" prefix matches none of
  // them. For example, env {"HALVICK_RUNTIME_DIR=/d"} drops the inherited HALVICK_RUNTIME_DIR.
  for (char** e = environ; *e; ++e) {
    std::string_view entry(*e);
    bool replaced = false;
    for (const auto& own : env)
      if (entry.substr(0, entry.find('=') + 1) == std::string_view(own).substr(0, own.find('=') + 1))
        replaced = true;
    if (!replaced) envp.push_back(*e);
  }
  envp.push_back(nullptr);
  // If the spawn fails, the pipe ends are still stored; the parent closes its copy of the child's
  // write end, so ReadLine meets end-of-file instead of waiting out its timeout.
  if (::posix_spawn(&pid_, exe.c_str(), &fa, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
  posix_spawn_file_actions_destroy(&fa);
  ::close(toChild[0]);
  ::close(fromChild[1]);
  in_ = toChild[1];
  out_ = fromChild[0];
}

PeerProcess::~PeerProcess() {
  if (pid_ > 0) Kill();
  if (in_ >= 0) ::close(in_);
  if (out_ >= 0) ::close(out_);
}

// A poll that times out or is interrupted only loops, and the remaining time is worked out again,
// so the total wait stays within timeoutMs. A read of 0 means the child closed its stdout, and the
// call gives "". The newline is not part of the returned line.
std::string PeerProcess::ReadLine(int timeoutMs) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    auto nl = buffered_.find('\n');
    if (nl != std::string::npos) {
      std::string line = buffered_.substr(0, nl);
      buffered_.erase(0, nl + 1);
      return line;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    deadline - std::chrono::steady_clock::now())
                    .count();
    if (left <= 0 || out_ < 0) return "";
    pollfd p{out_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left)) <= 0) continue;
    char buf[256];
    ssize_t n = ::read(out_, buf, sizeof buf);
    if (n <= 0) return "";
    buffered_.append(buf, static_cast<std::size_t>(n));
  }
}

bool PeerProcess::WriteLine(const std::string& line) {
  if (in_ < 0) return false;
  std::string s = line + "\n";
  // Loops on short writes and retries when a signal interrupts the write, so a long line is
  // written whole or the call reports false.
  for (std::size_t done = 0; done < s.size();) {
    ssize_t n = ::write(in_, s.data() + done, s.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

void PeerProcess::CloseInput() {
  if (in_ >= 0) ::close(in_);
  in_ = -1;
}

void PeerProcess::Kill() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGKILL);
  ::waitpid(pid_, nullptr, 0);
  pid_ = -1;
}

// Checks with WNOHANG every 10 ms. A signalled child is returned as 128 + signal but passed to
// JudgeProgramEnd as minus the signal. If the time runs out, the child is killed without being
// judged.
int PeerProcess::Wait(int timeoutMs) {
  if (pid_ <= 0) return -1;
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    int status = 0;
    pid_t r = ::waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
      pid_ = -1;
      dra::testing::JudgeProgramEnd(program_, errors_, WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status));
      if (WIFEXITED(status)) return WEXITSTATUS(status);
      return 128 + WTERMSIG(status);
    }
    if (std::chrono::steady_clock::now() >= end) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  Kill();
  return -1;
}

namespace {

// A hung test is ended, after printing what the programs it started wrote on their standard error.
void OnWatchdog(int) {
  // SA_RESETHAND has already restored the default action, so the raise below ends the process with
  // SIGALRM once the error files have been shown.
  static const char kSay[] = "\n---- the test's watchdog ends it (it hung) ----\n";
  (void)!::write(1, kSay, sizeof kSay - 1);
  dra::testing::ShowProgramErrorsNow();
  ::raise(SIGALRM);  // the handler was reset: the default action ends the process
}

}  // namespace

void ArmWatchdog(unsigned seconds) {
  struct sigaction sa {};
  sa.sa_handler = OnWatchdog;
  sa.sa_flags = SA_RESETHAND;
  sigemptyset(&sa.sa_mask);
  ::sigaction(SIGALRM, &sa, nullptr);
  ::alarm(seconds);
}

void DisarmWatchdog() { ::alarm(0); }

}  // namespace ipctest
