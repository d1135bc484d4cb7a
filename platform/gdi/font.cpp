#include "platform/gdi/font.h"

#include <climits>
#include <cstdlib>

#include "platform/gdi/font_glyphs.h"

namespace dra::gdi {
namespace {

const FontFaceData kFaces[] = {
    {"Fixed 6x13", 6, 13, 11, glyphs::kLargeRegular, glyphs::kLargeBold},
    {"Fixed 6x10", 6, 10, 8, glyphs::kMediumRegular, nullptr},
    {"Fixed 4x6", 4, 6, 5, glyphs::kSmallRegular, nullptr},
    {"Fixed 9x15", 9, 15, 12, glyphs::kLarger, nullptr},
    {"Fixed 9x15 doubled", 18, 30, 24, glyphs::kHugeRegular, nullptr},
    {"Fixed 10x20 doubled", 20, 40, 32, glyphs::kGiantRegular, nullptr},
};

}  // namespace

FontFace FaceFor(const FontSpec& spec) {
  const long h = std::labs(static_cast<long>(spec.height));
  if (h >= 36) return FontFace::Giant;
  if (h >= 20) return FontFace::Huge;
  if (h >= 14) return FontFace::Larger;
  if (h == 0 || h >= 12) return FontFace::Large;
  if (h >= 7) return FontFace::Medium;
  return FontFace::Small;
}

const FontFaceData& FaceData(FontFace face) { return kFaces[static_cast<int>(face)]; }

TextMetrics MetricsOf(const FontSpec& spec) {
  const FontFaceData& f = FaceData(FaceFor(spec));
  return {f.height, f.ascent, f.height - f.ascent, f.width, f.width};
}

int TextWidth(const FontSpec& spec, std::string_view text) {
  const long long w = static_cast<long long>(FaceData(FaceFor(spec)).width) * static_cast<long long>(text.size());
  return w > INT_MAX ? INT_MAX : static_cast<int>(w);
}

const uint8_t* GlyphRows(const FontFaceData& face, bool bold, unsigned char c) {
  const uint8_t* table = bold && face.bold ? face.bold : face.regular;
  const int index = c < glyphs::kFirst ? glyphs::kCount : c - glyphs::kFirst;
  return table + static_cast<std::size_t>(index) * static_cast<std::size_t>(face.height) * face.RowBytes();
}

}  // namespace dra::gdi
