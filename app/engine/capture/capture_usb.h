// The USB camera's extras as the capture modes use them (black level, measured rate).
#pragma once

#include "app/engine/capture/capture.h"
#include "app/engine/settings/range.h"
#include "app/engine/acquire/usbcamera.h"

class TUSBCaptureDevice : public TCaptureDeviceLink {
 public:
  explicit TUSBCaptureDevice(TUSBCamera* camera) : Camera(camera) {}
  void SetBlackLevel(int level) override {
    if (Camera) Camera->SetBlackLevel(level);
  }
  void BlackLevelRange(int& minimum, int& maximum) override {
    minimum = CaptureRange.CameraBlackLevel.MIN;
    maximum = CaptureRange.CameraBlackLevel.MAX;
  }
  double GetCameraRate() override { return Camera ? Camera->GetCameraRate() : 0; }

 private:
  TUSBCamera* Camera;
};
