// The display bitmap, its look-up table, frame conversion and the automatic display scale.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "app/engine/frames/framebuf.h"

namespace {

// A camera's depth as the display arithmetic takes it: at most 31 bits, an int's shifts.
int Magnitude(int bits) { return dra::PixelDepth(bits, 31); }

// The display table covers display values -4096..4095, which scale 4 fills exactly; a larger
// scale is converted as 4 so that no look-up leaves the table.
int ConversionScale(int scale) { return std::clamp(scale, 0, 4); }

}  // namespace

// Rebuilds the surface for the current sensor size and releases the old one first. When the size
// is zero, over the limit or cannot be allocated, the header is still filled but pSurfaceBits
// stays null, so both LoadBitmapBuffer overloads return null.
void TFrameBuffer::AllocateBitmapBuffer() {
  Surface.clear();
  Surface.shrink_to_fit();
  pSurfaceBits = nullptr;
  // No sensor is larger than this; a larger size (from a damaged file) gets no bitmap.
  constexpr int kLargestSensor = 16384;
  int w = std::max(int{CameraSpecial.HorizontalSize}, 0);
  int h = std::max(int{CameraSpecial.VerticalSize}, 0);
  if (w > kLargestSensor || h > kLargestSensor) w = h = 0;
  // Surface rows are padded to a multiple of 4 bytes: a width of 630 gives 632, while 628 stays
  // 628.
  GenericWidth = (w + 3) & ~3;
  FrameBitmapInfoHeader& ih = Info.InfoHeader;
  std::memset(&ih, 0, sizeof ih);
  ih.biSize = 40;
  ih.biWidth = w;
  // A negative height marks a top-down bitmap, so surface row 0 holds frame row 0.
  ih.biHeight = -h;
  ih.biPlanes = 1;
  ih.biBitCount = 8;
  if (w == 0 || h == 0) return;
  try {
    Surface.assign(static_cast<std::size_t>(GenericWidth) * static_cast<std::size_t>(h), 0);
    pSurfaceBits = Surface.data();
  } catch (const std::bad_alloc&) {
    Surface.clear();
  }
}

void TFrameBuffer::SetColorTable(const FrameRgbQuad (&colours)[256]) {
  std::memcpy(Info.ColorTable, colours, sizeof Info.ColorTable);
}

void TFrameBuffer::MakeLUT() { MakeLUT(LUT, Config->GetDisplay().Scale, 0, 0); }

void TFrameBuffer::MakeLUT(uint8_t* table, int scale) { MakeLUT(table, scale, 0, 0); }

// Writes table[-m] to table[m-1] with m = 256 << scale, so table must point at the middle of an
// array with m entries on each side. Nothing is written when no beam view exists.
void TFrameBuffer::MakeLUT(uint8_t* table, int scale, int colour, int frame) {
  int viewBase = 0;
  if (!table || !Config->GetScaleBase(viewBase)) return;
  if (scale < 0 || scale > 4) return;  // 5 and 6 leave the table as it is
  const int m = 256 << scale;
  const int c = std::clamp(Magnitude(Config->GetCamera().PixelBits) - 8, -8, 8);
  int scaleBase = viewBase << scale;
  // The view base is brought to the table's scale, then to the camera's depth: scale 2, a 12-bit
  // camera (c = 4) and base 64 give 256 >> 4 = 16.
  scaleBase = c >= 0 ? scaleBase >> c : scaleBase << -c;
  const int top = scaleBase + 256;
  int ac = 0;
  if (frame > 0)
    if (TFrame<short>* f = GetFramePtr(frame)) ac = std::max(int{f->header->AC}, 0);
  const int b = std::clamp(Magnitude(GetInfo(frame)->Camera.PixelBits) - 8, -8, 8);
  // With a 12-bit frame, AC 0 and scale 2, this gives 252 << 4 = 4032, then 4032 >> 2 = 1008.
  long long saturation = (b >= 0 ? 252LL << b : 252LL >> -b) - ac;
  saturation = b > scale ? saturation >> (b - scale) : saturation << (scale - b);
  const int base = Config->GetPaletteBase();
  int index = base;
  // With scale 0, base 10 and 8 bits, values -256..9 get palette base + 129, 10..251 get base,
  // base, base + 1, base + 1 and so on, and 252..255 get base + 130.
  for (int v = -m; v < m; ++v) {
    int entry;
    if (v < scaleBase) {
      entry = base + 129;
    } else if (v >= top) {
      entry = base + 128;
    } else if (v >= saturation) {
      entry = base + 130;
    } else {
      entry = colour != 0 ? colour : index;
      if (v & 1) ++index;
    }
    table[v] = static_cast<uint8_t>(entry);
  }
}

