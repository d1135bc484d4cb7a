// The MDI frame, its client and its child windows.
//
// FrameWindow: the program's main window: a menu bar, bars docked at the top or bottom
// (tool bars, the status bar) and the MDI client in the middle. Menu commands arrive as
// WM_COMMAND at the frame's handle and are routed along the command chain: the active MDI
// child, the frame itself, the MDI client (then the handler standing in for it,
// SetClientHandler, when the program's client object is not the window), then the
// application's handler (SetAppHandler).
// The first one whose response table has the command runs it. Command enablers go the same
// way; an item nobody enables is enabled when someone in the chain has its command, greyed
// otherwise. Enablers are asked at idle (once after each burst of messages) and before a
// pop-up opens.
//
// MdiClient: the area holding the children; a program's client derives from it and
// carries its response table (its handle is the one engine objects post to).
// MdiChild: a window inside the client, with a caption bar; placements, minimise,
// maximise and restore work within the client.
#pragma once

#include <span>
#include <vector>

#include "platform/ui/menu.h"
#include "platform/ui/window.h"

namespace dra::ui {

class MdiChild;

class MdiClient : public Window {
 public:
  MdiClient();
  ~MdiClient() override;

  MdiChild* ActiveChild() const;
  std::vector<MdiChild*> MdiChildren() const;
  void SetBackground(uint32_t colour);
  void TileChildren();
  void CascadeChildren();
  // The area shows a scroll bar while a shown child lies partly outside it (the bars of a
  // shrunk area, or of a child dragged out), so every child stays reachable; a maximised child
  // fills the area and needs none. Scrolling moves the children (each hears WM_MOVE).
  // ClientRect() is the whole area, its scroll bars shown or not: children placed inside it
  // leave none.
  // Scrolls back to where the children's coordinates began (both bars at zero), before the
  // children are laid out afresh.
  void ScrollToOrigin();
  // Asks every child, then itself (CanCloseClient).
  bool CanClose() override;

 protected:
  virtual bool CanCloseClient() { return true; }
};

class MdiChild : public Window {
 public:
  MdiChild(MdiClient& client, std::string_view caption);
  ~MdiChild() override;

  MdiClient& Client() const { return client_; }
  // Whether the user may close the window (default true): without, the caption bar has no
  // close box and the system menu's Close is greyed.
  void SetClosable(bool closable);
  // A window the user cannot size (default false): no sizing border, no maximise box, Size and
  // Maximize gone from the system menu, a double click on the caption does not maximise it. The
  // program still moves and sizes it.
  void SetFixedFrame(bool fixed);
  bool FixedFrame() const;
  // Makes this the active child.
  void Activate();

 private:
  // The caption bar's boxes and the system menu as the two settings above ask.
  void ApplyFrame();
  MdiClient& client_;
};

// Asks the frame for the tool tip of a bar's control (`control`, id `Id()`): GadgetWindow routes
// one through the frame's command chain whenever it sets a control's tip; a tip the frame sets
// wins over the bar's own hint.
class TooltipEnabler : public CommandEnabler {
 public:
  TooltipEnabler(uint32_t id, Window* control) : CommandEnabler(id), control_(control) {}
  Window* Control() const { return control_; }
  void SetTip(std::string_view tip) {
    tip_ = tip;
    tipSet_ = true;
  }
  bool TipSet() const { return tipSet_; }
  const std::string& Tip() const { return tip_; }

 private:
  Window* control_;
  std::string tip_;
  bool tipSet_ = false;
};

class FrameWindow : public Window {
 public:
  enum class Edge { Top, Bottom };

  // `client` must outlive the frame's use of it; it becomes the frame's central area.
  FrameWindow(std::string_view caption, MdiClient& client, std::string_view className = {});
  ~FrameWindow() override;

  MdiClient& Client() const { return client_; }

  Menu& MenuBar();
  void SetMenu(std::span<const MenuEntry> entries);

  // Docks `bar` (created on demand) along an edge, after the bars already there.
  void InsertBar(Window& bar, Edge edge);
  void RemoveBar(Window& bar);

  // The last handler of the command chain (the application object); nullptr for none.
  void SetAppHandler(EventHandler* handler);
  // The handler asked right after the MDI client window; nullptr for none.
  void SetClientHandler(EventHandler* handler);
  // The chain in order; it lives on the caller's stack (the idle pass asks it for every
  // command, so it allocates nothing).
  struct Chain {
    EventHandler* handlers[5] = {};
    int size = 0;
    EventHandler* const* begin() const { return handlers; }
    EventHandler* const* end() const { return handlers + size; }
  };
  Chain CommandChain() const;
  // Runs a command along the chain; false when nobody has it.
  bool RouteCommand(uint32_t id, int64_t* result = nullptr);
  // Asks the chain for one enabler; sets the default described above when nobody answers.
  // A TooltipEnabler goes to EvTooltip instead.
  void RouteEnable(CommandEnabler& ce);
  // Brings every menu item up to date with its enabler.
  void EnableCommands();

  // Asks the MDI client (and through it its children).
  bool CanClose() override;
  int64_t WindowProc(const Msg& m) override;

 protected:
  void ChildDestroyed(Window* child) override;
  // The tool tip of a bar's control; the default leaves the bar's own hint.
  virtual void EvTooltip(TooltipEnabler& te) {}

 private:
  void EnableItems(const std::vector<uint32_t>& ids);
  MdiClient& client_;
  struct Bars;
  std::unique_ptr<Bars> bars_;
};

}  // namespace dra::ui
