// The glyph table of the built-in font (generated into font_glyphs.cpp by fontgen.py).
#pragma once

#include <cstdint>

namespace dra::gdi::glyphs {

inline constexpr int kFirst = 0x20;
inline constexpr int kCount = 0x100 - kFirst;  // glyphs 0x20..0xFF; the box glyph follows them

extern const uint8_t kLargeRegular[(kCount + 1) * 13];
extern const uint8_t kLargeBold[(kCount + 1) * 13];
extern const uint8_t kMediumRegular[(kCount + 1) * 10];
extern const uint8_t kSmallRegular[(kCount + 1) * 6];
extern const uint8_t kLarger[(kCount + 1) * 15 * 2];        // 9 x 15: two bytes a row
extern const uint8_t kHugeRegular[(kCount + 1) * 30 * 3];   // 18 x 30: three bytes a row
extern const uint8_t kGiantRegular[(kCount + 1) * 40 * 3];  // 20 x 40: three bytes a row

}  // namespace dra::gdi::glyphs
