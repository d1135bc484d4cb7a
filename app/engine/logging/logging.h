// Logging and exports: the data log, the results log with its statistics summary, the export
// log, and the export writers (bitmap, FROG, comma and space matrices, cursor profiles, column
// and row sums).
//
// Each frame of a run reaches TLogging through two notices the pipeline posts to the MDI
// client: CC_LOG_DATA (lParam = frame) when the frame is made, CC_LOG_RESULTS when its results
// are complete. For every log that is on (setting 1) the logging object posts the completion
// notices CC_DATA_LOGGED (data or export log) and CC_RESULTS_LOGGED; for logs that are off the
// remote-control object posts them. A frame-counted run is counted here and stopped after its
// last frame (CC_LOGGING_DONE); the pass/fail filter keeps passed or failed frames only.
//
// Files: no file stays open between frames. A log's first write after start-up or after it was
// switched on replaces the file, later writes append; appends that fail are cut back to the
// last whole record, new files are written beside the target and renamed (TLogFile). A failed
// write switches its log off, stops the run and is reported; it is never taken for success.
// Where the program gives the logs a writer's thread (WriteOnThreadOfItsOwn), every write and
// flush of the logs is made there, each file's in the order the frames came (TLogWriter,
// logwriter.h: each log file a queue of its own, so a disk that hangs holds only its own file's
// work): the frame's handlers only hand each log's work over. What comes of it is taken at
// CC_LOG_WRITTEN (LogWritten). While the disk is slow the frames' work waits there in order, up to
// a bound per log file (kMostWaiting) and in memory (kMostWaitingBytes per file, twice that in
// all); frames beyond it are not logged, only counted and told, as those not logged while a data
// file is checked are. A run whose end has waited SlowDiskNews for its work with a file hears once
// which file's disk has not answered (SlowDiskTimer).
// The results columns are those of the result lists (app/engine/reslist).
//
// Window layers (the status bar's cursor, the beam view's bitmap, the export progress window)
// are reached through TLoggingLinks; modal questions go through dra::Services.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/engine/settings/records.h"
#include "platform/base/handler.h"
#include "platform/gdi/bitmap8.h"

class DataFileWalk;
class TConfig;
class TLogWriter;
struct TLogJob;
class TFrameBuffer;
class TResultLists;
template <typename T>
class TFrame;

// Export types (bits of the selection), in export order: .bmp, .frg, .cma, .spc, .cur, .sum.
inline constexpr int kExportBMP = 1;
inline constexpr int kExportFROG = 2;
inline constexpr int kExportCMA = 4;
inline constexpr int kExportSPC = 8;
inline constexpr int kExportCUR = 16;
inline constexpr int kExportSUM = 32;

// Export writers' code for a frame without data (reported by the writer itself).
inline constexpr int kExportNoData = -2;

// Posted to the MDI client by the logs' writer once it has made work of the logs
// (TLogging::LogWritten takes what came of it).
inline constexpr uint32_t CC_LOG_WRITTEN = 0x1406;

// What the text exports need besides the frame.
struct TExportInputs {
  DRAFROGStruct Frog{};      // the FROG header line
  DRAPoint Cursor{0, 0};     // cursor profiles: the cursor in frame pixels,
  int CursorAxis = 0;        // 1: along the ellipse (angle minus the rotation), else the axes
  double Rotation = 0;       // the last results' ellipse rotation in degrees
};

// The bytes of a text export (kExportFROG, kExportCMA, kExportSPC, kExportCUR, kExportSUM) of
// the frame's capture area; `percent` (may be empty) follows the progress. Empty when the
// frame has no data or its capture area no pixels (a width or height of 0): nothing to write.
std::string ExportText(int type, const TFrame<short>& frame, const TExportInputs& inputs,
                       const std::function<void(int)>& percent = {});

