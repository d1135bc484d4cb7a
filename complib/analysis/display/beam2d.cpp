/*
 * Draws the 2D beam view. SetFrame copies the frame, builds the look-up table and an 8-bit bitmap
 * of the frame's size, and SetFrameBitmap maps every pixel through the table into that bitmap.
 * Paint stretches the zoom rectangle of the bitmap onto the view rectangle of the canvas, then
 * draws the aperture outline, the region rectangle, and the cursor with its row and column
 * profiles over it. BeamToScreen and ScreenToBeam map between frame and view through FZoomRect and
 * FViewRect, and both drawing and mouse handling rely on them. While no button is held, MouseMove
 * sets FMouseCursor by proximity. MouseDown reads that cursor to pick a drag (region, frame cursor
 * or pan), and later MouseMove calls apply it.
 */
#include "complib/analysis/display/beam2d.h"

#include <algorithm>
#include <cmath>
#include <string>

namespace complib::display {

namespace gdi = dra::gdi;

// Reads one pixel by row-major index. It throws EAccessViolation when there is no header, when x
// or y lies outside the header's size, or when the index passes the frame's capacity. DrawProfile
// relies on that throw to end a profile.
int GetPixel(const TVCLFrame<int>& frame, int x, int y) {
  const VCLHeader* h = frame.GetHeader();
  if (!h || x < 0 || y < 0 || x >= h->Width || y >= h->Height ||
      (int64_t{y} * h->Width + x) >= frame.Capacity())
    throw capture::EAccessViolation("Invalid x,y index - [" + std::to_string(x) + "," + std::to_string(y) + "]");
  return frame.GetData()[static_cast<std::size_t>(y) * h->Width + x];
}

namespace {

// A drawing context clipped to a rectangle of a bitmap: a view over that part of the bitmap.
struct ClipDC {
  // Clamps the clip to the bitmap. If nothing is left, part stays default and dx, dy stay 0.
  // Example: clip {-5,10,50,60} on a 40 x 40 bitmap gives a 40 x 30 part starting at row 10, with
  // dy = 10.
  ClipDC(gdi::Bitmap8& target, const Rect& clip) {
    const int l = std::max(clip.left, 0), t = std::max(clip.top, 0);
    const int r = std::min(clip.right, target.Width()), b = std::min(clip.bottom, target.Height());
    if (r > l && b > t) {
      // The part starts at row t, column l of the target and keeps the target's stride and
      // colours, so callers subtract dx, dy from full-bitmap coordinates.
      part = gdi::Bitmap8::View(target.Row(t) + l, r - l, b - t, target.Stride(), target.Colours());
      dx = l, dy = t;
    }
  }
  gdi::Bitmap8 part;
  int dx = 0, dy = 0;
};

}  // namespace

// ---- outline tracing -------------------------------------------------------------------------

EllipseChain CalcEllipse(const ApertureStruct& ap) {
  // Traces the rotated ellipse around the origin as unit steps to 8-connected neighbours, then
  // moves the start to the rounded centre. Non-finite input, or an axis below 5, gives an empty
  // chain.
  EllipseChain out;
  if (!std::isfinite(ap.Major) || !std::isfinite(ap.Minor) || !std::isfinite(ap.Rotation) ||
      !std::isfinite(ap.CenterXLoc) || !std::isfinite(ap.CenterYLoc) || ap.Minor < 5 || ap.Major < 5)
    return out;
  const double a = ap.Major / 2, b = ap.Minor / 2;
  const double c = std::cos(-ap.Rotation), s = std::sin(-ap.Rotation);
  const double one = 1073741824.0;  // 2^30
  // F is the ellipse's implicit form times 2^30: 0 on the outline, negative inside, positive
  // outside. Example: Major = Minor = 20 gives Cx = Cy = 2^30/100 and Cxy = 0, so F(10,0) = 0 and
  // F(11,0) = 0.21 x 2^30.
  const double K = one / (a * a * b * b);
  const double Cx = (b * b * c * c + a * a * s * s) * K;
  const double Cy = (b * b * s * s + a * a * c * c) * K;
  const double Cxy = 2 * s * c * (b * b - a * a) * K;
  auto F = [&](double u, double v) { return Cx * u * u + Cy * v * v + Cxy * u * v - one; };

  struct Octant {
    Point axial, diagonal;
  };
  static constexpr Octant kOctants[8] = {
      {{0, -1}, {-1, -1}}, {{-1, 0}, {-1, -1}}, {{-1, 0}, {-1, 1}}, {{0, 1}, {-1, 1}},
      {{0, 1}, {1, 1}},    {{1, 0}, {1, 1}},    {{1, 0}, {1, -1}},  {{0, -1}, {1, -1}},
  };
  // The end of the major axis, rounded to the grid; with the form above it satisfies F = 0 before
  // rounding.
  Point p{Trunc(a * c + 0.5), Trunc(a * s + 0.5)};
  constexpr double kQuarter = M_PI / 4;
  // The first octant follows the rotation: from pi/4 up gives 1, [0, pi/4) gives 0, [-pi/4, 0)
  // gives 7, and below that gives 6. Example: 0.3 gives 0.
  int j = ap.Rotation >= kQuarter ? 1 : ap.Rotation >= 0 ? 0 : ap.Rotation >= -kQuarter ? 7 : 6;
  out.startOctant = j;
  // Steps taken before the first octant change are thrown away. The chain starts at that change,
  // so it begins on an octant boundary.
  bool restarted = false;
  int changes = 0;
  // Before the restart the tracer runs through part of one octant; an outline is at most
  // kMaxSteps steps after it. Either bound reached leaves the chain empty.
  for (int guard = 0; guard < 2 * EllipseChain::kMaxSteps + 2; ++guard) {
    const Octant& o = kOctants[j];
    const double fa = F(p.x + o.axial.x, p.y + o.axial.y);
    const double fd = F(p.x + o.diagonal.x, p.y + o.diagonal.y);
    // Of the octant's two candidate steps, the one whose truncated |F| is smaller (nearer the
    // outline) wins; ties take the axial step.
    const Point step = std::fabs(std::trunc(fa)) > std::fabs(std::trunc(fd)) ? o.diagonal : o.axial;
    if (restarted) {
      if (static_cast<int>(out.steps.size()) >= EllipseChain::kMaxSteps) {
        out.steps.clear();
        return out;
      }
      out.steps.push_back(step);
    }
    p.x += step.x, p.y += step.y;
    const double f0 = F(p.x, p.y);
    // Differences of F along the octant's diagonal signs, used to tell when the outline's slope
    // has passed out of the current octant.
    const double gx = F(p.x + o.diagonal.x, p.y) - f0, gy = F(p.x, p.y + o.diagonal.y) - f0;
    bool leave = false;
    // Octants j and j+4 share a test because their steps are mirror images.
    switch (j) {
      case 0: case 4: leave = -gx < gy; break;
      case 1: case 5: leave = gx > 0; break;
      case 2: case 6: leave = -gy < gx; break;
      default: leave = gy > 0; break;
    }
    if (!leave) continue;
    j = (j + 1) % 8;
    if (!restarted) {
      restarted = true;
      out.steps.clear();
      out.start = p;
      changes = 0;
      continue;
    }
    // Four octant changes after the restart cover half the outline. ChainPoints completes the
    // other half by symmetry.
    if (++changes == 4) {
      out.start.x += Trunc(ap.CenterXLoc + 0.5);
      out.start.y += Trunc(ap.CenterYLoc + 0.5);
      return out;
    }
  }
  // Exhausting the guard without closing gives an empty chain.
  out.steps.clear();
  return out;
}

// Walks the steps forward from start, then from the end point subtracts the same steps in the same
// order, which mirrors the first half through the chord's midpoint. Example: start (0,0), steps
// (1,0),(0,1) gives (0,0),(1,0),(1,1),(0,1). Output has twice as many points as steps.
std::vector<Point> ChainPoints(const EllipseChain& chain) {
  std::vector<Point> pts;
  if (chain.Empty()) return pts;
  Point p = chain.start;
  for (const Point& d : chain.steps) {
    pts.push_back(p);
    p.x += d.x, p.y += d.y;
  }
  for (const Point& d : chain.steps) {
    pts.push_back(p);
    p.x -= d.x, p.y -= d.y;
  }
  return pts;
}

// ---- the view --------------------------------------------------------------------------------

TBeam2D::TBeam2D() = default;

// Linear map from the view rectangle to the zoom rectangle, rounded. Example: view 0..400 and zoom
// 100..200 map x = 200 to 200 x 100 / 400 + 100 + 0.5, which truncates to 150. An empty view
// returns the zoom origin.
Point TBeam2D::ScreenToBeam(double x, double y) const {
  const int zw = RectWidth(FZoomRect), zh = RectHeight(FZoomRect);
  const int vw = RectWidth(FViewRect), vh = RectHeight(FViewRect);
  if (vw == 0 || vh == 0) return {FZoomRect.left, FZoomRect.top};
  return {Trunc((x - FViewRect.left) * zw / vw + FZoomRect.left + 0.5),
          Trunc((y - FViewRect.top) * zh / vh + FZoomRect.top + 0.5)};
}

// Inverse of ScreenToBeam. With an empty zoom rectangle the coordinates are only truncated.
Point TBeam2D::BeamToScreen(double x, double y) const {
  const int zw = RectWidth(FZoomRect), zh = RectHeight(FZoomRect);
  const int vw = RectWidth(FViewRect), vh = RectHeight(FViewRect);
  if (zw != 0 && zh != 0)
    return {Trunc((x - FZoomRect.left) * vw / zw + FViewRect.left + 0.5),
            Trunc((y - FZoomRect.top) * vh / zh + FViewRect.top + 0.5)};
  return {Trunc(x), Trunc(y)};
}

// Needs FBitmap already sized to the frame (SetFrame does this first); otherwise nothing is drawn.
void TBeam2D::SetFrameBitmap() {
  TVCLFrame<int>* f = GetFFrame();
  if (!f) return;
  const VCLHeader& h = *f->GetHeader();
  if (FBitmap.Width() != h.Width || FBitmap.Height() != h.Height) return;
  // Example: a 12-bit frame holds up to 4095 x 128. At display scale 0 the shift is 11, so its top
  // value indexes 255, and each scale step doubles the index. A negative shift multiplies instead.
  const int shift = PixelBitsOf(h) - 1 - FDisplayScale;
  const uint8_t* lut = FLUT.data() + kLutMiddle;
  for (int r = 0; r < h.Height; ++r) {
    const int* row = f->GetRow(r);
    uint8_t* out = FBitmap.Row(r);
    for (int c = 0; c < h.Width; ++c) {
      int64_t i = shift >= 0 ? (row[c] >> shift) : int64_t{row[c]} * (int64_t{1} << -shift);
      // Values beyond the frame's bit depth stay inside the table.
      i = std::clamp<int64_t>(i, -kLutMiddle, kLutMiddle - 1);
      out[c] = lut[i];
    }
  }
  if (FShowPixPoint)
    for (PixPoint* p = FPixPointList; p; p = p->Next) FBitmap.SetPixel(p->X, p->Y, kSpecial2D);  // clipped
}

// Copies the palette into the bitmap's colour table, then re-maps the pixels if the bitmap matches
// the frame size.
void TBeam2D::SetPalette(PaletteHandle palette) {
  TBeam::SetPalette(palette);
  if (palette) {
    gdi::RgbQuad table[256];
    palette->ToColourTable(table);
    if (!FBitmap.Empty()) FBitmap.SetColours(table);
  }
  if (FBitmap.Width() == FFrameSize.x && FBitmap.Height() == FFrameSize.y) SetFrameBitmap();
}

// Remapping rewrites FBitmap, which removes a crosshair that DrawCrosshair drew there earlier.
void TBeam2D::SetShowCrosshair(bool b) {
  TBeam::SetShowCrosshair(b);
  SetFrameBitmap();
}

// Ignored without a frame; it routes through SetShowPixPoint so the marks get redrawn.
void TBeam2D::SetPixPointList(PixPoint* list) {
  if (!GetFFrame()) return;
  FPixPointList = list;
  SetShowPixPoint(FShowPixPoint);
}

// Ignored without a frame. The remap draws the marks, or clears them when b is false.
void TBeam2D::SetShowPixPoint(bool b) {
  if (!GetFFrame()) return;
  FShowPixPoint = b;
  SetFrameBitmap();
}

// Order matters here. MakeLUT runs before SetFrameBitmap, which reads FLUT, and a size change
// rebuilds FBitmap first, because SetFrameBitmap skips a bitmap of the wrong size.
void TBeam2D::SetFrame(TVCLFrame<int>* src) {
  TBeam::SetFrame(src);
  TVCLFrame<int>* f = GetFFrame();
  if (!f) return;
  const VCLHeader& h = *f->GetHeader();
  const int width = h.Width, height = h.Height;
  bool changed = width != FFrameSize.x || height != FFrameSize.y;
  FFrameSize = {width, height};
  changed = changed || FBitmap.Width() != width || FBitmap.Height() != height;
  MakeLUT(f);
  if (changed) {
    // Without a palette the colour table stays all zero.
    gdi::RgbQuad table[256] = {};
    if (FPalette) FPalette->ToColourTable(table);
    FBitmap = gdi::Bitmap8(width, height);
    FBitmap.SetColours(table);
  }
  SetFrameBitmap();
  if (changed) {
    // A new size centres the frame cursor and unzooms.
    FFrameCursor = {width / 2, height / 2};
    FZoomRect = {0, 0, width, height};
  }
  const auto& q = h.Results.Quant;
  // FCursorTo 1 follows the rounded centroid and 2 the truncated peak. Their rows are scaled by
  // FRowScale, and both are then clamped into the frame.
  if (FCursorTo == 1) FFrameCursor = {Trunc(q.Centroid.X.Pixel + 0.5), Trunc(q.Centroid.Y.Pixel * FRowScale + 0.5)};
  else if (FCursorTo == 2) FFrameCursor = {Trunc(q.PeakLoc.X.Pixel), Trunc(q.PeakLoc.Y.Pixel * FRowScale)};
  FFrameCursor.x = std::clamp(FFrameCursor.x, 0, width - 1);
  FFrameCursor.y = std::clamp(FFrameCursor.y, 0, height - 1);
  // A region of zero width becomes the middle half. Example: 640 x 480 gives {160,120,480,360}.
  if (RectWidth(FRegion) == 0) FRegion = {width / 4, height / 4, 3 * width / 4, 3 * height / 4};
  if (changed) {
    FRegion.right = std::min(FRegion.right, width);
    FRegion.bottom = std::min(FRegion.bottom, height);
  }
  Resize();
}

// Draws two-pixel-wide lines, 32 pixels long, through the frame centre into FBitmap at
// kSaturation, so they zoom with the image and stay until SetFrameBitmap rewrites the bitmap.
void TBeam2D::DrawCrosshair() {
  TVCLFrame<int>* f = GetFFrame();
  if (!f || !FShowCrosshair) return;
  const int cx = f->GetHeader()->Width / 2, cy = f->GetHeader()->Height / 2;
  // Written straight into the frame bitmap, clipped to it (frames below 34 x 34 included).
  for (int d = -15; d <= 16; ++d) {
    for (int k = 0; k < 2; ++k) {
      FBitmap.SetPixel(cx + d, cy + k, kSaturation);
      FBitmap.SetPixel(cx + k, cy + d, kSaturation);
    }
  }
}

// Plots the traced outline on the surface bitmap in the palette entry nearest to FApertureColor.
// Points left of or above the view are skipped.
void TBeam2D::DrawAperture(const ApertureStruct& a) {
  if (!FSurfaceBitmap) return;
  FChain = CalcEllipse(a);
  const gdi::Color colour = ToGdi(FApertureColor);
  const uint8_t k = FPalette ? FPalette->NearestIndex(colour) : FSurfaceBitmap->NearestIndex(colour);
  for (const Point& p : ChainPoints(FChain))
    if (p.x >= FViewRect.left && p.y >= FViewRect.top) FSurfaceBitmap->SetPixel(p.x, p.y, k);
}

// Paint checks for a frame before calling this. The axes are scaled by view width over zoom width.
// Example: zoom width 100 in a 400-pixel view makes Major 30 into 120.
void TBeam2D::PaintAperture() {
  const ApertureStruct& ap = GetFFrame()->GetHeader()->Aperture;
  if (!FShowAperture || !(ap.Major > 0) || !(ap.Minor > 0) || !FCanvas) return;
  const double k = static_cast<double>(RectWidth(FViewRect)) / RectWidth(FZoomRect);
  ApertureStruct a = ap;
  const Point c = BeamToScreen(ap.CenterXLoc, ap.CenterYLoc);
  a.CenterXLoc = c.x, a.CenterYLoc = c.y;
  a.Major *= k, a.Minor *= k;
  const double ha = a.Major / 2, hb = a.Minor / 2;
  // p and q place the view's top-left and bottom-right corners against the unrotated ellipse. A
  // value above 1.1 means that corner lies outside it, so the outline can be traced.
  const double p = std::pow((FViewRect.left - c.x) / ha, 2) + std::pow((FViewRect.top - c.y) / hb, 2);
  const double q = std::pow((FViewRect.right - c.x) / ha, 2) + std::pow((FViewRect.bottom - c.y) / hb, 2);
  if (p > 1.1 || q > 1.1) {
    DrawAperture(a);
    return;
  }
  // The aperture encloses the whole view: a red ellipse filling the view instead.
  ClipDC clip(*FSurfaceBitmap, FViewRect);
  gdi::DC dc(clip.part);
  dc.SelectPen({gdi::PenStyle::Solid, 1, ToGdi(kRed)});
  dc.SelectBrush(gdi::Brush::Hollow());
  dc.Ellipse(FViewRect.left - clip.dx, FViewRect.top - clip.dy, FViewRect.right - 1 - clip.dx, FViewRect.bottom - 1 - clip.dy);
}

// Region corners map through pixel centres (+0.5).
void TBeam2D::PaintRegion() {
  if (!FShowRegion || !FSurfaceBitmap) return;
  const Point tl = BeamToScreen(FRegion.left + 0.5, FRegion.top + 0.5);
  const Point br = BeamToScreen(FRegion.right + 0.5, FRegion.bottom + 0.5);
  ClipDC clip(*FSurfaceBitmap, FViewRect);
  gdi::DC dc(clip.part);
  dc.SelectBrush(gdi::Brush::Hollow());
  dc.SetBkMode(gdi::BkMode::Transparent);
  // A solid red rectangle under a dashed one in FRegionColor. With the transparent background, red
  // shows in the dash gaps.
  dc.SelectPen({gdi::PenStyle::Solid, 1, ToGdi(kRed)});
  dc.Rectangle(tl.x - clip.dx, tl.y - clip.dy, br.x - clip.dx, br.y - clip.dy);
  dc.SelectPen({gdi::PenStyle::Dash, 1, ToGdi(FRegionColor)});
  dc.Rectangle(tl.x - clip.dx, tl.y - clip.dy, br.x - clip.dx, br.y - clip.dy);
}

// Takes the line through (px,py) with slope m across r's full width, then pulls each end that
// falls above or below r onto that edge. Example: r {0,0,100,100}, point (50,50), m = 2 gives ends
// (25,0) and (74.5,99).
void TBeam2D::ClipLine(double px, double py, double m, const Rect& r, double& x0, double& y0, double& x1, double& y1) {
  const double b = py - px * m;
  x0 = r.left, y0 = m * x0 + b;
  x1 = r.right - 1, y1 = m * x1 + b;
  auto pull = [&](double& x, double& y) {
    if (y < r.top) y = r.top, x = (y - b) / m;
    else if (y >= r.bottom) y = r.bottom - 1, x = (y - b) / m;
  };
  pull(x0, y0);
  pull(x1, y1);
}

// Plots the cursor row as a profile rising from the view's bottom and the cursor column as one
// growing from its left edge. Values are divided by 128, and full scale takes a third of the view.
void TBeam2D::DrawProfile() {
  TVCLFrame<int>* f = GetFFrame();
  if (!f || !FCanvas) return;
  const VCLHeader& h = *f->GetHeader();
  const double theta = h.Results.Ellip.Azimuth.Pixel;
  double hx0 = 0, hy0 = FFrameCursor.y, hx1 = h.Width - 1, hy1 = FFrameCursor.y;
  double vx0 = FFrameCursor.x, vy0 = 0, vx1 = FFrameCursor.x, vy1 = h.Height - 1;
  // With rotation on, the lines follow the azimuth: slope tan(-theta) and its perpendicular. The
  // one used as the row profile is chosen by whether |theta| is below pi/4.
  if (FCursorRotate && theta != 0) {
    const double t = std::tan(-theta);
    const double mh = std::fabs(theta) < M_PI / 4 ? t : -1 / t;
    const double mv = std::fabs(theta) < M_PI / 4 ? -1 / t : t;
    ClipLine(FFrameCursor.x, FFrameCursor.y, mh, FZoomRect, hx0, hy0, hx1, hy1);
    ClipLine(FFrameCursor.x, FFrameCursor.y, mv, FZoomRect, vx0, vy0, vx1, vy1);
    // Orders the column ends top to bottom so the row walk below runs downward.
    if (vy0 > vy1) std::swap(vx0, vx1), std::swap(vy0, vy1);
  }
  gdi::DC& dc = *FCanvas;
  const gdi::Pen old = dc.SelectPen({gdi::PenStyle::Solid, 1, ToGdi(kWhite)});
  // Example: 12 bits gives full = 4095. With a view height of 300, ky = 100/4095, so a pixel of
  // 4095 x 128 rises 100 pixels.
  const double full = std::ldexp(1.0, PixelBitsOf(h)) - 1;
  const double kx = RectWidth(FViewRect) / 3.0 / full, ky = RectHeight(FViewRect) / 3.0 / full;
  std::vector<Point> pts;
  // A sample outside the frame ends that profile where it is (the pixel reader refuses it).
  try {
    const int dx = Trunc(hx1 + 0.5) - Trunc(hx0 + 0.5), dy = std::abs(Trunc(hy1 + 0.5) - Trunc(hy0 + 0.5));
    // Bresenham walk along the row line: err decides when r moves a row toward hy1 as l advances.
    // Columns outside hx0..hx1 plot 0.
    int err = 2 * dy - dx, r = Trunc(hy0 + 0.5);
    const int rstep = hy1 >= hy0 ? 1 : -1;
    for (int l = FZoomRect.left; l < FZoomRect.right; ++l) {
      double value = 0;
      if (hx0 <= l && l <= hx1) {
        value = std::max(GetPixel(*f, l, r), 0);
        if (err < 0) err += 2 * dy;
        else err += 2 * dy - 2 * dx, r += rstep;
      }
      // x comes from the column's pixel centre; y rises from the view's bottom edge.
      pts.push_back({BeamToScreen(l + 0.5, 0).x, FViewRect.bottom - Trunc(value / 128 * ky) - 1});
    }
  } catch (const capture::EAccessViolation&) {
  }
  if (!pts.empty()) {
    dc.MoveTo(pts[0].x, pts[0].y);
    for (std::size_t i = 1; i < pts.size(); ++i) dc.LineTo(pts[i].x, pts[i].y);
  }
  pts.clear();
  try {
    const int dy = Trunc(vy1 + 0.5) - Trunc(vy0 + 0.5), dx = std::abs(Trunc(vx1 + 0.5) - Trunc(vx0 + 0.5));
    // The same walk for the column line, with c moving a column per step of m.
    int err = 2 * dx - dy, c = Trunc(vx0 + 0.5);
    const int cstep = vx1 >= vx0 ? 1 : -1;
    for (int m = FZoomRect.top; m < FZoomRect.bottom; ++m) {
      double value = 0;
      if (vy0 <= m && m <= vy1) {
        value = std::max(GetPixel(*f, c, m), 0);
        if (err < 0) err += 2 * dx;
        else err += 2 * dx - 2 * dy, c += cstep;
      }
      pts.push_back({FViewRect.left + Trunc(value / 128 * kx), BeamToScreen(0, m + 0.5).y});
    }
  } catch (const capture::EAccessViolation&) {
  }
  if (!pts.empty()) {
    dc.MoveTo(pts[0].x, pts[0].y);
    for (std::size_t i = 1; i < pts.size(); ++i) dc.LineTo(pts[i].x, pts[i].y);
  }
  dc.SelectPen(old);
}

// The profiles are drawn first so the cursor lines lie over them. Dashed white lines on an opaque
// black background give black dash gaps.
void TBeam2D::DrawCursor() {
  TVCLFrame<int>* f = GetFFrame();
  if (!f || !FShowCursor || !FCanvas) return;
  DrawProfile();
  Point pc = BeamToScreen(FFrameCursor.x + 0.5, FFrameCursor.y + 0.5);
  int px = pc.x, py = pc.y;
  // The cursor's screen point is pulled inside before drawing: below 0 to 0, and at or past the
  // right or bottom edge to two pixels inside it.
  if (px < 0) px = 0;
  else if (px >= FViewRect.right) px = FViewRect.right - 2;
  if (py < 0) py = 0;
  else if (py >= FViewRect.bottom) py = FViewRect.bottom - 2;
  gdi::DC& dc = *FCanvas;
  const gdi::Pen oldPen = dc.SelectPen({gdi::PenStyle::Dash, 1, ToGdi(kWhite)});
  const gdi::Brush oldBrush = dc.SelectBrush(gdi::Brush::Solid(ToGdi(kBlack)));
  const gdi::Color oldBk = dc.SetBkColor(ToGdi(kBlack));
  const gdi::BkMode oldMode = dc.SetBkMode(gdi::BkMode::Opaque);
  const double theta = f->GetHeader()->Results.Ellip.Azimuth.Pixel;
  if (FCursorRotate && theta != 0) {
    const double t = std::tan(-theta);
    // With rotation, two lines of slopes t and -1/t through the cursor, clipped to the view.
    for (const double m : {t, -1 / t}) {
      double x0, y0, x1, y1;
      ClipLine(px, py, m, FViewRect, x0, y0, x1, y1);
      dc.MoveTo(Trunc(x0), Trunc(y0));
      dc.LineTo(Trunc(x1), Trunc(y1));
    }
  } else {
    dc.MoveTo(FViewRect.left, py);
    dc.LineTo(FViewRect.right, py);
    dc.MoveTo(px, FViewRect.top);
    dc.LineTo(px, FViewRect.bottom);
  }
  // Restores the pen, brush, background colour and mode so the canvas is left as found.
  dc.SelectPen(oldPen);
  dc.SelectBrush(oldBrush);
  dc.SetBkColor(oldBk);
  dc.SetBkMode(oldMode);
}

// Order matters: the crosshair goes into FBitmap before the blit, and the overlays come after it
// so they lie on top. TBeam::Paint runs last.
void TBeam2D::Paint() {
  if (!GetFFrame() || FBitmap.Empty() || !FShowBeam || !FCanvas) return;
  DrawCrosshair();
  FCanvas->StretchBlt(FViewRect.left, FViewRect.top, RectWidth(FViewRect), RectHeight(FViewRect), FBitmap,
                      FZoomRect.left, FZoomRect.top, RectWidth(FZoomRect), RectHeight(FZoomRect));
  PaintAperture();
  PaintRegion();
  DrawCursor();
  TBeam::Paint();
}

// Needs a frame, and BaseMouseDown gets first claim. For the left button, a cursor chosen while
// hovering starts a region or cursor drag from the saved region. Otherwise a zoomed view starts a
// pan that saves the zoom rectangle and cursor.
void TBeam2D::MouseDown(TMouseButton button, unsigned, int x, int y) {
  if (!GetFFrame()) {
    FDragging = false;
    return;
  }
  if (BaseMouseDown(button, x, y)) return;
  if (button != mbLeft) return;
  if (FMouseCursor != crDefault) {
    FDragging = true;
    FMouseDownPoint = {x, y};
    FSavedRegion = FRegion;
  } else if (FZoom != 0) {
    FDragging = true;
    FMouseDownPoint = {x, y};
    FSavedZoomRect = FZoomRect;
    FSavedCursor = FFrameCursor;
    FMouseCursor = crPan;
  } else {
    FDragging = false;
  }
}

// Without a drag, this picks the hover cursor. Near the region centre (10 << zoom pixels, shift
// capped at 20) gives crSizeAll. An edge within 8 pixels overrides that, and a vertical edge
// overrides a horizontal one. The frame cursor within 10 pixels counts only if nothing else was
// chosen.
void TBeam2D::MouseMove(unsigned, int x, int y) {
  if (BaseMouseMove(x, y)) return;
  TVCLFrame<int>* f = GetFFrame();
  const int width = f->GetHeader()->Width, height = f->GetHeader()->Height;
  if (!FDragging) {
    if (FShowRegion) {
      const Point c = BeamToScreen((FRegion.left + FRegion.right) * 0.5 + 0.5, (FRegion.top + FRegion.bottom) * 0.5 + 0.5);
      if (std::hypot(x - c.x, y - c.y) < (10 << std::min(FZoom, 20))) FMouseCursor = crSizeAll;
      const Point tl = BeamToScreen(FRegion.left + 0.5, FRegion.top + 0.5);
      const Point br = BeamToScreen(FRegion.right + 0.5, FRegion.bottom + 0.5);
      if (tl.x < x && x < br.x) {
        if (std::abs(y - tl.y) < 8) FMouseCursor = crSizeNS, FRegionEdgeY = -1;
        if (std::abs(y - br.y) < 8) FMouseCursor = crSizeNS, FRegionEdgeY = 1;
      }
      if (tl.y < y && y < br.y) {
        if (std::abs(x - tl.x) < 8) FMouseCursor = crSizeWE, FRegionEdgeX = -1;
        if (std::abs(x - br.x) < 8) FMouseCursor = crSizeWE, FRegionEdgeX = 1;
      }
    }
    if (FMouseCursor == crDefault && FShowCursor) {
      const Point c = BeamToScreen(FFrameCursor.x + 0.5, FFrameCursor.y + 0.5);
      if (std::hypot(x - c.x, y - c.y) < 10) FMouseCursor = crCross;
    }
    return;
  }
  // While dragging, the mouse is clamped into the view and converted to frame units by the zoom's
  // scale.
  const int vw = RectWidth(FViewRect), vh = RectHeight(FViewRect);
  const int zw = RectWidth(FZoomRect), zh = RectHeight(FZoomRect);
  if (vw <= 0 || vh <= 0 || zw <= 0 || zh <= 0) return;
  const double sx = static_cast<double>(vw) / zw, sy = static_cast<double>(vh) / zh;
  const int cxm = std::clamp(x, FViewRect.left, FViewRect.right - 1);
  const int cym = std::clamp(y, FViewRect.top, FViewRect.bottom - 1);
  switch (FMouseCursor) {
    case crCross:
      FFrameCursor = {Trunc((cxm - FViewRect.left) / sx + FZoomRect.left), Trunc((cym - FViewRect.top) / sy + FZoomRect.top)};
      break;
    case crSizeAll: {
      const int fx = Trunc((cxm - FViewRect.left) / sx + FZoomRect.left);
      const int fy = Trunc((cym - FViewRect.top) / sy + FZoomRect.top);
      const int w = RectWidth(FRegion), h = RectHeight(FRegion);
      // Recentres the region at the mouse with its size kept, then shifts it back inside. Example:
      // width 640, region width 100 at fx = 620 gives {539,...,639}.
      Rect r{fx - w / 2, fy - h / 2, fx + w / 2, fy + h / 2};
      if (r.left < 0) r.right -= r.left, r.left = 0;
      if (r.top < 0) r.bottom -= r.top, r.top = 0;
      if (r.right >= width) r.left -= r.right - width + 1, r.right = width - 1;
      if (r.bottom >= height) r.top -= r.bottom - height + 1, r.bottom = height - 1;
      FRegion = r;
      FireRegionChange();
      break;
    }
    case crSizeNS: {
      // Moves both edges by d in opposite directions, so the region resizes about its centre.
      // Example: dragging the top edge down 10 frame pixels shrinks it by 10 at top and bottom. An
      // inverted result is not applied, but the change still fires.
      const int d = Trunc((FMouseDownPoint.y - cym) / sy) * FRegionEdgeY;
      const Rect r{FSavedRegion.left, FSavedRegion.top + d, FSavedRegion.right, FSavedRegion.bottom - d};
      if (r.top < r.bottom) FRegion = r;
      FireRegionChange();
      break;
    }
    case crSizeWE: {
      const int d = Trunc((FMouseDownPoint.x - cxm) / sx) * FRegionEdgeX;
      const Rect r{FSavedRegion.left + d, FSavedRegion.top, FSavedRegion.right - d, FSavedRegion.bottom};
      if (r.left < r.right) FRegion = r;
      FireRegionChange();
      break;
    }
    default: {
      // Dragging across the whole view moves the zoom rectangle through all its slack, against the
      // drag direction. Example: width 640, zoom width 160, view 480 and a leftward drag of 48
      // gives dx = 48.
      const int dx = Trunc(static_cast<double>(width - zw) * (FMouseDownPoint.x - x) / vw);
      const int dy = Trunc(static_cast<double>(height - zh) * (FMouseDownPoint.y - y) / vh);
      FZoomRect = {FSavedZoomRect.left + dx, FSavedZoomRect.top + dy, FSavedZoomRect.right + dx, FSavedZoomRect.bottom + dy};
      CheckZoomRect(FZoomRect);
      // The cursor keeps its offset inside the zoom rectangle, clamped to it.
      FFrameCursor.x = std::clamp(FZoomRect.left + FSavedCursor.x - FSavedZoomRect.left, FZoomRect.left, FZoomRect.right - 1);
      FFrameCursor.y = std::clamp(FZoomRect.top + FSavedCursor.y - FSavedZoomRect.top, FZoomRect.top, FZoomRect.bottom - 1);
      break;
    }
  }
}

}  // namespace complib::display
