// Veltrim: the automatic baseline calibration, run as a capture mode.
//
// With the beam blocked it finds the camera black level at which the darkest pixel of the
// frame (the results' Valley) just reaches a small threshold, then captures an averaged dark
// frame and installs it as calibration frame -2, which processing subtracts from later frames.
// The whole calibration runs inside the handling of one command on the GUI thread: a series
// of single-shot runs of the pipeline, with the message loop pumped while each runs and while
// the camera settles at each new black level (one exposure), so nothing waits for a step.
//
// Constants for a camera of b bits: threshold T = 2 << (b - 8), warning margin M = 32 << (b - 8)
// (shifted right by 8 - b for fewer than 8 bits), averaging of the dark frame A = 2^(15 - b), but
// 64 when 15 - b is 6 or more. A camera whose depth is not 1 to 15 bits is not calibrated.
#pragma once

#include "app/engine/capture/capture.h"
#include "platform/base/services.h"

class TAutoCalibrate : public TCapture {
 public:
  DRA_RESPONSE_TABLE_DECL;

  TAutoCalibrate(dra::Handle client, TConfig* config, TVxDCall* vxd, TFrameBuffer* frameBuffer,
                 TComputations* computations, int currentFrame, bool videoInput, TCaptureLinks* links = nullptr,
                 TCaptureDeviceLink* device = nullptr);
  ~TAutoCalibrate() override;

  // The calibration run; posts CC_VELTRIM_DONE at its end whatever happened.
  void CmAutoCalibrate() override;
  // Only the run's Stop! (the toggle 10400) has an effect: after confirmation the search is
  // aborted and the device stopped; once the calibration has ended it does nothing. Starts and
  // stops from elsewhere are ignored. While the person's question is open, a stop that asks
  // nobody at the desktop (a controller's) stops the calibration and closes the question.
  void CmRunStop(uint32_t id) override;
  static constexpr const char* kStopQuestion = "Press OK to stop Veltrim.";
  // The black-level search; false on failure or abort.
  virtual bool Calibrate();

  // The depths a calibration accepts: a camera of 1 to 15 bits (frame pixels hold 15).
  static constexpr int kMinBits = 1;
  static constexpr int kMaxBits = 15;
  static bool CalibratableBits(int bits) { return bits >= kMinBits && bits <= kMaxBits; }
  // The constants scale with the depth from those of an 8-bit camera; a camera of fewer bits
  // shifts them down. A depth outside 1..15 is taken at the nearest end.
  static int Threshold(int bits) { return ScaleFrom8Bits(2, bits); }
  static int Margin(int bits) { return ScaleFrom8Bits(32, bits); }
  static int DarkFrameAverage(int bits) {
    const int b = Clamped(bits);
    return 15 - b >= 6 ? 64 : 1 << (15 - b);
  }

  bool Aborted() const { return Abort; }
  // The stop question is on the screen.
  bool AskingToStop() const { return askingToStop; }

 private:
  static int Clamped(int bits) { return bits < kMinBits ? kMinBits : bits > kMaxBits ? kMaxBits : bits; }
  static int ScaleFrom8Bits(int value, int bits) {
    const int b = Clamped(bits);
    return b >= 8 ? value << (b - 8) : value >> (8 - b);
  }

 protected:
  DRACaptureStruct AutoCalCapture{};
  bool Abort = false;
  // The stop question is on the screen: further stop commands (a second click queued behind the
  // first) are not asked again.
  bool askingToStop = false;
  // That question while it is asked (the person's box, or a status that counts as OK).
  dra::EndableBox* openQuestion = nullptr;
  // Gives the calibration up at its next check and stops the device.
  void StopCalibration();
  // The user's settings, lent to the hub while the run holds temporary ones in their place.
  TUserSettings Saved{};
  // The calibration has ended: a stop that comes now has nothing to stop.
  bool Ended = false;
};

class TAutoCalibrateDigital : public TAutoCalibrate {
 public:
  DRA_RESPONSE_TABLE_DECL;
  using TAutoCalibrate::TAutoCalibrate;
  ~TAutoCalibrateDigital() override;
  bool Calibrate() override;

 private:
  // One single-shot run with the message loop pumped until it ends; false when aborted.
  bool TakeFrame();
  // Waits `ms` on the process clock with the message loop pumped as TakeFrame pumps it; false
  // when the calibration was stopped meanwhile (the wait then ends at once).
  bool Settle(int ms);
  // Sets level L on the device and in the calibration's capture settings, lets it settle,
  // takes a frame; returns the darkest pixel (valley) of its results.
  bool Measure(int level, int settleMs, double& valley, double& peak);
  // Whether the calibration has given up: stopped, or the program is ending (then it gives up
  // from here on).
  bool GivingUp();
};
