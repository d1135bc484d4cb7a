#include "app/dialogs/camerdlg.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/dialogs/controls/edits.h"
#include "app/dialogs/controls/spin.h"
#include "app/engine/acquire/usbcamera.h"
#include "app/engine/frames/datacheck.h"
#include "app/engine/hub/config.h"
#include "app/engine/settings/notices.h"
#include "app/engine/settings/range.h"
#include "app/engine/settings/units.h"
#include "platform/base/services.h"
#include "platform/devices/camlib.h"

namespace cam = dra::devices::cam;

namespace {
constexpr int kCamera = 12001, kFormat = 12046, kX = 12079, kY = 12078, kW = 12075, kH = 12072, kResolution = 12066,
              kRates[4] = {12017, 12018, 12019, 12020}, kFrames = 12080, kSize = 12081, kBits = 12047,
              kInput = 12002, kExposure = 12021, kStrobe = 12023, kStrobeDelay = 12025, kHScale = 12003,
              kVScale = 12005, kUnits = 12007, kGamma = 12008, kLens = 12049;
constexpr double kRateFactors[4] = {1.0, 0.5, 0.25, 0.125};
const char* const kResolutions[5] = {"x1", "x2 sample", "x2 binning", "x4 sample", "x4 binning"};

// The resolution list's position for a subsampling (-1: none of the list's).
int ResolutionOf(const LUCAM_FRAME_FORMAT& f) {
  switch (f.subSampleX) {
    case 1: return 0;
    case 2: return f.flagsX == 1 ? 2 : 1;
    case 4: return f.flagsX == 1 ? 4 : 3;
    default: return -1;
  }
}

// The factor and kind of the resolution list's position r (x1 for none), the same both ways.
void SetFactorOf(int r, LUCAM_FRAME_FORMAT& f) {
  static const uint16_t kSub[5][2] = {{1, 0}, {2, 0}, {2, 1}, {4, 0}, {4, 1}};
  r = std::clamp(r, 0, 4);
  f.subSampleX = f.subSampleY = kSub[r][0];
  f.flagsX = f.flagsY = kSub[r][1];
}

void CopyText(char* to, size_t size, const std::string& s) {
  std::memset(to, 0, size);
  std::snprintf(to, size, "%s", s.c_str());
}

bool SameFormat(const cam::FrameFormat& a, const cam::FrameFormat& b) {
  return a.xOffset == b.xOffset && a.yOffset == b.yOffset && a.width == b.width && a.height == b.height &&
         a.pixelFormat == b.pixelFormat && a.subSampleX == b.subSampleX && a.flagsX == b.flagsX &&
         a.subSampleY == b.subSampleY && a.flagsY == b.flagsY;
}
// The formats whose rates a dialog keeps (the region edits ask at every move).
constexpr size_t kAskedRatesKept = 16;
}  // namespace

struct CameraDialog::AskedRate {
  int camera = 0;
  cam::FrameFormat format{};  // as asked
  double rate = 0;
};

struct CameraDialog::Entry {
  std::string name;
  bool offline = true, inUse = false, usb11 = false, simulated = false;
  uint32_t busIndex = 0, model = 0, serial = 0;
  DRACameraStruct camera{};
  DRACameraSpecialStruct special{};
  std::vector<LUCAM_FRAME_FORMAT> formats;  // 0: the custom region
  std::vector<int> pixelFormats;
};

int64_t CameraDialog::MemoryLimit(uint64_t physicalBytes) {
  return static_cast<int64_t>(std::min<uint64_t>(physicalBytes, 0x7FFFFFFFu));
}

int64_t CameraDialog::FramesForSize(int64_t kilobytes, int64_t bytesPerFrame) {
  return bytesPerFrame > 0 ? kilobytes * 1024 / bytesPerFrame : 0;
}

int64_t CameraDialog::SizeForFrames(int64_t frames, int64_t bytesPerFrame) {
  return (frames * bytesPerFrame + 1023) / 1024;
}

void CameraDialog::SettleRegion(int which, int& offset, int& size, int max) {
  if (which == 1) {
    size = std::max(size, 0) / 8 * 8;
    if (offset + size > max) offset = std::max(0, max - size);
  } else {
    offset = (std::max(offset, 0) + 4) / 8 * 8;
    if (offset + size > max) size = std::max(0, max - offset);
  }
}

