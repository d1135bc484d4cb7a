/*
 * Decides what a file on disk is before it is loaded and how it compares with the current
 * settings. CheckDataFile stats the path, reads the first 200 bytes of a regular file and branches
 * on the first byte. A legacy file's text header is parsed, and its camera comes from a
 * description file in the camera folder or from the built-in tables. Any other file has its header
 * version read, and a v400 header slot is parsed through the context's codec. The header is then
 * compared with the current camera and energies, and records are counted by walking the file
 * (WalkKnownRecords) or, for legacy files, by RecordsInFile from the file size.
 */
#include "app/engine/frames/datacheck.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <algorithm>
#include <cstring>
#include <string>

#include "app/engine/frames/framefile.h"
#include "app/engine/settings/cfgheader.h"
#include "platform/base/errors.h"
#include "platform/base/files.h"

namespace {

// ASCII-only case folding; the strings are equal only when both end at the same place, so "off"
// does not match "offline".
bool EqualNoCase(const char* a, const char* b) {
  for (; *a && *b; ++a, ++b) {
    unsigned char x = static_cast<unsigned char>(*a), y = static_cast<unsigned char>(*b);
    if (x >= 'a' && x <= 'z') x -= 32;
    if (y >= 'a' && y <= 'z') y -= 32;
    if (x != y) return false;
  }
  return *a == *b;
}

// A fixed char field may fill all N bytes with no terminator; strnlen stops at N, so the copy
// never reads past the array.
template <std::size_t N>
std::string Field(const char (&f)[N]) {
  return std::string(f, strnlen(f, N));
}

bool SameWindow(const DRACameraSpecialStruct& a, const DRACameraSpecialStruct& b) {
  return a.HorizontalStart == b.HorizontalStart && a.HorizontalSize == b.HorizontalSize &&
         a.VerticalStart == b.VerticalStart && a.VerticalSize == b.VerticalSize;
}

// A zero first byte (empty, short or unread file) is never legacy.
bool IsLegacy(unsigned char c) { return c == 'A' || c == 'B' || c == 'C'; }

// Indexed by camera type, so the table holds exactly kLegacyCameraTypes names.
const char* const kLegacyFiles[kLegacyCameraTypes] = {
    "Error",         "~LEGACY01.cam", "~LEGACY02.cam", "~LEGACY03.cam", "~LEGACY04.cam",
    "~LEGACY05.cam", "~LEGACY06.cam", "~LEGACY07.cam", "~LEGACY08.cam", "~LEGACY09.cam",
    "~LEGACY10.cam", "~LEGACY11.cam", "~LEGACY12.cam", "~LEGACY13.cam", "~LEGACY14.cam"};

}  // namespace

// Out-of-range types give an empty name instead of indexing past the table.
const char* LegacyCameraFile(int type) { return type >= 0 && type < kLegacyCameraTypes ? kLegacyFiles[type] : ""; }

// Out of range gives a value-initialised record with an empty CAMFile. Types 0 to 2 get zero
// offsets and the rest 32 and 1. The x subsample and flags come from the chains below: type 6
// gives 10, and types 0 to 2 keep 0.
DRACameraStruct LegacyCamera(int type) {
  DRACameraStruct c{};
  if (type < 0 || type >= kLegacyCameraTypes) return c;
  std::strcpy(c.CAMFile, "None");
  c.FrameFormat = type == 14 ? 0 : 2;
  const bool early = type <= 2;
  c.Format.xOffset = early ? 0 : 32;
  c.Format.yOffset = early ? 0 : 1;
  c.Format.width = 1;
  c.Format.height = 0;
  c.Format.pixelFormat = 8;
  uint16_t x = 0;
  if (type == 3 || type == 4 || type == 5 || type == 8) x = 13;
  if (type == 6) x = 10;
  if (type == 7 || type == 9) x = 11;
  if (type >= 10 && type <= 13) x = 1;
  if (type == 14) x = 100;
  c.Format.subSampleX = x;
  c.Format.flagsX = x;
  c.Format.subSampleY = 1;
  c.Format.flagsY = 1;
  return c;
}

