// The menu commands and their enablers: File, Options, Pass/Fail and Factory on the MDI
// client, Help on the application object.
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "app/dialogs/lib/browse.h"
#include "app/engine/capture/capture.h"
#include "app/engine/frames/framebuf.h"
#include "app/engine/hub/hublinks.h"
#include "app/engine/logging/logging.h"
#include "app/engine/reslist/reslist.h"
#include "app/views/print/printout.h"
#include "app/engine/settings/cfgsections.h"
#include "app/engine/settings/notices.h"
#include "app/engine/settings/records.h"
#include "app/shell/drapcapp.h"
#include "app/shell/drapcmdc.h"
#include "app/shell/menus.h"
#include "app/shell/remote/remote.h"
#include "app/shell/shellviews.h"
#include "app/shell/statbar.h"
#include "platform/base/paths.h"
#include "platform/base/queue.h"
#include "platform/base/services.h"
#include "platform/base/sha256.h"
#include "platform/registry/registry.h"

namespace {

constexpr int kPostProcess = 4;
// Frame number that never holds data: SetCalibrationFrame with it takes calibration frame 1
// out of use, or gives it back.
constexpr int kNoDataFrame = -777;

// File dialog options.
constexpr uint32_t kOverwritePrompt = 0x00000002;
constexpr uint32_t kHideReadOnly = 0x00000004;
constexpr uint32_t kPathMustExist = 0x00000800;
constexpr uint32_t kFileMustExist = 0x00001000;

constexpr char kConfigFilter[] = "DRA-USB Configuration|*.usb-cfg|All Files (*.*)|*.*|";
constexpr char kGainFilter[] = "Gain (*.gai,*.bin)|*.bin;*.gai|All Files (*.*)|*.*|";
// What a handler that fails unexpectedly says.
constexpr char kHandlerFailed[] = "An unexpected error occurred.";
constexpr char kClientTitle[] = "DRA-USB";
constexpr char kManualName[] = "DRA-USB Operator's Manual.pdf";

// What a box says when a file of the program folder (`relative` in `folder`) could not be
// started or opened: `what` "<file>" could not be `done`, and that the file is missing when it
// is. The file is named by its whole path while that fits on a line of the box (a path does
// not break, and a box grows as wide as its longest line), else by its place in the program
// folder.
std::string ProgramFileFailure(const std::string& what, const std::string& folder, const std::string& relative,
                               const char* done) {
  constexpr size_t kWidestPath = 60;
  const std::string path = dra::JoinPath(folder, relative);
  const bool whole = path.size() <= kWidestPath;
  std::string text = what + " \"" + (whole ? path : relative) + "\" could not be " + done;
  std::error_code error;
  if (std::filesystem::exists(path, error) || error) return text + ".";
  return text + (whole ? ": it is not there." : ": it is not in the program folder.");
}

// The Password answers are kept as digests: SHA-256 of kPasswordSalt followed by the
// lower-cased answer. The registry values under the product key replace the built-in ones.
constexpr char kPasswordSalt[] = "DRA-USB password:";
constexpr char kFactoryDigest[] = "e55f107abf99145cd56847f6eec319d287365741542b46c79f865005ecf3ec25";
constexpr char kLockOutDigest[] = "0718ce4b986a19b740a071a8cb4763e3c3c9c9317c29685eaba2517910548ea1";

std::string Digest(const char* registryValue, const char* builtIn) {
  std::optional<std::string> v = dra::UserRegistry().GetString(dra::cfg::kRegistryRoot, registryValue, 128);
  if (!v || v->size() != 64) return builtIn;
  std::string hex = *v;
  for (char& c : hex) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return hex;
}

std::string Text(const char* field, size_t size) { return std::string(field, strnlen(field, size)); }

std::string WithExtension(std::string path, const char* extension) {
  if (dra::ExtensionOf(path).empty()) path += extension;
  return path;
}

struct FileQuestion {
  bool save;
  dra::Handle owner;
  const char* title;
  const char* filter;
  uint32_t flags;
};

// Runs a file dialog that starts at `stored` (folder without its trailing separator). Returns
// the chosen path, or nothing: cancelled, or its error shown in a box owned by `errorOwner`.
// Its callers read what they need once it has been answered: the work taken in before it opened
// is done in it and kept. A controller's line is refused while it is open: the answer orders
// work on the file the person chose.
std::optional<std::string> AskFile(const FileQuestion& q, const std::string& stored, dra::Handle errorOwner = 0) {
  const dra::NothingHeldBeneath nothingHeld(dra::NothingHeldBeneath::Follows::kWhatThePersonSaw);
  BrowseRequest r;
  r.save = q.save;
  r.owner = q.owner;
  r.title = q.title;
  r.filter = q.filter;
  r.flags = q.flags;
  r.start = stored;
  r.errorOwner = errorOwner;
  r.errorIcon = dra::MB_ICONEXCLAMATION;
  return Browse(r);
}

// Runs a file command; an unexpected failure ends it with a short box owned by `owner`.
template <typename F>
void Guarded(TConfig* config, dra::Handle owner, F&& command) {
  try {
    command();
  } catch (const std::exception&) {
    config->ShowBox(owner, kHandlerFailed, kClientTitle, dra::MB_OK | dra::MB_ICONERROR);
  }
}

std::string StoredGainFile(TConfig* config) {
  const DRAMiscStruct m = config->GetMisc();
  return Text(m.GainFileName, sizeof m.GainFileName);
}

void StoreGainFile(TConfig* config, const std::string& name) {
  DRAMiscStruct m = config->GetMisc();
  std::snprintf(m.GainFileName, sizeof m.GainFileName, "%s", name.c_str());
  config->SetMisc(m);
}

// Save Config and Restore Config: the chosen name becomes the configuration file name; the file
// is that name with ".usb-cfg" when it has no extension.
void ConfigFileCommand(TConfig* config, dra::Handle owner, bool save) {
  Guarded(config, 0, [&] {
    const DRAMiscStruct asked = config->GetMisc();
    const std::optional<std::string> chosen =
        AskFile({save, owner, save ? "Save Config As" : "Restore Config", kConfigFilter,
                 kOverwritePrompt | kHideReadOnly | kPathMustExist},
                Text(asked.ConfigFileName, sizeof asked.ConfigFileName));
    if (!chosen) return;
    // The settings as they are now (work done while the dialog was open is kept).
    DRAMiscStruct misc = config->GetMisc();
    const std::string file = WithExtension(*chosen, ".usb-cfg");
    if (!save) {
      // A restore names its file itself, and only when the file is taken.
      config->RestoreConfig(file.c_str());
      return;
    }
    std::snprintf(misc.ConfigFileName, sizeof misc.ConfigFileName, "%s", chosen->c_str());
    config->SetMisc(misc);
    config->SaveConfig(file.c_str());
  });
}

}  // namespace

