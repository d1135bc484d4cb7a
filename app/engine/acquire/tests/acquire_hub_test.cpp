// The USB camera as the configuration hub's device object.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/engine/hub/config.h"
#include "app/engine/hub/statframe.h"
#include "app/engine/acquire/usbcamera.h"
#include "platform/base/handler.h"
#include "platform/base/queue.h"
#include "platform/base/scripted_services.h"
#include "platform/devices/camlib.h"
#include "platform/devices/realcam.h"
#include "platform/devices/simcam.h"
#include "platform/registry/registry.h"
#include "platform/testing/testenv.h"

namespace {

namespace sim = dra::devices::sim;
namespace cam = dra::devices::cam;

class Window : public dra::EventHandler {
 public:
  Window() { CreateHandle(); }
  int64_t WindowProc(const dra::Msg&) override { return 0; }
};

// A hub past its start-up with the built-in defaults.
class Hub : public TConfig {
 public:
  Hub(dra::Handle client, dra::Handle main, TStatusBarState* bar) : TConfig(client, main, bar, "/opt/dra/", true) {
    DefaultConfig();
    CompleteStartup();
  }
};

// The user registry, the services and the camera library are the process's: each test leaves
// them as it found them, also when an assertion ends it early.
class AcquireHub : public ::testing::Test {
 protected:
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

TEST_F(AcquireHub, TheHubsDeviceIsTheCameraAndLendsItsBuffers) {
  sim::CameraConfig c = sim::DefaultCamera(384, 5);
  ASSERT_TRUE(sim::Configure({c}));
  std::vector<int> vsync;
  std::vector<std::pair<int, uint32_t>> instance;
  SetVxDFactory(USBCameraFactory({[&](int s) { vsync.push_back(s); },
                                  [&](int m, uint32_t s) { instance.emplace_back(m, s); }}));
  Window client, main;
  TStatusBarState bar;
  {
    Hub hub(client.GetHandle(), main.GetHandle(), &bar);
    auto* camera = dynamic_cast<TUSBCamera*>(hub.GetVxD());
    ASSERT_NE(camera, nullptr);
    EXPECT_EQ(camera->CameraListSize(), 1u);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(hub.GetCaptureBuffer(i), camera->VxDCapture[i]);
    EXPECT_EQ(hub.GetCaptureHeader(0), camera->VxDHeader[0]);

    DRACameraStruct cam = hub.GetCamera();
    std::snprintf(cam.CAMFile, sizeof cam.CAMFile, "%s", "LW230 #1");
    hub.SetCamera(cam);
    dra::MessageQueue::Current().PumpWaitingMessages();
    EXPECT_EQ(camera->FDevice, 1);
    EXPECT_STREQ(hub.GetCamera().CAMFile, "Lw230 #5");
    EXPECT_EQ(int{hub.GetMisc().FrameGrabberModel}, 4000);
    EXPECT_EQ(int{hub.GetMisc().FrameGrabberSerialNumber}, 5);
    EXPECT_FALSE(hub.GetMisc().Offline);
    ASSERT_FALSE(vsync.empty());
    EXPECT_EQ(vsync.back(), (1 << 16) | 1);
    ASSERT_FALSE(instance.empty());
    EXPECT_EQ(instance.back(), std::make_pair(230, 5u));
    EXPECT_EQ(registry.GetDword("SOFTWARE\\Halvick\\DRA-USB\\5", "InUse").value_or(9), 1u);
  }
  EXPECT_EQ(registry.GetDword("SOFTWARE\\Halvick\\DRA-USB\\5", "InUse").value_or(9), 0u);
}

// A camera-library error reaches the user through the hub: a box for the user's own action, the
// answer of a client program's request (no box) while the hub handles one.
TEST_F(AcquireHub, CameraErrorsGoThroughTheHub) {
  ASSERT_TRUE(sim::Configure({sim::DefaultCamera(384, 6)}));
  SetVxDFactory(USBCameraFactory({}));
  Window client, main;
  TStatusBarState bar;
  {
    Hub hub(client.GetHandle(), main.GetHandle(), &bar);
    auto* camera = dynamic_cast<TUSBCamera*>(hub.GetVxD());
    ASSERT_NE(camera, nullptr);
    {
      TConfig::TClientCommand request(&hub);
      sim::InjectFault(6, sim::Call::kOpen, 1, cam::kTimeout);
      EXPECT_EQ(cam::CameraOpen(1), nullptr);
      EXPECT_TRUE(camera->CheckError(false, "Request"));
      EXPECT_EQ(hub.ClientMessage(), "LucamTimeout");
    }
    EXPECT_TRUE(services.Calls().empty()) << services.Calls()[0].text;
    sim::InjectFault(6, sim::Call::kOpen, 1, cam::kTimeout);
    EXPECT_EQ(cam::CameraOpen(1), nullptr);
    EXPECT_TRUE(camera->CheckError(false, "Mine"));
    ASSERT_EQ(services.Calls().size(), 1u);
    EXPECT_EQ(services.Calls()[0].caption, "Mine");
    EXPECT_EQ(services.Calls()[0].text, "LucamTimeout");
  }
}

// An error the camera meets on another thread (its capture thread) is shown by the hub on the
// GUI thread, where a client program's request in work takes its text in place of a box.
class ThreadNotingHub : public Hub {
 public:
  using Hub::Hub;
  int OwnerlessMessageBox(const std::string& text, const std::string& caption, unsigned flags) override {
    boxThread = std::this_thread::get_id();
    return Hub::OwnerlessMessageBox(text, caption, flags);
  }
  std::thread::id boxThread;
};

TEST_F(AcquireHub, AnErrorOnTheCaptureThreadReachesTheHubOnTheGuiThread) {
  ASSERT_TRUE(sim::Configure({sim::DefaultCamera(384, 6)}));
  SetVxDFactory(USBCameraFactory({}));
  struct GuiHere {
    dra::QueueId was = dra::GuiQueue();
    GuiHere() { dra::SetGuiQueue(dra::MessageQueue::Current().Id()); }
    ~GuiHere() { dra::SetGuiQueue(was); }
  } gui;
  Window client, main;
  TStatusBarState bar;
  {
    ThreadNotingHub hub(client.GetHandle(), main.GetHandle(), &bar);
    auto* camera = dynamic_cast<TUSBCamera*>(hub.GetVxD());
    ASSERT_NE(camera, nullptr);
    TConfig::TClientCommand request(&hub);
    std::atomic<bool> done{false};
    bool reported = false;
    std::thread capture([&] {
      sim::InjectFault(6, sim::Call::kOpen, 1, cam::kTimeout);
      if (cam::CameraOpen(1) == nullptr) reported = camera->CheckError(false, "LucamTakeVideo");
      done = true;
    });
    // The GUI thread serves the call while the capture thread waits for its answer.
    for (int i = 0; i < 10000 && !done; ++i) {
      dra::MessageQueue::Current().PumpWaitingMessages();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    capture.join();
    EXPECT_TRUE(reported);
    EXPECT_EQ(hub.boxThread, std::this_thread::get_id());
    EXPECT_EQ(hub.ClientMessage(), "LucamTimeout");
  }
  EXPECT_TRUE(services.Calls().empty()) << services.Calls()[0].text;
}

// A first start on a GenICam camera (Aravis's fake one, 2048 x 2048, Mono16) with the shipped
// configuration, which was made for a simulated Lw230 (1616 x 1216, 4.4 um, 15 frames/s, and
// "CaptureResolution=-1" to be taken from the zoom table): the hub takes the camera's own
// sensor, pixel size, depth and rate, and its capture geometry is the sensor at resolution 0.
// (Before, the -1 stayed and every length in world units was 2^31 times too large.) Saved, the
// configuration starts the program again as it is.
TEST_F(AcquireHub, AFirstStartOnAGenICamCameraTakesTheCamerasGeometryAndSavesWhatLoadsBack) {
  const char* old = std::getenv("HALVICK_CAMERAS");
  const std::string saved = old ? old : "";
  setenv("HALVICK_CAMERAS", "real", 1);
  dra::devices::real::EnableFakeCamera("", true);
  struct Restore {
    std::string value;
    bool had;
    ~Restore() {
      dra::devices::real::DisableFakeCamera();
      if (had) {
        setenv("HALVICK_CAMERAS", value.c_str(), 1);
      } else {
        unsetenv("HALVICK_CAMERAS");
      }
    }
  } restore{saved, old != nullptr};
  const std::string dir = dra::testing::MakeTempDir("genicamstart");
  const std::string shipped = dra::testing::WriteFile(dir + "/shipped.usb-cfg", dra::testing::ReadFile(DRA_SHIPPED_CONFIG));
  SetVxDFactory(USBCameraFactory({}));
  Window client, main;
  TStatusBarState bar;
  const std::string copy = dir + "/saved.usb-cfg";
  for (const std::string& path : {shipped, copy}) {
    SCOPED_TRACE(path);
    registry.SetString("SOFTWARE\\Halvick\\DRA-USB", "Config", path);
    TConfig hub(client.GetHandle(), main.GetHandle(), &bar, "/opt/dra/", false);
    dra::MessageQueue::Current().PumpWaitingMessages();
    EXPECT_TRUE(services.Calls().empty()) << services.Calls()[0].caption << ": " << services.Calls()[0].text;
    auto* camera = dynamic_cast<TUSBCamera*>(hub.GetVxD());
    ASSERT_NE(camera, nullptr);
    ASSERT_EQ(camera->FDevice, 1);
    const USBCameraInfoStruct& fake = camera->Entry(1).CameraInfo;
    const DRACameraStruct c = hub.GetCamera();
    const DRACameraSpecialStruct special = hub.GetCameraSpecial();
    const DRACaptureStruct capture = hub.GetCapture();
    EXPECT_STREQ(c.CAMFile, "Aravis Fake #1");
    EXPECT_EQ(+special.HorizontalSize, 2048);
    EXPECT_EQ(+special.VerticalSize, 2048);
    EXPECT_EQ(+c.Format.width, 2048u);
    EXPECT_EQ(+c.Format.height, 2048u);
    EXPECT_EQ(+c.PixelBits, 15) << "the shipped 16-bit samples, at the depth frames hold";
    EXPECT_DOUBLE_EQ(c.PixelHScale, fake.Camera.PixelHScale);
    EXPECT_TRUE(std::isfinite(c.MaxFrameRate) && c.MaxFrameRate > 0 && c.MaxFrameRate != 15.0) << c.MaxFrameRate;
    EXPECT_EQ(+capture.CaptureResolution, 0);
    EXPECT_EQ(+capture.CaptureSize.x, 2048);
    EXPECT_EQ(+capture.CaptureSize.y, 2048);
    EXPECT_EQ(+capture.MaxHorizontal, 2048);
    EXPECT_EQ(+capture.MaxVertical, 2048);
    if (path == shipped) {
      ASSERT_TRUE(hub.SaveConfig(copy.c_str()));
    }
  }
  const std::string text = dra::testing::ReadFile(copy);
  EXPECT_NE(text.find("\nPixelBits=15"), std::string::npos) << text;
  EXPECT_NE(text.find("\nCaptureResolution=0"), std::string::npos);
}

}  // namespace