std::string CameraDialog::FormatText(const LUCAM_FRAME_FORMAT& f) {
  char text[64];
  if (f.subSampleX == 1)
    std::snprintf(text, sizeof text, "%u x %u", f.width, f.height);
  else
    std::snprintf(text, sizeof text, "%u x %u (%ux%u %s)", f.width, f.height, unsigned{f.subSampleX},
                  unsigned{f.subSampleY}, f.flagsX == 1 ? "binning" : "sample");
  return text;
}

CameraDialog::CameraDialog(dra::ui::Window* parent, TConfig* config, int resId)
    : CameraDialog(parent, config, config ? config->GetUnits() : nullptr, resId) {}

CameraDialog::CameraDialog(dra::ui::Window* parent, TConfig* config, TUnits* units, int resId)
    : TTDialog(parent, config, resId), Units(units) {
  Memory = MemoryLimit(PhysicalMemoryBytes());
  FrameBytes = int64_t{config->GetMemPerFrame()} + 2048;
  Camera = config->GetCamera();
  CameraSpecial = config->GetCameraSpecial();

  // The camera list.
  if (auto* usb = dynamic_cast<TUSBCamera*>(config->GetVxD())) {
    for (uint32_t i = 0; i <= usb->CameraListSize() && i <= TUSBCamera::kMaxCameras; ++i) {
      const USBCameraStruct& u = usb->Entry(static_cast<int>(i));
      const USBCameraInfoStruct& info = u.CameraInfo;
      Entry e;
      e.name = std::string(info.Camera.CAMFile, strnlen(info.Camera.CAMFile, sizeof info.Camera.CAMFile));
      if (i == 0 && e.name.empty()) e.name = "Offline";
      e.offline = u.Offline || i == 0;
      e.busIndex = info.BusIndex;
      e.model = info.ModelNumber;
      e.serial = info.SerialNumber;
      e.simulated = i > 0 && info.ModelNumber != dra::devices::cam::kModelGenICam;
      e.camera = info.Camera;
      e.special = info.CameraSpecial;
      e.formats.assign(info.FormatList, info.FormatList + std::min<uint32_t>(info.NumFormatList, 20));
      e.pixelFormats.assign(info.PixelFormatList, info.PixelFormatList + std::min<uint32_t>(info.NumPixelFormatList, 4));
      Entries.push_back(std::move(e));
    }
  }
  if (Entries.empty()) {
    Entry e;
    e.name = "Offline";
    e.camera = Camera;
    e.special = CameraSpecial;
    e.formats = {Camera.Format};
    e.pixelFormats = {std::abs(Camera.PixelBits)};
    Entries.push_back(std::move(e));
  }

  FollowNotices({CC_UPDATE_CAMERA});
  FollowRunState();
  Build([this] {
    const CameraStructRange& R = CameraRange;
    AddCombo(kCamera, Xfer.camera);
    AddCombo(kFormat, Xfer.format);
    AddIntEdit(kX, 12069, 8, 0, 1600, Xfer.xOffset);
    AddIntEdit(kY, 12070, 8, 0, 1200, Xfer.yOffset);
    AddIntEdit(kW, 12068, 8, 0, 1600, Xfer.width);
    AddIntEdit(kH, 12067, 8, 0, 1200, Xfer.height);
    AddCombo(kResolution, Xfer.resolution);
    for (int i = 0; i < 4; ++i) AddRadio(kRates[i], Xfer.rate[i]);
    AddIntEdit(kFrames, 21405, 1, 1, std::max<int>(1, R.NumberFrames.MAX), Xfer.numberFrames);
    AddIntEdit(kSize, 12083, 1, 1, std::max<int>(1, R.FrameBufferSize.MAX), Xfer.size);
    AddCombo(kBits, Xfer.pixelBits);
    AddCheck(kInput, Xfer.inputTrigger);
    AddLabel(12015);
    AddDblEdit(kExposure, 12022, 1.0, R.ExposureDelay.MIN, R.ExposureDelay.MAX, Xfer.exposureDelay);
    AddCheck(kStrobe, Xfer.strobe);
    AddLabel(12024);
    AddDblEdit(kStrobeDelay, 12026, 1.0, R.StrobeDelay.MIN, R.StrobeDelay.MAX, Xfer.strobeDelay);
    AddDblEdit(kHScale, 12004, 1.0, R.PixelHScale.MIN, R.PixelHScale.MAX, Xfer.hScale);
    AddDblEdit(kVScale, 12006, 1.0, R.PixelVScale.MIN, R.PixelVScale.MAX, Xfer.vScale);
    AddCombo(kUnits, Xfer.pixelUnits);
    AddDblEdit(kGamma, 12009, 0.1, R.Gamma.MIN, R.Gamma.MAX, Xfer.gamma);
    AddCheck(kLens, Xfer.lens);
  });
}

