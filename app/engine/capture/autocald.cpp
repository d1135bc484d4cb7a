// Veltrim black-level search for digital USB cameras.
#include <algorithm>
#include <cstdio>

#include "app/engine/capture/autocal.h"
#include "app/engine/hub/config.h"
#include "app/engine/settings/notices.h"
#include "app/engine/compute/results.h"
#include "platform/base/clock.h"
#include "platform/base/queue.h"

DRA_RESPONSE_TABLE(TAutoCalibrateDigital, TAutoCalibrate)

TAutoCalibrateDigital::~TAutoCalibrateDigital() = default;

bool TAutoCalibrateDigital::GivingUp() {
  // The program is ending (a signal asked its loop to quit, or the person agreed to close it):
  // the calibration gives up as a stop makes it.
  if (dra::MessageQueue::Current().QuitRequested() || Config->GetClosing()) Abort = true;
  return Abort;
}

bool TAutoCalibrateDigital::TakeFrame() {
  if (Abort) return false;  // aborted between two frames: start nothing more
  RunStop(CM_RUN_START);
  WaitRunning();
  return !GivingUp();
}

bool TAutoCalibrateDigital::Settle(int ms) {
  if (ms > 0) {
    // The camera takes the new level over one exposure. The loop goes on meanwhile, as while a
    // frame is waited for: controllers' lines, the person's Stop! and a close are served, and a
    // stop ends the wait at once.
    const uint64_t until = dra::GetClock().TickMs() + static_cast<uint64_t>(ms);
    PumpWhile([this, until] { return !GivingUp() && dra::GetClock().TickMs() < until; });
  }
  return !GivingUp();
}

bool TAutoCalibrateDigital::Measure(int level, int settleMs, double& valley, double& peak) {
  AutoCalCapture.CameraBlackLevel = level;
  Device->SetBlackLevel(level);
  if (!Settle(settleMs)) return false;
  if (!TakeFrame()) return false;
  const DRAResultsStruct r = Config->GetResults(true);
  valley = r.Quant.Valley;
  peak = r.Quant.Peak;
  return true;
}

bool TAutoCalibrateDigital::Calibrate() {
  const int bits = Config->GetPixelBits();
  if (!CalibratableBits(bits)) {
    // A camera record without a depth (or a deeper one than frames hold) gives no threshold.
    char text[128];
    std::snprintf(text, sizeof text, "The camera's pixel depth (%d bits) is outside 1 to 15 bits.", bits);
    Config->HalvickMessageBox(text, "Calibration Failed", dra::MB_ICONSTOP);
    return false;
  }
  if (!Config->BlackLevelSupported()) {
    // The search sets the camera's black level: on a camera without one it would walk to an end
    // of the range and blame the gain or the range.
    Config->HalvickMessageBox("The camera has no black level to set, so Veltrim cannot calibrate it.",
                              "Calibration Failed", dra::MB_ICONSTOP);
    return false;
  }
  const double T = Threshold(bits);
  const double M = Margin(bits);
  const int A = DarkFrameAverage(bits);

  AutoCalCapture = Saved.capture;
  AutoCalCapture.CaptureMethod = 1;
  AutoCalCapture.CaptureInterval = 1;
  AutoCalCapture.TriggerType = 0;
  AutoCalCapture.Summing = false;
  AutoCalCapture.Average = false;
  AutoCalCapture.GainCorrect = false;
  AutoCalCapture.ReferenceSubtract = false;
  AutoCalCapture.Convolution = 0;
  Config->SetCapture(AutoCalCapture);
  CcUpdateConfig(CC_UPDATE_CAPTURE, 0);

  DRACameraStruct camera = Saved.camera;
  camera.Gamma = 1.0;
  if (camera.InputTrigger) {
    camera.InputTrigger = false;
    camera.StrobeOutput = true;
  }
  Config->SetCamera(camera);
  CcUpdateConfig(CC_UPDATE_CAMERA, 0);
  dra::MessageQueue::Current().PumpWaitingEvents();
  if (!TakeFrame()) return false;

  int minimum = 0, maximum = 255;
  Device->BlackLevelRange(minimum, maximum);
  int level = 0;
  int step = (maximum - minimum) / 4;
  const int settle = static_cast<int>(AutoCalCapture.CameraExposure);
  double valley = 0, peak = 0;

  while (step > 1) {
    if (!Measure(level, settle, valley, peak)) return false;
    level += valley <= T ? step : -step;
    level = std::clamp(level, minimum, maximum);
    if (Abort) return false;
    step /= 2;
  }
  do {
    if (level <= minimum) {
      Config->HalvickMessageBox("The Camera Gain is set too high.", "Calibration Failed", dra::MB_ICONSTOP);
      return false;
    }
    --level;
    if (!Measure(level, settle, valley, peak)) return false;
  } while (valley > T);
  do {
    if (level >= maximum) {
      Config->HalvickMessageBox("Camera Black Level range exceeded.", "Calibration Failed", dra::MB_ICONSTOP);
      return false;
    }
    ++level;
    if (!Measure(level, settle, valley, peak)) return false;
  } while (valley < T);

  bool tolk = false;
  Config->GetKey(nullptr, nullptr, "Tolk", tolk);
  if (!tolk && peak - valley > M)
    Config->HalvickMessageBox("Please block the beam.", "Calibration Warning", dra::MB_ICONWARNING);

  AutoCalCapture.Average = true;
  AutoCalCapture.AverageFrames = A;
  Config->SetCapture(AutoCalCapture);
  CcUpdateConfig(CC_UPDATE_CAPTURE, 0);
  if (!TakeFrame()) return false;
  return !Abort;
}
