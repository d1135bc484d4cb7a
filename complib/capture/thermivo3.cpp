#include "complib/capture/thermivo3.h"

#include <cstring>
#include <iterator>
#include <stdexcept>

#include "platform/base/queue.h"
#include "platform/ipc/directory.h"
#include "platform/ipc/named.h"

namespace complib::capture {

namespace {

uint32_t LoadLe32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }

// A console block of at least `bytes` bytes; invalid when the console has none or a smaller one.
dra::ipc::MappedView MapBlock(const std::string& name, std::size_t bytes, dra::ipc::Access access) {
  dra::ipc::SharedMemory block = dra::ipc::SharedMemory::Open(name, access);
  if (!block.valid() || block.size() < bytes) return {};
  dra::ipc::MappedView view = block.Map();
  if (!view.valid() || view.size() < bytes) return {};
  return view;
}

}  // namespace

uint32_t TThermivo3Subscriber::bswap(uint32_t v) {
  return (v >> 24) | ((v >> 8) & 0xFF00u) | ((v << 8) & 0xFF0000u) | (v << 24);
}
uint16_t TThermivo3Subscriber::bswap(uint16_t v) { return static_cast<uint16_t>((v >> 8) | (v << 8)); }

TThermivo3Subscriber::TThermivo3Subscriber() { CreateHandle(); }

TThermivo3Subscriber::~TThermivo3Subscriber() {
  for (uint32_t t : {kRetryTimer, kFrameTimer, kCloseTimer}) dra::KillTimer(GetHandle(), t);
}

int64_t TThermivo3Subscriber::Send(uint32_t message, int64_t lParam) {
  if (!ConsoleWindow) return 0;
  return dra::SendMessage(ConsoleWindow, message, GetHandle(), lParam);
}

void TThermivo3Subscriber::TakeFactoryBlock(const uint8_t* block) {
  std::memcpy(FactoryBytes, block, 256);
  std::memcpy(FactoryBlock, block, 256);
  for (int at : {8, 6}) {
    uint16_t v;
    std::memcpy(&v, FactoryBlock + at, 2);
    v = bswap(v);
    std::memcpy(FactoryBlock + at, &v, 2);
  }
  HScale = static_cast<float>(LoadLe32(FactoryBlock + 226));
  VScale = static_cast<float>(LoadLe32(FactoryBlock + 230));
  factoryTaken_ = true;
}

void TThermivo3Subscriber::GetConsole(std::vector<uint8_t>* v) {
  if (!v) return;
  std::lock_guard lk(Mutex);
  if (framePixels_.empty()) *v = {0};
  else v->assign(std::begin(ConsoleHeader), std::end(ConsoleHeader));
}

void TThermivo3Subscriber::GetData(TDataArray* v) {
  if (!v) return;
  std::lock_guard lk(Mutex);
  if (framePixels_.empty()) {
    *v = TDataArray{};
    return;
  }
  v->rows = v->cols = kSide;
  v->values.resize(static_cast<std::size_t>(kSide) * kSide);
  for (int r = 0; r < kSide; ++r)
    for (int c = 0; c < kSide; ++c) {
      int16_t word;
      std::memcpy(&word, framePixels_.data() + 2 * (kSide * r + c), 2);
      v->values[static_cast<std::size_t>(c) * kSide + r] = word / 2.0;
    }
}

void TThermivo3Subscriber::GetFactory(std::vector<uint8_t>* v) {
  if (!v) return;
  std::lock_guard lk(Mutex);
  if (factoryTaken_) v->assign(std::begin(FactoryBytes), std::end(FactoryBytes));
  else *v = {0};
}

void TThermivo3Subscriber::FindControl() {
  ConsoleWindow = dra::ipc::FindWindow(std::string_view(kConsoleClass), std::string_view(kConsoleTitle));
  if (!ConsoleWindow) return;
  Serial = static_cast<int>(Send(kIdentify, 0));
  if (Serial == 0) return;
  std::lock_guard lk(Mutex);
  dra::ipc::MappedView view = MapBlock("TIIICommand", kCommandBytes, dra::ipc::Access::ReadWrite);
  if (view.valid()) TakeFactoryBlock(static_cast<const uint8_t*>(view.data()));
}

uint32_t TThermivo3Subscriber::Open() {
  FindControl();
  if (!ConsoleWindow || Serial == 0) {
    dra::SetTimer(GetHandle(), kRetryTimer, 10000);
  } else if (OnThermiOpen) {
    OnThermiOpen(this);
  }
  return ConsoleWindow;
}

void TThermivo3Subscriber::Calibrate() {
  if (Tab == 0) throw std::runtime_error("Calibrate requested for tab 0");
  CalibratePending = true;
  Send(kCalibrate, Tab);
}

int TThermivo3Subscriber::FindSerial(int serial) {
  const int answer = static_cast<int>(Send(kSelectSerial, serial));
  if (answer != 0) {
    std::lock_guard lk(Mutex);
    dra::ipc::MappedView view = MapBlock("TIIICommand", kCommandBytes, dra::ipc::Access::ReadWrite);
    if (view.valid()) TakeFactoryBlock(static_cast<const uint8_t*>(view.data()));
  }
  if (OnThermiOpen) OnThermiOpen(this);
  return answer;
}

