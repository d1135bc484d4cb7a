#include "platform/base/workers.h"

#include <algorithm>
#include <bit>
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
  if (active <= 1 || parts > kMaxParts || !busy_.compare_exchange_strong(idle, true, std::memory_order_acquire)) {
    for (int i = 0; i < parts; ++i) fn(context, i);
    return;
  }
  fn_ = fn;
  context_ = context;
  parts_ = parts;
  done_.store(0, std::memory_order_relaxed);
  active_.store(active, std::memory_order_relaxed);
  open_.store(parts == kMaxParts ? ~uint64_t{0} : (uint64_t{1} << parts) - 1, std::memory_order_release);
  generation_.fetch_add(1, std::memory_order_release);
  generation_.notify_all();
  for (int k = 0; k < parts; k += active)
    if (Take(k)) RunPart(k);
  for (int k = TakeAny(); k >= 0; k = TakeAny()) RunPart(k);
  // The parts the workers took usually end within microseconds of the caller's: poll briefly,
  // then sleep.
  Poll([&] { return done_.load(std::memory_order_acquire) == parts; });
  for (int d = done_.load(std::memory_order_acquire); d != parts; d = done_.load(std::memory_order_acquire))
    done_.wait(d, std::memory_order_acquire);
  busy_.store(false, std::memory_order_release);
}

bool WorkerPool::Take(int k) {
  const uint64_t bit = uint64_t{1} << k;
  return (open_.load(std::memory_order_relaxed) & bit) != 0 &&
         (open_.fetch_and(~bit, std::memory_order_acq_rel) & bit) != 0;
}

int WorkerPool::TakeAny() {
  for (uint64_t m = open_.load(std::memory_order_relaxed); m != 0; m = open_.load(std::memory_order_relaxed)) {
    const int k = std::countr_zero(m);
    if (Take(k)) return k;
  }
  return -1;
}

void WorkerPool::RunPart(int k) {
  // The job's fields are read before the part counts as done: once the last part does, the
  // caller may write the next job.
  const int parts = parts_;
  fn_(context_, k);
  if (done_.fetch_add(1, std::memory_order_acq_rel) + 1 == parts) done_.notify_one();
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
    const int active = active_.load(std::memory_order_relaxed);
    if (index >= active) continue;
    // Its own parts, then any that a thread late to this job has not taken.
    for (int k = index; k < kMaxParts; k += active)
      if (Take(k)) RunPart(k);
    for (int k = TakeAny(); k >= 0; k = TakeAny()) RunPart(k);
  }
}

}  // namespace dra
