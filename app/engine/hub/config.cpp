// Configuration hub: construction, start-up configuration, object registry, frame questions,
// results forwarding, message boxes and the settings-dialog commands.
#include "app/engine/hub/config.h"
#include "app/engine/hub/runs.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <limits>

#include "app/engine/compute/compute.h"
#include "app/engine/frames/framebuf.h"
#include "app/engine/settings/cfgheader.h"
#include "app/engine/hub/hublinks.h"
#include "app/engine/settings/notices.h"
#include "app/engine/hub/pfproc.h"
#include "app/engine/hub/statframe.h"
#include "app/engine/settings/units.h"
#include "app/engine/settings/world.h"
#include "app/engine/acquire/vxdcall.h"
#include "platform/base/files.h"
#include "platform/base/paths.h"
#include "platform/base/pixeldepth.h"
#include "platform/base/queue.h"
#include "platform/base/services.h"
#include "platform/registry/registry.h"

namespace {

// A function-local static, so SetVxDFactory works before any hub is built. A hub constructed with
// no factory installed has no device object: BlackLevelSupported then answers true, and
// MoveCameraRegion skips the device step.
TVxDFactory& VxDFactory() {
  static TVxDFactory factory;
  return factory;
}

// Registry key of the program's own values.
constexpr const char* kRootKey = "SOFTWARE\\Halvick\\DRA-USB";

// A regular file that can be opened for reading. A folder is not a configuration file, even
// though the system lets it be opened.
bool OpensAsFile(const std::string& path) {
  // OpenRegularFile answers 0 on success and fills fd. The descriptor is closed at once because
  // only the check is wanted, and an empty path fails without any call.
  int fd = -1;
  if (path.empty() || dra::OpenRegularFile(path, fd) != 0) return false;
  ::close(fd);
  return true;
}

// Narrows a 64-bit product to int by saturating instead of wrapping: 3,000,000,000 gives INT_MAX,
// and a value below INT_MIN gives INT_MIN.
int ClampToInt(long long v) {
  if (v > std::numeric_limits<int>::max()) return std::numeric_limits<int>::max();
  if (v < std::numeric_limits<int>::min()) return std::numeric_limits<int>::min();
  return static_cast<int>(v);
}

}  // namespace

// Replaces the factory that every later TConfig constructor calls. A hub already built keeps its
// device object.
void SetVxDFactory(TVxDFactory factory) { VxDFactory() = std::move(factory); }

// The table maps only the Options and Pass/Fail menu ids; CmHelpAbout is not in it. Command passes
// an id to HandleCommand, which answers false for an id the hub does not handle.
DRA_RESPONSE_TABLE(TConfig, dra::EventHandler,
                   dra::OnCommand<&TConfig::CmOptionsAperture>(CM_OPTIONS_APERTURE),
                   dra::OnCommand<&TConfig::CmOptionsCamera>(CM_OPTIONS_CAMERA),
                   dra::OnCommand<&TConfig::CmOptionsCapture>(CM_OPTIONS_CAPTURE),
                   dra::OnCommand<&TConfig::CmOptionsCaptureToolbar>(CM_OPTIONS_CAPTURE_TOOLBAR),
                   dra::OnCommand<&TConfig::CmOptionsComp>(CM_OPTIONS_COMP),
                   dra::OnCommand<&TConfig::CmOptionsDisplay>(CM_OPTIONS_DISPLAY),
                   dra::OnCommand<&TConfig::CmOptionsDisplayToolbar>(CM_OPTIONS_DISPLAY_TOOLBAR),
                   dra::OnCommand<&TConfig::CmPassFail>(CM_PASSFAIL),
                   dra::OnCommand<&TConfig::CmPassFailQuant>(CM_PASSFAIL_QUANT),
                   dra::OnCommand<&TConfig::CmPassFailEllip>(CM_PASSFAIL_ELLIP),
                   dra::OnCommand<&TConfig::CmPassFailGauss>(CM_PASSFAIL_GAUSS),
                   dra::OnCommand<&TConfig::CmPassFailTophat>(CM_PASSFAIL_TOPHAT),
                   dra::OnCommand<&TConfig::CmPassFailDiverg>(CM_PASSFAIL_DIVERG))

