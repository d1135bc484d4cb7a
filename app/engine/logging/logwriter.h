// The logs' writer: every write and flush the data, results and export logs make during a run,
// off the main thread, in the order the frames came within each file.
//
// The logging object (TLogging) decides on the main thread what a frame's logs write: the data
// log's record (a copy of the frame's capture area), the results log's row (its bytes), the
// export log's files (their names, a copy of the frame for the text types and of the beam view's
// picture for the bitmap). It hands each as a job to the writer and goes on at once: no window and
// no controller waits for a log's disk (a file started anew flushes it twice, which a busy journal,
// a USB stick or a network share may take seconds over).
//
// Each log file has a queue of its own (a lane: the log and the file's name as the log names it;
// a log switched to another file begins another lane). A lane's jobs are made one after the other
// by one thread at a time, in the order they were queued; lanes with work are taken by the
// writer's threads (started as lanes need them, at most kMostThreads, parked while there is
// nothing to do), so that a flush that never returns (a network share that hangs) holds only its
// own file's jobs and the runs that handed them over: the other files are written meanwhile. Each
// job made goes back, with what came of it, to the main thread (`done` is called on a writer's
// thread; the program posts CC_LOG_WRITTEN there), which takes them (TakeDone) and acts on them: a
// failure switches its log off and is told to whoever the log and the run are, as a failed write
// always was.
//
// Without a thread (tools and tests that drive the logging object alone, or a system that gives
// none) each job is made where it is queued, and is done when Queue returns.
//
// The writer keeps the order of each log's files: a job that finds its data file must be walked
// at length first (kWalkElsewhere, where the host walks data files on threads of their own) hands
// its record back to be walked for, and the data log's later jobs for that file are held (given
// back unwritten: their frames are not logged while the file is checked, as before) until the
// main thread's job for the file after its walk, or one that starts the file anew, says it goes
// on (`goesOn`). After a failure, the later jobs of that log's same turn (its generation: the log
// switched on, or given another file, begins another) are not made: the log is being switched
// off, and its file stays as the failure left it.
//
// Each job carries the runs whose end waits for what comes of it (`runs`, counted by TLogging): a
// run's end is told once its own jobs have come back and been acted on, whatever else waits.
// `Waited` names the jobs handed over a while ago and still not made (a disk that does not answer).
//
// The program's end (Finish) bounds the writer by the close's deadline. A job still under way then
// (a flush the disk never returns from: a hung share, a stick pulled out) is given up: its thread
// is left to itself, never joined, keeping only what is its own (the shared state below), and the
// job is given back as not written (`underWay`), one for each file given up. What it had begun
// stays as the file layer leaves a write cut short: the old file whole, its temporary removed by
// the next write in that folder.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/engine/frames/framebuf.h"
#include "app/engine/logging/logging.h"
#include "platform/base/thread.h"
#include "platform/gdi/bitmap8.h"

class IHeaderCodec;

struct TLogJob {
  enum class Log { kData = 0, kResults = 1, kExport = 2 };
  enum class Outcome {
    kWaiting,        // not made yet
    kWritten,        // made
    kFailed,         // failed: `code` (a Windows error code) and `failure` (what it says)
    kWalkElsewhere,  // data: the file must be walked at length first; `frame` is given back
    kHeld,           // data: its file waits for its walk (an earlier job found it must): not written
    kDropped,        // an earlier job of the same log and generation failed: not written
    kNotWritten,     // the writer was stopped before it came to it (the program's end)
  };
  static constexpr int kLogs = 3;
  Log log = Log::kData;
  long generation = 0;  // the log's turn when it was queued (TLogging counts them)
  std::string file;     // the log's file (the export log: its name setting)
  bool append = false;  // the data and results logs: add to the file; false: start it anew
  uint64_t owners[2] = {0, 0};  // whose the log and the run were when it was queued
  std::size_t bytes = 0;        // the memory it keeps (its frame, picture and text)

  // The frame written (the data log's record; the export log's text types): `frame`, a copy of
  // the frame's capture area the job owns, or where the job is made at once (no writer's thread)
  // the frame of the store itself.
  TFrame<short>* record = nullptr;
  std::unique_ptr<TFrame<short>> frame;
  // The data log: how many records the append may walk where it is made (-1: any).
  long long mostRecordsWalked = -1;
  // The data log: the file's walk has ended, or the log starts the file anew: held no more.
  bool goesOn = false;
  // The data log's record that waited for its file's walk: how it stood then (TLogging's
  // waiting record), so that a further walk, and the news of the frames not logged, go on from it.
  struct Walked {
    long long notLogged = 0;
    int walks = 0;
    std::vector<uint64_t> told;
  };
  std::optional<Walked> walked;

