// The capture object: queue, frames, completion, run plans and timed runs.
#include "app/engine/capture/capture.h"

#include <poll.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/engine/settings/acqbuffers.h"
#include "app/engine/compute/compute.h"
#include "app/engine/hub/config.h"
#include "app/engine/hub/runs.h"
#include "app/engine/frames/framebuf.h"
#include "app/engine/settings/notices.h"
#include "app/engine/process/process.h"
#include "app/engine/hub/statframe.h"
#include "app/engine/acquire/vxdcall.h"
#include "platform/base/clock.h"
#include "platform/base/queue.h"

namespace {

// Each of the four completion notices of a frame sets one of these bits; kAllBits (1|2|4|8) means
// all four have arrived and the frame's capture buffer can be handed back.
constexpr int kBitDisplay = 1;
constexpr int kBitDataLogged = 2;
constexpr int kBitResultsDone = 4;
constexpr int kBitResultsLogged = 8;
constexpr int kAllBits = 15;

// Any notice other than the four completion notices maps to 0, so ORing it into SyncRemote changes
// nothing.
int BitOf(uint64_t notice) {
  switch (notice) {
    case CC_DISPLAY_DONE: return kBitDisplay;
    case CC_DATA_LOGGED: return kBitDataLogged;
    case CC_RESULTS_DONE: return kBitResultsDone;
    case CC_RESULTS_LOGGED: return kBitResultsLogged;
    default: return 0;
  }
}

// Only data, results and export logging count here; SyncLogging and SyncRemote do not make a run a
// logging run.
bool AnyLogging(const DRALoggingStruct& l) {
  return l.DataLogging != 0 || l.ResultsLogging != 0 || l.ExportLogging != 0;
}

}  // namespace

// All four completion notices share CcDisplayDone, which tells them apart through BitOf;
// CC_NEW_FRAME and CC_SELECT_FRAME both show a stored frame; the run messages from CM_RUN_TOGGLE
// to CM_RUN_STOP all go through CcRunMessage into CmRunStop.
DRA_RESPONSE_TABLE(TCapture, dra::EventHandler,
  dra::OnMessage<&TCapture::CcCaptureError>(CC_CAPTURE_ERROR),
  dra::OnMessage<&TCapture::CcQueueCapture>(CC_QUEUE_CAPTURE),
  dra::OnMessage<&TCapture::CcNewCapture>(CC_NEW_CAPTURE),
  dra::OnMessage<&TCapture::CcCaptureVSync>(CC_CAPTURE_VSYNC),
  dra::OnMessage<&TCapture::CcDisplayDone>(CC_DATA_LOGGED),
  dra::OnMessage<&TCapture::CcDisplayDone>(CC_RESULTS_LOGGED),
  dra::OnMessage<&TCapture::CcDisplayDone>(CC_RESULTS_DONE),
  dra::OnMessage<&TCapture::CcDisplayDone>(CC_DISPLAY_DONE),
  dra::OnMessage<&TCapture::CcNewFrame>(CC_NEW_FRAME),
  dra::OnMessage<&TCapture::CcNewFrame>(CC_SELECT_FRAME),
  dra::OnMessage<&TCapture::CcUpdateConfig>(CC_UPDATE_CAMERA),
  dra::OnMessage<&TCapture::CcUpdateConfig>(CC_UPDATE_CAPTURE),
  dra::OnMessage<&TCapture::CcUpdateConfig>(CC_UPDATE_COMPUTATIONS),
  dra::OnMessage<&TCapture::CcUpdateConfig>(CC_UPDATE_DISPLAY),
  dra::OnMessage<&TCapture::CcUpdateConfig>(0x1400),
  dra::OnMessage<&TCapture::CcUpdateConfig>(CC_UPDATE_LOGGING),
  dra::OnMessageRange<&TCapture::CcRunMessage>(CM_RUN_TOGGLE, CM_RUN_STOP),
  dra::OnCommand<&TCapture::CmVeltrim>(CM_VELTRIM),
  dra::OnCommand<&TCapture::CmExposure>(CM_AUTO_EXPOSURE),
  dra::OnCommand<&TCapture::CmGain>(CM_GENERATE_GAIN),
  dra::OnCommand<&TCapture::CmGainRemote>(CM_GENERATE_GAIN_REMOTE),
  dra::OnCommand<&TCapture::CmRunToggle>(CM_RUN_TOGGLE),
  dra::OnCommand<&TCapture::CmRunStart>(CM_RUN_START),
  dra::OnCommand<&TCapture::CmRunStopCmd>(CM_RUN_STOP),
  dra::OnMessage<&TCapture::EvTimerMsg>(dra::WM_TIMER))

