// The print options (File > Print...): what to print (beam image, results, results on a page
// of their own), which frames (the current one, or a start frame and a number of frames; 0 =
// every frame from the start on) and a dark background; "Print Setup..." opens the printer's
// set-up, or says "No default printer is defined." when there is none. OK stores what the person
// changed over the print record in force (TConfig::SetPrintData); the MDI client then prints.
// While open the dialog follows the record (CC_UPDATE_PRINT).
#pragma once

#include "app/dialogs/ddialog.h"
#include "app/engine/settings/records.h"

class PrintDialog : public TTDialog {
 public:
  PrintDialog(dra::ui::Window* parent, TConfig* config, int resId = 22200);

  void EvSeparate();
  void EvCurrent();
  void EvBnPrintSetup();

 protected:
  void ShowInForce() override;
  void Settle() override;
  void CloseWindow(int retValue) override;
  void Notify(int id, uint16_t code) override;

 private:
  struct {
    XferCheck beamImage, results, separate, currentOnly;
    XferInt startFrame, numberFrames;
    XferCheck dark;
  } Xfer;
};
