#include "app/engine/compute/compute.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "app/engine/settings/notices.h"
#include "platform/base/workers.h"

using namespace dra::compute;

namespace {
constexpr unsigned kWarningIcon = 0x30;
}

DRA_RESPONSE_TABLE(TComputations, dra::EventHandler,
                   dra::OnMessage<&TComputations::CcUpdateConfig>(CC_UPDATE_APERTURE),
                   dra::OnMessage<&TComputations::CcUpdateConfig>(CC_UPDATE_CAMERA),
                   dra::OnMessage<&TComputations::CcUpdateConfig>(CC_UPDATE_COMPUTATIONS),
                   dra::OnMessage<&TComputations::CcUpdateConfig>(CC_UPDATE_DISPLAY),
                   dra::OnMessage<&TComputations::CcUpdateConfig>(CC_UPDATE_PASSFAIL))

TComputations::TComputations(TComputationsHost* host)
    : Config(host),
      Accumulator(Statistics, [this](bool overflow) {
        Config->HalvickMessageBox("Resetting Statistics to zero.",
                                  overflow ? "Statistics Overflow" : "Statistics Underflow", 48);
      }) {
  Comp = Config->GetComputations();
  try {
    Histogram = std::make_unique<DRAHistStruct>();
    std::memset(Histogram.get(), 0, sizeof(DRAHistStruct));
    Histogram->BarMax = 0;
    Work = std::make_unique<ComputeWork>();
    Work->workers = &dra::WorkerPool::Shared();
    enabled = true;
  } catch (const std::bad_alloc&) {
    Config->OwnerlessMessageBox("Not enough memory for Computations buffers.  Computations will be disabled.",
                                "Insufficient Memory", kWarningIcon);
    Work.reset();
  }
  Results = {};
  ResetStatistics();
  AutoAperture = {};
}

TComputations::~TComputations() = default;

void TComputations::ResetStatistics() {
  static const DRAStatisticsStruct kEmpty{};
  const bool held = std::memcmp(&Statistics, &kEmpty, sizeof Statistics) != 0;
  Accumulator.Reset();
  // The statistics shown change: the next notice posts them again. Statistics that hold
  // nothing (switched off, or reset already) change nothing: the results stand.
  if (held) lastInputs.reset();
}

bool TComputations::InputsOf(int frameNumber, Inputs& in) {
  FrameView view;
  if (!Config->GetComputeFrame(frameNumber, view, in.header) || !view.pixels || view.width <= 0 || view.height <= 0 ||
      view.stride < view.width)
    return false;
  TakeInputs(frameNumber, view, in);
  return true;
}

void TComputations::TakeInputs(int frameNumber, const FrameView& view, Inputs& in) {
  in.frame = frameNumber;
  in.pixels = view.pixels;
  // FNV-1a over the area's rows, 8 bytes at a time.
  uint64_t h = 1469598103934665603ull;
  const std::size_t rowBytes = static_cast<std::size_t>(view.width) * sizeof(int16_t);
  for (int y = 0; y < view.height; ++y) {
    const unsigned char* row = reinterpret_cast<const unsigned char*>(view.Row(y));
    std::size_t i = 0;
    for (; i + 8 <= rowBytes; i += 8) {
      uint64_t word;
      std::memcpy(&word, row + i, 8);
      h = (h ^ word) * 1099511628211ull;
    }
    for (; i < rowBytes; ++i) h = (h ^ row[i]) * 1099511628211ull;
  }
  in.digest = h;
  in.comp = Comp;
  in.aperture = Config->GetAperture();
  // The ring's size (NumberFrames, FrameBufferSize, FramesNotSize) is the frame store's: a ring
  // made larger or smaller around the frame leaves its results standing (a frame that leaves the
  // ring changes what is shown, and so the frame number or its pixels).
  in.camera = Config->GetCamera();
  in.camera.NumberFrames = 0;
  in.camera.FrameBufferSize = 0;
  in.camera.FramesNotSize = false;
  in.passFail = Config->GetPassFail();
}

