// A hub past start-up with a frame store of a 160 x 120 sensor, synthetic frames written into
// it, and a recording stand-in for the view's window.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/engine/hub/tests/hub_fakes.h"
#include "app/engine/settings/range.h"
#include "app/views/beam2d.h"
#include "app/views/testing/fakeport.h"
#include "platform/gdi/bmpfile.h"

namespace viewtest {

using dra::views::Point;
using dra::views::Rect;
using dra::views::Size;

using FakePort = dra::views::testing::FakePort;

inline constexpr int kW = 160, kH = 120;

// Pixel value generators (pixel units of the camera's depth).
inline int Gaussian(int x, int y, int peak) {
  const double dx = x - 80.0, dy = y - 60.0;
  return static_cast<int>(peak * std::exp(-2.0 * (dx * dx / (40.0 * 40.0) + dy * dy / (28.0 * 28.0))) + 0.5);
}
inline int Cone(int x, int y, int peak) {
  const double r = std::hypot(x - 80.0, y - 60.0);
  return r >= 55 ? 0 : static_cast<int>(peak * (1 - r / 55.0));
}

class ViewFixture : public hubtest::HubFixture {
 protected:
  void SetUp() override {
    HubFixture::SetUp();
    exe = (std::filesystem::temp_directory_path() / "dra").string() + "/";
    std::filesystem::create_directories(exe + "Palette");
    hub = std::make_unique<hubtest::TestConfig>(client.GetHandle(), frame.GetHandle(), &bar, exe.c_str());
    hub->SetMainFrameLink(&frame);
    hub->SetSettingsDialogs(&dialogs);
    bar.SetConfig(hub.get(), nullptr);
    hub->FinishStartup();
    SetDepth(8);
    store = std::make_unique<TFrameBuffer>(hub.get());
    hub->SetFrameBuffer(store.get());
    bar.SetConfig(hub.get(), store.get());
    store->AllocateBitmapBuffer();
    // The aperture may take any place and size inside the frame.
    ApertureRange.CenterXLoc = {0.0, double(kW)};
    ApertureRange.CenterYLoc = {0.0, double(kH)};
    ApertureRange.Major = {12.0, 1000.0};
    ApertureRange.Minor = {12.0, 1000.0};
    client.Pump();
    client.got.clear();
  }
  void TearDown() override {
    if (hub) hub->SetActiveBeam(nullptr);
    view.reset();
    if (hub) hub->SetFrameBuffer(nullptr);
    bar.SetConfig(hub.get(), nullptr);
    store.reset();
    ResetRanges();
    HubFixture::TearDown();
  }

  void SetDepth(int bits) {
    DRACameraSpecialStruct special = hub->GetCameraSpecial();
    special.HorizontalStart = 0;
    special.VerticalStart = 0;
    special.HorizontalSize = kW;
    special.VerticalSize = kH;
    hub->SetCameraSpecial(special);
    DRACameraStruct cam = hub->GetCamera();
    cam.PixelBits = bits;
    cam.NumberFrames = 4;
    cam.FramesNotSize = true;
    hub->SetCamera(cam, false, true);
    DRACaptureStruct cap = hub->GetCapture();
    cap.MaxHorizontal = kW;
    cap.MaxVertical = kH;
    hub->SetCapture(cap);
    client.Pump();
  }

  // Frame n of the store holds value(x, y) (pixel units of `bits` bits) over kW x kH pixels,
  // or w x h.
  void WriteFrame(int n, int bits, const std::function<int(int, int)>& value) { WriteFrame(n, kW, kH, bits, value); }
  void WriteFrame(int n, int w, int h, int bits, const std::function<int(int, int)>& value) {
    store->ValidateFrame(n, true);
    TFrame<short>* f = store->GetFramePtr(n);
    ASSERT_NE(f, nullptr);
    ASSERT_TRUE(f->Fits(w, h));
    DRAHeader& hd = *f->header;
    hd.Camera = hub->GetCamera();
    hd.Camera.PixelBits = bits;
    hd.CameraSpecial = hub->GetCameraSpecial();
    hd.Capture = hub->GetCapture();
    hd.Capture.CaptureSize = {w, h};
    hd.Capture.CaptureLoc = {0, 0};
    hd.Capture.CaptureResolution = 0;
    hd.PixelBitsFraction = 15 - bits;
    hd.AC = 0;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) f->p[y][x] = static_cast<short>(value(x, y) << (15 - bits));
  }

  // A 2D view of frame 1 made as the MDI client makes it, set up on the window.
  dra::views::TBeam2D& MakeView(const std::function<void(DRADisplayStruct&)>& edit = {}) {
    DRADisplayStruct d = hub->GetDisplay();
    d.BeamView2D = true;
    d.ColorBar = true;
    d.Grid = false;
    d.Scale = 0;
    d.LowerThreshold = 0;
    d.UpperThreshold = 255;
    d.Cursors = 1;
    d.Crosshair = 1;
    if (edit) edit(d);
    hub->SetDisplay(d);
    hub->SetCurrentFrame(1);
    view = std::make_unique<dra::views::TBeam2D>(hub.get(), store.get(), port, nullptr, tables);
    hub->SetActiveBeam(view.get());
    view->SetupWindow();
    client.Pump();
    client.got.clear();
    port.invalidates = 0;
    return *view;
  }

  // Posts to the MDI client the view's notices arrive at the view, as the MDI client passes them.
  void Route() {
    client.onMessage = [this](const dra::Msg& m) -> int64_t {
      if (view && m.message >= 0x1450 && m.message <= 0x145B) view->HandleMessage(m.message, m.wParam, m.lParam);
      return 0;
    };
  }

  int Count(uint32_t message) const {
    int n = 0;
    for (const auto& g : client.got) n += g.message == message;
    return n;
  }

  std::string exe;
  FakePort port;
  std::unique_ptr<TFrameBuffer> store;
  dra::views::TPaletteTables tables;
  std::unique_ptr<dra::views::TBeam2D> view;
};

// Compares a picture byte for byte with the BMP file `name` beside the tests
// (DRA_UPDATE_GOLDEN=1 writes it).
inline void ExpectGolden(const dra::gdi::Bitmap8& picture, const std::string& name) {
  const std::string path = std::string(DRA_VIEWS_GOLDEN_DIR) + "/" + name + ".bmp";
  const std::string bytes = dra::gdi::EncodeBmp(picture);
  const char* update = std::getenv("DRA_UPDATE_GOLDEN");
  if (update && *update && std::string(update) != "0") {
    ASSERT_EQ(dra::gdi::WriteBmpFile(path, picture), 0) << path;
    return;
  }
  dra::gdi::Bitmap8 golden;
  const dra::gdi::BmpReadResult r = dra::gdi::ReadBmpFile(path, golden);
  ASSERT_TRUE(r.ok) << path << ": " << r.error << " (DRA_UPDATE_GOLDEN=1 writes it)";
  EXPECT_EQ(dra::gdi::EncodeBmp(golden), bytes) << name;
}

}  // namespace viewtest
