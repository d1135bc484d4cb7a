#include "app/views/beam3d.h"

#include <immintrin.h>

#include <algorithm>
#include <cstring>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "app/engine/compute/results.h"
#include "app/engine/frames/framebuf.h"
#include "app/engine/hub/config.h"
#include "platform/base/cpu.h"
#include "platform/base/message.h"
#include "platform/base/queue.h"
#include "platform/gdi/dc.h"

namespace dra::views {

namespace {
constexpr int kCaptureMethodLive = 3;
constexpr double kPi = 3.141592653589793;

bool Inside(const Rect& R, int c, int r) { return c >= R.left && c < R.right && r >= R.top && r < R.bottom; }
}  // namespace

DRA_RESPONSE_TABLE(TBeam3D, TBeam, dra::OnMessage<&TBeam3D::MouseMsg>(dra::WM_LBUTTONDOWN),
                   dra::OnMessage<&TBeam3D::MouseMsg>(dra::WM_RBUTTONDBLCLK))

TBeam3D::TBeam3D(TConfig* config, TFrameBuffer* framebuffer, TBeamWindowPort& port, const BeamDataStruct* beamdata,
                 TPaletteTables& tables)
    : TBeam(config, framebuffer, port, beamdata, tables) {
  for (int i = 0; i < 360; ++i) cos_table[i] = std::cos(i * kPi * 0.005555555555555556);
  // Endless rotation turns the surface on idle passes: after the application object has
  // released a deferred capture message, so that frames keep flowing while it turns.
  IdleId = dra::MessageQueue::Current().AddIdleHandler([this](long count) { return IdleRotate(count); });
}

TBeam3D::~TBeam3D() {
  if (IdleId >= 0) dra::MessageQueue::Current().RemoveIdleHandler(IdleId);
}

void TBeam3D::SetupWindow() { TBeam::SetupWindow(); }

// The horizon covers every column of the new bitmap.
void TBeam3D::NewBitmap() { Horizon.Resize(Big.Width()); }

void TBeam3D::EnsureLineArrays(int n) {
  if (static_cast<int>(BottomX.size()) >= n) return;
  BottomX.resize(n);
  BottomY.resize(n);
  Index.resize(n);
  NextX.resize(n);
  NextY.resize(n);
  NextIndex.resize(n);
  LeftOut.resize(n);
  LeftOutAt.resize(n + 16);  // (FrontLeftOut writes 16 at a time)
  LineU.resize(n);
  LineV.resize(n);
}

double TBeam3D::cosd(int a) const { return cos_table[std::llabs(static_cast<long long>(a)) % 360]; }
double TBeam3D::sind(int a) const { return cosd(static_cast<int>((90LL - a) % 360)); }

// ---- Mouse --------------------------------------------------------------------------------------

void TBeam3D::EvLButtonDown() {
  if (Config->GetContextHelp()) dra::PostMessage(Client, dra::WM_COMMAND, CM_CONTEXT_HELP_BEAM, 0);
}

void TBeam3D::EvRButtonDblClk() {
  Infinite_Rotate_Loop = !Infinite_Rotate_Loop;
  Invalidate();
}

int64_t TBeam3D::MouseMsg(const dra::Msg& m) {
  if (m.message == dra::WM_LBUTTONDOWN) EvLButtonDown();
  if (m.message == dra::WM_RBUTTONDBLCLK) EvRButtonDblClk();
  return 0;
}

bool TBeam3D::IdleRotate(long) {
  if (!RotatePending) return false;
  RotatePending = false;
  if (!Infinite_Rotate_Loop) return false;
  // As the tilt/rotate window stores a scroll's end: the settings notice repaints this view and
  // moves the window's scroll bars and caption.
  DRADisplayStruct d = Config->GetDisplay();
  d.Tilt = Display.Tilt;
  d.Rotate = ((Display.Rotate % 360 + 360) % 360 + 5) % 360;
  Config->SetDisplay(d);
  return false;
}

// ---- Paint --------------------------------------------------------------------------------------

void TBeam3D::Paint() {
  TBeam::Paint();
  if (Big.Empty()) return;
  if (Display.ScaleType == 5 && Framebuffer) {
    int scale = Display.Scale;
    if (Framebuffer->GetScale(framenumber, scale)) {
      Display.Scale = scale;
      Config->SetDisplay(Display);
    }
  }
  Display.Scale = std::clamp(Display.Scale, 0, 4);
  ShiftDisplay = 7 - Display.Scale;
  DrawWireFrame();
  DrawColorBarWing(Big);
  const bool valid = FrameValid();
  if (valid && (!Config->GetRunning() || Config->GetCapture().CaptureMethod != kCaptureMethodLive)) {
    bool frames = false;
    switch (Display.BeamDisplay) {
      case 0: case 1: case 2: case 3: frames = true; break;
      case 4: frames = ReferenceMatches(); break;
      case 5: case 6: frames = ReferenceMatches(); break;
      default: break;
    }
    if (frames && Display.Cursors != 0 && frameptr) Draw_Cursor();
  }
  if (Infinite_Rotate_Loop) RotatePending = true;
}

bool TBeam3D::ReferenceMatches() {
  if (!Framebuffer || !FrameValid()) return false;
  Frame* ref = Framebuffer->GetFramePtr(kReferenceFrame);
  const DRAHeader* cur = CurrentHeader();
  if (!ref || !ref->header || !cur) return false;
  const DRACaptureStruct& a = ref->header->Capture;
  const DRACaptureStruct& b = cur->Capture;
  return a.CaptureLoc.x == b.CaptureLoc.x && a.CaptureLoc.y == b.CaptureLoc.y && a.CaptureSize.x == b.CaptureSize.x;
}

Rect TBeam3D::CutToFrames(Rect S) {
  auto cut = [&S](const Frame* f) {
    if (!f) return;
    S.right = std::min(S.right, f->Cols);
    S.bottom = std::min(S.bottom, f->Rows);
  };
  if (Framebuffer) {
    cut(Framebuffer->GetFramePtr(framenumber));
    cut(Framebuffer->GetFramePtr(kReferenceFrame));
    cut(Framebuffer->GetFramePtr(kTemporaryFrame));
  }
  S.left = std::max(S.left, 0);
  S.top = std::max(S.top, 0);
  S.right = std::max(S.right, S.left);
  S.bottom = std::max(S.bottom, S.top);
  return S;
}

Rect TBeam3D::GetSPZRect3D() {
  Rect S = CutToFrames(GetSPZRect());
  if (Display.Slice >= SPZ_Zoom) {
    Averaging_Shift = std::min(Display.Slice - SPZ_Zoom, 10);
    Averaging_Squared_Shift = 2 * Averaging_Shift;
    Averaging = 1 << Averaging_Shift;
  } else {
    Averaging_Shift = Averaging_Squared_Shift = 0;
    Averaging = 1;
  }
  if (Display.CrossHatch) {
    S.right = S.left + Width(S) / Averaging;
    S.bottom = S.top + Height(S) / Averaging;
  }
  return S;
}

// ---- Values -------------------------------------------------------------------------------------

inline int TBeam3D::Average(int c, int r) const {
  const int x0 = c * Averaging - GridOrigin.x * (Averaging - 1), y0 = r * Averaging - GridOrigin.y * (Averaging - 1);
  int sum = 0;
  for (int y = y0; y < y0 + Averaging; ++y) {
    const short* row = frameptr->p[y];
    for (int x = x0; x < x0 + Averaging; ++x) sum += row[x];
  }
  return sum >> (ShiftDisplay + Averaging_Squared_Shift);
}

[[gnu::always_inline]] inline int TBeam3D::Value(int c, int r) const {
  if (Averaging == 1 || !Display.CrossHatch) return frameptr->p[r][c] >> ShiftDisplay;
  return Average(c, r);
}

int TBeam3D::Base() {
  // The temporary frame's header is not the drawn data's: the current frame's depth counts.
  const DRAHeader* h = frameptr && frameptr->header ? frameptr->header : nullptr;
  if (frameptr && Framebuffer && frameptr == Framebuffer->GetFramePtr(kTemporaryFrame)) h = nullptr;
  const DRAHeader* cur = h ? h : CurrentHeader();
  const int bits = Config->GetPixelBits(cur) - 8;
  const long long b = static_cast<long long>(GetScaleBase()) << Display.Scale;
  return static_cast<int>(bits >= 0 ? b >> std::min(bits, 62) : b << std::min(-bits, 30));
}

void TBeam3D::CurrMinusPlusRef(int dest) {
  Frame* out = Framebuffer->GetFramePtr(dest);
  Frame* cur = Framebuffer->GetFramePtr(framenumber);
  Frame* ref = Framebuffer->GetFramePtr(kReferenceFrame);
  const DRAHeader* h = CurrentHeader();
  if (!out || !cur || !h) return;
  const int w = std::min({int{h->Capture.CaptureSize.x}, out->Cols, cur->Cols, ref ? ref->Cols : out->Cols});
  const int hh = std::min({int{h->Capture.CaptureSize.y}, out->Rows, cur->Rows, ref ? ref->Rows : out->Rows});
  const bool match = ReferenceMatches();
  const bool minus = Display.BeamDisplay == 2 || Display.BeamDisplay == 5;
  for (int y = 0; y < hh; ++y) {
    short* o = out->p[y];
    if (!match) {
      std::fill(o, o + std::max(w, 0), short{0});
      continue;
    }
    const short* a = cur->p[y];
    const short* b = ref->p[y];
    for (int x = 0; x < w; ++x) {
      const int v = minus ? a[x] - b[x] : a[x] + b[x];
      // Both ends are kept: a difference below -32768 must not wrap round to a bright value.
      o[x] = static_cast<short>(std::clamp(v, -32768, 32767));
    }
  }
}

// ---- Projection ---------------------------------------------------------------------------------

void TBeam3D::FastTransform(int& x, int& y, int z) const {
  const double a = x + preTransX, b = z + preTransZ;
  const double u = (a * CosRotate + b * SinRotate) * ScaleX + TransX;
  const double v = (y * ScaleZ * CosTilt - (b * CosRotate - a * SinRotate) * SinTilt) * ScaleY + TransY;
  x = std::clamp(Round(u), ClientRect.left, ClientRect.right - 1);
  const int row = std::clamp(Round(v), ClientRect.top, ClientRect.bottom - 1);
  y = ClientRect.top + ClientRect.bottom - 1 - row;
}

void TBeam3D::MakeProjectionTables(const Rect& R) {
  const int W = std::max(Width(R), 0), H = std::max(Height(R), 0);
  const int rowBase = -(R.bottom - 1) - R.top;
  TableLeft = R.left;
  TableTop = R.top;
  ColCos.resize(static_cast<std::size_t>(W));
  ColSin.resize(static_cast<std::size_t>(W));
  RowSin.resize(static_cast<std::size_t>(H));
  RowCos.resize(static_cast<std::size_t>(H));
  for (int i = 0; i < W; ++i) {
    const double a = (R.left + i) + preTransX;
    ColCos[static_cast<std::size_t>(i)] = a * CosRotate;
    ColSin[static_cast<std::size_t>(i)] = a * SinRotate;
  }
  for (int j = 0; j < H; ++j) {
    const double b = (R.top + j + rowBase) + preTransZ;
    RowSin[static_cast<std::size_t>(j)] = b * SinRotate;
    RowCos[static_cast<std::size_t>(j)] = b * CosRotate;
  }
}

inline Point TBeam3D::Project(int c, int r, int y) const {
  const std::size_t i = static_cast<std::size_t>(c - TableLeft), j = static_cast<std::size_t>(r - TableTop);
  const double u = (ColCos[i] + RowSin[j]) * ScaleX + TransX;
  const double v = (y * ScaleZ * CosTilt - (RowCos[j] - ColSin[i]) * SinTilt) * ScaleY + TransY;
  const int row = std::clamp(Round(v), ClientRect.top, ClientRect.bottom - 1);
  return {std::clamp(Round(u), ClientRect.left, ClientRect.right - 1), ClientRect.top + ClientRect.bottom - 1 - row};
}

namespace {
// Round and the clamp to [lo, hi] of FastTransform without branches, so that a line's points
// are made in vector registers: for whole lo <= hi, clamping before truncating toward zero
// gives what truncating and then clamping gives; NaN gives clamp(0).
[[gnu::always_inline]] inline int RoundInto(double v, double lo, double hi) {
  double t = v + 0.5;
  t = t == t ? t : 0.0;
  t = t < lo ? lo : t;
  t = t > hi ? hi : t;
  return static_cast<int>(t);
}

// u = (p + k1) sx + tx and v = (y sz ct - d st) sy + ty of n points, d = k2 - q (or q - k2 when
// `flip`), with FastTransform's operations in its order; x = Round(u), row = Round(v), both
// clamped, and y = top + bottom - 1 - row.
struct LineProjection {
  const double* p;
  const double* q;
  double k1, k2;
  bool flip;
  double sx, tx, sz, ct, st, sy, ty;
  double left, right, top, bottom;  // the client's columns [left, right] and rows [top, bottom]
};

template <bool Flip>
[[gnu::always_inline]] inline void ProjectBody(const LineProjection& L, const int* z, int base, int n, int* X,
                                               int* Y) {
  const int flipRow = static_cast<int>(L.top + L.bottom);
  for (int i = 0; i < n; ++i) {
    const double u = (L.p[i] + L.k1) * L.sx + L.tx;
    const double d = Flip ? L.q[i] - L.k2 : L.k2 - L.q[i];
    const double y = z[i] - base;
    const double v = (y * L.sz * L.ct - d * L.st) * L.sy + L.ty;
    X[i] = RoundInto(u, L.left, L.right);
    Y[i] = flipRow - RoundInto(v, L.top, L.bottom);
  }
}

void ProjectPlain(const LineProjection& L, const int* z, int base, int n, int* X, int* Y) {
  L.flip ? ProjectBody<true>(L, z, base, n, X, Y) : ProjectBody<false>(L, z, base, n, X, Y);
}
// (No FMA: a fused multiply-add would round differently from the scalar projection.)
[[gnu::target("avx2")]] void ProjectAvx2(const LineProjection& L, const int* z, int base, int n, int* X, int* Y) {
  L.flip ? ProjectBody<true>(L, z, base, n, X, Y) : ProjectBody<false>(L, z, base, n, X, Y);
}
[[gnu::target("avx512f,avx512vl,avx512dq,prefer-vector-width=512")]] void ProjectAvx512(const LineProjection& L,
                                                                                      const int* z, int base, int n,
                                                                                      int* X, int* Y) {
  L.flip ? ProjectBody<true>(L, z, base, n, X, Y) : ProjectBody<false>(L, z, base, n, X, Y);
}
}  // namespace

void TBeam3D::ProjectLine(Point from, Point along, int n, int* Z, int* X, int* Y, bool sameAlong) {
  if (n <= 0) return;
  if (Averaging == 1 || !Display.CrossHatch) {
    const int shift = ShiftDisplay;
    if (along.y == 0) {
      // (Forwards and backwards apart, so that the compiler makes vector loops of both.)
      const short* row = frameptr->p[from.y] + from.x;
      if (along.x == 1)
        for (int i = 0; i < n; ++i) Z[i] = row[i] >> shift;
      else
        for (int i = 0; i < n; ++i) Z[i] = row[-i] >> shift;
    } else {
      for (int i = 0; i < n; ++i) Z[i] = frameptr->p[from.y + i * along.y][from.x] >> shift;
    }
  } else {
    for (int i = 0; i < n; ++i) Z[i] = Value(from.x + i * along.x, from.y + i * along.y);
  }
  // The products along the line come from one table, the other table gives a constant.
  const std::ptrdiff_t c0 = from.x - TableLeft, r0 = from.y - TableTop;
  double* P = LineU.data();
  double* Q = LineV.data();
  LineProjection L{P, Q, 0, 0, false, ScaleX, TransX, ScaleZ, CosTilt, SinTilt, ScaleY, TransY,
                   static_cast<double>(ClientRect.left), static_cast<double>(ClientRect.right - 1),
                   static_cast<double>(ClientRect.top), static_cast<double>(ClientRect.bottom - 1)};
  if (along.y == 0) {
    const double* cc = ColCos.data() + c0;
    const double* cs = ColSin.data() + c0;
    for (int i = 0; i < n && !sameAlong; ++i) {
      P[i] = cc[i * along.x];
      Q[i] = cs[i * along.x];
    }
    L.k1 = RowSin[static_cast<std::size_t>(r0)];
    L.k2 = RowCos[static_cast<std::size_t>(r0)];
  } else {
    const double* rs = RowSin.data() + r0;
    const double* rc = RowCos.data() + r0;
    for (int i = 0; i < n && !sameAlong; ++i) {
      P[i] = rs[i * along.y];
      Q[i] = rc[i * along.y];
    }
    L.k1 = ColCos[static_cast<std::size_t>(c0)];
    L.k2 = ColSin[static_cast<std::size_t>(c0)];
    L.flip = true;
  }
  switch (dra::PixelLoops()) {
    case dra::PixelInstructions::Avx512: return ProjectAvx512(L, Z, base, n, X, Y);
    case dra::PixelInstructions::Avx2: return ProjectAvx2(L, Z, base, n, X, Y);
    default: return ProjectPlain(L, Z, base, n, X, Y);
  }
}

Point3D TBeam3D::Transform(Point3D p, int rotate, int tilt, double preX, double preZ, double scaleX, double scaleY,
                           double scaleZ, double transX, double transY) {
  return p.Scale(1, static_cast<float>(scaleZ), 1)
      .Translate(static_cast<float>(preX), 0, static_cast<float>(preZ))
      .RotateY(rotate)
      .RotateX(tilt)
      .Scale(static_cast<float>(scaleX), static_cast<float>(scaleY), 1)
      .Translate(static_cast<float>(transX), static_cast<float>(transY), 0);
}

void TBeam3D::SetupProjection(const Rect& R) {
  const int W = Width(R), H = Height(R);
  const int CW = Width(ClientRect), CH = Height(ClientRect);
  CosRotate = cosd(Display.Rotate);
  SinRotate = sind(Display.Rotate);
  CosTilt = cosd(Display.Tilt);
  SinTilt = sind(Display.Tilt);
  const int diag = std::max(1, static_cast<int>(std::sqrt(static_cast<double>(static_cast<long long>(W) * W +
                                                                              static_cast<long long>(H) * H))));
  ScaleX = static_cast<double>(CW) / diag;
  ScaleY = ScaleX;
  TransX = 0.5 * CW;
  TransY = std::max(W, H) * (1.0 / 3.0) * ScaleY;
  preTransX = -(R.left + 0.5 * W);
  preTransZ = -(-R.top - 0.5 * H);
  ScaleZ = 1.0;
  const Point3D p1 = Transform(Point3D(static_cast<float>(R.right - 1), 0, static_cast<float>(-(R.bottom - 1))), 45, 0,
                               preTransX, preTransZ, ScaleX, ScaleY, ScaleZ, TransX, TransY);
  const Point3D p2 = Transform(Point3D(static_cast<float>(R.right - 1), 256, static_cast<float>(-(R.bottom - 1))), 45,
                               0, preTransX, preTransZ, ScaleX, ScaleY, ScaleZ, TransX, TransY);
  const double span = static_cast<double>(p2.Y) - p1.Y;
  ScaleZ = span != 0 ? 0.9 * (CH - p1.Y) / span : 1.0;
}

// ---- Picture ------------------------------------------------------------------------------------

void TBeam3D::DrawWireFrame() {
  BitmapFlag = false;
  ClientRect = Rect{0, 0, Big.Width(), Big.Height()};
  frameptr = nullptr;
  {
    gdi::DC dc(Big);
    dc.FillRect(ClientRect, Display.LightBackground ? gdi::Color::Rgb(255, 255, 255) : gdi::Color::Rgb(0, 0, 0));
  }
  const bool valid = FrameValid();
  const bool match = ReferenceMatches();
  const int mode = Display.BeamDisplay;
  bool show = false;
  if ((mode >= 0 && mode <= 3) || mode == 7) show = valid;
  if (mode == 4) show = match;
  if (mode == 5 || mode == 6) show = valid && match;
  const Rect R = show ? GetSPZRect3D() : Rect{};
  if (!show || Width(R) < 1 || Height(R) < 1 || Horizon.Columns() < Big.Width()) {
    DrawNoSign();
    return;
  }
  GridOrigin = {R.left, R.top};
  SetupProjection(R);
  EnsureLineArrays(std::max(Width(R), Height(R)));
  const int PB = Config->GetPaletteBase();
  const int scale = Display.Scale;
  auto lut = [&](int colour) { Framebuffer->MakeLUT(LUT, scale, colour, framenumber); };
  Frame* current = Framebuffer->GetFramePtr(framenumber);
  Frame* reference = Framebuffer->GetFramePtr(kReferenceFrame);
  Frame* temporary = Framebuffer->GetFramePtr(kTemporaryFrame);

  // The second surface first: each wire starts a fresh horizon, the current surface goes over it.
  if (Display.WireFrame && match && mode >= 1 && mode <= 3) {
    lut(PB + 132);
    if (mode == 1) {
      frameptr = reference;
    } else {
      CurrMinusPlusRef(kTemporaryFrame);
      frameptr = temporary;
    }
    if (frameptr) DrawWire();
  }
  switch (mode) {
    case 0:
    case 7:
      frameptr = current;
      lut(Display.Contour && Display.BeamColors >= 0 && Display.BeamColors <= 5 ? PB + 128 : 0);
      if (Display.WireFrame) DrawWire();
      break;
    case 1:
    case 2:
    case 3:
      frameptr = current;
      lut(match ? PB + 131 : 0);
      if (Display.WireFrame) DrawWire();
      break;
    case 4:
      frameptr = reference;
      lut(0);
      if (Display.WireFrame && frameptr) DrawWire();
      break;
    case 5:
    case 6:
      CurrMinusPlusRef(kTemporaryFrame);
      frameptr = temporary;
      lut(0);
      if (Display.WireFrame && frameptr) DrawWire();
      break;
    default:
      frameptr = current;
      break;
  }
  if (Display.Contour && frameptr) {
    lut(0);
    PlotContour(ShiftDisplay, R);
  }
  DrawTripod();
}

inline void TBeam3D::HiddenLine(int x1, int y1, int x2, int y2, int z1, int z2, bool flag) {
  // A line of no length draws nothing, cut or not.
  if (x1 == x2 && y1 == y2) return;
  const int lo = base, hi = 252 << Display.Scale;
  const int c1 = Lut(z1), c2 = Lut(z2);
  if ((z1 >= lo && z1 < hi && z2 >= lo && z2 < hi) || c1 == c2) {
    // A line of one step draws its end (the upper end on the screen; the first on equal rows).
    if (std::abs(x2 - x1) + std::abs(y2 - y1) == 1)
      return y1 > y2 ? HiddenPixel(x2, y2, c2, Big, Horizon, flag) : HiddenPixel(x1, y1, c1, Big, Horizon, flag);
    return HiddenLine_C(x1, y1, x2, y2, c1, c2, Big, Horizon, flag);
  }
  HiddenLineCut(x1, y1, x2, y2, z1, z2, flag);
}

namespace {
// The lines a[i] -> b[i] of HiddenLines, for telling which of them draw nothing: a line of no
// length; a line whose ends are both in the colour scale and whose pixels all lie behind the
// horizon (MinY <= y <= MaxY in their column). A line of one step, and a diagonal one of one
// column and one row, draws one pixel: its upper end (the first on equal rows) in the end's
// colour. A line of two rows and at most one column draws two, in its upper end's column: the
// row below the upper end, then the upper end. Any other line at most one column wide draws
// pixels in its end columns, from its upper end's row down to the row above its lower end
// (the lower end is left out).
struct LineBlock {
  const int *ax, *ay, *az, *bx, *by, *bz;
  const int *minY, *maxY;
  int columns;
  int lo;
  unsigned range;
  int stride;
};

// Where the one- and two-pixel lines of HiddenLines draw, and the pending horizon they raise
// (with its spare place past the columns, for a write that changes nothing).
struct PixelTarget {
  uint8_t* bits;
  int stride;
  const uint8_t* lut;  // read four bytes at a time: three more after its last entry
  int* minYP;
  int* maxYP;
};

// What a one- or two-pixel line does, as four unconditional writes: bits[first] and then
// bits[end] (a line of one pixel, or a pair with one pixel hidden, writes that pixel twice);
// minYP[top] = y and maxYP[bottom] = yb (top, bottom: a column, or the spare place). The
// colours come from `z`: the heights at the upper and the lower end (each + 4096, 13 bits) and
// the flags kFirst (the pair's first pixel is drawn), kEnd (the end is drawn), kThree (a pair
// of three steps); a line of one pixel has the end's height twice.
struct PixelOps {
  static constexpr int kFirst = 1 << 26, kEnd = 2 << 26, kThree = 4 << 26;
  static constexpr int kLists = 7;
  enum { First, End, Z, Top, Y, Bottom, Yb };
};

// What BusyLines16 tells of 16 lines: bit i of `busy` for each line that may draw something;
// of those, bit i of `fast` for a line of one or two pixels, whose writes are lane i of `ops`
// (in the order of PixelOps' lists).
struct BusyBlock {
  uint32_t busy, fast;
  __m512i ops[PixelOps::kLists];
};

// (GCC 12's own permute and min/max intrinsics trip its uninitialised-value warnings.)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"
[[gnu::target("avx512f,avx512vl,avx512bw,avx512dq"), gnu::always_inline]] inline void BusyLines16(const LineBlock& B, int at,
                                                                                                BusyBlock& out) {
  const __m512i xa = _mm512_loadu_si512(B.ax + at), ya = _mm512_loadu_si512(B.ay + at);
  const __m512i xb = _mm512_loadu_si512(B.bx + at), yb = _mm512_loadu_si512(B.by + at);
  const __m512i za = _mm512_loadu_si512(B.az + at), zb = _mm512_loadu_si512(B.bz + at);
  const __m512i none = _mm512_setzero_si512(), one = _mm512_set1_epi32(1), two = _mm512_set1_epi32(2);
  const __m512i dx = _mm512_sub_epi32(xb, xa), dy = _mm512_sub_epi32(yb, ya);
  const __m512i adx = _mm512_abs_epi32(dx), ady = _mm512_abs_epi32(dy);
  const __m512i L = _mm512_add_epi32(adx, ady);
  const __mmask16 zero = _mm512_cmpeq_epi32_mask(L, none);
  const __m512i lo = _mm512_set1_epi32(B.lo), range = _mm512_set1_epi32(static_cast<int>(B.range));
  const __mmask16 inside = _mm512_cmplt_epu32_mask(_mm512_sub_epi32(za, lo), range) &
                           _mm512_cmplt_epu32_mask(_mm512_sub_epi32(zb, lo), range);
  const __mmask16 narrow = _mm512_mask_cmple_epi32_mask(inside, adx, one);
  const __mmask16 pixel = _mm512_mask_cmpeq_epi32_mask(inside, L, one) |
                          (_mm512_mask_cmpeq_epi32_mask(narrow, adx, one) & _mm512_mask_cmpeq_epi32_mask(narrow, ady, one));
  const __mmask16 pair = _mm512_mask_cmpeq_epi32_mask(narrow, ady, two);
  const __mmask16 column = narrow & static_cast<__mmask16>(~(pixel | pair));
  const __mmask16 second = _mm512_cmpgt_epi32_mask(ya, yb);
  const __m512i ylo = _mm512_min_epi32(ya, yb), yhi = _mm512_sub_epi32(_mm512_max_epi32(ya, yb), one);
  // The columns of a block lie close together: the horizon's 16 columns from a little left of
  // the first serve all of them, taken from registers; otherwise each column is gathered.
  const int left = std::clamp(B.ax[at] - 8, 0, std::max(B.columns - 16, 0));
  const __m512i leftV = _mm512_set1_epi32(left), sixteen = _mm512_set1_epi32(16);
  const __mmask16 used = narrow;
  const bool near = B.columns >= 16 && (_mm512_mask_cmpge_epu32_mask(used, _mm512_sub_epi32(xa, leftV), sixteen) |
                                        _mm512_mask_cmpge_epu32_mask(used, _mm512_sub_epi32(xb, leftV), sixteen)) == 0;
  __m512i topA, bottomA, topB, bottomB;  // the horizon in the end columns
  if (near) {
    const __m512i tops = _mm512_loadu_si512(B.minY + left), bottoms = _mm512_loadu_si512(B.maxY + left);
    const __m512i ia = _mm512_sub_epi32(xa, leftV), ib = _mm512_sub_epi32(xb, leftV);
    topA = _mm512_permutexvar_epi32(ia, tops);
    bottomA = _mm512_permutexvar_epi32(ia, bottoms);
    topB = _mm512_permutexvar_epi32(ib, tops);
    bottomB = _mm512_permutexvar_epi32(ib, bottoms);
  } else {
    topA = _mm512_mask_i32gather_epi32(none, used, xa, B.minY, 4);
    bottomA = _mm512_mask_i32gather_epi32(none, used, xa, B.maxY, 4);
    topB = _mm512_mask_i32gather_epi32(none, used, xb, B.minY, 4);
    bottomB = _mm512_mask_i32gather_epi32(none, used, xb, B.maxY, 4);
  }
  // The end pixel: the upper end; a pair's first pixel one row below it, in the same column.
  const __mmask16 ends = pixel | pair;
  const __m512i x = _mm512_mask_blend_epi32(second, xa, xb), y = _mm512_mask_blend_epi32(second, ya, yb);
  const __m512i y1 = _mm512_add_epi32(y, one);
  const __m512i top = _mm512_mask_blend_epi32(second, topA, topB), bottom = _mm512_mask_blend_epi32(second, bottomA, bottomB);
  const __mmask16 over = _mm512_mask_cmplt_epi32_mask(ends, y, top), under = _mm512_mask_cmpgt_epi32_mask(ends, y, bottom);
  const __mmask16 over1 = _mm512_mask_cmplt_epi32_mask(pair, y1, top), under1 = _mm512_mask_cmpgt_epi32_mask(pair, y1, bottom);
  const __mmask16 columnHidden = _mm512_mask_cmpge_epi32_mask(column, ylo, topA) &
                                 _mm512_mask_cmple_epi32_mask(column, yhi, bottomA) &
                                 _mm512_mask_cmpge_epi32_mask(column, ylo, topB) &
                                 _mm512_mask_cmple_epi32_mask(column, yhi, bottomB);
  const __mmask16 hidden = ends & static_cast<__mmask16>(~(over | under | over1 | under1));
  out.busy = static_cast<uint16_t>(~(zero | hidden | columnHidden));
  out.fast = static_cast<uint16_t>(ends & ~hidden);
  const __m512i zlo = _mm512_set1_epi32(-4096), zhi = _mm512_set1_epi32(4095), zoff = _mm512_set1_epi32(4096);
  const __m512i ze = _mm512_min_epi32(_mm512_max_epi32(_mm512_mask_blend_epi32(second, za, zb), zlo), zhi);
  const __m512i zs = _mm512_mask_min_epi32(ze, pair, _mm512_max_epi32(_mm512_mask_blend_epi32(second, zb, za), zlo), zhi);
  const __mmask16 first = over1 | under1, end = static_cast<__mmask16>(~pair) | over | under;
  const __mmask16 three = _mm512_mask_cmpeq_epi32_mask(pair, adx, one);
  __m512i flags = _mm512_maskz_mov_epi32(first | static_cast<__mmask16>(~pair), _mm512_set1_epi32(PixelOps::kFirst));
  flags = _mm512_mask_or_epi32(flags, end, flags, _mm512_set1_epi32(PixelOps::kEnd));
  flags = _mm512_mask_or_epi32(flags, three, flags, _mm512_set1_epi32(PixelOps::kThree));
  out.ops[PixelOps::Z] = (_mm512_or_si512(_mm512_or_si512(_mm512_add_epi32(ze, zoff),
                                                                 _mm512_slli_epi32(_mm512_add_epi32(zs, zoff), 13)),
                                                flags));
  const __m512i stride = _mm512_set1_epi32(B.stride);
  const __m512i at2 = _mm512_add_epi32(_mm512_mullo_epi32(y, stride), x), at1 = _mm512_add_epi32(at2, stride);
  out.ops[PixelOps::First] = _mm512_mask_blend_epi32(first, at2, at1);
  out.ops[PixelOps::End] = _mm512_mask_blend_epi32(end, at1, at2);
  const __m512i spare = _mm512_set1_epi32(B.columns);
  out.ops[PixelOps::Top] = _mm512_mask_blend_epi32(over, spare, x);
  out.ops[PixelOps::Y] = y;
  out.ops[PixelOps::Bottom] = _mm512_mask_blend_epi32(under | under1, spare, x);
  out.ops[PixelOps::Yb] = _mm512_mask_blend_epi32(under, y1, y);
}
#pragma GCC diagnostic pop

// The ops of the fast lines, kept from one block to the next and done 16 at a time, in order:
// a busy line of another kind, and the end, run those kept first.
struct OpQueue {
  static constexpr int kSize = 256;
  alignas(64) int list[PixelOps::kLists][kSize + 16];
};

// The colours of the kept ops, as HiddenLine_C ramps them in 8.8 fixed point over the line's
// L steps: the end after L, a pair's first pixel after L - 1, the step (the colours' difference
// times 256 over L, L = 2 or 3) truncated as the integer division truncates it (a whole number
// over 3 is exact enough in single precision for that).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"
template <bool Raise>
[[gnu::target("avx512f,avx512vl,avx512bw,avx512dq")]] void RunOps(const PixelTarget& T, OpQueue& q, int n) {
  const __m512i none = _mm512_setzero_si512(), byte = _mm512_set1_epi32(255), heights = _mm512_set1_epi32(8191);
  const __m512i zoff = _mm512_set1_epi32(4096);
  alignas(64) int first[16], end[16];
  const int *qfirst = q.list[PixelOps::First], *qend = q.list[PixelOps::End], *qz = q.list[PixelOps::Z];
  const int *qtop = q.list[PixelOps::Top], *qy = q.list[PixelOps::Y], *qbottom = q.list[PixelOps::Bottom];
  const int* qyb = q.list[PixelOps::Yb];
  for (int k = 0; k < n; k += 16) {
    const __mmask16 lanes = n - k >= 16 ? __mmask16{0xFFFF} : static_cast<__mmask16>((1u << (n - k)) - 1);
    const __m512i z = _mm512_load_si512(qz + k);
    const __m512i ze = _mm512_sub_epi32(_mm512_and_si512(z, heights), zoff);
    const __m512i zs = _mm512_sub_epi32(_mm512_and_si512(_mm512_srli_epi32(z, 13), heights), zoff);
    const __m512i ec = _mm512_and_si512(_mm512_mask_i32gather_epi32(none, lanes, ze, T.lut, 1), byte);
    const __m512i sc = _mm512_and_si512(_mm512_mask_i32gather_epi32(none, lanes, zs, T.lut, 1), byte);
    const __mmask16 three = _mm512_test_epi32_mask(z, _mm512_set1_epi32(PixelOps::kThree));
    const __mmask16 firstDrawn = _mm512_test_epi32_mask(z, _mm512_set1_epi32(PixelOps::kFirst));
    const __mmask16 endDrawn = _mm512_test_epi32_mask(z, _mm512_set1_epi32(PixelOps::kEnd));
    const __m512i d = _mm512_slli_epi32(_mm512_sub_epi32(ec, sc), 8);
    const __m512i dc = _mm512_mask_cvttps_epi32(_mm512_srai_epi32(d, 1), three,
                                                _mm512_div_ps(_mm512_cvtepi32_ps(d), _mm512_set1_ps(3.0f)));
    const __m512i s256 = _mm512_slli_epi32(sc, 8);
    const __m512i c1 = _mm512_add_epi32(s256, _mm512_mask_add_epi32(dc, three, dc, dc));
    const __m512i c2 = _mm512_add_epi32(c1, dc);
    _mm512_store_si512(first, _mm512_srai_epi32(_mm512_mask_blend_epi32(firstDrawn, c2, c1), 8));
    _mm512_store_si512(end, _mm512_srai_epi32(_mm512_mask_blend_epi32(endDrawn, c1, c2), 8));
    const int m = std::min(16, n - k);
    for (int j = 0; j < m; ++j) {
      T.bits[qfirst[k + j]] = static_cast<uint8_t>(first[j]);
      T.bits[qend[k + j]] = static_cast<uint8_t>(end[j]);
      if (Raise) {
        T.minYP[qtop[k + j]] = qy[k + j];
        T.maxYP[qbottom[k + j]] = qyb[k + j];
      }
    }
  }
}
#pragma GCC diagnostic pop

// The lanes of `from` picked by `lanes`, packed in order at `to` (16 lanes written).
[[gnu::target("avx512f"), gnu::always_inline]] inline void Keep(int* to, __m512i from, __mmask16 lanes) {
  _mm512_storeu_si512(to, _mm512_maskz_compress_epi32(lanes, from));
}

// HiddenLines' lines from 0 in blocks of 16 with BusyLines16: the ops of the busy one- and
// two-pixel lines, and every other busy line by slow(i), in order; returns where the blocks end.
template <bool Raise, typename Slow>
[[gnu::target("avx512f,avx512vl,avx512bw,avx512dq")]] int DrawBlocks(const LineBlock& B, int n, const PixelTarget& T,
                                                                  Slow&& slow) {
  BusyBlock b;
  OpQueue q;
  int kept = 0;
  const PixelTarget t = T;
  constexpr int lists = Raise ? PixelOps::kLists : PixelOps::Top;  // (the horizon's lists only to raise it)
  int i = 0;
  for (; i + 16 <= n; i += 16) {
    BusyLines16(B, i, b);
    if ((b.busy & ~b.fast) == 0) {
      const __mmask16 fast = static_cast<__mmask16>(b.fast);
      for (int l = 0; l < lists; ++l) Keep(q.list[l] + kept, b.ops[l], fast);
      kept += std::popcount(b.fast);
    } else {
      alignas(64) int ops[PixelOps::kLists][16];
      for (int l = 0; l < lists; ++l) _mm512_store_si512(ops[l], b.ops[l]);
      for (uint32_t busy = b.busy; busy != 0; busy &= busy - 1) {
        const int j = std::countr_zero(busy);
        if ((b.fast >> j) & 1) {
          for (int l = 0; l < lists; ++l) q.list[l][kept] = ops[l][j];
          ++kept;
        } else {
          RunOps<Raise>(t, q, kept);
          kept = 0;
          slow(i + j);
        }
      }
    }
    if (kept > OpQueue::kSize - 16) {
      RunOps<Raise>(t, q, kept);
      kept = 0;
    }
  }
  RunOps<Raise>(t, q, kept);
  return i;
}
}  // namespace

// HiddenLine of the lines a[i] -> b[i] (i < n), in order. What the lines need is held here
// rather than in the view, so that the compiler keeps it in registers: a pixel written through
// a byte pointer could otherwise be any of the view's members, to be read again after it.
// Every point lies in the client, which is the bitmap, and the horizon covers its columns
// (DrawWireFrame sees to both), so a line of one step needs no bounds test. The horizon that
// decides what is drawn stays as it is while the lines are drawn (they raise only its pending
// values), so which lines draw nothing, and where the lines of one or two pixels draw, can be
// told for many at once: the first are passed over, the others drawn without a branch of their
// own. Behind the front lines of a dense grid most lines are of no length or hidden.
template <bool Raise>
void TBeam3D::HiddenLines(const int* ax, const int* ay, const int* az, const int* bx, const int* by, const int* bz,
                          int n) {
  const int lo = base;
  const unsigned range = static_cast<unsigned>((252 << Display.Scale) - lo);
  const uint8_t* const lut = LUT;
  uint8_t* const bits = Big.Bits();
  const std::ptrdiff_t stride = Big.Stride();
  const int* const minY = Horizon.MinY.data();
  const int* const maxY = Horizon.MaxY.data();
  int* const minYP = Horizon.MinYP.data();
  int* const maxYP = Horizon.MaxYP.data();
  auto draw = [&](int i) {
    const int x1 = ax[i], y1 = ay[i], x2 = bx[i], y2 = by[i];
    // A line of no length draws nothing, cut or not.
    if (x1 == x2 && y1 == y2) return;
    const int z1 = az[i], z2 = bz[i];
    const int c1 = lut[std::clamp(z1, -4096, 4095)], c2 = lut[std::clamp(z2, -4096, 4095)];
    const bool inside = (static_cast<unsigned>(z1 - lo) < range) & (static_cast<unsigned>(z2 - lo) < range);
    if (!inside && c1 != c2) [[unlikely]]
      return HiddenLineCut(x1, y1, x2, y2, z1, z2, Raise);
    if (std::abs(x2 - x1) + std::abs(y2 - y1) != 1) return HiddenLine_C(x1, y1, x2, y2, c1, c2, Big, Horizon, Raise);
    // A line of one step draws its end (the upper end on the screen; the first on equal rows).
    const bool second = y1 > y2;
    const int x = second ? x2 : x1, y = second ? y2 : y1;
    const uint8_t c = static_cast<uint8_t>(second ? c2 : c1);
    if (y < minY[x]) {
      bits[y * stride + x] = c;
      if (Raise) minYP[x] = y;
    }
    if (y > maxY[x]) {
      bits[y * stride + x] = c;
      if (Raise) maxYP[x] = y;
    }
  };
  int i = 0;
  // Where the grid's points lie closer than a pixel apart, most lines are of no length or of one
  // step behind the horizon; up to about two pixels apart most are of one or two pixels; on a
  // sparser grid the test costs more than it spares. (The blocks reckon pixels' places in 32
  // bits.)
  if (2 * n > Horizon.Columns() && dra::PixelLoops() == dra::PixelInstructions::Avx512 &&
      static_cast<long long>(stride) * (Big.Height() + 1) < (1LL << 31)) {
    // (Apart, so that the loop below is built as tight as without it.)
    i = [&]() [[gnu::noinline]] {
      const LineBlock B{ax, ay, az, bx, by, bz, minY, maxY, Horizon.Columns(), lo, range, static_cast<int>(stride)};
      return DrawBlocks<Raise>(B, n, PixelTarget{bits, static_cast<int>(stride), lut, minYP, maxYP},
                               draw);
    }();
  }
  for (; i < n; ++i) draw(i);
}

namespace {
// (GCC 12's own permute intrinsics trip its uninitialised-value warnings.)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"
// The points from..to-1 of a line that both of their segments leave out (DrawLeftOutPoints'
// test; each point has a point before and after it) and that lie in front of the horizon
// (y < minY or y > maxY in their column), 16 at a time: their indices in order at `at`, which
// has 16 places spare; returns how many. Most points are reached by a segment, and most of the
// others lie behind the front lines: only a block with a left-out point reads the horizon,
// from registers when its points lie within 16 columns (as the points of a dense grid do).
template <bool Forward>
[[gnu::target("avx512f,avx512vl,avx512bw,avx512dq")]] int FrontLeftOut(const int* x, const int* y, int from, int to,
                                                                     const int* minY, const int* maxY,
                                                                     int columns, int* at) {
  const __m512i none = _mm512_setzero_si512(), sixteen = _mm512_set1_epi32(16);
  const __m512i lanes16 = _mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
  int count = 0;
  for (int i = from; i < to; i += 16) {
    const __mmask16 lanes = to - i >= 16 ? __mmask16{0xFFFF} : static_cast<__mmask16>((1u << (to - i)) - 1);
    const __m512i before = _mm512_maskz_loadu_epi32(lanes, y + i - 1), here = _mm512_maskz_loadu_epi32(lanes, y + i);
    const __m512i after = _mm512_maskz_loadu_epi32(lanes, y + i + 1);
    const __mmask16 out = Forward ? _mm512_mask_cmple_epi32_mask(lanes, before, here) & _mm512_cmpgt_epi32_mask(here, after)
                                  : _mm512_mask_cmpgt_epi32_mask(lanes, here, before) & _mm512_cmple_epi32_mask(after, here);
    if (!out) continue;
    const __m512i xs = _mm512_maskz_loadu_epi32(out, x + i);
    const int left = std::clamp(x[i] - 8, 0, std::max(columns - 16, 0));
    const __m512i leftV = _mm512_set1_epi32(left);
    __m512i top, bottom;
    if (columns >= 16 && _mm512_mask_cmpge_epu32_mask(out, _mm512_sub_epi32(xs, leftV), sixteen) == 0) {
      const __m512i ix = _mm512_sub_epi32(xs, leftV);
      top = _mm512_permutexvar_epi32(ix, _mm512_loadu_si512(minY + left));
      bottom = _mm512_permutexvar_epi32(ix, _mm512_loadu_si512(maxY + left));
    } else {
      top = _mm512_mask_i32gather_epi32(none, out, xs, minY, 4);
      bottom = _mm512_mask_i32gather_epi32(none, out, xs, maxY, 4);
    }
    const __mmask16 front = _mm512_mask_cmplt_epi32_mask(out, here, top) | _mm512_mask_cmpgt_epi32_mask(out, here, bottom);
    _mm512_storeu_si512(at + count, _mm512_maskz_compress_epi32(front, _mm512_add_epi32(lanes16, _mm512_set1_epi32(i))));
    count += std::popcount(static_cast<unsigned>(front));
  }
  return count;
}
#pragma GCC diagnostic pop
}  // namespace

template <bool Raise>
void TBeam3D::DrawLeftOutPoints(const int* x, const int* y, const int* z, int n, bool forward) {
  // A segment from a to b starts at a when a is lower on the screen (a larger row), else at b,
  // and draws its other end. Point i is reached by the segment before it or after it when that
  // segment starts at the other point.
  if (n <= 0) return;
  const int k = n - 1;
  int* const at = LeftOutAt.data();
  int count = 0;
  const bool first = k == 0 || (forward ? y[0] > y[1] : y[1] <= y[0]);
  const bool last = k > 0 && (forward ? y[k - 1] <= y[k] : y[k] > y[k - 1]);
  // Every point lies in the client and the horizon covers its columns (DrawWireFrame sees to
  // both), so the horizon can be read at any point; it stays as it is while a line is drawn,
  // so the points in front can be told before they are drawn.
  if (dra::PixelLoops() == dra::PixelInstructions::Avx512 && k > 1) {
    if (first) at[count++] = 0;
    const int* const minY = Horizon.MinY.data();
    const int* const maxY = Horizon.MaxY.data();
    count += forward ? FrontLeftOut<true>(x, y, 1, k, minY, maxY, Horizon.Columns(), at + count)
                     : FrontLeftOut<false>(x, y, 1, k, minY, maxY, Horizon.Columns(), at + count);
    if (last) at[count++] = k;
  } else {
    // The test over the whole line first (a loop without branches, which the compiler makes a
    // vector loop), the points it marks gathered without a branch.
    uint8_t* const out = LeftOut.data();
    if (forward) {
      for (int i = 1; i < k; ++i) out[i] = static_cast<uint8_t>((y[i - 1] <= y[i]) & (y[i] > y[i + 1]));
    } else {
      for (int i = 1; i < k; ++i) out[i] = static_cast<uint8_t>((y[i] > y[i - 1]) & (y[i + 1] <= y[i]));
    }
    out[0] = static_cast<uint8_t>(first);
    if (k > 0) out[k] = static_cast<uint8_t>(last);
    int i = 0;
    for (; i + 8 <= n; i += 8) {  // eight marks at a time: most lines have long runs of none
      uint64_t word;
      std::memcpy(&word, out + i, sizeof word);
      if (!word) continue;
      for (int j = i; j < i + 8; ++j) {
        at[count] = j;
        count += out[j];
      }
    }
    for (; i < n; ++i) {
      at[count] = i;
      count += out[i];
    }
  }
  for (int j = 0; j < count; ++j) {
    const int i = at[j];
    HiddenPixel(x[i], y[i], Lut(z[i]), Big, Horizon, Raise);
  }
}

void TBeam3D::HiddenLineCut(int x1, int y1, int x2, int y2, int z1, int z2, bool flag) {
  const int lo = base, hi = 252 << Display.Scale;
  int c1 = Lut(z1), c2 = Lut(z2);
  if (z1 > z2) {
    std::swap(x1, x2);
    std::swap(y1, y2);
    std::swap(z1, z2);
    std::swap(c1, c2);
  }
  auto cut = [&](double t, int& xm, int& ym) {
    xm = static_cast<int>(x1 + t * (x2 - x1));
    ym = static_cast<int>(y1 + t * (y2 - y1));
  };
  int xm, ym;
  if (z1 < lo && lo <= z2) {
    cut(static_cast<double>(lo - 1 - z1) / (z2 - z1), xm, ym);
    HiddenLine_C(x1, y1, xm, ym, c1, c1, Big, Horizon, flag);
    HiddenLine(xm, ym, x2, y2, lo, z2, flag);
  } else if (z1 < hi && hi <= z2) {
    cut(static_cast<double>(hi - 1 - z1) / (z2 - z1), xm, ym);
    HiddenLine_C(x1, y1, xm, ym, c1, Lut(hi - 1), Big, Horizon, flag);
    HiddenLine(xm, ym, x2, y2, hi, z2, flag);
  } else {
    cut(static_cast<double>(lo + 255 - z1) / (z2 - z1), xm, ym);
    HiddenLine_C(x1, y1, xm, ym, c1, c1, Big, Horizon, flag);
    HiddenLine_C(xm, ym, x2, y2, c2, c2, Big, Horizon, flag);
  }
}

void TBeam3D::DrawWire() {
  const Rect R = GetSPZRect3D();
  const int W = Width(R), H = Height(R);
  if (W < 1 || H < 1) return;
  base = Base();
  Horizon.Reset(32767, -32768);
  const int rot = (Display.Rotate % 360 + 360) % 360;
  const int q = ((rot + 45) % 360) / 90;
  // Start of the front line, the step along a line and the step to the next line.
  Point start, along, next;
  int n, m;
  switch (q) {
    case 0: start = {R.left, R.bottom - 1}, along = {1, 0}, next = {0, -1}, n = W, m = H - 1; break;
    case 1: start = {R.left, R.top}, along = {0, 1}, next = {1, 0}, n = H, m = W - 1; break;
    case 2: start = {R.right - 1, R.top}, along = {-1, 0}, next = {0, 1}, n = W, m = H - 1; break;
    default: start = {R.right - 1, R.bottom - 1}, along = {0, -1}, next = {-1, 0}, n = H, m = W - 1; break;
  }
  MakeProjectionTables(R);
  const int k = n - 1;
  ProjectLine(start, along, n, Index.data(), BottomX.data(), BottomY.data());
  Point line = start;
  // A grid line along a frame row reads that row once: the next one is fetched into the cache
  // while this one is drawn.
  const bool rows = along.y == 0 && (Averaging == 1 || !Display.CrossHatch);
  for (int j = 0; j < m; ++j) {
    if (rows) {
      const char* row = reinterpret_cast<const char*>(frameptr->p[line.y + next.y] + R.left);
      for (std::ptrdiff_t at = 0; at < static_cast<std::ptrdiff_t>(W) * 2; at += 64) __builtin_prefetch(row + at);
    }
    if (Display.CrossHatch || j % Averaging == 0) {
      Horizon.BeginLine(BottomX[0], BottomX[k]);
      HiddenLines<true>(BottomX.data() + 1, BottomY.data() + 1, Index.data() + 1, BottomX.data(), BottomY.data(),
                        Index.data(), k);
      DrawLeftOutPoints<true>(BottomX.data(), BottomY.data(), Index.data(), n, false);
      Horizon.EndLine(BottomX[0], BottomX[k]);
    }
    line.x += next.x;
    line.y += next.y;
    ProjectLine(line, along, n, NextIndex.data(), NextX.data(), NextY.data(), true);
    if (Display.CrossHatch)
      HiddenLines<false>(BottomX.data(), BottomY.data(), Index.data(), NextX.data(), NextY.data(), NextIndex.data(),
                         k + 1);
    BottomX.swap(NextX);
    BottomY.swap(NextY);
    Index.swap(NextIndex);
  }
  HiddenLines<false>(BottomX.data(), BottomY.data(), Index.data(), BottomX.data() + 1, BottomY.data() + 1,
                     Index.data() + 1, k);
  DrawLeftOutPoints<false>(BottomX.data(), BottomY.data(), Index.data(), n, true);
}

// ---- Contours -----------------------------------------------------------------------------------

namespace {
// How many of the 16 contour levels ((15 + 16 k) << scale, on values v >> shift) lie at or
// below v, with s = shift + scale: (15 + 16 k) << scale <= v >> shift is 15 + 16 k <= v >> s.
[[gnu::always_inline]] inline int LevelsBelow(int v, int s) { return std::clamp(((v >> s) + 1) >> 4, 0, 16); }

// The levels crossed upward from column c - 1 to c (bit k for level k), or 0.
[[gnu::always_inline]] inline uint32_t Crossed(const short* row, int c, int s) {
  const int lo = LevelsBelow(row[c - 1], s), hi = LevelsBelow(row[c], s);
  return hi > lo ? ((1u << hi) - 1) & ~((1u << lo) - 1) : 0;
}

// found(c, levels) for each column c of [from, to) of a frame row whose value crosses a level
// upward from column c - 1, in order; 1 <= s <= 15. Most columns cross none: those are found
// out many at a time.
template <typename F>
void CrossingsPlain(const short* row, int from, int to, int s, F& found) {
  for (int c = from; c < to; ++c)
    if (const uint32_t bits = Crossed(row, c, s)) found(c, bits);
}

// LevelsBelow of 16 or 32 values.
[[gnu::target("avx2"), gnu::always_inline]] inline __m256i LevelsBelow16(const short* at, __m128i s) {
  const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
  const __m256i n = _mm256_srai_epi16(_mm256_add_epi16(_mm256_sra_epi16(v, s), _mm256_set1_epi16(1)), 4);
  return _mm256_min_epi16(_mm256_max_epi16(n, _mm256_setzero_si256()), _mm256_set1_epi16(16));
}
[[gnu::target("avx512f,avx512bw"), gnu::always_inline]] inline __m512i LevelsBelow32(const short* at, __m128i s) {
  const __m512i v = _mm512_loadu_si512(at);
  const __m512i n = _mm512_srai_epi16(_mm512_add_epi16(_mm512_sra_epi16(v, s), _mm512_set1_epi16(1)), 4);
  return _mm512_min_epi16(_mm512_max_epi16(n, _mm512_setzero_si512()), _mm512_set1_epi16(16));
}

template <typename F>
[[gnu::target("avx2")]] void CrossingsAvx2(const short* row, int from, int to, int s, F& found) {
  const __m128i shift = _mm_cvtsi32_si128(s);
  int c = from;
  for (; c + 16 <= to; c += 16) {
    const __m256i lo = LevelsBelow16(row + c - 1, shift), hi = LevelsBelow16(row + c, shift);
    // Two bits per column; the even ones name it.
    for (uint32_t up = static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpgt_epi16(hi, lo))) & 0x55555555u; up != 0;
         up &= up - 1) {
      const int at = c + std::countr_zero(up) / 2;
      found(at, Crossed(row, at, s));
    }
  }
  CrossingsPlain(row, c, to, s, found);
}

