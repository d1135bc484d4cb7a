// The menus of DRA-USB: the tables, the enablers (running, lock-out, a frame to act on), the
// settings dialogs reached through the configuration object, the configuration files through
// the file dialogs, Password and the Factory menu, and the commands whose dialogs are missing.
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "app/engine/capture/capture.h"
#include "app/engine/frames/framebuf.h"
#include "app/engine/hub/hublinks.h"
#include "app/engine/settings/notices.h"
#include "app/shell/menus.h"
#include "app/shell/remote/remote.h"
#include "app/shell/tests/shell_fixture.h"
#include "platform/base/sha256.h"

namespace shelltest {
namespace {

using dra::ui::MenuEntry;
using Kind = dra::ScriptedServices::Kind;

// The Password test writes its answer digests as string values under this registry key before the
// first box is asked.
constexpr char kProductKey[] = "SOFTWARE\\Halvick\\DRA-USB";

// One expected menu row: its kind, its command id (0 for popups and their ends) and its text with
// the & mnemonic.
struct Entry {
  MenuEntry::Kind kind;
  uint32_t id;
  const char* text;
};

// Compares a menu table with the expected rows in order. The size is asserted first, so the loop
// never reads past either side. A null text compares as the empty string, which is how the
// EndPopup rows are written.
void ExpectTable(std::span<const MenuEntry> got, const std::vector<Entry>& want) {
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(got[i].kind, want[i].kind) << "entry " << i;
    EXPECT_EQ(got[i].id, want[i].id) << "entry " << i;
    EXPECT_STREQ(got[i].text ? got[i].text : "", want[i].text) << "entry " << i;
  }
}

// The table order decides the menu, not the ids: Logging (10009) follows Save Gain As (10013), and
// Print (10022) comes before Print Setup (10021).
TEST(ShellMenuTables, MainAndFactoryMenusInTheirOrderWithTheirMnemonics) {
  // Short aliases keep each expected row on one line.
  const auto P = MenuEntry::Popup, I = MenuEntry::Item, E = MenuEntry::EndPopup;
  ExpectTable(MainMenu(), {{P, 0, "&File"},
                           {I, 10001, "&Load..."},
                           {I, 10002, "Save &As..."},
                           {I, 10004, "Export I&mage..."},
                           {I, 10005, "&Save Config..."},
                           {I, 10006, "Rest&ore Config..."},
                           {I, 10007, "Save &Config On Exit"},
                           {I, 10008, "Se&t Reference"},
                           {I, 10010, "&Generate Gain"},
                           {I, 10012, "Loa&d Gain..."},
                           {I, 10013, "Sa&ve Gain As..."},
                           {I, 10009, "Loggi&ng..."},
                           {I, 10022, "&Print..."},
                           {I, 10021, "P&rint Setup..."},
                           {I, 24310, "E&xit"},
                           {E, 0, ""},
                           {P, 0, "&Options"},
                           {I, 10121, "&Show Capture Toolbar"},
                           {I, 10122, "S&how Display Toolbar"},
                           {I, 10120, "Sh&ow Aperture Toolbar"},
                           {I, 10101, "&Aperture..."},
                           {I, 10102, "&Camera..."},
                           {I, 10103, "Capt&ure..."},
                           {I, 10104, "Capture &Toolbar..."},
                           {I, 10105, "Computatio&ns..."},
                           {I, 10106, "Beam &Display..."},
                           {I, 10107, "Display Tool&bar..."},
                           {I, 10110, "Launch Beam Stability..."},
                           {I, 10111, "Create Palette..."},
                           {I, 10109, "&Password..."},
                           {E, 0, ""},
                           {P, 0, "&Pass/Fail"},
                           {I, 10150, "&Pass/Fail..."},
                           {I, 10151, "Pass/Fail &Quant..."},
                           {I, 10152, "Pass/Fail &Elliptical..."},
                           {I, 10153, "Pass/Fail &Gauss..."},
                           {I, 10154, "Pass/Fail &Top Hat..."},
                           {I, 10155, "Pass/Fail &Divergence..."},
                           {E, 0, ""},
                           {P, 0, "&Window"},
                           {I, 24362, "&Tile"},
                           {E, 0, ""},
                           {P, 0, "&Help"},
                           {I, 2010, "&Operator's Manual"},
                           {I, 2009, "&About..."},
                           {E, 0, ""},
                           {I, 10400, "S&tart!"},
                           {I, 10403, "&Veltrim!"}});
  // In the main menu's greyed list, Save As is the only item.
  EXPECT_EQ(std::vector<uint32_t>(MainMenuGreyed().begin(), MainMenuGreyed().end()), std::vector<uint32_t>{10002});
  // The Factory menu is a flat list of Items with no popup rows. Chop Negative Pixel (10706) sits
  // after Invert FrameData (10707).
  ExpectTable(FactoryMenu(), {{I, 10701, "&Integer Gain Display"},
                              {I, 10702, "&VxD Error Codes"},
                              {I, 10703, "&Pan/Zoom Location"},
                              {I, 10704, "&Save Config Button"},
                              {I, 10705, "&Veltrim Off"},
                              {I, 10707, "&Invert FrameData"},
                              {I, 10706, "&Chop Negative Pixel"},
                              {I, 10708, "Make &Demo Frames"},
                              {I, 10710, "&Test"}});
  EXPECT_STREQ(kFactoryMenuTitle, "Factor&y");
  // File, Options, Pass/Fail, Window, Help, Start!, Veltrim!: the Factory menu comes eighth.
  EXPECT_EQ(kFactoryMenuPosition, 7);
}

// Records which settings dialog the configuration object asked for.
class RecordingDialogs : public TSettingsDialogs {
 public:
  // Records the resource id and returns IDCANCEL for every dialog. The tests look only at which
  // ids were asked for, and in what order.
  int Execute(int resourceId, TConfig*) override {
    opened.push_back(resourceId);
    return dra::IDCANCEL;
  }
  std::vector<int> opened;
};

// Each test starts from a built object graph, pumped once so that startup messages are served. hub
// then points at the client's configuration object, which every helper reads or writes.
class ShellMenus : public ShellFixture {
 protected:
  void SetUp() override {
    ShellFixture::SetUp();
    Build();
    Pump();
    hub = client->GetConfig();
  }
  // What the menu shows: the enabler's answer, else enabled when someone has the command.
  struct Shown {
    bool enabled;
    int check;
    std::string text;
  };
  // HandleEnable must return true and also mark the enabler handled. If either is missing, the
  // answer falls back to the command lookup, so a command nobody registers reads as greyed with no
  // check and no text.
  Shown Ask(uint32_t id) {
    dra::CommandEnabler ce(id);
    if (client->HandleEnable(ce) && ce.Handled()) return {ce.Enabled(), ce.Check(), std::string(ce.Text())};
    return {client->Find(dra::EntryKind::Command, id) != nullptr, 0, ""};
  }
  // A command as the loop serves it: handled, then what it left waiting (a box it raised) served.
  void Command(uint32_t id) {
    // SendMessage runs the command synchronously. The pump after it serves what the command
    // posted, such as a message box, before the test checks the effects.
    dra::SendMessage(client->GetHandle(), dra::WM_COMMAND, id, 0);
    Pump();
  }
  // Runs a few frames of a uniform level and stops: the current frame then holds data.
  void TakeFrames(size_t count = 3) {
    // Every frame has the same uniform level of 100, so whichever frame ends up current holds
    // valid data.
    SetSensor(64, 48, 8, 8);
    camera->SetGenerator([](uint8_t* b, int w, int h, int bytes) { captest::Uniform(b, w, h, bytes, 100); });
    Command(CM_RUN_START);
    // Delivers frames until count of them have been painted. The 400-round bound ends the loop if
    // the camera never produces frames, and the assertion below then reports it.
    for (int i = 0; i < 400 && beam->painted.size() < count; ++i) {
      camera->Deliver();
      Pump();
    }
    // Stopping and then pumping lets the stop's posted work finish, so the current frame is
    // settled before it is validated.
    Command(CM_RUN_STOP);
    Pump();
    ASSERT_TRUE(hub->ValidFrame(hub->GetCurrentFrame()));
  }
  void Lock(bool on) {
    // The lock-out message carries its own id as wParam and the on/off state in lParam: 1 locks
    // and 0 unlocks.
    dra::SendMessage(client->GetHandle(), CC_CONFIG_LOCKOUT, CC_CONFIG_LOCKOUT, on ? 1 : 0);
    Pump();
  }
  // Falls back to /tmp when TMPDIR is unset.
  std::string TempPath(const char* name) const {
    const char* tmp = std::getenv("TMPDIR");
    return std::string(tmp ? tmp : "/tmp") + "/" + name;
  }
  // The misc name field is a fixed char array that need not end in a NUL. strnlen bounds the read
  // by the field's size.
  std::string ConfigFileName() {
    const DRAMiscStruct m = hub->GetMisc();
    return std::string(m.ConfigFileName, strnlen(m.ConfigFileName, sizeof m.ConfigFileName));
  }
  // Makes the same bounded read as ConfigFileName, for the gain file field.
  std::string GainFileName() {
    const DRAMiscStruct m = hub->GetMisc();
    return std::string(m.GainFileName, strnlen(m.GainFileName, sizeof m.GainFileName));
  }
  // Set in SetUp from the client; null until then.
  TConfig* hub = nullptr;
};

// Each row gives one command id and its expected enabled state in four situations. The data column
// is reused after unlocking, to show that the lock-out leaves no trace.
TEST_F(ShellMenus, EnablersGreyByRunStateLockOutAndTheFrameToActOn) {
  // Columns: stopped with an empty current frame, stopped with data, running, locked.
  struct Case {
    uint32_t id;
    bool empty, data, running, locked;
  } cases[] = {
      {10001, true, true, false, false},  {10002, false, true, false, true},  {10003, false, true, false, true},
      {10004, true, true, false, true},   {10005, true, true, true, true},    {10006, true, true, false, false},
      {10009, true, true, false, true},   {10010, true, true, false, true},   {10012, true, true, false, true},
      {10013, true, true, false, true},   {10020, false, true, false, true},  {10022, false, true, false, true},
      {10021, true, true, true, true},    {10101, true, true, true, false},   {10105, true, true, true, false},
      {10107, true, true, true, false},   {10109, true, true, true, true},    {10110, true, true, true, false},
      {10111, true, true, true, false},   {10120, true, true, true, false},   {10121, true, true, true, false},
      {10150, true, true, true, false},   {10155, true, true, true, false},   {10400, true, true, true, true},
      {10403, true, true, false, true},   {10701, true, true, true, true},    {10706, true, true, true, true},
      {10708, false, false, false, false}, {10710, true, true, true, true},
  };
  // A pointer to member picks the column, so one loop checks every row against the chosen state
  // and names both the id and the state on failure.
  auto check = [&](const char* state, bool Case::*column) {
    for (const Case& c : cases) EXPECT_EQ(Ask(c.id).enabled, c.*column) << c.id << " " << state;
  };
  check("empty frame", &Case::empty);
  TakeFrames();
  check("frame with data", &Case::data);
  // SetRunning flips only the running flag, without starting the camera, so this checks the
  // enablers' view of running.
  hub->SetRunning(true);
  check("running", &Case::running);
  hub->SetRunning(false);
  // The lock is applied after running is cleared, so the locked column reflects the lock-out
  // alone.
  Lock(true);
  check("locked", &Case::locked);
  Lock(false);
  check("unlocked again", &Case::data);

  // Replay (method 4) greys Generate Gain, Save Gain As and Veltrim.
  DRACaptureStruct c = hub->GetCapture();
  c.CaptureMethod = 4;
  hub->SetCapture(c);
  // The pump lets the capture change reach the shell before the enablers are asked again.
  Pump();
  for (uint32_t id : {10010u, 10013u, 10403u}) EXPECT_FALSE(Ask(id).enabled) << id;
}

// With a frame from TakeFrames, the item is enabled. ReferenceSource 2 greys it. After the source
// returns to 0, shrinking the frame's recorded capture width by 2 greys it again.
TEST_F(ShellMenus, SetReferenceNeedsASourceAFrameAndItsZoomSize) {
  EXPECT_FALSE(Ask(CM_FILE_SET_REFERENCE).enabled) << "no frame";
  TakeFrames();
  EXPECT_TRUE(Ask(CM_FILE_SET_REFERENCE).enabled);
  DRACaptureStruct c = hub->GetCapture();
  c.ReferenceSource = 2;
  hub->SetCapture(c);
  EXPECT_FALSE(Ask(CM_FILE_SET_REFERENCE).enabled) << "reference source 2";
  c.ReferenceSource = 0;
  hub->SetCapture(c);
  // A frame whose size is not the size of its zoom cannot be the reference.
  DRAHeader* h = hub->GetInfo(hub->GetCurrentFrame());
  // Edits the stored header in place through the pointer GetInfo returns, with no setter called.
  // The enabler therefore has to read the header each time it is asked.
  h->Capture.CaptureSize.x = h->Capture.CaptureSize.x - 2;
  EXPECT_FALSE(Ask(CM_FILE_SET_REFERENCE).enabled);
}

TEST_F(ShellMenus, ToolbarItemsFlipTheSettingAndTellShowOrHideAlsoWhenLocked) {
  DRAMiscStruct m = hub->GetMisc();
  m.CaptureToolbar = 0;
  m.DisplayToolbar = 1;
  m.ApertureToolbar = 0;
  hub->SetMisc(m);
  Pump();
  // The text follows the current misc flag: 0 gives Show and 1 gives Hide.
  EXPECT_EQ(Ask(10121).text, "Show Capture Toolbar");
  EXPECT_EQ(Ask(10122).text, "Hide Display Toolbar");
  Command(10121);
  Command(10122);
  // This extra pump serves anything the two toggles posted before misc is read back.
  Pump();
  m = hub->GetMisc();
  EXPECT_EQ(Copy(m.CaptureToolbar), 1);
  EXPECT_EQ(Copy(m.DisplayToolbar), 0);
  EXPECT_EQ(Ask(10121).text, "Hide Capture Toolbar");
  EXPECT_EQ(Ask(10122).text, "Show Display Toolbar");
  // The aperture flag stayed 0 throughout, so its text still says Show.
  EXPECT_EQ(Ask(10120).text, "Show Aperture Toolbar");
  Lock(true);
  // Under lock-out the item greys, but its text still tracks the toolbar's state.
  const Shown locked = Ask(10121);
  EXPECT_FALSE(locked.enabled);
  EXPECT_EQ(locked.text, "Hide Capture Toolbar") << "a locked, shown tool bar keeps its Hide text";
}

TEST_F(ShellMenus, EachOptionsAndPassFailItemOpensItsDialogThroughTheConfigurationObject) {
  // The object graph alone installs no dialogs: an item then opens nothing and says nothing.
  Command(CM_OPTIONS_CAMERA);
  // With no dialogs installed, the command returns without raising any message box.
  EXPECT_TRUE(services->CallsOf(Kind::MessageBox).empty());

  RecordingDialogs dialogs;
  hub->SetSettingsDialogs(&dialogs);
  // Maps each command id to the resource id the configuration object asks for. The Pass/Fail
  // dialogs step by 100 from 19000, while the others step by 1000.
  const std::pair<uint32_t, int> items[] = {{10101, 11000}, {10102, 12000}, {10103, 13000}, {10104, 14000},
                                            {10105, 15000}, {10106, 16000}, {10107, 17000}, {10150, 19000},
                                            {10151, 19100}, {10152, 19200}, {10153, 19300}, {10154, 19400},
                                            {10155, 19500}};
  std::vector<int> want;
  for (const auto& [command, resource] : items) {
    Command(command);
    want.push_back(resource);
  }
  // Comparing whole vectors checks both that each command opened exactly one dialog and that they
  // came in command order.
  EXPECT_EQ(dialogs.opened, want);
  // Uninstalls the recording object before it goes out of scope.
  hub->SetSettingsDialogs(nullptr);
}

TEST_F(ShellMenus, SaveAndRestoreConfigThroughTheFileDialogs) {
  const std::string base = TempPath("menus-saved");
  // Save: the name chosen without an extension gets ".usb-cfg" and becomes the configuration file.
  const std::string before = ConfigFileName();
  // The scripted file dialog answers the next request with this title by returning the bare base
  // path.
  services->ExpectFileDialog("Save Config As", base);
  Command(CM_FILE_SAVE_CONFIG);
  std::vector<dra::ScriptedServices::Call> calls = services->CallsOf(Kind::FileDialog);
  ASSERT_EQ(calls.size(), 1u);
  const dra::FileDialogRequest& save = calls[0].fileRequest;
  EXPECT_TRUE(save.save);
  EXPECT_EQ(save.filter, "DRA-USB Configuration|*.usb-cfg|All Files (*.*)|*.*|");
  // The dialog is seeded with the current configuration's folder and file name, which joined must
  // rebuild the old path.
  EXPECT_EQ(save.initialFolder + "/" + save.fileName, before) << "starts at the current configuration";
  EXPECT_EQ(save.flags, 0x00000802u | 0x00000004u);
  struct stat st {};
  // The file must exist on disk with the extension appended, and the configuration name must
  // switch to that full path.
  ASSERT_EQ(::stat((base + ".usb-cfg").c_str(), &st), 0);
  EXPECT_EQ(ConfigFileName(), base + ".usb-cfg");

  // Change a setting, then restore the saved file by its name without extension.
  DRAComputationsStruct a = hub->GetComputations();
  const int32_t saved = a.BeamWidthMethod;
  // Flips between 0 and 1, so the new value differs from the saved one whatever the saved one was.
  a.BeamWidthMethod = saved == 0 ? 1 : 0;
  hub->SetComputations(a);
  ASSERT_NE(Copy(hub->GetComputations().BeamWidthMethod), saved);
  services->ExpectFileDialog("Restore Config", base);
  Command(CM_FILE_RESTORE_CONFIG);
  // Restoring by the bare base name finds the file with its extension, which the returned saved
  // value shows.
  EXPECT_EQ(Copy(hub->GetComputations().BeamWidthMethod), saved);
  EXPECT_EQ(ConfigFileName(), base + ".usb-cfg");
  calls = services->CallsOf(Kind::FileDialog);
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_FALSE(calls[1].fileRequest.save);
  EXPECT_EQ(calls[1].fileRequest.title, "Restore Config");

  // Cancel changes nothing.
  hub->SetComputations(a);
  // The empty answer stands for Cancel.
  services->ExpectFileDialog("Restore Config", "");
  Command(CM_FILE_RESTORE_CONFIG);
  EXPECT_NE(Copy(hub->GetComputations().BeamWidthMethod), saved);
  EXPECT_TRUE(services->CallsOf(Kind::MessageBox).empty());
}

TEST_F(ShellMenus, SaveGainAsAddsTheExtensionAndRemembersTheName) {
  const std::string base = TempPath("menus-gain");
  // No gain frame yet: the store says so, the name is still remembered with its extension.
  services->ExpectFileDialog("Save Gain As", base);
  // No gain frame exists yet, so the store's warning box is expected and IDOK dismisses it.
  services->ExpectMessageBox("contains no data", dra::IDOK);
  Command(CM_FILE_SAVE_GAIN_AS);
  // The name is remembered with .gai added, even though nothing was written.
  EXPECT_EQ(GainFileName(), base + ".gai");
  const std::vector<dra::ScriptedServices::Call> calls = services->CallsOf(Kind::FileDialog);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].fileRequest.filter, "Gain (*.gai,*.bin)|*.bin;*.gai|All Files (*.*)|*.*|");
}

