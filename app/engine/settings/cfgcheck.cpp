#include "app/engine/settings/cfgcheck.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstdint>

#include "app/engine/settings/filecfg.h"
#include "app/engine/settings/range.h"
#include "app/engine/settings/world.h"
#include "platform/base/errors.h"
#include "platform/base/pixeldepth.h"
#include "platform/profile/profile.h"
#include "platform/registry/registry.h"

namespace {

// Checks and writes must not touch the user's registry ("Config" names the start-up file).
class DetachedStore : public TSettingsStore {
 protected:
  dra::Registry& SettingsRegistry() override { return registry_; }

 private:
  dra::MemoryRegistry registry_;
};

int32_t Side(uint32_t pixels) { return static_cast<int32_t>(std::min<uint32_t>(pixels, INT32_MAX)); }

// The aperture's bounds in frame pixels on the file's own camera sensor (its full format at
// resolution 0), by the rule the program applies for the current capture.
void ApplyFileApertureRule(const DRACameraStruct& camera, const DRACameraSpecialStruct& special,
                           const DRADisplayStruct& display) {
  DRACaptureStruct sensor{};
  sensor.CaptureLoc = {0, 0};
  sensor.CaptureSize = {Side(camera.Format.width), Side(camera.Format.height)};
  sensor.CaptureResolution = 0;
  const dra::world::Geometry g = dra::world::MakeGeometry(sensor);
  ApplyApertureRule(g, g, dra::world::MakeOriginSetup(special, camera, display), display.Origin, camera.PixelHScale,
                    camera.PixelVScale);
}

// Every global range table.
struct RangeTables {
  ApertureStructRange aperture, apertureWorld;
  CameraStructRange camera;
  CameraSpecialStructRange special;
  CaptureStructRange capture;
  ComputationsStructRange computations;
  DisplayStructRange display;
  ExportStructRange exportRange;
  FROGStructRange frog;
  LoadSaveStructRange loadSave;
  LoggingStructRange logging;
  PassFailStructRange passFail;
  PrintStructRange print;
};

RangeTables TakeRangeTables() {
  return {ApertureRange, ApertureWorldRange, CameraRange,   CameraSpecialRange, CaptureRange,
          ComputationsRange, DisplayRange,   ExportRange,   FROGRange,          LoadSaveRange,
          LoggingRange,  PassFailRange,      PrintRange};
}

void PutRangeTables(const RangeTables& t) {
  ApertureRange = t.aperture;
  ApertureWorldRange = t.apertureWorld;
  CameraRange = t.camera;
  CameraSpecialRange = t.special;
  CaptureRange = t.capture;
  ComputationsRange = t.computations;
  DisplayRange = t.display;
  ExportRange = t.exportRange;
  FROGRange = t.frog;
  LoadSaveRange = t.loadSave;
  LoggingRange = t.logging;
  PassFailRange = t.passFail;
  PrintRange = t.print;
}

}  // namespace

