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
}

void CaptureToolbarDialog::DisableThermivo() { EnableItem(13008, false); }

void CaptureToolbarDialog::CloseWindow(int retValue) {
  if (!CanClose()) return;
  TransferData(dra::ui::TransferDirection::Get);
  DRACaptureToolbarStruct record;
  std::memcpy(&record, Flags, sizeof record);
  Config->SetCaptureToolbar(record);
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
}

void DisplayToolbarDialog::CloseWindow(int retValue) {
  if (!CanClose()) return;
  TTDialog::CloseWindow(retValue);
  DRADisplayToolbarStruct record;
  std::memcpy(&record, Flags, sizeof record);
  Config->SetDisplayToolbar(record);
}
