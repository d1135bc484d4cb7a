// Configuration files and registry sections of the settings hub.
//
// TConfigStore holds the key access (GetKey / WriteKey, one overload per value form; with a
// file path they work on that INI file, with a null path on the registry subkey named by the
// section), one section reader (RestoreConfig) and writer (SaveConfig) per settings record,
// the frame header pair, and the whole-file restore and save. The configuration hub derives
// from it (class TConfig : public TConfigStore) and so provides the record getters and
// setters, the message box and CheckConfig declared here as virtual operations; the
// hub-only steps of a whole-file restore (posting notices, pushing the camera) happen inside
// those setters. TSettingsStore is a plain implementation for tools and tests.
//
// Files are never written in place: every write builds the complete new file and renames it
// over the old one, so a failed write leaves the user's file as it was.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "app/engine/settings/records.h"

namespace dra {
class IniDocument;
class Registry;
}  // namespace dra

// The configuration shipped beside the program (read-only; the start-up falls back to it).
inline constexpr char kShippedConfigFile[] = "~DRA-USB.usb-cfg";

// Largest configuration file read (a whole configuration is some 20 KiB); a larger one is
// refused before it is parsed.
inline constexpr std::size_t kMaxConfigFileSize = std::size_t{1} << 20;

// Message-box flag of the configuration errors (stop icon).
inline constexpr unsigned kConfigBoxStop = 0x10;

class TConfigStore {
 public:
  TConfigStore();
  virtual ~TConfigStore();
  TConfigStore(const TConfigStore&) = delete;
  TConfigStore& operator=(const TConfigStore&) = delete;

  // ---- What the hub provides ---------------------------------------------------------------
  virtual int HalvickMessageBox(const char* text, const char* caption, unsigned flags) = 0;
  virtual DRAApertureStruct GetAperture() = 0;
  virtual DRACameraStruct GetCamera() = 0;
  virtual DRACameraSpecialStruct GetCameraSpecial() = 0;
  virtual DRACaptureStruct GetCapture() = 0;
  virtual DRACaptureToolbarStruct GetCaptureToolbar() = 0;
  virtual DRAComputationsStruct GetComputations() = 0;
  // The active beam view's display record when there is one.
  virtual DRADisplayStruct GetDisplay() = 0;
  virtual DRADisplayToolbarStruct GetDisplayToolbar() = 0;
  virtual DRAExportStruct GetExport() = 0;
  virtual DRAFROGStruct GetFROG() = 0;
  virtual DRALoadSaveStruct GetLoadSave() = 0;
  virtual DRALoggingStruct GetLogging() = 0;
  virtual DRAM2Struct GetM2() = 0;
  virtual DRAMiscStruct GetMisc() = 0;
  virtual DRAPassFailStruct GetPassFail() = 0;
  virtual DRAPrintStruct GetPrintData() = 0;
  virtual void SetAperture(const DRAApertureStruct& r) = 0;
  virtual void SetCamera(const DRACameraStruct& r, bool sendNow, bool force) = 0;
  virtual void SetCameraSpecial(const DRACameraSpecialStruct& r) = 0;
  virtual void SetCapture(const DRACaptureStruct& r) = 0;
  virtual void SetCaptureToolbar(const DRACaptureToolbarStruct& r) = 0;
  virtual void SetComputations(const DRAComputationsStruct& r) = 0;
  virtual void SetDisplay(const DRADisplayStruct& r) = 0;
  virtual void SetDisplayToolbar(const DRADisplayToolbarStruct& r) = 0;
  virtual void SetExport(const DRAExportStruct& r) = 0;
  virtual void SetFROG(const DRAFROGStruct& r) = 0;
  virtual void SetLoadSave(const DRALoadSaveStruct& r) = 0;
  virtual void SetLogging(const DRALoggingStruct& r) = 0;
  virtual void SetM2(const DRAM2Struct& r) = 0;
  virtual void SetMisc(const DRAMiscStruct& r) = 0;
  virtual void SetPassFail(const DRAPassFailStruct& r) = 0;
  virtual void SetPrintData(const DRAPrintStruct& r) = 0;
  // Reconciles a just-read camera, camera-special and capture record; true when it changed one.
  virtual bool CheckConfig(const DRACameraStruct& camera, const DRACameraSpecialStruct& special,
                           DRACaptureStruct& capture) = 0;
  // Stores the path of the configuration file in use (Misc.ConfigFileName). The default takes
  // the misc record, changes the name and applies it with SetMisc.
  virtual void SetConfigFileName(const char* path);
  // The depth in bits the display thresholds are counted in (see FollowThresholdDepth): the
  // frame shown's, the camera's when no frame is shown. The default (no frames): the camera's.
  virtual int ThresholdPixelBits();
  // The number of levels of that depth (2^ThresholdPixelBits).
  int32_t ThresholdMaxPixel();
  // Called after a whole-file restore or save with the file's path: the hub puts the path
  // into the main window's title (see RetitleWithPath). Does nothing by default.
  virtual void ConfigFileChanged(const char* path);

