// INI documents with private-profile semantics.
//
// Text is 8-bit (CP1252) and handled as bytes. Section and key names match without regard
// to ASCII letter case; bytes 0x80 and above are compared as they are, so "M" followed by
// 0xB2 is its own section, different from "M2".
//
// Layout written: "[Section]" lines and "Key=Value" lines, each ended by CR LF, no blank
// lines between sections. Keys keep the order of their first writing; rewriting a key
// replaces its value in place; a new section goes to the end of the document, a new key
// after the last key of its section.
//
// A parsed document keeps every line it does not understand (comments, blank lines, odd
// lines, lines before the first section) and the exact bytes of every line not changed
// since, so writing one value into an existing file leaves the rest of it byte for byte.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/files.h"  // ReplaceFileAtomically

namespace dra {

// True when two section or key names are the same name (ASCII letters folded only).
bool ProfileNameEquals(std::string_view a, std::string_view b);

class IniDocument {
 public:
  IniDocument();
  ~IniDocument();
  IniDocument(const IniDocument&);
  IniDocument& operator=(const IniDocument&);
  IniDocument(IniDocument&&) noexcept;
  IniDocument& operator=(IniDocument&&) noexcept;

  // Tolerant reader: CR LF or LF line ends, a missing final line end, blank lines, spaces
  // around names and around "=", ";" comment lines. A line it cannot use is kept but
  // ignored. Reading stops at `size` bytes or at the first zero byte, whichever is first,
  // so a fixed-size slot can be parsed directly. Never fails.
  static IniDocument Parse(std::string_view bytes);
  static IniDocument Parse(const void* data, std::size_t size);

  // The document as file bytes.
  std::string Serialize() const;

  // Writes the document into a fixed-size slot: text longer than `size` is cut at `size`
  // bytes, a shorter text is followed by `pad` bytes up to the end of the slot.
  void SerializeInto(void* slot, std::size_t size, char pad = ' ') const;

  // The value of a key; std::nullopt when the section or the key is missing. An empty value
  // is returned as an empty string. The value has the spaces around it removed.
  std::optional<std::string> Get(std::string_view section, std::string_view key) const;

  // Sets a key, creating its section when needed. Returns false (and changes nothing) for a
  // name that cannot be stored: an empty key, a key holding "=", a section holding "]", a
  // name starting with "[" or ";", a name with spaces around it, or a name holding CR, LF
  // or a zero byte. CR, LF and zero bytes inside a value are stored as spaces, so a value
  // can never add lines of its own.
  bool Set(std::string_view section, std::string_view key, std::string_view value);

  // Removes a key from its section; false when it was not there.
  bool DeleteKey(std::string_view section, std::string_view key);
  // Removes a section with its keys and the lines inside it; false when it was not there.
  bool DeleteSection(std::string_view section);

  bool HasSection(std::string_view section) const;
  // Section names as written, in document order (a name is listed once).
  std::vector<std::string> Sections() const;
  // Key names of a section as written, in document order (a name is listed once).
  std::vector<std::string> Keys(std::string_view section) const;

  bool Empty() const;  // no sections and no other lines
  void Clear();

 private:
  struct Line;
  struct Section;
  Section* Find(std::string_view section);
  const Section* Find(std::string_view section) const;

  std::vector<Line> preamble_;  // lines before the first section
  std::vector<Section> sections_;
};

// ---- Files ----------------------------------------------------------------------------
// Every function returns 0 on success or an errno value. Paths are used as they are.

// Largest profile file the readers accept (EFBIG beyond).
inline constexpr std::size_t kMaxProfileFileSize = 64u << 20;

// Loads a file of at most `maxBytes` bytes into a document (EFBIG when it is larger, before
// anything is parsed). A missing file gives ENOENT and an empty document; a folder gives EISDIR
// and any other file that is not a regular file (a FIFO, a device) EINVAL; any failure leaves
// `doc` empty as well.
int LoadIniFile(const std::string& path, IniDocument& doc, std::size_t maxBytes = kMaxProfileFileSize);

// Saves a document without ever destroying the old file: the bytes go into a new temporary
// file in the target's folder (unique name, created exclusively; a new file gets 0666 less
// the umask, a replaced one keeps its mode),
// are flushed to disk and renamed over the target. On failure the old file is untouched and
// the temporary file removed.
int SaveIniFile(const std::string& path, const IniDocument& doc);

// True when both names exist and are the same file (device and inode, links followed): an
// output that is the input must be refused before the input is read.
bool SameFile(const std::string& a, const std::string& b);

// One value from a file; std::nullopt when the file, the section or the key is missing or
// the file cannot be read.
std::optional<std::string> ReadProfileString(const std::string& path, std::string_view section,
                                             std::string_view key);

// Writes one value into a file, creating the file when needed and keeping every other byte.
// EINVAL for a name that IniDocument::Set refuses. For many values load the document once,
// set them and save once.
int WriteProfileString(const std::string& path, std::string_view section, std::string_view key,
                       std::string_view value);

// Removes a key or a whole section from a file. A missing file, section or key gives ENOENT
// and writes nothing.
int DeleteProfileKey(const std::string& path, std::string_view section, std::string_view key);
int DeleteProfileSection(const std::string& path, std::string_view section);

}  // namespace dra
