// The display look-up table, frame conversion into the 8-bit bitmap and the automatic scale.
#include "app/engine/frames/tests/frames_fixture.h"

using namespace frames_test;

namespace {

constexpr int B = 10;  // palette base of these tests

class FramesLut : public ::testing::Test {
 protected:
  void SetUp() override {
    host = MakeHost(4);
    host->paletteBase = B;
    store = std::make_unique<TFrameBuffer>(host.get());
  }
  // Numbered frame n holds a w x h capture whose pixel (x, y) is counts(x, y) in camera counts.
  TFrame<short>* Put(int n, int w, int h, const std::function<int(int, int)>& counts, DRAPoint loc = {0, 0}) {
    DRAHeader hd = MakeHeader(*host, w, h);
    hd.Capture.CaptureLoc = loc;
    store->SetFrameHeader(n, hd);
    store->ValidateFrame(n, true);
    TFrame<short>* f = store->GetFramePtr(n);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) f->p[y][x] = static_cast<short>(counts(x, y) << hd.PixelBitsFraction);
    return f;
  }
  uint8_t Pixel(int x, int y) const { return store->GetWinGPtr()[y * store->GetGenericWidth() + x]; }
  std::unique_ptr<TFrameHostBase> host;
  std::unique_ptr<TFrameBuffer> store;
};

// The table the display rules give for a display value v: below the colour-scale base,
// above base + 256, saturated from `saturation` on, else two display values per colour.
int Expected(int v, int scaleBase, int saturation) {
  if (v < scaleBase) return (B + 129) & 255;
  if (v >= scaleBase + 256) return (B + 128) & 255;
  if (v >= saturation) return (B + 130) & 255;
  return (B + (v - scaleBase) / 2) & 255;
}

}  // namespace

TEST_F(FramesLut, TableForEightAndTwelveBitCameras) {
  struct Case {
    int pixelBits, scale, viewBase, scaleBase, saturation;
  } cases[] = {
      {12, 0, 0, 0, 252},     // 252..255 saturate, 256 and above are above range
      {8, 0, 0, 0, 252},
      {8, 0, 40, 40, 252},
      {12, 2, 128, 32, 1008},  // base 128 << 2 >> 4; 4032 >> 2 lies above the range
      {8, 1, 64, 128, 504},
  };
  for (const Case& c : cases) {
    host->camera.PixelBits = c.pixelBits;
    host->scaleBase = c.viewBase;
    store->CcUpdateConfig(TFrameBuffer::kUpdateCamera, 0);  // new depth: the store takes the camera
    std::vector<uint8_t> base(2 * (256 << c.scale));
    uint8_t* table = base.data() + (256 << c.scale);
    store->MakeLUT(table, c.scale);
    for (int v = -(256 << c.scale); v < (256 << c.scale); ++v)
      ASSERT_EQ(table[v], Expected(v, c.scaleBase, c.saturation)) << c.pixelBits << " bits, scale " << c.scale << ", v " << v;
  }
}

TEST_F(FramesLut, VeltrimBaselineLowersSaturation) {
  host->camera.PixelBits = 8;
  store->CcUpdateConfig(TFrameBuffer::kUpdateCamera, 0);
  TFrame<short>* f = Put(1, 4, 4, [](int, int) { return 0; });
  f->header->AC = 10;
  std::vector<uint8_t> base(512);
  store->MakeLUT(base.data() + 256, 0, 0, 1);
  EXPECT_EQ(base[256 + 241], Expected(241, 0, 242));
  EXPECT_EQ(base[256 + 242], (B + 130) & 255);
  // A single colour replaces the scale.
  store->MakeLUT(base.data() + 256, 0, 77, 1);
  EXPECT_EQ(base[256 + 5], 77);
  EXPECT_EQ(base[256 - 1], (B + 129) & 255);
}

TEST_F(FramesLut, NoBeamViewOrScaleFiveLeavesTheTable) {
  std::vector<uint8_t> base(512, 0xEE);
  host->hasBeamView = false;
  store->MakeLUT(base.data() + 256, 0);
  host->hasBeamView = true;
  store->MakeLUT(base.data() + 256, 5);
  EXPECT_EQ(std::count(base.begin(), base.end(), 0xEE), 512);
}

TEST_F(FramesLut, FrameConversionLooksUpEveryPixel) {
  Put(2, 40, 3, [](int x, int y) { return x * 100 + y * 7; });  // 12-bit counts
  ASSERT_NE(store->LoadBitmapBuffer(2), nullptr);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 40; ++x) {
      const int display = ((x * 100 + y * 7) << 3) >> 7;  // scale 0: pixel >> 7
      ASSERT_EQ(Pixel(x, y), Expected(display, 0, 252)) << x << "," << y;
    }
  EXPECT_EQ(Pixel(40, 0), 0);  // outside the capture area the bitmap is untouched
}

TEST_F(FramesLut, FrameWithoutDataFillsTheGenericCaptureArea) {
  host->capture.CaptureSize = {5, 2};
  store->CcUpdateConfig(TFrameBuffer::kUpdateCapture, 0);
  store->LoadBitmapBuffer(3);
  EXPECT_EQ(Pixel(4, 1), B);
  EXPECT_EQ(Pixel(5, 1), 0);
  EXPECT_EQ(Pixel(0, 2), 0);
}

