// The frame-grabber device layer: finding boards, carrying requests to a board, the board's
// event thread, and the base implementation of the acquisition device over a board.
//
// DRA-USB only constructs this layer (inside its USB camera object): the boards are enumerated
// (none on a machine without them) and the destructor sends its two shutdown requests, which
// reach no board because none is opened. Opening a board, loading its program, initialising it
// and its event thread serve the component library.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "app/engine/acquire/vxdcall.h"
#include "platform/base/thread.h"
#include "platform/devices/grabcaller.h"
#include "platform/devices/grabber.h"

// Finds the boards and carries requests to the open one: DRA-USB's face over the shared
// driver caller (platform/devices/grabcaller.h).
class TVxDCaller {
 public:
  static constexpr int kMaxBoards = 10;

  // simulation: every request succeeds without a board. devDir: where the boards' character
  // devices live.
  explicit TVxDCaller(bool simulation = false, const std::string& devDir = "/dev");
  ~TVxDCaller();
  TVxDCaller(const TVxDCaller&) = delete;
  TVxDCaller& operator=(const TVxDCaller&) = delete;

  // Opens board n (1..numFrameGrabberFriendlyName), closing the one open before.
  bool SelectFrameGrabber(int n);
  // Uses `board` as the open device (a simulated board for the component library's demo
  // mode and for tests).
  void AttachBoard(std::unique_ptr<dra::devices::fg::BoardDevice> board);
  // One request; false when no board is open (unless simulated) or the board refuses it.
  bool VxDAPICall(uint32_t code, const void* in, uint32_t inSize, void* out, uint32_t outSize);
  // Initialises the open board (shutdown switch off) and starts its event thread, which posts
  // every event record's message to the record's window.
  bool VxDAPIInit(bool simulation);
  // The system text of an error code (nothing is shown).
  std::string Error(int code);

  bool IsOpen() const { return Core.IsOpen(); }
  bool Simulated() const { return Core.Simulated(); }

  int numFrameGrabberFriendlyName = 0;
  char FrameGrabberFriendlyName[kMaxBoards + 1][260] = {};
  char FrameGrabberDeviceName[kMaxBoards + 1][260] = {};

 private:
  dra::devices::fg::DriverCaller Core;
};

// The acquisition device over a frame-grabber board: the base of the USB camera object, which
// overrides every operation. Holds the device state the camera object shares (selected device,
// model, serial number, the capture buffer and header pointers).
class TVxDGrabber : public TVxDCall {
 public:
  // demo: the registry value "Demo" (every request succeeds, GetBuffers allocates);
  // exePath: the program folder, where board program files live.
  TVxDGrabber(bool demo, const std::string& exePath, const std::string& devDir = "/dev");
  ~TVxDGrabber() override;

  void DoTest(int what) override;
  bool GetBuffers(uint8_t** buffers, tagCaptureInfo** headers, uint8_t** bitmap) override;
  bool GetFriendlyName(int index, char* name) override;
  bool GetTicks(uint32_t* ticks) override;
  bool IncrCaptureOk(uint32_t buffer, uint32_t* out) override;
  void SelectDevice(int index) override;
  bool SetPublicCamera(DRACameraStruct& camera) override;
  bool SetPublicCapture(const DRACaptureStruct& capture) override;
  bool SetPublicSpecial(const DRACameraSpecialStruct& special) override;
  bool SetRunStop(bool run, bool useTriggerCount, uint32_t count) override;
  bool SetShutDown(uint32_t shutDown) override;
  void SetWatchDog() override;
  void SWTP(int a, bool b) override;
  void TTL() override;
  int GetFormatCount() override { return 1; }

  // Loads the board program of FrameGrabberModel from the program folder.
  bool LoadLCA();
  // Reads S-records of `path` into `buffer` (6000 bytes); the number of bytes read, 0 when
  // the file is missing or not a valid S-record file.
  int16_t ReadSRecord(const std::string& path, uint8_t* buffer);

  TVxDCaller* GetCaller() { return VxDCaller.get(); }

  int FDevice = 0;
  dra::devices::fg::BufferMemory Mem{};
  bool API = false;
  uint16_t DriverVersion = 0;
  int FrameGrabberModel = 0;
  int FrameGrabberVersion = 0;
  int FrameGrabberSerialNumber = -1;
  uint8_t* VxDCapture[4] = {};
  tagCaptureInfo* VxDHeader[4] = {};
  uint8_t* VxDBitmap = nullptr;

 protected:
  bool Demo;
  std::string EXEPath;
  std::unique_ptr<TVxDCaller> VxDCaller;

 private:
  // Buffers allocated in demo mode by the base GetBuffers.
  std::unique_ptr<uint8_t[]> DemoBuffers[4];
  tagCaptureInfo DemoHeaders[4] = {};
  DRACaptureStruct StoredCapture{};
};
