// A worker thread of the shape the capture thread needs: start, ask to terminate,
// should-terminate, wait. The worker may post messages and show message boxes (those are
// routed to the GUI thread, which keeps serving them while it waits for the worker).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

namespace dra {

class Thread {
 public:
  Thread();
  Thread(const Thread&) = delete;
  Thread& operator=(const Thread&) = delete;
  // Asks the thread to end and waits for it. A derived class must do that itself in its
  // own destructor when Run uses its members.
  virtual ~Thread();

  // Starts Run on a new thread; false when already started or the system refuses.
  bool Start();
  // Asks Run to end (Run polls ShouldTerminate).
  void Terminate();
  bool ShouldTerminate() const { return terminate_.load(std::memory_order_acquire); }
  bool IsRunning() const { return running_.load(std::memory_order_acquire); }
  // Waits for the end of Run and returns its result (-1 when never started). The waiting
  // thread serves sends addressed to it meanwhile, so a worker's message box or send to
  // this thread does not deadlock.
  int WaitForExit();
  // As above with a limit; false on timeout.
  bool WaitForExit(uint32_t timeoutMs, int* exitCode);
  // As above, but serving nothing while it waits (no message queue of the waiting thread is
  // used): for the process's exit, where that queue may be gone already. The worker must then
  // send nothing to the waiting thread.
  bool WaitForExitServingNothing(uint32_t timeoutMs, int* exitCode);

  // How many threads of this class are live: started and not yet waited for to their end. Only
  // the program's own threads are counted, never those a library, a pool or a sanitizer makes,
  // so a test can tell that a thread it caused has ended.
  static int Live();

 protected:
  virtual int Run() = 0;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  std::atomic<bool> terminate_{false};
  std::atomic<bool> running_{false};
};

}  // namespace dra
