// Control of the simulated cameras behind the camera library (camlib.h).
//
// Configuration: a text file named by the environment variable HALVICK_SIMCAM, read at the
// first library call (or by LoadFromEnvironment / LoadConfigFile); without one, a single camera
// of model 384 is attached. Tests configure cameras directly with Configure / Plug.
//
// File format (one key = value per line, '#' or ';' starts a comment, one [camera] section per
// camera, keys before the first section are global):
//     pacing = realtime            # or "free": no sleeping, frames as fast as they render
//     [camera]
//     serial = 10042               # required, unique, not 0
//     model = 384                  # 396, 410, 384, 456 or any other id (then give the sensor)
//     sensor = 1616 x 1216         # default: the model's
//     bits = 12                    # 8..16
//     fps = 15                     # highest frame rate; default: the model's
//     usb11 = 0
//     beam = gauss                 # gauss | tophat | multimode | flat | dark
//     center = 808, 608            # sensor pixels (column, row); default: the sensor centre
//     radius = 120, 80             # 1/e^2 radii (gauss, multimode) or half axes (tophat)
//     angle = 30                   # degrees, from the +column axis towards +row (gauss, tophat)
//     mode = 1, 0                  # Hermite-Gaussian orders m, n (multimode)
//     drift = 0.5, 0               # centre movement, pixels per frame
//     jitter = 1.0                 # standard deviation of the per-frame centre jitter, pixels
//     rate = 250                   # counts per millisecond at gain 1 at the beam peak
//     read_noise = 2               # standard deviation, counts
//     shot_noise = 0.25            # variance per count of signal
//     black_zero = -3              # black-level setting at which the dark level would be 0
//     black_step = 0.25            # dark level per black-level step, in 8-bit counts
// (The defaults give the program's default black level 1 a dark level of one 8-bit count, 16 counts
// at 12 bits: a little above zero with the read noise visible, as a fresh camera shows.)
//     seed = 7
//
// Signal model, per sample in counts of the camera's bit depth b (before left alignment):
//     value = clamp(round(black + rate * exposure_ms * gain * A * shape(x, y) + noise), 0, 2^b - 1)
// with black = (level - black_zero) * black_step * 2^(b - 8), A the binning area, shape 0..1 and
// noise normal with variance read_noise^2 + shot_noise * signal. 16-bit frames carry
// value << (16 - b); 8-bit frames carry value >> (b - 8) through the 8-bit look-up table.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace dra::devices::sim {

enum class BeamShape { kGaussian, kTopHat, kMultiMode, kFlat, kDark };

struct BeamConfig {
  BeamShape shape = BeamShape::kGaussian;
  double cx = -1, cy = -1;  // centre in sensor pixels (pixel centres at integers); < 0 = sensor centre
  double wx = 0, wy = 0;    // radii in sensor pixels; 0 = an eighth of the sensor width / height
  double angle_deg = 0;     // rotation of the wx axis from +column towards +row
  int mode_m = 0, mode_n = 0;
  double drift_x = 0, drift_y = 0;  // pixels per frame
  double jitter = 0;                // pixels, standard deviation
};

struct CameraConfig {
  uint32_t serial = 0;
  uint32_t model = 384;
  uint32_t width = 0, height = 0;  // sensor size; 0 = the model's
  int bits = 12;
  double max_fps = 0;              // 0 = the model's
  bool usb11 = false;
  BeamConfig beam;
  double rate = 250;
  double read_noise = 2;
  double shot_noise = 0.25;
  double black_zero = -3;
  double black_step = 0.25;
  uint64_t seed = 1;
  uint32_t firmware = 0x0203, fpga = 0x0105, driver = 0x0300;
};

// What the library knows about a model: sensor size, bit depth, highest frame rate, and
// whether the black level is a property (else registers 4 and 5).
struct ModelInfo {
  uint32_t model;
  uint32_t width, height;
  int bits;
  double max_fps;
  bool black_property;
};
// Known models; null for others.
const ModelInfo* FindModel(uint32_t model);

// A camera of a model with its defaults filled in (sensor size, frame rate).
CameraConfig DefaultCamera(uint32_t model = 384, uint32_t serial = 100001);

// Fills in what is left at 0 / negative (sensor size, frame rate, beam centre and radii) and
// checks every value against its limits; false with the reason in *error.
bool CompleteCamera(CameraConfig* camera, std::string* error);

