// The frame store: allocation, numbering, headers, settings notices, multi-record load and save.
#include "app/engine/frames/framebuf.h"

#include <sys/stat.h>
#include <sys/time.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <new>
#include <utility>

#include "app/engine/frames/datacheck.h"
#include "app/engine/frames/framefile.h"
#include "app/engine/settings/range.h"
#include "platform/base/errors.h"

namespace {

template <std::size_t N>
void CopyText(char (&dst)[N], const char* src, std::size_t srcSize) {
  std::memset(dst, 0, N);
  std::memcpy(dst, src, std::min(strnlen(src, srcSize), N - 1));
}

std::string BaseName(const std::string& path) {
  const std::size_t slash = path.find_last_of("/\\");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

int Percent(int i, int count) { return static_cast<int>((i + 1) / static_cast<double>(count) * 100 + 0.5); }

}  // namespace

TFrameBuffer::TFrameBuffer(IFrameHost* config) : Config(config) {
  Camera = Config->GetCamera();
  CameraSpecial = Config->GetCameraSpecial();
  Capture = Config->GetCapture();
  Misc = Config->GetMisc();
  Config->SetMaxNumberFrames(0);
  UpdateGenericHeader();
  AllocateFrameBuffer();
}

TFrameBuffer::~TFrameBuffer() {
  WaitingSaves.clear();  // their walks stopped and joined before the frames go
  DeallocateFrameBuffer();
}

template <typename F>
F* TFrameBuffer::NewFrame(int rows, int cols, const DRAHeader& h) {
  F* f = new (std::nothrow) F(rows, cols, Config);
  if (f && !f->HasBlock()) {
    delete f;
    f = nullptr;
  }
  if (f) std::memcpy(f->header, &h, sizeof h);
  return f;
}

// A frame as a new side x side one with header `h` (a new frame's header when null) would be:
// a block of that size is kept, its pixels left as a new block's are; another one is made anew
// (null when memory runs out). A new camera, window or depth then costs no release and no new
// allocation of the store's frames, which is most of its time.
template <typename F>
F* TFrameBuffer::RenewFrame(F* f, int side, const DRAHeader* h) {
  if (f && f->HasBlock() && KeepsBlock(*f, side, h != nullptr)) {
    if (h)
      std::memcpy(f->header, h, sizeof *h);
    else
      f->ClearHeader();
    return f;
  }
  delete f;
  if (h) return NewFrame<F>(side, side, *h);
  f = new (std::nothrow) F(side, side, Config);
  if (f && !f->HasBlock()) {
    delete f;
    f = nullptr;
  }
  return f;
}

// Whether a block serves as a frame of the store after a new camera, window or depth: the
// special frames (`special`) are side x side; a numbered frame is that, or of the capture
// maximum as the ring's growth makes them.
template <typename F>
bool TFrameBuffer::KeepsBlock(const F& f, int side, bool special) const {
  if (f.Rows == side && f.Cols == side) return true;
  return !special && Capture.MaxHorizontal > 0 && Capture.MaxVertical > 0 && f.Rows == Capture.MaxVertical &&
         f.Cols == Capture.MaxHorizontal;
}

// ---- Frames by number --------------------------------------------------------------------

TFrame<short>* TFrameBuffer::FramePtrAny(int n) {
  if (n >= 1) return n <= FrameArraySize ? FrameArray[n - 1] : nullptr;
  switch (n) {
    case kReferenceFrame: return ReferenceFrame;
    case kGainFrame: return GainFrame;
    case -2: case -3: case -4: case -5: return CalibrationFrameArray[-n - 2];
    case kPostProcessFrame: return PostProcessFrame;
    case kTemporaryFrame: return TemporaryFrame;
    default: return nullptr;
  }
}

TFrame<short>* TFrameBuffer::GetFramePtr(int n) {
  TFrame<short>* f = FramePtrAny(n);
  if (!f) return nullptr;
  if (n >= 1) return FrameArrayFlags[n - 1] ? f : nullptr;
  if (n == kTemporaryFrame) return f;
  return f->header->Capture.CaptureSize.x > 0 ? f : nullptr;
}

void TFrameBuffer::ValidateFrame(int n, bool valid) {
  if (n >= 1 && n <= FrameArraySize) FrameArrayFlags[n - 1] = valid ? 1 : 0;
}

DRAHeader* TFrameBuffer::GetInfo(int n) {
  if (TFrame<short>* f = GetFramePtr(n)) return f->header;
  return n == kLiveFrame ? &LiveHeader : &GenericHeader;
}

void TFrameBuffer::SetFrameHeader(int n, const DRAHeader& h) {
  if (n >= 1) {
    if (TFrame<short>* f = FramePtrAny(n)) std::memcpy(f->header, &h, sizeof h);
  } else if (n == kLiveFrame) {
    LiveHeader = h;
  }
}

void TFrameBuffer::UpdateGenericHeader() {
  const int32_t interlaced = GenericHeader.Interlaced;
  std::memset(&GenericHeader, 0, sizeof GenericHeader);
  std::memcpy(GenericHeader.HeaderVersion, kHeaderVersionText, sizeof kHeaderVersionText);
  timeval tv{};
  ::gettimeofday(&tv, nullptr);
  std::tm tm{};
  const std::time_t secs = tv.tv_sec;
  ::localtime_r(&secs, &tm);
  GenericHeader.Date.Year = static_cast<uint32_t>(tm.tm_year + 1900);
  GenericHeader.Date.Month = static_cast<uint32_t>(tm.tm_mon + 1);
  GenericHeader.Date.Day = static_cast<uint32_t>(tm.tm_mday);
  GenericHeader.Time.ti_min = static_cast<uint32_t>(tm.tm_min);
  GenericHeader.Time.ti_hour = static_cast<uint32_t>(tm.tm_hour);
  GenericHeader.Time.ti_hund = static_cast<uint32_t>(tv.tv_usec / 10000);
  GenericHeader.Time.ti_sec = static_cast<uint32_t>(tm.tm_sec);
  GenericHeader.Camera = Camera;
  GenericHeader.CameraSpecial = CameraSpecial;
  GenericHeader.Capture = Capture;
  GenericHeader.PixelBitsFraction = PixelBitsFractionOf(Camera.PixelBits);
  GenericHeader.Flags = Config->IsDemo() ? kHeaderFlagDemo : 0;
  GenericHeader.Interlaced = interlaced;
}

// ---- Frame ring --------------------------------------------------------------------------

int TFrameBuffer::GetNextFrame(int n) const {
  const int count = Camera.NumberFrames;
  if (count <= 0) return 0;
  // Numbers outside the ring (0 before any frame was chosen, or a special frame) start it.
  if (n < 1) return 1;
  return n % count + 1;
}

int TFrameBuffer::GetNextAvailFrame(int n) {
  const int count = Camera.NumberFrames;
  if (count <= 0) return 0;
  auto blocked = [this](int f) {
    TFrame<short>* fr = GetFramePtr(f);
    return fr && fr->header->WriteProtect;
  };
  if (n < 1 || n > count) {
    for (int f = 1; f <= count; ++f)
      if (!blocked(f)) return f;
    return 0;
  }
  for (int f = GetNextFrame(n);; f = GetNextFrame(f)) {
    if (f == n) return blocked(n) ? 0 : n;
    if (!blocked(f)) return f;
  }
}

// ---- Allocation --------------------------------------------------------------------------

void TFrameBuffer::AllocateFrameBuffer() {
  AllocateBitmapBuffer();
  UpdateGenericHeader();
  const int s = CameraSpecial.HorizontalSize >= 2048 ? 4096 : 2048;
  const int wanted = FramesToAllocate(Camera.NumberFrames, s, s, PhysicalMemoryBytes());

  // Blocks that are not kept, and frames beyond the count, go first: what is freed can be taken.
  auto dropUnkept = [this, s](auto*& f, bool special) {
    if (f && !KeepsBlock(*f, s, special)) delete std::exchange(f, nullptr);
  };
  for (auto*& c : CalibrationFrameArray) dropUnkept(c, true);
  for (TFrame<short>** f : {&GainFrame, &PostProcessFrame, &ReferenceFrame, &TemporaryFrame}) dropUnkept(*f, true);
  dropUnkept(SummingAverageFrame, true);
  for (std::size_t i = 0; i < FrameArray.size(); ++i)
    if (static_cast<int>(i) >= wanted)
      delete std::exchange(FrameArray[i], nullptr);
    else
      dropUnkept(FrameArray[i], false);

  DRAHeader h = GenericHeader;
  h.Capture.CaptureSize = {0, 0};
  h.Flags = kHeaderFlagDemo;
  bool outOfMemory = false;  // the calibration frames after one that could not be made stay unmade
  for (auto*& c : CalibrationFrameArray) {
    if (outOfMemory)
      delete std::exchange(c, nullptr);
    else
      outOfMemory = (c = RenewFrame(c, s, &h)) == nullptr;
  }

  h = GenericHeader;
  h.Camera.PixelBits = 8;
  h.PixelBitsFraction = 7;
  h.Capture.CaptureSize = {0, 0};
  GainFrame = RenewFrame(GainFrame, s, &h);
  BadPixList.clear();
  BadPixCount = 0;

  PostProcessFrame = RenewFrame(PostProcessFrame, s, &GenericHeader);
  h = GenericHeader;
  h.Capture.CaptureSize = {0, 0};
  ReferenceFrame = RenewFrame(ReferenceFrame, s, &h);
  TemporaryFrame = RenewFrame(TemporaryFrame, s, &GenericHeader);
  SummingAverageFrame = RenewFrame(SummingAverageFrame, s, &h);

  // The ring: every frame emptied, the count that fits in memory.
  FrameArray.resize(static_cast<std::size_t>(wanted), nullptr);
  int created = 0;
  outOfMemory = false;  // the frames from the first that could not be made on go
  for (TFrame<short>*& f : FrameArray) {
    if (outOfMemory) {
      delete std::exchange(f, nullptr);
    } else if ((f = RenewFrame(f, s, nullptr)) != nullptr) {
      ++created;
    } else {
      outOfMemory = true;
    }
  }
  FrameArray.resize(static_cast<std::size_t>(created));
  FrameArrayFlags.assign(static_cast<std::size_t>(created), 0);
  LiveHeader = GenericHeader;
  FrameArraySize = created;
  Config->SetMaxNumberFrames(FrameArraySize);
}

int FramesToAllocate(int wanted, int width, int height, uint64_t physicalMemory) {
  if (wanted <= 0) return 0;
  if (physicalMemory == 0) return wanted;
  return std::min(wanted, static_cast<int>(FramesForMemory(physicalMemory, width, height)));
}

void TFrameBuffer::AllocateFrameBuffer(int count) {
  count = FramesToAllocate(count, Capture.MaxVertical, Capture.MaxHorizontal, PhysicalMemoryBytes());
  if (count <= FrameArraySize) return;
  FrameArray.resize(static_cast<std::size_t>(count), nullptr);
  int created = FrameArraySize;
  while (created < count) {
    TFrame<short>* f = new (std::nothrow) TFrame<short>(Capture.MaxVertical, Capture.MaxHorizontal, Config);
    if (f && !f->HasBlock()) {
      delete f;
      f = nullptr;
    }
    if (!f) break;
    FrameArray[static_cast<std::size_t>(created++)] = f;
  }
  FrameArray.resize(static_cast<std::size_t>(created));
  FrameArrayFlags.resize(static_cast<std::size_t>(created), 0);
  LiveHeader = GenericHeader;
  FrameArraySize = created;
  Config->SetMaxNumberFrames(FrameArraySize);
}

void TFrameBuffer::DeallocateFrameBuffer(int count) {
  count = std::max(count, 0);
  if (count >= FrameArraySize) return;
  for (int i = count; i < FrameArraySize; ++i) delete FrameArray[static_cast<std::size_t>(i)];
  FrameArray.resize(static_cast<std::size_t>(count));
  FrameArrayFlags.resize(static_cast<std::size_t>(count));
  FrameArraySize = count;
  Config->SetMaxNumberFrames(FrameArraySize);
}

void TFrameBuffer::DeallocateFrameBuffer() {
  for (TFrame<short>* f : FrameArray) delete f;
  FrameArray.clear();
  FrameArrayFlags.clear();
  FrameArraySize = 0;
  Config->SetMaxNumberFrames(0);
  for (auto*& c : CalibrationFrameArray) {
    delete c;
    c = nullptr;
  }
  delete GainFrame;
  delete PostProcessFrame;
  delete ReferenceFrame;
  delete TemporaryFrame;
  delete SummingAverageFrame;
  GainFrame = PostProcessFrame = ReferenceFrame = TemporaryFrame = nullptr;
  SummingAverageFrame = nullptr;
  Surface.clear();
  Surface.shrink_to_fit();
  pSurfaceBits = nullptr;
}

// ---- Settings notices --------------------------------------------------------------------

long TFrameBuffer::CcUpdateConfig(unsigned message, long lparam) {
  Capture = Config->GetCapture();
  switch (message) {
    case kUpdateColors:
    case kUpdateDisplay:
      MakeLUT();
      break;
    case kResults:
      if (lparam == static_cast<long>(kResultsGauss) && Capture.ReferenceSource == 2)
        SetReference(2, Config->GetLastResultsFrame());
      break;
    case kUpdateCamera:
    case kUpdateCameraSpecial: {
      const DRACameraStruct cam = Config->GetCamera();
      const DRACameraSpecialStruct special = Config->GetCameraSpecial();
      if (CompareCameraFrom(cam, special, Camera, CameraSpecial) && cam.PixelBits == Camera.PixelBits) {
        if (cam.NumberFrames < FrameArraySize)
          DeallocateFrameBuffer(cam.NumberFrames);
        else if (cam.NumberFrames > FrameArraySize)
          AllocateFrameBuffer(cam.NumberFrames);
        Camera = cam;
      } else {
        // Every frame is emptied; blocks of the size the new window needs are kept.
        Camera = cam;
        CameraSpecial = special;
        AllocateFrameBuffer();
      }
      break;
    }
    case kUpdateCapture:
      UpdateGenericHeader();
      break;
    case kUpdateComputations: {
      const DRAComputationsStruct comp = Config->GetComputations();
      for (int n = 1; n <= FrameArraySize; ++n)
        if (TFrame<short>* f = GetFramePtr(n)) {
          f->header->EnergyOfBeam = comp.EnergyOfBeam;
          f->header->EnergyOfFrame = comp.EnergyOfFrame;
          f->header->EnergyUnits = comp.EnergyUnits;
        }
      break;
    }
    case kUpdateMisc:
      ApplyMiscComment();
      break;
    default:
      break;
  }
  return 0;
}

void TFrameBuffer::ApplyMiscComment() {
  Misc = Config->GetMisc();
  const int sticky = Misc.StickyComment;
  if (sticky == 0) return;
  std::vector<int> frames;
  if (sticky == -1) {
    frames.push_back(Config->GetCurrentFrame());
  } else {
    for (int n = 1; n <= FrameArraySize; ++n) frames.push_back(n);
  }
  for (int n : frames)
    if (n >= 1)
      if (TFrame<short>* f = GetFramePtr(n)) {
        CopyText(f->header->CommentLine, Misc.CommentLine, sizeof Misc.CommentLine);
        if (f->header->CommentLine[0])
          f->header->Flags |= kHeaderFlagComment;
        else
          f->header->Flags &= ~kHeaderFlagComment;
      }
  if (sticky != 2) {
    DRAMiscStruct once = Misc;
    once.StickyComment = 0;
    Config->SetMisc(once);
  }
}

// ---- Loading and saving runs of frames ---------------------------------------------------

void TFrameBuffer::LabelLoadedFrame(int target, const std::string& file, int record) {
  ValidateFrame(target, true);
  DRAHeader* h = FramePtrAny(target)->header;
  if (!(h->Flags & kHeaderFlagComment)) {
    std::snprintf(h->CommentLine, sizeof h->CommentLine, "<Frame %d:  %s, record %d>", target, BaseName(file).c_str(),
                  record);
    h->Flags |= kHeaderFlagLoadLabel;
  }
}

std::string FrameFileCodeText(int code, bool save) {
  std::string words;
  switch (code) {
    case kLoadNotDemo: words = "this is not a demo file"; break;
    case kLoadBeyondEnd: words = "the record asked for lies beyond the end of the file"; break;
    case kLoadNotDataFile: words = "this is not a valid data file"; break;
    case kLoadSensorDiffers: words = "its sensor size differs from the camera's"; break;
    case kLoadBadHeader: words = "a record header is damaged or cut short"; break;
    case kLoadCannotOpen: words = save ? "a frame it names holds no data" : "the file cannot be opened or read"; break;
    case TFrameBuffer::kLoadFileChanging:
      if (!save) {
        words = "another program changed the file each time it was checked";
        break;
      }
      [[fallthrough]];
    default:
      if (code > 0) {
        // The system's sentence, as a clause: "The requested resource is in use." -> "the ... in use".
        words = dra::ErrorText(static_cast<uint32_t>(code));
        if (!words.empty() && words.back() == '.') words.pop_back();
        if (words.size() > 1 && std::isupper(static_cast<unsigned char>(words[0])) &&
            !std::isupper(static_cast<unsigned char>(words[1])))
          words[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(words[0])));
      } else {
        words = "the file cannot be read";
      }
  }
  return words + " (" + std::to_string(code) + ")";
}

