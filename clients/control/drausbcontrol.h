// TDrausbControl: the client component that links a program to one running DRA-USB over the
// client protocol (clients/protocol). It lists the running instances in the instance table,
// claims one, subscribes its own window, sends the instance its commands and copy-data
// requests and, on every frame-ready notice, copies the frame record into its properties and
// six arrays and raises OnNewFrame.
//
// Everything runs on the thread that created the component (its window is an event handler
// of that thread's queue). Replies the server owes a command (the load result, the energy)
// arrive at the component's window while the command's send waits, and are handled there.
// With isLabVIEW the events are raised from 1 ms one-shot timers on the message loop instead
// of inside the server's send; while a deferred frame event is pending, further frame
// notices are dropped unread.
//
// A server that dies, hangs (a send is bounded) or writes a damaged record is reported
// through OnProblem / LastProblem; the component stays usable and Open reconnects.
#pragma once

#include <array>
#include <bit>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

#include "clients/protocol/clientproto.h"
#include "platform/base/handler.h"
#include "platform/base/variant.h"
#include "platform/ipc/named.h"

namespace dra::clients {

// The 51 results the component exposes, in record order (the record's first result, the
// frame total, is skipped: index k is the record's (k+2)-th double).
inline constexpr int kResultCount = 51;
inline constexpr std::array<const char*, kResultCount> kResultNames = {
    "QuantFrameTotal",        "QuantApertureFrac",      "QuantPeak",
    "QuantValley",            "QuantPeakLocX",          "QuantPeakLocY",
    "QuantCentroidX",         "QuantCentroidY",         "QuantRadius",
    "QuantBeamWidthX",        "QuantBeamWidthY",        "QuantDiameter",
    "EllipRotation",          "EllipRoundness",         "GaussWholeCentroidX",
    "GaussWholeCentroidY",    "GaussWholeWidthX",       "GaussWholeWidthY",
    "GaussWholeHeight",       "GaussWholeDeviation",    "GaussWholeCorrelation",
    "GaussMajorCentroid",     "GaussMajorWidth",        "GaussMajorHeight",
    "GaussMajorDeviation",    "GaussMajorCorrelation",  "GaussMinorCentroid",
    "GaussMinorWidth",        "GaussMinorHeight",       "GaussMinorDeviation",
    "GaussMinorCorrelation",  "TophatWholeMean",        "TophatWholeStdDev",
    "TophatWholeSDMean",      "TophatWholeMin",         "TophatWholeMax",
    "TophatMajorMean",        "TophatMajorStdDev",      "TophatMajorSDMean",
    "TophatMajorMin",         "TophatMajorMax",         "TophatMinorMean",
    "TophatMinorStdDev",      "TophatMinorSDMean",      "TophatMinorMin",
    "TophatMinorMax",         "TophatFactor",           "TophatEffectiveArea",
    "TophatEffectiveDiameter", "DivergenceX",           "DivergenceY"};
// Index of a result by its property name; -1 when there is none.
int ResultIndex(std::string_view name);

// The record's pixels (row after row, signed 16-bit little-endian) as FrameData holds them:
// column after column (out[r + h * c]), each divided by 2 to the power `fraction` (0..31). One
// pass in tiles of eight rows, so the reads stream along the rows and every write fills
// whole lines of the output; the scale is a power of two, so the products are exact.
void ConvertPixels(const std::uint8_t* pixels, int w, int h, int fraction, double* out);

// The instances of the instance table whose windows live (bit n for slot n), and those of them
// a client holds (InUse). With no table, a server window found by its class counts as one free
// instance (slot bit 0).
struct InstanceCount {
  std::uint32_t running = 0;
  std::uint32_t held = 0;
  int Running() const { return std::popcount(running); }
  int Free() const { return std::popcount(running & ~held); }
};
InstanceCount CountInstances();
// Why a client that asked for an instance (any: index 0, or slot `index`) has none yet, as the
// end of a sentence: none runs, or every one that runs is held by another client.
std::string WaitingReason(const InstanceCount& count, int index = 0);

// Bits of OperationError.
inline constexpr int kErrorStart = 1;
inline constexpr int kErrorVeltrim = 2;  // Veltrim or AutoExposure refused
inline constexpr int kErrorLoadConfig = 4;
inline constexpr int kErrorEnergy = 8;  // EnergyOfBeam refused (a Veltrim or gain run is on)

class TDrausbControl : public dra::EventHandler {
 public:
  static constexpr std::uint32_t kTimerNewFrame = 2;
  static constexpr std::uint32_t kTimerOperationComplete = 3;

  // `parented` picks the placeholders of the parented constructor (Statistics [0..51, 0..3]
  // and Bitmap as 32-bit integers before the first frame).
  explicit TDrausbControl(bool parented = false);
  ~TDrausbControl() override;  // does not give the slot back: owners call Close first
  TDrausbControl(const TDrausbControl&) = delete;
  TDrausbControl& operator=(const TDrausbControl&) = delete;

