// The remote command set: one handler per command. Each answers only through the status
// callback and its own reply callback (lParam); wParam is the argument text or 0.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/base/dblgeom.h"
#include "platform/base/engnota.h"
#include "app/engine/capture/capture.h"
#include "app/engine/frames/framebuf.h"
#include "app/engine/hub/hublinks.h"
#include "app/engine/logging/logging.h"
#include "app/engine/settings/cfgsections.h"
#include "app/engine/settings/cfgvalue.h"
#include "app/engine/settings/notices.h"
#include "app/engine/settings/units.h"
#include "app/shell/remote/remote.h"
#include "app/shell/remote/remoteargs.h"
#include "platform/base/queue.h"
#include "platform/base/sha256.h"

namespace {

constexpr uint32_t kCmSetReference = 10008;
constexpr uint32_t kCmPrint = 10020;
constexpr uint32_t kConfigLockOut = 0x1490;
constexpr int kAutoScaleType = 5;  // the display's ScaleType "Auto"

// Passwords are compared as digests: SHA-256 of this salt followed by the text.
constexpr char kPasswordSalt[] = "DRA-USB password:";
// The lock-out password's digest, the same as Options > Password's; the registry value
// "LockOutPassword" replaces it. The engineering access code has no built-in value: it is the
// registry value "EngineerPassword" (its digest), and without it engineering mode stays off.
constexpr char kLockOutDigest[] = "0718ce4b986a19b740a071a8cb4763e3c3c9c9317c29685eaba2517910548ea1";

const char* Text(uint64_t wParam) { return reinterpret_cast<const char*>(wParam); }
bool Empty(const char* text) { return text == nullptr || *text == '\0'; }

std::string Eng(double v) {
  char buf[32];
  return EngNotation(v, buf);
}

std::string Field(const char* f, std::size_t size) { return std::string(f, strnlen(f, size)); }

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  return s;
}

// LDC and SDC take any key of the misc record.
struct AnyMisc {
  bool Compare(const DRAMiscStruct*, int&, RangeFailure*) const { return true; }
};

std::string FormatPoint(int x, int y) { return std::to_string(x) + "," + std::to_string(y); }

}  // namespace

// Remote commands run whatever mode the user left the program in (context help among them).
// The command is marked as the work that posted it (the controller's): what it meets is that
// controller's.
void TRemote::PostCommand(uint32_t command) { PostMarked(dra::WM_COMMAND, command, kProgramCommand); }

bool TRemote::RefuseWhileRunning(const char* text) {
  if (!GetRunning()) return false;
  ErrorMessage(REMOTE_ERROR, text);
  return true;
}

std::string TRemote::PasswordDigestFor(const char* value, const char* builtIn) {
  char buf[80] = {};
  if (GetKey(value, buf, sizeof buf) && std::strlen(buf) == 64) return Lower(buf);
  return builtIn ? builtIn : "";
}

// ---- Record commands -----------------------------------------------------------------------------

int64_t TRemote::CcRemotePFF(uint64_t wParam, int64_t lParam) {
  DRAPassFailStruct r = GetPassFail();
  if (lParam) return RecordQuery("PFF", "PassFail", Text(wParam), r, lParam), 0;
  if (!RecordSet("PFF", "PassFail", Text(wParam), r, PassFailRange)) return 0;
  if (Leftover("PFF", "PassFail")) return 0;
  const DRAPassFailStruct now = GetPassFail();
  if (std::memcmp(&r, &now, sizeof r) == 0) return 0;  // nothing changes: no notice to wait for
  TConfig::SetPassFail(r);
  return 0;
}

int64_t TRemote::CcRemoteCOM(uint64_t wParam, int64_t lParam) {
  DRAComputationsStruct r = GetComputations();
  if (lParam) return RecordQuery("COM", "Computations", Text(wParam), r, lParam), 0;
  if (!RecordSet("COM", "Computations", Text(wParam), r, ComputationsRange)) return 0;
  if (Leftover("COM", "Computations")) return 0;
  SetComputations(r);
  return 0;
}

int64_t TRemote::CcRemoteLOG(uint64_t wParam, int64_t lParam) {
  DRALoggingStruct r = GetLogging();
  if (lParam) return RecordQuery("LOG", "Logging", Text(wParam), r, lParam), 0;
  if (RefuseWhileRunning("LOG - cannot set while running")) return 0;
  if (!RecordSet("LOG", "Logging", Text(wParam), r, LoggingRange)) return 0;
  if (Leftover("LOG", "Logging")) return 0;
  SetLogging(r);
  return 0;
}

int64_t TRemote::CcRemoteCAS(uint64_t wParam, int64_t lParam) {
  if (!Engineer) return 0;  // engineering mode only; otherwise no answer at all
  DRACameraSpecialStruct r = GetCameraSpecial();
  if (lParam) return RecordQuery("CAS", "Camera", Text(wParam), r, lParam), 0;
  if (RefuseWhileRunning("CAS - cannot set while running")) return 0;
  if (!RecordSet("CAS", "Camera", Text(wParam), r, CameraSpecialRange)) return 0;
  if (Leftover("CAS", "Camera")) return 0;
  SetCameraSpecial(r);
  return 0;
}

int64_t TRemote::CcRemoteCAP(uint64_t wParam, int64_t lParam) {
  DRACaptureStruct r = GetCapture();
  if (lParam) return RecordQuery("CAP", "Capture", Text(wParam), r, lParam), 0;
  std::string key;
  if (ContainsKey(Text(wParam), "MaxFrameSize;NumZooms;ZoomIndex;CaptureLocation;CaptureSize;CaptureResolution;CameraInput",
                  key) ||
      (!Engineer &&
       ContainsKey(Text(wParam), "CameraGain;PostFrameBuffer;PostFile;PostFileName;PostStart;PostNumber", key))) {
    ErrorMessage(REMOTE_INVALID_KEY, "CAP - '" + key + "' cannot be set");
    return 0;
  }
  if (!RecordSet("CAP", "Capture", Text(wParam), r, CaptureRange)) return 0;
  if (Leftover("CAP", "Capture")) return 0;
  if (!BlackLevelSupported() && r.CameraBlackLevel != GetCapture().CameraBlackLevel) {
    ErrorMessage(REMOTE_INVALID_KEY, "CAP - 'CameraBlackLevel' is not supported by the camera (the black level in force is " +
                                         std::to_string(GetCapture().CameraBlackLevel) + ")");
    return 0;
  }
  SetCapture(r);
  return 0;
}

