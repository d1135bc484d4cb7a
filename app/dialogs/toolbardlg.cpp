#include "app/dialogs/toolbardlg.h"

#include <cstring>

#include "app/engine/hub/config.h"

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

// The record in force with the flags the person changed: a flag left as shown keeps the value in
// force now (one a controller's configuration set while the dialog was open), byte for byte.
template <class Record, std::size_t N>
Record OverInForce(Record record, const uint16_t (&shown)[N], const uint16_t (&now)[N]) {
  static_assert(sizeof record == sizeof now);
  uint16_t flags[N];
  std::memcpy(flags, &record, sizeof flags);
  for (std::size_t i = 0; i < N; ++i)
    if (now[i] != shown[i]) flags[i] = now[i];
  std::memcpy(&record, flags, sizeof record);
  return record;
}

}  // namespace

// --- CaptureToolbarDialog --------------------------------------------------------------

CaptureToolbarDialog::CaptureToolbarDialog(dra::ui::Window* parent, TConfig* config, int resId)
    : TTDialog(parent, config, resId) {
  Build([this] {
    for (size_t i = 0; i < 21; ++i) Adopt(new dra::ui::CheckBox(this, kCaptureToolbarItems[i].id))->SetTransfer(&Flags[i + 1]);
  });
}

void CaptureToolbarDialog::SetupWindow() {
  TTDialog::SetupWindow();
  const DRACaptureToolbarStruct record = Config->GetCaptureToolbar();
  std::memcpy(Flags, &record, sizeof record);
  TransferData(dra::ui::TransferDirection::Set);
  EnableItem(12093, Config->GetCameraSpecial().Integration);
  DisableThermivo();
  // The flags as the boxes show them (a stored value other than 0 or 1 reads back as 1): OK sees
  // which boxes the person changed.
  TransferData(dra::ui::TransferDirection::Get);
  std::memcpy(Shown, Flags, sizeof Shown);
}

void CaptureToolbarDialog::DisableThermivo() { EnableItem(13008, false); }

void CaptureToolbarDialog::CloseWindow(int retValue) {
  if (!CanClose()) return;
  TransferData(dra::ui::TransferDirection::Get);
  Config->SetCaptureToolbar(OverInForce(Config->GetCaptureToolbar(), Shown, Flags));
  TTDialog::CloseWindow(retValue);
}

// --- DisplayToolbarDialog --------------------------------------------------------------

DisplayToolbarDialog::DisplayToolbarDialog(dra::ui::Window* parent, TConfig* config, int resId)
    : TTDialog(parent, config, resId) {
  Build([this] {
    for (size_t i = 0; i < 17; ++i) Adopt(new dra::ui::CheckBox(this, kDisplayToolbarItems[i].id))->SetTransfer(&Flags[i]);
  });
}

void DisplayToolbarDialog::SetupWindow() {
  TTDialog::SetupWindow();
  const DRADisplayToolbarStruct record = Config->GetDisplayToolbar();
  std::memcpy(Flags, &record, sizeof record);
  TransferData(dra::ui::TransferDirection::Set);
  // The flags as the boxes show them (a stored value other than 0 or 1 reads back as 1): OK sees
  // which boxes the person changed.
  TransferData(dra::ui::TransferDirection::Get);
  std::memcpy(Shown, Flags, sizeof Shown);
}

void DisplayToolbarDialog::CloseWindow(int retValue) {
  if (!CanClose()) return;
  TTDialog::CloseWindow(retValue);
  Config->SetDisplayToolbar(OverInForce(Config->GetDisplayToolbar(), Shown, Flags));
}
