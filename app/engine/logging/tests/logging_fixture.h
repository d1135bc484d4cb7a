// The logging objects' fixture shared by the logging tests and the data log's walk tests: a hub
// with a frame store of eight frames, the logging object on its links, and the MDI client's
// hand-over of run commands, settings notices and walk ends.
#pragma once

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/engine/frames/framebuf.h"
#include "app/engine/hub/tests/hub_fakes.h"
#include "app/engine/logging/logfile.h"
#include "app/engine/logging/logging.h"
#include "platform/testing/testenv.h"

namespace logging_test {

inline std::string Read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}
inline void WriteText(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }
inline bool Exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

class CursorLinks : public TLoggingLinks {
 public:
  DRAPoint cursor{1, 1};
  DRAPoint CursorPosition() override { return cursor; }
  // The beam view: 8 x 2, top row indices 0..7, bottom row 10..17; colour i = (i, 2i, 3i).
  std::vector<int> shown;
  bool ShowFrameBitmap(int frame, dra::gdi::Bitmap8& out) override {
    shown.push_back(frame);
    view = dra::gdi::Bitmap8(8, 2);
    for (int x = 0; x < 8; ++x) {
      view.Row(0)[x] = static_cast<uint8_t>(x);
      view.Row(1)[x] = static_cast<uint8_t>(10 + x);
    }
    for (int i = 0; i < 256; ++i)
      view.Colours()[i] = {static_cast<uint8_t>(3 * i), static_cast<uint8_t>(2 * i), static_cast<uint8_t>(i), 0};
    out = dra::gdi::Bitmap8::View(view.Bits(), 8, 2, view.Stride(), view.Colours());
    return true;
  }
  dra::gdi::Bitmap8 view;
  std::vector<std::string> statuses;
  void ShowStatus(const std::string& text) override { statuses.push_back(text); }
};

class Progress : public TExportProgress {
 public:
  std::vector<int> frames;
  std::vector<std::string> files;
  void ShowFrame(int f) override { frames.push_back(f); }
  void ShowFile(const std::string& p) override { files.push_back(p); }
  void SetPercent(int) override {}
};

class LoggingFiles : public hubtest::HubFixture {
 protected:
  void SetUp() override {
    HubFixture::SetUp();
    MakeHub(true);
    DRACameraStruct camera = hub->GetCamera();
    camera.NumberFrames = 8;
    camera.PixelUnits = 2;
    hub->SetCamera(camera, false, true);
    store = std::make_unique<TFrameBuffer>(hub.get());
    hub->SetFrameBuffer(store.get());
    bar.SetConfig(hub.get(), store.get());
    logging = std::make_unique<TLogging>(hub.get(), store.get(), &links);
    hub->SetLoggingObj(logging.get());
    // The MDI client hands the run commands and the settings notices to logging.
    client.onMessage = [this](const dra::Msg& m) -> int64_t {
      if (m.message == dra::WM_COMMAND) {
        commands.push_back(static_cast<uint32_t>(m.wParam));
        logging->HandleCommand(static_cast<uint32_t>(m.wParam));
      } else if (m.message >= CC_UPDATE_APERTURE && m.message <= CC_UPDATE_PASSFAIL) {
        logging->HandleMessage(m.message, m.wParam, m.lParam);
      } else if (m.message == CC_DATA_FILE_WALKED && WalkOwner(m.lParam) == kWalkForDataLog) {
        ++walked;
        const auto take = [&] { logging->DataFileWalked(WalkNumber(m.lParam)); };
        if (aroundWalked) aroundWalked(take);
        else take();
      } else if (m.message == CC_DATA_FILE_WALKED && m.lParam == kWalkNotStarted) {
        ++notWalked;
      } else if (m.message == CC_LOG_WRITTEN) {
        logging->LogWritten();
      }
      return 0;
    };
    dir = dra::testing::MakeTempDir();
    client.Pump();
    client.got.clear();
  }
  void TearDown() override {
    TLogFile::SetWriteLimitForTests(-1);
    hub->SetLoggingObj(nullptr);
    logging.reset();
    hub->SetFrameBuffer(nullptr);
    store.reset();
    HubFixture::TearDown();
  }
  // Frame n: 4 x 3 with 3 fraction bits; counts 100, .5, .125, 0 / -1.5, .375, 1, 2 / .25, .75, 1.25, 1.5.
  void FillFrame(int n) {
    store->ValidateFrame(n, true);
    DRAHeader* h = store->GetInfo(n);
    h->Capture.CaptureSize = {4, 3};
    h->PixelBitsFraction = 3;
    TFrame<short>* f = store->GetFramePtr(n);
    const short px[3][4] = {{800, 4, 1, 0}, {-12, 3, 8, 16}, {2, 6, 10, 12}};
    for (int y = 0; y < 3; ++y)
      for (int x = 0; x < 4; ++x) f->p[y][x] = px[y][x];
  }
  void SetLogging(const std::function<void(DRALoggingStruct&)>& edit) {
    DRALoggingStruct l = hub->GetLogging();
    edit(l);
    hub->SetLogging(l);
    client.Pump();
  }
  void SetComputations(const std::function<void(DRAComputationsStruct&)>& edit) {
    DRAComputationsStruct c = hub->GetComputations();
    edit(c);
    hub->SetComputations(c);
    client.Pump();
  }
  void SetExport(const std::function<void(DRAExportStruct&)>& edit) {
    DRAExportStruct e = hub->GetExport();
    edit(e);
    hub->SetExport(e);
  }
  // Results logging of the quantitative group only, spreadsheet or not, into `file`.
  void ResultsLogOn(const std::string& file, int format) {
    SetComputations([](DRAComputationsStruct& c) {
      c = DRAComputationsStruct{};
      c.Quant = true;
      c.Statistics = true;
    });
    DRAApertureStruct a = hub->GetAperture();
    a.DrawShape = 0;
    hub->SetAperture(a);
    SetLogging([&](DRALoggingStruct& l) {
      l.ResultsLogging = 1;
      l.ResultsFormat = format;
      std::snprintf(l.ResultsFileName, sizeof l.ResultsFileName, "%s", file.c_str());
    });
  }
  // Data logging of every frame into `file`.
  void DataLogOn(const std::string& file) {
    SetLogging([&](DRALoggingStruct& l) {
      l.DataLogging = 1;
      std::snprintf(l.DataFileName, sizeof l.DataFileName, "%s", file.c_str());
    });
  }
  // Frame 2 on view, taken on 5 March 2025 at 14:03:07.25.
  void FrameOnView() {
    FillFrame(2);
    DRAHeader* h = store->GetInfo(2);
    h->Date = {2025, 5, 3};
    h->Time = {3, 14, 25, 7};
    hub->SetCurrentFrame(2);
    client.Pump();
  }

  // Handles what comes to the MDI client until `done` (polled; only a hang takes the limit).
  bool PumpUntil(const std::function<bool()>& done) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (!done() && std::chrono::steady_clock::now() < limit) {
      client.Pump();
      if (!done()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return done();
  }

  CursorLinks links;
  std::unique_ptr<TFrameBuffer> store;
  std::unique_ptr<TLogging> logging;
  std::vector<uint32_t> commands;
  std::string dir;
  int walked = 0;     // walks ahead of the data log's appends that ended
  // Around the logging object's taking of each walk's end, when set.
  std::function<void(const std::function<void()>&)> aroundWalked;
  int notWalked = 0;  // ... that were stopped (or never ran): nothing to finish
};

}  // namespace logging_test