TCapture::TCapture(dra::Handle client, TConfig* config, TVxDCall* vxd, TFrameBuffer* frameBuffer,
                   TComputations* computations, int currentFrame, bool videoInput, TCaptureLinks* links,
                   TCaptureDeviceLink* device)
    : Client(client),
      Config(config),
      VxD(vxd),
      FrameBuffer(frameBuffer),
      Computations(computations),
      Links(links ? links : &DefaultLinks),
      Device(device ? device : &DefaultDevice) {
  // The object keeps its own copies of the hub's camera, capture, computation and logging
  // settings; they are refreshed only through CcUpdateConfig, so a change made in the hub without
  // its notice is not seen here.
  StatusBar = Config->GetStatusBar();
  Camera = Config->GetCamera();
  Capture = Config->GetCapture();
  Comp = Config->GetComputations();
  Logging = Config->GetLogging();
  // The processor is built for the camera's pixel depth and rebuilt by CcUpdateConfig whenever a
  // camera notice brings a different depth.
  MakeProcessor(Camera.PixelBits);
  CurrentFrame = currentFrame;
  CapturesPerFrame = GroupSize(Capture);
  Config->SetRunning(false);
  Config->SetAutoCal(false);
  VideoInput = videoInput;
  CreateHandle();
  Links->EnableMenuCommand(CM_VELTRIM, true);
}

TCapture::~TCapture() = default;

// The lambda keeps the hub pointer by value, so the processor reads capture buffer i from the hub
// on each call; a new processor replaces the previous one.
void TCapture::MakeProcessor(int pixelBits) {
  TConfig* hub = Config;
  Process = MakeProcess(pixelBits, hub, FrameBuffer, [hub](int i) -> const uint8_t* { return hub->GetCaptureBuffer(i); });
}

// The group restarts only when summing or averaging is switched, or the count of a mode that is on
// changes. With Average off, AverageFrames going from 4 to 8 restarts nothing; with it on,
// CapturesPerFrame becomes 8 and the next capture starts a new frame.
void TCapture::TakeCaptureSettings(const DRACaptureStruct& c) {
  const bool changed = c.Summing != Capture.Summing || c.Average != Capture.Average ||
                       (c.Summing && c.SummingFrames != Capture.SummingFrames) ||
                       (c.Average && c.AverageFrames != Capture.AverageFrames);
  Capture = c;
  if (changed) {
    CaptureFirstFrame = c.Summing || c.Average;
    CapturesPerFrame = GroupSize(c);
  }
}

// Turns off drawn and displayed aperture shapes, auto aperture and every kind of logging and
// remote sync, SyncLogging only when asked; the logging notice then refreshes the local Logging
// copy so run plans see it off.
void TCapture::SuspendOutputs(bool syncLogging) {
  DRAApertureStruct aperture = Config->GetAperture();
  aperture.DrawShape = 0;
  aperture.DisplayShape = 0;
  aperture.AutoAperture = false;
  Config->SetAperture(aperture);
  DRALoggingStruct logging = Config->GetLogging();
  logging.DataLogging = 0;
  logging.ResultsLogging = 0;
  logging.ExportLogging = 0;
  if (syncLogging) logging.SyncLogging = 0;
  logging.SyncRemote = 0;
  Config->SetLogging(logging);
  CcUpdateConfig(CC_UPDATE_LOGGING, 0);
}

// The captures that make one frame: summing count times averaging count, each at least 1. Summing
// 10 with averaging 4 gives 40; both off give 1. The product is taken in 64 bits and capped at
// INT_MAX / 4 so it fits an int.
int TCapture::GroupSize(const DRACaptureStruct& capture) {
  long long n = 1;
  if (capture.Summing) n *= std::max(1, int{capture.SummingFrames});
  if (capture.Average) n *= std::max(1, int{capture.AverageFrames});
  return static_cast<int>(std::min<long long>(n, INT_MAX / 4));
}

// The message number also goes as the first parameter, beside the value.
void TCapture::Post(uint32_t message, int64_t lParam) { dra::PostMessage(Client, message, message, lParam); }

void TCapture::PostRunDone(uint32_t message) { EndRun(Run, message); }

// With asWorkNow the end goes out at once. Otherwise, while any frame is being handled, the end is
// queued in EndsDue and sent by the last FrameInWork guard as it goes out of scope.
void TCapture::EndRun(long run, uint32_t message, bool asWorkNow) {
  if (asWorkNow) return Config->Runs().End(run, message, true);
  // Behind the frame in work's tail: its notices to the logs go out first.
  if (FramesInWork > 0) {
    EndsDue.emplace_back(run, message);
    return;
  }
  Config->Runs().End(run, message);
}

// Only the outermost guard releases the queue; the list is moved out and emptied first, so the
// loop walks a local list.
TCapture::FrameInWork::~FrameInWork() {
  if (--capture.FramesInWork > 0) return;
  std::vector<std::pair<long, uint32_t>> due = std::move(capture.EndsDue);
  capture.EndsDue.clear();
  for (const auto& [run, message] : due) capture.Config->Runs().End(run, message);
}

void TCapture::PostCommand(uint32_t id) { dra::PostMessage(Client, dra::WM_COMMAND, id, 0); }

void TCapture::AnnounceRunState() { Post(CC_RUN_STATE, isRunning ? 1 : 0); }

// ---- Queue and frames ---------------------------------------------------------------------------

