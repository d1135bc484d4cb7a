// Sections of configuration files and registry subkeys: one reader and one writer per
// settings record, the frame header text, and the key order of every section writer.
//
// Readers and writers work on a KeyBackend: an INI document in memory (configuration files,
// the 16384-byte header slot of data files) or a registry subkey per section (the argument
// store of the remote commands). Readers never clear a record: fields whose keys are missing
// keep their values (the shutter labels excepted, see the camera-special reader).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "app/engine/settings/records.h"

namespace dra {
class IniDocument;
class Registry;
}  // namespace dra

namespace dra::cfg {

// Section names of a configuration file, in file order. [M²] is the two bytes 0x4D 0xB2.
inline constexpr char kSecAperture[] = "Aperture";
inline constexpr char kSecCamera[] = "Camera";
inline constexpr char kSecCapture[] = "Capture";
inline constexpr char kSecCaptureToolbar[] = "CaptureToolbar";
inline constexpr char kSecComputations[] = "Computations";
inline constexpr char kSecDisplay[] = "Display";
inline constexpr char kSecDisplayToolbar[] = "DisplayToolbar";
inline constexpr char kSecExport[] = "Export";
inline constexpr char kSecFROG[] = "FROG";
inline constexpr char kSecLoadSave[] = "LoadSave";
inline constexpr char kSecLogging[] = "Logging";
inline constexpr char kSecM2[] = "M\xB2";
inline constexpr char kSecMisc[] = "Misc";
inline constexpr char kSecPassFail[] = "PassFail";
inline constexpr char kSecPrint[] = "Print";
inline constexpr char kSecHeader[] = "Header";
inline constexpr char kSecFST[] = "FST";

// Root key of the program's registry values.
inline constexpr char kRegistryRoot[] = "SOFTWARE\\Halvick\\DRA-USB";

// The base reader and writer of one key.
class KeyBackend {
 public:
  virtual ~KeyBackend() = default;
  // Reads the value of `key` into `buf` (`size` bytes, zero-terminated). File semantics: the
  // current buffer text is the default, the value is cut to size - 1, and the result is
  // whether the resulting text is not empty. Registry semantics: true when the value exists
  // and fits (an empty value is found), buffer untouched otherwise; deleteAfterRead removes
  // the value whether or not it fitted. `section` may be null for the registry root key.
  virtual bool Read(const char* section, const char* key, char* buf, std::size_t size, bool deleteAfterRead) = 0;
  virtual bool Write(const char* section, const char* key, std::string_view text) = 0;
};

// An INI document in memory. Reads never delete; writes fail on a read-only backend.
class IniBackend final : public KeyBackend {
 public:
  explicit IniBackend(IniDocument& doc) : doc_(&doc), read_(&doc) {}
  explicit IniBackend(const IniDocument& doc) : doc_(nullptr), read_(&doc) {}
  bool Read(const char* section, const char* key, char* buf, std::size_t size, bool deleteAfterRead) override;
  bool Write(const char* section, const char* key, std::string_view text) override;

 private:
  IniDocument* doc_;
  const IniDocument* read_;
};

// Subkeys of the registry root key: section S is the subkey root\S, no section the root key.
class RegistryBackend final : public KeyBackend {
 public:
  explicit RegistryBackend(Registry& registry, std::string root = kRegistryRoot)
      : registry_(registry), root_(std::move(root)) {}
  bool Read(const char* section, const char* key, char* buf, std::size_t size, bool deleteAfterRead) override;
  bool Write(const char* section, const char* key, std::string_view text) override;
  std::string KeyPath(const char* section) const;

