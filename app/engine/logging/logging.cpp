#include "app/engine/logging/logging.h"

#include <strings.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <numbers>
#include <vector>

#include "platform/base/engnota.h"
#include "app/engine/capture/capture.h"
#include "app/engine/compute/compute.h"
#include "app/engine/frames/framebuf.h"
#include "app/engine/frames/framefile.h"
#include "app/engine/hub/config.h"
#include "app/engine/hub/runs.h"
#include "app/engine/hub/pfproc.h"
#include "app/engine/logging/logfile.h"
#include "app/engine/logging/logwriter.h"
#include "app/engine/reslist/reslist.h"
#include "app/engine/settings/notices.h"
#include "platform/base/errors.h"
#include "platform/base/message.h"
#include "platform/base/paths.h"
#include "platform/base/queue.h"
#include "platform/base/services.h"
#include "platform/gdi/bmpfile.h"

namespace {

constexpr unsigned kIconHand = dra::MB_ICONHAND;  // flags 16 of the error boxes
// Text is handed to the file in blocks of this size.
constexpr std::size_t kBlock = 1 << 20;

struct TypeInfo {
  int bit;
  const char* extension;
};
constexpr TypeInfo kTypes[] = {{kExportBMP, ".bmp"}, {kExportFROG, ".frg"}, {kExportCMA, ".cma"},
                               {kExportSPC, ".spc"}, {kExportCUR, ".cur"},  {kExportSUM, ".sum"}};

using dra::HasIllegalNameCharacter;

// "%.7lf" of a value with the trailing zeros removed, never the first character (3.0000000 -> 3.).
void AppendTrimmed(std::string& out, double v) {
  char b[400];
  const auto r = std::to_chars(b, b + sizeof b, v, std::chars_format::fixed, 7);
  char* end = r.ptr;
  while (end - b > 1 && end[-1] == '0') --end;
  out.append(b, end);
}

// "%12.7lf": seven decimals, right-aligned in twelve places.
void AppendWide(std::string& out, double v) {
  char b[400];
  const auto r = std::to_chars(b, b + sizeof b, v, std::chars_format::fixed, 7);
  const std::size_t n = static_cast<std::size_t>(r.ptr - b);
  if (n < 12) out.append(12 - n, ' ');
  out.append(b, n);
}

std::string Flags9(const DRAComputationsStruct& c) {
  char b[128];
  std::snprintf(b, sizeof b, "%d%d%d%d%d%d%d%d%d,", c.Quant ? 1 : 0, c.Ellip ? 1 : 0, c.Gauss ? 1 : 0,
                static_cast<int>(c.GaussMethod), c.Tophat ? 1 : 0, static_cast<int>(c.TophatMethod),
                c.Divergence ? 1 : 0, c.Histogram ? 1 : 0, c.Statistics ? 1 : 0);
  return b;
}

// Rows of the lists that are results (the logs' columns).
template <typename F>
void ForEachListed(const TResultLists& lists, F f) {
  for (int row = 0, n = lists.RowCount(); row < n; ++row)
    if (TResultLists::IsResultRow(lists.Label(row))) f(row);
}

// Writes `text` through the file in blocks; 0 or a Windows error code.
int WriteBlocks(TLogFile& file, const std::string& text) {
  for (std::size_t at = 0; at < text.size(); at += kBlock) {
    const int rc = file.Write(std::string_view(text).substr(at, kBlock));
    if (rc != 0) return rc;
  }
  return 0;
}

}  // namespace

DRA_RESPONSE_TABLE(TLogging, dra::EventHandler,
  dra::OnMessage<&TLogging::CcDisplayDone>(CC_DISPLAY_DONE),
  dra::OnMessage<&TLogging::LogDataMsg>(CC_LOG_DATA),
  dra::OnMessage<&TLogging::LogResultsMsg>(CC_LOG_RESULTS),
  dra::OnMessage<&TLogging::CcUpdateConfig>(CC_UPDATE_APERTURE),
  dra::OnMessage<&TLogging::CcUpdateConfig>(CC_UPDATE_CAMERA),
  dra::OnMessage<&TLogging::CcUpdateConfig>(CC_UPDATE_CAPTURE),
  dra::OnMessage<&TLogging::CcUpdateConfig>(CC_UPDATE_COMPUTATIONS),
  dra::OnMessage<&TLogging::CcUpdateConfig>(CC_UPDATE_LOGGING),
  dra::OnMessage<&TLogging::EvTimer>(dra::WM_TIMER),
  dra::OnCommand<&TLogging::CmRunStart>(CM_RUN_START),
  dra::OnCommand<&TLogging::CmRunStop>(CM_RUN_STOP))

TLogging::TLogging(TConfig* config, TFrameBuffer* frameBuffer, TLoggingLinks* links)
    : Config(config), FrameBuffer(frameBuffer), Links(links ? links : &DefaultLinks) {
  CreateHandle();
  Writer = std::make_unique<TLogWriter>(Config->HeaderCodec());
  // A run's news of frames not logged comes just before its end, whichever door it ends by.
  Config->Runs().SetNews(this, [this](long run) { TellNotWritten(run); });
  Aperture = Config->GetAperture();
  Camera = Config->GetCamera();
  Capture = Config->GetCapture();
  Comp = Config->GetComputations();
  Logging = Config->GetLogging();
}

TLogging::~TLogging() {
  Config->Runs().SetNews(this, nullptr);
  if (SlowDiskTicks) dra::KillTimer(GetHandle(), kSlowDiskTimer);
  Writer.reset();          // its thread stopped: what still waited for it is not written
  WaitingRecords.clear();  // their walks stopped and joined: no record is written after this
}

void TLogging::PostToClient(uint32_t message, int64_t lParam) {
  dra::PostMessage(Config->GetClient(), message, message, lParam);
}

int TExportProgress::AskOverwrite(const std::string& path) {
  return dra::MessageBox(0, "The file already exists.\nDo you want to overwrite?", path,
                         dra::MB_YESALLNOCANCEL | dra::MB_ICONQUESTION);
}

int TLogging::Message(const std::string& text, const std::string& caption, unsigned flags) {
  return Config->HalvickMessageBox(text, caption, flags);
}

int TLogging::Failure(LogKind log, const std::string& text, const std::string& caption, unsigned flags) {
  return Config->OwnedMessageBox(text.c_str(), caption.c_str(), flags, {LogOwner[static_cast<int>(log)], RunStarter()});
}

void TLogging::TakeLogOwners(const DRALoggingStruct& l) {
  using F = TConfig::RecordField;
  // A log switched on or sent to another file is the work of whoever did it; a change of
  // another log is not.
  auto take = [&](LogKind log, bool switchedOn, bool renamed, F onOff, F file) {
    if (switchedOn || renamed)
      Config->AsChangeOf(CC_UPDATE_LOGGING, {onOff, file}, [&] { LogOwner[static_cast<int>(log)] = Config->WorkOwner(); });
  };
  take(LogKind::kData, Logging.DataLogging == 0 && l.DataLogging != 0,
       std::strcmp(Logging.DataFileName, l.DataFileName) != 0, DRA_RECORD_FIELD(DRALoggingStruct, DataLogging),
       DRA_RECORD_FIELD(DRALoggingStruct, DataFileName));
  take(LogKind::kResults, Logging.ResultsLogging == 0 && l.ResultsLogging != 0,
       std::strcmp(Logging.ResultsFileName, l.ResultsFileName) != 0, DRA_RECORD_FIELD(DRALoggingStruct, ResultsLogging),
       DRA_RECORD_FIELD(DRALoggingStruct, ResultsFileName));
  take(LogKind::kExport, Logging.ExportLogging == 0 && l.ExportLogging != 0,
       std::strcmp(Logging.ExportFileName, l.ExportFileName) != 0, DRA_RECORD_FIELD(DRALoggingStruct, ExportLogging),
       DRA_RECORD_FIELD(DRALoggingStruct, ExportFileName));
}

// ---- Notices ---------------------------------------------------------------------------------

int64_t TLogging::LogDataMsg(uint64_t, int64_t frame) {
  if (!Config->GetAutoCal()) LogFrameNumber = static_cast<int32_t>(frame);
  return 0;
}

void TLogging::SwitchOff(LogKind log) {
  // Fields of the packed record are set by name (no pointer to a member may be misaligned).
  auto off = [log](DRALoggingStruct& l) {
    switch (log) {
      case LogKind::kData: l.DataLogging = 0; break;
      case LogKind::kResults: l.ResultsLogging = 0; break;
      case LogKind::kExport: l.ExportLogging = 0; break;
    }
  };
  off(Logging);
  DRALoggingStruct stored = Config->GetLogging();
  off(stored);
  Config->SetLogging(stored);
  dra::SendMessage(Config->GetClient(), dra::WM_COMMAND, CM_RUN_STOP, 0);
}

