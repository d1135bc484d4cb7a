// Key access, section readers and the whole-file restore of the configuration store.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "app/engine/settings/cfgcheck.h"
#include "app/engine/settings/cfgsections.h"
#include "app/engine/settings/cfgvalue.h"
#include "app/engine/settings/filecfg.h"
#include "app/engine/settings/range.h"
#include "platform/base/engnota.h"
#include "platform/base/pixeldepth.h"
#include "platform/profile/profile.h"
#include "platform/registry/registry.h"

using dra::IniDocument;
namespace cfg = dra::cfg;

namespace {

// Shown when the [Misc] "Vosk" key is missing, which is also what any unreadable file gives, since
// its document is empty; CheckConfigFile puts it in the message and TryRestoreConfig shows it with
// the file name as caption.
constexpr char kBadPath[] = "Error in configuration path or file name.";

// Reads a configuration file whole (EFBIG beyond kMaxConfigFileSize, so no file costs more
// than that to parse); the document is empty when the file cannot be read.
int LoadConfigDocument(const char* file, IniDocument& doc) { return dra::LoadIniFile(file, doc, kMaxConfigFileSize); }

// Shifting by 10 gives whole KiB, rounded down: a limit of 65536 bytes prints as 64, one of 70000
// bytes also as 68.
std::string TooLargeText(const char* file) {
  return std::string("'") + file + "' is not a configuration file: it is larger than " +
         std::to_string(kMaxConfigFileSize >> 10) + " KiB.";
}

// Runs fn on the backend a key access uses: the loaded INI file, or the registry.
template <class Fn>
bool WithReadBackend(const char* file, dra::Registry& registry, Fn fn) {
  // A null file name picks the registry, so each GetKey and RestoreConfig overload with a null
  // file reads SettingsRegistry().
  if (file != nullptr) {
    // The document is local and outlives the backend that refers to it, but only for the duration
    // of fn; fn must not keep the backend.
    IniDocument doc;
    LoadConfigDocument(file, doc);  // a missing, unreadable or oversized file has no keys
    cfg::IniBackend b(static_cast<const IniDocument&>(doc));
    return fn(b);
  }
  cfg::RegistryBackend b(registry);
  return fn(b);
}

}  // namespace

TConfigStore::TConfigStore() = default;
TConfigStore::~TConfigStore() = default;

dra::Registry& TConfigStore::SettingsRegistry() { return dra::UserRegistry(); }

// A null path stores an empty name; the rest of the misc record is read back and rewritten
// unchanged.
void TConfigStore::SetConfigFileName(const char* path) {
  DRAMiscStruct m = GetMisc();
  cfg::CopyText(m.ConfigFileName, sizeof m.ConfigFileName, path ? path : "");
  SetMisc(m);
}

// Empty hook, called last by TryRestoreConfig once every record and the "Config" key are written.
void TConfigStore::ConfigFileChanged(const char*) {}

int TConfigStore::ThresholdPixelBits() { return dra::PixelDepth(GetCamera().PixelBits); }

// The pixel range follows the camera's PixelBits through PixelDepth, so it changes whenever
// SetCamera changes the depth.
int32_t TConfigStore::ThresholdMaxPixel() { return dra::PixelLevels(ThresholdPixelBits()); }

std::string TConfigStore::RetitleWithPath(const std::string& title, const std::string& path) {
  std::string t = title;
  // Example: "Tool (c) X - a.cfg" has "(c)" at 5 and the next '-' at 11; resize(10) also drops the
  // space before the dash, leaving "Tool (c) X".
  const std::size_t c = t.find("(c)");
  const std::size_t dash = c != std::string::npos ? t.find('-', c + 3) : std::string::npos;
  // When "(c)" has no dash after it, the else branch still looks for " - " anywhere, so "Tool -
  // a.cfg" becomes "Tool". A title with neither is kept whole.
  if (dash != std::string::npos && dash > 0) {
    t.resize(dash - 1);
  } else if (const std::size_t named = t.find(" - "); named != std::string::npos) {
    // A title without a notice names its file after the first " - ": the new file replaces it.
    t.resize(named);
  }
  // Only the first 63 characters of the path are appended, so "Tool (c) X" plus "b.cfg" gives
  // "Tool (c) X - b.cfg".
  return t + " - " + path.substr(0, 63);
}

