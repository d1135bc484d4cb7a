// The capture component with the pyroelectric camera: the console program started from the
// machine store's "ThermivoControl", the console link, the camera's settings and its frames.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "complib/capture/capture.h"
#include "complib/capture/regutil.h"
#include "platform/base/queue.h"
#include "platform/base/services.h"
#include "platform/ipc/directory.h"

namespace complib::capture {

namespace {

// One console link and its state for the whole process.
struct ThermivoState {
  std::unique_ptr<TThermivo3Subscriber> link;
  bool connected = false;
  uint8_t info[256] = {};          // the console information (factory) block
  uint8_t frameHeader[256] = {};   // the last console frame header (big-endian values)
};

ThermivoState& State() {
  static ThermivoState state;
  return state;
}

uint32_t Be32(const uint8_t* p) { return static_cast<uint32_t>(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3]; }
uint32_t Le32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }

}  // namespace

bool TCapture::ThermivoConnected() { return State().connected; }
TThermivo3Subscriber* TCapture::ThermivoLink() { return State().link.get(); }
const uint8_t* TCapture::ConsoleFrameHeader() { return State().frameHeader; }

// Called when a component goes: the link's events are bound to it.
void DropThermivoLink() {
  State().link.reset();
  State().connected = false;
}

bool TCapture::StartLink() {
  ThermivoState& st = State();
  if (st.link) return true;
  TRegUtil reg;
  reg.SetRootKey(TRootKey::hkHKEY_LOCAL_MACHINE);
  reg.BaseKey = "\\Software\\Halvick\\Thermivo3\\";
  const std::string program = reg.ReadString("ThermivoControl", "");
  if (program.empty()) {
    StatusText() = "Thermivo III Control Console is not installed.";
    return false;
  }
  // The shell's answers: 2 not found, 11 not a program, 0 out of resources.
  struct stat sb {};
  int code = 33;
  if (::stat(program.c_str(), &sb) != 0) code = 2;
  else if (!S_ISREG(sb.st_mode) || ::access(program.c_str(), X_OK) != 0) code = 11;
  else if (!dra::Spawn(program, {}, {})) code = 0;
  if (code <= 32) {
    if (code == 0) StatusText() = "Out of memory or resources.";
    if (code == 2 || code == 3) StatusText() = "Thermivo III Control Console EXE cannot be found.";
    if (code == 11) StatusText() = "Thermivo III Control Console EXE is bad.";
    if (OnVSyncChange) OnVSyncChange(this);
    return false;
  }
  st.link = std::make_unique<TThermivo3Subscriber>();
  st.link->OnNewFrame = [this](TThermivo3Subscriber*) { OnTIIICapture(); };
  st.link->OnThermiClose = [this](TThermivo3Subscriber*) { OnTIIIClose(); };
  st.link->OnThermiOpen = [this](TThermivo3Subscriber*) { OnTIIIOpen(); };
  st.link->OnCalibrateDone = [this](TThermivo3Subscriber*) { OnTIIICalibrationDone(); };
  st.link->OnError = [this](const std::string& text) {
    StatusText() = text;
    RunStop(false);
    if (OnVSyncChange) OnVSyncChange(this);
  };
  StatusText() = "No Thermivo III is connected";
  return true;
}

void TCapture::SaveAndApplyThermivoSettings() {
  SavedCameraSpecial = CameraSpecial;
  SavedCamera = Camera;
  SavedCapture = Capture;
  SavedSettings = true;
  CameraSpecialStruct special = CameraSpecial;
  special.Shutter = false;
  special.HorizontalStart = 0;
  special.HorizontalSize = TThermivo3Subscriber::kSide;
  special.VerticalStart = 0;
  special.VerticalSize = TThermivo3Subscriber::kSide;
  SetCameraSpecial(special);
  CameraStruct camera = Camera;
  camera.SyncSource = 1;
  camera.PixelBits = -14;
  camera.PixelHScale = camera.PixelVScale = 100.0;
  camera.Gamma = 1.0;
  SetCamera(camera);
  SetCapture(Capture);
}

void TCapture::SetThermivoIII(bool on) {
  ThermivoState& st = State();
  if (on) {
    ThermivoIII = true;
    if (VxD) VxD->SetSelectFrameGrabber(0);
    if (!StartLink()) return;
    // As the camera's own settings say: a second switch saves the camera's settings again, so
    // switching back then keeps them.
    SaveAndApplyThermivoSettings();
    st.link->Close();
    st.connected = false;
    st.link->Open();
    return;
  }
  ThermivoIII = false;
  if (st.link) {
    st.link->Stop();
    st.link->Close();
    st.link.reset();
  }
  st.connected = false;
  if (VxD) VxD->SetSelectFrameGrabber(1);
  if (SavedSettings) {
    SetCameraSpecial(SavedCameraSpecial);
    SetCamera(SavedCamera);
    SetCapture(SavedCapture);
  }
  if (OnVSyncChange) OnVSyncChange(this);
}

