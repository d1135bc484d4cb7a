/*
 * Runs the Save FROG As dialog over the FROG record. The constructor ties the file edit, the
 * header check, two point-count edits and three ranged increment edits to Xfer. ShowInForce fills
 * them from the record and from the header of the frame on view, and Settle then fixes which are
 * enabled. CanClose does the work of OK: it completes and checks the file name, asks before an
 * existing file is overwritten, and stores the changed fields. CloseWindow therefore only ends the
 * dialog once that passes.
 */
#include "app/dialogs/frogdlg.h"

#include <cstdio>
#include <cstdlib>

#include "app/dialogs/lib/browse.h"
#include "app/engine/hub/config.h"
#include "app/engine/settings/notices.h"
#include "app/engine/settings/range.h"
#include "platform/base/errors.h"
#include "platform/base/services.h"

namespace {
constexpr int kFile = 21001, kBrowse = 21008, kUseHeader = 11501, kDelayPoints = 11502, kWavelengthPoints = 11504,
              kDelay = 11506, kWavelength = 11508, kCenter = 11510;
}

FROGDialog::FROGDialog(dra::ui::Window* parent, TConfig* config, int resId) : TTDialog(parent, config, resId) {
  FollowNotices({CC_UPDATE_FROG});
  Build([this] {
    // Each increment edit is bounded by the matching entry of the FROG ranges.
    const FROGStructRange& R = FROGRange;
    AddTextEdit(kFile, Xfer.fileName, static_cast<int>(sizeof Xfer.fileName.text));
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

void FROGDialog::ShowInForce() {
  const DRAFROGStruct f = Config->GetFROG();
  ShowField(Xfer.fileName, FieldText(f.FROGFileName));
  ShowField(Xfer.useHeader, f.UseHeaderInfo);
  // Without a shown header both counts read 0; a 640 by 480 capture shows 640 delay points and 480
  // wavelength points.
  int w = 0, h = 0;
  if (const DRAHeader* header = ShownHeader()) {
    w = header->Capture.CaptureSize.x;
    h = header->Capture.CaptureSize.y;
  }
  std::snprintf(Xfer.delayPoints, sizeof Xfer.delayPoints, "%d", w);
  std::snprintf(Xfer.wavelengthPoints, sizeof Xfer.wavelengthPoints, "%d", h);
  ShowField(Xfer.delay, f.DelayIncrement);
  ShowField(Xfer.wavelength, f.WavelengthIncrement);
  ShowField(Xfer.center, f.CenterWavelength);
}

void FROGDialog::Settle() {
  // The point counts stay disabled whatever the check; the increments then follow the check.
  EnableItems({kDelayPoints, kWavelengthPoints}, false);
  EvUseHeaderInfo();
}

void FROGDialog::Notify(int id, uint16_t code) {
  if (code != dra::ui::BN_CLICKED) return;
  if (id == kBrowse) EvFROGFile();
  if (id == kUseHeader) EvUseHeaderInfo();
}

void FROGDialog::EvUseHeaderInfo() {
  // Each increment edit is enabled together with its spin only while Use Header is checked.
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
  // A name without an extension gets .FRG, so trace becomes trace.FRG; when that would not fit the
  // record's field, the browsed name is kept.
  if (!CompleteName(name, ".FRG", sizeof(DRAFROGStruct::FROGFileName))) name = *chosen;
  SetItemText(kFile, name.c_str());
}

bool FROGDialog::CanClose() {
  if (!TTDialog::CanClose()) return false;
  // Fetching the fields first lets the name check see what was typed.
  TransferData(dra::ui::TransferDirection::Get);
  // The name checked is the one OK writes: the person's, else the one in force.
  DRAFROGStruct f = Config->GetFROG();
  ReadField(Xfer.fileName, f.FROGFileName);
  std::string name = FieldText(f.FROGFileName);
  // A name that does not fit the record's field, terminator included, stops OK with an error.
  if (!CompleteName(name, ".FRG", sizeof f.FROGFileName)) {
    dra::MessageBox(GetHandle(), "The file name is too long.", name, dra::MB_OK | dra::MB_ICONERROR);
    return false;
  }
  // A lookup of 0 means the file exists; any answer but Yes keeps the dialog open.
  if (dra::LookUpPath(name) == 0) {
    if (dra::MessageBox(GetHandle(), "The file already exists.  Do you want to overwrite?", name,
                        dra::MB_YESNO | dra::MB_ICONQUESTION) != dra::IDYES)
      return false;
  } else if (CheckNewFileName(name, GetHandle(), dra::MB_ICONERROR, "File error.") != 0) {
    return false;
  }
  // What the person changed, over the record in force after the question.
  f = Config->GetFROG();
  // The checked name is written when it was typed anew or differs from the stored one, as it does
  // after .FRG was added.
  if (Changed(Xfer.fileName) || FieldText(f.FROGFileName) != name) CopyField(f.FROGFileName, name);
  f.UseHeaderInfo = ReadField(Xfer.useHeader, f.UseHeaderInfo);
  f.DelayIncrement = ReadField(Xfer.delay, f.DelayIncrement);
  f.WavelengthIncrement = ReadField(Xfer.wavelength, f.WavelengthIncrement);
  f.CenterWavelength = ReadField(Xfer.center, f.CenterWavelength);
  Config->SetFROG(f);
  return true;
}

void FROGDialog::CloseWindow(int retValue) {
  if (!CanClose()) return;
  // The record was already stored by CanClose.
  EndDialog(retValue);
}
