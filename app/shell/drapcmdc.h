// The MDI client of DRA-USB: the hub of the program's messages.
//
// It owns the engine objects (the configuration object, a TRemote; the frame store; the
// computations; the pass/fail object; the one capture object) and routes every numbered
// message the objects post to it:
//   - capture messages and run commands go to the capture object (as a message, then as a
//     command), then to the main frame window and the logging object;
//   - notices are passed on in a fixed order: status bar, frame store, main frame window,
//     active beam view, capture object, computations, configuration object, histogram,
//     logging, pan/zoom, results, tilt/rotate; each gets those its response table lists;
//   - nothing is passed on before CC_INIT_DONE (0x1410), which it posts itself at the end
//     of Init; timers 1 (the camera's hot-plug poll), 2 (the capture object's timed runs) and
//     3 (the pass/fail pulse) are ignored before it too.
// It swaps the capture object on capture-method changes and for a Veltrim run, and the beam
// view on a change of the display settings' 2D/3D choice. Handlers of those objects may pump
// the message loop (the Gaussian fit between its steps, Veltrim and gain runs, message boxes
// and dialogs, sends that wait), so nothing they use is freed under one of them: everything the
// client dispatches (its own messages: notices, capture messages, timers, remote commands,
// commands posted for controllers; the main window's: menu commands and client programs'
// requests; the beam view's own handlers; the capture object's own timer) runs through one
// counted entry (RunCounted), and one rule (MustWait) says what waits: work that would free,
// replace or reallocate something a handler up the stack still uses waits until that handler
// has returned. Under any counted handler that is every settings notice and every swap; under
// a Veltrim or gain run waiting in its own pump (the run's floor, RunFloor) only what the run
// holds (the capture object, the frames and the records it puts back): the display, misc and
// pass/fail notices, a 2D/3D swap and a layout are made in the run's pump, so a controller is
// answered while the run goes on. Every message posted to it and everything that waits carries
// the origin of the work that caused it (TRemote::Origin: a posted message as its mark, taken
// off by TRemote::TakeOrigin; a sent one, a controller's command among them, runs as the work
// around it) and runs as that work: a remote command is done only once its own work has run
// (RunAfterOwnWork), what that work raises goes to its controller, and a controller whose
// command caused nothing still to do is not held by what others caused.
//
// The windows are given to it (SetBeamView, SetResultsWindow, ...); it is the window layers'
// side of the capture object (TCaptureLinks). Without windows it is a working headless
// program: the capture object then completes the display and results bits itself.
//
// The client is window-free: its handle is the one every engine object posts to. The MDI
// client area on screen is a separate window of the user interface.
//
// With a client helper (SetClientHelper, before Init) the client protocol is served: Init binds
// the objects to it and, as its last step, claims the instance's slot for the main window;
// Shutdown gives the slot back; run-state changes are passed on to the subscribed client.
#pragma once

#include <cstdint>
#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/engine/capture/capture.h"
#include "app/engine/frames/framehost.h"
#include "app/engine/settings/records.h"
#include "app/shell/remote/clientrecord.h"
#include "app/shell/remote/remote.h"
#include "app/views/beamlinks.h"
#include "platform/base/handler.h"
#include "platform/base/queue.h"
#include "platform/base/screencursor.h"

class TClientHelper;
class TComputations;
class TExportProgress;
class TFrameBuffer;
class TLogging;
class TLoggingLinks;
class TPassFail;
class TRemote;
class TShellBeamView;
class TAppWindows;
class TShellFrameWindow;
class TShellPanZoom;
class TShellView;
class TShellLoggingLinks;
class TStatusBarModel;

inline constexpr uint32_t CC_CONFIG_LOCKOUT = 0x1490;
inline constexpr uint32_t CM_FACTORY_TEST = 10710;
inline constexpr uint32_t CM_PASSWORD = 10109;
// Client commands the main frame forwards (start, stop, Veltrim).
using dra::client::CC_CLIENT_START;
using dra::client::CC_CLIENT_STOP;
using dra::client::CC_CLIENT_VELTRIM;

class DRAPCMDIClient : public dra::EventHandler, public TCaptureLinks, public dra::views::TBeamViewLinks {
 public:
  DRA_RESPONSE_TABLE_DECL;

  DRAPCMDIClient();
  ~DRAPCMDIClient() override;

  // Builds the object graph: configuration object (loads the start-up configuration and
  // makes the camera object through the installed factory; may throw TProgramExit), frame
  // store, computations, pass/fail, capture object; binds the status bar and posts
  // CC_INIT_DONE to itself. mainWindow: the main frame window's handle.
  void Init(TStatusBarModel* statusBar, const char* exePath, dra::Handle mainWindow);