TConfig::TConfig(dra::Handle client, dra::Handle mainWindow, TStatusBarState* statusBar, const char* exePath,
                 bool noInit)
    : StatusBar(statusBar), Client(client), MainWindow(mainWindow) {
  // Stays true until CompleteStartup. With noInit it is still true after construction, so
  // MoveCameraRegion posts no camera notice.
  inConstructor = true;
  // EXEPath always ends in '/' unless empty, so file names can be appended straight to it.
  // Example: "C:/app" becomes "C:/app/". snprintf cuts anything beyond 259 characters.
  std::string folder = exePath ? dra::NormalizeSeparators(exePath) : std::string();
  if (!folder.empty() && folder.back() != '/') folder += '/';
  std::snprintf(EXEPath, sizeof EXEPath, "%s", folder.c_str());

  Units = std::make_unique<TUnits>();
  Misc = DefaultMisc();
  Demo = dra::UserRegistry().GetDword(kRootKey, "Demo").value_or(0) != 0;

  // The device object fills the four capture buffers, their headers and the bitmap buffer pointer
  // that GetCaptureBuffer and GetCaptureHeader hand out by index.
  if (VxDFactory()) VxD = VxDFactory()(this, client);
  if (VxD) VxD->GetBuffers(CaptureBuffer, CaptureHeader, &BitmapBuffer);

  // The screen is a true-colour device: it reports no palette colours, so the views' palette
  // starts at index 0.
  PaletteBase = 0;
  ContextHelp = false;

  if (!noInit) InitConfig();
}

TConfig::~TConfig() = default;

TRuns& TConfig::Runs() {
  // Made where it is first needed, on the thread whose queue carries the runs' frames.
  if (!RunBook) RunBook = std::make_unique<TRuns>(this);
  return *RunBook;
}

void TConfig::AfterLogsWritten(std::function<void()> then) { Runs().AfterWritten(Runs().Logs(), std::move(then)); }

// ---- Start-up ------------------------------------------------------------------------------

void TConfig::DefaultConfig() {
  // Aperture and capture defaults go first, then the camera. The camera's CAMPath is then
  // overwritten directly, so SetCamera's stored default path never reaches the capture thread's
  // copy. This direct write posts no notice of its own.
  SetAperture(DefaultAperture());
  SetCapture(DefaultCapture());
  SetCamera(DefaultCamera(), false, false);
  {
    std::lock_guard<std::mutex> lock(ThreadRecordsLock);
    const std::string cameras = std::string(EXEPath) + "cameras/";
    std::snprintf(Camera.CAMPath, sizeof Camera.CAMPath, "%s", cameras.c_str());
  }
  // Camera-special follows the camera record, so the records after it see the default camera's
  // window.
  SetCameraSpecial(DefaultCameraSpecial());
  SetCaptureToolbar(DefaultCaptureToolbar());
  SetComputations(DefaultComputations());
  SetDisplay(DefaultDisplay());
  SetDisplayToolbar(DefaultDisplayToolbar());
  SetExport(DefaultExport());
  SetFROG(DefaultFROG());
  SetPrintData(DefaultPrintData());
  SetLoadSave(DefaultLoadSave());
  SetLogging(DefaultLogging());
  SetM2(DefaultM2());
  SetPassFail(DefaultPassFail());
}

