// The configuration hub (TConfig): one per program instance.
//
// It holds the current copy of every settings record and hands out copies; a setter stores a
// record with its derived values, pushes camera-relevant records to the device object and
// posts the record's change notice to the MDI client, which passes it to every interested
// object (the object that made the change refreshes itself from that notice too). It also
// keeps the registry of the main objects, so that objects reach each other through it,
// converts coordinates, keeps the zoom table of the capture geometry, answers frame questions
// by forwarding to the frame store, runs the settings dialogs of the Options and Pass/Fail
// menus, and chooses and restores the configuration at start.
//
// Setters call each other through the virtual operations, so an override (the remote-control
// object) sees every call. The camera, capture and misc records are read by the capture thread
// at every pass: those three are copied and stored under a lock.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <string_view>

#include "app/engine/settings/filecfg.h"
#include "app/engine/frames/framehost.h"
#include "app/engine/settings/notices.h"
#include "app/engine/settings/records.h"
#include "app/engine/settings/usersettings.h"
#include "platform/base/handler.h"
#include "platform/base/message.h"

class TBeamLink;
class TComputations;
class TComputationsHost;
class TFrameBuffer;
class TLogging;
class TMainFrameLink;
class TPassFail;
class TSettingsDialogs;
class TStatusBarState;
class TUnits;
class TRuns;
class TVxDCall;
namespace dra::views {
class THistWin;
class TPanZoom;
class TResults;
}  // namespace dra::views
struct DRAHistStruct;
struct DRAPassFailFlagStruct;
struct DRAResultsStruct;
struct DRAStatisticsStruct;
struct TDblPoint;
struct TDblRect;
template <typename T>
class TFrame;

// The place of `member` in the settings record `Record`, for TConfig::AsChangeOf.
#define DRA_RECORD_FIELD(Record, member) \
  (TConfig::RecordField{offsetof(Record, member), sizeof(Record::member)})

// Thrown by the start-up configuration when the program must end (the user cancelled the
// configuration file choice, or the file dialog failed). The program exits with `code`.
struct TProgramExit {
  int code = 0;
};

class TConfig : public TConfigStore, public IFrameHost, public dra::EventHandler {
 public:
  DRA_RESPONSE_TABLE_DECL;

  // client: the MDI client window (every notice goes there); mainWindow: the main frame
  // window (owner of the dialogs); statusBar: keeps the current frame number; exePath: the
  // program folder. Unless noInit, runs InitConfig (which may throw TProgramExit).
  TConfig(dra::Handle client, dra::Handle mainWindow, TStatusBarState* statusBar, const char* exePath,
          bool noInit = false);
  ~TConfig() override;
  TConfig(const TConfig&) = delete;
  TConfig& operator=(const TConfig&) = delete;

  // While a client program's request is handled, what the hub would show in a box (through
  // either message box) goes to the request's answer instead: no box is shown, the answer is
  // IDOK and the text is kept (ClientMessage). Scopes nest; GUI thread only.
  class TClientCommand {
   public:
    explicit TClientCommand(TConfig* config);
    ~TClientCommand();
    TClientCommand(const TClientCommand&) = delete;
    TClientCommand& operator=(const TClientCommand&) = delete;

   private:
    TConfig* Config;
  };
  bool InClientCommand() const { return ClientCommandDepth > 0; }
  // The last text a client program's request met ("" when none since the outermost began).
  const std::string& ClientMessage() const { return LastClientMessage; }

