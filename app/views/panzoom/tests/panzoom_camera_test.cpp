// The navigator over a real hub and a simulated camera: its moves reach the camera.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "app/engine/acquire/usbcamera.h"
#include "app/engine/acquire/usbcameracapturethread.h"
#include "app/engine/hub/config.h"
#include "app/engine/hub/statframe.h"
#include "app/views/panzoom/panzoomnav.h"
#include "app/views/scrollcodes.h"
#include "platform/base/clock.h"
#include "platform/base/handler.h"
#include "platform/base/queue.h"
#include "platform/base/scripted_services.h"
#include "platform/devices/camlib.h"
#include "platform/devices/simcam.h"
#include "platform/registry/registry.h"

// Points of the settings records compare by their coordinates here.
inline bool operator==(const DRAPoint& a, const DRAPoint& b) { return a.x == b.x && a.y == b.y; }

namespace dra::views {
namespace {

namespace sim = dra::devices::sim;
namespace cam = dra::devices::cam;

class Window : public dra::EventHandler {
 public:
  Window() { CreateHandle(); }
  int64_t WindowProc(const dra::Msg& m) override {
    if (m.message == kQueueCaptureMessage) buffers.push_back(static_cast<int>(m.lParam));
    return 0;
  }
  std::vector<int> buffers;  // capture buffers posted by the capture thread, 1..4
};

class Hub : public TConfig {
 public:
  Hub(dra::Handle client, dra::Handle main, TStatusBarState* bar) : TConfig(client, main, bar, "/opt/dra/", true) {
    DefaultConfig();
    CompleteStartup();
  }
};

class Port : public TPanZoomPort {
 public:
  void SetCaption(const std::string&) override {}
  void EnableScrollBar(Bar, bool) override {}
  void SetScrollRange(Bar, int, int) override {}
  void SetScrollPos(Bar, int) override {}
  void Invalidate(bool) override {}
  bool MouseCaptured() override { return false; }
  void ResizeToDefault() override {}
};

// Where a frame of the capture buffer shows the beam: the intensity-weighted mean column and
// row of the samples (8 or 16 bits each).
void BeamInBuffer(const uint8_t* buffer, int width, int height, bool sixteen, double* x, double* y) {
  double sum = 0, sx = 0, sy = 0;
  for (int r = 0; r < height; ++r)
    for (int c = 0; c < width; ++c) {
      const std::size_t i = static_cast<std::size_t>(r) * width + c;
      const double v = sixteen ? buffer[2 * i] | (buffer[2 * i + 1] << 8) : buffer[i];
      sum += v;
      sx += v * c;
      sy += v * r;
    }
  *x = sum > 0 ? sx / sum : -1;
  *y = sum > 0 ? sy / sum : -1;
}

class PanZoomCamera : public ::testing::Test {
 protected:
  // Live capture (the hub starts offline: it replays stored frames, and the navigator moves
  // nothing then).
  static void GoLive(Hub& hub) {
    DRAMiscStruct misc = hub.GetMisc();
    misc.Offline = 0;
    hub.SetMisc(misc);
    DRACaptureStruct live = hub.GetCapture();
    live.CaptureMethod = 0;
    hub.SetCapture(live);
  }
  void SetUp() override { dra::SetUserRegistry(&registry); }
  void TearDown() override {
    SetVxDFactory(nullptr);
    sim::Configure({});
    dra::MessageQueue::Current().RemoveWaiting(0, 0xFFFFFFFFu);
    dra::SetUserRegistry(nullptr);
  }
  dra::MemoryRegistry registry;
  dra::ScriptedServices services{[](const std::string&) {}};
};

// A scroll of the navigator moves the camera's region, between runs and during a run; every
// frame the camera delivers shows the still beam (at (320, 240) of the sensor) where its header's
// capture location says, and after a move the frames come from the new place.
TEST_F(PanZoomCamera, AScrollMovesTheCamerasRegionAndEveryFrameSaysWhereItWasRead) {
  sim::CameraConfig c = sim::DefaultCamera(384, 21);
  c.width = 640;
  c.height = 480;
  c.max_fps = 200;
  c.beam.cx = 320;
  c.beam.cy = 240;
  c.beam.wx = 40;
  c.beam.wy = 30;
  c.read_noise = c.shot_noise = 0;
  c.black_step = 0;
  ASSERT_TRUE(sim::Configure({c}));
  SetVxDFactory(USBCameraFactory({}));
  Window client, main;
  TStatusBarState bar;
  Hub hub(client.GetHandle(), main.GetHandle(), &bar);
  auto* camera = dynamic_cast<TUSBCamera*>(hub.GetVxD());
  ASSERT_NE(camera, nullptr);
  GoLive(hub);
  // A region of 320 x 240 at (100, 120), as Options > Camera or CAM gives it.
  DRACameraStruct record = hub.GetCamera();
  std::snprintf(record.CAMFile, sizeof record.CAMFile, "%s", "LW230 #21");
  record.Format.xOffset = 100;
  record.Format.yOffset = 120;
  record.Format.width = 320;
  record.Format.height = 240;
  record.Format.subSampleX = record.Format.subSampleY = 1;
  record.Format.flagsX = record.Format.flagsY = 0;
  hub.SetCamera(record);
  dra::MessageQueue::Current().PumpWaitingMessages();
  ASSERT_EQ(hub.GetCapture().CaptureLoc, (DRAPoint{100, 120}));

  TConfigPanZoomHost host(&hub);
  Port port;
  TPanZoomNav nav(host, port);
  nav.UpdateConfig();
  const auto cameraReads = [&] {
    cam::FrameFormat f{};
    float rate = 0;
    EXPECT_TRUE(cam::GetFormat(camera->Handle(), &f, &rate));
    return DRAPoint{static_cast<int32_t>(f.xOffset), static_cast<int32_t>(f.yOffset)};
  };

  // Frame rows are the camera's upside down without the lens flag: the sensor rows of the
  // coordinates then count from the camera's last row.
  const bool lens = hub.GetCamera().Lens;
  const auto cameraRow = [&](int y, int height) { return lens ? y : 480 - y - height; };
  nav.EvHScroll(kSbThumbTrack, 180);
  EXPECT_EQ(hub.GetCapture().CaptureLoc, (DRAPoint{180, 120}));
  EXPECT_EQ(cameraReads(), (DRAPoint{180, 120}));
  EXPECT_EQ(+hub.GetCamera().Format.xOffset, 180u);

  // Frames, during a run in which the navigator moves the window down.
  const bool sixteen = hub.GetCamera().Format.pixelFormat == 1;
  ASSERT_TRUE(camera->SetRunStop(true, false, 0));
  camera->IncrCaptureOk(static_cast<uint32_t>(-1), nullptr);
  camera->IncrCaptureOk(static_cast<uint32_t>(-2), nullptr);
  int before = 0, after = 0;
  bool moved = false;
  const uint64_t start = dra::GetClock().TickMs();
  while (after < 3 && dra::GetClock().TickMs() - start < 20000) {
    dra::MessageQueue::Current().PumpWaitingMessages();
    if (client.buffers.empty()) {
      dra::GetClock().Sleep(2);
      continue;
    }
    const int b = client.buffers.front();
    client.buffers.erase(client.buffers.begin());
    const tagCaptureInfo& h = *hub.GetCaptureHeader(b - 1);
    double x = 0, y = 0;
    BeamInBuffer(hub.GetCaptureBuffer(b - 1), h.CaptureSize.x, h.CaptureSize.y, sixteen, &x, &y);
    // Where the header says the frame was read, the beam is where it stands on the sensor.
    EXPECT_NEAR(h.CaptureLoc.x + x, 320, 1.0) << "header at " << h.CaptureLoc.x << "," << h.CaptureLoc.y;
    EXPECT_NEAR(cameraRow(h.CaptureLoc.y, h.CaptureSize.y) + y, 240, 1.0)
        << "header at " << h.CaptureLoc.x << "," << h.CaptureLoc.y;
    if (h.CaptureLoc == DRAPoint{180, 120}) ++before;
    if (h.CaptureLoc == DRAPoint{180, 160}) ++after;
    camera->IncrCaptureOk(static_cast<uint32_t>(b), nullptr);
    if (before >= 2 && !moved) {
      nav.EvVScroll(kSbThumbTrack, 160);
      moved = true;
      EXPECT_EQ(hub.GetCapture().CaptureLoc, (DRAPoint{180, 160}));
    }
  }
  EXPECT_TRUE(camera->SetRunStop(false, false, 0));
  EXPECT_GE(before, 2);
  EXPECT_EQ(after, 3) << "frames from the new place";
  EXPECT_EQ(cameraReads(), (DRAPoint{180, cameraRow(160, 240)}));
  EXPECT_TRUE(services.Calls().empty()) << services.Calls()[0].text;
}

// What the navigator's scroll bars do on a full-sensor format and on a region, by its own scroll
// messages (a dragged thumb, an arrow, the trough), horizontally and vertically: on the whole
// sensor the bars are greyed and nothing moves; on a region each moves the camera's region by
// its step, and the still beam, measured from the sensor's corner in a frame read after the
// move, stays where it is within a pixel.
TEST_F(PanZoomCamera, TheScrollBarsPanTheRegionAndTheBeamStaysOnTheSensor) {
  sim::CameraConfig c = sim::DefaultCamera(384, 22);
  c.width = 640;
  c.height = 480;
  c.max_fps = 200;
  c.beam.cx = 300;
  c.beam.cy = 250;
  c.beam.wx = 30;
  c.beam.wy = 24;
  c.read_noise = c.shot_noise = 0;
  c.black_step = 0;
  ASSERT_TRUE(sim::Configure({c}));
  SetVxDFactory(USBCameraFactory({}));
  Window client, main;
  TStatusBarState bar;
  Hub hub(client.GetHandle(), main.GetHandle(), &bar);
  auto* camera = dynamic_cast<TUSBCamera*>(hub.GetVxD());
  ASSERT_NE(camera, nullptr);
  GoLive(hub);
  ASSERT_EQ(+hub.GetCapture().CaptureMethod, 0);
  TConfigPanZoomHost host(&hub);
  struct BarsPort : Port {
    void EnableScrollBar(Bar bar, bool enable) override { (bar == Bar::Horizontal ? h : v) = enable; }
    bool h = false, v = false;
  } port;
  const bool sixteen = hub.GetCamera().Format.pixelFormat == 1;
  // The beam from the sensor's corner in the next frame the camera reads (rows counted as the
  // coordinates count them: from the camera's last row without the lens flag).
  auto beamOnSensor = [&](double* x, double* y) {
    client.buffers.clear();
    if (!camera->SetRunStop(true, false, 0)) return false;
    camera->IncrCaptureOk(static_cast<uint32_t>(-1), nullptr);
    bool got = false;
    const uint64_t start = dra::GetClock().TickMs();
    while (!got && dra::GetClock().TickMs() - start < 20000) {
      dra::MessageQueue::Current().PumpWaitingMessages();
      if (client.buffers.empty()) {
        dra::GetClock().Sleep(2);
        continue;
      }
      const int b = client.buffers.front();
      client.buffers.erase(client.buffers.begin());
      const tagCaptureInfo& h = *hub.GetCaptureHeader(b - 1);
      double fx = 0, fy = 0;
      BeamInBuffer(hub.GetCaptureBuffer(b - 1), h.CaptureSize.x, h.CaptureSize.y, sixteen, &fx, &fy);
      if (h.CaptureLoc == hub.GetCapture().CaptureLoc) {
        *x = h.CaptureLoc.x + fx;
        *y = (hub.GetCamera().Lens ? h.CaptureLoc.y + fy : 480 - h.CaptureLoc.y - h.CaptureSize.y + fy);
        got = true;
      } else {
        camera->IncrCaptureOk(static_cast<uint32_t>(b), nullptr);
      }
    }
    camera->SetRunStop(false, false, 0);
    dra::MessageQueue::Current().PumpWaitingMessages();
    return got;
  };

  for (const bool region : {false, true}) {
    SCOPED_TRACE(region ? "region" : "full sensor");
    DRACameraStruct record = hub.GetCamera();
    std::snprintf(record.CAMFile, sizeof record.CAMFile, "%s", "LW230 #22");
    record.Format.xOffset = region ? 200 : 0;
    record.Format.yOffset = region ? 160 : 0;
    record.Format.width = region ? 320 : 640;
    record.Format.height = region ? 240 : 480;
    record.Format.subSampleX = record.Format.subSampleY = 1;
    record.Format.flagsX = record.Format.flagsY = 0;
    hub.SetCamera(record);
    dra::MessageQueue::Current().PumpWaitingMessages();
    TPanZoomNav nav(host, port);
    nav.UpdateConfig();
    EXPECT_EQ(port.h, region);
    EXPECT_EQ(port.v, region);
    struct Step {
      bool horizontal;
      int code, position, by;
    } steps[] = {{true, kSbThumbTrack, 0, 0}, {true, kSbLineRight, 0, 2}, {true, kSbPageLeft, 0, -8},
                 {false, kSbLineLeft, 0, -2}, {false, kSbPageRight, 0, 8}, {false, kSbThumbTrack, 0, 0}};
    for (Step s : steps) {
      const DRAPoint before = hub.GetCapture().CaptureLoc;
      // A thumb dragged 30 pixels on (an odd place, taken even).
      if (s.code == kSbThumbTrack) s.position = (s.horizontal ? before.x : before.y) + 31, s.by = 30;
      if (!region) s.by = 0;
      if (s.horizontal)
        nav.EvHScroll(s.code, s.position);
      else
        nav.EvVScroll(s.code, s.position);
      const DRAPoint expected{before.x + (s.horizontal ? s.by : 0), before.y + (s.horizontal ? 0 : s.by)};
      EXPECT_EQ(hub.GetCapture().CaptureLoc, expected) << "code " << s.code << (s.horizontal ? " horizontal" : " vertical");
      double x = 0, y = 0;
      ASSERT_TRUE(beamOnSensor(&x, &y)) << "a frame from " << expected.x << "," << expected.y;
      EXPECT_NEAR(x, 300, 1.0) << "code " << s.code;
      EXPECT_NEAR(y, 250, 1.0) << "code " << s.code;
    }
  }
  EXPECT_TRUE(services.Calls().empty()) << services.Calls()[0].text;
}

}  // namespace
}  // namespace dra::views
