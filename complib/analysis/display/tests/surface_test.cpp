// The display surface with its panels and the width-versus-distance plot: show items, palette
// choice, panel rows and their scroll bar, the colour bar, the M-squared and monitor panels,
// the plot's axes and hit test, and golden pictures.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>

#include "complib/analysis/display/surface.h"
#include "complib/analysis/display/tests/fixture.h"
#include "platform/base/scripted_services_gtest.h"
#include "platform/base/text.h"
#include "platform/gdi/tests/golden_check.h"
#include "platform/testing/testenv.h"

namespace complib::display {
namespace {

namespace fs = std::filesystem;

// A program folder with the standard palette files in its Palette folder (less `missing`).
std::string ProgramFolder(const std::string& missing = "") {
  const std::string dir = dra::testing::MakeTempDir("prog") + "/";
  fs::create_directory(dir + "Palette");
  for (const auto& e : fs::directory_iterator(test::PaletteDir()))
    if (e.path().filename() != missing) fs::copy_file(e.path(), dir + "Palette/" + e.path().filename().string());
  return dir;
}

// Labels "L<id>" for the panel's string resources (the host program's entries).
const dra::StringTableEntries kLabels = [] {
  static std::vector<std::string> texts;
  for (int id = 20000; id <= 20066; ++id) texts.push_back("L" + std::to_string(id));
  for (int i = 0; i <= 66; ++i) dra::AddString(static_cast<uint32_t>(20000 + i), texts[static_cast<std::size_t>(i)]);
  return dra::StringTableEntries{{9999, ""}};
}();

struct SurfaceTest : ::testing::Test {
  SurfaceTest() : services(dra::GTestFailureHook()), surface(ProgramFolder()) {
    surface.Loaded();
    surface.Resize(320, 300);
  }
  // One frame (8-bit, a spot) with a text in every result the panels show: the text names it.
  void ShowFrame(int bits = 8) {
    frame = test::GaussFrame(64, 48, bits, 30, 20, 10, (1 << bits) - 20);
    auto& r = frame->GetHeader()->Results;
    capture::VCLHeader& h = *frame->GetHeader();
    analysis::ForEachResult(r, [](const char* name, analysis::doubleStruct& d) { d.Text = name; });
    h.Results.Quant.BeamWidth.X.World = 1.0;
    frames[1] = frame.get();
    surface.FPlot.SetFrameArray(frames);
    surface.SetCurrentFrame(1);
  }
  dra::ScriptedServices services;
  TSurfaceII surface;
  std::unique_ptr<TVCLFrame<int>> frame;
  TVCLFrame<int>* frames[3] = {nullptr, nullptr, nullptr};
};

TEST_F(SurfaceTest, FreshSurfaceAndTheShowItems) {
  EXPECT_EQ(surface.FView, surface.FBeam2D.get());
  EXPECT_EQ(surface.FPALFileName, surface.FPaletteFolder + "~Default.pal");
  EXPECT_TRUE(surface.FPaletteFolder.ends_with("/Palette/"));
  EXPECT_EQ(surface.FShowWhichBeamResults.to_ulong(), (1u << 1) | (1u << 2) | (1u << 3) | (1u << 5) | (1u << 6));
  // Item: what GetShow answers after SetShow(item, true).
  const bool kept[18] = {false, true, true, true, false, false, false, false, true, true, true,
                         false, false, false, false, false, false, false};
  for (int item = 1; item <= 17; ++item) {
    surface.SetShow(item, true);
    EXPECT_EQ(surface.GetShow(item), kept[item]) << item;
  }
  EXPECT_TRUE(surface.FShowM2Results && surface.FShowBeamResults && surface.FLargeFont && surface.FShowColorBar &&
              surface.FShowPassFail && surface.FShowM2 && surface.FShowCursorValue && surface.FShowBloom);
  EXPECT_TRUE(surface.FPlot.Showing);
}

TEST_F(SurfaceTest, PaletteChoiceByViewAndScheme) {
  struct Case {
    bool view3d, solid;
    TShowColor value;
    const char* file;
  };
  const Case cases[] = {
      {false, false, 1, "Color 2D.pal"},        {false, false, 2, "Grayscale 2D.pal"},
      {false, false, 3, "Yellow 3D Solid.pal"}, {false, false, 4, "Green 3D Solid.pal"},
      {false, false, 6, "Grayscale 2D.pal"},    {true, false, 1, "Color 3D.pal"},
      {true, false, 2, "Grayscale 3D Wire.pal"}, {true, true, 2, "Grayscale 3D Solid.pal"},
      {true, false, 4, "Green 3D Wire.pal"},    {true, true, 3, "Yellow 3D Solid.pal"},
  };
  for (const Case& c : cases) {
    surface.SetShow3D(c.view3d);
    surface.SetShow(10, c.solid);
    surface.SetSelectColor(c.value);
    EXPECT_EQ(surface.FPALFileName, surface.FPaletteFolder + c.file) << c.value << " " << c.view3d;
    EXPECT_EQ(surface.FView, c.view3d ? static_cast<TBeam*>(surface.FBeam3D.get()) : surface.FBeam2D.get());
  }
  // A missing file: the message with the path tried; the scheme is stored, the file kept.
  TSurfaceII lacking(ProgramFolder("Green 3D Solid.pal"));
  lacking.Loaded();
  lacking.SetSelectColor(1);
  services.ExpectMessageBox("Cannot find palette file '" + lacking.FPaletteFolder + "Green 3D Solid.pal'", dra::IDOK);
  lacking.SetSelectColor(4);
  EXPECT_EQ(lacking.FSelectColor, 4);
  EXPECT_EQ(lacking.FPALFileName, lacking.FPaletteFolder + "Color 2D.pal");
  // SetPALFile: a bare name in the palette folder, a path as it is.
  services.ExpectMessageBox("Cannot find palette file '/nonexistent/x.pal'", dra::IDOK);
  lacking.SetPALFile("/nonexistent/x.pal");
  lacking.SetPALFile("Grayscale 2D.pal");
  EXPECT_EQ(lacking.FPALFileName, lacking.FPaletteFolder + "Grayscale 2D.pal");
  EXPECT_EQ(lacking.FSelectColor, 0);
}

TEST_F(SurfaceTest, BeamResultRowsInTheirOrder) {
  ShowFrame();
  EXPECT_EQ(surface.FBeamResultLabels,
            (std::vector<std::string>{"L20000", "L20001", "L20002", "L20005", "L20006", "L20007", "L20008"}));
  EXPECT_EQ(surface.FBeamResultValues[3], "Quant.Centroid.X");
  ShowWhichBeamResultsSet s;
  s.set(14).set(15).set(9);
  frame->GetHeader()->Results.M2.Filter.World = -1;
  surface.SetCurrentFrame(1);
  surface.SetShowWhichBeamResults(s);
  const auto& l = surface.FBeamResultLabels;
  ASSERT_EQ(l.size(), 1u + 8 + 12);
  EXPECT_EQ(surface.FBeamResultValues[0], "M2.Filter*");
  EXPECT_EQ(l[1], "");
  EXPECT_EQ(l[2], "L20005") << "the Gaussian rows (15) come before the top-hat rows (14)";
  EXPECT_EQ(surface.FBeamResultValues[2], "Gauss.Centroid.X");
  EXPECT_EQ(l[9], "");
  EXPECT_EQ(l[10], "L20040");
  EXPECT_EQ(l[19], "L20002") << "top-hat Min under the valley label";
  EXPECT_EQ(surface.FBeamResultValues[20], "Tophat.Max");
}

TEST_F(SurfaceTest, ScrollBarOfTheResultsPanel) {
  ShowFrame();
  ShowWhichBeamResultsSet all;
  all.set();
  surface.SetShow(5, true);
  surface.SetShowWhichBeamResults(all);
  const int n = static_cast<int>(surface.FBeamResultLabels.size());
  ASSERT_EQ(n, 37);
  const ScrollBarState& sb = *surface.ScrollBar();
  EXPECT_TRUE(sb.visible);
  EXPECT_EQ(sb.max, n - 1);
  EXPECT_EQ(sb.pageSize, 300 / 15) << "10 points: rows 15 pixels high";
  surface.ScrollTo(30);
  EXPECT_EQ(sb.position, 30);
  // Rows that fit again with one to spare hide it and reset it.
  surface.Resize(320, (n + 1) * 15);
  EXPECT_FALSE(sb.visible);
  EXPECT_EQ(sb.position, 0);
}

TEST_F(SurfaceTest, ColourBarNumbers) {
  ShowFrame(8);
  surface.SetShow(12, true);
  std::vector<std::pair<int64_t, int>> expected = {{255, kSaturation}, {252, kSaturation}};
  for (int k = 15; k >= 0; --k) expected.push_back({16 * k, 11 + 8 * k});
  EXPECT_EQ(surface.FColorBarNumbers, expected);
  // A range below 16 counts has no level step: the top number only, and no endless loop.
  ShowFrame(4);
  surface.FView->SetDisplayScale(1);
  surface.PaintSurface();
  EXPECT_EQ(surface.FColorBarNumbers, (std::vector<std::pair<int64_t, int>>{{7, 138}}));
  // With the shipped palette the lowest level is black, as the background: its "0" is written
  // in the text colour; a bright level in its own colour.
  const dra::gdi::RgbQuad lowest = surface.FBitmap.Colours()[kFirstLevel];
  const TColor bg = surface.FBackgroundColor;
  ASSERT_LT(std::abs(lowest.rgbRed - int(bg & 0xFF)) + std::abs(lowest.rgbGreen - int((bg >> 8) & 0xFF)) +
                std::abs(lowest.rgbBlue - int((bg >> 16) & 0xFF)),
            96)
      << "the shipped palette's lowest level is the background's colour";
  EXPECT_EQ(surface.ColorBarTextColor(kFirstLevel), ToGdi(surface.FTextColor));
  EXPECT_EQ(surface.ColorBarTextColor(kFirstLevel + 64), dra::gdi::Color::Index(kFirstLevel + 64));
}

// The cursor read-out: the frame cursor's place in world units (2.5 um a column, 4 um a row)
// and the density of the pixel at its column and row, as the surface's hint, which the
// surface's window shows as its tooltip; the 3D view has none.
TEST_F(SurfaceTest, CursorReadOutIsTheHint) {
  analysis::TResults engine;
  engine.SetPixelUnits(1);
  engine.SetPixelHScale(2.5);
  engine.SetPixelVScale(4.0);
  surface.SetResults(&engine);
  ShowFrame(12);
  frame->GetRow(7)[12] = static_cast<int>(1234.5 * 128);  // column 12, row 7
  frame->GetRow(12)[7] = 99 * 128;                        // column 7, row 12: not this one
  surface.SetCurrentFrame(1);  // the view takes the frame as it is now
  surface.SetShow(15, true);
  surface.FView->FFrameCursor = {12, 7};
  surface.PaintSurface();
  EXPECT_EQ(surface.Hint(), "(30.00,28.00) = 1,234.50");
  surface.FView->FFrameCursor = {0, 47};
  surface.PaintSurface();
  EXPECT_EQ(surface.Hint(), "(0.00,188.00) = 0.00") << "the last row";
  surface.SetShow3D(true);
  surface.PaintSurface();
  EXPECT_EQ(surface.Hint(), "") << "no read-out over the 3D view";
  surface.SetShow3D(false);
  surface.SetResults(nullptr);
}

TEST_F(SurfaceTest, MSquaredAndMonitorPanels) {
  ShowFrame();
  surface.FPlot.M2Results.MSquared = {0, 2};
  surface.FPlot.M2Results.InputDivergence = {0.00123, 1.2345};
  surface.PaintSurface();
  ASSERT_EQ(surface.FM2Labels.size(), 7u);
  EXPECT_EQ(surface.FM2Labels[0], "K X");
  EXPECT_EQ(surface.FM2Values[0], "0.00");
  EXPECT_EQ(surface.FM2Values[1], "0.50");
  EXPECT_EQ(surface.FM2Values[3], "1.23mrad");
  EXPECT_EQ(surface.FM2Values[4], "1,234.50mrad");
  surface.SetShow(14, true);
  EXPECT_EQ(surface.FM2Labels[1], "M\xB2 Y");
  EXPECT_EQ(surface.FM2Values[1], "2.00");
  // Statistics in K form: reciprocals, minimum and maximum exchanged.
  surface.SetShow(14, false);
  surface.FShowM2Statistics = true;
  surface.FM2XStat = {0, 0, 2, 4, 1, 5};
  surface.PaintSurface();
  EXPECT_EQ(surface.FM2StatLabels[1], "K X Mean");
  EXPECT_EQ((std::vector<std::string>(surface.FM2StatValues.begin() + 1, surface.FM2StatValues.begin() + 5)),
            (std::vector<std::string>{"0.50", "0.25", "0.20", "1.00"}));
  // Monitor mode: no M-squared lists; the monitor lists filled even when not drawn.
  surface.FMonitorMode = true;
  surface.PaintSurface();
  EXPECT_TRUE(surface.FM2Labels.empty());
  EXPECT_EQ(surface.FMonitorLabels, (std::vector<std::string>{"Total", "Width X", "Width Y", "Diverg X", "Diverg Y",
                                                               "Eff Area"}));
  surface.FShowPassFail = true;
  EXPECT_EQ(surface.PassFailColor(1), 0x00FF00u);
  EXPECT_EQ(surface.PassFailColor(-1), 0x0000FFu);
  EXPECT_EQ(surface.PassFailColor(0), surface.FTextColor);
}

TEST_F(SurfaceTest, CalibratedEnergyIsGuarded) {
  surface.SetCalibratedEnergy(5);  // no frame: nothing
  EXPECT_EQ(surface.FCalibratedEnergy, 0);
  ShowFrame();
  capture::VCLHeader& h = *surface.GetDisplayFrame()->GetHeader();
  h.Results.Quant.ApertureTotal.World = 0;
  surface.SetCalibratedEnergy(5);  // a total of 0 would divide by zero
  EXPECT_EQ(surface.FEnergyFactor, 1.0);
  EXPECT_EQ(surface.FDensityFactor, 1.0);
  h.Results.Quant.ApertureTotal.World = 2;
  h.PixelHScale = 2, h.PixelVScale = 5;
  surface.SetCalibratedEnergy(5);
  EXPECT_DOUBLE_EQ(surface.FEnergyFactor, 2.5);
  EXPECT_DOUBLE_EQ(surface.FDensityFactor, 2.5 / 10 * 1e8);
  surface.SetCalibratedEnergy(0);
  EXPECT_EQ(surface.FEnergyFactor, 1.0);
  surface.SetCalibratedEnergyUnits(3);
  EXPECT_EQ(surface.FEnergyUnitText, " \xB5W");
}

// ---- the plot -------------------------------------------------------------------------------

struct Series {
  // Frames at the given Z with widths X and Y (millimetres, world values).
  explicit Series(std::vector<std::array<double, 3>> points) {
    frames.push_back(nullptr);
    for (const auto& p : points) {
      owned.push_back(test::GaussFrame(32, 24, 8, 16, 12, 6, 200));
      auto& r = owned.back()->GetHeader()->Results;
      r.M2.ZLocation.World = p[0];
      r.Quant.BeamWidth.X.World = p[1];
      r.Quant.BeamWidth.Y.World = p[2];
      frames.push_back(owned.back().get());
    }
    frames.push_back(nullptr);
  }
  std::vector<std::unique_ptr<TVCLFrame<int>>> owned;
  std::vector<TVCLFrame<int>*> frames;
};

// Frames before the series (the capture component's working frame -6, where a calibration
// captures) can be made current and shown; indices outside the array cannot.
TEST(Plot, SpecialFramesBeforeTheSeriesCanBeCurrent) {
  Series s({{{120, 0.5, 0.8}}, {{240, 2.795, 1.0}}});
  auto working = test::GaussFrame(32, 24, 8, 16, 12, 6, 200);
  std::vector<TVCLFrame<int>*> all(6, nullptr);  // entries -6..-1
  all[0] = working.get();
  all.insert(all.end(), s.frames.begin(), s.frames.end());
  TPlot plot;
  plot.SetFrameArray(all.data() + 6, -6);
  EXPECT_EQ(plot.FrameCount, 2) << "the special frames are not part of the series";
  plot.SetCurrentFrame(-6);
  EXPECT_EQ(plot.CurrentIndex, -6);
  EXPECT_EQ(plot.CurrentFrame, working.get());
  plot.SetCurrentFrame(-3);
  EXPECT_EQ(plot.CurrentFrame, nullptr) << "an empty entry";
  plot.SetCurrentFrame(-7);
  EXPECT_EQ(plot.CurrentFrame, nullptr) << "before the array";
  plot.SetCurrentFrame(2);
  EXPECT_EQ(plot.CurrentFrame, s.frames[2]);
  TPlot plain;  // an array without special frames refuses negative indices
  plain.SetFrameArray(s.frames.data());
  plain.SetCurrentFrame(-1);
  EXPECT_EQ(plain.CurrentFrame, nullptr);
}

TEST(Plot, AxesGridAndHitTest) {
  Series s({{{120, 0.5, 0.8}}, {{240, 2.795, 1.0}}, {{370, 1.5, 2.0}}});
  TPlot plot;
  dra::gdi::Bitmap8 bitmap(350, 255);
  plot.Bitmap = &bitmap;
  plot.SurfaceHeight = 255;
  plot.M2Results.FocusWaist = {0.6, 0.9};
  plot.SetFrameArray(s.frames.data());
  EXPECT_EQ(plot.FrameCount, 3);
  EXPECT_EQ(plot.ZMin, 50);
  EXPECT_EQ(plot.ZMax, 400);
  EXPECT_NEAR(plot.WidthMin, 0.3725, 1e-12);
  EXPECT_NEAR(plot.WidthMax, 2.9225, 1e-12);
  const TPlot::Grid g = plot.AxisGrid();
  EXPECT_EQ(g.zStep, 30);
  EXPECT_EQ(g.zFirst, 60);
  EXPECT_EQ(g.widthStep, 200);
  EXPECT_EQ(g.widthFirst, 400);
  // The mouse near frame 2's X marker: hot; a click selects it once.
  plot.Showing = true;
  const int col = static_cast<int>((240 - 50) * plot.ZPixels);
  const int row = static_cast<int>((2.795 - plot.WidthMin) * plot.WidthPixels);
  plot.MouseMove(0, col + 9, 255 - row - 1 + 3);
  EXPECT_EQ(plot.HotIndex, 2);
  EXPECT_EQ(plot.Cursor, crDrag);
  int selected = 0;
  plot.OnSelectContext = &selected;
  plot.OnSelect = [](void* c, TPlot*, int i) { *static_cast<int*>(c) = i; };
  plot.Click();
  EXPECT_EQ(selected, 2);
  selected = 0;
  plot.Click();
  EXPECT_EQ(selected, 0) << "no hot frame: nothing fires";
  plot.MouseMove(0, col + 10, 255 - row - 1);
  EXPECT_EQ(plot.HotIndex, 0);
  // Frames in falling Z order give no Z step: nothing loops.
  Series back({{{370, 1, 1}}, {{120, 1, 2}}});
  plot.SetFrameArray(back.frames.data());
  EXPECT_EQ(plot.AxisGrid().zStep, 0);
  plot.Paint();
}

// The surface with its panels over the 2D view, and the plot of an M-squared series.
TEST_F(SurfaceTest, GoldenPanelsAndPlot) {
  ShowFrame(8);
  surface.SetShow(2, true);
  surface.SetShow(5, true);
  surface.SetShow(4, true);
  surface.SetShow(12, true);
  surface.FPlot.M2Results.MSquared = {1.25, 1.5};
  surface.FPlot.M2Results.InputDivergence = {0.0021, 0.0034};
  surface.FPlot.M2Results.InputWaist = {1.2, 0.9};
  surface.PaintSurface();
  dra::gdi::test::ExpectGolden(surface.Picture(), COMPLIB_DISPLAY_GOLDEN_DIR, "surface_panels");

  Series s({{{100, 1.9, 2.4}}, {{150, 1.3, 1.9}}, {{200, 0.8, 1.2}}, {{250, 0.6, 0.7}}, {{300, 0.9, 1.1}},
            {{350, 1.4, 1.7}}});
  s.owned[2]->GetHeader()->Exclude = true;
  TSurfaceII plotSurface(ProgramFolder());
  plotSurface.Loaded();
  plotSurface.Resize(320, 240);
  auto& m2 = plotSurface.FPlot.M2Results;
  m2.MSquared = {1.1, 1.2};
  m2.FocusWaist = {0.6, 0.7};
  m2.FocusDivergence = {0.008, 0.011};
  m2.FocusWaistLocation = {240, 250};
  plotSurface.FPlot.SetFrameArray(s.frames.data());
  plotSurface.SetShow(1, true);
  plotSurface.SetShow(2, false);
  plotSurface.SetCurrentFrame(4);
  dra::gdi::test::ExpectGolden(plotSurface.Picture(), COMPLIB_DISPLAY_GOLDEN_DIR, "surface_plot");
}

}  // namespace
}  // namespace complib::display