// The progress window of an interactive export (frame, file and percentage fields).
class TExportProgress {
 public:
  virtual ~TExportProgress() = default;
  virtual void ShowFrame(int frame) = 0;
  virtual void ShowFile(const std::string& path) = 0;
  virtual void SetPercent(int percent) = 0;
  // The overwrite question for an existing file: IDCANCEL ends the export, IDYESTOALL
  // replaces this and every later file, IDNO skips this file, anything else replaces it.
  // The default asks in a message box (Yes, Yes to All, No, Cancel) owned by no window.
  virtual int AskOverwrite(const std::string& path);
};

// What the logging object asks of the window layers; the defaults stand for a program without
// windows (cursor at the top-left pixel, no beam view).
class TLoggingLinks {
 public:
  virtual ~TLoggingLinks() = default;
  // The status bar's cursor position in frame pixels.
  virtual DRAPoint CursorPosition() { return {0, 0}; }
  // Makes `frame` the shown frame, repaints the beam view at once and gives a view of its
  // 8-bit display bitmap (what the view shows: zoom, palette, overlays); false without a beam
  // view.
  virtual bool ShowFrameBitmap(int frame, dra::gdi::Bitmap8& out) { return false; }
  // The data log's state in words, in the status bar's message area.
  virtual void ShowStatus(const std::string& text) {}
};

class TLogging : public dra::EventHandler {
 public:
  DRA_RESPONSE_TABLE_DECL;

  TLogging(TConfig* config, TFrameBuffer* frameBuffer, TLoggingLinks* links = nullptr);
  // The window layers' links (null: the defaults of a program without windows).
  void SetLinks(TLoggingLinks* links) { Links = links ? links : &DefaultLinks; }
  ~TLogging() override;
  // The links in use (the do-nothing defaults when none were given).
  TLoggingLinks* GetLinks() const { return Links; }
  TLogging(const TLogging&) = delete;
  TLogging& operator=(const TLogging&) = delete;

  // The logs are written on a thread of their own from now on (the program's choice; without it
  // every write is made where it is asked, as tools and most tests have it). False when the
  // system gives no thread.
  bool WriteOnThreadOfItsOwn();
  // Whether everything handed to the writer has been written and taken (LogWritten), so that the
  // logs' files hold every frame logged so far.
  bool LogsWritten() const;
  // CC_LOG_WRITTEN: takes what the writer made (a failure switches its log off and is told to
  // whoever the log and the run were; the frames it could not log are told once it has caught up).
  void LogWritten();
  // Runs `then` once the run under way (or the last one: the one whose frames the logs take now)
  // has nothing left with the logs: every record, row and frame's export it handed them has been
  // written, refused or given up, including a record that waited for its file's walk, and what
  // came of it told (a failure, the frames not logged) before. At once when that run handed the
  // logs nothing, whatever another run's work waits for. At the program's end
  // (FinishWaitingRecords) what still waits for it is not run.
  void AfterLogsWritten(std::function<void()> then);
  // The most jobs of each log (data, results, export) that wait for the writer in one file, and
  // the most memory (frame copies, pictures, rows) the jobs of one file keep (twice that all of
  // them): frames beyond are not logged.
  static constexpr std::size_t kMostWaiting[3] = {64, 4096, 16};
  static constexpr std::size_t kMostWaitingBytes = std::size_t{256} << 20;
  // How long a run's end waits for work handed to a file's writer before whoever started the run
  // hears that the file's disk has not answered (once per run; tests make it short).
  std::chrono::milliseconds SlowDiskNews{10000};

  // ---- Notices and commands ------------------------------------------------------------------
  int64_t CcDisplayDone(uint64_t, int64_t) { return 0; }
  int64_t LogDataMsg(uint64_t message, int64_t frame);
  int64_t LogResultsMsg(uint64_t message, int64_t);
  int64_t CcUpdateConfig(uint64_t message, int64_t);
  // WM_TIMER: kSlowDiskTimer ticks while the writer has work (SlowDisk).
  int64_t EvTimer(uint64_t id, int64_t);
  // 10401 run: loads the frame count; 10402 stop: statistics summary, replay restart.
  void RunStop(uint32_t id);