bool TCapture::TakesCapturePost(int64_t buffer) {
  // The demo and a build without the driver take any buffer; otherwise only a buffer in
  // 1..kCaptureBufferCount that the driver reports as handed over.
  if (Config->IsDemo() || !VxD) return true;  // the demo posts its own buffers
  return buffer >= 1 && buffer <= kCaptureBufferCount && VxD->BufferHandedOver(static_cast<int>(buffer));
}

// BufferUse[0] is the buffer being processed and BufferUse[1] the one waiting behind it; a buffer
// arriving while slot 0 is empty is processed at once.
int64_t TCapture::CcQueueCapture(uint64_t, int64_t buffer) {
  // A post of a run that has stopped, still waiting: its buffer may be under the new run's
  // thread now. Dropped without a release: the new thread never counted it.
  if (!TakesCapturePost(buffer)) return 0;
  if (BufferUse[0] != 0) {
    BufferUse[1] = static_cast<int>(buffer);
  } else {
    BufferUse[0] = static_cast<int>(buffer);
    CcNewCapture(CC_NEW_CAPTURE, buffer);
  }
  return 0;
}

// Passes the AC, RS and GC fields, the 0x30 bits of Flags and the camera input of the header.
void TCapture::StatusFromHeader(const DRAHeader& header) {
  if (StatusBar) StatusBar->UpdateStatus(header.AC, header.RS, header.GC, header.Flags & 0x30, header.Capture.CameraInput);
}

