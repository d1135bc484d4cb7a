/*
 * Converts durations between text and day-fraction values, and holds the spin edit's state behind
 * a host interface that owns the edit text and selection. Text in d:hh:mm or h:mm:ss is split at
 * its last two colons and range-checked field by field, and values are formatted back in the same
 * layout. TTimeSpinLogic keeps the value, bounds and increment both as numbers and as formatted
 * text; each setter parses, keeps the old number on failure and reformats. A step reads the edit,
 * finds the field under the caret, adds a field-sized step times the acceleration multiplier,
 * clamps and writes back. AutoRepeat turns a held button into repeated clicks on a host timer.
 */
#include "complib/periphery/timespin.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>

#include "platform/base/message.h"
#include "platform/base/services.h"

namespace complib::periphery {

namespace {

constexpr char kTimeSeparator = ':';
constexpr char kDecimalSeparator = '.';

// A decimal integer with an optional sign, 0 when the text is not one (or does not fit).
long long IntOrZero(const std::string& s) {
  size_t i = 0;
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  if (i == s.size()) return 0;
  long long v = 0;
  for (; i < s.size(); ++i) {
    if (s[i] < '0' || s[i] > '9') return 0;
    v = v * 10 + (s[i] - '0');
    if (v > INT_MAX) return 0;
  }
  return negative ? -v : v;
}

// Only spaces are trimmed, not tabs or newlines; an all-space string gives an empty one.
std::string Trim(const std::string& s) {
  const size_t b = s.find_first_not_of(' ');
  if (b == std::string::npos) return {};
  return s.substr(b, s.find_last_not_of(' ') - b + 1);
}

}  // namespace

double AnsiStringToDateTime(const std::string& s, TTimeFormat format) {
  // Fields are taken from the right: "1:02:03" gives first "1", middle "02", last "03"; "5:30"
  // gives middle "5", last "30" and an empty first; text without a colon is all last.
  std::string t = Trim(s), last = t, middle, first;
  if (const size_t p = t.rfind(kTimeSeparator); p != std::string::npos) {
    last = t.substr(p + 1);
    t.resize(p);
    middle = t;
    if (const size_t q = t.rfind(kTimeSeparator); q != std::string::npos) {
      middle = t.substr(q + 1);
      first = t.substr(0, q);
    }
  }
  long long days, hours, minutes, seconds;
  if (format == TTimeFormat::tfDDHHMM) {
    // A field that is not a number counts as 0 here, so "x:10:05" reads like "0:10:05" and passes
    // the range check below.
    days = IntOrZero(first), hours = IntOrZero(middle), minutes = IntOrZero(last), seconds = 0;
  } else {
    days = 0, hours = IntOrZero(first), minutes = IntOrZero(middle), seconds = IntOrZero(last);
  }
  // Days have no upper bound, only a sign check; in d:hh:mm "1:24:00" throws because hours stop at
  // 23.
  if (days < 0 || hours < 0 || hours > 23 || minutes < 0 || minutes > 59 || seconds < 0 || seconds > 59)
    throw TimeConvertError("'" + s + (format == TTimeFormat::tfDDHHMM ? "' is not a valid day:hh:mm" : "' is not a valid hh:mm:ss"));
  // For example "1:12:30" in d:hh:mm gives 1 + 12/24 + 30/1440, about 1.5208 days.
  return static_cast<double>(days) + static_cast<double>(hours) / 24 + static_cast<double>(minutes) / 1440 +
         static_cast<double>(seconds) / 86400;
}

std::string DateTimeToAnsiString(double v, TTimeFormat format) {
  // Values beyond what a date-time holds are written as their bound.
  const double clamped = std::isfinite(v) ? std::clamp(v, -2.0e9, 2.0e9) : 0.0;
  const long long ms = std::llround(clamped * 86400000.0);
  // The time of day comes from the magnitude while the days are truncated toward zero, so -1.5 is
  // written "-1:12:00" in d:hh:mm.
  const long long tod = (ms < 0 ? -ms : ms) % 86400000;
  const int hours = static_cast<int>(tod / 3600000), minutes = static_cast<int>(tod / 60000 % 60),
            seconds = static_cast<int>(tod / 1000 % 60);
  const int days = static_cast<int>(std::trunc(clamped));
  char text[48];
  // h:mm:ss drops whole days: 1.5 is written "12:00:00", and in d:hh:mm seconds are dropped.
  if (format == TTimeFormat::tfDDHHMM) std::snprintf(text, sizeof text, "%d:%.2d:%.2d", days, hours, minutes);
  else std::snprintf(text, sizeof text, "%d:%.2d:%.2d", hours, minutes, seconds);
  return text;
}

TTimeSpinLogic::TTimeSpinLogic(TimeSpinHost& host) : host_(host) { host_.SetEditText("0:00:00"); }

// With report set, the conversion message is shown in a stop-icon box; without it the failure is
// silent. On failure *v is left as it was.
bool TTimeSpinLogic::Parse(const std::string& s, double* v, bool report) const {
  try {
    *v = AnsiStringToDateTime(s, format_);
    return true;
  } catch (const TimeConvertError& e) {
    if (report) dra::MessageBox(0, e.what(), "Error", dra::MB_OK | dra::MB_ICONSTOP);
    return false;
  }
}

double TTimeSpinLogic::CheckValue(double v) const {
  // Equal bounds mean no bounds; both start at 0, so any value passes until a bound is set.
  if (max_ != min_) {
    if (v < min_) return min_;
    if (v > max_) return max_;
  }
  return v;
}

double TTimeSpinLogic::GetTimeValue() {
  double v = 0;
  // Unreadable edit text is replaced by the minimum's text, and the minimum is returned.
  if (Parse(host_.EditText(), &v, false)) return v;
  host_.SetEditText(minText_);
  return min_;
}

void TTimeSpinLogic::SetTimeValue(double v) {
  v = CheckValue(v);
  host_.SetEditText(DateTimeToAnsiString(v, format_));
  // With a minimum above the maximum no value is inside the bounds: the value's own clamp in
  // SetValue is not run again from here, which would go back and forth for ever.
  const bool outer = !clamping_;
  clamping_ = true;
  SetValue(host_.EditText());
  // !outer puts back the flag's earlier value: false after the outermost call, still true inside a
  // nested one.
  clamping_ = !outer;
  // Read back from the edit so the reported value matches the rounded text that is shown.
  lastReported_ = GetTimeValue();
}

void TTimeSpinLogic::SetValue(const std::string& s) {
  double v = 0;
  // On a parse failure value_ stays, and the text is rebuilt from it, so invalid text is never
  // kept.
  if (Parse(s, &v, true)) value_ = v;
  valueText_ = DateTimeToAnsiString(value_, format_);
  if (clamping_) return;
  // The bounds are checked against what the edit shows, not against value_, and only outside a
  // SetTimeValue call.
  const double shown = GetTimeValue();
  if (CheckValue(shown) != shown) SetTimeValue(shown);
}

std::string TTimeSpinLogic::Hint() const { return "Min:   " + minText_ + "\nMax:  " + maxText_; }

void TTimeSpinLogic::SetMinValue(const std::string& s) {
  double v = 0;
  if (Parse(s, &v, true)) min_ = v;
  // Unlike SetMaxValue, the shown value is not checked again here.
  minText_ = DateTimeToAnsiString(min_, format_);
  host_.SetEditHint(Hint());
}

void TTimeSpinLogic::SetMaxValue(const std::string& s) {
  double v = 0;
  if (Parse(s, &v, true)) max_ = v;
  maxText_ = DateTimeToAnsiString(max_, format_);
  const double shown = GetTimeValue();
  if (CheckValue(shown) != shown) SetTimeValue(shown);
  host_.SetEditHint(Hint());
}

void TTimeSpinLogic::SetIncrement(const std::string& s) {
  double v = 0;
  if (Parse(s, &v, true)) incr_ = v;
  incrText_ = DateTimeToAnsiString(incr_, format_);
}

void TTimeSpinLogic::SetTimeFormat(TTimeFormat f) {
  format_ = f;
  // The texts are read again in the new format: their digits keep their places.
  const std::string value = valueText_, lo = minText_, hi = maxText_, incr = incrText_;
  SetValue(value);
  SetMinValue(lo);
  SetMaxValue(hi);
  SetIncrement(incr);
}

void TTimeSpinLogic::SetSelect() {
  const std::string text = host_.EditText();
  int start = 0, length = 0;
  host_.GetEditSelection(start, length);
  const size_t firstSep = text.find(kTimeSeparator), lastSep = text.rfind(kTimeSeparator);
  // Both positions point just past a colon; for "1:02:03" pos1 is 2 and posN is 5, so a caret at 0
  // picks field 1, at 3 field 2 and at 6 field 3.
  const int pos1 = firstSep == std::string::npos ? 0 : static_cast<int>(firstSep) + 1;  // 1-based, 0: none
  const int posN = lastSep == std::string::npos ? 0 : static_cast<int>(lastSep) + 1;
  if (length >= static_cast<int>(text.size())) field_ = 0;
  else if (start < pos1) field_ = 1;
  else if (start < posN) field_ = 2;
  else field_ = 3;
}

void TTimeSpinLogic::Select() {
  const std::string text = host_.EditText();
  const size_t firstSep = text.find(kTimeSeparator), lastSep = text.rfind(kTimeSeparator);
  const int pos1 = firstSep == std::string::npos ? 0 : static_cast<int>(firstSep) + 1;
  const int posN = lastSep == std::string::npos ? 0 : static_cast<int>(lastSep) + 1;
  switch (field_) {
    // The first field runs up to the first colon; the middle and last fields are always taken as
    // two characters.
    case 1: host_.SetEditSelection(0, std::max(pos1 - 1, 0)); break;
    case 2: host_.SetEditSelection(pos1, 2); break;
    case 3: host_.SetEditSelection(posN, 2); break;
    default: host_.SetEditSelection(0, static_cast<int>(text.size())); break;
  }
}

void TTimeSpinLogic::StepClick(int sign) {
  if (host_.EditReadOnly()) {
    dra::Beep(dra::kBeepSimple);
    return;
  }
  SetSelect();
  const double t = GetTimeValue();
  const double m = multiplier_;
  double step;
  // The increment counts in units of the last field: with one second in h:mm:ss, 60 steps a minute
  // and 3600 an hour. In d:hh:mm the first field steps whole days, whatever the increment.
  if (field_ == 1) step = format_ == TTimeFormat::tfDDHHMM ? m : incr_ * 3600 * m;
  else if (field_ == 2) step = incr_ * 60 * m;
  else step = incr_ * m;
  SetTimeValue(t + sign * step);
  Select();
  DoClick();
}

void TTimeSpinLogic::DoClick() {
  lastReported_ = GetTimeValue();
  // OnReturn fires on every click with ReturnAll, otherwise only on the click that follows a
  // release, which also resets the acceleration.
  if ((ReturnAll || released_) && OnReturn) OnReturn();
  if (released_) {
    multiplier_ = 1;
    repeats_ = 0;
    released_ = false;
  } else if (Accelerate) {
    ++repeats_;
    // With the defaults the multiplier doubles on each repeat, 1, 2, 4 … 64, then caps at 100;
    // every 300th repeat keeps it. The 64-bit product cannot overflow before the cap.
    if (AccelRate <= 0 || repeats_ % AccelRate != 0)
      multiplier_ = static_cast<int32_t>(std::min<int64_t>(AccelMax, int64_t{multiplier_} * AccelIncr));
  }
}

void TTimeSpinLogic::KeyDown(int key) {
  // Virtual key codes of the Up and Down arrow keys.
  if (key == 0x26) UpClick();
  else if (key == 0x28) DownClick();
}

bool TTimeSpinLogic::IsValidChar(char c) const {
  const auto u = static_cast<unsigned char>(c);
  // Control characters below 32 pass, so Enter and Backspace reach KeyPress; in a read-only edit
  // the codes 8 and 46 are refused as well.
  bool ok = c == kDecimalSeparator || c == '+' || c == '-' || (c >= '0' && c <= '9') || u < 32;
  if (ok && host_.EditReadOnly() && (u == 8 || u == 46)) ok = false;
  return ok;
}

bool TTimeSpinLogic::KeyPress(char c) {
  if (!IsValidChar(c)) {
    dra::Beep(dra::kBeepSimple);
    return false;
  }
  if (c == '\r') {
    // Enter re-applies the stored value text rather than the edit text, which re-checks the shown
    // value against the bounds.
    SetValue(valueText_);
    lastReported_ = GetTimeValue();
    if (OnReturn) OnReturn();
    Select();
    return false;
  }
  return true;
}

void TTimeSpinLogic::Enter() {
  lastReported_ = GetTimeValue();
  Select();
}

// On leaving, the edit text is clamped and rewritten in the canonical format.
void TTimeSpinLogic::Exit() { SetTimeValue(GetTimeValue()); }

void AutoRepeat::Press() {
  held_ = true;
  timer_.Start(400);
}

void AutoRepeat::Expired() {
  // The timer is restarted even when the button is no longer held, so only Release stops it.
  timer_.Start(100);
  if (held_) click_();
}

void AutoRepeat::Release(bool overButton) {
  const bool wasHeld = held_;
  held_ = false;
  if (mouseUp_) mouseUp_();
  // The release counts as a click only after a press and over the button; the mouse-up callback
  // runs first.
  if (wasHeld && overButton) click_();
  timer_.Stop();
}

}  // namespace complib::periphery
