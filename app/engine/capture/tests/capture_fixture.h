// A headless program around the capture object: a hub past start-up, a frame store, the
// computations, a scripted camera (optionally with its own capture thread), and doubles of the
// MDI client, the beam view, the results window and logging that answer as the real ones do.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <random>
#include <utility>
#include <string>
#include <thread>
#include <vector>

#include "app/engine/settings/acqbuffers.h"
#include "app/engine/capture/capture.h"
#include "app/engine/compute/compute.h"
#include "app/engine/hub/config.h"
#include "app/engine/frames/framebuf.h"
#include "app/engine/settings/notices.h"
#include "app/engine/compute/results.h"
#include "app/engine/hub/statframe.h"
#include "app/engine/acquire/vxdcall.h"
#include "platform/base/clock.h"
#include "platform/base/handler.h"
#include "platform/base/queue.h"
#include "platform/base/scripted_services.h"
#include "platform/registry/registry.h"

namespace captest {

template <typename T>
T Copy(T v) {
  return v;
}

inline constexpr uint32_t kCC_RESULTS = 0x1440;

// The camera: four capture buffers, credits, and frames made by a generator. Deliver() plays
// one pass of the capture thread; StartThread() runs a real thread that delivers while it holds
// a credit. What makes a frame (the generator, the geometry, the black level) is changed only
// through the setters below, under the camera's lock, which a frame is made under too: a test
// may change it at any time, also while the thread runs.
class FakeCamera : public TVxDCall, public TCaptureDeviceLink {
 public:
  using Generator = std::function<void(uint8_t* buffer, int w, int h, int bytes)>;
  FakeCamera() {
    for (int i = 0; i < 4; ++i) buffers[i].reset(new uint8_t[kCaptureBufferBytes]);
  }
  ~FakeCamera() override { StopThread(); }

  // Fills a buffer with the frame (called under the camera's lock: it may read `blackLevel`
  // but call none of the camera's functions); none: a black frame.
  void SetGenerator(Generator g) {
    std::lock_guard<std::mutex> lock(mu);
    generate = std::move(g);
  }
  void SetGeometry(int w, int h, int bytes) {
    std::lock_guard<std::mutex> lock(mu);
    width = w;
    height = h;
    bytesPerSample = bytes;
  }
  dra::Handle client = 0;
  // Read freely on the test's thread; written there only under the lock.
  int width = 64, height = 48, bytesPerSample = 2;
  int blackLevel = 0;
  std::vector<int> blackLevels;
  bool hasBlackLevel = true;  // false: a camera without a black level

  // ---- TVxDCall ----
  void DoTest(int) override {}
  bool GetBuffers(uint8_t** b, tagCaptureInfo** h, uint8_t** bitmap) override {
    for (int i = 0; i < 4; ++i) {
      b[i] = buffers[i].get();
      h[i] = &headers[i];
    }
    *bitmap = nullptr;
    return true;
  }
  bool GetFriendlyName(int, char*) override { return false; }
  bool GetTicks(uint32_t*) override { return false; }
  bool IncrCaptureOk(uint32_t buffer, uint32_t*) override {
    std::lock_guard<std::mutex> lock(mu);
    if (buffer == 0xFFFFFFFFu || buffer == 0xFFFFFFFEu) {
      ++startCredits;
    } else {
      returned.push_back(static_cast<int>(buffer));
      if (buffer >= 1 && buffer <= 4) inFlight[buffer - 1] = false;
    }
    credits.fetch_add(1);
    return true;
  }
  void SelectDevice(int) override {}
  bool SetPublicCamera(DRACameraStruct&) override { return true; }
  bool HasBlackLevel() override { return hasBlackLevel; }
  bool SetPublicCapture(const DRACaptureStruct&) override { return true; }
  bool SetPublicSpecial(const DRACameraSpecialStruct&) override { return true; }
  bool SetRunStop(bool run, bool, uint32_t count) override {
    std::lock_guard<std::mutex> lock(mu);
    runCalls.push_back(run);
    running.store(run);
    if (run) {
      credits.store(0);
      startCredits = 0;
      for (bool& f : inFlight) f = false;
    }
    lastCount = count;
    return true;
  }
  bool SetShutDown(uint32_t) override { return true; }
  void SetWatchDog() override {}
  void SWTP(int, bool) override {}
  void TTL() override {}
  int GetFormatCount() override { return 1; }

