// A small software rasteriser in colour-index mode: what a 3D view needs of a fixed-function
// pipeline, drawn into an 8-bit palette bitmap (platform/gdi) with a depth buffer of its own.
//
// Covered: two matrix stacks (model-view, projection) with identity, orthographic projection,
// rotations, push and pop; viewports (window y upward from the bottom row, as such pipelines
// count it); clearing to an index and a depth; the depth test (less, depth 0..1 from near to
// far); points, lines, quads, quad strips and convex polygons, each vertex with its colour index
// and normal; polygon modes fill or line per face (front faces by winding, clockwise or
// counter-clockwise); polygon offset for filled polygons (factor x the polygon's depth slope +
// units x the smallest depth step); smooth (interpolated) or flat index shading; colour-index
// lighting with material indexes (ambient, diffuse, specular), shininess and up to two
// positional or directional lights (diffuse and specular intensities); display lists recorded
// by name and replayed.
//
// Rasterisation rules: a pixel belongs to a filled triangle when its centre lies inside (top and
// left edges inclusive, so neighbours share no pixel); lines step along their major axis and
// include both end pixels; a point sets the pixel it lies in. Everything outside the viewport,
// the bitmap or the depth range 0..1 is left out, so nothing can reach memory outside the
// bitmap. Indices are rounded and kept in 0..255.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "platform/gdi/bitmap8.h"

namespace dra::gl {

enum class MatrixMode { ModelView, Projection };
enum class Prim { Points, Lines, Quads, QuadStrip, Polygon };
enum class Face { Front, Back, FrontAndBack };
enum class PolygonMode { Fill, Line };
enum class Winding { CW, CCW };
enum class Shade { Flat, Smooth };
enum Cap : unsigned { DepthTest = 1, Lighting = 2, Light0 = 4, Light1 = 8, PolygonOffsetFill = 16 };
inline constexpr unsigned kColorBuffer = 1, kDepthBuffer = 2;

using Mat4 = std::array<double, 16>;  // column-major, as such pipelines keep matrices
Mat4 Identity();
Mat4 Multiply(const Mat4& a, const Mat4& b);  // a x b

struct Vec3 {
  double x = 0, y = 0, z = 0;
};

// A vertex of a vertex array: position, colour index and normal; a NaN index or normal takes the
// one current when the array is drawn.
struct ArrayVertex {
  float x, y, z, index, nx, ny, nz;
};

class Context {
 public:
  // Draws into `target` (which must outlive the context, or be replaced with SetTarget).
  explicit Context(gdi::Bitmap8& target);
  void SetTarget(gdi::Bitmap8& target);
  gdi::Bitmap8& Target() { return *target_; }
  // The depth of pixel (x, y) of the bitmap (row 0 the top row), 1 where nothing was drawn.
  float DepthAt(int x, int y) const;

  // ---- state ----
  void Viewport(int x, int y, int width, int height);
  void SetMatrixMode(MatrixMode m) { mode_ = m; }
  void LoadIdentity();
  void LoadMatrix(const Mat4& m);
  void Ortho(double left, double right, double bottom, double top, double near, double far);
  void Rotate(double degrees, double x, double y, double z);
  void Translate(double x, double y, double z);
  void PushMatrix();
  void PopMatrix();
  const Mat4& Current() const;
  void ClearIndex(double index) { clearIndex_ = index; }
  void ClearDepth(double depth) { clearDepth_ = depth; }
  void Clear(unsigned buffers);
  void Enable(unsigned caps);
  void Disable(unsigned caps);
  bool IsEnabled(unsigned cap) const { return (enabled_ & cap) != 0; }
  void ShadeModel(Shade s);
  void FrontFace(Winding w);
  void SetPolygonMode(Face face, PolygonMode mode);
  void PolygonOffset(double factor, double units);
  // Material colour indexes of the lit surface and its shininess.
  void MaterialIndexes(double ambient, double diffuse, double specular);
  void MaterialShininess(double s);
  // Light n (0 or 1): diffuse and specular intensities (red, green, blue, alpha) and position
  // (w = 1 a point, 0 a direction), taken through the model-view matrix as it is now.
  void Light(int n, const std::array<double, 4>& diffuse, const std::array<double, 4>& specular,
             const std::array<double, 4>& position);

