// The application object: message deferral, duplicate suppression, files, placement.
#include "app/shell/drapcapp.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/engine/acquire/usbcamera.h"
#include "app/engine/acquire/vxdcall.h"
#include "app/engine/capture/capture.h"
#include "app/engine/frames/framebuf.h"
#include "app/engine/hub/config.h"
#include "app/engine/settings/cfgsections.h"
#include "app/shell/clienthelper.h"
#include "app/shell/drapcmdc.h"
#include "app/shell/menus.h"
#include "app/shell/statbar.h"
#include "platform/base/queue.h"
#include "platform/base/services.h"
#include "platform/registry/registry.h"

namespace {

constexpr int SW_SHOWMAXIMIZED = 3;
constexpr int SW_SHOWMINNOACTIVE = 7;
constexpr int VK_SHIFT = 0x10;
constexpr int VK_CONTROL = 0x11;
constexpr int VK_MENU = 0x12;  // Alt
constexpr int VK_ESCAPE = 0x1B;
constexpr int VK_F1 = 0x70;

// A configuration first: restore it alone; otherwise load every file as frames.
void OpenList(DRAPCMDIClient* client, const std::vector<TFileDroplet>& list) {
  TConfig* config = client ? client->GetConfig() : nullptr;
  if (list.empty() || !config) return;
  if (IsConfigFile(list.front().FileName)) {
    config->RestoreConfig(list.front().FileName.c_str());
    return;
  }
  std::vector<std::string> names;
  for (const TFileDroplet& f : list) names.push_back(f.FileName);
  if (TFrameBuffer* store = client->GetFrameBuffer()) store->Load(names);
}

}  // namespace

TMainPlacement ReadMainWindowPlacement(dra::Registry& registry, int startShow) {
  TMainPlacement p;
  p.showCmd = startShow != 0 && startShow != SW_SHOWMINNOACTIVE ? 1 : startShow;
  p.width = p.height = 0;
  if (auto text = registry.GetString(dra::cfg::kRegistryRoot, "MainWindow", 64))
    std::sscanf(text->c_str(), "%d,%d,%d,%d,%d", &p.sizeType, &p.x, &p.y, &p.width, &p.height);
  if (p.width <= 0 || p.height <= 0) {
    p.sizeType = 2;
    p.width = 600;
    p.height = 400;
  }
  if (p.sizeType == 2 && p.showCmd != SW_SHOWMINNOACTIVE) p.showCmd = SW_SHOWMAXIMIZED;
  return p;
}

std::string MainWindowPlacementValue(bool moved, bool iconic, bool maximised, int x, int y, int width, int height) {
  if (iconic || (moved && maximised)) return {};
  char text[80];
  std::snprintf(text, sizeof text, "%d,%d,%d,%d,%d", maximised ? 2 : 0, x, y, width, height);
  return text;
}

DRA_RESPONSE_TABLE(DRAPCApp, dra::EventHandler, dra::OnMessage<&DRAPCApp::CcFileDrop>(CC_FILE_DROP),
                   dra::OnCommand<&DRAPCApp::CmHelpAbout>(CM_HELP_ABOUT),
                   dra::OnCommand<&DRAPCApp::CmHelpManual>(CM_HELP_MANUAL),
                   dra::OnCommand<&DRAPCApp::CmWindowTile>(CM_WINDOW_TILE),
                   dra::OnCommandRange<&DRAPCApp::CmHelpNothing>(CM_HELP_CONTENTS, CM_HELP_SEARCH))

DRAPCApp::DRAPCApp(const std::string& exeFolder) {
  CreateHandle();
  dra::Registry& r = dra::UserRegistry();
  SIMULATION = static_cast<int>(r.GetDword(dra::cfg::kRegistryRoot, "Demo").value_or(0));
  HOTKEYS = static_cast<int>(r.GetDword(dra::cfg::kRegistryRoot, "HotKeys").value_or(0));
  ExePath = exeFolder;
  if (ExePath.empty() || ExePath.back() != '/') ExePath += '/';
  // The HTML manual beside the program; its topic map turns a help id into a page and anchor.
  HelpFile = ExePath + "help/index.html";
  HelpPopupFile = HelpFile + "::topics.map";
}

DRAPCApp::~DRAPCApp() { Uninstall(); }

TClientHelper& DRAPCApp::StartClientServer() {
  if (!Clients) Clients = std::make_unique<TClientHelper>();
  return *Clients;
}

void DRAPCApp::Install() {
  dra::MessageQueue& q = dra::MessageQueue::Current();
  q.SetPreprocessor([this](dra::Msg& m) { return ProcessAppMsg(m); });
  IdleId = q.AddIdleHandler([this](long count) { return IdleAction(count); });
}

