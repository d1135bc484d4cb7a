#include "app/shell/drapcwin.h"

#include <QCoreApplication>

#include <algorithm>

#include "app/dialogs/settingsdialogs.h"
#include "app/engine/hub/config.h"
#include "app/engine/settings/cfgsections.h"
#include "app/shell/beamview.h"
#include "app/shell/resultsview.h"
#include "app/shell/viewlinks.h"
#include "app/views/progress/progresswin.h"
#include "platform/registry/registry.h"
#include "platform/ui/types.h"

DRAPCAppWindows::DRAPCAppWindows(DRAPCApp& app, TStatusBarModel& bar)
    : app_(app), bar_(bar), area_(client_), frame_(app.BuildTitle(), area_, client_), status_(frame_, bar) {
  client_.SetClientHelper(&app.StartClientServer());
  frame_.SetAppHandler(&app);  // the Help commands, Window > Tile
  frame_.InsertBar(status_, dra::ui::FrameWindow::Edge::Bottom);
}

DRAPCAppWindows::~DRAPCAppWindows() { Shutdown(); }

std::optional<int> DRAPCAppWindows::InitInstance(const std::string& exeFolder) {
  splash_.Create();
  splash_.Show(dra::ui::SW_SHOW);
  splash_.UpdateWindow();
  frame_.Create();
  try {
    client_.Init(&bar_, exeFolder.c_str(), frame_.GetHandle());
  } catch (const TProgramExit& e) {
    return e.code;
  }
  initialised_ = true;
  app_.SetClient(&client_);
  app_.SetWindows(this);
  // Every dialog's Help button asks the configuration object for the help file.
  client_.GetConfig()->SetHelpFileName(app_.HelpFileName().c_str());
  client_.GetConfig()->SetHelpPopupFileName(app_.HelpPopupFileName().c_str());
  frame_.SetCaption(app_.BuildTitle());
  client_.SetFrameWindow(&frame_);
  // The settings dialogs the Options and Pass/Fail menus open.
  dialogs_ = MakeSettingsDialogs(&frame_);
  client_.GetConfig()->SetSettingsDialogs(dialogs_.get());
  // The export's progress window (its overwrite question is owned by the main window).
  client_.SetExportWindowFactory(MakeExportWindowFactory(area_, &frame_));
  // Load/save and gain generation show their progress in the MDI area.
  client_.GetConfig()->SetStatusOpFactory(dra::views::MakeStatusOpFactory(area_));

  // The main window at its stored placement; the children then find the area's size.
  const TMainPlacement place = ReadMainWindowPlacement(dra::UserRegistry(), dra::ui::SW_SHOWNORMAL);
  dra::ui::WindowPlacement wp = frame_.GetPlacement();
  wp.showCmd = place.showCmd;
  wp.normal = dra::ui::Rect{place.x, place.y, place.x + place.width, place.y + place.height};
  frame_.SetPlacement(wp);
  frame_.Show(place.showCmd);
  QCoreApplication::processEvents();  // the area takes its size before the children are placed

  // Beam view, pan/zoom navigator, results: each at its stored placement.
  const DRADisplayStruct display = client_.GetConfig()->GetDisplay();
  BeamNew(display.BeamView2D ? TBeamKind::k2D : TBeamKind::k3D);
  // Each window stores its placement as it moves: the stored one is read before it exists.
  const std::string panZoomPlace = StoredPlacement("PanZoomWindow");
  panZoom_ = std::make_unique<dra::views::TPanZoom>(area_, client_.GetConfig());
  panZoomView_ = std::make_unique<TPanZoomView>(*panZoom_);
  panZoom_->Create();
  if (!RestorePlacement(*panZoom_, panZoomPlace)) DefaultPlace(*panZoom_);
  client_.SetPanZoom(panZoomView_.get());
  const std::string resultsPlace = StoredPlacement("ResultsWindow");
  results_ = std::make_unique<TResultsView>(area_, client_);
  results_->Create();
  client_.SetResultsWindow(results_.get());
  results_->NewColors();
  if (!RestorePlacement(*results_, resultsPlace)) DefaultPlace(*results_);

  // The histogram after the main window; hidden while the histogram is not computed.
  splash_.Show(dra::ui::SW_HIDE);
  const std::string histPlace = StoredPlacement("HistWinWindow");
  hist_ = std::make_unique<dra::views::THistWin>(area_, client_.GetConfig(), [this] { return client_.ResultsIconic(); });
  histView_ = std::make_unique<THistWinView>(*hist_);
  hist_->Create();
  if (!RestorePlacement(*hist_, histPlace)) DefaultPlace(*hist_);
  if (!client_.GetConfig()->GetComputations().Histogram) hist_->Show(dra::ui::SW_HIDE);
  client_.SetHistWindow(histView_.get());
  // The MDI area keeps one child maximised, the active one: the child stored maximised comes
  // last.
  if (maximised_) maximised_->Show(dra::ui::SW_SHOWMAXIMIZED);
  maximised_ = nullptr;
  return std::nullopt;
}

