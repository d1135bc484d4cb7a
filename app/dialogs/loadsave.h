// File > Load and File > Save As: the frames of a data file (".usb-data") to load or save, and
// the append-or-overwrite question.
//
// One class for both: resource 21000 is the load dialog, 21200 (any other) the save dialog.
// OK examines the chosen file and talks the user through every mismatch between it and the
// configuration (camera, resolution, bits per pixel, pixel scale, energy calibration, and for
// calibration frames the capture gain, black level and exposure); only when every question is
// settled does it store the load/save record (TConfig::SetLoadSave) and end with IDOK. A
// refusal keeps the dialog open; changes the user accepted on the way stay applied. The caller
// then loads or saves what the record names.
#pragma once

#include "app/dialogs/ddialog.h"
#include "app/engine/settings/records.h"

class LoadSaveDialog : public TTDialog {
 public:
  static constexpr int kLoadId = 21000;
  static constexpr int kSaveId = 21200;

  LoadSaveDialog(dra::ui::Window* parent, TConfig* config, int resId);

  bool IsLoad() const { return Load; }
  // 1 accept, 2 refuse (every refusal has been explained in a message box).
  int CheckFile(const std::string& name, bool load);

  void EvLoadFile();
  void EvRecords();
  void EvStartFrame();

 protected:
  void SetupWindow() override;
  bool CanClose() override;
  void CloseWindow(int retValue) override;
  void Notify(int id, uint16_t code) override;

 private:
  int Message(const std::string& text, const std::string& caption, uint32_t flags, bool owned = true);

  bool Load;
  bool SetUp = false;
  DRALoadSaveStruct LoadSave{};
  struct {
    char fileName[260] = {};
    XferInt startFrame, numberRecords, startRecord;
  } Xfer;
  TIntEdit* Number = nullptr;
};

// The question before a save onto an existing data file: Append (6), Overwrite (5) or No (7).
// A file of an earlier version cannot be appended to: then only "Yes" (overwrite) and "No".
class TAppendOverDialog : public dra::ui::Dialog {
 public:
  DRA_RESPONSE_TABLE_DECL;
  static constexpr int kAppend = 6, kOverwrite = 5, kNo = 7;

  TAppendOverDialog(dra::ui::Window* parent, const std::string& caption, bool canAppend, int resId = 21600);

  void EvYes() { EndDialog(kAppend); }
  void EvIgnore() { EndDialog(kOverwrite); }
  void EvNo() { EndDialog(kNo); }

 protected:
  void SetupWindow() override;

 private:
  bool CanAppend;
};