template <typename F>
[[gnu::target("avx512f,avx512bw")]] void CrossingsAvx512(const short* row, int from, int to, int s, F& found) {
  const __m128i shift = _mm_cvtsi32_si128(s);
  int c = from;
  for (; c + 32 <= to; c += 32) {
    const __m512i lo = LevelsBelow32(row + c - 1, shift), hi = LevelsBelow32(row + c, shift);
    for (uint32_t up = _mm512_cmpgt_epi16_mask(hi, lo); up != 0; up &= up - 1) {
      const int at = c + std::countr_zero(up);
      found(at, Crossed(row, at, s));
    }
  }
  CrossingsPlain(row, c, to, s, found);
}

template <typename F>
void LevelCrossings(const short* row, int from, int to, int s, F&& found) {
  switch (dra::PixelLoops()) {
    case dra::PixelInstructions::Avx512: return CrossingsAvx512(row, from, to, s, found);
    case dra::PixelInstructions::Avx2: return CrossingsAvx2(row, from, to, s, found);
    default: return CrossingsPlain(row, from, to, s, found);
  }
}
}  // namespace

void TBeam3D::PlotContour(int shift, const Rect& R) {
  ShiftDisplay = shift;
  base = Base();
  Horizon.Reset(32767, -32767);  // nothing hides a contour
  const int W = Width(R), H = Height(R);
  if (W < 2 || H < 2) return;
  MakeProjectionTables(R);
  // The marks are all 0 between pictures (each picture clears those it set), so that only the
  // crossings cost time.
  if (Marks.size() != static_cast<std::size_t>(W) * H) Marks.assign(static_cast<std::size_t>(W) * H, 0);
  // One pass marks the interior up-crossings of all 16 levels: bit k for level 15 + 16 k. A
  // crossing from lo to hi crosses the levels whose threshold lies in (lo, hi]. Each level
  // also lists its marked points, in the order of the pass.
  const int scale = Display.Scale;
  auto level = [scale](int k) { return (15 + 16 * k) << scale; };
  for (auto& list : LevelMarks) list.clear();
  const bool plain = Averaging == 1 || !Display.CrossHatch;
  const int first = level(0), last = level(15);
  auto mark = [&](int c, int r, uint32_t bits) {
    const uint32_t at = static_cast<uint32_t>(r - R.top) * static_cast<uint32_t>(W) + static_cast<uint32_t>(c - R.left);
    Marks[at] = static_cast<uint16_t>(bits);
    for (; bits != 0; bits &= bits - 1) LevelMarks[std::countr_zero(bits)].push_back(at);
  };
  if (plain && ShiftDisplay >= 0 && ShiftDisplay + scale >= 1 && ShiftDisplay + scale <= 15) {
    // On the frame's own pixels, a pixel at or above level k is one whose count of levels
    // (LevelsBelow) is above k, so a crossing is a step up of that count.
    for (int r = R.top + 1; r < R.bottom; ++r)
      LevelCrossings(frameptr->p[r], R.left + 1, R.right - 1, ShiftDisplay + scale,
                     [&](int c, uint32_t bits) { mark(c, r, bits); });
  } else {
    for (int r = R.top + 1; r < R.bottom; ++r) {
      const short* row = frameptr->p[r];
      const int shift = ShiftDisplay;
      for (int c = R.left + 1; c <= R.right - 2; ++c) {
        const int lo = plain ? row[c - 1] >> shift : Value(c - 1, r), hi = plain ? row[c] >> shift : Value(c, r);
        if (lo >= hi || hi < first || lo >= last) continue;
        uint32_t bits = 0;
        for (int k = 0; k < 16; ++k)
          if (lo < level(k) && level(k) <= hi) bits |= 1u << k;
        mark(c, r, bits);
      }
    }
  }
  for (int k = 0; k < 16; ++k) {
    const int L = 15 + 16 * k, T = level(k);
    MarkBit = static_cast<uint16_t>(1u << k);
    for (int c = R.left + 1; c < R.right; ++c)
      if (Value(c - 1, R.top) < T && T <= Value(c, R.top)) Follow(R, c, R.top, -1, 0, L, T, false);
    for (int r = R.top + 1; r < R.bottom; ++r)
      if (Value(R.right - 1, r - 1) < T && T <= Value(R.right - 1, r)) Follow(R, R.right - 1, r, 0, -1, L, T, false);
    for (int c = R.right - 2; c >= R.left; --c)
      if (Value(c + 1, R.bottom - 1) < T && T <= Value(c, R.bottom - 1)) Follow(R, c, R.bottom - 1, 1, 0, L, T, false);
    for (int r = R.bottom - 2; r >= R.top; --r)
      if (Value(R.left, r + 1) < T && T <= Value(R.left, r)) Follow(R, R.left, r, 0, 1, L, T, false);
    // The interior crossings from the bottom right, as a scan of the marks would find them:
    // those a trace has not cleared yet.
    const std::vector<uint32_t>& list = LevelMarks[k];
    for (auto it = list.rbegin(); it != list.rend(); ++it)
      if (Marks[*it] & MarkBit)
        Follow(R, R.left + static_cast<int>(*it % static_cast<uint32_t>(W)),
               R.top + static_cast<int>(*it / static_cast<uint32_t>(W)), -1, 0, L, T, true);
  }
  for (const auto& list : LevelMarks)
    for (const uint32_t at : list) Marks[at] = 0;
}

