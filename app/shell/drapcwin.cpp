#include "app/shell/drapcwin.h"

#include <QCoreApplication>

#include <algorithm>

#include "app/dialogs/settingsdialogs.h"
#include "app/engine/hub/config.h"
#include "app/engine/settings/cfgsections.h"
#include "app/shell/artwork.h"
#include "app/shell/beamview.h"
#include "app/shell/menus.h"
#include "platform/base/version.h"
#include "app/views/viewbits.h"
#include "platform/base/paths.h"
#include "platform/base/queue.h"
#include "platform/base/services.h"
#include "app/shell/remote/remote.h"
#include "app/shell/resultsview.h"
#include "app/shell/viewlinks.h"
#include "app/views/progress/progresswin.h"
#include "platform/registry/registry.h"
#include "platform/ui/types.h"

namespace {
void SetIconOf(dra::ui::Window& w, TIconKind kind) { w.SetIcon(dra::views::ViewOf(DrawIcon(kind))); }

// The remote commands read and move the cursor where the user sees it: in the status bar's
// cursor fields (the value there with its energy-density factor, the distance -1 with the
// crosshair off).
class TStatusBarCursor final : public TRemoteCursor {
 public:
  explicit TStatusBarCursor(TBottomStatusBar& bar) : Bar(bar) {}
  bool GetCursorPosition(double& x, double& y, double& value, double& delta) override {
    return Bar.CursorShown(x, y, value, delta);
  }
  bool SetCursorPosition(double x, double y) override {
    Bar.UpdateControlsXYVD();  // the fields' bounds follow the part of the frame on view
    return Bar.SetCursorPosition(TDblPoint(x, y));
  }

 private:
  TBottomStatusBar& Bar;
};
}  // namespace

DRAPCAppWindows::DRAPCAppWindows(DRAPCApp& app, TStatusBarModel& bar)
    : app_(app), bar_(bar), area_(client_), frame_(app.BuildTitle(), area_, client_), status_(frame_, bar) {
  client_.SetClientHelper(&app.StartClientServer());
  frame_.SetApplication(&app);  // the Help commands, Window > Tile, file hand-overs
  frame_.InsertBar(status_, dra::ui::FrameWindow::Edge::Bottom);
}

DRAPCAppWindows::~DRAPCAppWindows() { Shutdown(); }