int TFrameBuffer::Load(DRALoadSaveStruct& settings, std::function<void(int code)> ended) {
  if (settings.StartFrame >= 1 && LoadWaits()) {
    // The waiting load fills the frames once its walk has ended: a load meanwhile would land
    // before it, out of the order asked for.
    char name[sizeof settings.FileName + 1] = {};
    std::memcpy(name, settings.FileName, sizeof settings.FileName);
    Say("Another load waits for its data file to be checked.  Load aborted", name, kFrameBoxError);
    return static_cast<int>(dra::ERROR_BUSY);
  }
  const int code = LoadRun(settings, 0);
  if (code == kLoadPending) WaitingLoads.back().ended = std::move(ended);
  return code;
}

void TFrameBuffer::RunStarted() {
  for (WaitingLoad& w : WaitingLoads) w.runStarted = true;
}

namespace {
// Starts a walk of `name` on a thread of its own whose end the host posts as `owner`'s work
// (IFrameHost::WhenWalked): the walk, numbered `number`; null where the host walks nowhere else, or
// where no thread could be started (what waits for the walk is then told there was none): the file
// is then walked where it is.
std::unique_ptr<DataFileWalk> StartWalk(IFrameHost* host, long owner, const char* name, DataFileWalk::Then then,
                                        long& number) {
  number = NextWalkNumber();
  std::function<void(bool)> done = host->WhenWalked(WalkNotice(owner, number), name);
  if (!done) return nullptr;
  auto walk = std::make_unique<DataFileWalk>(name, host->HeaderCodec(), [done] { done(true); }, then);
  if (walk->Start()) return walk;
  done(false);
  return nullptr;
}

// Takes the work that waited for walk `number` off `waiting` (false: none did) and joins its walk,
// whose thread has ended; `walked` is what the walk answered.
template <typename W>
bool TakeWalked(std::vector<W>& waiting, long number, W& taken, int& walked) {
  const auto at = std::find_if(waiting.begin(), waiting.end(), [number](const W& w) { return w.number == number; });
  if (at == waiting.end()) return false;
  taken = std::move(*at);
  waiting.erase(at);
  walked = taken.walk->Code();
  taken.walk.reset();
  return true;
}
}  // namespace