int64_t TLogging::LogResultsMsg(uint64_t message, int64_t lParam) {
  LogFrame(message, lParam);
  // What the frame settled (a record refused at once, a waiting record it replaced) is told by now.
  EndRuns();
  return 0;
}

void TLogging::LogFrame(uint64_t, int64_t) {
  if (LogFrameNumber == 0) return;

  if (Config->GetPassFail().PassFail) {
    const int verdict = Config->GetPassFailFlag().PassFail;
    if ((Logging.PassFailFilter == 1 && verdict != 1) || (Logging.PassFailFilter == 2 && verdict != -1)) {
      if (Logging.ResultsLogging == 1) PostToClient(CC_RESULTS_LOGGED, LogFrameNumber);
      if (Logging.DataLogging == 1 || Logging.ExportLogging == 1) PostToClient(CC_DATA_LOGGED, LogFrameNumber);
      LogFrameNumber = 0;
      return;
    }
  }

  const bool anyLog = Logging.DataLogging != 0 || Logging.ResultsLogging != 0 || Logging.ExportLogging != 0;
  const bool blockOrReplayRange =
      Capture.CaptureMethod == 2 || (Capture.CaptureMethod == 4 && Capture.PostNumber != 0);
  if (anyLog && Logging.LoggingMethod == 1 && !blockOrReplayRange) {
    if (NumberFrames <= 0) return;
    if (--NumberFrames == 0) {
      dra::PostMessage(Config->GetClient(), dra::WM_COMMAND, CM_RUN_STOP, 0);
      // The counted run's end comes behind its stop (and the statistics summary the stop logs) and
      // this frame's hand-over below, and is told to its starter once the run's records are written.
      Config->Runs().End(Config->Runs().Logs(), CC_LOGGING_DONE);
    }
  }

  if (Logging.DataLogging == 1) {
    if (!CheckLoggingPath(Logging.DataFileName)) {
      SwitchOff(LogKind::kData);
      Failure(LogKind::kData, "Check Data Logging Path.", "Logging Error", 0);
    } else {
      const std::string name = Logging.DataFileName;
      const int code = HandOverData(LogFrameNumber);
      if (code != 0) {
        SwitchOff(LogKind::kData);
        if (code > 0) Failure(LogKind::kData, DataFileSaveErrorText(static_cast<uint32_t>(code), name), name, kIconHand);
      }
      if (Logging.ExportLogging != 1) PostToClient(CC_DATA_LOGGED, 0);
    }
  }

  if (Logging.ResultsLogging == 1) {
    if (!CheckLoggingPath(Logging.ResultsFileName)) {
      SwitchOff(LogKind::kResults);
      Failure(LogKind::kResults, "Check Results Logging Path.", "Logging Error", 0);
    } else {
      const std::string name = Logging.ResultsFileName;
      const int code = HandOverResults();
      if (code != 0) {
        SwitchOff(LogKind::kResults);
        if (code > 0) {
          Failure(LogKind::kResults, dra::ErrorText(static_cast<uint32_t>(code)), name, kIconHand);
          return;
        }
      }
      // A row written at once that failed (acted on as it came back) completes nothing.
      if (InlineCode[static_cast<int>(LogKind::kResults)] > 0) return;
      PostToClient(CC_RESULTS_LOGGED, 0);
    }
  }

  if (Logging.ExportLogging == 1) {
    if (!CheckLoggingPath(Logging.ExportFileName)) {
      SwitchOff(LogKind::kExport);
      Failure(LogKind::kExport, "Check Export Logging Path.", "Logging Error", 0);
    } else {
      const std::string name = Logging.ExportFileName;
      const int code = HandOverExport(LogFrameNumber);
      if (code != 0) {
        SwitchOff(LogKind::kExport);
        if (code > 0) {
          Failure(LogKind::kExport, dra::ErrorText(static_cast<uint32_t>(code)), name, kIconHand);
          return;
        }
      }
      if (InlineCode[static_cast<int>(LogKind::kExport)] > 0) return;
      PostToClient(CC_DATA_LOGGED, 0);
    }
  }

  LogFrameNumber = 0;
  return;
}

bool TLogging::ReplayingDataLog() const {
  const DRACaptureStruct c = Config->GetCapture();
  return c.CaptureMethod == 4 && c.PostFile && SameFile(c.PostFileName, Logging.DataFileName);
}

int64_t TLogging::CcUpdateConfig(uint64_t message, int64_t) {
  switch (message) {
    case CC_UPDATE_APERTURE: {
      const DRAApertureStruct a = Config->GetAperture();
      if ((a.DrawShape == 0) != (Aperture.DrawShape == 0)) SpreadSheetHeader = true;
      Aperture = a;
      break;
    }
    case CC_UPDATE_CAMERA: {
      const DRACameraStruct c = Config->GetCamera();
      if (c.PixelHScale != Camera.PixelHScale || c.PixelVScale != Camera.PixelVScale ||
          c.PixelUnits != Camera.PixelUnits)
        SpreadSheetHeader = true;
      Camera = c;
      break;
    }
    case CC_UPDATE_CAPTURE: {
      const DRACaptureStruct c = Config->GetCapture();
      const DRALoggingStruct l = Config->GetLogging();
      if (c.CaptureMethod == 4 && Capture.CaptureMethod != 4 && c.PostFile &&
          SameFile(c.PostFileName, l.DataFileName))
        DataLogAppend = false;
      Capture = c;
      break;
    }
    case CC_UPDATE_COMPUTATIONS: {
      const DRAComputationsStruct c = Config->GetComputations();
      const DRAComputationsStruct& o = Comp;
      if (c.Quant != o.Quant || c.Ellip != o.Ellip || c.Gauss != o.Gauss || c.GaussMethod != o.GaussMethod ||
          c.Tophat != o.Tophat || c.TophatMethod != o.TophatMethod || c.Divergence != o.Divergence ||
          c.Histogram != o.Histogram || c.Statistics != o.Statistics || c.EnergyOfBeam != o.EnergyOfBeam ||
          c.EnergyOfFrame != o.EnergyOfFrame || c.EnergyUnits != o.EnergyUnits)
        SpreadSheetHeader = true;
      Comp = c;
      break;
    }
    case CC_UPDATE_LOGGING: {
      const DRALoggingStruct l = Config->GetLogging();
      TakeLogOwners(l);
      // A log switched on or given another file begins another turn: what failed before does not
      // hold its work back.
      if ((Logging.DataLogging == 0 && l.DataLogging != 0) || std::strcmp(Logging.DataFileName, l.DataFileName) != 0)
        ++Generation[static_cast<int>(LogKind::kData)];
      if ((Logging.ResultsLogging == 0 && l.ResultsLogging != 0) ||
          std::strcmp(Logging.ResultsFileName, l.ResultsFileName) != 0)
        ++Generation[static_cast<int>(LogKind::kResults)];
      if ((Logging.ExportLogging == 0 && l.ExportLogging != 0) || std::strcmp(Logging.ExportFileName, l.ExportFileName) != 0)
        ++Generation[static_cast<int>(LogKind::kExport)];
      if (Logging.DataLogging == 0 && l.DataLogging != 0) DataLogAppend = false;
      if ((Logging.ResultsLogging == 0 && l.ResultsLogging != 0) ||
          std::strcmp(Logging.ResultsFileName, l.ResultsFileName) != 0) {
        ResultsLogAppend = false;
        SpreadSheetHeader = true;
      }
      if (Logging.ExportLogging == 0 && l.ExportLogging != 0) ExportCount = 0;
      Logging = l;
      // A file that waits for a walk waits no more once the log has left it.
      GoOnWithWaitingFiles(false);
      EndRuns();
      break;
    }
    default: break;
  }
  return 0;
}

void TLogging::RunStop(uint32_t id) {
  if (id == CM_RUN_START) {
    NumberFrames = Logging.NumberFrames;
    // The frames from now on are the run the capture object started last (numbered, with its
    // starter, at its start: an announcement of it that comes late changes neither). The capture object's start announced once more (or one it refused) is no new run; a start
    // where no capture object numbers runs is a run of whoever asked for it.
    if (!RunStarted) {
      TRuns& runs = Config->Runs();
      runs.TakeFrames(runs.Latest() != runs.Logs() ? runs.Latest() : runs.StartWithoutCapture(Config->WorkOwner()));
    }
    RunStarted = true;
    return;
  }
  if (id != CM_RUN_STOP) return;
  RunStarted = false;
  // The summary goes to the results file only while this object writes it (-1: the remote
  // channel has the results).
  // Once per stop: a run that stops itself by its frame count posts its stop while the
  // capture object stops it too, and the second stop finds no rows logged since the summary.
  if (Logging.ResultsLogging == 1 && Comp.Statistics && SummaryDue) {
    SummaryDue = false;
    LogStatisticsResults();
  }
  if (ReplayingDataLog()) DataLogAppend = false;
  EndRuns();
}

