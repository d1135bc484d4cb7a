// The camera library's one bus: the GenICam cameras (Aravis), then the simulated cameras, as
// the camera source says; each call goes to the back end whose handle it is given.
#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

#include "platform/devices/camback.h"
#include "platform/devices/camlib.h"

namespace dra::devices {

namespace backend {
namespace {
// Each thread has its own copy, starting at kNoError, so LastError on one thread never sees a code
// left by a call on another thread.
thread_local uint32_t t_last_error = cam::kNoError;
}  // namespace
void SetError(uint32_t code) { t_last_error = code; }
}  // namespace backend

namespace cam {

using backend::Fail;
using backend::IsRealHandle;
using backend::Ok;
namespace simb = backend::simb;
namespace arvb = backend::arvb;

namespace {

// Atomic so that SetSource on one thread and CurrentSource on another need no lock.
std::atomic<Source> g_setting{Source::kAuto};

// How the bus is made up now: `real` GenICam cameras first, then the simulated ones if `sim`.
struct Bus {
  // The default Bus (no real cameras, simulated ones listed) is what CurrentBus returns unchanged
  // for kSimulated.
  uint32_t real = 0;
  bool sim = true;
};

// The bus is recomputed on every call, so attaching or removing a GenICam camera between calls
// shifts the bus indices of the simulated cameras. Example: kAuto with 2 GenICam cameras gives
// real=2, sim=false; with none attached it gives real=0, sim=true.
Bus CurrentBus() {
  Bus b;
  const Source s = CurrentSource();
  // Returning here means the Aravis back end is not asked to enumerate at all.
  if (s == Source::kSimulated) return b;
  const int r = arvb::NumCameras();
  // A failed (negative) Aravis count counts as no real cameras, not as an error.
  b.real = r > 0 ? static_cast<uint32_t>(r) : 0;
  // kReal leaves sim false even when no real camera is attached, so the bus is then empty.
  b.sim = s == Source::kBoth || (s == Source::kAuto && b.real == 0);
  return b;
}

}  // namespace

const char* ErrorName(uint32_t code) {
  switch (code) {
    case kNoError: return "no error";
    case kNoSuchIndex: return "no such camera index";
    case kInvalidHandle: return "invalid camera handle";
    case kInvalidArgument: return "invalid argument";
    case kSubsamplingZero: return "sub-sampling factor zero";
    case kBusy: return "camera busy";
    case kNotSupported: return "not supported by this camera";
    case kInvalidFrameFormat: return "invalid frame format";
    case kOutOfMemory: return "out of memory";
    case kNotRunning: return "camera not running";
    case kTimeout: return "timeout";
    case kPropertyAccessFailed: return "property access failed";
    case kDeviceRemoved: return "camera removed";
    case kCancelled: return "cancelled: camera closed";
  }
  // Reached for any code the switch does not list.
  return "unknown error";
}

// Reads only the calling thread's copy.
uint32_t LastError() { return backend::t_last_error; }

void SetSource(Source source) { g_setting.store(source); }

namespace {

// A word HALVICK_CAMERAS does not know is said on standard error, once for each word: the
// setting stands in for it, which a person who set the variable should not have to guess.
void SayUnknownSource(const char* word, Source used) {
  // The mutex guards `said` across threads; `said` keeps only the last word reported, and a repeat
  // of that same word prints nothing.
  static std::mutex mu;
  static std::string said;
  std::lock_guard lk(mu);
  if (said == word) return;
  said = word;
  std::fprintf(stderr,
               "HALVICK_CAMERAS=%s is not a camera source (auto, real, simulated or both): the camera source "
               "setting (%s) is used\n",
               word, SourceName(used));
}

}  // namespace

// The variable is read on every call, so changing it takes effect at the next enumeration. An
// empty value counts as unset and silently gives the setting; an unrecognised word gives the
// setting plus a notice.
Source CurrentSource() {
  const char* env = std::getenv("HALVICK_CAMERAS");
  Source s;
  if (env && *env && ParseSource(env, &s)) return s;
  const Source setting = g_setting.load();
  if (env && *env) SayUnknownSource(env, setting);
  return setting;
}

bool ParseSource(const std::string& text, Source* source) {
  std::string t;
  // The cast to unsigned char keeps std::tolower defined for bytes above 127.
  for (char c : text) t += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (t == "auto") *source = Source::kAuto;
  else if (t == "real") *source = Source::kReal;
  else if (t == "simulated") *source = Source::kSimulated;
  else if (t == "both") *source = Source::kBoth;
  else return false;
  return true;
}

const char* SourceName(Source source) {
  switch (source) {
    case Source::kAuto: return "auto";
    case Source::kReal: return "real";
    case Source::kSimulated: return "simulated";
    case Source::kBoth: return "both";
  }
  // Reached only for a value outside the enum, which is reported as "auto".
  return "auto";
}

int NumCameras() {
  const Bus b = CurrentBus();
  int s = 0;
  // Only a simulated-count failure gives -1 here, since a failed real count was already folded to
  // 0 in CurrentBus.
  if (b.sim && (s = simb::NumCameras()) < 0) return -1;
  Ok();
  return static_cast<int>(b.real) + s;
}

int EnumCameras(VersionRecord* records, uint32_t count) {
  // A null array is accepted when count is 0; the comma expression records the error and then
  // returns -1.
  if (!records && count > 0) return Fail(kInvalidArgument), -1;
  const Bus b = CurrentBus();
  uint32_t n = 0;
  if (b.real > 0 && count > 0) {
    // The request is capped at b.real, so that real records never take slots past the real
    // cameras' share.
    const int got = arvb::EnumCameras(records, std::min(count, b.real));
    if (got < 0) return -1;
    n = static_cast<uint32_t>(got);
  }
  if (b.sim) {
    // Simulated records continue right after the filled real ones, in the room left. Example:
    // count 5 with 2 real records filled gives the simulated back end records+2 and room 3.
    const int got = simb::EnumCameras(records ? records + n : nullptr, count - n);
    if (got < 0) return -1;
    n += static_cast<uint32_t>(got);
  }
  Ok();
  return static_cast<int>(n);
}

bool DescribeCamera(uint32_t bus_index, CameraInfo* info) {
  if (!info) return Fail(kInvalidArgument);
  const Bus b = CurrentBus();
  // Indices 1..real go to Aravis unchanged, and higher ones to the simulated back end minus real.
  // Example: real=2, index 3 is simulated camera 1. Index 0 always fails.
  if (bus_index >= 1 && bus_index <= b.real) return arvb::Describe(bus_index, info);
  if (b.sim && bus_index > b.real) return simb::Describe(bus_index - b.real, info);
  return Fail(kNoSuchIndex);
}

CameraHandle CameraOpen(uint32_t bus_index) {
  const Bus b = CurrentBus();
  // There is no handle yet, so the back end is chosen by bus index with the same mapping as
  // DescribeCamera.
  if (bus_index >= 1 && bus_index <= b.real) return arvb::CameraOpen(bus_index);
  if (b.sim && bus_index > b.real) return simb::CameraOpen(bus_index - b.real);
  return Fail(kNoSuchIndex), nullptr;
}

// Every other call goes to the back end that made the handle.
#define DRA_CAM_ROUTE(call, ...) (IsRealHandle(h) ? arvb::call(__VA_ARGS__) : simb::call(__VA_ARGS__))

// The bus is not consulted after opening, so a handle keeps reaching its back end even if the
// camera source changes later.
bool CameraClose(CameraHandle h) { return DRA_CAM_ROUTE(CameraClose, h); }
bool GetCameraId(CameraHandle h, uint32_t* model_id) { return DRA_CAM_ROUTE(GetCameraId, h, model_id); }
bool QueryExternInterface(CameraHandle h, int* type) { return DRA_CAM_ROUTE(QueryExternInterface, h, type); }
bool SetFormat(CameraHandle h, const FrameFormat* format, float frame_rate) {
  return DRA_CAM_ROUTE(SetFormat, h, format, frame_rate);
}
bool GetFormat(CameraHandle h, FrameFormat* format, float* frame_rate) {
  return DRA_CAM_ROUTE(GetFormat, h, format, frame_rate);
}
bool GetFrameBytes(CameraHandle h, uint32_t* bytes) { return DRA_CAM_ROUTE(GetFrameBytes, h, bytes); }
bool PropertyRange(CameraHandle h, uint32_t property, float* min, float* max, float* def, uint32_t* flags) {
  return DRA_CAM_ROUTE(PropertyRange, h, property, min, max, def, flags);
}
bool SetProperty(CameraHandle h, uint32_t property, float value, uint32_t flags) {
  return DRA_CAM_ROUTE(SetProperty, h, property, value, flags);
}
bool GetProperty(CameraHandle h, uint32_t property, float* value, uint32_t* flags) {
  return DRA_CAM_ROUTE(GetProperty, h, property, value, flags);
}
bool Setup8bitsLUT(CameraHandle h, const uint8_t* table, uint32_t length) {
  return DRA_CAM_ROUTE(Setup8bitsLUT, h, table, length);
}
bool WriteRegister(CameraHandle h, uint32_t address, uint32_t count, const uint32_t* values) {
  return DRA_CAM_ROUTE(WriteRegister, h, address, count, values);
}
bool ReadRegister(CameraHandle h, uint32_t address, uint32_t count, uint32_t* values) {
  return DRA_CAM_ROUTE(ReadRegister, h, address, count, values);
}
bool GpoSelect(CameraHandle h, uint32_t mask) { return DRA_CAM_ROUTE(GpoSelect, h, mask); }
bool GpioWrite(CameraHandle h, uint32_t outputs) { return DRA_CAM_ROUTE(GpioWrite, h, outputs); }
bool GpioRead(CameraHandle h, uint32_t* outputs) { return DRA_CAM_ROUTE(GpioRead, h, outputs); }
int AddStreamingCallback(CameraHandle h, StreamingCallback callback, void* context) {
  return DRA_CAM_ROUTE(AddStreamingCallback, h, callback, context);
}
bool RemoveStreamingCallback(CameraHandle h, int id) { return DRA_CAM_ROUTE(RemoveStreamingCallback, h, id); }
bool StreamVideoControl(CameraHandle h, int mode, uintptr_t window) {
  return DRA_CAM_ROUTE(StreamVideoControl, h, mode, window);
}
bool TakeVideo(CameraHandle h, int32_t count, uint8_t* buffer, std::size_t capacity) {
  return DRA_CAM_ROUTE(TakeVideo, h, count, buffer, capacity);
}
bool EnableFastFrames(CameraHandle h, const SnapshotSettings* settings) {
  return DRA_CAM_ROUTE(EnableFastFrames, h, settings);
}
bool TakeFastFrame(CameraHandle h, uint8_t* buffer, std::size_t capacity) {
  return DRA_CAM_ROUTE(TakeFastFrame, h, buffer, capacity);
}
// DisableFastFrames is routed by handle like every call above.
bool DisableFastFrames(CameraHandle h) { return DRA_CAM_ROUTE(DisableFastFrames, h); }

#undef DRA_CAM_ROUTE

}  // namespace cam
}  // namespace dra::devices
