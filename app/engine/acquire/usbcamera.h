// The USB camera object: the acquisition device DRA-USB creates.
//
// It keeps the list of attached cameras (entry 0 is the pseudo-camera "Offline", entries
// 1..10 cameras), opens and configures the selected camera, marks cameras in use for other
// running instances (registry value "InUse" under SOFTWARE\Halvick\DRA-USB\<serial>, also read
// under ...\Pelta-200-USB), watches for cameras being plugged in or pulled out (timer 1 of the
// MDI client, every 1000 ms, skipped while running), sets gain, exposure and black level, and
// starts and stops the capture thread of a run. It owns the four capture buffers (32 MiB each)
// and their headers, which the configuration hub borrows.
//
// GUI thread only; the capture thread and the camera library's streaming thread run beside it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/engine/settings/records.h"
#include "app/engine/acquire/vxdcaller.h"
#include "platform/base/message.h"
#include "platform/devices/camlib.h"

class TConfig;
class TUSBCameraCaptureThread;
namespace dra {
class Clock;
}

// What the camera object and its capture thread ask of the configuration hub.
class TCameraHost {
 public:
  virtual ~TCameraHost() = default;
  virtual bool IsDemo() = 0;
  virtual bool IsRunning() = 0;
  virtual DRACaptureStruct GetCapture() = 0;
  virtual void SetCapture(const DRACaptureStruct& capture) = 0;
  virtual DRAMiscStruct GetMisc() = 0;
  virtual void SetMisc(const DRAMiscStruct& misc) = 0;
  // The camera, capture and misc records copied together, consistently with the setters
  // (called on the capture thread).
  virtual void GetCaptureThreadRecords(DRACameraStruct* camera, DRACaptureStruct* capture, DRAMiscStruct* misc) = 0;
  virtual const char* GetEXEPath() = 0;
  // The status bar's video state: (device << 16) | present.
  virtual void UpdateVSync(int state) {}
  // This instance's entry of the instance table: model number (230, 70, 130 for the known
  // models; 0 leaves it) and serial number of the selected camera.
  virtual void SetInstanceCamera(int modelNumber, uint32_t serialNumber) {}
  // A camera-library error for the user: an owner-less box here; the hub sends it to a remote
  // controller or a client program instead when one asked for what failed. Called from the GUI
  // thread and from the capture thread.
  virtual int CameraMessageBox(const std::string& text, const std::string& caption, uint32_t flags);
};

struct USBCameraInfoStruct {
  uint32_t BusIndex;
  uint32_t ModelNumber;
  uint32_t SerialNumber;
  DRACameraStruct Camera;
  DRACameraSpecialStruct CameraSpecial;
  LUCAM_FRAME_FORMAT FormatList[20];
  uint32_t NumFormatList;
  int32_t PixelFormatList[4];
  uint32_t NumPixelFormatList;
};

struct USBCameraStruct {
  USBCameraInfoStruct CameraInfo;
  bool Offline;
  bool InUse;
  bool USB11;
};

class TUSBCamera : public TVxDGrabber {
 public:
  static constexpr int kMaxCameras = 10;
  static constexpr uint32_t kWatchDogTimer = 1;
  static constexpr uint32_t kWatchDogMs = 1000;

  // config: the hub; client: the MDI client window (timer 1, posted stop command). clock:
  // ticks and the sleeps of the stop path on the GUI thread (null: the process clock); the
  // capture thread always runs on the process clock.
  TUSBCamera(TCameraHost* config, dra::Handle client, dra::Clock* clock = nullptr);
  ~TUSBCamera() override;

  // ---- The device operations -------------------------------------------------------------
  void DoTest(int) override {}
  bool GetBuffers(uint8_t** buffers, tagCaptureInfo** headers, uint8_t** bitmap) override;
  bool GetFriendlyName(int index, char* name) override;
  bool GetTicks(uint32_t* ticks) override;
  bool IncrCaptureOk(uint32_t buffer, uint32_t* unused) override;
  bool BufferHandedOver(int buffer) override;
  void SelectDevice(int index) override;
  bool SetPublicCamera(DRACameraStruct& camera) override;
  bool SetPublicCapture(const DRACaptureStruct& capture) override;
  bool SetPublicSpecial(const DRACameraSpecialStruct&) override { return true; }
  bool SetRunStop(bool run, bool useTriggerCount, uint32_t count) override;
  bool SetShutDown(uint32_t) override { return true; }
  void SetWatchDog() override;
  void SWTP(int, bool) override {}
  void TTL() override {}
  int GetFormatCount() override;
  bool EveryCameraTaken() override;
  bool HasBlackLevel() override { return !NoBlackLevel; }
  bool TakenGeometry(int32_t* width, int32_t* height) override;
  bool SetFileCamera(DRACameraStruct& camera) override;
  bool MoveRegion(DRACameraStruct& camera, std::string* why) override;

