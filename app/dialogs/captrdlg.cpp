/*
 * Shows the capture record from the configuration and keeps the dependent controls enabled or
 * greyed to match the chosen method, trigger type and check boxes. ShowInForce copies the record
 * into Capture and loads the lists. Settle then runs the enabling handlers so the greyed state
 * matches the loaded values, and Notify routes later combo changes and button clicks to the same
 * handlers. CanClose pulls the controls into Xfer, and CloseWindow writes those fields over the
 * capture record as it stands at that moment. The Browse button opens its file dialog in the
 * folder of the file name held in Capture.
 */
#include "app/dialogs/captrdlg.h"

#include <cstdio>
#include <cstring>

#include "app/engine/hub/config.h"
#include "app/engine/settings/notices.h"
#include "app/engine/settings/range.h"
#include "platform/base/paths.h"
#include "platform/base/services.h"
#include "platform/base/text.h"

namespace {
// Control ids used for routing notices and for enabling groups of controls.
constexpr int kMethod = 13001, kInterval = 13002, kBlockLabel = 13003, kBlock = 13004, kBrowse = 13005,
              kTriggerType = 13007, kLevelLabel = 13009, kLevel = 13010, kAverage = 13013, kAverageFrames = 13014,
              kSumming = 13015, kSummingFrames = 13016, kRefSubtract = 13017, kPostNumber = 13029,
              kPostStart = 13030, kFileName = 13038, kGain = 13039, kFrameBuffer = 13040, kFile = 13041,
              kPostLabel = 13044, kConvolution = 13069, kTypeLabel = 13075, kRefSource = 16027, kToolbar = 16029;
// File-dialog flag bits, and the error code that FileDialogResult.error is compared against for an
// invalid name.
constexpr uint32_t kFileMustExist = 0x1000, kHideReadOnly = 0x4, kInvalidFileName = 0x3002;
}  // namespace

// The four strings fill indices 0 to 3 and Post Process is appended at index 4, which is the index
// the enabling code tests. While running, the list has only four entries unless method 4 is
// already in force, so that selection can still be shown.
std::vector<std::string> CaptureDialog::Methods(bool running, int method) {
  RegisterDialogResources();
  std::vector<std::string> v;
  for (uint32_t id : {13052u, 13054u, 13060u, 13061u}) v.push_back(dra::LoadString(id, 31));
  if (!running || method == 4) v.push_back(dra::LoadString(13053, 31));
  return v;
}

std::vector<std::string> CaptureDialog::VideoLevels(int m) {
  // Integer division; e.g. m = 4095 gives "255", "511", "1023", "2047". VideoTriggerLevel is the
  // index into this list.
  return {std::to_string(m / 16), std::to_string(m / 8), std::to_string(m / 4), std::to_string(m / 2)};
}

CaptureDialog::CaptureDialog(dra::ui::Window* parent, TConfig* config, int resId) : TTDialog(parent, config, resId) {
  // Capture update notices make the open dialog follow the record.
  FollowNotices({CC_UPDATE_CAPTURE});
  Build([this] {
    const CaptureStructRange& R = CaptureRange;
    AddCombo(kMethod, Xfer.method);
    AddLabel(13048);
    AddIntEdit(kInterval, 13019, 1, R.CaptureInterval.MIN, R.CaptureInterval.MAX, Xfer.interval);
    AddLabel(kBlockLabel);
    AddIntEdit(kBlock, 13022, 1, R.BlockLength.MIN, R.BlockLength.MAX, Xfer.blockLength);
    AddLabel(kPostLabel);
    AddRadio(kFrameBuffer, Xfer.frameBuffer);
    AddRadio(kFile, Xfer.file);
    AddTextEdit(kFileName, Xfer.fileName);
    AddLabel(13042);
    AddIntEdit(kPostStart, 13031, 1, R.PostStart.MIN, R.PostStart.MAX, Xfer.postStart);
    AddLabel(13043);
    AddIntEdit(kPostNumber, 13032, 1, R.PostNumber.MIN, R.PostNumber.MAX, Xfer.postNumber);
    AddLabel(kTypeLabel);
    AddCombo(kTriggerType, Xfer.triggerType);
    AddLabel(kLevelLabel);
    AddCombo(kLevel, Xfer.videoLevel);
    AddCheck(kSumming, Xfer.summing);
    AddLabel(13045);
    AddIntEdit(kSummingFrames, 13028, 1, R.SummingFrames.MIN, R.SummingFrames.MAX, Xfer.summingFrames);
    AddCheck(kAverage, Xfer.average);
    AddLabel(13046);
    AddIntEdit(kAverageFrames, 13027, 1, R.AverageFrames.MIN, R.AverageFrames.MAX, Xfer.averageFrames);
    AddCheck(kGain, Xfer.gainCorrect);
    AddCheck(kRefSubtract, Xfer.referenceSubtract);
    AddCombo(kConvolution, Xfer.convolution);
    AddCombo(kRefSource, Xfer.referenceSource);
  });
}