void TConfig::InitConfig() {
  // The start path is the stored "Config" registry value when present and non-empty; otherwise it
  // is the program folder. OpensAsFile refuses that folder, so a first run goes straight to the
  // dialog.
  std::string path = EXEPath;
  if (auto stored = dra::UserRegistry().GetString(kRootKey, "Config", 261)) {
    if (!stored->empty()) path = dra::NormalizeSeparators(*stored);
  }

  try {
    // Each pass tries one path. A successful restore breaks out. A refused file is replaced once
    // by the shipped file, or otherwise leads to the file dialog, whose choice becomes the next
    // pass's path. Only break or a thrown TProgramExit leaves the loop.
    for (;;) {
      if (OpensAsFile(path)) {
        // Defaults are applied before every restore attempt, so keys missing from the file keep
        // their built-in values rather than values from a file tried earlier.
        DefaultConfig();
        std::string refusal;
        if (TryRestoreConfig(path.c_str(), &refusal)) break;
        // An empty refusal after a failed restore shows no box here and goes straight to the
        // dialog.
        if (!refusal.empty()) {
          // A value out of range: nothing of the file was applied. The shipped configuration
          // starts the program instead, and becomes the one remembered, so the next start does
          // not meet the same file again.
          std::string text = "'" + path + "' was not applied:\n" + refusal;
          const std::string base = std::string(EXEPath) + kShippedConfigFile;
          // The comparison with base stops a refused shipped file from being retried forever. In
          // that case the error box is shown and the dialog follows.
          if (path != base && OpensAsFile(base)) {
            text += "\n\nDRA-USB starts on the shipped configuration '" + base + "'.";
            dra::MessageBox(0, text, "Config File Error", dra::MB_OK | dra::MB_ICONERROR);
            path = base;
            continue;
          }
          dra::MessageBox(0, text, "Config File Error", dra::MB_OK | dra::MB_ICONERROR);
        }
      } else {
        // A path whose file-name part is empty (the folder alone) gets the first-run note; a named
        // file that cannot be opened gets the error text.
        if (!dra::FileNameOf(path).empty()) {
          std::string text = "Error opening '" + path + "'.\nPlease select a config file from the following dialog.";
          dra::MessageBox(0, text, "Config File Error", dra::MB_OK | dra::MB_ICONERROR);
        } else {
          dra::MessageBox(0,
                          "Since this is the first time running DRA-USB, you must select\n"
                          "a file from the following dialog specifying the DRA-USB configuration.\n\n"
                          "Note that files starting with a tilde (~) are base, starting files\n"
                          "and have been set to read-only.  If you select one of these files\n"
                          "you should save a working copy under some other file name.",
                          "No Config File", dra::MB_OK | dra::MB_ICONINFORMATION);
        }
      }

      dra::FileDialogRequest request;
      request.owner = Client;
      request.title = "Restore Config";
      request.filter = "DRA-USB Configuration|*.usb-cfg|All Files (*.*)|*.*|";
      // path must exist, hide read-only, overwrite prompt
      request.flags = 0x00000800 | 0x00000004 | 0x00000002;
      // The dialog opens in the folder of the path just tried, with one trailing '/' removed
      // unless the folder is a single character such as "/".
      std::string folder = dra::FolderOf(path);
      if (folder.size() > 1 && folder.back() == '/') folder.pop_back();
      request.initialFolder = folder;
      request.fileName = dra::FileNameOf(path);
      dra::FileDialogResult chosen = dra::FileDialog(request);
      if (chosen.ok) {
        path = dra::NormalizeSeparators(chosen.path);
        // A name typed without an extension gets ".usb-cfg", so "lab" is tried next as
        // "lab.usb-cfg".
        if (dra::ExtensionOf(path).empty()) path += ".usb-cfg";
      } else if (chosen.error == 0) {
        // Cancel reports error 0 and ends the program. A nonzero code is shown in hex and then
        // ends it the same way.
        throw TProgramExit{0};
      } else {
        char text[64];
        std::snprintf(text, sizeof text, "TFileOpenDialog returned Error #%lx",
                      static_cast<unsigned long>(chosen.error));
        dra::MessageBox(0, text, "File Open Dialog Error", dra::MB_OK | dra::MB_ICONERROR);
        throw TProgramExit{0};
      }
    }
  } catch (const TProgramExit&) {
    // TProgramExit is caught first and passed on unchanged. Any other standard exception from
    // restoring is shown and turned into TProgramExit{0}, so a caller only ever sees that one
    // type.
    throw;
  } catch (const std::exception& e) {
    dra::MessageBox(0, e.what(), "Configuration Error", dra::MB_OK | dra::MB_ICONERROR);
    throw TProgramExit{0};
  }
  // Reached only after a successful restore, because every other way out of the loop throws.
  CompleteStartup();
}

void TConfig::CompleteStartup() {
  // Cleared first, so that the setters called from here on post their notices.
  inConstructor = false;
  {
    // The zoom table is built on a copy, and only NumZooms is written back under the lock. No
    // capture notice is posted for it.
    DRACaptureStruct capture = GetCapture();
    MakeZoomTable(GetCamera(), capture);
    std::lock_guard<std::mutex> lock(ThreadRecordsLock);
    Capture.NumZooms = capture.NumZooms;
  }
  if (VxD) VxD->SetShutDown(false);
  if (StatusBar) {
    DRACaptureStruct capture = GetCapture();
    // The indicators take -1 for on and 0 for off, read from the capture record after the zoom
    // count was stored.
    StatusBar->UpdateStatus(0, capture.ReferenceSubtract ? -1 : 0, capture.GainCorrect ? -1 : 0, 0);
  }
}

void TConfig::SaveConfigOnExit() {
  DRAMiscStruct misc = GetMisc();
  // The file name comes from the misc record in force at exit.
  if (misc.SaveConfigOnExit) SaveConfig(misc.ConfigFileName);
}

void TConfig::ConfigFileChanged(const char* path) {
  if (!MainWindow) return;
  // WM_GETTEXT: wParam the buffer size, lParam the buffer; WM_SETTEXT: lParam the text.
  char caption[512] = {};
  dra::SendMessage(MainWindow, dra::WM_GETTEXT, sizeof caption, reinterpret_cast<int64_t>(caption));
  // Terminated by hand in case the window's text filled the whole buffer. A null path retitles
  // with an empty string.
  caption[sizeof caption - 1] = '\0';
  const std::string title = RetitleWithPath(caption, path ? path : "");
  dra::SendMessage(MainWindow, dra::WM_SETTEXT, 0, reinterpret_cast<int64_t>(title.c_str()));
}

// ---- Capture geometry --------------------------------------------------------------------

void TConfig::MakeZoomTable(const DRACameraStruct& camera, DRACaptureStruct& capture) {
  // The table always has exactly one entry: the camera format's width and height and the camera's
  // resolution. NumZooms is therefore 1 after every rebuild.
  ZoomTableSize = 1;
  ZoomTable[0] = DRAPoint{static_cast<int32_t>(camera.Format.width), static_cast<int32_t>(camera.Format.height)};
  ResolutionTable[0] = camera.Resolution;
  capture.NumZooms = 1;
}

