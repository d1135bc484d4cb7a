// Profiles through the cursor: the pixel values along the more horizontal cursor line plotted
// upward from the bottom edge, those along the more vertical line rightward from the left edge
// (full scale one third of the view), with dotted marks where a profile first crosses the
// lower and upper ends of the colour scale from either side; or the frame's column and row sums.
#include <algorithm>
#include <cmath>
#include <utility>

#include "app/engine/compute/results.h"
#include "app/engine/frames/framebuf.h"
#include "app/engine/hub/config.h"
#include "app/views/bwobject.h"
#include "app/views/palette.h"
#include "platform/gdi/dc.h"

namespace dra::views {

namespace {
// Display modes and the sources drawn through the cursor (0 current, 4 reference, 5 current
// minus reference, 6 current plus reference; -1 the column/row sums).
struct Sources {
  int first, second;
};
bool SourcesOf(int beamDisplay, Sources& s) {
  static constexpr Sources kTable[8] = {{0, -2}, {0, 4}, {0, 5}, {0, 6}, {4, 0}, {5, 0}, {6, 0}, {0, -1}};
  if (beamDisplay < 0 || beamDisplay > 7) return false;
  s = kTable[beamDisplay];
  return true;
}
// Differences and sums of two frames reach twice the full scale.
int Reach(int beamDisplay) {
  Sources s{};
  if (!SourcesOf(beamDisplay, s)) return 1;
  auto twice = [](int source) { return source == 5 || source == 6; };
  return twice(s.first) || twice(s.second) ? 2 : 1;
}
}  // namespace

struct BWProfile::Frames {
  TFrame<short>* frame = nullptr;
  TFrame<short>* reference = nullptr;
  int width = 0, height = 0;        // the frame's pixels that can be read
  int refWidth = 0, refHeight = 0;  // the reference frame's
  int shift = 0;
  int max = 0;
  int lower = 0, upper = 0;  // the colour scale's ends
  Rect S;                    // the part of the frame shown
  int d = 0, d2 = 0;         // the cursor's angles
};

BWProfile::BWProfile(Rect rect, gdi::Bitmap8& bitmap, TBeam& view) : BWObject(rect, bitmap, view) {
  // Room for the widest bands (the profiles of differences and sums).
  const long long w = r.right, h = r.bottom;
  const long long left = std::min<long long>(w, 2 * w / 3 + 3) * h, bottom = std::min<long long>(h, 2 * h / 3 + 3) * w;
  const char* text = "Insufficient memory to draw profiles";
  HaveBands = Reserve(LeftSavedProfile, static_cast<size_t>(left), text) &&
              Reserve(RightSavedProfile, static_cast<size_t>(bottom), text);
  if (!HaveBands) std::vector<uint8_t>().swap(LeftSavedProfile);
}

// ---- Line plotter -----------------------------------------------------------------------------

void BWProfile::ProfileMoveTo(int x, int y, uint8_t c1, uint8_t c2, int thick) {
  P1X = x;
  P1Y = y == 0 ? 1 : y;
  C1 = c1;
  C2 = c2;
  ThickHorz = thick != 0 ? -1 : 0;  // the pixel above
  ThickVert = thick != 0 ? 1 : 0;   // the pixel to the right
}

void BWProfile::ProfileLineTo(int x, int y) {
  if (y == 0) y = 1;
  // The second pixel sits above the line when it runs mostly horizontally, to its right when it
  // runs mostly vertically.
  const bool horizontal = std::abs(static_cast<long long>(x) - P1X) >= std::abs(static_cast<long long>(y) - P1Y);
  const int ox = horizontal ? 0 : ThickVert, oy = horizontal ? ThickHorz : 0;
  Line.clear();
  CalcLine({P1X, P1Y}, {x, y}, Line);
  for (const Step& s : Line) {
    P1X += s.dx;
    P1Y += s.dy;
    // Both pixels are tested against every edge: a curve may leave the view on any side.
    if (Inside({P1X, P1Y})) Surface.SetPixel(P1X, P1Y, C1);
    if (Inside({P1X + ox, P1Y + oy})) Surface.SetPixel(P1X + ox, P1Y + oy, C2);
  }
  P1X = x;
  P1Y = y;
}

void BWProfile::Curve(bool first, int x, int y, int thick) {
  if (first)
    ProfileMoveTo(x, y, CurveFirst, CurveSecond, thick);
  else
    ProfileLineTo(x, y);
}

// ---- Profiles ---------------------------------------------------------------------------------

int BWProfile::ProfileValue(const Frames& f, int column, int row, int source) const {
  auto read = [&](TFrame<short>* fr, int w, int h, int& v) {
    if (!fr || column < 0 || row < 0 || column >= w || row >= h) return false;
    v = fr->p[row][column] >> f.shift;
    return true;
  };
  int p = 0, q = 0;
  read(f.frame, f.width, f.height, p);
  const bool ref = read(f.reference, f.refWidth, f.refHeight, q);
  switch (source) {
    case 0: return p;
    case 4: return ref ? q : 0;
    case 5: return ref ? p - q : p;
    case 6: return ref ? p + q : p;
    default: return 0;
  }
}

void BWProfile::DrawProfile(const Frames& f, int x, int y, int source) {
  Point a1, b1, a2, b2;
  CalcCursor(f.S, {x, y}, f.d, a1, b1);
  CalcCursor(f.S, {x, y}, f.d2, a2, b2);
  if (f.d < -45 || f.d > 45) {
    std::swap(a1, a2);
    std::swap(b1, b2);
  }
  gdi::DC dc(Surface);
  dc.SelectPen({gdi::PenStyle::Dot, 1, gdi::Color::Rgb(0, 0, 0)});
  DrawProfileLine(f, dc, a1, b1, {x, y}, true, source);
  DrawProfileLine(f, dc, a2, b2, {x, y}, false, source);
}

// One cursor line from a to b. Along x (the more horizontal line) the values rise from the
// bottom edge; along y (the more vertical one) they run rightward from the left edge. Pixels
// outside the frame, or off the part shown, have no value to show.
void BWProfile::DrawProfileLine(const Frames& f, gdi::DC& dc, Point a, Point b, Point at, bool alongX, int source) {
  // `along`: the coordinate the line is walked in; `across`: the other one.
  auto along = [&](Point p) { return alongX ? p.x : p.y; };
  auto across = [&](Point p) { return alongX ? p.y : p.x; };
  auto point = [&](int al, int ac) { return alongX ? Point{al, ac} : Point{ac, al}; };
  if (along(b) <= along(a)) return;
  const double m = static_cast<double>(across(b) - across(a)) / (static_cast<double>(along(b)) - along(a));
  const double c = across(at) - along(at) * m;
  const int from = std::max(along(a), 0), to = std::min(along(b), (alongX ? f.width : f.height) - 1);
  const int shownFrom = alongX ? f.S.top : f.S.left, shownTo = alongX ? f.S.bottom : f.S.right;
  auto cross = [&](int i) { return Trunc(i * m + c + 0.5); };
  auto shown = [&](int j) { return j >= shownFrom && j < shownTo; };
  auto read = [&](int i) {
    const Point p = point(i, cross(i));
    return ProfileValue(f, p.x, p.y, source);
  };
  // Where pixel i of the line sits in the view along the line's axis.
  auto position = [&](int i) {
    double px, py;
    if (alongX) {
      Beam.ConvertPixeltoBW(i + 0.5, 0.0, px, py);
      return px;
    }
    Beam.ConvertPixeltoBW(0.0, i + 0.5, px, py);
    return py;
  };

  bool first = true;
  for (int i = from; i <= to; ++i) {
    if (!shown(cross(i))) continue;
    const double v = read(i);
    const int level = alongX ? Trunc((r.bottom - 1) - v * yscale + 0.5) : Trunc(v * xscale + 0.5);
    const Point q = point(Trunc(position(i) + 0.5), level);
    Curve(first, q.x, q.y, alongX ? -1 : 1);
    first = false;
  }

  // The marks where the profile first passes each end of the colour scale, from either side.
  auto levelOf = [&](int v) { return alongX ? r.bottom - v * yscale : v * xscale; };
  const double lowerLevel = levelOf(f.lower), upperLevel = levelOf(f.upper);
  auto mark = [&](double pos, double level) {
    const Point p = point(Trunc(pos - 25), Trunc(level)), q = point(Trunc(pos + 25), Trunc(level));
    dc.MoveTo(p.x, p.y);
    dc.LineTo(q.x, q.y);
  };
  auto marks = [&](int start, int end, int step) {
    bool lowerDone = false, upperDone = false;
    for (int i = start; step > 0 ? i <= end : i >= end; i += step) {
      const int v = shown(cross(i)) ? read(i) : 0;
      const double pos = position(i);
      if (!lowerDone && v > f.lower) {
        lowerDone = true;
        mark(pos, lowerLevel);
      }
      if (!upperDone && v > f.upper) {
        upperDone = true;
        mark(pos, upperLevel);
      }
      if (lowerDone && upperDone) break;
    }
  };
  marks(from, to, 1);
  marks(to - 1, from, -1);
}

void BWProfile::DrawSums(const Frames& f) {
  TFrame<short>* sums = Beam.Framebuffer->ColRowSum(f.frame);
  if (!sums || !sums->HasBlock() || sums->Rows < 2) return;
  // Row 0 holds the column sums, row 1 the row sums (as many as the frame and the row allow).
  const int columns = std::min(f.width, sums->Cols), rows = std::min(f.height, sums->Cols);
  bool first = true;
  for (int i = std::max(f.S.left, 0); i < std::min(f.S.right, columns); ++i) {
    double px, py;
    Beam.ConvertPixeltoBW(i + 0.5, 0.0, px, py);
    const double v = sums->p[0][i] >> f.shift;
    Curve(first, Trunc(px + 0.5), Trunc((r.bottom - 1) - v * yscale + 0.5), -1);
    first = false;
  }
  first = true;
  for (int j = std::max(f.S.top, 0); j < std::min(f.S.bottom, rows); ++j) {
    double px, py;
    Beam.ConvertPixeltoBW(0.0, j + 0.5, px, py);
    const double v = sums->p[1][j] >> f.shift;
    Curve(first, Trunc(v * xscale + 0.5), Trunc(py + 0.5), -1);
    first = false;
  }
}

void BWProfile::Draw(bool save, int x, int y) {
  if (Surface.Empty()) return;
  const DRADisplayStruct display = Beam.GetDisplay();
  // Index 0 with the saturation colour beside it. On the light background of a printed page
  // index 0 (the light level 0 when the palette starts at 0) and the near-white saturation
  // colour would vanish on paper: both pixels take the drawing colours' black there.
  const int base = Config->GetPaletteBase();
  const bool light = LightBackgroundShown(display);
  CurveFirst = light ? static_cast<uint8_t>((base + kDrawingBlackOffset) & 0xFF) : 0;
  CurveSecond = static_cast<uint8_t>((base + (light ? kDrawingBlackOffset : kSaturationOffset)) & 0xFF);
  if (save) {
    if (!HaveBands) return;
    // The bands the curves can reach, with room for the second pixel and the rounding: the
    // left part (up to the band's height) and the bottom part (every column).
    const int reach = Reach(display.BeamDisplay), w = r.right, h = r.bottom;
    LeftWidth = std::min(w, reach * w / 3 + 3);
    RightHeight = std::min(h, reach * h / 3 + 3);
    LeftHeight = h - RightHeight;
    SavedFlag = true;
    LeftSavedProfile.clear();
    RightSavedProfile.clear();
    for (int j = 0; j < LeftHeight; ++j) {
      const uint8_t* row = Surface.Row(j);
      LeftSavedProfile.insert(LeftSavedProfile.end(), row, row + LeftWidth);
    }
    for (int j = LeftHeight; j < h; ++j) {
      const uint8_t* row = Surface.Row(j);
      RightSavedProfile.insert(RightSavedProfile.end(), row, row + w);
    }
  }

  Sources sources{};
  if (!SourcesOf(display.BeamDisplay, sources) || !Beam.Framebuffer) return;
  Frames f;
  f.frame = Beam.Framebuffer->GetFramePtr(Beam.framenumber);
  if (!f.frame || !f.frame->header) return;
  auto area = [](TFrame<short>* fr, int& w, int& h) {
    if (!fr || !fr->header || !fr->HasBlock()) return;
    w = std::clamp(int{fr->header->Capture.CaptureSize.x}, 0, fr->Cols);
    h = std::clamp(int{fr->header->Capture.CaptureSize.y}, 0, fr->Rows);
  };
  area(f.frame, f.width, f.height);
  f.reference = Beam.Framebuffer->GetFramePtr(kReferenceFrame);
  area(f.reference, f.refWidth, f.refHeight);
  f.shift = std::clamp(int{f.frame->header->PixelBitsFraction}, 0, 15);
  f.max = Config->GetMaxPixel(f.frame->header);
  if (f.max <= 0) return;
  xscale = static_cast<double>(r.right) / (3.0 * f.max);
  yscale = static_cast<double>(r.bottom) / (3.0 * f.max);
  f.S = Beam.GetSPZRect();
  f.lower = Beam.GetScaleBase();
  f.upper = (f.max >> std::clamp(int{display.Scale}, 0, 30)) + f.lower;
  CursorAngles(display.CursorAxis, Config->GetResults(true).Ellip.Rotation, f.d, f.d2);

  for (const int source : {sources.first, sources.second}) {
    if (source == -1)
      DrawSums(f);
    else if (source >= 0)
      DrawProfile(f, x, y, source);
  }
}

void BWProfile::Restore() {
  if (!SavedFlag) return;
  SavedFlag = false;
  if (!HaveBands) return;
  const int w = r.right, h = r.bottom;
  size_t k = 0;
  for (int j = 0; j < LeftHeight && k + LeftWidth <= LeftSavedProfile.size(); ++j, k += LeftWidth)
    std::copy_n(LeftSavedProfile.data() + k, LeftWidth, Surface.Row(j));
  k = 0;
  for (int j = LeftHeight; j < h && k + w <= RightSavedProfile.size(); ++j, k += w)
    std::copy_n(RightSavedProfile.data() + k, w, Surface.Row(j));
}

}  // namespace dra::views