// ---- File --------------------------------------------------------------------------------------

int DRAPCMDIClient::RunFileDialog(int resourceId) {
  TSettingsDialogs* dialogs = Config ? Config->GetSettingsDialogs() : nullptr;
  if (!dialogs) return dra::IDCANCEL;
  // The File commands read the settings the dialog wrote once it has closed, and hold nothing
  // while it is open: the work taken in before it opened (a load or a save whose data file's walk
  // ends meanwhile, a data log switched off by its failure) is done in it. The dialog follows its
  // record and its OK writes only what the person changed over the record in force, so that work
  // is kept. A controller's line is refused while it is open: its OK orders work (a load, a save,
  // an export, a print, a log into a file) on what the person saw and its checks asked about.
  const dra::NothingHeldBeneath nothingHeld(dra::NothingHeldBeneath::Follows::kWhatThePersonSaw);
  try {
    return dialogs->Execute(resourceId, Config.get());
  } catch (const std::exception& e) {
    Config->ShowBox(0, e.what(), "Error", dra::MB_OK | dra::MB_ICONERROR);
    return dra::IDCANCEL;
  }
}

void DRAPCMDIClient::CmFileOpen() {
  if (!Config || !FrameBuffer || RequestWaits(CM_FILE_OPEN)) return;
  if (Config->GetNextAvailFrame(1) == 0) {
    Config->ShowBox(0, "Cannot Load file because all frames are write protected.", "Cannot Load",
                    dra::MB_OK | dra::MB_ICONERROR);
    return;
  }
  if (RunFileDialog(21000) != dra::IDOK) return;
  DRALoadSaveStruct load = Config->GetLoadSave();
  // A load far into a file walked first fills the frames when the walk ends; the window stays live.
  auto shown = [this, start = load.StartFrame](int code) {
    if (code != TFrameBuffer::kLoadPending) dra::PostMessage(GetHandle(), CC_NEW_FRAME, CC_NEW_FRAME, start);
  };
  shown(FrameBuffer->Load(load, shown));
}