bool TFrameBuffer::LoadWaits() const {
  return std::any_of(WaitingLoads.begin(), WaitingLoads.end(), [](const WaitingLoad& w) { return !w.beforeRead; });
}

TFrameBuffer::WaitingLoad* TFrameBuffer::WalkAheadOfRead(const char* name) {
  long number = 0;
  auto walk = StartWalk(Config, kWalkForLoad, name, DataFileWalk::Then::kEnd, number);
  if (!walk) return nullptr;
  WaitingLoad& w = WaitingLoads.emplace_back();
  w.path = name;
  w.number = number;
  w.walk = std::move(walk);
  return &w;
}

int TFrameBuffer::ReadHereOrWalk(FrameFileReader* reader, const char* name, int record, int walks,
                                 WaitingLoad** started) {
  // Records this process's logs handed over for the file (the file itself, when the first is
  // still on its way) are waited for, once, where the file is walked.
  const bool appendsPending = walks == 0 && AppendsPending(name);
  if (!appendsPending && (!reader || reader->HeadersBefore(record, Config->HeaderCodec()) <= kRecordsWalkedInline))
    return 0;
  if (walks >= kWalksAheadInARow) return kLoadFileChanging;
  WaitingLoad* w = WalkAheadOfRead(name);
  // No thread for the walk (or a host that walks nowhere else): the read walks where it is.
  if (!w) return 0;
  w->settings.StartRecord = record;
  w->walks = walks;
  *started = w;
  return kLoadPending;
}