// The guard is taken before the buffer number is checked, so run ends asked for anywhere inside
// this handler wait until it returns.
int64_t TCapture::CcNewCapture(uint64_t, int64_t bufferArg) {
  if (!isRunning) return 0;
  const FrameInWork inWork(*this);
  if (bufferArg < 1 || bufferArg > kCaptureBufferCount) return 0;
  const int buffer = static_cast<int>(bufferArg);
  CaptureBufferNumber = buffer;
  // Live video (method 3) always writes kLiveFrame; other methods take the next writable frame at
  // or after CurrentFrame, clamped to 0 first.
  const int method = Capture.CaptureMethod;
  int target;
  if (method == 3) {
    target = kLiveFrame;
  } else {
    CurrentFrame = std::max(CurrentFrame, 0);
    target = Config->GetNextAvailFrame(CurrentFrame);
    if (target <= 0) {
      // Every frame became write-protected during the run: never write the reference frame.
      RunStop(CM_RUN_STOP);
      return 0;
    }
  }

  DRAHeader header;
  MakeNewHeader(buffer, &header);
  FrameBuffer->SetFrameHeader(target, header);
  // Only frames numbered 1 and up are marked valid; the demo then fills the buffer with its own
  // image.
  if (target >= 1) FrameBuffer->ValidateFrame(target, true);
  if (Config->IsDemo()) FakeFrame(buffer);

  const bool mainMin = Links->MainIconic();
  // With the main window minimised nothing is painted or shown: bits 1 and 4 are set as soon as
  // the buffer has been read (never before, so the credit cannot come back while it is in use).
  auto buffered = [&] {
    if (!mainMin) return;
    CcDisplayDone(CC_DISPLAY_DONE, CurrentFrame);
    CcDisplayDone(CC_RESULTS_DONE, CurrentFrame);
  };
  // The beam is drawn only when neither the main nor the beam window is minimised; results are
  // shown, outside live video, when their window is open or a histogram is shown in an open
  // window. Under Veltrim show is forced on so each frame is computed for the calibration.
  const bool beamDisplay = !mainMin && !Links->BeamIconic();
  bool makeBitmap = beamDisplay;
  const bool resultsIconic = Links->ResultsIconic();
  const bool resultsDisplay =
      !mainMin && method != 3 && (!resultsIconic || (Config->GetComputations().Histogram && !Links->HistIconic()));
  const bool show = resultsDisplay || Config->GetAutoCal();
  const bool dataLogging = method != 3;
  // Results are computed without being shown when results logging is on outside live video, or
  // when the results window is open but the main window minimised.
  const bool compute = (Logging.ResultsLogging != 0 && method != 3) || (!resultsIconic && mainMin);

  // An accumulating frame whose header differs from this capture in location, zoom or summing and
  // averaging counts is started again from this capture.
  if (Capture.Summing || Capture.Average) {
    const TFrame<int>* sum = FrameBuffer->GetSummingAverageFrame();
    if (sum && sum->header) {
      const DRACaptureStruct& a = sum->header->Capture;
      const DRACaptureStruct& b = header.Capture;
      if (a.CaptureLoc.x != b.CaptureLoc.x || a.CaptureLoc.y != b.CaptureLoc.y || a.ZoomIndex != b.ZoomIndex ||
          a.SummingFrames != b.SummingFrames || a.AverageFrames != b.AverageFrames)
        RestartGroup();
    }
  }
  // A group never counts below one capture, whatever the settings did meanwhile.
  if (CapturesPerFrame < 1) RestartGroup();

  // Methods 1 and 2 count down NumberFrames, one per completed group. A single shot of one frame
  // with averaging 4 takes captures leaving 3, 2, 1 (partial path) and then 0, which drops
  // NumberFrames to 0 and takes the stop path below.
  if (method == 1 || method == 2) {
    CapturesPerFrame -= 1;
    if (CapturesPerFrame <= 0) NumberFrames -= 1;
    if (NumberFrames > 0) {
      // Progress of the averaging: with 8 frames and 5 still to go, (8 - 5) * 100 / 8 = 37.5,
      // shown as 37.
      if (gainStatusShown) {
        const int n = std::max(1, int{Capture.AverageFrames});
        Links->SetGainStatus(static_cast<int>((n - CapturesPerFrame) * 100.0 / n));
      }
      bool noBitmap = false;
      // These frames are processed without a bitmap; only the last frame of a block has one made.
      Process->DoProcess(buffer - 1, target, CapturesPerFrame, CaptureFirstFrame, noBitmap);
      buffered();
      header = *FrameBuffer->GetInfo(target);
      // A partial group needs no logging or display: three bits are set directly and results-done
      // is posted, so the buffer returns once that post is handled.
      if (CapturesPerFrame > 0) {
        CaptureFirstFrame = false;
        CcDisplayDone(CC_DISPLAY_DONE, CurrentFrame);
        CcDisplayDone(CC_DATA_LOGGED, CurrentFrame);
        Post(CC_RESULTS_DONE, CurrentFrame);
        CcDisplayDone(CC_RESULTS_LOGGED, CurrentFrame);
        return 0;
      }
      // A completed frame of a block that goes on: the group restarts and the frame becomes
      // current before its logging and display notices are posted.
      CaptureFirstFrame = true;
      CapturesPerFrame = GroupSize(Capture);
      CurrentFrame = target;
      Post(CC_LOG_DATA, CurrentFrame);
      Post(CC_LOG_RESULTS, CurrentFrame);
      Post(CC_DISPLAY_DONE, CurrentFrame);
      Post(CC_RESULTS_DONE, CurrentFrame);
      CcDisplayDone(CC_RESULTS_LOGGED, CurrentFrame);
      UpdateStatusBar();
      CaptureInterval = 0;
      StatusFromHeader(header);
      return 0;
    }
    // The last frame stops the run before it is processed, then gets the same tail as a continuous
    // frame.
    RunStop(CM_RUN_STOP);
    // Told once this last frame has passed its tail to the logs and they have written it.
    if (method == 2) PostRunDone(CC_BLOCK_DONE);
    if (gainStatusShown) Links->SetGainStatus(100);
    Process->DoProcess(buffer - 1, target, CapturesPerFrame, CaptureFirstFrame, makeBitmap);
    buffered();
    CurrentFrame = target;
    UpdateStatusBar();
    CaptureInterval = 0;
    FrameTail(header, show, compute, dataLogging, beamDisplay, makeBitmap);
    return 0;
  }

  // Continuous and live video.
  CapturesPerFrame -= 1;
  // Continuous and live captures of a partial group set all four bits here, so their buffer
  // returns at once.
  Process->DoProcess(buffer - 1, target, CapturesPerFrame, CaptureFirstFrame, makeBitmap);
  buffered();
  header = *FrameBuffer->GetInfo(target);
  if (CapturesPerFrame > 0) {
    CaptureFirstFrame = false;
    for (uint32_t n : {CC_DISPLAY_DONE, CC_DATA_LOGGED, CC_RESULTS_DONE, CC_RESULTS_LOGGED})
      CcDisplayDone(n, CurrentFrame);
    return 0;
  }
  // Statistics over a count of frames with no logging: the run counts completed frames here and
  // ends itself with CC_STATISTICS_DONE when the count reaches 0.
  const bool noLogging = !AnyLogging(Logging) || Logging.LoggingMethod == 0;
  if (noLogging && Comp.Statistics && Comp.StatisticsMethod == 1) {
    NumberFrames -= 1;
    if (NumberFrames <= 0) {
      RunStop(CM_RUN_STOP);
      PostRunDone(CC_STATISTICS_DONE);
    }
  }
  CaptureFirstFrame = true;
  CapturesPerFrame = GroupSize(Capture);
  CurrentFrame = target;
  UpdateStatusBar();
  CaptureInterval = 0;
  FrameTail(header, show, compute, dataLogging, beamDisplay, makeBitmap);
  return 0;
}

