// Configuration hub: what the computations object asks of the hub.
#include <cstdlib>

#include "app/engine/compute/compute.h"
#include "app/engine/hub/config.h"
#include "app/engine/frames/framebuf.h"
#include "app/engine/hub/pfproc.h"
#include "platform/base/queue.h"

namespace {

// Adapts the hub to the interface the computations object calls. Each getter forwards to the
// TConfig it was built with, and the pointer is not owned.
class HubComputationsHost final : public TComputationsHost {
 public:
  explicit HubComputationsHost(TConfig* config) : Config(config) {}

  DRAComputationsStruct GetComputations() override { return Config->GetComputations(); }
  DRAApertureStruct GetAperture() override { return Config->GetAperture(); }
  DRACameraStruct GetCamera() override { return Config->GetCamera(); }
  DRAPassFailStruct GetPassFail() override { return Config->GetPassFail(); }
  bool GetRunning() override { return Config->GetRunning(); }
  bool GetAutoCal() override { return Config->GetAutoCal(); }
  bool IsClosing() override { return Config->GetClosing(); }

  // Fails when the frame is missing, has no block, no header or no row pointers. The header is
  // copied out before the Fits test, so a frame that fails that test still overwrites the caller's
  // header.
  bool GetComputeFrame(int frameNumber, dra::compute::FrameView& view, DRAHeader& header) override {
    TFrame<short>* frame = Config->GetFramePtr(frameNumber);
    if (!frame || !frame->HasBlock() || !frame->header || !frame->p) return false;
    header = *frame->header;
    const int w = header.Capture.CaptureSize.x;
    const int h = header.Capture.CaptureSize.y;
    // Only the capture area is meaningful, and it must lie inside the allocation.
    if (!frame->Fits(w, h)) return false;
    view.pixels = frame->p[0];
    // The stride is the distance between the first two row pointers, counted in shorts; for
    // example, rows 640 shorts apart give 640. A single-row frame has no second row, so Cols is
    // used instead.
    view.stride = frame->Rows > 1 ? frame->p[1] - frame->p[0] : frame->Cols;
    view.width = w;
    view.height = h;
    view.fractionBits = header.PixelBitsFraction;
    // std::abs makes the bit count positive whichever sign the header stores.
    view.pixelBits = std::abs(header.Camera.PixelBits);
    return true;
  }

  void PassFailProc(long stage) override {
    // Does nothing when the hub has no pass/fail object.
    if (TPassFail* passFail = Config->GetPassFailObj()) passFail->PassFailProc(stage);
  }
  void PostToClient(unsigned message, long lparam) override { Config->PostToClient(message, lparam); }
  // The hub's HalvickMessageBox takes C strings here, while OwnerlessMessageBox takes the
  // std::strings as they are.
  int HalvickMessageBox(const std::string& text, const std::string& caption, unsigned flags) override {
    return Config->HalvickMessageBox(text.c_str(), caption.c_str(), flags);
  }
  int OwnerlessMessageBox(const std::string& text, const std::string& caption, unsigned flags) override {
    return Config->OwnerlessMessageBox(text, caption, flags);
  }
  void PumpWaitingMessages() override { dra::MessageQueue::Current().PumpWaitingMessages(); }

 private:
  TConfig* Config;
};

}  // namespace

// Created on first use and owned by the config, so every later call returns the same host.
TComputationsHost* TConfig::GetComputationsHost() {
  if (!ComputeHost) ComputeHost = std::make_unique<HubComputationsHost>(this);
  return ComputeHost.get();
}

// With no computations object, this and the getters below give value-initialised records, and the
// histogram getter gives nullptr.
DRAResultsStruct TConfig::GetResults(bool done) {
  if (Compute) return Compute->GetResults(done);
  return DRAResultsStruct{};
}

DRAStatisticsStruct TConfig::GetStatistics() {
  if (Compute) return Compute->GetStatistics();
  return DRAStatisticsStruct{};
}

DRAHistStruct* TConfig::GetHistogram() { return Compute ? Compute->GetHistogram() : nullptr; }

DRAApertureStruct TConfig::GetAutoAperture() {
  if (Compute) return Compute->GetAutoAperture();
  return DRAApertureStruct{};
}
