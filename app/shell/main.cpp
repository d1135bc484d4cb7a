// DRA-USB: start-up, the windows, the loop, shut-down.
//
// Arguments: files to open (a configuration first restores it; otherwise they load as frames),
// "Thermivo" (ignored), --start (start a run once the window shows), --screenshot FILE
// [--after-frames N] (write a picture of the main window after N frames shown and exit).
#include <algorithm>
#include <cstdio>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "app/engine/acquire/usbcamera.h"
#include "app/engine/frames/framebuf.h"
#include "app/engine/hub/config.h"
#include "app/engine/settings/notices.h"
#include "app/shell/clienthelper.h"
#include "app/shell/drapcapp.h"
#include "app/shell/drapcfrm.h"
#include "app/shell/beamview.h"
#include "app/shell/drapcmdc.h"
#include "app/dialogs/settingsdialogs.h"
#include "app/shell/resultsview.h"
#include "app/shell/startup.h"
#include "app/shell/statbar.h"
#include "app/shell/statbarwin.h"
#include "app/shell/viewlinks.h"
#include "app/views/progress/progresswin.h"
#include "platform/base/paths.h"
#include "platform/base/queue.h"
#include "platform/base/services.h"
#include "platform/ipc/base_link.h"
#include "platform/ipc/messages.h"
#include "platform/ipc/named.h"
#include "platform/registry/registry.h"
#include "platform/ui/application.h"

namespace {

int RunProgram(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);

  // Join the user's other programs before any window exists.
  std::string why;
  std::unique_ptr<dra::ipc::Attachment> link = dra::ipc::Attach(&why);
  if (!link) std::fprintf(stderr, "DRA-USB: running unseen by other programs: %s\n", why.c_str());
  dra::ui::Application qt(argc, argv);  // the GUI thread and its queue

  std::string error;
  std::optional<dra::ui::ScreenshotRequest> shot = dra::ui::TakeScreenshotArgs(args, &error);
  if (!error.empty()) {
    std::fprintf(stderr, "DRA-USB: %s\n", error.c_str());
    return 2;
  }
  bool startRun = false;
  std::erase_if(args, [&](const std::string& a) { return a == "--start" ? (startRun = true) : false; });

  dra::ipc::RegisterMessage("GetHalvickBuffers");
  if (StartupWindowPresent()) return 0;
  // Marks of cameras left by programs that ended are cleared when no other instance is alive.
  dra::ipc::NamedMutex instance = JoinCameraUsers(dra::UserRegistry(), OtherInstanceRunning());
  UseShippedConfigWhenNoneChosen(dra::UserRegistry(), dra::ProgramFolder());

  // The queue grows as it needs: no queue size to ask for.
  DRAPCApp app(dra::ProgramFolder());
  app.files = QueueCommandLine(args);
  // Client programs are served from here on; the camera reports itself while the
  // configuration loads.
  TClientHelper& clients = app.StartClientServer();
  TStatusBarModel barModel;
  TCameraShellHooks hooks;
  hooks.UpdateVSync = [&barModel](int state) { barModel.UpdateVSync(state); };
  hooks.SetInstanceCamera = [&clients](int model, uint32_t serial) { clients.Server().SetInstanceCamera(model, serial); };
  SetVxDFactory(USBCameraFactory(hooks));

  DRAPCMDIClient client;
  client.SetClientHelper(&clients);
  TMdiArea area(client);
  DRAPCFrame frame(app.BuildTitle(), area, client);
  frame.SetAppHandler(&app);  // the Help commands
  TBottomStatusBar statusBar(frame, barModel);
  frame.InsertBar(statusBar, dra::ui::FrameWindow::Edge::Bottom);
  qt.SetMainWindow(&frame);

  TStartup splash;
  splash.Create();
  splash.Show(dra::ui::SW_SHOW);
  splash.UpdateWindow();
  frame.Create();

  try {
    client.Init(&barModel, dra::ProgramFolder().c_str(), frame.GetHandle());
  } catch (const TProgramExit& e) {
    SetVxDFactory(nullptr);
    return e.code;
  }
  app.SetClient(&client);
  app.SetKeyState([](int key) { return dra::ui::IsKeyDown(key); });
  app.Install();
  frame.SetCaption(app.BuildTitle());
  client.SetFrameWindow(&frame);
  // The settings dialogs the Options and Pass/Fail menus open.
  auto settingsDialogs = MakeSettingsDialogs(&frame);
  client.GetConfig()->SetSettingsDialogs(settingsDialogs.get());