// ---- Key access: readers ------------------------------------------------------------------------

bool TConfigStore::GetKey(const char* file, const char* section, const char* key, char* buffer, int size,
                          bool deleteAfterRead) {
  // Rejected before any backend is opened, so a bad buffer never loads the file or touches the
  // registry.
  if (buffer == nullptr || size <= 0) return false;
  return WithReadBackend(file, SettingsRegistry(), [&](cfg::KeyBackend& b) {
    return b.Read(section, key, buffer, static_cast<std::size_t>(size), deleteAfterRead);
  });
}

namespace {
// Reads a value through a zero-filled buffer of n bytes; false when not found.
template <std::size_t N>
bool ReadRaw(TConfigStore& s, const char* file, const char* section, const char* key, char (&buf)[N], bool del) {
  // Zero-filling means the text is terminated wherever the backend stops writing, as long as it
  // writes fewer than N bytes.
  std::memset(buf, 0, N);
  return s.GetKey(file, section, key, buf, static_cast<int>(N), del);
}
}  // namespace

// On a miss v keeps the caller's value; found text is parsed as written, with no range check here.
bool TConfigStore::GetKey(const char* file, const char* section, const char* key, int32_t& v, bool del) {
  char buf[32];
  if (!ReadRaw(*this, file, section, key, buf, del)) return false;
  v = cfg::ParseInt(cfg::TextOf(buf));
  return true;
}

bool TConfigStore::GetKey(const char* file, const char* section, const char* key, double& v, bool del) {
  char buf[32];
  if (!ReadRaw(*this, file, section, key, buf, del)) return false;
  v = cfg::ParseNumber(cfg::TextOf(buf));
  return true;
}

// Read as double and narrowed, so it takes the same text as the double overload.
bool TConfigStore::GetKey(const char* file, const char* section, const char* key, float& v, bool del) {
  double d = 0;
  if (!GetKey(file, section, key, d, del)) return false;
  v = static_cast<float>(d);
  return true;
}

bool TConfigStore::GetKey(const char* file, const char* section, const char* key, uint32_t& v, bool del) {
  char buf[32];
  if (!ReadRaw(*this, file, section, key, buf, del)) return false;
  v = cfg::ParseUInt32(cfg::TextOf(buf));
  return true;
}

bool TConfigStore::GetKey(const char* file, const char* section, const char* key, uint16_t& v, bool del) {
  char buf[32];
  if (!ReadRaw(*this, file, section, key, buf, del)) return false;
  v = cfg::ParseUInt16(cfg::TextOf(buf));
  return true;
}

// Any non-zero integer reads as true: "2" and "-1" both give true, "0" gives false.
bool TConfigStore::GetKey(const char* file, const char* section, const char* key, bool& v, bool del) {
  int32_t i = 0;
  if (!GetKey(file, section, key, i, del)) return false;
  v = i != 0;
  return true;
}

bool TConfigStore::GetKey(const char* file, const char* section, const char* key, int32_t& a, int32_t& b, bool del) {
  char buf[32];
  if (!ReadRaw(*this, file, section, key, buf, del)) return false;
  cfg::ParsePair(cfg::TextOf(buf), a, b);
  return true;
}

bool TConfigStore::GetKey(const char* file, const char* section, const char* key, bool& a, bool& b, bool del) {
  // Seeding x and y from a and b means any half that ParsePair does not write comes back
  // unchanged.
  int32_t x = a ? 1 : 0, y = b ? 1 : 0;
  if (!GetKey(file, section, key, x, y, del)) return false;
  a = x != 0;
  b = y != 0;
  return true;
}

bool TConfigStore::GetKey(const char* file, const char* section, const char* key, DRAPoint& p, bool del) {
  // Seeded from the point for the same reason as the bool pair: a half the parser leaves alone
  // keeps its old coordinate.
  int32_t x = p.x, y = p.y;
  if (!GetKey(file, section, key, x, y, del)) return false;
  p.x = x;
  p.y = y;
  return true;
}

