// The capture tool bar.
#include "app/shell/captool.h"

#include <cstring>

#include "app/engine/frames/framebuf.h"
#include "app/engine/hub/config.h"
#include "platform/base/queue.h"
#include "app/engine/settings/notices.h"
#include "app/engine/settings/range.h"
#include "platform/base/services.h"

namespace {

using Type = dra::ui::ToolButton::Type;

// Build adds each item under its id here, and Apply, Enabled, HandlesButton and SetValues switch
// on the same values. A spin control has its own id, which Apply maps to the same field as its
// edit, so an id changed here must change in every one of those places.
enum : int {
  kMethod = 13001, kInterval = 13002, kIntervalSpin = 13019, kBlock = 13004, kBlockSpin = 13022,
  kIntegration = 12093, kIntegrationSpin = 12094, kPostFile = 13005, kGain = 13097, kGainSpin = 13024,
  kBlack = 13021, kBlackSpin = 13025, kExposure = 13020, kExposureSpin = 13012, kTrigger = 13007,
  kTriggerInterval = 13008, kTriggerIntervalSpin = 13026, kVideoTrigger = 13010, kSumming = 13015,
  kSummingFrames = 13016, kSummingSpin = 13028, kAverage = 13013, kAverageFrames = 13014, kAverageSpin = 13027,
  kReference = 13017, kGainCorrect = 13039, kSetReference = 10008, kLogging = 10009, kWriteProtect = 13095,
  kPrint = 10020, kSaveConfig = 13093, kWhatsThis = 13067,
};
// On this notice, Notice releases the Write Protect button without touching any header.
constexpr int kRunStarted = 10401;
// The capture-method value for Post Process. The method combo lists the methods in value order, so
// a method's value is its combo index: SetValues selects by value and Apply stores the selected
// index.
constexpr int kPostProcess = 4;
// Notice treats this the same as CC_NEW_FRAME: the bar refreshes its values from the stored
// record.
constexpr uint32_t kSelectFrame = 0x2400;

}  // namespace

// Integer division: maxPixel 4095 gives "255", "511", "1023", "2047". Apply stores the selected
// index, not the text, as VideoTriggerLevel.
std::vector<std::string> VideoTriggerLevels(int maxPixel) {
  return {std::to_string(maxPixel / 16), std::to_string(maxPixel / 8), std::to_string(maxPixel / 4),
          std::to_string(maxPixel / 2)};
}

// The three records are copied once here; afterwards only Notice refreshes them, so between
// notices the bar works from these copies.
TCaptureToolbar::TCaptureToolbar(TConfig* config, dra::ui::Window& frame) : TToolbarBase(config, frame, 14000) {
  Capture = Config->GetCapture();
  Toolbar = Config->GetCaptureToolbar();
  Misc = Config->GetMisc();
}