  // ---- Virtual operations (overridden by the remote-control object) --------------------
  // A message box owned by the MDI client window (flags plus MB_TOPMOST); the button pressed.
  int HalvickMessageBox(const char* text, const char* caption, unsigned flags) override;
  // Whether a box asked now (OwnerlessMessageBox, HalvickMessageBox) asks the person at the
  // desktop: false while a client program's request runs (its message is its answer), and, in
  // the remote-control object, for a controller's work and in remote mode (a status, counted as
  // OK).
  virtual bool BoxAsksPerson() const { return ClientCommandDepth == 0; }
  // Whose work runs now: the remote controller whose command, or work of a command, it is;
  // 0 for nobody's (the person at the desktop, the frame road).
  virtual uint64_t WorkOwner() const { return 0; }
  // A failure of long work (a logging run) that `owners` started (0: the desktop): each
  // controller among them is told with a status of its own, and the person at the desktop as by
  // HalvickMessageBox; with no controller among them it is HalvickMessageBox.
  // With the flags -1 it is news, not a failure: each controller among them hears it as an
  // information status, and nobody else (the status bar says it at the desktop): no box.
  virtual int OwnedMessageBox(const char* text, const char* caption, unsigned flags, const std::vector<uint64_t>& owners) {
    if (flags == static_cast<unsigned>(-1)) return 1;
    return HalvickMessageBox(text, caption, flags);
  }
  int OwnedMessageBox(const char* text, const char* caption, unsigned flags, std::initializer_list<uint64_t> owners) {
    return OwnedMessageBox(text, caption, flags, std::vector<uint64_t>(owners));
  }
  // What the person at the desktop asked for and did not get (a help page no program shows,
  // from F1, context help or the Help menu): said to the person, whatever other work runs
  // meanwhile (a client program's request, a controller's command, whose boxes are theirs): a
  // box owned by the MDI client window through the gate; in remote mode a status, as for the
  // desktop's other work.
  virtual int PersonsMessageBox(const std::string& text, const std::string& caption, unsigned flags) {
    return ShowBox(Client, text, caption, flags | dra::MB_TOPMOST);
  }
  void SetAperture(const DRAApertureStruct& aperture) override;
  virtual void SetApertureWorld(const DRAApertureStruct& aperture);
  // The aperture's limits (ApertureRange in frame pixels, ApertureWorldRange in the user's
  // units) for the capture on view, the pixel scale and the origin; SetAperture applies them.
  void UpdateApertureRanges();
  void SetCamera(const DRACameraStruct& camera, bool sendNow = false, bool force = false) override;
  void SetCameraSpecial(const DRACameraSpecialStruct& special) override;
  void SetCapture(const DRACaptureStruct& capture) override;
  void SetComputations(const DRAComputationsStruct& computations) override;
  void SetDisplay(const DRADisplayStruct& display) override;
  void SetLogging(const DRALoggingStruct& logging) override;
  void SetMisc(const DRAMiscStruct& misc) override;

  // ---- Settings records ----------------------------------------------------------------
  DRAApertureStruct GetAperture() override;
  DRACameraStruct GetCamera() override;
  DRACameraSpecialStruct GetCameraSpecial() override;
  DRACaptureStruct GetCapture() override;
  DRACaptureToolbarStruct GetCaptureToolbar() override;
  void SetCaptureToolbar(const DRACaptureToolbarStruct& toolbar) override;
  DRAComputationsStruct GetComputations() override;
  // Beam energy, frame energy and energy unit, applied through the record form.
  void SetComputations(double energyOfBeam, double energyOfFrame, int energyUnits);
  // The active beam view's display record when there is one, else the hub's copy.
  DRADisplayStruct GetDisplay() override;
  void SetManualOrigin(DRAPoint origin);
  DRADisplayToolbarStruct GetDisplayToolbar() override;
  void SetDisplayToolbar(const DRADisplayToolbarStruct& toolbar) override;
  DRAExportStruct GetExport() override;
  void SetExport(const DRAExportStruct& e) override;
  DRAFROGStruct GetFROG() override;
  void SetFROG(const DRAFROGStruct& f) override;
  DRAPrintStruct GetPrintData() override;
  void SetPrintData(const DRAPrintStruct& p) override;
  DRALoadSaveStruct GetLoadSave() override;
  void SetLoadSave(const DRALoadSaveStruct& l) override;
  DRALoggingStruct GetLogging() override;
  DRAM2Struct GetM2() override;
  void SetM2(const DRAM2Struct& m) override;
  DRAMiscStruct GetMisc() override;
  void SetSticky(int sticky, const char* comment);
  DRAPassFailStruct GetPassFail() override;
  void SetPassFail(const DRAPassFailStruct& p) override;
  // The three records of the capture thread, copied together under the lock.
  void GetCaptureThreadRecords(DRACameraStruct* camera, DRACaptureStruct* capture, DRAMiscStruct* misc);