bool TConfigStore::GetKey(const char* file, const char* section, const char* key, int32_t* values, int count,
                          bool del) {
  // The list gets a 64-byte buffer, twice the single-value one, as its text holds several numbers;
  // values beyond count are ignored by the call below.
  char buf[64];
  if (values == nullptr || count <= 0) return false;
  if (!ReadRaw(*this, file, section, key, buf, del)) return false;
  cfg::ParseList(cfg::TextOf(buf), values, count);
  return true;
}

// Registry key with no section.
bool TConfigStore::GetKey(const char* key, char* buffer, int size) {
  return GetKey(nullptr, nullptr, key, buffer, size, false);
}

bool TConfigStore::GetKey(const char* key, char* buffer, int size, int index) {
  char section[16];
  // "%.6d" pads to at least six digits: index 42 gives "000042", -5 gives "-000005"; 16 bytes fit
  // any int.
  std::snprintf(section, sizeof section, "%.6d", index);
  return GetKey(nullptr, section, key, buffer, size, false);
}

// ---- Section readers --------------------------------------------------------------------------------

template <class R>
bool TConfigStore::RestoreSection(const char* file, R& r) {
  // The last argument of ReadSection is false for a file and true for the registry, the same split
  // ReadHeader gets from file == nullptr.
  if (file != nullptr) {
    IniDocument doc;
    LoadConfigDocument(file, doc);
    cfg::IniBackend b(static_cast<const IniDocument&>(doc));
    return cfg::ReadSection(b, r, false);
  }
  cfg::RegistryBackend b(SettingsRegistry());
  return cfg::ReadSection(b, r, true);
}

bool TConfigStore::RestoreConfig(const char* file, DRAApertureStruct& r) { return RestoreSection(file, r); }
bool TConfigStore::RestoreConfig(const char* file, DRACameraStruct& r) {
  // The name is set even when the section read failed; ok is returned unchanged.
  const bool ok = RestoreSection(file, r);
  if (file != nullptr) {
    // A camera description file names the camera after itself.
    const std::string_view base = cfg::BaseName(file);
    // rfind takes the last dot, so "a.b.cam" splits as "a.b" and ".cam".
    const std::size_t dot = base.rfind('.');
    if (dot != std::string_view::npos) {
      std::string ext(base.substr(dot));
      // ASCII upper-casing, so ".cam", ".Cam" and ".CAM" all match: "Sony.cam" sets CAMFile to
      // "Sony.CAM".
      for (char& c : ext) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
      if (ext == ".CAM") cfg::CopyText(r.CAMFile, sizeof r.CAMFile, std::string(base.substr(0, dot)) + ext);
    }
  }
  return ok;
}
bool TConfigStore::RestoreConfig(const char* file, DRACameraSpecialStruct& r) { return RestoreSection(file, r); }
bool TConfigStore::RestoreConfig(const char* file, DRACaptureStruct& r) { return RestoreSection(file, r); }
bool TConfigStore::RestoreConfig(const char* file, DRACaptureToolbarStruct& r) { return RestoreSection(file, r); }
bool TConfigStore::RestoreConfig(const char* file, DRAComputationsStruct& r) { return RestoreSection(file, r); }
bool TConfigStore::RestoreConfig(const char* file, DRADisplayStruct& r) { return RestoreSection(file, r); }
bool TConfigStore::RestoreConfig(const char* file, DRADisplayToolbarStruct& r) { return RestoreSection(file, r); }
bool TConfigStore::RestoreConfig(const char* file, DRAExportStruct& r) { return RestoreSection(file, r); }
bool TConfigStore::RestoreConfig(const char* file, DRAFROGStruct& r) { return RestoreSection(file, r); }
bool TConfigStore::RestoreConfig(const char* file, DRALoadSaveStruct& r) { return RestoreSection(file, r); }
bool TConfigStore::RestoreConfig(const char* file, DRALoggingStruct& r) { return RestoreSection(file, r); }
bool TConfigStore::RestoreConfig(const char* file, DRAM2Struct& r) { return RestoreSection(file, r); }
bool TConfigStore::RestoreConfig(const char* file, DRAMiscStruct& r) { return RestoreSection(file, r); }
bool TConfigStore::RestoreConfig(const char* file, DRAPassFailStruct& r) { return RestoreSection(file, r); }
bool TConfigStore::RestoreConfig(const char* file, DRAPrintStruct& r) { return RestoreSection(file, r); }

