// The component library's driver caller: its face over the shared frame-grabber caller
// (platform/devices/grabcaller.h), with the library's board names and the event thread that
// posts the board's capture messages to the capture component's window.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/devices/grabcaller.h"
#include "platform/devices/grabber.h"

namespace complib::capture {

// A method pointer {code, data}; empty when not set.
struct TMethodPointer {
  void* code = nullptr;
  void* data = nullptr;
};

// Where boards come from: the board devices in dev_dir, or, when `simulated` is not empty,
// one simulated board per entry (demo runs and tests), listed the same way.
struct BoardSource {
  std::string devDir = "/dev";
  std::vector<dra::devices::fg::SimulatedBoardConfig> simulated;
  dra::devices::fg::SystemFamily family = dra::devices::fg::HostSystemFamily();
};

class TVxDCaller {
 public:
  using Source = BoardSource;

  explicit TVxDCaller(const Source& source = {});
  ~TVxDCaller();
  TVxDCaller(const TVxDCaller&) = delete;
  TVxDCaller& operator=(const TVxDCaller&) = delete;

  // Opens board `board` (1-based), shutting down and closing the one open before.
  bool SelectFrameGrabber(int board);
  // Starts the driver interface of the open board: the shut-down switch and the event thread.
  bool VxDAPIInit(bool simulation);
  // One request; false without an open board or when the board refuses it.
  bool VxDAPICall(uint32_t code, const void* in, uint32_t inSize, void* out, uint32_t outSize);

  // The event thread's capture callback: never set by the library.
  TMethodPointer GetOnCapture() const { return {}; }
  bool HasEventThread() const { return Core.EventThreadRunning(); }
  bool IsOpen() const { return Core.IsOpen(); }
  dra::devices::fg::BoardDevice* Board() { return Core.Board(); }

  // A board's display name: the model right-aligned in three places, the serial number in at
  // least four digits ("DRA-%3dPC   #%.4d").
  static std::string FriendlyName(int model, int serial);

  bool SIMULATION = false;
  bool bWin95 = false, bWin98 = false, bWinME = false, bWinNT = false, bWin2000 = false, bWDM = false;
  std::vector<std::string> FrameGrabberDeviceName;
  std::vector<std::string> FrameGrabberFriendlyName;

 private:
  dra::devices::fg::DriverCaller Core;
  std::vector<dra::devices::fg::SimulatedBoardConfig> Simulated;
};

}  // namespace complib::capture