// The copy kept in Capture is also what EvPostFile takes its folder from.
void CaptureDialog::ShowInForce() {
  Capture = Config->GetCapture();
  ShowField(Xfer.method, Methods(Config->GetRunning(), Capture.CaptureMethod), Capture.CaptureMethod);
  ShowField(Xfer.interval, Capture.CaptureInterval);
  ShowField(Xfer.blockLength, Capture.BlockLength);
  ShowField(Xfer.frameBuffer, Capture.PostFrameBuffer);
  ShowField(Xfer.file, Capture.PostFile);
  // PostFileName is a fixed array that may lack a zero, so its length is bounded by the array
  // size.
  ShowField(Xfer.fileName, std::string_view(Capture.PostFileName, strnlen(Capture.PostFileName, sizeof Capture.PostFileName)));
  ShowField(Xfer.postStart, Capture.PostStart);
  ShowField(Xfer.postNumber, Capture.PostNumber);
  // Trigger type index 1 is the one that enables the video level controls.
  ShowField(Xfer.triggerType, {13055, 13059}, Capture.TriggerType);
  ShowField(Xfer.videoLevel, VideoLevels(Config->GetMaxPixel()), Capture.VideoTriggerLevel);
  ShowField(Xfer.summing, Capture.Summing);
  ShowField(Xfer.summingFrames, Capture.SummingFrames);
  ShowField(Xfer.average, Capture.Average);
  ShowField(Xfer.averageFrames, Capture.AverageFrames);
  ShowField(Xfer.gainCorrect, Capture.GainCorrect);
  ShowField(Xfer.referenceSubtract, Capture.ReferenceSubtract);
  ShowField(Xfer.convolution, {11051, 13070, 13071, 13072, 13073, 13074}, Capture.Convolution);
  ShowField(Xfer.referenceSource, {16070, 16071, 16072}, Capture.ReferenceSource);
}

void CaptureDialog::Settle() {
  // The method goes first, and it runs the trigger-type handler itself. Summing and averaging
  // follow.
  EvSelectCaptureMethod();
  EvSelectTriggerType();
  EvSumming();
  EvAverage();
  DisableThermivo();
}

void CaptureDialog::Notify(int id, uint16_t code) {
  if (code == dra::ui::CBN_SELCHANGE) {
    if (id == kMethod) EvSelectCaptureMethod();
    if (id == kTriggerType) EvSelectTriggerType();
  } else if (code == dra::ui::BN_CLICKED) {
    if (id == kBrowse) EvPostFile();
    if (id == kToolbar) EvToolBar();
    if (id == kSumming) EvSumming();
    if (id == kAverage) EvAverage();
    if (id == kRefSubtract) EvReferenceSubtract();
  }
}

void CaptureDialog::EvSelectCaptureMethod() {
  const int m = Selected(kMethod);
  // With frame-grabber model 0, the method combo is greyed whatever is selected.
  if (Config->GetFrameGrabberModel() == 0) EnableItem(kMethod, false);
  // Block length applies only to method index 2, and the post-process source only to index 4.
  EnableItems({kBlockLabel, kBlock, 13022}, m == 2);
  EnableItems({kPostLabel, kFrameBuffer, kFile, kFileName, 13042, kPostStart, 13031, 13043, kPostNumber, 13032, kBrowse},
              m == 4);
  // The trigger controls depend on the method as well, so they are re-enabled after it.
  EvSelectTriggerType();
}

void CaptureDialog::EvSelectTriggerType() {
  const int m = Selected(kMethod), t = Selected(kTriggerType);
  // Post Process greys the trigger type. The level needs type index 1 and a method other than 4;
  // e.g. m = 4, t = 1 leaves it greyed.
  EnableItems({kTriggerType, kTypeLabel}, m != 4);
  EnableItems({kLevelLabel, kLevel}, t == 1 && m != 4);
  DisableThermivo();
}

// The frames edit, its spin and its label follow the check box.
void CaptureDialog::EvSumming() { EnableItems({13045, kSummingFrames, 13028}, IsChecked(kSumming)); }

