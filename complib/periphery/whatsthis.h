// The what's-this button's decisions without windows: which tagged control lies under a screen
// point (over a tree of window nodes the button's window layer builds), and what a control's
// help number asks for (a help topic, a text pop-up or the missing pop-up file message).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/base/services.h"

namespace complib::periphery {

// One window of a form, as the choice of a control sees it.
struct HelpNode {
  std::string className;      // "TPanel", "TTabSheet", "TToolbar97", ...
  bool control = true;        // a control (not merely a component)
  bool visible = true;
  int32_t tag = 0;            // the help number: 0 none, > 0 a topic, < 0 a text pop-up
  bool panel = false;         // a panel or a class derived from one
  bool tabSheet = false;      // a tab sheet or derived
  int originX = 0, originY = 0;                       // client origin on the screen
  int left = 0, top = 0, right = 0, bottom = 0;        // client rectangle
  const HelpNode* parent = nullptr;
  const HelpNode* activePage = nullptr;  // of a page control: its shown tab sheet
  bool pageControl = false;
};

// The tagged control under screen point (x, y) among `components` (the form's components in
// order): the visible control with a non-zero tag whose client rectangle (edges included)
// holds the point and that is shown on the form, the smallest by client area (the first of
// equal ones); null when none.
const HelpNode* ControlFromPoint(const std::vector<const HelpNode*>& components, const HelpNode* mainForm, int x,
                                 int y);

// The text pop-up record handed to the help viewer (52 bytes).
struct HHPopup {
  int32_t cbStruct = 52;
  uint32_t hinst = 0;
  uint32_t idString = 0;
  uint32_t pszText = 0;
  int32_t ptX = 0, ptY = 0;
  int32_t clrForeground = -1, clrBackground = -1;
  int32_t rcMargins[4] = {-1, -1, -1, -1};
  uint32_t pszFont = 0;
};
static_assert(sizeof(HHPopup) == 52);

inline constexpr uint32_t HH_DISPLAY_TEXT_POPUP = 14;
inline constexpr uint32_t HH_HELP_CONTEXT = 15;

// What a press on a control with help number `tag` does. (x, y) is the screen point of the
// press; the pop-up opens 150 pixels to its left.
struct WhatsThisAction {
  enum Kind { None, Topic, MissingPopupFile, Popup } kind = None;
  uint32_t command = 0;      // HH_HELP_CONTEXT or HH_DISPLAY_TEXT_POPUP
  dra::HelpRequest request;  // for Topic and Popup
  HHPopup popup;             // for Popup
  std::string message;       // for MissingPopupFile
};
WhatsThisAction DecideWhatsThis(int32_t tag, const std::string& helpFile, const std::string& popupFile, int x,
                                int y);

}  // namespace complib::periphery
