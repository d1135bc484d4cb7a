// TDebugLog: appends diagnostic texts to a log file while logging is on. Logging is on when
// Enabled is set, or when the per-user registry value "DebugLog" under
// SOFTWARE\Halvick\<program name>\Debug is true at Loaded() (the registry can switch it on,
// never off). Every run starts a new log: Loaded() deletes the file.
#pragma once

#include <string>
#include <string_view>

namespace complib::capture {

class TDebugLog {
 public:
  TDebugLog() = default;

  bool Enabled = false;
  // The log file; empty means the default, the program's own path followed by ".log".
  std::string DebugLogFileName;

  // Run-time set-up once the properties are set.
  void Loaded();
  // Appends `text` unchanged (no line end added); false when disabled or when the file cannot
  // be opened or written. Never raises.
  bool Log(std::string_view text) const;

  // The program name used for the registry key (the executable's name without folder and
  // extension) and the default log file.
  static std::string ProgramName();
  static std::string DefaultLogFileName();
};

}  // namespace complib::capture
