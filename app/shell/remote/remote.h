// The remote-control object: the configuration hub of DRA-USB as the program creates it.
//
// TRemote is the hub (TConfig) plus what the remote controller and the client programs need
// of it:
//   - the channel: at construction it loads the remote-control library from the program
//     folder (platform/remote; absent: no remote control) and gives it the MDI client. Each
//     controller command arrives as a numbered message (0x2501-0x261B) whose argument text the
//     MDI client hands to RemoteCommand; the handlers answer through the status callback (ERR)
//     and the command's reply callback, synchronously on the GUI thread.
//   - the argument store: every command edits its settings record through a keyed store of
//     sections (values in first-written order, names without regard to case, reads consume),
//     checks it against the value ranges and applies it through the virtual setters.
//   - the setter overrides, which refresh the run-time limits (frame count, memory, world
//     coordinates, threshold) after every settings change, from any source.
//   - the capture pipeline's notices (CcRQS): for every log that is off, or goes to the
//     controller, it reports the log's completion itself unless the controller synchronises;
//     remote logging pushes the frame data and results; the client-protocol server's frame
//     record is armed and written; operations' completions reach controller and client.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "app/engine/hub/config.h"
#include "app/engine/settings/notices.h"
#include "app/engine/settings/range.h"
#include "platform/registry/registry.h"
#include "platform/remote/remote_api.h"

namespace dra::client {
class TClientServer;
}
namespace dra::remote {
class RemoteLibrary;
struct CommandInfo;
}
namespace dra::cfg {
class KeyBackend;
}

// Notices CcRQS answers beside the capture family's (capture.h, compute.h).
inline constexpr uint32_t CC_REMOTE_MSG = 0x2401;
inline constexpr uint32_t CC_REMOTE_SYNC = 0x2700;
inline constexpr uint32_t CC_PRINT_DONE = 0x3417;
inline constexpr uint32_t CC_OPERATION_341A = 0x341A;
// The remote commands' messages.
inline constexpr uint32_t CC_REMOTE_FIRST = 0x2501;
inline constexpr uint32_t CC_REMOTE_LAST = 0x261B;
inline constexpr uint32_t CC_REMOTE_PFF = 0x2521;

// Status codes of the channel.
inline constexpr long REMOTE_OPERATION_COMPLETE = 0x20000001;
inline constexpr long REMOTE_ERROR = 0x20000010;
inline constexpr long REMOTE_INVALID_KEY = 0x20000020;
inline constexpr long REMOTE_OUT_OF_RANGE = 0x80000080;
inline constexpr long REMOTE_INFO = 0x80000;
inline constexpr long REMOTE_EVENT_DATA = 0x80000004;
inline constexpr long REMOTE_EVENT_RESULTS = 0x80000002;
inline constexpr long REMOTE_EVENT_PASSFAIL = 0x80000001;

// The callbacks of the controller's side (remote_api.h).
using TRemoteStatusFn = void (*)(long code, const char* text);
using TRemoteReplyFn = void (*)(const char* data, int length, long flags, int last);

// What the remote commands ask of the windows beside the hub's beam link: the status bar's
// cursor read-out (until it exists, the active view's cursor serves).
class TRemoteCursor {
 public:
  virtual ~TRemoteCursor() = default;
  // Cursor X, Y (origin units times the pixel scale), the value under it and its distance to
  // the crosshair; false when there is no cursor.
  virtual bool GetCursorPosition(double& x, double& y, double& value, double& delta) = 0;
  virtual bool SetCursorPosition(double x, double y) = 0;
};

class TRemote : public TConfig {
 public:
  DRA_RESPONSE_TABLE_DECL;

  // As TConfig: unless noInit, loads the start-up configuration (may throw TProgramExit), then
  // binds the remote-control library of the program folder (registry value "RemotePort": a TCP
  // port of 127.0.0.1 to listen on as well).
  TRemote(dra::Handle client, dra::Handle mainWindow, TStatusBarState* statusBar, const char* exePath,
          bool noInit = false);
  ~TRemote() override;

