// Day-count dates and locale-free numbers.
#include "complib/capture/textvalue.h"

#include <gtest/gtest.h>

#include <clocale>

namespace complib::capture {
namespace {

TEST(DateTime, DayCountsMatchTheCalendar) {
  struct Case {
    DateTimeParts parts;
    double days;
  };
  // Day 0 is 30 December 1899; 1 January 2000 is 36,526 days later (100 years, 25 leap days,
  // 1900 not leap, plus 2 days of December 1899).
  const Case cases[] = {
      {{1899, 12, 30, 0, 0, 0, 0}, 0.0},
      {{1900, 1, 1, 6, 0, 0, 0}, 2.25},
      {{2000, 1, 1, 12, 0, 0, 0}, 36526.5},
      {{1899, 12, 29, 6, 0, 0, 0}, -1.25},  // the time counts away from zero
      {{2024, 2, 29, 0, 0, 0, 0}, 45351.0},
  };
  for (const Case& c : cases) {
    EXPECT_DOUBLE_EQ(EncodeDateTime(c.parts), c.days);
    const DateTimeParts back = DecodeDateTime(c.days);
    EXPECT_EQ(back.year, c.parts.year);
    EXPECT_EQ(back.month, c.parts.month);
    EXPECT_EQ(back.day, c.parts.day);
    EXPECT_EQ(back.hour, c.parts.hour);
  }
  for (DateTimeParts bad : {DateTimeParts{2023, 2, 29}, DateTimeParts{2000, 13, 1},
                            DateTimeParts{0, 1, 1}, DateTimeParts{2000, 1, 1, 24}}) {
    EXPECT_THROW(EncodeDateTime(bad), EConvertError);
  }
}

TEST(DateTime, HeaderTextIsFixedAndReadTolerantly) {
  const double v = EncodeDateTime({2003, 1, 2, 4, 5, 6, 7});
  EXPECT_EQ(FormatHeaderDateTime(v), "1/2/2003 04:05:06.007");
  for (const char* text : {"1/2/2003 04:05:06.007", " 1-2-2003 4.5.6,007 ", "01.02.2003 04:05:06.0071"}) {
    SCOPED_TRACE(text);
    EXPECT_DOUBLE_EQ(ParseHeaderDateTime(text), v);
  }
  EXPECT_DOUBLE_EQ(ParseHeaderDateTime("1/2/2003"), EncodeDateTime({2003, 1, 2}));
  for (const char* bad : {"", "soon", "2/30/2003 00:00:00", "1/2/2003 25:00:00", "1/2/2003 x"}) {
    SCOPED_TRACE(bad);
    EXPECT_THROW(ParseHeaderDateTime(bad), EConvertError);
  }
}

TEST(Numbers, RealsIgnoreTheLocale) {
  // A program whose numeric locale uses a comma still writes and reads a point.
  const bool german = std::setlocale(LC_NUMERIC, "de_DE.UTF-8") != nullptr;
  EXPECT_EQ(FormatReal(0.1), "0.1");
  EXPECT_EQ(FormatReal(1234.5), "1234.5");
  EXPECT_EQ(FormatReal(1.0 / 3.0), "0.333333333333333");
  EXPECT_EQ(ParseReal("0.1"), 0.1);
  EXPECT_EQ(ParseReal(" 2,5 "), 2.5);
  EXPECT_EQ(ParseReal("-1e-3"), -0.001);
  for (const char* bad : {"", "abc", "1.5x", "nan", "inf", "1,000.5,"}) EXPECT_EQ(ParseReal(bad), std::nullopt) << bad;
  if (german) std::setlocale(LC_NUMERIC, "C");
}

TEST(Numbers, IntegersTruncateRealsAndClamp) {
  EXPECT_EQ(ParseInteger("42"), 42);
  EXPECT_EQ(ParseInteger("-12.9"), -12);
  EXPECT_EQ(ParseInteger("99999999999"), INT32_MAX);
  EXPECT_EQ(ParseInteger("x1"), std::nullopt);
  EXPECT_EQ(TruncateToInt(12.9), 12);
  EXPECT_EQ(TruncateToInt(-12.9), -12);
  EXPECT_EQ(TruncateToInt(1e300), INT32_MAX);
}

}  // namespace
}  // namespace complib::capture
