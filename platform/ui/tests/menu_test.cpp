// Menus from tables with command routing and enablers at idle; the status bar; the Qt
// services.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>

#include "platform/base/clock.h"
#include "platform/base/queue.h"
#include "platform/ui/mdi.h"
#include "platform/ui/qt_services.h"
#include "platform/ui/statusbar.h"
#include "platform/ui/tests/ui_env.h"
#include "platform/testing/testenv.h"

namespace dra::ui {
namespace {

using test::Settle;

// Three top-level entries (File, Options, Start), so Count() is 3; separators and pop-up titles
// carry no id, which leaves the six ids listed in table order.
const MenuEntry kMenu[] = {
    {MenuEntry::Popup, 0, "&File"},
    {MenuEntry::Item, 10001, "&Load...\tCtrl+L"},
    {MenuEntry::Item, 10007, "Save Config On Exit"},
    {MenuEntry::Separator},
    {MenuEntry::Item, 10050, "Nobody's"},
    {MenuEntry::Item, 24310, "E&xit"},
    {MenuEntry::EndPopup},
    {MenuEntry::Popup, 0, "&Options"},
    {MenuEntry::Item, 10121, "&Show Capture Toolbar"},
    {MenuEntry::EndPopup},
    {MenuEntry::Item, 10400, "S&tart!"},
};
// Built into a pop-up inserted and removed at run time; its only id is 10701.
const MenuEntry kFactory[] = {{MenuEntry::Item, 10701, "&Integer Gain Display"}};

// Each enabler reads one of the fields below, so the test changes a field and posts a message for
// the next idle pass to pick up the new state.
class Client : public MdiClient {
 public:
  DRA_RESPONSE_TABLE_DECL;
  // Ids of the commands the client itself ran, in order; a command a child takes first never lands
  // here.
  std::vector<uint32_t> ran;
  bool running = false;
  bool saveOnExit = true;
  bool toolbar = true;
  void CmLoad() { ran.push_back(10001); }
  void CmStart() {
    ran.push_back(10400);
    running = !running;
  }
  void CmToolbar() { ran.push_back(10121); }
  // Greys Load while running, so choosing Start turns Load off at the next idle.
  void CeLoad(CommandEnabler& ce) { ce.Enable(!running); }
  void CeSave(CommandEnabler& ce) { ce.SetCheck(saveOnExit ? 1 : 0); }
  // Only sets text and never calls Enable, so 10121 stays enabled.
  void CeToolbar(CommandEnabler& ce) {
    ce.SetText(toolbar ? "Hide Capture Toolbar" : "Show Capture Toolbar");
  }
  void CeStart(CommandEnabler& ce) { ce.SetText(running ? "S&top!" : "S&tart!"); }
};

// 10050 is in no row here, so with no other handler in the chain its item is greyed.
DRA_RESPONSE_TABLE(Client, MdiClient, OnCommand<&Client::CmLoad>(10001),
                   OnCommand<&Client::CmStart>(10400), OnCommand<&Client::CmToolbar>(10121),
                   OnCommandEnable<&Client::CeLoad>(10001), OnCommandEnable<&Client::CeSave>(10007),
                   OnCommandEnable<&Client::CeToolbar>(10121),
                   OnCommandEnable<&Client::CeStart>(10400))

// A child that takes the Load command first while it is active.
class Child : public MdiChild {
 public:
  // Takes 10001 ahead of the client only while it is the active child.
  DRA_RESPONSE_TABLE_DECL;
  using MdiChild::MdiChild;
  int loads = 0;
  void CmLoad() { ++loads; }
};
DRA_RESPONSE_TABLE(Child, MdiChild, OnCommand<&Child::CmLoad>(10001))

// Handlers past the client window: the program's client object, then the application.
class Counter : public EventHandler {
 public:
  DRA_RESPONSE_TABLE_DECL;
  // Two instances stand in for the client handler and the application handler; runs tells which
  // one took 10050.
  int runs = 0;
  void Cm() { ++runs; }
};
DRA_RESPONSE_TABLE(Counter, EventHandler, OnCommand<&Counter::Cm>(10050))

TEST(Menu, CommandsRouteAndEnablersRunAtIdle) {
  Client client;
  FrameWindow frame("Menus", client);
  frame.SetMenu(kMenu);
  frame.Show();
  // Enablers run only at the idle pass that follows a message, so a message is needed before the
  // first check.
  PostMessage(frame.GetHandle(), WM_NULL);  // enablers run at the idle after a message
  Settle();
  Menu& m = frame.MenuBar();
  EXPECT_EQ(m.Count(), 3);
  // Ids are listed depth-first through the pop-ups, then the top-level item.
  EXPECT_EQ(m.Ids(), (std::vector<uint32_t>{10001, 10007, 10050, 24310, 10121, 10400}));
  EXPECT_EQ(m.Text(10001), "&Load...\tCtrl+L");

  // Idle ran the enablers: checks, texts, greying of items nobody handles.
  EXPECT_TRUE(m.IsChecked(10007));
  EXPECT_EQ(m.Text(10121), "Hide Capture Toolbar");
  EXPECT_FALSE(m.IsEnabled(10050));
  EXPECT_TRUE(m.IsEnabled(10121)) << "a handler without an enabler: enabled";
  EXPECT_TRUE(m.IsEnabled(24310));

  // Choosing posts WM_COMMAND to the frame; the client runs it; the next idle re-enables.
  EXPECT_TRUE(m.Choose(10400));
  Settle();
  EXPECT_EQ(client.ran, (std::vector<uint32_t>{10400}));
  EXPECT_EQ(m.Text(10400), "S&top!");
  EXPECT_FALSE(m.IsEnabled(10001));
  EXPECT_FALSE(m.Choose(10001)) << "greyed items cannot be chosen";

  // Changing fields alone changes nothing visible until an idle pass asks the enablers again.
  client.running = false;
  client.saveOnExit = false;
  PostMessage(frame.GetHandle(), WM_NULL);  // any message: the next idle asks again
  Settle();
  EXPECT_TRUE(m.IsEnabled(10001));
  EXPECT_FALSE(m.IsChecked(10007));

  // The active child comes first in the chain.
  Child child(client, "Child");
  child.Create();
  child.Show();
  child.Activate();
  Settle();
  ASSERT_EQ(client.ActiveChild(), &child);
  EXPECT_TRUE(m.Choose(10001));
  Settle();
  EXPECT_EQ(child.loads, 1);
  // Still 1 (the earlier 10400): the child took Load, so CmLoad of the client never ran.
  EXPECT_EQ(client.ran.size(), 1u);

  // A pop-up added and removed at run time.
  m.InsertPopup(-1, "Factor&y", kFactory);
  EXPECT_EQ(m.Count(), 4);
  EXPECT_TRUE(m.IsPopupAt(3));
  EXPECT_EQ(m.TitleAt(3), "Factor&y");
  EXPECT_EQ(m.IdsInPopup(3), (std::vector<uint32_t>{10701}));
  EXPECT_TRUE(m.RemoveAt(3));
  EXPECT_FALSE(m.Has(10701));
  // No entry at 7 once the pop-up is gone, so nothing is removed and false comes back.
  EXPECT_FALSE(m.RemoveAt(7));

  // The client's handler, then the application's, end the chain: an item only they have
  // is enabled, and the first of them runs it.
  Counter clientHandler, app;
  // With these handlers in the chain, the next idle pass finds a handler for 10050 and enables it.
  frame.SetClientHandler(&clientHandler);
  frame.SetAppHandler(&app);
  PostMessage(frame.GetHandle(), WM_NULL);
  Settle();
  EXPECT_TRUE(m.Choose(10050));
  Settle();
  EXPECT_EQ(clientHandler.runs, 1);
  EXPECT_EQ(app.runs, 0);
  // Without the client handler, routing 10050 reaches the application handler and reports it
  // handled.
  frame.SetClientHandler(nullptr);
  EXPECT_TRUE(frame.RouteCommand(10050));
  EXPECT_EQ(app.runs, 1);
  frame.SetAppHandler(nullptr);

  // Exit closes the frame through WM_CLOSE.
  EXPECT_TRUE(m.Choose(24310));
  Settle();
  EXPECT_FALSE(frame.IsVisible());
}

// The second click of a double click on an item of the bar is told while the choice is made
// (the window system's double click: a press, the double click, a release), and only then.
TEST(Menu, TheSecondClickOfADoubleClickIsTold) {
  Client client;
  FrameWindow frame("Menus", client);
  frame.SetMenu(kMenu);
  frame.Show();
  Settle();
  Menu& m = frame.MenuBar();
  std::vector<std::pair<uint32_t, bool>> chosen;
  // ChosenBySecondClick is read inside the callback, while the choice is being made.
  m.OnChoose([&](uint32_t id) { chosen.emplace_back(id, m.ChosenBySecondClick()); });
  QMenuBar* bar = m.Bar();
  QAction* start = nullptr;
  for (QAction* a : bar->actions())
    if (a->data().toUInt() == 10400) start = a;
  ASSERT_NE(start, nullptr);
  const QPoint at = bar->actionGeometry(start).center();
  // Press, double click, release is the order the window system sends for the second click of a
  // double click.
  auto click = [&](bool second) {
    QTest::mousePress(bar, Qt::LeftButton, {}, at);
    if (second) QTest::mouseDClick(bar, Qt::LeftButton, {}, at);
    QTest::mouseRelease(bar, Qt::LeftButton, {}, at);
  };
  click(false);
  click(true);
  click(false);
  EXPECT_TRUE(m.Choose(10400));
  EXPECT_FALSE(m.ChosenBySecondClick()) << "outside a choice";
  // Three clicks plus the programmatic Choose give four choices; only the one with the double
  // click is flagged.
  EXPECT_EQ(chosen, (std::vector<std::pair<uint32_t, bool>>{{10400, false}, {10400, true}, {10400, false}, {10400, false}}));
}

// What an item said before its text changed is told for the given time after the change (by
// the menu's clock), then no more; a text set again unchanged is no change, and each item keeps
// its own.
TEST(Menu, TheTextBeforeAChangeIsToldForAWhile) {
  // A menu built without a frame, with a fake clock so the time since a change is set exactly.
  Menu m;
  m.Build(kMenu);
  FakeClock clock;
  m.SetClock(&clock);
  EXPECT_EQ(m.TextBefore(10400, 500), "") << "never changed";
  // Text changes at time 0 and back at 1000; the second change is the one TextBefore measures
  // from, and it reports S&top!.
  m.SetText(10400, "S&top!");
  clock.Advance(1000);
  m.SetText(10400, "S&tart!");
  m.SetText(10007, "Other");
  struct Case {
    uint64_t after, within;
    const char* expected;
  } cases[] = {{0, 500, "S&top!"}, {499, 500, "S&top!"}, {500, 500, ""}, {700, 1000, "S&top!"}};
  uint64_t now = 0;
  for (const Case& c : cases) {
    // Advance by the difference so each case's after is counted from the last change.
    clock.Advance(c.after - now);
    now = c.after;
    EXPECT_EQ(m.TextBefore(10400, c.within), c.expected) << c.after << " ms after, within " << c.within;
  }
  // 10007 changed once, so its text before is the table's original.
  EXPECT_EQ(m.TextBefore(10007, 1000), "Save Config On Exit");
  m.SetText(10400, "S&tart!");
  // Setting S&tart! again equals the current text, so the earlier change and its time stand.
  EXPECT_EQ(m.TextBefore(10400, 1000), "S&top!") << "set again as it was: still the change of before";
  // The clock is declared after m and so destroyed first; the menu is detached from it before
  // that.
  m.SetClock(nullptr);
}

class Bar : public StatusBar {
 public:
  DRA_RESPONSE_TABLE_DECL;
  using StatusBar::StatusBar;
  std::vector<uint64_t> returns;
  // Records the id each edit-return notice carries.
  int64_t EvReturn(uint64_t id) {
    returns.push_back(id);
    return 0;
  }
};
DRA_RESPONSE_TABLE(Bar, StatusBar, OnMessage<&Bar::EvReturn>(StatusBar::kEditReturn))

TEST(StatusBar, GadgetsTextsColoursAndTheFrameField) {
  MdiClient client;
  FrameWindow frame("Bar", client);
  Bar bar(frame);
  // The message area plus two texts and two edits make the five gadgets counted below.
  bar.AddMessageArea();
  bar.AddText(12100, " V", 24, 18);
  bar.AddText(0, "Frame", 48, 24);
  bar.AddEdit(12110, 60, 24, 8, StatusBar::EditKind::Integer);
  bar.AddEdit(12113, 60, 24, 8, StatusBar::EditKind::ReadOnly);
  frame.InsertBar(bar, FrameWindow::Edge::Bottom);
  frame.Move(0, 0, 700, 300);
  frame.Show();
  Settle();

  EXPECT_EQ(bar.GadgetCount(), 5);
  bar.SetMessage("00000012");
  EXPECT_EQ(bar.Message(), "00000012");
  EXPECT_TRUE(bar.SetGadgetText(12110, "1"));
  EXPECT_EQ(bar.GadgetText(12110), "1");
  EXPECT_TRUE(bar.SetGadgetColours(12100, RGB(0, 0, 0), RGB(128, 255, 128)));
  // Index 1 depends on the order the labels were created in the frame's widget tree.
  auto* video = frame.Widget()->findChildren<QLabel*>()[1];
  EXPECT_EQ(video->text(), " V");
  EXPECT_EQ(video->palette().color(QPalette::Window), QColor(128, 255, 128));
  // An unknown id changes nothing and returns false.
  EXPECT_FALSE(bar.SetGadgetText(99, "x"));
  EXPECT_TRUE(bar.ShowGadget(12100, false));
  EXPECT_FALSE(bar.IsGadgetShown(12100));

  // Enter in the frame field posts the edit-return notice with its id.
  QLineEdit* field = frame.Widget()->findChildren<QLineEdit*>()[0];
  field->setFocus();
  // The field already holds "1"; the digit is appended and the letter refused, giving "17".
  QTest::keyClicks(field, "7x");  // only digits are taken
  QTest::keyClick(field, Qt::Key_Return);
  Settle();
  EXPECT_EQ(bar.GadgetText(12110), "17");
  EXPECT_EQ(bar.returns, (std::vector<uint64_t>{12110}));

  // A narrow window cuts the message area and keeps the fields.
  frame.Move(0, 0, 220, 300);
  Settle();
  QLineEdit* rate = frame.Widget()->findChildren<QLineEdit*>()[1];
  EXPECT_LE(rate->geometry().right(), bar.Widget()->width());
  EXPECT_TRUE(bar.RemoveGadget(12113));
  EXPECT_FALSE(bar.Has(12113));
}

// --- Services ------------------------------------------------------------------------

struct BoxCase {
  uint32_t flags;
  std::vector<QMessageBox::StandardButton> buttons;
  QMessageBox::StandardButton defaultButton;
  QMessageBox::Icon icon;
  int enterAnswer;
  // Cases with 0 leave the box to be closed by its default button.
  int escapeAnswer;  // 0: Escape does nothing
};

TEST(QtServices, MessageBoxButtonsIconsDefaultsAndEscape) {
  using SB = QMessageBox::StandardButton;
  const BoxCase cases[] = {
      {MB_OK, {SB::Ok}, SB::Ok, QMessageBox::NoIcon, IDOK, IDOK},
      {MB_OKCANCEL | MB_ICONQUESTION, {SB::Ok, SB::Cancel}, SB::Ok, QMessageBox::Question, IDOK, IDCANCEL},
      {MB_YESNO | MB_DEFBUTTON2 | MB_ICONWARNING, {SB::Yes, SB::No}, SB::No, QMessageBox::Warning, IDNO, 0},
      {MB_YESNOCANCEL | MB_DEFBUTTON3, {SB::Yes, SB::No, SB::Cancel}, SB::Cancel, QMessageBox::NoIcon,
       IDCANCEL, IDCANCEL},
      {MB_ABORTRETRYIGNORE | MB_ICONERROR | MB_DEFBUTTON2, {SB::Abort, SB::Retry, SB::Ignore},
       SB::Retry, QMessageBox::Critical, IDRETRY, 0},
      {MB_RETRYCANCEL | MB_ICONINFORMATION, {SB::Retry, SB::Cancel}, SB::Retry,
       QMessageBox::Information, IDRETRY, IDCANCEL},
  };
  QtServices services;
  for (const BoxCase& c : cases) {
    // Each case runs twice: once answered with Return, once with Escape.
    for (bool escape : {false, true}) {
      bool seen = false;
      test::OnNextModal([&](QWidget* w) {
        auto* box = qobject_cast<QMessageBox*>(w);
        ASSERT_NE(box, nullptr);
        seen = true;
        std::vector<SB> got;
        for (QAbstractButton* b : box->buttons()) got.push_back(box->standardButton(b));
        std::sort(got.begin(), got.end());
        auto want = c.buttons;
        std::sort(want.begin(), want.end());
        EXPECT_EQ(got, want) << std::hex << c.flags;
        EXPECT_EQ(box->standardButton(box->defaultButton()), c.defaultButton) << std::hex << c.flags;
        EXPECT_EQ(box->icon(), c.icon);
        EXPECT_EQ(box->windowTitle(), QString("Caption"));
        if (escape) {
          QTest::keyClick(box, Qt::Key_Escape);
          // Clicking the default keeps MessageBox from waiting forever when Escape has no button
          // to map to.
          if (box->isVisible()) box->defaultButton()->click();  // Escape did nothing
        } else {
          QTest::keyClick(box, Qt::Key_Return);
        }
      });
      const int answer = services.MessageBox(0, "Text", "Caption", c.flags);
      EXPECT_TRUE(seen);
      // With MB_YESNO, Escape does nothing, the default No is clicked, and the answer is IDNO, the
      // same as Return.
      EXPECT_EQ(answer, escape && c.escapeAnswer ? c.escapeAnswer : c.enterAnswer)
          << std::hex << c.flags << " escape " << escape;
    }
  }
}

TEST(QtServices, MessageBoxOwnerAndTopmost) {
  MdiClient client;
  FrameWindow frame("Owner", client);
  frame.Create();
  frame.Show();
  QtServices services;
  test::OnNextModal([&](QWidget* w) {
    EXPECT_EQ(w->parentWidget(), frame.Widget());
    EXPECT_TRUE(w->windowFlags() & Qt::WindowStaysOnTopHint);
    static_cast<QMessageBox*>(w)->defaultButton()->click();
  });
  // The box is parented to the frame's widget even though the client's handle is passed, and
  // MB_TOPMOST sets the stay-on-top hint.
  EXPECT_EQ(services.MessageBox(client.GetHandle(), "t", "c", MB_OK | MB_TOPMOST), IDOK);
}

TEST(QtServices, FileFiltersBecomeQtFilters) {
  // Pairs split on '|' become "description (patterns)" joined by ";;"; "*.*" becomes "*" and the
  // trailing '|' adds nothing.
  EXPECT_EQ(FileFilterToQt("DRA-USB Configuration|*.usb-cfg|All Files (*.*)|*.*|"),
            "DRA-USB Configuration (*.usb-cfg);;All Files (*)");
  // A description that names its patterns has them once.
  EXPECT_EQ(FileFilterToQt("Palette (*.pal)|*.pal|All Files (*.*)|*.*|"), "Palette (*.pal);;All Files (*)");
  // ';' between patterns becomes a space; the description's own parenthesised list names the same
  // patterns, so it is replaced rather than repeated.
  EXPECT_EQ(FileFilterToQt("Gain (*.gai,*.bin)|*.bin;*.gai|"), "Gain (*.bin *.gai)");
  // The description names a different pattern, so both lists stay.
  EXPECT_EQ(FileFilterToQt("Old (*.dat)|*.usb-data|"), "Old (*.dat) (*.usb-data)") << "other patterns are kept";
  EXPECT_EQ(FileFilterToQt(""), "");
  // An empty pattern becomes "*".
  EXPECT_EQ(FileFilterToQt("Odd|"), "Odd (*)");
  EXPECT_EQ(FileFilterToQt("No patterns"), "") << "a description without patterns is dropped";
}

TEST(QtServices, FileDialogFolderFilterAndDefaultExtension) {
  const std::string folder = testing::MakeTempDir("files");
  QtServices services;
  FileDialogRequest req;
  req.save = true;
  req.title = "Save Config As";
  req.filter = "DRA-USB Configuration|*.usb-cfg|All Files (*.*)|*.*|";
  // The extension is appended to a name typed without one: "mine" becomes "mine.usb-cfg".
  req.defaultExtension = "usb-cfg";
  req.initialFolder = folder;
  req.flags = OFN_OVERWRITEPROMPT;
  test::OnNextModal([&](QWidget* w) {
    auto* dlg = qobject_cast<QFileDialog*>(w);
    ASSERT_NE(dlg, nullptr);
    EXPECT_EQ(dlg->windowTitle(), QString("Save Config As"));
    EXPECT_EQ(dlg->directory().absolutePath(), QString::fromStdString(folder));
    // Two pairs in the filter give two name filters.
    EXPECT_EQ(dlg->nameFilters().size(), 2);
    dlg->selectFile("mine");
    QMetaObject::invokeMethod(dlg, "accept");
  });
  const FileDialogResult r = services.FileDialog(req);
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.path, folder + "/mine.usb-cfg");
  EXPECT_EQ(r.filterIndex, 1);