CameraDialog::~CameraDialog() = default;

const CameraDialog::Entry& CameraDialog::Current() const {
  return Entries[static_cast<size_t>(std::clamp(Selection, 0, static_cast<int>(Entries.size()) - 1))];
}

int CameraDialog::EditValue(int id) { return std::atoi(ItemText(id).c_str()); }

void CameraDialog::SetEditValue(int id, int64_t v) { SetItemText(id, std::to_string(v).c_str()); }

void CameraDialog::SetIntLimits(int id, int min, int max) {
  // The edit carries the limits on to its spin.
  if (auto* e = dynamic_cast<TIntEdit*>(Item(id))) {
    e->SetMin(min);
    e->SetMax(max);
  }
}

void CameraDialog::SetupWindow() {
  InSetup = true;
  TTDialog::SetupWindow();  // ShowInForce, the transfer, Settle
  SelectCamera(true);
  InSetup = false;
  SettleBufferAndTakeShown(true, true);
}

void CameraDialog::ShowInForce() {
  // The dialog's own (the rate measured for the format shown, the buffer edit that leads) stay
  // with the fields they belong to while those are kept.
  const double rate = Camera.MaxFrameRate;
  const bool framesLead = Camera.FramesNotSize;
  Camera = Config->GetCamera();
  CameraSpecial = Config->GetCameraSpecial();
  if (KeepGeometry) Camera.MaxFrameRate = rate;
  if (KeepBuffer) Camera.FramesNotSize = framesLead;
  if (!KeepGeometry) ShowGeometry();
  for (int i = 0; i < 4; ++i) ShowField(Xfer.rate[i], Camera.FrameRate == kRateFactors[i]);
  if (!KeepBuffer) {
    ShowField(Xfer.numberFrames, Camera.NumberFrames);
    ShowField(Xfer.size, Camera.FrameBufferSize);
  }
  ShowField(Xfer.inputTrigger, Camera.InputTrigger);
  ShowField(Xfer.exposureDelay, Camera.ExposureDelay);
  ShowField(Xfer.strobe, Camera.StrobeOutput);
  ShowField(Xfer.strobeDelay, Camera.StrobeDelay);
  ShowField(Xfer.hScale, Camera.PixelHScale);
  ShowField(Xfer.vScale, Camera.PixelVScale);
  std::vector<std::string> units;
  if (Units)
    for (int i = 0; i < Units->GetNumPixelUnits(); ++i) units.push_back(Units->GetPixelUnits(i));
  ShowField(Xfer.pixelUnits, units, Camera.PixelUnits);
  ShowField(Xfer.gamma, Camera.Gamma);
  ShowField(Xfer.lens, Camera.Lens);
}

void CameraDialog::ShowGeometry() {
  auto* usb = dynamic_cast<TUSBCamera*>(Config->GetVxD());
  Xfer.camera.list.Clear();
  int select = 0;
  // Unless only simulated cameras can be listed, the list says which ones are.
  const bool markSimulated = dra::devices::cam::CurrentSource() != dra::devices::cam::Source::kSimulated;
  for (size_t i = 0; i < Entries.size(); ++i) {
    Entry& e = Entries[i];
    std::string text = e.name;
    if (i > 0 && usb) {
      e.inUse = usb->GetInUse(static_cast<int>(e.serial));
      e.usb11 = !e.inUse && usb->GetUSB11(static_cast<int>(i));
      if (e.inUse)
        text = "(" + e.name + ")";
      else if (e.usb11)
        text = "<" + e.name + ">";
      if (Camera.CAMFile[0] && !e.inUse && !e.usb11 && static_cast<int>(i) == usb->FDevice) select = static_cast<int>(i);
      if (e.simulated && markSimulated) text += " (simulated)";
    }
    Xfer.camera.list.AddString(text);
  }
  Xfer.camera.list.Select(select);
  Xfer.camera.shown = select;
  Selection = select;
  WasOffline = select == 0;
  SetupModel = static_cast<int>(Current().model);
  SetupHScale = Current().camera.PixelHScale;
  SetupVScale = Current().camera.PixelVScale;

  ShowField(Xfer.xOffset, static_cast<int>(Camera.Format.xOffset));
  ShowField(Xfer.yOffset, static_cast<int>(Camera.Format.yOffset));
  ShowField(Xfer.width, static_cast<int>(Camera.Format.width));
  ShowField(Xfer.height, static_cast<int>(Camera.Format.height));
  std::vector<std::string> resolutions(std::begin(kResolutions), std::end(kResolutions));
  ShowField(Xfer.resolution, resolutions, ResolutionOf(Camera.Format));
}

