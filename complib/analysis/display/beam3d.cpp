#include "complib/analysis/display/beam3d.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "complib/capture/debuglog.h"

namespace complib::display {

namespace gdi = dra::gdi;
namespace gl = dra::gl;

int TBeam3D::ListIndex = 0;

namespace {

std::string Num(double v) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "%g", v);
  return buf;
}

}  // namespace

TBeam3D::TBeam3D() {
  FTilt = 30;
  FRotate = 45;
  FWireFrameList = static_cast<unsigned>(ListIndex + 1);
  FFillList = static_cast<unsigned>(ListIndex + 2);
  FSolidList = static_cast<unsigned>(ListIndex + 3);
  ListIndex += 3;
}

TBeam3D::~TBeam3D() = default;

void TBeam3D::Log(const std::string& s) const {
  if (FDebugLog) FDebugLog->Log(s);
}

void TBeam3D::SetCanvas(gdi::DC* canvas, gdi::Bitmap8* surfaceBitmap) {
  TBeam::SetCanvas(canvas, surfaceBitmap);
  InitializeGL();
}

void TBeam3D::SetPalette(PaletteHandle palette) {
  TBeam::SetPalette(palette);
  InitializeGL();
}

void TBeam3D::SetSolid3D(bool b) {
  if (b == FSolid3D) return;
  FSolid3D = b;
  InitializeGL();
}

void TBeam3D::Rebuild() {
  if (FSolid3D) CreateSolid();
  else CreateWireFrame();
}

void TBeam3D::InitializeGL() {
  Log("sInitializeGL\n");
  Log("sSetupPixelFormat\n");
  Log("eSetupPixelFormat\n");
  FGLContext.reset();
  if (!FSurfaceBitmap || FSurfaceBitmap->Empty()) {
    Log("eInitializeGL\n");
    return;
  }
  FGLContext = std::make_unique<gl::Context>(*FSurfaceBitmap);
  gl::Context& g = *FGLContext;
  const gdi::Color bg = ToGdi(FBackgroundColor);
  g.ClearIndex(FPalette ? FPalette->NearestIndex(bg) : FSurfaceBitmap->NearestIndex(bg));
  g.ClearDepth(1.0);
  if (FSolid3D) {
    g.MaterialIndexes(kFirstLevel, kSaturation, kSaturation);
    g.MaterialShininess(50);
    g.Light(0, {0.5, 0.5, 0.5, 1.0}, {0.5, 0.5, 0.5, 1.0}, {0, 0, 10000, 1});
    g.Light(1, {0.35, 0.35, 0.35, 1.0}, {0.35, 0.35, 0.35, 1.0}, {0, 10000, 0, 1});
    g.Enable(gl::Lighting | gl::Light0 | gl::Light1);
  } else {
    g.Disable(gl::Lighting);
  }
  g.Enable(gl::DepthTest);
  g.ShadeModel(gl::Shade::Smooth);
  g.FrontFace(gl::Winding::CW);
  Rebuild();
  Log("eInitializeGL\n");
}

