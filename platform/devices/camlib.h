// The USB camera library: enumeration, open/close, video formats and frame rates, properties,
// registers, general-purpose outputs, fast snapshot frames (hardware trigger, strobe) and video
// streaming with a callback on the library's own thread.
//
// Two kinds of camera sit behind it: GenICam cameras (USB3 Vision and GigE Vision) through
// Aravis, and simulated cameras (simcam.h configures them). Which are listed is the camera
// source (SetSource, HALVICK_CAMERAS): by default the real cameras when there are any, else
// the simulated ones. The calls follow the conventions the camera object and the capture
// thread are written against:
//   - cameras are numbered 1..NumCameras() in enumeration order ("bus index"): the real
//     cameras first, then the simulated ones;
//   - calls return true (non-zero) on success; on failure LastError() gives the reason;
//   - the last error is kept per calling thread, so a failure on the capture thread is read
//     there and is not overwritten by the GUI thread;
//   - a frame call (TakeVideo, TakeFastFrame) blocks until a frame has been written, and returns
//     false with kCancelled when the camera is closed under it from another thread, or with
//     kDeviceRemoved when the camera is unplugged.
//
// Every call is thread-safe. A handle stays valid until CameraClose; calls on a closed handle
// fail with kInvalidHandle.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace dra::devices::cam {

// Opaque camera handle; null means none.
struct CameraHandleTag;
using CameraHandle = CameraHandleTag*;

// Error codes of LastError().
enum Error : uint32_t {
  kNoError = 0,
  kNoSuchIndex = 1,            // no camera with that bus index
  kInvalidHandle = 2,          // not an open handle
  kInvalidArgument = 3,        // a null pointer, a buffer too small, an unknown mode
  kSubsamplingZero = 4,        // a format with a zero sub-sampling or binning factor
  kBusy = 5,                   // streaming and fast frames at once, or another handle streams;
                               // CameraOpen: another program controls the camera
  kNotSupported = 6,           // this camera has no such property or register
  kInvalidFrameFormat = 9,     // a format that does not fit the sensor, or an unknown pixel format
  kOutOfMemory = 11,           // frame memory could not be reserved
  kNotRunning = 14,            // a frame call without streaming / fast frames enabled
  kTimeout = 19,               // no frame (or no trigger) within the time limit
  kPropertyAccessFailed = 22,  // the camera did not answer a property request
  kDeviceRemoved = 23,         // the camera was unplugged
  kCancelled = 80,             // the camera was closed while the call waited
};
const char* ErrorName(uint32_t code);

// Property numbers.
enum Property : uint32_t {
  kPropBrightness = 0,
  kPropContrast = 1,
  kPropGamma = 5,
  kPropExposure = 20,        // milliseconds, video
  kPropGain = 40,            // analogue gain factor, video
  kPropStillExposure = 50,   // milliseconds, snapshots
  kPropStillGain = 51,
  kPropBlackLevel = 86,      // black level (models with a black-level property only)
  kPropAutoLevel = 105,      // automatic level adjustment, 0 = off
};

// The lowest gain factor the programs offer (their gain range runs from it to the camera's
// maximum). On a GenICam camera it is the camera's lowest gain: the factor counts from there
// (see arvcam.cpp), so that the whole of the camera's range can be reached.
inline constexpr double kLowestGain = 1.4;

// Property flags (PropertyRange's flags word, GetProperty's flags).
enum PropertyFlag : uint32_t {
  kPropFlagReadOnly = 0x1,
  kPropFlagAutoCapable = 0x2,
};

// Interface types of QueryExternInterface.
enum Interface : int { kInterfaceUsb11 = 1, kInterfaceUsb20 = 2 };

// Pixel formats of FrameFormat::pixelFormat.
enum PixelFormat : uint32_t { kPixelFormat8 = 0, kPixelFormat16 = 1 };

