/*
 * Implements PrintSurface for tests. Each drawing call becomes one line of text in ops, SelectFont
 * also keeps the current font, and StretchImage decodes each palette picture into RGB bytes kept
 * in pictures.
 */
#include "platform/base/print.h"

namespace dra {

void RecordingSurface::SelectFont(const PrintFont& f) {
  font = f;
  ops.push_back("font " + f.face + " " + std::to_string(f.height) + " " + std::to_string(f.weight) +
                (f.italic ? " italic" : "") + (f.underline ? " underline" : ""));
}

void RecordingSurface::TextOut(int x, int y, std::string_view text) {
  ops.push_back("text " + std::to_string(x) + " " + std::to_string(y) + " " + std::string(text));
}

void RecordingSurface::Line(int x0, int y0, int x1, int y1) {
  ops.push_back("line " + std::to_string(x0) + " " + std::to_string(y0) + " " + std::to_string(x1) + " " +
                std::to_string(y1));
}

void RecordingSurface::StretchImage(const PrintImage& image, int x, int y, int w, int h) {
  ops.push_back("image " + std::to_string(x) + " " + std::to_string(y) + " " + std::to_string(w) + " " +
                std::to_string(h) + " of " + std::to_string(image.width) + "x" + std::to_string(image.height));
  RecordedPicture p;
  // A picture without bits or colours, or with no size, still adds an empty RecordedPicture, so
  // pictures keeps one entry for each image operation.
  if (image.bits && image.colours && image.width > 0 && image.height > 0) {
    p.width = image.width;
    p.height = image.height;
    p.rgb.reserve(static_cast<size_t>(image.width) * image.height * 3);
    for (int row = 0; row < image.height; ++row)
      for (int col = 0; col < image.width; ++col) {
        // Each pixel byte indexes a 4-byte palette entry in blue, green, red, reserved order, and
        // rows start stride bytes apart, so padding past width is skipped. For example, index 3
        // reads colours+12; bytes {10,20,30,0} are stored as 30, 20, 10.
        const uint8_t* c = image.colours + 4 * image.bits[static_cast<size_t>(row) * image.stride + col];
        p.rgb.insert(p.rgb.end(), {c[2], c[1], c[0]});
      }
  }
  pictures.push_back(std::move(p));
}

}  // namespace dra
