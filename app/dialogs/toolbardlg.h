// The tool-bar item dialogs: one check box per item of the capture tool bar and of the beam
// display tool bar. The record of 16-bit flags is itself the transfer record (the capture
// tool bar's from its second flag: SyncResults passes through). OK writes the boxes the person
// changed over the record in force then.
#pragma once

#include "app/dialogs/ddialog.h"
#include "app/engine/settings/records.h"

class CaptureToolbarDialog : public TTDialog {
 public:
  CaptureToolbarDialog(dra::ui::Window* parent, TConfig* config, int resId = 14000);
  // Disables the "Trigger Interval" box (13008), always.
  void DisableThermivo();

 protected:
  void SetupWindow() override;
  void CloseWindow(int retValue) override;

 private:
  uint16_t Flags[sizeof(DRACaptureToolbarStruct) / 2] = {};  // the record, flag by flag
  uint16_t Shown[sizeof(DRACaptureToolbarStruct) / 2] = {};  // as the dialog opened on them
};

class DisplayToolbarDialog : public TTDialog {
 public:
  DisplayToolbarDialog(dra::ui::Window* parent, TConfig* config, int resId = 17000);

 protected:
  void SetupWindow() override;
  void CloseWindow(int retValue) override;

 private:
  uint16_t Flags[sizeof(DRADisplayToolbarStruct) / 2] = {};
  uint16_t Shown[sizeof(DRADisplayToolbarStruct) / 2] = {};
};

// Ids and labels of the items in record order (the capture tool bar's from its second flag).
struct ToolbarItem {
  int id;
  const char* label;
};
extern const ToolbarItem kCaptureToolbarItems[21];
extern const ToolbarItem kDisplayToolbarItems[17];