int TFrameBuffer::ReadyBeforeRead(const char* name, int record, int walks, std::function<void(int code)>& walked) {
  FrameFileReader reader;
  // A file that cannot be opened or is no data file is not walked (the read says so), unless
  // records are on their way to it.
  const bool readable = reader.Open(name) == 0 &&
                        reader.CheckFirst(Config->IsDemo(), Config->GetCameraSpecial(), Config->HeaderCodec()) == 0;
  WaitingLoad* w = nullptr;
  const int code = ReadHereOrWalk(readable ? &reader : nullptr, name, record, walks, &w);
  if (code == kLoadPending) {
    w->beforeRead = true;
    w->walked = std::move(walked);
  }
  return code;
}

int TFrameBuffer::WalkBeforeRead(const char* name, int record, std::function<void(int code)> walked) {
  return ReadyBeforeRead(name, record, 0, walked);
}

bool TFrameBuffer::WalkedLoadFillsFrames(long number) const {
  return std::any_of(WaitingLoads.begin(), WaitingLoads.end(),
                     [number](const WaitingLoad& w) { return w.number == number && !w.beforeRead; });
}

void TFrameBuffer::GiveUpReadsWaiting() {
  for (WaitingLoad& w : WaitingLoads)
    if (w.beforeRead && w.walked) {
      w.walked = nullptr;
      Config->WalkNotAwaited(WalkNotice(kWalkForLoad, w.number));
    }
}