void TCaptureToolbar::Build() {
  const DRACameraSpecialStruct special = Config->GetCameraSpecial();
  const CaptureStructRange& r = CaptureRange;
  if (Toolbar.CaptureMethod) {
    std::vector<std::string> methods = {"Continuous", "Single Shot", "Block", "Live Video"};
    // Post Process is offered while no run is going, or when it is already the method in force, so
    // that index 4 always exists whenever SetValues has to select it.
    if (!Config->GetRunning() || Capture.CaptureMethod == kPostProcess) methods.emplace_back("Post Process");
    AddCombo(kMethod, 128, 112, methods);
  }
  if (Toolbar.CaptureInterval) AddIntEdit(kInterval, kIntervalSpin, r.CaptureInterval.MIN, r.CaptureInterval.MAX);
  if (Toolbar.BlockLength) AddIntEdit(kBlock, kBlockSpin, r.BlockLength.MIN, r.BlockLength.MAX);
  // Integration needs both the tool-bar record and the camera's special record to allow it.
  if (Toolbar.Integration && special.Integration)
    AddIntEdit(kIntegration, kIntegrationSpin, r.Integration.MIN, r.Integration.MAX);
  if (Toolbar.PostFileName) AddButton(kPostFile, "File", Type::Command);
  if (Toolbar.CameraGain) AddDblEdit(kGain, kGainSpin, r.CameraGain.MIN, r.CameraGain.MAX, 0.1, 2, true);
  if (Toolbar.CameraBlackLevel) AddIntEdit(kBlack, kBlackSpin, r.CameraBlackLevel.MIN, r.CameraBlackLevel.MAX);
  if (Toolbar.CameraExposure)
    AddDblEdit(kExposure, kExposureSpin, r.CameraExposure.MIN, r.CameraExposure.MAX, 0.1, 2, true);
  if (Toolbar.TriggerType) AddCombo(kTrigger, 128, 112, {"CW", "Video Trigger"});
  if (Toolbar.TriggerInterval)
    AddIntEdit(kTriggerInterval, kTriggerIntervalSpin, r.TriggerInterval.MIN, r.TriggerInterval.MAX);
  // The levels come from the camera's maximum pixel at build time; CC_UPDATE_CAMERA remakes the
  // bar, which rebuilds this list.
  if (Toolbar.VideoTriggerLevel) AddCombo(kVideoTrigger, 64, 96, VideoTriggerLevels(Config->GetMaxPixel()));
  if (Toolbar.Summing) AddButton(kSumming, "Sum", Type::NonExclusive);
  if (Toolbar.SummingFrames) AddIntEdit(kSummingFrames, kSummingSpin, r.SummingFrames.MIN, r.SummingFrames.MAX);
  if (Toolbar.Average) AddButton(kAverage, "Avg", Type::NonExclusive);
  if (Toolbar.AverageFrames) AddIntEdit(kAverageFrames, kAverageSpin, r.AverageFrames.MIN, r.AverageFrames.MAX);
  // Reference subtraction before gain correction, as the users know the bar.
  if (Toolbar.ReferenceSubtract) AddButton(kReference, "R-", Type::NonExclusive);
  if (Toolbar.GainCorrect) AddButton(kGainCorrect, "G=", Type::NonExclusive);
  if (Toolbar.SetReference) AddButton(kSetReference, "Ref", Type::Command);
  if (Toolbar.Logging) AddButton(kLogging, "Log", Type::Command);
  if (Toolbar.WriteProtect) AddButton(kWriteProtect, "WP", Type::NonExclusive);
  if (Toolbar.Print) AddButton(kPrint, "Print", Type::Command);
  // The Save button follows the misc record, not the tool-bar record; Notice remakes the bar when
  // that flag changes.
  if (Misc.SaveConfig) AddButton(kSaveConfig, "Save", Type::Command);
  // What's This? is added whatever the records say, and it is the one item HeldDuringRun leaves
  // usable.
  InsertButton(kWhatsThis, "?", Type::Command);
  SetHint(kWhatsThis, ToolbarHint(kWhatsThis));
}

