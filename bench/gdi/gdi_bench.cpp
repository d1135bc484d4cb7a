// StretchBlt (COLORONCOLOR) of a frame bitmap into a view, beside a plain copy of the
// destination's bytes measured in the same run. The figure to watch: time of a stretch / time
// of the copy of the same destination size (at most 3).
//   2048 x 2048 -> 1280 x 1024   (a large sensor shown in a window: down 1.6 x 2)
//   640 x 480 -> 1920 x 1080     (a small sensor on a full-HD view: up 3 x 2.25)
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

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

BENCHMARK(BM_CopyDestination)->Args({2048, 2048, 1280, 1024})->Args({640, 480, 1920, 1080});
BENCHMARK(BM_Stretch)->Args({2048, 2048, 1280, 1024})->Args({640, 480, 1920, 1080});

}  // namespace

BENCHMARK_MAIN();
