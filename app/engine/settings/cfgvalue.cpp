/*
 * Turns single settings fields into text and back without depending on the C locale. Numbers are
 * formatted with std::to_chars and std::to_string. Parsing uses hand-written scanners, with
 * std::from_chars doing the final conversion. ScanInt and Expect are the scanf-like steps that the
 * pair, list, date and time parsers chain together; each step advances one shared position, so a
 * failed step ends the parse while fields already stored keep their new values. ParseNumber is the
 * base of every int and unsigned rule, which differ only in how they clamp. CopyText and TextOf
 * move text into and out of fixed zero-terminated buffers.
 */
#include "app/engine/settings/cfgvalue.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstring>
#include <limits>

namespace dra::cfg {
namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The 400-byte buffer holds the fixed form of the largest double with six decimals, about 309
// integer digits plus the point and sign; any conversion error gives "0".
std::string ToChars(double v, std::chars_format fmt, int precision) {
  char buf[400];
  const auto r = std::to_chars(buf, buf + sizeof buf, v, fmt, precision);
  if (r.ec != std::errc()) return "0";
  return std::string(buf, r.ptr);
}

// Reads "%d" the way scanf does, with an optional field width (0 = none): blanks, an optional
// sign and at least one digit. Advances `pos`; false when no number is there.
bool ScanInt(std::string_view text, std::size_t& pos, int width, int32_t& out) {
  std::size_t p = pos;
  while (p < text.size() && IsBlank(text[p])) ++p;
  // The width counts from the first non-blank, so leading blanks never use it up, but a sign does.
  const std::size_t limit = width > 0 ? std::min(text.size(), p + static_cast<std::size_t>(width)) : text.size();
  bool negative = false;
  if (p < limit && (text[p] == '+' || text[p] == '-')) negative = text[p++] == '-';
  if (p >= limit || !IsDigit(text[p])) return false;
  int64_t v = 0;
  while (p < limit && IsDigit(text[p])) {
    // Accumulation stops once past 2^40, so v cannot overflow; later digits are still consumed and
    // the clamp saturates, so "99999999999" reads as 2147483647.
    if (v <= INT64_C(1) << 40) v = v * 10 + (text[p] - '0');
    ++p;
  }
  if (negative) v = -v;
  out = static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
  pos = p;
  return true;
}

bool Expect(std::string_view text, std::size_t& pos, char c) {
  if (pos < text.size() && text[pos] == c) {
    ++pos;
    return true;
  }
  return false;
}

}  // namespace

std::string FormatInt(int64_t v) { return std::to_string(v); }

std::string FormatDouble(double v) {
  // NaN fails this comparison and goes to exponent form; 2.5 gives "2.500000", 0.5 gives
  // "5.000000e-01", and 1e25 needs 33 characters in fixed form, so it falls through.
  if (v > 1.0) {
    std::string fixed = ToChars(v, std::chars_format::fixed, 6);
    if (fixed.size() <= 31) return fixed;
  }
  return ToChars(v, std::chars_format::scientific, 6);
}

std::string FormatWhole(double v) { return ToChars(v, std::chars_format::fixed, 0); }

std::string FormatPair(int32_t a, int32_t b) { return std::to_string(a) + "," + std::to_string(b); }

std::string FormatList(const int32_t* values, int count) {
  std::string out;
  for (int i = 0; i < count; ++i) {
    if (i > 0) out += ',';
    out += std::to_string(values[i]);
  }
  if (out.size() > 79) out.resize(79);
  return out;
}

std::string FormatHeaderDate(const FrameDate& d) {
  char buf[48];
  // "%2d" pads with spaces, so month 3 and day 7 come out as " 3/ 7/"; ScanInt skips those blanks
  // when reading the date back.
  std::snprintf(buf, sizeof buf, "%2d/%2d/%2d", static_cast<int>(d.Month), static_cast<int>(d.Day),
                static_cast<int>(d.Year));
  return buf;
}

