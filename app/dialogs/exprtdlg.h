// File > Export Image: the export settings (file name, frame range, formats; OK stores what the
// person changed over the record in force, and the dialog follows CC_UPDATE_EXPORT), the overwrite
// question of an export run (TOverWriteDialog, 21700) and the export's progress window
// (TExportImage, "Export Image Status": the frame and file being written and a gauge).
//
// The export itself is TLogging::Export; the MDI client runs the dialog, shows the progress
// window, exports through it and closes it.
#pragma once

#include <memory>
#include <string>

#include "app/dialogs/ddialog.h"
#include "app/engine/logging/logging.h"
#include "app/engine/settings/records.h"
#include "app/views/progress/progresswin.h"
#include "platform/ui/mdi.h"

class ExportDialog : public TTDialog {
 public:
  ExportDialog(dra::ui::Window* parent, TConfig* config, int resId = 21400);

  void EvExportFile();

 protected:
  void ShowInForce() override;
  // The edits' ranges, then the file name: an existing file, or a new one in an existing
  // folder with a usable name.
  bool CanClose() override;
  void CloseWindow(int retValue) override;
  void Notify(int id, uint16_t code) override;

 private:
  // The file name OK writes: the person's, else the one in force.
  std::string NameToWrite();

  struct {
    XferText fileName;
    XferInt startFrame, numberFrames;
    XferCheck bmp, comma, space, cursor, sums;
  } Xfer;
};

// "The file already exists. Do you want to overwrite?" captioned with the file's path: Yes
// (IDOK), Yes to All (5), No (7), Cancel (IDCANCEL; also Escape and the close box).
class TOverWriteDialog : public dra::ui::Dialog {
 public:
  DRA_RESPONSE_TABLE_DECL;
  static constexpr int kYesToAll = 5, kNo = 7;
  TOverWriteDialog(dra::ui::Window* owner, const std::string& path, int resId = 21700);
  void EvYesToAll() { EndDialog(kYesToAll); }
  void EvNo() { EndDialog(kNo); }
};

// The export's progress window: an MDI child showing "Exporting Frame" n "To" file and the
// percentage of the file written; it asks the overwrite question with TOverWriteDialog owned by
// `owner` (the main window).
class TExportImage : public dra::views::TStatusOp, public TExportProgress {
 public:
  static constexpr int kFrameField = 21501, kFileField = 21502;
  TExportImage(dra::ui::MdiClient& area, dra::ui::Window* owner, const std::string& title = "Export Image Status");
  ~TExportImage() override;

  // TExportProgress
  void ShowFrame(int frame) override;
  void ShowFile(const std::string& path) override;
  void SetPercent(int percent) override;
  int AskOverwrite(const std::string& path) override;

  std::string FrameText() const;
  std::string FileText() const;
  int Percent() const;

 protected:
  void SetupWindow() override;

 private:
  struct Parts;
  std::unique_ptr<Parts> parts_;
  dra::ui::Window* Owner;
};

// Makes, creates and shows the progress window of an export.
std::unique_ptr<TExportProgress> MakeExportImage(dra::ui::MdiClient& area, dra::ui::Window* owner);
