// Start-up of DRA-USB: instance rules, the reset of stale camera reservations, the files
// named on the command line, and the file hand-over through the "FileDrop" mapping.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "app/engine/acquire/camusers.h"
#include "app/engine/settings/filecfg.h"

namespace dra {
class Registry;
}

// Window class of every instance's main frame, and of the start-up window of an installer
// run that keeps the program from starting.
inline constexpr char kMainWindowClass[] = "DRA-USB";
inline constexpr char kStartupWindowClass[] = "DRAPCStartup";
// The mutex every running instance holds.
inline constexpr const char* kInstanceMutex = kCameraUsersMutex;
// The configuration shipped beside the program (defaults for the default simulated camera).
inline constexpr const char* kShippedConfig = kShippedConfigFile;

// A file to open: named on the command line, dropped on the main window or handed over.
struct TFileDroplet {
  std::string FileName;
  int X = 0, Y = 0;  // drop point
  bool InClientArea = false;
};

// The command line's options. DRA-USB takes files to open and the options of kUsage; an
// argument starting with '-' is an option (name a file such as "-x" as "./-x").
// Returns -1 when the program goes on, else the exit code: 0 after --help or -h (the usage is
// written to *out), 2 for an unknown option or one without its value (the reason and the usage
// go to *err).
extern const char kUsage[];
int CheckProgramOptions(const std::vector<std::string>& args, std::string* out, std::string* err);

// Every argument after the program name except "Thermivo" (any case), in order.
std::vector<TFileDroplet> QueueCommandLine(const std::vector<std::string>& args);

// A start-up window of class "DRAPCStartup" exists: the program must not start.
bool StartupWindowPresent();
// Another instance is alive: its main window or its mutex exists.
bool OtherInstanceRunning();

// The reset of stale camera reservations (ResetCameraReservations, JoinCameraUsers) is the
// engine's: app/engine/acquire/camusers.h.

// The names of a file hand-over: `count` fields of 260 bytes in `data` (`size` bytes). Only
// the fields that lie wholly inside the data are read; a name without its terminating zero
// ends at the field's end. *beyond (when given) is the number of announced names that did
// not fit.
std::vector<std::string> ReadDroppedNames(const void* data, std::size_t size, uint64_t count,
                                          std::size_t* beyond = nullptr);
// Opens the "FileDrop" mapping read-only and reads `count` names from it; empty when it
// does not exist or cannot be mapped.
std::vector<std::string> ReadFileDropMapping(uint64_t count, std::size_t* beyond = nullptr);

// True when the extension of `path`, lower-cased, contains ".usb-cfg": the file is a
// configuration to restore rather than frames to load.
bool IsConfigFile(const std::string& path);

// The first start: when the registry value "Config" is missing (or still names the shipped
// configuration in `programFolder`, which is read-only), the shipped configuration is copied
// to `userFolder` (the user's configuration folder, made when missing; a copy already there is
// kept) and "Config" is set to the copy, so the program starts without asking for a
// configuration and the user's changes are kept. When the copy cannot be made, "Config" names
// the shipped file itself. Returns true when it set the value.
bool UseShippedConfigWhenNoneChosen(dra::Registry& registry, const std::string& programFolder,
                                    const std::string& userFolder);