  // Loads the library from `folder` (the constructor uses the program folder); false when it is
  // missing or does not start. StopRemote ends it (also done by the destructor).
  bool BindRemote(const std::string& folder);
  void StopRemote();
  // What a command waits for before it is done (see RemoteLibrary::SetSettleGate): the MDI
  // client gives the work it holds back for running handlers that the controller's command
  // (`cause`) caused. Holds over a later BindRemote.
  using SettleGate = std::function<void(uint64_t cause, std::function<void()> complete)>;
  void SetSettleGate(SettleGate gate);
  bool HasSettleGate() const { return static_cast<bool>(Gate); }
  // Whether the work a command would cause now waits for a person (a box or dialog on the
  // desktop that a handler holding what the work changes has opened): the MDI client names that
  // box or dialog, empty when nothing waits for a person. Such a command is refused at once
  // (RefuseUnderPerson), never held until the person comes back.
  // `evenFree`: any box or dialog open counts (a command that would start a Veltrim or gain run).
  using PersonGate = std::function<std::string(bool evenFree)>;
  void SetPersonGate(PersonGate gate) { WaitsForPerson = std::move(gate); }
  // The socket the library listens on ("" without the library).
  std::string RemoteSocket() const;

  // ---- Whose work runs ------------------------------------------------------------------------
  // `cause`: the controller whose command the work belongs to: work of it that waits for a
  // running handler holds that command's completion (0: nobody's). `route`: where the statuses
  // of the work go: kRouteDefault (as the library decides), kDesktop (the work of a person at
  // the desktop: statuses only to the subscribers, boxes as usual) or a controller (its
  // statuses to it, and no box: the controller is told instead). Outside a controller's work the
  // origin is the desktop's.
  static constexpr uint64_t kRouteDefault = 0;
  static constexpr uint64_t kDesktop = ~uint64_t{0};
  struct Origin {
    uint64_t cause = 0;
    uint64_t route = kRouteDefault;
    bool operator==(const Origin&) const = default;
  };
  Origin CurrentOrigin() const { return Current; }
  // Makes `origin` the current one (the MDI client's dispatch, its waiting work); Leave puts
  // back what Enter returned.
  struct Entered {
    Origin before;
    uint64_t route = kRouteDefault;
  };
  Entered EnterOrigin(Origin origin);
  void LeaveOrigin(const Entered& entered);
  // How an origin travels with a message to the MDI client. A posted message carries it as a
  // mark: the number of an entry of the table of marks in bits 32 and up of its wParam (whose
  // low half is the message's own: a notice's number, a command's id), naming the origin current
  // when it was posted (or the one it was posted for). Only posts of the GUI thread are marked
  // (elsewhere no work of a controller runs). A sent message carries none: it runs as the work
  // around it, and a controller's command as that controller's (RemoteCommand enters it).
  uint64_t MarkedNotice(uint32_t message) override;
  // A message another thread posts later (a data file's walk ahead of an append): marked as the
  // current work, which it stays (LaterWorkOf) until it is dispatched.
  uint64_t MarkedLater(uint32_t message) override;
  // Nothing waits for that later post any more: it is nobody's command's work from now on (its
  // route stays), so no completion waits for it.
  void ReleaseLater(uint64_t marked) override;
  // A run's work: no cause, the route of the controller that started it (the desktop's for 0).
  void AsWorkOf(uint64_t owner, const std::function<void()>& work) override;
  // A setter's notice is marked the same way; one that changed its record is also kept as a
  // change of that record not yet passed on, with its origin and the bytes it changed (each
  // change keeps its own: two changes of one record may wait at once).
  uint64_t MarkedSetting(uint32_t message, std::string_view before, std::string_view now) override;
  // The changes of the record `notice` names that no notice of that number has passed on since,
  // dropped (a notice dropped before the start-up ends); the origin of the latest (nullopt: none).
  std::optional<Origin> TakeUnpassedChange(uint32_t notice);
  // A pass of the settings notice `notice` (the MDI client's PassOnNotice). Whichever notice of
  // that number passes first (another origin's, posted before the changes, or one that changed
  // nothing) applies the record as they left it: it takes them (BeginPass) and runs as the work
  // of the latest (`latest`, nullopt: none), and while it runs each value it applies is the
  // work of the change that brought it (AsChangeOf), until EndPass with what BeginPass gave.
  // The changes' own notices then find nothing new and run as their own work.
  struct RecordChange {
    Origin origin;
    std::vector<bool> bytes;  // the record's bytes it changed that no later change changed
  };
  struct NoticePass {
    uint32_t notice = 0;
    std::optional<Origin> latest;
    std::size_t outer = 0;  // how many changes the passes of the number this one runs under apply
  };
  NoticePass BeginPass(uint32_t notice);
  void EndPass(NoticePass& pass);
  // Runs `work` as the origin of the latest change not yet passed on, or being passed on, that
  // changed any byte of `fields` of the record `notice` names.
  void AsChangeOf(uint32_t notice, std::initializer_list<RecordField> fields, const std::function<void()>& work) override;
  // Posts `message` to the MDI client as the work of `origin` (of the current one when not
  // given), its wParam `wParam` with the mark above it.
  void PostMarked(uint32_t message, uint32_t wParam, int64_t lParam);
  void PostMarked(uint32_t message, uint32_t wParam, int64_t lParam, Origin origin);
  // The origin the message `m` was posted with, its mark taken off (nullopt: it carries none,
  // whatever its lParam says).
  std::optional<Origin> TakeOrigin(dra::Msg& m);
  // True while a message posted as work of the controller `cause` (one `counts` names: the
  // work its command's completion waits for) has not yet been dispatched.
  bool PostedWorkOf(uint64_t cause, const std::function<bool(uint32_t)>& counts) const;
  // True while a message marked for a later post (MarkedLater) as work of `cause` has not been
  // dispatched: its work goes on elsewhere.
  bool LaterWorkOf(uint64_t cause) const;
  // True while the work running is a controller's: its boxes become statuses.
  bool ForController() const { return CommandDepth > 0 || (Current.route != kRouteDefault && Current.route != kDesktop); }
  // The long run on the capture object while the MDI client dispatches it: its name
  // ("Veltrim", "gain generation"; nullptr when none) and where its statuses go (kDesktop: the
  // person at the desktop started it). The run's stops (STP, STT) follow it. Whether any run is
  // on is TConfig::RunOn; what the run puts back at its end is refused while it holds the user's
  // settings (HoldingRun).
  struct CaptureRun {
    const char* name = nullptr;
    uint64_t route = kDesktop;
  };
  void SetCaptureRun(CaptureRun run) { OnCapture = run; }
  const CaptureRun& GetCaptureRun() const { return OnCapture; }
  static constexpr const char* kVeltrimRun = kVeltrimRunName;
  static constexpr const char* kGainRun = kGainRunName;
  bool VeltrimOn() const;