bool TComputations::ResultsStand(int frameNumber) {
  if (Config->GetAutoCal()) return false;
  if (busy && !pending.empty()) {
    // The request waiting last is the one whose results are in force once the queue is at rest.
    // A shown frame waiting last takes what it holds when its turn comes.
    if (pending.back() == std::make_pair(frameNumber, false)) return true;
    // Frames of a run waiting: the frame shown after them waits behind them.
    if (std::any_of(pending.begin(), pending.end(), [](const auto& p) { return p.second; })) return false;
  }
  // While a frame is computed (the fit pumps), what it was taken from; else what the results in
  // force were made from.
  const std::optional<Inputs>& made = busy ? working : lastInputs;
  if (!made) return false;
  Inputs now;
  if (!InputsOf(frameNumber, now)) return false;
  const Inputs& was = *made;
  const bool same = now.frame == was.frame && now.pixels == was.pixels && now.digest == was.digest &&
                    std::memcmp(&now.header, &was.header, sizeof now.header) == 0 &&
                    std::memcmp(&now.comp, &was.comp, sizeof now.comp) == 0 &&
                    std::memcmp(&now.aperture, &was.aperture, sizeof now.aperture) == 0 &&
                    std::memcmp(&now.camera, &was.camera, sizeof now.camera) == 0 &&
                    std::memcmp(&now.passFail, &was.passFail, sizeof now.passFail) == 0;
  // The frame in progress is shown again, as it is: the frames shown since (and refits asked
  // for them) no longer wait, so that its results stay in force.
  if (same) pending.clear();
  return same;
}

void TComputations::SetWorkers(dra::WorkerPool* workers) {
  if (Work) Work->workers = workers;
}

void TComputations::Post(long stage) { Config->PostToClient(CC_RESULTS, stage); }

void TComputations::Stage(long stage, bool test) {
  if (test) Config->PassFailProc(stage);
  Post(stage);
}

void TComputations::Compute(int frameNumber, bool running) {
  shownFrame = frameNumber;
  if (!enabled) return;
  if (busy) {
    // A request made while a frame is in progress (from a message dispatched by the fit):
    // run it once the frame is complete. A frame shown outside a run stands for every other
    // shown frame still waiting (only the last one shown is looked at), so the requests of a
    // controller stepping through frames faster than they are fitted never pile up.
    if (!running)
      pending.erase(std::remove_if(pending.begin(), pending.end(), [](const auto& p) { return !p.second; }),
                    pending.end());
    if (pending.empty() || pending.back() != std::make_pair(frameNumber, running))
      pending.emplace_back(frameNumber, running);
    return;
  }
  busy = true;
  DoCompute(frameNumber, running);
  while (!pending.empty()) {
    const auto next = pending.front();
    pending.pop_front();
    DoCompute(next.first, next.second);
  }
  busy = false;
}

bool TComputations::Refresh(int frameNumber) {
  shownFrame = frameNumber;
  if (!enabled || ResultsStand(frameNumber)) return false;
  Compute(frameNumber, false);
  return true;
}

