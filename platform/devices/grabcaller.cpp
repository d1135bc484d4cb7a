/*
 * Drives one frame-grabber board through DriverCaller. The system family decides whether boards
 * are enumerated and which device Select opens, and Call passes each request to the open board.
 * Init sends the shut-down request and starts an EventThread that waits on the board and posts its
 * records as messages. That thread holds a raw pointer to the board, so Close, Attach and Select
 * stop and join it before the board is dropped.
 */
#include "platform/devices/grabcaller.h"

#include "platform/base/queue.h"
#include "platform/base/thread.h"

namespace dra::devices::fg {

// Example: (false, 4, 10) gives 98, because minor 10 is not above 10, while (true, 4, 0) gives NT
// 4.
SystemFamily ClassifySystem(bool ntPlatform, unsigned major, unsigned minor) {
  SystemFamily f;
  if (ntPlatform) {
    if (major > 4)
      f.bWin2000 = true;
    else
      f.bWinNT = true;
  } else if (minor > 10) {
    f.bWinME = true;
  } else if (minor > 0) {
    f.bWin98 = true;
  } else {
    f.bWin95 = true;
  }
  f.bWDM = f.bWin98 || f.bWinME || f.bWin2000;
  return f;
}

SystemFamily HostSystemFamily() { return ClassifySystem(true, 5, 1); }

// Waits in the board and posts what it reports.
class DriverCaller::EventThread : public dra::Thread {
 public:
  EventThread(BoardDevice* board, bool wdm) : board_(board), wdm_(wdm) {}
  ~EventThread() override { Stop(); }
  // Terminate alone cannot end a thread blocked in the infinite WaitEvent, so CancelWait wakes it
  // and then WaitForExit can return.
  void Stop() {
    Terminate();
    board_->CancelWait();
    WaitForExit();
  }

 protected:
  int Run() override {
    while (!ShouldTerminate()) {
      EventRecord record{};
      const WaitResult r = board_->WaitEvent(&record, -1);
      // A cancelled or failed wait ends the thread: it neither spins nor posts a stale record.
      if (r != WaitResult::kEvent) break;
      // A record that arrives after Stop began is dropped, not posted.
      if (ShouldTerminate()) break;
      if (record.message == kEventEnd && wdm_) break;
      dra::PostMessage(record.window, record.message, record.wParam, static_cast<int32_t>(record.lParam));
    }
    return 0;
  }

 private:
  BoardDevice* board_;
  const bool wdm_;
};

DriverCaller::DriverCaller(bool simulation, const std::string& dev_dir, SystemFamily family)
    : family_(family), dev_dir_(dev_dir), simulation_(simulation) {
  // In simulation or on a non-WDM family, boards_ stays empty.
  if (!simulation && family_.bWDM) boards_ = EnumerateBoards(dev_dir);
}

DriverCaller::~DriverCaller() { Close(); }

bool DriverCaller::EventThreadRunning() const { return thread_ && thread_->IsRunning(); }

void DriverCaller::StopThread() {
  if (!thread_) return;
  thread_->Stop();
  thread_.reset();
}

void DriverCaller::Close() {
  StopThread();
  board_.reset();
}

void DriverCaller::Attach(std::unique_ptr<BoardDevice> board) {
  Close();
  board_ = std::move(board);
}

// 98 and ME pass through bWDM, while a family with no flag set is refused.
bool DriverCaller::Known() const { return family_.bWDM || family_.bWinNT || family_.bWin95; }

bool DriverCaller::Select(int n) {
  if (simulation_) return true;
  if (!Known()) return false;
  if (!family_.bWDM) {
    // One fixed device: reopen it.
    Close();
    // This path ignores n.
    board_ = DriverBoard::Open(dev_dir_ + "/drapc0", nullptr);
    return board_ != nullptr;
  }
  if (board_) {
    const uint8_t one = 1;
    board_->Control(kIoShutDown, &one, 1, nullptr, 0);
    Close();
  }
  // The old board is already closed here, so a bad n (for example 3 with two boards listed) leaves
  // no board open.
  if (n < 1 || n > static_cast<int>(boards_.size())) return false;
  board_ = DriverBoard::Open(boards_[static_cast<std::size_t>(n - 1)].path, nullptr);
  return board_ != nullptr;
}

bool DriverCaller::Call(uint32_t code, const void* in, uint32_t in_size, void* out, uint32_t out_size) {
  // Known is checked before simulation, so an unknown family fails even in simulation.
  if (!Known()) return false;
  if (simulation_) return true;
  if (!board_) return false;
  // Requests are synchronous here: when Control returns the board is done with both records,
  // and a refused request is reported as such.
  return board_->Control(code, in, in_size, out, out_size);
}

bool DriverCaller::Init(bool simulation) {
  if (!Known()) return false;
  simulation_ = simulation;
  if (simulation) return true;
  const uint8_t one = 1;
  if (!Call(kIoShutDown, &one, 1, nullptr, 0)) return false;
  if (family_.bWin95) return true;
  StopThread();
  // StopThread's Stop cancelled the board's wait, so the cancel is cleared before the new thread
  // starts waiting.
  board_->ClearCancel();
  thread_ = std::make_unique<EventThread>(board_.get(), family_.bWDM);
  return thread_->Start();
}

}  // namespace dra::devices::fg