  // ---- Windows ---------------------------------------------------------------------------
  void SetFrameWindow(TShellFrameWindow* frame) { Frame = frame; }
  // The active beam view; also registered with the configuration object.
  void SetBeamView(TShellBeamView* view);
  void SetResultsWindow(TShellView* w) { Results = w; }
  void SetHistWindow(TShellView* w) { HistWin = w; }
  void SetPanZoom(TShellPanZoom* w);
  void SetTiltRotate(TShellView* w) { TiltRotate = w; }
  // The application object's windows: a change of the display settings' 2D/3D choice makes the
  // beam view of the other kind there (BeamNew).
  void SetAppWindows(TAppWindows* windows) { AppWindows = windows; }
  // The logging object: Init makes the program's own; tests may route to another receiver.
  void SetLogging(dra::EventHandler* logging) { Logging = logging; }
  // The progress window of File > Export Image and Save FROG (TExportImage in the program;
  // without a factory an export runs without one and replaces no existing file).
  using ExportWindowFactory = std::function<std::unique_ptr<TExportProgress>()>;
  void SetExportWindowFactory(ExportWindowFactory factory) { ExportWindow = std::move(factory); }
  bool HasExportWindowFactory() const { return static_cast<bool>(ExportWindow); }
  // The client-protocol helper (owned by the application object; it outlives the client).
  void SetClientHelper(TClientHelper* helper) { Clients = helper; }
  TClientHelper* GetClientHelper() const { return Clients; }
  TShellBeamView* GetBeamView() const { return Beam; }
  TStatusBarModel* GetStatusBar() const { return StatusBar; }

  TConfig* GetConfig() const;
  TRemote* GetRemote() const { return Config.get(); }
  TFrameBuffer* GetFrameBuffer() const { return FrameBuffer.get(); }
  TCapture* GetCapture() const { return Capture.get(); }
  TComputations* GetComputations() const { return Computations.get(); }
  TPassFail* GetPassFail() const { return PassFailObj.get(); }
  TLogging* GetLoggingObj() const { return LoggingObj.get(); }
  bool InitDone() const { return initDone; }
  // A run is on (TConfig::RunOn: a live one, or a run on the capture object, Veltrim or gain
  // generation). The run item asks for a stop (CM_RUN_STOP_ASKED) while it is.
  bool RunOn() const;
  // Handlers the client runs that may reach the capture object or the beam view, counted while
  // they run (nested ones too); 0 when none is on the stack.
  int HandlersRunning() const { return HandlerDepth; }
  // The remote library's settle gate: runs `complete` (a controller's completion, its `D`) once
  // no work of the controller `cause` (0: nobody's) is left undone (UnfinishedWorkOf), at once
  // when none is. Its command is done only once the work it caused has run (`D` means applied);
  // it never waits for what others caused, nor for a run as such.
  void RunAfterOwnWork(uint64_t cause, std::function<void()> complete);
  // Settings notices: they may free, replace or reallocate what a running handler uses.
  static bool WaitsForRunningHandlers(uint32_t notice);
  // Settings notices of the records a Veltrim or gain run holds (aperture, camera, capture and
  // its tool bar, computations, logging): they wait for the run's end. The others (colours,
  // display, misc, pass/fail) change nothing the run uses and are passed on in its pump.
  static bool HeldByRun(uint32_t notice);
  // Settings notices waiting for running handlers (for tests and the architecture notes).
  std::size_t NoticesWaiting() const;
  // A box or dialog a person ends is a pump (dra::PersonsPump). Work handled directly in one that
  // a settings dialog opened from a command (NothingHeldBeneath: nothing beneath holds what a
  // change frees or replaces) runs as at the outermost level; under one that a handler holding
  // such things opened (a frame's fit, a print), the work would wait for the person: a
  // controller's line that asks for it is refused at once instead (TRemote's person gate). This
  // names that box or dialog ("a message box \"Pass/Fail TTL Output\""); empty when none.
  // `evenFree`: any box or dialog open, a settings dialog too (what a Veltrim or gain run must
  // not start under: the dialog's OK would write the settings the run holds).
  std::string WaitsForPerson(bool evenFree = false) const;
  // ---- Boxes and dialogs a person answers ---------------------------------------------------
  // One rule: no person's pump opens beneath the program's own counted work.
  // The hub's box gate (TConfig::SetBoxGate), installed by Init: a box of the program's work that
  // only informs (OK alone), raised while a counted handler is on the stack, is taken instead of
  // shown there (its caller is answered IDOK): it waits as the work of its origin (Wait) and is
  // shown from the top of the queue (kShowWaitingBox) once the outermost handler has returned,
  // or the handler directly at a free floor (a free box's or dialog's pump), after the work that
  // waited before it; never in a Veltrim or gain run's pump (it waits for the run's end, so that
  // no step of the run waits for the person; no controller's command waits for it); shown by a
  // handler that holds nothing (NothingHeldBeneath), it is free. Not taken: a question (its
  // answer is used), a Veltrim or gain run's own box raised by the run's handler at its floor, a
  // box the code of an open box or dialog raises (a settings dialog's check), and one whose text
  // and caption a box taken and not yet closed already has (said once).
  bool TakeWorkBox(const TConfig::WorkBox& box);
  // The boxes taken and not yet closed (waiting, or open now).
  std::size_t BoxesTaken() const { return TakenBoxes.size(); }
  // A person's pump (a dialog or box a person asked for, the exit question; `desktop`: the
  // person's, else a controller's command) would open beneath the program's counted work: in a
  // pump under a counted handler other than directly at a run's floor, or while work waits
  // beneath the handler (MustWait for work no run holds); a person's also while a controller's
  // work is still on its way in the queue (its line would then wait beneath it).
  bool PersonsPumpWaits(bool desktop) const;
  // A command (WM_COMMAND from the menu, a tool bar, a window, or posted for a controller) that
  // finds PersonsPumpWaits is posted again as the work of its origin once the handlers it waits
  // for have returned (PostAgainLater), and is then carried out or waits again: true when it
  // waits. The run's own commands act at once wherever they land (ActsAtOnce).
  bool CommandWaits(const dra::Msg& m, bool desktop);
  // Start!, Stop!, the run toggle and a stop asked (a person can always stop a run), Veltrim,
  // gain generation and the Factory test (the capture routing holds them back itself,
  // RunCapture), and Exit (the close: CanClose decides).
  static bool ActsAtOnce(uint32_t command);
  // The gate every box and dialog a person answers passes (dra::SetModalGate): in a Veltrim or
  // gain run's pump, one the person's click, key, control or command asked for (the innermost
  // such message being handled above the run's floor) stays shut, answered as cancelled, and
  // that message is handed again to the window that got it once the run is over (AskAfterRun).
  // Open at once: the run's own boxes (at its floor), the Stop! and exit questions (asked by a
  // command that acts at once), a controller's question on screen (no person's message).
  bool WindowWaitsForRun();
  static bool PersonsRequest(const dra::Msg& m);
  // Hands `m` again after the run's end (a command to the client or main window as the person's
  // command, posted again; anything else posted to its window as it came): false when the same
  // request (window, message, wParam) already waits, which then stands for it.
  bool AskAfterRun(const dra::Msg& m);
  static constexpr uint32_t kShowWaitingBox = dra::WM_USER + 0x3C3;

