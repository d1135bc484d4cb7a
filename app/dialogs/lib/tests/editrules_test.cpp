// The edits' text rules, the validators' whole-text checks and the spins' arithmetic.
#include "app/dialogs/lib/editrules.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace dra::edits {
namespace {

TEST(EditRules, DoubleTextFollowsTheDigits) {
  // EngNotation keeps four significant digits, so 123456 reads back as 123500.
  EXPECT_EQ(DoubleText(123456.0, 0), "1.235e+05");
  EXPECT_EQ(ReadDouble(DoubleText(123456.0, 0)), 123500.0);
  EXPECT_EQ(DoubleText(2.5, 2), "2.50");
  EXPECT_EQ(DoubleText(-7.9, -1), "-7");
  // With negative decimals the value is truncated; beyond the long range the nearest end is
  // printed.
  EXPECT_EQ(DoubleText(1e300, -1), std::to_string(std::numeric_limits<long>::max()));
  EXPECT_LE(DoubleText(-1e300, 0).size(), 19u);
}

TEST(EditRules, ShownMaximumCanComeOutOneUnitLower) {
  // The lowering by half a unit comes before rounding: 0.995 prints as 0.99, while 99.95 prints as
  // 100.0.
  EXPECT_DOUBLE_EQ(ShownMaximum(1.0, 2), 0.99);
  EXPECT_DOUBLE_EQ(ShownMaximum(10.0, 2), 9.99);
  EXPECT_DOUBLE_EQ(ShownMaximum(100.0, 1), 100.0);
  EXPECT_DOUBLE_EQ(ShownMaximum(1.0, 0), 1.0);
  EXPECT_DOUBLE_EQ(EngRounded(9.9996), 10.0);
}

TEST(EditRules, ReadingStopsAtTheFieldWidths) {
  EXPECT_EQ(ReadInt("12345678901234567890"), 2147483647);  // first 15 digits, clamped
  EXPECT_EQ(ReadInt("-42x"), -42);
  EXPECT_EQ(ReadTime("1:00:00"), 3600);
  EXPECT_EQ(ReadTime("999:59:59"), kTimeMax);
  // ttoa gives the 9 characters of "999:59:59", one less than kTimeTextSize for the terminator.
  EXPECT_EQ(TimeText(kTimeMax), "999:59:59");
  EXPECT_EQ(TimeText(kTimeMax).size() + 1, static_cast<size_t>(kTimeTextSize));
}

TEST(EditRules, ValidatorChecks) {
  struct Case {
    const char* text;
    bool dbl;  // within 0..10
    bool time;  // within 0..3600
  } cases[] = {
      {"5", true, true},       {"1e1", true, false},   {"10.5", false, false}, {"-0", true, false},
      {"1:00:00", false, true}, {"1:00:01", false, false}, {"5 ", false, false}, {"", true, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DoubleTextValid(c.text, 0, 10), c.dbl) << c.text;
    EXPECT_EQ(TimeTextValid(c.text, 0, 3600), c.time) << c.text;
  }
}

TEST(EditRules, SnapIsNearestMultipleHalvesAwayFromZero) {
  EXPECT_EQ(SnapToStep(7, 5), 5);
  EXPECT_EQ(SnapToStep(7.5, 5), 10);
  EXPECT_EQ(SnapToStep(-7.5, 5), -10);
  EXPECT_EQ(SnapToStep(3, 0), 3);
  // Far beyond 2^31 steps the value stays where it is (it was a multiple already) instead of
  // jumping to about -2.1e9 x step.
  const double big = 5.0 * 4294967296.0;
  // 5 x 2^32 is already a multiple of 5, so it stays where it is.
  EXPECT_EQ(SnapToStep(big, 5), big);
  EXPECT_EQ(SnapToStep(-big, 5), -big);
  EXPECT_EQ(SnapToStep(1e12, 0.1), 1e12);
}

TEST(EditRules, IntegerStepsMoveToTheNeighbouringMultiple) {
  EXPECT_EQ(IntStepUp(7, 5, 0, 20, false), 10);
  EXPECT_EQ(IntStepDown(7, 5, 0, 20, false), 5);
  EXPECT_EQ(IntStepUp(10, 5, 0, 20, false), 15);
  EXPECT_EQ(IntStepDown(10, 5, 0, 20, false), 5);
  EXPECT_EQ(IntStepUp(20, 5, 0, 20, true), 0);
  EXPECT_EQ(IntStepDown(0, 5, 0, 20, true), 20);
  EXPECT_EQ(IntStepUp(20, 5, 0, 20, false), 20);
  EXPECT_EQ(IntStepDown(0, 5, 0, 20, false), 0);
  // The step is added in 64 bits, so INT_MAX + 1 goes past max and stops there.
  EXPECT_EQ(IntStepUp(2147483647, 1, 0, 2147483647, false), 2147483647);  // no overflow
  // 3599 + 1 = 3600; at kTimeMax the step stops at the end.
  EXPECT_EQ(IntStepUp(3599, 1, 0, kTimeMax, false), 3600);
  EXPECT_EQ(IntStepUp(kTimeMax, 1, 0, kTimeMax, false), kTimeMax);
}

}  // namespace
}  // namespace dra::edits