std::optional<int> DRAPCAppWindows::InitInstance(const std::string& exeFolder) {
  // The windows made one after another each take the palette: one they cannot read is said once.
  const dra::SameBoxOnce sayOnce;
  // Every window of the program carries its icon unless it has one of its own (the dialogs,
  // the message boxes, the progress windows), and the about box shows it.
  dra::ui::SetApplicationIcon(dra::views::ViewOf(ProgramIcon()));
  splash_.Create();
  splash_.Show(dra::ui::SW_SHOW);
  splash_.UpdateWindow();
  frame_.Create();
  // Another program finds the main window from here on: a close it sends waits for the windows.
  frame_.HoldCloses(true);
  try {
    client_.Init(&bar_, exeFolder.c_str(), frame_.GetHandle());
  } catch (const TProgramExit& e) {
    return e.code;
  }
  initialised_ = true;
  app_.SetClient(&client_);
  app_.SetWindows(this);
  client_.SetAppWindows(this);  // the display settings' 2D/3D choice comes to BeamNew
  cursorLink_ = std::make_unique<TStatusBarCursor>(status_);
  client_.GetRemote()->SetCursorLink(cursorLink_.get());
  // Every dialog's Help button asks the configuration object for the help file.
  client_.GetConfig()->SetHelpFileName(app_.HelpFileName().c_str());
  client_.GetConfig()->SetHelpPopupFileName(app_.HelpPopupFileName().c_str());
  // The caption names the program's version and its legal notice.
  {
    ProjectRCVersion version(dra::ProgramPath());
    const char* number = nullptr;
    const char* notice = nullptr;
    app_.SetVersionInfo(version.GetProductVersion(number) ? number : "", version.GetCopyright(notice) ? notice : "");
  }
  frame_.SetCaption(app_.BuildTitle());
  frame_.SetIcon(dra::views::ViewOf(ProgramIcon()));
  // Help: the cursor of context-help mode, F1 on a highlighted menu item.
  app_.SetHelpCursor([](bool on) { dra::ui::ShowHelpCursor(on); });
  frame_.MenuBar().OnHelpKey([this](uint32_t id) { app_.MenuItemHelp(id); });
  // Files dropped on the main window (its client area included) open as files named on the
  // command line do.
  frame_.AcceptDroppedFiles([this](const std::vector<std::string>& files, dra::ui::Point at, bool inClient) {
    std::vector<TFileDroplet> dropped;
    for (const std::string& f : files) dropped.push_back(TFileDroplet{f, at.x, at.y, inClient});
    app_.DropFiles(dropped);
  });
  // Window: the list of the open windows; choosing one brings it back and activates it.
  frame_.MenuBar().SetPopupList(kWindowMenuPosition, [this] { return WindowList(); },
                                [this](size_t index) { ActivateListed(index); });
  client_.SetFrameWindow(&frame_);
  client_.GetConfig()->SetMainFrameLink(&frame_);  // the Options menu's toolbar items follow the settings
  // The settings dialogs the Options and Pass/Fail menus open.
  dialogs_ = MakeSettingsDialogs(&frame_);
  client_.GetConfig()->SetSettingsDialogs(dialogs_.get());
  // The export's progress window (its overwrite question is owned by the main window).
  client_.SetExportWindowFactory(MakeExportWindowFactory(area_, &frame_));
  // Load/save and gain generation show their progress in the MDI area.
  client_.GetConfig()->SetStatusOpFactory(dra::views::MakeStatusOpFactory(area_));
  // The tool bars the misc settings ask for, docked at the top; the display bar copies the
  // active beam view's picture.
  frame_.SetViewBitmap([this]() -> const dra::gdi::Bitmap8* { return beam_ ? &beam_->CurrentPicture() : nullptr; });
  frame_.EvToolbar();

  // The main window at its stored placement; the children then find the area's size.
  const TMainPlacement place = ReadMainWindowPlacement(dra::UserRegistry(), dra::ui::SW_SHOWNORMAL);
  dra::ui::WindowPlacement wp = frame_.GetPlacement();
  wp.showCmd = place.showCmd;
  // The place is the frame's (title bar and borders included); one whose title bar would lie on
  // no screen comes onto one, so the window can always be moved, sized and closed.
  constexpr int kTitleGrip = 24;
  wp.normal = dra::ui::TitleBarOnScreen(dra::ui::Rect{place.x, place.y, place.x + place.width, place.y + place.height},
                                        dra::ui::ScreenAreas(), kTitleGrip);
  frame_.SetPlacement(wp);
  frame_.Show(place.showCmd);
  {
    // The area takes its size before the children are placed. The events handled here are a
    // pump: what they ask of a handler running around them waits for it.
    const dra::DispatchScope pump;
    QCoreApplication::processEvents();
  }

  // Beam view, pan/zoom navigator, results: each at its stored placement.
  const dra::ui::Rect areaAtLayout = area_.ClientRect();
  const DRADisplayStruct display = client_.GetConfig()->GetDisplay();
  BeamNew(display.BeamView2D ? TBeamKind::k2D : TBeamKind::k3D);
  // Each window stores its placement as it moves: the stored one is read before it exists.
  const std::string panZoomPlace = StoredPlacement("PanZoomWindow");
  panZoom_ = std::make_unique<dra::views::TPanZoom>(area_, client_.GetConfig());
  panZoomView_ = std::make_unique<TPanZoomView>(*panZoom_);
  panZoom_->Create();
  SetIconOf(*panZoom_, TIconKind::PanZoom);
  if (!RestorePlacement(*panZoom_, panZoomPlace)) DefaultPlace(*panZoom_);
  client_.SetPanZoom(panZoomView_.get());
  // The tilt/rotate window, shown with the 3D view.
  const std::string tiltRotatePlace = StoredPlacement("TiltRotateWindow");
  tiltRotate_ = std::make_unique<dra::views::TTiltRotate>(area_, client_.GetConfig());
  tiltRotateView_ = std::make_unique<TTiltRotateView>(*tiltRotate_);
  tiltRotate_->Create();
  SetIconOf(*tiltRotate_, TIconKind::TiltRotate);
  const bool tiltRotateHidden = HiddenByProgram(*tiltRotate_);
  if (!RestorePlacement(*tiltRotate_, tiltRotatePlace, !tiltRotateHidden)) DefaultPlace(*tiltRotate_);
  if (tiltRotateHidden) tiltRotate_->Show(dra::ui::SW_HIDE);
  client_.SetTiltRotate(tiltRotateView_.get());
  // The picture's default place lies above these two: now they exist, it is worked out again.
  if (beamDefaultPlaced_) DefaultPlace(beam_->Window());
  const std::string resultsPlace = StoredPlacement("ResultsWindow");
  results_ = std::make_unique<TResultsView>(area_, client_);
  results_->Create();
  SetIconOf(*results_, TIconKind::Results);
  client_.SetResultsWindow(results_.get());
  results_->NewColors();
  if (!RestorePlacement(*results_, resultsPlace)) DefaultPlace(*results_);

  // The histogram after the main window; hidden while the histogram is not computed.
  splash_.Show(dra::ui::SW_HIDE);
  const std::string histPlace = StoredPlacement("HistWinWindow");
  // Made, the histogram is the active child; hidden, it gives that back to the child before it.
  dra::ui::MdiChild* const activeBefore = area_.ActiveChild();
  hist_ = std::make_unique<dra::views::THistWin>(area_, client_.GetConfig(), [this] { return client_.ResultsIconic(); });
  histView_ = std::make_unique<THistWinView>(*hist_);
  hist_->Create();
  SetIconOf(*hist_, TIconKind::Histogram);
  const bool histHidden = HiddenByProgram(*hist_);
  if (!RestorePlacement(*hist_, histPlace, !histHidden)) DefaultPlace(*hist_);
  if (histHidden) {
    hist_->Show(dra::ui::SW_HIDE);
    if (activeBefore) activeBefore->Activate();
  }
  client_.SetHistWindow(histView_.get());
  // The MDI area keeps one child maximised, the active one: the shown child stored maximised
  // comes last.
  if (maximised_) {
    maximised_->Show(dra::ui::SW_SHOWMAXIMIZED);
    // On top of the others and the active child, as a window shown maximised is.
    if (auto* child = dynamic_cast<dra::ui::MdiChild*>(maximised_)) child->Activate();
  }
  maximised_ = nullptr;
  // A first start: the default places were worked out for the area as it is now, which need not
  // be the size the main window ends up with (a window manager maximises it after it shows).
  // They follow the area's size until a child is placed otherwise.
  // The area may have changed its size already while the children were made.
  following_ = !placedFromStore_;
  if (following_) {
    NoteLayout();
    laidOutArea_ = areaAtLayout;
    AreaSized();
  }
  frame_.HoldCloses(false);
  return std::nullopt;
}

