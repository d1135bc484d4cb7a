// The Camera dialog: selects the USB camera and edits its settings: frame format or a custom
// region, frame rate, the frame buffer (number of frames or its size), pixel depth, trigger
// input and strobe output, pixel scale and units, gamma and the lens flag.
//
// The camera list is the camera object's (entry 0 "Offline"); without a USB camera object
// the list holds "Offline" alone. A frame of a W x H sensor takes 2 x W x H + 2048 bytes in
// the frame store, and the buffer limits come from the physical memory (at most 2^31 - 1
// bytes counted). OK writes what the user changed over the camera record in force then (a
// controller may have changed it while the dialog was open). The camera, its format, region and
// pixel depth depend on each other: when the user changed any of them, all of them go in as the
// dialog shows them, with the selected camera's special record (its sensor), and the setter
// fits them to the camera; when the user changed none, the record in force keeps its own. The
// frame rate goes in when the user chose it or another camera, the buffer when the user edited
// it. A camera the user chose while the capture method is Post Process switches the method to
// Continuous.
//
// While open it follows the camera record (the camera group as one: while the person has changed
// none of camera, format, region and depth, they show the record in force as at opening; the
// buffer pair likewise) and the run state: a run that starts under it greys what a run forbids
// (camera, format, region, frame rate, buffer, pixel bits, trigger and strobe, as CAM refuses
// them while running), its end enables them again. An OK while running with any of those changed
// by the person is refused with a box, and they are set back to what is in force. While running the
// camera is not asked for its rates: the frame-rate captions are those it gave for the format shown
// when the dialog asked it (or, for a format not asked about, the rate the camera record holds).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "app/dialogs/ddialog.h"
#include "app/engine/settings/records.h"

class TUnits;
class TIntEdit;
class TIntSpin;

class CameraDialog : public TTDialog {
 public:
  CameraDialog(dra::ui::Window* parent, TConfig* config, TUnits* units, int resId = 12000);
  CameraDialog(dra::ui::Window* parent, TConfig* config, int resId = 12000);
  ~CameraDialog() override;

  // Bytes one frame of a W x H sensor takes in the frame store.
  static int64_t BytesPerFrame(int64_t w, int64_t h) { return 2 * w * h + 2048; }
  // The physical memory the buffer limits are counted from.
  static int64_t MemoryLimit(uint64_t physicalBytes);
  // Frames a buffer of `kilobytes` holds, and the kilobytes `frames` frames take.
  static int64_t FramesForSize(int64_t kilobytes, int64_t bytesPerFrame);
  static int64_t SizeForFrames(int64_t frames, int64_t bytesPerFrame);
  // A region edit left with value v: multiples of 8 (the offsets rounded to the nearest, the
  // sizes down), then the other value of the pair moved to keep the region on the sensor.
  // `which`: 0 offset edited, 1 size edited; max: the sensor's extent.
  static void SettleRegion(int which, int& offset, int& size, int max);
  // The list text of a camera format.
  static std::string FormatText(const LUCAM_FRAME_FORMAT& f);

  // Handlers.
  void SelectCamera(bool initial);
  void EvSelectFrameFormat();
  void UpdateROI(int id);
  void UpdateFrameRates();
  void UpdateBufferSize();
  void UpdateNumberFrames();
  void EvSelectInputTrigger();
  void EvSelectStrobeOutput();
  void DisableRunning(bool running);

  int64_t GetBytesPerFrame() const { return FrameBytes; }

 protected:
  void SetupWindow() override;
  void ShowInForce() override;
  void Settle() override;
  void FollowInForce() override;
  void FollowRun(bool running) override;
  bool CanClose() override;
  void CloseWindow(int retValue) override;
  void Notify(int id, uint16_t code) override;

 private:
  struct Entry;
  const Entry& Current() const;
  int EditValue(int id);
  void SetEditValue(int id, int64_t v);
  // Writes v into a buffer edit (frames or size) that shows another value, without the
  // edit's own update running.
  void PutBufferValue(int id, int64_t v);
  // The buffer edit `id` changed: clamped to its limits unless it is being typed, and the
  // other edit set from it (other(value, bytes per frame)). False when nothing was settled.
  bool SettleBufferPair(int id, int otherId, int64_t (*other)(int64_t, int64_t));
  void SetIntLimits(int id, int min, int max);
  // The record OK writes: the user's changes over `inForce` (the controls pulled). `geometry`:
  // the user changed the camera, format, region or depth, so they go in with the selected
  // camera's special record; `cameraChosen`: the user chose another camera.
  DRACameraStruct UsersCamera(const DRACameraStruct& inForce, bool* geometry, bool* cameraChosen);
  // The camera list and its selection, the region and the resolution from the record in force.
  void ShowGeometry();
  // The buffer edit that does not lead settled on the other (`buffer`); then what the dialog filled
  // in itself taken as shown: the camera group (`geometry`), the buffer pair (`buffer`).
  void SettleBufferAndTakeShown(bool geometry, bool buffer);
  // What the person changed: any of the camera group, the buffer pair, anything a run forbids.
  bool GeometryChanged() const;
  bool BufferChanged() const;
  bool RunForbiddenChanged() const;
  // A follow of the camera record; `setBack`: what a run forbids is taken back to what is in force.
  void Follow(bool setBack);

  int64_t Memory = 0;      // bytes the buffer may take
  int64_t FrameBytes = 0;  // per frame of the selected camera's sensor
  DRACameraStruct Camera{};
  DRACameraSpecialStruct CameraSpecial{};
  TUnits* Units;
  std::vector<Entry> Entries;
  int Selection = 0;  // the accepted camera
  int SetupModel = 0;
  double SetupHScale = 0, SetupVScale = 0;
  bool WasOffline = false;
  bool InSetup = false, InCamera = false, InFormat = false, InROI = false, InBuffer = false;
  // The camera's highest rate for the formats the dialog asked it about (the latest last): while a
  // run is on the camera is not asked, and the rates shown are those it gave for the format shown.
  struct AskedRate;
  std::vector<AskedRate> Asked;
  // During a follow: the person's camera group, buffer pair kept as they are.
  bool KeepGeometry = false, KeepBuffer = false;
  struct {
    XferList camera, format;
    XferInt xOffset, yOffset, width, height;
    XferList resolution;
    XferCheck rate[4];
    XferInt numberFrames, size;
    XferList pixelBits;
    XferCheck inputTrigger;
    XferDouble exposureDelay;
    XferCheck strobe;
    XferDouble strobeDelay, hScale, vScale;
    XferList pixelUnits;
    XferDouble gamma;
    XferCheck lens;
  } Xfer;
};
