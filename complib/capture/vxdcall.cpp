#include "complib/capture/vxdcall.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

#include "platform/base/paths.h"
#include "platform/base/text.h"
#include "platform/devices/grabber.h"

namespace complib::capture {

namespace fg = dra::devices::fg;

namespace {

void Put16(uint8_t* p, int v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
void Put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

}  // namespace

std::string FormatStatus(const std::string& format, std::initializer_list<double> reals,
                         std::initializer_list<std::string> texts) {
  std::string out;
  auto real = reals.begin();
  auto text = texts.begin();
  for (std::size_t i = 0; i < format.size();) {
    if (format[i] != '%') {
      out += format[i++];
      continue;
    }
    if (i + 1 < format.size() && format[i + 1] == '%') {
      out += '%';
      i += 2;
      continue;
    }
    // %[-+ 0#]*[width][.precision]conversion, widths and precisions below 100.
    std::size_t j = i + 1;
    while (j < format.size() && std::strchr("-+ 0#", format[j])) ++j;
    std::size_t digits = 0;
    while (j < format.size() && format[j] >= '0' && format[j] <= '9' && digits < 2) ++j, ++digits;
    if (j < format.size() && format[j] == '.') {
      ++j;
      digits = 0;
      while (j < format.size() && format[j] >= '0' && format[j] <= '9' && digits < 2) ++j, ++digits;
    }
    const char conv = j < format.size() ? format[j] : '\0';
    const std::string spec = format.substr(i, j - i + 1);
    char buf[160];
    if (std::strchr("fgeFGE", conv) && conv && real != reals.end()) {
      std::snprintf(buf, sizeof buf, spec.c_str(), *real++);
      out += buf;
    } else if (conv == 's' && text != texts.end()) {
      out += *text++;
    } else {
      out += format.substr(i, j - i + (conv ? 1 : 0));
    }
    i = j + (conv ? 1 : 0);
  }
  return out;
}

TVxDCall::TVxDCall(dra::Handle ownerWindow, bool ignoreLCAFailure, const Options& options)
    : IgnoreLCAFailure(ignoreLCAFailure),
      OwnerWindow(ownerWindow),
      Designing(options.designing),
      ProgramFolder(options.programFolder.empty() ? dra::ProgramFolder() : options.programFolder) {
  if (!Designing) VxDCaller = std::make_unique<TVxDCaller>(options.boards);
}

TVxDCall::~TVxDCall() {
  if (Designing || !API) return;
  SetShutDown(1);
  std::this_thread::yield();
  Send(fg::kIoReleaseBuffers, nullptr, 0);
  VxDCaller.reset();
}

bool TVxDCall::Send(uint32_t code, const void* in, uint32_t inSize, void* out, uint32_t outSize) {
  if (outSize) std::memset(out, 0, outSize);
  return VxDCaller && VxDCaller->VxDAPICall(code, in, inSize, out, outSize);
}

void TVxDCall::Message(int id) { OfflineReason = dra::LoadString(static_cast<uint32_t>(id)); }

const char* TVxDCall::LogicFile(int model) {
  if (model == 300) return "lca300.exo";
  if (model == 400 || model == 500) return "lca312.exo";
  return "lca7xx.exo";
}

void TVxDCall::SetSelectFrameGrabber(int board) {
  if (!VxDCaller) return;
  if (API && board == FDevice) return;
  FDevice = board;
  VxDCaller->SelectFrameGrabber(board);
  API = VxDCaller->VxDAPIInit(false);
  if (!API) Message(10010);
  SetShutDown(1);
  if (!API) return;

  fg::IdentifyRecord id{};
  id.window = OwnerWindow;
  fg::IdentifyRecord answer{};
  if (!Send(fg::kIoIdentify, &id, sizeof id, &answer, sizeof answer)) return;
  DriverVersion = answer.driverVersion;
  FrameGrabberModel = answer.model;
  FrameGrabberVersion = answer.version;
  FrameGrabberSerialNumber = answer.serial;
  CameraGain1 = answer.cameraGain1;
  CameraGain4 = answer.cameraGain4;
  Option4Camera = answer.options[0] != 0;
  OptionDigitalCamera = answer.options[1] != 0;
  Option3 = answer.options[2] != 0;
  Option4 = answer.options[3] != 0;
  CameraBlack = answer.cameraBlack;
  for (int i = 0; i < 8; ++i) GainTable[i] = answer.gainTable[i];

  if (FrameGrabberModel == 0) {
    const uint8_t r = answer.reason;
    Message((r & 1) ? 10011 : (r & 2) ? 10012 : (r & 4) ? 10013 : (r & 8) ? 10014 : 10011);
    return;
  }
  if (DriverVersion != kDriverVersion) {
    Message(10015);
    const double found = (DriverVersion >> 8) + (DriverVersion & 0xFF) * 0.01;
    OfflineReason = FormatStatus(OfflineReason, {found, 4.07});
    API = false;
    FrameGrabberModel = 0;
    return;
  }
  if (!LoadLCA()) {
    Message(10016);
    if (!IgnoreLCAFailure) {
      API = false;
      FrameGrabberModel = 0;
      return;
    }
  }
  fg::BufferInfo entries[4];
  static_assert(sizeof entries == fg::kBufferAddressBytes);
  if (Send(fg::kIoGetBuffers, nullptr, 0, entries, sizeof entries)) {
    fg::BoardDevice* device = VxDCaller->Board();
    for (int i = 1; i <= 3; ++i) {
      const fg::BufferInfo& e = entries[i - 1];
      VxDCapture[i] = device ? device->BufferAt(e.BufferAddress, e.size) : nullptr;
      VxDCaptureSize[i] = VxDCapture[i] ? e.size : 0;
      VxDHeader[i] = device ? device->BufferAt(e.HeaderAddress, fg::kCaptureInfoBytes) : nullptr;
    }
  }
  CaptureStruct capture;
  capture.Mode0 = 1;
  SetCapture(capture);
  SetCameraSpecial(CameraSpecialStruct{});
  SetCamera(CameraStruct{});
  SetShutDown(0);
}

uint16_t TVxDCall::ReadSRecord(const std::string& fileName, unsigned char* buffer) {
  const fg::SRecordResult r = fg::ReadSRecord(fileName, buffer, kLogicBytes);
  return r.ok() ? static_cast<uint16_t>(r.bytes) : 0;
}

bool TVxDCall::LoadLCA() {
  if (!API) return false;
  const std::string path = dra::JoinPath(ProgramFolder, LogicFile(FrameGrabberModel));
  std::vector<unsigned char> data(kLogicBytes);
  const uint16_t n = ReadSRecord(path, data.data());
  if (n == 0) {
    OfflineReason = FormatStatus(dra::LoadString(10017), {}, {path});
    return false;
  }
  return Send(fg::kIoLoadProgram, data.data(), n);
}

void TVxDCall::SetCamera(const CameraStruct& camera) {
  if (!API) return;
  Camera = camera;
  uint8_t r[fg::kCameraRecordBytes] = {};
  Put16(r, camera.SyncSource);
  Put16(r + 2, camera.TopDown ? 1 : 0);
  Put16(r + 4, camera.PixelBits);
  Send(fg::kIoCameraRecord, r, sizeof r);
  SetCapture(Capture);
}

void TVxDCall::SetCameraSpecial(const CameraSpecialStruct& special) {
  if (!API) return;
  CameraSpecial = special;
  uint8_t r[fg::kSpecialRecordBytes] = {};
  Put16(r, special.SyncPolarity ? 1 : 0);
  Put16(r + 2, special.ERCPolarity ? 1 : 0);
  Put16(r + 4, special.TransferMode);
  Put16(r + 6, special.ScanMode);
  for (int i = 0; i < 7; ++i) Put16(r + 8 + 2 * i, special.PLL[i]);
  Send(fg::kIoSpecialRecord, r, sizeof r);
  SetCapture(Capture);
}

int TVxDCall::GainValue(double f) const {
  if (FrameGrabberModel / 100 == 7) {
    static const double G[6] = {0.8, 0.9, 1.0, 1.1, 1.2, 1.3};
    const long double R = 1.0L / static_cast<long double>(0.1);
    long double v = GainTable[0];
    int k = 1;
    while (k < 5 && G[k] <= f) v = GainTable[k++];
    v = (static_cast<long double>(f) - G[k - 1]) * R * (GainTable[k] - GainTable[k - 1]) + v;
    return static_cast<int>(std::trunc(v));
  }
  const long double T = 1.0L / 3.0L;
  const long double w = (CameraGain4 - CameraGain1) * ((static_cast<long double>(f) - 1) * T) + 0.5L;
  return CameraGain1 + static_cast<uint16_t>(static_cast<long long>(std::trunc(w)));
}

void TVxDCall::PackCapture(const CaptureStruct& c, const CameraStruct& camera, const CameraSpecialStruct& special,
                           uint8_t r[106]) {
  std::memset(r, 0, 106);
  Put16(r, c.Mode0);
  Put32(r + 2, static_cast<uint32_t>(c.Mode1));
  for (int i = 0; i < 4; ++i) {
    Put16(r + 6 + 2 * i, c.InputEnabled[i]);
    Put16(r + 14 + 2 * i, c.InputField1[i]);
    Put16(r + 22 + 2 * i, c.CameraGain[i]);
    std::memcpy(r + 30 + 8 * i, &c.CameraGainFactor[i], 8);
    Put16(r + 62 + 2 * i, c.CameraBlackLevel[i]);
    Put16(r + 86 + 2 * i, c.InputField2[i]);
  }
  Put16(r + 70, c.CaptureMethod);
  Put16(r + 72, c.Switch[0]);
  Put16(r + 74, c.Switch[1]);
  Put16(r + 76, c.Switch[2]);
  Put32(r + 78, static_cast<uint32_t>(c.SwitchInt0));
  Put32(r + 82, static_cast<uint32_t>(c.SwitchInt1));
  Put16(r + 94, c.PreLoc[0]);
  Put16(r + 96, c.CaptureLoc.x);
  // Vertical start: bottom-up cameras mirror the window within the active image (16 bits).
  int start = c.CaptureLoc.y;
  if (!camera.TopDown) {
    const int shift = c.CaptureResolution >= 0 && c.CaptureResolution < 16 ? c.CaptureResolution : 0;
    int16_t d = static_cast<int16_t>(special.VerticalStart + special.VerticalSize -
                                     ((c.CaptureSize.y << shift) + c.CaptureLoc.y));
    if (d & 1) d = static_cast<int16_t>(d - 1);
    const int step = camera.VerticalStep >= 0 && camera.VerticalStep < 16 ? camera.VerticalStep : 0;
    d = static_cast<int16_t>(d & ~((1 << step) - 1));
    start = static_cast<int16_t>(d + special.VerticalStart);
  }
  Put16(r + 98, start);
  Put16(r + 100, c.CaptureSize.x);
  Put16(r + 102, c.CaptureSize.y + (camera.PixelBits < 0 ? 1 : 0));
  Put16(r + 104, c.CaptureResolution);
}

void TVxDCall::SetCapture(CaptureStruct& capture) {
  if (!API) return;
  // An input outside 0..3 would index past the per-input arrays: the gain goes to input 0.
  const int i = capture.CameraInput >= 0 && capture.CameraInput <= 3 ? capture.CameraInput : 0;
  capture.CameraGain[i] = GainValue(capture.CameraGainFactor[i]);
  Capture = capture;
  uint8_t r[fg::kCaptureRecordBytes];
  PackCapture(capture, Camera, CameraSpecial, r);
  Send(fg::kIoCaptureRecord, r, sizeof r);
}

bool TVxDCall::SetRunStop(bool run) {
  if (!API || FrameGrabberModel == 0) return false;
  fg::RunStopRecord r{run ? 1 : 0, UseTriggerCount ? 1 : 0, TriggerCount};
  fg::RunStopRecord answer{};
  return Send(fg::kIoSetRunStop, &r, sizeof r, &answer, sizeof answer);
}

void TVxDCall::SetCaptureOk(unsigned long buffer) {
  if (!API || FrameGrabberModel == 0) return;
  const uint32_t b = static_cast<uint32_t>(buffer);
  Send(fg::kIoCaptureDone, &b, 4);
}

bool TVxDCall::SetShutDown(unsigned long value) {
  if (!API) return false;
  const uint32_t v = static_cast<uint32_t>(value);
  return Send(fg::kIoShutDown, &v, 4);
}

void TVxDCall::SetTTL(bool on) {
  if (!API) return;
  const uint32_t v = 0x20080000u + (on ? 1u : 0u);
  Send(fg::kIoTtlOutput, &v, 4);
}

unsigned long TVxDCall::GetTicks() {
  if (!API) return 0;
  uint32_t ticks = 0;
  return Send(fg::kIoGetTicks, nullptr, 0, &ticks, 4) ? ticks : 0;
}

uint8_t TVxDCall::ReadFlashByte(int address) {
  if (!API) return 0;
  if (address < 0 || address > 255) return 128;
  const uint8_t in[4] = {0, static_cast<uint8_t>(address), 0, 0};
  uint8_t out = 0;
  return Send(fg::kIoReadFlash, in, 4, &out, 1) ? out : 128;
}

void TVxDCall::WriteFlashByte(int address, unsigned char value) {
  if (!API || address < 0 || address > 255) return;
  const uint8_t in[4] = {0, static_cast<uint8_t>(address), value, 0};
  Send(fg::kIoWriteFlash, in, 4);
}

}  // namespace complib::capture
