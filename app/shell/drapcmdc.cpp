// The MDI client: object graph, message routing, capture-object swaps, timers and closing.
#include "app/shell/drapcmdc.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <system_error>
#include <thread>
#include <typeinfo>
#include <utility>

#include "app/engine/acquire/usbcamera.h"
#include "app/engine/capture/autocal.h"
#include "app/engine/capture/capture_usb.h"
#include "app/engine/capture/pcapture.h"
#include "app/engine/compute/compute.h"
#include "app/engine/frames/framebuf.h"
#include "app/engine/hub/hublinks.h"
#include "app/engine/hub/pfproc.h"
#include "app/engine/logging/logging.h"
#include "app/engine/settings/notices.h"
#include "app/engine/settings/records.h"
#include "app/shell/clienthelper.h"
#include "app/shell/drapcapp.h"
#include "app/shell/menus.h"
#include "app/shell/remote/remote.h"
#include "app/shell/shelllinks.h"
#include "app/shell/shellviews.h"
#include "app/shell/statbar.h"
#include "platform/base/endsignals.h"
#include "platform/base/paths.h"
#include "platform/base/queue.h"
#include "platform/base/services.h"
#include "platform/registry/registry.h"

namespace {

// The frame store's notices, as a receiver with a response table.
class TFrameBufferNotices final : public dra::EventHandler {
 public:
  DRA_RESPONSE_TABLE_DECL;
  explicit TFrameBufferNotices(TFrameBuffer* store) : Store(store) {}
  int64_t Notice(uint64_t message, int64_t lParam) {
    return Store->CcUpdateConfig(static_cast<unsigned>(message), static_cast<long>(lParam));
  }

 private:
  TFrameBuffer* Store;
};

DRA_RESPONSE_TABLE(TFrameBufferNotices, dra::EventHandler,
                   dra::OnMessage<&TFrameBufferNotices::Notice>(TFrameBuffer::kUpdateColors),
                   dra::OnMessage<&TFrameBufferNotices::Notice>(TFrameBuffer::kResults),
                   dra::OnMessage<&TFrameBufferNotices::Notice>(CC_UPDATE_CAMERA),
                   dra::OnMessage<&TFrameBufferNotices::Notice>(CC_UPDATE_CAMERA_SPECIAL),
                   dra::OnMessage<&TFrameBufferNotices::Notice>(CC_UPDATE_CAPTURE),
                   dra::OnMessage<&TFrameBufferNotices::Notice>(CC_UPDATE_COMPUTATIONS),
                   dra::OnMessage<&TFrameBufferNotices::Notice>(CC_UPDATE_DISPLAY),
                   dra::OnMessage<&TFrameBufferNotices::Notice>(CC_UPDATE_MISC))

constexpr uint32_t kCameraTimer = 1;
constexpr uint32_t kCaptureTimer = 2;
constexpr uint32_t kPassFailTimer = 3;
constexpr uint32_t kSettingsTimer = 5;  // a controller's wait for its settings' write (kSettingsWaitMost)
// The registry store's thread has ended the writes of a maker's settings changes (lParam: the
// number of its entry in SettingsWrites::done).
constexpr uint32_t CC_SETTINGS_WRITTEN = 0x1408;
constexpr int kPostProcess = 4;
constexpr int kLiveVideo = 3;
constexpr int kUserPalette = 3;  // DRADisplayStruct::BeamColors

dra::EventHandler* HandlerOf(TShellView* view) { return view ? &view->Handler() : nullptr; }

}  // namespace

DRA_RESPONSE_TABLE(DRAPCMDIClient, dra::EventHandler,
                   dra::OnMessage<&DRAPCMDIClient::CcCaptureMessage>(CC_CAPTURE_ERROR),
                   dra::OnMessage<&DRAPCMDIClient::CcCaptureMessage>(CC_QUEUE_CAPTURE),
                   dra::OnMessage<&DRAPCMDIClient::CcCaptureMessage>(CC_NEW_CAPTURE),
                   dra::OnMessage<&DRAPCMDIClient::CcCaptureMessage>(CC_CAPTURE_VSYNC),
                   dra::OnMessage<&DRAPCMDIClient::CcCaptureMessage>(CC_QUEUED_CAPTURE),
                   dra::OnMessageRange<&DRAPCMDIClient::CcCaptureMessage>(CC_CLIENT_START, CC_CLIENT_VELTRIM),
                   dra::OnMessage<&DRAPCMDIClient::CcRunState>(CC_RUN_STATE),
                   dra::OnCommandRange<&DRAPCMDIClient::CmCapture>(CM_RUN_TOGGLE, CM_VELTRIM),
                   dra::OnCommand<&DRAPCMDIClient::CmCapture>(CM_RUN_STOP_ASKED),
                   dra::OnCommandRange<&DRAPCMDIClient::CmCapture>(CM_GENERATE_GAIN, CM_GENERATE_GAIN_REMOTE),
                   dra::OnCommand<&DRAPCMDIClient::CmCapture>(CM_FACTORY_TEST),
                   // Menu commands and enablers (commands.cpp).
                   dra::OnCommand<&DRAPCMDIClient::CmFileOpen>(CM_FILE_OPEN),
                   dra::OnCommand<&DRAPCMDIClient::CmFileSaveAs>(CM_FILE_SAVE_AS),
                   dra::OnCommand<&DRAPCMDIClient::CmFileSaveFROG>(CM_FILE_SAVE_FROG),
                   dra::OnCommand<&DRAPCMDIClient::CmFileExportImage>(CM_FILE_EXPORT_IMAGE),
                   dra::OnCommand<&DRAPCMDIClient::CmFileSaveConfig>(CM_FILE_SAVE_CONFIG),
                   dra::OnCommand<&DRAPCMDIClient::CmFileRestoreConfig>(CM_FILE_RESTORE_CONFIG),
                   dra::OnCommand<&DRAPCMDIClient::CmFileSaveConfigOnExit>(CM_SAVE_CONFIG_ON_EXIT),
                   dra::OnCommand<&DRAPCMDIClient::CmFileSetReference>(CM_FILE_SET_REFERENCE),
                   dra::OnCommand<&DRAPCMDIClient::CmFileLogging>(CM_FILE_LOGGING),
                   dra::OnCommand<&DRAPCMDIClient::CmFileLoadGain>(CM_FILE_LOAD_GAIN),
                   dra::OnCommand<&DRAPCMDIClient::CmFileSaveGainAs>(CM_FILE_SAVE_GAIN_AS),
                   dra::OnCommand<&DRAPCMDIClient::CmFilePrint>(CM_FILE_PRINT),
                   dra::OnCommand<&DRAPCMDIClient::CmFilePrinterSetup>(CM_FILE_PRINTER_SETUP),
                   dra::OnCommand<&DRAPCMDIClient::CmFilePrintDlg>(CM_FILE_PRINT_DLG),
                   dra::OnCommandRange<&DRAPCMDIClient::CmOptionsShowToolbar>(CM_APERTURE_TOOLBAR, CM_DISPLAY_TOOLBAR),
                   dra::OnCommandRange<&DRAPCMDIClient::CmOptions>(CM_OPTIONS_APERTURE, CM_OPTIONS_DISPLAY_TOOLBAR),
                   dra::OnCommandRange<&DRAPCMDIClient::CmOptions>(CM_PASSWORD, CM_CREATE_PALETTE),
                   dra::OnCommandRange<&DRAPCMDIClient::CmOptions>(CM_PASSFAIL, CM_PASSFAIL_DIVERG),
                   dra::OnCommandRange<&DRAPCMDIClient::CmFactory>(CM_FACTORY_INTEGER_GAIN, CM_FACTORY_INVERT_FRAME_DATA),
                   dra::OnCommandEnableRange<&DRAPCMDIClient::CeFile>(CM_FILE_OPEN, CM_FILE_EXPORT_IMAGE),
                   dra::OnCommandEnableRange<&DRAPCMDIClient::CeFile>(CM_FILE_RESTORE_CONFIG, CM_GENERATE_GAIN),
                   dra::OnCommandEnableRange<&DRAPCMDIClient::CeFile>(CM_FILE_LOAD_GAIN, CM_FILE_SAVE_GAIN_AS),
                   dra::OnCommandEnable<&DRAPCMDIClient::CeFile>(CM_FILE_PRINT),
                   dra::OnCommandEnable<&DRAPCMDIClient::CeFile>(CM_FILE_PRINT_DLG),
                   dra::OnCommandEnableRange<&DRAPCMDIClient::CeOptions>(CM_OPTIONS_APERTURE, CM_OPTIONS_DISPLAY_TOOLBAR),
                   dra::OnCommandEnableRange<&DRAPCMDIClient::CeOptions>(CM_LAUNCH_BEAM_STABILITY, CM_CREATE_PALETTE),
                   dra::OnCommandEnableRange<&DRAPCMDIClient::CeOptions>(CM_APERTURE_TOOLBAR, CM_DISPLAY_TOOLBAR),
                   dra::OnCommandEnableRange<&DRAPCMDIClient::CeOptions>(CM_PASSFAIL, CM_PASSFAIL_DIVERG),
                   dra::OnCommandEnableRange<&DRAPCMDIClient::CeFactory>(CM_FACTORY_INTEGER_GAIN, CM_FACTORY_VELTRIM_OFF),
                   dra::OnCommandEnable<&DRAPCMDIClient::CeMainMenu>(CM_RUN_TOGGLE),
                   dra::OnCommandEnable<&DRAPCMDIClient::CeMainMenu>(CM_VELTRIM),
                   dra::OnMessage<&DRAPCMDIClient::SetActiveBeam>(CC_SET_ACTIVE_BEAM),
                   dra::OnMessage<&DRAPCMDIClient::EvRunWaitingWork>(kRunWaitingWork),
                   dra::OnMessage<&DRAPCMDIClient::EvShowWaitingBox>(kShowWaitingBox),
                   dra::OnMessage<&DRAPCMDIClient::EvSettleAgain>(kSettleAgain),
                   dra::OnMessage<&DRAPCMDIClient::CcDataFileWalked>(CC_DATA_FILE_WALKED),
                   dra::OnMessage<&DRAPCMDIClient::CcLogWritten>(CC_LOG_WRITTEN),
                   dra::OnMessage<&DRAPCMDIClient::CcSettingsWritten>(CC_SETTINGS_WRITTEN),
                   dra::OnMessage<&DRAPCMDIClient::EvStartAskedRun>(kStartAskedRun),
                   dra::OnMessage<&DRAPCMDIClient::CcUpdateConfig>(CC_CONTEXT_HELP),
                   dra::OnMessage<&DRAPCMDIClient::CcUpdateConfig>(CC_INIT_DONE),
                   dra::OnMessage<&DRAPCMDIClient::CcUpdateConfig>(CC_LOG_DATA),
                   dra::OnMessage<&DRAPCMDIClient::CcUpdateConfig>(CC_LOG_RESULTS),
                   dra::OnMessage<&DRAPCMDIClient::CcUpdateConfig>(CC_RESULTS),
                   dra::OnMessage<&DRAPCMDIClient::CcUpdateConfig>(CC_RESULTS_DONE),
                   dra::OnMessageRange<&DRAPCMDIClient::CcUpdateConfig>(CC_BLOCK_DONE, CC_VELTRIM_DONE),
                   dra::OnMessage<&DRAPCMDIClient::CcUpdateConfig>(CC_REMOTE_SYNC),
                   dra::OnMessageRange<&DRAPCMDIClient::CcUpdateConfig>(0x1400, CC_NEW_FRAME),
                   dra::OnMessage<&DRAPCMDIClient::CcUpdateConfig>(CC_SELECT_FRAME),
                   dra::OnMessageRange<&DRAPCMDIClient::CcUpdateConfig>(CC_UPDATE_APERTURE, CC_UPDATE_DISPLAY_TOOLBAR),
                   dra::OnMessageRange<&DRAPCMDIClient::CcUpdateConfig>(CC_UPDATE_LOGGING, CC_UPDATE_PASSFAIL),
                   dra::OnMessage<&DRAPCMDIClient::CcUpdateConfig>(CC_VIRTUAL_KEY),
                   dra::OnMessage<&DRAPCMDIClient::CcUpdateConfig>(CC_CONFIG_LOCKOUT),
                   dra::OnMessage<&DRAPCMDIClient::CcRemote>(CC_REMOTE_MSG),
                   dra::OnMessageRange<&DRAPCMDIClient::CcRemote>(CC_REMOTE_FIRST, CC_REMOTE_LAST),
                   dra::OnMessage<&DRAPCMDIClient::EvTimer>(dra::WM_TIMER),
                   dra::OnMessage<&DRAPCMDIClient::EvSize>(dra::WM_SIZE))

