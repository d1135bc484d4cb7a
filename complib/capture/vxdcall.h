// The driver component: packs the capture component's settings into the frame-grabber driver's
// request records and opens a board with its start-up sequence (identify, driver version,
// board logic, buffer addresses, default records).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "complib/capture/capsettings.h"
#include "complib/capture/vxdcaller.h"
#include "platform/base/handler.h"

namespace complib::capture {

struct TVxDCallOptions {
  bool designing = false;     // at design time there is no driver caller
  std::string programFolder;  // where the board logic files are ("" = the program's folder)
  BoardSource boards;         // where boards come from
};

class TVxDCall {
 public:
  static constexpr uint16_t kDriverVersion = 0x0407;
  static constexpr std::size_t kLogicBytes = 6000;

  using Options = TVxDCallOptions;

  // ownerWindow: the window the board's events are posted to (0 when the owner has none).
  TVxDCall(dra::Handle ownerWindow, bool ignoreLCAFailure, const Options& options);
  TVxDCall(dra::Handle ownerWindow, bool ignoreLCAFailure) : TVxDCall(ownerWindow, ignoreLCAFailure, Options{}) {}
  ~TVxDCall();
  TVxDCall(const TVxDCall&) = delete;
  TVxDCall& operator=(const TVxDCall&) = delete;

  void SetSelectFrameGrabber(int board);
  bool LoadLCA();
  // Data bytes of an S-record file, in file order, into `buffer` (kLogicBytes); 0 when the file
  // cannot be read, holds no data or is damaged (a bad record loads nothing).
  uint16_t ReadSRecord(const std::string& fileName, unsigned char* buffer);

  void SetCamera(const CameraStruct& camera);
  void SetCameraSpecial(const CameraSpecialStruct& special);
  // Writes the computed gain register value of the selected input back into `capture`.
  void SetCapture(CaptureStruct& capture);
  // False when the board did not take the request (or there is no board).
  bool SetRunStop(bool run);
  void SetCaptureOk(unsigned long buffer);
  bool SetShutDown(unsigned long value);
  void SetTTL(bool on);
  unsigned long GetTicks();
  uint8_t ReadFlashByte(int address);
  void WriteFlashByte(int address, unsigned char value);
  uint8_t* GetVxDCapture(int buffer) const { return buffer >= 1 && buffer <= 3 ? VxDCapture[buffer] : nullptr; }
  std::size_t GetVxDCaptureSize(int buffer) const { return buffer >= 1 && buffer <= 3 && VxDCapture[buffer] ? VxDCaptureSize[buffer] : 0; }
  uint8_t* GetVxDHeader(int buffer) const { return buffer >= 1 && buffer <= 3 ? VxDHeader[buffer] : nullptr; }
  TMethodPointer GetOnCapture() const { return VxDCaller && VxDCaller->HasEventThread() ? VxDCaller->GetOnCapture() : TMethodPointer{}; }
  void Message(int id);

  bool GetOffline() const { return FrameGrabberModel == 0; }
  int GetCameraGain(int i) const { return i >= 0 && i <= 3 ? GainTable[i] : -1; }

  // The capture record as sent, and the gain register value of a factor (exposed for tests).
  static void PackCapture(const CaptureStruct& capture, const CameraStruct& camera, const CameraSpecialStruct& special,
                          uint8_t out[106]);
  int GainValue(double factor) const;
  // The logic file of a model.
  static const char* LogicFile(int model);

  bool API = false;
  std::unique_ptr<TVxDCaller> VxDCaller;
  std::string OfflineReason;
  bool IgnoreLCAFailure = false;
  int FDevice = 0;
  uint16_t DriverVersion = 0;
  int FrameGrabberModel = 0;
  uint16_t FrameGrabberVersion = 0;
  int FrameGrabberSerialNumber = -1;
  bool Option4Camera = false, OptionDigitalCamera = false, Option3 = false, Option4 = false;
  int CameraGain1 = 0, CameraGain4 = 0, CameraBlack = 0;
  int GainTable[8] = {};
  uint8_t* VxDCapture[4] = {};
  uint8_t* VxDHeader[4] = {};
  std::size_t VxDCaptureSize[4] = {};  // bytes of each capture buffer, as the driver reports
  bool UseTriggerCount = false;
  uint32_t TriggerCount = 0;
  CameraStruct Camera;
  CameraSpecialStruct CameraSpecial;
  CaptureStruct Capture;

 private:
  bool Send(uint32_t code, const void* in, uint32_t inSize, void* out = nullptr, uint32_t outSize = 0);
  dra::Handle OwnerWindow;
  bool Designing;
  std::string ProgramFolder;
};

// Text of a status string used as a format: %f, %g and %e conversions (with flags, width and
// precision) take the reals in order, %s the texts, %% a percent sign; anything else is copied
// as it stands, so the text can never read an argument it was not given.
std::string FormatStatus(const std::string& format, std::initializer_list<double> reals,
                         std::initializer_list<std::string> texts = {});

}  // namespace complib::capture