// A null PLL pointer in set leaves PLL zeroed (types 0 to 2); types 6 to 9 also turn the shutter
// on with its eight labels.
DRACameraSpecialStruct LegacyCameraSpecial(int type) {
  DRACameraSpecialStruct s{};
  if (type < 0 || type >= kLegacyCameraTypes) return s;
  const int32_t pll776[7] = {776, 3, 6, 0, 1909, 1489, 1024};
  const int32_t pll941[7] = {941, 3, 6, 0, 1909, 1489, 1024};
  const int32_t pll769[7] = {769, 3, 6, 0, 1909, 1489, 1024};
  auto set = [&s](int transfer, int scan, const int32_t* pll, int hs, int hz, int vs, int vz) {
    s.TransferMode = transfer;
    s.ScanMode = scan;
    if (pll) std::memcpy(s.PLL, pll, sizeof s.PLL);
    s.HorizontalStart = hs;
    s.HorizontalSize = hz;
    s.VerticalStart = vs;
    s.VerticalSize = vz;
  };
  auto shutter = [&s] {
    static const char* const labels[8] = {"None", "1/125", "1/250", "1/500", "1/1000", "1/2000", "1/4000", "1/10000"};
    s.Shutter = true;
    for (int i = 0; i < 8; ++i) std::strcpy(s.ShutterLabels[i], labels[i]);
  };
  switch (type) {
    case 0: set(2, 0, nullptr, 0, 0, 0, 0); break;
    case 1: set(0, 1, nullptr, 40, 556, 16, 536); break;
    case 2: set(0, 1, nullptr, 60, 320, 20, 276); break;
    case 3: case 4: case 5: case 10: case 12: case 13: set(2, 0, pll776, 40, 620, 32, 480); break;
    case 6: case 9: set(2, 0, pll941, 68, 624, 40, 568); shutter(); break;
    case 7: case 8: set(2, 0, pll769, 32, 628, 32, 480); shutter(); break;
    case 11: set(2, 0, pll941, 68, 624, 40, 568); break;
    case 14: set(0, 1, pll776, 4, 128, 4, 128); break;
    default: break;
  }
  return s;
}

// Worked cases: 'B' with type 5 is column 1, so 2 - 1 = 1; 'A' with type 1 gives 2; type 14 or any
// letter other than A to C gives 0.
int DRAPCResolution(char letter, int type) {
  const int column = letter == 'A' ? 0 : letter == 'B' ? 1 : letter == 'C' ? 2 : -1;
  if (column < 0) return 0;
  static const int kType1[3] = {2, 1, 0};
  static const int kType2[3] = {1, 0, 0};
  if (type == 1) return kType1[column];
  if (type == 2) return kType2[column];
  if (type >= 3 && type <= 13) return 2 - column;
  return 0;
}

// Only the given record's name is tested for "offline", while CompareCameraFrom tests the current
// one and also requires equal resolution.
bool CompareCameraTo(const DRACameraStruct& current, const DRACameraSpecialStruct& currentSpecial,
                     const DRACameraStruct& given, const DRACameraSpecialStruct& givenSpecial) {
  if (EqualNoCase(Field(given.CAMFile).c_str(), "offline")) return true;
  return EqualNoCase(Field(given.CAMFile).c_str(), Field(current.CAMFile).c_str()) &&
         SameWindow(givenSpecial, currentSpecial);
}

bool CompareCameraFrom(const DRACameraStruct& current, const DRACameraSpecialStruct& currentSpecial,
                       const DRACameraStruct& given, const DRACameraSpecialStruct& givenSpecial) {
  if (EqualNoCase(Field(current.CAMFile).c_str(), "offline")) return true;
  return EqualNoCase(Field(given.CAMFile).c_str(), Field(current.CAMFile).c_str()) &&
         given.Resolution == current.Resolution && SameWindow(givenSpecial, currentSpecial);
}