  // ---- Capture geometry ----------------------------------------------------------------
  void MakeZoomTable(const DRACameraStruct& camera, DRACaptureStruct& capture);
  DRAPoint GetCaptureSize(int zoom);
  int GetResolution(int zoom);
  DRAPoint CenterPanZoom();
  static void CaptureWidthHeight(int hsize, int vsize, int resolution, int& w, int& h);
  // The capture window at `loc` (sensor pixels) with zoom entry `zoom`. The window is where the
  // camera reads: a new location moves the camera's region (its format's offset) there, also
  // during a live run (the capture thread takes it). Refused, with the reason in *refusal and
  // nothing changed, while Veltrim or a gain run holds the settings, when the region does not
  // fit the camera window, or when the camera does not take it. True when taken.
  bool SetPanAndZoom(DRAPoint loc, int zoom, std::string* refusal = nullptr);
  void GetPanAndZoom(DRAPoint& loc, int& zoom, int& count);
  // Re-applies the capture record; the count is not stored.
  void SetMaxNumberFrames(int count) override;
  // Corrects a just-restored capture record against its camera; true when it changed it.
  bool CheckConfig(const DRACameraStruct& camera, const DRACameraSpecialStruct& special,
                   DRACaptureStruct& capture) override;

  // ---- Object registry -------------------------------------------------------------------
  void SetActiveBeam(TBeamLink* beam) { Beam = beam; }
  TBeamLink* GetBeam() { return Beam; }
  void SetFrameBuffer(TFrameBuffer* frameBuffer) { FrameBuffer = frameBuffer; }
  TFrameBuffer* GetFrameBuffer() { return FrameBuffer; }
  void SetComputations(TComputations* compute) { Compute = compute; }
  TComputations* GetCompute() { return Compute; }
  // What the computations object asks of the hub (settings, the frame to compute, pass/fail,
  // posting, message boxes, the nested pump); hand it to the computations' constructor.
  TComputationsHost* GetComputationsHost();
  void SetLoggingObj(TLogging* logging) { LoggingObj = logging; }
  TLogging* GetLoggingObj() { return LoggingObj; }
  void SetPassFail(TPassFail* passFail) { PassFailObj = passFail; }
  TPassFail* GetPassFailObj() { return PassFailObj; }
  // The histogram window, the pan/zoom navigator and the results window (app/views).
  void SetHistWin(dra::views::THistWin* w) { HistWin = w; }
  dra::views::THistWin* GetHistWin() { return HistWin; }
  void SetPanZoom(dra::views::TPanZoom* w) { PanZoom = w; }
  dra::views::TPanZoom* GetPanZoom() { return PanZoom; }
  void SetResultsWin(dra::views::TResults* w) { ResultsWin = w; }
  dra::views::TResults* GetResultsWin() { return ResultsWin; }
  TVxDCall* GetVxD() { return VxD.get(); }
  TUnits* GetUnits() { return Units.get(); }
  dra::Handle GetClient() const { return Client; }
  dra::Handle GetWindow() const { return MainWindow; }
  TStatusBarState* GetStatusBar() { return StatusBar; }
  void SetHelpFileName(const char* name) { HelpFileName = name; }
  void SetHelpPopupFileName(const char* name) { HelpPopupFileName = name; }
  const char* GetHelpPopupFileName() const { return HelpPopupFileName; }
  void SetContextHelp(bool on) { ContextHelp = on; }
  bool GetContextHelp() const { return ContextHelp; }
  // The run state; an open settings dialog hears when it changes.
  void SetRunning(bool running);
  bool GetRunning() const { return isRunning; }
  // A run of the capture object executes (a Veltrim calibration, a gain generation).
  void SetAutoCal(bool on) { isAutoCal = on; }
  bool GetAutoCal() const { return isAutoCal; }
  // A run is on: a live one, or a run of the capture object (Veltrim, gain generation). The one
  // test of it; a stop asked while it holds stops that run, a start is refused.
  bool RunOn() const { return isRunning || isAutoCal; }
  // ---- The user's settings while a run holds temporary ones ---------------------------------
  // A Veltrim or gain run lends the hub the user's records it will put back at its end, from
  // before it changes any setting until it has put them back. Only the outermost run's hold
  // counts (a run never starts inside another, but nothing then takes the outer run's
  // temporary settings for the user's). GUI thread only.
  class THold {
   public:
    // `run`: the run's name as the refusals say it (kVeltrimRunName, kGainRunName); `user`:
    // the run's copy of the user's records, which it may still change (the black level
    // Veltrim found) and puts back from.
    THold(TConfig* config, const char* run, TUserSettings* user);
    ~THold();
    THold(const THold&) = delete;
    THold& operator=(const THold&) = delete;

