// The Z-scale list of the display settings, one rule for the display dialog and the display
// tool bar: " x1 ", " x2 ", and for cameras of 8 bits or more " x4 ", " x8 ", " x16 ", then
// "Auto". "Auto" is stored as ScaleType 5 wherever it stands in the list (position 2 in the
// short list of cameras below 8 bits); choosing it keeps Scale (the last fixed scale), any
// other choice stores its position as both ScaleType and Scale.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace dra::scale {

inline constexpr int kAuto = 5;

// The string ids of the list for a camera with `pixelBits` significant bits (sign ignored).
std::vector<int> ListIds(int pixelBits);
// The texts of that list (those of the string ids).
std::vector<std::string> ListTexts(int pixelBits);
// Where "Auto" stands in that list.
int AutoPosition(int pixelBits);
// The list position that shows `scaleType`.
int PositionOf(int scaleType, int pixelBits);
// Stores the choice of list position `pos` (a position outside the list changes nothing).
void Choose(int pos, int pixelBits, int32_t& scaleType, int32_t& scale);

}  // namespace dra::scale
