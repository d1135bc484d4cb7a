// Veltrim: the automatic baseline calibration, run as a capture mode.
//
// With the beam blocked it finds the camera black level at which the darkest pixel of the
// frame (the results' Valley) just reaches a small threshold, then captures an averaged dark
// frame and installs it as calibration frame -2, which processing subtracts from later frames.
// The whole calibration runs inside the handling of one command on the GUI thread: a series
// of single-shot runs of the pipeline, with the message loop pumped while each runs.
//
// Constants for a camera of b bits: threshold T = 2 << (b - 8), warning margin M = 32 << (b - 8),
// averaging of the dark frame A = 2^(15 - b), but 64 when 15 - b is 6 or more.
#pragma once

#include "app/engine/capture/capture.h"

class TAutoCalibrate : public TCapture {
 public:
  DRA_RESPONSE_TABLE_DECL;

  TAutoCalibrate(dra::Handle client, TConfig* config, TVxDCall* vxd, TFrameBuffer* frameBuffer,
                 TComputations* computations, int currentFrame, bool videoInput, TCaptureLinks* links = nullptr,
                 TCaptureDeviceLink* device = nullptr);
  ~TAutoCalibrate() override;

  // The calibration run; posts CC_VELTRIM_DONE at its end whatever happened.
  void CmAutoCalibrate() override;
  // Only the menu's stop (10400) has an effect: after confirmation the search is aborted and
  // the device stopped. Starts and stops from elsewhere are ignored.
  void CmRunStop(uint32_t id) override;
  // The black-level search; false on failure or abort.
  virtual bool Calibrate();

  static int Threshold(int bits) { return 2 << (bits - 8); }
  static int Margin(int bits) { return 32 << (bits - 8); }
  static int DarkFrameAverage(int bits) { return 15 - bits >= 6 ? 64 : 1 << (15 - bits); }

  bool Aborted() const { return Abort; }

 protected:
  DRACaptureStruct AutoCalCapture{};
  bool Abort = false;
  // The stop question is on the screen: further stop commands (a second click queued behind the
  // first) are not asked again.
  bool askingToStop = false;
  DRACaptureStruct SavedCapture{};
  DRACameraStruct SavedCamera{};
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
  // Sets level L on the device and in the calibration's capture settings, lets it settle,
  // takes a frame; returns the darkest pixel (valley) of its results.
  bool Measure(int level, int settleMs, double& valley, double& peak);
};
