// File > Load and File > Save As: the frames of a data file (".usb-data") to load or save, and
// the append-or-overwrite question.
//
// One class for both: resource 21000 is the load dialog, 21200 (any other) the save dialog.
// OK examines the chosen file and talks the user through every mismatch between it and the
// configuration (camera, resolution, bits per pixel, pixel scale, energy calibration, and for
// calibration frames the capture gain, black level and exposure); only when every question is
// settled does it store the load/save record (TConfig::SetLoadSave: what the person changed and
// answered over the record in force after the questions) and end with IDOK. While open the
// dialog follows the record (CC_UPDATE_LOAD_SAVE). A
// refusal keeps the dialog open; changes the user accepted on the way stay applied. The caller
// then loads or saves what the record names.
//
// The records of a data file are counted, and OK's check walks them, on a thread of their own
// (DataFileWalk) whenever the file is longer than the few records the main thread may walk: the
// dialog stays live meanwhile, its label 21009 says "Counting..." and then "N Records". A change
// of the File field stops the walk under way (its count never lands under another name) and
// starts the new one; one walk at a time. OK on a file whose walk has not ended greys OK, says
// "Checking the data file..." and goes on by itself when the walk ends (a change of the File field
// meanwhile drops it). What a walk found is remembered by the process (WalkKnownRecords), so OK's
// check and the append that follows read the file's last header only, not every record again.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "app/dialogs/ddialog.h"
#include "app/engine/settings/records.h"

class DataFileWalk;

class LoadSaveDialog : public TTDialog {
 public:
  DRA_RESPONSE_TABLE_DECL;
  static constexpr int kLoadId = 21000;
  static constexpr int kSaveId = 21200;
  // Posted to the dialog by its walk's thread at the walk's end; wParam: the walk's number
  // (NextWalkNumber, the sequence the appends' walks are numbered from too). It goes to the dialog
  // alone: an append's walk ends with CC_DATA_FILE_WALKED to the MDI client instead.
  static constexpr uint32_t kWalkEnded = dra::WM_USER + 0x3B4;
  static constexpr char kCountingText[] = "Counting...";
  static constexpr char kCheckingText[] = "Checking the data file...";

  LoadSaveDialog(dra::ui::Window* parent, TConfig* config, int resId);
  ~LoadSaveDialog() override;

  bool IsLoad() const { return Load; }
  // 1 accept, 2 refuse (every refusal has been explained in a message box), kCheckAfterWalk: the
  // file must be walked first (nothing was asked or changed yet).
  static constexpr int kCheckAfterWalk = 3;
  int CheckFile(const std::string& name, bool load);
  // Whether a walk of a data file is under way, and whether OK waits for it.
  bool Walking() const { return static_cast<bool>(Walk); }
  bool OkWaits() const { return OkWaiting; }

  void EvLoadFile();
  void EvRecords();
  void EvStartFrame();
  int64_t EvWalkEnded(uint64_t number, int64_t);

 protected:
  void ShowInForce() override;
  void Settle() override;
  bool CanClose() override;
  void CloseWindow(int retValue) override;
  void Notify(int id, uint16_t code) override;

 private:
  int Message(const std::string& text, const std::string& caption, uint32_t flags, bool owned = true);
  // Shows the record count (and in the load dialog bounds the Number edit by it).
  void ShowCount(int records);
  // Starts the walk of `name` on its thread (the one under way is stopped first).
  void StartWalk(const std::string& name);
  // Stops the walk under way, if any, and drops an OK that waits for it.
  void DropWalk();
  // OK on `name`, whose records must be walked first: walks it (the count's walk when that walks
  // `name`) and goes on with OK when it ends.
  bool CheckAfterWalk(const std::string& name);
  void SetOkWaits(bool waits);

  bool Load;
  bool SetUp = false;
  std::unique_ptr<DataFileWalk> Walk;
  std::string Walked;      // the file the walk under way walks
  long WalkNumber = 0;  // of the walk under way (NextWalkNumber; 0: none): another's end is never taken for it
  bool OkWaiting = false;
  int OkValue = 0;           // what OK ends the dialog with once its check has gone on
  bool WalkedHere = false;   // the check after a walk made here (no thread) is under way
  // The append-or-overwrite answer of the check.
  void Answer(bool append);

  DRALoadSaveStruct LoadSave{};  // the record OK's check works on
  bool AppendAnswered = false;
  std::optional<std::string> CountedName;  // the name whose records were counted last
  struct {
    XferText fileName;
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
