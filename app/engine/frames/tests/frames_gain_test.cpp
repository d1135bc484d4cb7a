// Gain files and the bad-pixel list, gain generation, calibration and reference frames,
// bad-pixel repair and column/row sums.
#include <cmath>

#include "app/engine/frames/tests/frames_fixture.h"

using namespace frames_test;

namespace {

class FramesGain : public ::testing::Test {
 protected:
  // The remembered read position is static, so it is cleared before each test. The host has four
  // numbered frames.
  void SetUp() override {
    TFrame<short>::LastRead() = {};
    host = MakeHost(4);
    store = std::make_unique<TFrameBuffer>(host.get());
  }
  // A .gai file: one 10-bit record (value 1.0 = 32) of w x h gains.
  std::string GainFile(int w, int h, const std::function<int(int, int)>& gain) {
    // A 10-bit depth gives a fraction of 15 - 10 = 5, so a gain value of 32 means 1.0 and 64 means
    // 2.0.
    DRAHeader hd = MakeHeader(*host, w, h);
    hd.Camera.PixelBits = 10;
    return dra::testing::WriteFile(TempPath("g.gai"), Slot(hd) + Pixels(w, h, gain));
  }
  // Put gives frame n a w x h header, marks it valid, writes pixel(x, y) and returns it. lens
  // selects the row mirroring that FixBadPix applies.
  TFrame<short>* Put(int n, int w, int h, const std::function<int(int, int)>& pixel, bool lens = false) {
    DRAHeader hd = MakeHeader(*host, w, h);
    hd.Camera.Lens = lens;
    store->SetFrameHeader(n, hd);
    store->ValidateFrame(n, true);
    TFrame<short>* f = store->GetFramePtr(n);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) f->p[y][x] = static_cast<short>(pixel(x, y));
    return f;
  }
  std::unique_ptr<TFrameHostBase> host;
  std::unique_ptr<TFrameBuffer> store;
};

}  // namespace

TEST_F(FramesGain, GainFileBuildsTheBadPixelList) {
  // A single zero gain at (10, 20) gives exactly one bad-pixel entry.
  ASSERT_EQ(store->LoadGain(GainFile(40, 30, [](int x, int y) { return x == 10 && y == 20 ? 0 : 32; }).c_str()), 0);
  ASSERT_EQ(store->GetBadPixCount(), 1);
  EXPECT_EQ(+store->GetBadPixList()[0].p.x, 10);
  EXPECT_EQ(+store->GetBadPixList()[0].p.y, 20);
  EXPECT_FALSE(store->GetBadPixList()[0].Average);
  TFrame<short>* gain = store->GetFramePtr(kGainFrame);
  ASSERT_NE(gain, nullptr);
  EXPECT_EQ(+gain->header->PixelBitsFraction, 5);
  // A neighbour of the bad pixel keeps its gain of 1.0.
  EXPECT_EQ(gain->p[20][11], 32);
  EXPECT_TRUE(store->InBadPixList({10, 20}));
  EXPECT_FALSE(store->InBadPixList({11, 20}));
  // Positions outside the sensor, left of column 0 or at MaxHorizontal, are reported as bad.
  EXPECT_TRUE(store->InBadPixList({-1, 0}));
  EXPECT_TRUE(store->InBadPixList({host->capture.MaxHorizontal, 0}));

  // 600 zeros: the list grows once and keeps row order; a border pixel averages.
  ASSERT_EQ(store->LoadGain(GainFile(40, 30, [](int x, int y) { return y < 15 || (x == 0 && y == 20) ? 0 : 32; }).c_str()), 0);
  ASSERT_EQ(store->GetBadPixCount(), 601);
  // The list holds 1024 slots after 601 entries.
  EXPECT_EQ(store->GetBadPixList().size(), 1024u);
  for (int i = 0; i < 600; ++i) {
    // Entries run row by row: entry i is (i % 40, i / 40).
    ASSERT_EQ(+store->GetBadPixList()[i].p.x, i % 40);
    ASSERT_EQ(+store->GetBadPixList()[i].p.y, i / 40);
  }
  // Entry 600, at (0, 20) on the left edge, is marked for averaging, while the interior (10, 20)
  // of the first load was not.
  EXPECT_TRUE(store->GetBadPixList()[600].Average);
}