void TBeam3D::Follow(const Rect& R, int col, int row, int dcol, int drow, int level, int threshold, bool) {
  const int W = Width(R);
  auto mark = [&](int c, int r) -> uint16_t& { return Marks[static_cast<std::size_t>(r - R.top) * W + (c - R.left)]; };
  auto edgePoint = [&](Point A, Point B) {
    const int va = Value(A.x, A.y), vb = Value(B.x, B.y);
    const Point a = Project(A.x, A.y, va - base), b = Project(B.x, B.y, vb - base);
    const int ax = a.x, ay = a.y, bx = b.x, by = b.y;
    const double w = va == vb ? 0.0 : static_cast<double>(va - threshold) / (va - vb);
    return Point{static_cast<int>(ax - (ax - bx) * w), static_cast<int>(ay - (ay - by) * w)};
  };
  Point A{col, row}, B{col + dcol, row + drow};
  if (!Inside(R, A.x, A.y) || !Inside(R, B.x, B.y)) return;
  Point prev = edgePoint(A, B);
  // Each step moves to another edge of the grid; a walk longer than there are edges would be
  // going round in circles, so it ends there whatever the frame holds.
  const long long limit = 4LL * (static_cast<long long>(W) + 1) * (Height(R) + 1) + 8;
  for (long long step = 0; step < limit; ++step) {
    const Point C{A.x + drow, A.y - dcol}, D{B.x + drow, B.y - dcol};
    if (!Inside(R, C.x, C.y) || !Inside(R, D.x, D.y)) return;
    if (Value(C.x, C.y) < threshold) {
      B = C;
      const int t = dcol;
      dcol = drow;
      drow = -t;
    } else if (Value(D.x, D.y) < threshold) {
      A = C;
      B = D;
    } else {
      A = D;
      const int t = dcol;
      dcol = -drow;
      drow = t;
    }
    // An up-crossing whose mark is gone was traced already (closed contours end there, and an
    // open one that came round to it would only go round again).
    const bool markable = dcol == -1 && A.x > R.left && A.x <= R.right - 2 && A.y > R.top;
    if (markable && (mark(A.x, A.y) & MarkBit) == 0) return;
    const bool done = drow == 0 ? (A.y == R.top || A.y == R.bottom - 1) : (A.x == R.left || A.x == R.right - 1);
    if (markable) mark(A.x, A.y) &= static_cast<uint16_t>(~MarkBit);
    const Point p = edgePoint(A, B);
    HiddenLine(prev.x, prev.y, p.x, p.y, level, level, false);
    prev = p;
    if (done) return;
  }
}