// ---- Logs ------------------------------------------------------------------------------------

bool TLogging::CheckLoggingPath(const char* path) {
  struct stat st {};
  if (path && ::stat(path, &st) == 0) return true;
  const int err = path ? errno : ENOENT;
  const uint32_t code = dra::WinErrorForPath(err, path ? path : "");
  switch (code) {
    case dra::ERROR_FILE_NOT_FOUND: return !HasIllegalNameCharacter(path);
    case dra::ERROR_PATH_NOT_FOUND:
    case dra::ERROR_BAD_PATHNAME:
    case dra::ERROR_INVALID_NAME: return false;
    default: return true;
  }
}

TLogging::WaitingRecord* TLogging::WaitingFor(const std::string& file) {
  for (WaitingRecord& w : WaitingRecords)
    if (w.file == file || SameFile(w.file, file)) return &w;
  return nullptr;
}

bool TLogging::DataLogWaits(const std::string& path) const {
  return const_cast<TLogging*>(this)->WaitingFor(path) != nullptr;
}

long long TLogging::FramesNotLogged() const {
  long long n = 0;
  for (const WaitingRecord& w : WaitingRecords) n += w.notLogged;
  for (const NotWritten& w : NotWrittenNews) n += w.frames;
  return n;
}

std::size_t TLogging::WalksUnderWay() const {
  return static_cast<std::size_t>(
      std::count_if(WaitingRecords.begin(), WaitingRecords.end(), [](const WaitingRecord& w) { return w.walk != nullptr; }));
}

void TLogging::NotLogged(WaitingRecord& w) {
  ++w.notLogged;
  for (const uint64_t owner : {LogOwner[static_cast<int>(LogKind::kData)], RunStarter()})
    if (std::find(w.told.begin(), w.told.end(), owner) == w.told.end()) w.told.push_back(owner);
  Links->ShowStatus(NotLoggedText(w, false));
}

void TLogging::TellNotLogged(const WaitingRecord& w) {
  if (w.notLogged <= 0) return;
  const std::string text = NotLoggedText(w, true);
  Links->ShowStatus(text);
  // News, not a failure: each controller among them hears it once, nobody else.
  Config->OwnedMessageBox(text.c_str(), w.file.c_str(), static_cast<unsigned>(-1), w.told);
}

int TLogging::LogData(int frame) {
  const int code = HandOverData(frame);
  EndRuns();
  return code != 0 ? code : InlineCode[static_cast<int>(LogKind::kData)];
}

int TLogging::LogResults() {
  const int code = HandOverResults();
  EndRuns();
  return code != 0 ? code : InlineCode[static_cast<int>(LogKind::kResults)];
}

int TLogging::LogExport(int frame) {
  const int code = HandOverExport(frame);
  EndRuns();
  return code != 0 ? code : InlineCode[static_cast<int>(LogKind::kExport)];
}

int TLogging::HandOverData(int frame) {
  InlineCode[static_cast<int>(LogKind::kData)] = 0;
  TFrame<short>* f = Config->GetFramePtr(frame);
  if (!f) return 0;
  // Never into the file being replayed, whatever its spelling.
  if (ReplayingDataLog()) return static_cast<int>(dra::ERROR_SHARING_VIOLATION);
  const std::string file = Logging.DataFileName;
  if (WaitingRecord* w = WaitingFor(file)) {
    if (DataLogAppend && (w->walk || WalksUnderWay() >= kMostWaitingRecords)) {
      // The file is being walked for the record that waits, or waits for its walk: this frame is
      // not logged (told when the file's wait ends, before its run's end).
      NotLogged(*w);
      w->runs.push_back(CountWork());
      return 0;
    }
    const auto at = WaitingRecords.begin() + (w - WaitingRecords.data());
    if (DataLogAppend) {
      // The file waited for a walk and may have one now: this frame is its record.
      WaitingRecord waited = std::move(*at);
      WaitingRecords.erase(at);
      std::vector<long> runs = std::move(waited.runs);
      runs.push_back(CountWork());
      bool queued = false;
      const int code = QueueRecord(*f, file, true, &waited, true, runs, nullptr, &queued);
      if (!queued && !WaitingFor(file)) TellNotLogged(waited);
      Settle(runs);
      return code;
    }
    // The log starts the file anew: its write replaces the file, the waiting record with it. The
    // walk is of no use any more: stopped, and what waits for its end is told there is none.
    WaitingRecord dropped = std::move(*at);
    WaitingRecords.erase(at);
    if (dropped.walk) {
      dropped.walk->Terminate();
      dropped.walk->WaitForExit();
      // A walk that ended before it was stopped has told its end itself.
      if (dropped.walk->Code() == ECANCELED && dropped.done) dropped.done(false);
    }
    TellNotLogged(dropped);
    Settle(dropped.runs);
  }
  // Later frames append to the file once this one is on its way to it (one not logged for the
  // writer's bound leaves the next one to start the file anew in its place).
  bool queued = false;
  std::vector<long> runs{CountWork()};
  const int code = QueueRecord(*f, file, DataLogAppend, nullptr, !DataLogAppend, runs, nullptr, &queued);
  Settle(runs);
  if (queued) DataLogAppend = true;
  return code;
}

bool TLogging::BeyondBound(LogKind log, const std::string& file, std::size_t bytes) const {
  // Each file apart: a disk that does not answer keeps its own file's work waiting, not another's.
  const auto kind = static_cast<TLogJob::Log>(static_cast<int>(log));
  return Writer->Threaded() && (Writer->Waiting(kind, file) >= kMostWaiting[static_cast<int>(log)] ||
                                Writer->WaitingBytes(kind, file) + bytes > kMostWaitingBytes ||
                                Writer->WaitingBytes() + bytes > 2 * kMostWaitingBytes);
}

std::unique_ptr<TLogJob> TLogging::NewJob(LogKind log, const std::string& file) {
  const int i = static_cast<int>(log);
  auto job = std::make_unique<TLogJob>();
  job->log = static_cast<TLogJob::Log>(i);
  job->generation = Generation[i];
  job->file = file;
  job->owners[0] = LogOwner[i];
  job->owners[1] = RunStarter();
  return job;
}

bool TLogging::Queue(LogKind log, std::unique_ptr<TLogJob> job, bool fresh) {
  if (fresh) job->runs.push_back(CountWork());
  if (!job->summary && BeyondBound(log, job->file, job->bytes)) {
    // Not logged: its news is told before the end of the runs it was work of.
    CountNotWritten(log, job->file, job->owners, job->runs);
    Settle(job->runs);
    return false;
  }
  Writer->Queue(std::move(job));
  WatchSlowDisk();
  // Made at once without a thread: what came of it is acted on now.
  if (!Writer->Threaded()) LogWritten();
  return true;
}

int TLogging::QueueRecord(TFrame<short>& frame, const std::string& file, bool append, const WaitingRecord* before,
                          bool goesOn, std::vector<long>& runs, std::unique_ptr<TFrame<short>> owned, bool* queued) {
  if (queued) *queued = false;
  if (!frame.HasBlock()) return static_cast<int>(dra::ERROR_INVALID_PARAMETER);
  std::unique_ptr<TLogJob> job = NewJob(LogKind::kData, file);
  job->append = append;
  job->goesOn = goesOn;
  // Where the host walks data files elsewhere an append walks a few records at most where it is
  // made; elsewhere (tools, tests) it walks what it must.
  job->mostRecordsWalked = Config->WalksElsewhere() ? kRecordsWalkedInline : -1;
  if (before) {
    job->walked = TLogJob::Walked{before->notLogged, before->walks, before->told};
    // A further walk of the record is still the work of those it was logged for.
    std::copy(std::begin(before->owners), std::end(before->owners), std::begin(job->owners));
  }
  job->bytes = CaptureAreaCopyBytes(frame);
  if (!owned && BeyondBound(LogKind::kData, file, job->bytes)) {
    // Not copied only to be given up: not logged (main is the only one to hand work over, so the
    // bound judged here is the one Queue would judge).
    CountNotWritten(LogKind::kData, file, job->owners, runs);
    if (goesOn) FileGoesOn(file);
    return 0;
  }
  // On the writer's thread a copy of its capture area (the ring may reuse the frame meanwhile),
  // unless it is one already; made at once, the frame itself.
  if (owned) job->frame = std::move(owned);
  else if (Writer->Threaded()) job->frame = CopyForWriter(frame);
  job->record = job->frame ? job->frame.get() : Writer->Threaded() ? nullptr : &frame;
  if (!job->record) {
    if (goesOn) FileGoesOn(file);
    return static_cast<int>(dra::ERROR_NOT_ENOUGH_MEMORY);
  }
  job->runs = std::move(runs);
  runs.clear();
  const bool went = Queue(LogKind::kData, std::move(job), false);
  if (!went && goesOn) FileGoesOn(file);
  if (queued) *queued = went;
  return 0;
}

