// The application object of DRA-USB, without its windows.
//
// It reads the start-up switches ("Demo", "HotKeys"), knows the program folder and the help
// files, opens the files queued from the command line, dropped on the main window or handed
// over through the "FileDrop" mapping, and pre-processes every posted message of the GUI
// thread before it is dispatched:
//   - new-capture messages from the capture thread (0x3402, 0x3410) are held in a two-slot
//     queue and re-posted one per idle pass (as 0x3030 / 0x3031, turned back on arrival), so
//     a frame is processed only when the user interface is idle. With both slots full a newer
//     message replaces the second. While a calibration or gain run is executing (the hub's
//     GetAutoCal) they are dispatched at once, since that run pumps the loop itself;
//   - messages 0x2400-0x2407 are dropped while another of the same number still waits;
//   - navigation keys are passed to the MDI client as CC_VIRTUAL_KEY;
//   - help: Shift+F1 or command 0x330B (the What's This? button) enters context-help mode
//     (the help cursor; the next command, from a menu, a window or a control, opens its help
//     topic instead of running, and leaves the mode); Esc or 0x330B again leave it; F1 opens
//     the manual's contents page; F1 on a highlighted menu item opens that item's topic; a
//     command while F1 is held down opens its topic too. The keys come from the program's
//     windows and from its dialogs (F1, Shift+F1, Esc); whether F1 is held is the keyboard's
//     state as the window layer keeps it (dra::ui::IsKeyDown), not the last key event seen;
//   - with the registry value "HotKeys" set, Ctrl+D lifts the configuration lock-out, Ctrl+F
//     shows or hides the Factory menu and Ctrl+Alt+T runs the camera's self-test.
// Its idle work releases one deferred message, then runs the MDI client's (the deferred close).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/engine/settings/records.h"
#include "app/shell/startup.h"
#include "platform/base/handler.h"
#include "platform/base/message.h"

class DRAPCMDIClient;
class TClientHelper;
class TStatusBarModel;
struct TCameraShellHooks;
namespace dra {
class Registry;
struct HelpRequest;
}

inline constexpr uint32_t CC_FILE_DROP = 0x14A0;
inline constexpr uint32_t CC_DEFERRED_QUEUE_CAPTURE = 0x3030;
inline constexpr uint32_t CC_DEFERRED_QUEUED_CAPTURE = 0x3031;

// The main window's placement at start (registry value "MainWindow", "%d,%d,%d,%d,%d": size
// type, X, Y, width, height). Normal rectangle: (X, Y) to (X + width - 1, Y + height - 1).
struct TMainPlacement {
  int sizeType = 2;
  int x = 0, y = 0, width = 600, height = 400;
  int showCmd = 1;
};
// startShow: the show command the program was started with (0 or 1 normally).
TMainPlacement ReadMainWindowPlacement(dra::Registry& registry, int startShow);
// The value to store after the frame moved (moved true) or was sized; nothing (empty) for an
// iconic frame, or a maximised one that moved.
std::string MainWindowPlacementValue(bool moved, bool iconic, bool maximised, int x, int y, int width, int height);

// The kind of beam view: the flat picture or the surface.
enum class TBeamKind { k2D, k3D };

// The windows the application object makes (the window layer supplies them).
class TAppWindows {
 public:
  virtual ~TAppWindows() = default;
  // Makes the beam view of `kind` the active one (made on first use).
  virtual void BeamNew(TBeamKind kind) = 0;
  // Window > Tile: every child at its default place.
  virtual void TileChildren() = 0;
  // The camera or the capture size changed: the active view takes the size of the new
  // picture (a maximised one stays maximised) and stores its placement.
  virtual void ResizeActiveView() = 0;
  // The MDI area took a new size (the main window's, also one the window manager gives it after
  // the start): the children's places left from the start, when the program chose them all and
  // no one has placed a child since, are laid out again for it.
  virtual void AreaSized() = 0;
};

class DRAPCApp : public dra::EventHandler {
 public:
  DRA_RESPONSE_TABLE_DECL;

  // exeFolder: the program folder (a trailing separator is added).
  explicit DRAPCApp(const std::string& exeFolder);
  ~DRAPCApp() override;