// ---- Cursor lines -------------------------------------------------------------------------------

void TBeam3D::Draw_Cursor() {
  const Rect S = GetSPZRect(), R = GetSPZRect3D();
  if (Width(R) < 1 || Height(R) < 1) return;
  const Point c = BeamData.CursorPosition;
  const Point p = Display.CrossHatch
                      ? Point{(c.x - S.left) / Averaging + R.left, (c.y - S.top) / Averaging + R.top}
                      : Point{c.x - S.left + R.left, c.y - S.top + R.top};
  const int angle = Display.CursorAxis == 1 ? static_cast<int>(-Config->GetResults(true).Ellip.Rotation) : 0;
  Point a, b;
  CalcCursor(R, p, angle, a, b);
  ClipAndDraw(a, b, R);
  int second = angle + 90;
  if (second > 90) second -= 180;
  if (second < -90) second += 180;
  CalcCursor(R, p, second, a, b);
  ClipAndDraw(a, b, R);
}

int TBeam3D::CompOutCode(Point p, const Rect& R) {
  int code = 0;
  if (p.y > R.bottom - 1)
    code |= 1;
  else if (p.y < R.top)
    code |= 2;
  if (p.x > R.right - 1)
    code |= 4;
  else if (p.x < R.left)
    code |= 8;
  return code;
}