  // ---- TCaptureDeviceLink ----
  void SetBlackLevel(int level) override {
    std::lock_guard<std::mutex> lock(mu);
    blackLevel = level;
    blackLevels.push_back(level);
  }

  // One pass of the capture thread: with a credit and a free buffer, fill it and post it. The
  // frame is made under the lock, so a stop returns only once a frame under way is made.
  bool Deliver() {
    int index = -1;
    {
      std::lock_guard<std::mutex> lock(mu);
      if (!running.load() || credits.load() <= 0) return false;
      for (int k = 0; k < 4; ++k) {
        const int i = (next + k) % 4;
        if (!inFlight[i]) {
          index = i;
          break;
        }
      }
      if (index < 0) return false;
      inFlight[index] = true;
      next = (index + 1) % 4;
      credits.fetch_sub(1);
      ++delivered;
      FillLocked(index);
    }
    dra::PostMessage(client, CC_QUEUE_CAPTURE, CC_QUEUE_CAPTURE, index + 1);
    return true;
  }
  void Fill(int index) {
    std::lock_guard<std::mutex> lock(mu);
    FillLocked(index);
  }

  // The capture thread: delivers whenever it holds a credit, sleeping 0.2 ms between passes.
  void StartThread() {
    stop.store(false);
    worker = std::thread([this] {
      while (!stop.load()) {
        if (!Deliver()) std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
    });
  }
  void StopThread() {
    stop.store(true);
    if (worker.joinable()) worker.join();
  }

  std::vector<int> Returned() {
    std::lock_guard<std::mutex> lock(mu);
    return returned;
  }
  int StartCredits() {
    std::lock_guard<std::mutex> lock(mu);
    return startCredits;
  }
  std::vector<bool> RunCalls() {
    std::lock_guard<std::mutex> lock(mu);
    return runCalls;
  }
  int Delivered() {
    std::lock_guard<std::mutex> lock(mu);
    return delivered;
  }

  std::unique_ptr<uint8_t[]> buffers[4];
  tagCaptureInfo headers[4] = {};
  std::atomic<int> credits{0};
  std::atomic<bool> running{false};
  uint32_t lastCount = 0;

 private:
  void FillLocked(int index) {
    uint8_t* b = buffers[index].get();
    if (generate)
      generate(b, width, height, bytesPerSample);
    else
      std::memset(b, 0, static_cast<size_t>(width) * height * bytesPerSample);
    tagCaptureInfo& h = headers[index];
    std::memset(&h, 0, sizeof h);
    h.CaptureFrames = 1;
    h.Time = 1765540800;  // 2025-12-12 12:00:00 UTC
    h.CaptureMS = 250;
    h.CaptureSize = {width, height};
    h.CaptureLoc = {0, 0};
    h.CameraBlackLevel = blackLevel;
    h.CameraExposure = 1;
    h.CameraGain = 1;
  }

  std::mutex mu;
  Generator generate;
  bool inFlight[4] = {false, false, false, false};
  int next = 0;
  int startCredits = 0;
  int delivered = 0;
  std::vector<int> returned;
  std::vector<bool> runCalls;
  std::atomic<bool> stop{false};
  std::thread worker;
};

// Window layers: the beam view paints at once and reports; menu, count-down and progress are
// recorded.
class TestLinks : public TCaptureLinks {
 public:
  dra::Handle client = 0;
  bool mainIconic = false, beamIconic = false, resultsIconic = false, histIconic = true;
  std::vector<int> painted;
  std::vector<std::string> menuTexts;
  std::vector<int> gainStatus;
  std::vector<int> countDowns;
  std::vector<int> shown;
  bool menuBarEnabled = true;
  bool gainWindowOpen = false;
  bool MainIconic() override { return mainIconic; }
  bool BeamIconic() override { return beamIconic; }
  bool ResultsIconic() override { return resultsIconic; }
  bool HistIconic() override { return histIconic; }
  void ShowResultsWindow(int cmd) override { shown.push_back(cmd); }
  void BeamUpdateConfig(int frame, bool) override {
    painted.push_back(frame);
    dra::PostMessage(client, CC_DISPLAY_DONE, CC_DISPLAY_DONE, frame);
  }
  void SetMenuText(uint32_t, const std::string& text) override { menuTexts.push_back(text); }
  void EnableMenuBar(bool on) override { menuBarEnabled = on; }
  void SetCountDown(int n, int) override { countDowns.push_back(n); }
  void OpenGainStatus(const std::string&) override { gainWindowOpen = true; }
  void SetGainStatus(int p) override { gainStatus.push_back(p); }
  void CloseGainStatus() override { gainWindowOpen = false; }
};

class TestHub : public TConfig {
 public:
  TestHub(dra::Handle client, dra::Handle main, TStatusBarState* bar) : TConfig(client, main, bar, "/opt/dra/", true) {}
  void FinishStartup() {
    DefaultConfig();
    CompleteStartup();
  }
  // Whose work runs (a test's stand-in for a controller: 0 the desktop), and the owner each end
  // notice was posted as the work of, in order.
  uint64_t owner = 0;
  std::vector<std::pair<uint32_t, uint64_t>> ends;
  uint64_t WorkOwner() const override { return owner; }
  void AsWorkOf(uint64_t o, const std::function<void()>& work) override {
    const uint64_t before = std::exchange(owner, o);
    work();
    owner = before;
  }
  uint64_t MarkedNotice(uint32_t message) override {
    if (message >= CC_BLOCK_DONE && message <= CC_VELTRIM_DONE) ends.emplace_back(message, owner);
    return message;
  }
  // Results of the last completed frame: the computations' unless the test scripts them.
  std::function<DRAResultsStruct()> scriptedResults;
  DRAResultsStruct GetResults(bool done) override {
    if (scriptedResults) return scriptedResults();
    return TConfig::GetResults(done);
  }
};

// The MDI client: routes messages as the program does and plays logging and the results
// window. Completion notices can be held back and delivered shuffled.
class TestClient : public dra::EventHandler {
 public:
  TestClient() { CreateHandle(); }
  std::function<TCapture*()> capture;
  TFrameBuffer* store = nullptr;
  TComputations* computations = nullptr;
  TestLinks* links = nullptr;
  bool holdCompletions = false;
  bool holdRunState = false;  // the run-state announcements wait in `held` (a late announcement)
  // A logging object, when a test has one: it gets the settings notices and the run commands
  // after the other objects, and `logRequest` takes the log requests in place of the default
  // answer (both completions at once).
  dra::EventHandler* logging = nullptr;
  std::function<void(const dra::Msg&)> logRequest;
  std::vector<dra::Msg> held;
  std::vector<dra::Msg> got;
  std::vector<uint64_t> timerTicks;  // fake-clock ticks at which timer 2 fired
  // Asked first with every message the client gets (a test looks at the files as a notice comes).
  std::function<void(const dra::Msg&)> onMessage;