int64_t TRemote::CcRemoteCAM(uint64_t wParam, int64_t lParam) {
  const char* text = Text(wParam);
  DRACameraStruct r = GetCamera();
  if (lParam) return RecordQuery("CAM", "Camera", text, r, lParam), 0;
  if (RefuseWhileRunning("CAM - cannot set while running")) return 0;
  std::string key;
  if (ContainsKey(text, "FrameBufferSize;FramesPrecedence", key)) {
    ErrorMessage(REMOTE_INVALID_KEY, "CAM - '" + key + "' cannot be set");
    return 0;
  }
  const DRACameraSpecialStruct special = GetCameraSpecial();
  // A new resolution sizes the frame-count limit for the check.
  RemoveConfig("CameraResolution");
  WriteConfig("CameraResolution", text);
  int resolution = r.Resolution;
  ReadArg("CameraResolution", "Resolution", resolution);
  RemoveConfig("CameraResolution");
  const int32_t savedMax = CameraRange.NumberFrames.MAX;
  if (resolution != r.Resolution) {
    int w = 0, h = 0;
    CaptureWidthHeight(special.HorizontalSize, special.VerticalSize, resolution, w, h);
    const long long per = 2LL * w * h + 2048;
    const long long limit = static_cast<long long>(CameraRange.FrameBufferSize.MAX) * 1024 / per;
    CameraRange.NumberFrames.MAX = static_cast<int32_t>(limit > INT32_MAX ? INT32_MAX : limit);
  }
  const bool inRange = RecordSet("CAM", "Camera", text, r, CameraRange);
  CameraRange.NumberFrames.MAX = savedMax;
  if (!inRange || Leftover("CAM", "Camera")) return 0;
  if (ContainsKey(text, "File", key)) {
    RemoveConfig("Camera");
    WriteConfig("Camera", text);
    std::string path = Field(r.CAMPath, sizeof r.CAMPath), file = Field(r.CAMFile, sizeof r.CAMFile);
    ReadArg("Camera", "Path", path, 260);
    ReadArg("Camera", "File", file, 260);
    RemoveConfig("Camera");
    if (file.find('/') == std::string::npos && file.find('\\') == std::string::npos) {
      if (!path.empty() && path.back() != '/' && path.back() != '\\') path += '/';
      file = path + file;
    }
    DRACameraStruct fromFile = r;
    DRACameraSpecialStruct specialFromFile = special;
    if (!RestoreConfig(file.c_str(), fromFile) || !RestoreConfig(file.c_str(), specialFromFile)) {
      ErrorMessage(REMOTE_ERROR, "CAM - '" + file + "' CAM file error");
      return 0;
    }
    fromFile.Resolution = r.Resolution;
    fromFile.FrameBufferSize = r.FrameBufferSize;
    fromFile.NumberFrames = r.NumberFrames;
    fromFile.FramesNotSize = r.FramesNotSize;
    fromFile.Lens = r.Lens;
    r = fromFile;
  }
  // One factor for both directions: a frame pixel covers 2^Resolution sensor pixels each way.
  const LUCAM_FRAME_FORMAT& f = r.Format;
  if (f.subSampleX != f.subSampleY || f.flagsX != f.flagsY) {
    const bool factor = f.subSampleX != f.subSampleY;
    const char* x = factor ? "subSampleX" : "flagsX";
    const char* y = factor ? "subSampleY" : "flagsY";
    const std::string shown = std::string("'") + x + "=" + std::to_string(factor ? f.subSampleX : f.flagsX) + ";" + y +
                              "=" + std::to_string(factor ? f.subSampleY : f.flagsY) + "'";
    ErrorMessage(REMOTE_OUT_OF_RANGE,
                 "CAM - " + shown + " refused: the sub-sampling must be the same in both directions");
    return 0;
  }
  SetCameraSpecial(special);
  SetCamera(r, true, false);
  return 0;
}

int64_t TRemote::CcRemoteDIS(uint64_t wParam, int64_t lParam) {
  const char* text = Text(wParam);
  const DRADisplayStruct stored = GetDisplay();
  DRADisplayStruct r = stored;
  double d = 0.0;
  const bool density = TUnits::GetEnergyDensity(GetComputations(), GetCamera(), &d);
  if (density) {
    r.LowerThreshold *= d;
    r.UpperThreshold *= d;
  }
  if (lParam) return RecordQuery("DIS", "Display", text, r, lParam), 0;
  RemoveConfig("BeamView2D");
  WriteConfig("BeamView2D", text);
  bool view2D = r.BeamView2D;
  ReadArg("BeamView2D", "BeamView2D", view2D);
  // The record's reader makes Scale ScaleType's: the Scale the line sent is read here.
  int sentScale = 0;
  const bool sendsScale = ReadArg("BeamView2D", "Scale", sentScale);
  RemoveConfig("BeamView2D");
  // Back to the 2D view, a scheme of the 3D view alone (green, yellow) becomes grey; every scheme
  // the 2D view has, the user palette included, stays as chosen.
  if (!r.BeamView2D && view2D && r.BeamColors > 3) r.BeamColors = 2;
  DisplayRange.BeamColors.MAX = view2D ? 3 : 5;
  // The thresholds are checked in the depth of the frame shown now (another may have been shown
  // since the display was last set).
  ApplyThresholdLimits();
  // No line is refused for a value it did not send: what the program decided since it was
  // stored (the camera window moves the slice density and the manual origin's range, an energy
  // entered converts the thresholds to density units, rounded) is fitted to the ranges in force.
  DisplayStructRange range = DisplayRange;
  range.Fit(r, [text](const char* key) { return !dra::remote_args::Sends(text, key); });
  // The dialog's "no selection" (-1) is no colour scheme a controller may choose (it stays
  // while a line does not send another).
  if (dra::remote_args::Sends(text, "BeamColors") || r.BeamColors >= 0) range.BeamColors.MIN = 0;
  if (!RecordSet("DIS", "Display", text, r, range)) return 0;
  // Scale is the shift the view uses, no setting of its own: a fixed ScaleType (x1 to x16) is
  // that shift; with Auto the frame shown picks it, going on from the one in force (which a
  // line may set, as a start). A Scale sent with a fixed ScaleType is taken when it is that one
  // (a DIS? reply sent back), refused otherwise: it would not be shown.
  if (r.ScaleType == kAutoScaleType) {
    r.Scale = stored.Scale;
    if (sendsScale) {
      DRADisplayStruct sent = r;
      sent.Scale = sentScale;
      int position = -1;
      RangeFailure failure;
      if (!range.Compare(&sent, position, &failure)) {
        ErrorMessage(REMOTE_OUT_OF_RANGE, "DIS - 'Scale=" + std::to_string(sentScale) + "' out of range " + failure.text);
        return 0;
      }
      r.Scale = sentScale;
    }
  } else if (sendsScale && sentScale != r.Scale) {
    ErrorMessage(REMOTE_INVALID_KEY, "DIS - 'Scale=" + std::to_string(sentScale) + "' cannot be set: ScaleType=" +
                                         std::to_string(r.ScaleType) + " is the scale (only Auto, ScaleType=5, takes a Scale)");
    return 0;
  }
  if (Leftover("DIS", "Display")) return 0;
  if (density && d != 0.0) {
    r.LowerThreshold /= d;
    r.UpperThreshold /= d;
  }
  // A threshold the line did not send stays as stored (in counts, which the record's own limit
  // clamps): its conversion there and back, or its fit, is no change.
  if (!dra::remote_args::Sends(text, "LowerThreshold")) r.LowerThreshold = stored.LowerThreshold;
  if (!dra::remote_args::Sends(text, "UpperThreshold")) r.UpperThreshold = stored.UpperThreshold;
  const DRADisplayStruct now = GetDisplay();
  // Nothing changes: no notice to wait for; but the user palette's file named again is taken
  // as it is now (its notice reads it when it changed on disk).
  const bool paletteNamed = r.BeamColors == 3 && dra::remote_args::Sends(text, "PaletteFileName");
  if (std::memcmp(&r, &now, sizeof r) == 0 && !paletteNamed) return 0;
  SetDisplay(r);
  return 0;
}