void TBeam3D::CreateVertex() {
  Log("CreateVertex\n");
  // The arrays keep their storage from frame to frame (every element is written below); they
  // are emptied only where no grid is made.
  auto none = [this] {
    FVertices.clear();
    FColorIndexes.clear();
  };
  FGridColumns = FGridRows = 0;
  TVCLFrame<int>* f = GetFFrame();
  if (!f) return none();
  const VCLHeader& h = *f->GetHeader();
  const int res = std::clamp(h.CaptureResolution, 0, 31);
  FSkip = (4 >> res) >> std::clamp(FZoom, 0, 31);
  if (FSkip == 0) FSkip = 1;
  // Halve while fewer than 120 grid rows, or (on a narrow frame) fewer than two grid columns.
  while ((RectHeight(FZoomRect) / FSkip < 120 || RectWidth(FZoomRect) / FSkip < 2) && FSkip > 1) FSkip /= 2;
  Log("\tFSkip=" + std::to_string(FSkip) + "\n");
  Rect& p = FPlotRect;
  p.left = FZoomRect.left / FSkip * FSkip;
  p.right = RectWidth(FZoomRect) / FSkip * FSkip + p.left;
  p.top = FZoomRect.top / FSkip * FSkip;
  p.bottom = RectHeight(FZoomRect) / FSkip * FSkip + p.top;
  p.left = std::max(0, p.left), p.top = std::max(0, p.top);
  p.right = std::min(h.Width, p.right), p.bottom = std::min(h.Height, p.bottom);
  Log("\tFPlotRect=" + std::to_string(p.left) + "," + std::to_string(p.top) + " " + std::to_string(p.right) + "," +
      std::to_string(p.bottom) + "\n");
  FPlotCenter = {p.left + RectWidth(p) / 2, p.top + RectHeight(p) / 2};
  if (RectWidth(p) <= 0 || RectHeight(p) <= 0) return none();
  const int cols = RectWidth(p) / FSkip, rows = RectHeight(p) / FSkip;
  FGridColumns = cols, FGridRows = rows;
  FVertices.resize(static_cast<std::size_t>(cols) * rows);
  FColorIndexes.resize(FVertices.size());
  const int n = PixelBitsOf(h);
  const double d = std::hypot(RectWidth(FZoomRect), RectHeight(FZoomRect));
  const double Z = d * 0.5 / std::ldexp(1.0, n + 7) * std::ldexp(1.0, FDisplayScale);
  const double base = FScaleBase * 128.0;
  const int shift = n - 1 - FDisplayScale;
  // Each grid row's blocks summed (in 64 bits: FSkip x FSkip values of up to 2^31 each do not
  // fit a 32-bit sum); a vertex takes its block's mean. FSkip is a power of two, so the mean is
  // the sum times the exact reciprocal of the block's size.
  std::vector<int64_t>& sums = blockSums_;
  const double perBlock = 1.0 / (FSkip * FSkip);
  for (int k = 0; k < rows; ++k) {
    const int y = p.top + k * FSkip;
    const int first = p.bottom + p.top - y - FSkip;
    sums.resize(static_cast<std::size_t>(cols));
    if (FSkip == 4) {  // the usual spacing: the block's four rows at once, its sum in a register
      const int *r0 = f->GetRow(first) + p.left, *r1 = f->GetRow(first + 1) + p.left;
      const int *r2 = f->GetRow(first + 2) + p.left, *r3 = f->GetRow(first + 3) + p.left;
      for (int j = 0; j < cols; ++j) {
        const int c = 4 * j;
        int64_t s = 0;
        for (int i = 0; i < 4; ++i) s += int64_t{r0[c + i]} + r1[c + i] + r2[c + i] + r3[c + i];
        sums[static_cast<std::size_t>(j)] = s;
      }
    } else {
      std::fill(sums.begin(), sums.end(), 0);
      for (int r = first; r < first + FSkip; ++r) {
        const int* row = f->GetRow(r) + p.left;
        for (int j = 0; j < cols; ++j, row += FSkip) {
          int64_t s = 0;
          for (int c = 0; c < FSkip; ++c) s += row[c];
          sums[static_cast<std::size_t>(j)] += s;
        }
      }
    }
    for (int j = 0; j < cols; ++j) {
      const int x = p.left + j * FSkip;
      const double v = static_cast<double>(sums[static_cast<std::size_t>(j)]) * perBlock;
      Vertex3& vx = FVertices[static_cast<std::size_t>(k) * cols + j];
      vx = {static_cast<double>(x - FPlotCenter.x), static_cast<double>(y - FPlotCenter.y), (v - base) * Z};
      const int64_t t = static_cast<int64_t>(std::trunc(v + 0.5));
      int64_t i = shift >= 0 ? t >> shift : t * (int64_t{1} << -shift);
      i = std::clamp<int64_t>(i, -kLutMiddle, kLutMiddle - 1);
      FColorIndexes[static_cast<std::size_t>(k) * cols + j] = Lut(static_cast<int>(i));
    }
  }
  Log("CreateVertex\n");
}

void TBeam3D::CreateNormal() {
  Log("sCreateNormal\n");
  FNormals.assign(FVertices.size(), Vertex3{0, 0, 1});
  const int cols = FGridColumns, rows = FGridRows;
  for (int k = 0; k + 1 < rows; ++k)
    for (int j = 0; j + 1 < cols; ++j) {
      const Vertex3& p = FVertices[static_cast<std::size_t>(k) * cols + j];
      const Vertex3& r = FVertices[static_cast<std::size_t>(k) * cols + j + 1];
      const Vertex3& b = FVertices[static_cast<std::size_t>(k + 1) * cols + j];
      const Vertex3 a{p.x - r.x, p.y - r.y, p.z - r.z}, c{p.x - b.x, p.y - b.y, p.z - b.z};
      Vertex3 n{a.y * c.z - a.z * c.y, a.z * c.x - a.x * c.z, a.x * c.y - a.y * c.x};
      const double len = std::sqrt(n.x * n.x + n.y * n.y + n.z * n.z);
      if (len > 0) n = {n.x / len, n.y / len, n.z / len};
      FNormals[static_cast<std::size_t>(k) * cols + j] = n;
    }
  Log("eCreateNormal\n");
}