void TCaptureToolbar::SetValues() {
  // While FDropDown is set, nothing is written. Every item is written on each call, so the next
  // call after that brings the whole bar up to date.
  if (FDropDown) return;
  SelectIndex(kMethod, Capture.CaptureMethod);
  // An item that Build left out has no edit, so each write is skipped for fields the bar does not
  // show.
  if (auto* e = IntEdit(kInterval)) e->SetValue(Capture.CaptureInterval);
  if (auto* e = IntEdit(kBlock)) e->SetValue(Capture.BlockLength);
  if (auto* e = IntEdit(kIntegration)) e->SetValue(Capture.Integration);
  if (auto* e = DblEdit(kGain)) e->SetValue(Capture.CameraGain);
  if (auto* e = IntEdit(kBlack)) e->SetValue(Capture.CameraBlackLevel);
  if (auto* e = DblEdit(kExposure)) e->SetValue(Capture.CameraExposure);
  if (auto* e = IntEdit(kTriggerInterval)) e->SetValue(Capture.TriggerInterval);
  if (auto* e = IntEdit(kSummingFrames)) e->SetValue(Capture.SummingFrames);
  if (auto* e = IntEdit(kAverageFrames)) e->SetValue(Capture.AverageFrames);
  SelectIndex(kTrigger, Capture.TriggerType);
  SelectIndex(kVideoTrigger, Capture.VideoTriggerLevel);
  SetButton(kSumming, Capture.Summing);
  SetButton(kAverage, Capture.Average);
  SetButton(kGainCorrect, Capture.GainCorrect);
  SetButton(kReference, Capture.ReferenceSubtract);
  // Write Protect shows the current frame's header, not the capture record. It is up when the
  // frame is not valid or has no header.
  if (Button(kWriteProtect)) {
    const int n = Config->GetCurrentFrame();
    const DRAHeader* h = Config->ValidFrame(n) ? Config->GetInfo(n) : nullptr;
    SetButton(kWriteProtect, h && h->WriteProtect);
  }
}

// Set Reference, Logging, Print and What's This? return false here; the buttons listed are the
// ones Apply acts on.
bool TCaptureToolbar::HandlesButton(int id) const {
  switch (id) {
    case kAverage: case kGainCorrect: case kReference: case kSumming: case kSaveConfig: case kWriteProtect:
    case kPostFile:
      return true;
    default:
      return false;
  }
}