  // A rejected dialog gives a result with ok false.
  test::OnNextModal([](QWidget* w) { static_cast<QDialog*>(w)->reject(); });
  EXPECT_FALSE(services.FileDialog(req).ok);
}

TEST(QtServices, InputBoxLimitsTheAnswer) {
  QtServices services;
  test::OnNextModal([](QWidget* w) {
    auto* edit = w->findChild<QLineEdit*>();
    ASSERT_NE(edit, nullptr);
    EXPECT_EQ(edit->text(), QString("old"));
    edit->clear();
    // Seventeen characters typed against a limit of 10 leave "WexFar4718".
    QTest::keyClicks(edit, "WexFar4718toolong");
    QTest::keyClick(edit, Qt::Key_Return);
  });
  EXPECT_EQ(services.InputBox(0, "Password", "Enter Password:", "old", 10), "WexFar4718");
  // Escape cancels, so no answer comes back rather than an empty string.
  test::OnNextModal([](QWidget* w) { QTest::keyClick(w, Qt::Key_Escape); });
  EXPECT_EQ(services.InputBox(0, "Password", "Enter Password:", "", 16), std::nullopt);

  // A password box hides what is typed.
  test::OnNextModal([](QWidget* w) {
    auto* edit = w->findChild<QLineEdit*>();
    ASSERT_NE(edit, nullptr);
    EXPECT_EQ(edit->echoMode(), QLineEdit::Password);
    EXPECT_TRUE(edit->text().isEmpty());
    QTest::keyClicks(edit, "secret-word-too-long");
    QTest::keyClick(edit, Qt::Key_Return);
  });
  // The limit of 11 keeps exactly "secret-word".
  EXPECT_EQ(services.PasswordBox(0, "Password", "Enter Password:", 11), "secret-word");
}

}  // namespace
}  // namespace dra::ui
