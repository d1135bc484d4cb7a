// Runs: where every run's end is decided.
//
// A run (counted, timed, block, replay, statistics, a live run, Veltrim, gain) is one entry here
// from the start that makes it to its end: numbered at its start (Start), with whoever started it
// taken from that start (TConfig::WorkOwner there: a controller, 0 the desktop), never from a
// later announcement. The capture object starts runs and asks their ends; the logging object
// counts the run's work with the logs (a record, row or frame's export handed over, a frame not
// logged meanwhile) and settles each piece once what came of it has been told; the remote channel
// hears the end notice as the work of the run's starter.
//
// A run's end (End) is told to its starter once
//   - its last frame has passed the frame's tail: the end is posted behind that frame's notices
//     (CC_RUN_TAIL to this object's own handle), so the logs have taken the frame (handed it to the
//     writer or told it as not logged) before the end is looked at; and
//   - every piece of its work with the logs is settled (written, refused or dropped, and told).
// The logs' news of frames not logged for the run (SetNews) comes before the end, a failure before
// that (it is told where the failed piece is settled). Every kind of run ends through End; nothing
// ends on the side. GUI thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "platform/base/handler.h"

class TConfig;

// Posted to the run book's own handle behind a run's last frame (lParam: the run): the frame's
// tail has passed.
inline constexpr uint32_t CC_RUN_TAIL = 0x1408;

class TRuns : public dra::EventHandler {
 public:
  DRA_RESPONSE_TABLE_DECL;

  explicit TRuns(TConfig* config);
  TRuns(const TRuns&) = delete;
  TRuns& operator=(const TRuns&) = delete;

  // A run starts: its number, and whoever started it (0: the desktop). The capture object's.
  long Start(uint64_t starter);
  // A start the logs see where no capture object numbers runs (a program or test without one):
  // the same, but only while no capture object has started any (a start it announced again, or one
  // it refused, is no new run).
  long StartWithoutCapture(uint64_t starter);
  // The run started last (0 before any).
  long Latest() const { return LastRun; }
  // The run whose frames the logs take now (the last one started when the logs saw a start; its
  // tail after the stop included).
  long Logs() const { return LogsRun; }
  void TakeFrames(long run) { LogsRun = run; }
  // Whoever started `run` (0: the desktop, or a run no longer known).
  uint64_t Starter(long run) const;
  // Whether `run`'s end has been asked and waits for its work with the logs.
  bool EndWaitsForLogs(long run) const;

  // One more piece of the logs' run's work: counted, and its number returned for the carrier
  // (a job, a waiting record) to list.
  long CountWork();
  // The carrier's pieces are done with (what came of them told): uncounted, the list emptied.
  void Settle(std::vector<long>& runs);
  static void Carry(std::vector<long>& to, std::vector<long>& from);

  // The run's end is asked (its last frame made, or in the frame's tail now): `message` (0 for
  // none) is posted to the MDI client as the work of the run's starter once the frame's tail has
  // passed and the run's work is settled. `asWorkNow`: marked as the work running now instead (a
  // run that ends in the handler that started it, under its origin, its frames' tails passed in its
  // own pumps: Veltrim, gain), and told at once when the run owes the logs nothing.
  void End(long run, uint32_t message, bool asWorkNow = false);
  // Runs `then` once nothing of `run`'s is with the logs (at once when nothing is), its news told
  // first. What the frames' tail still owes is End's, not this.
  void AfterWritten(long run, std::function<void()> then);
  // Tells the ends of the runs that owe nothing any more. Called where a piece's outcome has been
  // told, never between the two.
  void EndRuns();
  // What is told of a run just before its end (the logs' frames not logged for it).
  void SetNews(const void* owner, std::function<void(long)> news);
  // The program's end: no run's end is told any more.
  void Finish();
  bool Finished() const { return Over; }
  // Runs known now (tests: nothing is kept past its end).
  std::size_t Known() const { return Book.size(); }

 private:
  int64_t RunTail(uint64_t, int64_t run);
  struct Run {
    long id = 0;
    uint64_t starter = 0;
    int pending = 0;  // pieces of work with the logs not settled
    int tails = 0;    // ends posted behind a frame's tail and not arrived yet
    std::vector<std::function<void()>> ends;
  };
  Run* Find(long run);
  Run& Entry(long run);

  TConfig* Config;
  std::vector<Run> Book;
  long LastRun = 0;
  long LogsRun = 0;
  bool CaptureStarts = false;  // a capture object has started a run
  bool Over = false;
  std::function<void(long)> News;
  const void* NewsOwner = nullptr;
};