DRAPoint TConfig::GetCaptureSize(int zoom) {
  // Any index outside the table, negative included, gives (0,0) rather than reading past
  // ZoomTable.
  if (zoom < 0 || zoom >= ZoomTableSize) return ZERO_POINT;
  return ZoomTable[zoom];
}

int TConfig::GetResolution(int zoom) {
  // An index outside the table gives the full-frame resolution 0 rather than reading past it.
  if (zoom < 0 || zoom >= ZoomTableSize) return 0;
  // A negative stored resolution is answered as 0, so -1 in the table never reaches callers.
  return std::max(0, ResolutionTable[zoom]);
}

DRAPoint TConfig::CenterPanZoom() { return RegionLocation(GetCamera()); }

// A frame's rows are the camera's upside down unless the lens flag is set (the row plan of the
// frame processing), and the sensor rows of the coordinates run as the frame's: without the
// lens a region's place counts its rows from the other end of the camera window, so that a
// point keeps its position whatever region reads it (world.h).
DRAPoint TConfig::RegionLocation(const DRACameraStruct& camera) {
  return dra::world::RegionPlace(camera, GetCameraSpecial());
}

void TConfig::PlaceRegion(DRACameraStruct& camera, DRAPoint loc) {
  const DRACameraSpecialStruct w = GetCameraSpecial();
  // Without the lens flag the row is mirrored inside the camera window. Example: VerticalStart 0,
  // VerticalSize 1024, a 256-row region and loc.y 100 give 0+1024-100-256 = 668. The arithmetic is
  // 64-bit, and both offsets are clamped to 0..INT32_MAX before narrowing to uint32_t.
  long long y = loc.y;
  if (!camera.Lens) y = static_cast<long long>(w.VerticalStart) + w.VerticalSize - y - dra::world::RegionRows(camera);
  camera.Format.xOffset = static_cast<uint32_t>(std::clamp<long long>(loc.x, 0, INT32_MAX));
  camera.Format.yOffset = static_cast<uint32_t>(std::clamp<long long>(y, 0, INT32_MAX));
}

void TConfig::CaptureWidthHeight(int hsize, int vsize, int /*resolution*/, int& w, int& h) {
  // Rounds each size up to an even number: 641 gives 642, 640 stays 640. The 0xFFFE mask keeps
  // only the low 16 bits, so 65535 gives 0. The resolution argument is ignored.
  w = static_cast<int>((static_cast<unsigned>(hsize) + 1u) & 0xFFFEu);
  h = static_cast<int>((static_cast<unsigned>(vsize) + 1u) & 0xFFFEu);
}

bool TConfig::MoveCameraRegion(DRAPoint loc, std::string* refusal) {
  auto refuse = [&](const std::string& why) {
    if (refusal) *refusal = why;
    return false;
  };
  // The requested place as "x,y", used by both refusal texts.
  const std::string at = std::to_string(loc.x) + "," + std::to_string(loc.y);
  // The run would put the camera record back at its end.
  if (const char* run = HoldingRun()) return refuse(std::string("cannot move the capture window while ") + run + " runs");
  DRACameraStruct camera = GetCamera();
  const DRACameraSpecialStruct w = GetCameraSpecial();
  // The region's extent in sensor pixels is the format size times its subsampling, with 0 read as
  // 1. Example: width 640 with subSampleX 2 covers 1280 sensor columns.
  const long long width = static_cast<long long>(camera.Format.width) * std::max<uint16_t>(camera.Format.subSampleX, 1);
  const long long height = static_cast<long long>(camera.Format.height) * std::max<uint16_t>(camera.Format.subSampleY, 1);
  // Every edge is checked in 64 bits against the camera window. Example: HorizontalStart 0,
  // HorizontalSize 1280, width 1280 accepts only loc.x 0.
  if (loc.x < w.HorizontalStart || loc.y < w.VerticalStart ||
      loc.x + width > static_cast<long long>(w.HorizontalStart) + w.HorizontalSize ||
      loc.y + height > static_cast<long long>(w.VerticalStart) + w.VerticalSize)
    return refuse("the capture window (" + std::to_string(width) + " x " + std::to_string(height) + ") at " + at +
                  " does not fit the camera window");
  PlaceRegion(camera, loc);
  std::string why;
  // The device is asked before anything is stored, so a refusal leaves the hub's camera record
  // untouched.
  if (VxD && !VxD->MoveRegion(camera, &why)) return refuse("the camera does not take its region at " + at + " (" + why + ")");
  {
    // One step for the capture thread: the region it reads and the place its frames carry.
    std::lock_guard<std::mutex> lock(ThreadRecordsLock);
    // Camera and CaptureLoc change under a single lock, so the capture thread never copies a
    // region that disagrees with the place it stamps on frames.
    Camera = camera;
    Capture.CaptureLoc = loc;
  }
  if (!inConstructor) PostNotice(CC_UPDATE_CAMERA);
  return true;
}