void TCapture::SetThermivoIIISerialNumber(int serial) {
  ThermivoState& st = State();
  ThermivoIII = true;
  if (VxD) VxD->SetSelectFrameGrabber(0);
  if (st.link) {
    st.connected = false;
    st.link->Close();
  } else if (!StartLink()) {
    return;
  }
  SaveAndApplyThermivoSettings();
  st.connected = false;
  if (st.link->FindSerial(serial) == 0) {
    StatusText() = "Thermivo III #" + std::to_string(serial) + " not connected";
    if (OnVSyncChange) OnVSyncChange(this);
  }
}

int TCapture::GetThermivoIIISerialNumber() const { return State().link ? State().link->Serial : -1; }

const int* TCapture::GetThermivoIIISerialList() {
  std::fill(std::begin(SerialList), std::end(SerialList), 0);
  if (!State().link) return SerialList;
  const std::string text = State().link->GetSerialList();
  // At most nine numbers are kept; a piece that is not a number counts 0.
  std::size_t pos = 0;
  for (int i = 0; i < 9 && pos <= text.size(); ++i) {
    const std::size_t end = std::min(text.find(',', pos), text.size());
    const std::string piece = text.substr(pos, end - pos);
    char* stop = nullptr;
    const long v = std::strtol(piece.c_str(), &stop, 10);
    SerialList[i] = (!piece.empty() && stop && *stop == '\0' && v >= INT32_MIN && v <= INT32_MAX) ? static_cast<int>(v) : 0;
    if (end == text.size()) break;
    pos = end + 1;
  }
  return SerialList;
}

std::string TCapture::GetThermivoIIISetupFilename() const {
  return State().link ? State().link->SetupFilename : std::string("First, set ThermivoIII=true");
}

void TCapture::SetThermivoIIISetupFilename(const std::string& name) {
  if (State().link) State().link->SetSetupFilename(name);
}

bool TCapture::GetThermivoIIILockout() const { return State().link && State().link->MenuLockout; }

void TCapture::SetThermivoIIILockout(int value) {
  if (State().link) State().link->SetMenuLockout(value != 0);
}

bool TCapture::GetIBP() const { return ThermivoIII && State().info[238] != 0; }

void TCapture::OnTIIIOpen() {
  ThermivoState& st = State();
  st.connected = true;
  st.link->Stop();
  StatusText() = "Thermivo III connected";
  std::memcpy(st.info, st.link->FactoryBlock, 256);
  Camera.PixelHScale = static_cast<double>(Le32(st.info + 226));
  Camera.PixelVScale = static_cast<double>(Le32(st.info + 230));
  if (OnVSyncChange) OnVSyncChange(this);
}

void TCapture::OnTIIIClose() {
  ThermivoState& st = State();
  st.connected = false;
  StatusText() = "Thermivo III was disconnected";
  if (OnVSyncChange) OnVSyncChange(this);
  if (ThermivoIII && st.link) st.link->Open();
}

void TCapture::OnTIIICapture() {
  ThermivoState& st = State();
  dra::KillTimer(GetHandle(), kRunTimer);
  const uint8_t* data = st.link ? st.link->FrameData : nullptr;
  if (!data) return;
  std::memcpy(ThermivoFrame, data, TThermivo3Subscriber::kPixelBytes);
  std::memcpy(st.frameHeader, data + TThermivo3Subscriber::kPixelBytes, 256);
  PendingMessage = {kQueueCapture, 0, 1, 0};
}

void TCapture::OnTIIICalibrationDone() {
  // The event comes in every case (a host waiting for the end is told); an aborted completing
  // run is not reported as a finished calibration.
  CalibrationAborted = Be32(State().frameHeader + 20) == 1 && !VeltrimRun(false, true);
  if (OnCalibrationDone) OnCalibrationDone(this);
}

// The console's window is still there.
bool TCapture::ConsoleAlive() {
  TThermivo3Subscriber* link = State().link.get();
  if (!link || !link->ConsoleWindow) return false;
  return dra::ipc::FindWindow(std::string_view(TThermivo3Subscriber::kConsoleClass),
                              std::string_view(TThermivo3Subscriber::kConsoleTitle)) == link->ConsoleWindow;
}

}  // namespace complib::capture