int TFrameBuffer::LoadWalked(long number, const std::string& refusedUnder) {
  WaitingLoad w;
  int walked = 0;
  if (!TakeWalked(WaitingLoads, number, w, walked)) return 0;
  if (w.beforeRead) {
    // A read given up (its replay stopped) wants nothing more of the file: no walk again for it.
    if (!w.walked) return 0;
    // As a load that waited: a file changed meanwhile is walked again before the read is made.
    const int code = ReadyBeforeRead(w.path.c_str(), w.settings.StartRecord, w.walks + 1, w.walked);
    if (code == kLoadPending) return code;
    if (w.walked) w.walked(code);
    return 0;
  }
  int code;
  if (w.runStarted || Config->IsRunning()) {
    // Nothing is loaded into frames a run uses (or has filled since the load was asked for).
    Say("A run was started while the data file was checked.  Load aborted", w.path, kFrameBoxError);
    code = static_cast<int>(dra::ERROR_OPERATION_ABORTED);
  } else if (!refusedUnder.empty()) {
    // What is open holds the frames until a person answers it: the asker is told now, not then.
    Say("The load cannot be done while " + refusedUnder + " is open on DRA-USB's screen.  Load aborted", w.path,
        kFrameBoxError);
    code = static_cast<int>(dra::ERROR_OPERATION_ABORTED);
  } else {
    // Whatever the walk answered (a file gone meanwhile), the load says it its own way.
    DRALoadSaveStruct settings = w.settings;
    code = LoadRun(settings, w.walks + 1);
  }
  if (code == kLoadPending) {
    WaitingLoads.back().ended = std::move(w.ended);
    return code;
  }
  if (w.ended) w.ended(code);
  return code;
}

