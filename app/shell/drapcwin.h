// The application object's windows: the main frame with the MDI client area and the status
// bar, the splash, and the children of the MDI client (beam view, results, pan/zoom navigator,
// histogram, tilt/rotate). Each child is made once at start, in the order the program needs,
// at the placement it stored last time ("BeamWindow", "ResultsWindow", "PanZoomWindow",
// "HistWinWindow", "TiltRotateWindow"); without one it takes its own default place. The
// windows stay where the user puts them: a change of the MDI area's size lays nothing out
// again, except at a first start (no child had a stored placement): the default places then
// follow the area's size (also the size a window manager gives the main window after the
// start) until someone places a child otherwise (the user moves, sizes, minimises or
// maximises one, or Window > Tile). Window > Tile puts each at its default place.
#pragma once

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/shell/drapcapp.h"
#include "app/shell/drapcfrm.h"
#include "app/shell/drapcmdc.h"
#include "app/shell/statbarwin.h"

class TShellBeam;
class TResultsView;
class TPanZoomView;
class TSettingsDialogs;
class TRemoteCursor;
namespace dra::views {
class TPanZoom;
class THistWin;
class TTiltRotate;
}  // namespace dra::views

class DRAPCAppWindows final : public TAppWindows {
 public:
  // app: the application object (its client server serves the MDI client); bar: the status
  // bar's state.
  DRAPCAppWindows(DRAPCApp& app, TStatusBarModel& bar);
  ~DRAPCAppWindows() override;

  // Instance initialisation: the splash, the main window (hidden), the object graph, the
  // children, the main window at its stored placement, the histogram; the splash goes.
  // Returns the program's exit code when the start-up configuration was cancelled.
  std::optional<int> InitInstance(const std::string& exeFolder);
  // Closes the children and the graph in the order the program needs (also the destructor).
  void Shutdown();

  // TAppWindows
  void BeamNew(TBeamKind kind) override;
  void TileChildren() override;
  void ResizeActiveView() override;
  void AreaSized() override;

  // The Window menu's list: the children in a fixed order (beam view, results, pan/zoom,
  // histogram, tilt/rotate), the active one checked. Choosing one shows it (restored when it
  // was minimised or hidden) and makes it the active window.
  std::vector<dra::ui::Menu::ListItem> WindowList();
  void ActivateListed(size_t index);

  DRAPCMDIClient& Client() { return client_; }
  DRAPCFrame& Frame() { return frame_; }
  TMdiArea& Area() { return area_; }
  TStartup& Splash() { return splash_; }
  TBottomStatusBar& StatusBar() { return status_; }
  TShellBeam* Beam() { return beam_.get(); }
  TResultsView* Results() { return results_.get(); }
  dra::views::TPanZoom* PanZoom() { return panZoom_.get(); }
  dra::views::THistWin* Hist() { return hist_.get(); }
  dra::views::TTiltRotate* TiltRotate() { return tiltRotate_.get(); }

 private:
  // The one place a beam view of a kind is made (nullptr: that kind is not built here).
  std::unique_ptr<TShellBeam> MakeBeamView(TBeamKind kind);
  // The placement stored under `key` (nine numbers; empty when none).
  static std::string StoredPlacement(const char* key);
  // Applies a stored placement to `w`; false when there is none or it cannot be read. A window
  // not `shown` at start is placed hidden, never maximised.
  bool RestorePlacement(dra::ui::Window& w, const std::string& text, bool shown = true);
  // Default places: the picture top left, the navigator under it, the results to the right,
  // the histogram under the results. The window is shown in its normal state unless `show` is
  // false (then only moved).
  void DefaultPlace(dra::ui::Window& w, bool show = true);
  // Whether the program keeps `w` hidden: the histogram while it is not computed, the
  // tilt/rotate window with the 2D view. Such a child is placed hidden.
  bool HiddenByProgram(const dra::ui::Window& w) const;
  // The children in a fixed order: beam view, pan/zoom, results, histogram, tilt/rotate (nullptr
  // for one not made).
  std::array<dra::ui::Window*, 5> Children();
  // Every child at its default place, inside the area scrolled back to its origin; the hidden
  // ones stay hidden.
  void LayOut();
  // The start-up layout: notes where its children stand, and tells whether they all still stand
  // there, in their normal state (a window the user cannot size is compared by its corner: its
  // size is the program's).
  void NoteLayout();
  bool LayoutStands();
  // A place the program gives a child itself (another camera, the other view kind): the start-up
  // layout goes on following the area only when it stood before.
  void ProgramPlaces(const std::function<void()>& change);
  void ResizeActiveViewNow();
  // BeamNew's work: the view of `kind` made, at the old view's place or its own.
  void MakeActiveBeam(TBeamKind kind);

  DRAPCApp& app_;
  TStatusBarModel& bar_;
  DRAPCMDIClient client_;
  TMdiArea area_;
  DRAPCFrame frame_;
  TBottomStatusBar status_;
  TStartup splash_;
  std::unique_ptr<TSettingsDialogs> dialogs_;
  // The remote commands' cursor (CUR, CHR Cursor=1): the status bar's cursor fields.
  std::unique_ptr<TRemoteCursor> cursorLink_;
  TBeamKind kind_ = TBeamKind::k2D;
  std::unique_ptr<TShellBeam> beam_;
  std::unique_ptr<TResultsView> results_;
  std::unique_ptr<dra::views::TPanZoom> panZoom_;
  std::unique_ptr<TPanZoomView> panZoomView_;
  std::unique_ptr<dra::views::THistWin> hist_;
  std::unique_ptr<dra::views::TTiltRotate> tiltRotate_;
  std::unique_ptr<TShellView> tiltRotateView_;
  std::unique_ptr<TShellView> histView_;
  std::vector<dra::ui::Window*> listed_;  // the Window menu's list as last shown
  bool initialised_ = false;
  dra::ui::Window* maximised_ = nullptr;  // stored maximised, while the children are made
  // A first start's default places follow the area's size (laidOut_: where they stand,
  // laidOutArea_: the area they were laid out for).
  bool following_ = false;
  bool beamDefaultPlaced_ = false;  // the first view took its default place (no stored one)
  bool placedFromStore_ = false;  // a child took a stored placement at start
  std::array<dra::ui::Rect, 5> laidOut_{};
  dra::ui::Rect laidOutArea_{};
};