void TLogging::FileGoesOn(const std::string& file) {
  std::unique_ptr<TLogJob> job = NewJob(LogKind::kData, file);
  job->append = true;
  job->goesOn = true;
  // Never counted against the bound: it keeps nothing, and the file's records wait for it.
  Writer->Queue(std::move(job));
  if (!Writer->Threaded()) LogWritten();
}

void TLogging::WaitForWalk(TLogJob& job) {
  WaitingRecord w;
  w.file = job.file;
  std::copy(std::begin(job.owners), std::end(job.owners), std::begin(w.owners));
  // The runs' end waits for the record (or the news of its frame) from now on.
  Carry(w.runs, job.runs);
  if (job.walked) {
    w.notLogged = job.walked->notLogged;
    w.walks = job.walked->walks;
    w.told = job.walked->told;
  }
  if (WaitingRecord* other = WaitingFor(job.file)) {
    // The file waits for a walk already (its record was handed back before this one): this frame
    // is not logged, as any that comes meanwhile.
    other->notLogged += w.notLogged;
    for (const uint64_t owner : w.told)
      if (std::find(other->told.begin(), other->told.end(), owner) == other->told.end()) other->told.push_back(owner);
    Carry(other->runs, w.runs);
    NotLogged(*other);
    return;
  }
  if (WalksUnderWay() >= kMostWaitingRecords) {
    // As many files are walked as may be: this one waits for a walk, keeping nothing of the frame,
    // which is not logged.
    NotLogged(WaitingRecords.emplace_back(std::move(w)));
    return;
  }
  // Walked ahead on a thread of its own; this frame's record is written when that ends, from a copy
  // of its capture area.
  w.record = job.frame ? std::move(job.frame) : job.record ? CopyOfCaptureArea(*job.record, Config) : nullptr;
  w.number = NextWalkNumber();
  w.done = w.record ? Config->WhenWalked(WalkNotice(kWalkForDataLog, w.number), w.file) : nullptr;
  if (w.done) {
    std::function<void(bool)> done = w.done;
    const IHeaderCodec& codec = Config->HeaderCodec();
    w.walk = std::make_unique<DataFileWalk>(w.file, codec, [done] { done(true); });
    if (w.walks >= kWalksAheadInARow) {
      // The append is made where the file's turn came: nothing is walked here.
      w.appended = std::make_shared<ThreadAppend>();
      w.walk->AppendWhenTurnCame([result = w.appended, record = w.record.get(), file = w.file, &codec](const AppendWaits& waits) {
        FrameFileWriter there;
        // Stopped as its walk is, while it waits for the file's turn or walks what is new: the
        // file as it was, and the record not made (whoever stopped the walk says so).
        int err = there.Open(file.c_str(), true, codec, -1, waits);
        if (err == ECANCELED) return false;
        if (err == 0) err = there.Write(*record, codec);
        if (err == 0) err = there.Commit();
        result->code = err == 0 ? 0 : static_cast<int>(dra::WinErrorForPath(err, file));
        if (err != 0) result->text = DataFileSaveErrorText(static_cast<uint32_t>(result->code), file);
        result->made = true;
        return true;
      });
    }
    if (w.walk->Start()) {
      WaitingRecords.push_back(std::move(w));
      return;
    }
    // No thread: what waits for the walk is told there was none.
    w.walk.reset();
    w.done(false);
  }
  // No copy of the frame, or no thread to walk with: the file is not walked here either. It waits
  // for a walk as a file beyond the most walked at once does, the frame not logged.
  w.record.reset();
  w.appended.reset();
  w.done = nullptr;
  NotLogged(WaitingRecords.emplace_back(std::move(w)));
}

int TLogging::AppendNow(TFrame<short>& record, const std::string& file) {
  const IHeaderCodec& codec = Config->HeaderCodec();
  FrameFileWriter writer;
  int rc = writer.Open(file.c_str(), true, codec, kRecordsWalkedInline);
  if (rc == kWalkElsewhere) return kAppendHandedOn;
  if (rc == 0) rc = writer.Write(record, codec);
  if (rc == 0) rc = writer.Commit();
  return rc == 0 ? 0 : static_cast<int>(dra::WinErrorForPath(rc, file));
}

void TLogging::GoOnWithWaitingFiles(bool start) {
  for (std::size_t i = 0; i < WaitingRecords.size();) {
    WaitingRecord& w = WaitingRecords[i];
    if (w.walk) {
      ++i;
      continue;
    }
    const bool stillLogged = Logging.DataLogging == 1 && DataLogAppend && SameFile(w.file, Logging.DataFileName);
    if (stillLogged && (!start || WalksUnderWay() >= kMostWaitingRecords)) {
      ++i;
      continue;
    }
    if (stillLogged) {
      w.number = NextWalkNumber();
      w.done = Config->WhenWalked(WalkNotice(kWalkForDataLog, w.number), w.file);
      if (w.done) {
        std::function<void(bool)> done = w.done;
        w.walk = std::make_unique<DataFileWalk>(w.file, Config->HeaderCodec(), [done] { done(true); });
        if (w.walk->Start()) {
          ++i;
          continue;
        }
        w.walk.reset();
        w.done(false);
      }
    }
    // The log went to another file, or no walk can be had: the frames not logged are told now,
    // and the file's records are written again when the log comes back to it.
    WaitingRecord left = std::move(w);
    WaitingRecords.erase(WaitingRecords.begin() + static_cast<std::ptrdiff_t>(i));
    FileGoesOn(left.file);
    TellNotLogged(left);
    Settle(left.runs);
  }
}

std::string TLogging::NotLoggedText(const WaitingRecord& w, bool walked) {
  const std::string frames = w.notLogged == 1 ? "1 frame" : std::to_string(w.notLogged) + " frames";
  // A file no walk has begun on yet (beyond the walks under way) only waits to be checked.
  const bool checked = w.walk || w.walks > 0;
  const char* how = checked ? (walked ? " was checked" : " is checked")
                            : (walked ? " waited to be checked" : " waits to be checked");
  // The count first: a narrow status field keeps the head of its text and the file's name.
  return frames + " not logged while " + w.file + how;
}

int TLogging::FinishWaitingRecords(std::chrono::steady_clock::time_point deadline,
                                   const std::function<void(const std::string&)>& tell) {
  int lost = 0;
  // What is left is told here, to `tell`: no run's end is told any more.
  Config->Runs().Finish();
  // What waits for the writer first, in order; then the records that wait for their walks.
  Writer->Finish(deadline);
  // Each log's work the writer could not make by then: records, rows or frames' exports per file.
  struct Unmade {
    LogKind log;
    std::string file;
    int count = 0;
  };
  std::vector<Unmade> unmade;
  auto logName = [](LogKind log) { return log == LogKind::kData ? "data" : log == LogKind::kResults ? "results" : "export"; };
  for (std::unique_ptr<TLogJob>& job : Writer->TakeDone()) {
    const LogKind log = static_cast<LogKind>(static_cast<int>(job->log));
    if (job->underWay) {
      // Given up with the writer's thread: what it had begun is left as a write cut short leaves it.
      ++lost;
      const char* what = log == LogKind::kData ? "record into " : log == LogKind::kResults ? "row into " : "files of a frame named ";
      tell("the " + std::string(logName(log)) + " log's " + what + job->file +
           " was still being written when the program had to end (the disk did not answer): it may not be in the file");
      continue;
    }
    if (job->outcome == TLogJob::Outcome::kNotWritten && (job->record || job->log != TLogJob::Log::kData)) {
      auto it = std::find_if(unmade.begin(), unmade.end(), [&](const Unmade& u) { return u.log == log && u.file == job->file; });
      if (it == unmade.end()) it = unmade.insert(unmade.end(), Unmade{log, job->file, 0});
      ++it->count;
      continue;
    }
    Reply(*job, &tell);
  }
  for (const Unmade& u : unmade) {
    lost += u.count;
    const char* what = u.log == LogKind::kData ? (u.count == 1 ? "record" : "records")
                       : u.log == LogKind::kResults ? (u.count == 1 ? "row" : "rows")
                                                    : (u.count == 1 ? "frame's files" : "frames' files");
    tell("the " + std::string(logName(u.log)) + " log's " + (u.count == 1 ? "" : std::to_string(u.count) + " ") + what + " into " +
         u.file + (u.count == 1 ? " was not written: it was" : " were not written: they were") +
         " still waiting to be written when the program had to end");
  }
  // The frames not logged while the writer was behind that nobody has been told of.
  for (const NotWritten& n : NotWrittenNews) tell("the " + std::string(logName(n.log)) + " log: " + NotWrittenText(n, true));
  NotWrittenNews.clear();
  for (const WaitingRecord& w : HeldSinceWalk) tell("the data log: " + NotLoggedText(w, true));
  HeldSinceWalk.clear();
  std::vector<WaitingRecord> waiting = std::move(WaitingRecords);
  WaitingRecords.clear();
  for (const WaitingRecord& w : waiting)
    if (w.notLogged > 0) tell("the data log: " + NotLoggedText(w, true));
  for (WaitingRecord& w : waiting) {
    // A file that waits for its walk, or walked for no record, has nothing to write.
    if (!w.record) continue;
    const std::string record = "the data log's record into " + w.file;
    std::string why;
    int code = FinishWalkedAppend(std::move(w.walk), w.file, Config->HeaderCodec(), deadline,
                                  [&] {
                                    // Appended where the walk's turn came: that is the record's append.
                                    if (w.appended && w.appended->made) return w.appended->code;
                                    return AppendNow(*w.record, w.file);
                                  },
                                  why);
    // The walk's thread has ended: an append it made as it was stopped is made.
    if (code == kAppendNotInTime && w.appended && w.appended->made) code = w.appended->code;
    if (code == 0) continue;
    ++lost;
    const std::string text = w.appended && w.appended->made && !w.appended->text.empty()
                                 ? w.appended->text
                                 : DataFileSaveErrorText(static_cast<uint32_t>(code), w.file);
    tell(record + " was not written: " + (code == kAppendNotInTime ? why + " until the program had to end" : text));
  }
  return lost;
}

