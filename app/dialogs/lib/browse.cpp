/*
 * Wraps the platform file dialog and checks file names against a fixed-size record field and the
 * file system.
 */
#include "app/dialogs/lib/browse.h"

#include <cstdio>

#include "platform/base/errors.h"
#include "platform/base/paths.h"
#include "platform/base/services.h"

std::optional<std::string> Browse(const BrowseRequest& r) {
  dra::FileDialogRequest request;
  request.save = r.save;
  request.owner = r.owner;
  request.title = r.title;
  request.filter = r.filter;
  request.flags = r.flags;
  request.filterIndex = r.filterIndex;
  const std::string start = dra::NormalizeSeparators(r.start);
  std::string folder = dra::FolderOf(start);
  // A trailing slash is dropped unless the folder is the root alone, so C:/data/ opens as C:/data.
  if (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  request.initialFolder = folder;
  if (r.withName) request.fileName = dra::FileNameOf(start);
  const dra::FileDialogResult result = dra::FileDialog(request);
  if (result.ok) return dra::NormalizeSeparators(result.path);
  // A cancel reports error 0 and returns nothing silently; other failures show their code in hex
  // first.
  if (result.error != 0) {
    char text[64];
    std::snprintf(text, sizeof text, "%s returned Error #%lx",
                  r.save && !r.sayOpen ? "TFileSaveDialog" : "TFileOpenDialog", static_cast<unsigned long>(result.error));
    dra::MessageBox(r.errorOwner, text, "WARNING", dra::MB_OK | r.errorIcon);
  }
  return std::nullopt;
}

bool CompleteName(std::string& name, const char* extension, size_t fieldSize) {
  // An existing extension is kept; the name must leave room for the terminator, so a field of 8
  // takes at most 7 characters.
  if (!dra::ExtensionOf(name).empty()) return name.size() < fieldSize;
  const std::string completed = name + extension;
  // On failure the name is left as it was.
  if (completed.size() >= fieldSize) return false;
  name = completed;
  return true;
}

uint32_t CheckNewFileName(const std::string& name, dra::Handle owner, uint32_t icon, const char* otherText) {
  const uint32_t code = dra::LookUpPath(name);
  std::string text;
  // An existing file passes; a missing one passes only when its name has no illegal character.
  if (code == dra::ERROR_SUCCESS) return 0;
  if (code == dra::ERROR_FILE_NOT_FOUND) {
    if (!dra::HasIllegalNameCharacter(name)) return 0;
    text = "File name contains illegal characters.";
  } else if (code == dra::ERROR_PATH_NOT_FOUND) {
    text = "Directory path does not exist.";
  } else if (code == dra::ERROR_BAD_PATHNAME || code == dra::ERROR_INVALID_NAME) {
    text = "Error in directory path or file name.";
  } else {
    text = otherText ? otherText : dra::ErrorText(code);
  }
  dra::MessageBox(owner, text, name, dra::MB_OK | icon);
  // After the message, the looked-up code is returned to the caller.
  return code;
}