void DRAPCApp::Uninstall() {
  if (IdleId < 0) return;
  dra::MessageQueue& q = dra::MessageQueue::Current();
  q.SetPreprocessor({});
  q.RemoveIdleHandler(IdleId);
  IdleId = -1;
}

void DRAPCApp::EnterContextHelp() {
  ContextHelp = true;
  if (HelpCursor) HelpCursor(true);
  if (Client) {
    dra::PostMessage(Client->GetHandle(), CC_CONTEXT_HELP, CC_CONTEXT_HELP, 0);
    if (TConfig* config = Client->GetConfig()) config->SetContextHelp(true);
  }
}

void DRAPCApp::LeaveContextHelp() {
  ContextHelp = false;
  if (HelpCursor) HelpCursor(false);
  if (Client && Client->GetConfig()) Client->GetConfig()->SetContextHelp(false);
}

void DRAPCApp::MenuItemHelp(uint32_t id) {
  // The item is chosen as in context-help mode: its command arrives as its help topic.
  ContextHelp = true;
  if (Client && Client->GetConfig()) Client->GetConfig()->SetContextHelp(true);
  if (Client) dra::PostMessage(Client->GetHandle(), dra::WM_COMMAND, id, 0);
}

bool DRAPCApp::HelpAndHotKeys(int key, int64_t held) {
  const bool shift = (held & dra::KEY_SHIFT_HELD) != 0 || Held(VK_SHIFT);
  const bool ctrl = (held & dra::KEY_CONTROL_HELD) != 0 || Held(VK_CONTROL);
  const bool alt = (held & dra::KEY_ALT_HELD) != 0 || Held(VK_MENU);
  if (key == VK_ESCAPE) {
    if (!ContextHelp) return false;
    LeaveContextHelp();
    return true;
  }
  if (key == VK_F1) {
    // A held F1 repeats: the help it asked for is open already.
    if (held & dra::KEY_REPEATED) return true;
    if (shift) {
      if (!ContextHelp) EnterContextHelp();
    } else {
      dra::HelpRequest request;
      request.command = dra::HelpCommand::Contents;
      request.file = HelpFile;
      OpenHelp(request);
    }
    return true;
  }
  if (!HOTKEYS || !ctrl || !Client) return false;
  switch (key) {
    case 'D':
      dra::PostMessage(Client->GetHandle(), CC_CONFIG_LOCKOUT, CC_CONFIG_LOCKOUT, 0);
      return true;
    case 'F':
      Client->ToggleFactoryMenu();
      return false;
    case 'T':
      if (!alt) return false;
      if (TConfig* config = Client->GetConfig(); config && config->GetVxD()) config->GetVxD()->DoTest(0);
      return true;
    default:
      // Ctrl+Alt+R, the remote library's listener test, belongs to a library this program does
      // not load (the remote-control library is checked through its socket, with drarc): the
      // key goes on like any other.
      return false;
  }
}

