// What the file dialogs and the shell's file commands share: the file dialog with its error box,
// the default extension of a typed name and the message boxes that check a file name. No
// windows: everything modal goes through dra::Services.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "platform/base/message.h"

// File dialog options as the dialogs pass them.
inline constexpr uint32_t kOfnOverwritePrompt = 0x00000002;
inline constexpr uint32_t kOfnHideReadOnly = 0x00000004;
inline constexpr uint32_t kOfnPathMustExist = 0x00000800;
inline constexpr uint32_t kOfnFileMustExist = 0x00001000;

struct BrowseRequest {
  dra::Handle owner = 0;
  bool save = true;
  std::string title;
  std::string filter;
  uint32_t flags = 0;
  int filterIndex = 1;
  // Where the dialog starts: its folder (without the trailing separator) and, when
  // `withName`, its name and extension.
  std::string start;
  bool withName = true;
  // Owner of the "T...Dialog returned Error #%lx" box (captioned "WARNING").
  dra::Handle errorOwner = 0;
  // The error box names the open dialog even for a save (as the load/save dialog does).
  bool sayOpen = false;
  uint32_t errorIcon = dra::MB_ICONERROR;
};

// Runs the file dialog; the chosen path ('/' separators), or nothing: cancelled, or its error
// shown.
std::optional<std::string> Browse(const BrowseRequest& r);

// `name` with `extension` added when it has none; false (and `name` unchanged) when the result
// would not fit a field of `fieldSize` bytes with its terminating zero.
bool CompleteName(std::string& name, const char* extension, size_t fieldSize);

// The look-up of a file about to be written, as the export, FROG and save dialogs check it:
// 0 when it exists or is a new file with a usable name; otherwise the message has been shown
// (captioned with the name, owned by `owner`, `icon` added) and the Windows error is returned.
// Messages: "File name contains illegal characters.", "Directory path does not exist.",
// "Error in directory path or file name.", and for any other error `otherText` or, when that
// is null, the system's text for it.
uint32_t CheckNewFileName(const std::string& name, dra::Handle owner, uint32_t icon, const char* otherText = nullptr);

// Copies `s` into a fixed character field, cut to fit with its terminating zero.
template <size_t N>
void CopyField(char (&field)[N], const std::string& s) {
  const size_t n = s.size() < N - 1 ? s.size() : N - 1;
  for (size_t i = 0; i < N; ++i) field[i] = i < n ? s[i] : '\0';
}
template <size_t N>
std::string FieldText(const char (&field)[N]) {
  size_t n = 0;
  while (n < N && field[n]) ++n;
  return std::string(field, n);
}