void CameraDialog::Settle() {
  EvSelectInputTrigger();
  EvSelectStrobeOutput();
  DisableRunning(Config->GetRunning());
}

void CameraDialog::SettleBufferAndTakeShown(bool geometry, bool buffer) {
  if (buffer) {
    if (Camera.FramesNotSize)
      UpdateNumberFrames();
    else
      UpdateBufferSize();
  }
  // The camera, format, region, depth and buffer as the dialog shows them now (the lists are
  // built for the camera selected, the region from the format, the buffer edit that does not
  // lead settled on the other): OK sees what the user changed from here.
  TransferData(dra::ui::TransferDirection::Get);
  if (geometry) {
    for (XferList* x : {&Xfer.camera, &Xfer.format, &Xfer.resolution, &Xfer.pixelBits}) TakeAsShown(*x);
    for (XferInt* x : {&Xfer.xOffset, &Xfer.yOffset, &Xfer.width, &Xfer.height}) TakeAsShown(*x);
  }
  if (buffer)
    for (XferInt* x : {&Xfer.numberFrames, &Xfer.size}) TakeAsShown(*x);
}

bool CameraDialog::GeometryChanged() const {
  return Changed(Xfer.camera) || Changed(Xfer.format) || Changed(Xfer.resolution) || Changed(Xfer.pixelBits) ||
         Changed(Xfer.xOffset) || Changed(Xfer.yOffset) || Changed(Xfer.width) || Changed(Xfer.height);
}

bool CameraDialog::BufferChanged() const { return Changed(Xfer.numberFrames) || Changed(Xfer.size); }

bool CameraDialog::RunForbiddenChanged() const {
  bool rate = false;
  for (const XferCheck& r : Xfer.rate) rate = rate || Changed(r);
  return GeometryChanged() || BufferChanged() || rate || Changed(Xfer.inputTrigger) || Changed(Xfer.strobe);
}

void CameraDialog::FollowInForce() { Follow(false); }

void CameraDialog::Follow(bool setBack) {
  TransferData(dra::ui::TransferDirection::Get);
  if (setBack) {
    // What a run forbids goes back to what is in force, as if the person had not touched it.
    for (XferList* x : {&Xfer.camera, &Xfer.format, &Xfer.resolution, &Xfer.pixelBits}) TakeAsShown(*x);
    for (XferInt* x : {&Xfer.xOffset, &Xfer.yOffset, &Xfer.width, &Xfer.height, &Xfer.numberFrames, &Xfer.size})
      TakeAsShown(*x);
    for (XferCheck* x : {&Xfer.rate[0], &Xfer.rate[1], &Xfer.rate[2], &Xfer.rate[3], &Xfer.inputTrigger, &Xfer.strobe})
      TakeAsShown(*x);
  }
  // The camera, its format, region and depth depend on each other: the person's choice of any of
  // them keeps all four as shown; none chosen, they follow the camera record as at opening. The
  // buffer pair likewise.
  KeepGeometry = GeometryChanged();
  KeepBuffer = BufferChanged();
  InSetup = true;
  FollowFields([this] { ShowInForce(); });
  if (!KeepGeometry) SelectCamera(true);
  Settle();
  InSetup = false;
  SettleBufferAndTakeShown(!KeepGeometry, !KeepBuffer);
  KeepGeometry = KeepBuffer = false;
}

void CameraDialog::FollowRun(bool running) {
  if (running) {
    DisableRunning(true);
    return;
  }
  // As the dialog opens with no run on: the region as its format allows, the rates as the camera
  // offers them for the format shown (asked again).
  EnableItems({kCamera, kFormat, kRates[0], 12082, kSize, 12083, kFrames, 21405, kBits, kInput, kStrobe}, true);
  EnableItems({kX, 12069, kY, 12070, kW, 12068, kH, 12067}, Selected(kFormat) == 0);
  UpdateFrameRates();
}

