// The time spin edit's texts, bounds, steps, acceleration and auto-repeat, over a scripted edit.
#include "complib/periphery/timespin.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "platform/base/scripted_services.h"
#include "platform/base/scripted_services_gtest.h"

namespace complib::periphery {
namespace {

using F = TTimeFormat;
constexpr double kMin = 1.0 / 1440, kSec = 1.0 / 86400, kHour = 1.0 / 24;

TEST(TimeSpin, ParseTable) {
  struct Case {
    const char* text;
    F format;
    double value;  // < -1: invalid
  } cases[] = {
      {"1:02:30", F::tfDDHHMM, 1 + 2 * kHour + 30 * kMin},
      {"1:30", F::tfDDHHMM, kHour + 30 * kMin},
      {"5", F::tfDDHHMM, 5 * kMin},
      {"  3:00:07 ", F::tfDDHHMM, 3 + 7 * kMin},
      {"0:23:59", F::tfDDHHMM, 23 * kHour + 59 * kMin},
      {"1:02:30", F::tfHHMMSS, kHour + 2 * kMin + 30 * kSec},
      {"45", F::tfHHMMSS, 45 * kSec},
      {"a:b:c", F::tfDDHHMM, 0},
      {"", F::tfHHMMSS, 0},
      {"9:8:7:6", F::tfDDHHMM, 7 * kHour + 6 * kMin},  // first field "9:8" is no number
      {"0:24:00", F::tfDDHHMM, -2},
      {"0:60:00", F::tfDDHHMM, -2},
      {"-1:00:00", F::tfDDHHMM, -2},
      {"24:00:00", F::tfHHMMSS, -2},
      {"0:00:60", F::tfHHMMSS, -2},
  };
  for (const Case& c : cases) {
    if (c.value < -1) {
      EXPECT_THROW(AnsiStringToDateTime(c.text, c.format), TimeConvertError) << c.text;
    } else {
      EXPECT_NEAR(AnsiStringToDateTime(c.text, c.format), c.value, 1e-12) << c.text;
    }
  }
  try {
    AnsiStringToDateTime(" 0:24:00", F::tfDDHHMM);
  } catch (const TimeConvertError& e) {
    EXPECT_STREQ(e.what(), "' 0:24:00' is not a valid day:hh:mm");  // the text as given
  }
  try {
    AnsiStringToDateTime("x:99", F::tfHHMMSS);
  } catch (const TimeConvertError& e) {
    EXPECT_STREQ(e.what(), "'x:99' is not a valid hh:mm:ss");
  }
}

TEST(TimeSpin, FormatTable) {
  struct Case {
    double value;
    F format;
    const char* text;
  } cases[] = {
      {1 + 2 * kHour + 30 * kMin, F::tfDDHHMM, "1:02:30"},
      {1 + 2 * kHour + 30 * kMin + 59 * kSec, F::tfDDHHMM, "1:02:30"},  // seconds dropped
      {1 + 2 * kHour + 30 * kMin + 5 * kSec, F::tfHHMMSS, "2:30:05"},   // days dropped
      {-kMin, F::tfDDHHMM, "0:00:01"},                                 // the magnitude's time of day
      {-(1 + kHour), F::tfDDHHMM, "-1:01:00"},
      {1.0, F::tfHHMMSS, "0:00:00"},
      {12 + 23 * kHour + 59 * kMin, F::tfDDHHMM, "12:23:59"},
  };
  for (const Case& c : cases) EXPECT_EQ(DateTimeToAnsiString(c.value, c.format), c.text) << c.value;
}

// An edit in memory: text, selection, read-only state and hint.
struct Edit : TimeSpinHost {
  std::string text;
  int start = 0, length = 0;
  bool readOnly = false;
  std::string hint;
  std::string EditText() const override { return text; }
  void SetEditText(const std::string& t) override { text = t; }
  void GetEditSelection(int& s, int& l) const override { s = start, l = length; }
  void SetEditSelection(int s, int l) override { start = s, length = l; }
  bool EditReadOnly() const override { return readOnly; }
  void SetEditHint(const std::string& h) override { hint = h; }
  void Caret(int at) { start = at, length = 0; }
};

struct SpinTest : ::testing::Test {
  dra::ScriptedServices services{dra::GTestFailureHook()};
  Edit edit;
  TTimeSpinLogic spin{edit};
  SpinTest() { dra::SetServices(&services); }
  ~SpinTest() override { dra::SetServices(nullptr); }
};

TEST_F(SpinTest, FieldsUnderTheCaretAndTheirHighlight) {
  edit.text = "12:03:45";
  struct Case {
    int start, length, field, selStart, selLength;
  } cases[] = {
      {0, 0, 1, 0, 2}, {2, 0, 1, 0, 2}, {3, 0, 2, 3, 2}, {5, 0, 2, 3, 2},
      {6, 0, 3, 6, 2}, {8, 0, 3, 6, 2}, {0, 8, 0, 0, 8}, {1, 3, 1, 0, 2},
  };
  for (const Case& c : cases) {
    edit.start = c.start, edit.length = c.length;
    spin.SetSelect();
    EXPECT_EQ(spin.Field(), c.field) << c.start << "+" << c.length;
    spin.Select();
    EXPECT_EQ(edit.start, c.selStart);
    EXPECT_EQ(edit.length, c.selLength);
  }
}

TEST_F(SpinTest, StepTable) {
  struct Case {
    F format;
    const char* incr;  // null: never set (0)
    const char* text;
    int caret;
    bool up;
    const char* after;
  } cases[] = {
      {F::tfDDHHMM, "00:01", "0:23:59", 3, true, "1:00:59"},   // middle field: one hour
      {F::tfDDHHMM, "00:01", "0:10:00", 0, true, "1:10:00"},   // first: one day
      {F::tfDDHHMM, "00:01", "0:10:00", 6, false, "0:09:59"},  // last: one minute
      {F::tfDDHHMM, "00:01", "0:00:00", 6, false, "0:00:01"},  // no bounds: -1 minute shows 0:00:01
      {F::tfHHMMSS, "00:01", "23:59:59", 7, true, "0:00:00"},  // one whole day, days not shown
      {F::tfHHMMSS, "00:01", "1:00:00", 0, true, "2:00:00"},   // first: increment x 3600
      {F::tfHHMMSS, "00:01", "1:00:00", 3, false, "0:59:00"},
      {F::tfDDHHMM, nullptr, "0:10:00", 6, true, "0:10:00"},   // increment 0: only days step
      {F::tfDDHHMM, nullptr, "0:10:00", 0, true, "1:10:00"},
      {F::tfDDHHMM, "00:15", "0:10:00", 6, true, "0:10:15"},
  };
  for (const Case& c : cases) {
    Edit e;
    TTimeSpinLogic s(e);
    if (c.format != F::tfDDHHMM) s.SetTimeFormat(c.format);  // (which would set the increment)
    if (c.incr) s.SetIncrement(c.incr);
    e.text = c.text;
    e.Caret(c.caret);
    c.up ? s.UpClick() : s.DownClick();
    EXPECT_EQ(e.text, c.after) << c.text << " caret " << c.caret;
    EXPECT_EQ(s.Value(), c.after);
  }
}

TEST_F(SpinTest, BoundsAndInvalidTexts) {
  spin.SetIncrement("00:01");
  spin.SetMinValue("0:01:00");
  spin.SetMaxValue("0:02:00");
  EXPECT_EQ(edit.text, "0:01:00");  // the text 0:00:00 lay below: clamped when the maximum came
  EXPECT_EQ(edit.hint, "Min:   0:01:00\nMax:  0:02:00");
  edit.Caret(3);
  spin.UpClick();
  spin.UpClick();
  EXPECT_EQ(edit.text, "0:02:00");
  spin.SetMaxValue("0:01:30");
  EXPECT_EQ(edit.text, "0:01:30");  // lowered below the value: clamped at once
  spin.SetMinValue("0:01:45");
  EXPECT_EQ(edit.text, "0:01:30");  // raised above it: unchanged until the edit is left
  spin.Exit();
  EXPECT_EQ(edit.text, "0:01:45");  // leaving the edit clamps (a minimum above the maximum wins)
  services.ExpectMessageBox("'0:99:00' is not a valid day:hh:mm", dra::IDOK);
  spin.SetMaxValue("0:99:00");
  EXPECT_EQ(spin.MaxValue(), "0:01:30");  // kept
  edit.text = "0:60:00";
  EXPECT_DOUBLE_EQ(spin.GetTimeValue(), kHour + 45 * kMin);
  EXPECT_EQ(edit.text, "0:01:45");  // silently the minimum
}

TEST_F(SpinTest, ChangingTheFormatReReadsTheDigits) {
  spin.SetValue("0:01:30");
  spin.SetIncrement("00:01");
  spin.SetTimeFormat(F::tfHHMMSS);
  EXPECT_EQ(spin.Value(), "0:01:30");
  spin.SetTimeFormat(F::tfDDHHMM);
  EXPECT_EQ(spin.Value(), "0:01:30");
  edit.text = "0:01:30";
  EXPECT_NEAR(spin.GetTimeValue(), kHour + 30 * kMin, 1e-12);
}

TEST_F(SpinTest, AccelerationWhileRepeatingAndTheRelease) {
  spin.Accelerate = true;
  spin.SetIncrement("00:01");
  int returns = 0;
  spin.OnReturn = [&] { ++returns; };
  edit.text = "0:00:00";
  std::vector<long> steps;
  double before = 0;
  for (int i = 0; i < 10; ++i) {
    edit.Caret(6);
    spin.UpClick();
    const double now = spin.GetTimeValue();
    steps.push_back(std::lround((now - before) / kMin));
    before = now;
  }
  EXPECT_EQ(steps, (std::vector<long>{1, 2, 4, 8, 16, 32, 64, 100, 100, 100}));
  EXPECT_EQ(returns, 0);
  spin.SpinMouseUp();  // the release step reports and starts again at 1
  edit.Caret(6);
  spin.UpClick();
  EXPECT_EQ(returns, 1);
  EXPECT_EQ(spin.Multiplier(), 1);
  // Every AccelRate-th repeated step keeps the multiplier; a rate of 0 never does.
  for (const auto& [rate, want] : {std::pair{3, std::vector<int>{2, 4, 4, 8, 16, 16}},
                                   std::pair{0, std::vector<int>{2, 4, 8, 16, 32, 64}}}) {
    spin.AccelRate = rate;
    std::vector<int> got;
    for (int i = 0; i < 6; ++i) {
      spin.DoClick();
      got.push_back(spin.Multiplier());
    }
    EXPECT_EQ(got, want) << rate;
    spin.SpinMouseUp();
    spin.DoClick();
  }
  spin.ReturnAll = true;
  spin.DoClick();
  EXPECT_EQ(returns, 4);
}

TEST_F(SpinTest, KeysReadOnlyAndEnter) {
  spin.SetIncrement("00:01");
  for (char c : std::string("0123456789+-.\b\r")) EXPECT_TRUE(spin.IsValidChar(c)) << int(c);
  for (char c : std::string(":a ,")) EXPECT_FALSE(spin.IsValidChar(c)) << c;
  edit.readOnly = true;
  EXPECT_FALSE(spin.IsValidChar('\b'));
  EXPECT_FALSE(spin.IsValidChar('.'));
  EXPECT_FALSE(spin.KeyPress('x'));
  spin.KeyDown(0x26);  // read-only: a beep, no step
  EXPECT_EQ(edit.text, "0:00:00");
  EXPECT_EQ(services.CallsOf(dra::ScriptedServices::Kind::Beep).size(), 2u);
  edit.readOnly = false;
  edit.Caret(6);
  spin.KeyDown(0x26);
  EXPECT_EQ(edit.text, "0:00:01");
  int returns = 0;
  spin.OnReturn = [&] { ++returns; };
  EXPECT_FALSE(spin.KeyPress('\r'));
  EXPECT_EQ(returns, 1);
  EXPECT_TRUE(spin.KeyPress('7'));
}

struct ScriptedTimer : RepeatTimer {
  std::vector<int> starts;
  bool running = false;
  void Start(int ms) override { starts.push_back(ms), running = true; }
  void Stop() override { running = false; }
};

TEST(TimeSpinRepeat, FourHundredThenEveryHundredAndOnceMoreOnRelease) {
  ScriptedTimer timer;
  std::string log;
  AutoRepeat button(timer, [&] { log += "click;"; }, [&] { log += "up;"; });
  button.Press();
  EXPECT_EQ(log, "");
  button.Expired();
  button.Expired();
  button.Expired();
  button.Release(true);
  EXPECT_EQ(timer.starts, (std::vector<int>{400, 100, 100, 100}));
  EXPECT_FALSE(timer.running);
  EXPECT_EQ(log, "click;click;click;up;click;");
  log.clear();
  button.Press();
  button.Release(false);  // released off the button: no click
  EXPECT_EQ(log, "up;");
}

}  // namespace
}  // namespace complib::periphery