TEST_F(FramesGain, GainValuesAboveTwoOrBelowZeroAreRefused) {
  ASSERT_EQ(store->LoadGain(GainFile(8, 8, [](int x, int) { return x == 3 ? 0 : 64; }).c_str()), 0);  // 2.0 exactly
  // Column 3 is zero over 8 rows, so 8 bad pixels. 64, exactly 2.0, is still accepted.
  EXPECT_EQ(store->GetBadPixCount(), 8);
  struct Case {
    int value;
    const char* text;
  } cases[] = {
      {65, "Some value in the Gain file is greater than maximum allowed value of 2.  Load Gain Aborted."},
      {-1, "Some value in the Gain file is less than 0.  Load Gain Aborted."},
  };
  // 65 is just above 2.0 (65 / 32) and -1 is below zero. Each refusal shows its message, keeps the
  // gain frame from the accepted load and empties the bad-pixel list.
  for (const Case& c : cases) {
    const int v = c.value;
    EXPECT_EQ(store->LoadGain(GainFile(8, 8, [v](int x, int y) { return x == 5 && y == 6 ? v : 32; }).c_str()),
              kLoadSensorDiffers);
    EXPECT_EQ(host->boxes.back().text, c.text);
    EXPECT_EQ(host->boxes.back().caption, "Load Gain");
    EXPECT_EQ(store->GetFramePtr(kGainFrame)->p[0][0], 64);  // unchanged
    EXPECT_EQ(store->GetBadPixCount(), 0);
  }
}

namespace {

// An Alpha NIR calibration file: 128-byte header (NumHeaderElements 64), then gain, unused and
// bad-pixel blocks of 252 x 316 big-endian values.
std::string BinFile(const std::function<int(int, int)>& gain, const std::function<int(int, int)>& bad) {
  // Only byte 5 of the 128-byte header is set, to 64.
  std::string bytes(128, '\0');
  bytes[5] = 64;
  // Values are written high byte first.
  auto put = [&bytes](int v) {
    bytes.push_back(static_cast<char>((v >> 8) & 0xff));
    bytes.push_back(static_cast<char>(v & 0xff));
  };
  for (int r = 0; r < 252; ++r)
    for (int c = 0; c < 316; ++c) put(gain(r, c));
  // The middle block is filled with one value throughout.
  for (int i = 0; i < 252 * 316; ++i) put(0x1234);
  for (int r = 0; r < 252; ++r)
    for (int c = 0; c < 316; ++c) put(bad(r, c));
  return dra::testing::WriteFile(TempPath("nir.bin"), bytes);
}

}  // namespace

TEST_F(FramesGain, AlphaNirBinFileIsConvertedRowsMirrored) {
  // The sensor is set two pixels smaller in each direction than the file's 316 x 252.
  host->cameraSpecial.HorizontalSize = 314;
  host->cameraSpecial.VerticalSize = 250;
  store->CcUpdateConfig(TFrameBuffer::kUpdateCameraSpecial, 0);
  const std::string path =
      BinFile([](int r, int c) { return 1000 + r + c; }, [](int r, int c) { return r == 5 && c == 7 ? 1 : 0; });
  for (bool lens : {false, true}) {
    host->camera.Lens = lens;
    ASSERT_EQ(store->LoadGain(path.c_str()), 0) << lens;
    TFrame<short>* g = store->GetFramePtr(kGainFrame);
    // The converted gain is written at 5 bits, so its fraction is 15 - 5 = 10.
    EXPECT_EQ(+g->header->Camera.PixelBits, 5);
    EXPECT_EQ(+g->header->PixelBitsFraction, 10);
    EXPECT_EQ(+g->header->Capture.CaptureSize.x, 314);
    EXPECT_EQ(+g->header->Capture.CaptureSize.y, 250);
    for (int y : {0, 100, 249})
      for (int x : {0, 50, 313}) {
        // The file's one-pixel border is dropped: column x + 1, and row 250 - y or 1 + y depending
        // on the lens. Worked for (0, 0) without lens: (1000 + 250 + 0 + 1) * 1.024 = 1281.024,
        // rounded to 1281.
        const int row = lens ? 1 + y : 250 - y;
        EXPECT_EQ(g->p[y][x], static_cast<int>(std::floor((1000 + row + x + 1) * 1.024 + 0.5))) << x << "," << y;
      }
    // The file's bad entry at row 5, column 7 lands at x 6 and y 5 - 1 = 4 with lens, or 250 - 5 =
    // 245 without.
    const int badY = lens ? 4 : 245;
    EXPECT_EQ(g->p[badY][6], 0);
    ASSERT_EQ(store->GetBadPixCount(), 1);
    EXPECT_EQ(+store->GetBadPixList()[0].p.y, badY);
  }
  // Gains beyond 16 bits stay out of range instead of wrapping into it.
  const std::string huge = BinFile([](int, int) { return 65535; }, [](int, int) { return 0; });
  EXPECT_EQ(store->LoadGain(huge.c_str()), kLoadSensorDiffers);
}