   private:
    TConfig* Config;
    bool Holds;
  };
  // The run that holds the user's settings, nullptr when none: a change to a record it puts
  // back would be lost at its end, so every route of such a change refuses it meanwhile.
  const char* HoldingRun() const { return HeldBy; }
  // The one gate of those changes: every setter of a record a run puts back (aperture, camera,
  // capture, computations, logging) asks it first. True, with "<record> - cannot change while
  // <run> runs" on the status bar, when a run holds the records and the change comes from its
  // pump (a dialog, a view's pop-up, a tool bar, a key: anything but the run's own handler, where
  // it took the hold); the record is then left as it is.
  bool RefusedWhileHeld(const char* record);
  // The user's records a run holds (nullptr: none): a change the run does not undo (the remote
  // mode's logging rule) is made to them, and the run puts them back.
  TUserSettings* HeldUserSettings() { return Held; }
  // The five records a run puts back, as they are in force now.
  TUserSettings SettingsInForce();
  // While a TUserView lives, GetAperture, GetCamera, GetCapture, GetComputations and
  // GetLogging answer the user's records where a run holds them, on this thread only: what is
  // answered or saved for the user (a query, a whole configuration file). Never across a
  // message pump: the run and its pipeline read their temporary records through the same
  // getters.
  class TUserView {
   public:
    explicit TUserView(const TConfig* config);
    ~TUserView();
    TUserView(const TUserView&) = delete;
    TUserView& operator=(const TUserView&) = delete;

   private:
    const TConfig* Before;
  };

  // The wParam a message posted to the MDI client carries: its number, and above it (bits 32 and
  // up) whatever the program marks it with (the origin of the work that posts it, which the MDI
  // client takes off); the base marks nothing.
  virtual uint64_t MarkedNotice(uint32_t message) { return message; }
  // The same for a message another thread posts later (a walk's end): its origin is the work
  // running now, whose completion waits for it from now on, not only once it is in the queue.
  virtual uint64_t MarkedLater(uint32_t message) { return MarkedNotice(message); }
  // A message marked by MarkedLater (its wParam `marked`) that nothing waits for any more: the
  // work it was marked for is free of it (no completion waits for it) while it is still to come.
  virtual void ReleaseLater(uint64_t /*marked*/) {}
  // Runs `work` as the work of a run that `owner` started (WorkOwner when it started: a
  // controller; 0 the desktop), whatever work runs now, as work no command's completion waits
  // for: what it raises goes to that owner, and what it posts is marked so (a run's records and
  // its end notice).
  virtual void AsWorkOf(uint64_t /*owner*/, const std::function<void()>& work) { work(); }
  // The run book (runs.h): every run from its start to its end, where its end is decided.
  TRuns& Runs();
  // Runs `then` once the run the logs take frames for now has nothing left with the logs: every
  // record, row and export it handed them written, refused or given up, and what came of them
  // told (at once when nothing waits, or without a logging object).
  void AfterLogsWritten(std::function<void()> then);
  // The same for a setter's notice: `before` and `now` are the bytes of the record it names at
  // the previous notice of that number and now (equal when the setter set the record as it was:
  // it changed nothing; `before` is empty at the first notice).
  virtual uint64_t MarkedSetting(uint32_t message, std::string_view /*before*/, std::string_view /*now*/) {
    return MarkedNotice(message);
  }
  // Where a field lies in its settings record (DRA_RECORD_FIELD).
  struct RecordField {
    std::size_t offset = 0;
    std::size_t size = 0;
  };
  // Runs `work` as the work of the latest change that brought any of `fields` of the record
  // `notice` names, while that change is not yet passed on or is being passed on: what applying
  // those values raises (a palette file that cannot be read) goes to whoever made that change,
  // whichever notice's pass applies it. Without such a change it runs as the work around it (so
  // in the base, which keeps no changes).
  virtual void AsChangeOf(uint32_t /*notice*/, std::initializer_list<RecordField> /*fields*/,
                          const std::function<void()>& work) {
    work();
  }
  // Exit confirmed while running: the computations take no more work.
  void SetClosing(bool closing) { isClosing = closing; }
  bool GetClosing() const { return isClosing; }
  const char* GetEXEPath() const { return EXEPath; }
  int GetPaletteBase() override { return PaletteBase; }
  bool InConstructor() const { return inConstructor; }

