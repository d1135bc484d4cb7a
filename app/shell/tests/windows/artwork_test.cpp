// DRA-USB's own pictures: the splash and the icons, byte for byte against their goldens, and
// what makes them readable checked on their own (the splash is not a plain fill; each icon
// differs from the others).
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "app/shell/artwork.h"
#include "platform/gdi/bmpfile.h"
#include "platform/gdi/tests/golden_check.h"

namespace {

// The number of different colours a picture uses.
size_t Colours(const dra::gdi::Bitmap8& b) {
  std::set<uint8_t> seen;
  for (int y = 0; y < b.Height(); ++y)
    for (int x = 0; x < b.Width(); ++x) seen.insert(b.Pixel(x, y));
  return seen.size();
}

TEST(ShellArtwork, SplashIsAPictureOfTheBeam) {
  const dra::gdi::Bitmap8 splash = DrawSplash(800, 196);
  ASSERT_EQ(splash.Width(), 800);
  ASSERT_EQ(splash.Height(), 196);
  EXPECT_GT(Colours(splash), 100u) << "the spot and the profile in the beam's colours";
  dra::gdi::test::ExpectGolden(splash, DRA_SHELL_GOLDEN_DIR, "splash");
}

TEST(ShellArtwork, EveryWindowHasItsOwnIcon) {
  const struct {
    TIconKind kind;
    const char* name;
  } icons[] = {{TIconKind::Program, "icon_program"},   {TIconKind::Beam2D, "icon_beam2d"},
               {TIconKind::Beam3D, "icon_beam3d"},     {TIconKind::Results, "icon_results"},
               {TIconKind::Histogram, "icon_histogram"}, {TIconKind::PanZoom, "icon_panzoom"},
               {TIconKind::TiltRotate, "icon_tiltrotate"}};
  std::set<std::string> drawn;
  for (const auto& icon : icons) {
    SCOPED_TRACE(icon.name);
    const dra::gdi::Bitmap8 b = DrawIcon(icon.kind, 32);
    ASSERT_EQ(b.Width(), 32);
    ASSERT_EQ(b.Height(), 32);
    EXPECT_GE(Colours(b), 3u);
    drawn.insert(dra::gdi::EncodeBmp(b));
    dra::gdi::test::ExpectGolden(b, DRA_SHELL_GOLDEN_DIR, icon.name);
  }
  EXPECT_EQ(drawn.size(), std::size(icons)) << "no two alike";
  // Sizes outside 16..256 are brought in range.
  EXPECT_EQ(DrawIcon(TIconKind::Program, 4).Width(), 16);
  EXPECT_EQ(DrawIcon(TIconKind::Program, 1000).Width(), 256);
}

}  // namespace