std::unique_ptr<TShellBeam> DRAPCAppWindows::MakeBeamView(TBeamKind kind) {
  return std::make_unique<TShellBeam>(area_, client_.GetConfig(), client_.GetFrameBuffer(),
                                      kind == TBeamKind::k3D ? dra::views::BeamKind::View3D
                                                             : dra::views::BeamKind::View2D);
}

void DRAPCAppWindows::BeamNew(TBeamKind kind) {
  if (beam_ && kind == kind_) return;
  ProgramPlaces([this, kind] { MakeActiveBeam(kind); });
}

void DRAPCAppWindows::MakeActiveBeam(TBeamKind kind) {
  std::unique_ptr<TShellBeam> old = std::move(beam_);
  const std::string place = old ? std::string() : StoredPlacement("BeamWindow");
  kind_ = kind;
  beam_ = MakeBeamView(kind);
  dra::views::TBeamWindow& w = beam_->Window();
  // The status bar holds the cursor in the user's units: the view reads it from there, and the
  // read-outs follow the view.
  w.View().SetStatusLink(&status_);
  status_.SetBeam(&w.View());
  w.Create();
  SetIconOf(w, kind == TBeamKind::k3D ? TIconKind::Beam3D : TIconKind::Beam2D);
  // The hub reads the view's display record, the frame store its colours.
  client_.SetBeamView(beam_.get());
  if (old) {
    // The new kind takes the old view's place, its display record and its beam data.
    dra::views::TBeamWindow& o = old->Window();
    w.SetPlacement(o.GetPlacement());
    const auto data = o.View().GetBeamData();
    w.View().SetDisplay(o.View().GetDisplay());
    w.View().BeamData = data;  // cursor and crosshair carry over
    w.View().SetBeamData(data.CaptureLoc, data.CaptureSize, data.CaptureResolution, data.Lens, nullptr);
    w.View().NewColors();
    w.View().UpdateConfig(client_.GetConfig()->GetCurrentFrame());
    w.Show(o.IsZoomed() ? dra::ui::SW_SHOWMAXIMIZED : dra::ui::SW_SHOW);
    old.reset();
  } else if (!RestorePlacement(w, place)) {
    DefaultPlace(w);
    beamDefaultPlaced_ = true;
  }
}