// Each of the four completion bits is reached either by a notice posted now whose handler sets it
// later, or by a direct call here; a path that reached neither would keep the buffer from ever
// being handed back.
void TCapture::FrameTail(const DRAHeader& header, bool show, bool compute, bool dataLogging, bool beamDisplay,
                         bool makeBitmap) {
  const int method = Capture.CaptureMethod;
  if (dataLogging)
    Post(CC_LOG_DATA, CurrentFrame);
  else
    CcDisplayDone(CC_DATA_LOGGED, CurrentFrame);
  bool computed = false;
  // Without computations the results-logged bit is set here, and for continuous and live runs the
  // last results frame is posted for logging instead.
  if ((show || compute) && Computations) {
    Computations->Compute(CurrentFrame, true);
    computed = true;
  } else {
    if (method == 0 || method == 3) Post(CC_LOG_RESULTS, Config->GetLastResultsFrame());
    CcDisplayDone(CC_RESULTS_LOGGED, CurrentFrame);
  }
  // Without computations no results window will report: complete its bit here.
  if (!show || !computed) Post(CC_RESULTS_DONE, CurrentFrame);
  Post(CC_DISPLAY_FRAME, CurrentFrame);
  // With the beam window open, Links->BeamUpdateConfig is called for the frame; otherwise
  // display-done is posted here.
  if (beamDisplay)
    Links->BeamUpdateConfig(CurrentFrame, makeBitmap);
  else
    Post(CC_DISPLAY_DONE, CurrentFrame);
  StatusFromHeader(header);
}

// Once all four bits are in, the head buffer is released: slot 1 moves up, the driver is credited,
// the demo queues its next buffer in the ring (with 4 buffers, 4 is followed by 1) and a waiting
// buffer is handed to CcNewCapture. Notices arriving after the run stopped are dropped.
int64_t TCapture::CcDisplayDone(uint64_t notice, int64_t) {
  if (!isRunning) return 0;
  SyncRemote |= BitOf(notice);
  if (SyncRemote != kAllBits) return 0;
  SyncRemote = 0;
  if (BufferUse[0] == 0) return 0;
  const int b = BufferUse[0];
  BufferUse[0] = BufferUse[1];
  BufferUse[1] = 0;
  if (VxD) VxD->IncrCaptureOk(static_cast<uint32_t>(b), nullptr);
  if (Config->IsDemo()) Post(CC_QUEUE_CAPTURE, b % kCaptureBufferCount + 1);
  if (BufferUse[0] != 0) Post(CC_NEW_CAPTURE, BufferUse[0]);
  return 0;
}

void TCapture::RestartGroup() {
  CaptureFirstFrame = true;
  CapturesPerFrame = GroupSize(Capture);
}

// ---- Frame header ---------------------------------------------------------------------------------

void TCapture::MakeNewHeader(int buffer, DRAHeader* header) {
  // The demo starts from the header FrameBuffer->GetInfo gives it and clears Interlaced; real
  // captures start from zero.
  std::memset(header, 0, sizeof *header);
  const bool demo = Config->IsDemo();
  if (demo) {
    *header = *FrameBuffer->GetInfo(INT_MIN);
    header->Interlaced = 0;
  }
  std::memset(header->HeaderVersion, 0, sizeof header->HeaderVersion);
  // The version text, including its terminator, is copied into the cleared field.
  std::memcpy(header->HeaderVersion, kHeaderVersionText, sizeof kHeaderVersionText);
  header->Camera = Camera;
  header->PixelBitsFraction = PixelBitsFractionOf(Camera.PixelBits);
  header->CameraSpecial = Config->GetCameraSpecial();
  const DRAComputationsStruct comp = Config->GetComputations();
  header->EnergyOfBeam = comp.EnergyOfBeam;
  header->EnergyOfFrame = comp.EnergyOfFrame;
  header->EnergyUnits = comp.EnergyUnits;
  header->AC = header->RS = header->GC = 0;
  header->Flags = demo ? kHeaderFlagDemo : 0;
  const DRAMiscStruct misc = Config->GetMisc();
  // The comment line is carried only when StickyComment is 2; it is cut to the field and flagged
  // only when not empty.
  if (misc.StickyComment == 2) {
    std::memcpy(header->CommentLine, misc.CommentLine, sizeof header->CommentLine);
    header->CommentLine[sizeof header->CommentLine - 1] = '\0';
    if (header->CommentLine[0] != '\0') header->Flags |= kHeaderFlagComment;
  }
  // The demo's interval is its elapsed time in 30 ms units, rounded: 95 ms gives (95 + 0.5) / 30 =
  // 3. The demo header keeps the capture record it started from.
  if (demo) {
    const uint64_t now = dra::GetClock().TickMs();
    CaptureInterval = static_cast<int>((static_cast<double>(now - DemoInterval) + 0.5) / 30);
    DemoInterval = now;
    return;
  }
  // The run's capture settings are the base, overwritten by what the hub recorded for this buffer
  // (index buffer - 1); with no record the run's settings stand. CaptureInterval counts captures
  // until a frame completes and resets it.
  header->Capture = Capture;
  const tagCaptureInfo* info = Config->GetCaptureHeader(buffer - 1);
  if (!info) return;
  CaptureInterval += static_cast<int>(info->CaptureFrames);
  DRACaptureStruct& c = header->Capture;
  c.CameraInput = info->CameraInput;
  c.CameraGain = info->CameraGain;
  c.CameraBlackLevel = info->CameraBlackLevel;
  c.CameraExposure = info->CameraExposure;
  c.ZoomIndex = info->ZoomIndex;
  c.CaptureLoc = info->CaptureLoc;
  c.CaptureSize = info->CaptureSize;
  c.CaptureResolution = info->CaptureResolution;
  // A height of 481 becomes 480: only even heights are kept for this camera.
  if (TConfig::isThermivo(Camera)) c.CaptureSize.y &= ~1;
  header->Camera.Lens = Camera.Lens;
  header->Interlaced = info->Interlaced;
  const dra::LocalTime t = dra::ToLocalTime(info->Time, static_cast<int>(info->CaptureMS % 1000));
  header->Date.Year = static_cast<uint32_t>(t.year);
  header->Date.Month = static_cast<uint32_t>(t.month);
  header->Date.Day = static_cast<uint32_t>(t.day);
  header->Time.ti_hour = static_cast<uint32_t>(t.hour);
  header->Time.ti_min = static_cast<uint32_t>(t.minute);
  header->Time.ti_sec = static_cast<uint32_t>(t.second);
  header->Time.ti_hund = info->CaptureMS / 10;
}