DRAPCMDIClient::DRAPCMDIClient() {
  CreateHandle();
  OuterPersonsWatcher = dra::SetPersonsPumpWatcher(
      [this](bool open, const dra::PersonsPumpInfo& info) { PersonsPumpChanged(open, info); });
  OuterModalGate = dra::SetModalGate([this](std::string_view, std::string_view) { return WindowWaitsForRun(); });
}

DRAPCMDIClient::~DRAPCMDIClient() {
  Shutdown();
  dra::SetPersonsPumpWatcher(std::move(OuterPersonsWatcher));
  dra::SetModalGate(std::move(OuterModalGate));
}

TConfig* DRAPCMDIClient::GetConfig() const { return Config.get(); }

void DRAPCMDIClient::Init(TStatusBarModel* statusBar, const char* exePath, dra::Handle mainWindow) {
  StatusBar = statusBar;
  MainWindow = mainWindow;
  Config = std::make_unique<TRemote>(GetHandle(), mainWindow, statusBar, exePath);
  // A controller's command is done once the work it caused has run, including what waits for a
  // running handler.
  Config->SetSettleGate(
      [this](uint64_t cause, std::function<void()> complete) { RunAfterOwnWork(cause, std::move(complete)); });
  // A controller's line whose work would wait for a box or dialog is refused at once.
  Config->SetPersonGate([this](bool evenFree) { return WaitsForPerson(evenFree); });
  // No box of the program's work opens beneath a counted handler.
  Config->SetBoxGate([this](const TConfig::WorkBox& box) { return TakeWorkBox(box); });
  // A data file an append must walk at length is walked on a thread of its own.
  Config->SetWalkStarted([this](const std::string& path, long whose) { WalkBegun(path, whose); });
  // A registry setting the store fails to write is told where its change came from.
  dra::SetUserRegistryMakers([this] { return SettingsMaker(); },
                             [settings = Settings, client = GetHandle()](uint64_t token, int err, const std::string& lines) {
                               int64_t n = 0;
                               {
                                 std::lock_guard lock(settings->mu);
                                 std::erase_if(settings->open, [token](const auto& o) { return o.second == token; });
                                 n = ++settings->lastDone;
                                 settings->done[n] = SettingsWrites::Done{token, err, lines};
                               }
                               dra::PostMessage(client, CC_SETTINGS_WRITTEN, token, n);
                             });
  Camera = Config->GetCamera();
  CameraSpecial = Config->GetCameraSpecial();
  CaptureS = Config->GetCapture();
  Display = Config->GetDisplay();

  FrameBuffer = std::make_unique<TFrameBuffer>(Config.get());
  FrameBufferNotices = std::make_unique<TFrameBufferNotices>(FrameBuffer.get());
  Config->SetFrameBuffer(FrameBuffer.get());
  Computations = std::make_unique<TComputations>(Config->GetComputationsHost());
  Config->SetComputations(Computations.get());
  LoggingLinks = std::make_unique<TShellLoggingLinks>(*this);
  LoggingObj = std::make_unique<TLogging>(Config.get(), FrameBuffer.get(), LoggingLinks.get());
  // No log waits for the disk here: the logs are written on a thread of their own.
  LoggingObj->WriteOnThreadOfItsOwn();
  Config->SetLoggingObj(LoggingObj.get());
  if (!Logging) Logging = LoggingObj.get();
  PassFailObj = std::make_unique<TPassFail>(Config.get(), FrameBuffer.get());
  Config->SetPassFail(PassFailObj.get());
  // The camera's extras: the device itself when it offers them, the USB camera's through its
  // adapter.
  if (auto* own = dynamic_cast<TCaptureDeviceLink*>(Config->GetVxD()))
    DeviceLink = own;
  else if (auto* usb = dynamic_cast<TUSBCamera*>(Config->GetVxD()))
    DeviceLink = (Device = std::make_unique<TUSBCaptureDevice>(usb)).get();

  const bool live = Config->GetFrameGrabberModel() != 0 && CaptureS.CaptureMethod != kPostProcess;
  MakeCapture(live ? CaptureKind::kLive : CaptureKind::kReplay, 1, true);

  if (StatusBar) StatusBar->SetConfig(Config.get(), FrameBuffer.get());
  dra::PostMessage(GetHandle(), CC_INIT_DONE, CC_INIT_DONE, 0);
  if (Clients) {
    // Last: clients find the instance only once it can serve them.
    Clients->Bind(this);
    Config->SetClientServer(&Clients->Server());
    Clients->Server().ClaimSlot(MainWindow);
  }
}

int64_t DRAPCMDIClient::CcRemote(const dra::Msg& m) {
  return Config ? Config->RemoteMessage(m.message, m.wParam, m.lParam) : 0;
}

void DRAPCMDIClient::Shutdown() {
  dra::KillTimer(GetHandle(), kCameraTimer);
  dra::KillTimer(GetHandle(), kCaptureTimer);
  GainStatus.reset();
  if (!Config) return;
  // No change is told here any more (what fails from now on goes to standard error).
  dra::SetUserRegistryMakers(nullptr, nullptr);
  dra::KillTimer(GetHandle(), kSettingsTimer);
  AwaitedWrites.clear();
  // No remote command may arrive while the graph comes down.
  Config->StopRemote();
  if (Clients) {
    Clients->Server().ReleaseSlot();
    Config->SetClientServer(nullptr);
    Clients->Bind(nullptr);
  }
  if (StatusBar) StatusBar->SetConfig(nullptr, nullptr);
  // What waits for a data file's walk is written before the program goes: its walk goes on (what
  // it has read is not read again) and the file's turn is waited for, until the close's deadline.
  // That leaves the rest of the close (the camera given back, the runtime files) a third of the
  // grace a signal gives (dra::EndWorkLeftMs), and bounds a close the person asked for the same
  // way. What cannot be written by then is said on standard error, with the file's name and why.
  // The settings the program writes at its very end share this deadline (dra::EndWorkDeadline).
  const auto deadline = dra::BeginEndWork();
  const auto tell = [](const std::string& line) { std::fprintf(stderr, "DRA-USB: %s\n", line.c_str()); };
  if (FrameBuffer) FrameBuffer->FinishWaitingSaves(deadline, tell);
  if (LoggingObj) LoggingObj->FinishWaitingRecords(deadline, tell);
  Config->SetActiveBeam(nullptr);
  Capture.reset();
  Config->SetFrameBuffer(nullptr);
  FrameBufferNotices.reset();
  FrameBuffer.reset();
  Config->SetComputations(nullptr);
  Computations.reset();
  if (Logging == LoggingObj.get()) Logging = nullptr;
  Config->SetLoggingObj(nullptr);
  LoggingObj.reset();
  Config->SetPassFail(nullptr);
  PassFailObj.reset();
  DeviceLink = nullptr;
  Device.reset();
  Config.reset();
}