std::string DRAPCAppWindows::StoredPlacement(const char* key) {
  return dra::UserRegistry().GetString(dra::cfg::kRegistryRoot, key, 64).value_or("");
}

bool DRAPCAppWindows::RestorePlacement(dra::ui::Window& w, const std::string& text, bool shown) {
  if (text.empty()) return false;
  dra::ui::WindowPlacement p = w.GetPlacement();
  if (!dra::ui::ParsePlacement(text, p)) return false;
  // A window that starts hidden takes its normal place only: maximised, it would take the
  // state from the shown one stored maximised, and come up over everything when shown.
  if (!shown) p.showCmd = dra::ui::SW_HIDE;
  else if (p.showCmd == dra::ui::SW_SHOWMAXIMIZED) maximised_ = &w;
  w.SetPlacement(p);
  placedFromStore_ = true;
  return true;
}

void DRAPCAppWindows::DefaultPlace(dra::ui::Window& w, bool show) {
  // The picture on the left above the navigator (the lower-left corner), the results on the
  // right above the histogram. No child covers another.
  const dra::ui::Rect area = area_.ClientRect();
  const int width = area.Width(), height = area.Height(), split = width / 2;
  auto put = [&w, show](int x, int y, int cx, int cy) {
    w.Move(x, y, cx, cy);
    if (show) w.Show(dra::ui::SW_SHOWNORMAL);
  };
  if (beam_ && &w == &beam_->Window()) {
    // As large as the picture's aspect lets it be in the left half, above the navigator and
    // the tilt/rotate control (the 3D view takes the 2D view's place); in an area too low for
    // that (less than twice the navigator's height) the picture keeps the upper half.
    int bottom = height;
    if (panZoom_) bottom = std::min(bottom, panZoom_->GetSizeAndPosition().top);
    if (tiltRotate_) bottom = std::min(bottom, tiltRotate_->GetSizeAndPosition(split).top);
    bottom = std::max(bottom, height / 2);
    const auto r = beam_->Window().View().FitInto(split, bottom);
    put(0, 0, r.right - r.left, r.bottom - r.top);
  } else if (panZoom_ && &w == panZoom_.get()) {
    const dra::ui::Rect pz = panZoom_->GetSizeAndPosition();
    put(pz.left, pz.top, pz.Width(), pz.Height());
  } else if (results_ && &w == results_.get()) {
    put(split, 0, width - split, height / 2);
  } else if (hist_ && &w == hist_.get()) {
    put(split, height / 2, width - split, height - height / 2);
  } else if (tiltRotate_ && &w == tiltRotate_.get()) {
    // At the bottom, just left of the results half.
    const dra::ui::Rect r = tiltRotate_->GetSizeAndPosition(split);
    put(r.left, r.top, r.Width(), r.Height());
  }
}

