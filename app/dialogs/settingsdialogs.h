// The settings dialogs of the Options and Pass/Fail menus as the configuration hub runs them
// (TSettingsDialogs): a table from resource id to the dialog's factory.
//
// The program installs it once its main window exists:
//   auto dialogs = MakeSettingsDialogs(&mainFrame);   // keep it as long as the hub
//   config->SetSettingsDialogs(dialogs.get());
// Each Execute builds the dialog over the main window, runs it modally (through the current
// DialogRunner) and deletes it; the dialog applies its record through the hub on OK. While it is
// open the hub tells it what changes under it (InForceChanged, RunStateChanged), so that it
// shows what is in force (TTDialog, ddialog.h).
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "app/engine/hub/hublinks.h"
#include "platform/ui/dialog.h"
#include "platform/ui/mdi.h"

class TExportProgress;
class TTDialog;

using SettingsDialogFactory =
    std::function<std::unique_ptr<dra::ui::Dialog>(dra::ui::Window* parent, TConfig* config, int resourceId)>;

struct SettingsDialogEntry {
  int resourceId;
  const char* caption;
  SettingsDialogFactory make;
};

class TSettingsDialogService : public TSettingsDialogs {
 public:
  // `mainWindow`: the owner of the dialogs (when null, the window behind the hub's main
  // window handle).
  explicit TSettingsDialogService(dra::ui::Window* mainWindow);
  // Returns IDOK or IDCANCEL; kNotCreated for an id without an entry (or without a dialog).
  int Execute(int resourceId, TConfig* config) override;
  // Passed on to every settings dialog open now (a dialog opened from another one: both).
  void InForceChanged(uint32_t notice) override;
  void RunStateChanged() override;
  // Adds or replaces the entry of a dialog.
  void Register(SettingsDialogEntry entry);
  const SettingsDialogEntry* Find(int resourceId) const;

 private:
  dra::ui::Window* MainWindow;
  std::vector<SettingsDialogEntry> Entries;
  std::vector<TTDialog*> Open;  // the settings dialogs running now, the innermost last
};

// The service with every dialog of the Options and Pass/Fail menus and of the File menu (load
// 21000, save 21200, FROG 11500, logging 20000, export 21400, print 22200).
std::unique_ptr<TSettingsDialogService> MakeSettingsDialogs(dra::ui::Window* mainWindow);

// The export's progress window as the MDI client makes it (TExportImage, exprtdlg.h): an MDI
// child of `area` whose overwrite question is owned by `owner`.
std::function<std::unique_ptr<TExportProgress>()> MakeExportWindowFactory(dra::ui::MdiClient& area,
                                                                           dra::ui::Window* owner);
