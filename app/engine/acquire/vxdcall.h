// The acquisition device object as the rest of the engine sees it.
//
// The configuration hub creates exactly one device object (the USB camera), borrows its four
// capture buffers and headers, and pushes camera-relevant settings to it. The capture pipeline
// and the MDI client call the same operations. The operations are listed in slot order; the USB
// camera overrides every one.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "app/engine/settings/records.h"
#include "platform/base/message.h"

class TConfig;

class TVxDCall {
 public:
  virtual ~TVxDCall() = default;

  virtual void DoTest(int what) = 0;
  // Copies the four capture buffer and header pointers into the caller's arrays (four entries
  // each) and the device's display bitmap (null for the USB camera) into *bitmap.
  virtual bool GetBuffers(uint8_t** buffers, tagCaptureInfo** headers, uint8_t** bitmap) = 0;
  virtual bool GetFriendlyName(int index, char* name) = 0;
  virtual bool GetTicks(uint32_t* ticks) = 0;
  virtual bool IncrCaptureOk(uint32_t buffer, uint32_t* unused) = 0;
  virtual void SelectDevice(int index) = 0;
  virtual bool SetPublicCamera(DRACameraStruct& camera) = 0;
  virtual bool SetPublicCapture(const DRACaptureStruct& capture) = 0;
  virtual bool SetPublicSpecial(const DRACameraSpecialStruct& special) = 0;
  virtual bool SetRunStop(bool run, bool useTriggerCount, uint32_t count) = 0;
  virtual bool SetShutDown(uint32_t shutDown) = 0;
  virtual void SetWatchDog() = 0;
  virtual void SWTP(int, bool) = 0;
  virtual void TTL() = 0;

  // Number of frame formats of the selected camera's format list (at least 1: entry 0 is the
  // full frame). The hub keeps DRACameraStruct::FrameFormat below it.
  virtual int GetFormatCount() = 0;

  // True when no camera is selected because every connected camera is in use by another
  // program; false with no camera connected at all, or with one of its own.
  virtual bool EveryCameraTaken() { return false; }

  // False when the selected camera has no black level: none is in force (frame headers
  // record 0), and setting one is not supported.
  virtual bool HasBlackLevel() { return true; }

  // Whether capture buffer 1..4, named by a capture post, is handed over now: filled and posted
  // by the running capture thread and not yet given back (IncrCaptureOk). A post made by a run
  // that has since stopped can still be waiting when the next run starts, and its buffer then
  // belongs to the new run's thread, which may be filling it: such a post is not taken. A
  // device without a capture thread of its own hands every buffer it posts over.
  virtual bool BufferHandedOver(int /*buffer*/) { return true; }

  // Asked by the hub right after SetPublicCamera: true when that call changed the record's
  // capture geometry to what the camera taken can give (the camera's own description when the
  // record named a kind of camera that is not attached, or a format fitted to the camera);
  // *width and *height are then that camera's sensor size, which the hub takes as its
  // camera window.
  virtual bool TakenGeometry(int32_t* /*width*/, int32_t* /*height*/) { return false; }

  // SetPublicCamera for the camera record of a data file the user adopts to load the file's
  // frames: a camera is chosen as for any record, but the record keeps the file's pixel size,
  // depth and geometry (a camera of another kind taken in place of the file's does not give it
  // its own description), and TakenGeometry then reports nothing, so the hub keeps the file's
  // camera window, which the file's frames must match.
  virtual bool SetFileCamera(DRACameraStruct& camera) { return SetPublicCamera(camera); }

  // A pan: the camera's readout region moves to camera.Format's offset (sensor pixels), the
  // rest of the format staying as it is. Between runs the camera takes it at once; during a run
  // the capture thread takes it at its next pass (from the hub's camera record), and each
  // frame's header says where that frame was read. A camera that refuses the region: false,
  // *why the camera library's reason, and the region in force stays. On success camera.FrameFormat
  // names the listed format the region is (0 for a region of its own). Without a camera the
  // record alone moves.
  virtual bool MoveRegion(DRACameraStruct& /*camera*/, std::string* /*why*/) { return true; }
};

// Makes the device object of a hub; called once by the hub's constructor with the hub and the
// MDI client window. A program installs the USB camera's factory at start; without a factory
// the hub runs without a device object (GetVxD() is null) and pushes settings nowhere.
using TVxDFactory = std::function<std::unique_ptr<TVxDCall>(TConfig* config, dra::Handle clientWindow)>;
void SetVxDFactory(TVxDFactory factory);