  // Window-layer links: the main frame window's menu items and the dialog runner.
  void SetMainFrameLink(TMainFrameLink* link) { MainFrame = link; }
  TMainFrameLink* GetMainFrameLink() const { return MainFrame; }
  void SetSettingsDialogs(TSettingsDialogs* dialogs) { Dialogs = dialogs; }
  TSettingsDialogs* GetSettingsDialogs() const { return Dialogs; }
  // Makes the load/save progress window the frame store asks for (none without a factory).
  using StatusOpFactoryFn = std::function<std::unique_ptr<IStatusOp>(const std::string& title)>;
  void SetStatusOpFactory(StatusOpFactoryFn factory) { StatusOpFactory = std::move(factory); }
  bool HasStatusOpFactory() const { return static_cast<bool>(StatusOpFactory); }
  // Demo mode (registry value "Demo", read at construction).
  void SetDemo(bool demo) { Demo = demo; }
  // Every box the program's work raises (both message boxes above, and ShowBox) passes one gate.
  // The gate may take a box that only informs (OK alone: its answer is never used) to show it
  // later, once the work beneath it has returned: the caller is then answered IDOK at once. The
  // MDI client installs the program's gate (no box opens beneath its counted handlers); without
  // one every box is shown at once.
  struct WorkBox {
    dra::Handle owner = 0;
    std::string text, caption;
    unsigned flags = 0;
  };
  using BoxGateFn = std::function<bool(const WorkBox& box)>;  // true: taken, shown later
  void SetBoxGate(BoxGateFn gate) { BoxGate = std::move(gate); }
  bool HasBoxGate() const { return static_cast<bool>(BoxGate); }
  // A box of the program's work as the desktop gets it (no remote status instead): through the
  // gate, else shown now. The button pressed (IDOK for a box the gate took).
  int ShowBox(dra::Handle owner, const std::string& text, const std::string& caption, unsigned flags);

  // ---- Frames and camera -----------------------------------------------------------------
  int GetCurrentFrame() override;
  int SetCurrentFrame(int n);
  DRAHeader* GetInfo(int n);
  TFrame<short>* GetFramePtr(int n);
  bool ValidFrame(int n);
  int GetNextFrame(int n);
  int GetNextAvailFrame(int n);
  int GetMaxNumberFrames();
  int GetMemPerFrame();
  int GetMaxFrames();
  uint8_t* GetCaptureBuffer(int i);
  tagCaptureInfo* GetCaptureHeader(int i);
  uint8_t* GetBitmapBuffer();
  int GetPixelBits();
  int GetPixelBits(const DRAHeader* header);
  int GetMaxPixel();
  int GetMaxPixel(const DRAHeader* header);
  // The display thresholds are counted in the depth of the frame shown (the camera's when no
  // frame is shown); ThresholdMaxPixel is its number of levels (FollowThresholdDepth).
  int ThresholdPixelBits() override;
  TDblPoint GetPixelScale();
  int GetFrameGrabberModel();
  // False when the selected camera has no black level: the capture settings then hold 0, the
  // black level in force, and another is not taken.
  bool BlackLevelSupported();
  static bool isThermivo(const DRACameraStruct& camera) { return camera.PixelBits < 0; }
  // Capture record of the current frame's header when that frame holds data, else the settings'.
  DRACaptureStruct GetCaptureInfo();
  DRACameraStruct GetCameraInfo();