bool TConfig::SetPanAndZoom(DRAPoint loc, int zoom, std::string* refusal) {
  const DRACaptureStruct was = GetCapture();
  DRACaptureStruct capture = was;
  // A window elsewhere than the camera reads is a new region for the camera.
  const DRAPoint reads = RegionLocation(GetCamera());
  // Comparison is against where the camera reads now, not the stored CaptureLoc, so a stale
  // CaptureLoc alone does not move the device.
  const bool move = loc.x != reads.x || loc.y != reads.y;
  // A refused move returns before the capture record is touched, keeping SetPanAndZoom
  // all-or-nothing.
  if (move && !MoveCameraRegion(loc, refusal)) return false;
  capture.CaptureLoc = loc;
  capture.ZoomIndex = zoom;
  capture.CaptureSize = GetCaptureSize(zoom);
  capture.CaptureResolution = GetResolution(zoom);
  // The place and zoom in force (a frame shown again where it was taken): nothing to post.
  if (!move && std::memcmp(&capture, &was, sizeof capture) == 0) return true;
  SetCapture(capture);
  return true;
}

void TConfig::GetPanAndZoom(DRAPoint& loc, int& zoom, int& count) {
  DRACaptureStruct capture = GetCapture();
  loc = capture.CaptureLoc;
  zoom = capture.ZoomIndex;
  count = capture.NumZooms;
}

// The count argument is dropped. Re-setting the current capture record reruns the setter's derived
// values and posts its notice.
void TConfig::SetMaxNumberFrames(int /*count*/) { SetCapture(GetCapture()); }

bool TConfig::CheckConfig(const DRACameraStruct& camera, const DRACameraSpecialStruct& special,
                          DRACaptureStruct& capture) {
  bool changed = false;
  int w = 0, h = 0;
  // Maximum sizes come from the camera window rounded up to even, for example 1281 x 1023 gives
  // 1282 x 1024.
  CaptureWidthHeight(special.HorizontalSize, special.VerticalSize, camera.Resolution, w, h);
  if (capture.MaxHorizontal != w || capture.MaxVertical != h) {
    capture.MaxHorizontal = w;
    capture.MaxVertical = h;
    changed = true;
  }
  const int oldZooms = capture.NumZooms;
  MakeZoomTable(camera, capture);
  // MakeZoomTable has already set capture.NumZooms, so the change is detected by comparing the old
  // count with the new table size.
  if (oldZooms != ZoomTableSize) changed = true;
  // Only an index past the end is reset. A negative ZoomIndex is kept, and GetCaptureSize and
  // GetResolution then answer (0,0) and 0 for it.
  if (capture.ZoomIndex >= ZoomTableSize) {
    capture.ZoomIndex = 0;
    changed = true;
  }
  DRAPoint size = GetCaptureSize(capture.ZoomIndex);
  if (capture.CaptureSize.x != size.x || capture.CaptureSize.y != size.y) {
    capture.CaptureSize = size;
    changed = true;
  }
  // The resolution is the zoom table's too: a stored one (the shipped file holds -1, "from the
  // table") never scales the frames.
  const int resolution = GetResolution(capture.ZoomIndex);
  if (capture.CaptureResolution != resolution) {
    capture.CaptureResolution = resolution;
    changed = true;
  }
  // If the capture rectangle runs past the camera window's far edges, the location goes back to
  // (0,0). The rule only counts as a change when the location was not already (0,0).
  const long long right = static_cast<long long>(capture.CaptureLoc.x) + capture.CaptureSize.x;
  const long long bottom = static_cast<long long>(capture.CaptureLoc.y) + capture.CaptureSize.y;
  if (right > static_cast<long long>(special.HorizontalStart) + special.HorizontalSize ||
      bottom > static_cast<long long>(special.VerticalStart) + special.VerticalSize) {
    if (capture.CaptureLoc.x != 0 || capture.CaptureLoc.y != 0) changed = true;
    capture.CaptureLoc = DRAPoint{0, 0};
  }
  return changed;
}

// ---- Frames and camera -------------------------------------------------------------------

int TConfig::GetCurrentFrame() { return StatusBar ? StatusBar->GetCurrentFrame() : 1; }

// Without a status bar the number is returned unchanged, matching GetCurrentFrame's fixed answer
// of 1.
int TConfig::SetCurrentFrame(int n) { return StatusBar ? StatusBar->SetCurrentFrame(n) : n; }

DRAHeader* TConfig::GetInfo(int n) { return FrameBuffer ? FrameBuffer->GetInfo(n) : nullptr; }

TFrame<short>* TConfig::GetFramePtr(int n) { return FrameBuffer ? FrameBuffer->GetFramePtr(n) : nullptr; }

bool TConfig::ValidFrame(int n) { return FrameBuffer ? FrameBuffer->ValidFrame(n) : false; }

DRAHeader* TConfig::CurrentHeader() { return FrameBuffer ? FrameBuffer->GetInfo(GetCurrentFrame()) : nullptr; }

