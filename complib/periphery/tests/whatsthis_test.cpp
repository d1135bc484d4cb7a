// The what's-this button's choice of a control over a window tree, and what a help number asks.
#include "complib/periphery/whatsthis.h"

#include <gtest/gtest.h>

#include <cstring>

namespace complib::periphery {
namespace {

HelpNode Box(const char* cls, const HelpNode* parent, int x, int y, int w, int h, int32_t tag = 0) {
  HelpNode n;
  n.className = cls;
  n.parent = parent;
  n.originX = x, n.originY = y;
  n.right = w, n.bottom = h;
  n.tag = tag;
  n.panel = std::strcmp(cls, "TPanel") == 0 || std::strcmp(cls, "TMyPanel") == 0;
  n.tabSheet = std::strcmp(cls, "TTabSheet") == 0;
  n.pageControl = std::strcmp(cls, "TPageControl") == 0;
  return n;
}

TEST(WhatsThis, ControlFromPointOverAWindowTree) {
  // Main form with: two overlapping edits straight on it; a panel on it; a page control with
  // an active and an inactive sheet, each holding a visible panel with a control; a tool bar;
  // a dialog form (not the main form) with a nested panel.
  HelpNode main = Box("TForm", nullptr, 0, 0, 1000, 1000);
  HelpNode big = Box("TEdit", &main, 10, 10, 100, 100, 1);
  HelpNode small = Box("TEdit", &main, 50, 50, 20, 20, 2);
  HelpNode twin = Box("TEdit", &main, 50, 50, 20, 20, 3);  // same area as `small`, later
  HelpNode untagged = Box("TEdit", &main, 55, 55, 5, 5, 0);
  HelpNode hidden = Box("TEdit", &main, 55, 55, 4, 4, 9);
  hidden.visible = false;
  HelpNode panel = Box("TPanel", &main, 200, 0, 100, 100);
  HelpNode onPanel = Box("TButton", &panel, 210, 10, 30, 30, 4);
  HelpNode pages = Box("TPageControl", &main, 400, 0, 300, 300);
  HelpNode sheetA = Box("TTabSheet", &pages, 400, 20, 300, 280);
  HelpNode sheetB = Box("TTabSheet", &pages, 400, 20, 300, 280);
  pages.activePage = &sheetA;
  HelpNode panelA = Box("TPanel", &sheetA, 400, 20, 200, 200);
  HelpNode panelA2 = Box("TPanel", &panelA, 400, 20, 100, 100);
  HelpNode onA = Box("TCheckBox", &panelA2, 410, 30, 40, 40, 5);
  HelpNode panelB = Box("TPanel", &sheetB, 400, 20, 200, 200);
  HelpNode onB = Box("TCheckBox", &panelB, 410, 30, 30, 30, 6);  // smaller, but its page is hidden
  HelpNode onSheetA = Box("TLabel", &sheetA, 650, 250, 10, 10, 7);
  HelpNode bar = Box("TToolbar97", &main, 0, 900, 1000, 40);
  HelpNode onBar = Box("TToolbarButton97", &bar, 100, 905, 30, 30, 8);
  HelpNode dialog = Box("TForm", nullptr, 0, 0, 1000, 1000);
  HelpNode dlgPanel = Box("TMyPanel", &dialog, 800, 500, 100, 100);
  HelpNode dlgInner = Box("TPanel", &dlgPanel, 800, 500, 100, 100);
  HelpNode onDlg = Box("TEdit", &dlgInner, 810, 510, 20, 20, 10);
  HelpNode hiddenPanel = Box("TPanel", &sheetA, 600, 200, 50, 50);
  hiddenPanel.visible = false;
  HelpNode onHiddenPanel = Box("TEdit", &hiddenPanel, 600, 200, 10, 10, 11);
  HelpNode plain = Box("TEdit", &dialog, 900, 900, 10, 10, 12);

  const std::vector<const HelpNode*> form = {&big, &small, &twin, &untagged, &hidden, &panel, &onPanel, &pages,
                                             &sheetA, &sheetB, &panelA, &panelA2, &onA, &panelB, &onB,
                                             &onSheetA, &bar, &onBar, &dlgPanel, &dlgInner, &onDlg,
                                             &hiddenPanel, &onHiddenPanel, &plain};
  struct Case {
    int x, y;
    int32_t tag;  // 0: none
    const char* why;
  } cases[] = {
      {20, 20, 1, "one tagged control"},
      {10, 10, 1, "left and top edges included"},
      {110, 110, 1, "right and bottom edges included"},
      {111, 50, 0, "outside"},
      {60, 60, 2, "the smaller area wins; equal areas keep the first"},
      {56, 56, 2, "untagged and hidden controls are passed over"},
      {220, 20, 0, "a panel straight on the main form"},
      {420, 40, 5, "a visible panel on the active page"},
      {655, 255, 7, "straight on the active page"},
      {110, 910, 8, "on a tool bar"},
      {815, 515, 10, "nested panels on another form"},
      {605, 205, 0, "a hidden panel"},
      {905, 905, 12, "straight on another form"},
  };
  for (const Case& c : cases) {
    const HelpNode* got = ControlFromPoint(form, &main, c.x, c.y);
    EXPECT_EQ(got ? got->tag : 0, c.tag) << c.why;
  }
  pages.activePage = &sheetB;  // now the page of `onB` shows, and `onA`'s is hidden
  EXPECT_EQ(ControlFromPoint(form, &main, 420, 40)->tag, 6);
  EXPECT_EQ(ControlFromPoint(form, &main, 445, 65), nullptr);
}

TEST(WhatsThis, HelpNumbers) {
  const WhatsThisAction topic = DecideWhatsThis(42, "/h/help.html", "pop.txt", 500, 300);
  EXPECT_EQ(topic.kind, WhatsThisAction::Topic);
  EXPECT_EQ(topic.command, HH_HELP_CONTEXT);
  EXPECT_EQ(topic.request.command, dra::HelpCommand::Topic);
  EXPECT_EQ(topic.request.file, "/h/help.html");
  EXPECT_EQ(topic.request.id, 42u);

  EXPECT_EQ(DecideWhatsThis(0, "/h/help.html", "pop.txt", 1, 1).kind, WhatsThisAction::None);
  const WhatsThisAction missing = DecideWhatsThis(-7, "/h/help.html", "", 500, 300);
  EXPECT_EQ(missing.kind, WhatsThisAction::MissingPopupFile);
  EXPECT_EQ(missing.message, "Please specify a Popup TX File (PopupFile)");

  // Tag -7: text pop-up 7 of the topic file inside the help file, 150 pixels to the left.
  const WhatsThisAction pop = DecideWhatsThis(-7, "/h/help.html", "pop.txt", 500, 300);
  ASSERT_EQ(pop.kind, WhatsThisAction::Popup);
  EXPECT_EQ(pop.command, HH_DISPLAY_TEXT_POPUP);
  EXPECT_EQ(pop.request.file, "/h/help.html::pop.txt");
  EXPECT_EQ(pop.request.id, 7u);
  EXPECT_EQ(pop.request.x, 350);
  EXPECT_EQ(pop.request.y, 300);
  // The record, field by field in its 52 bytes.
  int32_t words[13];
  static_assert(sizeof words == sizeof(HHPopup));
  std::memcpy(words, &pop.popup, sizeof words);
  const int32_t want[13] = {52, 0, 7, 0, 350, 300, -1, -1, -1, -1, -1, -1, 0};
  for (int i = 0; i < 13; ++i) EXPECT_EQ(words[i], want[i]) << "word " << i;
}

}  // namespace
}  // namespace complib::periphery
