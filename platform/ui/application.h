// The Qt application and the loop of a program built on the window layer.
//
// One Application per program, created on the GUI thread before any window:
//   int main(int argc, char** argv) {
//     dra::ui::Application app(argc, argv);      // QApplication, queue driver, services
//     auto shot = dra::ui::TakeScreenshotArgs(args);   // optional
//     ... create windows; app.SetMainWindow(&frame); frame.Show();
//     return app.Run();                           // until PostQuitMessage
//   }
//
// The Qt loop drives the thread's platform/base queue:
//   - a socket notifier on the queue's WakeFd runs DispatchDue (sends, wait sources,
//     posted messages through the pre-processor, due timers);
//   - when Qt is about to block and no message waits, one idle pass runs (a zero-time Qt
//     timer, so Qt's own events are served between passes), again while a handler asks
//     for more; a dispatched message re-arms it with the counter back at 0;
//   - a single-shot Qt timer is armed for MsUntilNextTimer.
// This holds in every Qt loop of the thread, also the nested loop of a modal dialog or
// message box, so the queue keeps being served while one is open. The order of dispatch
// is the queue's own, so a program behaves the same under MessageQueue::Run.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace dra::ui {

class Window;

struct ScreenshotRequest {
  std::string path;    // PNG file to write
  int afterFrames = 0; // frames the program reports (FrameShown) before the picture
  // When that many frames have not come by then (the run stopped or never showed one), the
  // picture is taken all the same, standard error says so and the exit code is 1.
  int deadlineMs = 60000;
};

// Removes "--screenshot FILE" and "--after-frames N" from `args` (the program's arguments
// without the program name) and returns the request; nullopt when none was given. A bad
// count is reported in *error and gives nullopt.
std::optional<ScreenshotRequest> TakeScreenshotArgs(std::vector<std::string>& args,
                                                    std::string* error = nullptr);

// Chooses where the windows go, before the Application is made (Qt cannot start without a
// platform to show them on, and ends the process when the display it tries cannot be reached).
// Nothing changes where the user chose a platform (QT_QPA_PLATFORM) or the X server DISPLAY
// names takes a connection; a Wayland compositor WAYLAND_DISPLAY names that takes one (with no
// X server to take it) is chosen as Qt's platform when Qt has one for Wayland. Without a display
// that can be reached (none named, or those named cannot be reached), a run asked for a picture
// ("--screenshot" among `args`, the arguments without the program name) is made on Qt's
// offscreen platform; any other run has nowhere to show its windows: false, once a line on
// standard error, begun with `program`, has said so and why.
bool ChooseWindowPlatform(const char* program, const std::vector<std::string>& args);

class Application {
 public:
  // Creates the QApplication (or joins the one that exists), makes the calling thread the
  // GUI thread (SetGuiQueue), drives its queue from Qt, and installs the Qt services
  // (message boxes, file dialogs, input box, help) unless `installServices` is false.
  Application(int& argc, char** argv, bool installServices = true);
  ~Application();
  Application(const Application&) = delete;
  Application& operator=(const Application&) = delete;

  static Application* Instance();

  // Runs Qt's loop until PostQuitMessage; returns its exit code and forgets the quit.
  int Run();

  // Closing the main window (WM_CLOSE that CanClose allows) posts the quit.
  void SetMainWindow(Window* w);
  Window* MainWindow() const;

  // Writes a PNG of the main window at the first idle pass after `afterFrames` calls of
  // FrameShown (or at the request's deadline), then posts the quit (exit code 0 when written
  // after those frames, 1 when not written or written at the deadline). The run is unattended
  // from then on (SetUnattended).
  void RequestScreenshot(const ScreenshotRequest& request);
  // With the services this application installed, no message box or dialog waits for anyone
  // (QtServices::SetUnattended): a program asked for a screenshot sets this before anything
  // can show one, so that the picture is taken and the program ends whatever it met.
  void SetUnattended(bool on);
  void FrameShown();
  // Writes a PNG of a window now (all pending painting done first); false on failure.
  static bool WriteScreenshot(Window& w, const std::string& path);

  // SIGTERM, SIGINT and SIGHUP end the program through its loop instead of killing it: every loop
  // that serves the GUI queue sees the signal (Qt's, a modal box's, a handler's own pump, a
  // send or a thread's end waited for); from then on no box waits for anyone (the open one is
  // closed, later ones take their default), and `onSignal` runs on the GUI thread as a posted
  // message does (by default it posts the quit), so Run returns and the program's own clean-up
  // after Run takes place. A second signal, or a program still there 15 s after the first,
  // ends the process at once with the usual status of that signal.
  void EndOnSignals(std::function<void()> onSignal = {});

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace dra::ui