bool DRAPCApp::ProcessAppMsg(dra::Msg& m) {
  switch (m.message) {
    case dra::WM_COMMAND: {
      const auto id = static_cast<uint32_t>(dra::LoWord(m.wParam));
      if (id == CC_CONTEXT_HELP) {
        // The What's This? command toggles the mode, then goes on as usual.
        if (ContextHelp) LeaveContextHelp();
        else EnterContextHelp();
        return false;
      }
      // The run's own start and stop (no menu item or control carries them: the logging's
      // counted end, the pass/fail stop, the camera's failure post them) always run, so that a
      // run ends on time while the user looks for help.
      if (id == CM_RUN_START || id == CM_RUN_STOP) return false;
      // Neither do commands the program posts on a remote client's behalf: the client was told
      // its command was taken.
      if (IsProgramCommand(m.lParam)) return false;
      // F1 held is the keyboard's state now (asked of the window system where it can be).
      if (!ContextHelp && !Held(VK_F1)) return false;
      // In context-help mode a command shows its help instead of running.
      dra::HelpRequest request;
      request.command = dra::HelpCommand::Popup;
      request.file = HelpPopupFile;
      request.id = static_cast<uint32_t>(std::abs(static_cast<int32_t>(m.wParam)));
      LeaveContextHelp();
      OpenHelp(request);
      return true;
    }
    case dra::WM_KEYDOWN: {
      const int key = static_cast<int>(m.wParam);
      if (HelpAndHotKeys(key, m.lParam)) return true;
      if ((key >= 33 && key <= 40) || (key >= 96 && key <= 105)) {
        const bool ctrl = (m.lParam & dra::KEY_CONTROL_HELD) != 0 || Held(VK_CONTROL);
        const bool shift = (m.lParam & dra::KEY_SHIFT_HELD) != 0 || Held(VK_SHIFT);
        const int modifier = ctrl ? 0x11 : shift ? 0x10 : 0;
        if (Client)
          dra::PostMessage(Client->GetHandle(), CC_VIRTUAL_KEY, CC_VIRTUAL_KEY, (key & 0xFFFF) | (modifier << 16));
        return modifier != 0;
      }
      return false;
    }
    case CC_QUEUE_CAPTURE:
    case CC_QUEUED_CAPTURE: {
      TConfig* config = Client ? Client->GetConfig() : nullptr;
      if (config && config->GetAutoCal()) return false;
      dra::Msg& slot = CaptureMessage[0].message == 0 ? CaptureMessage[0] : CaptureMessage[1];
      slot = m;
      slot.message = m.message == CC_QUEUE_CAPTURE ? CC_DEFERRED_QUEUE_CAPTURE : CC_DEFERRED_QUEUED_CAPTURE;
      return true;
    }
    case CC_DEFERRED_QUEUE_CAPTURE:
      m.message = CC_QUEUE_CAPTURE;
      return false;
    case CC_DEFERRED_QUEUED_CAPTURE:
      m.message = CC_QUEUED_CAPTURE;
      return false;
    default:
      if (m.message >= 0x2400 && m.message <= 0x2407) return dra::MessageQueue::Current().IsWaiting(m.message);
      return false;
  }
}

bool DRAPCApp::IdleAction(long count) {
  if (CaptureMessage[0].message != 0) {
    const dra::Msg m = CaptureMessage[0];
    CaptureMessage[0] = CaptureMessage[1];
    CaptureMessage[1] = dra::Msg{};
    dra::PostMessage(Client ? Client->GetHandle() : m.hwnd, m.message, m.wParam, m.lParam);
  }
  return Client ? Client->IdleAction(count) : false;
}

void DRAPCApp::CmWindowTile() {
  if (Windows) Windows->TileChildren();
}

void DRAPCApp::OpenFiles() { OpenList(Client, files); }

void DRAPCApp::DropFiles(const std::vector<TFileDroplet>& dropped) {
  // A dropped configuration is restored alone and leaves the remembered files as they are.
  if (!dropped.empty() && !IsConfigFile(dropped.front().FileName)) files = dropped;
  OpenList(Client, dropped);
}

int64_t DRAPCApp::CcFileDrop(uint64_t wParam, int64_t) {
  if (wParam <= 1) return 0;
  std::size_t beyond = 0;
  const std::vector<std::string> names = ReadFileDropMapping(wParam - 1, &beyond);
  if (beyond != 0 && Client && Client->GetConfig()) {
    char text[160];
    std::snprintf(text, sizeof text, "%zu of the %llu file names handed over lie outside the shared memory \"FileDrop\".",
                  beyond, static_cast<unsigned long long>(wParam - 1));
    Client->GetConfig()->HalvickMessageBox(text, "File Drop", dra::MB_ICONWARNING);
  }
  std::vector<TFileDroplet> dropped;
  for (const std::string& n : names) dropped.push_back(TFileDroplet{n});
  DropFiles(dropped);
  return 0;
}

std::string DRAPCApp::BuildTitle() const {
  std::string title = "DRA-USB";
  if (SIMULATION) title += " Demo";
  if (!ProductVersion.empty()) title += "    " + ProductVersion;
  if (!LegalNotice.empty()) title += "    " + LegalNotice;
  // Instances side by side are told apart by their slot in the instance table.
  if (Clients && Clients->Server().Slot() > 1) title += " (" + std::to_string(Clients->Server().Slot()) + ")";
  if (Client && Client->GetConfig()) {
    const DRAMiscStruct misc = Client->GetConfig()->GetMisc();
    std::string name(misc.ConfigFileName, strnlen(misc.ConfigFileName, sizeof misc.ConfigFileName));
    title += " - " + name.substr(0, 63);
  }
  return title;
}

TCameraShellHooks CameraShellHooks(TStatusBarModel& bar, TClientHelper& clients) {
  TCameraShellHooks hooks;
  hooks.UpdateVSync = [&bar](int state) { bar.UpdateVSync(state); };
  hooks.SetInstanceCamera = [&clients](int model, uint32_t serial) { clients.Server().SetInstanceCamera(model, serial); };
  return hooks;
}
