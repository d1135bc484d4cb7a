/*
 * Runs the Export Image settings dialog and the progress window of an export run. The dialog fills
 * its edits from the export record and the frame on view. On OK it checks the edits' ranges and
 * the file name, then writes each field over the record in force, so a field the person left alone
 * keeps whatever the record holds by then. TExportImage builds its read-only frame and file edits
 * in Parts and places them before the status window's own setup. It repaints at once whenever the
 * export reports a frame, a file or a percentage, and asks its overwrite question through
 * TOverWriteDialog owned by the main window.
 */
#include "app/dialogs/exprtdlg.h"

#include <cstdio>
#include <cstdlib>

#include "app/dialogs/lib/browse.h"
#include "app/dialogs/settingsdialogs.h"
#include "app/engine/hub/config.h"
#include "app/engine/settings/notices.h"
#include "app/views/progress/progresswin.h"
#include "platform/base/services.h"

namespace {
// Control ids of the file name edit, its Browse button, and the start-frame and frame-count edits.
constexpr int kFile = 21401, kBrowse = 21408, kStart = 21006, kNumber = 12080;
}

// ---- ExportDialog ---------------------------------------------------------------------------

ExportDialog::ExportDialog(dra::ui::Window* parent, TConfig* config, int resId) : TTDialog(parent, config, resId) {
  FollowNotices({CC_UPDATE_EXPORT});
  Build([this] {
    AddTextEdit(kFile, Xfer.fileName, static_cast<int>(sizeof Xfer.fileName.text));
    // Both frame edits are bounded by the most frames the configuration holds; the start cannot go
    // below 1, while the count may be 0.
    const int n = Config->GetMaxNumberFrames();
    AddIntEdit(kStart, 21007, 1, 1, n, Xfer.startFrame);
    AddIntEdit(kNumber, 21405, 1, 0, n, Xfer.numberFrames);
    AddCheck(21402, Xfer.bmp);
    AddCheck(21406, Xfer.comma);
    AddCheck(21407, Xfer.space);
    AddCheck(21409, Xfer.cursor);
    AddCheck(21410, Xfer.sums);
  });
}

void ExportDialog::ShowInForce() {
  const DRAExportStruct e = Config->GetExport();
  ShowField(Xfer.fileName, FieldText(e.ExportFileName));
  // The range starts at the frame shown now, whatever was stored.
  ShowField(Xfer.startFrame, Config->GetCurrentFrame());
  ShowField(Xfer.numberFrames, e.NumberFrames);
  ShowField(Xfer.bmp, e.BMP);
  ShowField(Xfer.comma, e.AsciiComma);
  ShowField(Xfer.space, e.AsciiSpace);
  ShowField(Xfer.cursor, e.CursorData);
  ShowField(Xfer.sums, e.ColumnRowSum);
}

void ExportDialog::Notify(int id, uint16_t code) {
  if (id == kBrowse && code == dra::ui::BN_CLICKED) EvExportFile();
}

void ExportDialog::EvExportFile() {
  BrowseRequest r;
  r.owner = GetHandle();
  r.title = "Select the Export File Name";
  r.filter = "Export Image|*.bmp;*.cma;*.spc;*.cur|All Files (*.*)|*.*|";
  r.flags = kOfnHideReadOnly | kOfnPathMustExist;
  r.start = ItemText(kFile);
  // A cancelled browse leaves the edit as it was; a chosen path replaces its text, with its
  // separators as forward slashes.
  if (std::optional<std::string> chosen = Browse(r)) SetItemText(kFile, chosen->c_str());
}

bool ExportDialog::CanClose() {
  if (!TTDialog::CanClose()) return false;
  // The base check has already passed the edits' ranges; fetching the transfer fields lets
  // NameToWrite see the name as typed.
  TransferData(dra::ui::TransferDirection::Get);
  // An existing file is fine: the export asks before it replaces one.
  return CheckNewFileName(NameToWrite(), GetHandle(), dra::MB_ICONEXCLAMATION) == 0;
}

std::string ExportDialog::NameToWrite() {
  DRAExportStruct e = Config->GetExport();
  // Only the name is read over the record copy, so an untouched field yields the name in force.
  ReadField(Xfer.fileName, e.ExportFileName);
  return FieldText(e.ExportFileName);
}

void ExportDialog::CloseWindow(int retValue) {
  // A failed check keeps the dialog open and stores nothing.
  if (!CanClose()) return;
  EndDialog(retValue);
  // What the person changed, over the record in force now; the start is the frame the dialog
  // showed (the export runs from it).
  DRAExportStruct e = Config->GetExport();
  ReadField(Xfer.fileName, e.ExportFileName);
  // The start is read straight from its text rather than through ReadField, so it is stored even
  // when untouched: a dialog opened on frame 12 stores 12, whatever the record held.
  e.StartFrame = static_cast<int32_t>(std::atol(Xfer.startFrame.text));
  e.NumberFrames = ReadField(Xfer.numberFrames, e.NumberFrames);
  e.BMP = ReadField(Xfer.bmp, e.BMP);
  e.AsciiComma = ReadField(Xfer.comma, e.AsciiComma);
  e.AsciiSpace = ReadField(Xfer.space, e.AsciiSpace);
  e.CursorData = ReadField(Xfer.cursor, e.CursorData);
  e.ColumnRowSum = ReadField(Xfer.sums, e.ColumnRowSum);
  Config->SetExport(e);
}

