// A frame store in memory with four capture buffers, for the frame-processing tests.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>

#include "app/engine/settings/acqbuffers.h"
#include "app/engine/frames/framebuf.h"
#include "app/engine/process/process.h"

namespace process_test {

class ProcessFixture : public ::testing::Test {
 protected:
  // A camera of `bits` bits with a 64 x 48 sensor (or the one given) and two numbered frames;
  // the 2D view shows scale 4 (the full 15-bit range in 4096 display values).
  void Build(int bits, int sensorWidth = 64, int sensorHeight = 48) {
    proc.reset();
    fb.reset();
    host = std::make_unique<TFrameHostBase>();
    host->camera.PixelBits = bits;
    host->camera.NumberFrames = 2;
    host->camera.Gamma = 1.0;
    host->camera.Lens = false;
    host->cameraSpecial.HorizontalSize = sensorWidth;
    host->cameraSpecial.VerticalSize = sensorHeight;
    host->capture.CaptureMethod = 0;
    host->capture.Summing = host->capture.Average = false;
    host->capture.GainCorrect = host->capture.ReferenceSubtract = false;
    host->capture.Convolution = 0;
    host->capture.CameraInput = 0;
    host->display.BeamView2D = true;
    host->display.ScaleType = 0;
    host->display.Scale = 4;
    host->display.BeamDisplay = 0;
    host->misc.ChopNegativePixels = host->misc.InvertFrameData = false;
    fb = std::make_unique<TFrameBuffer>(host.get());
    // The capture buffers are the acquisition's, of its full size; each test's captures are
    // filled before they are processed, so one set serves every camera the test builds.
    if (!buffers[0])
      for (auto& b : buffers) b.reset(new uint8_t[kCaptureBufferBytes]);
    MakeProc();
  }
  void MakeProc() {
    auto source = [this](int i) -> const uint8_t* { return buffers[static_cast<std::size_t>(i)].get(); };
    proc = MakeProcess(host->camera.PixelBits, host.get(), fb.get(), source);
  }

  // A header for a w x h capture of the host's camera; the camera's lens flag is clear, so the
  // rows are flipped unless `lens` is set.
  DRAHeader Header(int w, int h, bool lens = true) {
    DRAHeader hd{};
    std::memcpy(hd.HeaderVersion, "u4.00", 6);
    hd.Camera = host->camera;
    hd.Camera.Lens = lens;
    hd.CameraSpecial = host->cameraSpecial;
    hd.Capture = host->capture;
    hd.Capture.CaptureSize = {w, h};
    const int bits = hd.Camera.PixelBits < 0 ? -hd.Camera.PixelBits : hd.Camera.PixelBits;
    hd.PixelBitsFraction = 15 - bits;
    return hd;
  }
  // Frame n holds data and has header h.
  void Dest(int n, const DRAHeader& h) {
    fb->ValidateFrame(n, true);
    fb->SetFrameHeader(n, h);
  }
  TFrame<short>* Frame(int n) { return fb->GetFramePtr(n); }
  // Fills capture buffer b (w x h samples) with f(x, y): 8-bit or 16-bit little-endian by the
  // camera's depth.
  void Fill(int b, int w, int h, const std::function<int(int, int)>& f) {
    uint8_t* p = buffers[static_cast<std::size_t>(b)].get();
    const bool wide = host->camera.PixelBits != 8;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const int v = f(x, y);
        if (wide) {
          p[(y * w + x) * 2] = static_cast<uint8_t>(v & 0xFF);
          p[(y * w + x) * 2 + 1] = static_cast<uint8_t>((v >> 8) & 0xFF);
        } else {
          p[y * w + x] = static_cast<uint8_t>(v);
        }
      }
  }
  // Processes buffer b into frame n (the frame's header set first) as one ungrouped capture.
  bool Process(int b, int n, const DRAHeader& h, bool* bitmap = nullptr, int remaining = 0, bool first = true) {
    Dest(n, h);
    bool make = bitmap ? *bitmap : true;
    const bool done = proc->DoProcess(b, n, remaining, first, make);
    if (bitmap) *bitmap = make;
    return done;
  }
  // Makes frame `n` (w x h, header from Header) hold f(x, y) and returns it.
  TFrame<short>* Stored(int n, const DRAHeader& h, const std::function<int(int, int)>& f) {
    Dest(n, h);
    TFrame<short>* fr = Frame(n);
    for (int y = 0; y < h.Capture.CaptureSize.y; ++y)
      for (int x = 0; x < h.Capture.CaptureSize.x; ++x) fr->p[y][x] = static_cast<short>(f(x, y));
    return fr;
  }

 public:
  std::unique_ptr<TFrameHostBase> host;
  std::unique_ptr<TFrameBuffer> fb;
  std::unique_ptr<uint8_t[]> buffers[4];
  std::unique_ptr<TProcess> proc;

 protected:
  void TearDown() override {
    proc.reset();
    fb.reset();
  }
};

}  // namespace process_test
