// The capture pipeline with the USB camera object, its capture thread and a simulated 64 x 48
// 8-bit camera (serial 5, no noise; a derived fixture may change it), past start-up with a
// frame store and the computations.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <vector>

#include "app/engine/capture/capture_usb.h"
#include "app/engine/capture/tests/capture_fixture.h"
#include "platform/devices/simcam.h"

namespace captest {

namespace sim = dra::devices::sim;

// The fixture sets up in a fixed order. The simulated camera is configured and the USB factory
// installed before the hub is made, so the hub's start-up picks that camera up. The frame store
// and computations are then attached to the hub, and TearDown undoes these steps in reverse.
class CaptureUsb : public ::testing::Test {
 protected:
  // Hooks for derived fixtures: the simulated camera before it is attached, and its pacing.
  virtual void EditCamera(sim::CameraConfig&) {}
  // Returning false lets the simulated camera deliver frames without waiting for real time.
  virtual bool RealTimePacing() const { return true; }
  // The camera object's clock for its stop path (null: the process clock).
  virtual dra::Clock* CameraClock() { return nullptr; }

  void SetUp() override {
    dra::SetUserRegistry(&registry);
    // Any unexpected service call fails the current test with its reason.
    services = std::make_unique<dra::ScriptedServices>([](const std::string& why) { ADD_FAILURE() << why; });
    // Clears faults that an earlier test may have left in the simulator.
    sim::ClearFaults();
    sim::SetPacing(RealTimePacing());
    sim::CameraConfig c = sim::DefaultCamera(384, 5);
    c.width = 64;
    c.height = 48;
    c.max_fps = 200;
    c.bits = 8;
    c.rate = 100;
    c.read_noise = 0;
    c.shot_noise = 0;
    EditCamera(c);
    std::string error;
    // Configure reports a rejected camera through error, and the ASSERT ends SetUp with that text.
    ASSERT_TRUE(sim::Configure({c}, &error)) << error;
    SetVxDFactory(USBCameraFactory({}, CameraClock()));
    hub = std::make_unique<TestHub>(client.GetHandle(), mainWindow.GetHandle(), &bar);
    bar.SetConfig(hub.get(), nullptr);
    hub->FinishStartup();
    DRACameraSpecialStruct special = hub->GetCameraSpecial();
    // The capture window covers the whole sensor, from 0,0 at full width and height.
    special.HorizontalStart = special.VerticalStart = 0;
    special.HorizontalSize = static_cast<int>(c.width);
    special.VerticalSize = static_cast<int>(c.height);
    hub->SetCameraSpecial(special);
    DRACameraStruct cam = hub->GetCamera();
    std::snprintf(cam.CAMFile, sizeof cam.CAMFile, "%s", "Lw230 #5");
    cam.Format.width = c.width;
    cam.Format.height = c.height;
    cam.Format.pixelFormat = c.bits > 8 ? 1 : 0;  // 16-bit samples above 8 bits
    cam.PixelBits = c.bits;
    cam.NumberFrames = 8;
    cam.FramesNotSize = true;
    cam.MaxFrameRate = 200;
    cam.FrameRate = 1.0;
    hub->SetCamera(cam, false, true);
    DRACaptureStruct settings = hub->GetCapture();
    settings.CameraGain = 1.0;
    settings.CameraExposure = 1.0;
    settings.CameraBlackLevel = 16;
    hub->SetCapture(settings);
    // This is null if the hub's device is not a TUSBCamera; tests check it before use.
    usb = dynamic_cast<TUSBCamera*>(hub->GetVxD());
    store = std::make_unique<TFrameBuffer>(hub.get());
    hub->SetFrameBuffer(store.get());
    bar.SetConfig(hub.get(), store.get());
    computations = std::make_unique<TComputations>(hub->GetComputationsHost());
    hub->SetComputations(computations.get());
    links.client = client.GetHandle();
    client.links = &links;
    client.store = store.get();
    client.computations = computations.get();
    // A lambda so the client always sees whichever capture a test has installed most recently.
    client.capture = [this] { return capture.get(); };
    device = std::make_unique<TUSBCaptureDevice>(usb);
    Pump();
    // Messages from start-up are cleared so tests count only their own.
    client.got.clear();
  }
  void TearDown() override {
    // A running capture is stopped before it is destroyed.
    if (capture && capture->IsRunning()) capture->CmRunStop(CM_RUN_STOP);
    capture.reset();
    // Computations and store are detached from the hub before they are freed, so the hub keeps no
    // pointer to freed objects.
    hub->SetComputations(nullptr);
    computations.reset();
    hub->SetFrameBuffer(nullptr);
    bar.SetConfig(hub.get(), nullptr);
    store.reset();
    hub.reset();
    SetVxDFactory(nullptr);
    sim::Configure({});
    sim::SetPacing(true);
    // Drops any messages still queued so that none reach the next test.
    dra::MessageQueue::Current().RemoveWaiting(0, 0xFFFFFFFFu);
    services.reset();
    dra::SetUserRegistry(nullptr);
  }
  // Rounds repeat so that messages posted during handling are handled too. The loop stops once no
  // work is left, or after 1000 rounds if handling keeps posting.
  void Pump() {
    dra::MessageQueue& q = dra::MessageQueue::Current();
    for (int i = 0; i < 1000; ++i) {
      q.PumpWaitingMessages();
      if (!q.HasWork()) break;
    }
  }
  // Frame numbers in the order the client received CC_LOG_DATA, taken from lParam.
  std::vector<int64_t> LogDataFrames() const {
    std::vector<int64_t> v;
    for (const dra::Msg& m : client.got)
      if (m.message == CC_LOG_DATA) v.push_back(m.lParam);
    return v;
  }

  dra::MemoryRegistry registry;
  std::unique_ptr<dra::ScriptedServices> services;
  TestClient client;
  TestClient mainWindow;
  TStatusBarState bar;
  TestLinks links;
  TUSBCamera* usb = nullptr;
  std::unique_ptr<TestHub> hub;
  std::unique_ptr<TFrameBuffer> store;
  std::unique_ptr<TComputations> computations;
  std::unique_ptr<TUSBCaptureDevice> device;
  std::unique_ptr<TCapture> capture;
};

}  // namespace captest
