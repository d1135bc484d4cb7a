// The main frame, the MDI client area, the splash window and the status bar window.
#include "app/shell/drapcfrm.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

#include <cstdlib>

#include "app/engine/hub/config.h"
#include "app/engine/settings/notices.h"
#include "app/shell/apertool.h"
#include "app/shell/artwork.h"
#include "app/views/viewbits.h"
#include "app/shell/captool.h"
#include "app/shell/clienthelper.h"
#include "app/shell/disptool.h"
#include "app/shell/drapcapp.h"
#include "app/shell/drapcmdc.h"
#include "app/shell/halvickgadget.h"
#include "app/shell/menus.h"
#include "app/shell/remote/remote.h"
#include "platform/ui/qt_bridge.h"

bool TMdiArea::CanCloseClient() { return Client.CanClose(); }

int64_t TMdiArea::WindowProc(const dra::Msg& m) {
  const int64_t result = dra::ui::MdiClient::WindowProc(m);
  if (m.message == dra::WM_SIZE) dra::SendMessage(Client.GetHandle(), dra::WM_SIZE, m.wParam, m.lParam);
  return result;
}

DRA_RESPONSE_TABLE(DRAPCFrame, dra::ui::FrameWindow, dra::OnCommand<&DRAPCFrame::CmExit>(CM_EXIT),
                   // The notices the tool bars take.
                   dra::OnMessageRange<&DRAPCFrame::CcNotice>(0x1400, 0x145F),
                   dra::OnMessage<&DRAPCFrame::CcNotice>(0x2400),
                   dra::OnMessage<&DRAPCFrame::CcNotice>(CC_CONTEXT_HELP),
                   dra::OnMessage<&DRAPCFrame::CcNotice>(10401))

DRAPCFrame::DRAPCFrame(const std::string& caption, TMdiArea& area, DRAPCMDIClient& client)
    : dra::ui::FrameWindow(caption, area, "DRA-USB"), Client(client) {
  SetMenu(MainMenu());
  for (uint32_t id : MainMenuGreyed()) MenuBar().SetEnabled(id, false);
  SetClientHandler(&client);
  // The run item is what it says when the person chooses it: while a run is on it is that run's
  // Stop!, which stops the run still on and never starts one, however late it is served; else
  // Start!. A click that comes as part of the person's previous choice of the item is that
  // choice again, not a new one: the second click of a double click, and any click within a
  // person's reaction time (kRunItemReactionMs) after the item's text changed because of that
  // choice (a triple click). So quick clicks on Stop! are one stop and leave no run on, also
  // when the item already says Start! again, and quick clicks on Start! one start that leaves
  // its run on. A change the person did not cause (a run of one frame that ended by itself, a
  // controller's start or stop) is no part of any choice: a click after it is taken as the
  // item then reads.
  MenuBar().OnChoose([this](uint32_t id) {
    if (id == CM_RUN_TOGGLE) {
      const bool help = Client.GetConfig() && Client.GetConfig()->GetContextHelp();
      const bool again = RunChoice != RunItemChoice::None &&
                         (MenuBar().ChosenBySecondClick() ||
                          (RunItemChangedByChoice && !MenuBar().TextBefore(CM_RUN_TOGGLE, kRunItemReactionMs).empty()));
      const RunItemChoice choice = again ? RunChoice : Client.RunOn() ? RunItemChoice::Stop : RunItemChoice::Start;
      // The start asked already: its run stays on (or has taken its frame) and no other starts.
      if (again && choice == RunItemChoice::Start && !help) return;
      if (choice == RunItemChoice::Stop) id = CM_RUN_STOP_ASKED;
      // In context-help mode the choice shows its help instead and neither starts nor stops.
      if (!help && !again) {
        RunChoice = choice;
        RunChoiceWaits = true;
        RunItemChangedByChoice = false;
      }
      if (choice == RunItemChoice::Stop && !help) Client.StopAskedByPerson();
    }
    if (GetHandle()) dra::PostMessage(GetHandle(), dra::WM_COMMAND, id, 0);
  });
}

int64_t DRAPCFrame::WindowProc(const dra::Msg& m) {
  // Counted as the client's own handlers are: a menu command or a client's request that pumps
  // (a dialog, a box, a print) keeps what it uses until it returns.
  return Client.RunFrameHandler(m, [this, &m] { return FrameProc(m); });
}

