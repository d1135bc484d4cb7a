// The capture component: its frame array, the driver's capture messages, the capture loop run
// from the idle chain, the camera and capture settings and the frame processing.
//
// Everything runs on the thread that made the component (its GUI thread). The board's event
// thread only posts 0x3402 (a capture buffer is full) and 0x3404 (video presence) to the
// component's handle; a capture waits in the one-message slot PendingMessage and is processed
// from the idle chain.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "complib/capture/capsettings.h"
#include "complib/capture/capsurface.h"
#include "complib/capture/thermivo3.h"
#include "complib/capture/vclframe.h"
#include "complib/capture/vxdcall.h"
#include "platform/base/handler.h"

namespace complib::capture {

// Raised by WaitCapture when the application asks to end, abort or skip; the message is the
// class name.
class ERunException : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};
class EEndRun : public ERunException {
 public:
  EEndRun() : ERunException("EEndRun") {}
};
class EAbortRun : public ERunException {
 public:
  EAbortRun() : ERunException("EAbortRun") {}
};
class ESkipRun : public ERunException {
 public:
  ESkipRun() : ERunException("ESkipRun") {}
};
class ERetryLocation : public ERunException {
 public:
  ERetryLocation() : ERunException("ERetryLocation") {}
};
// The component's own refusals (settings that cannot be applied).
class ECaptureError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Progress of a load or save: a gauge window in hosts, a recorder in tests.
class TLoadStatus {
 public:
  virtual ~TLoadStatus() = default;
  virtual void SetCaption(const std::string& caption) = 0;
  // 0..100; shown at once.
  virtual void SetPosition(int percent) = 0;
};

struct TMessageRecord {
  uint32_t Msg = 0;
  uint32_t WParam = 0;
  uint32_t LParam = 0;
  uint32_t Result = 0;
};

struct TCaptureOptions {
  bool designing = false;
  TVxDCallOptions driver;  // how the driver component finds its boards
};

// Options of a capture component on one simulated board (demo runs, tools, tests): the board
// takes any logic, so a small logic file for every board family is written into `folder`
// (created when missing), which becomes the program folder of the driver component.
TCaptureOptions SimulatedBoardOptions(const dra::devices::fg::SimulatedBoardConfig& board, const std::string& folder);

// The value with its four bytes in reverse order (the console's big-endian values).
uint32_t ByteSwap32(uint32_t v);

class TCapture : public dra::EventHandler {
 public:
  static constexpr int kFirstIndex = -6;
  static constexpr int kMaxDataFrames = 262151;
  static constexpr int kMaxSequence = 256;  // captures per frame
  static constexpr uint32_t kQueueCapture = 0x3402;
  static constexpr uint32_t kCaptureVSync = 0x3404;
  static constexpr uint32_t kRunTimer = 1;

  explicit TCapture(const TCaptureOptions& options = {});
  ~TCapture() override;
  DRA_RESPONSE_TABLE_DECL;

  // Run-time set-up: the driver component, board 1, the default settings, the idle handler.
  void Loaded();

  // ---- properties and events
  bool AutoResolution = true;
  ICaptureSurface* Surface = nullptr;
  std::function<bool(const std::string& cfg, bool loaddata, bool SetCfgFile)> RestoreSetup;
  std::function<bool(const std::string& cfg, bool SetCfgFile)> SaveSetup;
  std::function<bool(const std::string& filename)> VerifyLoad;
  std::function<void(TCapture*)> OnNewFrame;
  std::function<void(TCapture*)> OnVSyncChange;
  // The console's calibration has ended; CalibrationAborted tells whether the run that
  // completes it was aborted (the calibration is then not done, and frame -3 not valid).
  std::function<void(TCapture*)> OnCalibrationDone;
  bool CalibrationAborted = false;
  // Makes the progress shown while files are loaded and saved; none shows nothing.
  std::function<std::unique_ptr<TLoadStatus>()> MakeLoadStatus;

  // ---- run state
  bool isRunning = false;
  int CurrentFrame = 0;
  int CapturesPerFrame = 0;
  bool CaptureFirstFrame = false;
  TMessageRecord PendingMessage;
  // Frame-grabber runs started whose opening video message has not come yet: capture messages
  // before it name buffers of an earlier run (filled with its settings) and are dropped.
  int RunStartsAwaited = 0;
  bool VideoInput = true;
  int RunRequest = 0;  // 3 end, 4 abort, 6 skip; set by the application
  int RunTimeout = 0;  // seconds; 0 none
  bool TimedOut = false;
  bool ThermivoIII = false;
  int VeltrimCheckFrames = 8;
  double VeltrimTolerancePlus = 1.0;
  double VeltrimToleranceMinus = 1.0;
  double CaptureMeans[kMaxSequence] = {};

  // ---- run control
  void RunStop(bool run);
  void WaitCapture();
  void OnTimer();
  // One idle pass; returns true when the component wants another one (Done false).
  bool IdleHandler();
  void OnCapture(int buffer);

  // ---- frames
  TVCLFrame<int>* GetFrame(int index);
  TVCLFrame<int>* GetNextFrame();
  int GetNextFrameNumber();
  void SetFrameArraySize(int n);
  void SetFrame(int index, TVCLFrame<int>* frame);
  bool HasData(int index);
  int FrameCount() const { return count; }
  void AllocateFrameArray();
  void DeAllocateFrameArray(bool all);
  VCLHeader GetGenericHeader();
  void MakeNewHeader(int buffer, VCLHeader* header);