void TComputations::DoCompute(int frameNumber, bool running) {
  lastInputs.reset();
  working.reset();
  wasRunning = running;
  Results = {};
  Results.FrameNumber = frameNumber;
  if (Config->IsClosing()) {
    wasRunning = false;
    return;
  }
  FrameView view;
  DRAHeader header{};
  if (!Config->GetComputeFrame(frameNumber, view, header) || !view.pixels || view.width <= 0 || view.height <= 0 ||
      view.stride < view.width) {
    wasRunning = false;
    Post(RESULTS_DONE);
    return;
  }
  ++framesComputed[running ? 1 : 0];
  // What results made outside a run are made from, taken before a pump may change it.
  if (!running && !Config->GetAutoCal()) {
    working.emplace();
    working->header = header;
    TakeInputs(frameNumber, view, *working);
  }
  const DRAComputationsStruct comp = Comp;  // the settings this frame started with
  const DRAApertureStruct aperture = Config->GetAperture();
  ComputeWork& work = *Work;

  // Aperture run list, with the automatic aperture when asked.
  ApertureRuns(aperture, view.width, view.height, work.runs, work.shape);
  if (aperture.AutoAperture) AutoAperture = AutoApertureOf(view, comp, aperture.AutoApertureMult, work, Results);

  Histograms(view, work.runs, work);
  Quant(view, comp, aperture.DrawShape != 0, work, Results);

  if (Config->GetAutoCal()) {
    doneResults = Results;
    Post(RESULTS_DONE);
    wasRunning = false;
    return;
  }
  Stage(RESULTS_QUANT, true);

  if (comp.Ellip)
    Ellip(work, Results);
  else
    Results.Ellip.Rotation = 0;
  if (Results.Quant.ApertureTotal > 0) BeamWidths(view, comp, work, Results);
  Stage(RESULTS_WIDTH, true);

  const double bx = Results.Quant.BeamWidth.x, by = Results.Quant.BeamWidth.y;  // packed: by value
  const double small = std::min(bx, by);
  const double large = std::max(bx, by);
  Results.Ellip.Roundness = small > 0 ? small / large : 0;
  Config->PassFailProc(RESULTS_ELLIP);

  if (comp.Gauss) {
    GaussFit(view, comp, work, Results, [this] { Config->PumpWaitingMessages(); });
    Stage(RESULTS_GAUSS, true);
  }
  if (comp.Tophat) {
    Tophat(view, comp, aperture, work, Results);
    Stage(RESULTS_TOPHAT, true);
  }
  if (comp.Divergence) {
    Diverg(comp, Config->GetCamera(), header.Capture.CaptureResolution, Results);
    Stage(RESULTS_DIVERGENCE, true);
  }
  if (comp.Histogram) {
    if (histFilled.first <= histFilled.last)
      std::fill(Histogram->HistArray + histFilled.first, Histogram->HistArray + histFilled.last + 1, 0);
    histFilled = HistDisp(work, view.pixelBits, view.fractionBits, comp.BucketSize, Results, *Histogram);
    Post(RESULTS_HISTOGRAM);
  }
  if (comp.Statistics) {
    if (wasRunning) Accumulator.Update(Results, comp);
    doneStatistics = Statistics;
    Post(RESULTS_STATISTICS);
  }
  doneResults = Results;
  lastInputs = std::exchange(working, std::nullopt);
  Stage(RESULTS_DONE, true);
  if (wasRunning) Config->PostToClient(CC_LOG_RESULTS, frameNumber);
  wasRunning = false;
}

int64_t TComputations::CcUpdateConfig(uint64_t message, int64_t) {
  switch (message) {
    case CC_UPDATE_COMPUTATIONS: {
      const DRAComputationsStruct next = Config->GetComputations();
      const DRAComputationsStruct& old = Comp;
      if (old.Statistics && next.Statistics) {
        if ((!old.Ellip && next.Ellip) || (!old.Gauss && next.Gauss) || (!old.Tophat && next.Tophat) ||
            (!old.Divergence && next.Divergence))
          ResetStatistics();
      }
      if (!next.Statistics) ResetStatistics();
      Comp = next;
      [[fallthrough]];
    }
    case CC_UPDATE_APERTURE:
    case CC_UPDATE_CAMERA:
    case CC_UPDATE_PASSFAIL:  // the test runs again with its new limits
      // The frame shown last, not the one the results hold: while a frame is fitted, a frame
      // shown in the fit's pump waits behind it.
      if (!Config->GetRunning()) Refresh(shownFrame);
      break;
    case CC_UPDATE_DISPLAY:
      if (!Config->GetRunning()) {
        for (long stage : {RESULTS_WIDTH, RESULTS_GAUSS, RESULTS_TOPHAT, RESULTS_DIVERGENCE, RESULTS_HISTOGRAM,
                           RESULTS_STATISTICS, RESULTS_DONE})
          Post(stage);
      }
      break;
    default:
      break;
  }
  return 0;
}
