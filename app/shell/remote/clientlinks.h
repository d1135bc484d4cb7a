// What the client-protocol server asks of the rest of DRA-USB. The shell hands it the real
// objects (clienthub.h adapts the configuration hub and its frame store; the MDI client, the
// active beam view, the results window and the status bar implement the others); tests give
// it doubles.
#pragma once

#include <cstdint>

#include "platform/base/dblgeom.h"
#include "app/engine/compute/results.h"
#include "app/engine/frames/framebuf.h"
#include "app/engine/hub/pfproc.h"
#include "app/engine/settings/records.h"

namespace dra::client {

// The configuration hub.
class TClientHub {
 public:
  virtual ~TClientHub() = default;
  virtual bool IsRunning() = 0;
  // Restores a whole configuration file; false when it is refused or cannot be read.
  virtual bool RestoreConfig(const char* path) = 0;
  virtual DRAComputationsStruct GetComputations() = 0;
  // True while a Veltrim or gain run holds the user's settings and puts them back at its end:
  // a client's change of them (beam energy, a configuration file) would be lost, and is
  // refused as a controller's is.
  virtual bool RunHoldsSettings() = 0;
  // Applies the record (the hub posts the computations notice).
  virtual void SetComputations(const DRAComputationsStruct& computations) = 0;
  virtual DRACameraStruct GetCamera() = 0;
  // A point in frame pixels converted to physical and then to origin coordinates (the display
  // setting Origin), before the pixel scales.
  virtual TDblPoint FrameToOrigin(TDblPoint framePoint) = 0;
  // The last completed results, the running statistics and the pass/fail flags.
  virtual DRAResultsStruct GetResults() = 0;
  virtual DRAStatisticsStruct GetStatistics() = 0;
  virtual DRAPassFailFlagStruct GetPassFailFlag() = 0;
  virtual void ResetStatistics() = 0;
};

// The frame store.
class TClientFrames {
 public:
  virtual ~TClientFrames() = default;
  virtual int GetCurrentFrame() = 0;
  virtual bool ValidFrame(int n) = 0;
  // Null when there is no such frame.
  virtual TFrame<short>* GetFramePtr(int n) = 0;
};

// The active beam view's 8-bit display bitmap: Width x |Height| bytes, rows top-down when Height
// is negative, and its 256-entry colour table.
struct TClientBitmap {
  std::int32_t Width = 0;
  std::int32_t Height = 0;
  const FrameRgbQuad* ColorTable = nullptr;
  const std::uint8_t* Bits = nullptr;
};

// The status bar's cursor read-out: position, value and cursor-to-crosshair delta.
struct TClientCursor {
  double X = 0, Y = 0, Value = 0, Delta = 0;
};

// The window layers: the results window, the active beam view and the status bar.
class TClientViews {
 public:
  virtual ~TClientViews() = default;
  // The results window's latest results (the record uses FrameNumber and Ellip.Rotation).
  virtual DRAResultsStruct LatestResults() = 0;
  // False when no beam view is active.
  virtual bool ActiveBitmap(TClientBitmap* bitmap) = 0;
  // The active view's crosshair point in frame pixels.
  virtual DRAPoint CrossHair() = 0;
  virtual TClientCursor CursorPosition() = 0;
};

// The run commands of the MDI client (start 10401, stop 10402, Veltrim 10403). Each returns
// the command handler's result.
class TClientCommands {
 public:
  virtual ~TClientCommands() = default;
  virtual std::int64_t Start() = 0;
  virtual std::int64_t Stop() = 0;
  // Runs the whole Veltrim calibration inside the call (pumping messages meanwhile).
  virtual std::int64_t Veltrim() = 0;
};

}  // namespace dra::client
