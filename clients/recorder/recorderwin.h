// pointrec's window, "DRA-USB Pointing Stability": the tool bar and its actions, the sample
// limit, the notes, the two scatter plots with the colour scale, the strip chart with its
// check boxes, radius read-outs and origin choice, and the client component that brings the
// frames. Qt layouts arrange the controls; the charts are 8-bit bitmaps (charts.h) that Qt
// only shows.
#pragma once

#include <memory>
#include <string>

#include "clients/control/drausbcontrol.h"
#include "clients/recorder/recorder.h"
#include "platform/ui/window.h"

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
  // Minimising hides the window to the tray icon (set when the desktop has a tray).
  bool hideToTray = false;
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
  struct Ui;
  std::unique_ptr<Ui> ui_;
  TRecorderModel model_;
  dra::clients::TDrausbControl control_;
  bool dirty_ = true;
};

}  // namespace dra::pointrec
