// The colour bar's labels: texts, colours and places, through a recording text sink.
#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "platform/base/engnota.h"
#include "app/views/colorbar.h"

namespace dra::views {
namespace {

struct Label {
  int x, y;
  std::string text;
  int index;
  friend bool operator==(const Label&, const Label&) = default;
};
std::ostream& operator<<(std::ostream& o, const Label& l) {
  return o << "{" << l.x << "," << l.y << ",\"" << l.text << "\"," << l.index << "}";
}

// Six pixels per character, thirteen rows: the metrics of the bold 13-pixel face.
class Recorder : public TTextSink {
 public:
  std::vector<Label> labels;
  gdi::Size TextExtent(const std::string& t) override { return {6 * static_cast<int>(t.size()), 13}; }
  void Text(int x, int y, const std::string& t, int index, const gdi::PaletteEntry&) override {
    labels.push_back({x, y, t, index});
  }
};

std::vector<Label> Labels(const ColorBarInput& in) {
  Recorder r;
  DrawColorBarLabels(in, gdi::Palette::System(), r);
  return r.labels;
}

// Labels top-down at x, one line of 13 pixels each.
std::vector<Label> Expected(int x, std::vector<std::pair<long long, int>> values) {
  std::vector<Label> v;
  int y = 0;
  for (auto [value, index] : values) {
    v.push_back({x, y, std::to_string(value), index});
    y += 13;
  }
  return v;
}

TEST(ColorBar, EightBitFullRange) {
  ColorBarInput in;
  in.maxPixel = 256;
  in.clientWidth = 400;
  in.paletteBase = 10;
  std::vector<std::pair<long long, int>> want = {{255, 140}, {252, 140}};
  for (int k = 15; k >= 0; --k) want.push_back({16 * k, 10 + 8 * k});
  EXPECT_EQ(Labels(in), Expected(400 - 18, want));  // x where "256" ends at the right edge
}

TEST(ColorBar, TwelveBitScaledToTheTop) {
  ColorBarInput in;
  in.maxPixel = 4096;
  in.scale = 2;
  in.scaleBase = 3072;  // the scroll bar at its top
  in.clientWidth = 300;
  std::vector<std::pair<long long, int>> want = {{4095, 130}, {4032, 130}};
  for (int k = 14; k >= 0; --k) want.push_back({3072 + 64 * k, 8 * k});
  EXPECT_EQ(Labels(in), Expected(300 - 24, want));

  // At the bottom of the scroll range the top level shows the range's last value.
  in.scaleBase = 0;
  want = {{1023, 127}};
  for (int k = 15; k >= 0; --k) want.push_back({64 * k, 8 * k});
  EXPECT_EQ(Labels(in), Expected(300 - 24, want));
}

TEST(ColorBar, BaselineLowersTheSaturationLabels) {
  ColorBarInput in;
  in.maxPixel = 256;
  in.ac = 10;
  in.clientWidth = 100;
  // 256 - 10 - 1 = 245 and 256 - 4 - 10 = 242; levels below 242 only.
  std::vector<std::pair<long long, int>> want = {{245, 130}, {242, 130}};
  for (int k = 15; k >= 0; --k) want.push_back({16 * k, 8 * k});
  EXPECT_EQ(Labels(in), Expected(100 - 18, want));
  in.ac = -5;  // a negative baseline counts as none
  EXPECT_EQ(Labels(in).front().text, "255");
}

TEST(ColorBar, RangesWithoutALevelStepShowTheTopLabelsAndEnd) {
  ColorBarInput in;
  in.maxPixel = 256;
  in.scale = 5;  // 8 values displayed: no step of 1/16 of the range
  in.clientWidth = 100;
  EXPECT_EQ(Labels(in), (std::vector<Label>{{100 - 6, 0, "7", 127}}));
  in.maxPixel = 8;  // a 3-bit frame
  in.scale = 0;
  EXPECT_EQ(Labels(in), (std::vector<Label>{{100 - 6, 0, "7", 130}, {100 - 6, 13, "8", 130}}));
}

TEST(ColorBar, EnergyDensityLabels) {
  ColorBarInput in;
  in.maxPixel = 256;
  in.energyOfBeam = 2.0;
  in.densityConv = 0.5;
  char buffer[64];
  EXPECT_EQ(ColorBarLabel(in, 255), EngNotation(127.5, buffer));
  EXPECT_EQ(Labels(in)[2].text, EngNotation(120.0, buffer));
  in.energyOfBeam = 0;
  EXPECT_EQ(ColorBarLabel(in, 255), "255");
}

TEST(ColorBar, DrawnInThePaletteColours) {
  gdi::Palette pal;
  pal[130] = {250, 10, 20, 0};
  pal[120] = {10, 250, 20, 0};
  gdi::Bitmap8 b(120, 260);
  gdi::RgbQuad table[256];
  pal.ToColourTable(table);
  b.SetColours(table);
  b.Fill(0);
  gdi::DC dc(b);
  {
    TDCTextSink sink(dc);
    ColorBarInput in;
    in.maxPixel = 256;
    in.clientWidth = 120;
    DrawColorBarLabels(in, pal, sink);
  }
  // The top label is in the saturation colour, the third in level 120's; the context's state
  // is put back.
  auto used = [&](int y0, int y1) {
    std::set<int> s;
    for (int y = y0; y < y1; ++y)
      for (int x = 0; x < 120; ++x) s.insert(b.Pixel(x, y));
    return s;
  };
  EXPECT_EQ(used(0, 15), (std::set<int>{0, 130}));
  EXPECT_EQ(used(30, 45), (std::set<int>{0, 120}));
  EXPECT_EQ(dc.GetTextAlign(), gdi::TA_LEFT | gdi::TA_TOP);
}

// On the light background of a printed page the labels are dark enough to read on it: the
// near-white top labels ("255", "252") come out dark grey, not near-white, and carry no outline.
TEST(ColorBar, OnPaperTheTopLabelsAreDarkAndUnoutlined) {
  gdi::Palette pal;
  for (int i = 0; i < 256; ++i) pal[i] = {static_cast<uint8_t>(i), static_cast<uint8_t>(i), static_cast<uint8_t>(i), 0};
  pal[130] = {252, 253, 254, 0};  // the saturation colour
  gdi::RgbQuad table[256];
  pal.ToColourTable(table);
  constexpr int kPage = 192;      // the printed page's level 0
  for (bool paper : {false, true}) {
    SCOPED_TRACE(paper ? "paper" : "screen");
    gdi::Bitmap8 b(120, 40);
    b.SetColours(table);
    b.Fill(kPage);
    gdi::DC dc(b);
    {
      TDCTextSink sink(dc, paper);
      ColorBarInput in;
      in.maxPixel = 256;
      in.clientWidth = 120;
      DrawColorBarLabels(in, pal, sink);
    }
    std::set<int> used;
    for (int y = 0; y < 26; ++y)
      for (int x = 0; x < 120; ++x) used.insert(b.Pixel(x, y));
    used.erase(kPage);
    ASSERT_FALSE(used.empty());
    if (!paper) {
      EXPECT_TRUE(used.count(130)) << "near-white, outlined in black, on the screen";
      EXPECT_TRUE(used.count(0));
      continue;
    }
    for (int index : used) {
      const auto& e = table[index];
      const double luma = 0.299 * e.rgbRed + 0.587 * e.rgbGreen + 0.114 * e.rgbBlue;
      EXPECT_LE(luma, 100) << index << ": reads on the page of " << kPage;
      EXPECT_GE(luma, 60) << index << ": no black outline";
    }
  }
  // Colours already dark enough keep their value; brighter ones keep their hue, darkened.
  EXPECT_EQ(ReadableOnPaperColour({128, 0, 128, 0}), gdi::Color::Rgb(128, 0, 128));
  const gdi::Color yellow = ReadableOnPaperColour({255, 255, 0, 0});
  EXPECT_EQ(yellow.r(), yellow.g());
  EXPECT_EQ(yellow.b(), 0);
  EXPECT_LE(0.299 * yellow.r() + 0.587 * yellow.g(), 91);
}

TEST(ColorBar, DarkLevelColoursAreLightenedToReadOnTheDarkPicture) {
  auto luma = [](const gdi::Color& c) { return 0.299 * c.r() + 0.587 * c.g() + 0.114 * c.b(); };
  struct Case {
    gdi::PaletteEntry in;
    bool kept;
  };
  const Case cases[] = {
      {{250, 10, 20, 0}, true},    // bright red
      {{10, 250, 20, 0}, true},    // green
      {{255, 255, 255, 0}, true},  // white
      {{0, 0, 255, 0}, false},     // deep blue
      {{96, 0, 128, 0}, false},    // the dark purple at the bottom of the scale
      {{40, 40, 40, 0}, false},    // dark grey (grey palettes)
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << int(c.in.peRed) << "," << int(c.in.peGreen) << "," << int(c.in.peBlue));
    const gdi::Color out = ReadableLabelColour(c.in);
    if (c.kept) {
      EXPECT_EQ(out, gdi::Color::Rgb(c.in.peRed, c.in.peGreen, c.in.peBlue));
      continue;
    }
    EXPECT_GE(luma(out), 109.5);
    EXPECT_LE(luma(out), 111.5);
    // Mixed with white: every channel moves up, the strongest stays the strongest.
    EXPECT_GE(out.r(), c.in.peRed);
    EXPECT_GE(out.g(), c.in.peGreen);
    EXPECT_GE(out.b(), c.in.peBlue);
    if (c.in.peBlue > c.in.peRed) {
      EXPECT_GT(out.b(), out.r());
    }
  }
}

}  // namespace
}  // namespace dra::views
