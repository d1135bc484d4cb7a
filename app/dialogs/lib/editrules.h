// The text rules of the numeric and time edits, their validators' checks and the spins'
// arithmetic, without windows. The edit and spin windows (app/dialogs) apply them.
#pragma once

#include <string>

namespace dra::edits {

// The longest time an edit shows: "999:59:59" (9 characters). Time edits and their transfer
// fields hold it with its terminating zero.
inline constexpr int kTimeMax = 999 * 3600 + 59 * 60 + 59;
inline constexpr int kTimeTextSize = 10;
// Text sizes of the other numeric transfer fields (with the terminator).
inline constexpr int kDoubleTextSize = 16;
inline constexpr int kIntTextSize = 8;

// The text a double edit shows for `v`: `digitsRight` decimals ("%.Nf") when above 0, the
// value truncated toward zero when below 0, EngNotation when 0. At most 19 characters.
std::string DoubleText(double v, int digitsRight);
// atof of the first 19 characters.
double ReadDouble(const std::string& text);
// atoi of the first 15 characters (clamped to the int range).
int ReadInt(const std::string& text);
// The first 15 characters read as a time like atot.
int ReadTime(const std::string& text);
// ttoa's forms.
std::string TimeText(int seconds);
// The value as EngNotation shows it (four significant digits).
double EngRounded(double v);
// A maximum lowered by half a unit of the last shown decimal and rounded to the shown
// decimals, so that it can be shown (digitsRight > 0); unchanged otherwise.
double ShownMaximum(double v, int digitsRight);

// Whole-text checks of the validators.
// Every character in "0-9.+-Ee" and min <= atof(text) <= max.
bool DoubleTextValid(const std::string& text, double min, double max);
// At most the first 15 characters; every character in "0-9:"; min <= seconds <= max
// (unsigned comparison).
bool TimeTextValid(const std::string& text, unsigned long min, unsigned long max);

// The multiple of `step` nearest to `v`, halves away from zero (v itself for a step of 0 or
// a value that is not finite). Computed in double throughout: no integer conversion, so
// values of any size snap.
double SnapToStep(double v, double step);
// One spin step of an integer or time value (division truncating toward zero): up gives
// the next multiple of `step` above v, down the multiple below v (a multiple moves by one
// step); past an end the value wraps to the other end or stops at it.
int IntStepUp(int v, int step, int min, int max, bool wrap);
int IntStepDown(int v, int step, int min, int max, bool wrap);

}  // namespace dra::edits