bool TConfigStore::RestoreConfig(const char* file, DRAHeader* header) {
  if (header == nullptr) return false;
  // The header reader gets the same file/registry flag that RestoreSection passes.
  return WithReadBackend(file, SettingsRegistry(),
                         [&](cfg::KeyBackend& b) { return cfg::ReadHeader(b, *header, file == nullptr); });
}

bool TConfigStore::RestoreCaptureSize(const char* file, DRAHeader* header) {
  if (header == nullptr) return false;
  return WithReadBackend(file, SettingsRegistry(), [&](cfg::KeyBackend& b) {
    // The size is copied out and always written back, found or not, so on a miss it holds whatever
    // ReadCaptureSize left in p.
    DRAPoint p = header->Capture.CaptureSize;
    const bool found = cfg::ReadCaptureSize(b, p);
    header->Capture.CaptureSize = p;
    return found;
  });
}

// ---- Whole-file restore --------------------------------------------------------------------------

struct TConfigStore::ReadOutcome {
  // ReadConfigDocument stops at the first failing check and sets this; the records after that
  // point keep their default-constructed values and must not be applied.
  enum Refusal { kAccepted, kNoVosk, kNotUsb, kCameraKeys, kCameraSpecialKeys } refusal = kAccepted;
  DRAApertureStruct aperture;
  DRACameraStruct camera;
  DRACameraSpecialStruct special;
  DRACaptureStruct capture;
  DRACaptureToolbarStruct captureToolbar;
  DRAComputationsStruct computations;
  DRADisplayStruct display;
  DRADisplayToolbarStruct displayToolbar;
  DRAExportStruct exportRec;
  DRAFROGStruct frog;
  DRALoadSaveStruct loadSave;
  DRALoggingStruct logging;
  DRAM2Struct m2;
  DRAMiscStruct misc;
  DRAPassFailStruct passFail;
  DRAPrintStruct print;
  // [Display] "ThresholdBits": the depth the file's thresholds are counted in (a file of an
  // earlier build has none).
  bool hasThresholdBits = false;
  // Meaningful only when hasThresholdBits is true; ConfigRangeFailures gets null otherwise.
  int32_t thresholdBits = 0;
};

void TConfigStore::ReadConfigDocument(const char* file, const IniDocument& doc, ReadOutcome& out) {
  // Each record below is seeded with the live record before its section is read, so that section's
  // keys are read over the current settings, not over defaults.
  cfg::IniBackend b(doc);
  {
    char buf[32] = {};
    // Only the presence of the key counts; its value is never used.
    if (!b.Read(cfg::kSecMisc, "Vosk", buf, sizeof buf, false)) {
      out.refusal = ReadOutcome::kNoVosk;
      return;
    }
  }
  {
    char name[260] = {};
    // The comparison is exact and case-sensitive; a missing key leaves name empty, which is also
    // refused.
    b.Read(cfg::kSecCamera, "Name", name, sizeof name, false);
    if (std::strcmp(name, "USB") != 0) {
      out.refusal = ReadOutcome::kNotUsb;
      return;
    }
  }
  out.aperture = GetAperture();
  cfg::ReadSection(b, out.aperture);
  out.camera = GetCamera();
  // Only the camera and camera-special reads can refuse the file; every other section's result is
  // ignored.
  if (!cfg::ReadSection(b, out.camera)) {
    out.refusal = ReadOutcome::kCameraKeys;
    return;
  }
  // Earlier builds saved a 16-bit camera's depth as 16, which frames never held (a 16-bit
  // sample is halved into a 15-bit pixel): such a file loads at the 15 bits it meant.
  if (out.camera.PixelBits == 16 || out.camera.PixelBits == -16) out.camera.PixelBits = out.camera.PixelBits / 16 * 15;
  out.special = GetCameraSpecial();
  if (!cfg::ReadSection(b, out.special)) {
    out.refusal = ReadOutcome::kCameraSpecialKeys;
    return;
  }
  out.capture = GetCapture();
  cfg::ReadSection(b, out.capture);
  out.captureToolbar = GetCaptureToolbar();
  cfg::ReadSection(b, out.captureToolbar);
  out.computations = GetComputations();
  cfg::ReadSection(b, out.computations);
  out.display = GetDisplay();
  cfg::ReadSection(b, out.display);
  {
    char bits[32] = {};
    // Read apart from the Display section and parsed straight from the buffer, which is
    // zero-filled so it stays terminated.
    out.hasThresholdBits = b.Read(cfg::kSecDisplay, kThresholdBitsKey, bits, sizeof bits, false);
    if (out.hasThresholdBits) out.thresholdBits = cfg::ParseInt(bits);
  }
  out.displayToolbar = GetDisplayToolbar();
  cfg::ReadSection(b, out.displayToolbar);
  out.exportRec = GetExport();
  cfg::ReadSection(b, out.exportRec);
  out.frog = GetFROG();
  cfg::ReadSection(b, out.frog);
  out.loadSave = GetLoadSave();
  cfg::ReadSection(b, out.loadSave);
  out.logging = GetLogging();
  cfg::ReadSection(b, out.logging);
  out.m2 = GetM2();
  cfg::ReadSection(b, out.m2);
  out.misc = GetMisc();
  cfg::ReadSection(b, out.misc);
  // The file's own path replaces whatever ConfigFileName the Misc section held.
  cfg::CopyText(out.misc.ConfigFileName, sizeof out.misc.ConfigFileName, file);
  out.passFail = GetPassFail();
  cfg::ReadSection(b, out.passFail);
  out.print = GetPrintData();
  cfg::ReadSection(b, out.print);
}

