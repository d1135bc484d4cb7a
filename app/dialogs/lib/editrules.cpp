/*
 * Converts between the edits' texts and their values and does the spins' arithmetic. Every read
 * first cuts the text to its field width with Head, every double text comes out at most 19
 * characters, and the validators check the characters before the range. Integer steps are computed
 * in int64_t and clamped back, so a step next to INT_MAX cannot overflow.
 */
#include "app/dialogs/lib/editrules.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/base/engnota.h"

namespace dra::edits {

namespace {
std::string Head(const std::string& text, size_t n) { return text.substr(0, std::min(text.size(), n)); }

bool AllIn(const std::string& text, const char* set) {
  return std::all_of(text.begin(), text.end(), [set](char c) {
    // Digits always pass besides `set`; the '\0' test is needed because strchr finds the set's own
    // terminator. An empty text passes.
    return c != '\0' && (std::strchr(set, c) != nullptr || (c >= '0' && c <= '9'));
  });
}

int ClampInt(int64_t v) { return static_cast<int>(std::clamp<int64_t>(v, INT_MIN, INT_MAX)); }
}  // namespace

std::string DoubleText(double v, int digitsRight) {
  char buf[64];
  if (digitsRight > 0) {
    std::snprintf(buf, sizeof buf, "%.*f", digitsRight, v);
  } else if (digitsRight < 0) {
    // Truncated toward zero; beyond the long range the nearest end (2^63 itself is not a long).
    const double t = std::trunc(v);
    const long n = !std::isfinite(t) ? (std::isnan(t) ? 0L : (t > 0 ? LONG_MAX : LONG_MIN))
                   : t >= 9223372036854775808.0 ? LONG_MAX
                   : t < -9223372036854775808.0 ? LONG_MIN
                                                : static_cast<long>(t);
    std::snprintf(buf, sizeof buf, "%ld", n);
  } else {
    EngNotation(v, buf);
  }
  // snprintf cuts the text to the 64-byte buffer; the edit then shows its first 19 characters.
  return Head(buf, 19);
}

double ReadDouble(const std::string& text) { return std::atof(Head(text, 19).c_str()); }

// E.g. "12345678901234567890" is read as 123456789012345 and clamped to 2147483647.
int ReadInt(const std::string& text) { return ClampInt(std::strtoll(Head(text, 15).c_str(), nullptr, 10)); }

int ReadTime(const std::string& text) {
  std::string copy = Head(text, 15);
  return atot(copy.data());
}

std::string TimeText(int seconds) {
  char buf[16];
  return ttoa(seconds, buf);
}

double EngRounded(double v) {
  char buf[32];
  return std::atof(EngNotation(v, buf));
}

double ShownMaximum(double v, int digitsRight) {
  if (digitsRight <= 0) return v;
  // E.g. 1.0 with 2 decimals: 0.995 prints as "0.99"; 100.0 with 1 decimal: 99.95 prints as
  // "100.0", so the result either stays or drops by one shown unit.
  v -= 5.0 * std::pow(10.0, -(digitsRight + 1));
  char buf[400];
  std::snprintf(buf, sizeof buf, "%.*f", digitsRight, v);
  return std::atof(buf);
}

bool DoubleTextValid(const std::string& text, double min, double max) {
  if (!AllIn(text, ".+-Ee")) return false;
  const double v = std::atof(text.c_str());
  return min <= v && v <= max;
}

bool TimeTextValid(const std::string& text, unsigned long min, unsigned long max) {
  std::string copy = Head(text, 15);
  if (!AllIn(copy, ":")) return false;
  // The int result goes through unsigned int, so a negative value compares as a large unsigned
  // number.
  const auto s = static_cast<unsigned long>(static_cast<unsigned int>(atot(copy.data())));
  return min <= s && s <= max;
}

double SnapToStep(double v, double step) {
  if (step == 0.0 || !std::isfinite(v) || !std::isfinite(step)) return v;
  // E.g. v 7, step 5: q is 1.9, truncated to 1, giving 5; v 7.5 gives q 2 and 10; v -7.5 gives q
  // -2 and -10.
  const double q = v >= 0 ? (v + step / 2) / step : (v - step / 2) / step;
  return step * std::trunc(q);
}

int IntStepUp(int v, int step, int min, int max, bool wrap) {
  if (step == 0) step = 1;
  // E.g. v 7, step 5: 12 / 5 = 2, giving 10; v 10 gives 15.
  const int64_t next = ((static_cast<int64_t>(v) + step) / step) * step;
  if (next > max) return wrap ? min : max;
  return ClampInt(next);
}

int IntStepDown(int v, int step, int min, int max, bool wrap) {
  if (step == 0) step = 1;
  const int64_t t = (static_cast<int64_t>(v) / step) * step;
  // t is v truncated to a multiple; when v already is one (t == v) a whole step is taken, e.g. 7
  // and 10 both give 5.
  const int64_t next = t < v ? t : static_cast<int64_t>(v) - step;
  if (next < min) return wrap ? max : min;
  return ClampInt(next);
}

}  // namespace dra::edits