  // ---- Data files (asked by the load/save dialogs and the remote commands) ------------------
  // What a data file holds and how it fits the current settings; every failure is a result
  // (error: the system error code when the file is not found; records -1 when not counted).
  // With `walkElsewhere` (the main thread, which must not wait) the records are counted here only
  // when this process knows the file's walk or it is a few records long (RecordsInFile below);
  // else *walkElsewhere is set and records is -1: walk it on a thread of its own (DataFileWalk
  // with DataFileWalk::Then::kEnd) and check again, which then reads no record's header twice.
  void CheckFile(const char* path, int& error, bool& exists, bool& iniFormat, bool& valid, bool& demo,
                 DRAHeader& header, HEADER_VERSION& version, bool& currentVersion, bool& sameCamera,
                 bool& sameResolution, bool& samePixelBits, bool& samePixelScale, bool& sameEnergy, int& records,
                 bool* walkElsewhere = nullptr);
  // Number of records of a data file; 0 when it cannot be opened or is not a data file. With
  // `walkElsewhere`, as CheckFile: -1 and *walkElsewhere set when it is not counted here.
  int RecordsInFile(const char* path, bool* walkElsewhere = nullptr);
  // Whether `camera` describes the current camera (true for a camera named "offline").
  bool CompareCameraTo(const DRACameraStruct& camera, const DRACameraSpecialStruct& special);
  // Whether the current camera still is `camera` (true while the current one is "offline").
  bool CompareCameraFrom(const DRACameraStruct& camera, const DRACameraSpecialStruct& special);
  // Adopts a file's camera: keeps the current folder, frame store size and lens in `camera`,
  // then applies both records. Always true.
  bool ChangeCamera(DRACameraStruct& camera, const DRACameraSpecialStruct& special);
  // Capture resolution of a legacy data file from its header letter and camera type.
  static int DRAPCResolution(char letter, int cameraType);

  // ---- Coordinates (frame pixels, sensor pixels, the user's origin) ---------------------------
  void FrameXYtoPhysicalXY(int& x, int& y);
  void FrameXYtoPhysicalXY(double& x, double& y);
  TDblPoint FrameXYtoPhysicalXY(TDblPoint point, DRAPoint location, int r);
  void PhysicalXYtoFrameXY(int& x, int& y);
  void PhysicalXYtoFrameXY(double& x, double& y);
  TDblPoint PhysicalXYtoFrameXY(TDblPoint point, DRAPoint location, int r);
  void PhysicalXYtoOriginXY(int& x, int& y, int mode);
  void PhysicalXYtoOriginXY(double& x, double& y, int mode);
  TDblPoint PhysicalXYtoOriginXY(TDblPoint point, DRAPoint location, DRAPoint size, int r, int mode);
  void OriginXYtoPhysicalXY(int& x, int& y, int mode);
  void OriginXYtoPhysicalXY(double& x, double& y, int mode);
  TDblPoint OriginXYtoPhysicalXY(TDblPoint point, DRAPoint location, DRAPoint size, int r, int mode);
  void OriginXYtoFrameXY(double& x, double& y);
  DRAPoint GetOrigin(const DRAHeader* header);
  TDblRect GetWorldCoordinates();

  // ---- Results of the computations (zeros or null without the object) -------------------
  virtual DRAResultsStruct GetResults(bool done);
  virtual DRAStatisticsStruct GetStatistics();
  DRAHistStruct* GetHistogram();
  DRAPassFailFlagStruct GetPassFailFlag();
  DRAApertureStruct GetAutoAperture();

  // ---- Start-up --------------------------------------------------------------------------
  // Applies every built-in default record through the setters.
  void DefaultConfig();
  // Chooses and restores the start-up configuration; throws TProgramExit when the program
  // must end.
  void InitConfig();
  // Saves the configuration to Misc.ConfigFileName when SaveConfigOnExit is set.
  void SaveConfigOnExit();
  // The main window's title follows the configuration file restored or saved (read and
  // written with WM_GETTEXT / WM_SETTEXT sent to the main window).
  void ConfigFileChanged(const char* path) override;

