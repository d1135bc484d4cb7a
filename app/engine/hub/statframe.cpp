// The status bar's values without its window: current frame number and indicators.
#include "app/engine/hub/statframe.h"

#include <algorithm>

#include "app/engine/hub/config.h"
#include "app/engine/settings/notices.h"
#include "platform/base/queue.h"

void TStatusBarState::SetConfig(TConfig* config, TFrameBuffer* frameBuffer) {
  Config = config;
  FrameBuffer = frameBuffer;
}

void TStatusBarState::WriteFrame(int n) {
  // The value is stored before the hook runs, so the window always shows what the state holds.
  FrameNumber = n;
  ShowFrameNumber(n);
}

int TStatusBarState::SetCurrentFrame(int n) {
  // The number is at least 1. Once a hub is bound it is also at most the buffer size, and a
  // maximum below 1 gives 1. For example, with a maximum of 0, n = 5 becomes 1.
  if (n < 1) n = 1;
  if (Config) {
    const int max = Config->GetMaxNumberFrames();
    if (n > max) n = max < 1 ? 1 : max;
  }
  WriteFrame(n);
  if (Config && !Config->GetRunning()) dra::SendMessage(Config->GetClient(), CC_NEW_FRAME, CC_NEW_FRAME, n);
  return n;
}

void TStatusBarState::UpdateFrameNumber(int n) {
  WriteFrame(n);
  UpdateControlsXYVD();
}

void TStatusBarState::UpdateMaxFrames() {
  if (!Config) return;
  const int max = Config->GetMaxNumberFrames();
  // Only a number above the new maximum is lowered. The change is posted, not sent.
  if (FrameNumber > max) {
    WriteFrame(max);
    dra::PostMessage(Config->GetClient(), CC_NEW_FRAME, CC_NEW_FRAME, max);
  }
  FrameMaximum = max;
  ShowFrameMaximum(max);
}

void TStatusBarState::FrameEntered(int typed) {
  // Only frames that exist can be chosen.
  if (typed < 1) typed = 1;
  if (Config && typed > Config->GetMaxNumberFrames()) typed = std::max(1, Config->GetMaxNumberFrames());
  WriteFrame(typed);
  // Unlike SetCurrentFrame, this posts CC_NEW_FRAME even while a run is on.
  if (Config) dra::PostMessage(Config->GetClient(), CC_NEW_FRAME, CC_NEW_FRAME, typed);
}

void TStatusBarState::FrameSpin() {
  if (FrameNumber < 1) WriteFrame(1);
  if (Config && FrameNumber > Config->GetMaxNumberFrames()) WriteFrame(Config->GetMaxNumberFrames());
}

void TStatusBarState::UpdateStatus(int ac, int rs, int gc, int flags, int /*unused*/) {
  AC = ac;
  RS = rs;
  GC = gc;
  StatusFlags = flags;
  ShowStatus();
}

int64_t TStatusBarState::CcUpdateConfig(uint32_t message) {
  if (!Config) return 0;
  // Only camera and capture notices refresh the maximum. The cursor fields are refreshed on every
  // notice once a hub is bound.
  if (message == CC_UPDATE_CAMERA || message == CC_UPDATE_CAPTURE) UpdateMaxFrames();
  UpdateControlsXYVD();
  return 0;
}
