// Value forms of configuration files and registry sections: how one field becomes text and
// how text becomes a field again. Formatting and parsing never depend on the C locale.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "app/engine/settings/records.h"

namespace dra::cfg {

// Signed decimal.
std::string FormatInt(int64_t v);
// "%f" (six decimals) when the value is strictly greater than 1.0, otherwise "%e"; so 1.0, 0,
// every negative value and NaN are in exponent form. A "%f" text longer than 31 characters
// (values above about 1e24) is written in exponent form instead.
std::string FormatDouble(double v);
// "%.0f": the value rounded to a whole number without decimals.
std::string FormatWhole(double v);
// "%d,%d".
std::string FormatPair(int32_t a, int32_t b);
// The values in decimal, each followed by "," but the last; the text is cut at 79 characters.
std::string FormatList(const int32_t* values, int count);
// "%2d/%2d/%2d" of month, day, full year.
std::string FormatHeaderDate(const FrameDate& d);
// "%.2d:%.2d:%.2d.%.2d" of hours, minutes, seconds, hundredths.
std::string FormatHeaderTime(const FrameTime& t);

// A decimal floating-point number from the start of the text (leading blanks, optional sign,
// digits, optional fraction and exponent); 0 when the text does not start with a number.
// Hexadecimal, "inf" and "nan" are not numbers. A value too large for a double reads as an
// infinity of its sign.
double ParseNumber(std::string_view text);
// A double made into an int: truncated toward zero, clamped to the int range, NaN gives 0.
int32_t DoubleToInt(double v);
// The int rule: ParseNumber truncated toward zero and clamped.
int32_t ParseInt(std::string_view text);
// The int rule for 32-bit and 16-bit unsigned fields: negative values wrap as a C cast does,
// values beyond the unsigned range saturate.
uint32_t ParseUInt32(std::string_view text);
uint16_t ParseUInt16(std::string_view text);
// A decimal integer as C atol reads it (leading blanks, sign, digits), clamped to int.
int32_t ParseLeadingInt(std::string_view text);
// The pair rule: with a comma "%d,%d" (a member that cannot be parsed keeps its value),
// without one a single integer that sets only the first member.
void ParsePair(std::string_view text, int32_t& a, int32_t& b);
// Whether text holds both numbers of a pair ("%d,%d"), as ParsePair reads them.
bool IsWholePair(std::string_view text);
// The list rule: split at commas (empty items skipped), each item read as ParseLeadingInt,
// at most `count` values; returns how many were stored.
int ParseList(std::string_view text, int32_t* values, int count);
// Header date "month/day/year" and time "%2d:%2d:%2d.%2d"; fields that cannot be read keep
// their values.
void ParseHeaderDate(std::string_view text, FrameDate& d);
void ParseHeaderTime(std::string_view text, FrameTime& t);

// Copies text into a fixed buffer of `size` bytes, cut to size - 1 and zero-terminated.
void CopyText(char* dst, std::size_t size, std::string_view src);
// The text of a fixed buffer up to its first zero byte (never beyond the buffer).
std::string_view TextOf(const char* buf, std::size_t size);
template <std::size_t N>
std::string_view TextOf(const char (&buf)[N]) {
  return TextOf(buf, N);
}

// File name and extension of a path, without drive and folders ("\" and "/" both separate).
std::string_view BaseName(std::string_view path);

}  // namespace dra::cfg
