// Aperture outlines: ellipses and circles traced in 30-bit fixed point, one half of the outline
// as a step list walked twice (the second time mirrored through the centre); squares and
// rectangles as four line-step runs between their rotated corners.
#include <algorithm>
#include <cmath>

#include "app/engine/frames/framebuf.h"
#include "app/engine/hub/config.h"
#include "app/views/bwobject.h"
#include "app/views/palette.h"
#include "platform/base/message.h"
#include "platform/base/services.h"

namespace dra::views {

namespace {
constexpr double kPi = 3.141592653589793;
constexpr double kTwoPi = 6.283185307179586;
// The most steps an outline may have: far beyond any view, small enough to allocate.
constexpr long long kMaxSteps = 1LL << 22;

// An outline turned by half a turn is the same outline: rotations are kept in -90..90.
int NormalRotation(int rotation) {
  rotation %= 180;
  if (rotation > 90) rotation -= 180;
  if (rotation < -90) rotation += 180;
  return rotation;
}

// The x and y directions of each octant of the tracer.
constexpr int kSigmaX[8] = {-1, -1, -1, -1, 1, 1, 1, 1};
constexpr int kSigmaY[8] = {-1, -1, 1, 1, 1, 1, -1, -1};
// Octants whose axis step moves y (the others move x).
constexpr bool kAxisY[8] = {true, false, false, true, true, false, false, true};
}  // namespace

BWAperture::BWAperture(Rect rect, gdi::Bitmap8& bitmap, TBeam& view, gdi::Color color)
    : BWObject(rect, bitmap, view), ObjectColor(color) {}

uint8_t BWAperture::ColourIndex() const {
  // On the light background of a printed page the outline's screen colour (white, yellow,
  // cyan) would vanish: it takes a drawing colour that shows on paper, as the profiles do.
  if (LightBackgroundShown(Beam.GetDisplay()))
    return static_cast<uint8_t>((Config->GetPaletteBase() + PaperOffset(ObjectColor)) & 0xFF);
  // The nearest colour the bitmap can show, then its entry in the view's palette.
  const gdi::RgbQuad* table = Surface.Colours();
  const gdi::RgbQuad& c = table[gdi::NearestIndex(table, ObjectColor.r(), ObjectColor.g(), ObjectColor.b())];
  return Beam.GetPalette().NearestIndex(c.rgbRed, c.rgbGreen, c.rgbBlue);
}

int BWAperture::PaperOffset(gdi::Color screen) {
  const bool r = screen.r() >= 128, g = screen.g() >= 128, b = screen.b() >= 128;
  if (r && g && !b) return kDrawingRedOffset;   // the automatic aperture's yellow
  if (!r && g && b) return kDrawingTealOffset;  // the display aperture's cyan
  return kDrawingBlackOffset;                   // the drawn aperture's white, and any other
}

void BWAperture::Draw(bool save, const DRAApertureStruct& ap) {
  if (Surface.Empty() || !Beam.Framebuffer) return;
  TFrame<short>* frame = Beam.Framebuffer->GetFramePtr(Beam.framenumber);
  if (!frame || !frame->header) return;
  const DRAHeader* h = frame->header;
  framewidth = h->Capture.CaptureSize.x;
  frameheight = h->Capture.CaptureSize.y;
  const double major = ap.Major, minor = ap.Minor;
  if (!(4.0 * framewidth >= major && 4.0 * frameheight >= minor)) return;
  switch (ap.DrawShape) {
    case 1:
    case 3: DrawEllipse(save, ap); break;
    case 2:
    case 4: DrawRect(save, ap); break;
    default: break;
  }
}

void BWAperture::Finish(bool save, const DRAApertureStruct& ap) {
  SavedFlag = save;
  if (save) {
    SavedAper = ap;
  } else {
    StepList().swap(DrawList);
    std::vector<uint8_t>().swap(PixelList);
  }
}

// ---- Ellipses and circles ---------------------------------------------------------------------

void BWAperture::CalcEllipse(double cx, double cy, double a, double b, int rotation, int& sx, int& sy) {
  DrawList.clear();
  rotation = NormalRotation(rotation);
  const double theta = -rotation * kPi * (1.0 / 180.0);
  const double C = std::cos(theta), S = std::sin(theta);

  // Room for half the outline (two bytes a step), from the mean radius.
  const double mean = std::min(kTwoPi * std::sqrt((a * a + b * b) * 0.5), static_cast<double>(kMaxSteps));
  long long L = static_cast<long long>(mean > 0 ? mean : 0);
  L = (2 * L) << GetMagnification();
  L = static_cast<long long>(1.25 * static_cast<double>(L)) / 2;
  // Half the outline needs at most half its length in steps; the few more keep the smallest
  // outlines clear of the limit, which only a tracer that cannot close its half reaches.
  const long long limit = std::clamp<long long>(L / 2 + 16, 1, kMaxSteps);
  if (!Reserve(DrawList, static_cast<size_t>(limit), "Insufficient memory to draw aperture")) return;

  const double ab2 = (a * b) * (a * b);
  const int32_t iA = DblToFix(((b * C) * (b * C) + (a * S) * (a * S)) / ab2);
  const int32_t iK = DblToFix(((b * S) * (b * S) + (a * C) * (a * C)) / ab2);
  const int32_t iB = DblToFix((b * b - a * a) * 2 * S * C / ab2);
  const int32_t iF = DblToFix(-1.0);
  if (iA == 0 || iK == 0) return;
  const double A = FixToDbl(iA), K = FixToDbl(iK), B = FixToDbl(iB), F = FixToDbl(iF);

  long long x = Trunc(a * C + 0.5), y = Trunc(a * S + 0.5);
  int octant = rotation >= 45 ? 1 : rotation >= 0 ? 0 : rotation >= -45 ? 7 : 6;
  // Residual and increments in 30-bit fixed point (kept in 64 bits: no step can overflow).
  long long R = DblToFix(A * x * x + K * y * y + B * x * y + F);
  long long U = 0, V = 0;
  auto increments = [&] {
    const int ox = kSigmaX[octant], oy = kSigmaY[octant];
    U = DblToFix(A * (1 + 2.0 * ox * x) + ox * B * y);
    V = DblToFix(K * (1 + 2.0 * oy * y) + oy * B * x);
  };
  increments();
  const long long fA = iA, fK = iK, fB = iB;

  sx = Trunc(cx + x);
  sy = Trunc(cy + y);
  DrawList.push_back({0, 0});
  int changes = 0;
  bool restarted = false;
  while (true) {
    const int ox = kSigmaX[octant], oy = kSigmaY[octant];
    const long long s = ox * oy;
    const bool axisY = kAxisY[octant];
    const long long rAxis = R + (axisY ? V : U);
    const long long rDiag = rAxis + (axisY ? U : V) + s * fB;
    if (std::llabs(rDiag) < std::llabs(rAxis)) {
      R = rDiag;
      x += ox;
      y += oy;
      U += 2 * fA + s * fB;
      V += 2 * fK + s * fB;
      DrawList.push_back({static_cast<int8_t>(ox), static_cast<int8_t>(oy)});
    } else {
      R = rAxis;
      if (axisY) {
        y += oy;
        U += s * fB;
        V += 2 * fK;
        DrawList.push_back({0, static_cast<int8_t>(oy)});
      } else {
        x += ox;
        U += 2 * fA;
        V += s * fB;
        DrawList.push_back({static_cast<int8_t>(ox), 0});
      }
    }
    const bool leave = (octant % 2 == 0) ? U + V > 0 : (octant == 1 || octant == 5) ? U > 0 : V > 0;
    if (leave) {
      octant = (octant + 1) % 8;
      increments();
      ++changes;
      if (!restarted) {
        // The outline starts where the first octant ends.
        restarted = true;
        DrawList.clear();
        changes = 0;
        sx = Trunc(cx + x);
        sy = Trunc(cy + y);
      }
    }
    if (changes == 4) break;
    if (static_cast<long long>(DrawList.size()) >= limit) {
      // The list is full: the outline is cut here (a tracer that cannot close its half).
      Config->OwnerlessMessageBox("DrawList pointer overrun", "CalcEllipse() Error", dra::MB_OK);
      break;
    }
  }

  // A thin ellipse turns round its ends within less than a pixel: there the tracer counts its
  // octants before it has gone round, and its half ends far from where the mirrored half
  // begins. Such a half is drawn as line runs between points of the ellipse instead.
  Point end{sx, sy};
  for (const Step& s : DrawList) end.x += s.dx, end.y += s.dy;
  const Point mirror{Trunc(2 * cx - sx), Trunc(2 * cy - sy)};
  if (std::abs(end.x - mirror.x) + std::abs(end.y - mirror.y) <= 3) return;
  const int n = std::clamp(Trunc(std::max(a, b)), 8, 4096);
  auto at = [&](int k) {
    const double t = kPi * k / n, p = a * std::cos(t), q = b * std::sin(t);
    return Point{Trunc(cx + p * C - q * S), Trunc(cy + p * S + q * C)};
  };
  DrawList.clear();
  Point from = at(0);
  sx = from.x;
  sy = from.y;
  for (int k = 1; k <= n; ++k) {
    const Point to = at(k);
    CalcLine(from, to, DrawList);
    from = to;
  }
}

void BWAperture::DrawEllipse(bool save, const DRAApertureStruct& ap) {
  const double major = ap.Major;
  const double minor = ap.DrawShape == 1 ? major : static_cast<double>(ap.Minor);
  const int rotation = ap.DrawShape == 1 ? 0 : NormalRotation(ap.Rotation);
  const double ha = major * 0.5, hb = minor * 0.5, phi = -rotation * kPi / 180;
  const double cxl = ap.CenterXLoc, cyl = ap.CenterYLoc;
  double ex, ey, e1x, e1y, e2x, e2y;
  Beam.ConvertPixeltoBW(cxl + 0.5, cyl + 0.5, ex, ey);
  Beam.ConvertPixeltoBW(cxl + ha * std::cos(phi), cyl - ha * std::sin(phi), e1x, e1y);
  Beam.ConvertPixeltoBW(cxl + hb * std::sin(phi), cyl + hb * std::cos(phi), e2x, e2y);
  const double a = std::hypot(e1x - ex, e1y - ey), b = std::hypot(e2x - ex, e2y - ey);
  const double cx = ex + 0.5, cy = ey + 0.5;
  // Too small to trace (or not a number): nothing is drawn and nothing changes.
  if (!(a >= 2 && b >= 2) || !std::isfinite(a) || !std::isfinite(b) || !std::isfinite(cx) || !std::isfinite(cy))
    return;

  int sx = 0, sy = 0;
  CalcEllipse(cx, cy, a, b, rotation, sx, sy);
  const Point first{sx, sy}, second{Trunc(2 * cx - sx), Trunc(2 * cy - sy)};
  // Both halves: the first point follows the steps, the second their mirror image.
  auto walk = [&](auto&& visit) {
    Point p = first, q = second;
    for (const Step& s : DrawList) {
      visit(p);
      visit(q);
      p.x += s.dx;
      p.y += s.dy;
      q.x -= s.dx;
      q.y -= s.dy;
    }
  };
  if (save) {
    PixelList.clear();
    if (!Reserve(PixelList, 2 * DrawList.size(), "Insufficient memory to draw aperture")) {
      StepList().swap(DrawList);
      return;
    }
    S1 = first;
    S2 = second;
    // One byte per point and half, 0 for a point outside the view (never written back).
    walk([&](Point p) { PixelList.push_back(Inside(p) ? Surface.Pixel(p.x, p.y) : 0); });
  }
  const uint8_t index = ColourIndex();
  walk([&](Point p) {
    if (Inside(p)) Surface.SetPixel(p.x, p.y, index);
  });
  Finish(save, ap);
}

// ---- Squares and rectangles -------------------------------------------------------------------

void BWAperture::DrawRect(bool save, const DRAApertureStruct& ap) {
  const double W = ap.Major;
  const double H = ap.DrawShape == 4 ? static_cast<double>(ap.Minor) : W;
  const int rotation = ap.DrawShape == 4 ? ap.Rotation : 0;
  if (!(W >= 1 && H >= 1)) return;
  const double corners[4][2] = {{std::trunc(-W / 2), std::trunc(-H / 2)},
                                {std::trunc(W / 2), std::trunc(-H / 2)},
                                {std::trunc(W / 2), std::trunc(H / 2)},
                                {std::trunc(-W / 2), std::trunc(H / 2)}};
  const double psi = rotation * kPi / 180;
  const double cs = (rotation == 90 || rotation == -90) ? 0.0 : std::cos(psi), sn = std::sin(psi);
  const double cxl = std::trunc(static_cast<double>(ap.CenterXLoc));
  const double cyl = std::trunc(static_cast<double>(ap.CenterYLoc));
  Point P[4];
  for (int i = 0; i < 4; ++i) {
    const double x = corners[i][0], y = corners[i][1];
    const double fx = std::trunc(x * cs + y * sn) + cxl, fy = std::trunc(-x * sn + y * cs) + cyl;
    double bx, by;
    Beam.ConvertPixeltoBW(fx + 0.5, fy + 0.5, bx, by);
    P[i] = {Round(bx), Round(by)};
  }
  // Room for the outline, from its side lengths; an outline too long to keep is not drawn.
  const double sides = 2 * (std::hypot(double(P[1].x) - P[0].x, double(P[1].y) - P[0].y) +
                            std::hypot(double(P[2].x) - P[1].x, double(P[2].y) - P[1].y)) + 10;
  if (!(sides <= static_cast<double>(kMaxSteps))) return;
  const size_t L = static_cast<size_t>(sides) << GetMagnification();
  DrawList.clear();
  if (!Reserve(DrawList, L, "Insufficient memory to draw aperture")) return;
  for (int i = 0; i < 4; ++i) CalcLine(P[i], P[(i + 1) % 4], DrawList);
  if (save) {
    PixelList.clear();
    if (!Reserve(PixelList, DrawList.size(), "Insufficient memory to draw aperture")) {
      StepList().swap(DrawList);
      return;
    }
    S1 = P[0];
    // All bytes are saved before any is written, so an outline that passes a pixel twice (a
    // thin rectangle) still gives the original byte back.
    Walk(DrawList, S1, [&](Point p) {
      if (Inside(p)) PixelList.push_back(Surface.Pixel(p.x, p.y));
    });
  }
  const uint8_t index = ColourIndex();
  Walk(DrawList, P[0], [&](Point p) {
    if (Inside(p)) Surface.SetPixel(p.x, p.y, index);
  });
  Finish(save, ap);
}

// ---- Restore ----------------------------------------------------------------------------------

void BWAperture::Restore() {
  if (!SavedFlag) return;
  SavedFlag = false;
  size_t k = 0;
  switch (SavedAper.DrawShape) {
    case 1:
    case 3: {
      Point p = S1, q = S2;
      for (const Step& s : DrawList) {
        if (k >= PixelList.size()) break;
        if (Inside(p)) Surface.SetPixel(p.x, p.y, PixelList[k]);
        if (Inside(q) && k + 1 < PixelList.size()) Surface.SetPixel(q.x, q.y, PixelList[k + 1]);
        k += 2;
        p.x += s.dx;
        p.y += s.dy;
        q.x -= s.dx;
        q.y -= s.dy;
      }
      break;
    }
    case 2:
    case 4:
      Walk(DrawList, S1, [&](Point p) {
        if (Inside(p) && k < PixelList.size()) Surface.SetPixel(p.x, p.y, PixelList[k++]);
      });
      break;
    default:
      return;
  }
  StepList().swap(DrawList);
  std::vector<uint8_t>().swap(PixelList);
}

}  // namespace dra::views