void CameraDialog::Notify(int id, uint16_t code) {
  if (code == dra::ui::CBN_SELCHANGE) {
    if (id == kCamera) SelectCamera(false);
    if (id == kFormat) EvSelectFrameFormat();
    if (id == kBits) UpdateFrameRates();
  } else if (code == dra::ui::BN_CLICKED) {
    if (id == kInput) EvSelectInputTrigger();
    if (id == kStrobe) EvSelectStrobeOutput();
  } else if (code == dra::ui::EN_KILLFOCUS) {
    if (id == kX || id == kY || id == kW || id == kH) UpdateROI(id);
    // The size settles on what its frames take.
    if (id == kSize && !InSetup && !InBuffer) PutBufferValue(kSize, SizeForFrames(EditValue(kFrames), FrameBytes));
  } else if (code == dra::ui::EN_CHANGE) {
    if (id == kSize) UpdateBufferSize();
    if (id == kFrames) UpdateNumberFrames();
  }
}

void CameraDialog::SelectCamera(bool initial) {
  InCamera = true;
  const int s = Selected(kCamera);
  if (s >= 0 && s < static_cast<int>(Entries.size()) && Entries[s].inUse) {
    dra::MessageBox(0, "The selected camera is In Use by some other Halvick application.", "Camera In Use",
                    dra::MB_OK | dra::MB_ICONWARNING);
    SelectItem(kCamera, Selection);
  } else if (s >= 0 && s < static_cast<int>(Entries.size()) && Entries[s].usb11) {
    dra::MessageBox(0,
                    "The selected camera is connected to a USB 1.1 port.\nPlease connect the camera to a USB 2.0 port "
                    "and restart the Camera dialog.",
                    "Camera Bad Port", dra::MB_OK | dra::MB_ICONWARNING);
    SelectItem(kCamera, Selection);
  } else if (s >= 0) {
    Selection = s;
  }
  const Entry& c = Current();
  const int w = c.special.HorizontalSize, h = c.special.VerticalSize;
  SetIntLimits(kX, 0, w);
  SetIntLimits(kW, 0, w);
  SetIntLimits(kY, 0, h);
  SetIntLimits(kH, 0, h);
  FrameBytes = BytesPerFrame(w, h);
  const int64_t maxSize = std::max<int64_t>(Memory / 1024, 1);
  SetIntLimits(kSize, static_cast<int>(std::min(SizeForFrames(1, FrameBytes), maxSize)),
               static_cast<int>(maxSize));
  if (auto* spin = dynamic_cast<TIntSpin*>(Item(12083))) spin->SetDelta(static_cast<int>(SizeForFrames(1, FrameBytes)));
  SetIntLimits(kFrames, 1, static_cast<int>(std::max<int64_t>(Memory / FrameBytes, 1)));
  if (Camera.FramesNotSize)
    UpdateNumberFrames();
  else
    UpdateBufferSize();

  const int n = static_cast<int>(c.formats.size());
  int f = initial ? Camera.FrameFormat : Selected(kFormat);
  f = std::clamp(f, 0, std::max(n - 1, 0));
  if (WasOffline && Selection > 0) {
    f = n > 1 ? 1 : 0;
    WasOffline = false;
  }
  std::vector<std::string> formats = {"Custom ROI"};
  for (int k = 1; k < n; ++k) formats.push_back(FormatText(c.formats[k]));
  SetListItems(kFormat, formats, f);

  std::vector<std::string> bits;
  int p = std::clamp(Selected(kBits), 0, std::max(static_cast<int>(c.pixelFormats.size()) - 1, 0));
  for (size_t k = 0; k < c.pixelFormats.size(); ++k) {
    bits.push_back(std::to_string(c.pixelFormats[k]));
    if (c.pixelFormats[k] == std::abs(Camera.PixelBits)) p = static_cast<int>(k);
  }
  SetListItems(kBits, bits, p);

  if (!initial) {
    const bool same = static_cast<int>(c.model) == SetupModel;
    SetItemValue(kHScale, same ? SetupHScale : c.camera.PixelHScale);
    SetItemValue(kVScale, same ? SetupVScale : c.camera.PixelVScale);
  }
  DisableRunning(Config->GetRunning());
  InCamera = false;
  EvSelectFrameFormat();
}