TConfigStore::FileCheck TConfigStore::CheckConfigFile(const char* file) {
  FileCheck check;
  IniDocument doc;
  // Only an oversized file is reported as such; a null or unreadable file leaves the document
  // empty and ends as kNoVosk below.
  if (file != nullptr && LoadConfigDocument(file, doc) == EFBIG) {
    check.message = TooLargeText(file);
    check.caption = "Config File Error";
    return check;
  }
  ReadOutcome out;
  // A null file is read as an empty name over an empty document, so it is reported as kNoVosk with
  // an empty caption.
  ReadConfigDocument(file ? file : "", doc, out);
  const std::string path = file ? file : "";
  switch (out.refusal) {
    case ReadOutcome::kAccepted:
      check.accepted = true;
      break;
    case ReadOutcome::kNoVosk:
      check.message = kBadPath;
      check.caption = path;
      break;
    case ReadOutcome::kNotUsb:
      check.message = "'" + path + "' is not a valid DRA-FW-VELD configuration file.";
      check.caption = "Config File Error";
      break;
    // Camera key failures give accepted false with no message or caption.
    case ReadOutcome::kCameraKeys:
    case ReadOutcome::kCameraSpecialKeys:
      break;
  }
  return check;
}

bool TConfigStore::RestoreConfig(const char* file) {
  std::string refusal;
  // File-level refusals were already shown by TryRestoreConfig; only range failures come back
  // here. A null file returns with an empty refusal, so file is never added to the text while
  // null.
  if (TryRestoreConfig(file, &refusal)) return true;
  if (!refusal.empty()) {
    const std::string text = std::string("'") + file + "' was not applied:\n" + refusal;
    HalvickMessageBox(text.c_str(), "Config File Error", kConfigBoxStop);
  }
  return false;
}

