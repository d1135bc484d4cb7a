// DRA-USB's windows in one process (Qt offscreen) over a scripted camera, for the benchmarks
// that run the program as it runs: frames are delivered as fast as the shell takes them (the
// camera gets its next credit only when the last frame was shown). A QApplication must exist.
#pragma once

#include <QApplication>
#include <QElapsedTimer>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "app/engine/capture/tests/capture_fixture.h"
#include "app/engine/settings/cfgcheck.h"
#include "app/shell/drapcapp.h"
#include "app/shell/drapcmdc.h"
#include "app/shell/drapcwin.h"
#include "app/shell/menus.h"
#include "app/shell/statbar.h"
#include "platform/base/queue.h"
#include "platform/base/scripted_services.h"
#include "platform/registry/registry.h"
#include "platform/ui/application.h"
#include "platform/ui/window.h"

namespace benchshell {

inline constexpr char kProductKey[] = "SOFTWARE\\Halvick\\DRA-USB";

inline void Process(int ms) {
  QElapsedTimer t;
  t.start();
  do QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  while (t.elapsed() < ms);
}

// The program's windows over a scripted camera of w x h 12-bit pixels showing a Gaussian beam.
class Shell {
 public:
  Shell(int w, int h) {
    dra::SetUserRegistry(&registry_);
    services_ = std::make_unique<dra::ScriptedServices>([](const std::string& why) {
      std::fprintf(stderr, "bench: unexpected %s\n", why.c_str());
    });
    const char* tmp = std::getenv("TMPDIR");
    const std::string config = std::string(tmp ? tmp : "/tmp") + "/bench_shell.usb-cfg";
    std::string error;
    if (!WriteDefaultConfiguration(config.c_str(), &error)) std::fprintf(stderr, "bench: %s\n", error.c_str());
    registry_.SetString(kProductKey, "Config", config);
    SetVxDFactory([this](TConfig*, dra::Handle) {
      auto v = std::make_unique<captest::FakeCamera>();
      camera_ = v.get();
      return v;
    });
    app_ = std::make_unique<DRAPCApp>("/opt/dra/");
    bar_ = std::make_unique<TStatusBarModel>();
    windows_ = std::make_unique<DRAPCAppWindows>(*app_, *bar_);
    if (windows_->InitInstance("/opt/dra/").has_value() || !camera_) {
      std::fprintf(stderr, "bench: the windows did not start\n");
      std::abort();
    }
    camera_->client = windows_->Client().GetHandle();
    app_->SetKeyState([](int key) { return dra::ui::IsKeyDown(key); });
    app_->Install();
    Process(50);
    captest::ApplySensor(*windows_->Client().GetConfig(), *camera_, w, h, 12, 8);
    camera_->SetGenerator([](uint8_t* b, int w, int h, int bytes) {
      auto* p = reinterpret_cast<uint16_t*>(b);
      const double cx = w / 2.0, cy = h / 2.0, s = w / 8.0;
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
          const double r2 = ((x - cx) * (x - cx) + (y - cy) * (y - cy)) / (2 * s * s);
          p[y * w + x] = static_cast<uint16_t>(3000.0 * std::exp(-r2) + 16);
        }
    });
    Process(50);
    dra::SendMessage(windows_->Client().GetHandle(), dra::WM_COMMAND, CM_RUN_START, 0);
  }
  ~Shell() {
    dra::SendMessage(windows_->Client().GetHandle(), dra::WM_COMMAND, CM_RUN_STOP, 0);
    Process(20);
    camera_->StopThread();
    app_->Uninstall();
    windows_.reset();
    app_.reset();
    Process(20);
    SetVxDFactory(nullptr);
    dra::MessageQueue::Current().RemoveWaiting(0, 0xFFFFFFFFu);
    services_.reset();
    dra::SetUserRegistry(nullptr);
  }
  // Runs until `frames` more frames were delivered and shown.
  bool Frames(int frames) {
    QElapsedTimer t;
    t.start();
    int seen = 0;
    while (seen < frames) {
      if (camera_->Deliver()) ++seen;
      QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
      if (t.elapsed() > 60000) return false;
    }
    return true;
  }

  DRAPCApp& App() { return *app_; }
  DRAPCAppWindows& Windows() { return *windows_; }

 private:
  dra::MemoryRegistry registry_;
  std::unique_ptr<dra::ScriptedServices> services_;
  captest::FakeCamera* camera_ = nullptr;
  std::unique_ptr<DRAPCApp> app_;
  std::unique_ptr<TStatusBarModel> bar_;
  std::unique_ptr<DRAPCAppWindows> windows_;
};

}  // namespace benchshell
