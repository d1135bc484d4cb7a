// The 3D view of the component library: a 2048 x 2048 frame at the default grid spacing drawn
// into an 800 x 600 view, the whole road of a new frame (copy, look-up table, height field,
// display lists, paint) and a repaint at a new angle alone, as a wire frame (/0) and lit solid
// (/1). The figure to watch: the time of one picture (Time, CPU), below the 33 ms of a
// 30 frames/s camera on one core (run it under taskset -c N), or `fps` of at least 30.
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>

#include "complib/analysis/display/beam3d.h"
#include "platform/gdi/dc.h"

namespace {

using namespace complib::display;

std::unique_ptr<TVCLFrame<int>> Frame() {
  const int n = 2048;
  auto f = std::make_unique<TVCLFrame<int>>(n, n);
  VCLHeader* h = f->GetHeader();
  h->PixelBits = 12;
  h->Flags = complib::capture::kFlagHasData;
  for (int y = 0; y < n; ++y)
    for (int x = 0; x < n; ++x) {
      const double r2 = (x - 1100.0) * (x - 1100.0) + (y - 900.0) * (y - 900.0);
      f->GetRow(y)[x] = static_cast<int>(4000 * std::exp(-2 * r2 / (400.0 * 400.0))) * 128;
    }
  return f;
}

// Pictures per second of processor time (the time column is the time of one picture).
benchmark::Counter FramesPerSecond(const benchmark::State& state) {
  return benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

struct View {
  View(bool solid) : surface(800, 600), dc(surface) {
    dra::gdi::RgbQuad table[256];
    palette.ToColourTable(table);
    surface.SetColours(table);
    view.FShowBeam = true;
    view.FFillColor = 0x282828;
    view.SetCanvas(&dc, &surface);
    view.SetPalette(&palette);
    view.SetSolid3D(solid);
  }
  dra::gdi::Palette palette;
  dra::gdi::Bitmap8 surface;
  dra::gdi::DC dc;
  TBeam3D view;
};

void BM_NewFrame3D(benchmark::State& state) {
  const auto frame = Frame();
  View v(state.range(0) != 0);
  v.view.SetFrame(frame.get());
  for (auto _ : state) {
    v.view.SetFrame(frame.get());
    v.view.Paint();
    benchmark::ClobberMemory();
  }
  state.counters["skip"] = v.view.FSkip;
  state.counters["fps"] = FramesPerSecond(state);
}

void BM_Repaint3D(benchmark::State& state) {
  const auto frame = Frame();
  View v(state.range(0) != 0);
  v.view.SetFrame(frame.get());
  int angle = 0;
  for (auto _ : state) {
    v.view.SetRotate(angle++ % 360);
    v.view.Paint();
    benchmark::ClobberMemory();
  }
  state.counters["fps"] = FramesPerSecond(state);
}

BENCHMARK(BM_NewFrame3D)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Repaint3D)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
