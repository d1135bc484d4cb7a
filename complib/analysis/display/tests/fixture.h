// Test support of the display tests: synthetic frames with known beams, a palette from the
// library's standard files and a small surface the views draw into.
#pragma once

#include <cmath>
#include <memory>
#include <string>

#include "complib/analysis/display/beam.h"
#include "complib/analysis/display/palettemap.h"
#include "platform/gdi/dc.h"

namespace complib::display::test {

inline std::string PaletteDir() { return COMPLIB_DISPLAY_PALETTE_DIR; }

// A frame holding data: pixels v(x, y) given in raw camera counts (stored x 128).
template <class Fn>
std::unique_ptr<TVCLFrame<int>> MakeFrame(int width, int height, int bits, Fn raw) {
  auto f = std::make_unique<TVCLFrame<int>>(height, width);
  VCLHeader* h = f->GetHeader();
  h->PixelBits = bits;
  h->Flags = capture::kFlagHasData;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) f->GetRow(y)[x] = static_cast<int>(raw(x, y) * 128);
  return f;
}

// A round Gaussian spot of 1/e^2 radius w at (cx, cy), peak `peak` counts.
inline std::unique_ptr<TVCLFrame<int>> GaussFrame(int width, int height, int bits, double cx, double cy, double w,
                                                  double peak) {
  return MakeFrame(width, height, bits, [&](int x, int y) {
    const double r2 = (x - cx) * (x - cx) + (y - cy) * (y - cy);
    return std::floor(peak * std::exp(-2 * r2 / (w * w)));
  });
}

// A surface bitmap with the palette of a standard file, and its drawing context.
struct Surface {
  explicit Surface(int width, int height, const std::string& paletteFile = "~Default.pal") : bitmap(width, height) {
    map.LoadPalette(PaletteDir() + "/" + paletteFile);
    map.SetDark2DBackground(true);
    palette = map.GetAPalette();
    dra::gdi::RgbQuad table[256];
    palette->ToColourTable(table);
    bitmap.SetColours(table);
    dc = std::make_unique<dra::gdi::DC>(bitmap);
  }
  // Wires a view as the display surface does: canvas, palette, colours of the 2D entries.
  void Attach(TBeam& view) {
    view.SetCanvas(dc.get(), &bitmap);
    view.FBackgroundColor = map.GetColor(kBackground2D);
    view.FApertureColor = map.GetColor(kAperture2D);
    view.FTextColor = map.GetColor(kTextColor2D);
    view.FFillColor = map.GetColor(kFill3D);
    view.FRegionColor = kWhite;
    view.SetPalette(palette);
    view.FShowBeam = true;
  }
  void Clear() { dc->FillRect(bitmap.Bounds(), ToGdi(map.GetColor(kBackground2D))); }

  TPaletteMap map;
  PaletteHandle palette = nullptr;
  dra::gdi::Bitmap8 bitmap;
  std::unique_ptr<dra::gdi::DC> dc;
};

}  // namespace complib::display::test