int64_t TRemote::CcRemoteEXP(uint64_t wParam, int64_t lParam) {
  DRAExportStruct r = GetExport();
  if (lParam) return RecordQuery("EXP", "Export", Text(wParam), r, lParam), 0;
  if (!RecordSet("EXP", "Export", Text(wParam), r, ExportRange)) return 0;
  bool doExport = true, replace = false;
  ReadArg("Export", "Export", doExport);
  if (doExport && RefuseWhileRunning("EXP - cannot export while running")) return 0;
  ReadArg("Export", "Replace", replace);
  if (Leftover("EXP", "Export")) return 0;
  SetExport(r);
  if (doExport && GetLoggingObj()) GetLoggingObj()->Export(nullptr, replace);
  return 0;
}

int64_t TRemote::CcRemotePRN(uint64_t wParam, int64_t lParam) {
  DRAPrintStruct r = GetPrintData();
  if (lParam) return RecordQuery("PRN", "Print", Text(wParam), r, lParam), 0;
  if (!RecordSet("PRN", "Print", Text(wParam), r, PrintRange)) return 0;
  bool print = true;
  ReadArg("Print", "Print", print);
  if (Leftover("PRN", "Print")) return 0;
  SetPrintData(r);
  if (print) PostCommand(kCmPrint);
  return 0;
}

int64_t TRemote::CcRemoteLDD(uint64_t wParam, int64_t lParam) {
  DRALoadSaveStruct r = GetLoadSave();
  if (lParam) return RecordQuery("LDD", "LoadSave", Text(wParam), r, lParam), 0;
  if (RefuseWhileRunning("LDD - cannot load file while running")) return 0;
  if (!RecordSet("LDD", "LoadSave", Text(wParam), r, LoadSaveRange)) return 0;
  bool replace = false;
  ReadArg("LoadSave", "Replace", replace);
  if (Leftover("LDD", "LoadSave")) return 0;
  if (CurrentFrameNumber() < 1) r.NumberRecords = 1;
  SetLoadSave(r);
  const std::string name = Field(r.FileName, sizeof r.FileName);
  // A failed load is reported (the frame store's own messages arrive as statuses in remote mode).
  // A load far into a file walked first ends later, as this command's work (its D waits for it).
  auto ended = [this, name](int code) {
    if (code == TFrameBuffer::kLoadPending) return;
    if (code != 0) ErrorMessage(REMOTE_ERROR, "LDD - cannot load '" + name + "': " + FrameFileCodeText(code, false));
    PostToMdiClient(CC_NEW_FRAME, CurrentFrameNumber());
  };
  ended(GetFrameBuffer() ? GetFrameBuffer()->Load(r, ended) : kLoadCannotOpen);
  return 0;
}

int64_t TRemote::CcRemoteSDD(uint64_t wParam, int64_t lParam) {
  DRALoadSaveStruct r = GetLoadSave();
  if (lParam) return RecordQuery("SDD", "LoadSave", Text(wParam), r, lParam), 0;
  if (RefuseWhileRunning("SDD - cannot save file while running")) return 0;
  if (!RecordSet("SDD", "LoadSave", Text(wParam), r, LoadSaveRange)) return 0;
  bool append = true, replace = false;
  ReadArg("LoadSave", "Append", append);
  ReadArg("LoadSave", "Replace", replace);
  if (CurrentFrameNumber() <= 0) {
    r.NumberRecords = 1;
    append = false;
    replace = true;
  }
  if (Leftover("SDD", "LoadSave")) return 0;
  if (replace) append = false;
  r.Append = append;
  SetLoadSave(r);
  const std::string name = Field(r.FileName, sizeof r.FileName);
  // An append whose file is walked first ends later, as this command's work (its D waits for it).
  auto ended = [this, name](int code) {
    if (code != 0 && code != TFrameBuffer::kSavePending)
      ErrorMessage(REMOTE_ERROR, "SDD - cannot save '" + name + "': " + FrameFileCodeText(code, true));
  };
  const int code = GetFrameBuffer() ? GetFrameBuffer()->Save(r, ended) : kLoadCannotOpen;
  ended(code);
  return 0;
}