void DRAPCMDIClient::SetBeamView(TShellBeamView* view) {
  Beam = view;
  // The view's own handlers are counted, as the client's are.
  if (view) view->SetViewLinks(this);
  if (!Config) return;
  Config->SetActiveBeam(view);
  // The display look-up tables (the frame store's and the processing's) are made from the
  // active view's scale: every holder rebuilds them on the colours notice.
  if (view) dra::PostMessage(GetHandle(), TFrameBuffer::kUpdateColors, TFrameBuffer::kUpdateColors, 0);
}

// ---- Capture object ------------------------------------------------------------------------

void DRAPCMDIClient::MakeCapture(CaptureKind kind, int currentFrame, bool videoInput) {
  Capture.reset();
  TVxDCall* vxd = Config->GetVxD();
  switch (kind) {
    case CaptureKind::kLive:
      Capture = std::make_unique<TCapture>(GetHandle(), Config.get(), vxd, FrameBuffer.get(), Computations.get(),
                                           currentFrame, videoInput, this, DeviceLink);
      break;
    case CaptureKind::kReplay:
      Capture = std::make_unique<TPostCapture>(GetHandle(), Config.get(), vxd, FrameBuffer.get(), Computations.get(),
                                               currentFrame, videoInput, this, DeviceLink);
      break;
    case CaptureKind::kVeltrim:
      Capture = std::make_unique<TAutoCalibrateDigital>(GetHandle(), Config.get(), vxd, FrameBuffer.get(),
                                                        Computations.get(), currentFrame, videoInput, this,
                                                        DeviceLink);
      break;
  }
}

void DRAPCMDIClient::ReplaceCapture(CaptureKind kind) {
  const int frame = Capture ? Capture->GetCurrentFrame() : 1;
  const bool video = Capture ? Capture->GetVideoInput() : true;
  MakeCapture(kind, frame, video);
}

void DRAPCMDIClient::AskForCapture(CaptureKind kind) {
  Waiting.capture = kind;
  Waiting.captureOrigin = Config ? Config->CurrentOrigin() : TRemote::Origin{};
}

void DRAPCMDIClient::AskForBeam(bool beam2D) {
  Waiting.beam2D = beam2D;
  Waiting.beamOrigin = Config ? Config->CurrentOrigin() : TRemote::Origin{};
}

DRAPCMDIClient::CaptureKind DRAPCMDIClient::PlannedCaptureKind() const {
  if (Waiting.capture) return *Waiting.capture;
  if (Capture && typeid(*Capture) == typeid(TPostCapture)) return CaptureKind::kReplay;
  if (dynamic_cast<const TAutoCalibrate*>(Capture.get())) return CaptureKind::kVeltrim;
  return CaptureKind::kLive;
}

// ---- Work that waits for running handlers ------------------------------------------------------
//
// A handler the client runs may pump the message loop (the Gaussian fit between its steps, a
// message box, a dialog, a send from another thread). What is handled in that pump must not
// free, replace or reallocate anything the handler still uses: a swap of the capture object or
// the beam view is recorded (Waiting), and a settings notice (the frame store reallocates its
// frames on a camera notice, the capture object replaces its processing, the views their
// bitmaps) is queued with the work that waits for it. All of it runs, in the order it came,
// when the outermost counted handler returns (what a Veltrim or gain run does not hold: when the
// handler above the run's floor returns, MustWait). Everything the client dispatches is counted at
// one place (RunCounted); whether a handler runs inside a pump under another is told by the
// loop's dispatch depth (a pump is one pass deeper than the handler that pumps), so a notice a
// handler sends itself passes at once, and one sent from a pump under it waits.

template <typename Handler>
int64_t DRAPCMDIClient::RunCounted(std::optional<TRemote::Origin> origin, bool swapOnReturn, Handler&& handler) {
  HandlerScope scope(*this, swapOnReturn);
  OriginScope as(*this, origin);
  return handler();
}

int64_t DRAPCMDIClient::WindowProc(const dra::Msg& m) {
  // A posted message runs as the work its mark names (taken off before any receiver sees it);
  // one without a mark, and every sent one (a controller's command enters its own origin in
  // TRemote::RemoteCommand), as the work around it.
  dra::Msg message = m;
  const std::optional<TRemote::Origin> origin = Config ? Config->TakeOrigin(message) : std::nullopt;
  // A command without a mark is the person's (a tool bar's, a window's), as is one posted again
  // for the desktop.
  const bool desktop = !origin || origin->route == TRemote::kDesktop;
  return RunCounted(origin, true, [this, &message, desktop] {
    if (CommandWaits(message, desktop)) return int64_t{0};
    return dra::EventHandler::WindowProc(message);
  });
}

int64_t DRAPCMDIClient::RunFrameHandler(const dra::Msg& m, const std::function<int64_t()>& handler) {
  return RunCounted(TRemote::Origin{0, TRemote::kDesktop}, true, [&] {
    if (CommandWaits(dra::Msg{MainWindow ? MainWindow : m.hwnd, m.message, m.wParam, m.lParam}, true)) return int64_t{0};
    return handler();
  });
}

DRAPCMDIClient::OriginScope::OriginScope(DRAPCMDIClient& client, std::optional<TRemote::Origin> origin)
    : Client(client) {
  if (!origin || !Client.Config) return;
  Remote = Client.Config.get();
  Entered = Remote->EnterOrigin(*origin);
}

DRAPCMDIClient::OriginScope::~OriginScope() {
  // The configuration object may be gone (the handler closed the program).
  if (Remote && Client.Config.get() == Remote) Remote->LeaveOrigin(Entered);
}

DRAPCMDIClient::HandlerScope::HandlerScope(DRAPCMDIClient& client, bool swapOnReturn)
    : Client(client), SwapOnReturn(swapOnReturn) {
  if (Client.HandlerDepth++ == 0) Client.OutermostDispatch = dra::DispatchDepth();
}

DRAPCMDIClient::HandlerScope::~HandlerScope() {
  // The swaps are made while this handler still counts, so that a pump inside one of them (a
  // message box of the new view) records further swaps instead of making them under it.
  if (Client.HandlerDepth == 1 && std::uncaught_exceptions() == 0) {
    if (SwapOnReturn) {
      Client.RunDeferred();
    } else if (Client.Waiting.Any()) {
      Client.PostWaitingWork();
    }
  } else if (Client.AtPersonsFloor() && std::uncaught_exceptions() == 0) {
    // Back in a box or dialog whose opener holds nothing: as at the outermost level.
    if (SwapOnReturn) {
      Client.RunDeferred();
    } else if (Client.Waiting.Any()) {
      Client.PostWaitingWork();
    }
  } else if (Client.AtRunFloor() && std::uncaught_exceptions() == 0) {
    // Back in a run's own pump: what the run does not hold is done now, not at its end.
    if (SwapOnReturn) {
      Client.RunDeferred(true);
    } else if (Client.Waiting.AnyDuringRun()) {
      Client.PostWaitingWork();
    }
  }
  --Client.HandlerDepth;
}

bool DRAPCMDIClient::InPumpUnderHandler() const {
  // Directly in a box or dialog whose opener holds nothing, the work runs as at the outermost
  // level.
  return HandlerDepth > 0 && dra::DispatchDepth() > OutermostDispatch && !AtPersonsFloor();
}

void DRAPCMDIClient::PersonsPumpChanged(bool open, const dra::PersonsPumpInfo& info) {
  if (!open) {
    if (!PersonsPumps.empty()) PersonsPumps.pop_back();
    return;
  }
  // Free when its opener declares it holds nothing and nothing that holds lies under that
  // opener: it runs at the outermost level, or directly in a free one (a dialog the Beam Display
  // dialog opens), with no counted handler in between but its own (a taken box shown from a free
  // one's loop). One such opener directly at a run's floor opens a box over the run: work in it
  // runs as at the floor.
  const bool inPump = HandlerDepth > 0 && dra::DispatchDepth() > OutermostDispatch;
  const bool free = info.nothingHeld && (!inPump || InFreePersonsPump(0) || InFreePersonsPump(1));
  const bool overRun = info.nothingHeld && !free && AtRunFloor();
  PersonsPumps.push_back(
      {HandlerDepth, free, overRun, info.followsInForce, std::string(info.what), std::string(info.caption)});
  // What waits beneath one that holds would wait for the person: what can be refused is, now.
  if (!Waiting.queue.empty())
    if (const std::string person = PersonsPumpNamed(Beneath::kWork); !person.empty()) RefuseWaitingUnder(person);
}

std::string DRAPCMDIClient::WaitsForPerson(bool evenFree) const {
  return PersonsPumpNamed(evenFree ? Beneath::kAny : Beneath::kLines);
}

std::string DRAPCMDIClient::PersonsPumpNamed(Beneath what) const {
  for (auto it = PersonsPumps.rbegin(); it != PersonsPumps.rend(); ++it) {
    // Nothing counted beneath it (work in it is the outermost), or its opener holds nothing: work
    // runs in it. A line is taken in it only where a line may change what it shows (a settings
    // dialog); one whose answer orders work on what the person saw refuses the lines. Every
    // answer writes only what the person changed over what is in force, so work done beneath is
    // kept either way.
    const bool workRuns = it->handlerDepth == 0 || it->free || it->overRun;
    if (what == Beneath::kWork && workRuns) continue;
    if (what == Beneath::kLines && workRuns && (it->handlerDepth == 0 || it->follows)) continue;
    // A Veltrim or gain run's own box: what the run does not hold is done in it, what it holds
    // is refused while it runs (TRemote::RefuseDuringRun).
    if (RunFloor > 0 && it->handlerDepth == RunFloor) continue;
    return it->caption.empty() ? it->what : it->what + " \"" + it->caption + "\"";
  }
  return {};
}