  std::vector<uint32_t> Numbers(uint32_t first, uint32_t last) const {
    std::vector<uint32_t> v;
    for (const dra::Msg& m : got)
      if (m.message >= first && m.message <= last) v.push_back(m.message);
    return v;
  }
  int Count(uint32_t message) const {
    return static_cast<int>(std::count_if(got.begin(), got.end(), [&](const dra::Msg& m) { return m.message == message; }));
  }

  int64_t WindowProc(const dra::Msg& m) override {
    got.push_back(m);
    if (onMessage) onMessage(m);
    TCapture* c = capture ? capture() : nullptr;
    const uint32_t n = m.message;
    if (n == 0x1400 || (n >= CC_UPDATE_APERTURE && n <= CC_UPDATE_PASSFAIL)) {
      if (store) store->CcUpdateConfig(n, 0);
      if (c) c->HandleMessage(n, m.wParam, m.lParam);
      if (computations) computations->HandleMessage(n, m.wParam, m.lParam);
      if (logging) logging->HandleMessage(n, m.wParam, m.lParam);
      return 0;
    }
    switch (n) {
      case CC_DISPLAY_DONE:
      case CC_DATA_LOGGED:
      case CC_RESULTS_DONE:
      case CC_RESULTS_LOGGED:
        if (holdCompletions) {
          held.push_back(m);
          return 0;
        }
        if (c) c->HandleMessage(n, m.wParam, m.lParam);
        return 0;
      case CC_LOG_DATA:
        if (logRequest) {
          logRequest(m);
          return 0;
        }
        dra::PostMessage(GetHandle(), CC_DATA_LOGGED, CC_DATA_LOGGED, m.lParam);
        return 0;
      case CC_LOG_RESULTS:
        if (logRequest) {
          logRequest(m);
          return 0;
        }
        dra::PostMessage(GetHandle(), CC_RESULTS_LOGGED, CC_RESULTS_LOGGED, m.lParam);
        return 0;
      case kCC_RESULTS:
        if (m.lParam == RESULTS_DONE && links && !links->resultsIconic && !links->mainIconic)
          dra::PostMessage(GetHandle(), CC_RESULTS_DONE, CC_RESULTS_DONE, 0);
        return 0;
      case CC_QUEUED_CAPTURE:
        if (c) c->HandleMessage(CC_NEW_CAPTURE, CC_NEW_CAPTURE, m.lParam);
        return 0;
      case dra::WM_COMMAND:
        if (c) c->HandleCommand(dra::LoWord(m.wParam));
        if (logging) logging->HandleCommand(dra::LoWord(m.wParam));
        return 0;
      case CC_DATA_FILE_WALKED:
        // As the MDI client does: the frame store's load (or read) that waited for the walk.
        if (store && WalkOwner(m.lParam) == kWalkForLoad) store->LoadWalked(WalkNumber(m.lParam));
        return 0;
      case CC_RUN_STATE:
        if (holdRunState) {
          held.push_back(m);
          return 0;
        }
        // As the MDI client does: the logging object hears the state, the capture object not.
        if (logging) logging->HandleCommand(m.lParam ? CM_RUN_START : CM_RUN_STOP);
        return 0;
      case dra::WM_TIMER:
        if (m.wParam == kCaptureTimerId) timerTicks.push_back(dra::GetClock().TickMs());
        if (c) c->HandleMessage(n, m.wParam, m.lParam);
        return 0;
      default:
        if (c && (n == CC_CAPTURE_ERROR || n == CC_QUEUE_CAPTURE || n == CC_NEW_CAPTURE || n == CC_CAPTURE_VSYNC ||
                  n == CC_NEW_FRAME))
          c->HandleMessage(n, m.wParam, m.lParam);
        return 0;
    }
  }