void TLogging::DataFileWalked(long number) {
  const auto at = std::find_if(WaitingRecords.begin(), WaitingRecords.end(),
                               [number](const WaitingRecord& w) { return w.walk && w.number == number; });
  if (at == WaitingRecords.end()) return;
  WaitingRecord w = std::move(*at);
  WaitingRecords.erase(at);
  const int walked = w.walk->Code();
  w.walk.reset();  // its thread has ended: this joins it
  // The append still waits for nothing: when it would, the record waits for another walk (which
  // takes the frames not logged on); after kWalksAheadInARow walks the next one appends on its own
  // thread. A file whose appends never gave a turn in time fails as an append that waits for it does.
  ++w.walks;
  std::string failure;
  int code = 0;
  if (w.appended && w.appended->made) {
    code = w.appended->code;
    failure = w.appended->text;
  } else if (walked == EAGAIN) {
    code = static_cast<int>(dra::WinErrorForPath(EAGAIN, w.file));
  } else if (w.record) {
    // Written by the writer, behind what it has for the file already; whatever comes of it goes on
    // from this record (LogWritten).
    TFrame<short>& record = *w.record;
    bool queued = false;
    std::vector<long> runs = std::move(w.runs);
    QueueRecord(record, w.file, true, &w, true, runs, std::move(w.record), &queued);
    if (!queued && !WaitingFor(w.file)) TellNotLogged(w);
    Settle(runs);
    GoOnWithWaitingFiles(true);
    EndRuns();
    return;
  }
  FileGoesOn(w.file);
  if (code != 0) {
    // As a record that fails at once: the log is switched off and the run stopped (while it still
    // logs into that file), and whoever the record was logged for is told.
    if (Logging.DataLogging == 1 && SameFile(w.file, Logging.DataFileName)) SwitchOff(LogKind::kData);
    if (failure.empty()) failure = DataFileSaveErrorText(static_cast<uint32_t>(code), w.file);
    Config->OwnedMessageBox(failure.c_str(), w.file.c_str(), kIconHand, {w.owners[0], w.owners[1]});
  }
  // The failure first, then the frames not logged.
  if (!WaitingFor(w.file)) TellNotLogged(w);
  // The record's outcome and the frames' news are told: its runs may end.
  Settle(w.runs);
  // A walk has ended: a file that waits for one may have it.
  GoOnWithWaitingFiles(true);
  EndRuns();
}

// ---- What the writer made ----------------------------------------------------------------------

bool TLogging::WriteOnThreadOfItsOwn() {
  if (Writer->Threaded()) return true;
  // Its news is posted to the MDI client, whose handle is set by now.
  const dra::Handle client = Config->GetClient();
  return Writer->Start([client] { dra::PostMessage(client, CC_LOG_WRITTEN, CC_LOG_WRITTEN, 0); });
}

bool TLogging::LogsWritten() const { return Writer->Idle() && !TakingReplies; }

void TLogging::AfterLogsWritten(std::function<void()> then) { Config->AfterLogsWritten(std::move(then)); }

uint64_t TLogging::RunStarter() const { return Config->Runs().Starter(Config->Runs().Logs()); }

void TLogging::WatchSlowDisk() {
  // While the writer has work, a run's end may come to wait for it: a disk that does not answer
  // is told (SlowDisk). The timer stops once the writer has nothing left.
  if (SlowDiskTicks || !Writer->Threaded()) return;
  const auto tick = std::max<long long>(SlowDiskNews.count() / 10, 10);
  SlowDiskTicks = dra::SetTimer(GetHandle(), kSlowDiskTimer, static_cast<uint32_t>(std::min<long long>(tick, 1000)));
}

int64_t TLogging::EvTimer(uint64_t id, int64_t) {
  if (id == kSlowDiskTimer) SlowDisk();
  return 0;
}

void TLogging::SlowDisk() {
  TRuns& book = Config->Runs();
  // The runs told are kept until their end.
  SlowDiskTold.erase(std::remove_if(SlowDiskTold.begin(), SlowDiskTold.end(),
                                    [&](long run) { return !book.EndWaitsForLogs(run); }),
                     SlowDiskTold.end());
  if (book.Finished() || Writer->Idle()) {
    dra::KillTimer(GetHandle(), kSlowDiskTimer);
    SlowDiskTicks = false;
    return;
  }
  struct News {
    std::string file;
    uint64_t starter = 0;
  };
  std::vector<News> news;
  Writer->Waited(std::chrono::steady_clock::now() - SlowDiskNews, [&](const TLogJob& job) {
    for (const long run : job.runs) {
      if (!book.EndWaitsForLogs(run) || std::find(SlowDiskTold.begin(), SlowDiskTold.end(), run) != SlowDiskTold.end())
        continue;
      SlowDiskTold.push_back(run);
      news.push_back(News{job.file, book.Starter(run)});
    }
  });
  // Told outside the writer's lock: a box may pump.
  const long long ms = SlowDiskNews.count();
  const std::string after = ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms";
  for (const News& n : news) {
    const std::string text = "The disk of " + n.file + " has not answered for " + after + ": the run's end waits for it";
    Links->ShowStatus(text);
    // News, not a failure: the run's starter hears it once (a controller as an information status).
    Config->OwnedMessageBox(text.c_str(), n.file.c_str(), static_cast<unsigned>(-1), {n.starter});
  }
}

long TLogging::CountWork() { return Config->Runs().CountWork(); }

void TLogging::Settle(std::vector<long>& runs) { Config->Runs().Settle(runs); }

void TLogging::Carry(std::vector<long>& to, std::vector<long>& from) { TRuns::Carry(to, from); }

void TLogging::EndRuns() { Config->Runs().EndRuns(); }

void TLogging::LogWritten() {
  // A box shown for one job may pump the next notice: the pass under way takes what comes meanwhile.
  if (TakingReplies) return;
  TakingReplies = true;
  for (std::vector<std::unique_ptr<TLogJob>> jobs; !(jobs = Writer->TakeDone()).empty();)
    for (std::unique_ptr<TLogJob>& job : jobs) {
      Reply(*job, nullptr);
      if (job->frame) KeepSpare(std::move(job->frame));
    }
  TakingReplies = false;
  TellNotWritten();
  EndRuns();
}

std::unique_ptr<TFrame<short>> TLogging::CopyForWriter(const TFrame<short>& frame) {
  // A copy the writer gave back serves again (a run's frames come alike: the latest is likeliest
  // of the size); one of another size is let go of.
  std::unique_ptr<TFrame<short>> spare;
  if (!SpareCopies.empty()) {
    spare = std::move(SpareCopies.back());
    SpareCopies.pop_back();
  }
  return CopyOfCaptureArea(frame, Config, std::move(spare));
}