  // A command that replaces frames from a file (File > Load, Restore Config, Load Gain): true
  // when it must wait (MustWait, as work a run holds: its file's camera may need the frames
  // reallocated first); it is then posted again as the work of its origin once the handlers it
  // waits for have returned (PostAgainLater), and refused or run as at any other time.
  bool RequestWaits(uint32_t command);

  // ---- Routing ---------------------------------------------------------------------------
  // The one entry of everything the client's handle receives: counted, and run as the work its
  // mark names (a posted message), else as the work around it.
  int64_t WindowProc(const dra::Msg& m) override;
  // The main window's messages (menu commands, client programs' requests): counted like the
  // client's own, as the work of the person at the desktop. `m` is the message as the main
  // window got it: a command waits as CommandWaits says.
  int64_t RunFrameHandler(const dra::Msg& m, const std::function<int64_t()>& handler);
  // A run command (its number: CM_RUN_*, CM_VELTRIM, CM_GENERATE_GAIN*, CM_FACTORY_TEST,
  // CM_RUN_STOP_ASKED) or a capture message by number.
  int64_t CcCapture(uint64_t wParam, int64_t lParam);
  // Capture messages and client commands as messages: what runs is the message's number, never
  // the low half of a wParam another program chose.
  int64_t CcCaptureMessage(const dra::Msg& m);
  void CmCapture(uint32_t id);
  // The capture object's announcement of the run state it took (CC_RUN_STATE): the frame window
  // and the logging object hear the plain start or stop number; the capture object never does.
  int64_t CcRunState(uint64_t, int64_t running);
  int64_t CcUpdateConfig(uint64_t wParam, int64_t lParam);
  int64_t SetActiveBeam(uint64_t wParam, int64_t lParam);
  int64_t EvTimer(uint64_t id, int64_t);
  // WM_SIZE of the MDI area (sent on by TMdiArea): the application object's windows follow the
  // new size (TAppWindows::AreaSized), at once unless it must wait (MustWait, as work no run
  // holds), else once the handlers it waits for have returned (moved children make their
  // pictures anew). A maximised child fills the area by itself.
  int64_t EvSize(uint64_t sizeType, int64_t size);
  // Remote-control messages (0x2401, 0x2501-0x261B): to the configuration object only.
  int64_t CcRemote(const dra::Msg& m);

