// The capture object: the measurement loop of DRA-USB on the GUI thread.
//
// TCapture starts and stops runs in the capture method of the settings, takes every capture
// buffer that the capture thread hands over (CC_QUEUE_CAPTURE), turns it into the next frame
// of the frame store (header, processing), starts the computations, logging and display of
// that frame and collects four completion notices for it. Only when all four are in does the
// device get its credit back and the next queued buffer is taken; at most two capture
// buffers are in flight.
//
// Completion bits of the frame in work:
//   1 CC_DISPLAY_DONE    the beam view painted the frame (or nothing is painted)
//   2 CC_DATA_LOGGED     data/export logging done (or off)
//   4 CC_RESULTS_DONE    results and histogram windows show the results (or none shown)
//   8 CC_RESULTS_LOGGED  results logging done (or nothing computed)
//
// TCapture is also the capture-mode interface: the Veltrim calibration (autocal.h) and the
// post-process replay (pcapture.h) derive from it. Exactly one capture object exists at a time.
//
// Everything that lives in the window layers (window states, the beam view, the status bar's
// count-down and rate fields, the main menu, the gain progress window) is reached through
// TCaptureLinks; the camera's extras beyond TVxDCall through TCaptureDeviceLink.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "app/engine/settings/notices.h"
#include "app/engine/settings/records.h"
#include "app/engine/settings/usersettings.h"
#include "platform/base/handler.h"

class TComputations;
class TConfig;
class TFrameBuffer;
class TProcess;
class TStatusBarState;
class TVxDCall;

// ---- Messages of the capture family (posted to the MDI client, wParam = number) --------------
inline constexpr uint32_t CC_DISPLAY_FRAME = 0x1401;
inline constexpr uint32_t CC_LOG_DATA = 0x1420;
inline constexpr uint32_t CC_SELECT_FRAME = 0x2400;
inline constexpr uint32_t CC_CAPTURE_ERROR = 0x3401;
inline constexpr uint32_t CC_QUEUE_CAPTURE = 0x3402;
inline constexpr uint32_t CC_NEW_CAPTURE = 0x3403;
inline constexpr uint32_t CC_CAPTURE_VSYNC = 0x3404;
// The run state the capture object has just taken (lParam 1 running, 0 stopped): the MDI client
// tells the frame window and the logging object, as the plain start or stop number. It is no
// command: it never reaches a capture object, so an announcement that arrives after a later
// start or stop can never turn the run back.
inline constexpr uint32_t CC_RUN_STATE = 0x3405;
inline constexpr uint32_t CC_QUEUED_CAPTURE = 0x3410;
inline constexpr uint32_t CC_BLOCK_DONE = 0x3411;
inline constexpr uint32_t CC_GAIN_DONE = 0x3412;
inline constexpr uint32_t CC_LOGGING_DONE = 0x3413;
inline constexpr uint32_t CC_DATA_LOGGED = 0x3414;
inline constexpr uint32_t CC_RESULTS_LOGGED = 0x3415;
inline constexpr uint32_t CC_POST_PROCESS_END = 0x3416;
inline constexpr uint32_t CC_STATISTICS_DONE = 0x3418;
inline constexpr uint32_t CC_VELTRIM_DONE = 0x3419;

// Commands the capture object handles (10400..10402 are in notices.h).
inline constexpr uint32_t CM_VELTRIM = 10403;
inline constexpr uint32_t CM_AUTO_EXPOSURE = 10404;
inline constexpr uint32_t CM_GENERATE_GAIN = 10010;
inline constexpr uint32_t CM_GENERATE_GAIN_REMOTE = 10011;

// Timer 2 of the MDI client: the slices of a timed run.
inline constexpr uint32_t kCaptureTimerId = 2;
inline constexpr uint32_t kCaptureTimerSliceMs = 60000;
// Timer of the capture object's own handle: pacing of the post-process replay.
inline constexpr uint32_t kPaceTimerId = 4;

// Texts of the start/stop menu item (strings 10450 and 10451).
inline constexpr char kMenuStartText[] = "S&tart!";
inline constexpr char kMenuStopText[] = "S&top!";