dra::gl::Context::SharedIndices TBeam3D::GridQuads(bool strips) {
  const int cols = FGridColumns, rows = FGridRows;
  auto& cache = strips ? stripQuads_ : cellQuads_;
  if (cache && cacheColumns_[strips] == cols && cacheRows_[strips] == rows) return cache;
  auto quads = std::make_shared<std::vector<uint32_t>>();
  quads->reserve(static_cast<std::size_t>(std::max(cols - 1, 0)) * std::max(rows - 1, 0) * 4);
  auto at = [&](int k, int j) { return static_cast<uint32_t>(k * cols + j); };
  for (int k = 0; k + 1 < rows; ++k)
    for (int j = 0; j + 1 < cols; ++j) {
      if (strips) {
        for (const uint32_t i : {at(k, j), at(k + 1, j), at(k + 1, j + 1), at(k, j + 1)}) quads->push_back(i);
      } else {
        for (const uint32_t i : {at(k, j), at(k, j + 1), at(k + 1, j + 1), at(k + 1, j)}) quads->push_back(i);
      }
    }
  cache = quads;
  cacheColumns_[strips] = cols, cacheRows_[strips] = rows;
  return cache;
}

// The lists of the frame before let go of their array when they are made anew, and the context
// of the array it drew last when it draws another, so of two kept arrays one is nearly always
// free: a new frame writes its vertices into storage already in memory rather than into a new
// allocation (a 1616 x 1216 frame's 123,000 vertices are 3.4 MB, faulted in page by page). An
// array still held is left alone (whoever holds it takes it as unchanging).
std::shared_ptr<std::vector<dra::gl::ArrayVertex>> TBeam3D::FreeGridArray(std::size_t n) {
  for (auto& kept : gridArrays_)
    if (!kept || kept.use_count() == 1) {
      if (!kept) kept = std::make_shared<std::vector<dra::gl::ArrayVertex>>();
      kept->resize(n);
      return kept;
    }
  return std::make_shared<std::vector<dra::gl::ArrayVertex>>(n);
}

void TBeam3D::CreateWireFrame() {
  if (!GetFFrame() || !FGLContext) return;
  Log("sCreateWireFrame\n");
  CreateVertex();
  gl::Context& g = *FGLContext;
  g.DeleteLists(FWireFrameList, 2);
  Log("\tWIREFRAME=" + std::to_string(FWireFrameList) + "\n");
  // The grid as a vertex array (each vertex transformed once per paint) and its cells as quads
  // with corners (k, j), (k, j+1), (k+1, j+1), (k+1, j); both lists share them.
  auto grid = FreeGridArray(FVertices.size());
  const float nan = std::nanf("");
  dra::gl::ArrayVertex* out = grid->data();
  for (std::size_t i = 0; i < FVertices.size(); ++i)
    out[i] = {static_cast<float>(FVertices[i].x), static_cast<float>(FVertices[i].y), static_cast<float>(FVertices[i].z),
              static_cast<float>(FColorIndexes[i]), nan, nan, nan};
  const auto quads = GridQuads(false);
  g.NewList(FWireFrameList);
  g.SetPolygonMode(gl::Face::FrontAndBack, gl::PolygonMode::Line);
  g.DrawElements(gl::Prim::Quads, grid, quads);
  g.EndList();
  g.NewList(FFillList);
  g.SetPolygonMode(gl::Face::FrontAndBack, gl::PolygonMode::Fill);
  g.Enable(gl::PolygonOffsetFill);
  g.PolygonOffset(1, 1);
  const gdi::Color fill = ToGdi(FFillColor);
  g.Index(FPalette ? FPalette->NearestIndex(fill) : FSurfaceBitmap->NearestIndex(fill));
  g.DrawElements(gl::Prim::Quads, grid, quads, false);  // every vertex in the fill index
  g.Disable(gl::PolygonOffsetFill);
  g.EndList();
  Log("eCreateWireFrame\n");
}

