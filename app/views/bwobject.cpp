/*
 * Holds the shared helpers (digital line steps, cursor line ends and angles, 30-bit fixed point)
 * and the crosshair and cursor overlays, which each save the bytes under them, draw, and later put
 * those bytes back. BWObject binds an overlay to the client part of the view bitmap and clips
 * every access with Inside. A Draw with save set must come before the matching Restore, and
 * Restore replays the same point order the save used. BWOverlays owns one of each overlay and
 * routes the view's draw and restore calls to them by kind and drag mode.
 */
#include "app/views/bwobject.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>

#include "app/engine/compute/results.h"
#include "app/engine/hub/config.h"
#include "platform/base/message.h"
#include "platform/base/services.h"
#include "platform/gdi/dc.h"

namespace dra::views {

namespace {
constexpr double kPi = 3.141592653589793;
// The view bitmap limited to the client rectangle (rows keep the bitmap's stride).
gdi::Bitmap8 ClientPart(gdi::Bitmap8& bitmap, const Rect& r) {
  // An empty bitmap gives an empty surface, which every Draw checks first; otherwise width and
  // height are the smaller of the client size and the bitmap size.
  if (bitmap.Empty()) return {};
  return gdi::Bitmap8::View(bitmap.Bits(), std::min(r.right, bitmap.Width()), std::min(r.bottom, bitmap.Height()),
                            bitmap.Stride(), bitmap.Colours());
}
}  // namespace

// ---- Helpers ----------------------------------------------------------------------------------

void CalcLine(Point from, Point to, StepList& list) {
  // Differences are taken in 64 bits so that points far outside the view cannot overflow.
  const long long dx = static_cast<long long>(to.x) - from.x, dy = static_cast<long long>(to.y) - from.y;
  const int8_t sx = dx > 0 ? 1 : (dx < 0 ? -1 : 0), sy = dy > 0 ? 1 : (dy < 0 ? -1 : 0);
  const long long ax = std::llabs(dx), ay = std::llabs(dy);
  const bool xMajor = ax >= ay;
  const long long M = xMajor ? ax : ay, m = xMajor ? ay : ax;
  // Worked example: (0,0) to (3,1) gives M 3, m 1, error -1, and the steps (1,0), (1,1), (1,0),
  // which reach (3,1).
  long long error = 2 * m - M;
  // Exactly M steps, one per pixel along the major axis; equal points give M 0 and append nothing.
  for (long long i = 0; i < M; ++i) {
    if (error >= 0) {
      list.push_back({sx, sy});
      error += 2 * m - 2 * M;
    } else {
      list.push_back(xMajor ? Step{sx, 0} : Step{0, sy});
      error += 2 * m;
    }
  }
}

void CalcCursor(const Rect& rect, Point p, int angle, Point& a, Point& b) {
  const double x = p.x, y = p.y;
  // Shallow lines are solved for y by column (y = m x + c); an end above or below the rectangle is
  // moved onto the top or bottom row and its column solved back, except for a level line.
  if (angle >= -45 && angle <= 45) {
    const double m = std::tan(angle * kPi / 180), c = y - x * m;
    auto end = [&](int col) {
      Point q{col, Trunc(col * m + c)};
      if (q.y < rect.top) {
        q.y = rect.top;
        if (m != 0) q.x = Trunc((q.y - c) / m);
      }
      if (q.y >= rect.bottom) {
        q.y = rect.bottom - 1;
        if (m != 0) q.x = Trunc((q.y - c) / m);
      }
      return q;
    };
    a = end(0);
    b = end(rect.right - 1);
  } else {
    // Steep lines are solved for x by row, with m the cotangent of the angle's size and its sign;
    // at plus or minus 90 degrees m is 0 and the line is the column x.
    double m = std::tan((90 - std::abs(angle)) * kPi / 180);
    if (angle < 0) m = -m;
    const double c = x - y * m;
    auto end = [&](int row) {
      Point q{Trunc(row * m + c), row};
      if (q.x < 0) {
        q.x = 0;
        if (m != 0) q.y = Trunc((q.x - c) / m);
      }
      if (q.x >= rect.right) {
        q.x = rect.right - 1;
        if (m != 0) q.y = Trunc((q.x - c) / m);
      }
      return q;
    };
    a = end(rect.top);
    b = end(rect.bottom - 1);
  }
}

void CursorAngles(int cursorAxis, double ellipseRotation, int& d, int& d2) {
  // Worked example: rotation -30 gives d 30, then d2 120, which is above 90 and becomes -60; d 0
  // gives d2 90, and d 90 gives d2 0.
  d = cursorAxis == 1 ? Trunc(-ellipseRotation) : 0;
  // A line turned by half a turn is the same line: keep the angle in -90..90.
  d %= 180;
  if (d > 90) d -= 180;
  if (d < -90) d += 180;
  d2 = d + 90;
  if (d2 > 90) {
    d2 = d - 90;
    if (d2 < -90) d2 += 180;
  }
}

int32_t DblToFix(double v) {
  // 2^30 scaling: -1.0 gives -1073741824, while 2.0 reaches 2^31 and saturates to the largest
  // int32.
  const double f = v * 1073741824.0;
  // Only NaN compares unequal to itself.
  if (!(f == f)) return 0;
  if (f >= 2147483647.0) return std::numeric_limits<int32_t>::max();
  if (f <= -2147483648.0) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(f);
}

double FixToDbl(int32_t v) { return v * (1.0 / 1073741824.0); }

// ---- BWObject ---------------------------------------------------------------------------------

BWObject::BWObject(Rect rect, gdi::Bitmap8& bitmap, TBeam& view)
    : r{0, 0, rect.right - rect.left, rect.bottom - rect.top}, Beam(view), Config(view.Config) {
  Surface = ClientPart(bitmap, r);
  // The rectangle shrinks to the surface, so Inside never admits a pixel beyond the bitmap.
  r.right = Surface.Width();
  r.bottom = Surface.Height();
}

// Used as a left shift on list sizes, so it is held to 0..8.
int BWObject::GetMagnification() const { return std::clamp(Beam.GetSPZ_Zoom(), 0, 8); }

template <typename V>
bool BWObject::Reserve(V& list, size_t n, const char* text) const {
  try {
    list.reserve(n);
    return true;
  } catch (const std::bad_alloc&) {
    // Swapping with an empty vector releases whatever the list held before the failed reserve.
    V().swap(list);
    Config->OwnerlessMessageBox(text, "No Memory", dra::MB_OK);
    return false;
  }
}

// ---- BWCrosshair ------------------------------------------------------------------------------

BWCrosshair::BWCrosshair(Rect rect, gdi::Bitmap8& bitmap, TBeam& view) : BWObject(rect, bitmap, view) {
  // 31 x 31, that is 961 bytes, the largest box the crosshair can cover.
  constexpr int kBlock = (2 * SIZE + 1) * (2 * SIZE + 1);
  HaveBlock = Reserve(SaveBlock, kBlock, "Insufficient memory to draw cursor");
}

void BWCrosshair::Draw(bool save, int x, int y) {
  if (Surface.Empty()) return;
  const bool clamped = !Inside({x, y});
  if (clamped) {
    x = std::clamp(x, r.left + 1, r.right);
    y = std::clamp(y, r.top, r.bottom - 1);
  }
  if (save) {
    // Without its block the crosshair is not drawn at all when a save is asked for.
    if (!HaveBlock) return;
    // The box kept is the one saved, so that Restore puts the bytes back where they were.
    x1 = std::max(x - SIZE, 0);
    y1 = std::max(y - SIZE, 0);
    x2 = std::min(x + SIZE, r.right - 1);
    y2 = std::min(y + SIZE, r.bottom - 1);
    SavedFlag = true;
    SaveBlock.clear();
    // Column-major order (x outer, y inner); Restore walks the box in the same order.
    for (int i = x1; i <= x2; ++i)
      for (int j = y1; j <= y2; ++j) SaveBlock.push_back(Surface.Pixel(i, j));
  }
  gdi::DC dc(Surface);
  dc.SelectPen({gdi::PenStyle::Dot, 1, clamped ? gdi::Color::Rgb(255, 0, 0) : gdi::Color::Rgb(0, 0, 0)});
  dc.MoveTo(x - SIZE, y);
  dc.LineTo(x + SIZE, y);
  dc.MoveTo(x, y - SIZE);
  dc.LineTo(x, y + SIZE);
}

void BWCrosshair::Restore() {
  if (!SavedFlag || !HaveBlock) return;
  SavedFlag = false;
  size_t k = 0;
  for (int i = x1; i <= x2; ++i)
    for (int j = y1; j <= y2 && k < SaveBlock.size(); ++j) Surface.SetPixel(i, j, SaveBlock[k++]);
}

// ---- BWCursor ---------------------------------------------------------------------------------

BWCursor::BWCursor(Rect rect, gdi::Bitmap8& bitmap, TBeam& view) : BWObject(rect, bitmap, view) {
  // A line inside the view has at most as many pixels as the view's diagonal; the lists hold
  // more, so that no list grows while a cursor is dragged.
  const double w = r.right, h = r.bottom;
  const long long diagonal = static_cast<long long>(std::sqrt(w * w + h * h));
  // Worked example: a 640 x 480 view has diagonal 800, so at magnification 0 each list gets 880
  // entries.
  const long long pixels = (diagonal << GetMagnification()) * 11 / 10;
  const char* text = "Insufficient memory to draw cursor";
  // The chain stops at the first failed reservation; HaveLists false then disables both Draw and
  // Restore.
  HaveLists = Reserve(VerticalList, pixels, text) && Reserve(HorizontalList, pixels, text) &&
              Reserve(VPixelList, pixels, text) && Reserve(HPixelList, pixels, text);
  if (!HaveLists) {
    StepList().swap(VerticalList);
    StepList().swap(HorizontalList);
    std::vector<uint8_t>().swap(VPixelList);
  }
}

void BWCursor::Draw(bool save, int x, int y) {
  if (!HaveLists || Surface.Empty()) return;
  const DRADisplayStruct display = Beam.GetDisplay();
  // Settings are read on every draw, so the second kind of cursor follows the current ellipse
  // rotation.
  const DRAResultsStruct results = Config->GetResults(true);
  int d, d2;
  CursorAngles(display.CursorAxis, results.Ellip.Rotation, d, d2);
  const Rect rect{0, 0, r.right, r.bottom};
  Point a1, b1, a2, b2;
  CalcCursor(rect, {x, y}, d, a1, b1);
  CalcCursor(rect, {x, y}, d2, a2, b2);
  if (save) {
    // The lines kept are the ones saved, so that Restore puts the bytes back where they were.
    SavedFlag = true;
    // The end points are kept so that Restore walks the lists from the same starts.
    p1 = a1, p2 = b1, p3 = a2, p4 = b2;
    VerticalList.clear();
    HorizontalList.clear();
    CalcLine(p1, p2, VerticalList);
    CalcLine(p3, p4, HorizontalList);
    // End points may lie a little outside the view (or far outside, for a cursor outside the
    // part of the frame shown): such points are neither saved nor drawn.
    VPixelList.clear();
    HPixelList.clear();
    // Bytes are pushed only for inside points, the same test Restore applies, so the k-th inside
    // point gets the k-th byte.
    Walk(VerticalList, p1, [&](Point q) {
      if (Inside(q)) VPixelList.push_back(Surface.Pixel(q.x, q.y));
    });
    Walk(HorizontalList, p3, [&](Point q) {
      if (Inside(q)) HPixelList.push_back(Surface.Pixel(q.x, q.y));
    });
  }
  gdi::DC dc(Surface);
  // BeamColors 2 gives a dotted pen, any other value a dashed one.
  dc.SelectPen({display.BeamColors == 2 ? gdi::PenStyle::Dot : gdi::PenStyle::Dash, 1, gdi::Color::Rgb(0, 0, 0)});
  dc.MoveTo(a1.x, a1.y);
  dc.LineTo(b1.x, b1.y);
  dc.MoveTo(a2.x, a2.y);
  dc.LineTo(b2.x, b2.y);
}

void BWCursor::Restore() {
  if (!SavedFlag || !HaveLists) return;
  SavedFlag = false;
  size_t k = 0;
  // Both lines were saved before either was drawn, so each list holds the frame's own bytes.
  Walk(HorizontalList, p3, [&](Point q) {
    if (Inside(q) && k < HPixelList.size()) Surface.SetPixel(q.x, q.y, HPixelList[k++]);
  });
  k = 0;
  Walk(VerticalList, p1, [&](Point q) {
    if (Inside(q) && k < VPixelList.size()) Surface.SetPixel(q.x, q.y, VPixelList[k++]);
  });
}

// ---- The view's overlays ----------------------------------------------------------------------

namespace {
// Members are built in declaration order, each bound to the same view, bitmap and client
// rectangle.
class BWOverlays : public TBeam2DOverlays {
 public:
  BWOverlays(TBeam& view, gdi::Bitmap8& bitmap, Rect r)
      : Crosshair(r, bitmap, view),
        Cursor(r, bitmap, view),
        Profile(r, bitmap, view),
        DrawnAperture(r, bitmap, view, gdi::Color::Rgb(255, 255, 255)),
        AutoAperture(r, bitmap, view, gdi::Color::Rgb(255, 255, 0)),
        DisplayAperture(r, bitmap, view, gdi::Color::Rgb(0, 255, 255)) {}