void TLogging::KeepSpare(std::unique_ptr<TFrame<short>> copy) {
  std::size_t bytes = CaptureAreaCopyBytes(*copy);
  for (const auto& spare : SpareCopies) bytes += CaptureAreaCopyBytes(*spare);
  if (SpareCopies.size() < kMostSpareCopies && bytes <= kMostSpareBytes) SpareCopies.push_back(std::move(copy));
}

void TLogging::Reply(TLogJob& job, const std::function<void(const std::string&)>* tell) {
  ActOn(job, tell);
  // What came of it is told (or it went on with a waiting record, which carries its runs now).
  Settle(job.runs);
}

void TLogging::ActOn(TLogJob& job, const std::function<void(const std::string&)>* tell) {
  using Outcome = TLogJob::Outcome;
  const LogKind log = static_cast<LogKind>(static_cast<int>(job.log));
  // A waiting record written (or failed) after its walk: the frames not logged meanwhile are told
  // once nothing waits for the file any more.
  auto tellWalked = [&] {
    if (!job.walked) return;
    if (WaitingRecord* other = WaitingFor(job.file)) {
      // The file waits again: its news goes on with that wait, and is told when that ends.
      other->notLogged += job.walked->notLogged;
      for (const uint64_t owner : job.walked->told)
        if (std::find(other->told.begin(), other->told.end(), owner) == other->told.end()) other->told.push_back(owner);
      if (job.walked->notLogged > 0) Carry(other->runs, job.runs);
      return;
    }
    WaitingRecord w;
    w.file = job.file;
    w.notLogged = job.walked->notLogged;
    w.walks = job.walked->walks;
    w.told = job.walked->told;
    TellNotLogged(w);
  };
  if (job.log == TLogJob::Log::kData) {
    // The file's wait ends with this job: frames held meanwhile whose file no longer had a waiting
    // record when they came back are told with the record's own.
    if (job.goesOn && job.outcome != Outcome::kHeld) {
      const auto held = std::find_if(HeldSinceWalk.begin(), HeldSinceWalk.end(),
                                     [&](const WaitingRecord& h) { return h.file == job.file; });
      if (held != HeldSinceWalk.end()) {
        if (!job.walked) job.walked = TLogJob::Walked{0, 1, {}};
        job.walked->notLogged += held->notLogged;
        job.walked->walks = std::max(job.walked->walks, 1);
        for (const uint64_t owner : held->told)
          if (std::find(job.walked->told.begin(), job.walked->told.end(), owner) == job.walked->told.end())
            job.walked->told.push_back(owner);
        Carry(job.runs, held->runs);
        HeldSinceWalk.erase(held);
      }
    }
    switch (job.outcome) {
      case Outcome::kWalkElsewhere:
        if (!tell) {
          WaitForWalk(job);
          return;
        }
        // The program's end: the record waits as one whose walk was never begun (FinishWaitingRecords
        // walks it ahead itself while its time lasts).
        {
          WaitingRecord w;
          w.file = job.file;
          w.record = job.frame ? std::move(job.frame) : job.record ? CopyOfCaptureArea(*job.record, Config) : nullptr;
          std::copy(std::begin(job.owners), std::end(job.owners), std::begin(w.owners));
          WaitingRecords.push_back(std::move(w));
        }
        return;
      case Outcome::kHeld:
        if (WaitingRecord* w = WaitingFor(job.file)) {
          NotLogged(*w);
          Carry(w->runs, job.runs);
        } else if (!tell) {
          // The file's wait ended (its walk came back) before this frame did: counted until the job
          // that ends the wait comes back, behind it.
          auto held = std::find_if(HeldSinceWalk.begin(), HeldSinceWalk.end(),
                                   [&](const WaitingRecord& h) { return h.file == job.file; });
          if (held == HeldSinceWalk.end()) {
            held = HeldSinceWalk.insert(HeldSinceWalk.end(), WaitingRecord{});
            held->file = job.file;
            held->walks = 1;
          }
          ++held->notLogged;
          for (const uint64_t owner : job.owners)
            if (std::find(held->told.begin(), held->told.end(), owner) == held->told.end()) held->told.push_back(owner);
          Carry(held->runs, job.runs);
          Links->ShowStatus(NotLoggedText(*held, false));
        }
        return;
      case Outcome::kWritten:
      case Outcome::kDropped:
      case Outcome::kNotWritten: tellWalked(); break;
      case Outcome::kFailed:
        // Its failure is told first, then the frames not logged (below).
        // A file that was to be started anew is not: the next record starts it (once the log is on).
        if (!job.append && job.generation == Generation[0]) DataLogAppend = false;
        break;
      default: break;
    }
  }
  switch (job.outcome) {
    case Outcome::kDropped:
      // Behind a failure of its file that switched the log off: that failure is what is told.
      return;
    case Outcome::kFailed: break;
    default: return;
  }
  if (tell) {
    const char* what = job.log == TLogJob::Log::kData ? "the data log's record into "
                       : job.log == TLogJob::Log::kResults ? "the results log's row into "
                                                           : "the export log's file ";
    if (job.code > 0) (*tell)(what + (job.failedFile.empty() ? job.file : job.failedFile) + " was not written: " + job.failure);
    if (job.log == TLogJob::Log::kData) tellWalked();
    return;
  }
  // Made at once (no writer's thread): its caller hears the code too.
  if (!Writer->Threaded()) InlineCode[static_cast<int>(log)] = job.code;
  // As a write that fails where it is made: the log is switched off and the run stopped, while the
  // log is still in the turn the work was queued in, and whoever the log and the run were is told.
  const int i = static_cast<int>(log);
  const int on = log == LogKind::kData ? Logging.DataLogging : log == LogKind::kResults ? Logging.ResultsLogging : Logging.ExportLogging;
  const bool sameTurn = job.generation == Generation[i] && on == 1;
  std::vector<uint64_t> owners{job.owners[0], job.owners[1]};
  if (sameTurn && !job.summary) {
    // The run it stops now may be another than the one the work came from: whoever started that
    // one hears why too.
    if (RunStarted) owners.push_back(RunStarter());
    SwitchOff(log);
  }
  if (job.failedToOpen) Message("Error opening file.", job.failedFile, kIconHand);
  if (job.code > 0) Config->OwnedMessageBox(job.failure.c_str(), job.file.c_str(), kIconHand, owners);
  if (job.log == TLogJob::Log::kData) tellWalked();
}

void TLogging::CountNotWritten(LogKind log, const std::string& file, const uint64_t (&owners)[2],
                               const std::vector<long>& runs) {
  auto it = std::find_if(NotWrittenNews.begin(), NotWrittenNews.end(),
                         [&](const NotWritten& n) { return n.log == log && n.file == file; });
  if (it == NotWrittenNews.end()) it = NotWrittenNews.insert(NotWrittenNews.end(), NotWritten{log, file, 0, {}, {}});
  ++it->frames;
  for (const uint64_t owner : owners)
    if (std::find(it->told.begin(), it->told.end(), owner) == it->told.end()) it->told.push_back(owner);
  for (const long run : runs)
    if (std::find(it->runs.begin(), it->runs.end(), run) == it->runs.end()) it->runs.push_back(run);
  Links->ShowStatus(NotWrittenText(*it, false));
}

void TLogging::TellNotWritten(long run) {
  for (std::size_t i = 0; i < NotWrittenNews.size();) {
    const std::vector<long>& runs = NotWrittenNews[i].runs;
    const bool runEnds = run >= 0 && std::find(runs.begin(), runs.end(), run) != runs.end();
    if (!runEnds && Writer->Waiting(static_cast<TLogJob::Log>(static_cast<int>(NotWrittenNews[i].log)), NotWrittenNews[i].file) > 0) {
      ++i;
      continue;
    }
    const NotWritten n = std::move(NotWrittenNews[i]);
    NotWrittenNews.erase(NotWrittenNews.begin() + static_cast<std::ptrdiff_t>(i));
    const std::string text = NotWrittenText(n, true);
    Links->ShowStatus(text);
    // News, not a failure: each controller among them hears it once, nobody else.
    Config->OwnedMessageBox(text.c_str(), n.file.c_str(), static_cast<unsigned>(-1), n.told);
  }
}

std::string TLogging::NotWrittenText(const NotWritten& n, bool over) {
  // The count first, as for the frames not logged while a file is checked; the log is told by
  // what was not logged: rows (the results log), frames not logged (the data log) or not exported.
  const char* unit = n.log == LogKind::kResults ? (n.frames == 1 ? " row" : " rows") : (n.frames == 1 ? " frame" : " frames");
  const char* what = n.log == LogKind::kExport ? " not exported while " : " not logged while ";
  return std::to_string(n.frames) + unit + what + n.file + (over ? " was being written" : " is being written");
}

