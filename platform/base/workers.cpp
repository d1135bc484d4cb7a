#include "platform/base/workers.h"

#include <sched.h>

#include <algorithm>
#include <bit>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <string>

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

// The first line of a small file of /proc or /sys; empty when it cannot be read.
std::string FirstLine(const std::string& path) {
  std::string line;
  if (FILE* f = std::fopen(path.c_str(), "re")) {
    char buffer[512];
    if (std::fgets(buffer, sizeof buffer, f) != nullptr) line = buffer;
    std::fclose(f);
  }
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  return line;
}

bool ParseNumber(std::string_view text, long long& value) {
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, value);
  return ec == std::errc() && ptr == end;
}

int AffinityProcessors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) return CPU_COUNT(&set);
  return static_cast<int>(std::thread::hardware_concurrency());
}

// The smallest quota of the process's cgroup and the groups above it; 0 when none is set.
int CgroupProcessors() {
  int least = 0;
  const auto take = [&least](int n) {
    if (n > 0 && (least == 0 || n < least)) least = n;
  };
  FILE* f = std::fopen("/proc/self/cgroup", "re");
  if (f == nullptr) return 0;
  char buffer[1024];
  while (std::fgets(buffer, sizeof buffer, f) != nullptr) {
    std::string_view line(buffer);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    // "hierarchy:controllers:path"
    const std::size_t c1 = line.find(':');
    const std::size_t c2 = c1 == std::string_view::npos ? c1 : line.find(':', c1 + 1);
    if (c2 == std::string_view::npos) continue;
    const std::string_view controllers = line.substr(c1 + 1, c2 - c1 - 1);
    std::string path(line.substr(c2 + 1));
    if (path.empty() || path[0] != '/' || path.find("..") != std::string::npos) continue;
    if (line.substr(0, c1) == "0" && controllers.empty()) {
      // cgroup v2: every group from the process's up to the root may limit it.
      for (;;) {
        take(CpuMaxProcessors(FirstLine("/sys/fs/cgroup" + path + (path == "/" ? "" : "/") + "cpu.max")));
        if (path == "/") break;
        const std::size_t slash = path.rfind('/');
        path = slash == 0 ? "/" : path.substr(0, slash);
      }
    } else if (("," + std::string(controllers) + ",").find(",cpu,") != std::string::npos) {
      // cgroup v1: the cpu controller's group (mounted as cpu or cpu,cpuacct).
      // A group named from outside the process's namespace is not found below the mount: its
      // root is then the process's group.
      for (const std::string& dir : {"/sys/fs/cgroup/cpu" + path, "/sys/fs/cgroup/cpu,cpuacct" + path,
                                    std::string("/sys/fs/cgroup/cpu"), std::string("/sys/fs/cgroup/cpu,cpuacct")}) {
        long long quota = 0;
        long long period = 0;
        if (ParseNumber(FirstLine(dir + "/cpu.cfs_quota_us"), quota) &&
            ParseNumber(FirstLine(dir + "/cpu.cfs_period_us"), period)) {
          take(CfsQuotaProcessors(quota, period));
          break;
        }
      }
    }
  }
  std::fclose(f);
  return least;
}

}  // namespace

int CfsQuotaProcessors(long long quota, long long period) {
  if (quota <= 0 || period <= 0) return 0;
  const long long n = (quota + period - 1) / period;
  return static_cast<int>(std::min<long long>(n, 1 << 20));
}

int CpuMaxProcessors(std::string_view cpuMax) {
  const std::size_t space = cpuMax.find(' ');
  const std::string_view quota = cpuMax.substr(0, space);
  long long q = 0;
  long long period = 100000;  // the kernel's default when only the quota is written
  if (quota == "max" || !ParseNumber(quota, q)) return 0;
  if (space != std::string_view::npos && !ParseNumber(cpuMax.substr(space + 1), period)) return 0;
  return CfsQuotaProcessors(q, period);
}

int LimitProcessors(int affinity, int quota) {
  const int n = quota > 0 ? std::min(affinity, quota) : affinity;
  return std::max(1, n);
}

int UsableProcessors() { return LimitProcessors(AffinityProcessors(), CgroupProcessors()); }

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
  static WorkerPool pool(std::min(UsableProcessors(), 4));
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