std::unique_ptr<TShellBeam> DRAPCAppWindows::MakeBeamView(TBeamKind kind) {
  // The surface view plugs in here; until it exists the flat view serves both kinds.
  (void)kind;
  return std::make_unique<TShellBeam>(area_, client_.GetConfig(), client_.GetFrameBuffer());
}

void DRAPCAppWindows::BeamNew(TBeamKind kind) {
  if (beam_ && kind == kind_) return;
  std::unique_ptr<TShellBeam> old = std::move(beam_);
  const std::string place = old ? std::string() : StoredPlacement("BeamWindow");
  kind_ = kind;
  beam_ = MakeBeamView(kind);
  dra::views::TBeamWindow& w = beam_->Window();
  w.Create();
  // The hub reads the view's display record, the frame store its colours.
  client_.SetBeamView(beam_.get());
  if (old) {
    // The new kind takes the old view's place, its display record and its beam data.
    dra::views::TBeamWindow& o = old->Window();
    w.SetPlacement(o.GetPlacement());
    const auto data = o.View().GetBeamData();
    w.View().SetDisplay(o.View().GetDisplay());
    w.View().SetBeamData(data.CaptureLoc, data.CaptureSize, data.CaptureResolution, data.Lens, nullptr);
    w.View().NewColors();
    w.View().UpdateConfig(client_.GetConfig()->GetCurrentFrame());
    w.Show(o.IsZoomed() ? dra::ui::SW_SHOWMAXIMIZED : dra::ui::SW_SHOW);
    old.reset();
  } else if (!RestorePlacement(w, place)) {
    DefaultPlace(w);
  }
}

std::string DRAPCAppWindows::StoredPlacement(const char* key) {
  return dra::UserRegistry().GetString(dra::cfg::kRegistryRoot, key, 64).value_or("");
}

bool DRAPCAppWindows::RestorePlacement(dra::ui::Window& w, const std::string& text) {
  if (text.empty()) return false;
  dra::ui::WindowPlacement p = w.GetPlacement();
  if (!dra::ui::ParsePlacement(text, p)) return false;
  if (p.showCmd == dra::ui::SW_SHOWMAXIMIZED) maximised_ = &w;
  w.SetPlacement(p);
  return true;
}

void DRAPCAppWindows::DefaultPlace(dra::ui::Window& w) {
  // The picture on the left above the navigator (the lower-left corner), the results on the
  // right above the histogram.
  const dra::ui::Rect area = area_.ClientRect();
  const int width = area.Width(), height = area.Height(), split = width / 2;
  auto put = [&w](int x, int y, int cx, int cy) {
    w.Move(x, y, cx, cy);
    w.Show(dra::ui::SW_SHOWNORMAL);
  };
  if (beam_ && &w == &beam_->Window()) {
    const int pzTop = panZoom_ ? panZoom_->GetSizeAndPosition().top : height / 2;
    put(0, 0, split, std::max(pzTop, height / 2));
  } else if (panZoom_ && &w == panZoom_.get()) {
    const dra::ui::Rect pz = panZoom_->GetSizeAndPosition();
    put(pz.left, pz.top, pz.Width(), pz.Height());
  } else if (results_ && &w == results_.get()) {
    put(split, 0, width - split, height / 2);
  } else if (hist_ && &w == hist_.get()) {
    put(split, height / 2, width - split, height - height / 2);
  }
}

void DRAPCAppWindows::TileChildren() {
  for (dra::ui::Window* w : {static_cast<dra::ui::Window*>(beam_ ? &beam_->Window() : nullptr),
                             static_cast<dra::ui::Window*>(panZoom_.get()), static_cast<dra::ui::Window*>(results_.get()),
                             static_cast<dra::ui::Window*>(hist_.get())}) {
    if (!w) continue;
    if (w->IsIconic() || w->IsZoomed()) w->Show(dra::ui::SW_RESTORE);
    DefaultPlace(*w);
    if (w == hist_.get() && (!client_.GetConfig() || !client_.GetConfig()->GetComputations().Histogram))
      w->Show(dra::ui::SW_HIDE);
  }
}

void DRAPCAppWindows::Shutdown() {
  if (!initialised_) return;
  initialised_ = false;
  app_.SetWindows(nullptr);
  if (TConfig* config = client_.GetConfig()) config->SaveConfigOnExit();
  client_.SetBeamView(nullptr);
  client_.SetResultsWindow(nullptr);
  client_.SetHistWindow(nullptr);
  client_.SetPanZoom(nullptr);
  // The views register with the hub and leave it when they go: they go before the hub does.
  histView_.reset();
  hist_.reset();
  panZoomView_.reset();
  panZoom_.reset();
  client_.SetFrameWindow(nullptr);
  if (TConfig* config = client_.GetConfig()) {
    config->SetStatusOpFactory(nullptr);
    config->SetSettingsDialogs(nullptr);
  }
  results_.reset();
  beam_.reset();
  app_.SetClient(nullptr);
  client_.Shutdown();
}
