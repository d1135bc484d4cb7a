// Printing without a window system: one drawing surface for a printed page, a recording
// surface for tests, and the print job a Services implementation hands out (services.h:
// DefaultPrinter, PrinterSetup, StartPrint).
//
// A page is drawn in logical units chosen by the printout (its page size); the job maps them
// onto the printer's page keeping the aspect. Text is CP1252. Fonts are asked for by face,
// height (negative: character height), weight and style; the printout measures its text with
// the built-in fixed-metric font, so coordinates never depend on the printer.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/message.h"

namespace dra {

struct PrintFont {
  std::string face = "MS Sans Serif";
  int height = -10;
  int weight = 400;  // 700 bold
  bool italic = false;
  bool underline = false;
  bool operator==(const PrintFont&) const = default;
};

// An 8-bit palette picture: rows `stride` bytes apart, top row first, 256 colours as
// blue, green, red, reserved.
struct PrintImage {
  const uint8_t* bits = nullptr;
  int width = 0, height = 0, stride = 0;
  const uint8_t* colours = nullptr;
};

class PrintSurface {
 public:
  virtual ~PrintSurface() = default;
  virtual void SelectFont(const PrintFont& font) = 0;
  // Text with its top-left corner at (x, y).
  virtual void TextOut(int x, int y, std::string_view text) = 0;
  virtual void Line(int x0, int y0, int x1, int y1) = 0;
  // The picture stretched onto the rectangle (x, y, w, h), nearest pixel.
  virtual void StretchImage(const PrintImage& image, int x, int y, int w, int h) = 0;
};

// A printed picture as its colours: red, green, blue of each pixel, rows top-down.
struct RecordedPicture {
  int width = 0, height = 0;
  std::vector<uint8_t> rgb;
};

// Every operation as one line of text ("font MS Sans Serif -10 700", "text 80 0 < Frame 3 >",
// "line 80 15 704 15", "image 120 50 512 384 of 640x480"); tests compare these. Each picture's
// colours are kept too, in the order printed.
class RecordingSurface : public PrintSurface {
 public:
  void SelectFont(const PrintFont& font) override;
  void TextOut(int x, int y, std::string_view text) override;
  void Line(int x0, int y0, int x1, int y1) override;
  void StretchImage(const PrintImage& image, int x, int y, int w, int h) override;
  std::vector<std::string> ops;
  std::vector<RecordedPicture> pictures;
  PrintFont font;
};

// One print job: pages in order, then Finish.
class PrintJob {
 public:
  virtual ~PrintJob() = default;
  // A new page of logicalWidth x logicalHeight units; the surface lives until the next call.
  virtual PrintSurface& NewPage(int logicalWidth, int logicalHeight) = 0;
  // Ends the document; false when it could not be completed (nothing usable was printed).
  virtual bool Finish() = 0;
};

struct PrintRequest {
  Handle owner = 0;
  std::string title;     // the document's name ("Frame 3")
  bool prompt = false;   // ask with the print dialog first (Cancel: no job)
};

}  // namespace dra