  // ---- Menu commands and enablers (commands.cpp) ------------------------------------------
  // File. Load, Save As, Save FROG, Export Image and Logging run their dialogs through the
  // hub's dialog table (TConfig::GetSettingsDialogs, resource ids 21000, 21200, 11500, 21400,
  // 20000) and then load, save or export. Print (10020) prints the frames of the print
  // settings (each valid frame once, numbers wrapping past the ring's end, the print dialog
  // for the first only) through dra::StartPrint and posts CC_PRINT_DONE; Print... (10022)
  // runs the print dialog (22200) first; Print Setup (10021) opens the printer's set-up.
  // Without a printer both say "No default printer is defined."
  void CmFileOpen();
  void CmFileSaveAs();
  void CmFileSaveFROG();
  void CmFileExportImage();
  void CmFileSaveConfig();
  void CmFileRestoreConfig();
  void CmFileSaveConfigOnExit();
  void CmFileSetReference();
  void CmFileLogging();
  void CmFileLoadGain();
  void CmFileSaveGainAs();
  void CmFilePrint();
  void CmFilePrintDlg();
  void CmFilePrinterSetup();
  // Options and Pass/Fail: the settings dialogs through the configuration object, Password,
  // Launch Beam Stability, Create Palette.
  void CmOptions(uint32_t id);
  // Shows or hides a tool bar (10120 aperture, 10121 capture, 10122 display) in the misc settings.
  void CmOptionsShowToolbar(uint32_t id);
  // Factory items 10701-10707.
  void CmFactory(uint32_t id);
  void CeFile(dra::CommandEnabler& ce);
  void CeOptions(dra::CommandEnabler& ce);
  void CeFactory(dra::CommandEnabler& ce);
  void CeMainMenu(dra::CommandEnabler& ce);
  // Shows the Factory menu, or hides it and clears the misc VxDError and PanZoom (Password,
  // Ctrl+F).
  void ToggleFactoryMenu();

  // ---- Closing -----------------------------------------------------------------------------
  // Agrees when no run is on; otherwise asks whether to exit and refuses the close either
  // way; on OK every later idle pass asks for stop and a close of the main window.
  // A close asked while the calibration's stop question is on its way or shown waits for the
  // answer and is then carried out: the run stopped, the program ends once it has; the run going
  // on, the close is asked as any close during a run.
  bool CanClose();
  // The window system's close of the main window while a box blocks it: remembered as above
  // while the box is the stop question; under any other box it is dropped, as a window a modal
  // box blocks drops it.
  void CloseAskedUnderBox();
  // The idle work of the client (the deferred close). Returns false (no more idle wanted).
  bool IdleAction(long count);
  bool ClosePending() const { return doClose; }
  // The person chose the run item as a stop (posted as CM_RUN_STOP_ASKED), and that stop has been
  // served (its question answered, if it asked one).
  void StopAskedByPerson() { ++PersonsStops; }
  void PersonsStopServed();

  // Tears the graph down in the order the program needs (timers first, the configuration
  // object last); also done by the destructor.
  void Shutdown();

  // The run the command line asks for (--start): asked for before the windows are made, started
  // by the loop (kStartAskedRun, posted by StartAskedRunWhenLoopRuns), unless a start, stop or
  // toggle is served before it. Another program's send is served ahead of what waits in the
  // queue (and by any pump while the windows are made), so a client's stop that comes as soon as
  // the window can be found would otherwise be overtaken by this earlier start, and the close
  // after it would ask whether to exit a run.
  void AskRunAtStart() { startAsked = true; }
  void StartAskedRunWhenLoopRuns();
  static constexpr uint32_t kStartAskedRun = dra::WM_USER + 0x3C2;

  // ---- TCaptureLinks ------------------------------------------------------------------------
  bool MainIconic() override;
  bool BeamIconic() override;
  bool ResultsIconic() override;
  bool HistIconic() override;
  void ShowResultsWindow(int showCommand) override;
  void BeamUpdateConfig(int frame, bool bitmapValid) override;
  void BeamShowFrame(int frame) override;
  void PanZoomUpdateConfig(int frame) override;
  void UpdateVSync(long state) override;
  void UpdateDebug(const std::string& text) override;
  void SetCountDown(int n, int kind) override;
  int LoggingFramesLeft() override;
  void UpdateCaptureRate(int framesBetween, double rate) override;
  void EnableMenuCommand(uint32_t id, bool enabled) override;
  void SetMenuText(uint32_t id, const std::string& text) override;
  void EnableMenuBar(bool enabled) override;
  void DrawMenuBar() override;
  void SetWaitCursor(bool wait) override;
  // The gain generation's progress window, made through the hub's progress-window factory.
  void OpenGainStatus(const std::string& title) override;
  void SetGainStatus(int percent) override;
  void CloseGainStatus() override;
  void NotifyRunState(bool running) override;
  // The capture object's own handle (the replay's pacing timer): counted like the handlers the
  // client routes.
  int64_t RunOwnHandler(const std::function<int64_t()>& handler) override;
  // TBeamViewLinks: the beam view's own handlers (those its window runs), counted too. The
  // window is still on the stack when one returns, so the work that waited for it is run from
  // the top of the queue (kRunWaitingWork).
  int64_t RunViewHandler(const std::function<int64_t()>& handler) override;
  // TBeamViewLinks: the results and the histogram take the view's colours again.
  void PaletteFileChanged() override;
  // Posted to the client when work waits and no counted handler on the stack will run it.
  static constexpr uint32_t kRunWaitingWork = dra::WM_USER + 0x3C0;
  // Posted behind a controller's work still on its way in the message queue: its command is
  // asked again whether it is done (RunAfterOwnWork).
  static constexpr uint32_t kSettleAgain = dra::WM_USER + 0x3C1;