void DRAPCMDIClient::CmFileSaveAs() {
  if (!Config || !FrameBuffer || RunFileDialog(21200) != dra::IDOK) return;
  DRALoadSaveStruct save = Config->GetLoadSave();
  FrameBuffer->Save(save);
}

// Runs the export of the export settings with the progress window, when there is one.
static void RunExport(TLogging* logging, const DRAPCMDIClient::ExportWindowFactory& makeWindow, bool replace) {
  std::unique_ptr<TExportProgress> window = makeWindow ? makeWindow() : nullptr;
  logging->Export(window.get(), replace);
}

void DRAPCMDIClient::CmFileExportImage() {
  if (!Config || !LoggingObj || RunFileDialog(21400) != dra::IDOK) return;
  RunExport(LoggingObj.get(), ExportWindow, false);
}

void DRAPCMDIClient::CmFileSaveFROG() {
  if (!Config || !LoggingObj || RunFileDialog(11500) != dra::IDOK) return;
  // The current frame alone in the FROG format, to the file the dialog agreed to replace; the
  // export settings are put back afterwards.
  const DRAExportStruct kept = Config->GetExport();
  const DRAFROGStruct frog = Config->GetFROG();
  DRAExportStruct once{};
  std::memcpy(once.ExportFileName, frog.FROGFileName, sizeof once.ExportFileName);
  once.FROG = true;
  once.StartFrame = Config->GetCurrentFrame();
  once.NumberFrames = 1;
  Config->SetExport(once);
  RunExport(LoggingObj.get(), ExportWindow, true);
  // Put back only over the once-record: an export record set while the export ran (its boxes are
  // pumps) is kept.
  const DRAExportStruct now = Config->GetExport();
  if (std::memcmp(&now, &once, sizeof now) == 0) Config->SetExport(kept);
}

void DRAPCMDIClient::CmFileLogging() { RunFileDialog(20000); }
// ---- Printing --------------------------------------------------------------------------------

namespace {

// What the printout reads, from the hub and the windows as they are when it asks.
class TShellPrintSources final : public dra::views::TPrintSources {
 public:
  TShellPrintSources(TConfig* config, TShellBeamView* beam, TShellView* results, TShellView* hist,
                     TStatusBarModel* statusBar)
      : Config(config), Beam(beam), Results(results), Hist(hist), StatusBar(statusBar) {}
  DRAPrintStruct PrintData() override { return Config->GetPrintData(); }
  DRAComputationsStruct Computations() override { return Config->GetComputations(); }
  bool BeamIconic() override { return !Beam || Beam->IsIconic(); }
  bool ResultsIconic() override { return !Results || Results->IsIconic(); }
  bool HistIconic() override { return !Hist || Hist->IsIconic(); }
  const DRAHeader* CurrentHeader() override {
    const int n = Config->GetCurrentFrame();
    return Config->ValidFrame(n) ? Config->GetInfo(n) : nullptr;
  }
  int CurrentFrame() override { return Config->GetCurrentFrame(); }
  bool BeamPicture(dra::PrintImage& out) override {
    if (!Beam) return false;
    Picture = Beam->BuildFrame(Config->GetCurrentFrame());
    if (Picture.Empty()) return false;
    out = {Picture.Bits(), Picture.Width(), Picture.Height(), Picture.Stride(),
           reinterpret_cast<const uint8_t*>(Picture.Colours())};
    return true;
  }
  std::vector<dra::views::TPrintRow> Rows() override {
    TResultLists lists;
    MakeResultLists(*Config, lists);
    std::vector<dra::views::TPrintRow> rows;
    for (int r = 0, n = lists.RowCount(); r < n; ++r) {
      dra::views::TPrintRow row{lists.Label(r), lists.Value(r), lists.Unit(r), {}, lists.Flag(r)};
      if (lists.StatisticsOn())
        for (int c = 0; c < TResultLists::kStatColumns; ++c) row.stats[c] = lists.Stat(r, c);
      rows.push_back(std::move(row));
    }
    return rows;
  }
  const DRAHistStruct* Histogram() override { return Config->GetHistogram(); }
  bool Delta(std::string& label, std::string& value) override {
    return StatusBar && StatusBar->GetPresenter().DeltaShown(label, value);
  }

