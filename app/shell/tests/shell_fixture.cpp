/*
 * Builds and tears down, for each shell test, a windowless DRA-USB object graph over a scripted
 * camera. SetUp installs an in-memory registry pointing at a freshly written default
 * configuration, a camera factory that keeps a raw pointer to the camera it makes, and window
 * doubles that all append to one shared log. Build then hands the doubles to the client through
 * Init and the setters. It must run after SetUp, since it uses `camera` straight after Init. Pump
 * and WaitForLogs drive the current thread's message queue, and TearDown undoes SetUp's
 * process-wide settings.
 */
#include "app/shell/tests/shell_fixture.h"

#include <chrono>
#include <thread>

#include "app/engine/logging/logging.h"

#include <cmath>
#include <cstdlib>

#include "app/engine/compute/results.h"
#include "app/engine/settings/cfgcheck.h"
#include "app/shell/remote/remote.h"
#include "app/views/palette.h"
#include "platform/base/screencursor.h"

namespace shelltest {

// Both tables send every message from 0x1400 to 0x3FFF to Got, so each notice either receiver gets
// is logged.
DRA_RESPONSE_TABLE(Recorder, dra::EventHandler, dra::OnMessageRange<&Recorder::Got>(0x1400, 0x3FFF))
DRA_RESPONSE_TABLE(RecordingBar, TStatusBarModel, dra::OnMessageRange<&RecordingBar::Got>(0x1400, 0x3FFF))

void Spot(uint8_t* b, int w, int h, int) {
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      // Offsets from the centre (32, 24), with x scaled by 10 and y by 8, make the spot wider than
      // it is tall.
      const double u = (x - 32) / 10.0, v = (y - 24) / 8.0;
      // At the centre exp(0) is 1, giving 4 + 200 = 204. At (42, 24), u is 1 and 200·e^-2 ≈ 27.07
      // rounds to 27, giving 31. Far from the centre a pixel stays at the pedestal of 4.
      b[y * w + x] = static_cast<uint8_t>(4 + std::lround(200 * std::exp(-2 * (u * u + v * v))));
    }
}

void ShellFixture::SetUp() {
  dra::SetUserRegistry(&registry);
  // The program's palette state: each test's program starts with no user palette in force.
  dra::views::ProgramPaletteTables() = {};
  // A service call the test did not script fails the test through ADD_FAILURE, which records the
  // reason but lets the test run on.
  services = std::make_unique<dra::ScriptedServices>([](const std::string& why) { ADD_FAILURE() << why; });
  const char* tmp = std::getenv("TMPDIR");
  configPath = std::string(tmp ? tmp : "/tmp") + "/shell.usb-cfg";
  std::string error;
  // A failed write stops SetUp here, with the error text in the message.
  ASSERT_TRUE(WriteDefaultConfiguration(configPath.c_str(), &error)) << error;
  registry.SetString("SOFTWARE\\Halvick\\DRA-USB", "Config", configPath);
  // The factory gives ownership to its caller but keeps a raw pointer in `camera` for tests and
  // TearDown.
  SetVxDFactory([this](TConfig*, dra::Handle) {
    auto v = std::make_unique<CountingCamera>();
    camera = v.get();
    return v;
  });
  bar = std::make_unique<RecordingBar>(&log);
  client = std::make_unique<DRAPCMDIClient>();
  mainWindow.client = client.get();
  frame = std::make_unique<FakeFrame>(&log);
  // The beam double needs the client's handle because its UpdateConfig posts CC_DISPLAY_DONE
  // there.
  beam = std::make_unique<FakeBeam>(&log, client->GetHandle());
  results = std::make_unique<FakeView>("results", &log);
  hist = std::make_unique<FakeView>("hist", &log);
  panZoom = std::make_unique<FakeView>("panzoom", &log);
  tiltRotate = std::make_unique<FakeView>("tiltrotate", &log);
  logging = std::make_unique<Recorder>("logging", &log);
  // The results window reports the results bit once the results of a frame are shown.
  results->Rec.onGot = [this](uint32_t message, int64_t lParam) {
    // Only the done stage of CC_RESULTS triggers the post, so other result notices are just
    // logged.
    if (message == CC_RESULTS && lParam == RESULTS_DONE)
      dra::PostMessage(client->GetHandle(), CC_RESULTS_DONE, CC_RESULTS_DONE, 0);
  };
}

void ShellFixture::Build(const std::string& exeFolder) {
  client->Init(bar.get(), exeFolder.c_str(), mainWindow.GetHandle());
  camera->client = client->GetHandle();
  client->SetFrameWindow(frame.get());
  client->SetBeamView(beam.get());
  client->SetResultsWindow(results.get());
  client->SetHistWindow(hist.get());
  client->SetPanZoom(panZoom.get());
  client->SetTiltRotate(tiltRotate.get());
  client->SetAppWindows(&appWindows);
  client->SetLogging(logging.get());
}

void ShellFixture::TearDown() {
  // The camera's thread is stopped first, while the client it was given still exists.
  if (camera) camera->StopThread();
  client.reset();
  // The busy cursor is the process's: one a test left on (its walks not ended when it failed)
  // does not carry into the next test.
  dra::SetScreenCursor(dra::ScreenCursor::Default);
  SetVxDFactory(nullptr);
  // Drops every message still queued for any window, across the whole message range, so none
  // reaches the next test's objects.
  dra::MessageQueue::Current().RemoveWaiting(0, 0xFFFFFFFFu);
  services.reset();
  dra::SetUserRegistry(nullptr);
}

void ShellFixture::Pump() {
  dra::MessageQueue& q = dra::MessageQueue::Current();
  // The 1000-round limit keeps a handler that keeps posting from hanging the test.
  for (int i = 0; i < 1000; ++i) {
    q.PumpWaitingMessages();
    if (!q.HasWork()) break;
  }
}

bool ShellFixture::WaitForLogs() {
  const auto limit = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  for (;;) {
    Pump();
    TLogging* logging = client && client->GetConfig() ? client->GetConfig()->GetLoggingObj() : nullptr;
    // True also when there is no client, no configuration or no logging object, since then nothing
    // is pending.
    if (!logging || logging->LogsWritten()) return true;
    if (std::chrono::steady_clock::now() > limit) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

std::vector<std::string> ShellFixture::Receivers(uint32_t message) const {
  std::vector<std::string> v;
  for (const Received& r : log)
    if (r.message == message) v.push_back(r.who);
  return v;
}

void ShellFixture::SetSensor(int w, int h, int bits, int frames) {
  // Pumping afterwards delivers the notices the new sensor settings posted.
  captest::ApplySensor(*client->GetConfig(), *camera, w, h, bits, frames);
  Pump();
}

}  // namespace shelltest