  // The title rule of a restore or save: cut the title just before the character in front of
  // the first "-" after "(c)" (when both are there), else at its first " - " (the file named
  // before), then append " - " and the first 63 characters of the path; the title names one
  // file however often it is retitled.
  static std::string RetitleWithPath(const std::string& title, const std::string& path);

  // ---- Key access ----------------------------------------------------------------------------
  // file non-null: the INI file (read tolerantly; every write replaces the file atomically).
  // file null: the registry subkey root\section (the root key when section is null);
  // deleteAfterRead removes the value after reading (registry only).
  bool GetKey(const char* file, const char* section, const char* key, char* buffer, int size,
              bool deleteAfterRead = false);
  bool GetKey(const char* file, const char* section, const char* key, int32_t& v, bool deleteAfterRead = false);
  bool GetKey(const char* file, const char* section, const char* key, double& v, bool deleteAfterRead = false);
  bool GetKey(const char* file, const char* section, const char* key, float& v, bool deleteAfterRead = false);
  bool GetKey(const char* file, const char* section, const char* key, uint32_t& v, bool deleteAfterRead = false);
  bool GetKey(const char* file, const char* section, const char* key, uint16_t& v, bool deleteAfterRead = false);
  bool GetKey(const char* file, const char* section, const char* key, bool& v, bool deleteAfterRead = false);
  bool GetKey(const char* file, const char* section, const char* key, int32_t& a, int32_t& b,
              bool deleteAfterRead = false);
  bool GetKey(const char* file, const char* section, const char* key, bool& a, bool& b, bool deleteAfterRead = false);
  bool GetKey(const char* file, const char* section, const char* key, DRAPoint& p, bool deleteAfterRead = false);
  bool GetKey(const char* file, const char* section, const char* key, int32_t* values, int count,
              bool deleteAfterRead = false);
  bool WriteKey(const char* file, const char* section, const char* key, const char* text);
  bool WriteKey(const char* file, const char* section, const char* key, int32_t v);
  bool WriteKey(const char* file, const char* section, const char* key, uint32_t v);
  bool WriteKey(const char* file, const char* section, const char* key, bool v);
  bool WriteKey(const char* file, const char* section, const char* key, double v);
  bool WriteKey(const char* file, const char* section, const char* key, int32_t a, int32_t b);
  bool WriteKey(const char* file, const char* section, const char* key, bool a, bool b);
  bool WriteKey(const char* file, const char* section, const char* key, DRAPoint p);
  bool WriteKey(const char* file, const char* section, const char* key, const int32_t* values, int count);
  // Values of the registry root key (never deleted by reading).
  bool GetKey(const char* key, char* buffer, int size);
  bool WriteKey(const char* key, const char* text);
  // Values of the subkey named by an index in six digits ("%.6d").
  bool GetKey(const char* key, char* buffer, int size, int index);
  bool WriteKey(const char* key, const char* text, int index);
  // A window's placement, a value of the registry root key ("MainWindow", "BeamWindow", ...).
  // Nothing is stored while placements are kept: a screenshot run's offscreen windows are no
  // desktop's, and the next start on the desktop comes up where the user left it.
  bool WritePlacement(const char* key, const char* text);
  static void KeepStoredPlacements(bool keep);