// Under scale type 5 the frame's peak may choose a new scale, which is written back before the
// table is built. A missing frame gives the generic capture area filled with the palette base.
uint8_t* TFrameBuffer::LoadBitmapBuffer(int frame) {
  if (!pSurfaceBits) return nullptr;
  DRADisplayStruct display = Config->GetDisplay();
  if (display.ScaleType == 5) {
    int scale = display.Scale;
    if (GetScale(frame, scale)) {
      display.Scale = scale;
      Config->SetDisplay(display);
    }
  }
  display = Config->GetDisplay();
  MakeLUT(LUT, display.Scale, 0, frame);
  const uint8_t fill = static_cast<uint8_t>(Config->GetPaletteBase());
  TFrame<short>* f = GetFramePtr(frame);
  if (!f) {
    const int w = std::clamp(int{GenericHeader.Capture.CaptureSize.x}, 0, BitmapWidth());
    const int h = std::clamp(int{GenericHeader.Capture.CaptureSize.y}, 0, BitmapHeight());
    for (int y = 0; y < h; ++y) std::memset(pSurfaceBits + static_cast<std::size_t>(y) * GenericWidth, fill, w);
    return pSurfaceBits;
  }
  // The shift maps a short onto the table: at scale 4 it is 3, taking 32767 to 4095 and -32768 to
  // -4096; at scale 0 it is 7, giving 255 and -256.
  const int shift = 7 - ConversionScale(display.Scale);
  const int w = std::clamp(int{f->header->Capture.CaptureSize.x}, 0, std::min(BitmapWidth(), f->Cols));
  const int h = std::clamp(int{f->header->Capture.CaptureSize.y}, 0, std::min(BitmapHeight(), f->Rows));
  for (int y = 0; y < h; ++y) {
    const short* src = f->p[y];
    uint8_t* dst = pSurfaceBits + static_cast<std::size_t>(y) * GenericWidth;
    for (int x = 0; x < w; ++x) dst[x] = LUT[src[x] >> shift];
  }
  return pSurfaceBits;
}

// Modes 0 to 3 and 7 show the frame and mode 4 the reference. Modes 5 and 6 show frame minus or
// plus reference when both share capture width and location. Every other case, including a missing
// frame, gives the palette-base fill.
uint8_t* TFrameBuffer::LoadBitmapBuffer(int frame, int mode) {
  if (!pSurfaceBits) return nullptr;
  TFrame<short>* f = GetFramePtr(frame);
  if (((mode >= 0 && mode <= 3) || mode == 7) && f) return LoadBitmapBuffer(frame);
  TFrame<short>* ref = GetFramePtr(kReferenceFrame);
  if (mode == 4 && ref) return LoadBitmapBuffer(kReferenceFrame);
  const bool usable = ref && f && ref->header->Capture.CaptureSize.x == f->header->Capture.CaptureSize.x &&
                      ref->header->Capture.CaptureLoc.x == f->header->Capture.CaptureLoc.x &&
                      ref->header->Capture.CaptureLoc.y == f->header->Capture.CaptureLoc.y;
  DRADisplayStruct display = Config->GetDisplay();
  if (display.ScaleType == 5) {
    int scale = display.Scale;
    if (GetScale(frame, scale)) {
      display.Scale = scale;
      Config->SetDisplay(display);
    }
    display = Config->GetDisplay();
  }
  if ((mode == 5 || mode == 6) && usable) {
    const int shift = 7 - ConversionScale(display.Scale);
    const int w = std::clamp(int{f->header->Capture.CaptureSize.x}, 0, std::min({BitmapWidth(), f->Cols, ref->Cols}));
    const int h = std::clamp(int{f->header->Capture.CaptureSize.y}, 0, std::min({BitmapHeight(), f->Rows, ref->Rows}));
    const int sign = mode == 5 ? -1 : 1;
    for (int y = 0; y < h; ++y) {
      const short* a = f->p[y];
      const short* r = ref->p[y];
      uint8_t* dst = pSurfaceBits + static_cast<std::size_t>(y) * GenericWidth;
      for (int x = 0; x < w; ++x) {
        int d = a[x] + sign * r[x];
        // Sums above 32767 are held there before the shift.
        if (d >= 32767) d = 32767;
        dst[x] = LUT[static_cast<short>(d) >> shift];
      }
    }
    return pSurfaceBits;
  }
  const uint8_t fill = static_cast<uint8_t>(Config->GetPaletteBase());
  const int w = std::clamp(int{GenericHeader.Capture.CaptureSize.x}, 0, BitmapWidth());
  const int h = std::clamp(int{GenericHeader.Capture.CaptureSize.y}, 0, BitmapHeight());
  for (int y = 0; y < h; ++y) std::memset(pSurfaceBits + static_cast<std::size_t>(y) * GenericWidth, fill, w);
  return pSurfaceBits;
}

// Returns true only when `scale` changed; a missing frame resets it to 0. A scale whose counts lie
// in 2^(bits-scale-1)..1.5*2^(bits-scale) is kept. Otherwise the scale grows from 0 while
// 2^(bits-1), halved each step, is at least the counts, up to 4. A 12-bit camera at 300 counts
// passes 2048, 1024 and 512 but not 256, giving 3.
bool TFrameBuffer::GetScale(int frame, int& scale) {
  const int old = scale;
  TFrame<short>* f = GetFramePtr(frame);
  if (!f) {
    scale = 0;
    return old != 0;
  }
  const int w = std::clamp(int{f->header->Capture.CaptureSize.x}, 0, f->Cols);
  const int h = std::clamp(int{f->header->Capture.CaptureSize.y}, 0, f->Rows);
  // The peak starts at 0, so a frame with no positive pixel has 0 counts and gets scale 4.
  int peak = 0;
  for (int y = 0; y < h; ++y) {
    const short* row = f->p[y];
    for (int x = 0; x < w; ++x) peak = std::max(peak, static_cast<int>(row[x]));
  }
  const double m = std::ldexp(static_cast<double>(peak), -std::clamp(int{f->header->PixelBitsFraction}, -16, 16));
  const double counts = std::floor(m);
  const int bits = Magnitude(f->header->Camera.PixelBits);
  if (std::ldexp(1.0, bits - scale - 1) <= counts && counts <= std::ldexp(1.0, bits - scale) * 1.5) return false;
  scale = 0;
  double t = std::ldexp(1.0, bits - 1);
  while (t >= counts && scale < 4) {
    ++scale;
    t /= 2;
  }
  return scale != old;
}