namespace {
std::string ConfigFileName(const DRAMiscStruct& m) {
  std::string name = Field(m.ConfigFileName, sizeof m.ConfigFileName);
  const std::size_t slash = name.find_last_of("/\\");
  const std::size_t dot = name.find('.', slash == std::string::npos ? 0 : slash + 1);
  if (dot == std::string::npos && name.size() < 256) name += ".usb-cfg";
  return name;
}
}  // namespace

int64_t TRemote::CcRemoteLDC(uint64_t wParam, int64_t lParam) {
  DRAMiscStruct r = GetMisc();
  if (lParam) {
    RemoveConfig("LDC");
    WriteConfig("LDC", Text(wParam));
    if (Leftover("LDC?", "LDC")) return 0;
    WriteArg("LDC", "ConfigFileName", Field(r.ConfigFileName, sizeof r.ConfigFileName));
    QueryConfig("LDC", "LDC", lParam);
    return 0;
  }
  if (RefuseWhileRunning("LDC - cannot load config while running")) return 0;
  if (!RecordSet("LDC", "Misc", Text(wParam), r, AnyMisc{})) return 0;
  if (Leftover("LDC", "Misc")) return 0;
  const std::string file = ConfigFileName(r);
  if (!RestoreConfig(file.c_str())) ErrorMessage(REMOTE_ERROR, "LDC - error reading config '" + file + "'");
  return 0;
}

int64_t TRemote::CcRemoteSDC(uint64_t wParam, int64_t lParam) {
  DRAMiscStruct r = GetMisc();
  if (lParam) {
    RemoveConfig("SDC");
    WriteConfig("SDC", Text(wParam));
    if (Leftover("SDC?", "SDC")) return 0;
    const std::string reply = "SDC ConfigFileName=" + Field(r.ConfigFileName, sizeof r.ConfigFileName);
    std::string buf = reply + std::string(2, '\0');
    SendIt(lParam, buf.data(), static_cast<int>(reply.size() + 2), true, 0);
    return 0;
  }
  if (!RecordSet("SDC", "Misc", Text(wParam), r, AnyMisc{})) return 0;
  if (Leftover("SDC", "Misc")) return 0;
  const std::string file = ConfigFileName(r);
  if (!SaveConfig(file.c_str())) ErrorMessage(REMOTE_ERROR, "SDC - error writing config '" + file + "'");
  return 0;
}

// ---- Aperture in world units ------------------------------------------------------------------

DRAApertureStruct TRemote::ApertureInWorld() {
  DRAApertureStruct a = GetAperture();
  const DRACameraStruct camera = GetCamera();
  double x = a.CenterXLoc, y = a.CenterYLoc;
  FrameXYtoPhysicalXY(x, y);
  PhysicalXYtoOriginXY(x, y, GetDisplay().Origin);
  a.CenterXLoc = x * camera.PixelHScale;
  a.CenterYLoc = y * camera.PixelVScale;
  const double f = std::ldexp(1.0, GetCaptureInfo().CaptureResolution & 31);
  a.Major *= f * camera.PixelHScale;
  a.Minor *= f * camera.PixelVScale;
  return a;
}

int64_t TRemote::CcRemoteAPT(uint64_t wParam, int64_t lParam) {
  DRAApertureStruct r = ApertureInWorld();
  if (lParam) return RecordQuery("APT", "Aperture", Text(wParam), r, lParam), 0;
  UpdateWorldCoordinates();
  if (!RecordSet("APT", "Aperture", Text(wParam), r, ApertureWorldRange)) return 0;
  if (r.Minor > r.Major) {
    ErrorMessage(REMOTE_OUT_OF_RANGE, "APT - Cannot set minor axis length (" + Eng(r.Minor) +
                                          ") greater than major axis length (" + Eng(r.Major) + ")");
    return 0;
  }
  if (Leftover("APT", "Aperture")) return 0;
  SetApertureWorld(r);
  return 0;
}

// ---- Positions ---------------------------------------------------------------------------------

bool TRemote::CursorPosition(double& x, double& y, double& value, double& delta) {
  if (Cursor) return Cursor->GetCursorPosition(x, y, value, delta);
  // Until the status bar reads it out, the active view's cursor serves.
  DRAPoint cursor{0, 0}, size{0, 0};
  if (!Beam || !Beam->GetCursor(cursor, size)) return false;
  const DRACameraStruct camera = GetCamera();
  const int frame = CurrentFrameNumber();
  value = 0.0;
  if (ValidFrame(frame)) {
    TFrame<short>* f = GetFramePtr(frame);
    if (f && f->header && cursor.x >= 0 && cursor.y >= 0 && cursor.x < f->Cols && cursor.y < f->Rows)
      value = std::ldexp(static_cast<double>(f->p[cursor.y][cursor.x]), -(f->header->PixelBitsFraction & 31));
  }
  double px = cursor.x, py = cursor.y;
  FrameXYtoPhysicalXY(px, py);
  PhysicalXYtoOriginXY(px, py, GetDisplay().Origin);
  x = px * camera.PixelHScale;
  y = py * camera.PixelVScale;
  double cx = 0, cy = 0;
  delta = Beam->GetCrossHairWorld(cx, cy) ? std::hypot(x - cx, y - cy) : 0.0;
  return true;
}

bool TRemote::WorldXYCheck(const char* command, double x, double y) {
  TDblRect w = GetWorldCoordinates();
  const double left = std::min(w.left, w.right), right = std::max(w.left, w.right);
  const double top = std::min(w.top, w.bottom), bottom = std::max(w.top, w.bottom);
  // A number that is none (nan) is outside every range.
  if (!std::isfinite(x) || x < left || x > right) {
    ErrorMessage(REMOTE_OUT_OF_RANGE, std::string(command) + " - 'X=" + Eng(x) + "' out of range (" + Eng(left) +
                                          "," + Eng(right) + ")");
    return false;
  }
  if (!std::isfinite(y) || y < top || y > bottom) {
    ErrorMessage(REMOTE_OUT_OF_RANGE, std::string(command) + " - 'Y=" + Eng(y) + "' out of range (" + Eng(top) +
                                          "," + Eng(bottom) + ")");
    return false;
  }
  return true;
}