  // ---- Section readers and writers (file, or null for the registry) -----------------------------
  // A reader reads every key of its section over the record; with a null file it consumes the
  // values it reads. The camera reader returns whether its six required keys were found, and
  // renames CAMFile after the file when it reads a ".CAM" camera description file.
  bool RestoreConfig(const char* file, DRAApertureStruct& r);
  bool RestoreConfig(const char* file, DRACameraStruct& r);
  bool RestoreConfig(const char* file, DRACameraSpecialStruct& r);
  bool RestoreConfig(const char* file, DRACaptureStruct& r);
  bool RestoreConfig(const char* file, DRACaptureToolbarStruct& r);
  bool RestoreConfig(const char* file, DRAComputationsStruct& r);
  bool RestoreConfig(const char* file, DRADisplayStruct& r);
  bool RestoreConfig(const char* file, DRADisplayToolbarStruct& r);
  bool RestoreConfig(const char* file, DRAExportStruct& r);
  bool RestoreConfig(const char* file, DRAFROGStruct& r);
  bool RestoreConfig(const char* file, DRALoadSaveStruct& r);
  bool RestoreConfig(const char* file, DRALoggingStruct& r);
  bool RestoreConfig(const char* file, DRAM2Struct& r);
  bool RestoreConfig(const char* file, DRAMiscStruct& r);
  bool RestoreConfig(const char* file, DRAPassFailStruct& r);
  bool RestoreConfig(const char* file, DRAPrintStruct& r);
  bool SaveConfig(const char* file, const DRAApertureStruct& r);
  bool SaveConfig(const char* file, const DRACameraStruct& r);
  bool SaveConfig(const char* file, const DRACameraSpecialStruct& r);
  bool SaveConfig(const char* file, const DRACaptureStruct& r);
  bool SaveConfig(const char* file, const DRACaptureToolbarStruct& r);
  bool SaveConfig(const char* file, const DRAComputationsStruct& r);
  bool SaveConfig(const char* file, const DRADisplayStruct& r);
  bool SaveConfig(const char* file, const DRADisplayToolbarStruct& r);
  bool SaveConfig(const char* file, const DRAExportStruct& r);
  bool SaveConfig(const char* file, const DRAFROGStruct& r);
  bool SaveConfig(const char* file, const DRALoadSaveStruct& r);
  bool SaveConfig(const char* file, const DRALoggingStruct& r);
  bool SaveConfig(const char* file, const DRAM2Struct& r);
  bool SaveConfig(const char* file, const DRAMiscStruct& r);
  bool SaveConfig(const char* file, const DRAPassFailStruct& r);
  bool SaveConfig(const char* file, const DRAPrintStruct& r);
  // The frame header pair ([Header], [Camera], [Capture]; [FST] fallback on reading) and the
  // flat header summary (all keys in [Header]).
  bool RestoreConfig(const char* file, DRAHeader* header);
  bool SaveConfig(const char* file, const DRAHeader* header);
  bool SaveConfig(const char* file, const DRAHeader& header);
  // Reads only [Capture] "CaptureSize" into the header.
  bool RestoreCaptureSize(const char* file, DRAHeader* header);

  // ---- Whole files -------------------------------------------------------------------------------
  // Checks the file ([Misc] "Vosk" present, [Camera] "Name" exactly "USB"), reads every section
  // over copies of the live records and applies them through the setters. False when refused.
  // A file with a value out of its range (the ranges `dra-tool config check` uses) is refused
  // whole, with a box naming the file, the key and the range.
  bool RestoreConfig(const char* file);
  // The same, but a file refused for its ranges shows no box: *rangeRefusal (when given) gets
  // the lines naming the keys and ranges; it is cleared otherwise.
  bool TryRestoreConfig(const char* file, std::string* rangeRefusal);
  // Writes every record into a new file that replaces `file` only when complete; false, with a
  // message, when it cannot be written.
  bool SaveConfig(const char* file);

  // Why a configuration file is refused, without applying anything (the checks and reads of a
  // whole-file restore). Empty when the file would be accepted.
  struct FileCheck {
    bool accepted = false;
    std::string message;  // the refusal text, empty when refused without a message
    std::string caption;
  };
  FileCheck CheckConfigFile(const char* file);

  // The text of a whole configuration file written from the live records.
  std::string ConfigFileText();

 protected:
  // Writes a finished document over `file`; on failure shows "Error Writing Configuration."
  // captioned with the file's path and returns false (`err`, when given, is then the errno of
  // the failed write, 0 for a file nobody may write). The old file is never touched then.
  bool CommitFile(const char* file, const dra::IniDocument& doc, int* err = nullptr);
  // The registry the null-file key access uses (the process-wide per-user store).
  virtual dra::Registry& SettingsRegistry();
  // Writes every record, as the getters give them, into `doc` (a whole-file save and
  // ConfigFileText).
  virtual void BuildConfigDocument(dra::IniDocument& doc);

