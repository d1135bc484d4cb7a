// The frame-grabber driver caller both programs stand on: the system family, the boards found,
// the open board, one request call and the board's event thread.
//
// DRA-USB's TVxDCaller and the component library's TVxDCaller are thin faces over DriverCaller.
// The event thread waits in the board and posts every event record's message to the record's
// window; on the WDM family the end record (kEventEnd) ends the thread without being posted,
// on NT 4 it is posted like any other. The thread is always ended by cancelling its wait and
// joining it, so nothing completes into a record or a board that is gone.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/devices/grabber.h"

namespace dra::devices::fg {

// The system family flags of a driver caller.
struct SystemFamily {
  bool bWin95 = false, bWin98 = false, bWinME = false, bWinNT = false, bWin2000 = false;
  bool bWDM = false;
};

// Classifies a system version: on the 9x platform minor above 10 ME, above 0 98, else 95; on
// the NT platform major above 4 2000 (and later), else NT 4. 98, ME and 2000 are WDM systems.
SystemFamily ClassifySystem(bool ntPlatform, unsigned major, unsigned minor);
// The family this system answers as: always the NT platform 5.1 (a WDM system).
SystemFamily HostSystemFamily();

class DriverCaller {
 public:
  // simulation: every request succeeds without a board. dev_dir: where the boards' devices
  // live (enumerated at once on WDM systems).
  explicit DriverCaller(bool simulation = false, const std::string& dev_dir = "/dev",
                        SystemFamily family = HostSystemFamily());
  ~DriverCaller();
  DriverCaller(const DriverCaller&) = delete;
  DriverCaller& operator=(const DriverCaller&) = delete;

  const SystemFamily& Family() const { return family_; }
  const std::vector<BoardInfo>& Boards() const { return boards_; }

  // Opens board n (1-based), shutting down and closing the one open before. True in
  // simulation; false for a board that is not listed or does not open.
  bool Select(int n);
  // Uses `board` as the open device (simulated boards and tests).
  void Attach(std::unique_ptr<BoardDevice> board);
  // One request; the board's own answer. True in simulation; false without a board.
  bool Call(uint32_t code, const void* in, uint32_t in_size, void* out, uint32_t out_size);
  // Sets simulation; otherwise sends the shut-down switch (the byte 1) and, when the board
  // takes it, starts the event thread (not on Windows 95). The request's result.
  bool Init(bool simulation);
  // Ends the event thread (cancel, join) and closes the board.
  void Close();

  bool IsOpen() const { return board_ != nullptr; }
  bool Simulated() const { return simulation_; }
  bool EventThreadRunning() const;
  BoardDevice* Board() { return board_.get(); }

 private:
  class EventThread;
  void StopThread();
  bool Known() const;

  SystemFamily family_;
  std::string dev_dir_;
  bool simulation_ = false;
  std::vector<BoardInfo> boards_;
  std::unique_ptr<BoardDevice> board_;
  std::unique_ptr<EventThread> thread_;
};

}  // namespace dra::devices::fg