  // ---- Logs ----------------------------------------------------------------------------------
  // Whether a log file can be made at `path`: it exists, or its folder exists and its name has
  // no character of \ / : * ? " < > |.
  bool CheckLoggingPath(const char* path);
  // Each returns 0 or a Windows error code. With the writer's thread (WriteOnThreadOfItsOwn) the
  // file's work is only handed over and 0 returned: what comes of it comes at CC_LOG_WRITTEN.
  // Without, the work is made at once, and a failure is also acted on as it would be there (the
  // log switched off, the run stopped, whoever it concerns told).
  // An append to a data file that must first be walked at length, where the hub walks elsewhere
  // (IFrameHost::WhenWalked), keeps a copy of the frame and returns 0: the walk runs on a thread
  // of its own and the record is written by DataFileWalked when its end is posted. The frames
  // that come meanwhile for that file are not logged (no more than that one copy is kept): they
  // are counted and the status says how many. The waiting is the file's: a log switched to
  // another file logs into that one at once, and the old file's record is still written when its
  // walk ends (unless the log starts that file anew: its next write replaces the file, so the
  // walk is stopped and the record dropped with the records it would replace).
  // At most kMostWaitingRecords files are walked at once. A file that would need yet another walk
  // waits for one without a record or a copy: its frames are not logged, only counted, and its walk
  // starts once one of the others has ended (while the log still appends to it); the log leaving
  // it before then ends its wait. No data file is walked where it is logged.
  int LogData(int frame);
  // CC_DATA_FILE_WALKED (kWalkForDataLog, the walk's `number`): writes the record that waited for
  // that walk (a failure switches the data log off, as any failed record does, while the log still
  // names that file). The frames not logged meanwhile are told to whoever switched the log on into
  // that file or started the run as they came (a controller hears it as an information status of
  // its own), once nothing waits for that file any more.
  void DataFileWalked(long number);
  // Frames not logged while the data files were walked (every file that waits now), or while the
  // writer was behind (not told yet).
  long long FramesNotLogged() const;
  // Whether a record waits for its data file's walk, or a file for a walk (any file; or the file `path`).
  bool DataLogWaits() const { return !WaitingRecords.empty(); }
  bool DataLogWaits(const std::string& path) const;
  // At the program's end: what waits for the writer is written by `deadline`, then each record
  // that waits for its file's walk (FinishWalkedAppend: its walk goes on, not begun again). What
  // cannot be written by then, and any failure, goes to `tell`, one line naming the records (the
  // one under way when the deadline came, given up with the writer's thread, has its own line), as
  // do the frames not logged that nobody was told of yet. Returns how many records, rows and
  // frames' exports were not written. It returns by the deadline, whatever the disk does.
  int FinishWaitingRecords(std::chrono::steady_clock::time_point deadline,
                           const std::function<void(const std::string&)>& tell);
  int LogResults();
  int LogExport(int frame);
  void LogStatisticsResults();
  // Frames left in a frame-counted run (the status bar's count-down: TCaptureLinks asks here).
  int NumberFramesLeft() const { return NumberFrames; }

  // ---- Exports -------------------------------------------------------------------------------
  // Exports the frame range of the export settings in every selected type. With a progress
  // window an existing file is replaced only after the overwrite question; without one only
  // when `replace`.
  void Export(TExportProgress* progress, bool replace);
  // `path` with the type's extension (a path already ending in it in other letter cases keeps
  // its own spelling), and when `several` the index as six digits on the name.
  static std::string MakeFileName(const std::string& path, int type, int index, bool several);
  // Writers: 0, kExportNoData or a Windows error code.
  int ExportBMP(int frame, const char* path);
  int ExportASCII(int frame, const char* path, bool comma);
  int ExportCMA(int frame, const char* path) { return ExportASCII(frame, path, true); }
  int ExportSPC(int frame, const char* path) { return ExportASCII(frame, path, false); }
  int ExportCUR(int frame, const char* path);
  int ExportFROG(int frame, const char* path);
  int ExportSUM(int frame, const char* path);
  // The writer of one type bit.
  int ExportType(int type, int frame, const char* path);