void CaptureDialog::EvAverage() { EnableItems({13046, kAverageFrames, 13027}, IsChecked(kAverage)); }

void CaptureDialog::EvReferenceSubtract() {
  // The check reads the display record's ReferenceSource in force, not this dialog's reference
  // source combo.
  if (IsChecked(kRefSubtract) && Config->GetDisplay().ReferenceSource == 2) {
    dra::MessageBox(0, "Reference Subtract is not allowed when Reference Source is set to Auto Gauss.", "Not Allowed",
                    dra::MB_OK | dra::MB_ICONWARNING);
    SetChecked(kRefSubtract, false);
  }
}

void CaptureDialog::EvPostFile() {
  // The folder of the stored file, not of the text being edited.
  std::string folder(Capture.PostFileName, strnlen(Capture.PostFileName, sizeof Capture.PostFileName));
  folder = dra::NormalizeSeparators(folder);
  // After the separators are normalized, the folder is everything before the last '/'. E.g.
  // "data/run.usb-data" gives "data", and a bare name gives an empty folder.
  const size_t slash = folder.find_last_of('/');
  folder = slash == std::string::npos ? std::string() : folder.substr(0, slash);
  dra::FileDialogRequest request;
  request.owner = GetHandle();
  request.title = "Open";
  // Pairs of description and pattern, separated by '|'.
  request.filter = "DRA-USB Data|*.usb-data|All Files (*.*)|*.*|";
  request.initialFolder = folder;
  request.flags = kFileMustExist | kHideReadOnly;
  const dra::FileDialogResult r = dra::FileDialog(request);
  // The chosen path only goes into the edit; the record changes when the dialog closes.
  if (r.ok) {
    SetItemText(kFileName, r.path.c_str());
  } else if (r.error != 0) {
    char text[64];
    if (r.error == kInvalidFileName)
      std::snprintf(text, sizeof text, "Bad File Name");
    else
      std::snprintf(text, sizeof text, "TFileOpenDialog returned Error #%lx", static_cast<unsigned long>(r.error));
    dra::MessageBox(0, text, "WARNING", dra::MB_OK | dra::MB_ICONERROR);
  }
}

void CaptureDialog::EvToolBar() { Config->CmOptionsCaptureToolbar(); }

bool CaptureDialog::CanClose() {
  if (!TTDialog::CanClose()) return false;
  // Pulling the controls into Xfer here is what lets CloseWindow's ReadField calls see the user's
  // values. CloseWindow calls CanClose itself before closing.
  TransferData(dra::ui::TransferDirection::Get);
  return true;
}

void CaptureDialog::CloseWindow(int retValue) {
  if (!CanClose()) return;
  TTDialog::CloseWindow(retValue);
  // The user's changes over the record as it stands now.
  DRACaptureStruct c = Config->GetCapture();
  // Each ReadField falls back to the value in the record just read.
  c.CaptureMethod = ReadField(Xfer.method, c.CaptureMethod);
  c.CaptureInterval = ReadField(Xfer.interval, c.CaptureInterval);
  c.BlockLength = ReadField(Xfer.blockLength, c.BlockLength);
  c.PostFrameBuffer = ReadField(Xfer.frameBuffer, c.PostFrameBuffer);
  c.PostFile = ReadField(Xfer.file, c.PostFile);
  // The file name is copied straight into the record's fixed array.
  ReadField(Xfer.fileName, c.PostFileName);
  c.PostStart = ReadField(Xfer.postStart, c.PostStart);
  c.PostNumber = ReadField(Xfer.postNumber, c.PostNumber);
  c.TriggerType = ReadField(Xfer.triggerType, c.TriggerType);
  c.VideoTriggerLevel = ReadField(Xfer.videoLevel, c.VideoTriggerLevel);
  c.Summing = ReadField(Xfer.summing, c.Summing);
  c.SummingFrames = ReadField(Xfer.summingFrames, c.SummingFrames);
  c.Average = ReadField(Xfer.average, c.Average);
  c.AverageFrames = ReadField(Xfer.averageFrames, c.AverageFrames);
  c.GainCorrect = ReadField(Xfer.gainCorrect, c.GainCorrect);
  c.ReferenceSubtract = ReadField(Xfer.referenceSubtract, c.ReferenceSubtract);
  c.Convolution = ReadField(Xfer.convolution, c.Convolution);
  c.ReferenceSource = ReadField(Xfer.referenceSource, c.ReferenceSource);
  Config->SetCapture(c);
  // The camera record is read again after SetCapture and handed back as it stands.
  Config->SetCamera(Config->GetCamera(), false, false);
}
