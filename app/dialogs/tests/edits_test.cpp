// The checked edits and their spins: clamping, the notices to the parent, the range text,
// display-only edits, Enter in a dialog, and every spin's steps.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>

#include "app/dialogs/ddialog.h"
#include "app/dialogs/controls/edits.h"
#include "app/dialogs/controls/spin.h"
#include "platform/base/queue.h"
#include "platform/base/scripted_services.h"
#include "platform/ui/dialog.h"

namespace {

using dra::ui::ControlClass;
using dra::ui::ScriptedUser;

// The control ids run on from 201. The notices therefore read "return 201" for kDbl and "return
// 208" for kShow, and kButton (209) is a plain push button that tests click to take the focus away
// from an edit.
enum : int {
  kDbl = 201, kDblSpin, kTwo, kInt, kIntSpin, kTime, kTimeSpin, kShow, kButton, kNoSnap, kNoSnapSpin,
  kBig, kBigSpin
};

// Builds dialog 950 with seven edits stacked 14 units apart from y 4. Each up-down lies over the
// right end of its edit, and OK is the default button that Enter presses.
dra::ui::DialogTemplate EditsTemplate() {
  dra::ui::DialogTemplate t;
  t.id = 950;
  t.caption = "Edits";
  t.width = 200;
  t.height = 150;
  int y = 4;
  // Captures `t` and `y` by reference, so each call appends below the previous one. A spin id of 0
  // adds no up-down control.
  auto edit = [&](int id, int spin) {
    t.controls.push_back({id, ControlClass::Edit, "", dra::ui::WS_TABSTOP | dra::ui::WS_BORDER, 4, y, 80, 12});
    if (spin) t.controls.push_back({spin, ControlClass::UpDown, "", 0, 74, y, 10, 12});
    y += 14;
  };
  edit(kDbl, kDblSpin);
  edit(kTwo, 0);
  edit(kInt, kIntSpin);
  edit(kTime, kTimeSpin);
  edit(kShow, 0);
  edit(kNoSnap, kNoSnapSpin);
  edit(kBig, kBigSpin);
  t.controls.push_back({kButton, ControlClass::Button, "Push", dra::ui::WS_TABSTOP, 100, 4, 40, 14});
  t.controls.push_back({dra::IDOK, ControlClass::Button, "OK", dra::ui::BS_DEFPUSHBUTTON | dra::ui::WS_TABSTOP, 100, 30, 40, 14});
  t.controls.push_back({dra::IDCANCEL, ControlClass::Button, "Cancel", dra::ui::WS_TABSTOP, 100, 50, 40, 14});
  return t;
}

// Records the edits' notices (number and id) as they arrive from the queue.
class EditsDialog : public dra::ui::Dialog {
 public:
  // The validators, not the spins, give the ranges the tests clamp to: kDbl takes 0 to 10 although
  // its spin is made with 0 to 100. kShow gets SetFocus(false), which the display-only test relies
  // on. kNoSnap and kBig differ from kDbl in their spin's last argument and range.
  EditsDialog() : Dialog(nullptr, EditsTemplate()) {
    dbl = Adopt(new TDblEdit(this, kDbl, kDblSpin, 16, 0));
    dbl->SetValidator(new TDoubleValidator(0, 10));
    dblSpin = Adopt(new TDblSpin(this, kDblSpin, 5, 0, 100, dbl, true));
    two = Adopt(new TDblEdit(this, kTwo, 0, 16, 2));
    integer = Adopt(new TIntEdit(this, kInt, kIntSpin, 8));
    integer->SetValidator(new TIntValidator(0, 20));
    intSpin = Adopt(new TIntSpin(this, kIntSpin, 5, 0, 20, integer, true));
    time = Adopt(new TTimeEdit(this, kTime, kTimeSpin, 9));
    time->SetValidator(new TTimeValidator(0, dra::edits::kTimeMax));
    timeSpin = Adopt(new TTimeSpin(this, kTimeSpin, time));
    show = Adopt(new TDblEdit(this, kShow, 0, 16, 0));
    show->SetValidator(new TDoubleValidator(0, 10));
    show->SetFocus(false);
    noSnap = Adopt(new TDblEdit(this, kNoSnap, kNoSnapSpin, 16, 0));
    noSnap->SetValidator(new TDoubleValidator(-1e300, 1e300));
    Adopt(new TDblSpin(this, kNoSnapSpin, 5, 0, 100, noSnap, false));
    big = Adopt(new TDblEdit(this, kBig, kBigSpin, 16, 0));
    big->SetValidator(new TDoubleValidator(-1e300, 1e300));
    Adopt(new TDblSpin(this, kBigSpin, 5, -1e300, 1e300, big, true));
  }
  // Turns the four edit notices into text by their offset from CC_EDIT_RETURN, so the four must
  // stay consecutive and in the order of `names`. wParam carries the edit's id. The notices stop
  // here and are not passed on to Dialog.
  int64_t WindowProc(const dra::Msg& m) override {
    if (m.message >= CC_EDIT_RETURN && m.message <= CC_EDIT_KILL_FOCUS) {
      static const char* names[] = {"return", "tab", "setfocus", "killfocus"};
      notices.push_back(std::string(names[m.message - CC_EDIT_RETURN]) + " " + std::to_string(m.wParam));
      return 0;
    }
    return Dialog::WindowProc(m);
  }
  // Hands over the notices gathered so far and empties the list, so each Take shows only what came
  // after the previous one.
  std::vector<std::string> Take() { return std::exchange(notices, {}); }
  TDblEdit *dbl, *two, *show, *noSnap, *big;
  TDblSpin* dblSpin;
  TIntEdit* integer;
  TIntSpin* intSpin;
  TTimeEdit* time;
  TTimeSpin* timeSpin;
  std::vector<std::string> notices;
};

class Edits : public ::testing::Test {
 protected:
  // An unexpected or missing scripted call becomes a test failure with its reason.
  dra::ScriptedServices services{[](const std::string& why) { ADD_FAILURE() << why; }};
  ScriptedUser user{[](const std::string& why) { ADD_FAILURE() << why; }};
  // Runs `body` inside the open dialog, then cancels it.
  void With(const std::function<void(EditsDialog&, ScriptedUser&)>& body) {
    // Execute runs the dialog's loop. The script for id 950 runs once the dialog is up: it drops
    // the notices of the opening, runs `body`, and cancels unless `body` ended the dialog, so
    // Execute always gets to return.
    EditsDialog d;
    user.Expect(950, [&](ScriptedUser& u) {
      d.Take();
      body(d, u);
      if (!d.Ended()) u.Cancel();
    });
    d.Execute();
  }
};

TEST_F(Edits, LeavingClampsSilentlyAndReportsReturnBeforeKillFocus) {
  With([](EditsDialog& d, ScriptedUser& u) {
    // Leaving the edit by a click on kButton clamps 12.345 to the validator's 10, and later -3 to
    // 0, without any message. The notices come as return, then killfocus.
    u.Type(kDbl, "12.345");
    d.Take();
    u.Click(kButton);
    EXPECT_EQ(u.Text(kDbl), "1.000e+01");
    EXPECT_EQ(d.Take(), (std::vector<std::string>{"return 201", "killfocus 201"}));
    u.Type(kDbl, "-3");
    u.Click(kButton);
    EXPECT_EQ(u.Text(kDbl), "0.000e+00");
  });
}

TEST_F(Edits, ValuesCarryTheRoundingOfTheirText) {
  With([](EditsDialog& d, ScriptedUser&) {
    // An edit made with 2 as its last constructor argument reports 9.99, not 10, as the maximum of
    // a 0-to-10 validator.
    d.two->SetValidator(new TDoubleValidator(0, 10));
    EXPECT_DOUBLE_EQ(d.two->GetMax(), 9.99);
    // 123456 is shown to four significant digits as 1.235e+05. LastValue then gives the shown
    // 123500, not the number passed in.
    d.dbl->SetValue(123456);
    EXPECT_EQ(d.dbl->GetText(), "1.235e+05");
    EXPECT_EQ(d.dbl->LastValue(), 123500);
    // An edit with no validator reports a minimum above its maximum.
    TIntEdit bare(&d, 999, 0, 8);
    EXPECT_GT(bare.GetMin(), bare.GetMax());
  });
}

TEST_F(Edits, EnterInADialogRestoresTheLastAcceptedValueWithoutAMessage) {
  With([](EditsDialog& d, ScriptedUser& u) {
    // 4 becomes the last accepted value. 99 lies over the validator's 10, so Enter puts the text
    // back to 4 and leaves the dialog open.
    d.dbl->SetValue(4);
    u.Type(kDbl, "99");
    u.Enter();  // the edit keeps the focus: no clamping, the validator refuses
    EXPECT_FALSE(d.Ended());
    EXPECT_EQ(u.Text(kDbl), "4.000e+00");
  });
}

TEST_F(Edits, ADisplayOnlyEditHandsTheFocusBack) {
  With([](EditsDialog& d, ScriptedUser& u) {
    // With the focus on kButton, a click into the display-only edit hands the focus straight back.
    // The 12 set beforehand is clamped to 10, and only one return notice is sent.
    u.Focus(kButton);
    d.show->SetText("12");
    d.Take();
    u.Click(kShow);
    EXPECT_EQ(dra::ui::FocusedWindow(), d.Item(kButton));
    EXPECT_EQ(u.Text(kShow), "1.000e+01");
    EXPECT_EQ(d.Take(), (std::vector<std::string>{"return " + std::to_string(kShow)}));
  });
}

TEST_F(Edits, RangeTextWhileTheRightButtonIsHeld) {
  With([](EditsDialog& d, ScriptedUser& u) {
    d.time->SetValidator(new TTimeValidator(0, 3600));
    // The range pop-up lasts from right button down to right button up. A time range of 0 to 3600
    // seconds reads "0:0:0 to 1:0:0", and the text is empty again once the pop-up is hidden.
    dra::SendMessage(d.time->GetHandle(), dra::WM_RBUTTONDOWN, 2, 0);
    EXPECT_TRUE(d.time->RangeShown());
    EXPECT_EQ(d.time->GetRangeText(), "0:0:0 to 1:0:0");
    dra::SendMessage(d.time->GetHandle(), dra::WM_RBUTTONUP, 0, 0);
    EXPECT_FALSE(d.time->RangeShown());
    EXPECT_EQ(d.time->GetRangeText(), "");
    dra::SendMessage(d.integer->GetHandle(), dra::WM_RBUTTONDOWN, 2, 0);
    EXPECT_EQ(d.integer->GetRangeText(), "0 to 20");
    dra::SendMessage(d.integer->GetHandle(), dra::WM_RBUTTONUP, 0, 0);
    dra::SendMessage(d.show->GetHandle(), dra::WM_RBUTTONDOWN, 2, 0);  // display-only: no pop-up
    EXPECT_FALSE(d.show->RangeShown());
  });
}

TEST_F(Edits, SpinsStepToTheNeighbouringMultiple) {
  // Each case sets the text directly, spins `steps` clicks of 5 and checks the text. The kDbl and
  // kInt spins step to the neighbouring multiple: 7 up gives 10, and 7 or 8 down gives 5. kNoSnap
  // adds plain 5, so 7 gives 12 or 2. kInt wraps: 20 up gives 0, and 0 down gives 20. The time
  // spin takes 59:59 (3599 s) to 3600 s and stops at ":00" and at 999:59:59.
  struct Case {
    int edit, spin;
    const char* shown;
    int steps;
    const char* expected;
  } cases[] = {
      {kDbl, kDblSpin, "7", 1, "1.000e+01"},        {kDbl, kDblSpin, "7", -1, "5.000e+00"},
      {kDbl, kDblSpin, "10", -1, "5.000e+00"},      {kDbl, kDblSpin, "8", -1, "5.000e+00"},
      {kNoSnap, kNoSnapSpin, "7", 1, "1.200e+01"},  {kNoSnap, kNoSnapSpin, "7", -1, "2.000e+00"},
      {kInt, kIntSpin, "20", 1, "0"},               {kInt, kIntSpin, "0", -1, "20"},
      {kInt, kIntSpin, "7", 1, "10"},               {kInt, kIntSpin, "7", -1, "5"},
      {kTime, kTimeSpin, "59:59", 1, "1:00:00"},    {kTime, kTimeSpin, ":00", -1, ":00"},
      {kTime, kTimeSpin, "999:59:59", 1, "999:59:59"},
      // 5 x 2^32 lies far beyond 2^31 steps: the snap keeps the value in place.
      {kBig, kBigSpin, "2.147e+10", 1, "2.147e+10"},
  };
  for (const Case& c : cases) {
    With([&](EditsDialog& d, ScriptedUser& u) {
      // The text is set through the base Edit, so the spin alone makes the change under test. The
      // Take after it drops any notices the set itself produced.
      static_cast<dra::ui::Edit*>(d.Item(c.edit))->SetText(c.shown);
      d.Take();
      u.Spin(c.spin, c.steps);
      EXPECT_EQ(u.Text(c.edit), c.expected) << c.shown << " " << c.steps;
      // Each spin ends with exactly one return notice, for the edit the spin drives.
      EXPECT_EQ(d.Take(), (std::vector<std::string>{"return " + std::to_string(c.edit)})) << c.shown;
    });
  }
}

TEST_F(Edits, WithoutWrapTheIntegerSpinStopsAtTheEnds) {
  With([](EditsDialog& d, ScriptedUser& u) {
    d.intSpin->SetDelta(5);
    // A second spin, id 998, is made with false as its last argument and created inside the open
    // dialog. It drives the same integer edit as kIntSpin.
    TIntSpin plain(&d, 998, 5, 0, 20, d.integer, false);
    plain.Create();
    d.integer->SetText("20");
    // Thumb positions 1 and 0xFFFF go in the high word of wParam as the two directions. At 20 and
    // at 0 neither moves the edit past its end.
    dra::SendMessage(plain.GetHandle(), dra::WM_VSCROLL, dra::MakeWParam(dra::ui::SB_THUMBPOSITION, 1), plain.GetHandle());
    EXPECT_EQ(d.integer->GetText(), "20");
    d.integer->SetText("0");
    dra::SendMessage(plain.GetHandle(), dra::WM_VSCROLL, dra::MakeWParam(dra::ui::SB_THUMBPOSITION, 0xFFFF), plain.GetHandle());
    EXPECT_EQ(d.integer->GetText(), "0");
  });
}

TEST_F(Edits, ATimeOfAHundredHoursAndMoreFitsItsFieldAndTheSpinStaysInRange) {
  struct {
    XferTime first;
    // `next` follows the transfer buffer in the record. "100:00:00" needs 9 characters plus its
    // terminator, and an overrun would show here as a changed "abc".
    char next[4] = "abc";  // the field after it in a transfer record
  } rec;
  With([&](EditsDialog& d, ScriptedUser& u) {
    d.time->SetTransfer(rec.first.text, sizeof rec.first.text);
    // 100 hours is 360000 seconds.
    d.time->SetValue(100 * 3600);
    d.TransferData(dra::ui::TransferDirection::Get);
    EXPECT_STREQ(rec.first.text, "100:00:00");
    EXPECT_STREQ(rec.next, "abc");
    u.Type(kTime, "999:59:59");
    EXPECT_EQ(u.Text(kTime), "999:59:59");  // 9 characters can be typed
    d.time->SetValidator(new TTimeValidator(0, 7200));
    // A second time spin drives the same edit, whose range is now 0 to 7200. 1:59:59 is 7199 s:
    // the first step reaches 7200, and the second leaves it at 2:00:00.
    TTimeSpin narrow(&d, 997, d.time);
    narrow.Create();
    d.time->SetText("1:59:59");
    dra::SendMessage(narrow.GetHandle(), dra::WM_VSCROLL, dra::MakeWParam(dra::ui::SB_THUMBPOSITION, 1), narrow.GetHandle());
    dra::SendMessage(narrow.GetHandle(), dra::WM_VSCROLL, dra::MakeWParam(dra::ui::SB_THUMBPOSITION, 1), narrow.GetHandle());
    EXPECT_EQ(d.time->GetText(), "2:00:00");
  });
}

}  // namespace