  // A message of the channel as the MDI client receives it (0x2401, 0x2501-0x261B): wParam the
  // handle of an unnamed mapping holding the argument text (read within the mapping's size,
  // then closed) or 0; lParam the reply callback or the value of ERR, ERQ and REM.
  int64_t RemoteMessage(uint32_t message, uint64_t wParam, int64_t lParam);
  // A remote command with its argument text (null: none), handled as the work of the controller
  // the remote library hands it over for (CommandOrigin). Returns DRA_REMOTE_TAKEN when the
  // command was handled, DRA_REMOTE_REFUSED when it was refused before anything of it was taken
  // (a run or a box on the screen holds what it would change), DRA_REMOTE_NOT_TAKEN when the
  // message is none of the channel's (remote_api.h).
  int64_t RemoteCommand(uint32_t message, const char* text, int64_t lParam);

  // The pipeline's notices (wParam = the notice's number).
  int64_t CcRQS(uint64_t message, int64_t lParam);
  int64_t CcInitDone(uint64_t, int64_t);

  // The client-protocol server the notices drive (nullptr: none; it must outlive its use).
  void SetClientServer(dra::client::TClientServer* server) { ClientServer = server; }
  // The status bar's cursor read-out (nullptr: the active view's cursor).
  void SetCursorLink(TRemoteCursor* cursor) { Cursor = cursor; }
  TRemoteCursor* GetCursorLink() const { return Cursor; }
  dra::client::TClientServer* GetClientServer() const { return ClientServer; }

  bool InRemote() const { return inRemote; }
  bool IsEngineer() const { return Engineer; }

