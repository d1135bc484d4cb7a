#include "app/dialogs/toolbardlg.h"

#include <cstring>

#include "app/engine/hub/config.h"
#include "app/engine/settings/notices.h"

const ToolbarItem kCaptureToolbarItems[21] = {
    {13001, "Capture Method"}, {13002, "Capture Interval"},    {13004, "Block Length"},       {12093, "Integration"},
    {13038, "Post Process File Name"}, {13097, "Gain"},        {13021, "Black Level"},        {13020, "Exposure"},
    {13007, "Trigger Type"},   {13008, "Trigger Interval"},    {13010, "Video Trigger Level"}, {13015, "Frame Summing"},
    {13016, "Number Of Frames"}, {13013, "Frame Average"},     {13014, "Number Of Frames"},   {13039, "Gain Correct"},
    {13017, "Reference Subtract"}, {13049, "Set Reference"},   {13050, "Logging"},            {13099, "Write Protect"},
    {13051, "Print"}};

const ToolbarItem kDisplayToolbarItems[17] = {
    {16001, "BeamView"},   {16025, "Cursors"},   {16003, "Beam Colors"},        {16012, "Scale"},
    {16004, "Beam Display"}, {16027, "Set Reference Source"}, {16016, "Color Bar"}, {16030, "Copy to Clipboard"},
    {16002, "Copy to Wallpaper"}, {16024, "Cursor Orientation"}, {16018, "Crosshair"}, {16019, "Grid"},
    {16020, "Cross Hatch"}, {16021, "Contour"},  {16022, "Wire Frame"},         {16023, "Surface"},
    {16013, "Wire Density"}};

static_assert(sizeof(DRACaptureToolbarStruct) == 2 * 22 && sizeof(DRADisplayToolbarStruct) == 2 * 17);

namespace {

// The flags of a record of 16-bit flags, from `first`, into its boxes (a stored value other than 0
// or 1 shows as set).
template <class Record, std::size_t N>
void ShowFlags(const Record& record, std::size_t first, XferCheck (&boxes)[N]) {
  uint16_t flags[sizeof record / 2];
  static_assert(sizeof flags == sizeof record);
  std::memcpy(flags, &record, sizeof flags);
  for (std::size_t i = 0; i < N; ++i) ShowField(boxes[i], flags[first + i] != 0);
}

// The record in force with the boxes the person changed: a flag left as shown keeps the value in
// force now, byte for byte.
template <class Record, std::size_t N>
Record OverInForce(Record record, std::size_t first, const XferCheck (&boxes)[N]) {
  uint16_t flags[sizeof record / 2];
  static_assert(sizeof flags == sizeof record);
  std::memcpy(flags, &record, sizeof flags);
  for (std::size_t i = 0; i < N; ++i)
    if (Changed(boxes[i])) flags[first + i] = boxes[i].state;
  std::memcpy(&record, flags, sizeof record);
  return record;
}

}  // namespace

// --- CaptureToolbarDialog --------------------------------------------------------------

CaptureToolbarDialog::CaptureToolbarDialog(dra::ui::Window* parent, TConfig* config, int resId)
    : TTDialog(parent, config, resId) {
  FollowNotices({CC_UPDATE_CAPTURE_TOOLBAR});
  Build([this] {
    for (size_t i = 0; i < 21; ++i) AddCheck(kCaptureToolbarItems[i].id, Boxes[i]);
  });
}

void CaptureToolbarDialog::ShowInForce() { ShowFlags(Config->GetCaptureToolbar(), 1, Boxes); }

void CaptureToolbarDialog::Settle() {
  EnableItem(12093, Config->GetCameraSpecial().Integration);
  DisableThermivo();
}

void CaptureToolbarDialog::DisableThermivo() { EnableItem(13008, false); }

void CaptureToolbarDialog::CloseWindow(int retValue) {
  if (!CanClose()) return;
  TransferData(dra::ui::TransferDirection::Get);
  Config->SetCaptureToolbar(OverInForce(Config->GetCaptureToolbar(), 1, Boxes));
  TTDialog::CloseWindow(retValue);
}

// --- DisplayToolbarDialog --------------------------------------------------------------

DisplayToolbarDialog::DisplayToolbarDialog(dra::ui::Window* parent, TConfig* config, int resId)
    : TTDialog(parent, config, resId) {
  FollowNotices({CC_UPDATE_DISPLAY_TOOLBAR});
  Build([this] {
    for (size_t i = 0; i < 17; ++i) AddCheck(kDisplayToolbarItems[i].id, Boxes[i]);
  });
}

void DisplayToolbarDialog::ShowInForce() { ShowFlags(Config->GetDisplayToolbar(), 0, Boxes); }

void DisplayToolbarDialog::CloseWindow(int retValue) {
  if (!CanClose()) return;
  TTDialog::CloseWindow(retValue);
  Config->SetDisplayToolbar(OverInForce(Config->GetDisplayToolbar(), 0, Boxes));
}