 private:
  TConfig* Config;
  TShellBeamView* Beam;
  TShellView* Results;
  TShellView* Hist;
  TStatusBarModel* StatusBar;
  dra::gdi::Bitmap8 Picture;
};

constexpr char kNoPrinter[] = "No default printer is defined.";

}  // namespace

bool DRAPCMDIClient::PrintFrame(int frame, bool prompt) {
  // The printout holds the beam view while the print dialog pumps the message loop: a swap of
  // the view asked for meanwhile waits until the print command is done (it runs counted).
  char title[32];
  std::snprintf(title, sizeof title, "Frame %d", frame);
  TShellPrintSources sources(Config.get(), Beam, Results, HistWin, StatusBar);
  dra::views::APXPrintOut printout(sources, title);
  return dra::views::PrintDocument(printout, {MainWindow, title, prompt});
}

void DRAPCMDIClient::CmFilePrint() {
  if (!Config) return;
  if (dra::DefaultPrinter().empty()) {
    // Through the hub: a remote controller's PRN in remote mode gets the text as a status
    // instead of a box that waits for a person.
    Config->HalvickMessageBox(kNoPrinter, "Print", dra::MB_OK | dra::MB_ICONERROR);
    return;
  }
  const DRAPrintStruct print = Config->GetPrintData();
  const int max = Config->GetMaxNumberFrames();
  // In remote mode nobody may be at the desktop: the pages go to the default printer without
  // the print dialog (a controller's PRN must not wait for a person).
  const bool prompt = !Config->InRemote();
  // The views draw the printed picture on a light background unless a dark one is asked for
  // in the 2D view.
  auto setLight = [&](bool light) {
    DRADisplayStruct d = Config->GetDisplay();
    d.LightBackground = light;
    Config->SetDisplay(d);
    if (Beam) Beam->NewColors();
  };
  // Recoloured for the page and back, the view says a palette it cannot read once.
  const dra::SameBoxOnce sayOnce;
  DRADisplayStruct display = Config->GetDisplay();
  setLight(!(print.DarkBackground && display.BeamView2D));
  if (print.CurrentOnly) {
    const int current = Config->GetCurrentFrame();
    if (Config->ValidFrame(current)) PrintFrame(current, prompt);
  } else {
    const int count = print.NumberFrames != 0 ? print.NumberFrames : max;
    bool first = true;
    int f = print.StartFrame;
    for (int i = 0; i < count; ++i, ++f) {
      if (max > 0 && f > max) f -= max;  // the numbers go on from 1
      if (!Config->ValidFrame(f)) continue;
      Config->SetCurrentFrame(f);
      if (!PrintFrame(f, first && prompt)) break;
      first = false;
    }
  }
  setLight(false);
  // The print's completion is the work of whoever asked for it: a controller's PRN is told, alone.
  Config->PostToClient(CC_PRINT_DONE, 0);
}

void DRAPCMDIClient::CmFilePrintDlg() {
  if (RunFileDialog(22200) == dra::IDOK) CmFilePrint();
}

void DRAPCMDIClient::CmFilePrinterSetup() {
  if (dra::DefaultPrinter().empty()) {
    if (Config) Config->ShowBox(GetHandle(), kNoPrinter, "Printer Setup", dra::MB_OK | dra::MB_ICONERROR);
    return;
  }
  dra::PrinterSetup(GetHandle());
}

void DRAPCMDIClient::CmFileSaveConfig() {
  if (Config) ConfigFileCommand(Config.get(), GetHandle(), true);
}