 private:
  // What LogResultsMsg does with the frame.
  void LogFrame(uint64_t message, int64_t);
  void CmRunStart() { RunStop(10401); }
  void CmRunStop() { RunStop(10402); }
  // Switches a log off in the stored settings and stops the run at once.
  enum class LogKind { kData, kResults, kExport };
  void SwitchOff(LogKind log);
  void PostToClient(uint32_t message, int64_t lParam);
  int Message(const std::string& text, const std::string& caption, unsigned flags);
  // A failure of the log `log` that stops the logging: told to whoever switched that log on or
  // named its file last and whoever started the run (a controller hears it as its own status),
  // and to the person at the desktop.
  int Failure(LogKind log, const std::string& text, const std::string& caption, unsigned flags);
  // Takes as the owner of each log whoever brought the change of its switch or file name that
  // `now` holds (the logging record before it: Logging).
  void TakeLogOwners(const DRALoggingStruct& now);
  // A frame of the store with data, else null after "Frame %d contains no data.".
  TFrame<short>* ExportFrame(int frame, const char* path);
  // Writes `text` as a whole new file at `path` ("Error opening file." when it cannot be
  // made and `sayOpenError`).
  int WriteNewFile(const char* path, const std::string& text, bool sayOpenError);
  void Percent(int percent);
  // A text export of a frame of the store written to `path`.
  int ExportTextFile(int type, int frame, const char* path, bool sayOpenError);
  bool ReplayingDataLog() const;