std::string FormatHeaderTime(const FrameTime& t) {
  char buf[64];
  // "%.2d" pads with zeros: 9 h 5 min 3 s 7 hundredths give "09:05:03.07".
  std::snprintf(buf, sizeof buf, "%.2d:%.2d:%.2d.%.2d", static_cast<int>(t.ti_hour), static_cast<int>(t.ti_min),
                static_cast<int>(t.ti_sec), static_cast<int>(t.ti_hund));
  return buf;
}

double ParseNumber(std::string_view text) {
  std::size_t p = 0;
  while (p < text.size() && IsBlank(text[p])) ++p;
  bool negative = false;
  if (p < text.size() && (text[p] == '+' || text[p] == '-')) negative = text[p++] == '-';
  const std::size_t start = p;
  // These two counts exist only to tell overflow from underflow when from_chars reports out of
  // range; leading zeros of the integer part are not counted.
  std::size_t intDigits = 0;      // significant digits before the point
  std::size_t leadingFrac = 0;    // zeros right after the point before the first digit
  bool any = false, seenNonZero = false;
  while (p < text.size() && IsDigit(text[p])) {
    if (text[p] != '0' || seenNonZero) {
      seenNonZero = true;
      ++intDigits;
    }
    any = true;
    ++p;
  }
  if (p < text.size() && text[p] == '.') {
    ++p;
    while (p < text.size() && IsDigit(text[p])) {
      if (!seenNonZero) {
        if (text[p] == '0') {
          ++leadingFrac;
        } else {
          seenNonZero = true;
        }
      }
      any = true;
      ++p;
    }
  }
  // A lone sign or a lone point has no digit and reads as 0.
  if (!any) return 0.0;
  int64_t exponent = 0;
  // The exponent is taken only when a digit follows, so in "1e+" p stays at 'e' and "1" is parsed;
  // it is capped near 100000 so it cannot overflow.
  if (p < text.size() && (text[p] == 'e' || text[p] == 'E')) {
    std::size_t q = p + 1;
    bool expNegative = false;
    if (q < text.size() && (text[q] == '+' || text[q] == '-')) expNegative = text[q++] == '-';
    if (q < text.size() && IsDigit(text[q])) {
      while (q < text.size() && IsDigit(text[q])) {
        if (exponent < 100000) exponent = exponent * 10 + (text[q] - '0');
        ++q;
      }
      if (expNegative) exponent = -exponent;
      p = q;
    }
  }
  double v = 0.0;
  // The range starts after the sign, so from_chars never sees it; the sign is applied at the end.
  const auto r = std::from_chars(text.data() + start, text.data() + p, v, std::chars_format::general);
  if (r.ec == std::errc::result_out_of_range) {
    // Decimal magnitude: positive means too large, otherwise too small.
    const int64_t magnitude = intDigits > 0 ? static_cast<int64_t>(intDigits) + exponent
                                            : exponent - static_cast<int64_t>(leadingFrac);
    v = magnitude > 0 ? std::numeric_limits<double>::infinity() : 0.0;
  } else if (r.ec != std::errc()) {
    v = 0.0;
  }
  return negative ? -v : v;
}

int32_t DoubleToInt(double v) {
  if (std::isnan(v)) return 0;
  if (v >= 2147483647.0) return INT32_MAX;
  if (v <= -2147483648.0) return INT32_MIN;
  return static_cast<int32_t>(v);  // truncates toward zero
}

int32_t ParseInt(std::string_view text) { return DoubleToInt(ParseNumber(text)); }

namespace {
int64_t ParseWide(std::string_view text) {
  const double v = ParseNumber(text);
  if (std::isnan(v)) return 0;
  // The upper clamp is the uint32 maximum while negatives pass through, so in ParseUInt32 "-1"
  // wraps to 4294967295.
  if (v >= 4294967295.0) return 4294967295;
  if (v <= -2147483648.0) return INT32_MIN;
  return static_cast<int64_t>(v);
}
}  // namespace

uint32_t ParseUInt32(std::string_view text) { return static_cast<uint32_t>(ParseWide(text)); }
uint16_t ParseUInt16(std::string_view text) {
  const int64_t v = ParseWide(text);
  // "-1" wraps to 65535 in the cast, and 70000 saturates to 65535.
  return static_cast<uint16_t>(v > 65535 ? 65535 : v);
}

