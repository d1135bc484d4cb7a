// DRA-USB's object graph without windows: the MDI client built by Init over a scripted camera
// (the capture tests' FakeCamera), with doubles of the windows that record the notices they
// receive in one shared log.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "app/engine/capture/tests/capture_fixture.h"
#include "app/shell/drapcapp.h"
#include "app/shell/drapcmdc.h"
#include "app/shell/shellviews.h"
#include "app/shell/statbar.h"

namespace shelltest {

using captest::Copy;

struct Received {
  std::string who;
  uint32_t message;
  int64_t lParam;
};

// A receiver whose table lists every notice and capture message (0x1400-0x3FFF).
class Recorder : public dra::EventHandler {
 public:
  DRA_RESPONSE_TABLE_DECL;
  Recorder(std::string name, std::vector<Received>* log) : Name(std::move(name)), Log(log) {}
  int64_t Got(uint64_t wParam, int64_t lParam) {
    Log->push_back({Name, static_cast<uint32_t>(wParam), lParam});
    if (onGot) onGot(static_cast<uint32_t>(wParam), lParam);
    return 0;
  }
  std::function<void(uint32_t message, int64_t lParam)> onGot;
  std::string Name;
  std::vector<Received>* Log;
};

class FakeView : public TShellPanZoom {
 public:
  FakeView(std::string name, std::vector<Received>* log) : Rec(std::move(name), log) {}
  dra::EventHandler& Handler() override { return Rec; }
  bool IsIconic() override { return iconic; }
  bool IsVisible() override { return visible; }
  void Show(int cmd) override {
    shows.push_back(cmd);
    visible = cmd != 0;
  }
  void UpdateConfig(int frame) override { frames.push_back(frame); }
  void NewColors() override { ++newColors; }
  void SaveWindowPlacement() override { ++placementsSaved; }
  Recorder Rec;
  bool iconic = false, visible = true;
  int newColors = 0, placementsSaved = 0;
  std::vector<int> shows;
  std::vector<int> frames;  // UpdateConfig (the pan/zoom navigator)
};

// The beam view paints at once and reports the display bit.
class FakeBeam : public TShellBeamView {
 public:
  FakeBeam(std::vector<Received>* log, dra::Handle client) : Rec("beam", log), Client(client) {}
  dra::EventHandler& Handler() override { return Rec; }
  void UpdateConfig(int frame, bool) override {
    painted.push_back(frame);
    dra::PostMessage(Client, CC_DISPLAY_DONE, CC_DISPLAY_DONE, frame);
  }
  void SaveWindowPlacement() override { ++placementsSaved; }
  DRADisplayStruct GetDisplay() override { return display; }
  void SetDisplay(const DRADisplayStruct& d) override { display = d; }
  int GetScaleBase() override { return 0; }
  dra::Handle ViewWindow() override { return Rec.GetHandle(); }
  void NewColors() override { ++newColors; }
  bool GetCursor(DRAPoint& c, DRAPoint& size) override {
    c = cursor;
    size = DRAPoint{64, 48};
    return true;
  }
  bool GetCrossHair(DRAPoint& c) override {
    c = crossHair;
    return true;
  }
  // A small picture whose pixels tell the frame it shows.
  dra::gdi::Bitmap8 ViewBitmap() override {
    return dra::gdi::Bitmap8::View(picture.Bits(), picture.Width(), picture.Height(), picture.Stride(), picture.Colours());
  }
  dra::gdi::Bitmap8 BuildFrame(int frame) override {
    built.push_back(frame);
    for (int y = 0; y < picture.Height(); ++y)
      for (int x = 0; x < picture.Width(); ++x) picture.Row(y)[x] = static_cast<uint8_t>(frame * 16 + y * picture.Width() + x);
    return ViewBitmap();
  }
  dra::gdi::Bitmap8 picture{8, 4};
  DRAPoint cursor{10, 20}, crossHair{32, 24};
  std::vector<int> built;
  Recorder Rec;
  dra::Handle Client;
  DRADisplayStruct display = DefaultDisplay();
  std::vector<int> painted;
  int newColors = 0, placementsSaved = 0;
};

// The application object's windows: records the beam view kinds asked for (and makes the view
// when a test gives `makeView`).
class FakeAppWindows : public TAppWindows {
 public:
  void BeamNew(TBeamKind kind) override {
    kinds.push_back(kind == TBeamKind::k2D);
    if (makeView) makeView(kind);
  }
  std::function<void(TBeamKind)> makeView;
  void TileChildren() override {}
  void ResizeActiveView() override { ++resized; }
  void AreaSized() override { ++areaSized; }
  std::vector<bool> kinds;  // true 2D
  int resized = 0, areaSized = 0;
};

class FakeFrame : public TShellFrameWindow {
 public:
  explicit FakeFrame(std::vector<Received>* log) : Rec("frame", log) {}
  dra::EventHandler& Handler() override { return Rec; }
  void CheckMenuItem(int command, bool checked) override {
    checks.push_back(checked ? command : -command);
    if (checked)
      checkedIds.insert(command);
    else
      checkedIds.erase(command);
  }
  bool IsMenuItemChecked(uint32_t id) override { return checkedIds.count(static_cast<int>(id)) != 0; }
  bool FactoryMenuShown() override { return factory; }
  void ShowFactoryMenu(bool show) override { factory = show; }
  void SetMenuItemText(int, const std::string&) override {}
  void SetMenuText(uint32_t, const std::string& text) override { menuTexts.push_back(text); }
  Recorder Rec;
  std::vector<int> checks;
  std::set<int> checkedIds;
  bool factory = false;
  std::vector<std::string> menuTexts;
};

class RecordingBar : public TStatusBarModel {
 public:
  DRA_RESPONSE_TABLE_DECL;
  explicit RecordingBar(std::vector<Received>* log) : Log(log) {}
  int64_t Got(uint64_t wParam, int64_t lParam) {
    Log->push_back({"status", static_cast<uint32_t>(wParam), lParam});
    return CcNotice(wParam, lParam);
  }
  std::vector<Received>* Log;
};

class CountingCamera : public captest::FakeCamera {
 public:
  void SetWatchDog() override { ++watchdogs; }
  bool EveryCameraTaken() override { return everyCameraTaken; }
  int watchdogs = 0;
  bool everyCameraTaken = false;
};

// The main frame window's handle: a close asks the MDI client, as the window layer does.
class MainWindow : public dra::EventHandler {
 public:
  MainWindow() { CreateHandle(); }
  DRAPCMDIClient* client = nullptr;
  bool closed = false;
  int closeRequests = 0;
  // Counted as the program's main window runs its messages; a command goes on to the client's
  // table, as the frame routes it.
  int64_t WindowProc(const dra::Msg& m) override {
    return client->RunFrameHandler(m, [&] {
      int64_t result = 0;
      if (m.message == dra::WM_CLOSE) {
        ++closeRequests;
        if (client->CanClose()) closed = true;
      } else if (m.message == dra::WM_COMMAND) {
        client->HandleCommand(dra::LoWord(m.wParam), &result);
      }
      return result;
    });
  }
};

// An 8-bit Gaussian spot of peak 200 at (32, 24) on a pedestal of 4: a beam the fit works on
// (a camera generator).
void Spot(uint8_t* b, int w, int h, int bytes);

class ShellFixture : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  // Builds the graph (Init) without delivering CC_INIT_DONE yet.
  void Build(const std::string& exeFolder = "/opt/dra/");
  // Dispatches until nothing is waiting.
  void Pump();
  // Pumps until the logs have written every frame logged so far (they write on a thread of their
  // own); false when they did not within minutes (a hang).
  bool WaitForLogs();
  // Log entries of one message, by receiver, in order.
  std::vector<std::string> Receivers(uint32_t message) const;
  // Camera of w x h samples of `bits` bits and `frames` frames in the ring.
  void SetSensor(int w, int h, int bits, int frames);

  dra::MemoryRegistry registry;
  std::unique_ptr<dra::ScriptedServices> services;
  std::vector<Received> log;
  CountingCamera* camera = nullptr;
  std::unique_ptr<RecordingBar> bar;
  std::unique_ptr<DRAPCMDIClient> client;
  MainWindow mainWindow;
  std::unique_ptr<FakeFrame> frame;
  std::unique_ptr<FakeBeam> beam;
  std::unique_ptr<FakeView> results, hist, panZoom, tiltRotate;
  FakeAppWindows appWindows;
  std::unique_ptr<Recorder> logging;
  std::string configPath;
};

}  // namespace shelltest