void DRAPCMDIClient::CmFileRestoreConfig() {
  if (Config && !RequestWaits(CM_FILE_RESTORE_CONFIG)) ConfigFileCommand(Config.get(), GetHandle(), false);
}

void DRAPCMDIClient::CmFileSaveConfigOnExit() {
  if (!Config) return;
  // File > Save Config On Exit: the check mark is the setting; the exit saves the whole
  // configuration to the configuration file while it is on.
  DRAMiscStruct misc = Config->GetMisc();
  misc.SaveConfigOnExit = !misc.SaveConfigOnExit;
  if (Frame) Frame->CheckMenuItem(CM_SAVE_CONFIG_ON_EXIT, misc.SaveConfigOnExit);
  Config->SetMisc(misc);
  // The choice itself is kept at once in the configuration file (an exit with it off saves
  // nothing, so switching it off would otherwise not last).
  const std::string file = Text(misc.ConfigFileName, sizeof misc.ConfigFileName);
  if (!file.empty() && std::filesystem::is_regular_file(file))
    Config->WriteKey(file.c_str(), dra::cfg::kSecMisc, "SaveConfigOnExit", static_cast<bool>(misc.SaveConfigOnExit));
}

void DRAPCMDIClient::CmFileSetReference() {
  if (!Config || !FrameBuffer) return;
  const int source = Config->GetCapture().ReferenceSource;
  if (source == 0 || source == 1) FrameBuffer->SetReference(source, Config->GetCurrentFrame());
}

void DRAPCMDIClient::CmFileLoadGain() {
  if (!Config || !FrameBuffer || RequestWaits(CM_FILE_LOAD_GAIN)) return;
  Guarded(Config.get(), 0, [&] {
    const std::optional<std::string> chosen =
        AskFile({false, GetHandle(), "Load Gain File", kGainFilter, kOverwritePrompt | kHideReadOnly | kFileMustExist},
                StoredGainFile(Config.get()));
    if (!chosen) return;
    FrameBuffer->LoadGain(chosen->c_str());
    StoreGainFile(Config.get(), *chosen);
  });
}

void DRAPCMDIClient::CmFileSaveGainAs() {
  if (!Config || !FrameBuffer) return;
  Guarded(Config.get(), GetHandle(), [&] {
    const std::optional<std::string> chosen =
        AskFile({true, GetHandle(), "Save Gain As", kGainFilter, kOverwritePrompt | kHideReadOnly | kPathMustExist},
                StoredGainFile(Config.get()), GetHandle());
    if (!chosen) return;
    const std::string name = WithExtension(*chosen, ".gai");
    DRALoadSaveStruct save{};
    std::snprintf(save.FileName, sizeof save.FileName, "%s", name.c_str());
    save.StartFrame = kGainFrame;
    save.NumberRecords = 1;
    save.Append = false;
    FrameBuffer->Save(save);
    StoreGainFile(Config.get(), name);
  });
}

void DRAPCMDIClient::CeFile(dra::CommandEnabler& ce) {
  if (!Config) {
    ce.Enable(false);
    return;
  }
  const DRAMiscStruct misc = Config->GetMisc();
  const bool running = Config->GetRunning();
  const bool locked = misc.ConfigLockOut != 0;
  const int current = Config->GetCurrentFrame();
  const bool valid = Config->ValidFrame(current);
  switch (ce.Id()) {
    case CM_FILE_OPEN:
    case CM_FILE_RESTORE_CONFIG:
      ce.Enable(!running && !locked);
      break;
    case CM_FILE_SAVE_AS:
    case CM_FILE_SAVE_FROG:
    case CM_FILE_PRINT:
    case CM_FILE_PRINT_DLG:
      ce.Enable(!running && valid);
      break;
    case CM_FILE_EXPORT_IMAGE:
    case CM_FILE_LOGGING:
    case CM_FILE_LOAD_GAIN:
      ce.Enable(!running);
      break;
    case CM_SAVE_CONFIG_ON_EXIT:
      ce.Enable(true);
      ce.SetCheck(misc.SaveConfigOnExit ? 1 : 0);
      break;
    case CM_FILE_SET_REFERENCE: {
      bool on = !running && Config->GetCapture().ReferenceSource != 2 && valid;
      if (on) {
        // Only a frame taken at the zoom its header names can be the reference.
        const DRAHeader* h = Config->GetInfo(current);
        const DRAPoint size = h->Capture.CaptureSize;
        const DRAPoint zoomed = Config->GetCaptureSize(h->Capture.ZoomIndex);
        on = size.x == zoomed.x && size.y == zoomed.y;
      }
      ce.Enable(on);
      break;
    }
    case CM_GENERATE_GAIN:
    case CM_FILE_SAVE_GAIN_AS:
      ce.Enable(!running && Config->GetCapture().CaptureMethod != kPostProcess);
      break;
    default:
      break;
  }
}

