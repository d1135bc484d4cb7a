// The depth of a camera's pixels as the camera records and frame headers give it: PixelBits,
// negative for a pyroelectric camera (signed pixels), its magnitude the depth in bits. Every
// user takes the depth through here, with the limit its own arithmetic allows; any int32 value,
// INT32_MIN included, is safe.
#pragma once

#include <cstdint>

namespace dra {

// The deepest pixels a frame is taken to hold: 2^24 levels, which times the 128 of the
// component library's fixed-point pixels still fits an int32.
inline constexpr int kMaxPixelDepth = 24;

// |pixelBits|, at most `limit` (0 or more).
constexpr int PixelDepth(std::int32_t pixelBits, int limit = kMaxPixelDepth) {
  const std::int64_t depth = pixelBits < 0 ? -std::int64_t{pixelBits} : std::int64_t{pixelBits};
  return static_cast<int>(depth < limit ? depth : limit);
}

// The number of levels of such pixels, 2^PixelDepth (at most 2^24).
constexpr std::int32_t PixelLevels(std::int32_t pixelBits) { return std::int32_t{1} << PixelDepth(pixelBits); }

}  // namespace dra