  // ---- The camera's own operations ------------------------------------------------------
  virtual void AddCamera(int serialNumber, uint32_t busIndex);
  virtual double GetCameraRate();
  virtual void InitCameraList();
  virtual bool SetBlackLevel(int level);
  virtual bool GetInUse(int serialNumber);
  virtual void SetInUse(int serialNumber, uint32_t inUse);
  // Marks the camera in use unless another program has it, as one step that no other program's
  // claim can interleave with (programs started side by side must not take one camera); true
  // when it is this camera object's now. ReleaseClaim gives back a claim not yet selected.
  bool ClaimInUse(int serialNumber);
  void ReleaseClaim();
  // Opens the camera at `busIndex` for a look (its model, its port, whether it answers),
  // hands the handle to `look` and closes it again, unless another program has the camera
  // (serial `serialNumber`) marked in use: a program that has taken a camera may be opening
  // it, and a camera takes one holder at a time. Check and look are one step against claims
  // (ClaimInUse). False when the camera was not opened.
  bool ProbeFreeCamera(uint32_t busIndex, int serialNumber,
                       const std::function<void(dra::devices::cam::CameraHandle)>& look);
  virtual bool GetUSB11(int index);

  // Arrival (3) or removal (4) of the camera with this serial number; 2 is ignored.
  void BusCallback(int kind, uint32_t serialNumber);
  // Shows the library's last error (owner-less warning box) when !ok; true when the error
  // code is not 0. caption null: "USB Camera Error".
  bool CheckError(bool ok, const char* caption = nullptr);
  static bool isOffline(dra::devices::cam::CameraHandle h);

  // ---- State (the camera dialog reads the list directly) --------------------------------
  const USBCameraStruct& Entry(int i) const { return FCameraList[i]; }
  uint32_t CameraListSize() const { return FCameraListSize; }
  dra::devices::cam::CameraHandle Handle() const { return FhCamera; }
  TUSBCameraCaptureThread* CaptureThread() const { return FUSBCameraCaptureThread.get(); }
  const DRACameraStruct& CameraSettings() const { return Camera; }

  USBCameraStruct FCameraList[kMaxCameras + 1] = {};
  uint32_t FCameraListSize = 0;

 private:
  void EndCaptureThread();
  bool ApplyFormat();
  // Sets the format of the settings copy, or else the nearest the camera takes (the format
  // clamped to the sensor, without its sub-sampling, the full frame), and says once which one it
  // took instead. False, with the library's error in *error, when the camera takes none.
  bool FitFormat(const USBCameraStruct& entry, uint32_t* error);
  // The entry's own description in the settings copy: its full frame, resolution, pixel size
  // and depth, and its highest frame rate (read back once the format is set).
  void TakeDescription(const USBCameraStruct& entry);
  void CloseCamera(const char* caption);

  TCameraHost* Config;
  dra::Handle WindowHandle;
  dra::Clock* ClockOverride;
  dra::devices::cam::CameraHandle FhCamera = nullptr;
  std::unique_ptr<TUSBCameraCaptureThread> FUSBCameraCaptureThread;
  DRACameraStruct Camera{};
  DRACaptureStruct Capture{};
  std::unique_ptr<uint8_t[]> Buffers[4];
  tagCaptureInfo Headers[4] = {};
  int Claimed = 0;  // serial number claimed for the device being selected (0: none)
  // The capture geometry the last SetPublicCamera took from the camera (TakenGeometry).
  bool GeometryTaken = false;
  bool NoBlackLevel = false;  // the selected camera refuses a black level as not supported
  int32_t TakenSensor[2] = {};
  // Set while SetFileCamera chooses a camera for a data file's record.
  bool FileRecord = false;
  // Cameras that would not open because another program controls them (the library's kBusy),
  // until one opens again: taken as much as one marked in use.
  std::vector<uint32_t> BusySerials;
  void NoteBusy(uint32_t serial, bool busy);
  // Cameras that took none of their formats, until they are pulled out: said once, and never
  // taken in place of another kind of camera.
  std::vector<uint32_t> UnusableSerials;
  bool IsUnusable(uint32_t serial) const;

  dra::Clock& Clock();
};

// What the shell gives the camera object beyond the hub: the status bar's video state and the
// instance table entry.
struct TCameraShellHooks {
  std::function<void(int state)> UpdateVSync;
  std::function<void(int modelNumber, uint32_t serialNumber)> SetInstanceCamera;
};
// The hub's device factory that makes the USB camera (install with SetVxDFactory). clock: as
// for TUSBCamera (null: the process clock).
TVxDFactory USBCameraFactory(TCameraShellHooks hooks = {}, dra::Clock* clock = nullptr);