  // Delivers the held completion notices in a shuffled order.
  void ReleaseShuffled(std::mt19937& rng) {
    std::vector<dra::Msg> batch;
    batch.swap(held);
    std::shuffle(batch.begin(), batch.end(), rng);
    TCapture* c = capture ? capture() : nullptr;
    for (const dra::Msg& m : batch)
      if (c) c->HandleMessage(m.message, m.wParam, m.lParam);
  }
};

// Hub, frame store, computations, camera and client, with a 64 x 48 sensor.
// Uniform frame: every sample the same value, 8-bit as it is or 12-bit left-aligned in 16 bits.
inline void Uniform(uint8_t* b, int w, int h, int bytes, int value) {
  for (int i = 0; i < w * h; ++i) {
    if (bytes == 2) {
      const uint16_t s = static_cast<uint16_t>(value << 4);
      b[2 * i] = static_cast<uint8_t>(s & 0xFF);
      b[2 * i + 1] = static_cast<uint8_t>(s >> 8);
    } else {
      b[i] = static_cast<uint8_t>(value);
    }
  }
}

// Makes the hub's camera (and the scripted camera) w x h samples of `bits` bits with `frames`
// frames in the ring.
inline void ApplySensor(TConfig& hub, FakeCamera& camera, int w, int h, int bits, int frames) {
  DRACameraSpecialStruct special = hub.GetCameraSpecial();
  special.HorizontalStart = 0;
  special.VerticalStart = 0;
  special.HorizontalSize = w;
  special.VerticalSize = h;
  hub.SetCameraSpecial(special);
  DRACameraStruct cam = hub.GetCamera();
  cam.Format.width = static_cast<uint32_t>(w);
  cam.Format.height = static_cast<uint32_t>(h);
  cam.PixelBits = bits;
  cam.NumberFrames = frames;
  cam.FramesNotSize = true;
  hub.SetCamera(cam, false, true);
  camera.SetGeometry(w, h, bits == 8 ? 1 : 2);
}

class CaptureFixture : public ::testing::Test {
 protected:
  // Frame numbers of the data-log requests the client got, in order.
  std::vector<int64_t> LogDataFrames() const {
    std::vector<int64_t> v;
    for (const dra::Msg& m : client.got)
      if (m.message == CC_LOG_DATA) v.push_back(m.lParam);
    return v;
  }
  void SetUp() override {
    dra::SetUserRegistry(&registry);
    services = std::make_unique<dra::ScriptedServices>([](const std::string& why) { ADD_FAILURE() << why; });
    SetVxDFactory([this](TConfig*, dra::Handle) {
      auto v = std::make_unique<FakeCamera>();
      camera = v.get();
      return v;
    });
    hub = std::make_unique<TestHub>(client.GetHandle(), mainWindow.GetHandle(), &bar);
    bar.SetConfig(hub.get(), nullptr);
    hub->FinishStartup();
    camera->client = client.GetHandle();
    links.client = client.GetHandle();
    client.links = &links;
    client.capture = [this] { return capture.get(); };
    SetSensor(64, 48, 12, 8);
    store = std::make_unique<TFrameBuffer>(hub.get());
    hub->SetFrameBuffer(store.get());
    bar.SetConfig(hub.get(), store.get());
    computations = std::make_unique<TComputations>(hub->GetComputationsHost());
    hub->SetComputations(computations.get());
    client.store = store.get();
    client.computations = computations.get();
    Pump();
    client.got.clear();
  }
  void TearDown() override {
    if (camera) camera->StopThread();
    capture.reset();
    hub->SetComputations(nullptr);
    computations.reset();
    hub->SetFrameBuffer(nullptr);
    bar.SetConfig(hub.get(), nullptr);
    store.reset();
    hub.reset();
    SetVxDFactory(nullptr);
    dra::MessageQueue::Current().RemoveWaiting(0, 0xFFFFFFFFu);
    services.reset();
    dra::SetUserRegistry(nullptr);
  }

