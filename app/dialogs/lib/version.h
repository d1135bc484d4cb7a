// The version information of a program file and its reader.
//
// A program carries its version information as one text block inside its file:
//   "\x7f" "DRAVER\n"                      the block's mark
//   "Translation=04E40409\n"               the first translation entry as the 32-bit value
//                                          stored in the file (code page in the high half)
//   "040904e4\ProductName=DRA-USB\n"       strings under language and code page
//   ...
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

inline constexpr size_t kMaxVersionBlock = 4096;
// The largest program file searched for its block (a sanitizer build of a program stays well
// below it).
inline constexpr size_t kMaxVersionFileSize = size_t{512} << 20;

// The bytes of the block in `file` (empty when the file has none, is not a regular file, is
// larger than kMaxVersionFileSize or cannot be read).
std::string ReadVersionBlock(const std::string& file);

// The strings of a block by path, as the platform's version query takes them:
// "\VarFileInfo\Translation" gives the 32-bit translation value, "\StringFileInfo\%08lx\Key"
// a string. False when the block has no such entry.
bool QueryVersionValue(const std::string& block, const std::string& path, std::string* value);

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