// Apply edits a copy of Capture, and each case touches only the field belonging to its id. changed
// records whether any value differed, and only then is the whole copy sent at the end. The member
// Capture is not updated here; Notice reloads it on CC_UPDATE_CAPTURE.
void TCaptureToolbar::Apply(int id) {
  DRACaptureStruct c = Capture;
  bool changed = false;
  auto setBool = [&](bool& field, bool v) {
    if (field != v) {
      field = v;
      changed = true;
    }
  };
  // Returns -1 for a combo the bar lacks, and the cases below apply only a non-negative index.
  auto combo = [&](int cid) { return Combo(cid) ? Combo(cid)->GetSelIndex() : -1; };
  // A button the bar does not have counts as up.
  auto down = [&](int bid) { return Button(bid) && Button(bid)->IsDown(); };
  switch (id) {
    case kIntegration: case kIntegrationSpin:
      // The edit and its spin both read the edit's value, so typing and spinning end in the same
      // field.
      if (auto* e = IntEdit(kIntegration)) c.Integration = ChangedField(c.Integration, e->GetValue(), changed);
      break;
    case kMethod:
      if (combo(kMethod) >= 0) c.CaptureMethod = ChangedField(c.CaptureMethod, combo(kMethod), changed);
      break;
    case kInterval: case kIntervalSpin:
      if (auto* e = IntEdit(kInterval)) c.CaptureInterval = ChangedField(c.CaptureInterval, e->GetValue(), changed);
      break;
    case kBlock: case kBlockSpin:
      if (auto* e = IntEdit(kBlock)) c.BlockLength = ChangedField(c.BlockLength, e->GetValue(), changed);
      break;
    case kTrigger:
      if (combo(kTrigger) >= 0) c.TriggerType = ChangedField(c.TriggerType, combo(kTrigger), changed);
      break;
    case kTriggerInterval: case kTriggerIntervalSpin:
      if (auto* e = IntEdit(kTriggerInterval)) c.TriggerInterval = ChangedField(c.TriggerInterval, e->GetValue(), changed);
      break;
    case kVideoTrigger:
      if (combo(kVideoTrigger) >= 0) c.VideoTriggerLevel = ChangedField(c.VideoTriggerLevel, combo(kVideoTrigger), changed);
      break;
    case kAverage: setBool(c.Average, down(kAverage)); break;
    case kAverageFrames: case kAverageSpin:
      if (auto* e = IntEdit(kAverageFrames)) c.AverageFrames = ChangedField(c.AverageFrames, e->GetValue(), changed);
      break;
    case kSumming: setBool(c.Summing, down(kSumming)); break;
    case kSummingFrames: case kSummingSpin:
      if (auto* e = IntEdit(kSummingFrames)) c.SummingFrames = ChangedField(c.SummingFrames, e->GetValue(), changed);
      break;
    case kReference:
      // With Reference Source 2, the button is forced up before setBool runs, so ReferenceSubtract
      // ends up false (or stays false) and a warning box explains why.
      if (down(kReference) && Config->GetDisplay().ReferenceSource == 2) {
        Config->ShowBox(0, "Reference Subtract is not allowed when Reference Source is set to Auto Gauss.",
                        "Not Allowed", dra::MB_ICONWARNING | dra::MB_OK);
        SetButton(kReference, false);
      }
      setBool(c.ReferenceSubtract, down(kReference));
      break;
    case kExposure: case kExposureSpin:
      if (auto* e = DblEdit(kExposure)) c.CameraExposure = ChangedField(c.CameraExposure, e->GetValue(), changed);
      break;
    case kBlack: case kBlackSpin:
      if (auto* e = IntEdit(kBlack)) c.CameraBlackLevel = ChangedField(c.CameraBlackLevel, e->GetValue(), changed);
      break;
    case kGain: case kGainSpin:
      if (auto* e = DblEdit(kGain)) c.CameraGain = ChangedField(c.CameraGain, e->GetValue(), changed);
      break;
    case kGainCorrect: setBool(c.GainCorrect, down(kGainCorrect)); break;
    case kSaveConfig: {
      if (RefusedDuringRun(id)) break;
      // The file name comes from a freshly read misc record, not from the copy in Misc.
      const DRAMiscStruct misc = Config->GetMisc();
      Config->SaveConfig(misc.ConfigFileName);
      break;
    }
    case kWriteProtect: {
      // Write protection changes the current frame's header directly and leaves changed false, so
      // no capture record is sent.
      if (!Config->GetRunning() && !RefusedDuringRun(id)) {
        const int n = Config->GetCurrentFrame();
        if (Config->ValidFrame(n)) {
          if (DRAHeader* h = Config->GetInfo(n)) h->WriteProtect = down(kWriteProtect);
        }
      }
      SetValues();  // the header's state again: while running the button springs back
      break;
    }
    case kPostFile:
      if (!RefusedDuringRun(id)) EvPostFile();
      break;
    default: break;
  }
  // If RefusedDuringRun(id) is true at this point, the edited copy is dropped and the
  // configuration keeps its record.
  if (changed && !RefusedDuringRun(id)) Config->SetCapture(c);
}

// Does nothing while a run is going with Post Process as the method. Otherwise the dialog opens on
// the folder and file name of the current PostFileName.
void TCaptureToolbar::EvPostFile() {
  if (Capture.CaptureMethod == kPostProcess && Config->GetRunning()) return;
  dra::FileDialogRequest req;
  req.owner = GetHandle();
  req.title = "Select Post Process File Name";
  req.filter = "DRA-USB Data|*.usb-data|All Files (*.*)|*.*|";
  req.flags = 0x1006;
  const std::string path = Capture.PostFileName;
  // Both separators count. For example, "C:\data\run.usb-data" opens in "C:\data" with
  // "run.usb-data" as the name; a path with no separator opens with no folder and the whole path
  // as the name.
  const size_t slash = path.find_last_of("/\\");
  req.initialFolder = slash == std::string::npos ? std::string() : path.substr(0, slash);
  req.fileName = slash == std::string::npos ? path : path.substr(slash + 1);
  const dra::FileDialogResult res = dra::FileDialog(req);
  if (res.ok) {
    DRACaptureStruct c = Capture;
    // snprintf truncates a longer path to the field's size and always ends it with a terminating
    // zero.
    std::snprintf(c.PostFileName, sizeof c.PostFileName, "%s", res.path.c_str());
    Config->SetCapture(c);
    return;
  }
  // A cancelled dialog has no error, so it closes without a box.
  if (res.error != 0) {
    char text[64];
    if (res.error == 0x3002)
      std::snprintf(text, sizeof text, "Bad File Name");
    else
      std::snprintf(text, sizeof text, "TFileOpenDialog returned Error #%lx", static_cast<unsigned long>(res.error));
    Config->ShowBox(0, text, "WARNING", dra::MB_ICONERROR | dra::MB_OK);
  }
}