// Limits of a configuration: sensor up to 8192 pixels a side and 16 Mi pixels in all,
// bits 8..16, at most 32 cameras.
constexpr uint32_t kMaxSensorSide = 8192;
constexpr uint64_t kMaxSensorPixels = 16u << 20;
constexpr std::size_t kMaxCameras = 32;

// Parses configuration text. On error returns false with "line N: reason" in *error and
// leaves *cameras empty. *free_running tells the pacing asked for (false when not given).
bool ParseConfig(const std::string& text, std::vector<CameraConfig>* cameras, bool* free_running,
                 std::string* error);

// Replaces the attached cameras (open handles of the old ones fail as unplugged).
// Cameras are filled in (sensor size etc.) and checked; false with *error on a bad entry.
bool Configure(const std::vector<CameraConfig>& cameras, std::string* error = nullptr);
// Reads a configuration file; on error the default camera is attached and the reason kept
// in ConfigError(). Returns whether the file was good.
bool LoadConfigFile(const std::string& path);
// HALVICK_SIMCAM when set, else the default camera.
bool LoadFromEnvironment();
// Error of the last configuration file read ("" when good or none).
std::string ConfigError();

// Hot plug: attach a camera at the end of the bus / detach one (its handles fail with
// kDeviceRemoved and a call waiting for a frame returns at once).
bool Plug(const CameraConfig& camera, std::string* error = nullptr);
bool Unplug(uint32_t serial);
// The attached cameras in bus order.
std::vector<CameraConfig> Attached();

// Real-time pacing at the frame rate (default) or free running (no sleeping).
void SetPacing(bool realtime);
bool Pacing();

// Fault injection. The next `count` calls of `call` on the camera with `serial` (0: any
// camera; for kEnumerate the serial is ignored) fail with `error`.
enum class Call {
  kEnumerate,      // NumCameras, EnumCameras
  kOpen,
  kClose,
  kSetFormat,      // SetFormat, GetFormat, GetFrameBytes
  kProperty,       // SetProperty, GetProperty, PropertyRange, GetCameraId,
                   // QueryExternInterface, Setup8bitsLUT
  kRegister,       // WriteRegister, ReadRegister, GpoSelect, GpioWrite, GpioRead
  kStream,         // StreamVideoControl, AddStreamingCallback
  kTakeVideo,
  kFastFrames,     // EnableFastFrames, DisableFastFrames
  kTakeFastFrame,
};
void InjectFault(uint32_t serial, Call call, int count, uint32_t error);
void ClearFaults();
// The next `count` frames the camera streams are lost: no callback, not taken.
void DropFrames(uint32_t serial, int count);
// Changes the beam shape of an attached camera from its next frame on (kDark blocks the beam);
// false when no camera has that serial.
bool SetBeamShape(uint32_t serial, BeamShape shape);

// The shutter in front of a camera, which a user closes and opens while a program runs (for
// Veltrim, which needs the beam blocked): `dra-tool camera shutter close|open [SERIAL]`. A
// camera's shutter is closed while the file ShutterFile(serial) exists as a regular file (in
// the user's runtime folder: <runtime>/simcam/<serial>.closed); every frame made while it is
// closed, streamed or snapped, is dark (the camera's dark level and noise alone), whatever the
// beam. The camera looks at the file once per frame.
std::string ShutterFile(uint32_t serial);
// Closes (makes the file) or opens (removes it) the shutter; false with the reason in *error.
bool SetShutter(uint32_t serial, bool closed, std::string* error = nullptr);
bool ShutterClosed(uint32_t serial);

// Hardware trigger pulses for a camera whose snapshots wait for the trigger input.
void Trigger(uint32_t serial, int count = 1);

struct CameraStats {
  bool attached = false;
  uint64_t frames = 0;          // frames produced (streamed and snapshots)
  uint64_t dropped = 0;         // streamed frames lost by DropFrames
  uint64_t strobes = 0;         // strobe pulses fired
  uint32_t gpo_select = 0, gpo_outputs = 0;
  double black_level = 0;       // the current black-level setting
  double last_cx = 0, last_cy = 0;  // beam centre of the last frame, sensor pixels
  int waiting_triggers = 0;     // snapshot calls waiting for the trigger now
};
CameraStats Stats(uint32_t serial);

}  // namespace dra::devices::sim