  void SetClient(DRAPCMDIClient* client) { Client = client; }
  void SetWindows(TAppWindows* windows) { Windows = windows; }
  // Window > Tile (24362).
  void CmWindowTile();
  // Starts serving client programs (after platform/ipc is attached, before the MDI client's
  // Init): the helper lives as long as the application object, and with it the server's
  // frame record mapping.
  TClientHelper& StartClientServer();
  // Makes ProcessAppMsg the calling thread's pre-processor and IdleAction its idle handler.
  void Install();
  void Uninstall();

  // True when the message is consumed (not dispatched); it may rewrite the message.
  bool ProcessAppMsg(dra::Msg& m);
  // One idle pass: releases the oldest deferred message, then the MDI client's idle work.
  bool IdleAction(long count);
  // Deferred message in slot 0 or 1 (number 0: empty).
  const dra::Msg& Deferred(int slot) const { return CaptureMessage[slot]; }

  // Files named on the command line, or dropped: opened by OpenFiles.
  std::vector<TFileDroplet> files;
  // A configuration first: restore it alone; otherwise load every file as frames.
  void OpenFiles();
  // Files dropped on the main window.
  void DropFiles(const std::vector<TFileDroplet>& dropped);
  // File hand-over (wParam = number of names + 1, names in the "FileDrop" mapping).
  int64_t CcFileDrop(uint64_t wParam, int64_t lParam);

  // Help: the about box, the operator's manual; Contents, Using and Search do nothing
  // (commands.cpp).
  void CmHelpAbout();
  void CmHelpManual();
  void CmHelpNothing();
  // Shows the help asked for (the manual's contents, a command's topic); a page no viewer takes
  // is said to the person who asked, through the hub's box path for the person
  // (PersonsMessageBox): a status to the controllers in remote mode, else a box the hub's gate
  // knows, also while a client's request or a controller's command is served (commands.cpp).
  void OpenHelp(const dra::HelpRequest& request);

  // Context-help mode (see above). Entering posts CC_CONTEXT_HELP to the MDI client (the tool
  // bars stop their tips); both tell the configuration object, which the windows ask.
  void EnterContextHelp();
  void LeaveContextHelp();
  bool InContextHelp() const { return ContextHelp; }
  // F1 on the highlighted item `id` of an open menu: that item's help topic.
  void MenuItemHelp(uint32_t id);

  // The main window's caption: "DRA-USB" [" Demo"], the product version and the legal notice
  // (four blanks before each, when the program carries them), " - " and the configuration file.
  std::string BuildTitle() const;
  void SetVersionInfo(std::string version, std::string notice) {
    ProductVersion = std::move(version);
    LegalNotice = std::move(notice);
  }

  // Whether a key is held now (CC_VIRTUAL_KEY modifiers); the window layer supplies it.
  void SetKeyState(std::function<bool(int virtualKey)> keyDown) { KeyDown = std::move(keyDown); }
  // Shows or hides the help cursor over the program's windows; the window layer supplies it.
  void SetHelpCursor(std::function<void(bool on)> show) { HelpCursor = std::move(show); }
  bool HelpCursorInstalled() const { return static_cast<bool>(HelpCursor); }

  bool Demo() const { return SIMULATION != 0; }
  bool HotKeys() const { return HOTKEYS != 0; }
  const std::string& EXEPath() const { return ExePath; }
  const std::string& HelpFileName() const { return HelpFile; }
  const std::string& HelpPopupFileName() const { return HelpPopupFile; }

 private:
  DRAPCMDIClient* Client = nullptr;
  TAppWindows* Windows = nullptr;
  dra::Msg CaptureMessage[2] = {};
  int SIMULATION = 0;
  int HOTKEYS = 0;
  std::string ExePath;
  std::string HelpFile;
  std::string HelpPopupFile;
  std::function<bool(int)> KeyDown;
  std::function<void(bool)> HelpCursor;
  bool ContextHelp = false;
  std::string ProductVersion;
  std::string LegalNotice;
  bool Held(int key) const { return KeyDown && KeyDown(key); }
  // A key of the application (help, hot keys); true when it is consumed.
  // `held`: the KEY_*_HELD flags the key came with.
  bool HelpAndHotKeys(int key, int64_t held);
  int IdleId = -1;
  std::unique_ptr<TClientHelper> Clients;
};

// The camera object's links to the program, given to the camera's factory at start: the status
// bar's camera field (UpdateVSync) and the client programs' instance table (SetInstanceCamera).
TCameraShellHooks CameraShellHooks(TStatusBarModel& bar, TClientHelper& clients);
