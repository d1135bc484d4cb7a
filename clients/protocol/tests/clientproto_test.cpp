// The protocol's pure parts as a client uses them: locating a record's parts in its mapping
// (every damaged size refused before anything is read) and time stamps back to calendar fields.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "clients/protocol/clientproto.h"

using namespace dra::client;

namespace {

// A record of a w x h frame and a bitmap of `image` bytes, in `extra` more bytes than it needs.
std::vector<std::uint8_t> Record(std::int32_t w, std::int32_t h, std::uint32_t image, std::size_t extra = 0) {
  std::vector<std::uint8_t> b(100 + 2 * static_cast<std::size_t>(w) * h + 1064 + image + 3140 + extra);
  const std::int32_t head[5] = {w, h, 2 * w * h, 12, 3};
  std::memcpy(b.data(), head, sizeof head);
  const std::uint32_t info[6] = {40, 0, 0, 0, 0, image};
  std::memcpy(b.data() + 100 + 2 * w * h, info, sizeof info);
  return b;
}

void Put(std::vector<std::uint8_t>& b, std::size_t at, std::int32_t v) { std::memcpy(b.data() + at, &v, 4); }

TEST(ClientRecordParts, PartsOfAGoodRecord) {
  std::vector<std::uint8_t> b = Record(5, 3, 24);
  RecordParts p;
  ASSERT_EQ(LocateRecordParts(b.data(), b.size(), &p), RecordError::None);
  EXPECT_EQ(p.Pixels - b.data(), 100);
  EXPECT_EQ(p.Dib - b.data(), 130);
  EXPECT_EQ(p.DibBytes, 1064u + 24);
  EXPECT_EQ(p.Results - b.data(), 130 + 1088);
  EXPECT_EQ(p.Statistics - p.Results, 420);
  EXPECT_EQ(p.PassFail - p.Statistics, 2508);
  EXPECT_EQ(p.PassFail + 212, b.data() + b.size()) << "an exact fit";
  EXPECT_EQ(p.Header.PixelBitsFraction, 3);
  const std::vector<std::uint8_t> empty = Record(0, 0, 0);
  EXPECT_EQ(LocateRecordParts(empty.data(), empty.size(), &p), RecordError::None) << "no frame, no bitmap";
}

TEST(ClientRecordParts, DamagedSizesAreRefused) {
  struct Case {
    const char* what;
    std::size_t at;  // where the damage goes (-1: none)
    std::int32_t value;
    std::size_t cut;  // bytes taken off the end
    RecordError error;
  } cases[] = {
      {"one byte short", 0, 5, 1, RecordError::PastEnd},
      {"negative width", 0, -5, 0, RecordError::BadGeometry},
      {"negative PixelBytes", 8, -30, 0, RecordError::BadGeometry},
      {"PixelBytes not 2wh", 8, 32, 0, RecordError::BadGeometry},
      {"2wh wraps 32 bits", 0, 0x40000000, 0, RecordError::BadGeometry},
      {"fraction 32", 16, 32, 0, RecordError::BadFraction},
      {"fraction -1", 16, -1, 0, RecordError::BadFraction},
      {"info size", 130, 41, 0, RecordError::BadBitmap},
      {"image size past the end", 150, 25, 0, RecordError::PastEnd},
      {"image size near 2^32", 150, -8, 0, RecordError::TooLarge},
  };
  for (const Case& k : cases) {
    std::vector<std::uint8_t> b = Record(5, 3, 24);
    Put(b, k.at, k.value);
    RecordParts p;
    p.DibBytes = 77;
    EXPECT_EQ(LocateRecordParts(b.data(), b.size() - k.cut, &p), k.error) << k.what;
    EXPECT_EQ(p.DibBytes, 77u) << k.what << ": left alone";
  }
  // The mapping of a huge frame that would fit only with 64-bit sums.
  std::vector<std::uint8_t> b = Record(5, 3, 24);
  Put(b, 0, 46341), Put(b, 4, 46341), Put(b, 8, static_cast<std::int32_t>(2u * 46341u * 46341u));
  RecordParts p;
  EXPECT_NE(LocateRecordParts(b.data(), b.size(), &p), RecordError::None);
  EXPECT_EQ(LocateRecordParts(b.data(), 99, &p), RecordError::TooSmall);
  EXPECT_EQ(LocateRecordParts(nullptr, 0, &p), RecordError::TooSmall);
}

// A mapping larger than the protocol's record (a damaged or hostile server) bounds nothing:
// the record itself may never be larger than kFrameRecordSize, so a header announcing a
// gigapixel frame is refused before a buffer of its size is made.
TEST(ClientRecordParts, RecordsLargerThanTheProtocolAllowsAreRefused) {
  const std::size_t fixed = 100 + 1064 + 3140;
  // The largest square frame that fits, and the next one, in a mapping with room for both.
  std::int32_t side = 1;
  while (fixed + 2 * std::size_t(side + 1) * std::size_t(side + 1) <= kFrameRecordSize) ++side;
  std::vector<std::uint8_t> big = Record(side, side, 0, 2 * (2 * std::size_t(side) + 1) + 4096);
  RecordParts p;
  EXPECT_EQ(LocateRecordParts(big.data(), big.size(), &p), RecordError::None) << side;
  Put(big, 0, side + 1), Put(big, 4, side + 1), Put(big, 8, 2 * (side + 1) * (side + 1));
  EXPECT_EQ(LocateRecordParts(big.data(), big.size(), &p), RecordError::TooLarge);
  // 1 G pixels (8.6 GB as doubles) in a mapping that claims to hold them.
  std::vector<std::uint8_t> b = Record(5, 3, 24);
  Put(b, 0, 32768), Put(b, 4, 32767), Put(b, 8, 2 * 32768 * 32767);
  EXPECT_EQ(LocateRecordParts(b.data(), std::size_t{1} << 33, &p), RecordError::TooLarge);
  // A bitmap size that takes the record past the largest.
  b = Record(5, 3, 24);
  Put(b, 150, static_cast<std::int32_t>(kFrameRecordSize));
  EXPECT_EQ(LocateRecordParts(b.data(), std::size_t{1} << 33, &p), RecordError::TooLarge);
}

TEST(ClientRecordTime, FileTimesGiveTheirCalendarFields) {
  struct Case {
    int y, mo, d, h, mi, s, ms, dow;
  } cases[] = {
      {1601, 1, 1, 0, 0, 0, 0, 1},       {1970, 1, 1, 0, 0, 0, 0, 4},     {2000, 12, 31, 23, 59, 59, 990, 0},
      {2024, 2, 29, 13, 45, 7, 890, 4},  {2026, 12, 13, 0, 35, 20, 5, 0},
  };
  for (const Case& c : cases) {
    DRASystemTime t;
    ASSERT_TRUE(FileTimeToCalendar(CalendarToFileTime(c.y, c.mo, c.d, c.h, c.mi, c.s, c.ms), &t)) << c.y;
    EXPECT_EQ(t.Year, c.y);
    EXPECT_EQ(t.Month, c.mo);
    EXPECT_EQ(t.Day, c.d);
    EXPECT_EQ(t.DayOfWeek, c.dow) << c.y << "-" << c.mo << "-" << c.d;
    EXPECT_EQ(t.Hour, c.h);
    EXPECT_EQ(t.Minute, c.mi);
    EXPECT_EQ(t.Second, c.s);
    EXPECT_EQ(t.Milliseconds, c.ms);
  }
  DRASystemTime t;
  t.Year = 7;
  EXPECT_FALSE(FileTimeToCalendar(DRAFileTime{0, 0x80000000u}, &t));
  EXPECT_EQ(t.Year, 0);
}

// The commands a client may send, by their numbers on the wire; the gap at 0x14B5 and the
// numbers either side of the block are no command.
TEST(ClientCommands, OnlyTheProtocolsNumbersAreCommands) {
  const struct {
    std::uint32_t message;
    bool command;
  } cases[] = {{0x14AF, false}, {0x14B0, true}, {0x14B1, true}, {0x14B2, true}, {0x14B3, true},
               {0x14B4, true},  {0x14B5, false}, {0x14B6, true}, {0x14B7, false}, {0, false}};
  for (const auto& c : cases) EXPECT_EQ(IsClientCommand(c.message), c.command) << std::hex << c.message;
}

}  // namespace
