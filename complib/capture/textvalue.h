// Text forms of the values in frame headers and registry values: reals, integers, and the
// day-count date-time. Writing and reading never depend on the C locale: reals are written with
// '.', dates with '/' and times with ':'; readers also take ',' for the decimal point.
#pragma once

#include "platform/base/civil.h"

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace complib::capture {

// A text that is not a valid date, time or number where one is required.
class EConvertError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The general form with up to 15 significant digits ("0.1", "1234.5", "1e-07").
std::string FormatReal(double v);
// A real number filling the whole text (spaces around it allowed; ',' taken as the decimal
// point when the text holds no '.'); std::nullopt otherwise. "inf" and "nan" are not numbers.
std::optional<double> ParseReal(std::string_view text);
// A decimal integer filling the whole text, clamped to the int32 range; a real number is
// taken truncated toward zero. std::nullopt when the text is not a number.
std::optional<int32_t> ParseInteger(std::string_view text);
// A real cut toward zero and clamped to the int32 range (NaN gives 0).
int32_t TruncateToInt(double v);

using DateTimeParts = dra::CivilTime;

// Day count since 30 December 1899 with the time of day as the fraction (for days before the
// origin the fraction counts away from zero, as the day counts of old files do). Raises
// EConvertError for a date or time outside the calendar (year 1..9999).
double EncodeDateTime(const DateTimeParts& p);
// The parts of a day count (rounded to the millisecond).
DateTimeParts DecodeDateTime(double value);
// "m/d/yyyy hh:mm:ss.zzz".
std::string FormatHeaderDateTime(double value);
// Reads "m/d/yyyy hh:mm:ss.zzz" and tolerates '-' or '.' between date numbers, '.' between
// time numbers, a missing time or millisecond part, and spaces around the text. Raises
// EConvertError when the text is not a valid date and time.
double ParseHeaderDateTime(std::string_view text);
// The current local date and time (the process clock) as a day count.
double NowDateTime();

}  // namespace complib::capture