// ---- Options and Pass/Fail ------------------------------------------------------------------------

void DRAPCMDIClient::CmOptions(uint32_t id) {
  if (!Config) return;
  switch (id) {
    case CM_PASSWORD: {
      // The answer toggles the lock-out as it is in force once answered (PasswordEntered reads it
      // then): a change made while the box was open is not undone.
      const dra::NothingHeldBeneath nothingHeld(dra::NothingHeldBeneath::Follows::kWhatThePersonSaw);
      const std::optional<std::string> answer =
          dra::PasswordBox(GetHandle(), "Password", "Enter Password to Lock/Unlock Configuration changes:", 16);
      if (answer) PasswordEntered(*answer);
      break;
    }
    case CM_LAUNCH_BEAM_STABILITY:
      LaunchFromProgramFolder("pointrec", {}, "Launch Beam Stability");
      break;
    case CM_CREATE_PALETTE:
      LaunchFromProgramFolder("Palette/Hueloom2", {"drapc"}, "Create Palette");
      break;
    default:
      // The settings dialogs are the configuration object's.
      Config->Command(id);
      break;
  }
}

void DRAPCMDIClient::PasswordEntered(const std::string& answer) {
  std::string lower = answer;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const std::string digest = dra::Sha256Hex(kPasswordSalt + lower);
  if (dra::EqualConstantTime(digest, Digest("FactoryPassword", kFactoryDigest))) {
    ToggleFactoryMenu();
  } else if (dra::EqualConstantTime(digest, Digest("LockOutPassword", kLockOutDigest))) {
    dra::PostMessage(GetHandle(), CC_CONFIG_LOCKOUT, CC_CONFIG_LOCKOUT, Config->GetMisc().ConfigLockOut == 0 ? 1 : 0);
  }
}

void DRAPCMDIClient::LaunchFromProgramFolder(const std::string& relative, const std::vector<std::string>& args,
                                             const char* what) {
  const std::string folder = Config->GetEXEPath();
  const std::string program = dra::JoinPath(folder, relative);
  if (::access(program.c_str(), X_OK) != 0 || !dra::Spawn(program, args, folder)) {
    const std::string text = ProgramFileFailure("The program", folder, relative, "started");
    Config->HalvickMessageBox(text.c_str(), what, dra::MB_OK | dra::MB_ICONEXCLAMATION);
  }
}

void DRAPCMDIClient::CmOptionsShowToolbar(uint32_t id) {
  if (!Config) return;
  DRAMiscStruct misc = Config->GetMisc();
  auto flip = [](int32_t v) { return v == 0 ? 1 : 0; };
  switch (id) {
    case CM_APERTURE_TOOLBAR: misc.ApertureToolbar = flip(misc.ApertureToolbar); break;
    case CM_CAPTURE_TOOLBAR: misc.CaptureToolbar = flip(misc.CaptureToolbar); break;
    case CM_DISPLAY_TOOLBAR: misc.DisplayToolbar = flip(misc.DisplayToolbar); break;
    default: return;
  }
  Config->SetMisc(misc);
}

void DRAPCMDIClient::CeOptions(dra::CommandEnabler& ce) {
  const DRAMiscStruct misc = Config ? Config->GetMisc() : DRAMiscStruct{};
  ce.Enable(Config && misc.ConfigLockOut == 0);
  int32_t shown = 0;
  switch (ce.Id()) {
    case CM_APERTURE_TOOLBAR: shown = misc.ApertureToolbar; break;
    case CM_CAPTURE_TOOLBAR: shown = misc.CaptureToolbar; break;
    case CM_DISPLAY_TOOLBAR: shown = misc.DisplayToolbar; break;
    default: return;
  }
  ce.SetText(ToolbarItemText(ce.Id(), shown != 0));
}

