#include "complib/capture/capture.h"

#include <poll.h>
#include <sys/stat.h>

#include <cstdio>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "complib/capture/textvalue.h"
#include "platform/base/files.h"
#include "platform/base/paths.h"
#include "platform/base/pixeldepth.h"
#include "platform/base/queue.h"
#include "platform/base/text.h"

namespace complib::capture {

namespace {

constexpr std::size_t kGammaEntries = std::size_t{1} << 23;
constexpr int kHasData = 0x10;

uint16_t Word(const uint8_t* record, int at) { return static_cast<uint16_t>(record[at] | (record[at + 1] << 8)); }

}  // namespace

TCaptureOptions SimulatedBoardOptions(const dra::devices::fg::SimulatedBoardConfig& board, const std::string& folder) {
  ::mkdir(folder.c_str(), 0700);
  for (const char* file : {"lca300.exo", "lca312.exo", "lca7xx.exo"}) {
    dra::ReplaceFileAtomically(dra::JoinPath(folder, file), "S00600004844521B\nS107000001020304EE\nS9030000FC\n");
  }
  TCaptureOptions o;
  o.driver.programFolder = folder;
  o.driver.boards.simulated = {board};
  return o;
}

uint32_t ByteSwap32(uint32_t v) {
  return (v >> 24) | ((v >> 8) & 0xFF00u) | ((v << 8) & 0xFF0000u) | (v << 24);
}

std::string& TCapture::StatusText() {
  static std::string text;
  return text;
}

DRA_RESPONSE_TABLE(TCapture, dra::EventHandler,
                   dra::OnMessage<&TCapture::CcCaptureNewCapture>(TCapture::kQueueCapture),
                   dra::OnMessage<&TCapture::CcCaptureVSync>(TCapture::kCaptureVSync),
                   dra::OnMessage<&TCapture::EvTimer>(dra::WM_TIMER))

TCapture::TCapture(const TCaptureOptions& options) : Designing(options.designing), Options(options) {
  if (Designing) return;
  CreateHandle();
  // The gamma table: indices -2^22..2^22 - 1 around the middle of the block. calloc: only the
  // entries a build writes cost memory.
  GammaBlock = static_cast<int32_t*>(std::calloc(kGammaEntries, sizeof(int32_t)));
  if (GammaBlock) GammaZero = GammaBlock + kGammaEntries / 2;
  Frames.resize(static_cast<std::size_t>(kMaxDataFrames - kFirstIndex + 1));
}

void DropThermivoLink();

TCapture::~TCapture() {
  if (ThermivoIII && ThermivoLink()) DropThermivoLink();
  if (IdleId >= 0) dra::MessageQueue::Current().RemoveIdleHandler(IdleId);
  if (Designing) return;
  dra::KillTimer(GetHandle(), kRunTimer);
  VxD.reset();
  DeAllocateFrameArray(true);
  std::free(GammaBlock);
}

void TCapture::Loaded() {
  if (Designing || VxD) return;
  VxD = std::make_unique<TVxDCall>(GetHandle(), false, Options.driver);
  VxD->SetSelectFrameGrabber(1);
  SetCamera(CameraStruct{});
  SetCameraSpecial(CameraSpecialStruct{});
  SetCapture(CaptureStruct{});
  // Joins the thread's idle chain: other components keep their own handlers.
  IdleId = dra::MessageQueue::Current().AddIdleHandler([this](long) { return IdleHandler(); });
}

// ---- driver messages ------------------------------------------------------------------------

int64_t TCapture::CcCaptureNewCapture(uint64_t wParam, int64_t lParam) {
  if (RunStartsAwaited > 0) return 0;  // a frame of an earlier run: its buffer is the board's again
  PendingMessage = {kQueueCapture, static_cast<uint32_t>(wParam), static_cast<uint32_t>(lParam), 0};
  return 0;
}

int64_t TCapture::CcCaptureVSync(uint64_t, int64_t lParam) {
  // A board starts each run with this message.
  if (RunStartsAwaited > 0) --RunStartsAwaited;
  VideoInput = lParam != 0;
  if (OnVSyncChange) OnVSyncChange(this);
  return 0;
}

void TCapture::EvTimer(uint64_t id) {
  if (id == kRunTimer) OnTimer();
}

void TCapture::OnTimer() {
  dra::KillTimer(GetHandle(), kRunTimer);
  RunStop(false);
  TimedOut = true;
}

// ---- run control ----------------------------------------------------------------------------

void TCapture::RunStop(bool run) {
  if (!run) {
    if (!isRunning) return;
    if (ThermivoIII) {
      if (ThermivoLink()) ThermivoLink()->Stop();
    } else if (VxD) {
      VxD->SetRunStop(false);
    }
    isRunning = false;
    return;
  }
  if (isRunning) return;
  if (ThermivoIII) {
    // Without the console program there is nothing to run.
    TThermivo3Subscriber* link = ThermivoLink();
    if (!link) return;
    if (!ThermivoConnected()) link->Open();
    link->Start();
  } else if (VxD) {
    VxD->UseTriggerCount = false;
    VxD->TriggerCount = 7;
    // Only a run the board took opens with its video message; a refused request would leave
    // every later capture taken for one of an earlier run.
    if (VxD->SetRunStop(true)) ++RunStartsAwaited;
    VxD->SetCaptureOk(1);
  }
  PendingMessage.Msg = 0;
  isRunning = true;
  CaptureFirstFrame = true;
  CapturesPerFrame = 1;
  if (Capture.Average) CapturesPerFrame *= Capture.AverageFrames;
  if (Capture.Summing) CapturesPerFrame *= Capture.SummingFrames;
  TimedOut = false;
  if (Capture.CaptureMethod >= 2 && RunTimeout > 0)
    dra::SetTimer(GetHandle(), kRunTimer, static_cast<uint32_t>(std::min(RunTimeout, 2000000)) * 1000u);
}

bool TCapture::IdleHandler() {
  if (!isRunning || PendingMessage.Msg == 0) return false;
  PendingMessage.Msg = 0;
  dra::KillTimer(GetHandle(), kRunTimer);
  const int buffer = static_cast<int>(PendingMessage.LParam);
  TVCLFrame<int>* frame = Slot(CurrentFrame).get();
  if (!frame || !frame->GetHeader()) {
    // Nothing to capture into: the buffer goes back and the run waits.
    if (VxD) VxD->SetCaptureOk(static_cast<unsigned long>(buffer));
    return true;
  }
  if (CapturesPerFrame == 1 || !(frame->GetHeader()->Flags & kHasData)) MakeNewHeader(buffer, frame->GetHeader());
  if (ThermivoIII) {
    DoProcess(static_cast<const void*>(ThermivoFrame), CurrentFrame, CapturesPerFrame, CaptureFirstFrame);
  } else {
    DoProcess(buffer, CurrentFrame, CapturesPerFrame, CaptureFirstFrame);
  }
  if (CapturesPerFrame != 0) {
    if (VxD && !ThermivoIII) VxD->SetCaptureOk(static_cast<unsigned long>(buffer));
    return true;
  }
  RunStop(false);
  frame->GetHeader()->Flags |= kHasData;
  if (OnNewFrame) OnNewFrame(this);
  return true;
}

void TCapture::OnCapture(int buffer) {
  dra::KillTimer(GetHandle(), kRunTimer);
  TVCLFrame<int>* frame = Slot(CurrentFrame).get();
  if (!frame || !frame->GetHeader()) return;
  MakeNewHeader(buffer, frame->GetHeader());
  DoProcess(buffer, CurrentFrame, CapturesPerFrame, CaptureFirstFrame);
  if (isRunning && CapturesPerFrame != 0) {
    if (VxD) VxD->SetCaptureOk(static_cast<unsigned long>(buffer));
    return;
  }
  RunStop(false);
  frame->GetHeader()->Flags |= kHasData;
  if (OnNewFrame) OnNewFrame(this);
}

void TCapture::WaitCapture() {
  dra::MessageQueue& q = dra::MessageQueue::Current();
  while (isRunning && RunRequest == 0) {
    if (VxD && VxD->GetOnCapture().code) {
      if (!q.PumpWaitingMessages()) break;
      continue;
    }
    // Handle what is waiting; when nothing is, run the idle chain, then sleep until a
    // message or the next timer.
    if (q.HasWork()) {
      if (!q.PumpWaitingMessages()) break;
      continue;
    }
    if (q.RunIdle()) continue;
    if (!isRunning || RunRequest != 0) break;
    const int64_t timer = q.MsUntilNextTimer();
    pollfd p{q.WakeFd(), POLLIN, 0};
    const int ready = ::poll(&p, 1, timer < 0 ? 1000 : static_cast<int>(std::min<int64_t>(timer, 1000)));
    if (ready == 0 && ThermivoIII && !ConsoleAlive()) {
      // The console program is gone: the run cannot end by itself.
      RunStop(false);
      OnTIIIClose();
      break;
    }
    if (!q.PumpWaitingMessages()) break;
  }
  const int request = RunRequest;
  RunRequest = 0;
  if (request == 3) throw EEndRun();
  if (request == 4) throw EAbortRun();
  if (request == 6) throw ESkipRun();
}

// ---- frames ---------------------------------------------------------------------------------

VCLHeader TCapture::GetGenericHeader() {
  VCLHeader h;
  h.SetVersion(kFrameVersion);
  h.SetEndVersion(kFrameVersion);
  h.DateTime = NowDateTime();
  h.Height = Capture.CaptureSize.y;
  h.Width = Capture.CaptureSize.x;
  h.PixelBits = Camera.PixelBits;
  h.CaptureResolution = Capture.CaptureResolution;
  h.PixelHScale = Camera.PixelHScale;
  h.PixelVScale = Camera.PixelVScale;
  return h;
}

void TCapture::MakeNewHeader(int buffer, VCLHeader* header) {
  *header = GetGenericHeader();
  if (ThermivoIII) {
    const uint8_t* h = ConsoleFrameHeader();
    auto be32 = [](const uint8_t* p) { return static_cast<uint32_t>(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3]; };
    header->AC = static_cast<int32_t>(be32(h + 84));
    const uint32_t status = be32(h + 12);
    if (status & 2) header->Flags |= kHasData;
    if (status & 4) header->Flags |= 0x20;
    if (GetIBP()) header->Flags |= 0x100;
  } else {
    if (const uint8_t* info = VxD ? VxD->GetVxDHeader(buffer) : nullptr) {
      header->Interlaced = Word(info, 42);
      header->CaptureResolution = Word(info, 38);
      header->CameraInput = Word(info, 12);
    }
    if (HasData(-3)) header->AC = std::max(1, static_cast<int>(std::trunc(Slot(-3)->GetHeader()->Mean + 0.5)));
    if (header->AC > 0) header->Flags |= kHasData;
  }
  // Milliseconds, as a time stamp holds them.
  header->DateTime = std::floor(header->DateTime * 86400000.0 + 0.5) / 86400000.0;
}

void TCapture::AllocateFrameArray() {
  if (Frames.empty()) return;
  const VCLHeader generic = GetGenericHeader();
  for (int i = kFirstIndex; i <= 0; ++i) {
    auto frame = std::make_unique<TVCLFrame<int>>(Capture.CaptureSize.y, Capture.CaptureSize.x);
    if (frame->GetHeader()) {
      frame->SetHeader(generic);
      Slot(i) = std::move(frame);
    } else {
      Slot(i).reset();
    }
  }
  SpecialFramesMade = true;
}

void TCapture::DeAllocateFrameArray(bool all) {
  if (Frames.empty()) return;
  for (int i = count; i >= 1; --i) Slot(i).reset();
  count = 0;
  if (all) {
    for (int i = kFirstIndex; i <= 0; ++i) Slot(i).reset();
    SpecialFramesMade = false;
  }
}

TVCLFrame<int>* TCapture::GetFrame(int index) {
  const bool special = index == -6 || (index >= -3 && index <= 0);
  if (Frames.empty() || !(special || (index >= 1 && index <= count))) throw EFrameError(165, "");
  return Slot(index).get();
}

TVCLFrame<int>* TCapture::GetNextFrame() {
  if (Frames.empty() || count >= kMaxDataFrames) throw EFrameError(165, "");
  auto frame = std::make_unique<TVCLFrame<int>>(Capture.CaptureSize.y, Capture.CaptureSize.x);
  if (!frame->GetHeader()) throw EFrameError(165, "");
  ++count;
  VCLHeader h = GetGenericHeader();
  h.FrameNumber = count;
  frame->SetHeader(h);
  Slot(count) = std::move(frame);
  return Slot(count).get();
}

int TCapture::GetNextFrameNumber() {
  GetNextFrame();
  return count;
}

void TCapture::SetFrameArraySize(int n) {
  if (n < 0 || n > kMaxDataFrames) throw EFrameError(165, "");
  while (count < n) GetNextFrame();
  while (count > n) {
    Slot(count).reset();
    --count;
  }
}

void TCapture::SetFrame(int index, TVCLFrame<int>* frame) {
  TVCLFrame<int>* target = GetFrame(index);
  if (!target || !target->GetHeader() || !frame || !frame->GetHeader()) throw EFrameError(165, "");
  target->SetHeader(*frame->GetHeader());
  // The pixels the source holds, never more than the target's storage.
  const int64_t n = std::min(frame->Capacity(), target->Capacity());
  std::memcpy(target->GetData(), frame->GetData(), static_cast<std::size_t>(n) * sizeof(int));
}

bool TCapture::HasData(int index) {
  if (Frames.empty()) return false;
  const bool known = (index >= 1 && index <= count) || index == -6 || index == -2 || index == -1 || index == 0 ||
                     (index == -3 && !ThermivoIII);
  if (!known) return false;
  const TVCLFrame<int>* f = Slot(index).get();
  return f && f->GetHeader() && (f->GetHeader()->Flags & kHasData);
}

void TCapture::Message(int id) { StatusText() = dra::LoadString(static_cast<uint32_t>(id)); }

// ---- settings -------------------------------------------------------------------------------

bool TCapture::GetOffline() const {
  if (ThermivoIII) return !ThermivoConnected();
  return !VxD || VxD->GetOffline();
}

std::string TCapture::GetOfflineReason() const {
  if (ThermivoIII) return StatusText();
  return VxD ? VxD->OfflineReason : std::string();
}

bool TCapture::GetVSync() const { return ThermivoIII ? ThermivoConnected() : VideoInput; }

void TCapture::SetTTL(bool on) {
  if (VxD) VxD->SetTTL(on);
}

void TCapture::SetCamera(const CameraStruct& camera) {
  Camera = camera;
  bool genlockRefused = false;
  if (Camera.SyncSource == 0) {
    if (ThermivoIII) {
      genlockRefused = true;
    } else {
      switch (GetFrameGrabberModel()) {
        case 300: case 708: Camera.PixelBits = 8; break;
        case 400: case 710: Camera.PixelBits = 10; break;
        case 500: case 712: Camera.PixelBits = 12; break;
        case 714: Camera.PixelBits = 14; break;
        default: break;
      }
    }
  }
  if (VxD) VxD->SetCamera(Camera);
  MakeGammaLUT(dra::PixelDepth(Camera.PixelBits, 15));
  if (genlockRefused) throw ECaptureError("TCapture::SetCamera():  Cannot set SyncSource==ssGenlock with Thermivo III");
}

void TCapture::SetCameraSpecial(const CameraSpecialStruct& special) {
  CameraSpecial = special;
  CameraSpecial.Integration = false;
  CameraSpecial.IntegrationPolarity = false;
  if (VxD) VxD->SetCameraSpecial(CameraSpecial);
}

void TCapture::SetCapture(const CaptureStruct& capture) {
  const CaptureStruct old = Capture;
  Capture = capture;
  CaptureStruct& c = Capture;
  c.MaxHorizontal = CameraSpecial.HorizontalSize;
  c.MaxVertical = CameraSpecial.VerticalSize;
  if (AutoResolution) {
    c.CaptureResolution = (Camera.SyncSource == 0 && CameraSpecial.TransferMode == 1 &&
                           (c.CaptureMethod == 1 || c.CaptureMethod == 2))
                              ? 1
                              : 0;
  }
  const int shift = std::clamp(c.CaptureResolution, 0, 15);
  c.CaptureSize = {c.MaxHorizontal >> shift, c.MaxVertical >> shift};
  c.CaptureLoc = {CameraSpecial.HorizontalStart, CameraSpecial.VerticalStart};
  const bool board7xx = GetFrameGrabberModel() / 100 == 7;
  for (int& black : c.CameraBlackLevel) {
    if (board7xx && black < 512) {
      black = std::clamp(GetCameraBlack() + (black - 256) * 32, 0, 16383);
    } else if (!board7xx && black > 511) {
      black = std::clamp((black - GetCameraBlack()) * 512 / 16384 + 256, 0, 511);
    }
  }
  c.Mode0 = 0;
  c.Mode1 = 1;
  // A selection outside the four inputs counts as a disabled one.
  if (c.CameraInput < 0 || c.CameraInput > 3) c.CameraInput = 0;
  int enabled = 0;
  for (int k = 0; k < 4; ++k) {
    if (c.InputEnabled[k]) {
      ++enabled;
      if (!c.InputEnabled[c.CameraInput]) c.CameraInput = k;
    }
    c.InputField1[k] = 0;
    c.CameraGain[k] = board7xx ? GetCameraGain(2) : GetCameraGain1();
    c.CameraGainFactor[k] = 1.0;
    c.InputField2[k] = 0;
  }
  if (enabled == 0) {
    c.InputEnabled[0] = 1;
    c.CameraInput = 0;
  }
  c.Switch[0] = 1;
  c.Switch[1] = 0;
  c.Switch[2] = 1;
  c.SwitchInt0 = 1;
  c.SwitchInt1 = 1;
  c.Switch2[0] = 0;
  c.Switch2[1] = 0;
  c.Switch2Int = 0;
  // A sequence is 1 to 256 captures: CaptureMeans has room for 256, and a count of 0 or
  // less would never end a run.
  c.AverageFrames = std::clamp(c.AverageFrames, 1, kMaxSequence);
  c.SummingFrames = std::clamp(c.SummingFrames, 1, kMaxSequence / (c.Average ? c.AverageFrames : 1));
  if (VxD) VxD->SetCapture(c);

  const bool sameSize = c.CaptureSize.x == old.CaptureSize.x && c.CaptureSize.y == old.CaptureSize.y;
  if (sameSize && SpecialFramesMade) {
    if (c.CameraInput != old.CameraInput || c.CameraBlackLevel[c.CameraInput] != old.CameraBlackLevel[c.CameraInput]) {
      // The calibration frame no longer fits the camera.
      if (TVCLFrame<int>* f = Slot(-3).get(); f && f->GetHeader()) f->GetHeader()->Flags &= ~kHasData;
    }
    return;
  }
  if (isRunning && !sameSize) {
    Capture = old;
    if (VxD) VxD->SetCapture(Capture);
    throw ECaptureError("Cannot change frame size while Running");
  }
  DeAllocateFrameArray(true);
  AllocateFrameArray();
}

// ---- processing -----------------------------------------------------------------------------

void TCapture::MakeGammaLUT(int bits) {
  if (!GammaZero) return;
  if (GammaBuilt && Camera.Gamma == GammaCamera.Gamma && Camera.PixelBits == GammaCamera.PixelBits) return;
  GammaCamera = Camera;
  GammaBuilt = true;
  bits = std::clamp(bits, 1, 15);
  const int n = (1 << bits) * 128;
  const double e = Camera.Gamma > 0 ? 1.0 / Camera.Gamma : 1.0;
  for (int i = 0; i < n; ++i) {
    const int32_t t = static_cast<int32_t>(std::trunc(n * std::pow(static_cast<double>(i) / n, e) + 0.5));
    GammaZero[i] = t;
    GammaZero[-i] = -t;
  }
  GammaN = n;
}

void TCapture::DoIndices(int index, int* start1, int* start2, int* step) {
  VCLHeader* h = Slot(index)->GetHeader();
  // Fields of an interlaced capture start at half the even height. Without interlacing the
  // rows are simply reversed: the odd height itself, so no row beyond the capture is named.
  const int e = h->Interlaced == 0 && !Camera.TopDown ? h->Height : static_cast<int16_t>((h->Height + 1) & ~1);
  const bool topDown = Camera.TopDown;
  if (topDown) {
    if (h->Interlaced == 0) *start1 = 0, *start2 = 1, *step = 2;
    else if (h->Interlaced == 1) *start1 = 0, *start2 = e / 2, *step = 1;
    else *start1 = e / 2, *start2 = 0, *step = 1;
  } else {
    if (h->Interlaced == 0) *start1 = e - 1, *start2 = e - 2, *step = -2;
    else if (h->Interlaced == 1) *start1 = e - 1, *start2 = e / 2 - 1, *step = -1;
    else *start1 = e / 2 - 1, *start2 = e - 1, *step = -1;
  }
  h->Interlaced = 0;
}

int TCapture::SampleShift(int index) {
  if (GetFrameGrabberModel() / 100 == 7) return 7;
  if (ThermivoIII) return 6;
  return Slot(index)->GetHeader()->PixelBits == 10 ? 5 : 7;
}

void TCapture::DoProcess(int buffer, int index, int& capturesLeft, bool& firstCapture) {
  const uint8_t* data = VxD ? VxD->GetVxDCapture(buffer) : nullptr;
  TVCLFrame<int>* f = Slot(index).get();
  if (!data || !f || !f->GetHeader()) return;
  // The buffer must hold the frame's samples.
  const bool bytes8 = GetFrameGrabberModel() == 300 && !ThermivoIII;
  const std::size_t need = static_cast<std::size_t>(f->PixelCount()) * (bytes8 ? 1 : 2);
  if (need > VxD->GetVxDCaptureSize(buffer)) return;
  DoProcess(static_cast<const void*>(data), index, capturesLeft, firstCapture);
}

void TCapture::DoProcess(const void* data, int index, int& capturesLeft, bool& firstCapture) {
  TVCLFrame<int>* f = Slot(index).get();
  if (!data || !f || !f->GetHeader()) return;
  if (GetFrameGrabberModel() == 300 && !ThermivoIII)
    ProcessSamples(static_cast<const uint8_t*>(data), index, capturesLeft, firstCapture);
  else
    ProcessSamples(static_cast<const int16_t*>(data), index, capturesLeft, firstCapture);
}

template <class S>
void TCapture::ProcessSamples(const S* data, int index, int& capturesLeft, bool& firstCapture) {
  TVCLFrame<int>* frame = Slot(index).get();
  VCLHeader* h = frame->GetHeader();
  int start1 = 0, start2 = 0, step = 0;
  DoIndices(index, &start1, &start2, &step);
  const int width = h->Width;
  const int height = width > 0 ? static_cast<int>(std::min<int64_t>(h->Height, frame->Capacity() / width)) : 0;
  if (height <= 0 || width <= 0) {
    capturesLeft = 0;
    return;
  }
  const int shift = sizeof(S) == 1 ? 7 : SampleShift(index);
  const bool subtract = HasData(-3) && Slot(-3)->Capacity() >= int64_t{height} * width;
  const int* background = subtract ? Slot(-3)->GetData() : nullptr;
  const int32_t* lut = GammaZero;
  const int limit = GammaN > 0 ? GammaN - 1 : 0;
  const bool accumulate = Capture.Average || Capture.Summing;
  TVCLFrame<int>* acc = Slot(-5).get();
  if (accumulate && (!acc || !acc->GetHeader() || acc->Capacity() < int64_t{height} * width)) {
    capturesLeft = 0;
    return;
  }

  enum class Step { kSubtract, kFirst, kMiddle, kLast } mode = Step::kSubtract;
  bool single = false;
  if (accumulate) {
    --capturesLeft;
    if (firstCapture) {
      firstCapture = false;
      acc->SetHeader(*h);
      mode = Step::kFirst;
      single = capturesLeft <= 0;  // a sequence of one capture ends here too
    } else {
      mode = capturesLeft > 0 ? Step::kMiddle : Step::kLast;
    }
  }
  // The last capture's divisor: a shift when it is a power of two.
  const int n = std::max(Capture.AverageFrames, 1);
  int m = 0;
  while ((1 << m) < n) ++m;
  const bool pow2 = (1 << m) == n;
  const int64_t half = pow2 && m > 0 ? int64_t{1} << (m - 1) : 0;
  const int64_t ceiling = (int64_t{dra::PixelLevels(h->PixelBits)} - 1) * 128;

  int* out = frame->GetData();
  int* sums = accumulate ? acc->GetData() : nullptr;
  const bool averaging = Capture.Average;
  int64_t total = 0;  // exact: at most 2^22 x 2^26 in magnitude
  int a = start1, b = start2;
  for (int y = 0; y < height; ++y) {
    // A row the mapping names outside the capture (odd heights) is read at the nearest edge.
    const int row = std::clamp(a, 0, height - 1);
    const int next = a + step;
    a = b;
    b = next;
    const S* src = data + static_cast<std::size_t>(row) * width;
    const int* bg = background ? background + static_cast<std::size_t>(y) * width : nullptr;
    int* dst = out + static_cast<std::size_t>(y) * width;
    int* accRow = sums ? sums + static_cast<std::size_t>(y) * width : nullptr;
    // One table look-up per pixel: scaling, background and gamma folded into the index.
    auto value = [&](int x) -> int32_t {
      int64_t v = int64_t{src[x]} * (1 << shift);
      if (bg) v -= bg[x];
      return lut[std::clamp<int64_t>(v, -limit, limit)];
    };
    switch (mode) {
      case Step::kSubtract:
        for (int x = 0; x < width; ++x) dst[x] = value(x);
        break;
      case Step::kFirst:
        for (int x = 0; x < width; ++x) {
          const int32_t t = value(x);
          accRow[x] = t;
          total += t;
          if (single) dst[x] = averaging ? t : static_cast<int>(std::min<int64_t>(t, ceiling));
        }
        break;
      case Step::kMiddle:
        for (int x = 0; x < width; ++x) {
          const int32_t t = value(x);
          accRow[x] += t;
          total += t;
        }
        break;
      case Step::kLast:
        for (int x = 0; x < width; ++x) {
          const int32_t t = value(x);
          total += t;
          int64_t w = int64_t{t} + accRow[x];
          if (averaging) {
            w = pow2 ? (w + half) >> m : static_cast<int64_t>(std::trunc(static_cast<double>(w) / n + 0.5));
          } else {
            w = std::min(w, ceiling);
          }
          dst[x] = static_cast<int>(w);
        }
        break;
    }
  }
  const double sum = static_cast<double>(total);
  if (mode == Step::kSubtract) {
    capturesLeft = 0;
    return;
  }
  const double cells = static_cast<double>(height) * width;
  CaptureMeans[std::clamp(capturesLeft, 0, kMaxSequence - 1)] = sum / cells / 128;
  if ((mode == Step::kLast || single) && Capture.Average) {
    double s1 = 0, s2 = 0;
    const int k = std::min(n, kMaxSequence);
    for (int i = 0; i < k; ++i) {
      s1 += CaptureMeans[i];
      s2 += CaptureMeans[i] * CaptureMeans[i];
    }
    h->Mean = s1 / k;
    const double r = k > 1 ? (k * s2 - s1 * s1) / ((k - 1.0) * k) : 0;
    h->Deviation = r >= 0 ? std::sqrt(r) : 0;
  }
}

template void TCapture::ProcessSamples<uint8_t>(const uint8_t*, int, int&, bool&);
template void TCapture::ProcessSamples<int16_t>(const int16_t*, int, int&, bool&);

}  // namespace complib::capture