TEST_F(FramesGain, BinFileNeedsFullResolutionAndTheNirSensor) {
  const std::string path = BinFile([](int, int) { return 1000; }, [](int, int) { return 0; });
  // A resolution other than x1 is refused with two messages, the second captioned with the file's
  // path.
  host->camera.Resolution = 1;
  EXPECT_EQ(store->LoadGain(path.c_str()), kLoadNotDataFile);
  ASSERT_EQ(host->boxes.size(), 2u);
  EXPECT_EQ(host->boxes[0].text, "Alpha NIR BIN files are valid only when Camera Resolution is x1.");
  EXPECT_EQ(host->boxes[1].text, "This is not a valid DRA-PC gain file.");
  EXPECT_EQ(host->boxes[1].caption, path);
  host->camera.Resolution = 0;
  // At x1, the host's default sensor is still refused. No gain frame is made either time.
  EXPECT_EQ(store->LoadGain(path.c_str()), kLoadNotDataFile);
  EXPECT_EQ(host->boxes[2].text, "Alpha NIR BIN files are valid only for Alpha NIR cameras.");
  EXPECT_EQ(store->GetFramePtr(kGainFrame), nullptr);
}

TEST_F(FramesGain, GainGenerationFromAFlatField) {
  // 12-bit frame: pixel = counts << 3. The frame total is in counts.
  auto generate = [this](const std::function<int(int, int)>& counts) {
    double total = 0;
    Put(1, 10, 10, [&](int x, int y) { return counts(x, y) << 3; });
    for (int y = 0; y < 10; ++y)
      for (int x = 0; x < 10; ++x) total += counts(x, y);
    host->lastFrameTotal = total;
    store->SetGainFrame(1);
  };
  generate([](int, int) { return 1000; });
  TFrame<short>* g = store->GetFramePtr(kGainFrame);
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(+g->header->PixelBitsFraction, 5);
  EXPECT_EQ(+g->header->Camera.PixelBits, 10);
  // Flat field: 1000 / 1000 * 32 = 32, that is 1.0.
  EXPECT_EQ(g->p[9][9], 32);

  // Pixel (3, 4) at half the mean (of 99 x 1000 + 500 over 100 pixels): gain near 2.0.
  generate([](int x, int y) { return x == 3 && y == 4 ? 500 : 1000; });
  // Worked: mean 99500 / 100 = 995. Pixel (3, 4) gets 995 / 500 * 32 = 63.68, rounded to 64. The
  // others get 31.84, rounded to 32.
  const double mean = (99 * 1000 + 500) / 100.0;
  EXPECT_EQ(g->p[4][3], static_cast<int>(std::trunc(mean / 500 * 32 + 0.5)));
  EXPECT_EQ(g->p[0][0], static_cast<int>(std::trunc(mean / 1000 * 32 + 0.5)));

  // With 400 the mean is 994 and 994 / 400 * 32 = 79.52 exceeds 64, so generation is refused and
  // the previous gain frame stays.
  generate([](int x, int y) { return x == 3 && y == 4 ? 400 : 1000; });
  EXPECT_EQ(host->boxes.back().text,
            "Some value in the Gain frame is greater than maximum allowed value of 2.  Generate Gain Aborted.");
  EXPECT_EQ(g->p[4][3], static_cast<int>(std::trunc(mean / 500 * 32 + 0.5)));  // unchanged
  generate([](int x, int y) { return x == 3 && y == 4 ? -1000 : 1000; });
  EXPECT_EQ(host->boxes.back().text, "Some value in the Gain frame is less than 0.  Generate Gain aborted.");
  generate([](int x, int y) { return x == 3 && y == 4 ? 0 : 1000; });
  EXPECT_EQ(host->boxes.back().text, "Some value in the Gain frame is 0.  Generate Gain Aborted.");
  EXPECT_EQ(host->boxes.back().caption, "Generate Gain");
  // A tiny pixel would give a gain far beyond 16 bits: refused, never wrapped.
  generate([](int x, int y) { return x == 0 && y == 0 ? 1 : 4000; });
  EXPECT_EQ(host->boxes.back().text,
            "Some value in the Gain frame is greater than maximum allowed value of 2.  Generate Gain Aborted.");
}