TEST_F(ShellMenus, FileCommandsOpenTheirDialogsAndPrintingWithoutAPrinterSaysSo) {
  RecordingDialogs dialogs;
  hub->SetSettingsDialogs(&dialogs);
  // File commands also open through the settings dialogs. CM_FILE_SAVE_FROG maps to 11500, outside
  // the 21000 range of the others.
  const std::pair<uint32_t, int> items[] = {{CM_FILE_OPEN, 21000},         {CM_FILE_SAVE_AS, 21200},
                                            {CM_FILE_SAVE_FROG, 11500},    {CM_FILE_EXPORT_IMAGE, 21400},
                                            {CM_FILE_LOGGING, 20000},      {CM_FILE_PRINT_DLG, 22200}};
  std::vector<int> want;
  for (const auto& [id, resource] : items) {
    Command(id);
    want.push_back(resource);
  }
  EXPECT_EQ(dialogs.opened, want);
  // Printing without a printer says so.
  for (uint32_t id : {CM_FILE_PRINT, CM_FILE_PRINTER_SETUP}) {
    // Each printing command must raise exactly this box. VerifyAndClear checks that it was shown
    // and resets the expectations before the next id.
    services->ExpectMessageBox("No default printer is defined.", dra::IDOK);
    Command(id);
    services->VerifyAndClear();
  }
  // Help > About is the application object's.
  DRAPCApp app("/opt/dra");
  app.SetClient(client.get());
  // About is handled by the application object, yet it still opens through the installed dialogs
  // object, so it is the last id recorded.
  EXPECT_TRUE(app.HandleCommand(CM_HELP_ABOUT));
  EXPECT_EQ(dialogs.opened.back(), 22000);
  // The manual and the recorder are missing here: each says it could not be opened or started.
  services->ExpectMessageBox("/opt/dra/DRA-USB Operator's Manual.pdf\" could not be opened", dra::IDOK);
  EXPECT_TRUE(app.HandleCommand(CM_HELP_MANUAL));
  services->ExpectMessageBox("The program \"/opt/dra/pointrec\" could not be started: it is not there.", dra::IDOK);
  Command(CM_LAUNCH_BEAM_STABILITY);
  services->ExpectMessageBox("The program \"/opt/dra/Palette/Hueloom2\" could not be started: it is not there.", dra::IDOK);
  Command(CM_CREATE_PALETTE);
  services->VerifyAndClear();
  // No spawn is attempted when the program file is absent.
  EXPECT_TRUE(services->CallsOf(Kind::Spawn).empty());
  // Contents, Using and Search are taken and do nothing.
  const size_t calls = services->Calls().size();
  for (uint32_t id : {CM_HELP_CONTENTS, CM_HELP_USING, CM_HELP_SEARCH}) EXPECT_TRUE(app.HandleCommand(id));
  EXPECT_EQ(services->Calls().size(), calls);
  hub->SetSettingsDialogs(nullptr);
}

