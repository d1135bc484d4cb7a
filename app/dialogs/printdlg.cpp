/*
 * Shows seven fields of the print record in the dialog's check boxes and spin edits, and keeps two
 * enabling rules in step with the checks. On OK it writes the fields it reads back over the
 * record, taken again from Config. Settle applies both rules after a record is shown, and Notify
 * applies the rule a clicked box feeds, so either path greys the same controls.
 */
#include "app/dialogs/printdlg.h"

#include <cstdlib>

#include "app/engine/hub/config.h"
#include "app/engine/settings/notices.h"
#include "app/engine/settings/range.h"
#include "platform/base/services.h"

namespace {
// Control ids the handlers test; kSetup is the "Print Setup..." button of the 22200 template.
constexpr int kImage = 22206, kResults = 22207, kSeparate = 22208, kCurrent = 22209, kSetup = 22201;
}

PrintDialog::PrintDialog(dra::ui::Window* parent, TConfig* config, int resId) : TTDialog(parent, config, resId) {
  FollowNotices({CC_UPDATE_PRINT});
  Build([this] {
    const PrintStructRange& R = PrintRange;
    AddCheck(kImage, Xfer.beamImage);
    AddCheck(kResults, Xfer.results);
    AddCheck(kSeparate, Xfer.separate);
    AddCheck(kCurrent, Xfer.currentOnly);
    // Each edit steps by 1 with its spin, bounded by PrintRange's MIN and MAX for that field.
    AddIntEdit(22202, 22204, 1, R.StartFrame.MIN, R.StartFrame.MAX, Xfer.startFrame);
    AddIntEdit(22203, 22205, 1, R.NumberFrames.MIN, R.NumberFrames.MAX, Xfer.numberFrames);
    // The two labels are registered so that EvCurrent can grey them with their edits.
    AddLabel(22210);
    AddLabel(22211);
    AddCheck(22212, Xfer.dark);
  });
}

void PrintDialog::ShowInForce() {
  const DRAPrintStruct p = Config->GetPrintData();
  ShowField(Xfer.beamImage, p.BeamImage);
  ShowField(Xfer.results, p.Results);
  ShowField(Xfer.separate, p.SeparatePages);
  ShowField(Xfer.currentOnly, p.CurrentOnly);
  ShowField(Xfer.startFrame, p.StartFrame);
  ShowField(Xfer.numberFrames, p.NumberFrames);
  ShowField(Xfer.dark, p.DarkBackground);
}

void PrintDialog::Settle() {
  EvSeparate();
  EvCurrent();
}

void PrintDialog::Notify(int id, uint16_t code) {
  if (code != dra::ui::BN_CLICKED) return;
  if (id == kImage || id == kResults) EvSeparate();
  if (id == kCurrent) EvCurrent();
  if (id == kSetup) EvBnPrintSetup();
}

// Separate Pages is live only with both parts checked: image on and results off greys it.
void PrintDialog::EvSeparate() { EnableItem(kSeparate, IsChecked(kImage) && IsChecked(kResults)); }

void PrintDialog::EvCurrent() { EnableItems({22210, 22211, 22202, 22204, 22203, 22205}, !IsChecked(kCurrent)); }

void PrintDialog::EvBnPrintSetup() {
  // Without a default printer the set-up is not opened, and the box says why.
  if (dra::DefaultPrinter().empty()) {
    dra::MessageBox(GetHandle(), "No default printer is defined.", "Printer Setup", dra::MB_OK | dra::MB_ICONERROR);
    return;
  }
  dra::PrinterSetup(GetHandle());
}

void PrintDialog::CloseWindow(int retValue) {
  if (!CanClose()) return;
  TTDialog::CloseWindow(retValue);
  // What the person changed, over the record in force now.
  DRAPrintStruct p = Config->GetPrintData();
  p.BeamImage = ReadField(Xfer.beamImage, p.BeamImage);
  p.Results = ReadField(Xfer.results, p.Results);
  p.SeparatePages = ReadField(Xfer.separate, p.SeparatePages);
  p.CurrentOnly = ReadField(Xfer.currentOnly, p.CurrentOnly);
  p.StartFrame = ReadField(Xfer.startFrame, p.StartFrame);
  p.NumberFrames = ReadField(Xfer.numberFrames, p.NumberFrames);
  p.DarkBackground = ReadField(Xfer.dark, p.DarkBackground);
  Config->SetPrintData(p);
}
