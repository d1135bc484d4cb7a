// The display palette: the built-in tables, the layout for both palette bases, the threshold
// band, the backgrounds, the fixed colours of each scheme and the user palette file.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <chrono>

#include "app/views/palette.h"
#include "platform/testing/testenv.h"

namespace dra::views {
namespace {

using gdi::PaletteEntry;
constexpr uint8_t NC = gdi::kPcNoCollapse;

struct Built {
  PaletteResult result;
  gdi::RgbQuad table[256] = {};
  Rgb Level(int pb, int k) const {
    const PaletteEntry& e = result.logpal[pb + k];
    return {e.peRed, e.peGreen, e.peBlue};
  }
};

PaletteRequest Request(int scheme, int pb = 0) {
  PaletteRequest r;
  r.paletteBase = pb;
  r.display.BeamColors = scheme;
  r.display.BeamView2D = true;
  r.display.LowerThreshold = 0;
  r.display.UpperThreshold = 255;
  return r;
}

Built Build(const PaletteRequest& r, TPaletteTables& t) {
  Built b;
  b.result = ChoosePalette(r, t, b.table);
  return b;
}

TEST(PaletteTables, BuiltInTablesAsStored) {
  const LevelTable& bands = ColorBandsTable();
  EXPECT_EQ(bands[0], (Rgb{128, 0, 128}));
  EXPECT_EQ(bands[2], (Rgb{85, 0, 85}));
  EXPECT_EQ(bands[11], (Rgb{85, 0, 85}));
  EXPECT_EQ(bands[12], (Rgb{85, 0, 170}));
  EXPECT_EQ(bands[59], (Rgb{85, 170, 85}));
  EXPECT_EQ(bands[100], (Rgb{255, 170, 0}));
  EXPECT_EQ(bands[125], (Rgb{255, 0, 0}));
  EXPECT_EQ(bands[127], (Rgb{255, 255, 255}));

  const LevelTable& grey = ShadesOfGreyTable();
  EXPECT_EQ(grey[0], (Rgb{0, 0, 0}));
  EXPECT_EQ(grey[1], (Rgb{8, 8, 8}));
  EXPECT_EQ(grey[64], (Rgb{156, 156, 156}));
  EXPECT_EQ(grey[127], (Rgb{255, 255, 255}));
  for (int k = 1; k < kLevelCount; ++k) EXPECT_LT(grey[k - 1][0], grey[k][0]) << k;

  // The continuous table: the anchors, the examples, and every level against the cosine blend.
  const LevelTable& c128 = BeamColors128Table();
  EXPECT_EQ(c128[1], (Rgb{127, 0, 129}));
  EXPECT_EQ(c128[22], (Rgb{0, 1, 255}));
  EXPECT_EQ(c128[43], (Rgb{0, 255, 254}));
  EXPECT_EQ(c128[85], (Rgb{255, 254, 0}));
  EXPECT_EQ(c128[63], (Rgb{0, 200, 0}));
  EXPECT_EQ(c128[126], (Rgb{255, 0, 0}));
  EXPECT_EQ(c128[127], (Rgb{255, 255, 255}));
  const int anchors[7][4] = {{0, 128, 0, 128},  {21, 0, 0, 255},   {42, 0, 255, 255}, {63, 0, 200, 0},
                             {84, 255, 255, 0}, {105, 255, 128, 0}, {126, 255, 0, 0}};
  for (int i = 0; i < 6; ++i)
    for (int k = anchors[i][0]; k <= anchors[i + 1][0]; ++k)
      for (int j = 0; j < 3; ++j) {
        const double f = (1 - std::cos(M_PI * (k - anchors[i][0]) / 21.0)) / 2;
        EXPECT_EQ(c128[k][j], static_cast<int>(anchors[i][j + 1] + (anchors[i + 1][j + 1] - anchors[i][j + 1]) * f + 0.5))
            << "level " << k;
      }

  const LevelTable& c45 = BeamColors45Table();
  EXPECT_EQ(c45[0], (Rgb{40, 0, 60}));
  EXPECT_EQ(c45[26], (Rgb{0, 0, 255}));
  EXPECT_EQ(c45[72], (Rgb{90, 220, 0}));
  for (int k = 73; k < 127; ++k) EXPECT_EQ(c45[k], c128[k]) << k;
  EXPECT_EQ(c45[127], (Rgb{255, 0, 1}));
}

TEST(ChoosePalette, LayoutForBothPaletteBases) {
  TPaletteTables t;
  {
    const Built b = Build(Request(kColorBands, 10), t);
    ASSERT_TRUE(b.result.complete);
    const gdi::Palette& sys = gdi::Palette::System();
    for (int i = 0; i < 256; ++i) {
      const PaletteEntry& e = b.result.logpal[i];
      EXPECT_EQ(e.peFlags, (i >= 10 && i <= 245) ? NC : 0) << i;
      if (i < 10 || i > 146) {
        EXPECT_EQ((Rgb{e.peRed, e.peGreen, e.peBlue}), (Rgb{sys[i].peRed, sys[i].peGreen, sys[i].peBlue})) << i;
      }
    }
    EXPECT_EQ(b.Level(10, 20), ColorBandsTable()[20]);                       // level 20 at entry 30
    EXPECT_EQ(b.result.logpal[138], (PaletteEntry{192, 192, 192, NC}));      // above range
    EXPECT_EQ(b.result.logpal[139], (PaletteEntry{64, 64, 64, NC}));         // below base
    EXPECT_EQ(b.result.logpal[140], (PaletteEntry{252, 253, 254, NC}));      // saturation
    EXPECT_EQ(b.result.logpal[141], (PaletteEntry{230, 0, 0, NC}));
    EXPECT_EQ(b.result.logpal[146], (PaletteEntry{0, 0, 250, NC}));
    // The colour table is the palette in blue, green, red order with the flags.
    EXPECT_EQ(b.table[140], (gdi::RgbQuad{254, 253, 252, NC}));
    EXPECT_EQ(b.table[5], (gdi::RgbQuad{sys[5].peBlue, sys[5].peGreen, sys[5].peRed, 0}));
  }
  {
    const Built b = Build(Request(kColorBands, 0), t);
    const gdi::Palette& sys = gdi::Palette::System();
    EXPECT_EQ(b.Level(0, 127), (Rgb{255, 255, 255}));
    EXPECT_EQ(b.result.logpal[128], (PaletteEntry{192, 192, 192, NC}));
    EXPECT_EQ(b.result.logpal[136], (PaletteEntry{0, 0, 250, NC}));
    for (int i = 137; i < 256; ++i) {
      EXPECT_EQ(b.result.logpal[i].peFlags, i <= 235 ? NC : 0) << i;
      EXPECT_EQ(b.result.logpal[i].peRed, sys[i].peRed) << i;
      EXPECT_EQ(b.result.logpal[i].peBlue, sys[i].peBlue) << i;
    }
  }
}

TEST(ChoosePalette, ThresholdBandGreysTheLevelsOutside) {
  struct Case {
    double lower, upper;
    int base, low, upp;
  } cases[] = {
      {64, 192, 0, 32, 96},    // 64 * 128 / 256 = 32; 192 * 128 / 256 = 96
      {64, -192, 0, 32, 96},   // the magnitude of the upper threshold
      {0, 255, 100, -49, 78},  // (0 - 100) / 2 + 0.5 = -49.5, truncated toward zero
  };
  for (const Case& c : cases) {
    const ThresholdBand band = ThresholdLevels(c.lower, c.upper, c.base, 256);
    EXPECT_EQ(band.low, c.low) << c.lower << " " << c.base;
    EXPECT_EQ(band.upp, c.upp) << c.upper << " " << c.base;
  }

  TPaletteTables t;
  PaletteRequest r = Request(kColorBands);
  r.display.LowerThreshold = 64;
  r.display.UpperThreshold = 192;
  const Built bands = Build(r, t);
  for (int k = 0; k < kLevelCount; ++k) {
    const bool outside = k < 32 || k > 96;
    const Rgb want = outside ? ShadesOfGreyTable()[k] : (k < 4 ? Rgb{128, 0, 128} : ColorBandsTable()[k]);
    EXPECT_EQ(bands.Level(0, k), want) << k;
  }
  // Grey scale is the inverse: grey inside the band, colours outside; its own range colours.
  r.display.BeamColors = kGrayScale;
  const Built grey = Build(r, t);
  for (int k = 0; k < kLevelCount; ++k) {
    const bool outside = k < 32 || k > 96;
    EXPECT_EQ(grey.Level(0, k), outside ? BeamColors128Table()[k] : ShadesOfGreyTable()[k]) << k;
  }
  EXPECT_EQ(grey.result.logpal[128], (PaletteEntry{192, 192, 255, NC}));
  EXPECT_EQ(grey.result.logpal[129], (PaletteEntry{64, 64, 255, NC}));
  EXPECT_EQ(grey.result.logpal[130], (PaletteEntry{255, 64, 0, NC}));
}

TEST(ChoosePalette, BackgroundOfLevelZero) {
  TPaletteTables t;
  PaletteRequest r = Request(kColorBands);
  r.display.LightBackground = true;
  Built b = Build(r, t);
  for (int k = 0; k < 4; ++k) EXPECT_EQ(b.Level(0, k), (Rgb{192, 192, 192})) << k;
  EXPECT_EQ(b.Level(0, 4), (Rgb{85, 0, 85}));
  r.display.BeamView2D = false;  // the 3D view has a dark background
  b = Build(r, t);
  for (int k = 0; k < 4; ++k) EXPECT_EQ(b.Level(0, k), (Rgb{128, 0, 128})) << k;
  r.display.BeamView2D = true;
  r.display.Scale = 1;  // so has a scaled display
  b = Build(r, t);
  EXPECT_EQ(b.Level(0, 0), (Rgb{128, 0, 128}));

  // Continuous colours: the table follows the pixel depth.
  r = Request(kColorContinuous);
  r.pixelBits = 12;
  r.maxPixel = 4096;
  r.display.UpperThreshold = 4095;
  EXPECT_EQ(Build(r, t).Level(0, 0), (Rgb{40, 0, 60}));
  EXPECT_EQ(Build(r, t).Level(0, 127), (Rgb{255, 0, 1}));
  r.pixelBits = 8;
  r.maxPixel = 256;
  EXPECT_EQ(Build(r, t).Level(0, 0), (Rgb{128, 0, 128}));
  r.display.LightBackground = true;
  EXPECT_EQ(Build(r, t).Level(0, 0), (Rgb{192, 192, 192}));

  // A scheme the dialog leaves unselected (-1) shows grey-scale levels with the ordinary range
  // colours and changes no background.
  r = Request(-1);
  b = Build(r, t);
  EXPECT_EQ(b.Level(0, 50), ShadesOfGreyTable()[50]);
  EXPECT_EQ(b.result.logpal[128], (PaletteEntry{192, 192, 192, NC}));
  // The 3D colours.
  EXPECT_EQ(Build(Request(kGreen), t).Level(0, 10), (Rgb{0, 230, 115}));
  EXPECT_EQ(Build(Request(kYellow), t).Level(0, 10), (Rgb{230, 230, 0}));
}

class UserPalette : public ::testing::Test {
 protected:
  void SetUp() override {
    exe = (std::filesystem::temp_directory_path() / "prog").string() + "/";
    std::filesystem::create_directories(exe + "Palette");
  }
  // A palette file whose entry i is (i, 255 - i, i / 2) with flags 4, and any overrides.
  void Write(const std::string& name, std::size_t bytes = kPaletteFileBytes,
             std::vector<std::pair<int, PaletteEntry>> overrides = {}) {
    std::vector<uint8_t> block(bytes, 0);
    for (int i = 0; i < 257 && 4 + 4 * i + 3 < static_cast<int>(bytes); ++i) {
      PaletteEntry e{static_cast<uint8_t>(i), static_cast<uint8_t>(255 - i), static_cast<uint8_t>(i / 2), 4};
      for (auto& [at, v] : overrides)
        if (at == i) e = v;
      block[4 + 4 * i] = e.peRed;
      block[5 + 4 * i] = e.peGreen;
      block[6 + 4 * i] = e.peBlue;
      block[7 + 4 * i] = e.peFlags;
    }
    std::ofstream(exe + "Palette/" + name, std::ios::binary).write(reinterpret_cast<const char*>(block.data()), bytes);
  }
  PaletteRequest Req(const char* file) {
    PaletteRequest r = Request(kUserPalette);
    r.exePath = exe;
    std::snprintf(r.display.PaletteFileName, sizeof r.display.PaletteFileName, "%s", file);
    return r;
  }
  std::string exe;
  TPaletteTables t;
};

TEST_F(UserPalette, LevelsAndRangeColoursComeFromTheFile) {
  Write("mine.pal");
  // Drive and folder of the stored name are ignored: the file is read from the program's folder.
  const Built b = Build(Req("C:\\Somewhere\\else\\mine.pal"), t);
  ASSERT_TRUE(b.result.complete) << b.result.error.value_or("");
  for (int k = 1; k < kLevelCount; ++k) EXPECT_EQ(b.Level(0, k), (Rgb{uint8_t(11 + k), uint8_t(244 - k), uint8_t((11 + k) / 2)})) << k;
  EXPECT_EQ(b.Level(0, 0), (Rgb{11, 244, 5}));  // the file's own background
  EXPECT_EQ(b.result.logpal[128], (PaletteEntry{140, 115, 70, 0}));
  EXPECT_EQ(b.result.logpal[129], (PaletteEntry{10, 245, 5, 0}));
  EXPECT_EQ(b.result.logpal[130], (PaletteEntry{139, 116, 69, 0}));
  EXPECT_EQ(b.result.logpal[131], (PaletteEntry{230, 0, 0, NC}));

  // Light background: entry 11 becomes grey; back on the dark one the file's colour returns.
  PaletteRequest light = Req("mine.pal");
  light.display.LightBackground = true;
  EXPECT_EQ(Build(light, t).Level(0, 0), (Rgb{192, 192, 192}));
  light.display.LightBackground = false;
  EXPECT_EQ(Build(light, t).Level(0, 0), (Rgb{11, 244, 5}));
}

TEST_F(UserPalette, FifoIsRefusedWithoutBlocking) {
  const std::string fifo = exe + "Palette/pipe.pal";
  std::filesystem::remove(fifo);
  std::filesystem::remove(exe + "Palette/~Default.pal");  // no fallback either
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(dra::testing::RunInChild([&] {
              std::array<uint8_t, kPaletteFileBytes> block{};
              return ReadUserPalette(exe, "pipe.pal", block).has_value();
            }),
            1);
  std::filesystem::remove(fifo);
}

TEST_F(UserPalette, MissingFileFallsBackToTheDefaultThenReports) {
  Write("~Default.pal");
  EXPECT_TRUE(Build(Req("absent.pal"), t).result.complete);
  std::filesystem::remove(exe + "Palette/~Default.pal");

  Built b = Build(Req("absent.pal"), t);
  ASSERT_TRUE(b.result.error);
  EXPECT_EQ(*b.result.error, "Error loading palette file '" + exe + "Palette/~Default.pal'.");
  // Drawn in the built-in continuous colours instead (levels, range and drawing colours), the
  // colour table written: a stale table or the system's colours would make the picture, and a
  // printed page, unreadable.
  ASSERT_TRUE(b.result.complete);
  TPaletteTables fresh;
  PaletteRequest continuous = Req("absent.pal");
  continuous.display.BeamColors = kColorContinuous;
  const Built want = Build(continuous, fresh);
  for (int i = 0; i < 256; ++i) {
    EXPECT_EQ(b.result.logpal[i], want.result.logpal[i]) << i;
    EXPECT_EQ(b.table[i], want.table[i]) << i;
  }
  // On a printed page's light background level 0 is light grey, as for the built-in schemes.
  PaletteRequest light = Req("absent.pal");
  light.display.LightBackground = true;
  const Built page = Build(light, t);
  EXPECT_FALSE(page.result.error) << "said once: neither file changed";
  EXPECT_EQ(page.Level(0, 0), (Rgb{192, 192, 192}));
  EXPECT_EQ(page.Level(0, 64), want.Level(0, 64));

  Write("short.pal", 1031);
  b = Build(Req("short.pal"), t);
  ASSERT_TRUE(b.result.error);
  EXPECT_EQ(*b.result.error, "Error loading palette file '" + exe + "Palette/short.pal'.");
}

TEST_F(UserPalette, FileColoursAreKeptApartFromTheSystemColours) {
  // Saturation equal to the system's pure red: its blue byte moves from 0 to 1.
  Write("red.pal", kPaletteFileBytes, {{139, {255, 0, 0, 4}}, {140, {255, 255, 255, 9}}});
  Built b = Build(Req("red.pal"), t);
  EXPECT_EQ(b.result.logpal[130], (PaletteEntry{255, 0, 1, 0}));
  EXPECT_EQ(b.result.logpal[128], (PaletteEntry{255, 255, 254, 0}));  // white moves down by one

  // A system palette holding both (5, 5, 0) and (5, 5, 1): stepping alone would go back and
  // forth between them for ever; the search ends on the lowest free blue value.
  gdi::Palette sys = gdi::Palette::System();
  sys[250] = {5, 5, 0, 0};
  sys[251] = {5, 5, 1, 0};
  Write("cycle.pal", kPaletteFileBytes, {{139, {5, 5, 1, 4}}});
  PaletteRequest r = Req("cycle.pal");
  r.system = &sys;
  b = Build(r, t);
  EXPECT_EQ(b.result.logpal[130], (PaletteEntry{5, 5, 2, 0}));
}

// The user palette in force is its file as it is: read when another is named, when the scheme
// comes back to it and when the file changed since it was read, and then only; a file that
// cannot be read is said when it is read anew, drawn in the continuous colours after.
TEST_F(UserPalette, APaletteInForceIsItsFileAsItIs) {
  Write("a.pal", kPaletteFileBytes, {{20, {1, 2, 3, 4}}});
  Built b = Build(Req("a.pal"), t);
  EXPECT_EQ(b.Level(0, 9), (Rgb{1, 2, 3}));
  EXPECT_FALSE(b.result.fileChanged) << "read because it came in force";
  Write("a.pal", kPaletteFileBytes, {{20, {7, 8, 9, 4}}});
  b = Build(Req("a.pal"), t);
  EXPECT_EQ(b.Level(0, 9), (Rgb{7, 8, 9})) << "rewritten: read again";
  EXPECT_TRUE(b.result.fileChanged);
  EXPECT_FALSE(b.result.error);
  EXPECT_FALSE(Build(Request(kGrayScale), t).result.error);
  EXPECT_EQ(Build(Req("a.pal"), t).Level(0, 9), (Rgb{7, 8, 9})) << "the scheme back";

  Write("short.pal", 100);
  const Built first = Build(Req("short.pal"), t);
  ASSERT_TRUE(first.result.error);
  const Built again = Build(Req("short.pal"), t);
  EXPECT_FALSE(again.result.error) << "said once";
  for (int i = 0; i < 256; ++i) EXPECT_EQ(again.result.logpal[i], first.result.logpal[i]) << i;
  EXPECT_EQ(Build(Req("a.pal"), t).Level(0, 9), (Rgb{7, 8, 9})) << "another file named";
  EXPECT_TRUE(Build(Req("short.pal"), t).result.error) << "and back";
}

// A palette file rewritten under its name, by the safe writer (a new file renamed over it) or in
// place to the same size at once (within the file system clock's tick), is read again at the
// next build of the colours, whatever that build is for.
TEST_F(UserPalette, ARewrittenFileIsReadAgain) {
  const std::string path = exe + "Palette/r.pal";
  auto block = [](uint8_t level9) {
    gdi::PaletteBlock b{};
    for (int i = 0; i < 257; ++i) b[4 + 4 * i] = b[5 + 4 * i] = b[6 + 4 * i] = static_cast<uint8_t>(i);
    b[4 + 4 * 20] = level9;
    return b;
  };
  const std::pair<const char*, std::function<void(const gdi::PaletteBlock&)>> rewrites[] = {
      {"replaced", [&](const gdi::PaletteBlock& b) { ASSERT_EQ(gdi::WritePaletteFile(path, b), 0); }},
      {"in place",
       [&](const gdi::PaletteBlock& b) {
         std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
         ASSERT_TRUE(f.is_open());
         f.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
       }},
  };
  // What the builds are for: the threshold, the scale, the same file chosen, another frame depth.
  const std::pair<const char*, std::function<void(PaletteRequest&)>> builds[] = {
      {"threshold", [](PaletteRequest& r) { r.display.LowerThreshold = 1; }},
      {"scale", [](PaletteRequest& r) { r.display.Scale = 1; }},
      {"same file", [](PaletteRequest&) {}},
      {"depth",
       [](PaletteRequest& r) {
         r.pixelBits = 12;
         r.maxPixel = 4096;
         r.display.UpperThreshold = 4095;
       }},
  };
  uint8_t colour = 30;
  for (const auto& [how, rewrite] : rewrites)
    for (const auto& [what, edit] : builds) {
      SCOPED_TRACE(std::string(how) + ", " + what);
      rewrite(block(colour));
      PaletteRequest r = Req("r.pal");
      EXPECT_EQ(Build(r, t).Level(0, 9)[0], colour);
      rewrite(block(++colour));
      edit(r);
      const Built b = Build(r, t);
      EXPECT_EQ(b.Level(0, 9)[0], colour);
      EXPECT_FALSE(b.result.error);
      ++colour;
    }
}

// A file is read again while a same-size rewrite in place may still keep its stamp: within the
// tick of its file system's clock, which truncates the times it stores (FAT: 2 s, ext3: 1 s).
TEST(PaletteFileStamp, UnsettledWithinTheCoarsestClockTick) {
  constexpr int64_t kSecond = 1'000'000'000;
  const int64_t now = 1'700'000'001 * kSecond + 900'000'000;  // 1.9 s into a 2 s tick
  // The stamp a write at `writtenAgo` before now leaves on a clock of tick `tick`.
  auto stamp = [&](int64_t writtenAgo, int64_t tick) {
    FileStamp s;
    s.exists = true;
    const int64_t written = now - writtenAgo;
    s.mtimeNs = s.ctimeNs = written - written % tick;
    return s;
  };
  const struct {
    const char* what;
    int64_t ago, tick;
    bool unsettled;
  } cases[] = {
      {"just written, nanosecond clock", 1'000'000, 1, true},
      {"just written, 10 ms tick", 5'000'000, 10'000'000, true},
      {"just written, 1 s tick (0.9 s older stamp)", 10'000'000, kSecond, true},
      {"just written, 2 s tick (1.9 s older stamp)", 10'000'000, 2 * kSecond, true},
      {"written 1.5 s ago, 2 s tick still running", 1'500'000'000, 2 * kSecond, true},
      {"written 2.5 s ago, 2 s tick ended (3.9 s older stamp)", 2'500'000'000, 2 * kSecond, false},
      {"written 10 s ago", 10 * kSecond, 1, false},
      {"written an hour ago, 2 s tick", 3600 * kSecond, 2 * kSecond, false},
  };
  for (const auto& c : cases) EXPECT_EQ(StampUnsettled(stamp(c.ago, c.tick), now), c.unsettled) << c.what;
  EXPECT_FALSE(StampUnsettled(FileStamp{}, now)) << "no file";
}

// An unchanged file is not read again (nor its error said again), the default read in place of
// a missing one included; a change of either file is read once.
TEST_F(UserPalette, AnUnchangedFileIsNotReadAgain) {
  // Files written an hour ago: settled, their stamps stand.
  auto settle = [&](const std::string& name) {
    std::filesystem::last_write_time(exe + "Palette/" + name, std::filesystem::file_time_type::clock::now() - std::chrono::hours(1));
  };
  Write("u.pal");
  settle("u.pal");
  Build(Req("u.pal"), t);
  const long reads = t.userFileReads;
  for (int i = 0; i < 3; ++i) {
    PaletteRequest r = Req("u.pal");
    r.display.LowerThreshold = i;
    Build(r, t);
  }
  EXPECT_EQ(t.userFileReads, reads);

  Write("~Default.pal", kPaletteFileBytes, {{20, {4, 5, 6, 4}}});
  settle("~Default.pal");
  EXPECT_EQ(Build(Req("gone.pal"), t).Level(0, 9), (Rgb{4, 5, 6}));
  Build(Req("gone.pal"), t);
  EXPECT_EQ(t.userFileReads, reads + 1) << "the default in place of a missing file";
  Write("gone.pal", kPaletteFileBytes, {{20, {1, 1, 1, 4}}});
  EXPECT_EQ(Build(Req("gone.pal"), t).Level(0, 9), (Rgb{1, 1, 1})) << "the named file came";
  std::filesystem::remove(exe + "Palette/gone.pal");
  settle("~Default.pal");
  EXPECT_EQ(Build(Req("gone.pal"), t).Level(0, 9), (Rgb{4, 5, 6})) << "and went";
  Write("~Default.pal", kPaletteFileBytes, {{20, {9, 9, 9, 4}}});
  EXPECT_EQ(Build(Req("gone.pal"), t).Level(0, 9), (Rgb{9, 9, 9})) << "the default rewritten";

  // A file that cannot be read: said when it changed, once.
  Write("bad.pal", 10);
  settle("bad.pal");
  EXPECT_TRUE(Build(Req("bad.pal"), t).result.error);
  const long badReads = t.userFileReads;
  EXPECT_FALSE(Build(Req("bad.pal"), t).result.error);
  EXPECT_EQ(t.userFileReads, badReads) << "unchanged: not read again";
  Write("bad.pal", 20);  // still too short
  EXPECT_TRUE(Build(Req("bad.pal"), t).result.error) << "changed: said";
  EXPECT_FALSE(Build(Req("bad.pal"), t).result.error) << "once";
  EXPECT_FALSE(Build(Req("bad.pal"), t).result.error) << "once";
  Write("bad.pal", kPaletteFileBytes, {{20, {2, 4, 6, 4}}});
  const Built mended = Build(Req("bad.pal"), t);
  EXPECT_FALSE(mended.result.error);
  EXPECT_EQ(mended.Level(0, 9), (Rgb{2, 4, 6})) << "mended: its colours";
}

// What reads the colours in force without building them asks whether the next build would read
// the file: yes for another file named and for each way of rewriting the file, no (one stat, no
// read) for a settled file as it was, and no look at all for another scheme.
TEST_F(UserPalette, OutdatedSaysWhatTheNextBuildWouldRead) {
  const std::string path = exe + "Palette/o.pal";
  auto settle = [&] {
    std::filesystem::last_write_time(path, std::filesystem::file_time_type::clock::now() - std::chrono::hours(1));
  };
  const std::pair<const char*, std::function<void()>> rewrites[] = {
      {"in place, same size",
       [&] {
         std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
         f.seekp(4 + 4 * 20);
         f.put('\x55');
       }},
      {"another size", [&] { Write("o.pal", kPaletteFileBytes + 8); }},
      {"renamed over", [&] { ASSERT_EQ(gdi::WritePaletteFile(path, gdi::PaletteBlock{}), 0); }},
      {"removed", [&] { std::filesystem::remove(path); }},
  };
  for (const auto& [how, rewrite] : rewrites) {
    SCOPED_TRACE(how);
    Write("o.pal");
    settle();
    const PaletteRequest r = Req("o.pal");
    Build(r, t);
    const long reads = t.userFileReads, looks = t.userFileLooks;
    EXPECT_FALSE(UserPaletteOutdated(exe, r.display, t));
    EXPECT_EQ(t.userFileLooks, looks + 1) << "one look";
    EXPECT_EQ(t.userFileReads, reads) << "and no read";
    rewrite();
    EXPECT_TRUE(UserPaletteOutdated(exe, r.display, t));
    EXPECT_TRUE(UserPaletteOutdated(exe, r.display, t)) << "until the colours are built again";
    Build(r, t);
    EXPECT_EQ(t.userFileReads, reads + 1);
  }

  Write("o.pal");
  settle();
  Build(Req("o.pal"), t);
  EXPECT_TRUE(UserPaletteOutdated(exe, Req("other.pal").display, t)) << "another file named";
  EXPECT_TRUE(UserPaletteOutdated(exe + "x/", Req("o.pal").display, t)) << "another program folder";
  const long looks = t.userFileLooks;
  for (const int scheme : {kColorBands, kColorContinuous, kGrayScale, kGreen, kYellow})
    EXPECT_FALSE(UserPaletteOutdated(exe, Request(scheme).display, t)) << scheme;
  EXPECT_EQ(t.userFileLooks, looks);
  Build(Request(kGrayScale), t);
  EXPECT_TRUE(UserPaletteOutdated(exe, Req("o.pal").display, t)) << "the scheme coming back";

  // Just written: read once more at the next build, as a rewrite within the file system
  // clock's tick keeps the stamp.
  Write("o.pal");
  Build(Req("o.pal"), t);
  EXPECT_TRUE(UserPaletteOutdated(exe, Req("o.pal").display, t));
}

}  // namespace
}  // namespace dra::views
