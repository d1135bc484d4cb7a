/*
 * Chooses, without any windows, the control a what's-this press refers to, and what that control's
 * help number asks for. ControlFromPoint scans the form's nodes and keeps the smallest tagged,
 * visible one whose rectangle holds the point and whose ancestors let it show, as ShownOnForm
 * judges. DecideWhatsThis turns the sign of the tag into a help-topic request, a pop-up request,
 * or the message asking for a pop-up file.
 */
#include "complib/periphery/whatsthis.h"

#include <climits>

namespace complib::periphery {

namespace {

// Whether a control whose parent is `A` is shown on the form (the walk over its parents).
bool ShownOnForm(const HelpNode* A, const HelpNode* mainForm) {
  // A control with no parent, or one placed directly on the main form, counts as shown.
  if (!A || A == mainForm) return true;
  // The walk is bounded at 1000 steps, ending as not shown, even if parent links form a cycle.
  for (int guard = 0; guard < 1000; ++guard) {
    // Anything inside a "TToolbar97" counts as shown at once.
    if (A->className == "TToolbar97") return true;
    const bool wasPanel = A->panel;
    const HelpNode* sheet = A->tabSheet ? A : nullptr;
    const HelpNode* panel = A;
    A = A->parent;
    if (A == mainForm) return false;
    // Each panel in a chain of "TPanel" parents must be visible; a tab sheet just above the chain
    // becomes the sheet checked next.
    if (wasPanel) {
      for (const HelpNode* p = panel; p; ) {
        if (!p->visible) return false;
        if (!p->parent) break;
        if (p->parent->className == "TPanel") {
          p = p->parent;
        } else {
          if (p->parent->className == "TTabSheet") sheet = p->parent;
          break;
        }
      }
    }
    // A tab sheet shows only as its page control's active page, and a page control sitting
    // directly on the main form ends the walk as shown.
    if (sheet && sheet->parent && sheet->parent->pageControl) {
      const HelpNode* pages = sheet->parent;
      if (pages->activePage != sheet) return false;
      if (pages->parent == mainForm) return true;
    }
    if (!A) return true;
  }
  return false;
}

}  // namespace

const HelpNode* ControlFromPoint(const std::vector<const HelpNode*>& components, const HelpNode* mainForm, int x,
                                 int y) {
  const HelpNode* best = nullptr;
  long long smallest = INT_MAX;
  for (const HelpNode* c : components) {
    // A tag of 0 means no help, so such a node is never chosen.
    if (!c || !c->control || !c->visible || c->tag == 0) continue;
    // These differences are taken in long long, so a screen point far from the origin cannot
    // overflow int.
    const long long px = static_cast<long long>(x) - c->originX, py = static_cast<long long>(y) - c->originY;
    if (px < c->left || px > c->right || py < c->top || py > c->bottom) continue;
    const long long area = static_cast<long long>(c->right - c->left) * (c->bottom - c->top);
    if (!ShownOnForm(c->parent, mainForm)) continue;
    // The strict < keeps the first of equally sized hits.
    if (area < smallest) {
      best = c;
      smallest = area;
    }
  }
  return best;
}

WhatsThisAction DecideWhatsThis(int32_t tag, const std::string& helpFile, const std::string& popupFile, int x,
                                int y) {
  WhatsThisAction a;
  // tag 0 matches no branch and yields kind None with an empty request.
  if (tag > 0) {
    a.kind = WhatsThisAction::Topic;
    a.command = HH_HELP_CONTEXT;
    a.request.command = dra::HelpCommand::Topic;
    a.request.file = helpFile;
    a.request.id = static_cast<uint32_t>(tag);
  } else if (tag < 0 && popupFile.empty()) {
    a.kind = WhatsThisAction::MissingPopupFile;
    a.message = "Please specify a Popup TX File (PopupFile)";
  } else if (tag < 0) {
    a.kind = WhatsThisAction::Popup;
    a.command = HH_DISPLAY_TEXT_POPUP;
    // The negation is done in 64 bits, so INT32_MIN gives 2147483648 within uint32; a tag of -12
    // gives pop-up id 12.
    a.popup.idString = static_cast<uint32_t>(-static_cast<int64_t>(tag));
    // A press at x = 500 places the pop-up at x = 350.
    a.popup.ptX = x - 150;
    a.popup.ptY = y;
    a.request.command = dra::HelpCommand::Popup;
    // The request names the pop-up topic file inside the help file, as "help::popup".
    a.request.file = helpFile + "::" + popupFile;
    a.request.id = a.popup.idString;
    a.request.x = a.popup.ptX;
    a.request.y = a.popup.ptY;
  }
  return a;
}

}  // namespace complib::periphery