// ---- Factory ----------------------------------------------------------------------------------------

void DRAPCMDIClient::ToggleFactoryMenu() {
  if (!Frame || !Config) return;
  if (Frame->FactoryMenuShown()) {
    Frame->ShowFactoryMenu(false);
    DRAMiscStruct misc = Config->GetMisc();
    misc.VxDError = false;
    misc.PanZoom = false;
    Config->SetMisc(misc);
  } else {
    Frame->ShowFactoryMenu(true);
  }
}

void DRAPCMDIClient::CmFactory(uint32_t id) {
  if (!Config || !Frame) return;
  const bool on = !Frame->IsMenuItemChecked(id);
  DRAMiscStruct misc = Config->GetMisc();
  switch (id) {
    case CM_FACTORY_VXD_ERRORS: misc.VxDError = on; break;
    case CM_FACTORY_PAN_ZOOM: misc.PanZoom = on; break;
    case CM_FACTORY_SAVE_CONFIG_BUTTON: misc.SaveConfig = on; break;
    case CM_FACTORY_CHOP_NEGATIVE: misc.ChopNegativePixels = on; break;
    case CM_FACTORY_INVERT_FRAME_DATA: misc.InvertFrameData = on; break;
    case CM_FACTORY_VELTRIM_OFF:
      if (FrameBuffer) FrameBuffer->SetCalibrationFrame(kNoDataFrame, kCalibrationFrame1);
      break;
    default: break;  // Integer Gain Display: the check mark only
  }
  if (id != CM_FACTORY_VELTRIM_OFF) Frame->CheckMenuItem(static_cast<int>(id), on);
  Config->SetMisc(misc);
}

void DRAPCMDIClient::CeFactory(dra::CommandEnabler& ce) { ce.Enable(true); }

// ---- Menu-bar items ------------------------------------------------------------------------------------

void DRAPCMDIClient::CeMainMenu(dra::CommandEnabler& ce) {
  if (ce.Id() != CM_VELTRIM) {
    ce.Enable(true);
    return;
  }
  const bool on = Config && Capture && !Config->RunOn() && Capture->GetVideoInput() &&
                  Config->GetCapture().CaptureMethod != kPostProcess && !Config->IsDemo() &&
                  !TConfig::isThermivo(Config->GetCamera());
  ce.Enable(on);
}

// ---- Help (the application object) ------------------------------------------------------------------

void DRAPCApp::CmHelpAbout() {
  if (Client && Client->GetConfig()) Client->GetConfig()->CmHelpAbout();
}

void DRAPCApp::CmHelpManual() {
  const std::string manual = ExePath + kManualName;
  if (::access(manual.c_str(), R_OK) == 0 && dra::ShellOpen(manual, "open")) return;
  // Without the printed manual, the HTML manual beside the program.
  if (::access(HelpFile.c_str(), R_OK) == 0) {
    dra::HelpRequest request;
    request.command = dra::HelpCommand::Contents;
    request.file = HelpFile;
    OpenHelp(request);
    return;
  }
  if (Client && Client->GetConfig()) {
    const std::string text = ProgramFileFailure("The operator's manual", ExePath, kManualName, "opened");
    Client->GetConfig()->PersonsMessageBox(text, "Operator's Manual", dra::MB_OK | dra::MB_ICONEXCLAMATION);
  }
}

void DRAPCApp::CmHelpNothing() {}

void DRAPCApp::OpenHelp(const dra::HelpRequest& request) {
  const std::string failure = dra::ShowHelp(request);
  if (failure.empty()) return;
  constexpr unsigned kFlags = dra::MB_OK | dra::MB_ICONEXCLAMATION;
  // The person asked (a key, a click, a menu item): the person hears it, whatever else the
  // program serves while the key is handled.
  if (TConfig* config = Client ? Client->GetConfig() : nullptr)
    config->PersonsMessageBox(failure, "Help", kFlags);
  else
    dra::MessageBox(0, failure, "Help", kFlags);
}
