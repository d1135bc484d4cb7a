// The "Save FROG As..." dialog: the file of a FROG trace export of the current frame, whether
// it begins with the header line, and the delay increment, wavelength increment and centre
// wavelength of that line. The point counts (the current frame's capture width and height) are
// shown, not edited. OK asks before an existing file is overwritten and stores what the person
// changed over the FROG record in force (TConfig::SetFROG); the caller then exports the current
// frame to it. While open the dialog follows the record (CC_UPDATE_FROG).
#pragma once

#include "app/dialogs/ddialog.h"
#include "app/engine/settings/records.h"

class FROGDialog : public TTDialog {
 public:
  FROGDialog(dra::ui::Window* parent, TConfig* config, int resId = 11500);

  void EvFROGFile();
  void EvUseHeaderInfo();

 protected:
  void ShowInForce() override;
  void Settle() override;
  bool CanClose() override;
  void CloseWindow(int retValue) override;
  void Notify(int id, uint16_t code) override;

 private:
  struct {
    XferText fileName;
    XferCheck useHeader;
    char delayPoints[16] = {};
    char wavelengthPoints[16] = {};
    XferDouble delay, wavelength, center;
  } Xfer;
};
