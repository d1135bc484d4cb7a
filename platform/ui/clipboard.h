// The desktop clipboard: text (the CF_TEXT form of the programs, CP1252 in and out) and 8-bit
// images with their palette (the device-independent bitmap form).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/ui/types.h"

namespace dra::ui {

// Replaces the clipboard's contents by `text`. False when there is no clipboard.
bool SetClipboardText(std::string_view cp1252);
// The clipboard's text (empty when it holds none).
std::string ClipboardText();

// Puts an 8-bit image with its 256-colour palette on the clipboard (copied; the image keeps
// its indices and colour table). False when there is no clipboard or the view is invalid.
bool SetClipboardImage(const IndexedView& image);
// The clipboard's image as 8-bit indices and palette; false when it holds no image.
struct ClipboardIndexedImage {
  int width = 0, height = 0;
  std::vector<uint8_t> bits;     // rows of `width` bytes, top-down
  std::vector<uint8_t> colours;  // 256 x {B, G, R, 0}
};
bool ClipboardImage(ClipboardIndexedImage& out);

}  // namespace dra::ui