  TConfig* Config;
  TFrameBuffer* FrameBuffer;
  TLoggingLinks* Links;
  TLoggingLinks DefaultLinks;
  DRAApertureStruct Aperture{};
  DRACameraStruct Camera{};
  DRACaptureStruct Capture{};
  DRAComputationsStruct Comp{};
  DRALoggingStruct Logging{};
  bool DataLogAppend = false;
  int32_t LogFrameNumber = 0;
  int32_t NumberFrames = 0;
  bool ResultsLogAppend = false;
  bool SpreadSheetHeader = true;
  bool SummaryDue = false;  // results rows were logged since the last statistics summary
  int32_t ExportCount = 0;
  TExportProgress* ExportPercent = nullptr;
  // Whose work the logging is (TConfig::WorkOwner, 0: the desktop's): of each log (by LogKind),
  // who last switched it on or named its file; and who started the run.
  uint64_t LogOwner[3] = {0, 0, 0};
  bool RunStarted = false;  // a start was seen since the last stop
  // The runs (TConfig::Runs, runs.h) are where a run's end is decided: the frames the logs take
  // belong to the run the capture object started last (its tail after the stop too), and whoever
  // started it is taken from its start. Each piece of a run's work with the logs (a record, row or
  // frame's export handed over, a frame not logged while its file is checked) counts there until
  // what came of it is known and told: the job or waiting record that carries it lists the run once
  // for each (`runs`).
  uint64_t RunStarter() const;
  // One more piece of the current run's work: counted, and its number returned for the carrier.
  long CountWork();
  // The carrier's pieces are done with (what came of them told): uncounted, the list emptied.
  void Settle(std::vector<long>& runs);
  static void Carry(std::vector<long>& to, std::vector<long>& from);
  // Tells the end of every run that owes nothing any more (its frames not logged for the writer's
  // bound told first). Called where a piece's outcome has been told, never between the two.
  void EndRuns();
  // A record of the data log that waits for its file's walk ahead: the file, the walk (numbered),
  // what posts its end, the frame it keeps, the frames not logged into that file meanwhile, the
  // walks ahead of it so far (kWalksAheadInARow), whom a failure of the record goes to (the log's
  // and the run's owners when its walk began) and whom the frames not logged are told to (the
  // log's and the run's owners as each came). Without a walk (nor a record) it is a file that waits
  // for one (more files than kMostWaitingRecords). `appended`: the record is appended on the walk's
  // thread (after kWalksAheadInARow walks), and what that gave.
  struct ThreadAppend {
    bool made = false;
    int code = 0;      // 0 or a Windows error code
    std::string text;  // what a failure says (DataFileSaveErrorText on that thread)
  };
  struct WaitingRecord {
    std::string file;
    long number = 0;
    std::function<void(bool)> done;
    std::unique_ptr<TFrame<short>> record;
    long long notLogged = 0;
    int walks = 0;
    uint64_t owners[2] = {0, 0};
    std::vector<uint64_t> told;
    std::shared_ptr<ThreadAppend> appended;
    std::vector<long> runs;  // the runs whose end waits for this record and these frames
    // Last: stopped and waited for before the record its thread may append goes.
    std::unique_ptr<DataFileWalk> walk;
  };
  std::vector<WaitingRecord> WaitingRecords;
  // The most walks of the data log at once (each record keeps a frame and a thread).
  static constexpr std::size_t kMostWaitingRecords = 4;
  WaitingRecord* WaitingFor(const std::string& file);
  std::size_t WalksUnderWay() const;
  // Hands the frame's record over to the writer (a copy of its capture area), appended to `file`
  // or starting it anew. `before`: the waiting record this one goes on from (its walks, frames not
  // logged and whom they are told to); `goesOn`: the file waited for its walk, and goes on now.
  // 0, or ERROR_NOT_ENOUGH_MEMORY when no copy could be made.
  // `owned`: the record is that copy of the frame already. `queued`: whether it went to the writer
  // (false when not logged for the writer's bounds).
  // `runs`: the runs the record is work of (moved to the job when it goes to the writer; left to
  // the caller to settle, once it has told what it must, when it does not).
  int QueueRecord(TFrame<short>& frame, const std::string& file, bool append, const WaitingRecord* before,
                  bool goesOn, std::vector<long>& runs, std::unique_ptr<TFrame<short>> owned = nullptr,
                  bool* queued = nullptr);
  // The writer found the job's file must be walked at length first: its record waits for that
  // walk, made on a thread of its own (after kWalksAheadInARow walks in a row its append is made
  // on the walk's thread too), or the file waits for a walk when kMostWaitingRecords run.
  void WaitForWalk(TLogJob& job);
  // The writer's word that the file no longer waits for its walk (its records are written again).
  void FileGoesOn(const std::string& file);
  // The program's end: the record appended at once, as an append that must not wait
  // (kAppendHandedOn where it would).
  int AppendNow(TFrame<short>& record, const std::string& file);