int TConfig::GetNextFrame(int n) {
  const int count = GetMaxNumberFrames();
  // Numbers outside the ring (0 before any frame was chosen, or a special frame) start it.
  if (count <= 0 || n < 1) return 1;
  // Wraps around the ring of frame numbers 1..count. With count 5: 3 gives 4, and 5 gives 1.
  return n % count + 1;
}

int TConfig::GetNextAvailFrame(int n) {
  // The frame store owns the write-protection flags; without one nothing is protected.
  return FrameBuffer ? FrameBuffer->GetNextAvailFrame(n) : GetNextFrame(n);
}

int TConfig::GetMaxNumberFrames() {
  std::lock_guard<std::mutex> lock(ThreadRecordsLock);
  return Camera.NumberFrames;
}

int TConfig::GetMemPerFrame() {
  DRACaptureStruct capture = GetCapture();
  // MaxHorizontal × MaxVertical × 2, computed in 64 bits and saturated. Example: 640 × 480 gives
  // 614400.
  return ClampToInt(static_cast<long long>(capture.MaxHorizontal) * capture.MaxVertical * 2);
}

int TConfig::GetMaxFrames() {
  const long long m = GetMemPerFrame();
  const long long n = GetMaxNumberFrames();
  // Computed in 64 bits; the division truncates. Example: 10 frames of 1000 bytes give
  // (30480+1048576-108000)/3048 = 971056/3048 = 318. A large m can make the numerator negative,
  // which gives a negative count.
  return ClampToInt((n * (m + 2048) + 1048576 - (8 * m + 100000)) / (m + 2048));
}

// Only slots 0 to 3 exist, matching the four buffers the device object filled. Any other index
// gives null.
uint8_t* TConfig::GetCaptureBuffer(int i) { return (i >= 0 && i < 4) ? CaptureBuffer[i] : nullptr; }

tagCaptureInfo* TConfig::GetCaptureHeader(int i) { return (i >= 0 && i < 4) ? CaptureHeader[i] : nullptr; }

uint8_t* TConfig::GetBitmapBuffer() { return FrameBuffer ? FrameBuffer->GetWinGPtr() : nullptr; }

// Pixel depths of any record (a frame file's header too) within what a frame holds: 0 to 24 bits.
int TConfig::GetPixelBits() { return dra::PixelDepth(GetCamera().PixelBits); }

int TConfig::GetPixelBits(const DRAHeader* header) {
  // A null header falls back to the current camera's depth, so callers can pass CurrentHeader()
  // without checking it.
  return header ? dra::PixelDepth(header->Camera.PixelBits) : GetPixelBits();
}

int TConfig::GetMaxPixel() { return dra::PixelLevels(GetCamera().PixelBits); }

int TConfig::GetMaxPixel(const DRAHeader* header) { return header ? MaxPixelOf(*header) : GetMaxPixel(); }

int TConfig::ThresholdPixelBits() { return GetPixelBits(CurrentHeader()); }

int TConfig::GetFrameGrabberModel() { return GetMisc().FrameGrabberModel; }

// With no device object the black level counts as supported.
bool TConfig::BlackLevelSupported() { return !VxD || VxD->HasBlackLevel(); }

DRACaptureStruct TConfig::GetCaptureInfo() {
  // The frame's own header wins only when both a status bar and a frame store exist and the
  // current frame holds data. Otherwise the settings copy is answered.
  if (StatusBar && FrameBuffer) {
    const int n = GetCurrentFrame();
    if (ValidFrame(n)) {
      if (const DRAHeader* header = GetInfo(n)) return header->Capture;
    }
  }
  return GetCapture();
}

DRACameraStruct TConfig::GetCameraInfo() {
  if (StatusBar && FrameBuffer) {
    const int n = GetCurrentFrame();
    if (ValidFrame(n)) {
      if (const DRAHeader* header = GetInfo(n)) return header->Camera;
    }
  }
  return GetCamera();
}

// ---- Results -------------------------------------------------------------------------------

DRAPassFailFlagStruct TConfig::GetPassFailFlag() {
  if (PassFailObj) return PassFailObj->GetPassFailFlag();
  // Without a pass/fail object the answer is a value-initialized record.
  return DRAPassFailFlagStruct{};
}

// ---- What the frame store asks -----------------------------------------------------------

bool TConfig::IsDemo() { return Demo; }

bool TConfig::GetScaleBase(int& base) {
  // Without an active beam view, base is left as it was and false is returned.
  if (!Beam) return false;
  base = Beam->GetScaleBase();
  return true;
}

FrameGaussResults TConfig::GetGaussResults() {
  // Taken from GetResults(false), whereas the two getters below read GetResults(true).
  const DRAResultsStruct r = GetResults(false);
  FrameGaussResults g;
  g.CentroidX = r.Gauss.Whole.Centroid.x;
  g.CentroidY = r.Gauss.Whole.Centroid.y;
  g.WidthX = r.Gauss.Whole.Width.x;
  g.WidthY = r.Gauss.Whole.Width.y;
  g.Height = r.Gauss.Whole.Height;
  return g;
}