bool TCaptureToolbar::Enabled(int id) {
  const int n = Config->GetCurrentFrame();
  switch (id) {
    case kSetReference: {
      // Disabled while running, with Reference Source 2, or without a valid current frame.
      // Otherwise it is enabled only when the frame's capture size equals the size of its header's
      // zoom index.
      if (Config->GetRunning() || Config->GetCapture().ReferenceSource == 2 || !Config->ValidFrame(n)) return false;
      const DRAHeader* h = Config->GetInfo(n);
      if (!h) return false;
      const DRAPoint zoom = Config->GetCaptureSize(h->Capture.ZoomIndex);
      return h->Capture.CaptureSize.x == zoom.x && h->Capture.CaptureSize.y == zoom.y;
    }
    case kPrint: return !Config->GetRunning() && Config->ValidFrame(n);
    case kBlack: case kBlackSpin: return Config->BlackLevelSupported();  // greyed at the 0 in force
    default: return true;
  }
}

bool TCaptureToolbar::HeldDuringRun(int id) const {
  // Context help stays: it changes nothing.
  return id != kWhatsThis;
}

void TCaptureToolbar::Notice(uint32_t message, int64_t) {
  switch (message) {
    case CC_NEW_FRAME:
    case kSelectFrame:
      SetValues();
      break;
    // A camera change rebuilds the whole bar, because the Integration item and the trigger levels
    // depend on the camera.
    case CC_UPDATE_CAMERA:
      Remake();
      break;
    case CC_UPDATE_CAPTURE:
      Capture = Config->GetCapture();
      SetValues();
      break;
    case CC_UPDATE_CAPTURE_TOOLBAR: {
      const DRACaptureToolbarStruct t = Config->GetCaptureToolbar();
      // The records are compared byte by byte, so an update that changes nothing does not rebuild
      // the bar.
      if (std::memcmp(&t, &Toolbar, sizeof t) != 0) {
        Toolbar = t;
        Remake();
      }
      break;
    }
    case CC_UPDATE_MISC: {
      const DRAMiscStruct m = Config->GetMisc();
      // Among the misc fields, only the Save button's flag changes the bar's layout; the rest is
      // just stored.
      const bool remake = m.SaveConfig != Misc.SaveConfig;
      Misc = m;
      if (remake) Remake();
      break;
    }
    case kRunStarted:
      // Only the button is released; no frame's header is changed.
      SetButton(kWriteProtect, false);
      break;
    default:
      break;
  }
}

void TCaptureToolbar::LeftDoubleClick(uint64_t keys) {
  // Ignored while the configuration is locked out, while HoldingRun is true, or with Shift held;
  // Ctrl selects the other command.
  if (Config->GetMisc().ConfigLockOut != 0 || Config->HoldingRun() || (keys & dra::ui::MK_SHIFT)) return;
  dra::PostMessage(Config->GetClient(), dra::WM_COMMAND, (keys & dra::ui::MK_CONTROL) ? 10102 : 10104, 0);
}

void TCaptureToolbar::RightDoubleClick(uint64_t keys) {
  // Either Shift or Ctrl cancels the right double click.
  if (Config->GetMisc().ConfigLockOut != 0 || Config->HoldingRun() || (keys & (dra::ui::MK_SHIFT | dra::ui::MK_CONTROL))) return;
  dra::PostMessage(Config->GetClient(), dra::WM_COMMAND, 10103, 0);
}
