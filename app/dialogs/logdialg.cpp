/*
 * Backs the logging dialog. The constructor registers one transfer field per control, and
 * ShowInForce fills those fields from the logging record in force. Settle and Notify keep the
 * frame-count and time groups enabled to match the chosen method, and the three browse buttons put
 * a chosen name into their edit. On OK, CanClose range-checks the edits and pulls the controls
 * into Xfer; CloseWindow then lays the changed fields over the record read again at that moment
 * and stores it, so work done beneath the dialog in the meantime is kept.
 */
#include "app/dialogs/logdialg.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>

#include "app/dialogs/lib/browse.h"
#include "app/dialogs/lib/editrules.h"
#include "app/engine/hub/config.h"
#include "app/engine/settings/notices.h"
#include "app/engine/settings/range.h"
#include "platform/base/paths.h"

namespace {
// Control ids of the dialog's resource. 15020 and 15025, used below without a name, go with the
// frame-count and time edits and are enabled and disabled together with them.
constexpr int kData = 20001, kDataFile = 20002, kResults = 20003, kResultsFile = 20004, kFormat = 20005,
              kMethod = 20006, kFilter = 20007, kDataBrowse = 20008, kResultsBrowse = 20009, kExport = 20010,
              kExportBrowse = 20011, kExportFile = 21401, kFramesLabel = 15031, kFrames = 15019, kTimeLabel = 15032,
              kTime = 15024;

// A switch the person set goes in as 1 or 0; one left as shown keeps its value in force (remote,
// -1, included).
void ReadSwitch(const XferCheck& x, int32_t& value) {
  // Example: a log in force as -1 shows checked and, if left so, stays -1; if the person unchecks
  // it, it becomes 0, and if the person checks it, it becomes 1.
  if (Changed(x)) value = x.state != 0 ? 1 : 0;
}

std::string Lower(std::string s) {
  // The cast to unsigned char keeps tolower defined for bytes above 127. The lowered copy lets the
  // browse handler compare names without regard to case.
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}
}  // namespace

LoggingDialog::LoggingDialog(dra::ui::Window* parent, TConfig* config, int resId) : TTDialog(parent, config, resId) {
  FollowNotices({CC_UPDATE_LOGGING});
  // The Build callback registers each control with its transfer field. All three file edits take
  // the size of the data-file text buffer as their length limit.
  Build([this] {
    const LoggingStructRange& R = LoggingRange;
    constexpr int kPath = static_cast<int>(sizeof Xfer.dataFileName.text);
    AddCheck(kData, Xfer.dataLogging);
    AddTextEdit(kDataFile, Xfer.dataFileName, kPath);
    AddCheck(kResults, Xfer.resultsLogging);
    AddTextEdit(kResultsFile, Xfer.resultsFileName, kPath);
    AddCombo(kFormat, Xfer.resultsFormat);
    AddCheck(kExport, Xfer.exportLogging);
    AddTextEdit(kExportFile, Xfer.exportFileName, kPath);
    AddCheck(21402, Xfer.bmp);
    AddCheck(21406, Xfer.comma);
    AddCheck(21407, Xfer.space);
    AddCheck(21409, Xfer.cursor);
    AddCheck(21410, Xfer.sums);
    AddCombo(kMethod, Xfer.method);
    AddLabel(kFramesLabel);
    // The frame count is held to NumberFrames' range with a step of 1. The time edit below is held
    // to Time's range, cast to the unsigned type it takes.
    AddIntEdit(kFrames, 15020, 1, R.NumberFrames.MIN, R.NumberFrames.MAX, Xfer.numberFrames);
    AddLabel(kTimeLabel);
    AddTimeEdit(kTime, 15025, static_cast<unsigned long>(R.Time.MIN), static_cast<unsigned long>(R.Time.MAX), Xfer.time);
    AddCombo(kFilter, Xfer.filter);
  });
}

void LoggingDialog::ShowInForce() {
  const DRALoggingStruct l = Config->GetLogging();
  // Remote (-1) shows as on, like 1.
  ShowField(Xfer.dataLogging, l.DataLogging != 0);
  ShowField(Xfer.dataFileName, FieldText(l.DataFileName));
  ShowField(Xfer.resultsLogging, l.ResultsLogging != 0);
  ShowField(Xfer.resultsFileName, FieldText(l.ResultsFileName));
  // Selection lists are given by the resource ids of their entries, and the stored value picks
  // among them.
  ShowField(Xfer.resultsFormat, {12524, 12525}, l.ResultsFormat);
  ShowField(Xfer.exportLogging, l.ExportLogging != 0);
  ShowField(Xfer.exportFileName, FieldText(l.ExportFileName));
  ShowField(Xfer.bmp, l.BMP);
  ShowField(Xfer.comma, l.AsciiComma);
  ShowField(Xfer.space, l.AsciiSpace);
  ShowField(Xfer.cursor, l.CursorData);
  ShowField(Xfer.sums, l.ColumnRowSum);
  ShowField(Xfer.method, {15061, 15062, 15063}, l.LoggingMethod);
  ShowField(Xfer.numberFrames, l.NumberFrames);
  ShowField(Xfer.time, l.Time);
  ShowField(Xfer.filter, {20052, 20053, 20054}, l.PassFailFilter);
}

// Running the method handler once on settling makes the enabled state of both groups match the
// shown method before the person touches the combo.
void LoggingDialog::Settle() { EvLoggingMethod(); }