 private:
  // Runs `handler` counted (HandlerScope) as the work of `origin` (none: as the work around it).
  // (A template, defined in drapcmdc.cpp: the dispatch of every message makes no std::function.)
  template <typename Handler>
  int64_t RunCounted(std::optional<TRemote::Origin> origin, bool swapOnReturn, Handler&& handler);
  // Makes an origin current for its lifetime (nothing without the configuration object, or
  // once it is gone).
  class OriginScope {
   public:
    OriginScope(DRAPCMDIClient& client, std::optional<TRemote::Origin> origin);
    ~OriginScope();
    OriginScope(const OriginScope&) = delete;
    OriginScope& operator=(const OriginScope&) = delete;

   private:
    DRAPCMDIClient& Client;
    TRemote* Remote = nullptr;
    TRemote::Entered Entered;
  };
  // Counts one handler that may reach the capture object or the beam view; when the outermost
  // one returns, the work that waited is done (RunDeferred), and when one directly above a run's
  // floor returns, the work the run does not hold.
  class HandlerScope {
   public:
    // swapOnReturn false: the outermost scope posts kRunWaitingWork instead of swapping (a
    // handler whose caller goes on using the object after it returns).
    explicit HandlerScope(DRAPCMDIClient& client, bool swapOnReturn = true);
    ~HandlerScope();
    HandlerScope(const HandlerScope&) = delete;
    HandlerScope& operator=(const HandlerScope&) = delete;

   private:
    DRAPCMDIClient& Client;
    bool SwapOnReturn;
    const dra::CountedHandler Counted;  // what a NothingHeldBeneath is judged by
  };
  // kRunWaitingWork: runs the work waiting (as the outermost scope does when it returns).
  int64_t EvRunWaitingWork(uint64_t, int64_t);
  // kStartAskedRun: the command line's run, when no run command came before it.
  int64_t EvStartAskedRun(uint64_t, int64_t);
  // Posts kRunWaitingWork once: what waits is run from the top of the queue.
  void PostWaitingWork();
  // kSettleAgain: the oldest completion behind posts asked again (CompletionsBehindPosts).
  int64_t EvSettleAgain(uint64_t, int64_t);
  // Where work of the controller `cause` not yet done stands: waiting here (a swap its notice
  // asked for, a queued item of its cause; the completion queues behind it), or posted as its
  // work and still in the message queue (CompletionWaitsFor: the completion is asked again from
  // behind it), or nowhere (none, or nobody's cause).
  // kLater: its work goes on on another thread (a data file's walk ahead of an append) and posts
  // its end (TRemote::LaterWorkOf): the completion is asked again once that end has been handled.
  enum class Unfinished { kNone, kWaiting, kPosted, kLater };
  Unfinished UnfinishedWorkOf(uint64_t cause) const;
  // The posted messages that are work a completion waits for: settings notices (its change is
  // applied when they are passed on) and commands (a request posted again).
  static bool CompletionWaitsFor(uint32_t message);
  // A request that must wait (`m` as it arrived, a command when its message is WM_COMMAND):
  // posted again once the handlers it waits for have returned, marked as the work of the
  // origin it came with (cause and route), and then refused or run as at any other time. A
  // request of the same number waiting as the work of the same origin stands for it (`standIn`
  // false: none does). Sent to the main window (`m.hwnd`), it goes back there, unmarked (the main
  // window runs everything as the person's). `heldByRun` as for Deferred::Item.
  void PostAgainLater(const dra::Msg& m, bool standIn = true, bool heldByRun = true);
  // The one rule of what waits. Work that touches what a run holds (`heldByRun`: a settings
  // notice of a held record, a swap of the capture object, a Veltrim request, a request that
  // replaces frames) waits inside a pump under any counted handler; other work (display, misc
  // and pass/fail notices, a 2D/3D swap, a layout, a completion) only under handlers other than
  // a run waiting in its pump (AtRunFloor). Either waits behind work of its kind already
  // waiting, so that it keeps its order.
  bool MustWait(bool heldByRun) const;
  // True inside a pump (a nested pass of the loop, a box or dialog, a send that waits) under a
  // counted handler (MustWait's test, and where a run's floor may be set).
  bool InPumpUnderHandler() const;
  // True while the handler running now is the only counted one above a Veltrim or gain run (or
  // above a box shown directly at the run's floor by a handler that holds nothing: RunFloorNow).
  bool AtRunFloor() const { return RunFloor > 0 && HandlerDepth == RunFloorNow() + 1; }
  // The handler depth of the run's floor as it stands: the run's, or, while the innermost box or
  // dialog open was opened directly at the run's floor by a handler that holds nothing, that
  // handler's (work in it runs as in the run's pump).
  int RunFloorNow() const {
    return !PersonsPumps.empty() && PersonsPumps.back().overRun ? PersonsPumps.back().handlerDepth : RunFloor;
  }
  // True while the handler running now is the only counted one in a box or dialog whose opener
  // holds nothing (a free person's pump): there it runs as at the outermost level.
  bool AtPersonsFloor() const { return InFreePersonsPump(1); }
  // True while `above` counted handlers run above those that opened the innermost box or dialog
  // open, when its opener holds nothing (0: its loop itself is running).
  bool InFreePersonsPump(int above) const {
    return !PersonsPumps.empty() && PersonsPumps.back().free && HandlerDepth == PersonsPumps.back().handlerDepth + above;
  }
  // The watcher of the boxes and dialogs that open and close on the client's thread.
  void PersonsPumpChanged(bool open, const dra::PersonsPumpInfo& info);
  // Runs the run command or capture message `n`; the frame window and the logging object get
  // `wParam` (the number as the client received it).
  int64_t RunCapture(uint32_t n, uint64_t wParam, int64_t lParam);

