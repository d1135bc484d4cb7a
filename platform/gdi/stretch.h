// Nearest-neighbour stretching of 8-bit bitmaps (the COLORONCOLOR StretchBlt of dc.h).
#pragma once

#include "platform/gdi/bitmap8.h"

namespace dra::gdi {

// Destination pixel (xd + i, yd + j), 0 <= i < wd, 0 <= j < hd, gets source pixel
// (xs + floor(i * ws / wd), ys + floor(j * hs / hd)); destination pixels outside `dst` and those
// whose source pixel lies outside `src` are skipped. Non-positive extents do nothing.
// `dst` and `src` must not share their bits.
void StretchRect(Bitmap8& dst, int xd, int yd, int wd, int hd, const Bitmap8& src, int xs, int ys, int ws, int hs);

// For tests: the widest instructions the stretch may use (each path must give the same bytes).
enum class StretchInstructions { Best, Ssse3, Plain };
void LimitStretchInstructions(StretchInstructions limit);

}  // namespace dra::gdi