  // ---- Setter overrides: each refreshes the limits that depend on its record ----------------
  void SetAperture(const DRAApertureStruct& aperture) override;
  void SetCamera(const DRACameraStruct& camera, bool sendNow = false, bool force = false) override;
  void SetCameraSpecial(const DRACameraSpecialStruct& special) override;
  void SetCapture(const DRACaptureStruct& capture) override;
  void SetComputations(const DRAComputationsStruct& computations) override;
  void SetDisplay(const DRADisplayStruct& display) override;
  // The thresholds' limits for the frame shown (in density units when an energy density
  // applies); the largest threshold in counts.
  double ApplyThresholdLimits();
  void SetLogging(const DRALoggingStruct& logging) override;
  void SetMisc(const DRAMiscStruct& misc) override;
  using TConfig::SetComputations;
  // The logging record as remote mode (in or out) takes it: "rdd"/"frm" and "rdr" logs go to
  // the controller (-1, with their SyncLogging bits) in remote mode and are off outside it.
  DRALoggingStruct InRemoteMode(const DRALoggingStruct& logging) const;
  // Statuses instead of boxes while remote mode is on or a command of the controller is being
  // handled (and for flags -1); the owner-less boxes (frame store, camera) likewise.
  int HalvickMessageBox(const char* text, const char* caption, unsigned flags) override;
  using TConfig::HalvickMessageBox;
  int OwnerlessMessageBox(const std::string& text, const std::string& caption, unsigned flags) override;
  bool BoxAsksPerson() const override { return !inRemote && !ForController() && TConfig::BoxAsksPerson(); }
  // The controller of the work running now: its route when that is a controller (a command of
  // a controller runs as its work), else 0.
  uint64_t WorkOwner() const override;
  // Each controller among `owners` hears the text as a status of its own; the desktop, or the
  // controller whose work runs now, as from HalvickMessageBox. News (flags -1): the controllers
  // among them hear it as REMOTE_INFO, nobody else.
  using TConfig::OwnedMessageBox;
  int OwnedMessageBox(const char* text, const char* caption, unsigned flags, const std::vector<uint64_t>& owners) override;
  // The person's: said as the desktop's work, whatever work runs meanwhile (no controller's
  // command or client's request takes it); a status to the subscribers in remote mode.
  int PersonsMessageBox(const std::string& text, const std::string& caption, unsigned flags) override;
  void UpdateWorldCoordinates();
  // The physical memory the frame-count limits are made from (tests replace it).
  void SetPhysicalMemory(uint64_t bytes) { PhysicalMemory = bytes; }

  // ---- Command handlers (wParam: the argument text or 0; lParam: the reply callback or 0) ----
  int64_t CcRemoteLDC(uint64_t, int64_t);
  int64_t CcRemoteSDC(uint64_t, int64_t);
  int64_t CcRemoteLDD(uint64_t, int64_t);
  int64_t CcRemoteSDD(uint64_t, int64_t);
  int64_t CcRemoteEXP(uint64_t, int64_t);
  int64_t CcRemoteLOG(uint64_t, int64_t);
  int64_t CcRemoteREF(uint64_t, int64_t);
  int64_t CcRemoteGAI(uint64_t, int64_t);
  int64_t CcRemotePRN(uint64_t, int64_t);
  int64_t CcRemoteAPT(uint64_t, int64_t);
  int64_t CcRemoteCAM(uint64_t, int64_t);
  int64_t CcRemoteCAS(uint64_t, int64_t);
  int64_t CcRemoteCAP(uint64_t, int64_t);
  int64_t CcRemoteCOM(uint64_t, int64_t);
  int64_t CcRemoteDIS(uint64_t, int64_t);
  int64_t CcRemotePSW(uint64_t, int64_t);
  int64_t CcRemotePFF(uint64_t, int64_t);
  int64_t CcRemoteCAL(uint64_t, int64_t);
  int64_t CcRemoteCHR(uint64_t, int64_t);
  int64_t CcRemoteCUR(uint64_t, int64_t);
  int64_t CcRemoteDSF(uint64_t, int64_t);
  int64_t CcRemoteERQ(uint64_t, int64_t);
  int64_t CcRemoteERR(uint64_t, int64_t);
  int64_t CcRemoteNOP(uint64_t, int64_t);  // MSG, FRM, IDN
  int64_t CcRemoteFST(uint64_t, int64_t);
  int64_t CcRemoteORG(uint64_t, int64_t);
  int64_t CcRemotePAL(uint64_t, int64_t);
  int64_t CcRemotePAN(uint64_t, int64_t);
  int64_t CcRemotePNW(uint64_t, int64_t);
  int64_t CcRemotePFS(uint64_t, int64_t);
  int64_t CcRemoteRCC(uint64_t, int64_t);
  int64_t CcRemoteRCR(uint64_t, int64_t);
  int64_t CcRemoteRDD(uint64_t, int64_t);
  int64_t CcRemoteRDR(uint64_t, int64_t);
  int64_t CcRemoteREM(uint64_t, int64_t);
  int64_t CcRemoteRUN(uint64_t, int64_t);
  int64_t CcRemoteSTP(uint64_t, int64_t);
  int64_t CcRemoteSTT(uint64_t, int64_t);
  int64_t CcRemoteSYC(uint64_t, int64_t);
  int64_t CcRemoteWLD(uint64_t, int64_t);
  int64_t CcRemoteZOM(uint64_t, int64_t);
  int64_t CcRemoteZMM(uint64_t, int64_t);