int TFrameBuffer::LoadRun(DRALoadSaveStruct& settings, int walks) {
  char name[sizeof settings.FileName + 1] = {};
  std::memcpy(name, settings.FileName, sizeof settings.FileName);
  const int start = settings.StartFrame;
  if (start >= 1) {
    const int count = settings.NumberRecords > 0 ? settings.NumberRecords : FrameArraySize;
    int target = GetNextAvailFrame(start - 1);
    // Every numbered frame is write-protected: nothing may be written (frame 0 is the
    // reference frame, not a place to load into).
    if (target < 1) return kLoadCannotOpen;
    FrameFileReader reader;
    int code = reader.Open(name);
    if (code == 0) code = reader.CheckFirst(Config->IsDemo(), Config->GetCameraSpecial(), Config->HeaderCodec());
    {
      // The records before the first one asked for are walked on a thread of its own, which notes
      // where they begin; the load is made when that ends (a file changed meanwhile is walked
      // again, up to kWalksAheadInARow times in a row). A file that cannot be read yet is waited
      // for so where this process's logs have records on their way to it.
      WaitingLoad* w = nullptr;
      const int walk = ReadHereOrWalk(code == 0 ? &reader : nullptr, name, settings.StartRecord, walks, &w);
      if (walk == kLoadPending) {
        w->settings = settings;
        return kLoadPending;
      }
      if (walk != 0) code = walk;
      if (code == kLoadFileChanging) {
        Say("The data file was changed by another program each time it was checked.  Load aborted", name,
            kFrameBoxError);
        return code;
      }
    }
    std::unique_ptr<IStatusOp> progress = Config->CreateStatusOp("File | Load Status");
    const int first = target;
    for (int i = 0; code == 0 && i < count; ++i) {
      if (progress) progress->SetValue(Percent(i, count));
      TFrame<short>* frame = FramePtrAny(target);
      if (!frame) {
        code = kLoadCannotOpen;
        break;
      }
      code = reader.ReadRecord(settings.StartRecord + i, *frame, Config->HeaderCodec());
      if (code != 0) break;
      LabelLoadedFrame(target, name, i + 1);
      Config->SetDisplay(Config->GetDisplay());
      target = GetNextAvailFrame(target);
      if (target == first || target < 1) break;
    }
    return code;
  }
  if (start <= -2 && start >= -5) {
    if (!TemporaryFrame) return kLoadCannotOpen;
    const int code = TemporaryFrame->Load(name, 1);
    if (code != 0) return code;
    const DRAHeader* h = TemporaryFrame->header;
    const int w = h->Capture.CaptureSize.x, ht = h->Capture.CaptureSize.y;
    for (int y = 0; y < ht; ++y)
      for (int x = 0; x < w; ++x)
        if (TemporaryFrame->p[y][x] < 0) {
          Config->HalvickMessageBox("Some value in the frame is less than 0.  Load Veltrim aborted.",
                                    "Load Veltrim Frame", kFrameBoxError);
          return kLoadCannotOpen;
        }
    return SetCalibrationFrame(kTemporaryFrame, start) ? 0 : kLoadCannotOpen;
  }
  if (start == kGainFrame) return LoadGain(name);
  if (start == kReferenceFrame) return ReferenceFrame ? ReferenceFrame->Load(name, 1) : kLoadCannotOpen;
  return kLoadCannotOpen;
}

int TFrameBuffer::Load(const std::vector<std::string>& files) {
  if (Config->IsRunning()) {
    Config->HalvickMessageBox("I canno' load a file while she's runnin' Cap'ain!!!", "", kFrameBoxError);
    return kLoadCannotOpen;
  }
  const int current = Config->GetCurrentFrame();
  if (GetNextAvailFrame(current) == 0) {
    Config->OwnerlessMessageBox("Cannot Load file because all frames are write protected.", "Cannot Load",
                                kFrameBoxError);
    return kLoadCannotOpen;
  }
  const int first = GetNextAvailFrame(current - 1);
  const int limit = FrameArraySize;
  int target = first;
  int code = 0;
  bool stop = first < 1;
  for (const std::string& file : files) {
    if (stop) break;
    FrameFileReader reader;
    code = reader.Open(file.c_str());
    if (code == 0) code = reader.CheckFirst(Config->IsDemo(), Config->GetCameraSpecial(), Config->HeaderCodec());
    for (int r = 1; code == 0 && r <= limit; ++r) {
      TFrame<short>* frame = FramePtrAny(target);
      if (!frame) {
        code = kLoadCannotOpen;
        stop = true;
        break;
      }
      code = reader.ReadRecord(r, *frame, Config->HeaderCodec());
      if (code != 0) break;
      LabelLoadedFrame(target, file, r);
      target = GetNextAvailFrame(target);
      if (target == first || target < 1) {
        stop = true;
        break;
      }
    }
    const char* text = nullptr;
    if (code == kLoadSensorDiffers) text = "File record header does not match current configuration.";
    if (code == kLoadNotDataFile) text = "This is not a valid DRA-PC data file.";
    if (code == kLoadNotDemo) text = "This is not a Demo file.";
    if (text) Config->OwnerlessMessageBox(text, file, kFrameBoxWarning);
  }
  Config->PostToClient(kNewFrame, first);
  return code;
}

namespace {
// Whether `a` and `b` name one file: the same spelling, or the same file on disk.
bool NamesSameFile(const std::string& a, const std::string& b) {
  if (a == b) return true;
  struct stat sa {}, sb {};
  return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}
}  // namespace

int TFrameBuffer::Say(const std::string& text, const std::string& caption, unsigned flags) {
  if (!Closing) return Config->HalvickMessageBox(text, caption, flags);
  Closing(text);
  return 1;
}