double TConfig::GetLastFrameTotal() { return GetResults(true).Quant.FrameTotal; }

int TConfig::GetLastResultsFrame() { return GetResults(true).FrameNumber; }

TConfig::TClientCommand::TClientCommand(TConfig* config) : Config(config) {
  if (!Config) return;
  // Only the outermost scope clears the last message, so text kept by a nested request survives
  // until a new outermost request begins.
  if (Config->ClientCommandDepth++ == 0) Config->LastClientMessage.clear();
}

TConfig::TClientCommand::~TClientCommand() {
  if (Config) --Config->ClientCommandDepth;
}

int TConfig::HalvickMessageBox(const char* text, const char* caption, unsigned flags) {
  // Inside a client request no box is shown at all. The text is kept for the answer and the caller
  // sees IDOK, whatever buttons the flags asked for.
  if (ClientCommandDepth > 0) {
    LastClientMessage = text ? text : "";
    return dra::IDOK;
  }
  // Null text or caption is shown as empty. The box is owned by the MDI client window and is
  // always topmost.
  return ShowBox(Client, text ? text : "", caption ? caption : "", flags | dra::MB_TOPMOST);
}

int TConfig::HalvickMessageBox(const std::string& text, const std::string& caption, unsigned flags) {
  return HalvickMessageBox(text.c_str(), caption.c_str(), flags);
}

int TConfig::OwnerlessMessageBox(const std::string& text, const std::string& caption, unsigned flags) {
  if (ClientCommandDepth > 0) {
    LastClientMessage = text;
    return dra::IDOK;
  }
  return ShowBox(0, text, caption, flags);
}

int TConfig::ShowBox(dra::Handle owner, const std::string& text, const std::string& caption, unsigned flags) {
  // A gate that takes the box answers IDOK at once. With no gate installed, or when the gate
  // declines, the box opens now.
  if (BoxGate && BoxGate(WorkBox{owner, text, caption, flags})) return dra::IDOK;
  return dra::MessageBox(owner, text, caption, flags);
}

void TConfig::PostToClient(unsigned message, long lparam) {
  // wParam carries the message number plus whatever mark MarkedNotice adds above bit 31.
  dra::PostMessage(Client, message, MarkedNotice(message), lparam);
}

std::function<void(bool started)> TConfig::WhenWalked(long whose, const std::string& path) {
  // Null until SetWalkStarted has installed the client's callback, so the frame store then knows
  // no walk end will be posted.
  if (!WalkStarted) return nullptr;
  WalkStarted(path, whose);
  const uint64_t wParam = MarkedLater(CC_DATA_FILE_WALKED);
  // A second walk with the same `whose` replaces the earlier entry.
  WalksOut[whose] = WalkOut{wParam, true};
  const dra::Handle client = Client;
  // The callback captures only copies of the handle, mark and owner, so the walk's thread can call
  // it without touching the hub. A walk that did not start posts kWalkNotStarted in place of
  // `whose`.
  return [client, wParam, whose](bool started) {
    dra::PostMessage(client, CC_DATA_FILE_WALKED, wParam, started ? whose : kWalkNotStarted);
  };
}

void TConfig::WalkNotAwaited(long whose) {
  const auto it = WalksOut.find(whose);
  // Acts once per walk: an unknown walk, or one already released, is ignored.
  if (it == WalksOut.end() || !it->second.awaited) return;
  it->second.awaited = false;
  ReleaseLater(it->second.marked);
  dra::PostMessage(Client, CC_DATA_FILE_WALKED, MarkedNotice(CC_DATA_FILE_WALKED), kWalkNotStarted);
}

bool TConfig::WalkEndCounts(long whose) {
  const auto it = WalksOut.find(whose);
  // An unknown walk counts. A known one is forgotten here whichever answer is given, so a repeated
  // end of the same walk counts again.
  if (it == WalksOut.end()) return true;
  const bool awaited = it->second.awaited;
  WalksOut.erase(it);
  return awaited;
}

std::unique_ptr<IStatusOp> TConfig::CreateStatusOp(const std::string& title) {
  return StatusOpFactory ? StatusOpFactory(title) : nullptr;
}

const IHeaderCodec& TConfig::HeaderCodec() {
  // A single codec shared by every hub in the process.
  static const TConfigHeaderCodec codec;
  return codec;
}

