// Doubles and a fixture for the camera object and capture thread tests: a hub double, a
// recording MDI client window, simulated cameras, an in-memory registry and recorded boxes.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/engine/acquire/usbcamera.h"
#include "app/engine/acquire/usbcameracapturethread.h"
#include "platform/base/clock.h"
#include "platform/base/handler.h"
#include "platform/base/queue.h"
#include "platform/base/scripted_services.h"
#include "platform/devices/simcam.h"
#include "platform/registry/registry.h"

namespace acquire_test {

namespace sim = dra::devices::sim;
namespace cam = dra::devices::cam;

template <typename T>
T Copy(T v) {
  return v;
}

// The hub as the camera object sees it.
class FakeHost : public TCameraHost {
 public:
  FakeHost() {
    camera.Format = LUCAM_FRAME_FORMAT{0, 0, 64, 48, 0, {1}, 0, {1}, 0};
    camera.MaxFrameRate = 200;
    camera.FrameRate = 1.0;
    camera.PixelBits = 8;
    capture.CaptureSize = {64, 48};
    capture.CaptureInterval = 1;
    capture.CameraGain = 1.0;
    capture.CameraExposure = 1.0;
    capture.CameraBlackLevel = 16;
  }
  bool IsDemo() override { return demo; }
  bool IsRunning() override { return running; }
  DRACaptureStruct GetCapture() override {
    std::lock_guard<std::mutex> l(m);
    return capture;
  }
  void SetCapture(const DRACaptureStruct& c) override {
    std::lock_guard<std::mutex> l(m);
    capture = c;
    ++setCaptureCalls;
  }
  DRAMiscStruct GetMisc() override {
    std::lock_guard<std::mutex> l(m);
    return misc;
  }
  void SetMisc(const DRAMiscStruct& mi) override {
    std::lock_guard<std::mutex> l(m);
    misc = mi;
  }
  void GetCaptureThreadRecords(DRACameraStruct* c, DRACaptureStruct* cap, DRAMiscStruct* mi) override {
    std::lock_guard<std::mutex> l(m);
    if (c) *c = camera;
    if (cap) *cap = capture;
    if (mi) *mi = misc;
  }
  const char* GetEXEPath() override { return "/opt/dra/"; }
  void UpdateVSync(int state) override { vsync.push_back(state); }
  void SetInstanceCamera(int model, uint32_t serial) override { instance.emplace_back(model, serial); }
  // Changes the capture record as the hub's setter would, under the lock.
  void EditCapture(const std::function<void(DRACaptureStruct&)>& f) {
    std::lock_guard<std::mutex> l(m);
    f(capture);
  }

  std::mutex m;
  DRACameraStruct camera{};
  DRACaptureStruct capture{};
  DRAMiscStruct misc{};
  bool demo = false;
  bool running = false;
  int setCaptureCalls = 0;
  std::vector<int> vsync;
  std::vector<std::pair<int, uint32_t>> instance;
};

// The MDI client window: records what reaches it.
class ClientWindow : public dra::EventHandler {
 public:
  ClientWindow() { CreateHandle(); }
  int64_t WindowProc(const dra::Msg& m) override {
    got.push_back(m);
    if (onMessage) onMessage(m);
    return 0;
  }
  void Pump() { dra::MessageQueue::Current().PumpWaitingMessages(); }
  int Count(uint32_t message, uint64_t wParam) const {
    int n = 0;
    for (const dra::Msg& m : got) n += (m.message == message && m.wParam == wParam) ? 1 : 0;
    return n;
  }
  int StopCommands() const { return Count(dra::WM_COMMAND, kRunStopCommand); }
  std::vector<dra::Msg> got;
  std::function<void(const dra::Msg&)> onMessage;
};

// A simulated camera of `model` with a small sensor and a high frame rate.
inline sim::CameraConfig SmallCamera(uint32_t model, uint32_t serial, int width = 64, int height = 48) {
  sim::CameraConfig c = sim::DefaultCamera(model, serial);
  c.width = static_cast<uint32_t>(width);
  c.height = static_cast<uint32_t>(height);
  c.max_fps = 200;
  c.bits = 8;
  return c;
}

class AcquireFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    dra::SetUserRegistry(&registry);
    sim::ClearFaults();
    sim::SetPacing(true);
    services = std::make_unique<dra::ScriptedServices>([](const std::string&) {});
  }
  void TearDown() override {
    camera.reset();
    sim::ClearFaults();
    sim::Configure({});
    services.reset();
    dra::SetUserRegistry(nullptr);
    dra::MessageQueue::Current().RemoveWaiting(0, 0xFFFFFFFFu);
  }
  void Attach(const std::vector<sim::CameraConfig>& cameras) {
    std::string error;
    ASSERT_TRUE(sim::Configure(cameras, &error)) << error;
  }
  // The camera object; its stop path sleeps on `clock` (a fake one unless given).
  TUSBCamera& Make(dra::Clock* clock = nullptr) {
    camera = std::make_unique<TUSBCamera>(&host, client.GetHandle(), clock ? clock : &stopClock);
    return *camera;
  }
  // Selects the camera named `name` as the hub does when its camera settings change.
  void Choose(const char* name) {
    std::snprintf(host.camera.CAMFile, sizeof host.camera.CAMFile, "%s", name);
    DRACameraStruct c = host.camera;
    camera->SetPublicCamera(c);
    std::memcpy(host.camera.CAMFile, c.CAMFile, sizeof c.CAMFile);
  }
  std::vector<dra::ScriptedServices::Call> Boxes() const {
    return services->CallsOf(dra::ScriptedServices::Kind::MessageBox);
  }
  // Pumps the client's messages until `done` or the limit.
  bool PumpUntil(const std::function<bool()>& done, int ms = 10000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!done()) {
      if (std::chrono::steady_clock::now() > end) return false;
      client.Pump();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
  }

  dra::MemoryRegistry registry;
  dra::FakeClock stopClock;
  std::unique_ptr<dra::ScriptedServices> services;
  FakeHost host;
  ClientWindow client;
  std::unique_ptr<TUSBCamera> camera;
};

}  // namespace acquire_test
