// Dates of the proleptic Gregorian calendar counted in days from 1970-01-01, both ways, and
// the lengths of its months; date-time values counted in days from 30 December 1899.
#pragma once

#include <cmath>
#include <cstdint>

namespace dra {

constexpr bool LeapYear(std::int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// Days of month m (1..12) of year y.
constexpr int DaysInMonth(std::int64_t y, int m) {
  constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && LeapYear(y) ? 29 : kDays[m - 1];
}

// Days from 1970-01-01 of year y, month m (1..12), day d.
constexpr std::int64_t DaysFromCivil(std::int64_t y, int m, int d) {
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const std::int64_t yoe = y - era * 400;
  const std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

// The date of day z counted from 1970-01-01.
constexpr void CivilFromDays(std::int64_t z, int& y, int& m, int& d) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const std::int64_t doe = z - era * 146097;
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  y = static_cast<int>(yoe + era * 400 + (m <= 2));
}

// ---- Date-time values: days since 30 December 1899, the time of day as the fraction -------------
inline constexpr std::int64_t kDayCountOrigin = -25569;  // 1899-12-30 counted from 1970-01-01
inline constexpr double kMsPerDay = 86'400'000.0;

struct CivilTime {
  int year = 1899, month = 12, day = 30;
  int hour = 0, minute = 0, second = 0, millisecond = 0;
};

// The day count of a date and time (for days before the origin the fraction counts away from
// zero, as stored day counts do). The caller checks the ranges.
inline double DayCountFromCivil(const CivilTime& p) {
  const double days = static_cast<double>(DaysFromCivil(p.year, p.month, p.day) - kDayCountOrigin);
  const double time = ((p.hour * 60.0 + p.minute) * 60.0 + p.second) * 1000.0 / kMsPerDay + p.millisecond / kMsPerDay;
  return days >= 0 ? days + time : days - time;
}

// The date and time of a day count, rounded to the millisecond; the origin for a value that is
// not finite or lies beyond 3,000,000 days.
inline CivilTime CivilFromDayCount(double value) {
  CivilTime p;
  if (!std::isfinite(value) || std::fabs(value) > 3e6) return p;
  double days = std::trunc(value);
  std::int64_t ms = std::llround(std::fabs(value - days) * kMsPerDay);
  if (ms >= static_cast<std::int64_t>(kMsPerDay)) {
    ms -= static_cast<std::int64_t>(kMsPerDay);
    days += value < 0 ? -1 : 1;
  }
  CivilFromDays(static_cast<std::int64_t>(days) + kDayCountOrigin, p.year, p.month, p.day);
  p.millisecond = static_cast<int>(ms % 1000);
  ms /= 1000;
  p.second = static_cast<int>(ms % 60);
  ms /= 60;
  p.minute = static_cast<int>(ms % 60);
  p.hour = static_cast<int>(ms / 60);
  return p;
}

static_assert(DaysFromCivil(1970, 1, 1) == 0 && DaysFromCivil(2000, 3, 1) == 11017 &&
              DaysFromCivil(1601, 1, 1) == -134774 && DaysFromCivil(1899, 12, 30) == -25569);

}  // namespace dra