int TFrameBuffer::Save(DRALoadSaveStruct& settings, std::function<void(int code)> ended) {
  WalksSoFar = 0;
  if (settings.StartFrame >= 1) {
    // A waiting save writes its file once its walk has ended: a save into that file meanwhile
    // (a replace, or an append made at once) would land before it, out of the order asked for.
    char name[sizeof settings.FileName + 1] = {};
    std::memcpy(name, settings.FileName, sizeof settings.FileName);
    for (const WaitingSave& w : WaitingSaves) {
      if (NamesSameFile(name, w.path)) {
        Say("Another save waits for its data file to be checked.  Save aborted", name, kFrameBoxError);
        return static_cast<int>(dra::ERROR_BUSY);
      }
    }
  }
  const int code = SaveRun(settings, WalkAt::kElsewhere);
  if (code == kSavePending) WaitingSaves.back().ended = std::move(ended);
  return code;
}

int TFrameBuffer::FinishWaitingSaves(std::chrono::steady_clock::time_point deadline,
                                     const std::function<void(const std::string&)>& tell) {
  int lost = 0;
  std::vector<WaitingSave> waiting = std::move(WaitingSaves);
  WaitingSaves.clear();
  for (WaitingSave& w : waiting) {
    const std::size_t n = w.frames.size();
    const std::string save =
        "the save of " + (n == 1 ? std::string("1 frame") : std::to_string(n) + " frames") + " into " + w.path;
    // What the save would say in a box names it in one line; nothing else is told of its end (its
    // asker is gone), nor is another walk begun elsewhere.
    Closing = [&](const std::string& text) { tell(save + " was not written: " + text); };
    std::string why;
    const int code = FinishWalkedAppend(std::move(w.walk), w.path, Config->HeaderCodec(), deadline,
                                        [&] {
                                          DRALoadSaveStruct settings = w.settings;
                                          return SaveRun(settings, WalkAt::kNowhere, &w.frames);
                                        },
                                        why);
    Closing = nullptr;
    if (code == 0) continue;
    ++lost;
    if (code == kAppendNotInTime) tell(save + " was not written: " + why + " until the program had to end");
  }
  return lost;
}

int TFrameBuffer::SaveWalked(long number) {
  WaitingSave w;
  int walked = 0;
  if (!TakeWalked(WaitingSaves, number, w, walked)) return 0;
  int code;
  if (walked == EAGAIN) {
    // The file's appends never gave a turn in time, as an append that waits for it is told.
    const uint32_t c = dra::WinErrorForPath(EAGAIN, w.path);
    Say(DataFileSaveErrorText(c, w.path), w.path, kFrameBoxError);
    code = static_cast<int>(c);
  } else {
    // What the walk found is known now: the append walks only what others added meanwhile, and
    // still waits for nothing (another walk when it would, up to kWalksAheadInARow in a row,
    // which takes the copies on).
    WalksSoFar = w.walks + 1;
    DRALoadSaveStruct settings = w.settings;
    code = SaveRun(settings, WalksSoFar < kWalksAheadInARow ? WalkAt::kElsewhere : WalkAt::kHere, &w.frames);
    WalksSoFar = 0;
  }
  if (code == kSavePending) {
    WaitingSaves.back().ended = std::move(w.ended);
    return code;
  }
  if (w.ended) w.ended(code);
  return code;
}

std::unique_ptr<TFrame<short>> CopyOfCaptureArea(const TFrame<short>& frame, IFrameHost* host,
                                                 std::unique_ptr<TFrame<short>> reuse) {
  if (!frame.HasBlock()) return nullptr;
  const int w = frame.header->Capture.CaptureSize.x, h = frame.header->Capture.CaptureSize.y;
  if (!frame.Fits(w, h)) return nullptr;
  const bool fits = reuse && reuse->HasBlock() && reuse->Rows == std::max(h, 1) && reuse->Cols == std::max(w, 1);
  auto copy = fits ? std::move(reuse) : std::make_unique<TFrame<short>>(std::max(h, 1), std::max(w, 1), host);
  if (!copy->HasBlock()) return nullptr;
  *copy->header = *frame.header;
  for (int y = 0; y < h; ++y) std::memcpy(copy->p[y], frame.p[y], static_cast<std::size_t>(w) * sizeof(short));
  return copy;
}

std::size_t CaptureAreaCopyBytes(const TFrame<short>& frame) {
  const std::size_t w = static_cast<std::size_t>(std::max(frame.header ? int{frame.header->Capture.CaptureSize.x} : 0, 1));
  const std::size_t h = static_cast<std::size_t>(std::max(frame.header ? int{frame.header->Capture.CaptureSize.y} : 0, 1));
  return kFrameLeadIn + w * h * sizeof(short) + h * sizeof(short*);
}

