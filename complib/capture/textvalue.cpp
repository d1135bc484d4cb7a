#include "complib/capture/textvalue.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>

#include "platform/base/civil.h"
#include "platform/base/clock.h"

namespace complib::capture {

namespace {

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Splits the next unsigned decimal number off the front of `s`; false when there is none.
bool TakeNumber(std::string_view& s, int& out) {
  int v = 0;
  const auto r = std::from_chars(s.data(), s.data() + s.size(), v);
  if (r.ec != std::errc() || r.ptr == s.data() || v < 0) return false;
  s.remove_prefix(static_cast<std::size_t>(r.ptr - s.data()));
  out = v;
  return true;
}

bool TakeSeparator(std::string_view& s, std::string_view allowed) {
  if (s.empty() || allowed.find(s.front()) == std::string_view::npos) return false;
  s.remove_prefix(1);
  return true;
}

}  // namespace

std::string FormatReal(double v) {
  char buf[64];
  const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::general, 15);
  return std::string(buf, r.ptr);
}

std::optional<double> ParseReal(std::string_view text) {
  std::string s(Trim(text));
  if (s.find('.') == std::string::npos) {
    for (char& c : s)
      if (c == ',') c = '.';
  }
  const char* b = s.data();
  const char* e = b + s.size();
  if (b != e && *b == '+') ++b;
  if (b == e || !(std::isdigit(static_cast<unsigned char>(*b)) || *b == '-' || *b == '.'))
    return std::nullopt;
  double v = 0;
  const auto r = std::from_chars(b, e, v, std::chars_format::general);
  if (r.ptr != e) return std::nullopt;
  if (r.ec == std::errc::result_out_of_range) return std::nullopt;
  if (r.ec != std::errc() || !std::isfinite(v)) return std::nullopt;
  return v;
}

int32_t TruncateToInt(double v) {
  if (std::isnan(v)) return 0;
  if (v >= 2147483647.0) return std::numeric_limits<int32_t>::max();
  if (v <= -2147483648.0) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(v);
}

std::optional<int32_t> ParseInteger(std::string_view text) {
  std::string_view s = Trim(text);
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  int64_t v = 0;
  const auto r = std::from_chars(s.data(), s.data() + s.size(), v);
  if (r.ec == std::errc() && r.ptr == s.data() + s.size() && !s.empty()) {
    if (v > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
    if (v < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(v);
  }
  if (const auto d = ParseReal(text)) return TruncateToInt(*d);
  return std::nullopt;
}

double EncodeDateTime(const DateTimeParts& p) {
  if (p.year < 1 || p.year > 9999 || p.month < 1 || p.month > 12 || p.day < 1 ||
      p.day > dra::DaysInMonth(p.year, p.month))
    throw EConvertError("Invalid argument to date encode");
  if (p.hour < 0 || p.hour > 23 || p.minute < 0 || p.minute > 59 || p.second < 0 ||
      p.second > 59 || p.millisecond < 0 || p.millisecond > 999)
    throw EConvertError("Invalid argument to time encode");
  return dra::DayCountFromCivil(p);
}

DateTimeParts DecodeDateTime(double value) { return dra::CivilFromDayCount(value); }

std::string FormatHeaderDateTime(double value) {
  const DateTimeParts p = DecodeDateTime(value);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%d/%d/%04d %02d:%02d:%02d.%03d", p.month, p.day, p.year, p.hour,
                p.minute, p.second, p.millisecond);
  return buf;
}

double ParseHeaderDateTime(std::string_view text) {
  std::string_view s = Trim(text);
  DateTimeParts p;
  const auto fail = [&]() -> double {
    throw EConvertError("'" + std::string(text) + "' is not a valid date and time");
  };
  if (!TakeNumber(s, p.month) || !TakeSeparator(s, "/-.") || !TakeNumber(s, p.day) ||
      !TakeSeparator(s, "/-.") || !TakeNumber(s, p.year))
    return fail();
  s = Trim(s);
  if (!s.empty()) {
    if (!TakeNumber(s, p.hour) || !TakeSeparator(s, ":.") || !TakeNumber(s, p.minute)) return fail();
    if (TakeSeparator(s, ":.") && !TakeNumber(s, p.second)) return fail();
    if (TakeSeparator(s, ".,")) {
      // Fraction of a second: the first three digits are milliseconds.
      int digits = 0, ms = 0;
      while (!s.empty() && std::isdigit(static_cast<unsigned char>(s.front()))) {
        if (digits < 3) ms = ms * 10 + (s.front() - '0');
        ++digits;
        s.remove_prefix(1);
      }
      if (digits == 0) return fail();
      for (int i = digits; i < 3; ++i) ms *= 10;
      p.millisecond = ms;
    }
    if (!Trim(s).empty()) return fail();
  }
  return EncodeDateTime(p);
}

double NowDateTime() {
  const dra::LocalTime t = dra::GetClock().Now();
  DateTimeParts p{t.year, t.month, t.day, t.hour, t.minute, t.second, t.milliseconds};
  try {
    return EncodeDateTime(p);
  } catch (const EConvertError&) {
    return 0;
  }
}

}  // namespace complib::capture