// ---- The results and export logs -----------------------------------------------------------------

int TLogging::HandOverResults() {
  InlineCode[static_cast<int>(LogKind::kResults)] = 0;
  TResultLists lists;
  MakeResultLists(*Config, lists);
  std::string text;
  if (Logging.ResultsFormat == 1) {
    if (SpreadSheetHeader) {
      text += "Date,Time";
      ForEachListed(lists, [&](int row) {
        text += ',';
        text += lists.Label(row);
        if (lists.Unit(row)[0] != 0) {
          text += ' ';
          text += lists.Unit(row);
        }
      });
      text += '\n';
    }
  } else {
    text += Flags9(Comp);
  }
  const DRAHeader* h = Config->GetInfo(Config->GetCurrentFrame());
  const DRAHeader blank{};
  if (!h) h = &blank;
  char stamp[160];
  std::snprintf(stamp, sizeof stamp, "%2d/%2d/%2d,%.2d:%.2d:%.2d.%.2d", static_cast<int>(h->Date.Month),
                static_cast<int>(h->Date.Day), static_cast<int>(h->Date.Year), static_cast<int>(h->Time.ti_hour),
                static_cast<int>(h->Time.ti_min), static_cast<int>(h->Time.ti_sec),
                static_cast<int>(h->Time.ti_hund));
  text += stamp;
  ForEachListed(lists, [&](int row) {
    text += ',';
    text += lists.Value(row);
  });
  text += '\n';

  std::unique_ptr<TLogJob> job = NewJob(LogKind::kResults, Logging.ResultsFileName);
  job->append = ResultsLogAppend;
  job->bytes = text.size();
  job->text = std::move(text);
  if (!Queue(LogKind::kResults, std::move(job))) return 0;
  // The row is on its way (written once the writer comes to it): the next one appends to it.
  if (Logging.ResultsFormat == 1) SpreadSheetHeader = false;
  ResultsLogAppend = true;
  SummaryDue = true;
  return 0;
}

void TLogging::LogStatisticsResults() {
  TResultLists lists;
  MakeResultLists(*Config, lists);
  std::string text;
  if (Logging.ResultsFormat == 1) {
    bool first = true;
    ForEachListed(lists, [&](int row) {
      if (!first) text += ',';
      first = false;
      text += lists.Label(row);
      if (lists.Unit(row)[0] != 0) {
        text += " (";
        text += lists.Unit(row);
        text += ')';
      }
      text += " Mean,Deviation,Minimum,Maximum";
    });
    text += "\r\n";
  } else {
    text += Flags9(Comp);
  }
  bool first = true;
  ForEachListed(lists, [&](int row) {
    if (!first) text += ',';
    first = false;
    text += lists.Stat(row, 0);
    for (int s = 1; s < TResultLists::kStatColumns; ++s) {
      text += ',';
      text += lists.Stat(row, s);
    }
  });
  text += "\r\n";

  std::unique_ptr<TLogJob> job = NewJob(LogKind::kResults, Logging.ResultsFileName);
  job->append = ResultsLogAppend;
  job->summary = true;  // never given up for the bound: it ends the run's rows
  job->bytes = text.size();
  job->text = std::move(text);
  Queue(LogKind::kResults, std::move(job));
  ResultsLogAppend = true;
}

namespace {

// An owning copy of a picture (the beam view's bitmap is a view its window draws into).
dra::gdi::Bitmap8 OwnedCopy(dra::gdi::Bitmap8& view) {
  dra::gdi::Bitmap8 copy(view.Width(), view.Height());
  if (copy.Empty()) return copy;
  for (int y = 0; y < view.Height(); ++y) std::memcpy(copy.Row(y), view.Row(y), static_cast<std::size_t>(view.Width()));
  std::memcpy(copy.Colours(), view.Colours(), 256 * sizeof(dra::gdi::RgbQuad));
  return copy;
}

}  // namespace

int TLogging::HandOverExport(int frame) {
  InlineCode[static_cast<int>(LogKind::kExport)] = 0;
  if (!Config->GetFramePtr(frame)) return 0;
  ExportPercent = nullptr;
  const struct {
    bool on;
    int type;
  } logged[] = {{Logging.BMP, kExportBMP},
                {Logging.AsciiComma, kExportCMA},
                {Logging.AsciiSpace, kExportSPC},
                {Logging.CursorData, kExportCUR},
                {Logging.ColumnRowSum, kExportSUM}};
  std::unique_ptr<TLogJob> job = NewJob(LogKind::kExport, Logging.ExportFileName);
  for (const auto& t : logged) {
    if (!t.on) continue;
    const std::string name = MakeFileName(Logging.ExportFileName, t.type, ExportCount, true);
    // A frame without data is told here, as the writer of its first type tells it.
    TFrame<short>* f = ExportFrame(frame, name.c_str());
    if (!f) return kExportNoData;
    if (t.type == kExportBMP) {
      Config->SetCurrentFrame(frame);
      dra::gdi::Bitmap8 view;
      if (!Links->ShowFrameBitmap(frame, view) || view.Empty()) return static_cast<int>(dra::ERROR_NOT_SUPPORTED);
      job->picture = OwnedCopy(view);
      if (job->picture.Empty()) return static_cast<int>(dra::ERROR_NOT_ENOUGH_MEMORY);
      job->bytes += static_cast<std::size_t>(job->picture.Stride()) * static_cast<std::size_t>(job->picture.Height());
    } else if (!job->record) {
      if (Writer->Threaded()) {
        job->frame = CopyForWriter(*f);
        if (!job->frame) return static_cast<int>(dra::ERROR_NOT_ENOUGH_MEMORY);
        job->record = job->frame.get();
        job->bytes += CaptureAreaCopyBytes(*f);
      } else {
        job->record = f;
      }
    }
    if (t.type == kExportCUR) {
      job->inputs.Cursor = Links->CursorPosition();
      job->inputs.CursorAxis = Config->GetDisplay().CursorAxis;
      job->inputs.Rotation = Config->GetResults(true).Ellip.Rotation;
    }
    job->exports.emplace_back(t.type, name);
  }
  if (job->exports.empty() || Queue(LogKind::kExport, std::move(job))) ++ExportCount;
  return 0;
}

// ---- Exports ---------------------------------------------------------------------------------

std::string TLogging::MakeFileName(const std::string& path, int type, int index, bool several) {
  const dra::PathParts parts = dra::SplitPath(path);
  std::string name = parts.folder + parts.stem;
  if (several) {
    char digits[16];
    std::snprintf(digits, sizeof digits, "%.6d", index);
    name += digits;
  }
  for (const TypeInfo& t : kTypes) {
    if (t.bit != type) continue;
    // The name's own spelling of the type's extension (".FRG") is kept: on a file system that
    // tells cases apart it is the file the user chose.
    if (strcasecmp(parts.extension.c_str(), t.extension) == 0) return name + parts.extension;
    return name + t.extension;
  }
  return name + parts.extension;
}

int TLogging::ExportType(int type, int frame, const char* path) {
  switch (type) {
    case kExportBMP: return ExportBMP(frame, path);
    case kExportFROG: return ExportFROG(frame, path);
    case kExportCMA: return ExportCMA(frame, path);
    case kExportSPC: return ExportSPC(frame, path);
    case kExportCUR: return ExportCUR(frame, path);
    case kExportSUM: return ExportSUM(frame, path);
    default: return static_cast<int>(dra::ERROR_INVALID_PARAMETER);
  }
}

void TLogging::Export(TExportProgress* progress, bool replace) {
  const DRAExportStruct e = Config->GetExport();
  const bool selected[] = {e.BMP, e.FROG, e.AsciiComma, e.AsciiSpace, e.CursorData, e.ColumnRowSum};
  const int count = e.NumberFrames != 0 ? e.NumberFrames : Config->GetMaxNumberFrames();
  const bool several = count > 1;
  ExportPercent = progress;
  for (std::size_t t = 0; t < std::size(kTypes); ++t) {
    if (!selected[t]) continue;
    int f = e.StartFrame;
    for (int i = 0; i < count; ++i, f = Config->GetNextFrame(f)) {
      const std::string name = MakeFileName(e.ExportFileName, kTypes[t].bit, i, several);
      if (progress) {
        progress->ShowFrame(f);
        progress->ShowFile(name);
      }
      struct stat st {};
      if (::stat(name.c_str(), &st) != 0) {
        const uint32_t code = dra::WinErrorForPath(errno, name);
        const char* why = nullptr;
        if (code == dra::ERROR_PATH_NOT_FOUND)
          why = "Directory path does not exist.";
        else if (code == dra::ERROR_BAD_PATHNAME || code == dra::ERROR_INVALID_NAME)
          why = "Error in directory path or file name.";
        else if (code != dra::ERROR_FILE_NOT_FOUND)
          why = "File error.";
        else if (HasIllegalNameCharacter(name))
          why = "File name contains illegal characters.";
        if (why) {
          Message(why, name, kIconHand);
          ExportPercent = nullptr;
          return;
        }
      } else if (!replace) {
        if (!progress) {
          Message("Export file exists and Replace=false", name, kIconHand);
          ExportPercent = nullptr;
          return;
        }
        const int answer = progress->AskOverwrite(name);
        if (answer == dra::IDCANCEL) {
          ExportPercent = nullptr;
          return;
        }
        if (answer == dra::IDNO) continue;
        if (answer == dra::IDYESTOALL) replace = true;
      }
      const int code = ExportType(kTypes[t].bit, f, name.c_str());
      if (code > 0) Message(dra::ErrorText(static_cast<uint32_t>(code)), name, kIconHand);
      if (code != 0) {
        ExportPercent = nullptr;
        return;
      }
    }
  }
  ExportPercent = nullptr;
}

