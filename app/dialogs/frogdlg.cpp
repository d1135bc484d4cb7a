#include "app/dialogs/frogdlg.h"

#include <cstdio>
#include <cstdlib>

#include "app/dialogs/lib/browse.h"
#include "app/engine/hub/config.h"
#include "app/engine/settings/range.h"
#include "platform/base/errors.h"
#include "platform/base/services.h"

namespace {
constexpr int kFile = 21001, kBrowse = 21008, kUseHeader = 11501, kDelayPoints = 11502, kWavelengthPoints = 11504,
              kDelay = 11506, kWavelength = 11508, kCenter = 11510;
}

FROGDialog::FROGDialog(dra::ui::Window* parent, TConfig* config, int resId) : TTDialog(parent, config, resId) {
  Build([this] {
    const FROGStructRange& R = FROGRange;
    auto* name = Adopt(new dra::ui::Edit(this, kFile, sizeof Xfer.fileName));
    name->SetTransfer(Xfer.fileName, sizeof Xfer.fileName);
    AddCheck(kUseHeader, Xfer.useHeader);
    // The point counts are shown only: no validator, no spin.
    auto* delayPoints = Adopt(new TIntEdit(this, kDelayPoints, 11503, sizeof Xfer.delayPoints, true));
    delayPoints->SetTransfer(Xfer.delayPoints, sizeof Xfer.delayPoints);
    auto* wavelengthPoints = Adopt(new TIntEdit(this, kWavelengthPoints, 11505, sizeof Xfer.wavelengthPoints, true));
    wavelengthPoints->SetTransfer(Xfer.wavelengthPoints, sizeof Xfer.wavelengthPoints);
    AddDblEdit(kDelay, 11507, 1, R.DelayIncrement.MIN, R.DelayIncrement.MAX, Xfer.delay);
    AddDblEdit(kWavelength, 11509, 1, R.WavelengthIncrement.MIN, R.WavelengthIncrement.MAX, Xfer.wavelength);
    AddDblEdit(kCenter, 11511, 1, R.CenterWavelength.MIN, R.CenterWavelength.MAX, Xfer.center);
  });
}

void FROGDialog::SetupWindow() {
  TTDialog::SetupWindow();
  FROG = Config->GetFROG();
  CopyField(Xfer.fileName, FieldText(FROG.FROGFileName));
  ShowField(Xfer.useHeader, FROG.UseHeaderInfo);
  int w = 0, h = 0;
  if (const DRAHeader* header = ShownHeader()) {
    w = header->Capture.CaptureSize.x;
    h = header->Capture.CaptureSize.y;
  }
  std::snprintf(Xfer.delayPoints, sizeof Xfer.delayPoints, "%d", w);
  std::snprintf(Xfer.wavelengthPoints, sizeof Xfer.wavelengthPoints, "%d", h);
  ShowField(Xfer.delay, FROG.DelayIncrement);
  ShowField(Xfer.wavelength, FROG.WavelengthIncrement);
  ShowField(Xfer.center, FROG.CenterWavelength);
  TransferData(dra::ui::TransferDirection::Set);
  EnableItems({kDelayPoints, kWavelengthPoints}, false);
  EvUseHeaderInfo();
}

void FROGDialog::Notify(int id, uint16_t code) {
  if (code != dra::ui::BN_CLICKED) return;
  if (id == kBrowse) EvFROGFile();
  if (id == kUseHeader) EvUseHeaderInfo();
}

void FROGDialog::EvUseHeaderInfo() {
  EnableItems({kDelay, 11507, kWavelength, 11509, kCenter, 11511}, IsChecked(kUseHeader));
}

void FROGDialog::EvFROGFile() {
  BrowseRequest r;
  r.owner = GetHandle();
  r.title = "Select the FROG File Name";
  r.filter = "FROG (*.frg)|*.frg|All Files (*.*)|*.*|";
  r.flags = kOfnFileMustExist | kOfnHideReadOnly;
  r.start = ItemText(kFile);
  std::optional<std::string> chosen = Browse(r);
  if (!chosen) return;
  std::string name = *chosen;
  if (!CompleteName(name, ".FRG", sizeof FROG.FROGFileName)) name = *chosen;
  SetItemText(kFile, name.c_str());
}

bool FROGDialog::CanClose() {
  if (!TTDialog::CanClose()) return false;
  TransferData(dra::ui::TransferDirection::Get);
  std::string name = FieldText(Xfer.fileName);
  if (!CompleteName(name, ".FRG", sizeof FROG.FROGFileName)) {
    dra::MessageBox(GetHandle(), "The file name is too long.", name, dra::MB_OK | dra::MB_ICONERROR);
    return false;
  }
  if (dra::LookUpPath(name) == 0) {
    if (dra::MessageBox(GetHandle(), "The file already exists.  Do you want to overwrite?", name,
                        dra::MB_YESNO | dra::MB_ICONQUESTION) != dra::IDYES)
      return false;
  } else if (CheckNewFileName(name, GetHandle(), dra::MB_ICONERROR, "File error.") != 0) {
    return false;
  }
  CopyField(FROG.FROGFileName, name);
  FROG.UseHeaderInfo = Xfer.useHeader.state != 0;
  FROG.DelayIncrement = ReadField(Xfer.delay, FROG.DelayIncrement);
  FROG.WavelengthIncrement = ReadField(Xfer.wavelength, FROG.WavelengthIncrement);
  FROG.CenterWavelength = ReadField(Xfer.center, FROG.CenterWavelength);
  Config->SetFROG(FROG);
  return true;
}

void FROGDialog::CloseWindow(int retValue) {
  if (!CanClose()) return;
  EndDialog(retValue);
}