bool DRAPCMDIClient::WaitsForRunningHandlers(uint32_t notice) {
  return notice == TFrameBuffer::kUpdateColors || (notice >= CC_UPDATE_APERTURE && notice <= CC_UPDATE_PASSFAIL);
}

bool DRAPCMDIClient::HeldByRun(uint32_t notice) {
  switch (notice) {
    case CC_UPDATE_APERTURE:
    case CC_UPDATE_CAMERA:
    case CC_UPDATE_CAMERA_SPECIAL:
    case CC_UPDATE_CAPTURE:
    case CC_UPDATE_CAPTURE_TOOLBAR:
    case CC_UPDATE_COMPUTATIONS:
    case CC_UPDATE_LOGGING:
      return true;
    default:
      return false;
  }
}

std::size_t DRAPCMDIClient::NoticesWaiting() const {
  return static_cast<std::size_t>(
      std::count_if(Waiting.queue.begin(), Waiting.queue.end(), [](const Deferred::Item& i) { return i.notice; }));
}

bool DRAPCMDIClient::RequestWaits(uint32_t command) {
  // It replaces frames (the file's camera may first need them reallocated): what a run holds.
  if (!MustWait(true)) return false;
  PostAgainLater(dra::Msg{GetHandle(), dra::WM_COMMAND, command, kProgramCommand});
  return true;
}

void DRAPCMDIClient::PostAgainLater(const dra::Msg& m, bool standIn, bool heldByRun) {
  const uint32_t request = !standIn ? 0 : m.message == dra::WM_COMMAND ? static_cast<uint32_t>(m.wParam) : m.message;
  // Posted as the work of its origin (the item runs as that work, so the post's mark names it):
  // the whole origin, its cause and its route, goes on to its dispatch. From the top of the queue
  // nothing of the capture object runs; the program's own lParam keeps a command from turning
  // into its help in context-help mode.
  const TRemote::Origin origin = Config ? Config->CurrentOrigin() : TRemote::Origin{};
  const bool command = m.message == dra::WM_COMMAND;
  const bool toClient = m.hwnd == 0 || m.hwnd == GetHandle();
  const bool markable = toClient && (command || static_cast<uint32_t>(m.wParam) == m.message);
  const dra::Msg again{toClient ? GetHandle() : m.hwnd, m.message, m.wParam, command ? kProgramCommand : m.lParam};
  Wait({[this, again, markable] {
          if (markable && Config)
            Config->PostMarked(again.message, static_cast<uint32_t>(again.wParam), again.lParam);
          else
            dra::PostMessage(again.hwnd, again.message, again.wParam, again.lParam);
        },
        false, request, origin, heldByRun});
}

// ---- Boxes and dialogs a person answers ---------------------------------------------------------
//
// A box or dialog is a pump a person ends. Opened beneath a counted handler, the work that waits
// for that handler (a controller's line taken in a fit's pump) would wait for the person. So none
// opens there: a box of the program's work that only informs is taken by the hub's gate and shown
// once the handlers have returned (TakeWorkBox), and a command (which may open a dialog or a box)
// is carried out then (CommandWaits), as is the exit question (CanClose). What opens beneath
// counted work still (a box or question of a dialog's own code, the File menu's dialogs and a
// print opened at the outermost level, a Veltrim or gain run's own boxes) is covered by the
// refusal of the lines that would wait under it (WaitsForPerson); a person's command waits for a
// controller's work still on its way, so that none comes to wait under what it opens.

bool DRAPCMDIClient::ActsAtOnce(uint32_t command) {
  switch (command) {
    case CM_RUN_TOGGLE:
    case CM_RUN_START:
    case CM_RUN_STOP:
    case CM_VELTRIM:
    case CM_RUN_STOP_ASKED:
    case CM_GENERATE_GAIN:
    case CM_GENERATE_GAIN_REMOTE:
    case CM_FACTORY_TEST:
    case CM_EXIT:
    // What's This? turns context help on or off as it comes (the application object's
    // pre-processing); served again later it would turn it back.
    case CC_CONTEXT_HELP:
      return true;
    default:
      return false;
  }
}

bool DRAPCMDIClient::PersonsPumpWaits(bool desktop) const {
  return MustWait(false) || (desktop && !CompletionsBehindPosts.empty());
}

bool DRAPCMDIClient::CommandWaits(const dra::Msg& m, bool desktop) {
  // A control's notice to its parent (a high word) is no command.
  if (m.message != dra::WM_COMMAND || dra::HiWord(m.wParam) != 0 || ActsAtOnce(dra::LoWord(m.wParam))) return false;
  // The person's command in a Veltrim or gain run's pump (chosen from a menu that was open as
  // the run greyed the bar, posted before the greying, a bar's or a view's double click): what
  // it opens would hold the run until the person closes it, so it waits for the run's end, as
  // what the run holds does, and is carried out then. It is nobody's unfinished work.
  const bool overRun = desktop && RunFloor > 0;
  if (!overRun && !PersonsPumpWaits(desktop)) return false;
  // The gate of every window the person asks for during a run (WindowWaitsForRun), taken before
  // the command starts: carried out whole after the run's end, once however often it was asked.
  if (overRun) {
    AskAfterRun(m);
    return true;
  }
  // Each click is the person's own: none stands for another (two clicks of a tool bar's item are
  // two).
  std::optional<OriginScope> person;
  if (desktop) person.emplace(*this, TRemote::Origin{0, TRemote::kDesktop});
  PostAgainLater(m, false, overRun);
  return true;
}

bool DRAPCMDIClient::PersonsRequest(const dra::Msg& m) {
  switch (m.message) {
    case dra::WM_COMMAND:
    case dra::WM_CLOSE:
    case dra::WM_NCLBUTTONDBLCLK:
    case dra::WM_KEYDOWN:
    case dra::WM_KEYUP:
    case dra::WM_CHAR:
    case dra::WM_SYSKEYDOWN:
      return true;
    default:
      return m.message >= dra::WM_LBUTTONDOWN && m.message <= dra::WM_RBUTTONDBLCLK + 3;
  }
}

bool DRAPCMDIClient::WindowWaitsForRun() {
  // Only in a Veltrim or gain run's pump: the run's own boxes (its handler at its floor) open.
  if (RunFloor == 0 || std::this_thread::get_id() != OwnThread || dra::DispatchDepth() <= RunFloorDispatch)
    return false;
  dra::HandledMessage asked;
  if (!dra::InnermostHandledAbove(RunFloorDispatch, &PersonsRequest, &asked)) return false;
  const dra::Msg& m = asked.msg;
  // The questions whose answer the run waits for: the person's Stop! and the exit question.
  if (m.message == dra::WM_CLOSE ||
      (m.message == dra::WM_COMMAND && dra::HiWord(m.wParam) == 0 && ActsAtOnce(dra::LoWord(m.wParam))))
    return false;
  AskAfterRun(m);
  return true;
}

bool DRAPCMDIClient::AskAfterRun(const dra::Msg& m) {
  // One request, one window: a click or key that asked it again stands for none.
  for (const dra::Msg& w : WindowsAfterRun)
    if (w.hwnd == m.hwnd && w.message == m.message && w.wParam == m.wParam) return false;
  WindowsAfterRun.push_back(m);
  const std::optional<OriginScope> person(std::in_place, *this, TRemote::Origin{0, TRemote::kDesktop});
  if (m.message == dra::WM_COMMAND && (m.hwnd == 0 || m.hwnd == GetHandle() || m.hwnd == MainWindow)) {
    PostAgainLater(m, false, true);
  } else {
    // The person's click, key or control's notice, to the window that got it, as it came.
    Wait({[m] { dra::PostMessage(m.hwnd, m.message, m.wParam, m.lParam); }, false, 0,
          TRemote::Origin{0, TRemote::kDesktop}, true});
  }
  return true;
}

bool DRAPCMDIClient::BoxBeneathCountedWork() const {
  if (HandlerDepth == 0) return false;
  // A Veltrim or gain run's own box, raised by the run's handler at its floor, is part of the run
  // (the run's rule). One raised in the run's pump (a deeper pass: the person's key, taken before
  // any handler) would hold the run until the person answers it.
  if (RunFloor > 0 && HandlerDepth == RunFloor && dra::DispatchDepth() == RunFloorDispatch) return false;
  // The code of the box or dialog open above the handlers (a dialog checking what the person
  // typed) asks in it.
  if (!PersonsPumps.empty() && PersonsPumps.back().handlerDepth == HandlerDepth) return false;
  return true;
}

bool DRAPCMDIClient::TakeWorkBox(const TConfig::WorkBox& box) {
  // Only a box of this thread's work (another thread's is shown as it asks: no handler of ours
  // is beneath it).
  if (std::this_thread::get_id() != OwnThread) return false;
  if ((box.flags & dra::MB_TYPEMASK) != dra::MB_OK || !BoxBeneathCountedWork()) return false;
  // Said once: a box with these words taken and not yet closed stands for it.
  for (const TakenBox& t : TakenBoxes)
    if (t.box.text == box.text && t.box.caption == box.caption) return true;
  const uint64_t id = NextBoxId++;
  TakenBoxes.push_back({id, box, Config ? Config->CurrentOrigin() : TRemote::Origin{}, false});
  ShowTakenBoxLater(id, TakenBoxes.back().origin);
  return true;
}