  // ---- Operations (0 subscribed; 1 the message cannot be registered; -1 no instance, no
  // free slot, a bad or taken index, a table that cannot be mapped, or no answer) ----
  int Open();
  int OpenIndex(int index);
  void Close();
  void GetAppInfo(dra::Variant* value);
  int Start();
  int Stop();
  int Veltrim();
  int AutoExposure();
  void ResetStatistics();
  int LoadConfig(std::string_view fileName);
  void SetEnergyOfBeam(double value);
  double GetEnergyOfBeam();
  void GetFrameData(dra::Variant* value);
  void GetFrameBitmap(dra::Variant* value);
  void GetResults(dra::Variant* value);
  void GetStatistics(dra::Variant* value);
  void GetPassFail(dra::Variant* value);

  // ---- Events ----
  std::function<void(TDrausbControl&)> OnNewFrame;
  std::function<void(int flag)> OnOperationComplete;
  // A problem with the server (gone, not answering, a damaged record), as a sentence.
  std::function<void(const std::string&)> OnProblem;

  // ---- Properties ----
  bool isLabVIEW = false;
  int OperationComplete = 0;  // OR of completion flags since the owner last wrote it
  int OperationError = 0;     // kError* bits; never cleared by the component
  bool NewFrame = false;
  bool HoldNewFrame = false;
  bool Running() const { return running_; }
  int FrameWidth() const { return header_.Width; }
  int FrameHeight() const { return header_.Height; }
  double PixelHScale() const { return header_.PixelHScale; }
  double PixelVScale() const { return header_.PixelVScale; }
  const dra::client::DRASystemTime& FrameTime() const { return time_; }
  int FrameNumber() const { return frameNumber_; }
  double CursorX() const { return header_.CursorX; }
  double CursorY() const { return header_.CursorY; }
  double CursorZ() const { return header_.CursorZ; }
  double CrosshairX() const { return header_.CrosshairX; }
  double CrosshairY() const { return header_.CrosshairY; }
  double CrosshairZ() const { return header_.CrosshairZ; }
  double CursorDelta() const { return header_.CursorDelta; }
  int PassFailFlag() const { return passFailFlag_; }
  // Result k (0..50) of the last frame, in the order of kResultNames.
  double Result(int k) const { return k >= 0 && k < kResultCount ? results_[static_cast<std::size_t>(k)] : 0.0; }
  double QuantFrameTotal() const { return results_[0]; }  // the record's aperture total
  double QuantPeakLocX() const { return results_[4]; }
  double QuantPeakLocY() const { return results_[5]; }
  double QuantCentroidX() const { return results_[6]; }
  double QuantCentroidY() const { return results_[7]; }

  // ---- State, for owners and tests ----
  int Slot() const { return slot_; }
  dra::Handle Server() const { return server_; }
  const std::string& RecordName() const { return recordName_; }
  const std::string& LastProblem() const { return lastProblem_; }
  // Whether the claimed instance still runs (its table entry still names the server window).
  bool ServerAlive() const;
  // Whether the claim on that instance still stands (its InUse bit is set): DRA-USB drops a
  // client that does not answer a notice in time (a hung client, or one slowed down by a
  // loaded machine) and frees the bit, and the client then gets no more frames until it opens
  // again. True when no slot is claimed (a server found without the instance table).
  bool ClaimHeld() const;
  // Bounds of a send to the server, in ms (< 0: no limit); Veltrim runs the whole calibration
  // inside its send and has its own bound.
  void SetSendTimeout(int ms) { sendTimeoutMs_ = ms; }
  void SetVeltrimTimeout(int ms) { veltrimTimeoutMs_ = ms; }

  std::int64_t WindowProc(const dra::Msg& m) override;

 private:
  std::int64_t Send(std::uint32_t message, std::uint64_t wParam, std::int64_t lParam, int timeoutMs,
                    bool* answered);
  int Command(std::uint32_t cc, int timeoutMs);
  int Subscribe();
  void ReadFrame(std::uint64_t kind);
  void Problem(std::string text);
  void ResetPlaceholders(bool parented);
  void NameRecord(int slot);

  std::uint32_t message_ = 0;
  dra::Handle server_ = 0;
  int slot_ = 0;
  std::string recordName_;
  dra::ipc::MappedView recordView_;  // the record's mapping, kept from frame to frame
  bool running_ = false;
  dra::client::DRAFrameRecordHeader header_{};
  dra::client::DRASystemTime time_{};
  int frameNumber_ = 0;
  int passFailFlag_ = 0;
  std::array<double, kResultCount> results_{};
  int loadReply_ = 0;
  double energyReply_ = 0;
  bool newFramePending_ = false;
  bool completePending_ = false;
  int sendTimeoutMs_ = 30'000;
  int veltrimTimeoutMs_ = 600'000;
  std::string lastProblem_;

  std::recursive_mutex arrayLock_;
  dra::Variant appInfo_, frameData_, bitmap_, resultsArray_, statistics_, passFail_;
};

}  // namespace dra::clients