  // ---- Menu commands (each opens its settings dialog) -------------------------------------
  // Help > About: the about box, through the same dialog table as the settings dialogs.
  void CmHelpAbout();
  void CmOptionsAperture();
  void CmOptionsCamera();
  void CmOptionsCapture();
  void CmOptionsCaptureToolbar();
  void CmOptionsComp();
  void CmOptionsDisplay();
  void CmOptionsDisplayToolbar();
  void CmPassFail();
  void CmPassFailQuant();
  void CmPassFailEllip();
  void CmPassFailGauss();
  void CmPassFailTophat();
  void CmPassFailDiverg();
  // Runs the handler of a menu command id; false when the id is not one of the hub's.
  bool Command(uint32_t id);

  // ---- What the frame store asks of the hub ------------------------------------------------
  bool IsDemo() override;
  bool IsRunning() override { return isRunning; }
  bool GetScaleBase(int& base) override;
  FrameGaussResults GetGaussResults() override;
  double GetLastFrameTotal() override;
  int GetLastResultsFrame() override;
  int HalvickMessageBox(const std::string& text, const std::string& caption, unsigned flags) override;
  int OwnerlessMessageBox(const std::string& text, const std::string& caption, unsigned flags) override;
  void PostToClient(unsigned message, long lparam) override;
  // A walk ahead of an append, once the MDI client has said it takes them (SetWalkStarted): a
  // marked CC_DATA_FILE_WALKED posted from the walk's thread (MarkedLater), and the client told
  // of the walk begun (its busy signs). Null before.
  std::function<void(bool started)> WhenWalked(long whose, const std::string& path) override;
  // Nothing waits for the walk any more: its mark released (ReleaseLater), and CC_DATA_FILE_WALKED
  // posted at once with kWalkNotStarted, so that the client takes its busy signs off and what
  // waited for it goes on; WalkEndCounts then says its own end is no more to count.
  void WalkNotAwaited(long whose) override;
  // The MDI client has CC_DATA_FILE_WALKED of `whose`: false when that walk's end was told
  // already (WalkNotAwaited), true otherwise.
  bool WalkEndCounts(long whose);
  void SetWalkStarted(std::function<void(const std::string& path, long whose)> started) { WalkStarted = std::move(started); }
  bool WalksElsewhere() override { return static_cast<bool>(WalkStarted); }
  std::unique_ptr<IStatusOp> CreateStatusOp(const std::string& title) override;
  const IHeaderCodec& HeaderCodec() override;

 protected:
  // The end of the start-up: leaves the constructing state, builds the zoom table, lets the
  // camera run and sets the status bar's processing indicators.
  void CompleteStartup();
  // Posts a setter's notice (wParam = message, lParam 0) to the MDI client window, marked as a
  // setting (MarkedSetting) that changed the record or not.
  void PostNotice(uint32_t message);
  std::function<void(const std::string& path, long whose)> WalkStarted;
  // The walks begun (WhenWalked) whose end has not come: the mark of their end notice, and
  // whether anything still waits for them.
  struct WalkOut {
    uint64_t marked = 0;
    bool awaited = true;
  };
  std::map<long, WalkOut> WalksOut;
  void SendNotice(uint32_t message);
  // Tells the open dialogs that the record a notice names changed: with every notice posted or
  // sent, and alone for the records no window shows (CC_UPDATE_EXPORT, ...).
  void TellDialogs(uint32_t notice);
  void OptionsDialog(int resourceId);
  void PassFailDialog(int resourceId);
  // A whole-file save writes the user's records, not a run's temporary ones.
  void BuildConfigDocument(dra::IniDocument& doc) override;
  // Header of the current frame when a frame store exists (null otherwise).
  DRAHeader* CurrentHeader();
  // Capture geometry for a new camera or camera window: maximum size, zoom table, zoom 0,
  // location from the camera format; applied through SetCapture.
  void ResetCaptureGeometry();
  // The camera's region (and the camera record's format offset) moves to `loc`: see
  // SetPanAndZoom.
  bool MoveCameraRegion(DRAPoint loc, std::string* refusal);
  // Where the region of a camera record's format lies in sensor coordinates (a frame's
  // CaptureLoc), and the format offset that puts the region at `loc`: the rows are counted
  // from the other end of the camera window unless the record's lens flag is set, as the frame
  // rows run.
  DRAPoint RegionLocation(const DRACameraStruct& camera);
  void PlaceRegion(DRACameraStruct& camera, DRAPoint loc);