  // The results log: the bytes (a row, or the statistics summary).
  std::string text;
  bool summary = false;

  // The export log: each file's type and name in export order; what the text types need; the beam
  // view's picture for the bitmap type (an owning copy).
  std::vector<std::pair<int, std::string>> exports;
  TExportInputs inputs;
  dra::gdi::Bitmap8 picture;

  // What came of it.
  Outcome outcome = Outcome::kWaiting;
  int code = 0;
  std::string failure;
  std::string failedFile;     // the file it failed on (an export log's, one of its names)
  bool failedToOpen = false;  // the export log: a file that says "Error opening file." could not be made
  // kNotWritten: it was under way when the program had to end, and was given up (Finish).
  bool underWay = false;

  // The runs (TLogging's numbers, one entry for each piece of their work this job carries: the
  // record, row or frame's files, and frames not logged while its file was checked) whose end
  // waits until what came of it has been acted on and told. Touched on the main thread only.
  std::vector<long> runs;
  // When it was handed to the writer's thread (Waited).
  std::chrono::steady_clock::time_point since{};
};

class TLogWriter {
 public:
  // The most threads the writer makes: files beyond wait for one of them to be free.
  static constexpr std::size_t kMostThreads = 8;

  explicit TLogWriter(const IHeaderCodec& codec);
  // Stops the threads: what waits is not written (Finish first). A job under way is waited for a
  // few seconds at most, then given up as Finish gives it up (said on standard error).
  ~TLogWriter();
  TLogWriter(const TLogWriter&) = delete;
  TLogWriter& operator=(const TLogWriter&) = delete;

  // Starts the writer's first thread (the others as files need them); false when it was started
  // already or the system gives none (the jobs are then made where they are queued). `done` is
  // called on a writer's thread once a job is made while none made before waits to be taken
  // (TakeDone).
  bool Start(std::function<void()> done);
  bool Threaded() const { return threaded_; }

  // Queues `job` behind the others of its file (its log and `file`). Without a thread it is made
  // at once and is done on return.
  void Queue(std::unique_ptr<TLogJob> job);
  // The jobs made since the last call: each file's in the order they were queued.
  std::vector<std::unique_ptr<TLogJob>> TakeDone();
  // Jobs of `log` (into `file`) queued and not made yet, and the memory the jobs not made keep (all
  // of them; those into `file` of `log`).
  std::size_t Waiting(TLogJob::Log log) const;
  std::size_t Waiting(TLogJob::Log log, const std::string& file) const;
  std::size_t WaitingBytes() const;
  std::size_t WaitingBytes(TLogJob::Log log, const std::string& file) const;
  // Calls `each` (under the writer's lock: it only reads the job) for every job handed over at
  // `before` or earlier and not made yet, the one under way in its file first.
  void Waited(std::chrono::steady_clock::time_point before, const std::function<void(const TLogJob&)>& each) const;
  // Nothing queued, under way or made and not taken yet.
  bool Idle() const;

  // The program's end: waits until every job queued is made or `deadline` has come, then stops
  // the threads. A job that waits for its file's turn gives that up (its file as it was); one still
  // under way a moment after the deadline is given up with its thread (see above). The jobs not
  // made are given back as kNotWritten (TakeDone), each one given up with `underWay`.
  void Finish(std::chrono::steady_clock::time_point deadline);
  // Whether a job was given up with its thread at the program's end (or by the destructor).
  bool LeftUnderWay() const { return left_; }
  // Joins the threads given up that have ended, waiting `waitMs` at most in all for the others;
  // returns how many still run. (Also at the process's exit, for half a second at most, so that
  // what they touched is theirs no more when the program's own objects go.)
  static int JoinLeftThreads(uint32_t waitMs);

 private:
  class Thread;
  struct State;
  struct Lane;
  // Makes one job where it is called (a writer's thread, or the caller without one). `stopped`
  // is asked while an append waits for its file's turn and between a job's steps.
  static void Make(State& state, TLogJob& job, const std::function<bool()>& stopped);
  static void Run(State& state);
  // Starts one more thread (while fewer than kMostThreads run).
  bool StartThread();
  // Asks the threads to end and waits `waitMs` at most in all for them; gives up those still under
  // way after that. Then gives back what was not made.
  void Stop(uint32_t waitMs);

  std::shared_ptr<State> state_;
  std::vector<std::unique_ptr<Thread>> threads_;
  bool threaded_ = false;
  bool left_ = false;
  std::vector<std::string> leftFiles_;  // the files whose job was given up
};