void TBeam3D::ClipAndDraw(Point p1, Point p2, const Rect& R) {
  int c1 = CompOutCode(p1, R), c2 = CompOutCode(p2, R);
  for (int round = 0; round < 8; ++round) {
    if ((c1 | c2) == 0) return DrawCursor(p1, p2, R);
    if (c1 & c2) return;
    const bool first = c1 != 0;
    const int code = first ? c1 : c2;
    const double x1 = p1.x, y1 = p1.y, x2 = p2.x, y2 = p2.y;
    Point q;
    if (code & 1) {
      q = {Trunc(x1 + 0.5 + (x2 - x1) * (R.bottom - 1 - y1) / (y2 - y1)), R.bottom - 1};
    } else if (code & 2) {
      q = {Trunc(x1 + 0.5 + (x2 - x1) * (R.top - y1) / (y2 - y1)), R.top};
    } else if (code & 4) {
      q = {R.right - 1, Trunc(y1 + 0.5 + (y2 - y1) * (R.right - 1 - x1) / (x2 - x1))};
    } else {
      q = {R.left, Trunc(y1 + 0.5 + (y2 - y1) * (R.left - x1) / (x2 - x1))};
    }
    if (first) {
      p1 = q;
      c1 = CompOutCode(p1, R);
    } else {
      p2 = q;
      c2 = CompOutCode(p2, R);
    }
  }
}

