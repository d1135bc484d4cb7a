#include "app/engine/settings/cfgcheck.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>

#include "app/engine/settings/filecfg.h"
#include "app/engine/settings/range.h"
#include "app/engine/settings/world.h"
#include "platform/base/errors.h"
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

template <class Table, class Record>
void Check(const Table& table, const Record& r, const char* section, ConfigFileReport& report) {
  int pos = 0;
  RangeFailure f;
  if (table.Compare(&r, pos, &f)) return;
  report.ok = false;
  report.text += std::string("[") + section + "] " + f.key + " out of range " + f.text + "\n";
}

int32_t Side(uint32_t pixels) { return static_cast<int32_t>(std::min<uint32_t>(pixels, INT32_MAX)); }

// The aperture's bounds in frame pixels on the file's own camera sensor (its full format at
// resolution 0), by the rule the program applies for the current capture.
void ApplyFileApertureRule(const TSettingsStore& s) {
  DRACaptureStruct sensor{};
  sensor.CaptureLoc = {0, 0};
  sensor.CaptureSize = {Side(s.Camera.Format.width), Side(s.Camera.Format.height)};
  sensor.CaptureResolution = 0;
  const dra::world::Geometry g = dra::world::MakeGeometry(sensor);
  ApplyApertureRule(g, g, dra::world::MakeOriginSetup(s.CameraSpecial, s.Camera, s.Display), s.Display.Origin,
                    s.Camera.PixelHScale, s.Camera.PixelVScale);
}

}  // namespace

ConfigFileReport CheckConfigurationFile(const char* path) {
  ConfigFileReport report;
  DetachedStore s;
  const TConfigStore::FileCheck check = s.CheckConfigFile(path);
  if (!check.accepted) {
    report.text = check.message.empty() ? "Required [Camera] keys are missing." : check.message;
    return report;
  }
  if (!s.RestoreConfig(path)) {
    report.text = s.boxes.empty() ? "The configuration file was refused." : s.boxes.back().text;
    return report;
  }
  // The tables are global: check against a copy of the bounds, then put them back.
  const CameraStructRange camera = CameraRange;
  const DisplayStructRange display = DisplayRange;
  const ExportStructRange exportRange = ExportRange;
  const LoadSaveStructRange loadSave = LoadSaveRange;
  const PrintStructRange print = PrintRange;
  const ApertureStructRange aperture = ApertureRange, apertureWorld = ApertureWorldRange;
  ApplyMemoryRule(PhysicalMemoryBytes(), MemPerFrame(s.Capture), s.Camera.NumberFrames);
  ApplyCameraSpecialRule(s.CameraSpecial);
  ApplyCaptureRule(s.Capture.CaptureSize.x);
  ApplyFileApertureRule(s);
  report.ok = true;
  // A shape that is not drawn leaves its centre and axes unused: only its other fields count.
  // Axes below the smallest aperture are raised to it when the program applies them (the
  // default Major of 8 pixels becomes 12 once the automatic aperture uses it), so they are not
  // refused either; a centre or an axis beyond the sensor is.
  DRAApertureStruct drawn = s.Aperture;
  if (drawn.DrawShape == 0 && !drawn.AutoAperture) {
    drawn.CenterXLoc = ApertureRange.CenterXLoc.MIN;
    drawn.CenterYLoc = ApertureRange.CenterYLoc.MIN;
    drawn.Major = ApertureRange.Major.MIN;
    drawn.Minor = ApertureRange.Minor.MIN;
  }
  if (drawn.Major < ApertureRange.Major.MIN) drawn.Major = ApertureRange.Major.MIN;
  if (drawn.Minor < ApertureRange.Minor.MIN) drawn.Minor = ApertureRange.Minor.MIN;
  Check(ApertureRange, drawn, "Aperture", report);
  Check(CameraRange, s.Camera, "Camera", report);
  Check(CameraSpecialRange, s.CameraSpecial, "Camera", report);
  Check(CaptureRange, s.Capture, "Capture", report);
  Check(ComputationsRange, s.Computations, "Computations", report);
  Check(DisplayRange, s.Display, "Display", report);
  Check(ExportRange, s.Export, "Export", report);
  Check(FROGRange, s.FROG, "FROG", report);
  Check(LoadSaveRange, s.LoadSave, "LoadSave", report);
  Check(LoggingRange, s.Logging, "Logging", report);
  Check(PassFailRange, s.PassFail, "PassFail", report);
  Check(PrintRange, s.PrintData, "Print", report);
  CameraRange = camera;
  DisplayRange = display;
  ExportRange = exportRange;
  LoadSaveRange = loadSave;
  PrintRange = print;
  ApertureRange = aperture;
  ApertureWorldRange = apertureWorld;
  if (report.ok) report.text = "OK";
  if (!report.text.empty() && report.text.back() == '\n') report.text.pop_back();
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
