// A small pool of worker threads for the per-pixel passes of large frames.
//
// The pool is made once; Run hands out the parts of one job (the calling thread runs parts
// too, part 0 first) and returns when every part is done. A job allocates nothing. The passes that use it
// split a frame's rows into parts and combine the parts' results in part order, so that the
// result does not depend on how many threads ran, nor on which thread ran which part.
//
// Every part is taken once: by the thread it is meant for (thread i takes parts i,
// i + Threads(), ...), or by a thread of the job that has run its own parts and finds it not
// taken yet. So a worker that has not started (its wake-up is a system call, and a virtual
// machine's host may run a sleeping processor a millisecond later) is not waited for; a part
// a worker has taken is.
//
// A Run made while the pool is busy with another job (another thread's, or from inside a
// part), or with more than 64 parts, runs all its parts on the calling thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string_view>
#include <thread>
#include <vector>

namespace dra {

class WorkerPool {
 public:
  // A pool of `threads` threads in all (the caller counts as one); at least 1.
  explicit WorkerPool(int threads);
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Threads a job may use: the pool's size, or less after Limit.
  int Threads() const;
  // Lets jobs use at most `threads` threads (1..the pool's size); for measurements and tests.
  void Limit(int threads);

  // Calls task(part) for every part = 0 .. parts - 1 and waits for all; Threads() threads
  // share the parts (see above).
  template <class Task>
  void Run(int parts, Task&& task) {
    RunParts(parts, [](void* t, int part) { (*static_cast<std::remove_reference_t<Task>*>(t))(part); }, &task);
  }

  // The process's pool: min(4, UsableProcessors()) threads, made on first use.
  static WorkerPool& Shared();

 private:
  static constexpr int kMaxParts = 64;
  void RunParts(int parts, void (*fn)(void*, int), void* context);
  void Work(int index);
  // Takes part k of the current job if no thread has (false too when there is no such part).
  bool Take(int k);
  // Takes the first part no thread has taken; -1 when there is none.
  int TakeAny();
  // Runs part k, taken by the calling thread, and counts it done.
  void RunPart(int k);

  int size_;
  std::atomic<int> limit_;
  std::vector<std::thread> threads_;
  std::atomic<bool> busy_{false};
  std::atomic<bool> stop_{false};
  std::atomic<unsigned> generation_{0};  // raised for every job (and to stop): wakes the workers
  std::atomic<int> active_{0};           // threads the current job is meant for
  // Bit k: part k of the current job is not taken yet. Nothing is left between jobs, so that a
  // worker that wakes late takes nothing from the next job before the job is written.
  std::atomic<uint64_t> open_{0};
  std::atomic<int> done_{0};  // parts of the current job done
  // The current job; written before open_ is set, read by a thread after it took a part.
  void (*fn_)(void*, int) = nullptr;
  void* context_ = nullptr;
  int parts_ = 0;
};

// Processors this process may use: those of its CPU affinity (taskset, a container's cpuset),
// no more than its cgroup's CPU quota allows (cgroup v2 "cpu.max" of its group and the groups
// above it, or cgroup v1 "cpu.cfs_quota_us" / "cpu.cfs_period_us"), rounded up; at least 1.
int UsableProcessors();
// The processors a cgroup v2 "cpu.max" text ("max 100000", "150000 100000") allows, rounded
// up; 0 when it sets no limit or cannot be read.
int CpuMaxProcessors(std::string_view cpuMax);
// The same for a cgroup v1 quota and period in microseconds (quota -1: no limit).
int CfsQuotaProcessors(long long quota, long long period);
// min(affinity, quota) where quota 0 is no limit; at least 1.
int LimitProcessors(int affinity, int quota);

// Rows [first, last) of part `part` when `rows` rows are split into `parts` nearly equal parts.
struct RowRange {
  int first;
  int last;
};
inline RowRange SplitRows(int rows, int parts, int part) {
  const long long r = rows;
  return {static_cast<int>(r * part / parts), static_cast<int>(r * (part + 1) / parts)};
}

}  // namespace dra
