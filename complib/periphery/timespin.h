// The time spin edit's behaviour without windows: durations as text (d:hh:mm or h:mm:ss),
// bounds, stepping the field under the caret, acceleration while a button repeats, and the
// buttons' auto-repeat (400 ms, then every 100 ms) on a timer the host provides. The window
// (ui/timespinedit.h) is a platform edit with two arrow buttons that drives this.
#pragma once

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>

namespace complib::periphery {

enum class TTimeFormat { tfDDHHMM = 0, tfHHMMSS = 1 };

// A conversion error: the text is no valid time in the format.
class TimeConvertError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Date-time values count days: one hour is 1/24, one minute 1/1440, one second 1/86400.
double AnsiStringToDateTime(const std::string& s, TTimeFormat format);  // throws TimeConvertError
std::string DateTimeToAnsiString(double v, TTimeFormat format);

// What the spin edit needs of its window: the edit text, the caret selection, read-only state
// and the hint.
class TimeSpinHost {
 public:
  virtual ~TimeSpinHost() = default;
  virtual std::string EditText() const = 0;
  virtual void SetEditText(const std::string& text) = 0;
  virtual void GetEditSelection(int& start, int& length) const = 0;
  virtual void SetEditSelection(int start, int length) = 0;
  virtual bool EditReadOnly() const = 0;
  virtual void SetEditHint(const std::string& hint) = 0;
};

class TTimeSpinLogic {
 public:
  explicit TTimeSpinLogic(TimeSpinHost& host);

  // The published texts and their setters (a text that is no valid time shows its conversion
  // message in a message box and keeps the previous value).
  const std::string& Value() const { return valueText_; }
  const std::string& MinValue() const { return minText_; }
  const std::string& MaxValue() const { return maxText_; }
  const std::string& Increment() const { return incrText_; }
  TTimeFormat TimeFormat() const { return format_; }
  void SetValue(const std::string& s);
  void SetMinValue(const std::string& s);
  void SetMaxValue(const std::string& s);
  void SetIncrement(const std::string& s);
  void SetTimeFormat(TTimeFormat f);

  bool Accelerate = false;
  int32_t AccelIncr = 2;
  int32_t AccelMax = 100;
  int32_t AccelRate = 300;  // every AccelRate-th repeated step keeps the multiplier (<= 0: none)
  bool ReturnAll = false;
  std::function<void()> OnReturn;

  double GetTimeValue();
  void SetTimeValue(double v);
  double CheckValue(double v) const;

  // The field holding the caret: 0 the whole text, 1 first, 2 middle, 3 last.
  int Field() const { return field_; }
  void SetSelect();
  void Select();
  void UpClick() { StepClick(+1); }
  void DownClick() { StepClick(-1); }
  void DoClick();
  // A left button released on the button pair.
  void SpinMouseUp() { released_ = true; }
  int32_t Multiplier() const { return multiplier_; }
  double LastReported() const { return lastReported_; }

  // Keys: Up and Down step; a refused character beeps and is dropped (false); Enter commits
  // (consumed, false); others go on to the edit (true).
  void KeyDown(int key);  // 0x26 up, 0x28 down
  bool KeyPress(char c);
  bool IsValidChar(char c) const;
  void Enter();  // the edit takes the focus
  void Exit();   // the edit loses the focus

 private:
  void StepClick(int sign);
  bool Parse(const std::string& s, double* v, bool report) const;
  std::string Hint() const;

  TimeSpinHost& host_;
  TTimeFormat format_ = TTimeFormat::tfDDHHMM;
  std::string valueText_ = "0:00:00", minText_ = "0:00:00", maxText_ = "0:00:00", incrText_ = "00:01";
  double value_ = 0, min_ = 0, max_ = 0, incr_ = 0, lastReported_ = 0;
  int field_ = 3;
  int32_t multiplier_ = 1, repeats_ = 0;
  bool released_ = false;
  bool clamping_ = false;  // inside SetTimeValue
};

// The repeat timer of a spin button (a QTimer in the window, a script in tests).
class RepeatTimer {
 public:
  virtual ~RepeatTimer() = default;
  virtual void Start(int intervalMs) = 0;  // (re)starts with this interval
  virtual void Stop() = 0;
};

// Auto-repeat of one arrow button: a press starts the timer at 400 ms; each expiry sets it to
// 100 ms and clicks while the button is held; the release reports the mouse-up first, then
// clicks once more when it is over the button (as every button click does) and stops the timer.
class AutoRepeat {
 public:
  AutoRepeat(RepeatTimer& timer, std::function<void()> click, std::function<void()> mouseUp = {})
      : timer_(timer), click_(std::move(click)), mouseUp_(std::move(mouseUp)) {}
  void Press();
  void Expired();
  void Release(bool overButton);
  bool Held() const { return held_; }

 private:
  RepeatTimer& timer_;
  std::function<void()> click_;
  std::function<void()> mouseUp_;
  bool held_ = false;
};

}  // namespace complib::periphery
