// The palette list: the .pal bytes round trip, the lines, the handle's users, the dark-background
// switches and the lines FixUpPalette refuses.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "complib/analysis/display/palettemap.h"
#include "platform/testing/testenv.h"

namespace complib::display {
namespace {

namespace gdi = dra::gdi;

std::string WriteFile(const std::string& name, const std::string& bytes) {
  const std::string path = dra::testing::MakeTempDir("pal") + "/" + name;
  std::ofstream(path, std::ios::binary) << bytes;
  return path;
}
std::string ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), {}};
}

// A block whose entry i is (i, 255 - i, i ^ 0x55) with flags 1, and trailing bytes "TAIL".
std::string SampleBlock() {
  std::string b = std::string("\x00\x03\x00\x01", 4);
  for (int i = 0; i < 256; ++i) b += {char(i), char(255 - i), char(i ^ 0x55), char(1)};
  return b + "TAIL";
}

TEST(PaletteMap, FileRoundTripsByteForByteAndMakesTheLines) {
  const std::string bytes = SampleBlock();
  ASSERT_EQ(bytes.size(), gdi::kPaletteBlockBytes);
  TPaletteMap map;
  ASSERT_NE(map.LoadPalette(WriteFile("a.pal", bytes)), nullptr);
  ASSERT_EQ(map.Items().size(), 256u);
  EXPECT_EQ(map.Items()[0], "0 0 255 85");
  EXPECT_EQ(map.Items()[200], "200 200 55 157");
  const std::string out = dra::testing::MakeTempDir("pal") + "/out.pal";
  EXPECT_EQ(map.SavePalette(out), 0);
  EXPECT_EQ(ReadFile(out), bytes);
  // A file that cannot be created is reported, not taken for success.
  EXPECT_NE(map.SavePalette("/nonexistent-folder/x.pal"), 0);
}

TEST(PaletteMap, ShortOrMissingFiles) {
  TPaletteMap map;
  map.SetPalette(gdi::PaletteBlock{});
  // A missing file: null, no lines, the block as it was.
  EXPECT_EQ(map.LoadPalette("/nonexistent.pal"), nullptr);
  EXPECT_TRUE(map.Items().empty());
  // A short file fills only its own length.
  const gdi::PaletteBlock* b = map.LoadPalette(WriteFile("short.pal", SampleBlock().substr(0, 12)));
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(map.Items()[1], "1 1 254 84");
  EXPECT_EQ(map.Items()[2], "2 0 0 0");
}

TEST(PaletteMap, GettersCountAUserAndAnswerFromTheBlock) {
  TPaletteMap map;
  map.LoadPalette(WriteFile("a.pal", SampleBlock()));
  EXPECT_FALSE(map.HasHandle());
  EXPECT_EQ(map.GetPaletteEntries(), 128);
  EXPECT_TRUE(map.HasHandle());
  EXPECT_EQ(map.Users(), 1);
  EXPECT_EQ(map.GetPaletteColor(0), RgbColor(11, 244, 11 ^ 0x55));
  EXPECT_EQ(map.GetPaletteColor(127), RgbColor(138, 117, 138 ^ 0x55));
  EXPECT_EQ(map.Users(), 1) << "only the call that made the handle counts";
  PaletteHandle h = map.GetAPalette();
  EXPECT_EQ(map.Users(), 2);
  EXPECT_EQ((*h)[11].peFlags, gdi::kPcNoCollapse) << "FixUpPalette marks every entry";
  map.ReturnPalette(h);
  EXPECT_TRUE(map.HasHandle());
  map.ReturnPalette(h);
  EXPECT_FALSE(map.HasHandle());
}

TEST(PaletteMap, DarkSwitchSequences) {
  TPaletteMap map;
  map.LoadPalette(WriteFile("a.pal", SampleBlock()));
  const std::string line11 = map.Items()[11];

  // Off on a new object: nothing happens. On: the (empty) saved line goes into line 11, so
  // FixUpPalette leaves entry 11 as it was and sets entry 0 to black.
  map.SetDark2DBackground(false);
  EXPECT_EQ(map.Items()[11], line11);
  map.SetDark2DBackground(true);
  EXPECT_EQ(map.Items()[11], "");
  map.FixUpPalette();
  EXPECT_EQ(map.MakeColor(0), 0u);
  EXPECT_EQ(map.MakeColor(11), RgbColor(11, 244, 11 ^ 0x55));

  // Light 2D background, then dark 3D: the 2D flag goes off first (line 11 light grey, the old
  // line saved), then the saved line comes back.
  TPaletteMap m2;
  m2.LoadPalette(WriteFile("b.pal", SampleBlock()));
  m2.SetDark3DBackground(true);  // 3D flag on, line 11 := "" (nothing saved yet)
  m2.SetDark2DBackground(true);  // 3D off: line 11 light, "" saved; 2D on: "" back
  EXPECT_FALSE(m2.Dark3D());
  EXPECT_TRUE(m2.Dark2D());
  EXPECT_EQ(m2.Items()[11], "");
  m2.SetDark2DBackground(false);
  EXPECT_EQ(m2.Items()[11], "11 192 192 192");
  m2.FixUpPalette();
  EXPECT_EQ(m2.MakeColor(11), RgbColor(192, 192, 192));

  // The flags survive LoadPalette: after a reload only a change of the flag touches line 11.
  m2.LoadPalette(WriteFile("c.pal", SampleBlock()));
  EXPECT_FALSE(m2.Dark2D());
  m2.SetDark2DBackground(false);
  EXPECT_EQ(m2.Items()[11], line11);
  m2.SetDark2DBackground(true);
  EXPECT_EQ(m2.Items()[11], "") << "the line saved before the reload comes back";
}

TEST(PaletteMap, FixUpTakesNumbersAndSkipsLinesOutsideThePalette) {
  TPaletteMap map;
  map.SetPalette(gdi::PaletteBlock{});
  auto& lines = map.Items();
  lines[5] = "5 300 -1 7.9";   // low 8 bits of the integer parts
  lines[6] = "256 1 2 3";      // no such entry: left out
  lines[7] = "-1 1 2 3";
  lines[8] = "abc";            // no number: entry 0 black
  map.FixUpPalette();
  EXPECT_EQ(map.MakeColor(5), RgbColor(44, 255, 7));
  EXPECT_EQ(map.MakeColor(6), 0u);
  EXPECT_EQ(map.MakeColor(255), 0u);
  const gdi::PaletteBlock* b = map.GetLogPalette();
  EXPECT_EQ((*b)[0], 0x00);
  EXPECT_EQ((*b)[1], 0x03);
  EXPECT_EQ((*b)[3], 0x01);
}

}  // namespace
}  // namespace complib::display
