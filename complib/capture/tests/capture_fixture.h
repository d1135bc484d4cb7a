// Capture components on simulated boards for the tests, and a display surface with a results
// engine of its own.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "complib/analysis/results.h"
#include "complib/capture/capture.h"
#include "platform/devices/grabber.h"
#include "platform/testing/testenv.h"

namespace complib::capture::testing {

// A loaded component on a board of `model` (frames as fast as they are handed back); `width`
// and `height` > 0 set the active image and so the frame size.
inline std::unique_ptr<TCapture> MakeCapture(dra::devices::fg::SimulatedBoardConfig board, int width = 0,
                                             int height = 0) {
  auto capture = std::make_unique<TCapture>(SimulatedBoardOptions(board, dra::testing::MakeTempDir("logic")));
  capture->Loaded();
  if (width > 0 && height > 0) {
    CameraSpecialStruct special = capture->GetCameraSpecial();
    special.HorizontalSize = width;
    special.VerticalSize = height;
    capture->SetCameraSpecial(special);
    capture->SetCapture(capture->GetCapture());
  }
  return capture;
}

inline dra::devices::fg::SimulatedBoardConfig Board(uint16_t model, int frameIntervalMs = 0) {
  dra::devices::fg::SimulatedBoardConfig c;
  c.model = model;
  c.serial = 7;
  c.frameIntervalMs = frameIntervalMs;
  return c;
}

class TestSurface : public ICaptureSurface {
 public:
  complib::analysis::TResults* Results() override { return &results; }
  void SetCurrentFrame(int index) override {
    current = index;
    if (onFrame) onFrame();
  }
  int GetCurrentFrame() const override { return current; }
  bool GetShow(int item) const override { return item >= 0 && item < 16 && show[item]; }
  void SetShow(int item, bool value) override {
    if (item >= 0 && item < 16) show[item] = value;
  }
  ResultGroups GetShowWhichBeamResults() const override { return groups; }
  void SetShowWhichBeamResults(ResultGroups g) override { groups = g; }
  complib::analysis::TResults results;
  int current = 0;
  bool show[16] = {};
  ResultGroups groups;
  std::function<void()> onFrame;  // after each SetCurrentFrame
};

}  // namespace complib::capture::testing