void DRAPCMDIClient::ShowTakenBoxLater(uint64_t id, TRemote::Origin origin) {
  // A box a person ends opens in no pump under a counted handler, a Veltrim or gain run's
  // either: it waits for the run's end as what the run holds does, so that no step of the run
  // waits for the person. It is nobody's unfinished work: a controller's command that raised it
  // is done without it (the box only informs).
  Wait({[this, id] { dra::PostMessage(GetHandle(), kShowWaitingBox, kShowWaitingBox, static_cast<int64_t>(id)); },
        false, 0, TRemote::Origin{0, origin.route}, true});
}

int64_t DRAPCMDIClient::EvShowWaitingBox(uint64_t, int64_t id) {
  const auto find = [this, id] {
    return std::find_if(TakenBoxes.begin(), TakenBoxes.end(),
                        [id](const TakenBox& t) { return t.id == static_cast<uint64_t>(id); });
  };
  auto it = find();
  if (it == TakenBoxes.end() || it->open) return 0;
  // Served in a pump under a handler (a fit's, a run's), or behind work waiting: later again.
  if (MustWait(true)) {
    ShowTakenBoxLater(it->id, it->origin);
    return 0;
  }
  const TConfig::WorkBox box = it->box;
  if (Config && Config->InRemote()) {
    // Remote mode came meanwhile: no box is shown while it is on; the text goes out as a status.
    TakenBoxes.erase(it);
    Config->OwnerlessMessageBox(box.text, box.caption, box.flags);
    return 0;
  }
  it->open = true;
  {
    // This handler holds nothing: work in the box runs as with nothing open.
    const dra::NothingHeldBeneath nothingHeld;
    dra::MessageBox(box.owner, box.text, box.caption, box.flags);
  }
  if (it = find(); it != TakenBoxes.end()) TakenBoxes.erase(it);
  return 0;
}

bool DRAPCMDIClient::MustWait(bool heldByRun) const {
  if (heldByRun) return InPumpUnderHandler() || !Waiting.queue.empty();
  if (!InPumpUnderHandler()) return !Waiting.queue.empty();
  // Directly in a run's pump: only behind free work still waiting.
  return !AtRunFloor() || std::any_of(Waiting.queue.begin(), Waiting.queue.end(),
                                      [](const Deferred::Item& i) { return !i.heldByRun; });
}

std::deque<DRAPCMDIClient::Deferred::Item>::iterator DRAPCMDIClient::Deferred::NextDuringRun() {
  for (auto it = queue.begin(); it != queue.end(); ++it) {
    if (it->heldByRun) continue;
    const uint64_t cause = it->origin.cause;
    const bool behindOwnHeld = cause != 0 && std::any_of(queue.begin(), it, [cause](const Item& i) {
                                 return i.heldByRun && i.origin.cause == cause;
                               });
    if (!behindOwnHeld) return it;
  }
  return queue.end();
}

void DRAPCMDIClient::Wait(Deferred::Item item) {
  // A request of the same number waiting as the work of the same origin stands for this one;
  // work of different origins is never merged.
  if (item.request != 0)
    for (const Deferred::Item& i : Waiting.queue)
      if (i.request == item.request && i.origin == item.origin) return;
  const bool held = item.heldByRun;
  Waiting.queue.push_back(std::move(item));
  // Nothing on the stack will run it when it returns (the swaps were posted), or a run waits in
  // its pump, or a free box or dialog does, and no handler above it will: ask for a turn.
  if (HandlerDepth == 0 || (!held && RunFloor > 0 && HandlerDepth == RunFloorNow()) || InFreePersonsPump(0))
    PostWaitingWork();
}

void DRAPCMDIClient::RunAfterOwnWork(uint64_t cause, std::function<void()> complete) {
  if (!complete) return;
  switch (UnfinishedWorkOf(cause)) {
    case Unfinished::kNone:
      complete();
      return;
    case Unfinished::kWaiting:
      // Asked again once that work has run (it may post more of its own). The completion itself
      // touches nothing: it runs in a run's pump once no held work of its cause is ahead of it.
      Wait({[this, cause, complete] { RunAfterOwnWork(cause, complete); }, false, 0, TRemote::Origin{cause, cause},
            false});
      return;
    case Unfinished::kLater:
      CompletionsBehindLater.emplace_back(cause, std::move(complete));
      return;
    case Unfinished::kPosted:
      // Asked again from behind what is on its way (the display a capture method forces, a
      // request posted again).
      CompletionsBehindPosts.emplace_back(cause, std::move(complete));
      dra::PostMessage(GetHandle(), kSettleAgain, 0, 0);
      return;
  }
}

bool DRAPCMDIClient::CompletionWaitsFor(uint32_t message) {
  return WaitsForRunningHandlers(message) || message == dra::WM_COMMAND;
}

DRAPCMDIClient::Unfinished DRAPCMDIClient::UnfinishedWorkOf(uint64_t cause) const {
  if (cause == 0) return Unfinished::kNone;
  if ((Waiting.capture && Waiting.captureOrigin.cause == cause) || (Waiting.beam2D && Waiting.beamOrigin.cause == cause) ||
      std::any_of(Waiting.queue.begin(), Waiting.queue.end(),
                  [cause](const Deferred::Item& i) { return i.origin.cause == cause; }))
    return Unfinished::kWaiting;
  if (Config && Config->LaterWorkOf(cause)) return Unfinished::kLater;
  if (Config && Config->PostedWorkOf(cause, &CompletionWaitsFor)) return Unfinished::kPosted;
  return Unfinished::kNone;
}

void DRAPCMDIClient::WalkBegun(const std::string& path, long whose) {
  if (WalksOn++ == 0) CursorBeforeWalks = dra::SetScreenCursor(dra::ScreenCursor::AppStart);
  UpdateDebug("Checking the data file " + path +
              (WalkOwner(whose) == kWalkForLoad ? " before loading from it" : " before appending to it"));
}

int64_t DRAPCMDIClient::CcLogWritten(uint64_t, int64_t) {
  if (LoggingObj) LoggingObj->LogWritten();
  return 0;
}

int64_t DRAPCMDIClient::CcDataFileWalked(uint64_t, int64_t whose) {
  // A walk nothing waited for any more was counted off then (TConfig::WalkNotAwaited).
  const bool counts = !Config || Config->WalkEndCounts(whose);
  if (counts && WalksOn > 0 && --WalksOn == 0) {
    dra::SetScreenCursor(CursorBeforeWalks);
    UpdateDebug("");
  }
  // Each walk's notice names its own (several may run at once).
  if (WalkOwner(whose) == kWalkForSave && FrameBuffer) FrameBuffer->SaveWalked(WalkNumber(whose));
  if (WalkOwner(whose) == kWalkForDataLog && LoggingObj) LoggingObj->DataFileWalked(WalkNumber(whose));
  if (WalkOwner(whose) == kWalkForLoad) LoadWhenWalked(WalkNumber(whose));
  // Whatever waited for this work asks again (the append may have begun another walk).
  AskLaterCompletionsAgain();
  return 0;
}

void DRAPCMDIClient::AskLaterCompletionsAgain() {
  std::deque<std::pair<uint64_t, std::function<void()>>> waiting;
  waiting.swap(CompletionsBehindLater);
  for (auto& [cause, complete] : waiting) RunAfterOwnWork(cause, std::move(complete));
}

uint64_t DRAPCMDIClient::SettingsMaker() {
  if (!Config || std::this_thread::get_id() != GuiThread) return 0;
  const TRemote::Origin origin = Config->CurrentOrigin();
  std::lock_guard lock(Settings->mu);
  for (const auto& [o, token] : Settings->open)
    if (o == origin) return token;
  const uint64_t token = Config->MarkedLater(CC_SETTINGS_WRITTEN);
  Settings->open.emplace_back(origin, token);
  if (origin.cause != 0) {
    if (AwaitedWrites.empty()) dra::SetTimer(GetHandle(), kSettingsTimer, 250);
    AwaitedWrites.push_back({token, origin, std::chrono::steady_clock::now()});
  }
  return token;
}

int64_t DRAPCMDIClient::CcSettingsWritten(uint64_t, int64_t n) {
  SettingsWrites::Done done;
  {
    std::lock_guard lock(Settings->mu);
    const auto it = Settings->done.find(n);
    if (it == Settings->done.end()) return 0;
    done = std::move(it->second);
    Settings->done.erase(it);
  }
  if (std::erase_if(AwaitedWrites, [&done](const AwaitedWrite& a) { return a.token == done.token; }) > 0 &&
      AwaitedWrites.empty())
    dra::KillTimer(GetHandle(), kSettingsTimer);
  if (done.err == 0) SettingsFailureShown.clear();
  if (done.err != 0 && Config) {
    // Told as the work of the change's origin (the message's mark): a status for a controller, a
    // box for the person, who is not shown the same failure again until a write has gone well
    // (each window moved on a full disk would raise it).
    std::string text = done.lines;
    std::replace(text.begin(), text.end(), '\n', ';');
    if (!text.empty() && text[0] >= 'a' && text[0] <= 'z') text[0] = static_cast<char>(text[0] - 'a' + 'A');
    text += ". They stay in force and are written again with the next change of a setting or at the close.";
    const bool controller = Config->WorkOwner() != 0;
    const std::string failure = std::strerror(done.err);
    if (controller || failure != SettingsFailureShown) {
      if (!controller) SettingsFailureShown = failure;
      Config->HalvickMessageBox(text.c_str(), "Settings Not Written", dra::MB_OK | dra::MB_ICONSTOP);
    }
  }
  AskLaterCompletionsAgain();
  return 0;
}