void TBeam3D::DrawCursor(Point p1, Point p2, const Rect& R) {
  Drawlist.clear();
  CalcLine(p1, p2, Drawlist);
  const uint8_t colour = Display.BeamColors == 2 ? logpal.NearestIndex(255, 255, 0) : logpal.NearestIndex(255, 255, 255);
  base = Base();
  const int rowBase = -(R.bottom - 1) - R.top;
  auto project = [&](Point g) {
    int x = g.x, y = Value(g.x, g.y) - base;
    FastTransform(x, y, g.y + rowBase);
    return Point{x, y};
  };
  Point g = p1;
  Point s = project(g);
  for (const Step& st : Drawlist) {
    const Point n{g.x + st.dx, g.y + st.dy};
    if (!Inside(R, n.x, n.y)) break;
    const Point t = project(n);
    DashLine_C(s.x, s.y, t.x, t.y, colour, Big);
    g = n;
    s = t;
  }
}

// ---- Tripod and sign ----------------------------------------------------------------------------

void TBeam3D::MoveTo(gdi::DC& dc, Point3D p) {
  dc.MoveTo(Round(p.X), Trunc(ClientRect.bottom - (p.Y + 0.5)));
}
void TBeam3D::LineTo(gdi::DC& dc, Point3D p) {
  dc.LineTo(Round(p.X), Trunc(ClientRect.bottom - (p.Y + 0.5)));
}

