#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/base/dblgeom.h"
#include "platform/base/engnota.h"

namespace {

TEST(EngNotation, WritesThreeDecimalsAndPlainExponent) {
  const struct {
    double value;
    const char* text;
  } cases[] = {
      {0.0, "0.000e+00"},         {123456.0, "1.235e+05"}, {-0.000123456, "-1.235e-04"},
      {9.9996, "1.000e+01"},      {1.0, "1.000e+00"},      {-4.4444e-300, "-4.444e-300"},
      {1e100, "1.000e+100"},      {0.5, "5.000e-01"},
  };
  for (const auto& c : cases) {
    char buf[16];
    EXPECT_STREQ(EngNotation(c.value, buf), c.text) << c.value;
  }
  // Read back, the text gives the value rounded to four significant digits.
  char buf[16];
  EXPECT_DOUBLE_EQ(std::atof(EngNotation(9.9996, buf)), 10.0);
}

TEST(OldEngNotation, ExponentIsAMultipleOfThree) {
  const struct {
    double value;
    const char* text;
  } cases[] = {
      {12345.0, "12.345e+3"}, {0.5, "500.000e-3"},     {0.0, "0.000e+0"},
      {-0.002, "-2.000e-3"},  {999999.0, "999.999e+3"}, {1000000.0, "1.000e+6"},
  };
  for (const auto& c : cases) {
    char buf[32];
    EXPECT_STREQ(OldEngNotation(c.value, buf), c.text) << c.value;
  }
}

TEST(Ttoa, ChoosesTheShortestForm) {
  const struct {
    int seconds;
    const char* text;
  } cases[] = {
      {0, ":00"},       {59, ":59"},           {60, "1:00"},
      {3599, "59:59"},  {3600, "1:00:00"},     {25 * 3600 + 61, "25:01:01"},
      {3599999, "999:59:59"},
  };
  for (const auto& c : cases) {
    char buf[16];
    EXPECT_STREQ(ttoa(c.seconds, buf), c.text) << c.seconds;
  }
}

TEST(Atot, ReadsFieldsFromTheRight) {
  const struct {
    const char* text;
    int seconds;
  } cases[] = {
      {"", 0},        {"90", 90},          {"1:30", 90},    {":05", 5},
      {"1:00:00", 3600}, {"1:2:3:4", 3784}, {"abc", 0},     {"x:5", 5},
      {" 2:-1", 119}, {"99999999999:0:0", 2147483647},
  };
  for (const auto& c : cases) {
    char buf[32];
    std::strcpy(buf, c.text);
    EXPECT_EQ(atot(buf), c.seconds) << c.text;
  }
  char text[] = "1:02:03";
  EXPECT_EQ(atot(text), 3723);
  EXPECT_STREQ(text, "1");  // both colons were overwritten
  EXPECT_EQ(text[4], 0);
}

TEST(Atot, InvertsTtoa) {
  for (int s = 0; s < 200000; s += 7) {
    char buf[16];
    ASSERT_EQ(atot(ttoa(s, buf)), s);
  }
}

TEST(DblGeom, RoundNormalizeWidth) {
  struct P {
    int x;
    int y;
  };
  const P a = TDblPoint(2.5, -2.5).Round<P>();
  EXPECT_EQ(a.x, 3);
  EXPECT_EQ(a.y, -2);
  const auto b = TDblPoint(-1.2, -2.0).Round();
  EXPECT_EQ(b.x, 0);
  EXPECT_EQ(b.y, -1);

  const TDblPoint fromInt(P{7, -3});
  EXPECT_EQ(fromInt.x, 7.0);
  EXPECT_EQ(fromInt.y, -3.0);
  const tagDBLPOINT plain{1.25, 2.5};
  const TDblPoint copy(plain);
  EXPECT_EQ(copy.y, 2.5);

  EXPECT_EQ(TDblRect(5, 0, 1, 0).Width(), -4.0);
  TDblRect r(5, 7, 1, 2);
  r.Normalize();
  EXPECT_EQ(r.left, 1.0);
  EXPECT_EQ(r.top, 2.0);
  EXPECT_EQ(r.right, 5.0);
  EXPECT_EQ(r.bottom, 7.0);
}

}  // namespace