 private:
  Registry& registry_;
  std::string root_;
};

// ---- Section readers and writers -----------------------------------------------------------
// Readers return the found flag of their last key, except the camera reader (all six required
// keys found) and the camera-special reader (all required keys found; "ShutterLabels" is
// required only when Shutter is true). Writers return the result of their last write, except
// the camera and camera-special writers, which stop at the first failed write and return false.
// `deleteAfterRead` makes every read consume its value (registry argument store).
bool ReadSection(KeyBackend& b, DRAApertureStruct& r, bool deleteAfterRead = false);
bool ReadSection(KeyBackend& b, DRACameraStruct& r, bool deleteAfterRead = false);
bool ReadSection(KeyBackend& b, DRACameraSpecialStruct& r, bool deleteAfterRead = false);
bool ReadSection(KeyBackend& b, DRACaptureStruct& r, bool deleteAfterRead = false);
bool ReadSection(KeyBackend& b, DRACaptureToolbarStruct& r, bool deleteAfterRead = false);
bool ReadSection(KeyBackend& b, DRAComputationsStruct& r, bool deleteAfterRead = false);
bool ReadSection(KeyBackend& b, DRADisplayStruct& r, bool deleteAfterRead = false);
bool ReadSection(KeyBackend& b, DRADisplayToolbarStruct& r, bool deleteAfterRead = false);
bool ReadSection(KeyBackend& b, DRAExportStruct& r, bool deleteAfterRead = false);
bool ReadSection(KeyBackend& b, DRAFROGStruct& r, bool deleteAfterRead = false);
bool ReadSection(KeyBackend& b, DRALoadSaveStruct& r, bool deleteAfterRead = false);
bool ReadSection(KeyBackend& b, DRALoggingStruct& r, bool deleteAfterRead = false);
bool ReadSection(KeyBackend& b, DRAM2Struct& r, bool deleteAfterRead = false);
bool ReadSection(KeyBackend& b, DRAMiscStruct& r, bool deleteAfterRead = false);
bool ReadSection(KeyBackend& b, DRAPassFailStruct& r, bool deleteAfterRead = false);
bool ReadSection(KeyBackend& b, DRAPrintStruct& r, bool deleteAfterRead = false);

bool WriteSection(KeyBackend& b, const DRAApertureStruct& r);
bool WriteSection(KeyBackend& b, const DRACameraStruct& r);
bool WriteSection(KeyBackend& b, const DRACameraSpecialStruct& r);
bool WriteSection(KeyBackend& b, const DRACaptureStruct& r);
bool WriteSection(KeyBackend& b, const DRACaptureToolbarStruct& r);
bool WriteSection(KeyBackend& b, const DRAComputationsStruct& r);
bool WriteSection(KeyBackend& b, const DRADisplayStruct& r);
bool WriteSection(KeyBackend& b, const DRADisplayToolbarStruct& r);
bool WriteSection(KeyBackend& b, const DRAExportStruct& r);
bool WriteSection(KeyBackend& b, const DRAFROGStruct& r);
bool WriteSection(KeyBackend& b, const DRALoadSaveStruct& r);
bool WriteSection(KeyBackend& b, const DRALoggingStruct& r);
bool WriteSection(KeyBackend& b, const DRAM2Struct& r);
bool WriteSection(KeyBackend& b, const DRAMiscStruct& r);
bool WriteSection(KeyBackend& b, const DRAPassFailStruct& r);
bool WriteSection(KeyBackend& b, const DRAPrintStruct& r);

// Reads only [Capture] "CaptureSize".
bool ReadCaptureSize(KeyBackend& b, DRAPoint& size);

// ---- Frame header text ---------------------------------------------------------------------
// Writer: [Header] Version, Date, Time; the [Camera] keys of the camera record; [Header]
// PixelBitsFraction; the [Camera] keys of the camera-special record; the [Capture] keys;
// [Header] Interlaced, EnergyOfBeam, EnergyOfFrame ("%.0f"), EnergyUnits, Flags, AC, RS, GC,
// CommentLine, WriteProtect. Returns the result of the last write.
bool WriteHeader(KeyBackend& b, const DRAHeader& h);
// Reader: Version from [Header], or from [FST] (which then supplies every further header key);
// Date, Time, the camera record (PixelBitsFraction = 15 - |PixelBits|), the camera-special and
// capture records, Interlaced ... CommentLine. WriteProtect and FrameNumber are not read.
// Returns whether a Version text was found in either section.
bool ReadHeader(KeyBackend& b, DRAHeader& h, bool deleteAfterRead = false);
// The flat summary of a header, all keys in [Header] (the remote frame-header reply).
bool WriteHeaderSummary(KeyBackend& b, const DRAHeader& h);

// Size of one header slot of a data file.
inline constexpr std::size_t kHeaderSlotSize = 16384;
// The header as INI text (CR LF line ends, CP1252 bytes).
std::string HeaderText(const DRAHeader& h);
// Fills `h` from INI text, over its current contents; see ReadHeader for the result, which is
// also false when [Capture] CaptureSize is there but is not two whole numbers.
bool HeaderFromText(std::string_view text, DRAHeader& h);
// Writes exactly kHeaderSlotSize bytes: the header text cut at the slot size, or followed by
// spaces up to the end of the slot.
void HeaderToSlot(const DRAHeader& h, void* slot);
// Zeroes `h` and fills it from a slot of `size` bytes (parsing stops at the first zero byte).
bool HeaderFromSlot(const void* slot, std::size_t size, DRAHeader& h);
// True when a version text reads as "u%d.%d" with the numbers of "u4.00" (so "u4.0" counts;
// text that does not match counts as 0.0).
bool IsCurrentHeaderVersion(std::string_view version);
// The version test of a header slot: [Header] Version (at most 16 characters), else [FST].
bool SlotHasCurrentVersion(const void* slot, std::size_t size);

// ---- Key order of the section writers ---------------------------------------------------------
enum class RecordKind {
  kAperture,
  kCamera,
  kCameraSpecial,
  kCapture,
  kCaptureToolbar,
  kComputations,
  kDisplay,
  kDisplayToolbar,
  kExport,
  kFROG,
  kLoadSave,
  kLogging,
  kM2,
  kMisc,
  kPassFail,
  kPrint,
};
// The keys the record's section writer writes, in its order (recorded from the writer itself).
const std::vector<std::string>& SectionKeys(RecordKind kind);
// Position of a key among SectionKeys (case-insensitive); -1 when the writer does not write it.
int KeyPosition(RecordKind kind, std::string_view key);

}  // namespace dra::cfg