TEST_F(FramesLut, ScaleFiveConvertsLikeScaleFourInsideTheTable) {
  host->display.Scale = 4;
  store->MakeLUT();
  TFrame<short>* f = Put(1, 2, 1, [](int, int) { return 0; });
  f->p[0][0] = 32767;
  f->p[0][1] = -32768;
  host->display.Scale = 5;
  store->LoadBitmapBuffer(1);
  EXPECT_EQ(Pixel(0, 0), store->GetLUT()[32767 >> 3]);
  EXPECT_EQ(Pixel(1, 0), store->GetLUT()[-32768 >> 3]);
}

TEST_F(FramesLut, DifferenceAndSumWithTheReference) {
  Put(1, 6, 2, [](int x, int) { return 40 * x; });
  store->SetReference(0, 1);
  Put(2, 6, 2, [](int x, int y) { return 60 * x + y; });
  store->MakeLUT();
  store->LoadBitmapBuffer(2, 5);
  for (int x = 0; x < 6; ++x) EXPECT_EQ(Pixel(x, 1), Expected(((20 * x + 1) << 3) >> 7, 0, 252)) << x;
  store->LoadBitmapBuffer(2, 6);
  for (int x = 0; x < 6; ++x) EXPECT_EQ(Pixel(x, 1), Expected(((100 * x + 1) << 3) >> 7, 0, 252)) << x;
  // A sum beyond the pixel range is held at the top.
  Put(3, 6, 2, [](int, int) { return 4000; });
  store->SetReference(0, 3);
  store->LoadBitmapBuffer(3, 6);
  EXPECT_EQ(Pixel(0, 0), Expected(32767 >> 7, 0, 252));
  // Reference alone.
  store->LoadBitmapBuffer(2, 4);
  EXPECT_EQ(Pixel(0, 0), Expected((4000 << 3) >> 7, 0, 252));
  // A reference taken elsewhere on the sensor is not usable: the area shows colour B.
  Put(4, 6, 2, [](int x, int) { return x; }, {2, 0});
  store->LoadBitmapBuffer(4, 5);
  EXPECT_EQ(Pixel(3, 1), B);
}

TEST_F(FramesLut, AutomaticScaleWithHysteresis) {
  host->display.ScaleType = 5;
  host->display.Scale = 0;
  struct Step {
    int peak, scale;
  } steps[] = {
      {1000, 2},  // 2048 >= 1000, 1024 >= 1000, 512 < 1000
      {600, 2},   // 512 <= 600 <= 1536 keeps it
      {1536, 2},
      {1537, 1},
      {4095, 0},
      {10, 4},    // at most x16
  };
  for (const Step& s : steps) {
    Put(1, 4, 4, [&s](int x, int y) { return x == 1 && y == 2 ? s.peak : 3; });
    store->LoadBitmapBuffer(1);
    EXPECT_EQ(+host->display.Scale, s.scale) << s.peak;
  }
  int scale = 3;
  EXPECT_TRUE(store->GetScale(2, scale));  // no data: scale 0
  EXPECT_EQ(scale, 0);
  EXPECT_FALSE(store->GetScale(2, scale));
}

TEST(FramesBitmap, RowStrideIsWidthRoundedUpToFour) {
  auto host = MakeHost(1);
  host->cameraSpecial.HorizontalSize = 1281;
  host->cameraSpecial.VerticalSize = 3;
  TFrameBuffer store(host.get());
  EXPECT_EQ(store.GetGenericWidth(), 1284);
  EXPECT_EQ(store.BitmapWidth(), 1281);
  EXPECT_EQ(store.GetBitmapInfo().InfoHeader.biHeight, -3);
  EXPECT_EQ(store.GetBitmapInfo().InfoHeader.biBitCount, 8);
  // The drawing layer's view is the store's own bitmap: same bits, same colours, no copy.
  dra::gdi::Bitmap8 view = store.GetBitmap();
  EXPECT_EQ(view.Bits(), store.GetWinGPtr());
  EXPECT_EQ(view.Width(), 1281);
  EXPECT_EQ(view.Height(), 3);
  EXPECT_EQ(view.Stride(), store.GetGenericWidth());
  EXPECT_EQ(view.Colours(), store.GetBitmapInfo().ColorTable);

  // A sensor size no camera has (a damaged file) gets no bitmap: conversions are skipped.
  auto odd = MakeHost(1);
  odd->cameraSpecial.HorizontalSize = 100000;
  TFrameBuffer none(odd.get());
  EXPECT_EQ(none.GetWinGPtr(), nullptr);
  EXPECT_TRUE(none.GetBitmap().Empty());
  EXPECT_EQ(none.LoadBitmapBuffer(kTemporaryFrame), nullptr);

  // A capture larger than the sensor is converted only where the bitmap has room.
  DRAHeader hd = MakeHeader(*host, 2000, 5);
  store.SetFrameHeader(1, hd);
  store.ValidateFrame(1, true);
  EXPECT_NE(store.LoadBitmapBuffer(1), nullptr);
}