int64_t TRemote::CcRemoteCHR(uint64_t wParam, int64_t lParam) {
  const char* text = Text(wParam);
  double cx = 0, cy = 0;
  if (Beam) Beam->GetCrossHairWorld(cx, cy);
  if (lParam) {
    RemoveConfig("CHR");
    WriteConfig("CHR", text);
    if (Leftover("CHR?", "CHR")) return 0;
    WriteArg("CHR", "X", dra::cfg::FormatDouble(cx));
    WriteArg("CHR", "Y", dra::cfg::FormatDouble(cy));
    QueryConfig("CHR", "CHR", lParam);
    return 0;
  }
  if (GetDisplay().Crosshair != 1) {
    ErrorMessage(REMOTE_ERROR, "CHR - crosshair mode not set to manual");
    return 0;
  }
  RemoveConfig("CHR");
  WriteConfig("CHR", text);
  bool cursor = false;
  double x = cx, y = cy;
  ReadArg("CHR", "Cursor", cursor);
  ReadArg("CHR", "X", x);
  ReadArg("CHR", "Y", y);
  if (cursor) {
    double value = 0, delta = 0;
    if (CursorPosition(x, y, value, delta) && Beam) Beam->SetCrossHairWorld(x, y);
    RemoveConfig("CHR");
    return 0;
  }
  if (!WorldXYCheck("CHR", x, y) || Leftover("CHR", "CHR")) return 0;
  if (Beam) Beam->SetCrossHairWorld(x, y);
  return 0;
}

int64_t TRemote::CcRemoteCUR(uint64_t wParam, int64_t lParam) {
  const char* text = Text(wParam);
  double x = 0, y = 0, value = 0, delta = 0;
  CursorPosition(x, y, value, delta);
  RemoveConfig("CUR");
  WriteConfig("CUR", text);
  if (lParam) {
    if (Leftover("CUR?", "CUR")) return 0;
    WriteArg("CUR", "X", dra::cfg::FormatDouble(x));
    WriteArg("CUR", "Y", dra::cfg::FormatDouble(y));
    WriteArg("CUR", "Z", dra::cfg::FormatDouble(value));
    WriteArg("CUR", "Delta", dra::cfg::FormatDouble(delta));
    QueryConfig("CUR", "CUR", lParam);
    return 0;
  }
  if (GetDisplay().Cursors != 1) {
    RemoveConfig("CUR");
    ErrorMessage(REMOTE_ERROR, "CUR - cursor mode not set to manual");
    return 0;
  }
  ReadArg("CUR", "X", x);
  ReadArg("CUR", "Y", y);
  if (!WorldXYCheck("CUR", x, y) || Leftover("CUR", "CUR")) return 0;
  bool moved = false;
  if (Cursor) {
    moved = Cursor->SetCursorPosition(x, y);
  } else if (Beam) {
    moved = true;
    const DRACameraStruct camera = GetCamera();
    double fx = camera.PixelHScale != 0 ? x / camera.PixelHScale : 0;
    double fy = camera.PixelVScale != 0 ? y / camera.PixelVScale : 0;
    OriginXYtoPhysicalXY(fx, fy, GetDisplay().Origin);
    PhysicalXYtoFrameXY(fx, fy);
    Beam->SetCursor(DRAPoint{static_cast<int32_t>(std::lround(fx)), static_cast<int32_t>(std::lround(fy))});
  }
  // A cursor that did not move is not answered as done.
  if (!moved)
    ErrorMessage(REMOTE_ERROR, "CUR - 'X=" + Eng(x) + ";Y=" + Eng(y) + "' is not in the part of the frame on view");
  return 0;
}

int64_t TRemote::CcRemoteORG(uint64_t wParam, int64_t) {
  RemoveConfig("ORG");
  WriteConfig("ORG", Text(wParam));
  if (Leftover("ORG", "ORG")) return 0;
  if (GetDisplay().Origin != 0) {
    ErrorMessage(REMOTE_ERROR, "ORG - origin location not set to manual");
    return 0;
  }
  DRAPoint cursor{0, 0}, size{0, 0};
  if (!Beam || !Beam->GetCursor(cursor, size)) return 0;
  int x = cursor.x, y = cursor.y;
  FrameXYtoPhysicalXY(x, y);
  SetManualOrigin(DRAPoint{x, y});
  return 0;
}

int64_t TRemote::CcRemotePAN(uint64_t wParam, int64_t lParam) {
  const char* text = Text(wParam);
  DRACaptureStruct capture = GetCapture();
  RemoveConfig("PAN");
  WriteConfig("PAN", text);
  if (lParam) {
    if (Leftover("PAN?", "PAN")) return 0;
    WriteArg("PAN", "CaptureLocation", FormatPoint(capture.CaptureLoc.x, capture.CaptureLoc.y));
    WriteArg("PAN", "CaptureSize", FormatPoint(capture.CaptureSize.x, capture.CaptureSize.y));
    WriteArg("PAN", "CaptureResolution", std::to_string(capture.CaptureResolution));
    QueryConfig("PAN", "PAN", lParam);
    return 0;
  }
  const DRACameraSpecialStruct w = GetCameraSpecial();
  const int shift = capture.CaptureResolution & 31;
  const long long sx = static_cast<long long>(capture.CaptureSize.x) << shift;
  const long long sy = static_cast<long long>(capture.CaptureSize.y) << shift;
  // A capture window larger than the camera window has no place to go: said as it is, never
  // as an empty range.
  if (sx > w.HorizontalSize || sy > w.VerticalSize) {
    char buf[200];
    std::snprintf(buf, sizeof buf,
                  "PAN - the capture window (%lld x %lld sensor pixels) does not fit the camera window (%d x %d)", sx,
                  sy, w.HorizontalSize, w.VerticalSize);
    ErrorMessage(REMOTE_ERROR, buf);
    return 0;
  }
  const int r = GetCamera().Resolution;
  const long long step = 1LL << (r > 0 ? (r & 31) : 0);
  auto axis = [&](const char* key, long long current, long long start, long long size, long long s,
                  long long& out) {
    std::string t;
    out = current;
    auto refuse = [&](const std::string& shown) {
      char buf[160];
      std::snprintf(buf, sizeof buf, "PAN - '%s=%s' out of range (%lld,%lld)", key, shown.c_str(), start,
                    start + size - s);
      ErrorMessage(REMOTE_OUT_OF_RANGE, buf);
      return false;
    };
    if (ReadArg("PAN", key, t, 15)) {
      const std::string lower = Lower(t);
      if (lower.find('c') != std::string::npos) {
        out = start + size / 2 - s / 2;
      } else {
        // The number is checked against the widest position a camera has before it becomes an
        // integer: a larger one (1e19), or one that is not a number (nan, inf), is refused as sent.
        const double v = dra::cfg::ParseNumber(t);
        if (!dra::remote_args::IsNumberText(t) || !std::isfinite(v) || std::fabs(v) > 2147483647.0) return refuse(t);
        const long long n = static_cast<long long>(v);
        const bool relative = t.find('+') != std::string::npos || t.find('-') != std::string::npos;
        out = relative ? current + n * step : n;
      }
    }
    if (r > 0) out -= ((out % step) + step) % step;
    out -= ((out % 2) + 2) % 2;
    if (out < start || out + s > start + size) return refuse(std::to_string(out));
    return true;
  };
  long long x = 0, y = 0;
  if (!axis("X", capture.CaptureLoc.x, w.HorizontalStart, w.HorizontalSize, sx, x)) return 0;
  if (!axis("Y", capture.CaptureLoc.y, w.VerticalStart, w.VerticalSize, sy, y)) return 0;
  if (Leftover("PAN", "PAN")) return 0;
  // The window is where the camera reads: the camera's region moves with it.
  std::string refusal;
  if (!SetPanAndZoom(DRAPoint{static_cast<int32_t>(x), static_cast<int32_t>(y)}, capture.ZoomIndex, &refusal))
    ErrorMessage(REMOTE_ERROR, "PAN - " + refusal);
  return 0;
}