  TStatusBarState* StatusBar = nullptr;
  TBeamLink* Beam = nullptr;
  TComputations* Compute = nullptr;
  std::unique_ptr<TComputationsHost> ComputeHost;
  dra::views::THistWin* HistWin = nullptr;
  dra::Handle Client = 0;
  TLogging* LoggingObj = nullptr;
  std::unique_ptr<TRuns> RunBook;
  dra::views::TPanZoom* PanZoom = nullptr;
  TPassFail* PassFailObj = nullptr;
  dra::views::TResults* ResultsWin = nullptr;
  std::unique_ptr<TVxDCall> VxD;
  dra::Handle MainWindow = 0;
  TFrameBuffer* FrameBuffer = nullptr;
  std::unique_ptr<TUnits> Units;
  TMainFrameLink* MainFrame = nullptr;
  TSettingsDialogs* Dialogs = nullptr;
  StatusOpFactoryFn StatusOpFactory;
  BoxGateFn BoxGate;
  int ClientCommandDepth = 0;
  std::string LastClientMessage;
  bool Demo = false;
  bool inConstructor = true;
  bool isRunning = false;
  bool isAutoCal = false;
  bool isClosing = false;
  // The hold of a Veltrim or gain run (THold): its name and the user's records.
  const char* HeldBy = nullptr;
  TUserSettings* Held = nullptr;
  int HeldAtDepth = 0;  // the dispatch depth the hold was taken at (the run's own handler)
  std::thread::id HeldThread;
  // The user's records when a TUserView of this hub lives on the calling thread, else null.
  const TUserSettings* UserInView() const;
  // While ChangeCamera applies a data file's camera record (SetCamera hands it to the camera
  // object as a file's).
  bool AdoptingFileCamera = false;
  int PaletteBase = 0;
  bool ContextHelp = false;
  const char* HelpFileName = nullptr;
  const char* HelpPopupFileName = nullptr;
  char EXEPath[260] = {};

  // The bytes of the record a settings notice names (empty for another number), and those of
  // each as its last notice was posted (by notice number from CC_UPDATE_APERTURE; kept, not
  // made anew, from one notice to the next).
  std::string_view RecordBytes(uint32_t notice) const;
  std::array<std::string, CC_UPDATE_PASSFAIL - CC_UPDATE_APERTURE + 1> Noticed;
  DRAApertureStruct Aperture{};
  DRACameraStruct Camera{};
  DRACameraSpecialStruct CameraSpecial{};
  DRACaptureStruct Capture{};
  DRACaptureToolbarStruct CaptureToolbar{};
  DRAComputationsStruct Computations{};
  DRADisplayStruct Display{};
  DRADisplayToolbarStruct DisplayToolbar{};
  DRAExportStruct Export{};
  DRAFROGStruct FROG{};
  DRAPrintStruct PrintData{};
  DRALoadSaveStruct LoadSave{};
  DRALoggingStruct Logging{};
  DRAM2Struct M2{};
  DRAMiscStruct Misc{};
  DRAPassFailStruct PassFail{};

  int ZoomTableSize = 0;
  DRAPoint ZoomTable[8] = {};
  const DRAPoint ZERO_POINT{0, 0};
  int ResolutionTable[8] = {};
  uint8_t* CaptureBuffer[4] = {};
  tagCaptureInfo* CaptureHeader[4] = {};
  uint8_t* BitmapBuffer = nullptr;

 private:
  // Guards Camera, Capture and Misc against the capture thread's copies.
  mutable std::mutex ThreadRecordsLock;
};