// The window layers as the capture object uses them. A program gives the real windows; the
// defaults (TCaptureLinks itself) stand for a program without windows: nothing is iconic
// except the absent beam view and results window, so the capture object reports their
// completion bits itself.
class TCaptureLinks {
 public:
  virtual ~TCaptureLinks() = default;
  // Window states at this moment.
  virtual bool MainIconic() { return false; }
  virtual bool BeamIconic() { return true; }
  virtual bool ResultsIconic() { return true; }
  virtual bool HistIconic() { return true; }
  // Shows the results window with a show command (3 maximised, 5 shown).
  virtual void ShowResultsWindow(int showCommand) {}
  // The beam view shows `frame`; it posts CC_DISPLAY_DONE when painted.
  virtual void BeamUpdateConfig(int frame, bool bitmapValid) {}
  // The beam view and the pan/zoom window show a stored frame (no completion bit).
  virtual void BeamShowFrame(int frame) {}
  virtual void PanZoomUpdateConfig(int frame) {}
  // Status-bar fields beyond the frame number and the processing indicators.
  virtual void UpdateVSync(long state) {}
  virtual void UpdateDebug(const std::string& text) {}
  // n < 0 clears the count-down; kind 1 seconds, 0 frames.
  virtual void SetCountDown(int n, int kind) {}
  virtual void UpdateCaptureRate(int framesBetween, double rate) {}
  // The main menu: one item's state and text, every item of the bar, redraw.
  virtual void EnableMenuCommand(uint32_t id, bool enabled) {}
  virtual void SetMenuText(uint32_t id, const std::string& text) {}
  virtual void EnableMenuBar(bool enabled) {}
  virtual void DrawMenuBar() {}
  // Wait (true) or arrow cursor on the main and results windows.
  virtual void SetWaitCursor(bool wait) {}
  // Frames left in a logging run counted by the logging object.
  virtual int LoggingFramesLeft() { return 0; }
  // The gain-generation progress window.
  virtual void OpenGainStatus(const std::string& title) {}
  virtual void SetGainStatus(int percent) {}
  virtual void CloseGainStatus() {}
  // Run-state notice to the subscribed client program.
  virtual void NotifyRunState(bool running) {}
  // Runs a handler of the capture object reached through its own handle (the replay's pacing
  // timer) rather than through the owner. The owner that swaps capture objects counts it as
  // running, so that no swap is made under it while it pumps the message loop.
  virtual int64_t RunOwnHandler(const std::function<int64_t()>& handler) { return handler(); }
};

// Camera operations beyond TVxDCall that the capture modes use.
class TCaptureDeviceLink {
 public:
  virtual ~TCaptureDeviceLink() = default;
  virtual void SetBlackLevel(int level) {}
  virtual void BlackLevelRange(int& minimum, int& maximum) {
    minimum = 0;
    maximum = 255;
  }
  virtual double GetCameraRate() { return 0; }
};

class TCapture : public dra::EventHandler {
 public:
  DRA_RESPONSE_TABLE_DECL;

  // client: the MDI client (target of every post); links/device may be null (defaults).
  TCapture(dra::Handle client, TConfig* config, TVxDCall* vxd, TFrameBuffer* frameBuffer,
           TComputations* computations, int currentFrame, bool videoInput, TCaptureLinks* links = nullptr,
           TCaptureDeviceLink* device = nullptr);
  ~TCapture() override;
  // Messages of the object's own handle, run through TCaptureLinks::RunOwnHandler.
  int64_t WindowProc(const dra::Msg& m) override;

  // ---- The capture-mode interface ----------------------------------------------------------
  virtual void MakeNewHeader(int buffer, DRAHeader* header);
  virtual void RunStop(uint32_t id);
  virtual int64_t CcCaptureError(uint64_t message, int64_t code);
  virtual int64_t CcCaptureVSync(uint64_t message, int64_t state);
  virtual int64_t CcDisplayDone(uint64_t notice, int64_t frame);
  virtual int64_t CcNewCapture(uint64_t message, int64_t buffer);
  virtual int64_t CcNewFrame(uint64_t message, int64_t frame);
  virtual int64_t CcQueueCapture(uint64_t message, int64_t buffer);
  // Whether a capture post is this run's to take (see TVxDCall::BufferHandedOver); a mode that
  // posts its own records takes every one.
  virtual bool TakesCapturePost(int64_t buffer);
  virtual int64_t CcUpdateConfig(uint64_t notice, int64_t lParam);
  virtual void CmAutoCalibrate() {}
  virtual void CmAutoExposure() {}
  virtual void CmFileGenerateGain();
  virtual void CmFileGenerateGainRemote();
  virtual void CmRunStop(uint32_t id);
  virtual void CmTest();

  // Gain-frame generation: one frame averaged from 64 captures becomes gain frame -1.
  void CcGenerateGain(bool wantStatus);
  // Demo mode: fills capture buffer `buffer` (1..4) with the pattern named in the registry.
  void FakeFrame(int buffer);
  void EvTimer(uint32_t id);
  void UpdateStatusBar();
  // Pumps the GUI thread's messages, and the window system's events (a click on Stop!), until the
  // run has ended.
  void WaitRunning();
  // Pumps as WaitRunning does for as long as `waiting` says so (asked before and after every
  // pass); returns at once when the loop is asked to quit.
  void PumpWhile(const std::function<bool()>& waiting);

  int GetCurrentFrame() const { return CurrentFrame; }
  bool GetVideoInput() const { return VideoInput; }
  bool IsRunning() const { return isRunning; }
  int GetCompletionBits() const { return SyncRemote; }
  // Seeds the demo patterns' generator (also seeded from the clock at every demo start).
  void SeedDemo(uint32_t seed) { Random.seed(seed); }

  // Group size of the settings: summing x averaging frames, each at least 1.
  static int GroupSize(const DRACaptureStruct& capture);