// Flag word of FrameFormat::flagsX / flagsY: 1 = the factor is a binning factor, 0 = sub-sampling.
enum FormatFlag : uint16_t { kFormatSubsample = 0, kFormatBinning = 1 };

#pragma pack(push, 1)
// A video format. Offsets and sizes are in sensor pixels; the delivered frame is
// width / subSampleX by height / subSampleY samples, one byte each (kPixelFormat8) or two bytes
// little-endian, left-aligned to 16 bits (kPixelFormat16).
struct FrameFormat {
  uint32_t xOffset;
  uint32_t yOffset;
  uint32_t width;
  uint32_t height;
  uint32_t pixelFormat;
  uint16_t subSampleX;
  uint16_t flagsX;
  uint16_t subSampleY;
  uint16_t flagsY;
};
static_assert(sizeof(FrameFormat) == 28);

// One enumeration record.
struct VersionRecord {
  uint32_t firmware;
  uint32_t fpga;
  uint32_t api;
  uint32_t driver;
  uint32_t serialnumber;
  uint32_t reserved;
};
static_assert(sizeof(VersionRecord) == 24);

// Settings of fast snapshot frames.
struct SnapshotSettings {
  float exposure;        // milliseconds
  float gain;
  float gainRed;
  float gainBlue;
  float gainGrn1;
  float gainGrn2;
  uint32_t strobeFlags;  // non-zero: fire the strobe output with every frame
  float strobeDelay;     // milliseconds
  int32_t useHwTrigger;  // non-zero: every frame waits for the trigger input
  float timeout;         // milliseconds to wait for a frame or trigger; negative = no limit
  FrameFormat format;
  uint32_t shutterType;
  float exposureDelay;   // milliseconds between trigger and exposure
  int32_t bufferlastframe;
  uint32_t ulReserved2;
  float flReserved1;
  float flReserved2;
};
static_assert(sizeof(SnapshotSettings) == 92);
static_assert(offsetof(SnapshotSettings, strobeFlags) == 24);
static_assert(offsetof(SnapshotSettings, useHwTrigger) == 32);
static_assert(offsetof(SnapshotSettings, format) == 40);
static_assert(offsetof(SnapshotSettings, shutterType) == 68);
#pragma pack(pop)

// Strobe flag word the capture thread sets to fire the strobe.
constexpr uint32_t kStrobeEnable = 0xA0000000u;

// Streaming modes of StreamVideoControl.
enum StreamMode : int { kStreamStop = 0, kStreamStart = 1, kStreamPause = 2 };

// Streaming callback: called on the library's streaming thread for every streamed frame with
// the frame's samples and their length in bytes. It must not block for long.
using StreamingCallback = void (*)(void* context, uint8_t* data, uint32_t length);

// Error code of the last failed call made on the calling thread (kNoError after a success).
uint32_t LastError();

// ---- enumeration ----
// Number of attached cameras; -1 on failure.
int NumCameras();
// Fills up to `count` records in bus-index order and returns how many were filled; -1 on
// failure.
int EnumCameras(VersionRecord* records, uint32_t count);

// ---- camera source ----
// Which cameras enumeration lists: kAuto the real cameras when any is attached, else the
// simulated ones; kReal and kSimulated only those; kBoth the real ones, then the simulated.
enum class Source { kAuto, kReal, kSimulated, kBoth };
// The program's setting; the environment variable HALVICK_CAMERAS ("auto", "real",
// "simulated" or "both") overrides it. The default is kAuto.
void SetSource(Source source);
// The source in force (the environment's when it names one, else the setting).
Source CurrentSource();
// "auto", "real", "simulated", "both"; false for other text (case-insensitive).
bool ParseSource(const std::string& text, Source* source);
const char* SourceName(Source source);