TEST_F(FramesGain, CalibrationFrameStoresItsMeanAndToggles) {
  Put(1, 4, 4, [](int, int) { return 0; });
  // An all-zero frame stores 1, not 0, as its mean in AC.
  ASSERT_TRUE(store->SetCalibrationFrame(1, -2));
  EXPECT_EQ(+store->GetFramePtr(-2)->header->AC, 1);
  // Mean 100.4 counts (pixels are counts << 3 for 12 bits).
  Put(1, 5, 2, [](int x, int y) { return (x == 0 && y == 0 ? 104 : 100) << 3; });
  ASSERT_TRUE(store->SetCalibrationFrame(1, -5));
  EXPECT_EQ(+store->GetFramePtr(-5)->header->AC, 100);
  EXPECT_EQ(store->GetFramePtr(-5)->p[0][0], 104 << 3);

  // A source with no data empties calibration slot -5.
  EXPECT_FALSE(store->SetCalibrationFrame(3, -5));  // frame 3 holds no data
  EXPECT_EQ(store->GetFramePtr(-5), nullptr);
  // The same call again brings back the earlier frame with its 5-wide capture.
  EXPECT_FALSE(store->SetCalibrationFrame(3, -5));
  ASSERT_NE(store->GetFramePtr(-5), nullptr);
  EXPECT_EQ(+store->GetFramePtr(-5)->header->Capture.CaptureSize.x, 5);
  EXPECT_FALSE(store->SetCalibrationFrame(3, -3));  // never held data: stays empty
  EXPECT_EQ(store->GetFramePtr(-3), nullptr);
  // Slot -6 is refused even though frame 1 holds data.
  EXPECT_FALSE(store->SetCalibrationFrame(1, -6));
}

TEST_F(FramesGain, BadPixelsAreRepairedFromTheirNeighbours) {
  // Bad pixels: (10, 20) inside, (0, 5) on the border, (30, 10) whose neighbours are all bad.
  auto bad = [](int x, int y) {
    // The 3 x 3 block around (30, 10) leaves that pixel with no good neighbour.
    return (x == 10 && y == 20) || (x == 0 && y == 5) || (x >= 29 && x <= 31 && y >= 9 && y <= 11);
  };
  ASSERT_EQ(store->LoadGain(GainFile(40, 30, [&](int x, int y) { return bad(x, y) ? 0 : 32; }).c_str()), 0);
  auto pixel = [](int x, int y) {
    if (x == 9 && y == 20) return 100;
    if (x == 11 && y == 20) return 300;
    if (x == 10 && (y == 19 || y == 21)) return 200;
    return 1000 + x + 7 * y;
  };
  TFrame<short>* f = Put(1, 40, 30, pixel);
  store->FixBadPix(1);
  EXPECT_EQ(f->p[20][10], 200);  // (400 * 0 / 200 + 400 * 200 / 200) * 0.5 + 0.5
  // Border: mean of the five usable neighbours.
  const double border = (pixel(0, 4) + pixel(1, 4) + pixel(1, 5) + pixel(0, 6) + pixel(1, 6)) / 5.0;
  EXPECT_EQ(f->p[5][0], static_cast<int>(std::trunc(border + 0.5)));
  // With no usable neighbour the pixel becomes 0.
  EXPECT_EQ(f->p[10][30], 0);

  // A frame taken with the other lens setting is mirrored top to bottom.
  TFrame<short>* m = Put(2, 40, 30, [](int x, int y) { return 1000 + x + 7 * y; }, true);
  // Frame row 30 - 1 - 20 = 9 gets the same neighbour values that row 20 had unmirrored.
  m->p[9][9] = 100;
  m->p[9][11] = 300;
  m->p[8][10] = m->p[10][10] = 200;
  store->FixBadPix(2);
  EXPECT_EQ(m->p[9][10], 200);  // list row 20 is frame row 30 - 1 - 20
  // A small frame: entries outside it are left alone, nothing is written outside.
  TFrame<short>* s = Put(3, 12, 6, [](int, int) { return 50; });
  store->FixBadPix(3);
  EXPECT_EQ(s->p[5][0], 50);
}