void TBeam3D::DrawTripod() {
  const Rect R = GetSPZRect3D();
  const bool upperLeft = Display.Origin == 1 || Display.Origin == 3;
  const float z0 = upperLeft ? static_cast<float>(1 - R.bottom) : static_cast<float>(-R.top);
  const Point3D A(static_cast<float>(R.left), 0, z0);
  const Point3D B(static_cast<float>(R.left + (R.right - R.left) / 8), 0, z0);
  const Point3D C(static_cast<float>(R.left), 0,
                  upperLeft ? static_cast<float>(1 - R.bottom + (R.bottom - R.top) / 8)
                            : static_cast<float>(-R.top - (R.bottom - R.top) / 8));
  const Point3D E = A.Translate(0, 25, 0);
  auto t = [&](Point3D p) {
    return Transform(p, Display.Rotate, Display.Tilt, preTransX, preTransZ, ScaleX, ScaleY, ScaleZ, TransX, TransY);
  };
  gdi::DC dc(Big);
  const gdi::Pen old = dc.SelectPen({gdi::PenStyle::Solid, 1, gdi::Color::Rgb(255, 0, 0)});
  MoveTo(dc, t(B));
  LineTo(dc, t(A));
  dc.SelectPen({gdi::PenStyle::Solid, 1, gdi::Color::Rgb(0, 255, 0)});
  LineTo(dc, t(C));
  MoveTo(dc, t(A));
  dc.SelectPen({gdi::PenStyle::Solid, 1, gdi::Color::Rgb(0, 0, 255)});
  LineTo(dc, t(E));
  dc.SelectPen(old);
}

void TBeam3D::DrawNoSign() {
  gdi::DC dc(Big);
  DrawNoFrameSign(dc, Width(ClientRect), Height(ClientRect));
}

}  // namespace dra::views