  // ---- the pyroelectric camera through its console program
  void SetThermivoIII(bool on);
  void SetThermivoIIISerialNumber(int serial);
  int GetThermivoIIISerialNumber() const;
  const int* GetThermivoIIISerialList();
  std::string GetThermivoIIISetupFilename() const;
  void SetThermivoIIISetupFilename(const std::string& name);
  bool GetThermivoIIILockout() const;
  void SetThermivoIIILockout(int value);
  bool GetIBP() const;
  void OnTIIIOpen();
  void OnTIIIClose();
  void OnTIIICapture();
  void OnTIIICalibrationDone();
  // The console is connected (shared by every capture component of the process).
  static bool ThermivoConnected();
  static TThermivo3Subscriber* ThermivoLink();
  // The last console frame header (256 bytes, big-endian values).
  static const uint8_t* ConsoleFrameHeader();

  // ---- Veltrim baseline calibration
  bool VeltrimAcceptLow = false;  // the user took a calibration whose minimum is below 1
  // Calibrates into frame `index` measuring with `results`; ends by copying it into frame -3.
  void Veltrim(complib::analysis::TResults* results, bool flag, int index);
  // The application's entry point: blocked-beam check, decision, calibration, restore.
  void VeltrimCheck(bool force);
  void VeltrimThermivo();
  void DisableAutoCal();

  // ---- frame data files
  // Every data frame into a new file, made beside `fileName` and renamed over it when whole.
  void SaveData(const std::string& fileName);
  // Frame `index` as the only frame of the file.
  void SaveData(const std::string& fileName, int index);
  // The data frames become the frames of the file.
  void LoadData(const std::string& fileName);
  // The first frame of the file into frame `index`.
  void LoadData(const std::string& fileName, int index);
  // The data frames become the frames of single-frame files; `verify` may refuse a file.
  void LoadData(const std::vector<std::string>& files, const std::function<bool(const std::string&)>& verify);

  // ---- settings
  void SetCamera(const CameraStruct& camera);
  void SetCameraSpecial(const CameraSpecialStruct& special);
  void SetCapture(const CaptureStruct& capture);
  const CameraStruct& GetCamera() const { return Camera; }
  const CameraSpecialStruct& GetCameraSpecial() const { return CameraSpecial; }
  const CaptureStruct& GetCapture() const { return Capture; }
  uint16_t GetDriverVersion() const { return VxD ? VxD->DriverVersion : 0; }
  int GetFrameGrabberModel() const { return VxD ? VxD->FrameGrabberModel : 0; }
  uint16_t GetFrameGrabberVersion() const { return VxD ? VxD->FrameGrabberVersion : 0; }
  int GetFrameGrabberSerialNumber() const { return VxD ? VxD->FrameGrabberSerialNumber : -1; }
  bool GetOption4Camera() const { return VxD && VxD->Option4Camera; }
  bool GetOptionDigitalCamera() const { return VxD && VxD->OptionDigitalCamera; }
  bool GetOption3() const { return VxD && VxD->Option3; }
  bool GetOption4() const { return VxD && VxD->Option4; }
  int GetCameraGain1() const { return VxD ? VxD->CameraGain1 : 0; }
  int GetCameraGain4() const { return VxD ? VxD->CameraGain4 : 0; }
  int GetCameraBlack() const { return VxD ? VxD->CameraBlack : 0; }
  int GetCameraGain(int i) const { return VxD ? VxD->GetCameraGain(i) : -1; }
  bool GetOffline() const;
  std::string GetOfflineReason() const;
  bool GetVSync() const;
  void SetTTL(bool on);
  void Message(int id);
  TVxDCall* GetVxD() { return VxD.get(); }

  // ---- processing
  void DoProcess(int buffer, int index, int& capturesLeft, bool& firstCapture);
  void DoProcess(const void* data, int index, int& capturesLeft, bool& firstCapture);
  void DoIndices(int index, int* start1, int* start2, int* step);
  void MakeGammaLUT(int bits);
  // Entry i of the gamma table (i within -(N - 1)..N - 1 of the last build).
  int32_t Gamma(int i) const { return GammaZero[i]; }

  // The status text shared by every capture component of the process.
  static std::string& StatusText();

 private:
  int64_t CcCaptureNewCapture(uint64_t wParam, int64_t lParam);
  int64_t CcCaptureVSync(uint64_t wParam, int64_t lParam);
  void EvTimer(uint64_t id);
  std::unique_ptr<TVCLFrame<int>>& Slot(int index) { return Frames[static_cast<std::size_t>(index - kFirstIndex)]; }
  template <class S>
  void ProcessSamples(const S* data, int index, int& capturesLeft, bool& firstCapture);
  int SampleShift(int index);

  const bool Designing;
  TCaptureOptions Options;
  std::unique_ptr<TVxDCall> VxD;
  CameraStruct Camera;
  CameraSpecialStruct CameraSpecial;
  CaptureStruct Capture;
  std::vector<std::unique_ptr<TVCLFrame<int>>> Frames;
  int count = 0;
  bool SpecialFramesMade = false;
  int32_t* GammaBlock = nullptr;  // 2^23 entries
  int32_t* GammaZero = nullptr;   // entry 0, at the middle of the block
  int GammaN = 0;                 // entries on each side of zero in the last build
  CameraStruct GammaCamera;
  bool GammaBuilt = false;
  int IdleId = -1;
  // The pyroelectric camera.
  bool StartLink();
  void SaveAndApplyThermivoSettings();
  bool ConsoleAlive();
  // False when the run was aborted (or could not start for want of a results engine).
  bool VeltrimRun(bool checkBeam, bool force);
  int16_t ThermivoFrame[TThermivo3Subscriber::kSide * TThermivo3Subscriber::kSide] = {};
  int SerialList[9] = {};
  CameraStruct SavedCamera;
  CameraSpecialStruct SavedCameraSpecial;
  CaptureStruct SavedCapture;
  bool SavedSettings = false;
};

}  // namespace complib::capture
