// Doubles for the objects the configuration hub talks to, and a fixture that builds a hub
// past its start-up without a configuration file.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "app/engine/hub/config.h"
#include "app/engine/hub/hublinks.h"
#include "app/engine/settings/notices.h"
#include "app/engine/compute/results.h"
#include "app/engine/frames/framebuf.h"
#include "app/engine/hub/statframe.h"
#include "app/engine/acquire/vxdcall.h"
#include "platform/base/handler.h"
#include "platform/base/queue.h"
#include "platform/base/scripted_services.h"
#include "platform/registry/registry.h"

namespace hubtest {

// A copy of a value: record fields are packed, so assertions take copies rather than binding
// references to them.
template <typename T>
T Copy(T value) {
  return value;
}

// The MDI client window: records every message that reaches it, and whether it arrived while a
// hub call was in progress (sent) or later from the queue (posted).
class ClientRecorder : public dra::EventHandler {
 public:
  struct Got {
    uint32_t message;
    uint64_t wParam;
    int64_t lParam;
    bool duringCall;
  };
  ClientRecorder() { CreateHandle(); }
  int64_t WindowProc(const dra::Msg& m) override {
    got.push_back({m.message, m.wParam, m.lParam, inCall});
    if (onMessage) return onMessage(m);
    return 0;
  }
  // Runs a hub call, then delivers what it posted.
  void Call(const std::function<void()>& fn) {
    inCall = true;
    fn();
    inCall = false;
    dra::MessageQueue::Current().PumpWaitingMessages();
  }
  void Pump() { dra::MessageQueue::Current().PumpWaitingMessages(); }
  // Message numbers received, optionally only those in [first, last].
  std::vector<uint32_t> Numbers(uint32_t first = 0, uint32_t last = 0xFFFFFFFFu) const {
    std::vector<uint32_t> v;
    for (const Got& g : got)
      if (g.message >= first && g.message <= last) v.push_back(g.message);
    return v;
  }
  std::vector<uint32_t> Notices() const { return Numbers(CC_UPDATE_APERTURE, CC_UPDATE_PASSFAIL); }
  std::vector<Got> got;
  bool inCall = false;
  std::function<int64_t(const dra::Msg&)> onMessage;
};

// The camera object: records what the hub pushes.
class FakeVxD : public TVxDCall {
 public:
  int formats = 3;
  std::vector<std::string> calls;
  DRACaptureStruct lastCapture{};
  bool shutDownSet = false;
  bool blackLevel = true;  // false: a camera without a black level
  uint8_t buffers[4][16] = {};
  tagCaptureInfo headers[4] = {};