std::string ConfigRangeFailures(const ConfigRecordsView& r) {
  std::string text;
  auto check = [&text](const auto& table, const auto& record, const char* section) {
    int pos = 0;
    RangeFailure f;
    if (table.Compare(&record, pos, &f)) return;
    text += std::string("[") + section + "] " + f.key + " out of range " + f.text + "\n";
  };
  // The format is not in the camera's table: its sides and offsets become the sensor, the
  // zoom table and the bitmap, so a side beyond any sensor is refused before it is used.
  const LUCAM_FRAME_FORMAT format = r.camera->Format;
  const struct {
    const char* key;
    uint32_t value;
  } sides[] = {{"xOffset", format.xOffset}, {"yOffset", format.yOffset}, {"width", format.width}, {"height", format.height}};
  for (const auto& side : sides)
    if (side.value > kMaxFormatSide)
      text += std::string("[Camera] ") + side.key + " out of range (0," + std::to_string(kMaxFormatSide) + ")\n";

  // The tables are global and follow the live camera: the file is checked against the bounds
  // every table starts with and the rules of the file's own records, then the live tables are
  // put back.
  struct Restore {
    RangeTables live = TakeRangeTables();
    ~Restore() { PutRangeTables(live); }  // also when a check throws
  } restore;
  PutRangeTables(RangeTables{});
  ApplyMemoryRule(PhysicalMemoryBytes(), MemPerFrame(*r.capture), r.camera->NumberFrames);
  ApplyCameraSpecialRule(*r.special);
  ApplyCaptureRule(r.capture->CaptureSize.x);
  // The thresholds are counted in the depth the file names (that of the frame shown when it was
  // saved), else in its camera's (at most 24 bits).
  std::string depthFailure;
  int depth = dra::PixelDepth(r.camera->PixelBits);
  if (r.thresholdBits != nullptr) {
    if (*r.thresholdBits < 0 || *r.thresholdBits > dra::kMaxPixelDepth)
      depthFailure = std::string("[Display] ") + kThresholdBitsKey + " out of range (0," +
                     std::to_string(dra::kMaxPixelDepth) + ")\n";
    else
      depth = *r.thresholdBits;
  }
  ApplyThresholdRule(dra::PixelLevels(depth), 0.0);
  // As the setter takes them: a positive upper threshold follows the depth, a negative one is
  // the user's, and its magnitude counts.
  DRADisplayStruct display = *r.display;
  FollowThresholdDepth(display, dra::PixelLevels(depth));
  display.UpperThreshold = std::fabs(display.UpperThreshold);
  ApplyFileApertureRule(*r.camera, *r.special, *r.display);
  // A shape that is not drawn leaves its centre and axes unused: only its other fields count.
  // Axes below the smallest aperture are raised to it when the program applies them (the
  // default Major of 8 pixels becomes 12 once the automatic aperture uses it), so they are not
  // refused either; a centre or an axis beyond the sensor is.
  DRAApertureStruct drawn = *r.aperture;
  if (drawn.DrawShape == 0 && !drawn.AutoAperture) {
    drawn.CenterXLoc = ApertureRange.CenterXLoc.MIN;
    drawn.CenterYLoc = ApertureRange.CenterYLoc.MIN;
    drawn.Major = ApertureRange.Major.MIN;
    drawn.Minor = ApertureRange.Minor.MIN;
  }
  if (drawn.Major < ApertureRange.Major.MIN) drawn.Major = ApertureRange.Major.MIN;
  if (drawn.Minor < ApertureRange.Minor.MIN) drawn.Minor = ApertureRange.Minor.MIN;
  check(ApertureRange, drawn, "Aperture");
  check(CameraRange, *r.camera, "Camera");
  check(CameraSpecialRange, *r.special, "Camera");
  check(CaptureRange, *r.capture, "Capture");
  check(ComputationsRange, *r.computations, "Computations");
  text += depthFailure;
  check(DisplayRange, display, "Display");
  check(ExportRange, *r.exportRec, "Export");
  check(FROGRange, *r.frog, "FROG");
  check(LoadSaveRange, *r.loadSave, "LoadSave");
  check(LoggingRange, *r.logging, "Logging");
  check(PassFailRange, *r.passFail, "PassFail");
  check(PrintRange, *r.print, "Print");
  if (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

ConfigFileReport CheckConfigurationFile(const char* path) {
  ConfigFileReport report;
  DetachedStore s;
  const TConfigStore::FileCheck check = s.CheckConfigFile(path);
  if (!check.accepted) {
    report.text = check.message.empty() ? "Required [Camera] keys are missing." : check.message;
    return report;
  }
  std::string ranges;
  if (!s.TryRestoreConfig(path, &ranges)) {
    report.text = !ranges.empty() ? ranges : s.boxes.empty() ? "The configuration file was refused." : s.boxes.back().text;
    return report;
  }
  report.ok = true;
  report.text = "OK";
  return report;
}

bool WriteDefaultConfiguration(const char* path, std::string* error) {
  DetachedStore s;
  // Written straight to the file, without the program's boxes: the reason of a failure is the
  // system's text ("There is not enough space on the disk." for a full disk).
  const int rc = path != nullptr && *path != 0 ? dra::ReplaceFileAtomically(path, s.ConfigFileText()) : ENOENT;
  if (rc == 0) return true;
  if (error != nullptr) {
    const std::string name = path ? path : "";
    *error = name + ": " + dra::ErrorText(dra::WinErrorForPath(rc, name)) + "\n";
  }
  return false;
}
