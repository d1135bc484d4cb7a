/*
 * Maps resource ids to factories that build the hub's settings dialogs, and runs one modally per
 * request. Register fills a list that Find searches in order. Execute looks up the entry, picks
 * the parent window, builds the dialog and runs it, keeping any TTDialog in the Open list for the
 * length of its run. InForceChanged and RunStateChanged walk that list, so each running settings
 * dialog hears of changes made under it; an opener and a dialog opened from it are both listed,
 * the innermost last. MakeSettingsDialogs fills the table with the dialogs of the Options,
 * Pass/Fail and File menus.
 */
#include "app/dialogs/settingsdialogs.h"

#include "app/dialogs/about.h"
#include "app/dialogs/aprtrdlg.h"
#include "app/dialogs/camerdlg.h"
#include "app/dialogs/captrdlg.h"
#include "app/dialogs/compdilg.h"
#include "app/dialogs/ddialog.h"
#include "app/dialogs/dsplydlg.h"
#include "app/dialogs/exprtdlg.h"
#include "app/dialogs/frogdlg.h"
#include "app/dialogs/loadsave.h"
#include "app/dialogs/logdialg.h"
#include "app/dialogs/pfdialog.h"
#include "app/dialogs/printdlg.h"
#include "app/dialogs/toolbardlg.h"
#include "app/engine/hub/config.h"

namespace {

// Turns a dialog type whose constructor takes (parent, config, resource id) into a factory; the
// lambda captures nothing, so entries made from it share no state.
template <class D>
SettingsDialogFactory Factory() {
  return [](dra::ui::Window* parent, TConfig* config, int resId) -> std::unique_ptr<dra::ui::Dialog> {
    return std::make_unique<D>(parent, config, resId);
  };
}

}  // namespace

TSettingsDialogService::TSettingsDialogService(dra::ui::Window* mainWindow) : MainWindow(mainWindow) {}

void TSettingsDialogService::Register(SettingsDialogEntry entry) {
  // Ids stay unique: registering an id again replaces the whole entry at its old position instead
  // of adding a second one that Find would never reach.
  for (SettingsDialogEntry& e : Entries) {
    if (e.resourceId == entry.resourceId) {
      e = std::move(entry);
      return;
    }
  }
  Entries.push_back(std::move(entry));
}

// The returned pointer points into Entries, so it is valid only until a later Register appends and
// the vector reallocates.
const SettingsDialogEntry* TSettingsDialogService::Find(int resourceId) const {
  for (const SettingsDialogEntry& e : Entries) {
    if (e.resourceId == resourceId) return &e;
  }
  return nullptr;
}

int TSettingsDialogService::Execute(int resourceId, TConfig* config) {
  const SettingsDialogEntry* e = Find(resourceId);
  if (!e) return kNotCreated;
  dra::ui::Window* parent = MainWindow;
  // With no main window given, the parent comes from the hub's window handle; with neither a main
  // window nor a hub, it stays null.
  if (!parent && config) parent = dra::ui::WindowFromHandle(config->GetWindow());
  // An entry registered with an empty factory counts as not created, the same as a factory that
  // returns null.
  std::unique_ptr<dra::ui::Dialog> dialog = e->make ? e->make(parent, config, resourceId) : nullptr;
  if (!dialog) return kNotCreated;
  auto* settings = dynamic_cast<TTDialog*>(dialog.get());
  // A dialog that is not a TTDialog runs unlisted and so receives no change notices.
  if (!settings) return dialog->Execute();
  // Open while it runs, also when it ends by an exception.
  struct Listed {
    std::vector<TTDialog*>& open;
    TTDialog* dialog;
    // Pushing at construction places a dialog opened from another one after its opener, which
    // gives the innermost-last order.
    Listed(std::vector<TTDialog*>& o, TTDialog* d) : open(o), dialog(d) { open.push_back(d); }
    ~Listed() { std::erase(open, dialog); }
  } listed(Open, settings);
  return dialog->Execute();
}

// A dialog only notes what changed and posts itself its follow: none opens or ends meanwhile.
void TSettingsDialogService::InForceChanged(uint32_t notice) {
  for (TTDialog* d : Open) d->InForceChanged(notice);
}

void TSettingsDialogService::RunStateChanged() {
  // Same walk as InForceChanged, outermost dialog first.
  for (TTDialog* d : Open) d->RunStateChanged();
}

std::unique_ptr<TSettingsDialogService> MakeSettingsDialogs(dra::ui::Window* mainWindow) {
  auto s = std::make_unique<TSettingsDialogService>(mainWindow);
  // The pass/fail family takes ids 19000 to 19500 in steps of 100.
  s->Register({11000, "Aperture", Factory<ApertureDialog>()});
  s->Register({12000, "Camera", Factory<CameraDialog>()});
  s->Register({13000, "Capture", Factory<CaptureDialog>()});
  s->Register({14000, "Capture Toolbar", Factory<CaptureToolbarDialog>()});
  s->Register({15000, "Computations", Factory<CompDialog>()});
  s->Register({16000, "Beam Display", Factory<DisplayDialog>()});
  s->Register({17000, "Beam Display Toolbar", Factory<DisplayToolbarDialog>()});
  s->Register({19000, "Pass/Fail", Factory<PassFailDialog>()});
  s->Register({19100, "Quantitative Pass/Fail", Factory<PassFailQuantDialog>()});
  s->Register({19200, "Pass/Fail - Elliptical", Factory<PassFailEllipDialog>()});
  s->Register({19300, "Gauss Fit Pass/Fail", Factory<PassFailGaussDialog>()});
  s->Register({19400, "Top Hat Pass/Fail", Factory<PassFailTophatDialog>()});
  s->Register({19500, "Pass/Fail Divergence", Factory<PassFailDivergDialog>()});
  // The about box shows the connected camera's serial number, which the misc record carries.
  s->Register({22000, "About DRA-USB",
               [](dra::ui::Window* parent, TConfig* config, int resId) -> std::unique_ptr<dra::ui::Dialog> {
                 // Without a hub the about box gets serial 0.
                 const int serial = config ? config->GetMisc().FrameGrabberSerialNumber : 0;
                 return std::make_unique<AboutDialog>(parent, serial, resId);
               }});
  // The File menu's dialogs, run by the MDI client's commands.
  s->Register({21000, "Load Data from File", Factory<LoadSaveDialog>()});
  // Load and save use the same dialog class; the two entries differ only in the resource id handed
  // to its constructor.
  s->Register({21200, "Save Data to File", Factory<LoadSaveDialog>()});
  s->Register({11500, "Save FROG As...", Factory<FROGDialog>()});
  s->Register({20000, "Data, Results, & Export Logging", Factory<LoggingDialog>()});
  s->Register({21400, "Export Image", Factory<ExportDialog>()});
  s->Register({22200, "Print", Factory<PrintDialog>()});
  return s;
}
