/*
 * Formats doubles as exponent text and whole seconds as h:mm:ss durations, and parses such
 * durations back. No function keeps state. Each producer writes into the caller's buffer and
 * returns it. Number text comes from std::to_chars, so the locale's decimal separator never enters
 * it.
 */
#include "platform/base/engnota.h"

#include <cctype>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <algorithm>

namespace {

// atol over a field: leading blanks, an optional sign, digits up to the first other
// character; no digits gives 0. Saturates instead of overflowing.
int64_t ReadLeadingInteger(const char* p) {
  while (*p != 0 && std::isspace(static_cast<unsigned char>(*p))) ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = (*p++ == '-');
  int64_t v = 0;
  while (*p >= '0' && *p <= '9') {
    // Once v reaches 2^40, further digits are consumed but no longer added. That keeps v below
    // 11·2^40, so v*10 never overflows, and atot's later multiply by 3600 still fits in int64_t.
    if (v < (int64_t{1} << 40)) v = v * 10 + (*p - '0');
    ++p;
  }
  return negative ? -v : v;
}

}  // namespace

// Numbers are formatted without the C locale's help, so a program that switched its
// numeric locale still writes a point.
extern "C" char* EngNotation(double value, char* buffer) {
  char text[64];
  // Precision 3 gives one digit, a point and three decimals: 0.000456789 becomes 4.568e-04.
  const auto r = std::to_chars(text, text + sizeof text, value, std::chars_format::scientific, 3);
  // to_chars writes no terminator. Copying at most 15 characters keeps buffer[n] within 16 bytes.
  const std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(r.ptr - text), 15);
  std::memcpy(buffer, text, n);
  buffer[n] = 0;
  return buffer;
}

extern "C" char* OldEngNotation(double value, char* buffer) {
  if (!std::isfinite(value)) {
    std::snprintf(buffer, 32, "%e", value);
    return buffer;
  }
  int exponent = 0;
  // The loops scale by thousands into [1, 1000): 12345.0 leaves the second loop as 12.345 with
  // exponent 3, written "12.345e+3". Zero skips the first loop, which could never reach 1.
  if (value != 0.0) {
    while (std::fabs(value) < 1.0) {
      value *= 1000.0;
      exponent -= 3;
    }
  }
  while (std::fabs(value) >= 1000.0) {
    value *= 0.001;
    exponent += 3;
  }
  char text[400];
  const auto r = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, 3);
  // The length from to_chars bounds %.*s, because text holds no terminator.
  std::snprintf(buffer, 32, "%.*se%+.1d", static_cast<int>(r.ptr - text), text, exponent);
  return buffer;
}

char* ttoa(int seconds, char* buffer) {
  // For example, 3725 gives hours 1, rest 125, minutes 2 and secs 5, written "1:02:05".
  const int hours = seconds / 3600;
  const int rest = seconds % 3600;
  const int minutes = rest / 60;
  const int secs = rest % 60;
  if (hours != 0) {
    std::snprintf(buffer, 16, "%d:%.2d:%.2d", hours, minutes, secs);
  } else if (minutes != 0) {
    std::snprintf(buffer, 16, "%d:%.2d", minutes, secs);
  } else {
    std::snprintf(buffer, 16, ":%.2d", secs);
  }
  return buffer;
}

int atot(char* text) {
  if (text == nullptr || *text == 0) return 0;
  // Fields are found from the right, and each colon is zeroed once its field is read. So "1:02:05"
  // yields 5, then 2, then 1, for a total of 3725, and the caller's text is changed.
  char* last = std::strrchr(text, ':');
  int64_t total;
  if (last == nullptr) {
    total = ReadLeadingInteger(text);
  } else {
    const int64_t secs = ReadLeadingInteger(last + 1);
    *last = 0;
    char* second = std::strrchr(text, ':');
    if (second == nullptr) {
      total = ReadLeadingInteger(text) * 60 + secs;
    } else {
      const int64_t minutes = ReadLeadingInteger(second + 1);
      *second = 0;
      total = ReadLeadingInteger(text) * 3600 + minutes * 60 + secs;
    }
  }
  if (total > INT_MAX) return INT_MAX;
  if (total < INT_MIN) return INT_MIN;
  return static_cast<int>(total);
}