void DRAPCMDIClient::ReleaseSlowSettingsWrites(bool all) {
  const auto now = std::chrono::steady_clock::now();
  bool released = false;
  for (auto it = AwaitedWrites.begin(); it != AwaitedWrites.end();) {
    if (!all && now - it->since < kSettingsWaitMost) {
      ++it;
      continue;
    }
    if (Config) {
      // The line is done without its write; what comes of the write is still told to it. Its
      // origin's next change is another line's: it takes a token of its own, which its completion
      // waits for, not this one.
      Config->ReleaseLater(it->token);
      {
        std::lock_guard lock(Settings->mu);
        std::erase_if(Settings->open, [token = it->token](const auto& o) { return o.second == token; });
      }
      std::fprintf(stderr,
                   "DRA-USB: a controller's line is done before the settings it changed are written (the disk is "
                   "slow); a failure will still be told to it\n");
    }
    it = AwaitedWrites.erase(it);
    released = true;
  }
  if (AwaitedWrites.empty()) dra::KillTimer(GetHandle(), kSettingsTimer);
  if (released) AskLaterCompletionsAgain();
}

void DRAPCMDIClient::LoadWhenWalked(long number) {
  if (!FrameBuffer) return;
  // A read readied for later (a replay's first record) fills nothing now.
  if (!FrameBuffer->WalkedLoadFillsFrames(number) || !MustWait(true)) {
    FrameBuffer->LoadWalked(number);
    return;
  }
  const TRemote::Origin origin = Config ? Config->CurrentOrigin() : TRemote::Origin{};
  const bool controllers = Config && Config->WorkOwner() != 0;
  if (const std::string person = PersonsPumpNamed(Beneath::kWork); controllers && !person.empty()) {
    FrameBuffer->LoadWalked(number, person);
    return;
  }
  Deferred::Item item{[this, number] {
                        if (FrameBuffer) FrameBuffer->LoadWalked(number);
                      },
                      false, 0, origin, true};
  // A controller's load is refused, not held, should a box or dialog that holds open over it.
  if (controllers)
    item.refuse = [this, number](const std::string& person) {
      if (FrameBuffer) FrameBuffer->LoadWalked(number, person);
    };
  Wait(std::move(item));
}

void DRAPCMDIClient::RefuseWaitingUnder(const std::string& person) {
  // Taken off first: a refusal may raise work of its own (its statuses, a notice).
  std::vector<Deferred::Item> refused;
  for (auto it = Waiting.queue.begin(); it != Waiting.queue.end();) {
    if (it->refuse) {
      refused.push_back(std::move(*it));
      it = Waiting.queue.erase(it);
    } else {
      ++it;
    }
  }
  for (Deferred::Item& item : refused) {
    OriginScope as(*this, item.origin);
    item.refuse(person);
  }
}

int64_t DRAPCMDIClient::EvSettleAgain(uint64_t, int64_t) {
  if (CompletionsBehindPosts.empty()) return 0;
  auto [cause, complete] = std::move(CompletionsBehindPosts.front());
  CompletionsBehindPosts.pop_front();
  RunAfterOwnWork(cause, std::move(complete));
  return 0;
}

void DRAPCMDIClient::PostWaitingWork() {
  if (WaitingWorkPosted) return;
  WaitingWorkPosted = true;
  dra::PostMessage(GetHandle(), kRunWaitingWork, 0, 0);
}

int64_t DRAPCMDIClient::EvRunWaitingWork(uint64_t, int64_t) {
  // Counted by the dispatch: what waits is run when it returns, if it is the outermost.
  WaitingWorkPosted = false;
  return 0;
}

void DRAPCMDIClient::RunDeferred(bool duringRun) {
  while (duringRun ? Waiting.AnyDuringRun() : Waiting.Any()) {
    if (!Config) {
      Waiting = Deferred{};
      return;
    }
    // Each swap as the work of the notice that asked for it. The capture object is the run's:
    // it is never swapped from the run's pump.
    if (const std::optional<CaptureKind> kind =
            duringRun ? std::nullopt : std::exchange(Waiting.capture, std::nullopt)) {
      OriginScope as(*this, Waiting.captureOrigin);
      ReplaceCapture(*kind);
    }
    if (const std::optional<bool> beam2D = std::exchange(Waiting.beam2D, std::nullopt)) {
      OriginScope as(*this, Waiting.beamOrigin);
      // The 2D/3D choice changed: the other view takes the window, and the tilt/rotate window
      // comes with the 3D view.
      if (AppWindows) AppWindows->BeamNew(*beam2D ? TBeamKind::k2D : TBeamKind::k3D);
      if (TiltRotate) TiltRotate->Show(*beam2D ? 0 : 5);
      // The navigator shows the new view's part of the frame.
      if (PanZoom) PanZoom->UpdateConfig(Config->GetCurrentFrame());
    }
    // One item at a time: a swap a notice asks for is made before the next one (a controller's
    // command is done only after the swap its notice asked for).
    if (const auto at = duringRun ? Waiting.NextDuringRun() : Waiting.queue.begin(); at != Waiting.queue.end()) {
      Deferred::Item item = std::move(*at);
      Waiting.queue.erase(at);
      // As the work of whom it waited for: its statuses go there.
      OriginScope as(*this, item.origin);
      item.run();
    }
  }
}

int64_t DRAPCMDIClient::RunOwnHandler(const std::function<int64_t()>& handler) {
  return RunCounted(std::nullopt, true, handler);
}

int64_t DRAPCMDIClient::RunViewHandler(const std::function<int64_t()>& handler) {
  // The view's window goes on after the handler (its build count, or a Qt event of its widget
  // for a size or a paint): no view may go under it, so the swaps are posted.
  return RunCounted(std::nullopt, false, handler);
}

void DRAPCMDIClient::PaletteFileChanged() {
  for (TShellView* w : {Results, HistWin})
    if (w) w->NewColors();
}

void DRAPCMDIClient::Dispatch(dra::EventHandler* h, uint32_t message, uint64_t wParam, int64_t lParam) {
  if (h) h->HandleMessage(message, wParam, lParam);
}

void DRAPCMDIClient::DispatchMessageOrCommand(dra::EventHandler* h, uint32_t n, uint64_t wParam, int64_t lParam) {
  if (h && !h->HandleMessage(n, wParam, lParam)) h->HandleCommand(n, wParam, lParam);
}

// ---- Routing ---------------------------------------------------------------------------------

void DRAPCMDIClient::StartAskedRunWhenLoopRuns() {
  if (startAsked) dra::PostMessage(GetHandle(), kStartAskedRun, 0, 0);
}

int64_t DRAPCMDIClient::EvStartAskedRun(uint64_t, int64_t) {
  if (std::exchange(startAsked, false)) CcCapture(CM_RUN_START, 0);
  return 0;
}

int64_t DRAPCMDIClient::CcCaptureMessage(const dra::Msg& m) {
  // The number says what runs; the wParam of a message from elsewhere is no command. The frame
  // window and the logging object get the message's number.
  switch (m.message) {
    case CC_CLIENT_START: return RunCapture(CM_RUN_START, m.message, m.lParam);
    case CC_CLIENT_STOP: return RunCapture(CM_RUN_STOP, m.message, m.lParam);
    case CC_CLIENT_VELTRIM: return RunCapture(CM_VELTRIM, m.message, m.lParam);
    case CC_QUEUED_CAPTURE: return RunCapture(CC_NEW_CAPTURE, m.message, m.lParam);
    default: return RunCapture(m.message, m.message, m.lParam);
  }
}

int64_t DRAPCMDIClient::CcCapture(uint64_t wParam, int64_t lParam) {
  return RunCapture(static_cast<uint32_t>(wParam), wParam, lParam);
}