  // ---- The channel's mechanics ----------------------------------------------------------------
  void ErrorMessage(long code, const char* text);
  void ErrorMessage(long code, const std::string& text) { ErrorMessage(code, text.c_str()); }
  // One status to each of `controllers` (their routes), each connection once however many of
  // them lead to it (a controller gone is replaced by the subscribers).
  void SayToEach(const std::vector<uint64_t>& controllers, long code, const char* text);
  void SendIt(int64_t callback, const char* data, int length, bool last, long flags);
  // The argument store.
  void RemoveConfig(const char* section);
  bool WriteConfig(const char* section, const char* text);
  bool InvalidKey(const char* section, std::string& key);
  bool ContainsKey(const char* text, const char* list, std::string& key);
  void QueryConfig(const char* command, const char* section, int64_t callback);
  // `stored`: the value is not one the controller sent (the refusal says so).
  void RangeError(const char* command, const char* section, int index, const char* rangeText, bool stored = false);
  bool CheckFrameParameters(const char* command, const char* text, int* frame, int* count, bool validate);
  // Reads one key of a section, consuming it; false (target unchanged) when it is absent. The
  // number readers (int, double, bool) also give false, target unchanged, for a value that is
  // not a number ("nan", "inf", "abc"): the command's leftover check then refuses it.
  bool ReadArg(const char* section, const char* key, std::string& value, std::size_t max = 64);
  bool ReadArg(const char* section, const char* key, int& value);
  bool ReadArg(const char* section, const char* key, double& value);
  bool ReadArg(const char* section, const char* key, bool& value);
  void WriteArg(const char* section, const char* key, const std::string& value);
  dra::Registry& ArgumentStore() { return Args; }

 protected:
  // The data of a frame is ready for data and export logging.
  void LogData();
  // The results of a frame are complete.
  void LogResults();

 private:
  template <class R, class Range>
  bool RecordSet(const char* command, const char* section, const char* text, R& record, const Range& range);
  template <class R>
  bool RecordQuery(const char* command, const char* section, const char* text, const R& record, int64_t lParam);
  template <class R>
  bool ReadRecord(const char* command, const char* section, R& record);
  // Sends the leftover status and returns true when a value is left in `section`, or when a
  // number argument of this command was not a number (REMOTE_OUT_OF_RANGE).
  bool Leftover(const char* command, const char* section);
  void PostToMdiClient(uint32_t message, int64_t lParam = 0);
  // Posts a command to the MDI client as the current work (kProgramCommand: it runs in
  // context-help mode too).
  void PostCommand(uint32_t command);
  // Enters the origin of the controller whose command the remote library is handing over now
  // (none outside a command, or without the library) for its lifetime.
  class CommandOrigin;
  bool RefuseWhileRunning(const char* text);
  int CurrentFrameNumber();
  bool CursorPosition(double& x, double& y, double& value, double& delta);
  bool WorldXYCheck(const char* command, double x, double y);
  void SendFrame(int frame, int64_t callback, long flags);
  void SendFrameLine(const char* command, bool column, const char* text, int64_t lParam);
  void RunAction(const char* command, uint32_t id, const char* text);
  void SendResults(bool labels, bool units, bool values, int64_t callback, long flags);
  DRAApertureStruct ApertureInWorld();
  std::string PasswordDigestFor(const char* value, const char* builtIn);

