// Display bitmap of wide rows: every byte is the display table's entry for its pixel, whatever
// mix of dark, bright and negative pixels a row holds and whatever its width.
#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/base/workers.h"

#include "app/engine/process/tests/process_fixture.h"

namespace process_test {
namespace {

TEST_F(ProcessFixture, WideRowsTakeEveryByteFromTheDisplayTable) {
  constexpr int W = 203, H = 5;  // three groups of 64 pixels and a rest of 11
  struct Case {
    const char* name;
    int scale;
    bool reference;  // subtract a reference frame, which makes some pixels negative
  };
  const Case cases[] = {{"scale 0", 0, false}, {"scale 1", 1, false}, {"scale 2", 2, false},
                        {"scale 4", 4, false}, {"scale 0, negatives", 0, true}, {"scale 3, negatives", 3, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Build(12, 256, 8);
    host->display.Scale = c.scale;
    MakeProc();
    const DRAHeader h = Header(W, H);
    // Row 0 dark, row 1 full scale, rows 2.. a ramp with one bright pixel in the second group.
    auto sample = [](int x, int y) {
      if (y == 0) return (x % 7) << 4;
      if (y == 1) return 0xFFF0;
      if (y >= 2 && x == 100) return 0xFFF0;
      return ((x * 37 + y * 11) % 4096) << 4;
    };
    Fill(0, W, H, sample);
    if (c.reference) {
      Stored(2, h, [](int x, int y) { return (x + y) % 3 == 0 ? 20000 : 0; });
      fb->SetReference(0, 2);
      host->capture.ReferenceSubtract = true;
    }
    bool make = true;
    Process(0, 1, h, &make);
    ASSERT_TRUE(make);
    uint8_t table[8192];
    fb->MakeLUT(table + 4096, c.scale);
    const uint8_t* bitmap = fb->GetWinGPtr();
    const int stride = fb->GetGenericWidth();
    int negatives = 0, mismatches = 0;
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) {
        // Frame row y comes from sample row y (Header sets the lens flag: no flip).
        int pixel = sample(x, y) >> 1;
        if (c.reference && (x + y) % 3 == 0) pixel -= 20000;
        ASSERT_EQ(Frame(1)->p[y][x], pixel) << x << "," << y;
        negatives += pixel < 0;
        if (bitmap[y * stride + x] != table[4096 + (pixel >> (7 - c.scale))]) ++mismatches;
      }
    EXPECT_EQ(mismatches, 0);
    EXPECT_EQ(negatives > 0, c.reference);
  }
}

}  // namespace
}  // namespace process_test

namespace process_test {
namespace {

// A megapixel capture runs in bands of rows over worker threads: frame and bitmap are the same,
// byte for byte, as with one thread, for plain, subtracting, gamma and averaging passes.
TEST_F(ProcessFixture, WorkerThreadsGiveTheSameFrameAndBitmap) {
  constexpr int W = 1024, H = 1030;
  Build(12, W, H);
  host->display.Scale = 4;
  const DRAHeader h = Header(W, H, false);  // flipped rows
  Fill(0, W, H, [](int x, int y) { return ((x * 37 + y * 11) % 4096) << 4; });
  Stored(2, h, [](int x, int y) { return (x + y) % 5 == 0 ? 9000 : 0; });
  fb->SetReference(0, 2);
  dra::WorkerPool pool(3);
  struct Case {
    const char* name;
    bool reference;
    double gamma;
    int average;
  };
  for (const Case& c : {Case{"none", false, 1.0, 0}, Case{"reference", true, 1.0, 0}, Case{"gamma", true, 2.0, 0},
                        Case{"average of 3", false, 1.0, 3}}) {
    SCOPED_TRACE(c.name);
    host->capture.ReferenceSubtract = c.reference;
    host->camera.Gamma = c.gamma;
    host->capture.Average = c.average > 0;
    host->capture.AverageFrames = c.average;
    std::vector<short> frames[2];
    std::vector<uint8_t> bitmaps[2];
    for (int run = 0; run < 2; ++run) {
      MakeProc();
      proc->SetWorkers(run == 0 ? nullptr : &pool);
      const int captures = std::max(c.average, 1);
      std::memset(fb->GetWinGPtr(), 0xAB, W);  // each run writes the bitmap itself
      bool made = true;
      for (int i = 0; i < captures; ++i) {
        made = true;
        Process(0, 1, h, &made, captures - 1 - i, i == 0);
      }
      EXPECT_TRUE(made);
      for (int y = 0; y < H; ++y) frames[run].insert(frames[run].end(), Frame(1)->p[y], Frame(1)->p[y] + W);
      const uint8_t* bitmap = fb->GetWinGPtr();
      for (int y = 0; y < H; ++y)
        bitmaps[run].insert(bitmaps[run].end(), bitmap + static_cast<std::size_t>(y) * fb->GetGenericWidth(),
                            bitmap + static_cast<std::size_t>(y) * fb->GetGenericWidth() + W);
    }
    EXPECT_TRUE(frames[0] == frames[1]);
    EXPECT_TRUE(bitmaps[0] == bitmaps[1]);
  }
}

}  // namespace
}  // namespace process_test
