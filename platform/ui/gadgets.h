// Control bars made of gadgets: a row of child controls (combo boxes, edits with their
// spins, statics), tool buttons and separators, laid out left to right in a bar that is
// docked along an edge of the frame (FrameWindow::InsertBar).
//
// A gadget hosts one window (the bar owns it from InsertControl on) or is a separator of a
// given width; its id is the id of its window (0 for separators). One gadget may take the
// width the others leave (`wide`, the status bar's message area).
//
// What reaches the bar's handle (its subclass's response table or WindowProc):
//   - WM_COMMAND from its controls (a button click BN_CLICKED, a combo's CBN_SELCHANGE,
//     CBN_DROPDOWN, CBN_CLOSEUP; lParam the control's handle);
//   - WM_LBUTTONDOWN / WM_LBUTTONDBLCLK / WM_RBUTTONDBLCLK on the bar's background (posted);
//   - WM_PARENTNOTIFY (wParam WM_LBUTTONDOWN, lParam x | y << 16 in the bar's client pixels)
//     for a left press on one of its controls, posted before the control handles the press;
//   - WM_SIZE; the gadgets are laid out again (LayoutGadgets) first.
// Tool tips: a gadget's hint (SetHint) is its tool tip while tool tips are on.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ui/controls.h"

namespace dra::ui {

inline constexpr uint32_t WM_PARENTNOTIFY = 0x0210;

// A button gadget: a command button, or a toggle that stays down (NonExclusive). Its glyph
// is a short text. A click (when enabled) toggles a NonExclusive button, then sends
// WM_COMMAND (id, BN_CLICKED) to the parent.
class ToolButton : public Control {
 public:
  enum class Type { Command, NonExclusive };
  ToolButton(Window* parent, int id, std::string_view glyph, Type type, const Rect& place);
  Type GetType() const { return type_; }
  bool IsDown() const { return down_; }
  void SetDown(bool down);
  void UserClick() override;
  std::string Describe() const override;

 protected:
  QWidget* MakeWidget(QWidget* parent) override;

 private:
  Type type_;
  bool down_ = false;
};

class GadgetWindow : public Window {
 public:
  // A child of `parent` (the frame); dock it with FrameWindow::InsertBar.
  explicit GadgetWindow(Window& parent);
  ~GadgetWindow() override;

  // Appends a gadget hosting `w` (created here when the bar exists), `width` x `height`
  // pixels; a combo box takes its own box height. Returns the window.
  Window& InsertControl(std::unique_ptr<Window> w, int width, int height, bool wide = false);
  template <class T>
  T& Insert(std::unique_ptr<T> w, int width, int height, bool wide = false) {
    return static_cast<T&>(InsertControl(std::move(w), width, height, wide));
  }
  ToolButton& InsertButton(int id, std::string_view glyph, ToolButton::Type type);
  void InsertSeparator(int width);
  // Inserts a gadget hosting `w` before position `index` (the end when out of range).
  Window& InsertControlAt(size_t index, std::unique_ptr<Window> w, int width, int height, bool wide = false);

  // Removes and destroys the first gadget with this id; false when none.
  bool RemoveGadget(int id);
  void RemoveAll();
  size_t GadgetCount() const { return gadgets_.size(); }
  // Position of the first gadget with this id (-1: none).
  int IndexOf(int id) const;
  // The gadget at a position: its window (nullptr: a separator, or out of range) and where it
  // lies in the bar's client area (empty when out of range).
  Window* GadgetWindowAt(size_t index) const;
  Rect GadgetRectAt(size_t index) const;
  // The window of the first gadget with this id (nullptr: none, or a separator).
  Window* GadgetWindowWithId(int id) const;
  template <class T>
  T* GadgetWithId(int id) const {
    return dynamic_cast<T*>(GadgetWindowWithId(id));
  }
  // The id of the gadget at a point of the bar's client area; -1 when no gadget is there.
  int GadgetIdAt(Point p) const;
  // Where a gadget lies in the bar's client area (empty when it has no gadget).
  Rect GadgetRect(int id) const;
  // The ids of the gadgets in order (separators give 0).
  std::vector<int> GadgetIds() const;
  // The same into `ids` (its memory is reused).
  void GadgetIds(std::vector<int>& ids) const;

  // Lays the gadgets out again and sets the bar's height.
  void LayoutSession();
  // Tool tips by id; off while the program is in context-help mode.
  void SetHint(int id, std::string_view text);
  std::string Hint(int id) const;
  void EnableTooltips(bool on);
  bool TooltipsEnabled() const { return tooltips_; }

  int64_t WindowProc(const Msg& m) override;
  // A bar never holds its frame open: its edits keep their own texts in range.
  bool CanClose() override { return true; }

 protected:
  // Places the gadgets left to right from x = 2, centred in the bar's height; the wide gadget
  // takes the free width. A subclass may move them afterwards (MoveGadgets).
  virtual void LayoutGadgets();
  // Moves every gadget by dx pixels.
  void MoveGadgets(int dx);
  // Puts the gadget at a position where `r` says (a subclass's own layout).
  void PlaceGadgetAt(size_t index, const Rect& r);
  // The right edge of the last gadget.
  int GadgetsRight() const;
  void SetupWindow() override;
  void Paint(Painter& p, const Rect& invalid) override;

 private:
  struct Gadget {
    int id = 0;
    std::unique_ptr<Window> window;  // none: a separator
    int width = 0, height = 0;
    bool wide = false;
    Rect rect;
  };
  void Place(Gadget& g);
  void Watch(Window& w);
  void ApplyTooltip(Gadget& g);
  std::vector<Gadget> gadgets_;
  std::vector<std::pair<int, std::string>> hints_;
  bool tooltips_ = true;
};

}  // namespace dra::ui
