// Program folder, private temporary folder, and paths written with '\' or '/'.
// Paths read from settings may use either separator; paths we write use '/'.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace dra {

// The full path of the running executable ("" when the system cannot tell it).
const std::string& ProgramPath();

// The folder of the running executable, ending in '/'.
const std::string& ProgramFolder();

// A private folder of this process (created with mode 0700 under $TMPDIR, else /tmp, at
// first use and removed with its contents when the process exits), ending in '/'.
const std::string& TempFolder();

// The user's folders of this suite, following the desktop's base-directory rules:
// $XDG_CONFIG_HOME/Halvick (else ~/.config/Halvick) for settings and the user's copy of the
// configuration, $XDG_DATA_HOME/Halvick (else ~/.local/share/Halvick) for data the programs
// write for the desktop, $XDG_STATE_HOME/Halvick (else ~/.local/state/Halvick) for what the
// programs keep about their own work between runs. None is created here.
// A time limit a test gives a program through its environment: $VAR in milliseconds when it is
// a whole number from 1 to 600000, else fallback (unset, empty, malformed or out of range).
uint32_t MillisecondsSetting(const char* var, uint32_t fallback);

std::string UserConfigFolder();
std::string UserDataFolder();
std::string UserStateFolder();

// Makes `folder` and its parents (mode 0700 for those it makes); true when it exists as a
// folder afterwards.
bool MakeFolders(const std::string& folder);

// '\' becomes '/'.
std::string NormalizeSeparators(std::string_view path);

struct PathParts {
  std::string folder;     // everything up to and including the last separator ('/')
  std::string stem;       // the name without its extension
  std::string extension;  // from the last '.' of the name, including it ("" when none)
};
PathParts SplitPath(std::string_view path);

// Joins with exactly one '/' between the parts; an absolute `b` wins.
std::string JoinPath(std::string_view a, std::string_view b);
std::string FolderOf(std::string_view path);     // as PathParts::folder
std::string FileNameOf(std::string_view path);   // stem + extension
std::string ExtensionOf(std::string_view path);  // as PathParts::extension

// Whether the name part of `path` (without folder and extension) holds one of the characters
// a file name may not have on any system the data files travel to: \ / : * ? " < > |.
bool HasIllegalNameCharacter(std::string_view path);

}  // namespace dra