void TBeam3D::CreateSolid() {
  if (!GetFFrame() || !FGLContext) return;
  CreateVertex();
  CreateNormal();
  gl::Context& g = *FGLContext;
  g.DeleteLists(FSolidList, 1);
  const int cols = FGridColumns, rows = FGridRows;
  auto grid = FreeGridArray(FVertices.size());
  const float nan = std::nanf("");
  dra::gl::ArrayVertex* out = grid->data();
  for (std::size_t i = 0; i < FVertices.size(); ++i)
    out[i] = {static_cast<float>(FVertices[i].x), static_cast<float>(FVertices[i].y), static_cast<float>(FVertices[i].z),
              nan, static_cast<float>(FNormals[i].x), static_cast<float>(FNormals[i].y), static_cast<float>(FNormals[i].z)};
  // One quad strip per pair of grid rows (upper, lower vertex per column), given as the quads
  // the strips make; then the points of the last row.
  auto last = std::make_shared<std::vector<uint32_t>>();
  for (int j = 0; rows > 0 && j < cols; ++j) last->push_back(static_cast<uint32_t>((rows - 1) * cols + j));
  g.NewList(FSolidList);
  g.SetPolygonMode(gl::Face::Front, gl::PolygonMode::Fill);
  g.DrawElements(gl::Prim::Quads, grid, GridQuads(true));
  g.DrawElements(gl::Prim::Points, grid, last);
  g.EndList();
}

void TBeam3D::SetBeamProjection() {
  Log("sSetBeamProjection\n");
  gl::Context& g = *FGLContext;
  g.Viewport(FViewRect.left, SurfaceHeight() - RectHeight(FViewRect), RectWidth(FViewRect), RectHeight(FViewRect));
  const double d = std::hypot(RectWidth(FZoomRect), RectHeight(FZoomRect));
  const TVCLFrame<int>* f = GetFFrame();
  const double fd = f ? std::hypot(f->GetHeader()->Width, f->GetHeader()->Height) : d;
  g.SetMatrixMode(gl::MatrixMode::Projection);
  g.LoadIdentity();
  g.Ortho(-d / 2, d / 2, -d / 3, 2 * d / 3, -fd, fd);
  Log("\tDiagonal=" + Num(d) + "\n");
  Log("\tFrameDiagonal=" + Num(fd) + "\n");
  g.SetMatrixMode(gl::MatrixMode::ModelView);
  Log("eSetBeamProjection\n");
}

void TBeam3D::Paint() {
  if (!GetFFrame() || !FShowBeam || !FGLContext) return;
  Log("sPaint\n");
  gl::Context& g = *FGLContext;
  g.Clear(gl::kColorBuffer | gl::kDepthBuffer);
  g.Enable(gl::DepthTest);
  SetBeamProjection();
  g.PushMatrix();
  g.LoadIdentity();
  g.Rotate(FTilt - 90, 1, 0, 0);
  g.Rotate(FRotate, 0, 0, 1);
  if (FSolid3D) {
    g.CallList(FSolidList);
  } else {
    g.CallList(FWireFrameList);
    g.CallList(FFillList);
  }
  g.PopMatrix();
  g.Finish();
  g.Disable(gl::DepthTest);
  PaintReference();
  g.Finish();
  TBeam::Paint();
  Log("ePaint\n");
}

void TBeam3D::PaintReference() {
  Log("sPaintReference\n");
  const int H = RectHeight(FViewRect), R = FViewRect.right;
  if (FCanvas) {
    // The indicator's square in the background colour (the outline included).
    const Rect box{R - 144 - H / 8, H - H / 8, R - 144 + 1, H + 1};
    FCanvas->FillRect(box, ToGdi(FBackgroundColor));
  }
  gl::Context& g = *FGLContext;
  g.Viewport(R - 144 - H / 8, SurfaceHeight() - H - H / 32, H / 8, H / 8);
  g.SetMatrixMode(gl::MatrixMode::Projection);
  g.LoadIdentity();
  g.Ortho(-1, 1, -1, 1, -1, 1);
  g.SetMatrixMode(gl::MatrixMode::ModelView);
  g.PushMatrix();
  g.LoadIdentity();
  g.Rotate(FTilt - 90, 1, 0, 0);
  g.Rotate(FRotate, 0, 0, 1);
  g.Begin(gl::Prim::Lines);
  g.Index(128), g.Vertex(0, 0, 0), g.Vertex(1, 0, 0);
  g.Index(96), g.Vertex(0, 0, 0), g.Vertex(0, 1, 0);
  g.Index(64), g.Vertex(0, 0, 0), g.Vertex(0, 0, 1);
  g.End();
  g.PopMatrix();
  Log("ePaintReference\n");
}

