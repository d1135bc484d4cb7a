// TBeam3D: the 3D view. The frame is a height field drawn as a wire frame with hidden lines
// removed or as a lit solid surface, seen from an adjustable tilt and rotation, with an axis
// indicator in the lower right. It renders in colour-index mode into the surface bitmap through
// platform/gl, so the beam levels keep the palette's colours: the look-up table of the view
// base gives each vertex its palette index.
//
// Right drag turns (a drag over the view's width turns 180 degrees, over its height tilts 90),
// left drag pans while zoomed beyond level 1, double-clicks zoom (the base).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "complib/analysis/display/beam.h"
#include "platform/gl/gl.h"

namespace complib::capture {
class TDebugLog;
}

namespace complib::display {

class TBeam3D : public TBeam {
 public:
  // The last display-list name handed out; each view takes the next three at creation.
  static int ListIndex;

  TBeam3D();
  ~TBeam3D() override;

  void SetCanvas(dra::gdi::DC* canvas, dra::gdi::Bitmap8* surfaceBitmap) override;
  void SetPalette(PaletteHandle palette) override;
  void SetTilt(int t) override { FTilt = t; }
  void SetRotate(int r) override { FRotate = r; }
  void SetSolid3D(bool b) override;
  void SetFrame(TVCLFrame<int>* src) override;
  void SetZoom(int z) override;
  void SetZoomRect(Rect r) override;
  void MouseDown(TMouseButton button, unsigned shift, int x, int y) override;
  void MouseMove(unsigned shift, int x, int y) override;
  void Paint() override;
  void Resize() override;

  void InitializeGL();
  void CreateVertex();
  void CreateNormal();
  void CreateWireFrame();
  void CreateSolid();
  void SetBeamProjection();
  void PaintReference();
  void Log(const std::string& s) const;

  struct Vertex3 {
    double x = 0, y = 0, z = 0;
  };

  unsigned FWireFrameList = 0, FFillList = 0, FSolidList = 0;
  std::unique_ptr<dra::gl::Context> FGLContext;
  std::vector<Vertex3> FVertices;
  std::vector<int> FColorIndexes;
  std::vector<Vertex3> FNormals;
  int FSkip = 0;
  int FGridColumns = 0, FGridRows = 0;
  Rect FPlotRect;
  Point FPlotCenter;
  int FSavedTilt = 0, FSavedRotate = 0;
  int FPanMatrix[2][2] = {{1, -1}, {1, 1}};
  capture::TDebugLog* FDebugLog = nullptr;

 private:
  void Rebuild();
  // The grid cells as quads (cell corners, or the quads of one strip per pair of rows); kept
  // while the grid keeps its size.
  dra::gl::Context::SharedIndices GridQuads(bool strips);
  dra::gl::Context::SharedIndices cellQuads_, stripQuads_;
  int cacheColumns_[2] = {0, 0}, cacheRows_[2] = {0, 0};
  std::vector<int64_t> blockSums_;  // scratch: a grid row's block sums
  // The grid's vertex array of `n` vertices, to be written whole: a kept one that nothing else
  // holds any more (neither a display list nor the context), else a new one.
  std::shared_ptr<std::vector<dra::gl::ArrayVertex>> FreeGridArray(std::size_t n);
  std::shared_ptr<std::vector<dra::gl::ArrayVertex>> gridArrays_[2];
};

}  // namespace complib::display
