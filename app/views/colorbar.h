// The colour bar: the legend of the colour levels written at the right edge of the beam views.
// The labels are computed here and written through a text sink, so that the same steps draw
// into a view bitmap and are checked in tests.
#pragma once

#include <string>
#include <vector>

#include "platform/gdi/dc.h"
#include "platform/gdi/palette.h"

namespace dra::views {

// Where the labels go: text extents and text output.
class TTextSink {
 public:
  virtual ~TTextSink() = default;
  virtual gdi::Size TextExtent(const std::string& text) = 0;
  // Writes `text` with its top-left corner at (x, y) in the colour of palette entry `index`,
  // whose red, green and blue are `rgb`.
  virtual void Text(int x, int y, const std::string& text, int index, const gdi::PaletteEntry& rgb) = 0;
};

// What the colour bar reads.
struct ColorBarInput {
  int maxPixel = 256;    // 2^|PixelBits| of the frame shown
  int scale = 0;         // Display.Scale
  int ac = 0;            // the frame header's AC (baseline); taken as 0 when not positive
  int paletteBase = 0;
  int scaleBase = 0;     // TBeam::GetScaleBase
  double energyOfBeam = 0;  // DRAComputationsStruct.EnergyOfBeam: labels in energy density when set
  double densityConv = 0;
  int clientWidth = 0;
};

// The label text of a pixel value: "%d", or the energy density in engineering notation.
std::string ColorBarLabel(const ColorBarInput& in, long long v);

// Writes the labels from the top: the saturation labels, then one label per colour-level step
// from the top of the displayed range down to the colour-scale base. A displayed range below 16
// values has no level step and shows the top labels only.
void DrawColorBarLabels(const ColorBarInput& in, const gdi::Palette& palette, TTextSink& sink);

// The colour a label of the level with palette colour `rgb` is written in: the colour itself
// when it is bright enough to read on the dark picture, else that colour mixed with white.
gdi::Color ReadableLabelColour(const gdi::PaletteEntry& rgb);

// The colour a label is written in on the light background of a printed page: the colour
// itself when it is dark enough to read on paper, else that colour darkened (mixed with black)
// until it is; the near-white top labels come out near-black.
gdi::Color ReadableOnPaperColour(const gdi::PaletteEntry& rgb);

// The sink over a drawing context: transparent background, the views' text face, each label
// in its ReadableLabelColour, outlined; on paper (the light background of a printed page) in
// its ReadableOnPaperColour, without the outline.
class TDCTextSink : public TTextSink {
 public:
  explicit TDCTextSink(gdi::DC& dc, bool paper = false);
  ~TDCTextSink() override;
  gdi::Size TextExtent(const std::string& text) override { return dc_.GetTextExtent(text); }
  void Text(int x, int y, const std::string& text, int index, const gdi::PaletteEntry& rgb) override;

 private:
  gdi::DC& dc_;
  bool paper_;
  gdi::BkMode oldMode_;
  unsigned oldAlign_;
  gdi::FontSpec oldFont_;
};

}  // namespace dra::views
