// The computations driver: reduces one frame of the frame store to the beam results.
//
// Compute runs the result groups one stage at a time; after each stage it lets the pass/fail
// object test the stage (through the host) and posts CC_RESULTS with the stage in lParam to
// the MDI client, so that the views refresh. Readers that want a consistent frame use
// GetResults(true) (the last completed frame) and GetStatistics().
//
// Everything the driver needs from the rest of the program goes through TComputationsHost:
// settings copies, program state, the frame to compute, pass/fail, posting, message boxes and
// the nested message pump that the Gaussian fit runs between its steps. The configuration hub
// implements it (a test gives a double).
//
// Re-entry: the Gaussian fit pumps waiting messages, so a settings notice or a new Compute
// request may arrive while a frame is being computed. Such a request is queued and run as soon
// as the frame in progress is complete; the frame in progress keeps the settings it started
// with. Whatever the order of frames shown and notices during a fit, once the queue is at rest
// the results in force are those of the frame shown last, made with the settings in force: a
// notice computes again the frame shown last (not the one the results hold), and a request
// found standing is checked against what waits, not only against the frame in progress.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "app/engine/compute/compute_core.h"
#include "app/engine/compute/compute_stats.h"
#include "app/engine/settings/records.h"
#include "app/engine/compute/results.h"
#include "platform/base/handler.h"

// Message numbers the driver sends or handles.
inline constexpr uint32_t CC_LOG_RESULTS = 0x1421;

class TComputationsHost {
 public:
  virtual ~TComputationsHost() = default;
  virtual DRAComputationsStruct GetComputations() = 0;
  virtual DRAApertureStruct GetAperture() = 0;
  virtual DRACameraStruct GetCamera() = 0;
  // The pass/fail limits a frame's results are tested against (a host without tests: none).
  virtual DRAPassFailStruct GetPassFail() { return {}; }
  virtual bool GetRunning() = 0;
  virtual bool GetAutoCal() = 0;  // a run of the capture object executes (Veltrim, gain generation)
  virtual bool IsClosing() = 0;   // exit confirmed while running: no more work
  // The frame to compute as a view, and its header; false when the frame number is not valid
  // in the frame store.
  virtual bool GetComputeFrame(int frameNumber, dra::compute::FrameView& view, DRAHeader& header) = 0;
  // Pass/fail test of a finished stage.
  virtual void PassFailProc(long stage) = 0;
  // Posts (wParam = message, lParam) to the MDI client.
  virtual void PostToClient(unsigned message, long lparam) = 0;
  virtual int HalvickMessageBox(const std::string& text, const std::string& caption, unsigned flags) = 0;
  virtual int OwnerlessMessageBox(const std::string& text, const std::string& caption, unsigned flags) = 0;
  // Dispatches the messages waiting for the GUI thread, then returns.
  virtual void PumpWaitingMessages() = 0;
};

// An event handler: its response table sends CC_UPDATE_APERTURE, CC_UPDATE_CAMERA,
// CC_UPDATE_COMPUTATIONS, CC_UPDATE_DISPLAY and CC_UPDATE_PASSFAIL (wParam = the notice) to
// CcUpdateConfig.
class TComputations : public dra::EventHandler {
 public:
  DRA_RESPONSE_TABLE_DECL;

  explicit TComputations(TComputationsHost* host);
  ~TComputations() override;
  TComputations(const TComputations&) = delete;
  TComputations& operator=(const TComputations&) = delete;

  // Computes frame `frameNumber`; `running` when called by a capture run.
  void Compute(int frameNumber, bool running);
  // Computes frame `frameNumber` outside a run unless results made from what it holds now are
  // already in force, or in progress or waiting with nothing queued after them (the frame's
  // header and pixels, the computations, aperture and camera records): a frame shown again, or
  // a notice that changes none of it, does not fit the frame again. The frame in progress shown
  // again as it is stands for the frames shown after it, which then wait no more. True when a
  // computation was run or queued.
  bool Refresh(int frameNumber);

  // Frames computed since construction by a run (`running`) or outside one; a frame that holds
  // no data is not counted.
  uint64_t FramesComputed(bool running) const { return framesComputed[running ? 1 : 0]; }

  // Settings notices: CC_UPDATE_APERTURE, CC_UPDATE_CAMERA, CC_UPDATE_COMPUTATIONS,
  // CC_UPDATE_DISPLAY, CC_UPDATE_PASSFAIL. Returns 0.
  virtual int64_t CcUpdateConfig(uint64_t message, int64_t lParam = 0);

  DRAResultsStruct GetResults(bool done) const { return done ? doneResults : Results; }
  DRAStatisticsStruct GetStatistics() const { return doneStatistics; }
  DRAHistStruct* GetHistogram() { return Histogram.get(); }
  DRAApertureStruct GetAutoAperture() const { return AutoAperture; }
  void ResetStatistics();

  // Threads for the per-pixel passes of frames of a megapixel or more (null: the calling
  // thread only); the shared pool unless set. The results do not depend on it.
  void SetWorkers(dra::WorkerPool* workers);

  // False when the buffers could not be had: Compute then does nothing.
  bool Enabled() const { return enabled; }

 private:
  // What the results of a frame computed outside a run were made from. A settings notice that
  // changes none of it leaves the results standing: a change that posts several notices, or
  // notices behind a frame just shown, does not fit the same frame again for each.
  struct Inputs {
    int frame = 0;
    DRAHeader header{};
    const int16_t* pixels = nullptr;
    uint64_t digest = 0;  // of the capture area's pixels
    DRAComputationsStruct comp{};
    DRAApertureStruct aperture{};
    DRACameraStruct camera{};
    DRAPassFailStruct passFail{};
  };
  bool InputsOf(int frameNumber, Inputs& in);  // false when the frame holds no data
  void TakeInputs(int frameNumber, const dra::compute::FrameView& view, Inputs& in);  // all but the header
  // Results made from what frame `frameNumber` holds now are in force once the queue is at rest:
  // in force, waiting last, or in progress (then the shown frames waiting are dropped).
  bool ResultsStand(int frameNumber);

  void DoCompute(int frameNumber, bool running);
  void Stage(long stage, bool test);
  void Post(long stage);

  TComputationsHost* Config;
  std::unique_ptr<dra::compute::ComputeWork> Work;
  DRAComputationsStruct Comp{};
  DRAResultsStruct Results{};
  DRAResultsStruct doneResults{};
  DRAStatisticsStruct Statistics{};
  DRAStatisticsStruct doneStatistics{};
  DRAApertureStruct AutoAperture{};
  std::unique_ptr<DRAHistStruct> Histogram;
  dra::compute::BucketRange histFilled;  // the buckets of Histogram the last frame may have filled
  dra::compute::StatisticsAccumulator Accumulator;
  bool enabled = false;
  bool wasRunning = false;
  bool busy = false;
  std::deque<std::pair<int, bool>> pending;
  int shownFrame = 0;  // the frame asked for last, by a run or shown: what a notice computes again
  std::optional<Inputs> lastInputs;  // of the results in force, when they were made outside a run
  std::optional<Inputs> working;     // of the frame in progress, when it is computed outside a run
  uint64_t framesComputed[2] = {0, 0};
};