  // ---- primitives ----
  void Begin(Prim p);
  void Index(double i);
  void Normal(double x, double y, double z);
  void Vertex(double x, double y, double z);
  void End();
  // Primitives over a vertex array: `indices` name the vertices in the order Begin/Vertex would
  // give them (null: the vertices in order). Each vertex is transformed once however often it
  // is named. Compiled into a display list like any other primitive block.
  void DrawElements(Prim p, const ArrayVertex* vertices, std::size_t vertexCount, const uint32_t* indices,
                    std::size_t indexCount);
  // The same over shared arrays: a list being compiled keeps them without copying (the caller
  // does not change them afterwards). `vertexIndices` false: every vertex takes the current
  // index instead of its own.
  using SharedVertices = std::shared_ptr<const std::vector<ArrayVertex>>;
  using SharedIndices = std::shared_ptr<const std::vector<uint32_t>>;
  void DrawElements(Prim p, const SharedVertices& vertices, const SharedIndices& indices, bool vertexIndices = true);

  // ---- display lists ----
  // Records the calls that follow (they are not executed) until EndList, under `name`.
  void NewList(unsigned name);
  void EndList();
  void CallList(unsigned name);
  void DeleteLists(unsigned first, unsigned count);
  bool IsList(unsigned name) const {
    const auto it = lists_.find(name);
    return it != lists_.end() && it->second.live;
  }
  void Finish() {}

  // Filled quads' small triangles are set up eight at a time and unlit vertices transformed
  // four at a time where the processor can (the default); off, one (or two) at a time. The
  // pictures are the same; tests compare the two. Returns whether batches are used now.
  static bool SetBatchSetUp(bool on);

 private:
  struct WinVertex {
    float x, y, z;  // window coordinates, depth 0..1
    float index;
    // x and y in fixed point (8 bits below the pixel) as filled triangles take them, worked out
    // once per vertex; kNoFixed where they do not fit.
    int32_t fx, fy;
    // The pixel x and y lie in (as lines and points take them); kNoPixel far outside.
    int32_t px, py;
  };
  static constexpr int32_t kNoFixed = INT32_MIN, kNoPixel = INT32_MIN;
  using SourceVertex = ArrayVertex;
  struct Op {
    enum Kind : uint8_t { Block, Index, Normal, Mode, Offset, Enable, Disable } kind;
    uint8_t a = 0, b = 0;
    uint32_t first = 0, count = 0;            // a block's vertices in the list
    uint32_t indexFirst = 0, indexCount = 0;  // and its element indices (none: in order)
    float v[3] = {0, 0, 0};
    int shared = -1;  // a block over the list's shared arrays (their number)
    bool vertexIndices = true;
  };
  struct SharedBlock {
    SharedVertices vertices;
    SharedIndices indices;
  };
  struct List {
    std::vector<Op> ops;
    std::vector<SourceVertex> vertices;
    std::vector<uint32_t> indices;
    std::vector<SharedBlock> shared;
    bool live = false;
  };
  void Execute(const List& list, const Op& op);
  // `shared`: the block's arrays when they are shared (they cannot change), so work on them can
  // be kept from one drawing to the next.
  void DrawBlock(Prim prim, const SourceVertex* v, std::size_t n, const uint32_t* idx = nullptr, std::size_t ni = 0,
                 bool vertexIndices = true, const SharedBlock* shared = nullptr);
  void PrepareLights(bool lit);
  // A batch of vertices waiting for their lit index: eye position, eye normal, the vertex.
  struct LightInput {
    static constexpr std::size_t kSize = 64;
    double px[kSize], py[kSize], pz[kSize], ex[kSize], ey[kSize], ez[kSize];
    WinVertex* out[kSize];
  };
  void LightBatch(const LightInput& batch, std::size_t n) const;
  void UpdateMvp();
  // `eyeNormal` need not be a unit vector.
  double LitIndex(const Vec3& eyePos, const Vec3& eyeNormal) const;
  // A filled polygon's depth offset, worked out on first use.
  struct PolygonOffsetState {
    const WinVertex* const* polygon;
    float value = 0;
    bool done = false;
  };
  float PolygonOffsetOf(const WinVertex* const* polygon) const;
  void FillTriangle(const WinVertex& a, const WinVertex& b, const WinVertex& c, PolygonOffsetState* offset,
                    float flatIndex);
  // What every filled triangle of a block needs: the clip rectangle, the buffers, the modes.
  struct FillTarget {
    int W, H, clipX0, clipX1, clipY0, clipY1;
    uint8_t* bits;
    std::ptrdiff_t stride;
    float* depth;
    bool smooth, test;
  };
  FillTarget MakeFillTarget();
  // A small triangle's edge set-up: its doubled area, edge steps along x (A) and one row up
  // (d = 256 B), edge values at the box's first column on the first row (r), the first
  // centre (xs, ys), the columns from the box's first column to it (back) and which centres
  // of its two columns are in (bit 2 row + column).
  struct SmallSetup {
    int64_t area, A0, A1, A2, d0, d1, d2, r0, r1, r2;
    int xs, ys, back;
    unsigned mask;
  };
  __attribute__((always_inline)) inline void SmallPixels(const FillTarget& target, const WinVertex* a,
                                                         const WinVertex* b, const WinVertex* c, const SmallSetup& t,
                                                         PolygonOffsetState* offset, float flatIndex);
  __attribute__((always_inline)) inline bool FillSmallTriangle(const FillTarget& target, const WinVertex* a,
                                                               const WinVertex* b, const WinVertex* c,
                                                               PolygonOffsetState* offset, float flatIndex);
  template <typename Int>
  __attribute__((always_inline)) inline void FillTriangleIn(const FillTarget& target, const WinVertex** v, int64_t* X,
                                                            int64_t* Y, PolygonOffsetState* offset, float flatIndex);
  void Polygon(const WinVertex* const* v, int n);
  void Line(const WinVertex& a, const WinVertex& b, float flatIndex);
  void Point(const WinVertex& a);
  void Plot(int x, int y, float z, float index);
  // The byte every filled pixel of the block being drawn takes, or -1 (see DrawBlock).
  int uniformIndex_ = -1;

