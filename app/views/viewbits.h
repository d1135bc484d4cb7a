// A drawing-layer bitmap as the window layer's indexed picture, without copying: what the
// view windows hand to Painter::DrawIndexed.
#pragma once

#include <cstdint>

#include "platform/gdi/bitmap8.h"
#include "platform/ui/types.h"

namespace dra::views {

inline ui::IndexedView ViewOf(const gdi::Bitmap8& b) {
  return {b.Bits(), b.Width(), b.Height(), b.Stride(), reinterpret_cast<const uint8_t*>(b.Colours())};
}

}  // namespace dra::views
