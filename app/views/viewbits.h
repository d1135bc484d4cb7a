// The view windows' drawing bitmaps: made at the client size, and handed to the window layer
// as its indexed picture without copying (Painter::DrawIndexed).
#pragma once

#include <cstdint>
#include <new>

#include "platform/gdi/bitmap8.h"
#include "platform/ui/types.h"

namespace dra::views {

// A bitmap of width x height in `colours`; empty when the size is empty or the memory is not
// there (the window then paints its background).
inline gdi::Bitmap8 NewViewBitmap(int width, int height, const gdi::RgbQuad (&colours)[256]) {
  gdi::Bitmap8 b;
  try {
    b = gdi::Bitmap8(width, height);
  } catch (const std::bad_alloc&) {
    return gdi::Bitmap8();
  }
  if (!b.Empty()) b.SetColours(colours);
  return b;
}

inline ui::IndexedView ViewOf(const gdi::Bitmap8& b) {
  return {b.Bits(), b.Width(), b.Height(), b.Stride(), reinterpret_cast<const uint8_t*>(b.Colours())};
}

}  // namespace dra::views
