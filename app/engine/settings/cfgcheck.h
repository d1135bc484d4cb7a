// Checking a configuration file without applying it: the refusals of a restore, then the value
// ranges of its records with the bounds that follow the camera and the machine.
#pragma once

#include <string>

#include "app/engine/settings/records.h"

// The records of a configuration that have value ranges, as read from a file before any is applied.
struct ConfigRecordsView {
  const DRAApertureStruct* aperture;
  const DRACameraStruct* camera;
  const DRACameraSpecialStruct* special;
  const DRACaptureStruct* capture;
  const DRAComputationsStruct* computations;
  const DRADisplayStruct* display;
  const DRAExportStruct* exportRec;
  const DRAFROGStruct* frog;
  const DRALoadSaveStruct* loadSave;
  const DRALoggingStruct* logging;
  const DRAPassFailStruct* passFail;
  const DRAPrintStruct* print;
  // The depth the display thresholds are counted in ([Display] "ThresholdBits"); null when the
  // file does not name one: its camera's depth.
  const int32_t* thresholdBits = nullptr;
};

// The value ranges of every record: the bounds the tables start with, and those that follow
// the file's camera, its capture and the machine's memory (as `dra-tool config check` has
// them, whatever camera the program runs; the global tables are put back afterwards), and the bounds of the
// camera's format (offsets and sides 0 to kMaxFormatSide). Empty when everything is in range;
// otherwise one line per record out of range ("[Capture] SummingFrames out of range (2,256)").
std::string ConfigRangeFailures(const ConfigRecordsView& records);
inline constexpr uint32_t kMaxFormatSide = 16384;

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