  dra::client::TClientServer* ClientServer = nullptr;
  TRemoteCursor* Cursor = nullptr;
  std::unique_ptr<dra::remote::RemoteLibrary> Library;
  SettleGate Gate;
  Origin Current{0, kDesktop};  // outside a controller's work: nobody's
  // The marks of posted messages not yet dispatched: the message, the low half of its wParam and
  // its origin.
  struct Mark {
    uint32_t message = 0;
    uint32_t wParam = 0;
    Origin origin;
    bool later = false;  // posted later by another thread (MarkedLater)
  };
  uint64_t Marked(uint32_t message, uint32_t wParam, Origin origin);
  std::map<uint32_t, Mark> Marks;
  // Changes of one record, oldest first. A change that leaves the list keeps its element (and
  // the storage of its bytes) for the next one: once each record has seen as many changes at
  // once as it will, keeping them allocates nothing (notices come with every frame).
  class ChangeList {
   public:
    bool empty() const { return Used == 0; }
    std::size_t size() const { return Used; }
    RecordChange* begin() { return Items.data(); }
    RecordChange* end() { return Items.data() + Used; }
    RecordChange& back() { return Items[Used - 1]; }
    // The next element, as a change that left the list left it (or new).
    RecordChange& Grow();
    void Truncate(std::size_t n) { Used = std::min(Used, n); }
    void Clear() { Used = 0; }
    // Removes the changes `drop` names, keeping the order of the others.
    template <class Drop>
    void EraseIf(Drop drop) {
      std::size_t kept = 0;
      for (std::size_t i = 0; i < Used; ++i)
        if (!drop(Items[i])) {
          if (kept != i) std::swap(Items[kept], Items[i]);
          ++kept;
        }
      Used = kept;
    }
    // Appends this list's changes to `to`, in order, and empties this one.
    void MoveAllTo(ChangeList& to);

   private:
    std::vector<RecordChange> Items;  // [0, Used) in the list, the rest kept for reuse
    std::size_t Used = 0;
  };
  // Per settings record: its changes not yet passed on, those the passes under way apply (each
  // pass's behind those of the passes it runs under), and the change being worked out.
  struct RecordChanges {
    ChangeList unpassed;
    ChangeList passing;
    RecordChange scratch;
  };
  std::array<RecordChanges, CC_UPDATE_PASSFAIL - CC_UPDATE_APERTURE + 1> Changes;
  // Those of the record `notice` names (null: it names none).
  RecordChanges* ChangesOf(uint32_t notice);
  uint32_t LastMark = 0;
  std::thread::id GuiThread = std::this_thread::get_id();
  CaptureRun OnCapture;
  // A command refused while a run holds the user's settings (TConfig::HoldingRun): one whose
  // effect the run would undo or ignore; true when refused. Queries are never refused.
  bool RefuseDuringRun(const dra::remote::CommandInfo& info, bool query);
  // A command refused while its work would wait for a person (PersonGate): every one that may
  // change a setting, a frame or a run, but a stop of the run on and a REM to the mode in force;
  // true when refused. Queries, IDN, ERR and ERQ are never refused.
  bool RefuseUnderPerson(const dra::remote::CommandInfo& info, bool query, int64_t lParam);
  PersonGate WaitsForPerson;
  // The argument store: sections under SOFTWARE\Halvick\DRA-USB, private to this program.
  dra::MemoryRegistry Args;
  // Keys whose value was too long for the reader (set while a record is read).
  std::string Overlong;
  // "key=value" of the first number argument of the running command that was not a number.
  std::string NotANumber;
  uint64_t PhysicalMemory = 0;
  bool inRemote = false;
  int CommandDepth = 0;  // a controller's command is being handled
  bool Engineer = false;
  TRemoteStatusFn ErrorMsg = nullptr;
  TRemoteReplyFn QueryCallback = nullptr;
};
