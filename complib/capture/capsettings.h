// The capture component's three settings records: camera, camera specials and capture.
//
// Fields the component does not interpret travel to the driver component unchanged; they keep
// neutral names (Mode, Driver...). The defaults are the records the component applies when it
// is loaded.
#pragma once

#include <cstdint>

namespace complib::capture {

struct CameraStruct {
  uint8_t Description[552] = {};
  int VerticalStep = 0;  // alignment of the vertical start when rows are not top-down
  uint8_t Values[8] = {};
  uint8_t Flag = 1;
  int SyncSource = 0;  // 0 = genlock; the pyroelectric camera uses 1
  int PixelBits = 8;   // negative for the pyroelectric camera
  double PixelHScale = 1.0;
  double PixelVScale = 1.0;
  int Value = 0;
  double Gamma = 1.0;
  bool TopDown = false;  // the first captured row is frame row 0
};

struct CameraSpecialStruct {
  bool SyncPolarity = false;
  bool ERCPolarity = false;
  int TransferMode = 1;  // 1 lets AutoResolution choose half resolution
  int ScanMode = 0;
  bool Shutter = false;
  char ShutterLabels[8][16] = {};
  bool Integration = false;
  bool IntegrationPolarity = false;
  int PLL[7] = {776, 3, 6, 0, 1909, 1489, 1024};
  int HorizontalStart = 116;
  int HorizontalSize = 632;
  int VerticalStart = 32;
  int VerticalSize = 480;
};

struct IntPoint {
  int x = 0, y = 0;
};

struct CaptureStruct {
  int Mode0 = 0;  // the capture record's first mode field
  int Mode1 = 1;  // its second mode field
  uint8_t DriverValues[266] = {1, 0, 0, 0};  // an int 1 first
  int DriverValue0 = 1;
  int DriverValue1 = 0;
  int InputEnabled[4] = {1, 0, 0, 0};
  int CameraInput = 0;
  int InputField1[4] = {};  // first per-input driver field
  int CameraGain[4] = {32, 32, 32, 32};
  double CameraGainFactor[4] = {1.0, 1.0, 1.0, 1.0};
  int CameraBlackLevel[4] = {256, 256, 256, 256};
  int CaptureMethod = 0;  // 0..3; 2 and above arm the run timer
  uint8_t Switch[3] = {1, 1, 1};
  int SwitchInt0 = 1;
  int SwitchInt1 = 1;
  int InputField2[4] = {};  // second per-input driver field
  bool Average = false;
  int AverageFrames = 2;
  uint8_t DriverByte = 0;
  int DriverInt = 2;
  bool Summing = false;
  int SummingFrames = 2;
  uint8_t Switch2[2] = {0, 0};
  int Switch2Int = 0;
  int DriverValue2 = 0;
  int MaxHorizontal = 632;
  int MaxVertical = 480;
  int PreLoc[2] = {0, 2};  // the two driver values before CaptureLoc
  IntPoint CaptureLoc{116, 32};
  IntPoint CaptureSize{632, 480};
  int CaptureResolution = 0;  // 0 full size, 1 half size
  int DriverValue3 = 0;
};

}  // namespace complib::capture