int64_t DRAPCMDIClient::RunCapture(uint32_t n, uint64_t wParam, int64_t lParam) {
  // A run command from a person or another program is a later wish than the command line's.
  if (n == CM_RUN_START || n == CM_RUN_STOP || n == CM_RUN_TOGGLE || n == CM_RUN_STOP_ASKED) startAsked = false;
  if (!Config) return 0;
  if ((n == CM_RUN_START || (n == CM_RUN_TOGGLE && !Config->GetRunning())) && NoCameraToStart()) {
    Config->HalvickMessageBox("No camera is free: every connected camera is in use by another instance.",
                              "Start", dra::MB_ICONWARNING);
    return 1;
  }
  if (n == CM_RUN_STOP_ASKED) {
    // A stop asked while a run was on stops the run still on, as that run takes its stop: the
    // calibration its Stop! (it asks first), any other the stop. Once that run has ended it does
    // nothing: it never reaches the capture object that follows as a toggle.
    if (!RunOn()) return 1;
    n = dynamic_cast<TAutoCalibrate*>(Capture.get()) ? CM_RUN_TOGGLE : CM_RUN_STOP;
  }
  if (n == CM_VELTRIM) {
    // Never while running, and never while a calibration or gain run is executing on the
    // capture object (it would be deleted under its own feet).
    // A refusal says why: the menu item may have been reached before its greying caught up.
    if (Config->GetAutoCal()) {
      Config->HalvickMessageBox("Veltrim cannot start while a calibration or a gain generation is in progress.",
                                "Cannot Calibrate", dra::MB_ICONWARNING);
      return 1;
    }
    if (Config->GetRunning()) {
      Config->HalvickMessageBox("Veltrim cannot start while frames are being captured: press Stop! first.",
                                "Cannot Calibrate", dra::MB_ICONWARNING);
      return 1;
    }
  }
  const char* run = n == CM_VELTRIM ? TRemote::kVeltrimRun
                    : n == CM_GENERATE_GAIN || n == CM_GENERATE_GAIN_REMOTE ? TRemote::kGainRun
                                                                              : nullptr;
  if (run && MustWait(true)) {
    // Asked from a pump inside a handler (a fit between its steps, a message box), or behind
    // work still waiting: the capture object cannot be swapped under it, and a run under it
    // would hold every controller's waiting work for its whole length. The request is made again
    // once that handler has returned, where the run's own pump is a floor, and is then refused
    // or run as at any other time.
    PostAgainLater(n == CM_VELTRIM && wParam != CM_VELTRIM
                       ? dra::Msg{GetHandle(), static_cast<uint32_t>(wParam), wParam, lParam}
                       : dra::Msg{GetHandle(), dra::WM_COMMAND, n, lParam});
    return 0;
  }
  if (n == CM_VELTRIM) ReplaceCapture(CaptureKind::kVeltrim);
  // Veltrim and the gain runs are long runs of the capture object: what they cause is nobody's
  // command's (a controller's command is done once the run has started), their statuses go to
  // whoever started them, and a setting they put back at their end is refused meanwhile.
  std::optional<OriginScope> runOrigin;
  const TRemote::CaptureRun runBefore = Config->GetCaptureRun();
  const int floorBefore = RunFloor, floorDispatchBefore = RunFloorDispatch;
  if (run) {
    const TRemote::Origin origin = Config->CurrentOrigin();
    runOrigin.emplace(*this, TRemote::Origin{0, origin.route});
    Config->SetCaptureRun({run, origin.route});
    // Its pump is a floor: what is handled there (one counted handler above it) may make the
    // changes the run does not hold. Only when nothing else counted lies under it in a pump.
    if (HandlerDepth > 0 && !InPumpUnderHandler()) {
      RunFloor = HandlerDepth;
      RunFloorDispatch = dra::DispatchDepth();
    }
  }
  // Each receiver looks the number up as a message first; a command entry serves it only when
  // the object has no message entry for it, so no handler runs twice for one request.
  // The capture object gets the plain number; the others the wParam the client received.
  DispatchMessageOrCommand(Capture.get(), n, n, lParam);
  DispatchMessageOrCommand(HandlerOf(Frame), n, wParam, lParam);
  DispatchMessageOrCommand(Logging, n, wParam, lParam);
  RunFloor = floorBefore;
  RunFloorDispatch = floorDispatchBefore;
  // What the person asked for meanwhile waits for its turn; a request from now on is a new one.
  if (RunFloor == 0) WindowsAfterRun.clear();
  if (run && Config) Config->SetCaptureRun(runBefore);
  if (n == CM_VELTRIM) {
    // The calibration has ended: a live capture object follows whatever the settings asked for
    // meanwhile.
    Waiting.capture.reset();
    ReplaceCapture(CaptureKind::kLive);
    // A stop still on its way has nothing to stop; a close that waited for it goes on.
    PersonsStops = 0;
    CloseAfterStopQuestion();
  } else if (wParam == CM_RUN_STOP_ASKED) {
    CloseAfterStopQuestion();
  }
  return 0;
}

void DRAPCMDIClient::CmCapture(uint32_t id) { CcCapture(id, 0); }

int64_t DRAPCMDIClient::CcRunState(uint64_t, int64_t running) {
  // Told, not asked: a command handed back to the capture object here would meet whatever state
  // later commands have made, and a stop and a start served in one pass would then turn the run
  // over and over.
  const uint32_t n = running ? CM_RUN_START : CM_RUN_STOP;
  DispatchMessageOrCommand(HandlerOf(Frame), n, n, 0);
  DispatchMessageOrCommand(Logging, n, n, 0);
  return 0;
}

bool DRAPCMDIClient::RunOn() const { return Config && Config->RunOn(); }

bool DRAPCMDIClient::NoCameraToStart() {
  // Without a camera of its own the instance replays (the capture method is held at Post
  // Process while offline). When that is only because other instances have every camera, and
  // no replay source was chosen (frames of the store, or a data file that exists), a start has
  // nothing to capture: the reason is the cameras, not a missing data file.
  TVxDCall* vxd = Config->GetVxD();
  if (Config->IsDemo() || Config->GetFrameGrabberModel() != 0 || !vxd || !vxd->EveryCameraTaken()) return false;
  const DRACaptureStruct capture = Config->GetCapture();
  if (capture.PostFrameBuffer) return false;
  const std::string file(capture.PostFileName, strnlen(capture.PostFileName, sizeof capture.PostFileName));
  std::error_code ec;
  return file.empty() || !std::filesystem::is_regular_file(dra::NormalizeSeparators(file), ec);
}

int64_t DRAPCMDIClient::SetActiveBeam(uint64_t, int64_t lParam) {
  // lParam names a view of this process; the views register themselves with SetBeamView.
  (void)lParam;
  return 0;
}

int64_t DRAPCMDIClient::CcUpdateConfig(uint64_t wParam, int64_t lParam) {
  const uint32_t n = static_cast<uint32_t>(wParam);
  if (n == CC_INIT_DONE) initDone = true;
  if (!initDone) {
    // Dropped: a change it stood for is nobody's to apply later.
    if (Config) Config->TakeUnpassedChange(n);
    return 0;
  }
  // A settings notice that comes while a counted handler runs (in its pump), or behind one that
  // waits, waits for the handlers MustWait names (all of them for what a run holds, else all but
  // a run waiting in its pump), as the work of the origin it was posted with (its dispatch runs
  // as that work).
  if (WaitsForRunningHandlers(n) && MustWait(HeldByRun(n))) {
    Wait({[this, n, wParam, lParam] { PassOnNotice(n, wParam, lParam); }, true, 0,
          Config ? Config->CurrentOrigin() : TRemote::Origin{}, HeldByRun(n)});
    return 0;
  }
  // Swaps the notice asks for (AfterNotice) are made when the handler it runs in returns to the
  // outermost level or to a run's floor (RunDeferred).
  PassOnNotice(n, wParam, lParam);
  return 0;
}

void DRAPCMDIClient::PassOnNotice(uint32_t n, uint64_t wParam, int64_t lParam) {
  // The receivers apply the record as it is now: its changes not yet passed on are what this
  // pass applies, whichever notice of the number brings them, so it runs as the latest one's
  // work, and a value it applies as the work of the change that brought it (AsChangeOf).
  struct Pass {
    explicit Pass(DRAPCMDIClient& c, uint32_t notice) : client(c), remote(c.Config.get()) {
      if (remote) changes = remote->BeginPass(notice);
    }
    ~Pass() {
      // The configuration object may be gone (a receiver closed the program).
      if (remote && client.Config.get() == remote) remote->EndPass(changes);
    }
    Pass(const Pass&) = delete;
    Pass& operator=(const Pass&) = delete;
    DRAPCMDIClient& client;
    TRemote* remote;
    TRemote::NoticePass changes;
  } pass(*this, n);
  std::optional<OriginScope> change;
  if (pass.changes.latest) change.emplace(*this, pass.changes.latest);
  dra::EventHandler* const before[] = {StatusBar, FrameBufferNotices.get(), HandlerOf(Frame), HandlerOf(Beam)};
  for (dra::EventHandler* h : before) Dispatch(h, n, wParam, lParam);
  Dispatch(Capture.get(), n, wParam, lParam);
  dra::EventHandler* const after[] = {Computations.get(), Config.get(),      HandlerOf(HistWin), Logging,
                                      HandlerOf(PanZoom),  HandlerOf(Results), HandlerOf(TiltRotate)};
  for (dra::EventHandler* h : after) Dispatch(h, n, wParam, lParam);
  AfterNotice(n, lParam);
}

void DRAPCMDIClient::AfterNotice(uint32_t n, int64_t lParam) {
  if (!Config) return;
  switch (n) {
    case CC_UPDATE_CAMERA:
      // Another camera (file, resolution or sensor window): the view takes its size.
      if (!Config->CompareCameraFrom(Camera, CameraSpecial)) {
        if (AppWindows) AppWindows->ResizeActiveView();
        // The other children keep their places; those places are stored with the view's.
        for (TShellView* w : {static_cast<TShellView*>(PanZoom), Results, TiltRotate})
          if (w) w->SaveWindowPlacement();
      }
      Camera = Config->GetCamera();
      break;
    case CC_UPDATE_CAMERA_SPECIAL:
      CameraSpecial = Config->GetCameraSpecial();
      break;
    case CC_UPDATE_CAPTURE: {
      const DRACaptureStruct c = Config->GetCapture();
      // Replay for Post Process; back to a live object only from a replay object. A swap that
      // is still waiting counts as made. The end of a Veltrim run brings a live object whatever
      // was asked for while it ran.
      if (c.CaptureMethod != CaptureS.CaptureMethod) {
        if (c.CaptureMethod == kPostProcess)
          AskForCapture(CaptureKind::kReplay);
        else if (PlannedCaptureKind() == CaptureKind::kReplay)
          AskForCapture(CaptureKind::kLive);
      }
      // Fields of the packed record are read by value.
      const DRAPoint size = c.CaptureSize, oldSize = CaptureS.CaptureSize;
      const bool resized = size.x != oldSize.x || size.y != oldSize.y || c.MaxHorizontal != CaptureS.MaxHorizontal ||
                           c.MaxVertical != CaptureS.MaxVertical;
      CaptureS = c;
      if (resized && AppWindows) AppWindows->ResizeActiveView();
      if (c.CaptureMethod == kLiveVideo) {
        DRADisplayStruct d = Config->GetDisplay();
        if (!d.BeamView2D) {
          d.BeamView2D = true;
          Config->SetDisplay(d);
        }
      }
      break;
    }
    case CC_UPDATE_COMPUTATIONS:
      if (HistWin) {
        const bool want = Config->GetComputations().Histogram;
        if (want && !HistWin->IsVisible()) HistWin->Show(5);
        if (!want && HistWin->IsVisible()) HistWin->Show(0);
      }
      break;
    case CC_UPDATE_DISPLAY: {
      if (!Beam) break;
      const DRADisplayStruct old = Display;
      Display = Config->GetDisplay();
      // The 2D/3D choice changed: the view of the other kind replaces this one (RunDeferred), as
      // the work of whoever changed it.
      if (old.BeamView2D != Display.BeamView2D)
        Config->AsChangeOf(CC_UPDATE_DISPLAY, {DRA_RECORD_FIELD(DRADisplayStruct, BeamView2D)},
                           [&] { AskForBeam(Display.BeamView2D); });
      const bool newScale = old.Scale != Display.Scale;
      if (newScale) Beam->NewScale();
      // Another palette file for the user palette in use is another set of colours too.
      const bool newPaletteFile =
          Display.BeamColors == kUserPalette &&
          std::strncmp(old.PaletteFileName, Display.PaletteFileName, sizeof Display.PaletteFileName) != 0;
      const bool newColors = newPaletteFile || old.BeamColors != Display.BeamColors;
      if (newScale || newColors || old.LowerThreshold != Display.LowerThreshold ||
          old.UpperThreshold != Display.UpperThreshold)
        Beam->NewColors();
      // The results and the histogram draw in the palette too (not in the thresholds).
      if (newColors)
        for (TShellView* w : {Results, HistWin})
          if (w) w->NewColors();
      break;
    }
    case CC_CONFIG_LOCKOUT: {
      DRAMiscStruct misc = Config->GetMisc();
      misc.ConfigLockOut = static_cast<int32_t>(lParam);
      const bool lock = lParam != 0;
      // The record is packed: its fields are read and written by value.
      auto sign = [lock](int32_t v) { return lock ? -std::abs(v) : std::abs(v); };
      misc.CaptureToolbar = sign(misc.CaptureToolbar);
      misc.DisplayToolbar = sign(misc.DisplayToolbar);
      misc.ApertureToolbar = sign(misc.ApertureToolbar);
      if (Frame) Frame->CheckMenuItem(CM_PASSWORD, lock);
      Config->SetMisc(misc);
      break;
    }
    default:
      break;
  }
}

