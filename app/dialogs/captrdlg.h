// The Capture dialog: capture method with interval and block length, the post-process
// source, trigger type and video trigger level, summing and averaging, gain correction,
// reference subtraction, convolution and the reference source.
//
// OK applies the fields the user changed over the capture record as it stands then, and
// applies the camera record as it stands then again (a camera change notice besides the
// capture one), so a change made meanwhile by a remote command is not undone. While open it
// follows the capture record.
#pragma once

#include <string>
#include <vector>

#include "app/dialogs/ddialog.h"
#include "app/engine/settings/records.h"

class CaptureDialog : public TTDialog {
 public:
  CaptureDialog(dra::ui::Window* parent, TConfig* config, int resId = 13000);

  // The method list: four methods, and "Post Process" when not running or already chosen.
  static std::vector<std::string> Methods(bool running, int method);
  // The video trigger levels for maximum pixel value m: m/16, m/8, m/4, m/2.
  static std::vector<std::string> VideoLevels(int maxPixel);

  void EvSelectCaptureMethod();
  void EvSelectTriggerType();
  void EvPostFile();
  void EvToolBar();
  void EvSumming();
  void EvAverage();
  void EvReferenceSubtract();
  void DisableThermivo() {}
  void EvSelectCameraInput() {}

 protected:
  void ShowInForce() override;
  void Settle() override;
  bool CanClose() override;
  void CloseWindow(int retValue) override;
  void Notify(int id, uint16_t code) override;

 private:
  DRACaptureStruct Capture{};
  struct {
    XferList method;
    XferInt interval, blockLength;
    XferCheck frameBuffer, file;
    XferText fileName;
    XferInt postStart, postNumber;
    XferList triggerType, videoLevel;
    XferCheck summing;
    XferInt summingFrames;
    XferCheck average;
    XferInt averageFrames;
    XferCheck gainCorrect, referenceSubtract;
    XferList convolution, referenceSource;
  } Xfer;
};