int TFrameBuffer::WaitForWalk(const char* name, const DRALoadSaveStruct& asked, int count, FrameCopies* taken) {
  // The frames are fixed now: the copies are what is written once the walk has ended. Frames
  // beyond the budget (with the copies of the saves that wait already) are not copied; nor is
  // anything asked of the host before they are. A save walked ahead again keeps the copies it
  // made when it was asked for.
  std::size_t waiting = 0;
  for (const WaitingSave& w : WaitingSaves) waiting += w.bytes;
  FrameCopies copies;
  std::size_t bytes = 0;
  int f = asked.StartFrame;
  for (int i = 0; !taken && i < count; ++i, f = GetNextFrame(f)) {
    const TFrame<short>* frame = GetFramePtr(f);
    if (!frame) {
      char text[96];
      std::snprintf(text, sizeof text, "Frame %d contains no data.  Save aborted", f);
      Say(text, name, kFrameBoxError);
      return kLoadCannotOpen;
    }
    bytes += CaptureAreaCopyBytes(*frame);
    if (waiting + bytes > PendingCopyBudget) return kWalkHere;
    copies.push_back(CopyOfCaptureArea(*frame, Config));
    if (!copies.back()) return kWalkHere;
  }
  if (taken)
    for (const auto& copy : *taken) bytes += CaptureAreaCopyBytes(*copy);
  long number = 0;
  auto walk = StartWalk(Config, kWalkForSave, name, DataFileWalk::Then::kAwaitAppendTurn, number);
  if (!walk) return kWalkHere;
  WaitingSave& w = WaitingSaves.emplace_back();
  w.path = name;
  w.number = number;
  w.walk = std::move(walk);
  w.settings = asked;
  w.bytes = bytes;
  w.walks = WalksSoFar;
  if (taken) {
    w.frames = std::move(*taken);
    return kSavePending;
  }
  // As the save made at once: a frame saved no longer carries its load label (the copy is written).
  f = asked.StartFrame;
  for (int i = 0; i < count; ++i, f = GetNextFrame(f))
    if (TFrame<short>* frame = GetFramePtr(f)) frame->header->Flags &= ~kHeaderFlagLoadLabel;
  w.frames = std::move(copies);
  return kSavePending;
}

int TFrameBuffer::SaveRun(DRALoadSaveStruct& settings, WalkAt walkAt, FrameCopies* copies) {
  char name[sizeof settings.FileName + 1] = {};
  std::memcpy(name, settings.FileName, sizeof settings.FileName);
  char text[96];
  const int start = settings.StartFrame;
  if (start >= 1) {
    std::unique_ptr<IStatusOp> progress = Config->CreateStatusOp("File | Save Status");
    const int count = copies                      ? static_cast<int>(copies->size())
                      : settings.NumberRecords > 0 ? settings.NumberRecords
                                                   : FrameArraySize;
    FrameFileWriter writer;
    bool open = false;
    int f = start;
    for (int i = 0; i < count; ++i, f = GetNextFrame(f)) {
      if (progress) progress->SetValue(Percent(i, count));
      TFrame<short>* frame = copies ? (*copies)[static_cast<std::size_t>(i)].get() : GetFramePtr(f);
      int rc = 0;
      if (!frame) {
        // Nothing is committed: the file stays as it was (the writer drops what it wrote).
        std::snprintf(text, sizeof text, "Frame %d contains no data.  Save aborted", f);
        Say(text, name, kFrameBoxError);
        return kLoadCannotOpen;
      }
      if (!open) {
        const DRALoadSaveStruct asked = settings;
        const bool mustNotWait =
            walkAt == WalkAt::kNowhere || (walkAt == WalkAt::kElsewhere && Config->WalksElsewhere());
        rc = writer.Open(name, settings.Append, Config->HeaderCodec(), mustNotWait ? kRecordsWalkedInline : -1);
        if (rc == kWalkElsewhere && walkAt == WalkAt::kNowhere) return kAppendHandedOn;
        if (rc == kWalkElsewhere) {
          // The file is walked ahead on a thread of its own; the save is made when that ends.
          const int code = WaitForWalk(name, asked, count, copies);
          if (code != kWalkHere) return code;
          rc = writer.Open(name, settings.Append, Config->HeaderCodec());
        }
        open = rc == 0;
      }
      if (rc == 0) rc = writer.Write(*frame, Config->HeaderCodec());
      settings.Append = true;
      if (rc != 0) {
        // A failed write commits nothing: the old file stays whole and the temporary goes.
        const uint32_t code = dra::WinErrorForPath(rc, name);
        Say(DataFileSaveErrorText(code, name), name, kFrameBoxError);
        return static_cast<int>(code);
      }
    }
    if (open) {
      const int rc = writer.Commit();
      if (rc != 0) {
        const uint32_t code = dra::WinErrorForPath(rc, name);
        Say(dra::ErrorText(code), name, kFrameBoxError);
        return static_cast<int>(code);
      }
    }
    return 0;
  }
  TFrame<short>* frame = GetFramePtr(start);
  if (!frame) {
    std::snprintf(text, sizeof text, "Frame %d contains no data.  Save aborted", start);
    Say(text, name, kFrameBoxError);
    return kLoadCannotOpen;
  }
  if (start >= -5) return frame->Save(name, false);
  return 0;
}