// ---- Running and stopping ----------------------------------------------------------------------------

void TCapture::RunStop(uint32_t id) {
  // Toggle flips the state, start and stop set it, any other id keeps it. A start while running or
  // a stop while stopped returns at once; other ids go on and announce the state again.
  bool want = isRunning;
  if (id == CM_RUN_TOGGLE) want = !isRunning;
  else if (id == CM_RUN_START) want = true;
  else if (id == CM_RUN_STOP) want = false;
  // A repeated start or stop is not announced again.
  if ((id == CM_RUN_START || id == CM_RUN_STOP) && want == isRunning) return;
  bool starting = want && !isRunning;
  const bool stopping = !want && isRunning;
  // A start with no writable frame is refused with a message, and the state stays stopped.
  if (starting && Config->GetNextAvailFrame(std::max(Config->GetCurrentFrame(), 0)) == 0) {
    Config->HalvickMessageBox("Cannot start running because all frames are write protected.", "Cannot Run",
                              dra::MB_ICONSTOP);
    starting = false;
    want = false;
  }
  isRunning = want;
  if (starting) SyncRemote = 0;
  // The run is numbered, and its starter taken, here at its start.
  if (starting) RunOwner = Config->WorkOwner();
  if (starting) Run = Config->Runs().Start(RunOwner);
  Config->SetRunning(isRunning);
  AnnounceRunState();
  Links->NotifyRunState(isRunning);

  bool triggerCount = false;
  bool armTimer = false;
  // The run plan is chosen in this order: single shot (one frame), block (BlockLength frames),
  // timed logging, counted logging, timed statistics, counted statistics, then a free run. Only
  // counted plans ask the driver to count triggers, and summing, averaging or a TriggerType other
  // than -1 turns that off.
  if (starting) {
    const bool logOn = AnyLogging(Logging);
    int seconds = -1;
    if (Capture.CaptureMethod == 1) {
      NumberFrames = 1;
      triggerCount = true;
      Plan = RunPlan::kCounted;
    } else if (Capture.CaptureMethod == 2) {
      NumberFrames = Capture.BlockLength;
      triggerCount = true;
      Plan = RunPlan::kCounted;
    } else if (logOn && Logging.LoggingMethod == 2) {
      NumberFrames = 7;
      seconds = Logging.Time;
      Plan = RunPlan::kLogTime;
    } else if (logOn && Logging.LoggingMethod == 1) {
      NumberFrames = 7;
      Plan = RunPlan::kLogCount;
    } else if (Comp.Statistics && Comp.StatisticsMethod == 2) {
      NumberFrames = 7;
      seconds = Comp.Time;
      Plan = RunPlan::kStatTime;
    } else if (Comp.Statistics && Comp.StatisticsMethod == 1) {
      NumberFrames = Comp.Frames;
      triggerCount = true;
      Plan = RunPlan::kStatCount;
    } else {
      NumberFrames = 7;
      Plan = RunPlan::kFree;
    }
    // Seconds are capped at INT_MAX / 1000 before turning into ms, so the product fits an int;
    // WindowsStopTime is the absolute deadline the status bar counts down to.
    if (seconds >= 0) {
      LoggingStopTime = std::min(seconds, INT_MAX / 1000) * 1000;
      WindowsStopTime = dra::GetClock().TickMs() + static_cast<uint64_t>(LoggingStopTime);
      armTimer = true;
    }
    BlockStart = Config->GetNextFrame(CurrentFrame);
    RestartGroup();
    if (Capture.Summing || Capture.Average || Capture.TriggerType != -1) triggerCount = false;
  } else if (stopping) {
    dra::KillTimer(Client, kCaptureTimerId);
    UpdateStatusBar();
  }
  // The driver gets the number of captures the run expects: frames times captures per frame times
  // interval (at least 1). A block of 5 with averaging 4 and interval 2 gives 40, capped to 32
  // bits.
  if ((starting || stopping) && VxD) {
    const long long count = static_cast<long long>(std::max(NumberFrames, 0)) * CapturesPerFrame *
                            std::max(1, int{Capture.CaptureInterval});
    VxD->SetRunStop(isRunning, triggerCount, static_cast<uint32_t>(std::min<long long>(count, UINT32_MAX)));
  }
  if (starting) {
    BufferUse[0] = BufferUse[1] = 0;
    if (VxD) {
      VxD->IncrCaptureOk(static_cast<uint32_t>(-1), nullptr);
      if (NumberFrames > 1 || CapturesPerFrame > 1) VxD->IncrCaptureOk(static_cast<uint32_t>(-2), nullptr);
    }
    // The demo has no driver: it queues buffer 1 itself and goes on through CcDisplayDone
    // requeueing each released buffer.
    if (Config->IsDemo()) {
      DemoInterval = dra::GetClock().TickMs();
      Post(CC_QUEUE_CAPTURE, 1);
    }
  }
  // While Veltrim runs, the run menu entry is left as Veltrim set it.
  if (!Config->GetAutoCal()) {
    Links->EnableMenuCommand(CM_RUN_TOGGLE, true);
    Links->SetMenuText(CM_RUN_TOGGLE, isRunning ? kMenuStopText : kMenuStartText);
    Links->DrawMenuBar();
  }
  // Armed once the device runs, so that a run of no time at all stops it in order.
  if (armTimer) EvTimer(kCaptureTimerId);
}

