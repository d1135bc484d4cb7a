// Inspecting a data file before it is loaded, and comparing camera records.
//
// The configuration hub's CheckFile, RecordsInFile, CompareCameraTo, CompareCameraFrom and
// DRAPCResolution are these functions applied to its current settings.
//
// Legacy data files of older analyzers start with 'A', 'B' or 'C': each record is a 200-byte
// text header ("letter,width,height,camera type,hex,hex,pixel scale,n,energy of beam,energy of
// frame,energy units") followed by width x height 8-bit pixels. They are recognised and
// counted, never loaded.
#pragma once

#include <string>

#include "app/engine/frames/framebuf.h"
#include "app/engine/settings/records.h"

// Result of CheckDataFile, in the order of the hub's out-parameters.
struct DataFileCheck {
  int error = 0;  // system (Windows) error code when the file was not found: 2, 3, 161, ...
  bool exists = false;
  bool iniFormat = false;
  bool valid = false;
  bool demo = false;
  DRAHeader header{};
  HEADER_VERSION version = VERSION_ERROR;
  bool currentVersion = false;
  bool sameCamera = false;
  bool sameResolution = false;
  bool samePixelBits = false;
  bool samePixelScale = false;
  bool sameEnergy = false;
  int records = -1;
  // Bytes behind the last whole record of a data file (not counted in `records`): a record cut
  // short by a writer that was stopped (`tailCut`), zero bytes, or a damaged record;
  // `tail` says which in words (DescribeTail, framefile.h) and `tailCutByAppend` whether the
  // next append cuts them off (else it is refused and the file stays as it is).
  long long tailBytes = 0;
  bool tailCut = false;
  bool tailCutByAppend = false;
  std::string tail;
  // The records were not counted where the check was made (DataCheckContext::mostRecordsWalked):
  // `records` is -1 and the tail unknown; walk the file elsewhere (DataFileWalk) and check again.
  bool walkElsewhere = false;
};

// The current settings the check compares against.
struct DataCheckContext {
  DRACameraStruct camera;  // its CAMPath is the folder of the legacy camera description files
  DRACameraSpecialStruct cameraSpecial;
  DRAComputationsStruct computations;
  const IHeaderCodec* codec;
  // How many records the check may walk where it is made (WalkKnownRecords): -1 all of them;
  // a thread that must not wait gives kRecordsWalkedInline (and reads only what is in memory).
  long long mostRecordsWalked = -1;
};

DataFileCheck CheckDataFile(const char* path, const DataCheckContext& current);
// Number of whole records; 0 when the file cannot be opened or is not a data file. With
// `walkElsewhere` (a thread that must not wait) a data file is walked here only as far as
// WalkKnownRecords walks with kRecordsWalkedInline: when that is not enough, *walkElsewhere is set
// and the result is -1 (walk it elsewhere, DataFileWalk, and count again: nothing is walked twice).
int RecordsInFile(const char* path, const IHeaderCodec& codec, bool* walkElsewhere = nullptr);

// Whether `given` describes the current camera: true for a given camera named "offline"
// (any case), else the same camera file (any case) and the same sensor window.
bool CompareCameraTo(const DRACameraStruct& current, const DRACameraSpecialStruct& currentSpecial,
                     const DRACameraStruct& given, const DRACameraSpecialStruct& givenSpecial);
// Whether the current camera still is the given one: true when the current camera is
// "offline" (any case), else the same camera file, resolution and sensor window.
bool CompareCameraFrom(const DRACameraStruct& current, const DRACameraSpecialStruct& currentSpecial,
                       const DRACameraStruct& given, const DRACameraSpecialStruct& givenSpecial);

// Capture resolution of a legacy file from its letter and camera type (0 outside the table).
int DRAPCResolution(char letter, int cameraType);

// Built-in tables of the 14 legacy camera types (index 0 unused): the description file names
// ("Error" for 0) and the camera and camera-special records used when that file is missing.
inline constexpr int kLegacyCameraTypes = 15;
const char* LegacyCameraFile(int type);
DRACameraStruct LegacyCamera(int type);
DRACameraSpecialStruct LegacyCameraSpecial(int type);
