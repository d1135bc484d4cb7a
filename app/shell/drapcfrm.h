// The windows of DRA-USB's shell over platform/ui: the main frame (class "DRA-USB", menu
// 10000), the MDI client area, the splash window and the status bar window.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "app/shell/menus.h"
#include "app/shell/shellviews.h"
#include "app/shell/statbar.h"
#include "platform/gdi/bitmap8.h"
#include "platform/ui/mdi.h"

class DRAPCMDIClient;
class TApertureToolbar;
class TCaptureToolbar;
class TDisplayToolbar;
namespace dra::gdi {
class Bitmap8;
}

// The area of the main window that holds the child windows; closing asks the MDI client, and
// its size changes go to the MDI client (WM_SIZE).
class TMdiArea : public dra::ui::MdiClient {
 public:
  explicit TMdiArea(DRAPCMDIClient& client) : Client(client) {}
  int64_t WindowProc(const dra::Msg& m) override;

 protected:
  bool CanCloseClient() override;

 private:
  DRAPCMDIClient& Client;
};

class DRAPCFrame : public dra::ui::FrameWindow, public TShellFrameWindow {
 public:
  DRA_RESPONSE_TABLE_DECL;

  // The menu bar is menu 10000 (menus.h); commands the frame does not handle go on to the MDI
  // client, then to the application object (main sets it with SetAppHandler).
  DRAPCFrame(const std::string& caption, TMdiArea& area, DRAPCMDIClient& client);

  // Hands the client protocol's messages to the client-protocol server first, and a file
  // hand-over (0x14A0, from another program) to the application object; stores the placement
  // in "MainWindow" after a move or a size change.
  int64_t WindowProc(const dra::Msg& m) override;
  // What WindowProc runs, counted by the MDI client.
  int64_t FrameProc(const dra::Msg& m);
  // The window manager's close while a box blocks the main window goes to the MDI client
  // (DRAPCMDIClient::CloseAskedUnderBox): the stop question's box keeps it for after its answer.
  void CloseAskedWhileBlocked() override;
  // While the windows are made (from the frame's creation until its children are placed), a
  // close (the person's, or another program's as soon as it finds the main window) waits: taken
  // in a pump of the start-up, it would hide the frame before the children take their stored
  // places, and a child stored maximised would store itself as not maximised. Holding ends with
  // HoldCloses(false), which carries out a close that came meanwhile through the queue.
  void HoldCloses(bool hold);
  // The application object: the last of the command chain, and the handler of hand-overs.
  void SetApplication(dra::EventHandler* app) {
    App = app;
    SetAppHandler(app);
  }

  // TShellFrameWindow
  dra::EventHandler& Handler() override { return *this; }
  bool IsIconic() override { return dra::ui::Window::IsIconic(); }
  bool IsVisible() override { return dra::ui::Window::IsVisible(); }
  void Show(int showCommand) override { dra::ui::Window::Show(showCommand); }
  void CheckMenuItem(int command, bool checked) override;
  void SetMenuItemText(int command, const std::string& text) override;
  void EnableMenuCommand(uint32_t id, bool enabled) override;
  void SetMenuText(uint32_t id, const std::string& text) override;
  // Greys (or enables again) every item of the menu bar by position, as Veltrim and the gain run
  // do while they run (they then enable the run item alone).
  void EnableMenuBar(bool enabled) override;
  void SetWaitCursor(bool wait) override;
  bool IsMenuItemChecked(uint32_t id) override;
  bool FactoryMenuShown() override;
  void ShowFactoryMenu(bool show) override;

  // ---- Tool bars -------------------------------------------------------------------------
  // The capture, display and aperture bars, docked at the top in that order, each while the
  // misc settings ask for it (Options > Show/Hide ... Toolbar). Call once the MDI client's
  // Init has made the configuration object; the misc notice then makes and removes them. The
  // aperture bar exists from the first call on, docked or not: hidden, it still keeps the
  // aperture in place on the sensor when the capture size changes.
  void EvToolbar();
  // The beam view's bitmap for the display bar's clipboard copy and wallpaper.
  void SetViewBitmap(std::function<const dra::gdi::Bitmap8*()> source);
  TCaptureToolbar* CaptureToolbar() const { return CaptureBar.get(); }
  TDisplayToolbar* DisplayToolbar() const { return DisplayBar.get(); }
  TApertureToolbar* ApertureToolbar() const { return ApertureBar.get(); }
  bool ApertureToolbarShown() const { return ApertureDocked; }
  ~DRAPCFrame() override;

 private:
  void CmExit();
  // Tool tips of the bars' controls: none for a spin, else the hint of the control's id.
  void EvTooltip(dra::ui::TooltipEnabler& te) override;
  // Notices from the MDI client: the misc notice rebuilds the set of bars; each notice then
  // goes on to the capture, display and aperture bars in that order.
  int64_t CcNotice(uint64_t message, int64_t lParam);
  DRAPCMDIClient& Client;
  dra::EventHandler* App = nullptr;
  std::unique_ptr<TCaptureToolbar> CaptureBar;
  std::unique_ptr<TDisplayToolbar> DisplayBar;
  std::unique_ptr<TApertureToolbar> ApertureBar;
  bool ApertureDocked = false;
  std::function<const dra::gdi::Bitmap8*()> ViewBitmap;
  // The person's last choice of the run item (a click that came as part of it not counted),
  // whether the item's text has not changed since, and whether its latest change was what that
  // choice made of it (see the constructor).
  enum class RunItemChoice { None, Start, Stop };
  RunItemChoice RunChoice = RunItemChoice::None;
  bool RunChoiceWaits = false;
  bool RunItemChangedByChoice = false;
  // See HoldCloses.
  bool ClosesHeld = false;
  bool CloseWaiting = false;

 public:
  // How long after the run item's text changed a click on it is still taken as aimed at the
  // text before (a person's reaction time).
  static constexpr uint64_t kRunItemReactionMs = 500;
};

// The splash window shown while the program starts: its picture (artwork.h), centred.
class TStartup : public dra::ui::Window {
 public:
  TStartup();
  static constexpr int kWidth = 800;
  static constexpr int kHeight = 196;
  const dra::gdi::Bitmap8& Splash() const { return Picture; }

 protected:
  void SetupWindow() override;
  void Paint(dra::ui::Painter& p, const dra::ui::Rect& invalid) override;

 private:
  dra::gdi::Bitmap8 Picture;
};

// The program's icon (the main window, the splash).
const dra::gdi::Bitmap8& ProgramIcon();
