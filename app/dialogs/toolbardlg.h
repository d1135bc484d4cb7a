// The tool-bar item dialogs: one check box per item of the capture tool bar and of the beam
// display tool bar, one per 16-bit flag of the record (the capture tool bar's from its second
// flag: SyncResults passes through). OK writes the boxes the person changed over the record in
// force then (a flag left as shown keeps its stored value, byte for byte); while open they follow
// their record.
#pragma once

#include "app/dialogs/ddialog.h"
#include "app/engine/settings/records.h"

class CaptureToolbarDialog : public TTDialog {
 public:
  CaptureToolbarDialog(dra::ui::Window* parent, TConfig* config, int resId = 14000);
  // Disables the "Trigger Interval" box (13008), always.
  void DisableThermivo();

 protected:
  void ShowInForce() override;
  void Settle() override;
  void CloseWindow(int retValue) override;

 private:
  XferCheck Boxes[sizeof(DRACaptureToolbarStruct) / 2 - 1] = {};  // the record's flags from the second
};

class DisplayToolbarDialog : public TTDialog {
 public:
  DisplayToolbarDialog(dra::ui::Window* parent, TConfig* config, int resId = 17000);

 protected:
  void ShowInForce() override;
  void CloseWindow(int retValue) override;

 private:
  XferCheck Boxes[sizeof(DRADisplayToolbarStruct) / 2] = {};
};

// Ids and labels of the items in record order (the capture tool bar's from its second flag).
struct ToolbarItem {
  int id;
  const char* label;
};
extern const ToolbarItem kCaptureToolbarItems[21];
extern const ToolbarItem kDisplayToolbarItems[17];