// The palette generator is an outside program, started from the Palette folder of a program
// folder whose path is longer than a line of a box.
class ShellLaunch : public ShellFixture {
 protected:
  void SetUp() override {
    ShellFixture::SetUp();
    const char* tmp = std::getenv("TMPDIR");
    // The long folder name makes the full program path longer than a box line. The boxes below
    // therefore name the program relative to the folder.
    folder = std::string(tmp ? tmp : "/tmp") + "/a-program-folder-whose-path-is-longer-than-a-line-of-a-box/";
    // Removing the folder first clears leftovers from an earlier run. Only the empty Palette
    // folder is created, so the generator starts out absent.
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder + "Palette");
    // Build takes this folder as the program folder.
    Build(folder);
    Pump();
  }
  void TearDown() override {
    // The fixture is torn down before the folder is removed.
    ShellFixture::TearDown();
    std::filesystem::remove_all(folder);
  }
  std::string folder;
};

TEST_F(ShellLaunch, CreatePaletteStartsTheOutsideGeneratorOrSaysWhatIsMissingInAFewWords) {
  auto createPalette = [&] {
    dra::SendMessage(client->GetHandle(), dra::WM_COMMAND, CM_CREATE_PALETTE, 0);
    Pump();  // the box it raised is shown once the command has returned
  };
  // None there: the box names it in the program folder, not by the long path.
  services->ExpectMessageBox("The program \"Palette/Hueloom2\" could not be started: it is not in the program folder.",
                             dra::IDOK);
  createPalette();
  EXPECT_TRUE(services->CallsOf(Kind::Spawn).empty());
  services->VerifyAndClear();

  // There: started from the program folder with the argument "drapc".
  const std::string program = folder + "Palette/Hueloom2";
  { std::ofstream(program) << "#!/bin/sh\n"; }
  // owner_all gives the owner read, write and execute.
  std::filesystem::permissions(program, std::filesystem::perms::owner_all);
  // The box count is taken before the call, so the started case can be shown to add no box.
  const size_t boxes = services->CallsOf(Kind::MessageBox).size();
  createPalette();
  const auto spawned = services->CallsOf(Kind::Spawn);
  ASSERT_EQ(spawned.size(), 1u);
  EXPECT_EQ(spawned[0].text, program);
  EXPECT_EQ(spawned[0].args, std::vector<std::string>{"drapc"});
  EXPECT_EQ(services->CallsOf(Kind::MessageBox).size(), boxes);

  // There but it would not start: the box says only that.
  services->SetSpawnResult(false);
  services->ExpectMessageBox("The program \"Palette/Hueloom2\" could not be started.", dra::IDOK);
  createPalette();
  services->VerifyAndClear();
}