void TLogging::Percent(int percent) {
  if (ExportPercent) ExportPercent->SetPercent(std::min(percent, 100));
}

TFrame<short>* TLogging::ExportFrame(int frame, const char* path) {
  TFrame<short>* f = Config->GetFramePtr(frame);
  if (f && f->header) {
    const DRAPoint size = f->header->Capture.CaptureSize;
    // A capture area without pixels (15 x 0) has nothing to export either.
    if (size.x > 0 && size.y > 0 && f->Fits(size.x, size.y)) return f;
  }
  char text[64];
  std::snprintf(text, sizeof text, "Frame %d contains no data.", frame);
  Message(text, path, kIconHand);
  return nullptr;
}

int TLogging::WriteNewFile(const char* path, const std::string& text, bool sayOpenError) {
  TLogFile file;
  int rc = file.Open(path, false);
  if (rc != 0) {
    if (sayOpenError) Message("Error opening file.", path, kIconHand);
    return rc;
  }
  rc = WriteBlocks(file, text);
  if (rc == 0) rc = file.Commit();
  return rc;
}

namespace {

double ScaleOf(const DRAHeader& h) { return std::ldexp(1.0, -std::clamp<int>(h.PixelBitsFraction, 0, 15)); }

void MatrixText(std::string& text, const TFrame<short>& f, int w, int h, double k, bool comma,
                const std::function<void(int)>& percent) {
  text.reserve(static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * (comma ? 8 : 13) + 16);
  const int step = std::max(1, h / 5);
  int done = 0;
  for (int y = 0; y < h; ++y) {
    const short* row = f.p[y];
    for (int x = 0; x < w; ++x) {
      if (comma) {
        AppendTrimmed(text, row[x] * k);
        text += ',';
      } else {
        AppendWide(text, row[x] * k);
        text += ' ';
      }
    }
    text += '\n';
    if (y % step == 0 && percent) percent(done += 20);
  }
}

// Two profiles through the cursor: at angle a and at a + 90 degrees (within -90..90).
void CursorText(std::string& text, const TFrame<short>& f, int w, int h, double k, const TExportInputs& in,
                const std::function<void(int)>& percent) {
  const double cx = in.Cursor.x, cy = in.Cursor.y;
  double a = in.CursorAxis == 1 ? -in.Rotation : 0.0;
  for (int line = 0; line < 2; ++line) {
    if (line == 1) {
      a += 90;
      if (a > 90) a -= 180;
      if (a < -90) a += 180;
      if (percent) percent(50);
    }
    const double t = std::tan(a * std::numbers::pi / 180.0);
    if (std::fabs(a) < 45) {
      for (int x = 0; x < w; ++x) {
        const double yy = x * t + (cy - cx * t) + 0.5;
        if (!(yy > 0 && yy < h - 1)) continue;  // also keeps the cast in range
        const int y = static_cast<int>(yy);
        if (y > 0 && y < h - 1) {
          AppendTrimmed(text, f.p[y][x] * k);
          text += ',';
        }
      }
    } else {
      for (int y = 0; y < h; ++y) {
        const double xx = (y - (cy - cx * t)) / t + 0.5;
        if (!(xx > 0 && xx < w - 1)) continue;
        const int x = static_cast<int>(xx);
        if (x > 0 && x < w - 1) {
          AppendTrimmed(text, f.p[y][x] * k);
          text += ',';
        }
      }
    }
    text += '\n';
  }
}

// The frame transposed: one line per column, after the optional header line.
void FrogText(std::string& text, const TFrame<short>& f, int w, int h, double k, const DRAFROGStruct& frog,
              const std::function<void(int)>& percent) {
  if (frog.UseHeaderInfo) {
    char a[16], b[16], c[16], line[128];
    std::snprintf(line, sizeof line, "%d %d %s %s %s\r\n", w, h, EngNotation(frog.DelayIncrement, a),
                  EngNotation(frog.WavelengthIncrement, b), EngNotation(frog.CenterWavelength, c));
    text += line;
  }
  const int step = std::max(1, w / 5);
  int done = 0;
  for (int x = 0; x < w; ++x) {
    for (int y = 0; y < h; ++y) {
      AppendTrimmed(text, f.p[y][x] * k);
      text += ' ';
    }
    text += "\r\n";
    if (x % step == 0 && percent) percent(done += 20);
  }
}

void SumText(std::string& text, const TFrame<short>& f, int w, int h, double k,
             const std::function<void(int)>& percent) {
  std::vector<double> columns(static_cast<std::size_t>(w), 0.0), rows(static_cast<std::size_t>(h), 0.0);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      columns[x] += f.p[y][x];
      rows[y] += f.p[y][x];
    }
  for (const std::vector<double>* line : {&columns, &rows}) {
    for (double s : *line) {
      AppendTrimmed(text, s * k);
      text += ',';
    }
    text += '\n';
    if (percent) percent(line == &columns ? 50 : 100);
  }
}

}  // namespace

std::string ExportText(int type, const TFrame<short>& f, const TExportInputs& in,
                       const std::function<void(int)>& percent) {
  std::string text;
  if (!f.HasBlock() || !f.header) return text;
  const int w = f.header->Capture.CaptureSize.x, h = f.header->Capture.CaptureSize.y;
  if (w <= 0 || h <= 0 || !f.Fits(w, h)) return text;
  const double k = ScaleOf(*f.header);
  if (percent) percent(0);
  switch (type) {
    case kExportCMA: MatrixText(text, f, w, h, k, true, percent); break;
    case kExportSPC: MatrixText(text, f, w, h, k, false, percent); break;
    case kExportCUR: CursorText(text, f, w, h, k, in, percent); break;
    case kExportFROG: FrogText(text, f, w, h, k, in.Frog, percent); break;
    case kExportSUM: SumText(text, f, w, h, k, percent); break;
    default: break;
  }
  return text;
}

int TLogging::ExportTextFile(int type, int frame, const char* path, bool sayOpenError) {
  TFrame<short>* f = ExportFrame(frame, path);
  if (!f) return kExportNoData;
  TExportInputs in;
  if (type == kExportFROG) in.Frog = Config->GetFROG();
  if (type == kExportCUR) {
    in.Cursor = Links->CursorPosition();
    in.CursorAxis = Config->GetDisplay().CursorAxis;
    in.Rotation = Config->GetResults(true).Ellip.Rotation;
  }
  const std::string text = ExportText(type, *f, in, [this](int p) { Percent(p); });
  if (text.empty()) return kExportNoData;
  return WriteNewFile(path, text, sayOpenError);
}

int TLogging::ExportASCII(int frame, const char* path, bool comma) {
  return ExportTextFile(comma ? kExportCMA : kExportSPC, frame, path, false);
}
int TLogging::ExportCUR(int frame, const char* path) { return ExportTextFile(kExportCUR, frame, path, false); }
int TLogging::ExportFROG(int frame, const char* path) { return ExportTextFile(kExportFROG, frame, path, true); }
int TLogging::ExportSUM(int frame, const char* path) { return ExportTextFile(kExportSUM, frame, path, true); }

int TLogging::ExportBMP(int frame, const char* path) {
  if (!ExportFrame(frame, path)) return kExportNoData;
  Config->SetCurrentFrame(frame);
  dra::gdi::Bitmap8 view;
  if (!Links->ShowFrameBitmap(frame, view) || view.Empty()) return static_cast<int>(dra::ERROR_NOT_SUPPORTED);
  Percent(0);
  const int rc = dra::gdi::WriteBmpFile(path, view, 1, dra::FileReplacer::Special::kRefuse);
  if (rc != 0) return static_cast<int>(dra::WinErrorForPath(rc, path));
  Percent(100);
  return 0;
}