  enum class CaptureKind { kLive, kReplay, kVeltrim };
  // Replaces the capture object, carrying over its current frame and video-input flag.
  void ReplaceCapture(CaptureKind kind);
  // The kind the capture object has, or will have once the swap waiting for it is made.
  CaptureKind PlannedCaptureKind() const;
  // Asks for the capture object of `kind`, as the work of the current origin (RunDeferred).
  void AskForCapture(CaptureKind kind);
  // The same for the beam view of the other kind (2D true, 3D false).
  void AskForBeam(bool beam2D);
  // Makes the swaps (capture object, beam view), then passes on the notices, posts the requests
  // again and runs the work that waited for the outermost handler to return, in the order they
  // came; repeats while doing so asked for more. `duringRun`: from a run's pump, only the work
  // the run does not hold (in order; an item never overtakes held work of its own cause).
  void RunDeferred(bool duringRun = false);
  // Passes a notice on to the receivers in their order, then the client's own reaction.
  void PassOnNotice(uint32_t n, uint64_t wParam, int64_t lParam);
  // Start! refused: no camera of its own, every one taken by other instances, nothing to replay.
  bool NoCameraToStart();
  void MakeCapture(CaptureKind kind, int currentFrame, bool videoInput);
  // Passes a message to `h` when its table has it.
  static void Dispatch(dra::EventHandler* h, uint32_t message, uint64_t wParam, int64_t lParam);
  // Capture messages and run commands: as a message when `h` has an entry for it, else as a
  // command.
  static void DispatchMessageOrCommand(dra::EventHandler* h, uint32_t n, uint64_t wParam, int64_t lParam);
  void AfterNotice(uint32_t message, int64_t lParam);
  // The Password answer (lower-cased): Factory menu, lock-out, or nothing.
  void PasswordEntered(const std::string& answer);
  // Runs a File dialog by resource id through the hub's dialog table; IDOK, or anything else.
  int RunFileDialog(int resourceId);
  // Prints the current frame `frame` as one job titled "Frame %d"; false when it failed or
  // was cancelled.
  bool PrintFrame(int frame, bool prompt);
  // Starts a program of the program folder; tells the user when it cannot.
  void LaunchFromProgramFolder(const std::string& relative, const std::vector<std::string>& args, const char* what);

  // Engine objects (deleted in the order Shutdown gives).
  std::unique_ptr<TRemote> Config;
  std::unique_ptr<TFrameBuffer> FrameBuffer;
  std::unique_ptr<dra::EventHandler> FrameBufferNotices;
  std::unique_ptr<TComputations> Computations;
  std::unique_ptr<TShellLoggingLinks> LoggingLinks;  // outlives the logging object
  std::unique_ptr<TLogging> LoggingObj;
  ExportWindowFactory ExportWindow;
  std::unique_ptr<TPassFail> PassFailObj;
  std::unique_ptr<TCapture> Capture;
  std::unique_ptr<TCaptureDeviceLink> Device;
  TCaptureDeviceLink* DeviceLink = nullptr;
  std::unique_ptr<IStatusOp> GainStatus;
  dra::EventHandler* Logging = nullptr;
  TClientHelper* Clients = nullptr;

