// Checking a configuration file without applying it: the refusals of a restore, then the value
// ranges of its records with the bounds that follow the camera and the machine.
#pragma once

#include <string>

struct ConfigFileReport {
  bool ok = false;
  // "OK", the refusal text of the restore, or one line per record out of range
  // ("[Capture] SummingFrames out of range (2,256)").
  std::string text;
};

ConfigFileReport CheckConfigurationFile(const char* path);

// Writes the built-in default configuration to `path` (beside it first, then renamed over it);
// false with "PATH: the system's text of the error" otherwise.
bool WriteDefaultConfiguration(const char* path, std::string* error);