// ---- TOverWriteDialog -----------------------------------------------------------------------

DRA_RESPONSE_TABLE(TOverWriteDialog, dra::ui::Dialog,
                   dra::OnCommand<&TOverWriteDialog::EvYesToAll>(TOverWriteDialog::kYesToAll),
                   dra::OnCommand<&TOverWriteDialog::EvNo>(TOverWriteDialog::kNo))

TOverWriteDialog::TOverWriteDialog(dra::ui::Window* owner, const std::string& path, int resId)
    : Dialog(owner, (RegisterDialogResources(), resId)) {
  // RegisterDialogResources runs inside the base initializer, before Dialog is built from resId;
  // the caption is the path, so the question names the file.
  SetCaption(path);
}

// ---- TExportImage -----------------------------------------------------------------------------

namespace {
// The window's layout in dialog units: the texts above the gauge.
constexpr dra::views::TStatusLayout kExportLayout{224, 62, 8, 42, 208, 14};
}  // namespace

struct TExportImage::Parts {
  explicit Parts(TExportImage& w)
      : frameLabel(&w, -1, "Exporting Frame", {}),
        frame(&w, kFrameField, "", {}, 16),
        toLabel(&w, -1, "To", {}),
        file(&w, kFileField, "", {}, 261) {}
  dra::ui::Static frameLabel;
  dra::ui::Edit frame;
  dra::ui::Static toLabel;
  dra::ui::Edit file;
};

TExportImage::TExportImage(dra::ui::MdiClient& area, dra::ui::Window* owner, const std::string& title)
    : dra::views::TStatusOp(area, title, kExportLayout), parts_(std::make_unique<Parts>(*this)), Owner(owner) {
  // Both edits only display progress; the file edit scrolls horizontally, so the end of a path
  // longer than its box still shows.
  parts_->frame.AddStyle(dra::ui::ES_READONLY | dra::ui::WS_BORDER);
  parts_->file.AddStyle(dra::ui::ES_READONLY | dra::ui::WS_BORDER | dra::ui::ES_AUTOHSCROLL);
}

TExportImage::~TExportImage() = default;

void TExportImage::SetupWindow() {
  using dra::views::DialogUnitsX;
  using dra::views::DialogUnitsY;
  // Each child is created, moved from dialog units to pixels without a repaint, then shown.
  auto place = [](dra::ui::Window& c, int x, int y, int w, int h) {
    c.Create();
    c.Move(DialogUnitsX(x), DialogUnitsY(y), DialogUnitsX(w), DialogUnitsY(h), false);
    c.Show(dra::ui::SW_SHOW);
  };
  place(parts_->frameLabel, 8, 9, 76, 9);
  place(parts_->frame, 86, 7, 40, 12);
  place(parts_->toLabel, 8, 25, 14, 9);
  place(parts_->file, 24, 23, 192, 12);
  // The children are in place before the status window's own setup runs.
  dra::views::TStatusOp::SetupWindow();
}

void TExportImage::ShowFrame(int frame) {
  parts_->frame.SetText(std::to_string(frame));
  // Repainting now shows the new frame number without waiting for a later paint.
  UpdateWindow();
}

void TExportImage::ShowFile(const std::string& path) {
  parts_->file.SetText(path);
  UpdateWindow();
}

void TExportImage::SetPercent(int percent) {
  SetValue(percent);
  // The gauge alone is repainted right after its value changes.
  Gauge().UpdateWindow();
}

// Modal; the result is TOverWriteDialog's code: IDOK, 5 (Yes to All), 7 (No) or IDCANCEL.
int TExportImage::AskOverwrite(const std::string& path) { return TOverWriteDialog(Owner, path).Execute(); }

std::string TExportImage::FrameText() const { return parts_->frame.GetText(); }
std::string TExportImage::FileText() const { return parts_->file.GetText(); }
// Gauge is not const, hence the cast; the value is only read.
int TExportImage::Percent() const { return const_cast<TExportImage*>(this)->Gauge().GetValue(); }

std::unique_ptr<TExportProgress> MakeExportImage(dra::ui::MdiClient& area, dra::ui::Window* owner) {
  auto w = std::make_unique<TExportImage>(area, owner);
  // The window is created and shown before the caller gets it, so the first ShowFrame lands on a
  // visible window.
  w->Create();
  w->Show(dra::ui::SW_SHOWNORMAL);
  return w;
}

std::function<std::unique_ptr<TExportProgress>()> MakeExportWindowFactory(dra::ui::MdiClient& area,
                                                                           dra::ui::Window* owner) {
  // The area is captured by reference and must outlive the factory; each call makes and shows a
  // new progress window.
  return [&area, owner] { return MakeExportImage(area, owner); };
}
