// Post-process replay of a data file or of the frame ring.
#include "app/engine/capture/pcapture.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <string>

#include "app/engine/compute/compute.h"
#include "app/engine/hub/config.h"
#include "app/engine/hub/runs.h"
#include "app/engine/frames/framebuf.h"
#include "app/engine/settings/notices.h"
#include "app/engine/process/process.h"
#include "app/engine/hub/statframe.h"
#include "platform/base/queue.h"

namespace {

// Lowercases a copy byte by byte, so the data-logging file and the replay file are compared
// without regard to case.
std::string Lower(const char* s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// A fixed char array as a string, whether or not it holds its terminator.
template <std::size_t N>
std::string Text(const char (&a)[N]) {
  // Stops at the first NUL, or at N characters when the array is full, so an unterminated name is
  // never read past its end.
  return std::string(a, std::find(a, a + N, '\0'));
}

}  // namespace

DRA_RESPONSE_TABLE(TPostCapture, TCapture)

TPostCapture::TPostCapture(dra::Handle client, TConfig* config, TVxDCall* vxd, TFrameBuffer* frameBuffer,
                           TComputations* computations, int currentFrame, bool videoInput, TCaptureLinks* links,
                           TCaptureDeviceLink* device)
    : TCapture(client, config, vxd, frameBuffer, computations, currentFrame, videoInput, links, device) {
  // The replay processes stored records rather than camera buffers, so the base's processing
  // object is replaced by a TPostProcess over the same settings and frame store.
  Process = std::make_unique<TPostProcess>(Config, FrameBuffer);
  // Veltrim calibration needs a live camera, so its menu item stays disabled for as long as this
  // object exists.
  Links->EnableMenuCommand(CM_VELTRIM, false);
}

TPostCapture::~TPostCapture() = default;

void TPostCapture::CmRunStop(uint32_t id) { RunStop(id); }

// Every failure during a run goes through here: the box is shown first, then the run is stopped.
void TPostCapture::Fail(const char* text, const char* caption) {
  Config->HalvickMessageBox(text, caption, dra::MB_ICONSTOP);
  RunStop(CM_RUN_STOP);
}

// Toggle flips the state, while Start and Stop return early when the state already matches. Any
// other id leaves `want` unchanged, so the call only announces the current state again and redraws
// the menu.
void TPostCapture::RunStop(uint32_t id) {
  Capture = Config->GetCapture();
  bool want = isRunning;
  if (id == CM_RUN_TOGGLE) want = !isRunning;
  else if (id == CM_RUN_START) want = true;
  else if (id == CM_RUN_STOP) want = false;
  if ((id == CM_RUN_START || id == CM_RUN_STOP) && want == isRunning) return;
  bool starting = want && !isRunning;
  const bool stopping = !want && isRunning;
  const bool fromFile = !Capture.PostFrameBuffer;
  const std::string postFile = Text(Capture.PostFileName);
  if (starting) {
    const std::string dataFile = Text(Logging.DataFileName);
    const int frames = Config->GetMaxNumberFrames();
    const int start = Capture.PostStart;
    // The start checks run in order and the first failure wins. A file start only needs to be at
    // least 1; a ring start must lie in 1..GetMaxNumberFrames().
    if (Config->GetNextAvailFrame(Config->GetCurrentFrame()) == 0) {
      Config->HalvickMessageBox("Cannot start running because all frames are write protected.", "Cannot Run",
                                dra::MB_ICONSTOP);
      starting = false;
    } else if (fromFile && Logging.DataLogging != 0 &&
               (Lower(dataFile.c_str()) == Lower(postFile.c_str()) || SameFile(dataFile, postFile))) {
      // Data logging would write into the file being replayed.
      Config->HalvickMessageBox("Data logging file and Post Process file are the same.", "Post Process",
                                dra::MB_ICONSTOP);
      starting = false;
    } else if (fromFile ? start < 1 : (start < 1 || start > frames)) {
      char text[160];
      std::snprintf(text, sizeof text, "Frame %d contains no data.  Processing Aborted.", start);
      Config->HalvickMessageBox(text, "Post Process", dra::MB_ICONSTOP);
      starting = false;
    }
    // A refused start still reaches SetRunning and AnnounceRunState below, with isRunning false.
    if (!starting) want = false;
  }
  isRunning = want;
  // Starting with SyncRemote at 0 means the first record has to collect all four completion bits
  // again.
  if (starting) SyncRemote = 0;
  // The run's records, what they raise and its end are the work of whoever started it.
  if (starting) RunOwner = Config->WorkOwner();
  if (starting) Run = Config->Runs().Start(RunOwner);
  Config->SetRunning(isRunning);
  AnnounceRunState();

  if (starting) {
    // A PostNumber of 0 means no count. Only when no counted logging is set does a counted
    // statistics run lend its frame count.
    NumberFrames = Capture.PostNumber;
    const bool countedLogging = (Logging.DataLogging || Logging.ResultsLogging || Logging.ExportLogging) &&
                                Logging.LoggingMethod == 1;
    if (NumberFrames == 0 && !countedLogging && Comp.Statistics && Comp.StatisticsMethod == 1)
      NumberFrames = Comp.Frames;
    RestartGroup();
    const int start = Capture.PostStart;
    if (!fromFile) {
      // The ring has Config->GetMaxNumberFrames() frames and start lies on it (checked above),
      // so one turn finds the frame before it.
      const int frames = Config->GetMaxNumberFrames();
      // The loop is bounded at frames+1 steps so it cannot spin forever on a broken ring. Example:
      // on ring 1..5 with start 1, CurrentFrame ends at 5, and the first record's target is the
      // frame after it.
      for (int i = 0; i <= frames && Config->GetNextFrame(CurrentFrame) != start; ++i)
        CurrentFrame = Config->GetNextFrame(CurrentFrame);
      // With NumberFrames 0, PostProcessEnd equals start, so the replay stops after one full turn
      // of the ring. With 3 and start 2, records 2, 3 and 4 are replayed and the run stops when
      // the next record would be 5.
      PostProcessEnd = start;
      for (int i = 0; i < NumberFrames; ++i) PostProcessEnd = Config->GetNextFrame(PostProcessEnd);
    } else {
      // For a file, an end of 0 is never reached, because record numbers start at 1 and only grow.
      // Such a run ends on the end-of-file code (-4) in Record.
      PostProcessEnd = NumberFrames != 0 ? start + NumberFrames : 0;
    }
    BlockStart = Config->GetNextAvailFrame(CurrentFrame);
    // A zero width marks that no first record has been seen yet; Record takes the first record's
    // size and bit depth as the reference for all later records.
    ProcessHeader.Capture.CaptureSize = {0, 0};
    BufferUse[0] = BufferUse[1] = 0;
    Pacing = false;
    PostRecordNumber = start;
    QueueFirstRecord(fromFile, postFile, start);
  } else if (stopping) {
    // Clearing Pacing as well makes a timer message that is already queued do nothing in
    // OnPaceTimer.
    dra::KillTimer(GetHandle(), kPaceTimerId);
    Pacing = false;
    // A first record still waiting for its file's walk is no longer wanted: the walk's busy signs
    // go now, and whoever started the run is no longer held by it.
    FrameBuffer->GiveUpReadsWaiting();
    if (Computations) Computations->Refresh(CurrentFrame);
  }
  Links->SetMenuText(CM_RUN_TOGGLE, isRunning ? kMenuStopText : kMenuStartText);
  Links->DrawMenuBar();
}

void TPostCapture::QueueFirstRecord(bool fromFile, const std::string& file, int record) {
  // Bumping Runs makes every walk callback from an earlier run fail its `run != Runs` check.
  ++Runs;
  // Ring records and file records that are ready to read are queued at once. Otherwise the walk's
  // callback queues the record when the walk ends.
  if (!fromFile || ReadyToRead(file, record)) Post(CC_QUEUE_CAPTURE, record);
}

bool TPostCapture::ReadyToRead(const std::string& file, int record) {
  const long run = Runs;
  // The weak pointer lets the callback find out whether this object has been destroyed before the
  // walk finished.
  const std::weak_ptr<int> alive = Alive;
  const int code = FrameBuffer->WalkBeforeRead(file.c_str(), record, [this, alive, run, record, file](int walked) {
    // A Stop (or a run started since) leaves the walk's end nothing to do.
    if (alive.expired() || !isRunning || run != Runs) return;
    if (walked == TFrameBuffer::kLoadFileChanging) {
      Config->HalvickMessageBox("Post Process file was changed by another program each time it was checked.  "
                                "Processing Aborted.",
                                file.c_str(), dra::MB_ICONSTOP);
      RunStop(CM_RUN_STOP);
      return;
    }
    Post(CC_QUEUE_CAPTURE, record);
  });
  // Every code except kLoadPending counts as ready, errors included. The read in Record then meets
  // the error and reports it.
  return code != TFrameBuffer::kLoadPending;
}

// The record number in lParam is ignored by Record, which reads PostRecordNumber instead. Only one
// paced record is held at a time.
int64_t TPostCapture::CcNewCapture(uint64_t, int64_t record) {
  if (!isRunning) return 0;
  if (Capture.CaptureInterval > 1) {
    // Pacing: the record waits on a timer while the GUI thread goes on.
    PacedRecord = static_cast<int>(record);
    Pacing = true;
    // The delay is (CaptureInterval - 1) × 100 ms; for example, an interval of 5 waits 400 ms.
    dra::SetTimer(GetHandle(), kPaceTimerId, static_cast<uint32_t>(Capture.CaptureInterval - 1) * 100u);
    return 0;
  }
  // The record is processed as work of whoever started the run, so the records and the notices it
  // raises are theirs.
  Config->AsWorkOf(RunOwner, [this, record] { Record(static_cast<int>(record)); });
  return 0;
}

void TPostCapture::OnPaceTimer() {
  // Killing the timer at once turns it into a one-shot.
  dra::KillTimer(GetHandle(), kPaceTimerId);
  if (!Pacing) return;
  Pacing = false;
  if (isRunning) Config->AsWorkOf(RunOwner, [this] { Record(PacedRecord); });
}

void TPostCapture::Record(int) {
  // While this guard lives, any run end asked for is held until the frame's tail has passed.
  const FrameInWork inWork(*this);
  CaptureBufferNumber = PostRecordNumber;
  const bool fromFile = !Capture.PostFrameBuffer;
  const std::string postFile = Text(Capture.PostFileName);
  char text[256];
  if (fromFile) {
    // A record not read right after the one before is placed first (its file walked elsewhere
    // where that would take long: the record is queued again at the walk's end).
    const auto& last = TFrame<short>::LastRead();
    // A record that does not follow straight on from the last one read needs its place in the file
    // found first. If that walk is pending, the record is dropped here and queued again when the
    // walk ends.
    if ((last.LastFileName != postFile || last.LastRecord != PostRecordNumber - 1) &&
        !ReadyToRead(postFile, PostRecordNumber)) {
      BufferUse[0] = 0;
      return;
    }
    TFrame<short>* post = FrameBuffer->GetFramePtr(kPostProcessFrame);
    const int r = post ? post->Load(postFile.c_str(), PostRecordNumber) : kLoadCannotOpen;
    if (r != 0) {
      const char* message = nullptr;
      unsigned icon = dra::MB_ICONSTOP;
      switch (r) {
        case -10: message = "Post Process file does not exist.  Processing Aborted."; break;
        case -8:
        case -7:
        case -6: message = "File record header does not match current configuration.  Processing Aborted."; break;
        case -5: message = "This is not a valid DRA-300PC data file.  Processing Aborted."; break;
        case -4:
          // Reaching the end of the file is the normal end of a run with no record count, so it is
          // shown as a warning and the end notice is sent before the stop.
          if (Capture.PostNumber == 0) {
            message = "End of Post Process file.  Processing Stopped.";
            icon = dra::MB_ICONWARNING;
          } else {
            message = "Attempt to read beyond end of file.  Processing Aborted.";
          }
          break;
        case -3: message = "This is not a Demo frame.  Processing Aborted."; break;
        default: break;
      }
      std::string unnamed;
      if (!message) {
        // A code the table above gives no text: its words, so that the replay never ends unexplained.
        unnamed = "Record " + std::to_string(PostRecordNumber) + " of the Post Process file cannot be read: " +
                  FrameFileCodeText(r, false) + ".  Processing Aborted.";
        message = unnamed.c_str();
      }
      Config->HalvickMessageBox(message, postFile.c_str(), icon);
      if (r == -4 && Capture.PostNumber == 0) PostRunDone(CC_POST_PROCESS_END);
      RunStop(CM_RUN_STOP);
      return;
    }
  } else if (!FrameBuffer->ValidFrame(PostRecordNumber)) {
    std::snprintf(text, sizeof text, "Frame %d contains no data.  Processing Aborted.", PostRecordNumber);
    Fail(text, "Post Process");
    return;
  }

  // A result of 0 or less means no frame is free to write; the same check guards the run's start.
  const int target = Config->GetNextAvailFrame(CurrentFrame);
  if (target <= 0) {
    Fail("Cannot start running because all frames are write protected.", "Cannot Run");
    return;
  }
  if (fromFile) {
    // A file record was loaded into kPostProcessFrame, so its header is copied to the target frame
    // and the target is marked valid before it is processed.
    FrameBuffer->SetFrameHeader(target, *FrameBuffer->GetInfo(kPostProcessFrame));
    FrameBuffer->ValidateFrame(target, true);
  }
  const DRAHeader h = *FrameBuffer->GetInfo(target);
  if (ProcessHeader.Capture.CaptureSize.x == 0) {
    ProcessHeader = h;
  } else if (h.Capture.CaptureSize.x != ProcessHeader.Capture.CaptureSize.x ||
             h.Capture.CaptureSize.y != ProcessHeader.Capture.CaptureSize.y) {
    std::snprintf(text, sizeof text,
                  "Frame size of this record %ld is %d X %d.  Frame size of first record is %d X %d.  Processing "
                  "Aborted.",
                  static_cast<long>(PostRecordNumber), int{h.Capture.CaptureSize.x}, int{h.Capture.CaptureSize.y},
                  int{ProcessHeader.Capture.CaptureSize.x}, int{ProcessHeader.Capture.CaptureSize.y});
    Fail(text, "Post Process");
    return;
  } else if (h.Camera.PixelBits != ProcessHeader.Camera.PixelBits) {
    std::snprintf(text, sizeof text,
                  "Digitized data bits of this record %ld is %d.  Digitized data bits of first record is %d.  "
                  "Processing Aborted.",
                  static_cast<long>(PostRecordNumber), int{h.Camera.PixelBits}, int{ProcessHeader.Camera.PixelBits});
    Fail(text, "Post Process");
    return;
  }

  const bool beamDisplay = !Links->BeamIconic();
  bool makeBitmap = beamDisplay;
  const bool resultsDisplay = !Links->ResultsIconic();
  // CapturesPerFrame counts down through a group. With a group of 4, records 1 to 3 leave 3, 2 and
  // 1 and are only accumulated; record 4 reaches 0 and completes the frame.
  if (CapturesPerFrame < 1) RestartGroup();
  CapturesPerFrame -= 1;
  Process->DoProcess(fromFile ? 0 : PostRecordNumber, target, CapturesPerFrame, CaptureFirstFrame, makeBitmap);
  if (CapturesPerFrame > 0) {
    CaptureFirstFrame = false;
    // A partial group shows and logs nothing, so all four completion bits are given at once and
    // CcDisplayDone moves straight on to the next record.
    Post(CC_DISPLAY_DONE, CurrentFrame);
    CcDisplayDone(CC_DATA_LOGGED, CurrentFrame);
    Post(CC_RESULTS_DONE, CurrentFrame);
    CcDisplayDone(CC_RESULTS_LOGGED, CurrentFrame);
    return;
  }
  CaptureFirstFrame = true;
  CapturesPerFrame = GroupSize(Capture);
  CurrentFrame = target;
  Post(CC_LOG_DATA, CurrentFrame);
  bool computed = false;
  // Results are computed only when a results window shows them or they are logged. Otherwise the
  // results-logged bit is set here directly.
  if ((resultsDisplay || Logging.ResultsLogging != 0) && Computations) {
    Computations->Compute(CurrentFrame, true);
    computed = true;
  } else {
    CcDisplayDone(CC_RESULTS_LOGGED, CurrentFrame);
  }
  // When the results window shows computed results, this bit is not posted here and has to arrive
  // as its own notice.
  if (!resultsDisplay || !computed) Post(CC_RESULTS_DONE, CurrentFrame);
  Post(CC_DISPLAY_FRAME, CurrentFrame);
  // The beam view posts CC_DISPLAY_DONE once painted. Without it, the status bar is filled from
  // the stored header and the bit is posted here.
  if (beamDisplay) {
    Links->BeamUpdateConfig(CurrentFrame, makeBitmap);
  } else {
    const DRAHeader* done = FrameBuffer->GetInfo(CurrentFrame);
    if (StatusBar) StatusBar->UpdateStatus(done->AC, done->RS, done->GC, 0, 0);
    Post(CC_DISPLAY_DONE, CurrentFrame);
  }
  if (StatusBar) StatusBar->UpdateFrameNumber(CurrentFrame);
}

// When all four bits are in (15), the next record is chosen: the next ring frame, or simply the
// next record number in a file.
int64_t TPostCapture::CcDisplayDone(uint64_t notice, int64_t) {
  if (!isRunning) return 0;
  switch (notice) {
    case CC_DISPLAY_DONE: SyncRemote |= 1; break;
    case CC_DATA_LOGGED: SyncRemote |= 2; break;
    case CC_RESULTS_DONE: SyncRemote |= 4; break;
    case CC_RESULTS_LOGGED: SyncRemote |= 8; break;
    default: break;
  }
  if (SyncRemote != 15) return 0;
  SyncRemote = 0;
  BufferUse[0] = 0;
  const int next = Capture.PostFrameBuffer ? Config->GetNextFrame(PostRecordNumber) : PostRecordNumber + 1;
  PostRecordNumber = next;
  if (next == PostProcessEnd) {
    // The stop and the end notice run as the owner's work. A counted statistics run reports
    // CC_STATISTICS_DONE; any other run reports CC_POST_PROCESS_END.
    Config->AsWorkOf(RunOwner, [this] {
      RunStop(CM_RUN_STOP);
      // Its last record has passed its tail (all four bits are in): told once the logs wrote it.
      PostRunDone(Comp.Statistics && Comp.StatisticsMethod == 1 ? CC_STATISTICS_DONE : CC_POST_PROCESS_END);
    });
    return 0;
  }
  Post(CC_QUEUE_CAPTURE, next);
  return 0;
}

int64_t TPostCapture::CcUpdateConfig(uint64_t notice, int64_t lParam) {
  // The processing object takes the notice first, then the local copy of the settings that changed
  // is refreshed.
  if (Process) Process->CcUpdateConfig(notice, lParam);
  switch (notice) {
    case CC_UPDATE_CAMERA: Camera = Config->GetCamera(); break;
    case CC_UPDATE_CAPTURE: TakeCaptureSettings(Config->GetCapture()); break;
    case CC_UPDATE_COMPUTATIONS: Comp = Config->GetComputations(); break;
    case CC_UPDATE_LOGGING: Logging = Config->GetLogging(); break;
    default: break;
  }
  return 0;
}