// A legacy record is w*h pixels plus the 200-byte header: 640x480 gives 307400 bytes, so a
// 1,000,000-byte file counts 3 and the remainder is ignored. The %9d widths keep w*h within long
// long, and the count is clamped to INT_MAX.
int RecordsInFile(const char* path, const IHeaderCodec& codec, bool* walkElsewhere) {
  if (walkElsewhere) *walkElsewhere = false;
  FrameFileReader reader;
  if (reader.Open(path) != 0) return 0;
  char head[201] = {};
  // head has 201 bytes, so a file shorter than 200 bytes still leaves a terminated string for
  // sscanf.
  if (ReadFully(reader.Fd(), head, 200, 0) < 0) return 0;
  const long long size = reader.Size();
  if (size > 0 && IsLegacy(static_cast<unsigned char>(head[0]))) {
    int w = 0, h = 0;
    if (std::sscanf(head, "%*c,%9d,%9d", &w, &h) != 2 || w < 0 || h < 0) return 0;
    const long long record = static_cast<long long>(w) * h + 200;
    return static_cast<int>(std::min<long long>(size / record, 0x7fffffff));
  }
  if (reader.Version() == VERSION_ERROR) return 0;
  // Whole records only: a record cut short at the end (a killed writer's) is none.
  RecordWalk walk;
  // The walk is limited only when the caller can take walkElsewhere; without it every record is
  // walked.
  const int rc = WalkKnownRecords(reader.Fd(), codec, walk, walkElsewhere ? kRecordsWalkedInline : -1);
  if (rc == kWalkElsewhere && walkElsewhere) {
    *walkElsewhere = true;
    return -1;
  }
  // Any other walk failure counts as no records.
  return rc == 0 ? static_cast<int>(std::min<long long>(walk.count, 0x7fffffff)) : 0;
}

