#include "platform/base/workers.h"

#include <algorithm>
#include <chrono>

namespace dra {

namespace {

// The jobs of one frame follow each other within microseconds: a thread waiting for the next
// job, or for the parts of the current one, polls for a short while before it sleeps, which
// spares the wake-up (a system call, slow on a loaded or virtual machine) between them.
constexpr auto kPoll = std::chrono::microseconds(50);

inline void Pause() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

// Polls until done() or kPoll has passed; true when done.
template <class Done>
bool Poll(Done&& done) {
  const auto until = std::chrono::steady_clock::now() + kPoll;
  for (;;) {
    for (int i = 0; i < 64; ++i) {
      if (done()) return true;
      Pause();
    }
    if (std::chrono::steady_clock::now() >= until) return done();
  }
}

}  // namespace

WorkerPool::WorkerPool(int threads) : size_(std::max(1, threads)), limit_(std::max(1, threads)) {
  threads_.reserve(static_cast<std::size_t>(size_ - 1));
  for (int i = 1; i < size_; ++i) threads_.emplace_back([this, i] { Work(i); });
}

WorkerPool::~WorkerPool() {
  stop_.store(true, std::memory_order_release);
  generation_.fetch_add(1, std::memory_order_acq_rel);
  generation_.notify_all();
  for (std::thread& t : threads_) t.join();
}

int WorkerPool::Threads() const { return limit_.load(std::memory_order_relaxed); }

void WorkerPool::Limit(int threads) { limit_.store(std::clamp(threads, 1, size_), std::memory_order_relaxed); }

WorkerPool& WorkerPool::Shared() {
  static WorkerPool pool(static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 1u, 4u)));
  return pool;
}

void WorkerPool::RunParts(int parts, void (*fn)(void*, int), void* context) {
  if (parts <= 0) return;
  const int active = std::min(parts, Threads());
  bool idle = false;
  if (active <= 1 || !busy_.compare_exchange_strong(idle, true, std::memory_order_acquire)) {
    for (int i = 0; i < parts; ++i) fn(context, i);
    return;
  }
  fn_ = fn;
  context_ = context;
  parts_ = parts;
  active_ = active;
  // Every worker answers every job, with a part or without, so that none can lag into the next.
  remaining_.store(size_ - 1, std::memory_order_relaxed);
  generation_.fetch_add(1, std::memory_order_release);
  generation_.notify_all();
  for (int i = 0; i < parts; i += active) fn(context, i);
  // The other parts usually end within microseconds of this one: poll briefly, then sleep.
  Poll([this] { return remaining_.load(std::memory_order_acquire) == 0; });
  for (int left = remaining_.load(std::memory_order_acquire); left != 0;
       left = remaining_.load(std::memory_order_acquire))
    remaining_.wait(left, std::memory_order_acquire);
  busy_.store(false, std::memory_order_release);
}

void WorkerPool::Work(int index) {
  unsigned seen = 0;
  for (;;) {
    if (!Poll([&] { return generation_.load(std::memory_order_acquire) != seen; }))
      generation_.wait(seen, std::memory_order_acquire);
    const unsigned now = generation_.load(std::memory_order_acquire);
    if (now == seen) continue;
    seen = now;
    if (stop_.load(std::memory_order_acquire)) return;
    if (index < active_)
      for (int i = index; i < parts_; i += active_) fn_(context_, i);
    if (remaining_.fetch_sub(1, std::memory_order_acq_rel) == 1) remaining_.notify_one();
  }
}

}  // namespace dra