// Timers are one-shot and chained in slices. With 2500 ms left and a 1000 ms slice, it waits 1000,
// 1000 and 500, then stops the run and reports logging done, or statistics done when only
// statistics run.
void TCapture::EvTimer(uint32_t id) {
  dra::KillTimer(Client, id);
  // A timer that fires after the run stopped only kills itself.
  if (!isRunning) return;
  if (LoggingStopTime > static_cast<int>(kCaptureTimerSliceMs)) {
    dra::SetTimer(Client, id, kCaptureTimerSliceMs);
    LoggingStopTime -= static_cast<int>(kCaptureTimerSliceMs);
  } else if (LoggingStopTime > 0) {
    dra::SetTimer(Client, id, static_cast<uint32_t>(LoggingStopTime));
    LoggingStopTime = 0;
  } else {
    RunStop(CM_RUN_STOP);
    if (AnyLogging(Logging))
      PostRunDone(CC_LOGGING_DONE);
    else if (Comp.Statistics)
      PostRunDone(CC_STATISTICS_DONE);
  }
}

int64_t TCapture::WindowProc(const dra::Msg& m) {
  return Links->RunOwnHandler([this, &m] { return dra::EventHandler::WindowProc(m); });
}

int64_t TCapture::EvTimerMsg(uint64_t id) {
  if (id == kCaptureTimerId) EvTimer(kCaptureTimerId);
  if (id == kPaceTimerId) OnPaceTimer();
  return 0;
}

// Timed plans show whole seconds rounded to nearest: 1499 ms left shows (1499 + 500) / 1000 = 1. A
// deadline already passed is handed to EvTimer; a stopped run clears the countdown with -1.
void TCapture::UpdateStatusBar() {
  if (isRunning) {
    switch (Plan) {
      case RunPlan::kLogTime:
      case RunPlan::kStatTime: {
        const uint64_t now = dra::GetClock().TickMs();
        if (now >= WindowsStopTime)
          EvTimer(kCaptureTimerId);
        else
          Links->SetCountDown(static_cast<int>((WindowsStopTime - now + 500) / 1000), 1);
        break;
      }
      case RunPlan::kLogCount: Links->SetCountDown(Links->LoggingFramesLeft(), 0); break;
      case RunPlan::kStatCount: Links->SetCountDown(NumberFrames, 0); break;
      default: break;
    }
  } else {
    Links->SetCountDown(-1, 0);
  }
  if (StatusBar) StatusBar->UpdateFrameNumber(CurrentFrame);
  Links->UpdateCaptureRate(CaptureInterval, Device->GetCameraRate());
}

// Veltrim's single-shot frames wait here; the run's own stop ends the wait.
void TCapture::WaitRunning() {
  PumpWhile([this] { return isRunning; });
}

// The condition is tested again after each pump, since a handler may have ended the wait. The loop
// also ends when pumping reports false. When idle it sleeps on the wake descriptor for 5 ms at
// most, or until the next timer is due, so it does not spin.
void TCapture::PumpWhile(const std::function<bool()>& waiting) {
  dra::MessageQueue& q = dra::MessageQueue::Current();
  while (waiting()) {
    if (!q.PumpWaitingEvents()) break;
    if (!waiting()) break;
    if (!q.HasWork()) {
      int ms = 5;
      const int64_t next = q.MsUntilNextTimer();
      if (next >= 0 && next < ms) ms = static_cast<int>(next);
      pollfd p{q.WakeFd(), POLLIN, 0};
      ::poll(&p, 1, ms);
    }
  }
}

// ---- Stored frames, settings, device notices -------------------------------------------------------------

