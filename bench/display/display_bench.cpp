// The 3D view of the component library: a frame of 640 x 480, 1616 x 1216 or 2048 x 2048 at the
// default grid spacing drawn into an 800 x 600 view, the whole road of a new frame (copy,
// look-up table, height field, display lists, paint) and a repaint at a new angle alone, as a
// wire frame (solid 0) and lit solid (solid 1); arguments solid, width, height. The time is
// that of one picture; "x_copy" its time over one memcpy of the frame's pixels (4 bytes each)
// timed in the same turn, fastest over fastest ("x_copy_med": median over median;
// bench/baseline.h). Run it on one core (taskset -c N).
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <utility>
#include <vector>

#include "bench/baseline.h"

#include "complib/analysis/display/beam3d.h"
#include "platform/gdi/dc.h"

namespace {

using namespace complib::display;

std::unique_ptr<TVCLFrame<int>> Frame(int w, int ht) {
  auto f = std::make_unique<TVCLFrame<int>>(ht, w);  // (height, width)
  VCLHeader* h = f->GetHeader();
  h->PixelBits = 12;
  h->Flags = complib::capture::kFlagHasData;
  const double s = w / 2048.0;  // the beam scales with the frame
  for (int y = 0; y < ht; ++y)
    for (int x = 0; x < w; ++x) {
      const double dx = x - 1100.0 * s, dy = y - 900.0 * s;
      const double r2 = (dx * dx + dy * dy) / (s * s);
      f->GetRow(y)[x] = static_cast<int>(4000 * std::exp(-2 * r2 / (400.0 * 400.0))) * 128;
    }
  return f;
}

// The frame's pixels, copied as the baseline of the ratio.
struct Copy {
  explicit Copy(TVCLFrame<int>& f) : frame(f), out(static_cast<std::size_t>(f.Width) * f.Height) {}
  void operator()() {
    for (int y = 0; y < frame.Height; ++y)
      dra::bench::CopyPass(out.data() + static_cast<std::size_t>(y) * frame.Width, frame.GetRow(y),
                           static_cast<std::size_t>(frame.Width) * sizeof(int));
  }
  TVCLFrame<int>& frame;
  std::vector<int> out;
};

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
  const auto frame = Frame(static_cast<int>(state.range(1)), static_cast<int>(state.range(2)));
  View v(state.range(0) != 0);
  v.view.SetFrame(frame.get());
  Copy copy(*frame);
  dra::bench::Times copies, pictures;
  dra::bench::TimeTurns(state, copies, pictures, copy, [&] {
    v.view.SetFrame(frame.get());
    v.view.Paint();
    benchmark::ClobberMemory();
  });
  state.counters["skip"] = v.view.FSkip;
  state.counters["ms"] = pictures.Min() * 1e3;
  dra::bench::SetRatio(state, "x_copy", pictures, copies);
}

void BM_Repaint3D(benchmark::State& state) {
  const auto frame = Frame(static_cast<int>(state.range(1)), static_cast<int>(state.range(2)));
  View v(state.range(0) != 0);
  v.view.SetFrame(frame.get());
  Copy copy(*frame);
  int angle = 0;
  dra::bench::Times copies, pictures;
  dra::bench::TimeTurns(state, copies, pictures, copy, [&] {
    v.view.SetRotate(angle++ % 360);
    v.view.Paint();
    benchmark::ClobberMemory();
  });
  state.counters["ms"] = pictures.Min() * 1e3;
  dra::bench::SetRatio(state, "x_copy", pictures, copies);
}

void Sizes(benchmark::internal::Benchmark* b) {
  for (int solid : {0, 1})
    for (auto [w, h] : {std::pair{640, 480}, std::pair{1616, 1216}, std::pair{2048, 2048}}) b->Args({solid, w, h});
  b->UseManualTime()->Unit(benchmark::kMillisecond);
}
BENCHMARK(BM_NewFrame3D)->Apply(Sizes);
BENCHMARK(BM_Repaint3D)->Apply(Sizes);

}  // namespace

BENCHMARK_MAIN();