  void DrawCrosshair(bool save, int x, int y) override { Crosshair.Draw(save, x, y); }
  void DrawCursor(bool save, int x, int y) override { Cursor.Draw(save, x, y); }
  void DrawProfile(bool save, Point cursor) override { Profile.Draw(save, cursor.x, cursor.y); }
  // Any other `which` value is drawn as the drawn aperture.
  void DrawAperture(int which, bool save, const DRAApertureStruct& a) override {
    switch (which) {
      case DRAW_AUTOAPERTURE: AutoAperture.Draw(save, a); break;
      case DRAW_DISPLAYAPERTURE: DisplayAperture.Draw(save, a); break;
      default: DrawnAperture.Draw(save, a); break;
    }
  }
  void Restore(int mode) override {
    switch (mode) {
      case DRAGGING_CROSSHAIR: Crosshair.Restore(); break;
      case DRAGGING_CURSOR:
        // The cursor was drawn over the profiles: it goes first.
        Cursor.Restore();
        Profile.Restore();
        break;
      case DRAGGING_APERTURE_CENTER:
      case DRAGGING_APERTURE_MAJORAXIS:
      case DRAGGING_APERTURE_MINORAXIS:
      // Only the drawn aperture is restored on an aperture drag; the automatic and display
      // apertures are not restored by this method.
      case DRAGGING_APERTURE_ROTATION: DrawnAperture.Restore(); break;
      default: break;
    }
  }

 private:
  BWCrosshair Crosshair;
  BWCursor Cursor;
  BWProfile Profile;
  BWAperture DrawnAperture, AutoAperture, DisplayAperture;
};
}  // namespace

// The caller owns the overlays; they stay bound to this bitmap and client rectangle.
std::unique_ptr<TBeam2DOverlays> MakeBWOverlays(TBeam& view, gdi::Bitmap8& bitmap, Rect client) {
  return std::make_unique<BWOverlays>(view, bitmap, client);
}

}  // namespace dra::views