  gdi::Bitmap8* target_;
  std::vector<float> depth_;
  int vx_ = 0, vy_ = 0, vw_ = 0, vh_ = 0;
  MatrixMode mode_ = MatrixMode::ModelView;
  std::vector<Mat4> modelView_{Identity()}, projection_{Identity()};
  Mat4 mvp_ = Identity();
  bool mvpValid_ = true;
  double clearIndex_ = 0, clearDepth_ = 1;
  unsigned enabled_ = 0;
  Shade shade_ = Shade::Smooth;
  Winding front_ = Winding::CCW;
  PolygonMode frontMode_ = PolygonMode::Fill, backMode_ = PolygonMode::Fill;
  double offsetFactor_ = 0, offsetUnits_ = 0;
  double matAmbient_ = 0, matDiffuse_ = 1, matSpecular_ = 1, shininess_ = 0;
  struct LightState {
    double diffuse = 0, specular = 0;  // luminance of the intensities
    double pos[4] = {0, 0, 1, 0};
  } lights_[2];
  // The lights as a block's vertices use them (what is the same for every vertex worked out).
  struct PreparedLight {
    bool on = false, positional = false;
    double l[3] = {0, 0, 0};  // a point light's position, or a direction's unit vector
    double hl = 0;            // a direction's half-vector length
    double diffuse = 0, specular = 0;
  } prepared_[2];

  Prim prim_ = Prim::Points;
  bool inside_ = false;
  double index_ = 1;
  Vec3 normal_{0, 0, 1};
  std::vector<SourceVertex> immediate_;  // the vertices of an open Begin block
  std::vector<WinVertex> window_;        // scratch: a block's vertices in window coordinates
  std::vector<std::array<uint32_t, 4>> adjacency_;  // scratch: the edges of a block drawn so far
  // The window positions in window_ were made from these shared vertices, matrix and viewport.
  SharedVertices windowKey_;
  Mat4 windowMvp_{};
  int windowView_[4] = {0, 0, 0, 0};
  std::size_t windowCount_ = 0;
  // The edges of the outlined quads over these shared indices, each drawn once.
  SharedIndices edgeKey_;
  std::size_t edgeVertices_ = 0;
  std::vector<std::array<uint32_t, 2>> edges_;
  SharedIndices largestKey_;  // the shared indices whose largest index is largest_
  uint32_t largest_ = 0;

  std::map<unsigned, List> lists_;
  List* recording_ = nullptr;
  bool recIndexSet_ = false, recNormalSet_ = false;
  float recIndex_ = 0, recNormal_[3] = {0, 0, 1};
  uint32_t recFirst_ = 0;
};

}  // namespace dra::gl
