// The capture object's own runs and frames: gain-frame generation and the demo patterns.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "app/engine/settings/acqbuffers.h"
#include "app/engine/capture/capture.h"
#include "app/engine/hub/config.h"
#include "app/engine/hub/runs.h"
#include "app/engine/frames/framebuf.h"
#include "app/engine/settings/notices.h"
#include "platform/base/queue.h"

// ---- Gain frame -----------------------------------------------------------------------------------

void TCapture::CcGenerateGain(bool wantStatus) {
  // The gain run is one run of whoever asked for it, its frames' run within it.
  const long run = Config->Runs().Start(Config->WorkOwner());
  gainStatusShown = wantStatus;
  if (Links->ResultsIconic()) Links->ShowResultsWindow(3);

  // The user's settings, put back at the end; the hub answers them for the user until then.
  TUserSettings saved = Config->SettingsInForce();
  const TConfig::THold hold(Config, kGainRunName, &saved);
  DRACaptureStruct capture = saved.capture;
  capture.CaptureMethod = 1;
  capture.Summing = false;
  capture.Average = true;
  capture.AverageFrames = 64;
  capture.GainCorrect = false;
  capture.ReferenceSubtract = false;
  Config->SetCapture(capture);
  CcUpdateConfig(CC_UPDATE_CAPTURE, 0);

  SuspendOutputs(false);

  Links->EnableMenuBar(false);
  Links->EnableMenuCommand(CM_RUN_TOGGLE, true);
  // The one item left is the run's Stop!, and says so.
  Links->SetMenuText(CM_RUN_TOGGLE, kMenuStopText);
  if (wantStatus) Links->OpenGainStatus("Generate Gain Frame Status");

  Config->SetAutoCal(true);
  gainRunOn = true;
  gainStopAsked = false;
  RunStop(CM_RUN_START);
  const bool started = isRunning;
  WaitRunning();
  // Only a complete group of captures makes a gain frame; a run stopped early changes nothing,
  // nor does one stopped after its last capture while a box in its pump held its end.
  if (started && CapturesPerFrame == 0 && !gainStopAsked) FrameBuffer->SetGainFrame(CurrentFrame);
  gainRunOn = false;
  // The stops asked while the run was on (a click waiting in the window system, a controller's
  // STT) are served while it still counts as on: it has ended, so they do nothing, and none is
  // left to start a run afterwards.
  dra::MessageQueue::Current().PumpWaitingEvents();
  Config->SetAutoCal(false);

  if (wantStatus) Links->CloseGainStatus();
  Links->EnableMenuBar(true);
  Links->SetMenuText(CM_RUN_TOGGLE, kMenuStartText);
  Links->DrawMenuBar();
  Config->SetCapture(saved.capture);
  CcUpdateConfig(CC_UPDATE_CAPTURE, 0);
  Config->SetAperture(saved.aperture);
  Config->SetComputations(saved.computations);
  CcUpdateConfig(CC_UPDATE_COMPUTATIONS, 0);
  Config->SetLogging(saved.logging);
  CcUpdateConfig(CC_UPDATE_LOGGING, 0);
  gainStatusShown = false;
  EndRun(run, CC_GAIN_DONE, true);
}

// ---- Demo frames -------------------------------------------------------------------------------------

int TCapture::RandomInt(int n) {
  if (n <= 0) return 0;
  return std::uniform_int_distribution<int>(0, n - 1)(Random);
}

namespace {

// Writes demo samples: 8-bit samples as they are, 12-bit values left-aligned in 16-bit
// little-endian samples as a 12-bit camera delivers them.
struct SampleWriter {
  uint8_t* buffer;
  int width;
  bool wide;
  void Put(int x, int y, int value) const {
    const std::size_t i = static_cast<std::size_t>(y) * width + x;
    if (wide) {
      const uint16_t s = static_cast<uint16_t>(value << 4);
      buffer[2 * i] = static_cast<uint8_t>(s & 0xFF);
      buffer[2 * i + 1] = static_cast<uint8_t>(s >> 8);
    } else {
      buffer[i] = static_cast<uint8_t>(value);
    }
  }
};

}  // namespace

void TCapture::FakeFrame(int buffer) {
  // The sample format follows the processing object, which the camera's bit depth chooses:
  // 8-bit cameras get 8-bit samples, every other depth 16-bit samples of 12-bit values. The
  // patterns are the same in both; 12-bit levels are the 8-bit ones times 16.
  const bool wide = std::abs(int{Camera.PixelBits}) != 8;
  const int scale = wide ? 16 : 1;
  const int maximum = wide ? 4095 : 255;
  const int w = Capture.CaptureSize.x, h = Capture.CaptureSize.y;
  uint8_t* b = Config->GetCaptureBuffer(buffer - 1);
  if (!b || w <= 0 || h <= 0 || CaptureFrameBytes(w, h, wide ? 2 : 1) > kCaptureBufferBytes) return;
  char name[17] = {};
  if (!Config->GetKey("FakeFrame", name, sizeof name)) std::strcpy(name, "Gauss");
  const SampleWriter out{b, w, wide};
  if (std::strcmp(name, "Block") == 0) {
    static constexpr int kBlock[2][2] = {{32, 96}, {224, 160}};
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) out.Put(x, y, kBlock[y & 1][x & 1] * scale);
  } else if (std::strcmp(name, "Flat") == 0) {
    const int v = ((buffer & 1) ? 2 : 0) * scale;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) out.Put(x, y, v);
  } else if (std::strcmp(name, "Gauss") == 0 || std::strcmp(name, "GaussRotate") == 0) {
    const int xc = RandomInt(w / 2) + w / 4, yc = RandomInt(h / 2) + h / 4;
    const int wx = std::max(1, RandomInt(w / 8) + w / 12), wy = std::max(1, RandomInt(h / 8) + h / 12);
    const double peak = RandomInt(60 * scale) + 200 * scale;
    const double root = std::sqrt(peak);
    auto X = [&](double x) { return root * std::exp(-((x - xc) * (x - xc)) / (double(wx) * wx)); };
    auto Y = [&](double y) { return root * std::exp(-((y - yc) * (y - yc)) / (double(wy) * wy)); };
    auto value = [&](double v) { return static_cast<int>(std::min(v + 0.5, double(maximum))); };
    if (std::strcmp(name, "Gauss") == 0) {
      for (int y = 0; y < h; ++y) {
        const double yv = Y(y);
        for (int x = 0; x < w; ++x) out.Put(x, y, value(X(x) * yv));
      }
    } else {
      // Every output pixel samples the unrotated spot at the coordinates turned back by a, so
      // the turned spot has no holes.
      const double a = (RandomInt(180) - 90) * M_PI / 180.0;
      const double c = std::cos(a), s = std::sin(a);
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
          const double sx = (x - xc) * c - (y - yc) * s + xc;
          const double sy = (x - xc) * s + (y - yc) * c + yc;
          out.Put(x, y, value(X(sx) * Y(sy)));
        }
    }
  }
  // "Frame" and unknown names leave the buffer as it is.
}
