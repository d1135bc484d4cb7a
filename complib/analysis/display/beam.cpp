#include "complib/analysis/display/beam.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "complib/analysis/results.h"

namespace complib::display {

namespace gdi = dra::gdi;

int Trunc(double v) {
  if (!(v == v)) return 0;
  if (v >= 2147483647.0) return 2147483647;
  if (v <= -2147483648.0) return -2147483647 - 1;
  return static_cast<int>(v);
}

namespace {

// x shifted right by s (arithmetic), or left by -s when s is negative; kept inside int64.
int64_t ShiftBy(int64_t x, int s) {
  if (s >= 0) return s >= 63 ? (x < 0 ? -1 : 0) : x >> s;
  s = std::min(-s, 40);
  return x * (int64_t{1} << s);
}

// Makes sure `frame` can hold height x width pixels; a larger frame replaces it.
void EnsureCapacity(std::unique_ptr<TVCLFrame<int>>& frame, int height, int width) {
  const int64_t need = int64_t{height} * width;
  if (frame && frame->GetHeader() && frame->Capacity() >= need) return;
  if (!capture::FrameGeometryValid(height, width)) return;
  auto bigger = std::make_unique<TVCLFrame<int>>(height, width);
  if (bigger->GetHeader()) frame = std::move(bigger);
}

}  // namespace

TBeam::TBeam() : FFrame(std::make_unique<TVCLFrame<int>>(2048, 2048)), FLUT(kLutSize, kBelowScale) {}

TBeam::~TBeam() = default;

void TBeam::SetCanvas(gdi::DC* canvas, gdi::Bitmap8* surfaceBitmap) {
  FCanvas = canvas;
  FSurfaceBitmap = surfaceBitmap;
}

TVCLFrame<int>* TBeam::GetFFrame() const {
  if (!FFrame || !FFrame->GetHeader()) return nullptr;
  return (FFrame->GetHeader()->Flags & capture::kFlagHasData) ? FFrame.get() : nullptr;
}

int TBeam::FrameWidth() const {
  const TVCLFrame<int>* f = GetFFrame();
  return f ? f->GetHeader()->Width : 0;
}
int TBeam::FrameHeight() const {
  const TVCLFrame<int>* f = GetFFrame();
  return f ? f->GetHeader()->Height : 0;
}

Point TBeam::GetFrameCursor() const { return {FFrameCursor.x, Trunc(FFrameCursor.y / FRowScale + 0.5)}; }

void TBeam::SetFrame(TVCLFrame<int>* src) {
  const VCLHeader* sh = src ? src->GetHeader() : nullptr;
  if (!sh || !capture::FrameGeometryValid(sh->Height, sh->Width)) {
    if (FFrame && FFrame->GetHeader()) FFrame->GetHeader()->Flags &= ~capture::kFlagHasData;
    return;
  }
  if ((sh->Flags & kFlagIBP) && sh->Height != kIbpShownRows) {
    EnsureCapacity(FFrame, kIbpShownRows, sh->Width);
    VCLHeader* h = FFrame->GetHeader();
    if (!h || FFrame->Capacity() < int64_t{kIbpShownRows} * sh->Width) return;
    FFrame->SetHeader(*sh);
    h->Height = kIbpShownRows;
    FRowScale = std::sqrt(2.0);
    // Rows by a Bresenham step of 51 inserted rows over 124 source rows; an inserted row blends
    // the source rows before and after it.
    const int w = sh->Width;
    int err = 2 * 51 - 124;
    int a = 0;
    for (int i = 0; i < sh->Height; ++i) {
      std::memcpy(FFrame->GetRow(a), src->GetRow(i), static_cast<std::size_t>(w) * sizeof(int));
      if (err < 0) {
        err += 102;
      } else {
        err -= 146;
        a += 1;
        const double q = a * 51.0 / 124.0;
        const double f = q - std::trunc(q);
        const int* r0 = src->GetRow(i);
        const int* r1 = src->GetRow(i + 1);
        int* out = FFrame->GetRow(a);
        for (int j = 0; j < w; ++j) out[j] = Trunc(r0[j] * f + r1[j] * (1 - f));
      }
      a += 1;
    }
    if (FResults) {
      FResults->SetFrame(FFrame.get());
      FFrame->GetHeader()->Results = sh->Results;
    }
    return;
  }
  EnsureCapacity(FFrame, sh->Height, sh->Width);
  if (!FFrame->GetHeader() || FFrame->Capacity() < int64_t{sh->Height} * sh->Width) {
    FFrame->GetHeader()->Flags &= ~capture::kFlagHasData;
    return;
  }
  FFrame->SetHeader(*sh);
  // The pixels the source really holds (a header may name more than its storage).
  const int64_t n = std::min<int64_t>(src->PixelCount(), int64_t{sh->Height} * sh->Width);
  if (n > 0) std::memcpy(FFrame->GetData(), src->GetData(), static_cast<std::size_t>(n) * sizeof(int));
  if (n < int64_t{sh->Height} * sh->Width)
    std::fill(FFrame->GetData() + n, FFrame->GetData() + int64_t{sh->Height} * sh->Width, 0);
  FRowScale = 1.0;
}

void TBeam::MakeLUT(TVCLFrame<int>* f) {
  const VCLHeader* h = f ? f->GetHeader() : nullptr;
  if (!h) return;
  const int n = PixelBitsOf(*h);
  const int s = n - 8;  // negative for data of fewer than 8 bits: the shifts turn left
  int64_t lo = 0, hi = 0;
  if (FScaleLower != FScaleUpper) {
    lo = std::min(FScaleLower, FScaleUpper);  // an inverted window is taken in order
    hi = std::max(FScaleLower, FScaleUpper);
    FDisplayScale = 0;
    while (hi - lo < 128 && FDisplayScale < 7) {
      lo *= 2;
      hi *= 2;
      ++FDisplayScale;
    }
    lo = ShiftBy(lo, s);
    hi = ShiftBy(hi, s);
  } else {
    lo = ShiftBy(ShiftBy(FScaleBase, -FDisplayScale), s);
    hi = lo + 256;
  }
  const int64_t sat = ShiftBy(ShiftBy(ShiftBy(252, -s) - std::abs(int64_t{h->AC}), s), -FDisplayScale);
  const int64_t end = int64_t{256} << FDisplayScale;
  std::fill(FLUT.begin(), FLUT.end(), static_cast<uint8_t>(kBelowScale));
  const int64_t span = hi - lo;
  int64_t err = 256 - span;
  int level = kFirstLevel;
  for (int64_t i = -end; i < end; ++i) {
    uint8_t v;
    if (i < lo) {
      v = kBelowScale;
    } else if (i >= hi) {
      v = kAboveScale;
    } else if (i >= sat) {
      v = kSaturation;
    } else {
      v = static_cast<uint8_t>(std::min(level, 255));
      if (err < 0) {
        err += 256;
      } else {
        err += 2 * (128 - span);
        ++level;
      }
    }
    FLUT[static_cast<std::size_t>(i + kLutMiddle)] = v;
  }
}

void TBeam::SetDisplayScale(int n) {
  if (n < 0 || n > 7) return;
  FDisplayScale = n;
  FScaleLower = FScaleUpper = 0;
}

void TBeam::SetZoom(int z) {
  TVCLFrame<int>* f = GetFFrame();
  if (!f) {
    FZoom = z;
    return;
  }
  if (z < 0) z = 0;
  const int width = f->GetHeader()->Width, height = f->GetHeader()->Height;
  if (z == 0) {
    FZoomRect = {0, 0, width, height};
  } else {
    int cx = (FZoomRect.left + FZoomRect.right) / 2, cy = (FZoomRect.top + FZoomRect.bottom) / 2;
    if (z > FZoom) {
      const Point pointer = ScreenToBeam(FMouseDownPoint.x, FMouseDownPoint.y);
      switch (FZoomTo) {
        case ztCursor:
          if (FShowCursor) {
            cx = FFrameCursor.x, cy = FFrameCursor.y;
          } else {
            cx = pointer.x, cy = pointer.y;
          }
          break;
        case ztCentroid: {
          const auto& c = f->GetHeader()->Results.Quant.Centroid;
          if (z == 1 && c.X.Pixel != 0.0) cx = Trunc(c.X.Pixel + 0.5), cy = Trunc(c.Y.Pixel * FRowScale + 0.5);
          break;
        }
        case ztPointer:
          cx = pointer.x, cy = pointer.y;
          break;
      }
    }
    const int shift = std::min(z, 31);
    const int hw = (width >> shift) / 2, hh = (height >> shift) / 2;
    FZoomRect = {cx - hw, cy - hh, cx + hw, cy + hh};
    CheckZoomRect(FZoomRect);
  }
  FZoom = z;
  CheckFrameCursor(FFrameCursor);
}

void TBeam::SetZoomTo(TZoomTo m) {
  const TZoomTo old = FZoomTo;
  FZoomTo = m;
  if (m != old) SetZoom(FZoom);
}

void TBeam::SetZoomRect(Rect r) {
  if (!GetFFrame() || RectWidth(r) == 0 || RectHeight(r) == 0) return;
  FZoomRect = r;
  CheckZoomRect(FZoomRect);
}

void TBeam::SetFrameCursor(Point p) {
  FFrameCursor = p;
  CheckFrameCursor(FFrameCursor);
}

void TBeam::CheckFrameCursor(Point& p) const {
  p.x = std::max(std::min(p.x, FZoomRect.right - 1), FZoomRect.left);
  p.y = std::max(std::min(p.y, FZoomRect.bottom - 1), FZoomRect.top);
}

// Shifts, never shrinks. The right and bottom shifts measure the overhang on the view's own
// zoom rectangle, whichever rectangle is checked.
void TBeam::CheckZoomRect(Rect& r) const {
  const int width = FrameWidth(), height = FrameHeight();
  if (r.left < 0) r.right -= r.left, r.left = 0;
  if (r.top < 0) r.bottom -= r.top, r.top = 0;
  if (r.right >= width) r.left -= FZoomRect.right - width, r.right = width;
  if (r.bottom >= height) r.top -= FZoomRect.bottom - height, r.bottom = height;
}

void TBeam::DblClick() {
  if (!GetFFrame()) return;
  if (FMouseButton == mbLeft && FZoom < FMaxZoom) SetZoom(FZoom + 1);
  else if (FMouseButton == mbRight && FZoom > 0) SetZoom(FZoom - 1);
  else SetZoom(FZoom);
}

void TBeam::MouseUp(TMouseButton, unsigned, int, int) {
  FMouseCursor = crDefault;
  FDragging = false;
}

void TBeam::Resize() {
  TVCLFrame<int>* f = GetFFrame();
  if (!f) return;
  const int width = f->GetHeader()->Width, height = f->GetHeader()->Height;
  FMaxZoom = 0;
  for (int h = height; h > 32; h >>= 1) ++FMaxZoom;
  const int sw = SurfaceWidth(), sh = SurfaceHeight();
  if (sw <= 0 || sh <= 0) return;
  if (RectWidth(FViewRect) == sw && RectHeight(FViewRect) == sh) return;
  const double as = static_cast<double>(sw) / sh, af = static_cast<double>(width) / height;
  if (as >= af) {
    const int w = Trunc(sh * af);
    FViewRect = {sw - w, 0, sw, sh};
  } else {
    const int h = Trunc(sw / af);
    FViewRect = {0, 0, sw, h};
  }
}

void TBeam::NavigatorRects(Rect& outline, Rect& box) const {
  outline = box = {};
  TVCLFrame<int>* f = GetFFrame();
  // No navigator at level 0, nor on a frame too small to zoom (no levels to divide by).
  if (!f || FZoom <= 0 || FMaxZoom <= 0) return;
  const int width = f->GetHeader()->Width, height = f->GetHeader()->Height;
  int ow = 128, oh = 128;
  if (width > height) oh = Trunc(height * 128.0 / width + 0.5);
  else ow = Trunc(width * 128.0 / height + 0.5);
  outline = {FViewRect.right - 1 - ow, FViewRect.bottom - 1 - oh, FViewRect.right - 1, FViewRect.bottom - 1};
  const double step = (oh - 16.0) / FMaxZoom;
  const int bh = Trunc(oh - FZoom * step + 0.5);
  const int bw = Trunc(ow - FZoom * step * width / height + 0.5);
  // A zoom rectangle with no room to travel sits at the outline's corner.
  const int travelX = width - RectWidth(FZoomRect), travelY = height - RectHeight(FZoomRect);
  const int bl = outline.left + (travelX != 0 ? Trunc(static_cast<double>(ow - bw) * FZoomRect.left / travelX + 0.5) : 0);
  const int bt = outline.top + (travelY != 0 ? Trunc(static_cast<double>(oh - bh) * FZoomRect.top / travelY + 0.5) : 0);
  box = {bl, bt, bl + bw, bt + bh};
}

void TBeam::Paint() {
  NavigatorRects(FNavigatorRect, FNavigatorBox);
  if (RectWidth(FNavigatorRect) <= 0 || !FCanvas) return;
  gdi::DC& dc = *FCanvas;
  const gdi::Pen oldPen = dc.SelectPen({gdi::PenStyle::Dash, 1, ToGdi(kWhite)});
  const gdi::Brush oldBrush = dc.SelectBrush(gdi::Brush::Solid(ToGdi(kBlack)));
  const gdi::Color oldBk = dc.SetBkColor(ToGdi(kBlack));
  const gdi::BkMode oldMode = dc.SetBkMode(gdi::BkMode::Opaque);
  for (const Rect& r : {FNavigatorRect, FNavigatorBox}) {
    dc.MoveTo(r.left, r.top);
    dc.LineTo(r.right, r.top);
    dc.LineTo(r.right, r.bottom);
    dc.LineTo(r.left, r.bottom);
    dc.LineTo(r.left, r.top);
  }
  dc.SelectPen(oldPen);
  dc.SelectBrush(oldBrush);
  dc.SetBkColor(oldBk);
  dc.SetBkMode(oldMode);
}

bool TBeam::BaseMouseDown(TMouseButton button, int x, int y) {
  FMouseButton = button;
  FMouseDownPoint = {x, y};
  if (button == mbLeft && FMouseCursor == crDrag) {
    FDragging = true;
    FSavedZoomRect = FZoomRect;
    CheckZoomRect(FZoomRect);
    return true;
  }
  return false;
}

bool TBeam::BaseMouseMove(int x, int y) {
  if (!GetFFrame()) {
    FMouseCursor = crDefault;
    return true;
  }
  if (!FDragging) {
    FMouseCursor = crDefault;
    if (RectWidth(FNavigatorRect) > 0 && x >= FNavigatorRect.left && x < FNavigatorRect.right &&
        y >= FNavigatorRect.top && y < FNavigatorRect.bottom) {
      FMouseCursor = crDrag;
      return true;
    }
    return false;
  }
  if (FMouseCursor != crDrag) return false;
  const int ow = RectWidth(FNavigatorRect), oh = RectHeight(FNavigatorRect);
  const int dx = ow > 0 ? Trunc(static_cast<double>(x - FMouseDownPoint.x) / ow * (RectWidth(FViewRect) - RectWidth(FZoomRect))) : 0;
  const int dy = oh > 0 ? Trunc(static_cast<double>(y - FMouseDownPoint.y) / oh * (RectHeight(FViewRect) - RectHeight(FZoomRect))) : 0;
  FZoomRect = {FSavedZoomRect.left + dx, FSavedZoomRect.top + dy, FSavedZoomRect.right + dx, FSavedZoomRect.bottom + dy};
  CheckZoomRect(FZoomRect);
  return true;
}

void TBeam::Assign(TBeam& src) {
  FCanvas = src.FCanvas;
  FSurfaceBitmap = src.FSurfaceBitmap;
  FPalette = src.FPalette;
  FBackgroundColor = src.FBackgroundColor;
  FFillColor = src.FFillColor;
  FTextColor = src.FTextColor;
  FFrameSize = src.FFrameSize;
  FFrameCursor = src.FFrameCursor;
  FShowBeam = src.FShowBeam;
  FShowCrosshair = src.FShowCrosshair;
  FShowAperture = src.FShowAperture;
  FShowCursor = src.FShowCursor;
  FSolid3D = src.FSolid3D;
  FViewRect = src.FViewRect;
  FZoom = src.FZoom;
  FMaxZoom = src.FMaxZoom;
  FZoomRect = src.FZoomRect;
  FDisplayScale = src.FDisplayScale;
  FScaleBase = src.FScaleBase;
  FScaleLower = src.FScaleLower;
  FScaleUpper = src.FScaleUpper;
  FPixPointList = src.FPixPointList;
  FShowPixPoint = src.FShowPixPoint;
  FMouseCursor = src.FMouseCursor;
  FResults = src.FResults;
  SetFrame(src.GetFFrame());
}

}  // namespace complib::display