void CameraDialog::EvSelectFrameFormat() {
  InFormat = true;
  const Entry& c = Current();
  const int f = Selected(kFormat);
  // Opening on the custom region keeps the stored region.
  if (f >= 0 && f < static_cast<int>(c.formats.size()) && !(f == 0 && InSetup)) {
    const LUCAM_FRAME_FORMAT& fmt = c.formats[f];
    SetEditValue(kX, fmt.xOffset);
    SetEditValue(kY, fmt.yOffset);
    SetEditValue(kW, fmt.width);
    SetEditValue(kH, fmt.height);
    const int r = ResolutionOf(fmt);
    if (r >= 0) SelectItem(kResolution, r);
  }
  EnableItems({kX, 12069, kY, 12070, kW, 12068, kH, 12067}, f == 0 && !Config->GetRunning());
  EnableItem(kResolution, false);
  InFormat = false;
  UpdateFrameRates();
}

void CameraDialog::UpdateROI(int id) {
  if (InSetup || InCamera || InFormat || InROI) return;
  InROI = true;
  int x = EditValue(kX), y = EditValue(kY), w = EditValue(kW), h = EditValue(kH);
  auto* we = dynamic_cast<TIntEdit*>(Item(kW));
  auto* he = dynamic_cast<TIntEdit*>(Item(kH));
  const int maxW = we ? we->GetMax() : w, maxH = he ? he->GetMax() : h;
  if (id == kH) SettleRegion(1, y, h, maxH);
  if (id == kW) SettleRegion(1, x, w, maxW);
  if (id == kY) SettleRegion(0, y, h, maxH);
  if (id == kX) SettleRegion(0, x, w, maxW);
  SetEditValue(kX, x);
  SetEditValue(kY, y);
  SetEditValue(kW, w);
  SetEditValue(kH, h);
  InROI = false;
  UpdateFrameRates();
}

void CameraDialog::UpdateFrameRates() {
  int count = 0;
  double rate = Camera.MaxFrameRate;
  double rates[4] = {};
  auto* usb = dynamic_cast<TUSBCamera*>(Config->GetVxD());
  const Entry& c = Current();
  const bool running = Config->GetRunning();
  if (Selection > 0 && !c.offline && usb) {
    LUCAM_FRAME_FORMAT factor{};
    SetFactorOf(Selected(kResolution), factor);
    cam::FrameFormat fmt{};
    fmt.xOffset = static_cast<uint32_t>(EditValue(kX));
    fmt.yOffset = static_cast<uint32_t>(EditValue(kY));
    fmt.subSampleX = factor.subSampleX;
    fmt.subSampleY = factor.subSampleY;
    fmt.flagsX = factor.flagsX;
    fmt.flagsY = factor.flagsY;
    fmt.width = static_cast<uint32_t>(EditValue(kW)) * fmt.subSampleX;
    fmt.height = static_cast<uint32_t>(EditValue(kH)) * fmt.subSampleY;
    fmt.pixelFormat = static_cast<uint32_t>(std::max(Selected(kBits), 0));
    const auto asked = std::find_if(Asked.rbegin(), Asked.rend(), [&](const AskedRate& a) {
      return a.camera == Selection && SameFormat(a.format, fmt);
    });
    if (running) {
      // The camera is the run's: the rates it gave for this format, else the rate in force.
      if (asked != Asked.rend()) rate = asked->rate;
      if (rate > 0) count = 4;
    } else {
      bool own = true;
      cam::CameraHandle h = cam::CameraOpen(c.busIndex);
      if (!h && Selection == usb->FDevice) {
        h = usb->Handle();  // the camera object's own, left open
        own = false;
      }
      if (h) {
        // The camera goes back to its own format afterwards: probing changes nothing.
        cam::FrameFormat before{};
        float beforeRate = 0;
        const bool restore = cam::GetFormat(h, &before, &beforeRate);
        cam::FrameFormat got = fmt;
        if (!usb->CheckError(cam::SetFormat(h, &got, 10000.0f), "LucamSetFormat")) {
          float highest = 0;
          if (!usb->CheckError(cam::GetFormat(h, &got, &highest), "LucamGetFormat")) {
            rate = highest;
            count = 4;
            if (asked != Asked.rend()) Asked.erase(std::next(asked).base());
            if (Asked.size() >= kAskedRatesKept) Asked.erase(Asked.begin());
            Asked.push_back({Selection, fmt, rate});
          }
        }
        if (restore) cam::SetFormat(h, &before, beforeRate);
        if (own) cam::CameraClose(h);
      }
    }
    // The camera's own rate and the slower rates of the frame-rate factors.
    if (count > 0)
      for (int i = 0; i < 4; ++i) rates[i] = rate * kRateFactors[i];
  }
  Camera.MaxFrameRate = rate;
  for (int i = 0; i < 4; ++i) {
    char text[32] = "N/A";
    if (i == 0 || count > i) std::snprintf(text, sizeof text, "%.2f", rates[i]);
    SetItemText(kRates[i], text);
    if (i > 0) EnableItem(kRates[i], count > i && !running);
  }
}

