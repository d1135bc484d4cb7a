// Key writers, section writers and the whole-file save of the configuration store.
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "app/engine/settings/cfgsections.h"
#include "app/engine/settings/cfgvalue.h"
#include "app/engine/settings/filecfg.h"
#include "app/engine/settings/range.h"
#include "platform/base/pixeldepth.h"
#include "platform/base/errors.h"
#include "platform/profile/profile.h"
#include "platform/registry/registry.h"

using dra::IniDocument;
namespace cfg = dra::cfg;

namespace {

// Shown with the failing path as its caption whenever loading, setting or committing a file fails.
// When a whole-file save fails, this message comes before that save's own second message.
constexpr char kWriteError[] = "Error Writing Configuration.";
// Shown alone when the whole-file save gets a null or empty path. It is also the second message
// when a commit fails for any reason outside the disk errors that SaveConfig lists.
constexpr char kBadPath[] = "Error in configuration path or file name.";

// Loads the file a writer adds to. A missing file starts empty; a file that exists but
// cannot be read is not replaced (its keys would be lost).
bool LoadForUpdate(const char* file, IniDocument& doc) {
  // LoadIniFile reports 0 or an errno value. ENOENT is accepted, so the first write to a new path
  // starts from an empty document. Any other error, for example EACCES, makes the caller show the
  // write error and leave the file alone.
  const int rc = dra::LoadIniFile(file, doc);
  return rc == 0 || rc == ENOENT;
}

}  // namespace

// A file nobody may write (the read-only base configurations) is never replaced, although
// the folder would allow the rename.
static bool ReadOnlyFile(const char* file) {
  struct stat st;
  // Only a regular file with no write bit for owner, group or others counts. A missing file (stat
  // fails), a folder, or a file with any write bit set, such as mode 0644, is not treated as
  // read-only here.
  return ::stat(file, &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 0222) == 0;
}

bool TConfigStore::CommitFile(const char* file, const IniDocument& doc, int* err) {
  // A null or empty path, or a read-only file, gives rc -1 without touching the disk. Otherwise rc
  // is SaveIniFile's result, and 0 means success.
  const int rc = file == nullptr || *file == 0 || ReadOnlyFile(file) ? -1 : dra::SaveIniFile(file, doc);
  // Only positive results pass out as an errno-style code; the internal -1 becomes 0. SaveConfig
  // therefore treats a read-only file like a bad path rather than a disk error.
  if (err) *err = rc > 0 ? rc : 0;
  if (rc != 0) {
    // The caption is the path, or empty when none was given. Every failed commit shows exactly one
    // write error here.
    HalvickMessageBox(kWriteError, file ? file : "", kConfigBoxStop);
    return false;
  }
  return true;
}

// ---- Key access: writers ------------------------------------------------------------------------

bool TConfigStore::WriteKey(const char* file, const char* section, const char* key, const char* text) {
  // A null text is stored as an empty value rather than refused.
  const std::string_view value = text ? std::string_view(text) : std::string_view();
  if (file != nullptr) {
    IniDocument doc;
    // The key is set in the whole loaded document, so other sections and keys survive. A null
    // section or key, or a key the document's Set refuses, fails before anything is committed and
    // leaves the file as it was.
    if (!LoadForUpdate(file, doc) || section == nullptr || key == nullptr || !doc.Set(section, key, value)) {
      HalvickMessageBox(kWriteError, file, kConfigBoxStop);
      return false;
    }
    // CommitFile shows its own message on failure, so none is added here.
    return CommitFile(file, doc);
  }
  // With no file the value goes to the settings registry. On this path a failure shows no message
  // box; the backend's result is simply returned.
  cfg::RegistryBackend b(SettingsRegistry());
  return b.Write(section, key, value);
}

