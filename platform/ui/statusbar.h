// A status bar of gadgets, left to right: a message area that takes the free width (and is
// the first to shrink when the window is narrow), fixed-size texts with their own colours,
// and edits (a frame-number field, read-only value fields). Gadgets are addressed by id;
// several gadgets may share id 0 (labels nobody addresses).
//
// Dock it with FrameWindow::InsertBar(bar, FrameWindow::Edge::Bottom). A program's status
// bar derives from it and carries its response table: Enter in an edit posts
// kEditReturn (wParam = the edit's id, lParam 0) to the bar's handle; a change the user
// types sends WM_COMMAND (MakeWParam(id, kEditChanged), lParam 0) to it.
#pragma once

#include <string>
#include <string_view>

#include "platform/ui/window.h"

namespace dra::ui {

class StatusBar : public Window {
 public:
  static constexpr uint32_t kMessageAreaId = 30000;
  static constexpr uint32_t kEditReturn = 0x2C01;
  static constexpr uint16_t kEditChanged = 0x0300;

  enum class EditKind { Text, Integer, ReadOnly };

  explicit StatusBar(Window& parent);
  ~StatusBar() override;

  // Each returns the gadget's position.
  int AddMessageArea(uint32_t id = kMessageAreaId);
  int AddText(uint32_t id, std::string_view text, int width, int height);
  int AddEdit(uint32_t id, int width, int height, int maxChars, EditKind kind);

  int GadgetCount() const;
  bool Has(uint32_t id) const;
  bool SetGadgetText(uint32_t id, std::string_view text);
  std::string GadgetText(uint32_t id) const;
  // Colours as RGB(r, g, b).
  bool SetGadgetColours(uint32_t id, uint32_t text, uint32_t background);
  bool SetGadgetFont(uint32_t id, int pointSize, bool bold);
  bool ShowGadget(uint32_t id, bool show);
  bool IsGadgetShown(uint32_t id) const;
  bool RemoveGadget(uint32_t id);
  // The message area's text (hint texts, error codes).
  void SetMessage(std::string_view text);
  std::string Message() const;

 private:
  struct Gadgets;
  std::unique_ptr<Gadgets> gadgets_;
};

}  // namespace dra::ui