int64_t DRAPCMDIClient::EvTimer(uint64_t id, int64_t) {
  if (!initDone || !Config) return 0;
  switch (id) {
    case kCameraTimer:
      if (TVxDCall* vxd = Config->GetVxD()) vxd->SetWatchDog();
      break;
    case kCaptureTimer:
      Dispatch(Capture.get(), dra::WM_TIMER, kCaptureTimer, 0);
      break;
    case kPassFailTimer:
      Dispatch(PassFailObj.get(), dra::WM_TIMER, kPassFailTimer, 0);
      break;
    case kSettingsTimer:
      ReleaseSlowSettingsWrites(false);
      break;
    default:
      break;
  }
  return 0;
}

int64_t DRAPCMDIClient::EvSize(uint64_t, int64_t) {
  if (!AppWindows) return 0;
  if (MustWait(false)) {
    // One layout for the size the area has when it runs, however often it changed meanwhile
    // (the children's places hold nothing a run uses).
    Wait({[this] {
            if (AppWindows) AppWindows->AreaSized();
          },
          false, dra::WM_SIZE, TRemote::Origin{0, TRemote::kDesktop}, false});
    return 0;
  }
  AppWindows->AreaSized();
  return 0;
}

// ---- Closing ------------------------------------------------------------------------------------

bool DRAPCMDIClient::CanClose() {
  if (!RunOn()) return true;
  // Asked once: on OK the run ends (a live one at the stop each idle pass posts, a calibration at
  // its next step, as it sees the hub closing) and the close then goes through. Never while a
  // run on the capture object is on the stack.
  if (doClose) return false;
  if (StopQuestionPending()) {
    // The person's stop question comes first (one box at a time); the close follows its answer.
    CloseAfterStop = true;
    return false;
  }
  if (PersonsPumpWaits(true)) {
    // The question would open beneath the program's counted work (a close served in a fit's
    // pump): the close is asked again once that work has returned (one close for several).
    Wait({[this] { dra::PostMessage(MainWindow, dra::WM_CLOSE, 0, 0); }, false, dra::WM_CLOSE,
          TRemote::Origin{0, TRemote::kDesktop}, false});
    return false;
  }
  // Nothing here is held while it is asked: the work taken in before it is done in it, and the
  // answer reads the run's state as it is then (nothing read before is written back).
  const dra::NothingHeldBeneath nothingHeld(dra::NothingHeldBeneath::Follows::kWhatThePersonSaw);
  if (dra::MessageBox(0, "The DRA-USB is running.  Do you really want to exit?", "File | Close",
                      dra::MB_OKCANCEL) == dra::IDOK) {
    waitIdle = true;
    doClose = true;
    Config->SetClosing(true);
  }
  return false;
}

void DRAPCMDIClient::CloseAskedUnderBox() {
  if (RunOn() && !doClose && StopQuestionPending()) CloseAfterStop = true;
}

bool DRAPCMDIClient::StopQuestionPending() const {
  const auto* calibration = dynamic_cast<const TAutoCalibrate*>(Capture.get());
  return calibration && (PersonsStops > 0 || calibration->AskingToStop());
}

void DRAPCMDIClient::PersonsStopServed() {
  if (PersonsStops > 0) --PersonsStops;
  CloseAfterStopQuestion();
}

void DRAPCMDIClient::CloseAfterStopQuestion() {
  if (!CloseAfterStop || StopQuestionPending()) return;
  CloseAfterStop = false;
  const auto* calibration = dynamic_cast<const TAutoCalibrate*>(Capture.get());
  if (RunOn() && calibration && calibration->Aborted() && Config) {
    // The person stopped the run and asked to close: it ends as after the exit question's OK.
    waitIdle = true;
    doClose = true;
    Config->SetClosing(true);
    return;
  }
  // Nothing runs any more (the program ends), or the run goes on (the exit question is asked).
  dra::PostMessage(MainWindow, dra::WM_CLOSE, 0, 0);
}

bool DRAPCMDIClient::IdleAction(long) {
  if (waitIdle && doClose) {
    dra::PostMessage(GetHandle(), dra::WM_COMMAND, CM_RUN_STOP, 0);
    dra::PostMessage(MainWindow, dra::WM_CLOSE, 0, 0);
  }
  return false;
}

// ---- TCaptureLinks --------------------------------------------------------------------------------

bool DRAPCMDIClient::MainIconic() { return Frame && Frame->IsIconic(); }
bool DRAPCMDIClient::BeamIconic() { return !Beam || Beam->IsIconic(); }
bool DRAPCMDIClient::ResultsIconic() { return !Results || Results->IsIconic(); }
bool DRAPCMDIClient::HistIconic() { return !HistWin || HistWin->IsIconic() || !HistWin->IsVisible(); }
void DRAPCMDIClient::OpenGainStatus(const std::string& title) {
  GainStatus = Config ? Config->CreateStatusOp(title) : nullptr;
}

void DRAPCMDIClient::SetGainStatus(int percent) {
  if (GainStatus) GainStatus->SetValue(percent);
}

void DRAPCMDIClient::CloseGainStatus() { GainStatus.reset(); }

void DRAPCMDIClient::ShowResultsWindow(int showCommand) {
  if (Results) Results->Show(showCommand);
}
void DRAPCMDIClient::BeamUpdateConfig(int frame, bool bitmapValid) {
  if (Beam) Beam->UpdateConfig(frame, bitmapValid);
}
void DRAPCMDIClient::SetPanZoom(TShellPanZoom* w) { PanZoom = w; }
void DRAPCMDIClient::PanZoomUpdateConfig(int frame) {
  if (PanZoom) PanZoom->UpdateConfig(frame);
}
void DRAPCMDIClient::BeamShowFrame(int frame) {
  if (Beam) Beam->ShowFrame(frame);
}
void DRAPCMDIClient::UpdateVSync(long state) {
  if (StatusBar) StatusBar->UpdateVSync(static_cast<int>(state));
}
void DRAPCMDIClient::UpdateDebug(const std::string& text) {
  if (StatusBar) StatusBar->UpdateDebug(text);
}
void DRAPCMDIClient::SetCountDown(int n, int kind) {
  if (StatusBar) StatusBar->SetCountDown(n, kind == 1);
}
int DRAPCMDIClient::LoggingFramesLeft() { return LoggingObj ? LoggingObj->NumberFramesLeft() : 0; }
void DRAPCMDIClient::UpdateCaptureRate(int framesBetween, double rate) {
  if (StatusBar) StatusBar->UpdateCaptureRate(framesBetween, rate);
}
void DRAPCMDIClient::EnableMenuCommand(uint32_t id, bool enabled) {
  if (Frame) Frame->EnableMenuCommand(id, enabled);
}
void DRAPCMDIClient::SetMenuText(uint32_t id, const std::string& text) {
  if (Frame) Frame->SetMenuText(id, text);
}
void DRAPCMDIClient::EnableMenuBar(bool enabled) {
  if (Frame) Frame->EnableMenuBar(enabled);
  // The navigator's bars with the menus: no idle pass comes while the run's handler runs. At
  // the run's end the window's idle pass makes them live once the run has let the window go.
  if (PanZoom) PanZoom->EnableBars();
}
void DRAPCMDIClient::DrawMenuBar() {
  if (Frame) Frame->DrawMenuBar();
}
void DRAPCMDIClient::SetWaitCursor(bool wait) {
  if (Frame) Frame->SetWaitCursor(wait);
}
void DRAPCMDIClient::NotifyRunState(bool running) {
  if (Clients) Clients->Server().NotifyRunState(running);
}