// Order: load, check the document, check ranges, then apply; nothing is set before the range check
// passes.
bool TConfigStore::TryRestoreConfig(const char* file, std::string* rangeRefusal) {
  if (rangeRefusal != nullptr) rangeRefusal->clear();
  if (file == nullptr) return false;
  IniDocument doc;
  if (LoadConfigDocument(file, doc) == EFBIG) {
    HalvickMessageBox(TooLargeText(file).c_str(), "Config File Error", kConfigBoxStop);
    return false;
  }
  ReadOutcome out;
  ReadConfigDocument(file, doc, out);
  switch (out.refusal) {
    case ReadOutcome::kAccepted:
      break;
    case ReadOutcome::kNoVosk:
      HalvickMessageBox(kBadPath, file, kConfigBoxStop);
      return false;
    case ReadOutcome::kNotUsb: {
      const std::string text = std::string("'") + file + "' is not a valid DRA-FW-VELD configuration file.";
      HalvickMessageBox(text.c_str(), "Config File Error", kConfigBoxStop);
      return false;
    }
    case ReadOutcome::kCameraKeys:
    case ReadOutcome::kCameraSpecialKeys:
      // Camera key failures return false without any message box.
      return false;
  }

  // Nothing is applied unless every value is in its range.
  const std::string failures = ConfigRangeFailures({&out.aperture, &out.camera, &out.special, &out.capture,
                                                    &out.computations, &out.display, &out.exportRec, &out.frog,
                                                    &out.loadSave, &out.logging, &out.passFail, &out.print,
                                                    out.hasThresholdBits ? &out.thresholdBits : nullptr});
  // Range failures are only handed back; the caller decides whether to show them.
  if (!failures.empty()) {
    if (rangeRefusal != nullptr) *rangeRefusal = failures;
    return false;
  }

  // CheckConfig sees all three records before any is applied, and the camera-special record is set
  // before the camera.
  CheckConfig(out.camera, out.special, out.capture);
  SetCameraSpecial(out.special);
  SetCamera(out.camera, false, false);
  // With a camera attached, the capture geometry stays the camera's.
  const DRACaptureStruct live = GetCapture();
  if (live.MaxHorizontal != 0) {
    out.capture.MaxHorizontal = live.MaxHorizontal;
    out.capture.MaxVertical = live.MaxVertical;
    out.capture.ZoomIndex = live.ZoomIndex;
    out.capture.CaptureLoc = live.CaptureLoc;
    out.capture.CaptureSize = live.CaptureSize;
    out.capture.CaptureResolution = live.CaptureResolution;
  }
  // Capture is applied only after the live geometry has been merged into it.
  SetCapture(out.capture);
  SetAperture(out.aperture);
  SetCaptureToolbar(out.captureToolbar);
  SetComputations(out.computations);
  SetDisplay(out.display);
  SetDisplayToolbar(out.displayToolbar);
  SetExport(out.exportRec);
  SetFROG(out.frog);
  SetLoadSave(out.loadSave);
  SetLogging(out.logging);
  SetM2(out.m2);
  // The file does not carry the device identity and calibration: keep the live values.
  const DRAMiscStruct liveMisc = GetMisc();
  out.misc.FrameGrabberModel = liveMisc.FrameGrabberModel;
  out.misc.FrameGrabberVersion = liveMisc.FrameGrabberVersion;
  out.misc.FrameGrabberSerialNumber = liveMisc.FrameGrabberSerialNumber;
  out.misc.Offline = liveMisc.Offline;
  out.misc.CameraGain1 = liveMisc.CameraGain1;
  out.misc.CameraGain4 = liveMisc.CameraGain4;
  out.misc.CameraBlack = liveMisc.CameraBlack;
  // The gain array is copied whole by its size, not element by element.
  std::memcpy(out.misc.CameraGain, liveMisc.CameraGain, sizeof out.misc.CameraGain);
  SetMisc(out.misc);
  SetPassFail(out.passFail);
  SetPrintData(out.print);

  // Read back after SetMisc so the "Config" key gets the name as stored, with whatever CopyText
  // cut from it.
  const DRAMiscStruct now = GetMisc();
  WriteKey("Config", std::string(cfg::TextOf(now.ConfigFileName)).c_str());
  ConfigFileChanged(file);
  return true;
}

// ---- TSettingsStore ---------------------------------------------------------------------------------

TSettingsStore::TSettingsStore()
    : Aperture(DefaultAperture()),
      Camera(DefaultCamera()),
      CameraSpecial(DefaultCameraSpecial()),
      Capture(DefaultCapture()),
      CaptureToolbar(DefaultCaptureToolbar()),
      Computations(DefaultComputations()),
      Display(DefaultDisplay()),
      DisplayToolbar(DefaultDisplayToolbar()),
      Export(DefaultExport()),
      FROG(DefaultFROG()),
      PrintData(DefaultPrintData()),
      LoadSave(DefaultLoadSave()),
      Logging(DefaultLogging()),
      M2(DefaultM2()),
      Misc(DefaultMisc()),
      PassFail(DefaultPassFail()) {}

TSettingsStore::~TSettingsStore() = default;

// Nothing is shown: each box is recorded in boxes with null text or caption as empty, and the
// answer is always 1.
int TSettingsStore::HalvickMessageBox(const char* text, const char* caption, unsigned flags) {
  boxes.push_back({text ? text : "", caption ? caption : "", flags});
  return 1;
}