  // The 2D beam view: the hub reads its display record, the frame store its colours.
  auto beamView = std::make_unique<TShellBeam>(area, client.GetConfig(), client.GetFrameBuffer());
  dra::views::TBeamWindow& beam = beamView->Window();
  auto resultsWindow = std::make_unique<TResultsView>(area, client);
  TResultsView& results = *resultsWindow;
  client.SetBeamView(beamView.get());
  // The views register with the hub and leave it when they go: they go before the hub does.
  // The tool bars the misc settings ask for, docked at the top; the display bar copies the
  // beam view's picture.
  frame.SetViewBitmap([&beam]() -> const dra::gdi::Bitmap8* { return &beam.View().ViewBitmap(); });
  // The status bar holds the cursor in the user's units: the view reads it from there, and the
  // client record reports its read-out.
  statusBar.SetBeam(&beam.View());
  beam.View().SetStatusLink(&statusBar);
  clients.SetCursorSource([&statusBar] {
    TDblPoint p;
    dra::client::TClientCursor c;
    statusBar.GetCursorPosition(p, c.Value, c.Delta);
    c.X = p.x;
    c.Y = p.y;
    return c;
  });
  frame.EvToolbar();
  auto panZoomWindow = std::make_unique<dra::views::TPanZoom>(area, client.GetConfig());
  dra::views::TPanZoom& panZoom = *panZoomWindow;
  TPanZoomView panZoomView(panZoom);
  beam.Create();
  results.Create();
  client.SetResultsWindow(&results);
  results.NewColors();
  // Load/save and gain generation show their progress in the MDI area.
  client.GetConfig()->SetStatusOpFactory(dra::views::MakeStatusOpFactory(area));
  panZoom.Create();
  client.SetPanZoom(&panZoomView);

  const TMainPlacement place = ReadMainWindowPlacement(dra::UserRegistry(), dra::ui::SW_SHOWNORMAL);
  dra::ui::WindowPlacement wp = frame.GetPlacement();
  wp.showCmd = place.showCmd;
  wp.normal = dra::ui::Rect{place.x, place.y, place.x + place.width, place.y + place.height};
  frame.SetPlacement(wp);
  frame.Show(place.showCmd);
  // The histogram window comes after the main window is shown; hidden while the histogram is
  // not computed.
  auto histWindow = std::make_unique<dra::views::THistWin>(area, client.GetConfig(),
                                                           [&client] { return client.ResultsIconic(); });
  dra::views::THistWin& hist = *histWindow;
  THistWinView histView(hist);
  hist.Create();
  client.SetHistWindow(&histView);
  // The picture on the left above the navigator (the lower-left corner), the results on the
  // right above the histogram.
  auto arrange = [&](int width, int height) {
    const int split = width / 2;
    const dra::ui::Rect pz = panZoom.GetSizeAndPosition();
    beam.Move(0, 0, split, std::max(pz.top, height / 2));
    panZoom.Move(pz.left, pz.top, pz.Width(), pz.Height());
    results.Move(split, 0, width - split, height / 2);
    hist.Move(split, height / 2, width - split, height - height / 2);
  };
  area.OnSize(arrange);
  const dra::ui::Rect inside = area.ClientRect();
  arrange(inside.Width(), inside.Height());
  beam.Show(dra::ui::SW_SHOW);
  results.Show(dra::ui::SW_SHOW);
  panZoom.Show(dra::ui::SW_SHOW);
  hist.Show(client.GetConfig()->GetComputations().Histogram ? dra::ui::SW_SHOW : dra::ui::SW_HIDE);
  splash.Show(dra::ui::SW_HIDE);
  app.OpenFiles();

  if (startRun) dra::PostMessage(client.GetHandle(), dra::WM_COMMAND, CM_RUN_START, 0);
  if (shot) {
    if (shot->afterFrames == 0 && startRun) shot->afterFrames = 10;
    qt.RequestScreenshot(*shot);
  }
  const int code = qt.Run();

  area.OnSize({});
  app.Uninstall();
  if (client.GetConfig()) client.GetConfig()->SaveConfigOnExit();
  clients.SetCursorSource({});
  beam.View().SetStatusLink(nullptr);
  statusBar.SetBeam(nullptr);
  client.SetBeamView(nullptr);
  client.SetResultsWindow(nullptr);
  client.SetHistWindow(nullptr);
  client.SetPanZoom(nullptr);
  histWindow.reset();
  panZoomWindow.reset();
  client.SetFrameWindow(nullptr);
  if (client.GetConfig()) {
    client.GetConfig()->SetStatusOpFactory(nullptr);
    client.GetConfig()->SetSettingsDialogs(nullptr);
  }
  // The windows go while the objects they show still exist.
  resultsWindow.reset();
  beamView.reset();
  client.Shutdown();
  SetVxDFactory(nullptr);
  return code;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return RunProgram(argc, argv);
  } catch (const std::exception& e) {
    dra::MessageBox(0, e.what(), "Exception", dra::MB_OK);
    return -1;
  }
}