 private:
  template <class R>
  bool RestoreSection(const char* file, R& r);
  template <class R>
  bool SaveSection(const char* file, const R& r);
  struct ReadOutcome;
  void ReadConfigDocument(const char* file, const dra::IniDocument& doc, ReadOutcome& out);
};

// The configuration store without a hub: the sixteen records held by value (starting at the
// built-in defaults), setters that only store, message boxes recorded instead of shown.
class TSettingsStore : public TConfigStore {
 public:
  TSettingsStore();
  ~TSettingsStore() override;

  struct Box {
    std::string text;
    std::string caption;
    unsigned flags;
  };
  std::vector<Box> boxes;

  DRAApertureStruct Aperture;
  DRACameraStruct Camera;
  DRACameraSpecialStruct CameraSpecial;
  DRACaptureStruct Capture;
  DRACaptureToolbarStruct CaptureToolbar;
  DRAComputationsStruct Computations;
  DRADisplayStruct Display;
  DRADisplayToolbarStruct DisplayToolbar;
  DRAExportStruct Export;
  DRAFROGStruct FROG;
  DRAPrintStruct PrintData;
  DRALoadSaveStruct LoadSave;
  DRALoggingStruct Logging;
  DRAM2Struct M2;
  DRAMiscStruct Misc;
  DRAPassFailStruct PassFail;
  std::string lastTitlePath;  // path given to ConfigFileChanged

  int HalvickMessageBox(const char* text, const char* caption, unsigned flags) override;
  DRAApertureStruct GetAperture() override { return Aperture; }
  DRACameraStruct GetCamera() override { return Camera; }
  DRACameraSpecialStruct GetCameraSpecial() override { return CameraSpecial; }
  DRACaptureStruct GetCapture() override { return Capture; }
  DRACaptureToolbarStruct GetCaptureToolbar() override { return CaptureToolbar; }
  DRAComputationsStruct GetComputations() override { return Computations; }
  DRADisplayStruct GetDisplay() override { return Display; }
  DRADisplayToolbarStruct GetDisplayToolbar() override { return DisplayToolbar; }
  DRAExportStruct GetExport() override { return Export; }
  DRAFROGStruct GetFROG() override { return FROG; }
  DRALoadSaveStruct GetLoadSave() override { return LoadSave; }
  DRALoggingStruct GetLogging() override { return Logging; }
  DRAM2Struct GetM2() override { return M2; }
  DRAMiscStruct GetMisc() override { return Misc; }
  DRAPassFailStruct GetPassFail() override { return PassFail; }
  DRAPrintStruct GetPrintData() override { return PrintData; }
  void SetAperture(const DRAApertureStruct& r) override { Aperture = r; }
  void SetCamera(const DRACameraStruct& r, bool, bool) override { Camera = r; }
  void SetCameraSpecial(const DRACameraSpecialStruct& r) override { CameraSpecial = r; }
  void SetCapture(const DRACaptureStruct& r) override { Capture = r; }
  void SetCaptureToolbar(const DRACaptureToolbarStruct& r) override { CaptureToolbar = r; }
  void SetComputations(const DRAComputationsStruct& r) override { Computations = r; }
  void SetDisplay(const DRADisplayStruct& r) override { Display = r; }
  void SetDisplayToolbar(const DRADisplayToolbarStruct& r) override { DisplayToolbar = r; }
  void SetExport(const DRAExportStruct& r) override { Export = r; }
  void SetFROG(const DRAFROGStruct& r) override { FROG = r; }
  void SetLoadSave(const DRALoadSaveStruct& r) override { LoadSave = r; }
  void SetLogging(const DRALoggingStruct& r) override { Logging = r; }
  void SetM2(const DRAM2Struct& r) override { M2 = r; }
  void SetMisc(const DRAMiscStruct& r) override { Misc = r; }
  void SetPassFail(const DRAPassFailStruct& r) override { PassFail = r; }
  void SetPrintData(const DRAPrintStruct& r) override { PrintData = r; }
  bool CheckConfig(const DRACameraStruct&, const DRACameraSpecialStruct&, DRACaptureStruct&) override {
    return false;
  }
  void ConfigFileChanged(const char* path) override { lastTitlePath = path ? path : ""; }
};