  // Windows.
  TStatusBarModel* StatusBar = nullptr;
  TShellFrameWindow* Frame = nullptr;
  TShellBeamView* Beam = nullptr;
  TShellView* Results = nullptr;
  TShellView* HistWin = nullptr;
  TShellPanZoom* PanZoom = nullptr;
  TShellView* TiltRotate = nullptr;
  TAppWindows* AppWindows = nullptr;
  dra::Handle MainWindow = 0;

  // Copies of the settings, to notice what changed.
  DRACameraStruct Camera{};
  DRACameraSpecialStruct CameraSpecial{};
  DRACaptureStruct CaptureS{};
  DRADisplayStruct Display{};

  // The boxes and dialogs open now, innermost last: the handler depth they were opened at and
  // whether their opener holds nothing (free; set only when no pump of a holding handler lies
  // under it, or only the opener's own handler, directly in a free one). `overRun`: its opener
  // holds nothing and runs directly at a run's floor (work in it runs as at that floor).
  // `follows`: it shows what is in force and writes only what the person changed (a settings
  // dialog, a box that informs): a controller's line is taken under it as where it is free.
  // Otherwise (a file dialog, a dialog's own question) lines are refused while it is open, and
  // the work taken in before it opened is done in it where it is free.
  struct PersonsPumpOpen {
    int handlerDepth = 0;
    bool free = false;
    bool overRun = false;
    bool follows = false;
    std::string what, caption;
  };
  // Boxes the gate took (TakeWorkBox), until closed: waiting (a Wait item posts kShowWaitingBox
  // with its id), or open.
  struct TakenBox {
    uint64_t id = 0;
    TConfig::WorkBox box;
    TRemote::Origin origin;  // whose work raised it
    bool open = false;
  };
  std::vector<TakenBox> TakenBoxes;
  uint64_t NextBoxId = 1;
  const std::thread::id OwnThread = std::this_thread::get_id();  // the thread the client runs on
  dra::ModalGate OuterModalGate;
  // The person's requests that wait for the run's end (AskAfterRun), until it ends.
  std::vector<dra::Msg> WindowsAfterRun;
  // Queues the taken box `id` to be shown once the handlers it waits for have returned.
  void ShowTakenBoxLater(uint64_t id, TRemote::Origin origin);
  // kShowWaitingBox: shows the taken box lParam, unless a person's pump must wait here (then later
  // again).
  int64_t EvShowWaitingBox(uint64_t, int64_t id);
  // A box of the program's work would open beneath a counted handler (TakeWorkBox's test).
  bool BoxBeneathCountedWork() const;
  std::vector<PersonsPumpOpen> PersonsPumps;
  dra::PersonsPumpWatcher OuterPersonsWatcher;  // the thread's watcher before this client's

  // Handlers running (HandlerScope) and the work that waits for them (Waiting).
  int HandlerDepth = 0;
  int OutermostDispatch = 0;  // the dispatch depth the outermost handler runs at
  // The run on the capture object (Veltrim, gain generation) while its handler is on the stack:
  // the handler depth it runs at (0: none). What is handled directly in its pump (one counted
  // handler above it) may make the changes the run does not hold (HeldByRun).
  int RunFloor = 0;
  int RunFloorDispatch = 0;  // the dispatch depth the run's handler runs at (its pump is deeper)
  bool WaitingWorkPosted = false;  // kRunWaitingWork is on its way
  // Controllers' completions asked again from behind their posted work (kSettleAgain), with
  // their cause, oldest first.
  std::deque<std::pair<uint64_t, std::function<void()>>> CompletionsBehindPosts;
  // Those waiting for work on another thread (Unfinished::kLater), asked again at each walk's end.
  std::deque<std::pair<uint64_t, std::function<void()>>> CompletionsBehindLater;
  // Walks of data files ahead of appends under way (the busy cursor and the status bar's words
  // while there are any), and the cursor before them.
  int WalksOn = 0;
  dra::ScreenCursor CursorBeforeWalks = dra::ScreenCursor::Default;
  void WalkBegun(const std::string& path, long whose);
  // CC_LOG_WRITTEN: what the logs' writer made is taken (a failure switches its log off and is
  // told to whoever the log and the run were).
  int64_t CcLogWritten(uint64_t, int64_t);
  // CC_DATA_FILE_WALKED: the append that waited for the walk (lParam: WalkNotice, whose walk and
  // its number) is made, as the work that asked for it, then the completions that waited for it
  // are asked again.
  int64_t CcDataFileWalked(uint64_t, int64_t whose);
  // The completions that waited for work on another thread are asked again.
  void AskLaterCompletionsAgain();

