// The Special Camera Settings dialog of frame-grabber cameras: sync and ERC polarity,
// transfer and scan mode, the shutter and its eight editable labels, integration and its
// polarity, the phase-lock-loop value and the camera window. It edits a record its caller
// passes and writes it back on OK; the configuration is not touched.
#pragma once

#include <string>

#include "app/dialogs/ddialog.h"
#include "app/engine/settings/records.h"

class CameraSpecialDialog : public TTDialog {
 public:
  // cameraType 1 enables the integration controls.
  CameraSpecialDialog(dra::ui::Window* parent, TConfig* config, int cameraType, DRACameraSpecialStruct* record,
                      int resId = 12090);

  void CBNEditupdate();
  void CBNKillfocus();
  void CBNSelchange();

 protected:
  void SetupWindow() override;
  void CloseWindow(int retValue) override;
  void Notify(int id, uint16_t code) override;

 private:
  // The edited label back into the list at its index.
  void PutBack();

  int CameraType;
  DRACameraSpecialStruct* Record;
  int EditIndex = 0;
  std::string EditText;  // up to 16 characters
  bool Edited = false;
  struct {
    dra::ui::ComboBoxData sync, erc, transfer, scan;
    XferCheck shutter;
    dra::ui::ComboBoxData labels;
    XferCheck integration;
    dra::ui::ComboBoxData integrationPolarity;
    XferInt pll, hStart, hSize, vStart, vSize;
  } Xfer;
};
