#include "app/dialogs/logdialg.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>

#include "app/dialogs/lib/browse.h"
#include "app/dialogs/lib/editrules.h"
#include "app/engine/hub/config.h"
#include "app/engine/settings/range.h"
#include "platform/base/paths.h"

namespace {
constexpr int kData = 20001, kDataFile = 20002, kResults = 20003, kResultsFile = 20004, kFormat = 20005,
              kMethod = 20006, kFilter = 20007, kDataBrowse = 20008, kResultsBrowse = 20009, kExport = 20010,
              kExportBrowse = 20011, kExportFile = 21401, kFramesLabel = 15031, kFrames = 15019, kTimeLabel = 15032,
              kTime = 15024;

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}
}  // namespace

LoggingDialog::LoggingDialog(dra::ui::Window* parent, TConfig* config, int resId) : TTDialog(parent, config, resId) {
  Build([this] {
    const LoggingStructRange& R = LoggingRange;
    auto text = [this](int id, char* field, size_t size) {
      auto* e = Adopt(new dra::ui::Edit(this, id, static_cast<int>(size)));
      e->SetTransfer(field, size);
    };
    AddCheck(kData, Xfer.dataLogging);
    text(kDataFile, Xfer.dataFileName, sizeof Xfer.dataFileName);
    AddCheck(kResults, Xfer.resultsLogging);
    text(kResultsFile, Xfer.resultsFileName, sizeof Xfer.resultsFileName);
    AddCombo(kFormat, Xfer.resultsFormat);
    AddCheck(kExport, Xfer.exportLogging);
    text(kExportFile, Xfer.exportFileName, sizeof Xfer.exportFileName);
    AddCheck(21402, Xfer.bmp);
    AddCheck(21406, Xfer.comma);
    AddCheck(21407, Xfer.space);
    AddCheck(21409, Xfer.cursor);
    AddCheck(21410, Xfer.sums);
    AddCombo(kMethod, Xfer.method);
    AddLabel(kFramesLabel);
    AddIntEdit(kFrames, 15020, 1, R.NumberFrames.MIN, R.NumberFrames.MAX, Xfer.numberFrames);
    AddLabel(kTimeLabel);
    AddTimeEdit(kTime, 15025, static_cast<unsigned long>(R.Time.MIN), static_cast<unsigned long>(R.Time.MAX), Xfer.time);
    AddCombo(kFilter, Xfer.filter);
  });
}

void LoggingDialog::SetupWindow() {
  TTDialog::SetupWindow();
  Logging = Config->GetLogging();
  // Remote (-1) shows as on, like 1.
  ShowField(Xfer.dataLogging, Logging.DataLogging != 0);
  CopyField(Xfer.dataFileName, FieldText(Logging.DataFileName));
  ShowField(Xfer.resultsLogging, Logging.ResultsLogging != 0);
  CopyField(Xfer.resultsFileName, FieldText(Logging.ResultsFileName));
  ShowField(Xfer.resultsFormat, {12524, 12525}, Logging.ResultsFormat);
  ShowField(Xfer.exportLogging, Logging.ExportLogging != 0);
  CopyField(Xfer.exportFileName, FieldText(Logging.ExportFileName));
  ShowField(Xfer.bmp, Logging.BMP);
  ShowField(Xfer.comma, Logging.AsciiComma);
  ShowField(Xfer.space, Logging.AsciiSpace);
  ShowField(Xfer.cursor, Logging.CursorData);
  ShowField(Xfer.sums, Logging.ColumnRowSum);
  ShowField(Xfer.method, {15061, 15062, 15063}, Logging.LoggingMethod);
  ShowField(Xfer.numberFrames, Logging.NumberFrames);
  ShowField(Xfer.time, Logging.Time);
  ShowField(Xfer.filter, {20052, 20053, 20054}, Logging.PassFailFilter);
  TransferData(dra::ui::TransferDirection::Set);
  EvLoggingMethod();
}

