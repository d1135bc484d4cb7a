// The application object's windows: the main frame with the MDI client area and the status
// bar, the splash, and the children of the MDI client (beam view, results, pan/zoom navigator,
// histogram, tilt/rotate). Each child is made once at start, in the order the program needs,
// at the placement it stored last time ("BeamWindow", "ResultsWindow", "PanZoomWindow",
// "HistWinWindow", "TiltRotateWindow"); without one it takes its own default place. The
// windows stay where the user puts them: a change of the MDI area's size lays nothing out
// again. Window > Tile puts each at its default place.
#pragma once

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
  // the histogram under the results.
  void DefaultPlace(dra::ui::Window& w);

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
};