bool DRAPCAppWindows::HiddenByProgram(const dra::ui::Window& w) const {
  TConfig* const config = client_.GetConfig();
  if (&w == hist_.get()) return !config || !config->GetComputations().Histogram;
  if (&w == tiltRotate_.get()) return !config || config->GetDisplay().BeamView2D;
  return false;
}

std::array<dra::ui::Window*, 5> DRAPCAppWindows::Children() {
  return {beam_ ? &beam_->Window() : nullptr, panZoom_.get(), results_.get(), hist_.get(), tiltRotate_.get()};
}

void DRAPCAppWindows::TileChildren() {
  // The user's choice: from now on the places stay as they are put.
  following_ = false;
  LayOut();
}

void DRAPCAppWindows::AreaSized() {
  // A size the places were already laid out for (a size given back, or one seen twice) moves
  // nothing and stores nothing.
  if (!following_ || area_.ClientRect() == laidOutArea_) return;
  if (!LayoutStands()) {
    following_ = false;  // a child was placed otherwise: the places are the user's
    return;
  }
  LayOut();
  NoteLayout();
}

void DRAPCAppWindows::NoteLayout() {
  const std::array<dra::ui::Window*, 5> children = Children();
  for (size_t i = 0; i < children.size(); ++i) laidOut_[i] = children[i] ? children[i]->WindowRect() : dra::ui::Rect{};
}

bool DRAPCAppWindows::LayoutStands() {
  const std::array<dra::ui::Window*, 5> children = Children();
  for (size_t i = 0; i < children.size(); ++i) {
    dra::ui::Window* w = children[i];
    if (!w) continue;
    if (w->IsIconic() || w->IsZoomed()) return false;
    const dra::ui::Rect now = w->WindowRect(), was = laidOut_[i];
    if (now.left != was.left || now.top != was.top) return false;
    // What the program sizes by itself is not compared: the size of a window the user cannot
    // size, the height of the beam view (it follows the picture's aspect, also after the view
    // is first shown).
    const auto* child = dynamic_cast<const dra::ui::MdiChild*>(w);
    if (child && child->FixedFrame()) continue;
    if (now.right != was.right) return false;
    const bool beamView = beam_ && w == &beam_->Window();
    if (!beamView && now.bottom != was.bottom) return false;
  }
  return true;
}

void DRAPCAppWindows::ProgramPlaces(const std::function<void()>& change) {
  const bool stood = following_ && LayoutStands();
  change();
  following_ = stood;
  if (stood) NoteLayout();
}

void DRAPCAppWindows::LayOut() {
  // The default places are the area's own, not those of a part scrolled to.
  area_.ScrollToOrigin();
  laidOutArea_ = area_.ClientRect();
  for (dra::ui::Window* w : Children()) {
    if (!w) continue;
    const bool hidden = HiddenByProgram(*w);
    if (w->IsIconic() || w->IsZoomed()) w->Show(dra::ui::SW_RESTORE);
    DefaultPlace(*w, !hidden);
    if (!hidden) continue;
    w->Show(dra::ui::SW_HIDE);
    // A hidden window hears nothing of its move: its new place is stored here.
    if (TShellView* view = w == hist_.get() ? histView_.get() : tiltRotateView_.get()) view->SaveWindowPlacement();
  }
}

