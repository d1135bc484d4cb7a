// dra-tool camera: the cameras of the camera library (GenICam cameras and simulated ones, as
// the camera source setting and HALVICK_CAMERAS choose).
//   camera list               index, kind (genicam or simulated), model, serial, sensor size
//                             and bit depth of each camera, and its name; "no camera found"
//                             (with the camera source) when there is none
//   camera snap INDEX FILE    one full frame of camera INDEX as a 16-bit PGM image
//   camera grab N FILE        N processed frames of the first camera as a .usb-data file
//   camera shutter [close|open [SERIAL]]
//                             closes or opens the shutter of every simulated camera (or the one
//                             with SERIAL) while a program uses it; alone, tells each one's state
//
// A refused HALVICK_SIMCAM file is an error of every subcommand (the default camera would
// stand in for the cameras asked for). Files are written beside the target and renamed over it
// when complete, so a failed or killed run leaves the old file whole.
#include <cstdio>
#include <string>
#include <vector>

#include "app/engine/acquire/acqgrab.h"
#include "app/engine/acquire/camusers.h"
#include "platform/base/errors.h"
#include "platform/devices/camlib.h"
#include "platform/devices/simcam.h"
#include "platform/profile/profile.h"
#include "platform/registry/registry.h"
#include "tools/dra-tool/tool.h"