std::string_view TConfig::RecordBytes(uint32_t notice) const {
  // Views straight into the live record, valid only until that record next changes. Notices
  // outside the switch, such as export, give an empty view.
  auto bytes = [](const auto& record) { return std::string_view(reinterpret_cast<const char*>(&record), sizeof record); };
  switch (notice) {
    case CC_UPDATE_APERTURE: return bytes(Aperture);
    case CC_UPDATE_CAMERA: return bytes(Camera);
    case CC_UPDATE_CAMERA_SPECIAL: return bytes(CameraSpecial);
    case CC_UPDATE_CAPTURE: return bytes(Capture);
    case CC_UPDATE_CAPTURE_TOOLBAR: return bytes(CaptureToolbar);
    case CC_UPDATE_COMPUTATIONS: return bytes(Computations);
    case CC_UPDATE_DISPLAY: return bytes(Display);
    case CC_UPDATE_DISPLAY_TOOLBAR: return bytes(DisplayToolbar);
    case CC_UPDATE_LOGGING: return bytes(Logging);
    case CC_UPDATE_MISC: return bytes(Misc);
    case CC_UPDATE_PASSFAIL: return bytes(PassFail);
    default: return {};
  }
}

void TConfig::PostNotice(uint32_t message) {
  const std::string_view now = RecordBytes(message);
  uint64_t marked = 0;
  // Records with no bytes, or numbers outside Noticed, are marked with two empty views, just as a
  // record's first notice has an empty `before`.
  if (now.empty() || message < CC_UPDATE_APERTURE || message - CC_UPDATE_APERTURE >= Noticed.size()) {
    marked = MarkedSetting(message, {}, {});
  } else {
    // The bytes of the last notice are kept in the same string: its storage serves every notice.
    std::string& before = Noticed[message - CC_UPDATE_APERTURE];
    marked = MarkedSetting(message, before, now);
    // The current bytes become `before` for the next notice of this number, so setting an
    // unchanged record gives equal views.
    before.assign(now);
  }
  dra::PostMessage(Client, message, marked, 0);
  TellDialogs(message);
}

void TConfig::SendNotice(uint32_t message) {
  // Dialogs hear first. The notice is then sent synchronously with its bare number as wParam, with
  // no mark.
  TellDialogs(message);
  dra::SendMessage(Client, message, message, 0);
}

void TConfig::SetRunning(bool running) {
  // A repeated state is ignored, so neither the frame store nor the dialogs hear twice.
  if (running == isRunning) return;
  isRunning = running;
  // A load waiting for its data file's walk fills no frame of the run.
  if (running && FrameBuffer) FrameBuffer->RunStarted();
  if (Dialogs) Dialogs->RunStateChanged();
}

// ---- Settings dialogs ----------------------------------------------------------------------

void TConfig::OptionsDialog(int resourceId) {
  if (!Dialogs) return;
  // A settings dialog reads its record as it opens and writes it on OK over the record in force
  // then: nothing here holds what a change made meanwhile (a controller's) frees or replaces.
  const dra::NothingHeldBeneath nothingHeld;
  try {
    // Only kNotCreated produces the memory box. Exceptions from the dialog become ownerless boxes
    // through the gate rather than leaving the command handler.
    if (Dialogs->Execute(resourceId, this) == TSettingsDialogs::kNotCreated)
      ShowBox(0, "Insufficient memory for dialog box.", "No Memory", dra::MB_OK);
  } catch (const std::exception& e) {
    ShowBox(0, e.what(), "Error", dra::MB_OK);
  }
}

void TConfig::PassFailDialog(int resourceId) {
  if (!Dialogs) return;
  const dra::NothingHeldBeneath nothingHeld;  // as OptionsDialog
  try {
    // Unlike OptionsDialog, the runner's answer is ignored, so a dialog that was not created shows
    // no box.
    Dialogs->Execute(resourceId, this);
  } catch (const std::exception& e) {
    ShowBox(0, e.what(), "Error", dra::MB_OK);
  }
}

// Each handler passes a fixed resource id to the dialog runner. About and the Options items go
// through OptionsDialog, the Pass/Fail items through PassFailDialog.
void TConfig::CmHelpAbout() { OptionsDialog(22000); }
void TConfig::CmOptionsAperture() { OptionsDialog(11000); }
void TConfig::CmOptionsCamera() { OptionsDialog(12000); }
void TConfig::CmOptionsCapture() { OptionsDialog(13000); }
void TConfig::CmOptionsCaptureToolbar() { OptionsDialog(14000); }
void TConfig::CmOptionsComp() { OptionsDialog(15000); }
void TConfig::CmOptionsDisplay() { OptionsDialog(16000); }
void TConfig::CmOptionsDisplayToolbar() { OptionsDialog(17000); }
void TConfig::CmPassFail() { PassFailDialog(19000); }
void TConfig::CmPassFailQuant() { PassFailDialog(19100); }
void TConfig::CmPassFailEllip() { PassFailDialog(19200); }
void TConfig::CmPassFailGauss() { PassFailDialog(19300); }
void TConfig::CmPassFailTophat() { PassFailDialog(19400); }
void TConfig::CmPassFailDiverg() { PassFailDialog(19500); }

bool TConfig::Command(uint32_t id) { return HandleCommand(id); }