void DRAPCAppWindows::ResizeActiveView() {
  if (!beam_) return;
  // While the default places stand they are laid out again for the new picture (the navigator
  // may have taken another shape too); otherwise the view takes its default size where it is.
  if (following_ && LayoutStands()) {
    LayOut();
    NoteLayout();
    return;
  }
  ProgramPlaces([this] { ResizeActiveViewNow(); });
}

void DRAPCAppWindows::ResizeActiveViewNow() {
  dra::views::TBeamWindow& w = beam_->Window();
  // A maximised view fills the area whatever the picture's size; its normal place changes.
  const auto r = w.View().GetSizeAndPosition();
  dra::ui::WindowPlacement p = w.GetPlacement();
  p.normal = dra::ui::Rect{p.normal.left, p.normal.top, p.normal.left + (r.right - r.left), p.normal.top + (r.bottom - r.top)};
  if (w.IsZoomed()) p.showCmd = dra::ui::SW_SHOWMAXIMIZED;
  else if (w.IsIconic()) p.showCmd = dra::ui::SW_SHOWMINIMIZED;
  else p.showCmd = dra::ui::SW_SHOWNORMAL;
  w.SetPlacement(p);
  w.View().SaveWindowPlacement();
}

std::vector<dra::ui::Menu::ListItem> DRAPCAppWindows::WindowList() {
  listed_.clear();
  std::vector<dra::ui::Menu::ListItem> items;
  const dra::ui::MdiChild* active = area_.ActiveChild();
  for (dra::ui::Window* w : {static_cast<dra::ui::Window*>(beam_ ? &beam_->Window() : nullptr),
                             static_cast<dra::ui::Window*>(results_.get()), static_cast<dra::ui::Window*>(panZoom_.get()),
                             static_cast<dra::ui::Window*>(hist_.get()), static_cast<dra::ui::Window*>(tiltRotate_.get())}) {
    if (!w || !w->IsCreated()) continue;
    listed_.push_back(w);
    items.push_back({w->Caption(), w == active});
  }
  return items;
}

void DRAPCAppWindows::ActivateListed(size_t index) {
  if (index >= listed_.size()) return;
  dra::ui::Window* w = listed_[index];
  if (w->IsIconic()) w->Show(dra::ui::SW_RESTORE);
  else if (!w->IsVisible()) w->Show(dra::ui::SW_SHOWNORMAL);
  if (auto* child = dynamic_cast<dra::ui::MdiChild*>(w)) child->Activate();
  w->SetFocus();
}

void DRAPCAppWindows::Shutdown() {
  if (!initialised_) return;
  initialised_ = false;
  frame_.AcceptDroppedFiles({});
  frame_.MenuBar().OnHelpKey({});
  frame_.MenuBar().SetPopupList(kWindowMenuPosition, {}, {});
  listed_.clear();
  app_.SetHelpCursor({});
  dra::ui::ShowHelpCursor(false);
  app_.SetWindows(nullptr);
  if (TRemote* remote = client_.GetRemote()) remote->SetCursorLink(nullptr);
  if (TConfig* config = client_.GetConfig()) config->SetMainFrameLink(nullptr);
  if (TConfig* config = client_.GetConfig()) config->SaveConfigOnExit();
  client_.SetBeamView(nullptr);
  client_.SetResultsWindow(nullptr);
  client_.SetHistWindow(nullptr);
  client_.SetPanZoom(nullptr);
  client_.SetTiltRotate(nullptr);
  client_.SetAppWindows(nullptr);
  // The views register with the hub and leave it when they go: they go before the hub does.
  histView_.reset();
  hist_.reset();
  panZoomView_.reset();
  panZoom_.reset();
  tiltRotateView_.reset();
  tiltRotate_.reset();
  client_.SetFrameWindow(nullptr);
  if (TConfig* config = client_.GetConfig()) {
    config->SetStatusOpFactory(nullptr);
    config->SetSettingsDialogs(nullptr);
  }
  results_.reset();
  status_.SetBeam(nullptr);
  frame_.SetViewBitmap({});
  beam_.reset();
  app_.SetClient(nullptr);
  client_.Shutdown();
}
