// StretchBlt (COLORONCOLOR) of a frame bitmap into a view, beside a plain copy of the
// destination's bytes measured in the same run. The figure to watch: time of a stretch / time
// of the copy of the same destination size (at most 3).
//   2048 x 2048 -> 1280 x 1024   (a large sensor shown in a window: down 1.6 x 2)
//   640 x 480 -> 1920 x 1080     (a small sensor on a full-HD view: up 3 x 2.25)
// TextOut of the results window's text: 26 rows of a label, five value columns and a unit in
// the 9 x 15 face, opaque, regular (arg 400) and overstruck bold (arg 700), into a 720 x 420
// window bitmap; "x_copy" its time over a memcpy of the bitmap's bytes timed in the same turn
// (bench/baseline.h).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bench/baseline.h"
#include "platform/gdi/dc.h"

namespace {

using dra::gdi::Bitmap8;

Bitmap8 Source(int w, int h) {
  Bitmap8 b(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) b.SetPixel(x, y, static_cast<uint8_t>((x * 7) ^ (y * 13)));
  return b;
}

void BM_Stretch(benchmark::State& state) {
  const int sw = static_cast<int>(state.range(0)), sh = static_cast<int>(state.range(1));
  const int dw = static_cast<int>(state.range(2)), dh = static_cast<int>(state.range(3));
  const Bitmap8 src = Source(sw, sh);
  Bitmap8 dst(dw, dh);
  dra::gdi::DC dc(dst);
  for (auto _ : state) {
    dc.StretchBlt(0, 0, dw, dh, src, 0, 0, sw, sh);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(dst.Stride()) * dh);
}

// The baseline: one memcpy of the destination's bytes from a buffer of the same size.
void BM_CopyDestination(benchmark::State& state) {
  const int dw = static_cast<int>(state.range(2)), dh = static_cast<int>(state.range(3));
  const Bitmap8 src = Source(dw, dh);
  Bitmap8 dst(dw, dh);
  const std::size_t bytes = static_cast<std::size_t>(dst.Stride()) * static_cast<std::size_t>(dh);
  for (auto _ : state) {
    std::memcpy(dst.Bits(), src.Bits(), bytes);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(bytes));
}

// The texts a results window draws: each row's label, five values and unit at its columns.
struct Placed {
  int x, y;
  std::string text;
};
std::vector<Placed> ResultsText(int rows) {
  std::vector<Placed> out;
  const char* labels[] = {"Centroid X", "Centroid Y", "Peak X", "Peak Y", "Beam Width Major", "Ellipticity"};
  for (int r = 0; r < rows; ++r) {
    const int y = 30 + 15 * r;
    out.push_back({0, y, labels[r % 6]});
    for (int c = 0; c < 5; ++c) {
      char v[32];
      std::snprintf(v, sizeof v, "%.3f", 1234.5678 * (r + 1) / (c + 3));
      out.push_back({135 + 99 * c, y, v});
    }
    out.push_back({135 + 99 * 5, y, "um"});
  }
  return out;
}

void BM_ResultsText(benchmark::State& state) {
  Bitmap8 b(720, 420), copy(720, 420);
  dra::gdi::DC dc(b);
  dc.SelectFont({-15, static_cast<int>(state.range(0)), false, false});
  dc.SetBkMode(dra::gdi::BkMode::Opaque);
  dc.SetBkColor(dra::gdi::Color::Index(255));
  dc.SetTextColor(dra::gdi::Color::Index(0));
  const std::vector<Placed> texts = ResultsText(26);
  int64_t characters = 0;
  for (const Placed& t : texts) characters += static_cast<int64_t>(t.text.size());
  const std::size_t bytes = static_cast<std::size_t>(b.Stride()) * static_cast<std::size_t>(b.Height());
  dra::bench::Times copyTimes, workTimes;
  dra::bench::TimeTurns(
      state, copyTimes, workTimes, [&] { dra::bench::CopyPass(copy.Bits(), b.Bits(), bytes); },
      [&] {
        for (const Placed& t : texts) dc.TextOut(t.x, t.y, t.text);
        benchmark::ClobberMemory();
      });
  dra::bench::SetRatio(state, "x_copy", workTimes, copyTimes);
  state.SetItemsProcessed(state.iterations() * characters);
}

BENCHMARK(BM_CopyDestination)->Args({2048, 2048, 1280, 1024})->Args({640, 480, 1920, 1080});
BENCHMARK(BM_Stretch)->Args({2048, 2048, 1280, 1024})->Args({640, 480, 1920, 1080});
BENCHMARK(BM_ResultsText)->Arg(400)->Arg(700)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
