// The link to the pyroelectric camera's console program: requests as window messages to the
// console's window (with this link's window as wParam), notifications from it to this link's
// window, and the console's shared memory: the 1024-byte command block "TIIICommand" and one
// frame block "Thermi3_<tab>" per console tab. Every block is checked for its size before use.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "platform/base/handler.h"

namespace complib::capture {

class TThermivo3Subscriber : public dra::EventHandler {
 public:
  // Requests and notifications.
  enum : uint32_t {
    kIdentify = 1326,  // request; notification: a frame is ready (lParam: tab)
    kCalibrate = 1327,
    kStart = 1328,
    kStop = 1329,
    kClose = 1330,  // request; notification: the console closes
    kSelectSerial = 1334,  // request; notification: wParam serial, lParam tab
    kMenuLockout = 1335,
    kSetupFile = 1336,
    kPixelCorrection = 1337,
    kGainCorrection = 1338,
    kSerialList = 1339,
    kGainFactor = 1340,
    kCalibrationDone = 1341,
  };
  static constexpr int kSide = 124;
  static constexpr std::size_t kPixelBytes = kSide * kSide * 2;  // 30,752
  static constexpr std::size_t kFrameBlockBytes = 31744;
  static constexpr std::size_t kCommandBytes = 1024;
  static constexpr char kConsoleClass[] = "TLogoAppForm";
  static constexpr char kConsoleTitle[] = "Thermivo III Control Console";
  static constexpr uint32_t kRetryTimer = 1, kFrameTimer = 2, kCloseTimer = 3;

  TThermivo3Subscriber();
  ~TThermivo3Subscriber() override;
  int64_t WindowProc(const dra::Msg& m) override;

  std::function<void(TThermivo3Subscriber*)> OnNewFrame, OnThermiClose, OnThermiOpen, OnCalibrateDone;
  // A frame the console announced cannot be read (its block is missing or too small).
  std::function<void(const std::string&)> OnError;

  uint32_t Open();
  void Start() { Send(kStart, Tab); }
  void Stop() { Send(kStop, Tab); }
  void Close() { Send(kClose, Tab); }
  void Calibrate();
  void FindControl();
  int FindSerial(int serial);
  std::string GetSerialList();
  // The same list as the command block's 1024 bytes (zero-terminated text and what follows),
  // copied into `list` under the link's lock; `list` is left as it was when the block cannot
  // be had.
  void GetSerialList(std::vector<uint8_t>* list);
  void SetMenuLockout(bool value);
  void SetPixelCorrection(bool value);
  void SetGainCorrectionOnOff(bool value);
  void SetGainFactor(int value);
  // A name of 1024 bytes or more does not fit the command block: SetupFilename becomes empty
  // and nothing is sent.
  void SetSetupFilename(const std::string& name);

  bool isLabVIEW = false;
  bool NewFrame = false;
  bool HoldNewFrame = false;
  bool MenuLockout = false;
  bool PixelCorrection = false;
  bool GainCorrectionOn = false;
  float HScale = 0, VScale = 0;
  std::string SetupFilename;
  // The frame's first pixel word; valid only during an OnNewFrame fired from the frame handling.
  const uint8_t* FrameData = nullptr;
  int Serial = 0;
  int Tab = 0;
  uint8_t ConsoleHeader[256] = {};  // of the last frame
  uint8_t FactoryBlock[256] = {};  // the 16-bit fields at 6 and 8 in host order
  uint8_t FactoryBytes[256] = {};  // as the console wrote them
  uint32_t ConsoleWindow = 0;
  bool CalibratePending = false;

  // The frame's pixels as numbers: element [r, c] (r, c from 0 to rows - 1, cols - 1) is
  // values[c * rows + r], the first index varying fastest.
  struct TDataArray {
    int rows = 1, cols = 1;
    std::vector<double> values = {0.0};
  };
  // Copies of what the last frame brought (before one: a 1 x 1 data array and one-byte console
  // and factory arrays; the factory block also follows FindControl), taken under the link's
  // lock, so other threads may ask: the pixels as half their signed words (converted when asked,
  // not per frame), ConsoleHeader, FactoryBytes.
  void GetConsole(std::vector<uint8_t>* v);
  void GetData(TDataArray* v);
  void GetFactory(std::vector<uint8_t>* v);

  static uint32_t bswap(uint32_t v);
  static uint16_t bswap(uint16_t v);

 private:
  int64_t Send(uint32_t message, int64_t lParam);
  void TakeFactoryBlock(const uint8_t* block);
  // Takes the frame the console announced; false (reported through OnError) when its block
  // cannot be read, which leaves no event pending.
  bool HandleFrame(int64_t tab);
  std::recursive_mutex Mutex;
  // The last frame's pixel words as the console wrote them (empty before a frame, when
  // ConsoleHeader holds none either).
  std::vector<uint8_t> framePixels_;
  bool factoryTaken_ = false;  // FactoryBytes hold a block
  bool pendingFrame_ = false;  // a deferred frame event waits (isLabVIEW)
};

}  // namespace complib::capture
