// The version information of a program file and its reader.
//
// A program carries its version information as one text block inside its file:
//   "\x7f" "DRAVER\n"                      the block's mark
//   "Translation=04E40409\n"               the translation entries as the 32-bit values
//                                          stored in the file (code page in the high half),
//                                          separated by blanks
//   "040904e4\ProductName=DRA-USB\n"       strings under language and code page
//   "Fixed\FileVersion=1.0.0.0\n"          fixed numbers (all optional, 0 when missing):
//   "Fixed\ProductVersion=1.0.0.0\n"       FileVersion and ProductVersion as four decimal
//   "Fixed\FileFlags=00000000\n"           16-bit parts; FileFlagsMask, FileFlags, FileOS,
//   ...                                    FileType, FileSubtype as hexadecimal 32-bit words;
//                                          FileDate as a hexadecimal 64-bit file time
//   "\x7f" "END\n"
// (DRA_VERSION_BLOCK below writes one.) Keys and values are CP1252 without line breaks;
// a block is at most kMaxVersionBlock bytes. The reader looks for the first well-formed
// block in the file; anything else in the file is ignored.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

inline constexpr size_t kMaxVersionBlock = 4096;
// The largest program file searched for its block (a sanitizer build of a program stays well
// below it).
inline constexpr size_t kMaxVersionFileSize = size_t{512} << 20;

// The reader reads a file this many bytes at a time and stops at the first well-formed block.
inline constexpr size_t kVersionReadChunk = size_t{1} << 20;

// The bytes of the block in `file` (empty when the file has none, is not a regular file, is
// larger than kMaxVersionFileSize or cannot be read up to its block).
std::string ReadVersionBlock(const std::string& file);

// The strings of a block by path, as the platform's version query takes them:
// "\VarFileInfo\Translation" gives the 32-bit translation value, "\StringFileInfo\%08lx\Key"
// a string. False when the block has no such entry.
bool QueryVersionValue(const std::string& block, const std::string& path, std::string* value);

// The fixed numbers of a version block, in the layout of the 52-byte fixed file information.
struct VersionFixedInfo {
  uint32_t dwSignature;  // 0xFEEF04BD
  uint32_t dwStrucVersion;
  uint32_t dwFileVersionMS;
  uint32_t dwFileVersionLS;
  uint32_t dwProductVersionMS;
  uint32_t dwProductVersionLS;
  uint32_t dwFileFlagsMask;
  uint32_t dwFileFlags;
  uint32_t dwFileOS;
  uint32_t dwFileType;
  uint32_t dwFileSubtype;
  uint32_t dwFileDateMS;
  uint32_t dwFileDateLS;
};
static_assert(sizeof(VersionFixedInfo) == 52);

// The fixed numbers of a block (zero fields for the numbers it does not carry, the signature and
// structure version always set). False when the block is empty or a number is malformed.
bool ReadVersionFixedInfo(const std::string& block, VersionFixedInfo* info);

// The executable type of a file, as the type field of its ELF header (e_type: 2 a program,
// 3 a shared object or a position-independent program); 0 when the file is no ELF file or
// cannot be read.
int ElfFileType(const std::string& file);
// Whether a file is a program whose version information is read: a fixed-address program, or
// a position-independent one (a shared object with a program interpreter). A shared library,
// which has no interpreter, is not.
bool IsProgramFile(const std::string& file);

// The one reader of a file's version information: the block, the fixed numbers and the
// translation table. The about box of DRA-USB and the component library's version component
// read through it.
class VersionResource {
 public:
  struct Translation {
    std::string text;  // language and code page, "%.4X%.4X" (040904E4)
    uint32_t raw = 0;  // the stored entry: language in the low half, code page in the high one
  };

  // Reads `file`: true when it is a program with a version block. Without one (a missing file,
  // not a program, no block) every part is empty or zero.
  bool Read(const std::string& file);
  void Clear();

  bool HasData() const { return !block_.empty(); }
  const std::string& Block() const { return block_; }
  const VersionFixedInfo& Fixed() const { return fixed_; }
  // The translations the block declares; a block without one has the single row 000004B0.
  const std::vector<Translation>& Translations() const { return translations_; }
  // The string entry `name` under translation `index` ("" when there is none or index is out
  // of the table).
  std::string String(size_t index, const std::string& name) const;

 private:
  std::string block_;
  VersionFixedInfo fixed_{};
  std::vector<Translation> translations_;
};

// Reader of the program's own version information (the about box, the main caption).
class ProjectRCVersion {
 public:
  // Loads the version information of `moduleFile`. Without any, every query is false.
  explicit ProjectRCVersion(const std::string& moduleFile);
  ~ProjectRCVersion();
  ProjectRCVersion(const ProjectRCVersion&) = delete;
  ProjectRCVersion& operator=(const ProjectRCVersion&) = delete;

  // Each points `text` at the string inside the loaded data and returns true when found.
  bool GetProductName(const char*& text);
  bool GetProductVersion(const char*& text);
  bool GetCopyright(const char*& text);
  bool GetDebug(const char*& text);  // "SpecialBuild"
  bool HasData() const { return FVData != nullptr; }
  // Language (high half) and code page (low half) of the first translation.
  uint32_t Translation() const { return TransBlock; }

 private:
  bool GetString(const char* key, const char*& text);

  uint32_t TransBlock = 0;
  std::unique_ptr<char[]> FVData;  // the loaded block; null when there is none
  size_t FVSize = 0;
  std::deque<std::string> Values;  // the strings queries found, kept while the object lives
};