DataFileCheck CheckDataFile(const char* path, const DataCheckContext& current) {
  DataFileCheck out;
  struct stat st {};
  // A null path is reported as ENOENT; exists stays false and every other field keeps its default.
  if (!path || ::stat(path, &st) != 0) {
    out.error = static_cast<int>(dra::WinErrorForPath(path ? errno : ENOENT, path ? path : ""));
    return out;
  }
  out.exists = true;
  char head[201] = {};
  // Only a regular file is read: opening a FIFO would wait for a writer that never comes.
  if (S_ISREG(st.st_mode)) {
    // O_NONBLOCK keeps the open from blocking; a failed read clears head[0], so the file takes the
    // non-legacy branch.
    int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd >= 0) {
      if (ReadFully(fd, head, 200, 0) < 0) head[0] = 0;
      ::close(fd);
    }
  }
  DRAHeader& h = out.header;
  if (IsLegacy(static_cast<unsigned char>(head[0]))) {
    int type = -1, skipped = 0, frameEnergy = 0, units = 0;
    double scale = 0, beamEnergy = 0;
    // Fields that fail to scan keep their defaults (type -1, scale 0), which the check below
    // rejects, and so does camera type 0.
    std::sscanf(head, "%*c,%*d,%*d,%9d,%*x,%*x,%lf,%9d,%lf,%9d,%9d", &type, &scale, &skipped, &beamEnergy,
                &frameEnergy, &units);
    // The built-in tables hold camera types 1..14 only; a scale that is no finite number is
    // as unusable as 0.
    if (type < 1 || type >= kLegacyCameraTypes || scale == 0 || !std::isfinite(scale)) return out;
    out.valid = true;
    out.demo = true;
    std::string text;
    std::string dir = Field(current.camera.CAMPath);
    // The separator is added only to a non-empty folder; an empty CAMPath leaves the bare file
    // name.
    if (!dir.empty() && dir.back() != '/' && dir.back() != '\\') dir += '/';
    bool fromFile = false;
    // The description file is read only if it is at most 1 MiB (1 << 20 bytes).
    if (dra::ReadRegularFile(dir + LegacyCameraFile(type), 1 << 20, text) == 0) {
      DRACameraStruct cam{};
      DRACameraSpecialStruct special{};
      const CameraSectionResult r = ReadCameraSections(text, cam, special);
      // Both sections must be present, or the built-in tables for the type are used instead.
      if (r.camera && r.cameraSpecial) {
        h.Camera = cam;
        h.CameraSpecial = special;
        fromFile = true;
      }
    }
    if (!fromFile) {
      h.Camera = LegacyCamera(type);
      h.CameraSpecial = LegacyCameraSpecial(type);
    }
    // The whole field is cleared first, so nothing of the file's name remains behind "None".
    std::memset(h.Camera.CAMFile, 0, sizeof h.Camera.CAMFile);
    std::strcpy(h.Camera.CAMFile, "None");
    h.Camera.Resolution = DRAPCResolution(head[0], type);
    h.Camera.PixelHScale = scale;
    h.Camera.PixelVScale = scale;
    h.EnergyOfBeam = beamEnergy;
    h.EnergyOfFrame = frameEnergy;
    h.EnergyUnits = units;
  } else {
    out.iniFormat = true;
    // Only a v400 header slot is parsed; any other version that is not an error leaves the header
    // zeroed but is still marked valid below.
    out.version = FileHeaderVersion(path);
    if (out.version == v400) {
      FrameFileReader reader;
      std::string slot(kHeaderSlotSize, '\0');
      if (reader.Open(path) == 0 &&
          ReadFully(reader.Fd(), slot.data(), static_cast<long long>(kHeaderSlotSize), 0) ==
              static_cast<long long>(kHeaderSlotSize))
        ParseHeaderSlot(*current.codec, slot, h);
    }
    if (out.version == VERSION_ERROR) return out;
    out.currentVersion = out.valid = true;
    out.demo = (h.Flags & kHeaderFlagDemo) != 0;
  }
  // The header camera is passed as the given one, so a header naming "offline" matches any current
  // camera.
  out.sameCamera = CompareCameraTo(current.camera, current.cameraSpecial, h.Camera, h.CameraSpecial);
  out.sameResolution = h.Camera.Resolution == current.camera.Resolution;
  out.samePixelBits = h.Camera.PixelBits == current.camera.PixelBits;
  out.samePixelScale =
      h.Camera.PixelHScale == current.camera.PixelHScale && h.Camera.PixelVScale == current.camera.PixelVScale;
  out.sameEnergy = h.EnergyOfBeam == current.computations.EnergyOfBeam &&
                   h.EnergyOfFrame == current.computations.EnergyOfFrame;
  // The whole records of a data file, and what follows the last of them, in one walk (none when
  // this process walked the file as it is, only what was added when it grew).
  FrameFileReader reader;
  // Legacy files, and files whose header version cannot be read, are counted by RecordsInFile
  // instead.
  if (out.iniFormat && reader.Open(path) == 0 && reader.Version() != VERSION_ERROR) {
    RecordWalk walk;
    const int rc = WalkKnownRecords(reader.Fd(), *current.codec, walk, current.mostRecordsWalked);
    // With no limit (-1), kWalkElsewhere is not reported as such; it falls to the failure return
    // below.
    if (rc == kWalkElsewhere && current.mostRecordsWalked >= 0) {
      out.walkElsewhere = true;
      return out;
    }
    if (rc != 0) return out;  // the file could not be looked at: records stay -1
    out.records = static_cast<int>(std::min<long long>(walk.count, 0x7fffffff));
    out.tailBytes = walk.TailBytes(reader.Size());
    out.tailCut = walk.tail == RecordWalk::kCut;
    // A damaged tail is neither cut nor zeros, so tailCutByAppend stays false for it.
    out.tailCutByAppend = walk.tail == RecordWalk::kCut || walk.tail == RecordWalk::kZeros;
    out.tail = DescribeTail(walk);
  } else {
    // No walkElsewhere pointer is passed, so a data file is walked in full here.
    out.records = RecordsInFile(path, *current.codec);  // legacy: the size tells; else 0
  }
  return out;
}