bool TConfigStore::WriteKey(const char* file, const char* section, const char* key, int32_t v) {
  return WriteKey(file, section, key, cfg::FormatInt(v).c_str());
}
bool TConfigStore::WriteKey(const char* file, const char* section, const char* key, uint32_t v) {
  return WriteKey(file, section, key, cfg::FormatInt(v).c_str());
}
bool TConfigStore::WriteKey(const char* file, const char* section, const char* key, bool v) {
  // Booleans are written as "1" or "0".
  return WriteKey(file, section, key, v ? "1" : "0");
}
bool TConfigStore::WriteKey(const char* file, const char* section, const char* key, double v) {
  return WriteKey(file, section, key, cfg::FormatDouble(v).c_str());
}
bool TConfigStore::WriteKey(const char* file, const char* section, const char* key, int32_t a, int32_t b) {
  // A pair becomes two comma-joined integers, so (-3, 7) is written as "-3,7". The bool and point
  // forms below use the same format.
  return WriteKey(file, section, key, cfg::FormatPair(a, b).c_str());
}
bool TConfigStore::WriteKey(const char* file, const char* section, const char* key, bool a, bool b) {
  return WriteKey(file, section, key, cfg::FormatPair(a ? 1 : 0, b ? 1 : 0).c_str());
}
bool TConfigStore::WriteKey(const char* file, const char* section, const char* key, DRAPoint p) {
  return WriteKey(file, section, key, cfg::FormatPair(p.x, p.y).c_str());
}
bool TConfigStore::WriteKey(const char* file, const char* section, const char* key, const int32_t* values,
                            int count) {
  // A null array or a negative count is refused with no message and no write.
  if (values == nullptr || count < 0) return false;
  return WriteKey(file, section, key, cfg::FormatList(values, count).c_str());
}
// With no file and no section, the value is stored at the settings registry root, which is where
// the whole-file save records "Config".
bool TConfigStore::WriteKey(const char* key, const char* text) { return WriteKey(nullptr, nullptr, key, text); }

namespace {
// WritePlacement reads this on every call; while it is true, placement writes are skipped.
bool g_placementsKept = false;  // set once at start-up, on the GUI thread
}

void TConfigStore::KeepStoredPlacements(bool keep) { g_placementsKept = keep; }

bool TConfigStore::WritePlacement(const char* key, const char* text) {
  // When placements are kept, this returns true without writing, so callers see success and the
  // stored placement stays unchanged.
  return g_placementsKept || WriteKey(key, text);
}
bool TConfigStore::WriteKey(const char* key, const char* text, int index) {
  char section[16];
  // The section is named by the index zero-padded to six digits, so 42 becomes "000042". The
  // 16-byte buffer also has room for a sign: -5 gives "-000005".
  std::snprintf(section, sizeof section, "%.6d", index);
  return WriteKey(nullptr, section, key, text);
}

// ---- Section writers --------------------------------------------------------------------------------

template <class R>
bool TConfigStore::SaveSection(const char* file, const R& r) {
  // Shared by every record overload. With a file, the record is written into the loaded document
  // and the file is committed; without one, the keys go straight to the registry.
  if (file != nullptr) {
    IniDocument doc;
    if (!LoadForUpdate(file, doc)) {
      HalvickMessageBox(kWriteError, file, kConfigBoxStop);
      return false;
    }
    cfg::IniBackend b(doc);
    const bool ok = cfg::WriteSection(b, r);
    // The file is committed even if some key failed, so the keys that were set are kept. The
    // result is true only when both the section write and the commit succeed.
    return CommitFile(file, doc) && ok;
  }
  cfg::RegistryBackend b(SettingsRegistry());
  return cfg::WriteSection(b, r);
}

bool TConfigStore::SaveConfig(const char* file, const DRAApertureStruct& r) { return SaveSection(file, r); }
bool TConfigStore::SaveConfig(const char* file, const DRACameraStruct& r) { return SaveSection(file, r); }
bool TConfigStore::SaveConfig(const char* file, const DRACameraSpecialStruct& r) { return SaveSection(file, r); }
bool TConfigStore::SaveConfig(const char* file, const DRACaptureStruct& r) { return SaveSection(file, r); }
bool TConfigStore::SaveConfig(const char* file, const DRACaptureToolbarStruct& r) { return SaveSection(file, r); }
bool TConfigStore::SaveConfig(const char* file, const DRAComputationsStruct& r) { return SaveSection(file, r); }
bool TConfigStore::SaveConfig(const char* file, const DRADisplayStruct& r) { return SaveSection(file, r); }
bool TConfigStore::SaveConfig(const char* file, const DRADisplayToolbarStruct& r) { return SaveSection(file, r); }
bool TConfigStore::SaveConfig(const char* file, const DRAExportStruct& r) { return SaveSection(file, r); }
bool TConfigStore::SaveConfig(const char* file, const DRAFROGStruct& r) { return SaveSection(file, r); }
bool TConfigStore::SaveConfig(const char* file, const DRALoadSaveStruct& r) { return SaveSection(file, r); }
bool TConfigStore::SaveConfig(const char* file, const DRALoggingStruct& r) { return SaveSection(file, r); }
bool TConfigStore::SaveConfig(const char* file, const DRAM2Struct& r) { return SaveSection(file, r); }
bool TConfigStore::SaveConfig(const char* file, const DRAMiscStruct& r) { return SaveSection(file, r); }
bool TConfigStore::SaveConfig(const char* file, const DRAPassFailStruct& r) { return SaveSection(file, r); }
bool TConfigStore::SaveConfig(const char* file, const DRAPrintStruct& r) { return SaveSection(file, r); }

