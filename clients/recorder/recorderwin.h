// pointrec's window, "DRA-USB Pointing Stability": the tool bar and its actions, the sample
// limit, the notes, the two scatter plots with the colour scale, the strip chart with its
// check boxes, radius read-outs and origin choice, and the client component that brings the
// frames. Qt layouts arrange the controls; the charts are 8-bit bitmaps (charts.h) that Qt
// only shows.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "clients/control/drausbcontrol.h"
#include "clients/recorder/recorder.h"
#include "platform/ui/window.h"

class QSystemTrayIcon;
class QWidget;

namespace dra::pointrec {

inline constexpr char kWindowCaption[] = "DRA-USB Pointing Stability";
inline constexpr char kApplicationTitle[] = "DRAPC Pointing Stability";
inline constexpr char kWindowClass[] = "TForm1";
inline constexpr char kNotesFile[] = "DRAPCMemo.txt";

// Command ids of the actions (WM_COMMAND, also from other programs).
enum : std::uint32_t {
  CM_RESUME = 201,
  CM_PAUSE = 202,
  CM_RESET = 203,
  CM_PRINT_SETUP = 205,
  CM_PRINT = 206,
  CM_EXIT = 207,
  CM_INC_BINS = 210,
  CM_RESET_BINS = 211,
};
// Posted by a second instance: show this window normally and bring it to the front.
inline constexpr std::uint32_t kRestoreRequest = 0x0400 + 0x0E0;

class TRecorderWindow : public dra::ui::Window {
 public:
  TRecorderWindow();
  ~TRecorderWindow() override;

  TRecorderModel& Model() { return model_; }
  dra::clients::TDrausbControl& Control() { return control_; }
  // Builds the charts from the model and shows them (the window does it by itself a few times
  // a second, outside DRA-USB's send; a screenshot run does it per frame).
  void Rebuild();
  // Whether the desktop has a system tray now; asked at every minimise (a tray may come or go
  // while the program runs). Minimised with a tray, the window hides to its tray icon;
  // without one it stays minimised on the task bar.
  std::function<bool()> trayAvailable;
  // The text beside the sample count: empty while attached (or before Resume), otherwise why
  // no frames come (no DRA-USB runs, or every one is held by another client).
  std::string StatusText() const;
  // Attaches when Resume asked for frames and none come: once a second until an instance is
  // free, and again when the attached one ends.
  void KeepAttached();
  // The tray icon (nullptr before the widget is built).
  const QSystemTrayIcon* Tray() const;
  // Called after every frame the window took (for screenshot runs).
  std::function<void()> onFrame;

  void Resume();
  void Pause();
  void ResetChart();
  void Exit();

  bool CanClose() override;
  std::int64_t WindowProc(const dra::Msg& m) override;

 protected:
  QWidget* BuildWidget(QWidget* parent) override;

 private:
  void NewFrame();
  void Attach();
  void MinimiseToTray();
  struct Ui;
  std::unique_ptr<Ui> ui_;
  TRecorderModel model_;
  dra::clients::TDrausbControl control_;
  bool dirty_ = true;
  bool wantFrames_ = false;  // Resume asked for frames; Exit and close end it
  bool inTray_ = false;      // hidden to the tray icon
  bool trayIconPlaced_ = false;  // the icon was shown while a tray was there
};

}  // namespace dra::pointrec