void CameraDialog::PutBufferValue(int id, int64_t v) {
  if (v == EditValue(id)) return;
  InBuffer = true;
  SetEditValue(id, v);
  InBuffer = false;
}

bool CameraDialog::SettleBufferPair(int id, int otherId, int64_t (*other)(int64_t, int64_t)) {
  if (InSetup || InBuffer) return false;
  auto* e = dynamic_cast<TIntEdit*>(Item(id));
  if (!e) return false;
  int64_t v = EditValue(id);
  if (v < e->GetMin() || v > e->GetMax()) {
    if (FocusId() == id) return false;  // being typed: clamped when left
    v = std::clamp<int64_t>(v, e->GetMin(), e->GetMax());
    PutBufferValue(id, v);
  }
  PutBufferValue(otherId, other(v, FrameBytes));
  return true;
}

void CameraDialog::UpdateBufferSize() {
  if (SettleBufferPair(kSize, kFrames, FramesForSize)) Camera.FramesNotSize = false;
}

void CameraDialog::UpdateNumberFrames() {
  if (SettleBufferPair(kFrames, kSize, SizeForFrames)) Camera.FramesNotSize = true;
}

void CameraDialog::EvSelectInputTrigger() { EnableItems({12015, kExposure, 12022}, IsChecked(kInput)); }

void CameraDialog::EvSelectStrobeOutput() { EnableItems({12024, kStrobeDelay, 12026}, IsChecked(kStrobe)); }

void CameraDialog::DisableRunning(bool running) {
  if (!running) return;
  EnableItems({kCamera, kFormat, kX, kY, kW, kH, 12017, 12018, 12019, 12020, 12082, kSize, 12083, kFrames, 21405, kBits,
               kInput, kStrobe},
              false);
}

DRACameraStruct CameraDialog::UsersCamera(const DRACameraStruct& inForce, bool* geometry, bool* cameraChosen) {
  const Entry& c = Current();
  DRACameraStruct cam = inForce;
  *cameraChosen = Changed(Xfer.camera);
  *geometry = GeometryChanged();
  if (*geometry) {
    // The camera, its format, region and depth as the dialog shows them, with the rate the
    // camera gave for that format.
    const std::string name(c.camera.CAMFile, strnlen(c.camera.CAMFile, sizeof c.camera.CAMFile));
    CopyText(cam.CAMFile, sizeof cam.CAMFile, name.empty() ? c.name : name);
    cam.MaxFrameRate = Camera.MaxFrameRate;
    cam.FrameFormat = std::max(Selected(kFormat), 0);
    if (cam.FrameFormat < static_cast<int>(c.formats.size())) cam.Format = c.formats[cam.FrameFormat];
    // A custom region has the factor the resolution list shows: the stored one when the dialog
    // opened on it, x1 once another format was chosen. (OK on a sub-sampled region of its own
    // used to give the camera the same size unsampled: another area of the sensor.)
    if (cam.FrameFormat == 0) SetFactorOf(Selected(kResolution), cam.Format);
    cam.Format.xOffset = static_cast<uint32_t>(EditValue(kX));
    cam.Format.yOffset = static_cast<uint32_t>(EditValue(kY));
    cam.Format.width = static_cast<uint32_t>(EditValue(kW));
    cam.Format.height = static_cast<uint32_t>(EditValue(kH));
    const int bits = Selected(kBits);
    if (bits >= 0 && bits < static_cast<int>(c.pixelFormats.size())) {
      cam.Format.pixelFormat = static_cast<uint32_t>(bits);
      // A pyroelectric camera keeps its sign.
      cam.PixelBits = cam.PixelBits < 0 ? -c.pixelFormats[bits] : c.pixelFormats[bits];
    }
    int res = 0;
    while ((1 << res) < cam.Format.subSampleX && res < 4) ++res;
    cam.Resolution = res;
  }
  // The rates offered are the camera's: another camera takes the rate shown with it.
  bool rateChosen = *cameraChosen;
  for (const XferCheck& r : Xfer.rate) rateChosen = rateChosen || Changed(r);
  if (rateChosen) {
    cam.FrameRate = 1.0;
    for (int i = 1; i < 4; ++i)
      if (Xfer.rate[i].state) cam.FrameRate = kRateFactors[i];
  }
  // The buffer: the frames edited (or the size, which sets them) with the edit that led, the
  // size what they take on the selected camera's sensor.
  if (BufferChanged()) {
    cam.NumberFrames = EditValue(kFrames);
    cam.FramesNotSize = Camera.FramesNotSize;
  }
  if (*geometry || BufferChanged())
    cam.FrameBufferSize = static_cast<int32_t>(SizeForFrames(cam.NumberFrames, FrameBytes));
  cam.InputTrigger = ReadField(Xfer.inputTrigger, cam.InputTrigger);
  cam.ExposureDelay = ReadField(Xfer.exposureDelay, cam.ExposureDelay);
  cam.StrobeOutput = ReadField(Xfer.strobe, cam.StrobeOutput);
  cam.StrobeDelay = ReadField(Xfer.strobeDelay, cam.StrobeDelay);
  cam.PixelHScale = ReadField(Xfer.hScale, cam.PixelHScale);
  cam.PixelVScale = ReadField(Xfer.vScale, cam.PixelVScale);
  cam.PixelUnits = ReadField(Xfer.pixelUnits, cam.PixelUnits);
  cam.Gamma = ReadField(Xfer.gamma, cam.Gamma);
  cam.Lens = ReadField(Xfer.lens, cam.Lens);
  return cam;
}