// What enumeration knows of a camera.
struct CameraInfo {
  bool simulated = false;
  std::string vendor;      // "Aravis", ...; "simulated" for a simulated camera
  std::string model;       // the camera's model name
  std::string serial;      // the serial number as the camera gives it
  std::string id;          // the device id (real cameras), "" for simulated ones
  uint32_t serialNumber = 0;  // the number in VersionRecord::serialnumber
  uint32_t width = 0, height = 0;  // sensor size
  int bits = 0;            // deepest sample depth it delivers
  double pixelMicrons = 0;  // pixel pitch; 0 when the camera does not tell
  bool binning = false;     // has binning by 2 in both directions
  bool decimation = false;  // has sub-sampling (decimation) by 2 in both directions
};
// Fills *info for bus index 1..NumCameras(); false with kNoSuchIndex otherwise. A GenICam
// camera's sensor, depth and binning are known once it has been opened in this process: it is
// opened briefly the first time (when another program holds it, they stay 0 / false).
bool DescribeCamera(uint32_t bus_index, CameraInfo* info);

// Model id GetCameraId gives for every GenICam camera.
constexpr uint32_t kModelGenICam = 0x6E1C;

// ---- open / identity ----
CameraHandle CameraOpen(uint32_t bus_index);   // 1-based; null on failure (kBusy: another program has it)
bool CameraClose(CameraHandle h);
bool GetCameraId(CameraHandle h, uint32_t* model_id);
bool QueryExternInterface(CameraHandle h, int* type);

// ---- formats ----
// Sets the video format and frame rate (frames per second; 0 or less means the camera's
// highest rate; above it is limited to it). Fails while streaming or fast frames are on.
bool SetFormat(CameraHandle h, const FrameFormat* format, float frame_rate);
bool GetFormat(CameraHandle h, FrameFormat* format, float* frame_rate);
// Bytes of one delivered frame of the current format.
bool GetFrameBytes(CameraHandle h, uint32_t* bytes);

// ---- properties ----
// Values outside a property's range are limited to it.
bool PropertyRange(CameraHandle h, uint32_t property, float* min, float* max, float* def, uint32_t* flags);
bool SetProperty(CameraHandle h, uint32_t property, float value, uint32_t flags);
bool GetProperty(CameraHandle h, uint32_t property, float* value, uint32_t* flags);
// A 256-entry table applied to 8-bit frames; null resets it to identity.
bool Setup8bitsLUT(CameraHandle h, const uint8_t* table, uint32_t length);

// ---- registers (0..255, 32 bits each) ----
// On models without a black-level property, registers 4 (low six bits) and 5 (top two bits)
// hold an 8-bit black level.
bool WriteRegister(CameraHandle h, uint32_t address, uint32_t count, const uint32_t* values);
bool ReadRegister(CameraHandle h, uint32_t address, uint32_t count, uint32_t* values);

// ---- general-purpose outputs (bits 0..3) ----
bool GpoSelect(CameraHandle h, uint32_t mask);
bool GpioWrite(CameraHandle h, uint32_t outputs);
bool GpioRead(CameraHandle h, uint32_t* outputs);

// ---- video streaming ----
// Returns the callback's id (>= 0), -1 on failure.
int AddStreamingCallback(CameraHandle h, StreamingCallback callback, void* context);
// After it returns the callback is not running and will not be called again (unless called
// from inside the callback itself).
bool RemoveStreamingCallback(CameraHandle h, int id);
bool StreamVideoControl(CameraHandle h, int mode, uintptr_t window);
// Waits for the next `count` streamed frames and writes them one after the other into
// `buffer`, which holds `capacity` bytes.
bool TakeVideo(CameraHandle h, int32_t count, uint8_t* buffer, std::size_t capacity);

// ---- fast snapshot frames ----
bool EnableFastFrames(CameraHandle h, const SnapshotSettings* settings);
// Takes one frame with the enabled settings into `buffer` (`capacity` bytes); waits for the
// trigger when the settings ask for it.
bool TakeFastFrame(CameraHandle h, uint8_t* buffer, std::size_t capacity);
bool DisableFastFrames(CameraHandle h);

}  // namespace dra::devices::cam