int64_t DRAPCFrame::FrameProc(const dra::Msg& m) {
  if (m.message == dra::WM_CLOSE && ClosesHeld) {
    CloseWaiting = true;
    return 0;
  }
  // Client programs talk to the main window (class "DRA-USB"): the protocol's messages first.
  if (TClientHelper* clients = Client.GetClientHelper()) {
    // What a client's request meets goes to its answer, never to a box the client waits on.
    TConfig::TClientCommand request(Client.GetConfig());
    int64_t answer = 0;
    if (clients->Server().Dispatch(m, &answer)) return answer;
  }
  if (m.message == CC_FILE_DROP && App) return App->WindowProc(m);
  const int64_t result = dra::ui::FrameWindow::WindowProc(m);
  if (m.message == dra::WM_COMMAND && m.wParam == CM_RUN_STOP_ASKED) Client.PersonsStopServed();
  if ((m.message == dra::WM_MOVE || m.message == dra::WM_SIZE) && Client.GetConfig()) {
    // The frame's normal place, its title bar and borders included (maximised: the place it
    // comes back to).
    const dra::ui::Rect r = GetPlacement().normal;
    const std::string value = MainWindowPlacementValue(m.message == dra::WM_MOVE, dra::ui::Window::IsIconic(),
                                                       IsZoomed(), r.left, r.top, r.Width(), r.Height());
    if (!value.empty()) Client.GetConfig()->WritePlacement("MainWindow", value.c_str());
  }
  return result;
}

void DRAPCFrame::CmExit() { Close(); }

void DRAPCFrame::HoldCloses(bool hold) {
  ClosesHeld = hold;
  if (hold || !CloseWaiting) return;
  CloseWaiting = false;
  if (GetHandle()) dra::PostMessage(GetHandle(), dra::WM_CLOSE, 0, 0);
}

void DRAPCFrame::CloseAskedWhileBlocked() { Client.CloseAskedUnderBox(); }

void DRAPCFrame::EvTooltip(dra::ui::TooltipEnabler& te) {
  // A spin beside its edit shows none (the edit names the value).
  if (dynamic_cast<dra::ui::UpDown*>(te.Control())) {
    te.SetTip("");
    return;
  }
  const std::string hint = ToolbarHint(static_cast<int>(te.Id()));
  if (!hint.empty()) te.SetTip(hint);
}

DRAPCFrame::~DRAPCFrame() {
  for (dra::ui::Window* bar : std::initializer_list<dra::ui::Window*>{CaptureBar.get(), DisplayBar.get(), ApertureBar.get()})
    if (bar) RemoveBar(*bar);
}

void DRAPCFrame::SetViewBitmap(std::function<const dra::gdi::Bitmap8*()> source) {
  ViewBitmap = std::move(source);
  if (DisplayBar) DisplayBar->SetViewBitmap(ViewBitmap);
}

void DRAPCFrame::EvToolbar() {
  TConfig* config = Client.GetConfig();
  if (!config) return;
  const DRAMiscStruct misc = config->GetMisc();
  bool changed = false;
  auto follow = [&](auto& bar, bool wanted, auto make) {
    if (wanted == static_cast<bool>(bar)) return;
    if (bar) RemoveBar(*bar);
    bar.reset();
    if (wanted) bar = make();
    changed = true;
  };
  follow(CaptureBar, misc.CaptureToolbar != 0, [&] { return std::make_unique<TCaptureToolbar>(config, *this); });
  follow(DisplayBar, misc.DisplayToolbar != 0, [&] {
    auto bar = std::make_unique<TDisplayToolbar>(config, *this);
    bar->SetViewBitmap(ViewBitmap);
    return bar;
  });
  // The aperture bar is made once and only docked and undocked: the notices reach it either
  // way.
  if (!ApertureBar) {
    ApertureBar = std::make_unique<TApertureToolbar>(config, *this);
    ApertureBar->Create();
    ApertureBar->Show(dra::ui::SW_HIDE);
  }
  if ((misc.ApertureToolbar != 0) != ApertureDocked) {
    ApertureDocked = misc.ApertureToolbar != 0;
    changed = true;
  }
  if (!changed) return;
  // Docked at the top in a fixed order: capture, display, aperture.
  for (dra::ui::Window* bar : std::initializer_list<dra::ui::Window*>{CaptureBar.get(), DisplayBar.get(), ApertureBar.get()})
    if (bar) RemoveBar(*bar);
  for (dra::ui::Window* bar : std::initializer_list<dra::ui::Window*>{CaptureBar.get(), DisplayBar.get(),
                                                                     ApertureDocked ? ApertureBar.get() : nullptr})
    if (bar) InsertBar(*bar, dra::ui::FrameWindow::Edge::Top);
}