 protected:
  // Takes new capture settings; a change of the summing/averaging group's flags or counts
  // restarts the group (a group counted with the old size could otherwise end on a divisor the
  // processing no longer has).
  void TakeCaptureSettings(const DRACaptureStruct& c);

  // Turns off the drawn and automatic aperture and every log (the synchronised results log
  // too when `syncLogging`) for a calibration or gain run, which has saved the user's settings
  // before (TConfig::SettingsInForce) and puts them back afterwards.
  void SuspendOutputs(bool syncLogging);

  // Menu handlers of the response table (commands carry no arguments).
  void CmRunToggle() { CmRunStop(10400); }
  void CmRunStart() { CmRunStop(10401); }
  void CmRunStopCmd() { CmRunStop(10402); }
  void CmVeltrim() { CmAutoCalibrate(); }
  void CmExposure() { CmAutoExposure(); }
  void CmGain() { CmFileGenerateGain(); }
  void CmGainRemote() { CmFileGenerateGainRemote(); }
  int64_t EvTimerMsg(uint64_t id);
  // Timer kPaceTimerId of the object's own handle (post-process pacing).
  virtual void OnPaceTimer() {}
  // The run commands also arrive as messages (wParam = id).
  int64_t CcRunMessage(uint64_t id, int64_t);

  void Post(uint32_t message, int64_t lParam);
  // The end notice of the run on now (Run): asked through the run book (TConfig::Runs, runs.h),
  // the one door every kind of run ends by, once the frame in work has passed its tail (handed to
  // the logs): told to whoever started the run alone, once the logs have written what it handed
  // them.
  void PostRunDone(uint32_t message);
  // The same for a run of the capture object's own (Veltrim, gain), numbered at its start, its
  // end marked as the work of the handler it runs in (the run's origin, in force from its start).
  void EndRun(long run, uint32_t message, bool asWorkNow = false);
  // A frame in work (its handler under way): the ends asked meanwhile wait for its tail.
  struct FrameInWork {
    explicit FrameInWork(TCapture& c) : capture(c) { ++capture.FramesInWork; }
    ~FrameInWork();
    TCapture& capture;
  };
  void PostCommand(uint32_t id);
  // Posts CC_RUN_STATE with the state just taken (isRunning).
  void AnnounceRunState();
  // Runs the frame's tail: logging, computing, showing (lParam CurrentFrame).
  void FrameTail(const DRAHeader& header, bool show, bool compute, bool dataLogging, bool beamDisplay,
                 bool makeBitmap);
  void StatusFromHeader(const DRAHeader& header);
  void RestartGroup();
  // Replaces the processing object after a change of bit depth.
  void MakeProcessor(int pixelBits);
  int RandomInt(int n);

  enum class RunPlan { kCounted, kLogTime, kLogCount, kStatTime, kStatCount, kFree };

  dra::Handle Client = 0;
  TStatusBarState* StatusBar = nullptr;
  TConfig* Config = nullptr;
  TVxDCall* VxD = nullptr;
  std::unique_ptr<TProcess> Process;
  TFrameBuffer* FrameBuffer = nullptr;
  TComputations* Computations = nullptr;
  TCaptureLinks* Links = nullptr;
  TCaptureDeviceLink* Device = nullptr;
  DRACameraStruct Camera{};
  DRACaptureStruct Capture{};
  DRAComputationsStruct Comp{};
  DRALoggingStruct Logging{};
  // Who started the run on now, or the last one (TConfig::WorkOwner then: a controller; 0 the
  // desktop).
  uint64_t RunOwner = 0;
  // The run on now, or the last one (TConfig::Runs' number of it).
  long Run = 0;
  int FramesInWork = 0;
  std::vector<std::pair<long, uint32_t>> EndsDue;  // asked while a frame was in work (never asWorkNow)
  int CaptureBufferNumber = 0;
  int BufferUse[2] = {0, 0};
  int SyncRemote = 0;
  int CurrentFrame = 0;
  int CapturesPerFrame = 1;
  bool CaptureFirstFrame = true;
  int NumberFrames = 0;
  int BlockStart = 0;
  int LoggingStopTime = 0;
  uint64_t WindowsStopTime = 0;
  int CaptureInterval = 0;
  bool isRunning = false;
  bool VideoInput = false;
  bool VideoMessage = false;
  bool gainStatusShown = false;  // a gain run shows its progress window (Generate Gain)
  // A gain run is on (from its start until its frame is made), and a stop was asked during it. Its
  // captures may all be in while the run still waits in a box opened in its pump (the person's
  // close asks the exit question there): a stop asked then still counts, and no gain frame is made.
  bool gainRunOn = false;
  bool gainStopAsked = false;
  RunPlan Plan = RunPlan::kFree;
  uint64_t DemoInterval = 0;
  std::mt19937 Random{12345};

 private:
  TCaptureLinks DefaultLinks;
  TCaptureDeviceLink DefaultDevice;
};
