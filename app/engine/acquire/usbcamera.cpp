// The USB camera object: camera list, selection and configuration, in-use flags, hot plug,
// black level, and the capture thread's start and stop.
#include "app/engine/acquire/usbcamera.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/engine/settings/acqbuffers.h"
#include "app/engine/settings/range.h"
#include "app/engine/acquire/camusers.h"
#include "app/engine/acquire/usbcameracapturethread.h"
#include "platform/base/clock.h"
#include "platform/base/queue.h"
#include "platform/base/services.h"
#include "platform/registry/registry.h"

namespace cam = dra::devices::cam;

namespace {

constexpr char kInUseKey[] = "SOFTWARE\\Halvick\\DRA-USB";
constexpr char kOtherInUseKey[] = "SOFTWARE\\Halvick\\Pelta-200-USB";
constexpr int kMaxEnumerated = 32;

struct FormatEntry {
  uint32_t x, y, w, h;
  uint16_t factor;
  bool binning;
};

struct ModelEntry {
  uint32_t model;
  const char* nameFormat;
  int32_t width, height;
  double pitch;
  int numFormats;
  FormatEntry formats[10];  // entries 0.. (0 and 1 the full frame)
};

// Known models: name, sensor size, pixel pitch and frame formats.
const ModelEntry kModels[] = {
    {396, "Lw070 #%d", 640, 480, 7.4, 3, {{0, 0, 640, 480, 1, false}, {0, 0, 640, 480, 1, false}, {0, 0, 320, 240, 2, true}}},
    {410, "LW130 #%d", 1392, 1040, 4.65, 8,
     {{0, 0, 1392, 1040, 1, false},
      {0, 0, 1392, 1040, 1, false},
      {56, 8, 1280, 1024, 1, false},
      {184, 40, 1024, 960, 1, false},
      {296, 216, 800, 600, 1, false},
      {376, 280, 640, 480, 1, false},
      {0, 0, 696, 520, 2, true},
      {0, 0, 348, 256, 4, true}}},
    {384, "Lw230 #%d", 1616, 1216, 4.4, 9,
     {{0, 0, 1616, 1216, 1, false},
      {0, 0, 1616, 1216, 1, false},
      {168, 96, 1280, 1024, 1, false},
      {296, 128, 1024, 960, 1, false},
      {0, 0, 808, 608, 2, false},
      {0, 0, 808, 608, 2, true},
      {488, 368, 640, 480, 1, false},
      {0, 0, 404, 304, 4, true},
      {648, 488, 320, 240, 1, false}}},
    {456, "Lw11050 #%d", 4004, 2672, 9.0, 10,
     {{0, 0, 4008, 2672, 1, false},
      {0, 0, 4008, 2672, 1, false},
      {708, 364, 2592, 1944, 1, false},
      {980, 568, 2048, 1536, 1, false},
      {0, 0, 2000, 1336, 2, false},
      {1200, 736, 1600, 1200, 1, false},
      {1364, 824, 1280, 1024, 1, false},
      {1492, 856, 1024, 960, 1, false},
      {1600, 1036, 800, 600, 1, false},
      {1684, 1096, 640, 480, 1, false}}},
};

const ModelEntry* FindModelEntry(uint32_t model) {
  for (const ModelEntry& m : kModels)
    if (m.model == model) return &m;
  return nullptr;
}

// Pixel pitch of a GenICam camera that does not tell its own (micrometres); the camera dialog
// sets the right one.
constexpr double kGenICamDefaultPitch = 5.0;

// The deepest samples a frame holds: frame pixels are signed 16-bit values on a 15-bit scale (a
// 16-bit sample is halved into them), so a camera with deeper samples is offered at 15 bits, the
// most the camera settings take.
constexpr int kDeepestFrameBits = 15;

LUCAM_FRAME_FORMAT MakeFormat(const FormatEntry& f) {
  LUCAM_FRAME_FORMAT r{};
  r.xOffset = f.x;
  r.yOffset = f.y;
  r.width = f.w;
  r.height = f.h;
  r.subSampleX = r.subSampleY = f.factor;
  r.flagsX = r.flagsY = f.binning ? 1 : 0;
  return r;
}

cam::FrameFormat ToLibrary(const LUCAM_FRAME_FORMAT& f) {
  cam::FrameFormat r;
  static_assert(sizeof r == sizeof f);
  std::memcpy(&r, &f, sizeof r);
  return r;
}

// A GenICam camera's entry from what the library tells of it: "<vendor> <model> #<serial>",
// its sensor, its full frame, a centred quarter, the full frame by 2 x 2 binning and by 2 x 2
// sub-sampling where it has them, and 8-bit and its deepest samples. An entry holds the size
// the camera delivers (the library is asked for that size times the factor, as for every
// format), so a factor's entry is half the sensor, on steps of 8. False when the library
// cannot describe it.
bool DescribeGenICam(uint32_t busIndex, USBCameraInfoStruct& info) {
  cam::CameraInfo d;
  if (!cam::DescribeCamera(busIndex, &d) || d.simulated || d.width < 16 || d.height < 16) return false;
  std::snprintf(info.Camera.CAMFile, sizeof info.Camera.CAMFile, "%s %s #%s", d.vendor.c_str(), d.model.c_str(),
                d.serial.c_str());
  info.CameraSpecial.HorizontalSize = static_cast<int32_t>(d.width);
  info.CameraSpecial.VerticalSize = static_cast<int32_t>(d.height);
  info.Camera.PixelHScale = info.Camera.PixelVScale = d.pixelMicrons > 0 ? d.pixelMicrons : kGenICamDefaultPitch;
  info.PixelFormatList[0] = 8;
  info.NumPixelFormatList = 1;
  if (d.bits > 8) info.PixelFormatList[info.NumPixelFormatList++] = std::min(d.bits, kDeepestFrameBits);
  const uint32_t w = d.width & ~7u, h = d.height & ~7u;
  const uint32_t qw = (w / 2) & ~7u, qh = (h / 2) & ~7u;
  // Delivered by a factor of 2: the largest multiple of 8 whose area fits the sensor.
  const uint32_t bw = d.width / 16 * 8, bh = d.height / 16 * 8;
  info.NumFormatList = 0;
  const auto add = [&](const FormatEntry& f) { info.FormatList[info.NumFormatList++] = MakeFormat(f); };
  add({0, 0, w, h, 1, false});
  add({0, 0, w, h, 1, false});
  add({((w - qw) / 2) & ~7u, ((h - qh) / 2) & ~7u, qw, qh, 1, false});
  if (d.binning) add({0, 0, bw, bh, 2, true});
  if (d.decimation) add({0, 0, bw, bh, 2, false});
  return true;
}

// Brings one axis of a format into a sensor side: the area (size x factor sensor pixels) at
// most the sensor, in steps of 8 x factor, and the offset so that the area fits, on the same
// steps. A zero factor counts as 1.
void FitAxis(uint32_t& offset, uint32_t& size, uint16_t& factor, uint32_t sensor) {
  if (factor == 0) factor = 1;
  const uint64_t step = uint64_t{8} * factor;
  uint64_t most = sensor / step * step;
  if (most == 0) most = sensor / factor * factor;
  uint64_t area = uint64_t{size} * factor;
  if (area == 0 || area > most) area = most;
  const uint64_t room = sensor - area;
  offset = static_cast<uint32_t>(std::min<uint64_t>(offset, room) / step * step);
  size = static_cast<uint32_t>(area / factor);
}

LUCAM_FRAME_FORMAT FitToSensor(LUCAM_FRAME_FORMAT f, uint32_t width, uint32_t height) {
  uint32_t x = f.xOffset, y = f.yOffset, w = f.width, h = f.height;
  uint16_t sx = f.subSampleX, sy = f.subSampleY;
  FitAxis(x, w, sx, width);
  FitAxis(y, h, sy, height);
  f.xOffset = x;
  f.yOffset = y;
  f.width = w;
  f.height = h;
  f.subSampleX = sx;
  f.subSampleY = sy;
  return f;
}

bool SameFormat(const LUCAM_FRAME_FORMAT& a, const LUCAM_FRAME_FORMAT& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Whether listed format k of a camera is `f`, the sample depth aside.
bool IsListedFormat(const USBCameraInfoStruct& info, uint32_t k, const LUCAM_FRAME_FORMAT& f) {
  if (k >= std::min<uint32_t>(info.NumFormatList, 20)) return false;
  LUCAM_FRAME_FORMAT listed = info.FormatList[k];
  listed.pixelFormat = f.pixelFormat;
  return SameFormat(listed, f);
}

// The index of the camera's listed format that is `f` (from 1); 0, a region of its own, when
// none is.
int32_t ListedFormat(const USBCameraInfoStruct& info, const LUCAM_FRAME_FORMAT& f) {
  for (uint32_t k = 1; k < std::min<uint32_t>(info.NumFormatList, 20); ++k)
    if (IsListedFormat(info, k, f)) return static_cast<int32_t>(k);
  return 0;
}

// "1280 x 1024 at 0,0", with "(2 x 2 binning)" or "(2 x 2 sub-sampling)" for a factor.
std::string FormatText(const LUCAM_FRAME_FORMAT& f) {
  char text[128];
  std::snprintf(text, sizeof text, "%u x %u at %u,%u", f.width, f.height, f.xOffset, f.yOffset);
  std::string r = text;
  if (f.subSampleX != 1 || f.subSampleY != 1) {
    std::snprintf(text, sizeof text, " (%u x %u %s)", unsigned{f.subSampleX}, unsigned{f.subSampleY},
                  f.flagsX == 1 ? "binning" : "sub-sampling");
    r += text;
  }
  return r;
}

// The resolution exponent of a format's factor (1, 2, 4, 8, 16: 0 to 4).
int ResolutionOfFactor(uint16_t factor) {
  int r = 0;
  while ((1 << r) < factor && r < 4) ++r;
  return r;
}

// The sensor of a listed camera: as the library describes it, else the entry's full frame.
void SensorOf(const USBCameraStruct& entry, uint32_t* width, uint32_t* height) {
  const USBCameraInfoStruct& info = entry.CameraInfo;
  cam::CameraInfo d;
  if (cam::DescribeCamera(info.BusIndex, &d) && d.serialNumber == info.SerialNumber && d.width > 0 && d.height > 0) {
    *width = d.width;
    *height = d.height;
    return;
  }
  if (info.NumFormatList > 0 && info.FormatList[0].width > 0 && info.FormatList[0].height > 0) {
    *width = info.FormatList[0].width;
    *height = info.FormatList[0].height;
    return;
  }
  *width = static_cast<uint32_t>(std::max(info.CameraSpecial.HorizontalSize, 0));
  *height = static_cast<uint32_t>(std::max(info.CameraSpecial.VerticalSize, 0));
}

template <std::size_t N>
void CopyText(char (&dst)[N], const char* src) {
  std::memset(dst, 0, N);
  std::strncpy(dst, src, N - 1);
}

// Models whose black level is a property (the others keep it in registers 4 and 5).
bool HasBlackLevelProperty(uint32_t model) { return model == 456 || model == cam::kModelGenICam; }

std::string InUsePath(const char* root, int serial) { return std::string(root) + "\\" + std::to_string(serial); }

// The enumerated cameras (at most 32); none when the library fails.
int Enumerate(cam::VersionRecord (&records)[kMaxEnumerated]) {
  const int n = cam::NumCameras();
  if (n <= 0) return 0;
  const int got = cam::EnumCameras(records, static_cast<uint32_t>(std::min(n, kMaxEnumerated)));
  return got < 0 ? 0 : std::min(got, kMaxEnumerated);
}

const char* LibraryErrorText(uint32_t code) {
  switch (code) {
    case 1: return "LucamNoSuchIndex";
    case 4: return "LucamSubsamplingZero";
    case 9: return "LucamInvalidFrameFormat";
    case 19: return "LucamTimeout";
    case 22: return "LucamPropertyAccessFailed";
    default: return "";
  }
}

}  // namespace

// ---- The camera users -------------------------------------------------------------------------

namespace {
// A camera's in-use mark written at once: what keeps it from the disk is said on standard error,
// once for each mark while the disk does not finish (a hung disk gives up every later write of it
// at once; the mark is still written when the disk goes on). False when the disk did not finish in
// time (the write goes on by itself).
bool WriteMarkNow(dra::Registry& registry, const std::string& key) {
  static std::mutex mu;
  static std::vector<std::string> unfinished;  // the marks said not written, the disk not finishing
  const int err = registry.WriteNow(key);
  {
    std::lock_guard lock(mu);
    if (err != ETIMEDOUT) {
      std::erase(unfinished, key);
    } else if (std::find(unfinished.begin(), unfinished.end(), key) != unfinished.end()) {
      return false;
    } else {
      unfinished.push_back(key);
    }
  }
  if (err == 0) return true;
  std::fprintf(stderr, "DRA-USB: the camera's in-use mark %s was not written: %s\n", key.c_str(),
               err == ETIMEDOUT ? "the disk did not finish the write in time; it goes on meanwhile" : std::strerror(err));
  return err != ETIMEDOUT;
}
}  // namespace

void ResetCameraReservations(dra::Registry& registry) {
  if (!registry.KeyExists(kInUseKey)) return;
  // On disk before the users' mutex is let go: a program starting next reads the marks there. A
  // disk that does not finish one holds the start no longer: the others are written later.
  bool waits = true;
  for (const std::string& name : registry.Subkeys(kInUseKey)) {
    const std::string key = std::string(kInUseKey) + "\\" + name;
    registry.SetDword(key, "InUse", 0);
    if (waits) waits = WriteMarkNow(registry, key);
    const std::string other = std::string(kOtherInUseKey) + "\\" + name;
    if (registry.KeyExists(other)) {
      registry.SetDword(other, "InUse", 0);
      if (waits) waits = WriteMarkNow(registry, other);
    }
  }
}

dra::ipc::NamedMutex JoinCameraUsers(dra::Registry& registry, bool otherAlive, bool* reset) {
  if (reset) *reset = false;
  bool existed = false;
  return dra::ipc::NamedMutex::CreateOrOpen(kCameraUsersMutex, &existed, nullptr, [&](bool held) {
    if (held || otherAlive) return;
    ResetCameraReservations(registry);
    if (reset) *reset = true;
  });
}

void ApplyCameraSourceSetting(const dra::Registry& registry) {
  cam::Source source = cam::Source::kAuto;
  if (const std::optional<std::string> v = registry.GetString(kInUseKey, kCameraSourceValue))
    if (!cam::ParseSource(*v, &source)) source = cam::Source::kAuto;
  cam::SetSource(source);
}

// ---- Construction ---------------------------------------------------------------------------

TUSBCamera::TUSBCamera(TCameraHost* config, dra::Handle client, dra::Clock* clock)
    : TVxDGrabber(config->IsDemo(), config->GetEXEPath() ? config->GetEXEPath() : ""),
      Config(config),
      WindowHandle(client),
      ClockOverride(clock) {
  config->GetCaptureThreadRecords(&Camera, &Capture, nullptr);
  ApplyCameraSourceSetting(dra::UserRegistry());
  FDevice = 0;
  // Reserved at full size once; the pages are only touched by frames that use them.
  for (int i = 0; i < 4; ++i) {
    Buffers[i].reset(new uint8_t[kCaptureBufferBytes]);
    VxDCapture[i] = Buffers[i].get();
    VxDHeader[i] = &Headers[i];
  }
  VxDBitmap = nullptr;
  InitCameraList();
}

TUSBCamera::~TUSBCamera() {
  if (FhCamera) {
    EndCaptureThread();
    CloseCamera(nullptr);
    if (FDevice > 0) SetInUse(static_cast<int>(FCameraList[FDevice].CameraInfo.SerialNumber), 0);
  }
  ReleaseClaim();
  EndCaptureThread();
}

dra::Clock& TUSBCamera::Clock() { return ClockOverride ? *ClockOverride : dra::GetClock(); }

void TUSBCamera::EndCaptureThread() {
  if (!FUSBCameraCaptureThread) return;
  FUSBCameraCaptureThread->Terminate();
  FUSBCameraCaptureThread->WaitForExit();
  FUSBCameraCaptureThread.reset();
}

void TUSBCamera::CloseCamera(const char* caption) {
  if (!FhCamera) return;
  CheckError(cam::CameraClose(FhCamera), caption);
  FhCamera = nullptr;
}

// ---- Camera list ----------------------------------------------------------------------------

void TUSBCamera::InitCameraList() {
  cam::VersionRecord records[kMaxEnumerated] = {};
  const int n = Enumerate(records);
  USBCameraStruct& off = FCameraList[0];
  off = USBCameraStruct{};
  CopyText(off.CameraInfo.Camera.CAMFile, "Offline");
  off.Offline = true;
  off.CameraInfo.CameraSpecial.HorizontalSize = 640;
  off.CameraInfo.CameraSpecial.VerticalSize = 480;
  off.CameraInfo.NumFormatList = 1;
  off.CameraInfo.FormatList[0] = MakeFormat({0, 0, 640, 480, 1, false});
  off.CameraInfo.NumPixelFormatList = 1;
  off.CameraInfo.PixelFormatList[0] = 8;
  off.CameraInfo.Camera.PixelHScale = off.CameraInfo.Camera.PixelVScale = 7.4;
  FCameraListSize = 0;
  for (int i = 0; i < n; ++i) AddCamera(static_cast<int>(records[i].serialnumber), static_cast<uint32_t>(i + 1));
  dra::SetTimer(WindowHandle, kWatchDogTimer, kWatchDogMs);
}

void TUSBCamera::AddCamera(int serialNumber, uint32_t busIndex) {
  const uint32_t serial = static_cast<uint32_t>(serialNumber);
  for (uint32_t i = 1; i <= FCameraListSize; ++i)
    if (FCameraList[i].CameraInfo.SerialNumber == serial) return;
  // A camera another program has taken is not opened (that could take it from its holder);
  // the hot-plug poll lists it once it is given back.
  uint32_t model = 0;
  if (!ProbeFreeCamera(busIndex, serialNumber, [&](cam::CameraHandle h) { cam::GetCameraId(h, &model); })) return;
  if (FCameraListSize >= kMaxCameras) return;
  USBCameraStruct& e = FCameraList[++FCameraListSize];
  e = USBCameraStruct{};
  USBCameraInfoStruct& info = e.CameraInfo;
  info.BusIndex = busIndex;
  info.SerialNumber = serial;
  info.ModelNumber = model;
  if (model == cam::kModelGenICam && DescribeGenICam(busIndex, info)) return;
  const ModelEntry* m = FindModelEntry(model);
  if (!m) return;  // listed with an empty entry
  std::snprintf(info.Camera.CAMFile, sizeof info.Camera.CAMFile, m->nameFormat, serialNumber);
  info.CameraSpecial.HorizontalSize = m->width;
  info.CameraSpecial.VerticalSize = m->height;
  info.Camera.PixelHScale = info.Camera.PixelVScale = m->pitch;
  info.PixelFormatList[0] = 8;
  info.PixelFormatList[1] = 12;
  info.NumPixelFormatList = 2;
  info.NumFormatList = static_cast<uint32_t>(m->numFormats);
  for (int i = 0; i < m->numFormats; ++i) info.FormatList[i] = MakeFormat(m->formats[i]);
}

bool TUSBCamera::GetFriendlyName(int index, char* name) {
  if (index < 1 || index > static_cast<int>(FCameraListSize)) return false;
  const char* text = FCameraList[index].CameraInfo.Camera.CAMFile;
  const std::size_t n = strnlen(text, sizeof FCameraList[index].CameraInfo.Camera.CAMFile - 1);
  std::memcpy(name, text, n);
  name[n] = '\0';
  return true;
}

int TUSBCamera::GetFormatCount() {
  const int n = static_cast<int>(FCameraList[std::clamp(FDevice, 0, kMaxCameras)].CameraInfo.NumFormatList);
  return std::max(n, 1);
}

// ---- Selection ------------------------------------------------------------------------------

bool TUSBCamera::ApplyFormat() {
  LUCAM_FRAME_FORMAT f = Camera.Format;
  // The record holds the delivered size; the library wants the sensor area.
  f.width *= f.subSampleX;
  f.height *= f.subSampleY;
  const cam::FrameFormat lf = ToLibrary(f);
  return cam::SetFormat(FhCamera, &lf, static_cast<float>(Camera.MaxFrameRate * Camera.FrameRate));
}

bool TUSBCamera::FitFormat(const USBCameraStruct& entry, uint32_t* error) {
  const LUCAM_FRAME_FORMAT wanted = Camera.Format;
  // A frame pixel covers 2^Resolution sensor pixels in both directions: a format with another
  // factor or kind across than down is never given to the camera (the settings, the frames and
  // the lengths could not describe what it delivers); it is fitted as one it does not take.
  const bool oneFactor = wanted.subSampleX == wanted.subSampleY && wanted.flagsX == wanted.flagsY;
  if (oneFactor && ApplyFormat()) return true;
  const uint32_t refused = oneFactor ? cam::LastError() : cam::kInvalidFrameFormat;
  uint32_t width = 0, height = 0;
  SensorOf(entry, &width, &height);
  // 8-bit or 16-bit samples as asked; an unknown pixel format by the settings' depth.
  const uint32_t sixteen = wanted.pixelFormat <= 1 ? wanted.pixelFormat : (std::abs(Camera.PixelBits) == 8 ? 0 : 1);
  LUCAM_FRAME_FORMAT tries[3];
  int n = 0;
  LUCAM_FRAME_FORMAT f = wanted;
  f.pixelFormat = sixteen;
  if (!oneFactor) {
    // The factor across for both directions, on the same sensor area.
    const uint16_t across = std::max<uint16_t>(wanted.subSampleX, 1);
    f.height = static_cast<uint32_t>(uint64_t{wanted.height} * std::max<uint16_t>(wanted.subSampleY, 1) / across);
    f.subSampleY = wanted.subSampleX;
    f.flagsY = wanted.flagsX;
  }
  tries[n++] = FitToSensor(f, width, height);
  if (wanted.subSampleX != 1 || wanted.subSampleY != 1) {
    f.width = static_cast<uint32_t>(std::min<uint64_t>(uint64_t{wanted.width} * std::max<uint16_t>(wanted.subSampleX, 1), width));
    f.height = static_cast<uint32_t>(std::min<uint64_t>(uint64_t{wanted.height} * std::max<uint16_t>(wanted.subSampleY, 1), height));
    f.subSampleX = f.subSampleY = 1;
    f.flagsX = f.flagsY = 0;
    tries[n++] = FitToSensor(f, width, height);
  }
  LUCAM_FRAME_FORMAT full{};
  full.width = width;
  full.height = height;
  full.subSampleX = full.subSampleY = 1;
  full.pixelFormat = sixteen;
  tries[n++] = FitToSensor(full, width, height);

  for (int i = 0; i < n; ++i) {
    bool tried = SameFormat(tries[i], wanted);
    for (int k = 0; k < i && !tried; ++k) tried = SameFormat(tries[i], tries[k]);
    if (tried) continue;
    Camera.Format = tries[i];
    if (!ApplyFormat()) continue;
    // Taken: the settings describe what the camera gives.
    const USBCameraInfoStruct& info = entry.CameraInfo;
    Camera.FrameFormat = ListedFormat(info, Camera.Format);
    Camera.Resolution = ResolutionOfFactor(Camera.Format.subSampleX);
    GeometryTaken = true;
    TakenSensor[0] = static_cast<int32_t>(width);
    TakenSensor[1] = static_cast<int32_t>(height);
    const char* why = oneFactor ? LibraryErrorText(refused) : "the sub-sampling must be the same in both directions";
    const std::string text = std::string("The camera \"") + info.Camera.CAMFile + "\" does not take the format " +
                             FormatText(wanted) + " (" + (*why ? why : cam::ErrorName(refused)) + ").\nIt is set to " +
                             FormatText(Camera.Format) + " instead.";
    Config->CameraMessageBox(text, "SelectDevice", dra::MB_OK | dra::MB_ICONINFORMATION);
    return true;
  }
  Camera.Format = wanted;
  *error = refused;
  return false;
}

void TUSBCamera::TakeDescription(const USBCameraStruct& entry) {
  const USBCameraInfoStruct& info = entry.CameraInfo;
  if (info.NumFormatList == 0) return;  // a camera of a kind not known: nothing to take
  const int depths = static_cast<int>(std::min<uint32_t>(info.NumPixelFormatList, 4));
  const uint32_t pixelFormat = std::min<uint32_t>(Camera.Format.pixelFormat, depths > 1 ? 1 : 0);
  Camera.FrameFormat = info.NumFormatList > 1 ? 1 : 0;
  Camera.Format = info.FormatList[Camera.FrameFormat];
  Camera.Format.pixelFormat = pixelFormat;
  Camera.Resolution = ResolutionOfFactor(Camera.Format.subSampleX);
  const int bits = depths > 0 ? info.PixelFormatList[std::min<int>(static_cast<int>(pixelFormat), depths - 1)] : 8;
  Camera.PixelBits = Camera.PixelBits < 0 ? -bits : bits;
  Camera.PixelHScale = info.Camera.PixelHScale;
  Camera.PixelVScale = info.Camera.PixelVScale;
  Camera.MaxFrameRate = 0;  // the camera's highest, read back when the format is set
  GeometryTaken = true;
  TakenSensor[0] = info.CameraSpecial.HorizontalSize;
  TakenSensor[1] = info.CameraSpecial.VerticalSize;
}

bool TUSBCamera::SetFileCamera(DRACameraStruct& camera) {
  FileRecord = true;
  const bool r = SetPublicCamera(camera);
  FileRecord = false;
  return r;
}

bool TUSBCamera::TakenGeometry(int32_t* width, int32_t* height) {
  if (!GeometryTaken) return false;
  *width = TakenSensor[0];
  *height = TakenSensor[1];
  return true;
}

void TUSBCamera::SelectDevice(int index) {
  if (Demo) return;
  NoBlackLevel = false;
  DRAMiscStruct misc = Config->GetMisc();
  if (FhCamera) EndCaptureThread();
  // The camera in use chosen again (another format, a configuration of the same camera) keeps
  // its handle and its mark and only takes the settings: closing it would give it up to
  // another program until it is claimed again. A handle that no longer answers (the camera
  // was pulled out and put back before the hot-plug poll saw it) is opened anew.
  const bool again = index > 0 && index == FDevice && index <= static_cast<int>(FCameraListSize) && FhCamera &&
                     !FCameraList[index].Offline && !isOffline(FhCamera);
  if (!again) {
    if (FhCamera) CloseCamera(nullptr);
    if (FDevice > 0) SetInUse(static_cast<int>(FCameraList[FDevice].CameraInfo.SerialNumber), 0);
    if (index > static_cast<int>(FCameraListSize)) index = 0;  // not a listed camera
    if (index > 0 && !ClaimInUse(static_cast<int>(FCameraList[index].CameraInfo.SerialNumber))) index = 0;
  }

  if (index <= 0) {
    ReleaseClaim();
    FDevice = 0;
    API = false;
    FrameGrabberModel = 0;
    FrameGrabberSerialNumber = 0;
    misc.Offline = true;
  } else {
    USBCameraStruct& e = FCameraList[index];
    const uint32_t serial = e.CameraInfo.SerialNumber;
    if (!e.Offline) {
      cam::CameraHandle h = again ? FhCamera : cam::CameraOpen(e.CameraInfo.BusIndex);
      if (!h && cam::LastError() == cam::kBusy) {
        // Another program controls it: taken, as by another instance; no camera here.
        ReleaseClaim();
        NoteBusy(serial, true);
        SelectDevice(0);
        return;
      }
      if (!h) {
        ReleaseClaim();
        Config->CameraMessageBox("LucamCameraOpen", "SelectDevice", dra::MB_OK | dra::MB_ICONWARNING);
        return;
      }
      FhCamera = h;
      NoteBusy(serial, false);
      int type = 0;
      cam::QueryExternInterface(h, &type);
      if (type == cam::kInterfaceUsb11) {
        ReleaseClaim();
        Config->CameraMessageBox(
            "The selected camera is connected to a USB 1.1 port.\nPlease connect the camera to a USB 2.0 port.",
            "SelectDevice", dra::MB_OK | dra::MB_ICONWARNING);
        SelectDevice(0);
        return;
      }
      uint32_t code = 0;
      if (!FitFormat(e, &code)) {
        // The camera takes no format at all: refused once, with the reason. It stays listed
        // and attached (not offline: the hot-plug poll would take it for an arrival and try
        // again), and this instance works without a camera.
        ReleaseClaim();
        CloseCamera(nullptr);
        const bool told = IsUnusable(serial);
        if (!told) UnusableSerials.push_back(serial);
        const char* why = LibraryErrorText(code);
        const std::string text = std::string("The camera \"") + e.CameraInfo.Camera.CAMFile +
                                 "\" takes none of its frame formats, not even its full frame (" +
                                 (*why ? why : cam::ErrorName(code)) +
                                 "), so it is not used.\nA camera that gives colour pictures only has no "
                                 "monochrome format for DRA-USB to read.\nDRA-USB works without a camera.";
        if (!told) Config->CameraMessageBox(text, "SelectDevice", dra::MB_OK | dra::MB_ICONWARNING);
        SelectDevice(0);
        return;
      }
      if (Camera.MaxFrameRate <= 0) {
        // The camera's highest rate for this format, and the settings' share of it.
        cam::FrameFormat now{};
        float rate = 0;
        if (cam::GetFormat(h, &now, &rate) && rate > 0) {
          Camera.MaxFrameRate = rate;
          if (Camera.FrameRate > 0 && Camera.FrameRate < 1) ApplyFormat();
        }
      }
      float mn = 0, mx = 0, def = 0;
      uint32_t flags = 0;
      if (cam::PropertyRange(h, cam::kPropGain, &mn, &mx, &def, &flags)) CaptureRange.CameraGain = {1.4, mx};
      if (HasBlackLevelProperty(e.CameraInfo.ModelNumber)) {
        if (cam::PropertyRange(h, cam::kPropBlackLevel, &mn, &mx, &def, &flags))
          CaptureRange.CameraBlackLevel = {static_cast<int32_t>(mn), static_cast<int32_t>(mx)};
        else
          NoBlackLevel = cam::LastError() == cam::kNotSupported;  // a GenICam camera without one
      }
      if (cam::PropertyRange(h, cam::kPropExposure, &mn, &mx, &def, &flags))
        CaptureRange.CameraExposure = {static_cast<double>(mn), static_cast<double>(mx)};
      cam::SetProperty(h, cam::kPropAutoLevel, 0.0f, 0);
      cam::SetProperty(h, cam::kPropBrightness, 0.0f, 0);
      cam::SetProperty(h, cam::kPropContrast, 1.0f, 0);
      cam::SetProperty(h, cam::kPropGamma, 1.0f, 0);
      cam::Setup8bitsLUT(h, nullptr, 0);
      cam::GpoSelect(h, 0);
      SetPublicCapture(Capture);
    }
    FDevice = index;
    API = !e.Offline;
    FrameGrabberModel = 4000;
    FrameGrabberSerialNumber = static_cast<int>(serial);
    misc.Offline = e.Offline;
    if (!again) SetInUse(static_cast<int>(serial), 1);
    Claimed = 0;  // selected: the mark is the device's now
    const uint32_t model = e.CameraInfo.ModelNumber;
    Config->SetInstanceCamera(model == 384 ? 230 : model == 396 ? 70 : model == 410 ? 130 : 0, serial);
  }
  misc.FrameGrabberModel = FrameGrabberModel;
  misc.FrameGrabberSerialNumber = FrameGrabberSerialNumber;
  Config->SetMisc(misc);
  Config->UpdateVSync((FDevice << 16) | (misc.Offline ? 0 : 1));
}

bool TUSBCamera::SetPublicCamera(DRACameraStruct& camera) {
  GeometryTaken = false;
  if (Demo) return true;
  int found = 0;
  bool otherKind = false;
  DRACameraStruct named{};  // the record before another kind of camera was put in
  for (uint32_t i = 0; i <= FCameraListSize; ++i)
    if (std::strncmp(FCameraList[i].CameraInfo.Camera.CAMFile, camera.CAMFile, sizeof camera.CAMFile) == 0) {
      found = static_cast<int>(i);
      break;
    }
  if (found == 0) {
    // Not the exact name: a camera of the same kind, by the lower-cased name.
    camera.CAMFile[sizeof camera.CAMFile - 1] = '\0';
    for (char* c = camera.CAMFile; *c; ++c) *c = static_cast<char>(std::tolower(static_cast<unsigned char>(*c)));
    uint32_t model = 0;
    if (std::strstr(camera.CAMFile, "lw07")) model = 396;
    if (std::strstr(camera.CAMFile, "lw13")) model = 410;
    if (std::strstr(camera.CAMFile, "lw23")) model = 384;
    // A camera of that kind that no other instance has taken: instances started side by side
    // with one configuration each get a camera of their own.
    if (model != 0)
      for (uint32_t i = 1; i <= FCameraListSize; ++i)
        if (FCameraList[i].CameraInfo.ModelNumber == model &&
            ClaimInUse(static_cast<int>(FCameraList[i].CameraInfo.SerialNumber))) {
          found = static_cast<int>(i);
          std::memcpy(camera.CAMFile, FCameraList[i].CameraInfo.Camera.CAMFile, sizeof camera.CAMFile);
          break;
        }
    // Nothing of that kind: a configuration made on another camera runs on a free GenICam one,
    // with that camera's own sensor, format, pixel size, depth and frame rate (a data file's
    // record keeps its own: the file's frames are measured with it).
    named = camera;
    if (found == 0)
      for (uint32_t i = 1; i <= FCameraListSize; ++i)
        if (FCameraList[i].CameraInfo.ModelNumber == cam::kModelGenICam && FCameraList[i].CameraInfo.Camera.CAMFile[0] &&
            !IsUnusable(FCameraList[i].CameraInfo.SerialNumber) &&
            ClaimInUse(static_cast<int>(FCameraList[i].CameraInfo.SerialNumber))) {
          found = static_cast<int>(i);
          otherKind = true;
          std::memcpy(camera.CAMFile, FCameraList[i].CameraInfo.Camera.CAMFile, sizeof camera.CAMFile);
          break;
        }
  }
  Camera = camera;
  if (otherKind && !FileRecord) TakeDescription(FCameraList[found]);
  SelectDevice(found);
  if (otherKind && FDevice != found) {
    // Not taken after all (it takes no format): the settings stay those of the camera named.
    Camera = named;
    GeometryTaken = false;
  }
  // A data file's window stays the hub's, also when the camera took a format fitted to it.
  if (FileRecord) GeometryTaken = false;
  // The resolution is the format's factor (the record keeps no other): a frame pixel covers
  // that many sensor pixels, whatever resolution the record came with.
  Camera.Resolution = ResolutionOfFactor(Camera.Format.subSampleX);
  // A listed format's index that no longer names the format (its window or factor changed
  // alone) names the one it is, or a region of its own: the camera dialog opens on it.
  if (FDevice > 0 && Camera.FrameFormat >= 1) {
    const USBCameraInfoStruct& info = FCameraList[FDevice].CameraInfo;
    if (info.NumFormatList > 0 && !IsListedFormat(info, static_cast<uint32_t>(Camera.FrameFormat), Camera.Format))
      Camera.FrameFormat = ListedFormat(info, Camera.Format);
  }
  // The hub stores the record: what the camera taken was given.
  camera = Camera;
  return true;
}

bool TUSBCamera::MoveRegion(DRACameraStruct& camera, std::string* why) {
  const LUCAM_FRAME_FORMAT before = Camera.Format;
  Camera.Format.xOffset = camera.Format.xOffset;
  Camera.Format.yOffset = camera.Format.yOffset;
  // While a run is on, the capture thread owns the stream and moves it.
  if (!Demo && FhCamera && !FUSBCameraCaptureThread && !ApplyFormat()) {
    const uint32_t code = cam::LastError();
    if (why) *why = *LibraryErrorText(code) ? LibraryErrorText(code) : cam::ErrorName(code);
    Camera.Format = before;
    ApplyFormat();
    return false;
  }
  // A listed format moved elsewhere is a region of its own (or another listed one).
  if (FDevice > 0 && Camera.FrameFormat >= 1) {
    const USBCameraInfoStruct& info = FCameraList[FDevice].CameraInfo;
    if (info.NumFormatList > 0 && !IsListedFormat(info, static_cast<uint32_t>(Camera.FrameFormat), Camera.Format))
      Camera.FrameFormat = ListedFormat(info, Camera.Format);
  }
  camera.Format.xOffset = Camera.Format.xOffset;
  camera.Format.yOffset = Camera.Format.yOffset;
  camera.FrameFormat = Camera.FrameFormat;
  return true;
}

bool TUSBCamera::SetPublicCapture(const DRACaptureStruct& capture) {
  Capture = capture;
  if (FhCamera) {
    const float gain = static_cast<float>(capture.CameraGain);
    const float exposure = static_cast<float>(capture.CameraExposure);
    cam::SetProperty(FhCamera, cam::kPropGain, gain, 0);
    cam::SetProperty(FhCamera, cam::kPropStillGain, gain, 0);
    cam::SetProperty(FhCamera, cam::kPropExposure, exposure, 0);
    cam::SetProperty(FhCamera, cam::kPropStillExposure, exposure, 0);
  }
  SetBlackLevel(capture.CameraBlackLevel);
  return true;
}

bool TUSBCamera::SetBlackLevel(int level) {
  if (!FhCamera) return false;
  if (FDevice > 0 && HasBlackLevelProperty(FCameraList[FDevice].CameraInfo.ModelNumber)) {
    // A GenICam camera without a black level refuses it: not supported, nothing in force.
    return cam::SetProperty(FhCamera, cam::kPropBlackLevel, static_cast<float>(level), 0) ||
           cam::LastError() != cam::kNotSupported;
  }
  const uint32_t v = static_cast<uint32_t>(std::clamp(level, 0, 255));
  const uint32_t low = v & 0x3F, high = (v & 0xC0) >> 6;
  cam::WriteRegister(FhCamera, 4, 1, &low);
  cam::WriteRegister(FhCamera, 5, 1, &high);
  return true;
}

// ---- Running ----------------------------------------------------------------------------------

bool TUSBCamera::SetRunStop(bool run, bool, uint32_t) {
  if (Demo) return true;
  if (!API) return false;
  if (run) {
    if (FUSBCameraCaptureThread) return true;
    ApplyFormat();
    FUSBCameraCaptureThread =
        std::make_unique<TUSBCameraCaptureThread>(FhCamera, VxDCapture, VxDHeader, Config, WindowHandle,
                                                  dra::GetClock());
    FUSBCameraCaptureThread->Start();
    return true;
  }
  if (!FUSBCameraCaptureThread) return true;
  TUSBCameraCaptureThread* t = FUSBCameraCaptureThread.get();
  t->Terminate();
  // A second on the clock for the frame under way, over as soon as the thread has ended (a
  // controller's line is not held a whole second at every stop). Nothing is served meanwhile: a
  // command handled here could end or replace the thread under this stop.
  const uint64_t waitStart = Clock().TickMs();
  while (t->IsRunning() && Clock().TickMs() - waitStart < 1000) Clock().Sleep(10);
  if (Camera.InputTrigger && t->IsRunning() && !t->Finished()) {
    // A snapshot may wait for a trigger that never comes: closing the camera releases it.
    t->Abort();
    if (FhCamera) cam::CameraClose(FhCamera);
    Clock().Sleep(100);
    FhCamera = FDevice > 0 ? cam::CameraOpen(FCameraList[FDevice].CameraInfo.BusIndex) : nullptr;
  }
  t->WaitForExit();
  FUSBCameraCaptureThread.reset();
  if (isOffline(FhCamera) && FDevice > 0) BusCallback(4, FCameraList[FDevice].CameraInfo.SerialNumber);
  return true;
}

bool TUSBCamera::IncrCaptureOk(uint32_t buffer, uint32_t*) {
  if (!API || Demo || !FUSBCameraCaptureThread) return false;
  FUSBCameraCaptureThread->IncrCaptureOk(static_cast<int>(buffer));
  return true;
}

bool TUSBCamera::BufferHandedOver(int buffer) {
  if (!API || Demo) return true;  // the capture object posts its own buffers
  return buffer >= 1 && buffer <= 4 && FUSBCameraCaptureThread && FUSBCameraCaptureThread->BufferInWork(buffer - 1);
}

double TUSBCamera::GetCameraRate() {
  if (FUSBCameraCaptureThread && (Camera.InputTrigger || Camera.StrobeOutput))
    return FUSBCameraCaptureThread->GetCaptureRate();
  return Camera.MaxFrameRate * Camera.FrameRate;
}

bool TUSBCamera::GetTicks(uint32_t* ticks) {
  if (!API || Demo) return false;
  *ticks = static_cast<uint32_t>(Clock().TickMs());
  return true;
}

bool TUSBCamera::GetBuffers(uint8_t** buffers, tagCaptureInfo** headers, uint8_t** bitmap) {
  for (int i = 0; i < 4; ++i) {
    buffers[i] = VxDCapture[i];
    headers[i] = VxDHeader[i];
  }
  *bitmap = nullptr;
  return true;
}

bool TUSBCamera::GetUSB11(int index) {
  if (index <= 0) return false;
  // The serial of the camera at that index now (listed or not).
  cam::VersionRecord records[kMaxEnumerated] = {};
  const int n = Enumerate(records);
  const int serial = index <= n ? static_cast<int>(records[index - 1].serialnumber) : 0;
  int type = 0;
  const auto look = [&](cam::CameraHandle h) { cam::QueryExternInterface(h, &type); };
  // The selected camera is open here already: a second handle of this program is no taking.
  if (FDevice > 0 && FCameraList[FDevice].CameraInfo.BusIndex == static_cast<uint32_t>(index)) {
    if (cam::CameraHandle h = cam::CameraOpen(static_cast<uint32_t>(index))) {
      look(h);
      cam::CameraClose(h);
    }
  } else if (!ProbeFreeCamera(static_cast<uint32_t>(index), serial, look)) {
    return false;
  }
  return type == cam::kInterfaceUsb11;
}

// ---- Hot plug ---------------------------------------------------------------------------------

bool TUSBCamera::isOffline(cam::CameraHandle h) {
  float v = 0;
  uint32_t flags = 0;
  return !h || !cam::GetProperty(h, cam::kPropExposure, &v, &flags);
}

void TUSBCamera::SetWatchDog() {
  if (Config->IsRunning()) return;
  cam::VersionRecord records[kMaxEnumerated] = {};
  const int n = Enumerate(records);
  for (uint32_t i = 1; i <= FCameraListSize; ++i) {
    USBCameraStruct& e = FCameraList[i];
    bool present = false;
    for (int k = 0; k < n; ++k)
      if (records[k].serialnumber == e.CameraInfo.SerialNumber) {
        e.CameraInfo.BusIndex = static_cast<uint32_t>(k + 1);
        present = true;
        break;
      }
    if (!present && !e.Offline) BusCallback(4, e.CameraInfo.SerialNumber);
  }
  for (int k = 0; k < n; ++k) {
    const uint32_t serial = records[k].serialnumber;
    uint32_t found = 0;
    for (uint32_t i = 1; i <= FCameraListSize; ++i)
      if (FCameraList[i].CameraInfo.SerialNumber == serial) {
        found = i;
        FCameraList[i].CameraInfo.BusIndex = static_cast<uint32_t>(k + 1);
        break;
      }
    if (found == 0) {
      AddCamera(static_cast<int>(serial), static_cast<uint32_t>(k + 1));
    } else if (FCameraList[found].Offline) {
      bool answers = false;
      if (!ProbeFreeCamera(FCameraList[found].CameraInfo.BusIndex, static_cast<int>(serial),
                           [&](cam::CameraHandle probe) { answers = !isOffline(probe); }))
        continue;
      if (answers) BusCallback(3, serial);
    }
  }
}

void TUSBCamera::BusCallback(int kind, uint32_t serialNumber) {
  if (kind != 3 && kind != 4) return;
  int i = 0;
  for (uint32_t k = 1; k <= FCameraListSize; ++k)
    if (FCameraList[k].CameraInfo.SerialNumber == serialNumber) {
      i = static_cast<int>(k);
      break;
    }
  if (i == 0) return;
  if (kind == 3) {
    FCameraList[i].Offline = false;
    if (i == FDevice) {
      DRAMiscStruct misc = Config->GetMisc();
      misc.Offline = false;
      Config->SetMisc(misc);
      SelectDevice(FDevice);
      DRACaptureStruct capture = Config->GetCapture();
      if (capture.CaptureMethod == 4) {
        capture.CaptureMethod = 0;
        Config->SetCapture(capture);
      }
    }
    return;
  }
  FCameraList[i].Offline = true;
  std::erase(UnusableSerials, serialNumber);  // plugged in again, it is tried again
  if (i != FDevice) return;
  if (FUSBCameraCaptureThread) {
    EndCaptureThread();
    dra::PostMessage(WindowHandle, dra::WM_COMMAND, kRunStopCommand, 0);
  }
  DRAMiscStruct misc = Config->GetMisc();
  misc.Offline = true;
  Config->SetMisc(misc);
  Config->UpdateVSync(FDevice << 16);
  CloseCamera("LucamCameraClose");
}

// ---- In-use flags -------------------------------------------------------------------------------

void TUSBCamera::SetInUse(int serialNumber, uint32_t inUse) {
  if (serialNumber <= 0) return;
  dra::Registry& r = dra::UserRegistry();
  const std::string key = InUsePath(kInUseKey, serialNumber);
  r.SetDword(key, "InUse", inUse);
  // A mark set is on disk before the claim lock goes: another program checks it there. (One let
  // go may be written later: until then the camera only looks taken a moment longer.)
  if (inUse != 0) WriteMarkNow(r, key);
}

bool TUSBCamera::GetInUse(int serialNumber) {
  if (serialNumber <= 0) return true;
  if (serialNumber == Claimed) return false;  // claimed by this object for its selection
  if (FDevice > 0 && static_cast<int>(FCameraList[FDevice].CameraInfo.SerialNumber) == serialNumber) return false;
  // Other programs set these marks while this one runs: read from the disk as it is now.
  const dra::Registry& r = dra::UserRegistry();
  const uint64_t sum = uint64_t{r.GetFreshDword(InUsePath(kInUseKey, serialNumber), "InUse").value_or(0)} +
                       r.GetFreshDword(InUsePath(kOtherInUseKey, serialNumber), "InUse").value_or(0);
  return sum != 0;
}

bool TUSBCamera::EveryCameraTaken() {
  if (Demo || FDevice > 0) return false;
  // The cameras attached now, listed or not: a camera that another program had taken when
  // this one listed its cameras was not opened, so it is not in the list.
  cam::VersionRecord records[kMaxEnumerated] = {};
  const int n = Enumerate(records);
  if (n == 0) return false;
  for (int k = 0; k < n; ++k) {
    const uint32_t serial = records[k].serialnumber;
    const bool busy = std::find(BusySerials.begin(), BusySerials.end(), serial) != BusySerials.end();
    if (!busy && !GetInUse(static_cast<int>(serial))) return false;
  }
  return true;
}

bool TUSBCamera::IsUnusable(uint32_t serial) const {
  return std::find(UnusableSerials.begin(), UnusableSerials.end(), serial) != UnusableSerials.end();
}

void TUSBCamera::NoteBusy(uint32_t serial, bool busy) {
  std::erase(BusySerials, serial);
  if (busy) BusySerials.push_back(serial);
}

namespace {

// Runs `step` while the claim lock's name is held, so that the claims and looks of programs
// started together take turns; the lock itself is not kept.
void UnderClaimLock(const std::function<void()>& step) {
  bool ran = false, existed = false;
  dra::ipc::NamedMutex::CreateOrOpen(kCameraClaimLock, &existed, nullptr, [&](bool) {
    ran = true;
    step();
  });
  if (!ran) step();  // no cross-program objects here: this program decides alone
}

}  // namespace

bool TUSBCamera::ProbeFreeCamera(uint32_t busIndex, int serialNumber,
                                 const std::function<void(cam::CameraHandle)>& look) {
  bool opened = false;
  UnderClaimLock([&] {
    if (GetInUse(serialNumber) && serialNumber > 0) return;
    cam::CameraHandle h = cam::CameraOpen(busIndex);
    if (serialNumber > 0) NoteBusy(static_cast<uint32_t>(serialNumber), !h && cam::LastError() == cam::kBusy);
    if (!h) return;
    opened = true;
    look(h);
    cam::CameraClose(h);
  });
  return opened;
}

bool TUSBCamera::ClaimInUse(int serialNumber) {
  bool free = false;
  UnderClaimLock([&] {
    free = !GetInUse(serialNumber);
    if (free) SetInUse(serialNumber, 1);
  });
  if (free) {
    if (Claimed != 0 && Claimed != serialNumber) SetInUse(Claimed, 0);
    Claimed = serialNumber;
  }
  return free;
}

void TUSBCamera::ReleaseClaim() {
  if (Claimed == 0) return;
  SetInUse(Claimed, 0);
  Claimed = 0;
}

// ---- Errors -------------------------------------------------------------------------------------

int TCameraHost::CameraMessageBox(const std::string& text, const std::string& caption, uint32_t flags) {
  return dra::MessageBox(0, text, caption, flags);
}

bool TUSBCamera::CheckError(bool ok, const char* caption) {
  if (ok) return false;
  const uint32_t code = cam::LastError();
  Config->CameraMessageBox(LibraryErrorText(code), caption ? caption : "USB Camera Error", dra::MB_OK | dra::MB_ICONWARNING);
  return code != 0;
}