int64_t TRemote::CcRemoteZOM(uint64_t wParam, int64_t lParam) {
  const char* text = Text(wParam);
  DRACaptureStruct capture = GetCapture();
  RemoveConfig("ZOM");
  WriteConfig("ZOM", text);
  if (lParam) {
    if (Leftover("ZOM?", "ZOM")) return 0;
    WriteArg("ZOM", "Zoom", std::to_string(capture.ZoomIndex));
    QueryConfig("ZOM", "ZOM", lParam);
    return 0;
  }
  int index = capture.ZoomIndex;
  std::string t;
  if (ReadArg("ZOM", "Zoom", t, 15)) {
    if (!dra::remote_args::IsNumberText(t)) {
      ErrorMessage(REMOTE_OUT_OF_RANGE, "ZOM - 'Zoom=" + t + "' out of range (0," + std::to_string(capture.NumZooms - 1) + ")");
      return 0;
    }
    // Summed in 64 bits from a clamped number: no sum overflows before the range check.
    const long long v = dra::cfg::ParseInt(t);
    const long long sum = (t.find('+') != std::string::npos || t.find('-') != std::string::npos) ? index + v : v;
    index = static_cast<int>(std::clamp<long long>(sum, INT32_MIN, INT32_MAX));
  }
  if (Leftover("ZOM", "ZOM")) return 0;
  if (index < 0 || index > capture.NumZooms - 1) {
    char buf[96];
    std::snprintf(buf, sizeof buf, "ZOM - 'Zoom=%d' out of range (0,%d)", index, capture.NumZooms - 1);
    ErrorMessage(REMOTE_OUT_OF_RANGE, buf);
    return 0;
  }
  const int shift = capture.CaptureResolution & 31;
  long long cx = capture.CaptureLoc.x + (static_cast<long long>(capture.CaptureSize.x) << shift) / 2;
  long long cy = capture.CaptureLoc.y + (static_cast<long long>(capture.CaptureSize.y) << shift) / 2;
  DRAPoint cursor{0, 0}, size{0, 0};
  if (GetDisplay().Cursors != 0 && ValidFrame(CurrentFrameNumber()) && Beam && Beam->GetCursor(cursor, size) &&
      size.x > 0 && size.y > 0) {
    cx = capture.CaptureLoc.x + std::lround(static_cast<double>(cursor.x) * (capture.CaptureSize.x << shift) / size.x);
    cy = capture.CaptureLoc.y + std::lround(static_cast<double>(cursor.y) * (capture.CaptureSize.y << shift) / size.y);
  }
  const DRAPoint zsize = GetCaptureSize(index);
  const int zshift = GetResolution(index) & 31;
  const long long sx = static_cast<long long>(zsize.x) << zshift, sy = static_cast<long long>(zsize.y) << zshift;
  const DRACameraSpecialStruct w = GetCameraSpecial();
  const int r = GetCamera().Resolution;
  const long long step = 1LL << (r > 0 ? (r & 31) : 0);
  auto place = [&](long long centre, long long s, long long start, long long span) {
    long long v = centre - s / 2;
    if (v + s > start + span) v = start + span - s;
    if (v < start) v = start;
    if (r > 0) v -= ((v % step) + step) % step;
    v -= ((v % 2) + 2) % 2;
    return static_cast<int32_t>(v);
  };
  std::string refusal;
  if (!SetPanAndZoom(DRAPoint{place(cx, sx, w.HorizontalStart, w.HorizontalSize), place(cy, sy, w.VerticalStart, w.VerticalSize)},
                     index, &refusal))
    ErrorMessage(REMOTE_ERROR, "ZOM - " + refusal);
  return 0;
}

// ---- Frames ---------------------------------------------------------------------------------------

int64_t TRemote::CcRemoteDSF(uint64_t wParam, int64_t lParam) {
  if (lParam) {
    RemoveConfig("DSF");
    WriteConfig("DSF", Text(wParam));
    if (Leftover("DSF?", "DSF")) return 0;
    const std::string reply = "DSF FrameNumber=" + std::to_string(CurrentFrameNumber());
    const std::string buf = reply + std::string(2, '\0');
    SendIt(lParam, buf.data(), static_cast<int>(reply.size() + 2), true, 0);
    return 0;
  }
  int frame = 0;
  if (!CheckFrameParameters("DSF", Text(wParam), &frame, nullptr, false)) return 0;
  if (Leftover("DSF", "DSF")) return 0;
  PostToMdiClient(CC_NEW_FRAME, frame);
  return 0;
}