  void DoTest(int) override {}
  bool GetBuffers(uint8_t** b, tagCaptureInfo** h, uint8_t** bitmap) override {
    for (int i = 0; i < 4; ++i) {
      b[i] = buffers[i];
      h[i] = &headers[i];
    }
    *bitmap = nullptr;
    return true;
  }
  bool GetFriendlyName(int, char*) override { return false; }
  bool GetTicks(uint32_t*) override { return false; }
  bool IncrCaptureOk(uint32_t, uint32_t*) override { return false; }
  void SelectDevice(int) override {}
  bool HasBlackLevel() override { return blackLevel; }
  bool SetPublicCamera(DRACameraStruct&) override {
    calls.push_back("camera");
    return true;
  }
  bool SetPublicCapture(const DRACaptureStruct& c) override {
    calls.push_back("capture");
    lastCapture = c;
    return true;
  }
  bool SetPublicSpecial(const DRACameraSpecialStruct&) override {
    calls.push_back("special");
    return true;
  }
  bool SetRunStop(bool, bool, uint32_t) override { return true; }
  bool SetShutDown(uint32_t s) override {
    shutDownSet = true;
    calls.push_back(s ? "shutdown" : "running");
    return true;
  }
  void SetWatchDog() override {}
  void SWTP(int, bool) override {}
  void TTL() override {}
  int GetFormatCount() override { return formats; }
};

class FakeMainFrame : public TMainFrameLink, public dra::EventHandler {
 public:
  FakeMainFrame() { CreateHandle(); }
  std::string caption = "DRA-USB 1.0 (c) Maker - /old/path.usb-cfg";
  std::vector<std::pair<int, bool>> checks;
  std::vector<std::pair<int, std::string>> texts;
  // The caption as a window keeps it.
  int64_t WindowProc(const dra::Msg& m) override {
    if (m.message == dra::WM_GETTEXT) {
      char* buffer = reinterpret_cast<char*>(m.lParam);
      const size_t n = std::min<size_t>(caption.size(), m.wParam - 1);
      std::memcpy(buffer, caption.data(), n);
      buffer[n] = '\0';
      return static_cast<int64_t>(n);
    }
    if (m.message == dra::WM_SETTEXT) caption = reinterpret_cast<const char*>(m.lParam);
    return 0;
  }
  void CheckMenuItem(int command, bool checked) override { checks.emplace_back(command, checked); }
  void SetMenuItemText(int command, const std::string& text) override { texts.emplace_back(command, text); }
};

// Settings dialogs: answers from a script; an OK answer may apply a change through the hub,
// as the real dialog does.
class ScriptedDialogs : public TSettingsDialogs {
 public:
  struct Answer {
    int result;
    std::function<void(TConfig*)> apply;
    std::string throwText;
  };
  std::vector<int> opened;
  std::vector<Answer> answers;
  int Execute(int resourceId, TConfig* config) override {
    opened.push_back(resourceId);
    if (answers.empty()) return dra::IDCANCEL;
    Answer a = answers.front();
    answers.erase(answers.begin());
    if (!a.throwText.empty()) throw std::runtime_error(a.throwText);
    if (a.result == dra::IDOK && a.apply) a.apply(config);
    return a.result;
  }
};

// A hub whose start-up ends without a configuration file: the built-in defaults are applied
// as at start, then the hub leaves its constructing state.
class TestConfig : public TConfig {
 public:
  TestConfig(dra::Handle client, dra::Handle mainWindow, TStatusBarState* bar, const char* exe)
      : TConfig(client, mainWindow, bar, exe, true) {}
  void FinishStartup() {
    DefaultConfig();
    CompleteStartup();
  }
  // Results of the computations as the test sets them: the last completed frame and the
  // frame in work.
  DRAResultsStruct GetResults(bool done) override {
    if (!fakeResults) return TConfig::GetResults(done);
    return done ? resultsDone : resultsInWork;
  }
  bool fakeResults = true;
  DRAResultsStruct resultsDone{};
  DRAResultsStruct resultsInWork{};
  using TConfig::inConstructor;
  // Whose work runs now (a controller's number; 0: the desktop's).
  uint64_t workOwner = 0;
  uint64_t WorkOwner() const override { return workOwner; }
  // What long work told its owners (OwnedMessageBox), before the hub says it as it does.
  struct Owned {
    std::string text;
    unsigned flags;
    std::vector<uint64_t> owners;
  };
  std::vector<Owned> owned;
  using TConfig::OwnedMessageBox;
  int OwnedMessageBox(const char* text, const char* caption, unsigned flags, const std::vector<uint64_t>& owners) override {
    owned.push_back({text ? text : "", flags, owners});
    return TConfig::OwnedMessageBox(text, caption, flags, owners);
  }
};

// Registry in memory, scripted services, a recording client, a fake camera and a hub.
class HubFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    dra::SetUserRegistry(&registry);
    services = std::make_unique<dra::ScriptedServices>([](const std::string& why) { ADD_FAILURE() << why; });
    SetVxDFactory([this](TConfig*, dra::Handle) {
      auto v = std::make_unique<FakeVxD>();
      vxd = v.get();
      return v;
    });
  }
  void TearDown() override {
    hub.reset();
    SetVxDFactory(nullptr);
    services.reset();
    dra::SetUserRegistry(nullptr);
    dra::MessageQueue::Current().RemoveWaiting(0, 0xFFFFFFFFu);
  }
  // A hub past start-up with the built-in defaults and the links set.
  TestConfig& MakeHub(bool finish = true) {
    hub = std::make_unique<TestConfig>(client.GetHandle(), frame.GetHandle(), &bar, "/opt/dra/");
    hub->SetMainFrameLink(&frame);
    hub->SetSettingsDialogs(&dialogs);
    bar.SetConfig(hub.get(), nullptr);
    if (finish) hub->FinishStartup();
    client.Pump();
    client.got.clear();
    if (vxd) vxd->calls.clear();
    return *hub;
  }

  dra::MemoryRegistry registry;
  std::unique_ptr<dra::ScriptedServices> services;
  ClientRecorder client;
  TStatusBarState bar;
  FakeMainFrame frame;
  ScriptedDialogs dialogs;
  FakeVxD* vxd = nullptr;
  std::unique_ptr<TestConfig> hub;
};

// A hub past start-up with a frame store of `frames` numbered frames.
class HubStoreFixture : public HubFixture {
 protected:
  void MakeHubWithStore(int frames) {
    MakeHub(true);
    DRACameraStruct camera = hub->GetCamera();
    camera.NumberFrames = frames;
    hub->SetCamera(camera, false, true);
    store = std::make_unique<TFrameBuffer>(hub.get());
    hub->SetFrameBuffer(store.get());
    bar.SetConfig(hub.get(), store.get());
    client.Pump();
    client.got.clear();
  }
  void TearDown() override {
    if (hub) hub->SetFrameBuffer(nullptr);
    store.reset();
    HubFixture::TearDown();
  }
  std::unique_ptr<TFrameBuffer> store;
};

}  // namespace hubtest