bool TConfigStore::SaveConfig(const char* file, const DRAHeader* header) {
  // A null header fails at once, with no message.
  if (header == nullptr) return false;
  if (file != nullptr) {
    IniDocument doc;
    if (!LoadForUpdate(file, doc)) {
      HalvickMessageBox(kWriteError, file, kConfigBoxStop);
      return false;
    }
    cfg::IniBackend b(doc);
    // The pointer form writes the full header through WriteHeader; the reference form below writes
    // only the keys of WriteHeaderSummary.
    const bool ok = cfg::WriteHeader(b, *header);
    return CommitFile(file, doc) && ok;
  }
  cfg::RegistryBackend b(SettingsRegistry());
  return cfg::WriteHeader(b, *header);
}

bool TConfigStore::SaveConfig(const char* file, const DRAHeader& header) {
  if (file != nullptr) {
    IniDocument doc;
    if (!LoadForUpdate(file, doc)) {
      HalvickMessageBox(kWriteError, file, kConfigBoxStop);
      return false;
    }
    cfg::IniBackend b(doc);
    const bool ok = cfg::WriteHeaderSummary(b, header);
    return CommitFile(file, doc) && ok;
  }
  cfg::RegistryBackend b(SettingsRegistry());
  return cfg::WriteHeaderSummary(b, header);
}

// ---- Whole-file save --------------------------------------------------------------------------------

void TConfigStore::BuildConfigDocument(IniDocument& doc) {
  // Both callers pass an empty document, so the output holds just these sections, in this order.
  cfg::IniBackend b(doc);
  cfg::WriteSection(b, GetAperture());
  // "USB" in [Camera] "Name" is what marks a configuration file; a file without it is refused
  // on restore, here and by earlier versions of the program.
  DRACameraStruct camera = GetCamera();
  // Only the copy is changed; the stored camera record keeps its own name.
  cfg::CopyText(camera.CameraName, sizeof camera.CameraName, "USB");
  cfg::WriteSection(b, camera);
  cfg::WriteSection(b, GetCameraSpecial());
  cfg::WriteSection(b, GetCapture());
  cfg::WriteSection(b, GetCaptureToolbar());
  cfg::WriteSection(b, GetComputations());
  // The thresholds as the frame shown shows them, and the depth they are counted in: the file's
  // check counts them in it (FollowThresholdDepth).
  const int bits = ThresholdPixelBits();
  DRADisplayStruct display = GetDisplay();
  // The copy's thresholds are fitted to the level count of the depth that ThresholdPixelBits
  // gives. The stored display record is left as it is.
  FitThresholdsToDepth(display, dra::PixelLevels(bits));
  cfg::WriteSection(b, display);
  // The depth is written after the display section, so the file's check can count the thresholds
  // above in the depth they were fitted to.
  b.Write(cfg::kSecDisplay, kThresholdBitsKey, cfg::FormatInt(bits));
  cfg::WriteSection(b, GetDisplayToolbar());
  cfg::WriteSection(b, GetExport());
  cfg::WriteSection(b, GetFROG());
  cfg::WriteSection(b, GetLoadSave());
  cfg::WriteSection(b, GetLogging());
  cfg::WriteSection(b, GetM2());
  cfg::WriteSection(b, GetMisc());
  cfg::WriteSection(b, GetPassFail());
  cfg::WriteSection(b, GetPrintData());
}

std::string TConfigStore::ConfigFileText() {
  IniDocument doc;
  BuildConfigDocument(doc);
  // Gives the same text a whole-file save would write, without touching the disk or any recorded
  // path.
  return doc.Serialize();
}

bool TConfigStore::SaveConfig(const char* file) {
  if (file == nullptr || *file == 0) {
    HalvickMessageBox(kBadPath, "", kConfigBoxStop);
    return false;
  }
  IniDocument doc;
  // The document is built fresh rather than loaded. Any section or key the old file held that this
  // build does not write is dropped, as the tests confirm.
  BuildConfigDocument(doc);
  int err = 0;
  if (!CommitFile(file, doc, &err)) {
    // A disk that fails the write (full, read-only, failing) is named in its own words: the path
    // is not at fault then.
    const bool disk = err == ENOSPC || err == EDQUOT || err == EFBIG || err == EIO || err == EROFS;
    const std::string text = disk ? dra::ErrorText(dra::WinErrorForPath(err, file)) : std::string(kBadPath);
    HalvickMessageBox(text.c_str(), file, kConfigBoxStop);
    return false;
  }
  // These steps run only after a successful write: the stored name, the registry root value
  // "Config", then the change notice. A failed save leaves all three as they were.
  SetConfigFileName(file);
  WriteKey("Config", file);
  ConfigFileChanged(file);
  return true;
}
