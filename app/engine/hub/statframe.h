// The status bar's values without its window: the current frame number and the processing
// indicators of the frame on view.
//
// The frame-number edit of the status bar is the program's record of the current frame: the
// hub's GetCurrentFrame/SetCurrentFrame read and write it here. The status bar window derives
// from this class and presents the values; the virtual hooks let it repaint its edits at once.
#pragma once

#include <string>

#include "platform/base/message.h"

class TConfig;
class TFrameBuffer;

class TStatusBarState {
 public:
  TStatusBarState() = default;
  virtual ~TStatusBarState() = default;
  TStatusBarState(const TStatusBarState&) = delete;
  TStatusBarState& operator=(const TStatusBarState&) = delete;

  // Binds the bar to the hub and the frame store; before that, notices are ignored and frame
  // numbers are not clamped against the buffer size.
  void SetConfig(TConfig* config, TFrameBuffer* frameBuffer);
  TConfig* GetConfig() const { return Config; }

  // The number in the frame edit.
  int GetCurrentFrame() const { return FrameNumber; }
  // Clamps n to 1..GetMaxNumberFrames, writes it and, when no run is on, sends CC_NEW_FRAME
  // (lParam n) to the MDI client and returns after it was handled. Returns the number set.
  int SetCurrentFrame(int n);
  // Writes n as it is (the capture pipeline shows the frame it works on), then refreshes the
  // cursor fields.
  void UpdateFrameNumber(int n);
  // Lowers the shown number to the buffer size (posting CC_NEW_FRAME with it) and sets the
  // edit's maximum.
  void UpdateMaxFrames();
  int GetFrameMaximum() const { return FrameMaximum; }
  // Enter in the frame edit: the number clamped to 1..GetMaxNumberFrames, shown and posted
  // with CC_NEW_FRAME.
  void FrameEntered(int typed);
  // Frame spin about to move: brings the shown number into 1..GetMaxNumberFrames.
  void FrameSpin();

  // Processing indicators of the frame on view: ac, rs, gc (positive applied, negative asked
  // for but not possible, 0 off) and the header flags masked with 0x30.
  void UpdateStatus(int ac, int rs, int gc, int flags, int unused = 0);
  int GetAC() const { return AC; }
  int GetRS() const { return RS; }
  int GetGC() const { return GC; }
  int GetStatusFlags() const { return StatusFlags; }

  // Settings notices (camera and capture change the buffer size). Returns 0.
  int64_t CcUpdateConfig(uint32_t message);

  // A word in the bar's message area (a move or change refused while a run holds what it
  // needs): the window shows it; without a window it goes nowhere.
  virtual void ShowMessage(const std::string& /*text*/) {}

 protected:
  // Presentation hooks of the window: the frame edit shows n now; its maximum is m; the
  // indicators changed; the cursor fields need refreshing.
  virtual void ShowFrameNumber(int n) {}
  virtual void ShowFrameMaximum(int m) {}
  virtual void ShowStatus() {}
  virtual void UpdateControlsXYVD() {}

  TConfig* Config = nullptr;
  TFrameBuffer* FrameBuffer = nullptr;

 private:
  void WriteFrame(int n);

  int FrameNumber = 1;
  int FrameMaximum = 4;
  int AC = 0, RS = 0, GC = 0, StatusFlags = 0;
};