bool CameraDialog::CanClose() {
  // A run started under the dialog since it last judged its controls: what CAM refuses while
  // running is refused here too, and shown back as it is in force.
  TransferData(dra::ui::TransferDirection::Get);
  if (Config->GetRunning() && RunForbiddenChanged()) {
    dra::MessageBox(0,
                    "The camera, format, region, frame rate, number of frames, pixel bits, trigger and strobe cannot "
                    "be changed while running.  \nThey are set back to the settings in force.",
                    "Camera Running", dra::MB_OK | dra::MB_ICONWARNING);
    if (!Ended()) Follow(true);
    return false;
  }
  if (!TTDialog::CanClose()) return false;
  // The warnings are about what OK would write over the record in force now.
  const DRACameraStruct old = Config->GetCamera();
  const DRACameraSpecialStruct oldSpecial = Config->GetCameraSpecial();
  bool geometry = false, cameraChosen = false;
  const DRACameraStruct copy = UsersCamera(old, &geometry, &cameraChosen);
  if (!CompareCameraTo(old, oldSpecial, copy, geometry ? Current().special : oldSpecial)) {
    if (dra::MessageBox(0, "You have changed the camera.  All frame data will be lost.  \nPress OK to continue.",
                        "Camera Changed", dra::MB_OKCANCEL | dra::MB_ICONWARNING) == dra::IDCANCEL)
      return false;
  } else if (copy.PixelBits != old.PixelBits) {
    if (dra::MessageBox(0,
                        "You have changed the number of bits per pixel.  All frame data will be lost.  \nPress OK to "
                        "continue.",
                        "Pixel Bits Changed", dra::MB_OKCANCEL | dra::MB_ICONWARNING) == dra::IDCANCEL)
      return false;
  }
  if (copy.NumberFrames < old.NumberFrames) {
    if (dra::MessageBox(0,
                        "You have reduced the number of Frames.  Frames at the end of the buffer will be lost.  \n"
                        "Press OK to continue.",
                        "Number Frames Changed", dra::MB_OKCANCEL | dra::MB_ICONWARNING) == dra::IDCANCEL)
      return false;
  }
  return true;
}

void CameraDialog::CloseWindow(int retValue) {
  if (!CanClose()) return;
  TransferData(dra::ui::TransferDirection::Get);
  EndDialog(retValue);

  // The user's changes over the record in force now (a controller's change made while the
  // dialog was open stays where the user left the field as shown).
  bool geometry = false, cameraChosen = false;
  const DRACameraStruct cam = UsersCamera(Config->GetCamera(), &geometry, &cameraChosen);
  Config->SetCamera(cam, true, false);
  if (geometry) Config->SetCameraSpecial(Current().special);
  if (cameraChosen && Selection > 0 && Config->GetCapture().CaptureMethod == 4) {
    DRACaptureStruct capture = Config->GetCapture();
    capture.CaptureMethod = 0;
    Config->SetCapture(capture);
  }
}