int64_t TRemote::CcRemoteFST(uint64_t wParam, int64_t lParam) {
  int frame = 0;
  if (!CheckFrameParameters("FST", Text(wParam), &frame, nullptr, false)) return 0;
  DRAHeader* header = ValidFrame(frame) ? GetInfo(frame) : nullptr;
  if (header == nullptr) {
    ErrorMessage(REMOTE_ERROR, "FST - frame " + std::to_string(frame) + " contains no data");
    return 0;
  }
  if (lParam) {
    if (Leftover("FST?", "FST")) return 0;
    RemoveConfig("Header");
    std::string ignored;
    struct HeaderBackend final : dra::cfg::KeyBackend {
      TRemote& r;
      explicit HeaderBackend(TRemote& remote) : r(remote) {}
      bool Read(const char*, const char*, char*, std::size_t, bool) override { return false; }
      bool Write(const char* section, const char* key, std::string_view text) override {
        r.WriteArg(section, key, std::string(text));
        return true;
      }
    } b(*this);
    dra::cfg::WriteHeaderSummary(b, *header);
    QueryConfig("FST", "Header", lParam);
    return 0;
  }
  if (RefuseWhileRunning("FST - cannot set while running")) return 0;
  std::string comment = Field(header->CommentLine, sizeof header->CommentLine);
  bool protect = header->WriteProtect;
  ReadArg("FST", "CommentLine", comment, 255);
  ReadArg("FST", "WriteProtect", protect);
  if (Leftover("FST", "FST")) return 0;
  std::memset(header->CommentLine, 0, sizeof header->CommentLine);
  std::memcpy(header->CommentLine, comment.data(), std::min(comment.size(), sizeof header->CommentLine - 1));
  header->WriteProtect = protect;
  if (comment.empty()) {
    header->Flags &= ~2;
  } else {
    header->Flags |= 2;
  }
  if (!GetRunning()) PostToMdiClient(CC_NEW_FRAME, CurrentFrameNumber());
  return 0;
}

int64_t TRemote::CcRemoteREF(uint64_t wParam, int64_t) {
  if (RefuseWhileRunning("REF - cannot set reference while running")) return 0;
  const int frame = CurrentFrameNumber();
  DRAHeader* header = ValidFrame(frame) ? GetInfo(frame) : nullptr;
  if (header == nullptr) {
    ErrorMessage(REMOTE_ERROR, "REF - frame " + std::to_string(frame) + " contains no data");
    return 0;
  }
  const DRAPoint size = GetCaptureSize(header->Capture.ZoomIndex);
  if (size.x != header->Capture.CaptureSize.x || size.y != header->Capture.CaptureSize.y) {
    ErrorMessage(REMOTE_ERROR, "REF - invalid frame size");
    return 0;
  }
  RemoveConfig("REF");
  WriteConfig("REF", Text(wParam));
  if (Leftover("REF", "REF")) return 0;
  PostCommand(kCmSetReference);
  return 0;
}

// ---- Actions ---------------------------------------------------------------------------------------

// RUN, STP, STT: no arguments, then the run command.
void TRemote::RunAction(const char* command, uint32_t id, const char* text) {
  RemoveConfig(command);
  WriteConfig(command, text);
  if (!Leftover(command, command)) PostCommand(id);
}

int64_t TRemote::CcRemoteRUN(uint64_t wParam, int64_t) {
  RunAction("RUN", CM_RUN_START, Text(wParam));
  return 0;
}

int64_t TRemote::CcRemoteSTP(uint64_t wParam, int64_t) {
  if (VeltrimOn()) {
    // The calibration takes only the run toggle as its stop; the controller is told so.
    RemoveConfig("STP");
    WriteConfig("STP", Text(wParam));
    if (!Leftover("STP", "STP")) ErrorMessage(REMOTE_ERROR, "STP - does not stop Veltrim (STT stops it)");
    return 0;
  }
  RunAction("STP", CM_RUN_STOP, Text(wParam));
  return 0;
}

// STT is the run toggle, resolved when it is served: with a run on (a live one, Veltrim, a gain
// run) it is the stop of that run and never starts another, however close to the run's end it is
// carried out; with none on it starts a live run.
bool TRemote::VeltrimOn() const {
  return OnCapture.name != nullptr && std::strcmp(OnCapture.name, kVeltrimRun) == 0;
}

int64_t TRemote::CcRemoteSTT(uint64_t wParam, int64_t) {
  RemoveConfig("STT");
  WriteConfig("STT", Text(wParam));
  if (Leftover("STT", "STT")) return 0;
  if (!RunOn()) {
    PostCommand(CM_RUN_START);
    return 0;
  }
  if (!inRemote && OnCapture.route == kDesktop && VeltrimOn()) {
    // Out of remote mode the calibration the person at the desktop started is theirs to stop:
    // they are asked, as their own Stop! asks, and the controller hears so. Its command is done
    // once the question is open.
    ErrorMessage(REMOTE_INFO, "STT - the person at DRA-USB is asked: Press OK to stop Veltrim.");
    PostMarked(dra::WM_COMMAND, CM_RUN_STOP_ASKED, kProgramCommand, Origin{0, kDesktop});
    return 0;
  }
  // Stopped now, while the run it saw is there to stop, as the controller's work (a sent command
  // runs as the work around it; in remote mode the calibration's question comes to it as a
  // status and counts as OK).
  dra::SendMessage(GetClient(), dra::WM_COMMAND, CM_RUN_STOP_ASKED, kProgramCommand);
  return 0;
}

int64_t TRemote::CcRemoteGAI(uint64_t wParam, int64_t) {
  if (RefuseWhileRunning("GAI - cannot generate gain while running")) return 0;
  RunAction("GAI", CM_GENERATE_GAIN_REMOTE, Text(wParam));
  return 0;
}