  // ---- The writer (logwriter.h) --------------------------------------------------------------
  std::unique_ptr<TLogWriter> Writer;
  // Each log's turn: a new one begins when the log is switched on or given another file. Work of
  // a turn that failed is not made any more.
  long Generation[3] = {1, 1, 1};
  // Frames the writer held for a file whose waiting record had gone when they came back (its walk
  // ended meanwhile): told with the job that ends the file's wait, which comes back behind them.
  std::vector<WaitingRecord> HeldSinceWalk;
  bool TakingReplies = false;  // LogWritten is under way (a box it shows may pump another)
  // Of each log, the code of the failed write made at once (no writer's thread) for the work last
  // handed over; 0 when it did not fail.
  int InlineCode[3] = {0, 0, 0};
  // What LogData, LogResults and LogExport do, returning only what stopped the hand-over.
  int HandOverData(int frame);
  int HandOverResults();
  int HandOverExport(int frame);
  // A job of `log` into `file` in the log's turn now, whose owners are the log's and the run's.
  std::unique_ptr<TLogJob> NewJob(LogKind log, const std::string& file);
  // Hands `job` to the writer, or counts its frame as not logged when that log's work waits
  // beyond the bounds; false then. A job of a frame handed over now (`fresh`) counts as the current
  // run's work; one that goes on from a waiting record carries that record's runs already.
  bool Queue(LogKind log, std::unique_ptr<TLogJob> job, bool fresh = true);
  // Whether the writer has as much of `log`'s work into `file` waiting as may wait, or `bytes` more
  // would pass the memory bound (the file's, or all the logs') (never without the writer's thread).
  bool BeyondBound(LogKind log, const std::string& file, std::size_t bytes) const;
  // A run's end waits for the writer: the timer that tells the disks that do not answer ticks.
  static constexpr uint32_t kSlowDiskTimer = 0x1450;
  bool SlowDiskTicks = false;
  // The runs told already that a file's disk has not answered (until their end).
  std::vector<long> SlowDiskTold;
  // Starts the timer of SlowDisk, if it does not tick yet, when work is handed to the writer.
  void WatchSlowDisk();
  // Tells the starter of each run whose end waits for work handed to a file's writer SlowDiskNews
  // ago or earlier (once a run) which file has not answered; stops the timer once the writer has
  // nothing left.
  void SlowDisk();
  // Acts on one job the writer made; at the program's end (`tell` set) a failure is told there.
  // The runs it carries are settled then, unless they go on with a waiting record.
  void Reply(TLogJob& job, const std::function<void(const std::string&)>* tell);
  void ActOn(TLogJob& job, const std::function<void(const std::string&)>* tell);
  // Frames (or rows) of a log not logged while its writer was behind, and whom they are told to
  // once that log's work no longer waits.
  struct NotWritten {
    LogKind log;
    std::string file;
    long long frames = 0;
    std::vector<uint64_t> told;
    std::vector<long> runs;  // whose frames they were: told before those runs' end
  };
  std::vector<NotWritten> NotWrittenNews;
  void CountNotWritten(LogKind log, const std::string& file, const uint64_t (&owners)[2], const std::vector<long>& runs);
  // A copy of the frame's capture area for the writer, in a copy it gave back where one of the size
  // is at hand; the copies it gave back are kept for that (a few, of a bounded size).
  std::unique_ptr<TFrame<short>> CopyForWriter(const TFrame<short>& frame);
  void KeepSpare(std::unique_ptr<TFrame<short>> copy);
  std::vector<std::unique_ptr<TFrame<short>>> SpareCopies;
  static constexpr std::size_t kMostSpareCopies = 4;
  static constexpr std::size_t kMostSpareBytes = std::size_t{64} << 20;
  // Tells the news of the logs whose work no longer waits for the writer; with `run`, also that
  // run's news whatever still waits (its end comes next).
  void TellNotWritten(long run = -1);
  static std::string NotWrittenText(const NotWritten& n, bool over);
  // A frame for the waiting record's file that is not logged: counted, shown, and its owners noted.
  void NotLogged(WaitingRecord& w);
  // Tells whom they concern how many frames were not logged into the file (nothing when none).
  void TellNotLogged(const WaitingRecord& w);
  // Files that wait for a walk: a file the log no longer appends to waits no more (its frames
  // told); with `start`, the walk of the file the log appends to starts while fewer than
  // kMostWaitingRecords run. (Started only where the frames' own work runs, a walk's end or a
  // frame, so the walk is nobody else's later work.)
  void GoOnWithWaitingFiles(bool start);
  // "N frames not logged while FILE is checked" ("was checked" when `walked`, told once nothing
  // waits for the file); for a file no walk has begun on, "waits to be checked" ("waited").
  static std::string NotLoggedText(const WaitingRecord& w, bool walked);
};