std::string TThermivo3Subscriber::GetSerialList() {
  if (!ConsoleWindow) return {};
  Send(kSerialList, 0);
  dra::ipc::MappedView view = MapBlock("TIIICommand", kCommandBytes, dra::ipc::Access::ReadWrite);
  if (!view.valid()) return {};
  const char* text = static_cast<const char*>(view.data());
  return std::string(text, strnlen(text, kCommandBytes));
}

void TThermivo3Subscriber::GetSerialList(std::vector<uint8_t>* list) {
  if (!list) return;
  Send(kSerialList, 0);
  dra::ipc::MappedView view = MapBlock("TIIICommand", kCommandBytes, dra::ipc::Access::ReadWrite);
  if (!view.valid()) return;
  const auto* bytes = static_cast<const uint8_t*>(view.data());
  std::vector<uint8_t> copy(bytes, bytes + kCommandBytes);
  std::lock_guard lk(Mutex);
  *list = std::move(copy);
}

void TThermivo3Subscriber::SetMenuLockout(bool value) {
  MenuLockout = value;
  Send(kMenuLockout, value ? 0 : 1);
}

void TThermivo3Subscriber::SetPixelCorrection(bool value) {
  if (Tab == 0) throw std::runtime_error("Pixel correction requested for tab 0");
  PixelCorrection = value;
  Send(kPixelCorrection, value ? 1 : 0);
}

void TThermivo3Subscriber::SetGainCorrectionOnOff(bool value) {
  if (Tab == 0) throw std::runtime_error("Gain correction requested for tab 0");
  GainCorrectionOn = value;
  Send(kGainCorrection, value ? 1 : 0);
}

void TThermivo3Subscriber::SetGainFactor(int value) {
  if (Tab == 0) throw std::runtime_error("SetGainFactor requested for tab 0");
  Send(kGainFactor, value);
}

void TThermivo3Subscriber::SetSetupFilename(const std::string& name) {
  if (Tab == 0) Tab = 1;
  SetupFilename = name;
  dra::ipc::MappedView view = MapBlock("TIIICommand", kCommandBytes, dra::ipc::Access::ReadWrite);
  if (!view.valid() || name.size() >= kCommandBytes) {
    SetupFilename.clear();
    return;
  }
  std::memcpy(view.data(), name.c_str(), name.size() + 1);
  Send(kSetupFile, Tab);
}

bool TThermivo3Subscriber::HandleFrame(int64_t tab) {
  dra::ipc::Access ro = dra::ipc::Access::ReadOnly;
  std::lock_guard lk(Mutex);
  if (Tab == 0) Tab = static_cast<int>(tab);
  dra::ipc::MappedView view = MapBlock("Thermi3_" + std::to_string(Tab), kFrameBlockBytes, ro);
  if (!view.valid()) {
    // Reported and skipped: the next frame is read as usual.
    if (OnError) OnError("The Thermivo III console's frame memory cannot be read.");
    return false;
  }
  NewFrame = true;
  const uint8_t* block = static_cast<const uint8_t*>(view.data());
  std::memcpy(ConsoleHeader, block + kPixelBytes, 256);
  TakeFactoryBlock(block + kPixelBytes + 256);
  framePixels_.assign(block, block + kPixelBytes);  // converted only when GetData asks
  if (CalibratePending) {
    CalibratePending = false;
    if (OnCalibrateDone) OnCalibrateDone(this);
  }
  if (isLabVIEW) {
    pendingFrame_ = true;
    dra::SetTimer(GetHandle(), kFrameTimer, 1);
    return true;
  }
  FrameData = block;
  if (OnNewFrame) OnNewFrame(this);
  FrameData = nullptr;
  return true;
}

int64_t TThermivo3Subscriber::WindowProc(const dra::Msg& m) {
  switch (m.message) {
    case kIdentify:  // a frame is ready
      // A deferred frame event still pending, or a held frame not yet taken: dropped.
      if (isLabVIEW && pendingFrame_) return 0;
      if (HoldNewFrame && NewFrame) return 0;
      HandleFrame(m.lParam);
      return 0;
    case kClose:
      if (isLabVIEW) {
        dra::SetTimer(GetHandle(), kCloseTimer, 1);
      } else if (OnThermiClose) {
        OnThermiClose(this);
      }
      return 0;
    case kSelectSerial:
      Serial = static_cast<int>(m.wParam);
      Tab = static_cast<int>(m.lParam);
      return 0;
    case kCalibrationDone:
      if (CalibratePending) {
        CalibratePending = false;
        if (OnCalibrateDone) OnCalibrateDone(this);
      }
      return 0;
    case dra::WM_TIMER:
      if (m.wParam == kRetryTimer) {
        FindControl();
        if (ConsoleWindow && Serial != 0) {
          dra::KillTimer(GetHandle(), kRetryTimer);
          if (OnThermiOpen) OnThermiOpen(this);
        }
      } else if (m.wParam == kFrameTimer) {
        dra::KillTimer(GetHandle(), kFrameTimer);
        pendingFrame_ = false;
        if (OnNewFrame) OnNewFrame(this);
      } else if (m.wParam == kCloseTimer) {
        dra::KillTimer(GetHandle(), kCloseTimer);
        if (OnThermiClose) OnThermiClose(this);
      }
      return 0;
  }
  return EventHandler::WindowProc(m);
}

}  // namespace complib::capture