int64_t TRemote::CcRemoteCAL(uint64_t wParam, int64_t lParam) {
  const char* text = Text(wParam);
  RemoveConfig("CAL");
  WriteConfig("CAL", text);
  if (lParam) {
    if (Leftover("CAL?", "CAL")) return 0;
    WriteArg("CAL", "Calibrated", ValidFrame(-2 - GetCapture().CameraInput) ? "1" : "0");
    QueryConfig("CAL", "CAL", lParam);
    return 0;
  }
  if (!Empty(text)) {
    bool off = false;
    ReadArg("CAL", "VeltrimOff", off);
    if (Leftover("CAL", "CAL")) return 0;
    if (off && GetFrameBuffer()) GetFrameBuffer()->SetCalibrationFrame(0, -2);
    return 0;
  }
  if (RunOn()) {
    ErrorMessage(REMOTE_ERROR, "CAL - cannot veltrim while running");
    return 0;
  }
  if (isThermivo(GetCamera())) {
    ErrorMessage(REMOTE_ERROR, "CAL - cannot veltrim digital camera with signed data");
    return 0;
  }
  PostCommand(CM_VELTRIM);
  return 0;
}

// ---- Channel commands --------------------------------------------------------------------------------

int64_t TRemote::CcRemoteERR(uint64_t, int64_t lParam) {
  ErrorMsg = reinterpret_cast<TRemoteStatusFn>(lParam);
  return 0;
}

int64_t TRemote::CcRemoteERQ(uint64_t, int64_t lParam) {
  QueryCallback = reinterpret_cast<TRemoteReplyFn>(lParam);
  return 0;
}

int64_t TRemote::CcRemoteREM(uint64_t, int64_t lParam) {
  const bool on = lParam != 0;
  if (on == inRemote) return 0;  // the mode it asks for is in force: nothing changes
  inRemote = on;
  // The logging record follows the mode. While a run holds the user's settings the record in
  // force is the run's (its logs are off): the user's record, which the run puts back, takes it.
  if (TUserSettings* user = HeldUserSettings())
    user->logging = InRemoteMode(user->logging);
  else
    SetLogging(GetLogging());
  return 0;
}

int64_t TRemote::CcRemoteNOP(uint64_t, int64_t) { return 0; }

int64_t TRemote::CcRemotePSW(uint64_t wParam, int64_t lParam) {
  RemoveConfig("PSW");
  WriteConfig("PSW", Text(wParam));
  if (lParam) {
    if (Leftover("PSW?", "PSW")) return 0;
    const std::string reply = "PSW Lockout=" + std::to_string(GetMisc().ConfigLockOut);
    const std::string buf = reply + std::string(2, '\0');
    SendIt(lParam, buf.data(), static_cast<int>(reply.size() + 2), true, 0);
    return 0;
  }
  std::string password;
  ReadArg("PSW", "Password", password);
  if (Leftover("PSW", "PSW")) return 0;
  if (password.size() > 31) return 0;  // longer than any password: matches none, never cut to fit
  // Compared exactly (letter case matters), as digests; the text itself goes nowhere.
  const std::string digest = dra::Sha256Hex(kPasswordSalt + password);
  const std::string engineer = PasswordDigestFor("EngineerPassword", nullptr);
  if (dra::EqualConstantTime(digest, PasswordDigestFor("LockOutPassword", kLockOutDigest))) {
    PostToMdiClient(kConfigLockOut, GetMisc().ConfigLockOut == 0 ? 1 : 0);
  } else if (!engineer.empty() && dra::EqualConstantTime(digest, engineer)) {
    Engineer = true;
  }
  return 0;
}

int64_t TRemote::CcRemoteSYC(uint64_t wParam, int64_t lParam) {
  DRALoggingStruct logging = GetLogging();
  RemoveConfig("SYC");
  WriteConfig("SYC", Text(wParam));
  if (lParam) {
    if (Leftover("SYC?", "SYC")) return 0;
    WriteArg("SYC", "Data", (logging.SyncRemote & 2) ? "1" : "0");
    WriteArg("SYC", "Results", (logging.SyncRemote & 8) ? "1" : "0");
    QueryConfig("SYC", "SYC", lParam);
    return 0;
  }
  if (!inRemote) {
    RemoveConfig("SYC");
    ErrorMessage(REMOTE_ERROR, "SYC - not in remote");
    return 0;
  }
  if (GetRunning()) {
    RemoveConfig("SYC");
    ErrorMessage(REMOTE_ERROR, "SYC - cannot set while running");
    return 0;
  }
  bool data = (logging.SyncRemote & 2) != 0, results = (logging.SyncRemote & 8) != 0;
  ReadArg("SYC", "Data", data);
  ReadArg("SYC", "Results", results);
  if (Leftover("SYC", "SYC")) return 0;
  logging.SyncRemote = (data ? 2 : 0) + (results ? 8 : 0);
  SetLogging(logging);
  return 0;
}

// ---- Query-only commands ----------------------------------------------------------------------------

int64_t TRemote::CcRemotePNW(uint64_t wParam, int64_t lParam) {
  RemoveConfig("PNW");
  WriteConfig("PNW", Text(wParam));
  if (Leftover("PNW?", "PNW")) return 0;
  const DRACameraSpecialStruct s = GetCameraSpecial();
  WriteArg("PNW", "UpperLeft", FormatPoint(s.HorizontalStart, s.VerticalStart));
  WriteArg("PNW", "LowerRight", FormatPoint(s.HorizontalStart + s.HorizontalSize, s.VerticalStart + s.VerticalSize));
  QueryConfig("PNW", "PNW", lParam);
  return 0;
}

int64_t TRemote::CcRemoteWLD(uint64_t wParam, int64_t lParam) {
  RemoveConfig("WLD");
  WriteConfig("WLD", Text(wParam));
  if (Leftover("WLD?", "WLD")) return 0;
  const TDblRect w = GetWorldCoordinates();
  WriteArg("WLD", "UpperLeft", Eng(w.left) + "," + Eng(w.top));
  WriteArg("WLD", "LowerRight", Eng(w.right) + "," + Eng(w.bottom));
  QueryConfig("WLD", "WLD", lParam);
  return 0;
}

int64_t TRemote::CcRemoteZMM(uint64_t wParam, int64_t lParam) {
  RemoveConfig("ZMM");
  WriteConfig("ZMM", Text(wParam));
  if (Leftover("ZMM?", "ZMM")) return 0;
  for (int i = 0; i < ZoomTableSize && i < 8; ++i) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%dx%dx%d", ZoomTable[i].x, ZoomTable[i].y, 1 << (ResolutionTable[i] & 15));
    WriteArg("ZMM", std::to_string(i).c_str(), buf);
  }
  QueryConfig("ZMM", "ZMM", lParam);
  return 0;
}
