// Configuration hub: the data-file check and the camera comparisons, applied to the current
// settings.
#include <cstring>

#include "app/engine/frames/datacheck.h"
#include "app/engine/frames/framefile.h"
#include "app/engine/hub/config.h"

// Builds the check context from the hub's current camera, special camera settings, computations
// and header codec, then runs CheckDataFile on the path and copies each field of its result into
// the matching out-parameter. Only when walkElsewhere is given does the context carry
// kRecordsWalkedInline instead of -1, and only then is the result's walkElsewhere reported back.
void TConfig::CheckFile(const char* path, int& error, bool& exists, bool& iniFormat, bool& valid, bool& demo,
                        DRAHeader& header, HEADER_VERSION& version, bool& currentVersion, bool& sameCamera,
                        bool& sameResolution, bool& samePixelBits, bool& samePixelScale, bool& sameEnergy,
                        int& records, bool* walkElsewhere) {
  const DataCheckContext current{GetCamera(), GetCameraSpecial(), GetComputations(), &HeaderCodec(),
                                 walkElsewhere ? kRecordsWalkedInline : -1};
  const DataFileCheck c = CheckDataFile(path, current);
  if (walkElsewhere) *walkElsewhere = c.walkElsewhere;
  error = c.error;
  exists = c.exists;
  iniFormat = c.iniFormat;
  valid = c.valid;
  demo = c.demo;
  header = c.header;
  version = c.version;
  currentVersion = c.currentVersion;
  sameCamera = c.sameCamera;
  sameResolution = c.sameResolution;
  samePixelBits = c.samePixelBits;
  samePixelScale = c.samePixelScale;
  sameEnergy = c.sameEnergy;
  records = c.records;
}

int TConfig::RecordsInFile(const char* path, bool* walkElsewhere) {
  return ::RecordsInFile(path, HeaderCodec(), walkElsewhere);
}

bool TConfig::CompareCameraTo(const DRACameraStruct& camera, const DRACameraSpecialStruct& special) {
  return ::CompareCameraTo(GetCamera(), GetCameraSpecial(), camera, special);
}

bool TConfig::CompareCameraFrom(const DRACameraStruct& camera, const DRACameraSpecialStruct& special) {
  return ::CompareCameraFrom(GetCamera(), GetCameraSpecial(), camera, special);
}

// Keeps the attached setup's path, frame buffer size, frame count, FramesNotSize and lens in the
// given camera, overwriting the file's values, so only the remaining fields come from the file.
// The caller's record is changed in place. Returns true in every case.
bool TConfig::ChangeCamera(DRACameraStruct& camera, const DRACameraSpecialStruct& special) {
  const DRACameraStruct current = GetCamera();
  std::memcpy(camera.CAMPath, current.CAMPath, sizeof camera.CAMPath);
  camera.FrameBufferSize = current.FrameBufferSize;
  camera.NumberFrames = current.NumberFrames;
  camera.FramesNotSize = current.FramesNotSize;
  camera.Lens = current.Lens;
  SetCameraSpecial(special);
  // The file's camera window and pixel size stay in force whichever camera is attached: the
  // file's frames are loaded into that window and measured with that pixel size.
  AdoptingFileCamera = true;
  // AdoptingFileCamera is raised only for the length of this SetCamera call and lowered straight
  // after.
  SetCamera(camera, true, false);
  AdoptingFileCamera = false;
  return true;
}

int TConfig::DRAPCResolution(char letter, int cameraType) { return ::DRAPCResolution(letter, cameraType); }