int32_t ParseLeadingInt(std::string_view text) {
  std::size_t pos = 0;
  int32_t v = 0;
  return ScanInt(text, pos, 0, v) ? v : 0;
}

void ParsePair(std::string_view text, int32_t& a, int32_t& b) {
  std::size_t pos = 0;
  int32_t v = 0;
  // Without a comma only a changes; with one, "5,x" sets a to 5 and keeps b.
  if (text.find(',') == std::string_view::npos) {
    if (ScanInt(text, pos, 0, v)) a = v;
    return;
  }
  if (!ScanInt(text, pos, 0, v)) return;
  a = v;
  if (!Expect(text, pos, ',')) return;
  if (ScanInt(text, pos, 0, v)) b = v;
}

bool IsWholePair(std::string_view text) {
  std::size_t pos = 0;
  int32_t v = 0;
  // "3, 4" passes because ScanInt skips blanks, but "3 ,4" fails because Expect does not.
  return ScanInt(text, pos, 0, v) && Expect(text, pos, ',') && ScanInt(text, pos, 0, v);
}

int ParseList(std::string_view text, int32_t* values, int count) {
  int n = 0;
  std::size_t pos = 0;
  while (n < count && pos < text.size()) {
    const std::size_t comma = text.find(',', pos);
    const std::size_t end = comma == std::string_view::npos ? text.size() : comma;
    // "1,,2" stores 1 and 2 and returns 2; an item such as "x" stores 0.
    if (end > pos) values[n++] = ParseLeadingInt(text.substr(pos, end - pos));
    if (comma == std::string_view::npos) break;
    pos = comma + 1;
  }
  return n;
}

void ParseHeaderDate(std::string_view text, FrameDate& d) {
  std::size_t pos = 0;
  int32_t v = 0;
  if (!ScanInt(text, pos, 0, v)) return;
  d.Month = static_cast<uint32_t>(v);
  if (!Expect(text, pos, '/') || !ScanInt(text, pos, 0, v)) return;
  d.Day = static_cast<uint32_t>(v);
  if (!Expect(text, pos, '/') || !ScanInt(text, pos, 0, v)) return;
  d.Year = static_cast<uint32_t>(v);
}

void ParseHeaderTime(std::string_view text, FrameTime& t) {
  std::size_t pos = 0;
  int32_t v = 0;
  // With width 2, "123456" stores 12 as the hour and then stops, because Expect finds '3' where it
  // needs ':'.
  if (!ScanInt(text, pos, 2, v)) return;
  t.ti_hour = static_cast<uint32_t>(v);
  if (!Expect(text, pos, ':') || !ScanInt(text, pos, 2, v)) return;
  t.ti_min = static_cast<uint32_t>(v);
  if (!Expect(text, pos, ':') || !ScanInt(text, pos, 2, v)) return;
  t.ti_sec = static_cast<uint32_t>(v);
  if (!Expect(text, pos, '.') || !ScanInt(text, pos, 2, v)) return;
  t.ti_hund = static_cast<uint32_t>(v);
}

void CopyText(char* dst, std::size_t size, std::string_view src) {
  if (size == 0) return;
  // With size 4, "hello" becomes "hel" followed by a zero byte.
  const std::size_t n = std::min(src.size(), size - 1);
  std::memcpy(dst, src.data(), n);
  dst[n] = 0;
}

std::string_view TextOf(const char* buf, std::size_t size) {
  const void* z = std::memchr(buf, 0, size);
  // A buffer with no zero byte yields all `size` bytes.
  return std::string_view(buf, z ? static_cast<std::size_t>(static_cast<const char*>(z) - buf) : size);
}

std::string_view BaseName(std::string_view path) {
  // The colon also separates, so "C:\cfg\a.usb-cfg" and "C:a.usb-cfg" both give "a.usb-cfg".
  const std::size_t cut = path.find_last_of("\\/:");
  return cut == std::string_view::npos ? path : path.substr(cut + 1);
}

}  // namespace dra::cfg
