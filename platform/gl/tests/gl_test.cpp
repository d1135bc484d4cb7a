// The rasteriser on its own: triangle coverage, lines over filled polygons, the depth test,
// index shading, lighting, display lists and viewports.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <utility>
#include <vector>

#include "platform/gl/gl.h"

namespace dra::gl {
namespace {

// A context whose window coordinates are pixels: ortho over the bitmap, y upward.
struct Pixels {
  explicit Pixels(int w = 40, int h = 30) : bitmap(w, h), gl(bitmap) {
    gl.SetMatrixMode(MatrixMode::Projection);
    gl.LoadIdentity();
    gl.Ortho(0, w, 0, h, -1, 1);
    gl.SetMatrixMode(MatrixMode::ModelView);
    gl.ClearIndex(0);
    gl.Clear(kColorBuffer | kDepthBuffer);
  }
  // Pixel at window (x, y), y counted from the bottom row.
  int At(int x, int y) const { return bitmap.Pixel(x, bitmap.Height() - 1 - y); }
  gdi::Bitmap8 bitmap;
  Context gl;
};

TEST(Gl, TriangleCoversThePixelsWhoseCentresLieInside) {
  // A triangle inside the bitmap, and one millions of pixels wide whose long edge crosses it
  // (its edge values no longer fit 64 bits).
  const double small[3][2] = {{3.2, 2.7}, {31.6, 8.1}, {12.4, 26.9}};
  const double huge[3][2] = {{-9900000, -9900000}, {9900000, 9900027}, {-9900000, 9900000}};
  for (const auto* t : {small, huge}) {
    Pixels p;
    p.gl.Begin(Prim::Polygon);
    p.gl.Index(7);
    for (int i = 0; i < 3; ++i) p.gl.Vertex(t[i][0], t[i][1], 0);
    p.gl.End();
    auto side = [&](int i, double x, double y) {
      const double* a = t[i];
      const double* b = t[(i + 1) % 3];
      return (b[0] - a[0]) * (y - a[1]) - (b[1] - a[1]) * (x - a[0]);
    };
    int covered = 0;
    for (int y = 0; y < 30; ++y)
      for (int x = 0; x < 40; ++x) {
        const double cx = x + 0.5, cy = y + 0.5;
        const bool inside = side(0, cx, cy) > 0 && side(1, cx, cy) > 0 && side(2, cx, cy) > 0;
        EXPECT_EQ(p.At(x, y), inside ? 7 : 0) << x << "," << y;
        covered += inside;
      }
    if (t == small) {
      // The area of the triangle, to the pixel.
      EXPECT_NEAR(covered, std::fabs(side(0, t[2][0], t[2][1])) / 2, 8);
    } else {
      EXPECT_GT(covered, 100);  // the part above the line y = x + 13.5
      EXPECT_LT(covered, 40 * 30);
    }
  }
}

TEST(Gl, NeighbouringTrianglesShareNoPixel) {
  // Two triangles of a square, drawn with additive-free indices: a pixel written twice would
  // show the second index on the first's side. Count the pixels of each.
  Pixels p;
  p.gl.Begin(Prim::Polygon);
  p.gl.Index(1);
  p.gl.Vertex(2, 2, 0), p.gl.Vertex(22, 2, 0), p.gl.Vertex(22, 22, 0);
  p.gl.End();
  p.gl.Begin(Prim::Polygon);
  p.gl.Index(2);
  p.gl.Vertex(2, 2, 0), p.gl.Vertex(22, 22, 0), p.gl.Vertex(2, 22, 0);
  p.gl.End();
  int one = 0, two = 0;
  for (int y = 0; y < 30; ++y)
    for (int x = 0; x < 40; ++x) one += p.At(x, y) == 1, two += p.At(x, y) == 2;
  EXPECT_EQ(one + two, 400);
  EXPECT_EQ(one, 210);  // the diagonal's centres go to one side only
}

TEST(Gl, DepthTestKeepsTheNearerSurface) {
  Pixels p;
  p.gl.Enable(DepthTest);
  auto quad = [&](int index, double z) {
    p.gl.Begin(Prim::Quads);
    p.gl.Index(index);
    p.gl.Vertex(5, 5, z), p.gl.Vertex(25, 5, z), p.gl.Vertex(25, 25, z), p.gl.Vertex(5, 25, z);
    p.gl.End();
  };
  quad(3, -0.5);  // near (ortho looks down -z: z = -0.5 is depth 0.25... )
  quad(4, 0.5);   // farther: hidden
  EXPECT_EQ(p.At(10, 10), 4) << "larger z is nearer under this ortho (depth = (1 - z) / 2)";
  EXPECT_FLOAT_EQ(p.gl.DepthAt(10, 30 - 1 - 10), 0.25f);
  p.gl.Disable(DepthTest);
  quad(5, -0.9);
  EXPECT_EQ(p.At(10, 10), 5) << "without the test every fragment is written";
  // Outside the depth range nothing is drawn.
  p.gl.Enable(DepthTest);
  quad(6, 1.5);
  EXPECT_EQ(p.At(10, 10), 5);
}

TEST(Gl, LineOverAFilledPolygonWithOffset) {
  // The hidden-line pair: a tilted quad's outline as lines and the quad filled, pushed back by
  // the offset; a line behind the quad is hidden, the quad's own edges stay whole.
  Pixels p;
  p.gl.Enable(DepthTest);
  const double v[4][3] = {{4, 4, 0.9}, {34, 4, -0.7}, {34, 24, -0.2}, {4, 24, 0.6}};
  p.gl.SetPolygonMode(Face::FrontAndBack, PolygonMode::Line);
  p.gl.Begin(Prim::Quads);
  p.gl.Index(9);
  for (const auto& q : v) p.gl.Vertex(q[0], q[1], q[2]);
  p.gl.End();
  p.gl.Begin(Prim::Lines);  // behind the quad everywhere (z below its lowest corner)
  p.gl.Index(5);
  p.gl.Vertex(0, 14, -0.95), p.gl.Vertex(39, 14, -0.95);
  p.gl.End();
  p.gl.SetPolygonMode(Face::FrontAndBack, PolygonMode::Fill);
  p.gl.Enable(PolygonOffsetFill);
  p.gl.PolygonOffset(1, 1);
  p.gl.Begin(Prim::Quads);
  p.gl.Index(1);
  for (const auto& q : v) p.gl.Vertex(q[0], q[1], q[2]);
  p.gl.End();
  for (int x = 4; x <= 34; ++x) {
    EXPECT_EQ(p.At(x, 4), 9) << x;
    EXPECT_EQ(p.At(x, 24), 9) << x;
  }
  for (int y = 4; y <= 24; ++y) EXPECT_EQ(p.At(4, y), 9) << y;
  EXPECT_EQ(p.At(2, 14), 5) << "the far line outside the quad";
  for (int x = 5; x < 34; ++x) EXPECT_EQ(p.At(x, 14), 1) << x;
}

TEST(Gl, SmoothIndexShadingInterpolatesAlongTheQuad) {
  Pixels p(64, 8);
  p.gl.Begin(Prim::Quads);
  p.gl.Index(10), p.gl.Vertex(0, 0, 0);
  p.gl.Index(74), p.gl.Vertex(64, 0, 0);
  p.gl.Index(74), p.gl.Vertex(64, 8, 0);
  p.gl.Index(10), p.gl.Vertex(0, 8, 0);
  p.gl.End();
  for (int x = 0; x < 64; ++x) EXPECT_NEAR(p.At(x, 3), 10 + (x + 0.5), 0.51) << x;
  p.gl.ShadeModel(Shade::Flat);
  p.gl.Clear(kColorBuffer);
  p.gl.Begin(Prim::Quads);
  p.gl.Index(10), p.gl.Vertex(0, 0, 0);
  p.gl.Index(74), p.gl.Vertex(64, 0, 0);
  p.gl.Index(74), p.gl.Vertex(64, 8, 0);
  p.gl.Index(20), p.gl.Vertex(0, 8, 0);
  p.gl.End();
  EXPECT_EQ(p.At(1, 3), 20);
  EXPECT_EQ(p.At(60, 3), 20);
}

TEST(Gl, ColourIndexLighting) {
  // One light straight above a surface turned by an angle, the viewer along the same axis (so
  // the half vector is the light's direction): index = ambient + d (1 - s) (diffuse - ambient)
  // + s (specular - ambient), d = 0.5 cos a, s = 0.5 cos(a)^50.
  for (const double angle : {0.0, 20.0, 60.0, 100.0}) {
    Pixels p(10, 10);
    p.gl.MaterialIndexes(11, 139, 139);
    p.gl.MaterialShininess(50);
    p.gl.Light(0, {0.5, 0.5, 0.5, 1}, {0.5, 0.5, 0.5, 1}, {0, 0, 1, 0});
    p.gl.Enable(Lighting | Light0);
    const double a = angle * M_PI / 180;
    p.gl.Begin(Prim::Quads);
    p.gl.Normal(std::sin(a), 0, std::cos(a));
    p.gl.Vertex(0, 0, 0), p.gl.Vertex(10, 0, 0), p.gl.Vertex(10, 10, 0), p.gl.Vertex(0, 10, 0);
    p.gl.End();
    const double d = std::max(0.0, 0.5 * std::cos(a));
    const double s = std::cos(a) > 0 ? std::min(1.0, 0.5 * std::pow(std::cos(a), 50)) : 0;
    const double expected = std::min(139.0, 11 + d * (1 - s) * 128 + s * 128);
    EXPECT_EQ(p.At(5, 5), std::lround(expected)) << angle;
  }
}

TEST(Gl, DisplayListsReplayWhatWasRecorded) {
  Pixels a, b;
  auto draw = [](Context& gl) {
    gl.SetPolygonMode(Face::FrontAndBack, PolygonMode::Line);
    gl.Begin(Prim::QuadStrip);
    for (int i = 0; i <= 4; ++i) {
      gl.Index(20 + 10 * i);
      gl.Vertex(3 + 8 * i, 3, 0);
      gl.Vertex(3 + 8 * i, 20, 0);
    }
    gl.End();
    gl.SetPolygonMode(Face::FrontAndBack, PolygonMode::Fill);
  };
  draw(a.gl);
  b.gl.NewList(7);
  draw(b.gl);
  b.gl.EndList();
  EXPECT_EQ(b.At(3, 3), 0) << "compiling draws nothing";
  b.gl.CallList(7);
  for (int y = 0; y < 30; ++y)
    for (int x = 0; x < 40; ++x) ASSERT_EQ(a.At(x, y), b.At(x, y)) << x << "," << y;
  EXPECT_EQ(a.At(3, 10), 20);
  b.gl.DeleteLists(7, 1);
  EXPECT_FALSE(b.gl.IsList(7));
}

TEST(Gl, ViewportsPlaceAndClip) {
  gdi::Bitmap8 bm(50, 40);
  Context gl(bm);
  gl.Viewport(30, 5, 10, 10);  // window y 5..14 is bitmap rows 25..34
  gl.SetMatrixMode(MatrixMode::Projection);
  gl.Ortho(-1, 1, -1, 1, -1, 1);
  gl.SetMatrixMode(MatrixMode::ModelView);
  gl.Begin(Prim::Lines);
  gl.Index(128);
  gl.Vertex(-5, 0, 0), gl.Vertex(5, 0, 0);  // far beyond the volume: clipped to the viewport
  gl.End();
  int n = 0;
  for (int y = 0; y < 40; ++y)
    for (int x = 0; x < 50; ++x)
      if (bm.Pixel(x, y) == 128) {
        ++n;
        EXPECT_GE(x, 30);
        EXPECT_LT(x, 40);
        EXPECT_EQ(y, 40 - 1 - 10);
      }
  EXPECT_EQ(n, 10);
}

TEST(Gl, WorkKeptOverSharedArraysFollowsTheMatrixAndTheIndices) {
  // A turned wire grid with its hidden-line fill (both lists over one shared vertex array), as
  // a view draws it frame after frame. A context that drew it before at another angle, or
  // with other quads over the same vertices, must draw exactly what a fresh context draws.
  const int n = 9;
  auto grid = std::make_shared<std::vector<ArrayVertex>>();
  for (int k = 0; k < n; ++k)
    for (int j = 0; j < n; ++j)
      grid->push_back({j - 4.0f, k - 4.0f, 2.0f * std::exp(-0.15f * ((j - 4) * (j - 4) + (k - 4) * (k - 4))),
                       static_cast<float>(20 + 10 * j), std::nanf(""), std::nanf(""), std::nanf("")});
  auto quads = [&](int step) {
    auto q = std::make_shared<std::vector<uint32_t>>();
    for (int k = 0; k + 1 < n; k += step)
      for (int j = 0; j + 1 < n; ++j)
        for (const int i : {k * n + j, k * n + j + 1, (k + 1) * n + j + 1, (k + 1) * n + j}) q->push_back(i);
    return q;
  };
  auto compile = [&](Context& gl, const Context::SharedIndices& q) {
    gl.NewList(1);
    gl.SetPolygonMode(Face::FrontAndBack, PolygonMode::Line);
    gl.DrawElements(Prim::Quads, grid, q);
    gl.EndList();
    gl.NewList(2);
    gl.SetPolygonMode(Face::FrontAndBack, PolygonMode::Fill);
    gl.Enable(PolygonOffsetFill);
    gl.PolygonOffset(1, 1);
    gl.Index(3);
    gl.DrawElements(Prim::Quads, grid, q, false);
    gl.Disable(PolygonOffsetFill);
    gl.EndList();
  };
  auto paint = [](Context& gl, double angle) {
    gl.Clear(kColorBuffer | kDepthBuffer);
    gl.Enable(DepthTest);
    gl.SetMatrixMode(MatrixMode::Projection);
    gl.LoadIdentity();
    gl.Ortho(-7, 7, -5, 5, -10, 10);
    gl.SetMatrixMode(MatrixMode::ModelView);
    gl.LoadIdentity();
    gl.Rotate(-60, 1, 0, 0);
    gl.Rotate(angle, 0, 0, 1);
    gl.CallList(1);
    gl.CallList(2);
  };
  auto fresh = [&](const Context::SharedIndices& q, double angle) {
    auto b = std::make_unique<gdi::Bitmap8>(70, 50);
    Context gl(*b);
    compile(gl, q);
    paint(gl, angle);
    return b;
  };
  gdi::Bitmap8 bitmap(70, 50);
  Context gl(bitmap);
  const auto all = quads(1), half = quads(2);
  compile(gl, all);
  paint(gl, 10);
  int drawn = 0;
  for (const auto& [q, angle] : {std::pair{all, 35.0}, std::pair{all, 80.0}, std::pair{half, 80.0}, std::pair{half, 5.0}}) {
    if (q != all) compile(gl, q);
    paint(gl, angle);
    const auto expected = fresh(q, angle);
    for (int y = 0; y < 50; ++y)
      for (int x = 0; x < 70; ++x) {
        ASSERT_EQ(bitmap.Pixel(x, y), expected->Pixel(x, y)) << angle << " at " << x << "," << y;
        drawn += bitmap.Pixel(x, y) != 0;
      }
  }
  EXPECT_GT(drawn, 1000);  // the grid covers much of the picture
}

TEST(Gl, BatchedSmallTrianglesDrawWhatSingleOnesDraw) {
  // A fine noisy mesh (cells of one or two pixels) turned and tilted, partly outside a
  // viewport, as a wire frame with its fill and as a smooth-shaded surface: the same pixels
  // and depths with the batches (triangles set up eight and vertices transformed four at a
  // time) and without.
  const int n = 90;
  auto grid = std::make_shared<std::vector<ArrayVertex>>();
  unsigned seed = 7;
  for (int k = 0; k < n; ++k)
    for (int j = 0; j < n; ++j) {
      seed = seed * 1103515245u + 12345u;
      const float noise = static_cast<float>((seed >> 16) % 1000) / 4000.0f;
      const float r2 = static_cast<float>((j - 45) * (j - 45) + (k - 40) * (k - 40));
      grid->push_back({(j - 45) * 1.3f, (k - 45) * 1.3f, 30.0f * std::exp(-r2 / 300.0f) + noise,
                       static_cast<float>(j * 2 + k % 7), std::nanf(""), std::nanf(""), std::nanf("")});
    }
  // A vertex far beyond the bitmap (no pixel, no fixed point) and vertices without their own
  // index.
  (*grid)[3 * n + 5].x = 1e9f;
  for (const int i : {7, 9 * n + 11, 40 * n + 41, n * n - 1}) (*grid)[static_cast<std::size_t>(i)].index = std::nanf("");
  auto quads = std::make_shared<std::vector<uint32_t>>();
  for (int k = 0; k + 1 < n; ++k)
    for (int j = 0; j + 1 < n; ++j)
      for (const int i : {k * n + j, k * n + j + 1, (k + 1) * n + j + 1, (k + 1) * n + j}) quads->push_back(i);
  auto draw = [&](bool batched, bool solid, double tilt, double turn) {
    Context::SetBatchSetUp(batched);
    auto b = std::make_unique<gdi::Bitmap8>(160, 120);
    Context gl(*b);
    gl.ClearIndex(1);
    gl.Clear(kColorBuffer | kDepthBuffer);
    gl.Enable(DepthTest);
    gl.Viewport(-20, 10, 170, 100);
    gl.SetMatrixMode(MatrixMode::Projection);
    gl.Ortho(-70, 70, -50, 60, -200, 200);
    gl.SetMatrixMode(MatrixMode::ModelView);
    gl.Rotate(tilt - 90, 1, 0, 0);
    gl.Rotate(turn, 0, 0, 1);
    if (solid) {
      gl.SetPolygonMode(Face::FrontAndBack, PolygonMode::Fill);
      gl.DrawElements(Prim::Quads, grid, quads);
    } else {
      gl.SetPolygonMode(Face::FrontAndBack, PolygonMode::Line);
      gl.DrawElements(Prim::Quads, grid, quads);
      gl.SetPolygonMode(Face::FrontAndBack, PolygonMode::Fill);
      gl.Enable(PolygonOffsetFill);
      gl.PolygonOffset(1, 1);
      gl.Index(3);
      gl.DrawElements(Prim::Quads, grid, quads, false);
    }
    std::vector<std::pair<int, float>> out;  // index and depth of every pixel
    for (int y = 0; y < b->Height(); ++y)
      for (int x = 0; x < b->Width(); ++x) out.emplace_back(b->Pixel(x, y), gl.DepthAt(x, y));
    return out;
  };
  const bool batches = Context::SetBatchSetUp(true);
  for (const bool solid : {false, true})
    for (const double tilt : {0.0, 30.0, 75.0})
      for (const double turn : {0.0, 17.0, 135.0, 250.0}) {
        const auto one = draw(false, solid, tilt, turn);
        const auto eight = draw(true, solid, tilt, turn);
        int differ = 0;
        for (std::size_t i = 0; i < one.size(); ++i) differ += one[i] != eight[i];
        EXPECT_EQ(differ, 0) << "solid " << solid << ", tilt " << tilt << ", turn " << turn;
      }
  Context::SetBatchSetUp(batches);
  if (!batches) GTEST_SKIP() << "no batched set-up on this processor";
}

TEST(Gl, OffsetFillOverDrawnDepthsDrawsWhereItIsNearer) {
  // A fine mesh (cells of about a pixel) facing the viewer, its depths running from 0.45 to 0.55
  // with some noise, filled with a polygon offset over a flat layer at depth 0.5 drawn first.
  // Under the depth test each pixel must show the mesh, index and depth, where the mesh alone
  // (on a cleared buffer) lies nearer than the layer, else the layer: a shortcut that passes
  // over triangles behind what is drawn must not pass over one that reaches in front of it.
  const int w = 120, h = 90, n = 100, m = 76;
  auto grid = std::make_shared<std::vector<ArrayVertex>>();
  unsigned seed = 11;
  for (int k = 0; k < m; ++k)
    for (int j = 0; j < n; ++j) {
      seed = seed * 1103515245u + 12345u;
      const float noise = static_cast<float>((seed >> 16) % 1000) / 500000.0f;
      // Window depth (1 - z) / 2: z from 0.1 (depth 0.45) at the bottom to -0.1 at the top.
      grid->push_back({2.0f + j * 1.17f, 1.5f + k * 1.13f, 0.1f - 0.2f * k / (m - 1) + noise, static_cast<float>(j % 50),
                       std::nanf(""), std::nanf(""), std::nanf("")});
    }
  auto quads = std::make_shared<std::vector<uint32_t>>();
  for (int k = 0; k + 1 < m; ++k)
    for (int j = 0; j + 1 < n; ++j)
      for (const int i : {k * n + j, k * n + j + 1, (k + 1) * n + j + 1, (k + 1) * n + j}) quads->push_back(i);
  for (const bool ownIndices : {false, true})
    for (const auto& [factor, units] : {std::pair{1.0, 1.0}, std::pair{0.0, 1.0}, std::pair{3.0, 2.0}}) {
      auto draw = [&](bool layer, bool mesh) {
        auto p = std::make_unique<Pixels>(w, h);
        p->gl.Enable(DepthTest);
        if (layer) {
          p->gl.Begin(Prim::Quads);
          p->gl.Index(9);
          for (const auto& [x, y] : {std::pair{0, 0}, std::pair{w, 0}, std::pair{w, h}, std::pair{0, h}}) p->gl.Vertex(x, y, 0);
          p->gl.End();
        }
        if (mesh) {
          p->gl.SetPolygonMode(Face::FrontAndBack, PolygonMode::Fill);
          p->gl.Enable(PolygonOffsetFill);
          p->gl.PolygonOffset(factor, units);
          p->gl.Index(3);
          p->gl.DrawElements(Prim::Quads, grid, quads, ownIndices);
        }
        return p;
      };
      const auto layer = draw(true, false), alone = draw(false, true), both = draw(true, true);
      int differ = 0, meshShown = 0, layerShown = 0;
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
          const bool nearer = alone->gl.DepthAt(x, y) < layer->gl.DepthAt(x, y);
          const auto& expected = nearer ? *alone : *layer;
          meshShown += nearer, layerShown += !nearer;
          differ += both->bitmap.Pixel(x, y) != expected.bitmap.Pixel(x, y) ||
                    both->gl.DepthAt(x, y) != expected.gl.DepthAt(x, y);
        }
      EXPECT_EQ(differ, 0) << "own indices " << ownIndices << ", offset " << factor << ", " << units;
      EXPECT_GT(meshShown, w * h / 4);  // both in good part: the mesh crosses the layer
      EXPECT_GT(layerShown, w * h / 4);
    }
}

}  // namespace
}  // namespace dra::gl