void LoggingDialog::Notify(int id, uint16_t code) {
  // Only a selection change of the method combo and clicks of the three browse buttons are handled
  // here; any other notification is ignored.
  if (id == kMethod && code == dra::ui::CBN_SELCHANGE) EvLoggingMethod();
  if (code == dra::ui::BN_CLICKED && (id == kDataBrowse || id == kResultsBrowse || id == kExportBrowse)) EvFile(id);
}

void LoggingDialog::EvLoggingMethod() {
  // Selection 1 enables the frame-count group and selection 2 the time group. Any other selection,
  // 0 included, leaves both groups disabled.
  const int m = Selected(kMethod);
  EnableItems({kFramesLabel, kFrames, 15020}, m == 1);
  EnableItems({kTimeLabel, kTime, 15025}, m == 2);
}

void LoggingDialog::EvFile(int button) {
  BrowseRequest r;
  r.owner = r.errorOwner = GetHandle();
  r.flags = kOfnHideReadOnly | kOfnOverwritePrompt | kOfnPathMustExist;
  r.withName = false;
  int edit = 0;
  // The folder of the name as stored (in force now), not of the text being edited.
  const DRALoggingStruct stored = Config->GetLogging();
  if (button == kDataBrowse) {
    r.title = "Data Logging File";
    r.filter = "DRA-USB Data|*.usb-data|All Files (*.*)|*.*|";
    r.start = FieldText(stored.DataFileName);
    edit = kDataFile;
  } else if (button == kResultsBrowse) {
    r.title = "Results Logging File";
    r.filter = "Results Log (*.rlg)|*.rlg|All Files (*.*)|*.*|";
    r.start = FieldText(stored.ResultsFileName);
    edit = kResultsFile;
  } else {
    r.title = "Export Logging File";
    r.filter = "Export Image|*.bmp;*.cma;*.spc;*.cur|All Files (*.*)|*.*|";
    r.start = FieldText(stored.ExportFileName);
    edit = kExportFile;
  }
  // When nothing is chosen, the edit is left untouched.
  std::optional<std::string> chosen = Browse(r);
  if (!chosen) return;
  std::string name = *chosen;
  const std::string stem = Lower(dra::FileNameOf(name));
  // A chosen data name whose lowercased FileNameOf part is "frm" or "rdd" stays as chosen; any
  // other data name is completed with ".usb-data" within the stored field's size. Results names
  // are completed with ".RLG" unless that part is "rdr", and export names are never completed
  // here.
  if (button == kDataBrowse && stem != "frm" && stem != "rdd") CompleteName(name, ".usb-data", sizeof stored.DataFileName);
  if (button == kResultsBrowse && stem != "rdr") CompleteName(name, ".RLG", sizeof stored.ResultsFileName);
  SetItemText(edit, name.c_str());
}

bool LoggingDialog::CanClose() {
  // The enabled frame count and time edits are checked against their ranges, whichever way OK
  // was reached (a typed value outside is never stored).
  if (!TTDialog::CanClose()) return false;
  // Pulls the controls into Xfer so that OverInForce reads what is on screen. When the base check
  // refuses, the method returns before this, so the dialog stays open and Xfer is left as it was.
  TransferData(dra::ui::TransferDirection::Get);
  return true;
}

DRALoggingStruct LoggingDialog::OverInForce() const {
  // Starts from the record in force at this moment, not the one shown when the dialog opened.
  DRALoggingStruct l = Config->GetLogging();
  ReadSwitch(Xfer.dataLogging, l.DataLogging);
  ReadField(Xfer.dataFileName, l.DataFileName);
  ReadSwitch(Xfer.resultsLogging, l.ResultsLogging);
  ReadField(Xfer.resultsFileName, l.ResultsFileName);
  l.ResultsFormat = ReadField(Xfer.resultsFormat, l.ResultsFormat);
  ReadSwitch(Xfer.exportLogging, l.ExportLogging);
  ReadField(Xfer.exportFileName, l.ExportFileName);
  l.BMP = ReadField(Xfer.bmp, l.BMP);
  l.AsciiComma = ReadField(Xfer.comma, l.AsciiComma);
  l.AsciiSpace = ReadField(Xfer.space, l.AsciiSpace);
  l.CursorData = ReadField(Xfer.cursor, l.CursorData);
  l.ColumnRowSum = ReadField(Xfer.sums, l.ColumnRowSum);
  l.LoggingMethod = ReadField(Xfer.method, l.LoggingMethod);
  // A disabled edit was not checked: what the person typed there is kept only when it is in range.
  const LoggingStructRange& R = LoggingRange;
  const int frames = ReadField(Xfer.numberFrames, l.NumberFrames);
  // Example: a disabled frame edit holding a value above NumberFrames.MAX is ignored, and the
  // stored count stays as it was.
  if (frames >= R.NumberFrames.MIN && frames <= R.NumberFrames.MAX) l.NumberFrames = frames;
  const int seconds = ReadField(Xfer.time, l.Time);
  if (seconds >= R.Time.MIN && seconds <= R.Time.MAX) l.Time = seconds;
  l.PassFailFilter = ReadField(Xfer.filter, l.PassFailFilter);
  return l;
}

void LoggingDialog::CloseWindow(int retValue) {
  // When the check refuses, the dialog stays open and nothing is stored.
  if (!CanClose()) return;
  // The record in force now with what the person changed: what work beneath the dialog did to
  // the record meanwhile (a log switched off by its failure) stays unless the person undid it.
  Config->SetLogging(OverInForce());
  EndDialog(retValue);
}