namespace dra::tool {
namespace {

namespace cam = dra::devices::cam;
namespace sim = dra::devices::sim;

// False, with the reason on stderr, when HALVICK_SIMCAM names a file that was refused.
bool CamerasConfigured() {
  const std::string err = sim::ConfigError();
  if (err.empty()) return true;
  std::fprintf(stderr, "camera configuration: %s\n", err.c_str());
  return false;
}

int List() {
  if (!CamerasConfigured()) return 1;
  int n = cam::NumCameras();
  if (n < 0) {
    std::fprintf(stderr, "camera enumeration failed: %s\n", cam::ErrorName(cam::LastError()));
    return 1;
  }
  if (n == 0) {
    // Not an empty table: say what was looked for, so that a wrong source is seen.
    std::printf("no camera found (camera source: %s)\n", cam::SourceName(cam::CurrentSource()));
    return 0;
  }
  std::printf("%-5s %-9s %-6s %-10s %-11s %-4s %s\n", "index", "kind", "model", "serial", "sensor", "bits", "name");
  for (int i = 0; i < n; ++i) {
    const uint32_t index = static_cast<uint32_t>(i + 1);
    cam::CameraInfo info;
    if (!cam::DescribeCamera(index, &info)) continue;  // gone since the count
    uint32_t model = 0;
    if (info.simulated) {
      // Every GenICam camera has one model id; the simulated ones tell theirs.
      if (cam::CameraHandle h = cam::CameraOpen(index)) {
        cam::GetCameraId(h, &model);
        cam::CameraClose(h);
      }
    } else {
      model = cam::kModelGenICam;
    }
    const std::string sensor =
        info.width ? std::to_string(info.width) + "x" + std::to_string(info.height) : std::string("?");
    const std::string name = info.simulated ? "" : info.vendor + " " + info.model + " #" + info.serial;
    std::printf("%-5d %-9s %-6u %-10u %-11s %-4d %s\n", i + 1, info.simulated ? "simulated" : "genicam", model,
                info.serialNumber, sensor.c_str(), info.bits, name.c_str());
  }
  return 0;
}

int Snap(const std::string& index_text, const std::string& path) {
  long whole = 0;
  if (!ParseWhole(index_text, 1, 32, whole)) {
    std::fprintf(stderr, "camera snap: INDEX must be a whole number 1..32, not '%s'\n", index_text.c_str());
    return 2;
  }
  if (!CamerasConfigured()) return 1;
  const int index = static_cast<int>(whole);
  cam::CameraInfo c;
  if (!cam::DescribeCamera(static_cast<uint32_t>(index), &c) || c.width == 0 || c.height == 0) {
    std::fprintf(stderr, "no camera %s\n", index_text.c_str());
    return 1;
  }
  cam::CameraHandle h = cam::CameraOpen(static_cast<uint32_t>(index));
  if (!h) {
    std::fprintf(stderr, "cannot open camera %d: %s\n", index, cam::ErrorName(cam::LastError()));
    return 1;
  }
  cam::SnapshotSettings s{};
  s.exposure = 10;
  s.gain = 1;
  s.gainRed = s.gainBlue = s.gainGrn1 = s.gainGrn2 = 1;
  s.timeout = 5000;
  s.format = cam::FrameFormat{0, 0, c.width, c.height, cam::kPixelFormat16, 1, 0, 1, 0};
  std::vector<uint8_t> frame(std::size_t(c.width) * c.height * 2);
  bool ok = cam::EnableFastFrames(h, &s) && cam::TakeFastFrame(h, frame.data(), frame.size());
  const uint32_t err = cam::LastError();
  cam::DisableFastFrames(h);
  cam::CameraClose(h);
  if (!ok) {
    std::fprintf(stderr, "snapshot failed: %s\n", cam::ErrorName(err));
    return 1;
  }
  // PGM samples are big-endian.
  for (std::size_t i = 0; i + 1 < frame.size(); i += 2) std::swap(frame[i], frame[i + 1]);
  std::string bytes = "P5\n" + std::to_string(c.width) + " " + std::to_string(c.height) + "\n65535\n";
  bytes.append(reinterpret_cast<const char*>(frame.data()), frame.size());
  if (const int rc = dra::ReplaceFileAtomically(path, bytes); rc != 0) {
    std::fprintf(stderr, "camera snap: cannot write %s: %s\n", path.c_str(),
                 dra::ErrorText(dra::WinErrorForPath(rc, path)).c_str());
    return 1;
  }
  return 0;
}

int Grab(const std::string& count, const std::string& path) {
  long n = 0;
  if (!ParseWhole(count, 1, 1000, n)) {
    std::fprintf(stderr, "camera grab: N must be a whole number 1..1000, not '%s'\n", count.c_str());
    return 2;
  }
  if (!CamerasConfigured()) return 1;
  // A grab selects the camera as DRA-USB does: it joins the camera users for as long as it runs,
  // which also clears the marks a killed program left.
  const dra::ipc::NamedMutex users = JoinCameraUsers(dra::UserRegistry());
  std::string error;
  if (GrabFrames(static_cast<int>(n), path, &error) != 0) {
    std::fprintf(stderr, "camera grab: %s\n", error.c_str());
    return 1;
  }
  return 0;
}

// The shutters of the configured cameras (or of one serial), shown or set.
int Shutter(const Args& args) {
  if (!CamerasConfigured()) return 1;
  std::vector<uint32_t> serials;
  if (args.size() == 3) {
    long serial = 0;
    if (!ParseWhole(args[2], 1, 0xFFFFFFFFL, serial)) {
      std::fprintf(stderr, "camera shutter: SERIAL must be a whole number 1..4294967295, not '%s'\n",
                   args[2].c_str());
      return 2;
    }
    serials.push_back(static_cast<uint32_t>(serial));
  } else {
    for (const sim::CameraConfig& c : sim::Attached()) serials.push_back(c.serial);
  }
  if (args.size() == 1) {
    for (uint32_t serial : serials)
      std::printf("%u %s\n", serial, sim::ShutterClosed(serial) ? "closed" : "open");
    return 0;
  }
  const bool close = args[1] == "close";
  for (uint32_t serial : serials) {
    std::string error;
    if (!sim::SetShutter(serial, close, &error)) {
      std::fprintf(stderr, "camera shutter: %s\n", error.c_str());
      return 1;
    }
    std::printf("%u %s\n", serial, close ? "closed" : "open");
  }
  return 0;
}

constexpr char kUsage[] =
    "camera list | camera snap INDEX FILE.pgm | camera grab N FILE.usb-data | camera shutter [close|open [SERIAL]]";

int Run(const Args& args) {
  ApplyCameraSourceSetting(dra::UserRegistry());
  if (args.size() == 1 && args[0] == "list") return List();
  if (args.size() == 3 && args[0] == "snap") return Snap(args[1], args[2]);
  if (args.size() == 3 && args[0] == "grab") return Grab(args[1], args[2]);
  if (!args.empty() && args[0] == "shutter" &&
      (args.size() == 1 || ((args.size() == 2 || args.size() == 3) && (args[1] == "close" || args[1] == "open"))))
    return Shutter(args);
  std::fprintf(stderr, "usage: dra-tool %s\n", kUsage);
  return 2;
}

Command reg("camera", kUsage, &Run);

}  // namespace
}  // namespace dra::tool
