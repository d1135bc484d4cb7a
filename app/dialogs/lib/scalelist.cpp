/*
 * Builds the Z-scale list from the camera's bit depth: six entries when its absolute value is at
 * least 8, else three, with Auto last in both. Choose maps a position to ScaleType and Scale,
 * PositionOf the reverse.
 */
#include "app/dialogs/lib/scalelist.h"

#include <cstdlib>

namespace dra::scale {

namespace {
bool FullList(int pixelBits) { return std::abs(pixelBits) >= 8; }
}  // namespace

std::vector<int> ListIds(int pixelBits) {
  if (FullList(pixelBits)) return {16064, 16065, 16066, 16067, 16083, 16068};
  return {16064, 16065, 16068};
}

std::vector<std::string> ListTexts(int pixelBits) {
  if (FullList(pixelBits)) return {" x1 ", " x2 ", " x4 ", " x8 ", " x16 ", "Auto"};
  return {" x1 ", " x2 ", "Auto"};
}

int AutoPosition(int pixelBits) { return FullList(pixelBits) ? 5 : 2; }

int PositionOf(int scaleType, int pixelBits) { return scaleType == kAuto ? AutoPosition(pixelBits) : scaleType; }

void Choose(int pos, int pixelBits, int32_t& scaleType, int32_t& scale) {
  if (pos < 0 || pos >= static_cast<int>(ListIds(pixelBits).size())) return;
  if (pos == AutoPosition(pixelBits)) {
    scaleType = kAuto;
  } else {
    // A fixed scale's position is its scale: position 3 (" x8 ") stores 3.
    scaleType = scale = pos;
  }
}

}  // namespace dra::scale