TEST_F(FramesGain, ColumnAndRowSumsScaledToFullRange) {
  const int w = 6, h = 4;
  TFrame<short>* f = Put(1, w, h, [](int x, int y) { return (x + 1) * (y + 2) * 8; });
  // ColRowSum returns the temporary frame: column sums in row 0 and row sums in row 1.
  TFrame<short>* t = store->ColRowSum(f);
  ASSERT_EQ(t, store->GetFramePtr(kTemporaryFrame));
  double cols[w] = {}, rows[h] = {}, m = 0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      cols[x] += (x + 1) * (y + 2) * 8;
      rows[y] += (x + 1) * (y + 2) * 8;
    }
  for (double c : cols) m = std::max(m, c);
  for (double r : rows) m = std::max(m, r);
  // Both sums share one scale: the largest of them maps to 32767. Here that is row 3, 5 * 8 * 21 =
  // 840, above column 5's 6 * 8 * 14 = 672.
  const double scale = ((4096 << 3) - 1) / m;  // 12 bits, 3 fraction bits
  for (int x = 0; x < w; ++x) EXPECT_EQ(t->p[0][x], static_cast<int>(std::trunc(cols[x] * scale + 0.5))) << x;
  for (int y = 0; y < h; ++y) EXPECT_EQ(t->p[1][y], static_cast<int>(std::trunc(rows[y] * scale + 0.5))) << y;
}

TEST_F(FramesGain, GaussianReferenceFollowsTheFit) {
  Put(1, 20, 10, [](int, int) { return 5; });
  host->computations.Gauss = true;
  host->computations.GaussMethod = 0;
  // The values are centre 9, 4, widths 8, 6 and a height of 1600. The checked formula below gives
  // each axis a factor of 40, since 40 * 40 = 1600.
  host->gauss = {9.0, 4.0, 8.0, 6.0, 1600.0};
  store->SetReference(1, 1);
  TFrame<short>* ref = store->GetFramePtr(kReferenceFrame);
  ASSERT_NE(ref, nullptr);
  // The width is divided by 2 * sqrt(2) before being used as the Gaussian's scale.
  const double sx = 8.0 / (2 * std::sqrt(2.0)), sy = 6.0 / (2 * std::sqrt(2.0));
  for (int y = 0; y < 10; ++y)
    for (int x = 0; x < 20; ++x) {
      const double v = std::exp(-(x - 9.0) * (x - 9.0) / (sx * sx)) * 40 * std::exp(-(y - 4.0) * (y - 4.0) / (sy * sy)) * 40;
      // The value is rounded, capped at 4095 counts and shifted by the 3 fraction bits.
      ASSERT_EQ(ref->p[y][x], static_cast<int>(std::floor(std::min(v + 0.5, 4095.0))) << 3) << x << "," << y;
    }
  // The automatic source follows every Gaussian-fit stage.
  host->capture.ReferenceSource = 2;
  host->gauss.Height = 0;
  host->lastResultsFrame = 1;
  store->CcUpdateConfig(TFrameBuffer::kResults, TFrameBuffer::kResultsGauss);
  EXPECT_EQ(ref->p[4][9], 0);
  // With the fit switched off the reference is all zero.
  host->gauss.Height = 1600;
  // With the fit switched off, SetReference writes zeros even though the height is back.
  host->computations.Gauss = false;
  store->SetReference(1, 1);
  EXPECT_EQ(ref->p[4][9], 0);
}