void LoggingDialog::Notify(int id, uint16_t code) {
  if (id == kMethod && code == dra::ui::CBN_SELCHANGE) EvLoggingMethod();
  if (code == dra::ui::BN_CLICKED && (id == kDataBrowse || id == kResultsBrowse || id == kExportBrowse)) EvFile(id);
}

void LoggingDialog::EvLoggingMethod() {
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
  // The folder of the name as stored when the dialog opened, not of the text being edited.
  if (button == kDataBrowse) {
    r.title = "Data Logging File";
    r.filter = "DRA-USB Data|*.usb-data|All Files (*.*)|*.*|";
    r.start = FieldText(Logging.DataFileName);
    edit = kDataFile;
  } else if (button == kResultsBrowse) {
    r.title = "Results Logging File";
    r.filter = "Results Log (*.rlg)|*.rlg|All Files (*.*)|*.*|";
    r.start = FieldText(Logging.ResultsFileName);
    edit = kResultsFile;
  } else {
    r.title = "Export Logging File";
    r.filter = "Export Image|*.bmp;*.cma;*.spc;*.cur|All Files (*.*)|*.*|";
    r.start = FieldText(Logging.ExportFileName);
    edit = kExportFile;
  }
  std::optional<std::string> chosen = Browse(r);
  if (!chosen) return;
  std::string name = *chosen;
  const std::string stem = Lower(dra::FileNameOf(name));
  if (button == kDataBrowse && stem != "frm" && stem != "rdd") CompleteName(name, ".usb-data", sizeof Logging.DataFileName);
  if (button == kResultsBrowse && stem != "rdr") CompleteName(name, ".RLG", sizeof Logging.ResultsFileName);
  SetItemText(edit, name.c_str());
}

bool LoggingDialog::CanClose() {
  // The enabled frame count and time edits are checked against their ranges, whichever way OK
  // was reached (a typed value outside is never stored).
  if (!TTDialog::CanClose()) return false;
  TransferData(dra::ui::TransferDirection::Get);
  Logging.DataLogging = Xfer.dataLogging.state != 0 ? 1 : 0;
  CopyField(Logging.DataFileName, FieldText(Xfer.dataFileName));
  Logging.ResultsLogging = Xfer.resultsLogging.state != 0 ? 1 : 0;
  CopyField(Logging.ResultsFileName, FieldText(Xfer.resultsFileName));
  Logging.ResultsFormat = ReadField(Xfer.resultsFormat, Logging.ResultsFormat);
  Logging.ExportLogging = Xfer.exportLogging.state != 0 ? 1 : 0;
  CopyField(Logging.ExportFileName, FieldText(Xfer.exportFileName));
  Logging.BMP = Xfer.bmp.state != 0;
  Logging.AsciiComma = Xfer.comma.state != 0;
  Logging.AsciiSpace = Xfer.space.state != 0;
  Logging.CursorData = Xfer.cursor.state != 0;
  Logging.ColumnRowSum = Xfer.sums.state != 0;
  Logging.LoggingMethod = ReadField(Xfer.method, Logging.LoggingMethod);
  // A disabled edit was not checked: what it holds is kept only when it is in range.
  const LoggingStructRange& R = LoggingRange;
  const int frames = dra::edits::ReadInt(Xfer.numberFrames.text);
  if (frames >= R.NumberFrames.MIN && frames <= R.NumberFrames.MAX) Logging.NumberFrames = frames;
  const int seconds = dra::edits::ReadTime(Xfer.time.text);
  if (seconds >= R.Time.MIN && seconds <= R.Time.MAX) Logging.Time = seconds;
  Logging.PassFailFilter = ReadField(Xfer.filter, Logging.PassFailFilter);
  return true;
}

void LoggingDialog::CloseWindow(int retValue) {
  if (!CanClose()) return;
  Config->SetLogging(Logging);
  EndDialog(retValue);
}
