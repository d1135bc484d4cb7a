#include "tools/frame-tool/capture_cmds.h"

#include "platform/base/files.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "complib/capture/capture.h"
#include "complib/capture/framefile.h"
#include "platform/base/handler.h"
#include "platform/base/paths.h"
#include "platform/base/queue.h"
#include "platform/base/text.h"
#include "platform/devices/grabber.h"
#include "tools/frame-tool/write_error.h"

namespace frametool {

namespace {

using namespace complib::capture;

// The driver component's status texts, as this program shows them.
const dra::StringTableEntries kDriverTexts{
    {10010, "The frame grabber driver could not be started."},
    {10011, "No frame grabber board answers."},
    {10012, "No frame grabber board answers: the board is not powered."},
    {10013, "No frame grabber board answers: the board's memory could not be reserved."},
    {10014, "No frame grabber board answers: the board's interrupt could not be reserved."},
    {10015, "Frame grabber driver version %.2f found; version %.2f is needed."},
    {10016, "The frame grabber's logic could not be loaded."},
    {10017, "The board logic file %s cannot be read."},
};

bool Int(const std::string& text, int lo, int hi, int& out) {
  char* end = nullptr;
  const long v = std::strtol(text.c_str(), &end, 10);
  if (text.empty() || *end || v < lo || v > hi) return false;
  out = static_cast<int>(v);
  return true;
}

int Usage() {
  std::fprintf(stderr,
               "usage: frame-tool capture --board MODEL [--average N] [--summing N] [--frames N] [--timeout S] --out FILE\n"
               "       MODEL: 300, 400, 500, 700, 708, 710, 712 or 714 (a simulated board)\n");
  return 2;
}

// Ends a wait that takes too long.
class Watchdog : public dra::EventHandler {
 public:
  explicit Watchdog(TCapture* capture) : capture_(capture) { CreateHandle(); }
  int64_t WindowProc(const dra::Msg& m) override {
    if (m.message == dra::WM_TIMER) capture_->RunRequest = 4;
    return 0;
  }

 private:
  TCapture* capture_;
};

}  // namespace

int CaptureCommand(const std::vector<std::string>& args) {
  int model = 0, average = 1, summing = 1, frames = 1, timeout = 10;
  std::string out;
  for (std::size_t i = 0; i < args.size(); i += 2) {
    if (i + 1 >= args.size()) return Usage();
    const std::string& opt = args[i];
    const std::string& value = args[i + 1];
    bool ok = true;
    if (opt == "--board") ok = Int(value, 1, 65535, model);
    else if (opt == "--average") ok = Int(value, 1, 256, average);
    else if (opt == "--summing") ok = Int(value, 1, 256, summing);
    else if (opt == "--frames") ok = Int(value, 1, 100000, frames);
    else if (opt == "--timeout") ok = Int(value, 1, 3600, timeout);
    else if (opt == "--out") out = value;
    else ok = false;
    if (!ok) return Usage();
  }
  if (model == 0 || out.empty()) return Usage();

  dra::devices::fg::SimulatedBoardConfig board;
  board.model = static_cast<uint16_t>(model);
  board.serial = 1;
  board.frameIntervalMs = 0;
  TCaptureOptions options = SimulatedBoardOptions(board, dra::JoinPath(dra::TempFolder(), "frame-tool-logic"));
  TCapture capture(options);
  capture.Loaded();
  if (capture.GetOffline()) {
    std::fprintf(stderr, "frame-tool: board %d is offline: %s\n", model, capture.GetOfflineReason().c_str());
    return 1;
  }
  CaptureStruct settings = capture.GetCapture();
  settings.Average = average > 1;
  settings.AverageFrames = average;
  settings.Summing = summing > 1;
  settings.SummingFrames = summing;
  capture.SetCapture(settings);

  Watchdog watchdog(&capture);
  for (int i = 0; i < frames; ++i) {
    dra::SetTimer(watchdog.GetHandle(), 1, static_cast<uint32_t>(timeout) * 1000u);
    capture.RunStop(true);
    try {
      capture.WaitCapture();
    } catch (const EAbortRun&) {
      capture.RunStop(false);
      std::fprintf(stderr, "frame-tool: no frame from the board within %d s\n", timeout);
      return 1;
    }
    dra::KillTimer(watchdog.GetHandle(), 1);
    TVCLFrame<int>* frame = capture.GetNextFrame();
    const int number = capture.FrameCount();
    capture.SetFrame(number, capture.GetFrame(0));
    frame->GetHeader()->FrameNumber = number;
  }
  // An empty setup block: this program keeps no setup. The save holds the file's name while it
  // builds the file, and this write goes into that file, so that a save killed half-way is
  // undone by the next write in the folder.
  int setupError = 0;
  capture.SaveSetup = [&setupError](const std::string& cfg, bool) {
    setupError = dra::ReplaceFileAtomically(cfg, {});
    return setupError == 0;
  };
  // For tests: FRAME_TOOL_STOP_SAVE_AT=N stops this program (SIGSTOP) just before the save
  // writes frame N, so that a test can look at the unfinished save and kill it there.
  if (const char* stop = std::getenv("FRAME_TOOL_STOP_SAVE_AT"); stop && *stop) {
    int at = 0;
    if (!Int(stop, 1, 100000, at)) return Usage();
    capture.MakeLoadStatus = [at] {
      struct StopAt : TLoadStatus {
        explicit StopAt(int n) : n(n) {}
        void SetCaption(const std::string&) override {}
        void SetPosition(int) override {
          if (++item == n) ::raise(SIGSTOP);
        }
        int n, item = 0;
      };
      return std::make_unique<StopAt>(at);
    };
  }
  // A failed save (a full disk, a file-size limit) leaves the old file whole and is said as the
  // demo says it.
  try {
    capture.SaveData(out);
  } catch (const EStreamError& e) {
    return CannotWrite(out, e.error() != 0 ? e.error() : setupError, e.what());
  }
  const CaptureStruct& c = capture.GetCapture();
  std::printf("captured %d frame%s of %d x %d (%d capture%s each) from %s into %s\n", frames, frames == 1 ? "" : "s",
              c.CaptureSize.x, c.CaptureSize.y, average * summing, average * summing == 1 ? "" : "s", TVxDCaller::FriendlyName(model, 1).c_str(), out.c_str());
  return 0;
}

}  // namespace frametool