  // ---- Settings the registry store writes on its own thread ----------------------------------
  // Each origin whose registry changes are not written yet has one token: a later mark
  // (MarkedLater of CC_SETTINGS_WRITTEN), so a controller's completion waits for the write of
  // the settings its line changed. The store's thread tells each token's end once
  // (CC_SETTINGS_WRITTEN, lParam the number of its entry in `done`), and the handler, as the work
  // of that origin, tells a failure to it: a status for a controller, a box for the person.
  struct SettingsWrites {
    struct Done {
      uint64_t token = 0;
      int err = 0;
      std::string lines;
    };
    std::mutex mu;
    std::vector<std::pair<TRemote::Origin, uint64_t>> open;  // tokens the store has not told yet
    std::map<int64_t, Done> done;                            // told, not yet handled
    int64_t lastDone = 0;
  };
  std::shared_ptr<SettingsWrites> Settings = std::make_shared<SettingsWrites>();
  // A controller's completion waits for its settings' write this long at most; then its D comes
  // (standard error says so) and a failure of the write is still told to it later.
  static constexpr std::chrono::milliseconds kSettingsWaitMost{2000};
  struct AwaitedWrite {
    uint64_t token = 0;
    TRemote::Origin origin;
    std::chrono::steady_clock::time_point since;
  };
  std::vector<AwaitedWrite> AwaitedWrites;  // GUI thread only
  std::thread::id GuiThread = std::this_thread::get_id();
  std::string SettingsFailureShown;  // the failure the person was last shown (none since a write went well)
  // The store's Whose for the change being made now (with the store's lock held).
  uint64_t SettingsMaker();
  int64_t CcSettingsWritten(uint64_t, int64_t done);
  // Awaited writes older than kSettingsWaitMost (all with `all`) no longer hold their completions.
  void ReleaseSlowSettingsWrites(bool all);
  // The load that waited for walk `number` fills frames: at once where nothing up the stack holds
  // them, else once the handlers that do have returned (MustWait, as work a run holds); refused
  // at once, for a controller, where a box or dialog that holds is open (a person would end it).
  void LoadWhenWalked(long number);
  // A box or dialog that holds has opened: the controllers' work waiting beneath it that can be
  // refused is (Deferred::Item::refuse).
  void RefuseWaitingUnder(const std::string& person);
  // The innermost box or dialog open that `what` cannot pass, named as WaitsForPerson names it:
  // kWork, one whose opener holds what work changes (work waits for its person there); kLines, one
  // under which a controller's line is refused (as kWork, and also one whose answer orders work on
  // what the person saw: a File dialog, a file dialog, a dialog's own question);
  // kAny, any (but a Veltrim or gain run's own box). Empty when none.
  enum class Beneath { kWork, kLines, kAny };
  std::string PersonsPumpNamed(Beneath what) const;
  // Everything that waits carries the origin of the work that asked for it, and runs as that
  // work: what it raises goes there, and a controller's command is done only after it.
  struct Deferred {
    std::optional<CaptureKind> capture;
    TRemote::Origin captureOrigin;
    std::optional<bool> beam2D;  // the beam view kind asked for: true 2D
    TRemote::Origin beamOrigin;
    // Settings notices, requests to be posted again, layouts and controllers' completions
    // (RunAfterOwnWork), in arrival order.
    struct Item {
      std::function<void()> run;
      bool notice = false;
      // The number of a request posted again (its message or command) or of a layout (WM_SIZE):
      // one of that number and origin waiting stands for a later one. 0: no stand-in.
      uint32_t request = 0;
      TRemote::Origin origin{0, TRemote::kDesktop};  // whose work it is (run as that work)
      bool heldByRun = true;  // it changes what a Veltrim or gain run holds: waits for its end
      // Work a controller took in that can still be refused with nothing of it done (a load
      // whose data file has been walked): when a box or dialog that holds opens over it, it is
      // refused at once (its text names what is open) instead of waiting for the person.
      std::function<void(const std::string& person)> refuse = nullptr;
    };
    std::deque<Item> queue;
    bool Any() const { return capture || beam2D || !queue.empty(); }
    // Work a run's pump may do: a 2D/3D swap, an item the run does not hold that no held work
    // of its own cause is ahead of (queue.end(): none).
    std::deque<Item>::iterator NextDuringRun();
    bool AnyDuringRun() { return beam2D || NextDuringRun() != queue.end(); }
  } Waiting;
  // Queues work to run once the handlers it waits for have returned (MustWait): the outermost,
  // or for work a run does not hold the handler above the run's floor (dropped when it is a
  // request whose number already waits as the work of the same origin).
  void Wait(Deferred::Item item);

  bool initDone = false;
  bool startAsked = false;  // the command line's run waits for the loop (StartAskedRunWhenLoopRuns)
  bool waitIdle = false;
  bool doClose = false;
  // The person's stops on their way to the run; a close asked meanwhile waits for them.
  int PersonsStops = 0;
  bool CloseAfterStop = false;
  bool StopQuestionPending() const;
  void CloseAfterStopQuestion();
};
