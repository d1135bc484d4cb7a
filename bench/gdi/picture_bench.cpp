// A window's 8-bit picture shown through Qt: DrawIndexed into the window's kept RGB picture
// and onto the painter, for a paint of the whole 1280 x 1024 client and for a paint of a
// 320 x 240 part of it (what a box closed over the view or a moved cursor uncovers); and the
// whole picture's conversion alone (ToRgbImage), as the recorder and the icons use it.
// "x_copy": the time over a memcpy of the RGB32 bytes drawn (the painted part, or the whole
// picture) timed in the same turn (bench/baseline.h).
#include <benchmark/benchmark.h>

#include <QImage>
#include <QPainter>
#include <cstdint>
#include <vector>

#include "bench/baseline.h"
#include "platform/ui/qt_bridge.h"
#include "platform/ui/window.h"

namespace {

using dra::ui::IndexedView;

struct Picture {
  int w, h;
  std::vector<uint8_t> bits;
  std::vector<uint8_t> colours;
  Picture(int width, int height) : w(width), h(height), bits(static_cast<std::size_t>(width) * height), colours(1024) {
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) bits[static_cast<std::size_t>(y) * w + x] = static_cast<uint8_t>((x * 7) ^ (y * 13));
    for (int i = 0; i < 1024; ++i) colours[i] = static_cast<uint8_t>(i * 37);
  }
  IndexedView View() const { return {bits.data(), w, h, w, colours.data()}; }
};

// Args: the painted part's width and height, at (400, 300) when smaller than the client.
void BM_DrawIndexed(benchmark::State& state) {
  const Picture pic(1280, 1024);
  const int pw = static_cast<int>(state.range(0)), ph = static_cast<int>(state.range(1));
  const dra::ui::Rect client{0, 0, pic.w, pic.h};
  const dra::ui::Rect painted = pw == pic.w ? client : dra::ui::Rect{400, 300, 400 + pw, 300 + ph};
  QImage screen(pic.w, pic.h, QImage::Format_RGB32);
  QImage kept;
  std::vector<uint32_t> from(static_cast<std::size_t>(pw) * ph), to(from.size());
  dra::bench::Times copyTimes, workTimes;
  dra::bench::TimeTurns(
      state, copyTimes, workTimes, [&] { dra::bench::CopyPass(to.data(), from.data(), 4 * from.size()); },
      [&] {
        QPainter p(&screen);
        dra::ui::Painter painter(p, client, &kept, &painted);
        painter.DrawIndexed(pic.View(), 0, 0);
        p.end();
        benchmark::ClobberMemory();
      });
  dra::bench::SetRatio(state, "x_copy", workTimes, copyTimes);
  state.SetItemsProcessed(state.iterations() * pw * ph);
}

void BM_ToRgbImage(benchmark::State& state) {
  const Picture pic(1280, 1024);
  QImage kept;
  std::vector<uint32_t> from(static_cast<std::size_t>(pic.w) * pic.h), to(from.size());
  dra::bench::Times copyTimes, workTimes;
  dra::bench::TimeTurns(
      state, copyTimes, workTimes, [&] { dra::bench::CopyPass(to.data(), from.data(), 4 * from.size()); },
      [&] {
        dra::ui::ToRgbImage(pic.View(), kept);
        benchmark::ClobberMemory();
      });
  dra::bench::SetRatio(state, "x_copy", workTimes, copyTimes);
  state.SetItemsProcessed(state.iterations() * pic.w * pic.h);
}

BENCHMARK(BM_DrawIndexed)->Args({1280, 1024})->Args({320, 240})->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ToRgbImage)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace
