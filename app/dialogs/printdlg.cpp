#include "app/dialogs/printdlg.h"

#include <cstdlib>

#include "app/engine/hub/config.h"
#include "app/engine/settings/range.h"
#include "platform/base/services.h"

namespace {
constexpr int kImage = 22206, kResults = 22207, kSeparate = 22208, kCurrent = 22209, kSetup = 22201;
}

PrintDialog::PrintDialog(dra::ui::Window* parent, TConfig* config, int resId) : TTDialog(parent, config, resId) {
  Build([this] {
    const PrintStructRange& R = PrintRange;
    AddCheck(kImage, Xfer.beamImage);
    AddCheck(kResults, Xfer.results);
    AddCheck(kSeparate, Xfer.separate);
    AddCheck(kCurrent, Xfer.currentOnly);
    AddIntEdit(22202, 22204, 1, R.StartFrame.MIN, R.StartFrame.MAX, Xfer.startFrame);
    AddIntEdit(22203, 22205, 1, R.NumberFrames.MIN, R.NumberFrames.MAX, Xfer.numberFrames);
    AddLabel(22210);
    AddLabel(22211);
    AddCheck(22212, Xfer.dark);
  });
}

void PrintDialog::SetupWindow() {
  TTDialog::SetupWindow();
  PrintData = Config->GetPrintData();
  ShowField(Xfer.beamImage, PrintData.BeamImage);
  ShowField(Xfer.results, PrintData.Results);
  ShowField(Xfer.separate, PrintData.SeparatePages);
  ShowField(Xfer.currentOnly, PrintData.CurrentOnly);
  ShowField(Xfer.startFrame, PrintData.StartFrame);
  ShowField(Xfer.numberFrames, PrintData.NumberFrames);
  ShowField(Xfer.dark, PrintData.DarkBackground);
  TransferData(dra::ui::TransferDirection::Set);
  EvSeparate();
  EvCurrent();
}

void PrintDialog::Notify(int id, uint16_t code) {
  if (code != dra::ui::BN_CLICKED) return;
  if (id == kImage || id == kResults) EvSeparate();
  if (id == kCurrent) EvCurrent();
  if (id == kSetup) EvBnPrintSetup();
}

void PrintDialog::EvSeparate() { EnableItem(kSeparate, IsChecked(kImage) && IsChecked(kResults)); }

void PrintDialog::EvCurrent() { EnableItems({22210, 22211, 22202, 22204, 22203, 22205}, !IsChecked(kCurrent)); }

void PrintDialog::EvBnPrintSetup() {
  if (dra::DefaultPrinter().empty()) {
    dra::MessageBox(GetHandle(), "No default printer is defined.", "Printer Setup", dra::MB_OK | dra::MB_ICONERROR);
    return;
  }
  dra::PrinterSetup(GetHandle());
}

void PrintDialog::CloseWindow(int retValue) {
  if (!CanClose()) return;
  TTDialog::CloseWindow(retValue);
  DRAPrintStruct p = Config->GetPrintData();
  p.BeamImage = Xfer.beamImage.state != 0;
  p.Results = Xfer.results.state != 0;
  p.SeparatePages = Xfer.separate.state != 0;
  p.CurrentOnly = Xfer.currentOnly.state != 0;
  p.StartFrame = static_cast<int32_t>(std::atol(Xfer.startFrame.text));
  p.NumberFrames = static_cast<int32_t>(std::atol(Xfer.numberFrames.text));
  p.DarkBackground = Xfer.dark.state != 0;
  Config->SetPrintData(p);
}
