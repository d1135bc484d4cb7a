// Controls and dialogs: the notification order our code keeps (text change, focus, Enter,
// Cancel, OK with validators, spins, transfer), the scripted user and the dump.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QScreen>
#include <QTest>
#include <memory>

#include "platform/base/queue.h"
#include "platform/base/scripted_services.h"
#include "platform/ui/dialog.h"
#include "platform/ui/tests/ui_env.h"

namespace dra::ui {
namespace {

constexpr int kName = 101, kAge = 102, kAgeSpin = 103, kBox = 104, kRadioA = 105, kRadioB = 106,
              kCombo = 107, kApply = 108, kLabel = 109, kNote = 110;

DialogTemplate TestTemplate() {
  DialogTemplate t;
  t.id = 900;
  t.caption = "Test";
  t.width = 200;
  t.height = 120;
  t.controls = {
      {kLabel, ControlClass::Static, "Name", SS_LEFT, 5, 5, 40, 8},
      {kName, ControlClass::Edit, "", WS_TABSTOP | WS_BORDER, 50, 5, 80, 12},
      {kAge, ControlClass::Edit, "", WS_TABSTOP | WS_BORDER, 50, 20, 60, 12},
      {kAgeSpin, ControlClass::UpDown, "", UDS_ALIGNRIGHT, 110, 20, 10, 12},
      {kNote, ControlClass::Edit, "", WS_TABSTOP | WS_BORDER, 50, 35, 80, 12},
      {kBox, ControlClass::Button, "Box", BS_AUTOCHECKBOX | WS_TABSTOP, 5, 50, 60, 10},
      {kRadioA, ControlClass::Button, "A", BS_AUTORADIOBUTTON | WS_GROUP | WS_TABSTOP, 5, 62, 30, 10},
      {kRadioB, ControlClass::Button, "B", BS_AUTORADIOBUTTON, 40, 62, 30, 10},
      {kCombo, ControlClass::ComboBox, "", CBS_DROPDOWNLIST | WS_TABSTOP | WS_GROUP, 5, 75, 80, 40},
      {kApply, ControlClass::Button, "Apply", BS_PUSHBUTTON | WS_TABSTOP, 100, 95, 40, 14},
      {IDOK, ControlClass::Button, "OK", BS_DEFPUSHBUTTON | WS_TABSTOP, 5, 95, 40, 14},
      {IDCANCEL, ControlClass::Button, "Cancel", BS_PUSHBUTTON | WS_TABSTOP, 50, 95, 40, 14},
  };
  return t;
}

struct Xfer {
  char name[8];
  char age[4];
  uint16_t box;
  uint16_t a;
  uint16_t b;
  ComboBoxData combo;
};

// A trace of what reaches the dialog and its edits.
std::vector<std::string>* g_trace = nullptr;
void Trace(const std::string& s) {
  if (g_trace) g_trace->push_back(s);
}

class TracingEdit : public Edit {
 public:
  using Edit::Edit;
  int64_t WindowProc(const Msg& m) override {
    if (m.message == WM_SETFOCUS) Trace("set " + std::to_string(Id()));
    if (m.message == WM_KILLFOCUS) Trace("kill " + std::to_string(Id()));
    return Edit::WindowProc(m);
  }
  void Transfer(TransferDirection dir) override {
    Trace("xfer " + std::to_string(Id()));
    Edit::Transfer(dir);
  }
};

class TestDialog : public Dialog {
 public:
  explicit TestDialog(Xfer& x) : Dialog(nullptr, TestTemplate()) {
    name = new TracingEdit(this, kName, sizeof x.name);
    name->SetTransfer(x.name, sizeof x.name);
    age = new TracingEdit(this, kAge, sizeof x.age);
    age->SetValidator(new RangeValidator(1, 120));
    age->SetTransfer(x.age, sizeof x.age);
    spin = new UpDown(this, kAgeSpin);
    spin->AddStyle(UDS_SETBUDDYINT);
    note = new TracingEdit(this, kNote, 0);
    box = new CheckBox(this, kBox);
    box->SetTransfer(&x.box);
    ra = new RadioButton(this, kRadioA);
    ra->SetTransfer(&x.a);
    rb = new RadioButton(this, kRadioB);
    rb->SetTransfer(&x.b);
    combo = new ComboBox(this, kCombo);
    combo->SetTransfer(&x.combo);
  }
  int64_t WindowProc(const Msg& m) override {
    if (m.message == WM_COMMAND) {
      Trace("cmd " + std::to_string(LoWord(m.wParam)) + ":" + std::to_string(HiWord(m.wParam)));
    }
    if (m.message == WM_NOTIFY) {
      auto* nm = reinterpret_cast<NmUpDown*>(m.lParam);
      Trace("deltapos " + std::to_string(nm->pos) + (nm->delta > 0 ? "+" : "-"));
      return vetoSpin ? 1 : 0;
    }
    if (m.message == WM_VSCROLL) Trace("vscroll " + std::to_string(LoWord(m.wParam)) + "@" + std::to_string(static_cast<int16_t>(HiWord(m.wParam))));
    return Dialog::WindowProc(m);
  }
  void CloseWindow(int r) override {
    Trace("closewindow");
    Dialog::CloseWindow(r);
  }
  void SetupWindow() override {
    Dialog::SetupWindow();
    spin->SetBuddy(age);
    spin->SetRange(1, 3);
  }
  TracingEdit *name, *age, *note;
  UpDown* spin;
  CheckBox* box;
  RadioButton *ra, *rb;
  ComboBox* combo;
  bool vetoSpin = false;
};

struct Fixture : ::testing::Test {
  std::vector<std::string> trace;
  ScriptedServices services{[](const std::string& why) { ADD_FAILURE() << why; }};
  ScriptedUser user{[](const std::string& why) { ADD_FAILURE() << why; }};
  Xfer x{"Ann", "42", 1, 0, 1, {}};
  void SetUp() override {
    g_trace = &trace;
    x.combo.AddString("red");
    x.combo.AddString("green", true);
  }
  void TearDown() override { g_trace = nullptr; }
  std::vector<std::string> Take() { return std::exchange(trace, {}); }
};

using Controls = Fixture;

TEST_F(Controls, TransferRunsInCreationOrderAndSetsTheControls) {
  user.Expect(900, [&](ScriptedUser& u) {
    EXPECT_EQ(u.Text(kName), "Ann");
    EXPECT_EQ(u.Text(kAge), "42");
    EXPECT_EQ(u.Text(kCombo), "green");
    EXPECT_NE(u.Dump().find("104 button \"Box\" checked"), std::string::npos) << u.Dump();
    u.Cancel();
  });
  TestDialog d(x);
  EXPECT_EQ(d.Execute(), IDCANCEL);
  std::vector<std::string> xfers;
  for (const std::string& s : trace) {
    if (s.rfind("xfer", 0) == 0) xfers.push_back(s);
  }
  EXPECT_EQ(xfers, (std::vector<std::string>{"xfer 101", "xfer 102"}));  // 110 has no field
}

TEST_F(Controls, ProgrammaticAndTypedTextChangesNotifyUpdateThenChange) {
  user.Expect(900, [&](ScriptedUser& u) {
    Take();
    auto* e = static_cast<Edit*>(u.Current().Item(kNote));
    e->SetText("x");
    EXPECT_EQ(Take(), (std::vector<std::string>{"cmd 110:1024", "cmd 110:768"}));
    u.Focus(kNote);
    e->SetSelection(1, 1);  // the caret after the text set by the program (it starts at 0)
    Take();
    u.Keys("ab");
    EXPECT_EQ(Take(), (std::vector<std::string>{"cmd 110:1024", "cmd 110:768", "cmd 110:1024", "cmd 110:768"}));
    EXPECT_EQ(u.Text(kNote), "xab");
    u.Cancel();
  });
  TestDialog d(x);
  d.Execute();
}

TEST_F(Controls, KillFocusComesBeforeSetFocus) {
  user.Expect(900, [&](ScriptedUser& u) {
    EXPECT_EQ(FocusedWindow(), u.Current().Item(kName));  // the first tab stop
    Take();
    u.Click(kNote);
    EXPECT_EQ(Take(), (std::vector<std::string>{"kill 101", "cmd 101:512", "set 110", "cmd 110:256"}));
    u.Click(kBox);
    EXPECT_EQ(Take(), (std::vector<std::string>{"kill 110", "cmd 110:512", "cmd 104:0"}));
    u.Cancel();
  });
  TestDialog d(x);
  d.Execute();
}

TEST_F(Controls, EnterGoesToTheDefaultButtonAndLeavesTheFocus) {
  user.Expect(900, [&](ScriptedUser& u) {
    u.Type(kName, "Bo");
    Take();
    u.Enter();
    EXPECT_EQ(Take(), (std::vector<std::string>{"cmd 1:0", "closewindow", "xfer 101", "xfer 102"}));
  });
  TestDialog d(x);
  EXPECT_EQ(d.Execute(), IDOK);
  EXPECT_STREQ(x.name, "Bo");
}

TEST_F(Controls, EnterOnAFocusedPushButtonClicksIt) {
  user.Expect(900, [&](ScriptedUser& u) {
    u.Focus(kApply);
    Take();
    u.Enter();
    EXPECT_EQ(Take(), (std::vector<std::string>{"cmd 108:0"}));
    EXPECT_FALSE(u.Current().Ended());
    u.Cancel();
  });
  TestDialog d(x);
  d.Execute();
}

TEST_F(Controls, CancelEscapeAndCloseBoxEndWithoutTheOkPath) {
  const std::vector<std::function<void(ScriptedUser&)>> enders = {
      [](ScriptedUser& u) { u.Cancel(); }, [](ScriptedUser& u) { u.Escape(); },
      [](ScriptedUser& u) { u.CloseBox(); }};
  for (const auto& end : enders) {
    user.Expect(900, [&](ScriptedUser& u) {
      u.Type(kName, "Zed");
      u.Click(kBox);
      end(u);
    });
    TestDialog d(x);
    EXPECT_EQ(d.Execute(), IDCANCEL);
    EXPECT_STREQ(x.name, "Ann");
    EXPECT_EQ(x.box, 1);
    EXPECT_EQ(std::count(trace.begin(), trace.end(), "closewindow"), 0);
  }
}

TEST_F(Controls, OkChecksEveryEditAndTheFirstFailureKeepsTheDialogOpen) {
  services.ExpectMessageBox("Value is not in the range 1 to 120.", IDOK);
  user.Expect(900, [&](ScriptedUser& u) {
    u.Type(kName, "Al");
    u.Type(kAge, "200");
    u.Focus(kName);
    u.Ok();
    EXPECT_FALSE(u.Current().Ended());
    EXPECT_EQ(FocusedWindow(), u.Current().Item(kAge));
    EXPECT_STREQ(x.name, "Ann");  // nothing pulled
    u.Type(kAge, "7");
    u.Ok();
  });
  TestDialog d(x);
  EXPECT_EQ(d.Execute(), IDOK);
  EXPECT_STREQ(x.name, "Al");
  EXPECT_STREQ(x.age, "7");
}

TEST_F(Controls, DisabledEditsAreNotCheckedButStillTransfer) {
  user.Expect(900, [&](ScriptedUser& u) {
    u.Type(kAge, "999");
    u.Current().Item(kAge)->Enable(false);
    u.Ok();
  });
  TestDialog d(x);
  EXPECT_EQ(d.Execute(), IDOK);
  EXPECT_STREQ(x.age, "999");
}

TEST_F(Controls, TextLimitAndFilterRefuseCharacters) {
  user.Expect(900, [&](ScriptedUser& u) {
    u.Type(kName, "abcdefghij");  // 8-byte field: 7 characters
    EXPECT_EQ(u.Text(kName), "abcdefg");
    u.Type(kAge, "1x2");  // digits and sign only
    EXPECT_EQ(u.Text(kAge), "12");
    u.Keys("\b");
    EXPECT_EQ(u.Text(kAge), "1");
    u.Ok();
  });
  TestDialog d(x);
  d.Execute();
  EXPECT_STREQ(x.name, "abcdefg");
}

TEST_F(Controls, SpinAnnouncesEveryStepBeforeItAndEndsThePress) {
  user.Expect(900, [&](ScriptedUser& u) {
    Take();
    u.Spin(kAgeSpin, 3);  // range 1..3 from 1: 2, 3, 3 (no wrap)
    EXPECT_EQ(Take(), (std::vector<std::string>{"deltapos 1+", "cmd 102:1024", "cmd 102:768", "vscroll 4@2",
                                                "deltapos 2+", "cmd 102:1024", "cmd 102:768", "vscroll 4@3",
                                                "deltapos 3+", "cmd 102:1024", "cmd 102:768", "vscroll 4@3",
                                                "vscroll 8@3"}));
    EXPECT_EQ(u.Text(kAge), "3");
    static_cast<TestDialog&>(u.Current()).vetoSpin = true;
    u.Spin(kAgeSpin, -1);
    EXPECT_EQ(Take(), (std::vector<std::string>{"deltapos 3-", "vscroll 8@3"}));
    u.Cancel();
  });
  TestDialog d(x);
  d.Execute();
}

TEST_F(Controls, AutomaticBoxesChangeBeforeTheyNotify) {
  user.Expect(900, [&](ScriptedUser& u) {
    u.Click(kBox);
    u.Click(kRadioA);
    EXPECT_NE(u.Dump().find("105 button \"A\" focus checked\n106 button \"B\" unchecked"), std::string::npos)
        << u.Dump();
    u.Select(kCombo, "red");
    u.Ok();
  });
  TestDialog d(x);
  d.Execute();
  EXPECT_EQ(x.box, 0);
  EXPECT_EQ(x.a, 1);
  EXPECT_EQ(x.b, 0);
  EXPECT_EQ(x.combo.selection, 0);
  EXPECT_NE(std::find(trace.begin(), trace.end(), "cmd 107:1"), trace.end());
}

TEST_F(Controls, DisabledControlsIgnoreTheUser) {
  user.Expect(900, [&](ScriptedUser& u) {
    u.Current().Item(kBox)->Enable(false);
    u.Click(kBox);
    EXPECT_NE(u.Dump().find("104 button \"Box\" disabled checked"), std::string::npos) << u.Dump();
    u.Ok();
  });
  TestDialog d(x);
  d.Execute();
  EXPECT_EQ(x.box, 1);
}

TEST_F(Controls, AnUnexpectedDialogIsCancelled) {
  std::vector<std::string> failures;
  {
    ScriptedUser quiet([&](const std::string& why) { failures.push_back(why); });
    TestDialog d(x);
    EXPECT_EQ(d.Execute(), IDCANCEL);
  }
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_NE(failures[0].find("unexpected dialog 900"), std::string::npos);
}

// The Qt runner with real key events: typing posts characters to the edit, Enter goes to
// the default button through our code.
TEST(ControlsQt, KeyboardThroughQtReachesOurHandling) {
  SetDialogRunner(nullptr);
  Xfer x{"", "5", 0, 1, 0, {}};
  TestDialog d(x);
  test::OnNextModal([&](QWidget*) {
    auto* w = qobject_cast<QLineEdit*>(d.Item(kName)->Widget());
    ASSERT_NE(w, nullptr);
    d.Item(kName)->SetFocus();
    QTest::keyClicks(w, "Kim");
    test::ProcessUntil([&] { return d.Item(kName)->GetText() == "Kim"; }, 2000);
    QTest::keyClick(w, Qt::Key_Return);
  });
  EXPECT_EQ(d.Execute(), IDOK);
  EXPECT_STREQ(x.name, "Kim");
}

// A live field draws its text over a kept picture of the empty field, as Qt's edit draws it:
// the same pixels for numbers at each alignment, enabled or not; the user coming to it (a
// click) hands Qt's edit the text shown, to select and copy.
// A parent that paints its whole client in one colour, as the gadget bars do: the fields'
// rounded corners show it.
class BarHost : public Window {
 protected:
  void Paint(Painter& p, const Rect& invalid) override {
    p.FillRect(invalid, RGB(212, 208, 200));
  }
};

TEST(ControlsQt, LiveFieldLooksAsQtsEditAndHandsItTheText) {
  BarHost host;
  host.Create();
  host.Move(0, 0, 400, 60);
  host.Show();
  const uint32_t aligns[] = {ES_LEFT, ES_CENTER, ES_RIGHT};
  std::vector<std::unique_ptr<Edit>> edits;
  for (int i = 0; i < 3; ++i) {
    edits.push_back(std::make_unique<Edit>(&host, 100 + i, "", Rect{i * 130, 10, i * 130 + 64 + 30 * i, 34}, 20));
    edits.back()->AddStyle(aligns[i]);
    edits.back()->Create();
    edits.back()->SetLiveField(true);
  }
  test::Settle();
  for (auto& e : edits)
    for (const bool enabled : {true, false}) {
      e->Enable(enabled);
      for (const char* text : {"7", "1234", "1.40", "-4.444e+44", "", "15.00", "8"}) {
        auto* w = qobject_cast<QLineEdit*>(e->Widget());
        ASSERT_NE(w, nullptr);
        // What the window shows there (the field over its parent), as painted for a new text.
        auto shown = [&] {
          test::Settle();
          QWidget* top = w->window();
          const QPoint at = w->mapTo(top, QPoint(0, 0));
          return top->screen()->grabWindow(top->winId(), at.x(), at.y(), w->width(), w->height()).toImage();
        };
        e->SetText(text);
        const QImage face = shown();
        // (A text too wide for the field goes through Qt's edit, which scrolls it.)
        if (std::string_view(text).size() <= 4) {
          EXPECT_NE(w->text(), QString(text)) << "drawn without Qt's edit";
        }
        e->SetLiveField(false);  // Qt's edit takes the text
        EXPECT_EQ(w->text(), QString(text));
        w->update();
        const QImage own = shown();
        int differ = 0;
        for (int y = 0; y < own.height(); ++y)
          for (int x = 0; x < own.width(); ++x) differ += face.pixel(x, y) != own.pixel(x, y);
        EXPECT_EQ(differ, 0) << text << " align " << e->Style() % 4 << (enabled ? "" : " disabled");
        e->SetLiveField(true);
      }
    }
  Edit& e = *edits[2];
  e.Enable(true);
  e.SetText("321");
  auto* w = qobject_cast<QLineEdit*>(e.Widget());
  QTest::mouseDClick(w, Qt::LeftButton);
  EXPECT_EQ(w->text(), QString("321"));
  EXPECT_EQ(e.GetText(), "321");
  // With the focus the text goes through Qt's edit at once.
  w->setFocus();
  e.SetText("322");
  EXPECT_EQ(w->text(), QString("322"));
}

// A status field (SS_PATHELLIPSIS) keeps its text on one line: a text too wide for it loses the
// middle of its path's folders, not the file's name or the words around it, and shows whole as its tool tip;
// narrower, its folders go wholly and then the words around the path, the file's name last;
// a text that fits, or has no path, is shown as it is (a text without a path loses its end).
TEST(ControlsQt, APathTooWideForItsFieldIsShortenedInItsMiddle) {
  BarHost host;
  host.Create();
  host.Move(0, 0, 600, 60);
  host.Show();
  Static field(&host, 100, "", Rect{0, 10, 420, 30}, SS_LEFT | SS_SUNKEN | SS_PATHELLIPSIS);
  field.Create();
  test::Settle();
  auto* l = qobject_cast<QLabel*>(field.Widget());
  ASSERT_NE(l, nullptr);
  // Where QLabel draws its text: inside its frame, less half an 'x' at either side.
  const int room = l->contentsRect().width() - l->fontMetrics().horizontalAdvance(u'x');
  const QFontMetrics fm = l->fontMetrics();
  struct Case {
    std::string text;
    std::vector<std::string> kept;  // what must be seen (empty: the whole text)
  };
  const std::string longPath = "/home/someone/measurements/bench 3/laser-profile-2026-12-16/run.usb-data";
  const Case cases[] = {
      {"Ready", {}},
      {"Checking the data file " + longPath + " before appending to it",
       {"Checking the data file /", "/run.usb-data before appending to it"}},
      {"176 frames not logged while " + longPath + " is checked", {"176 frames not logged while /", "/run.usb-data is checked"}},
      {std::string(200, 'x'), {"xxxx"}},
  };
  for (const Case& c : cases) {
    field.SetText(c.text);
    test::Settle();
    const std::string shown = l->text().toStdString();
    SCOPED_TRACE(c.text + " -> " + shown);
    EXPECT_EQ(field.GetText(), c.text) << "the control keeps its whole text";
    EXPECT_LE(fm.horizontalAdvance(l->text()), room);
    EXPECT_FALSE(l->wordWrap());
    if (c.kept.empty()) {
      EXPECT_EQ(shown, c.text);
      EXPECT_TRUE(l->toolTip().isEmpty());
      continue;
    }
    EXPECT_NE(shown, c.text);
    for (const std::string& k : c.kept) EXPECT_NE(shown.find(k), std::string::npos) << k;
    EXPECT_EQ(l->toolTip().toStdString(), c.text);
  }
  // Narrower: the folders go wholly, then the words after the path and those before it, and the
  // file's name stays while the field is wider than it.
  for (const std::string& text : {cases[1].text, cases[2].text}) {
    for (int w : {300, 220, 150, 110}) {
      field.Move(0, 10, w, 30);
      field.SetText(text);
      test::Settle();
      const int narrow = l->contentsRect().width() - l->fontMetrics().horizontalAdvance(u'x');
      const std::string shown = l->text().toStdString();
      SCOPED_TRACE(std::to_string(w) + " px: " + shown);
      EXPECT_LE(fm.horizontalAdvance(l->text()), narrow);
      const QString path = QString::fromUtf8("\u2026/run.usb-data");
      if (fm.horizontalAdvance(path) <= narrow) {
        EXPECT_NE(shown.find("/run.usb-data"), std::string::npos) << "the file's name is kept";
      }
      if (fm.horizontalAdvance(QString::fromStdString(text.substr(0, 3)) + path) <= narrow) {
        EXPECT_EQ(shown[0], text[0]) << "the words before it go at their end";
      }
    }
  }
  field.Move(0, 10, 420, 30);
  // Wider again: the whole text comes back.
  field.SetText("Checking the data file " + longPath + " before appending to it");
  host.Move(0, 0, 1400, 60);
  field.Move(0, 10, 1380, 30);
  test::Settle();
  EXPECT_EQ(l->text().toStdString(), "Checking the data file " + longPath + " before appending to it");
  EXPECT_TRUE(l->toolTip().isEmpty());
}

TEST(ControlsQt, EscapeThroughQtCancels) {
  Xfer x{"", "5", 0, 1, 0, {}};
  TestDialog d(x);
  test::OnNextModal([&](QWidget* w) { QTest::keyClick(w, Qt::Key_Escape); });
  EXPECT_EQ(d.Execute(), IDCANCEL);
}

}  // namespace
}  // namespace dra::ui