  // Camera of w x h samples of `bits` bits and `frames` frames in the ring.
  void SetSensor(int w, int h, int bits, int frames) {
    ApplySensor(*hub, *camera, w, h, bits, frames);
    Pump();
  }

  template <typename C = TCapture>
  C& MakeCapture(int currentFrame = 0) {
    capture.reset();
    auto c = std::make_unique<C>(client.GetHandle(), hub.get(), camera, store.get(), computations.get(), currentFrame,
                                 true, &links, camera);
    C& ref = *c;
    capture = std::move(c);
    return ref;
  }

  // Dispatches until nothing is waiting (timers due now included).
  void Pump() {
    dra::MessageQueue& q = dra::MessageQueue::Current();
    for (int i = 0; i < 1000; ++i) {
      q.PumpWaitingMessages();
      if (!q.HasWork()) break;
    }
  }

  // Dispatches pass by pass until `done` or nothing is waiting; for a mode that feeds itself
  // and never runs dry.
  void PumpUntil(const std::function<bool()>& done, int maxPasses = 1000) {
    dra::MessageQueue& q = dra::MessageQueue::Current();
    for (int i = 0; i < maxPasses && !done(); ++i) {
      q.PumpWaitingMessages();
      if (!q.HasWork()) break;
    }
  }

  // Plays the capture thread by hand: delivers and pumps until `done` or nothing moves.
  void Drive(const std::function<bool()>& done, int maxSteps = 10000) {
    for (int i = 0; i < maxSteps && !done(); ++i) {
      const bool moved = camera->Deliver();
      Pump();
      if (!moved && !dra::MessageQueue::Current().HasWork() && client.held.empty()) {
        if (done()) break;
        if (!capture || !capture->IsRunning()) break;
      }
    }
  }

  void SetCapture(const std::function<void(DRACaptureStruct&)>& edit) {
    DRACaptureStruct c = hub->GetCapture();
    edit(c);
    hub->SetCapture(c);
    Pump();
  }
  void SetLogging(const std::function<void(DRALoggingStruct&)>& edit) {
    DRALoggingStruct l = hub->GetLogging();
    edit(l);
    hub->SetLogging(l);
    Pump();
  }
  void SetComputations(const std::function<void(DRAComputationsStruct&)>& edit) {
    DRAComputationsStruct c = hub->GetComputations();
    edit(c);
    hub->SetComputations(c);
    Pump();
  }

  dra::MemoryRegistry registry;
  std::unique_ptr<dra::ScriptedServices> services;
  TestClient client;
  TestClient mainWindow;
  TStatusBarState bar;
  TestLinks links;
  FakeCamera* camera = nullptr;
  std::unique_ptr<TestHub> hub;
  std::unique_ptr<TFrameBuffer> store;
  std::unique_ptr<TComputations> computations;
  std::unique_ptr<TCapture> capture;
};

}  // namespace captest