void TBeam3D::SetFrame(TVCLFrame<int>* src) {
  TBeam::SetFrame(src);
  TVCLFrame<int>* f = GetFFrame();
  if (!f) return;
  Log("sSetFrame\n");
  const int width = f->GetHeader()->Width, height = f->GetHeader()->Height;
  const bool changed = width != FFrameSize.x || height != FFrameSize.y;
  FFrameSize = {width, height};
  MakeLUT(f);
  if (changed) FZoomRect = {0, 0, width, height};
  Resize();
  Rebuild();
  if (changed) InitializeGL();
  Log("eSetFrame\n");
}

void TBeam3D::Resize() {
  if (!GetFFrame()) return;
  Log("sResize\n");
  FViewRect = {0, 0, SurfaceWidth() - 1, SurfaceHeight() - 1};
  Log("eResize\n");
}

void TBeam3D::SetZoom(int z) {
  Log("sSetZoom(" + std::to_string(z) + ")\n");
  if (FZoomTo == ztPointer) FZoomTo = ztCursor;
  TBeam::SetZoom(z);
  Rebuild();
  Log("eSetZoom\n");
}

void TBeam3D::SetZoomRect(Rect r) {
  Log("bSetZoomRect\n");
  TBeam::SetZoomRect(r);
  Log("\tFZoomRect=" + std::to_string(FZoomRect.left) + "," + std::to_string(FZoomRect.top) + " " +
      std::to_string(FZoomRect.right) + "," + std::to_string(FZoomRect.bottom) + "\n");
  Rebuild();
  Log("eSetZoomRect\n");
}

void TBeam3D::MouseDown(TMouseButton button, unsigned, int x, int y) {
  Log("sMouseDown\n");
  if (!GetFFrame()) {
    FDragging = false;
    return;
  }
  if (BaseMouseDown(button, x, y)) return;
  if (button == mbLeft) {
    if (FZoom > 1) {
      FMouseDownPoint = {x, y};
      FSavedZoomRect = FZoomRect;
      FMouseCursor = crPan;
      FDragging = true;
    } else {
      FDragging = false;
    }
  } else if (button == mbRight) {
    FMouseDownPoint = {x, y};
    FSavedRotate = FRotate;
    FSavedTilt = FTilt;
    FMouseCursor = crRotateTilt;
    FDragging = true;
  }
  Log("eMouseDown\n");
}

void TBeam3D::MouseMove(unsigned, int x, int y) {
  Log("sMouseMove\n");
  if (BaseMouseMove(x, y)) {
    Rebuild();
    return;
  }
  const int vw = RectWidth(FViewRect), vh = RectHeight(FViewRect);
  if (FDragging && vw > 0 && vh > 0) {
    TVCLFrame<int>* f = GetFFrame();
    if (FMouseButton == mbLeft && f) {
      const double fx = static_cast<double>(FMouseDownPoint.x - x) / vw;
      const double fy = static_cast<double>(FMouseDownPoint.y - y) / vh;
      const int dxf = Trunc((f->GetHeader()->Width - RectWidth(FZoomRect)) * fx);
      const int dyf = Trunc((f->GetHeader()->Height - RectHeight(FZoomRect)) * fy);
      const double c = std::cos(FRotate * M_PI / 180), s = std::sin(FRotate * M_PI / 180);
      const int dx = Trunc(dxf * c) * FPanMatrix[0][0] + Trunc(dyf * s) * FPanMatrix[0][1];
      const int dy = Trunc(dxf * s) * FPanMatrix[1][0] + Trunc(dyf * c) * FPanMatrix[1][1];
      FZoomRect = {FSavedZoomRect.left + dx, FSavedZoomRect.top + dy, FSavedZoomRect.right + dx, FSavedZoomRect.bottom + dy};
      CheckZoomRect(FZoomRect);
      Rebuild();
    } else if (FMouseButton == mbRight) {
      FRotate = (FSavedRotate + Trunc(180.0 * (x - FMouseDownPoint.x) / vw)) % 360;
      FTilt = std::clamp(FSavedTilt + Trunc(90.0 * (y - FMouseDownPoint.y) / vh), 0, 90);
    }
  }
  Log("eMouseMove\n");
}

}  // namespace complib::display
