#include "platform/base/thread.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <thread>

#include "platform/base/ipc_seam.h"

namespace dra {

namespace {
std::atomic<int> g_live{0};
}  // namespace

struct Thread::Impl {
  std::thread thread;
  int doneFd = -1;
  int exitCode = -1;
  bool started = false;
  bool joined = false;
};

Thread::Thread() : impl_(std::make_unique<Impl>()) {
  impl_->doneFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
}

Thread::~Thread() {
  Terminate();
  WaitForExit();
  if (impl_->doneFd >= 0) close(impl_->doneFd);
}

bool Thread::Start() {
  if (impl_->started || impl_->doneFd < 0) return false;
  running_.store(true, std::memory_order_release);
  g_live.fetch_add(1, std::memory_order_acq_rel);
  try {
    impl_->thread = std::thread([this] {
      const int code = Run();
      impl_->exitCode = code;
      running_.store(false, std::memory_order_release);
      const uint64_t one = 1;
      [[maybe_unused]] ssize_t r = write(impl_->doneFd, &one, sizeof one);
    });
  } catch (...) {
    running_.store(false, std::memory_order_release);
    g_live.fetch_sub(1, std::memory_order_acq_rel);
    return false;
  }
  impl_->started = true;
  return true;
}

void Thread::Terminate() { terminate_.store(true, std::memory_order_release); }

int Thread::WaitForExit() {
  int code = -1;
  WaitForExit(UINT32_MAX, &code);
  return code;
}

bool Thread::WaitForExit(uint32_t timeoutMs, int* exitCode) {
  if (!impl_->started) {
    if (exitCode) *exitCode = -1;
    return true;
  }
  if (!impl_->joined) {
    const int timeout = timeoutMs == UINT32_MAX ? -1 : static_cast<int>(std::min<uint32_t>(timeoutMs, INT32_MAX));
    if (WaitReadable(impl_->doneFd, timeout) != WaitResult::Readable) return false;
    impl_->thread.join();
    impl_->joined = true;
    g_live.fetch_sub(1, std::memory_order_acq_rel);
  }
  if (exitCode) *exitCode = impl_->exitCode;
  return true;
}

bool Thread::WaitForExitServingNothing(uint32_t timeoutMs, int* exitCode) {
  if (!impl_->started) {
    if (exitCode) *exitCode = -1;
    return true;
  }
  if (!impl_->joined) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
      pollfd p{impl_->doneFd, POLLIN, 0};
      const int r = poll(&p, 1, static_cast<int>(std::clamp<long long>(left, 0, INT32_MAX)));
      if (r > 0 && !(p.revents & POLLNVAL)) break;
      if ((r < 0 && errno != EINTR) || r > 0 || left <= 0) return false;
    }
    impl_->thread.join();
    impl_->joined = true;
    g_live.fetch_sub(1, std::memory_order_acq_rel);
  }
  if (exitCode) *exitCode = impl_->exitCode;
  return true;
}

int Thread::Live() { return g_live.load(std::memory_order_acquire); }

}  // namespace dra
