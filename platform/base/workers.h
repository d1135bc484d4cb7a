// A small pool of worker threads for the per-pixel passes of large frames.
//
// The pool is made once; Run hands out the parts of one job (part 0 runs on the calling
// thread) and returns when every part is done. A job allocates nothing. The passes that use it
// split a frame's rows into parts and combine the parts' results in part order, so that the
// result does not depend on how many threads ran.
//
// A Run made while the pool is busy with another job (another thread's, or from inside a
// part) runs all its parts on the calling thread.
#pragma once

#include <atomic>
#include <memory>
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
  // share the parts (thread i takes parts i, i + Threads(), ...).
  template <class Task>
  void Run(int parts, Task&& task) {
    RunParts(parts, [](void* t, int part) { (*static_cast<std::remove_reference_t<Task>*>(t))(part); }, &task);
  }

  // The process's pool: min(4, hardware threads) threads, made on first use.
  static WorkerPool& Shared();

 private:
  void RunParts(int parts, void (*fn)(void*, int), void* context);
  void Work(int index);

  int size_;
  std::atomic<int> limit_;
  std::vector<std::thread> threads_;
  std::atomic<bool> busy_{false};
  std::atomic<bool> stop_{false};
  std::atomic<unsigned> generation_{0};
  std::atomic<int> remaining_{0};
  // The current job; written before generation_ is raised, read after it is seen.
  void (*fn_)(void*, int) = nullptr;
  void* context_ = nullptr;
  int parts_ = 0;
  int active_ = 0;
};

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