int64_t TCapture::CcNewFrame(uint64_t, int64_t frameArg) {
  // Not while any run is on: between two frames of a Veltrim or gain run a stored frame would
  // take the run's current frame and results, and change the capture record the run holds.
  if (isRunning || Config->RunOn()) return 0;
  int frame = static_cast<int>(frameArg);
  // A frame of the ring asked for before the ring was made smaller: its last frame.
  const int frames = Config->GetMaxNumberFrames();
  if (frames >= 1 && frame > frames) frame = frames;
  CurrentFrame = frame;
  if (StatusBar) StatusBar->UpdateFrameNumber(frame);
  const DRAHeader h = *FrameBuffer->GetInfo(frame);
  // Only what differs is set, so that a frame shown again posts no settings notice. The capture
  // record keeps no camera input (the hub stores 0): the frame's own is shown from its header.
  // A frame loaded from a data file carries the place it was read at as this build counts it
  // (read so where its header is parsed).
  Config->SetPanAndZoom(h.Capture.CaptureLoc, h.Capture.ZoomIndex);
  StatusFromHeader(h);
  // Fitted again only when what its results are made from changed.
  if (Computations) Computations->Refresh(frame);
  Post(CC_DISPLAY_FRAME, frame);
  Links->BeamShowFrame(frame);
  Links->PanZoomUpdateConfig(frame);
  return 0;
}

// The processor sees every notice first; a camera notice with a new depth then replaces the
// processor before the local camera copy changes.
int64_t TCapture::CcUpdateConfig(uint64_t notice, int64_t lParam) {
  if (Process) Process->CcUpdateConfig(notice, lParam);
  switch (notice) {
    case CC_UPDATE_CAMERA: {
      const DRACameraStruct cam = Config->GetCamera();
      if (cam.PixelBits != Camera.PixelBits) MakeProcessor(cam.PixelBits);
      Camera = cam;
      break;
    }
    case CC_UPDATE_CAPTURE: TakeCaptureSettings(Config->GetCapture()); break;
    case CC_UPDATE_COMPUTATIONS: Comp = Config->GetComputations(); break;
    case CC_UPDATE_LOGGING: Logging = Config->GetLogging(); break;
    default: break;
  }
  return 0;
}

// The low 16 bits hold the video state; losing video during Veltrim posts a stop so the
// calibration's wait ends.
int64_t TCapture::CcCaptureVSync(uint64_t, int64_t state) {
  VideoInput = (state & 0xFFFF) != 0;
  Links->UpdateVSync(static_cast<long>(state));
  if (Config->GetAutoCal() && (state & 0xFFFF) == 0) PostCommand(CM_RUN_STOP);
  return 0;
}

// With VxDError on, the code's low 32 bits are shown as eight hex digits.
int64_t TCapture::CcCaptureError(uint64_t, int64_t code) {
  if (Config->GetMisc().VxDError) {
    char text[32];
    std::snprintf(text, sizeof text, "%.8lx", static_cast<unsigned long>(code) & 0xFFFFFFFFul);
    Links->UpdateDebug(text);
  }
  return 0;
}

int64_t TCapture::CcRunMessage(uint64_t id, int64_t) {
  CmRunStop(static_cast<uint32_t>(id));
  return 0;
}

void TCapture::CmRunStop(uint32_t id) {
  const bool wouldStart = id == CM_RUN_START || (id == CM_RUN_TOGGLE && !isRunning);
  // During a gain run (the hub's Veltrim/gain flag) nothing but the run itself starts one: a
  // start or toggle handled in its pump would capture into the run's frame.
  // A stop asked during a gain run stops it even once its captures are all in: its end waits
  // then only for a box open in its pump, and the run ends as stopped.
  if (!wouldStart && gainRunOn) gainStopAsked = true;
  // Under Veltrim (the hub's AutoCal flag) no start or toggle starts a run from here, so a queued
  // click cannot capture into the calibration's frames.
  if (wouldStart && Config->GetAutoCal()) {
    // The run toggle (STT, the menu's Stop!) with the run's captures all in is its stop.
    if (gainRunOn && id == CM_RUN_TOGGLE) gainStopAsked = true;
    return;
  }
  if (wouldStart && Capture.CaptureMethod == 3 && Links->BeamIconic()) {
    Config->HalvickMessageBox(
        "Uh, the Capture Method is set to Live Video AND the Beam Window is minimized.  So, uh, nothing is gonna "
        "happen.  I'm gonna ignore the !Start you just pushed.",
        "Beam Window Minimized", dra::MB_ICONSTOP);
    return;
  }
  // The demo's random generator is seeded from the clock at each start.
  if (wouldStart && Config->IsDemo()) Random.seed(static_cast<uint32_t>(dra::GetClock().TickMs()));
  RunStop(id);
}

void TCapture::CmTest() {
  if (VxD) VxD->DoTest(0);
}

void TCapture::CmFileGenerateGain() { CcGenerateGain(true); }
void TCapture::CmFileGenerateGainRemote() { CcGenerateGain(false); }