int64_t DRAPCFrame::CcNotice(uint64_t message, int64_t lParam) {
  const auto n = static_cast<uint32_t>(message);
  if (n == CC_UPDATE_MISC) EvToolbar();
  for (TToolbarBase* bar : std::initializer_list<TToolbarBase*>{CaptureBar.get(), DisplayBar.get(), ApertureBar.get()}) {
    if (!bar) continue;
    if (n == CC_CONTEXT_HELP)
      bar->EvReturn(static_cast<int>(CM_WHATS_THIS));
    else
      bar->Notice(n, lParam);
  }
  return 0;
}

void DRAPCFrame::CheckMenuItem(int command, bool checked) { MenuBar().SetChecked(static_cast<uint32_t>(command), checked); }
void DRAPCFrame::SetMenuItemText(int command, const std::string& text) {
  MenuBar().SetText(static_cast<uint32_t>(command), text);
}
void DRAPCFrame::EnableMenuCommand(uint32_t id, bool enabled) { MenuBar().SetEnabled(id, enabled); }
void DRAPCFrame::EnableMenuBar(bool enabled) {
  // Every item of the bar by position (the pop-ups' titles, Start!, Veltrim!, Factory).
  dra::ui::Menu& bar = MenuBar();
  for (int i = 0; i < bar.Count(); ++i) bar.SetEnabledAt(i, enabled);
  // The tool bars' controls follow the same rule through their enabling (what a run holds is
  // greyed while it runs); no idle pass comes while the run's handler runs, so it is run now.
  for (TToolbarBase* b : std::initializer_list<TToolbarBase*>{CaptureBar.get(), DisplayBar.get(), ApertureBar.get()})
    if (b) b->EnableGadgets();
}
void DRAPCFrame::SetMenuText(uint32_t id, const std::string& text) {
  const std::string before = MenuBar().Text(id);
  MenuBar().SetText(id, text);
  if (id != CM_RUN_TOGGLE || MenuBar().Text(id) == before) return;
  // The run item's first change after the person's choice, to what that choice makes of it, is
  // the choice's own (a start makes Stop!, a stop Start!); any other change is not.
  const char* made = RunChoice == RunItemChoice::Stop ? kMenuStartText : kMenuStopText;
  RunItemChangedByChoice = RunChoiceWaits && text == made;
  RunChoiceWaits = false;
}
bool DRAPCFrame::IsMenuItemChecked(uint32_t id) { return MenuBar().IsChecked(id); }
bool DRAPCFrame::FactoryMenuShown() { return MenuBar().IsPopupAt(kFactoryMenuPosition); }
void DRAPCFrame::ShowFactoryMenu(bool show) {
  if (show)
    MenuBar().InsertPopup(kFactoryMenuPosition, kFactoryMenuTitle, FactoryMenu());
  else
    MenuBar().RemoveAt(kFactoryMenuPosition);
}
void DRAPCFrame::SetWaitCursor(bool wait) { SetCursor(wait ? dra::ui::IDC_WAIT : dra::ui::IDC_ARROW); }

// ---- Splash --------------------------------------------------------------------------------

TStartup::TStartup() : dra::ui::Window(nullptr, "DRA-USB"), Picture(DrawSplash(kWidth, kHeight)) {}

void TStartup::SetupWindow() {
  int x = 0, y = 0;
  if (QScreen* s = QGuiApplication::primaryScreen()) {
    const QRect a = s->availableGeometry();
    x = (a.width() - kWidth) / 2;
    y = (a.height() - kHeight) / 2;
  }
  // A frameless splash above the desktop, as the picture alone.
  if (QWidget* w = Widget()) w->setWindowFlags(Qt::SplashScreen | Qt::FramelessWindowHint);
  Move(x, y, kWidth, kHeight);
  SetIcon(dra::views::ViewOf(ProgramIcon()));
}

void TStartup::Paint(dra::ui::Painter& p, const dra::ui::Rect&) {
  // The picture centred in the client area.
  const dra::ui::Rect c = p.Client();
  p.FillRect(c, dra::ui::RGB(0, 0, 0));
  p.DrawIndexed(dra::views::ViewOf(Picture), (c.Width() - Picture.Width()) / 2, (c.Height() - Picture.Height()) / 2);
}

const dra::gdi::Bitmap8& ProgramIcon() {
  static const dra::gdi::Bitmap8 icon = DrawIcon(TIconKind::Program, 48);
  return icon;
}