TEST_F(ShellMenus, LoadIsRefusedWhenEveryFrameIsWriteProtected) {
  // Taking one frame more than the maximum leaves every frame slot, numbered from 1, holding data.
  TakeFrames(static_cast<size_t>(hub->GetMaxNumberFrames()) + 1);
  for (int n = 1; n <= hub->GetMaxNumberFrames(); ++n) {
    ASSERT_TRUE(hub->ValidFrame(n)) << n;
    hub->GetInfo(n)->WriteProtect = true;
  }
  // With every frame protected, GetNextAvailFrame returns 0, the condition on which the Load
  // command refuses.
  ASSERT_EQ(hub->GetNextAvailFrame(1), 0);
  services->ExpectMessageBox("Cannot Load file because all frames are write protected.", dra::IDOK);
  Command(CM_FILE_OPEN);
  const std::vector<dra::ScriptedServices::Call> boxes = services->CallsOf(Kind::MessageBox);
  ASSERT_EQ(boxes.size(), 1u);
  // The caption is checked apart from the text the expectation matched.
  EXPECT_EQ(boxes[0].caption, "Cannot Load");
}

TEST_F(ShellMenus, PasswordOpensTheFactoryMenuOrTogglesTheLockOut) {
  // The answers are kept as digests; the registry may give its own.
  const std::string salt = "DRA-USB password:";
  // Each digest covers the salt joined with the lower-case answer, the same form the shell hashes
  // a typed answer into.
  registry.SetString(kProductKey, "FactoryPassword", dra::Sha256Hex(salt + "open-factory"));
  registry.SetString(kProductKey, "LockOutPassword", dra::Sha256Hex(salt + "lock-it"));
  // Scripts the next input box's answer, where nullopt stands for Cancel, then sends Password and
  // serves what it posted.
  auto answer = [&](std::optional<std::string> text) {
    services->ExpectInputBox("Enter Password to Lock/Unlock Configuration changes:", std::move(text));
    Command(CM_PASSWORD);
    Pump();
  };
  answer("OPEN-Factory");  // answers are lower-cased first
  EXPECT_TRUE(frame->factory);
  const dra::ScriptedServices::Call ask = services->CallsOf(Kind::InputBox).at(0);
  EXPECT_EQ(ask.caption, "Password");
  EXPECT_TRUE(ask.masked) << "the password is typed into a field that hides it";

  // Factory items flip their check mark and their misc field; hiding the menu clears two.
  Command(CM_FACTORY_VXD_ERRORS);
  Command(CM_FACTORY_PAN_ZOOM);
  Command(CM_FACTORY_INVERT_FRAME_DATA);
  Command(CM_FACTORY_INTEGER_GAIN);
  Command(CM_FACTORY_VELTRIM_OFF);
  DRAMiscStruct m = hub->GetMisc();
  EXPECT_TRUE(Copy(m.VxDError));
  EXPECT_TRUE(Copy(m.PanZoom));
  EXPECT_TRUE(Copy(m.InvertFrameData));
  EXPECT_EQ(frame->checkedIds, (std::set<int>{10701, 10702, 10703, 10707})) << "Veltrim Off keeps no mark";
  Command(CM_FACTORY_INVERT_FRAME_DATA);
  EXPECT_FALSE(Copy(hub->GetMisc().InvertFrameData));
  // The factory answer given again hides the menu, and hiding clears VxDError and PanZoom.
  answer("open-factory");
  EXPECT_FALSE(frame->factory);
  m = hub->GetMisc();
  EXPECT_FALSE(Copy(m.VxDError));
  EXPECT_FALSE(Copy(m.PanZoom));

  // The lock-out answer sets ConfigLockOut to 1, which greys the settings items such as Camera.
  answer("lock-it");
  EXPECT_EQ(Copy(hub->GetMisc().ConfigLockOut), 1);
  EXPECT_FALSE(Ask(CM_OPTIONS_CAMERA).enabled);
  answer("wrong");
  answer(std::nullopt);
  EXPECT_EQ(Copy(hub->GetMisc().ConfigLockOut), 1) << "wrong answers and cancel change nothing";
  EXPECT_FALSE(frame->factory);
  // The upper-case answer still matches, since answers are lower-cased first, and it unlocks.
  answer("LOCK-IT");
  EXPECT_EQ(Copy(hub->GetMisc().ConfigLockOut), 0);
  // No box was raised at any point: wrong answers and Cancel pass silently.
  EXPECT_TRUE(services->CallsOf(Kind::MessageBox).empty());
}

TEST_F(ShellMenus, SaveConfigOnExitTogglesTheSetting) {
  const bool was = Copy(hub->GetMisc().SaveConfigOnExit);
  Command(CM_SAVE_CONFIG_ON_EXIT);
  EXPECT_EQ(Copy(hub->GetMisc().SaveConfigOnExit), !was);
  // The check is 1 while the setting is on. If it started false, one toggle makes it true and the
  // check 1.
  EXPECT_EQ(Ask(CM_SAVE_CONFIG_ON_EXIT).check, was ? 0 : 1);
}

}  // namespace
}  // namespace shelltest
