// The fast single-pass stages against a straightforward implementation written out here from
// the definitions (per-pixel loops, per-level tables with coordinate sums), on random frames.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <map>
#include <random>
#include <vector>

#include "app/engine/compute/compute_core.h"
#include "app/engine/compute/compute_detail.h"
#include "app/engine/compute/tests/compute_beams.h"
#include "platform/base/cpu.h"
#include "platform/base/workers.h"
#include "platform/testing/pixel_loops.h"
#include "platform/testing/testenv.h"

using namespace dra::compute;
using compute_test::Comp;
using compute_test::Pipeline;
using compute_test::TestFrame;

namespace {

struct Reference {
  double frameTotal = 0, apertureTotal = 0, peak = 0, valley = 0, cx = 0, cy = 0, area = 0;
  double px = 0, py = 0;
  int clip = 0;
  double d4x = 0, d4y = 0, rotation = 0, d4u = 0, d4w = 0;
  std::map<int, long> counts;
};

// Straightforward computation over an aperture given as a pixel mask.
Reference Compute(const TestFrame& f, const std::vector<char>& in) {
  Reference R;
  const double q = std::ldexp(1.0, f.F);
  struct Level {
    long n = 0;
    double sx = 0, sy = 0;
  };
  // One entry per level from the frame's lowest to its highest: a megapixel frame's pixels are
  // tallied directly, not through a tree, and the levels are read back in ascending order.
  const auto [lowest, highest] = std::minmax_element(f.px.begin(), f.px.end());
  const int lo = f.px.empty() ? 0 : *lowest, hi = f.px.empty() ? -1 : *highest;
  std::vector<Level> levels(static_cast<std::size_t>(hi - lo + 1));
  auto level = [&](int z) -> Level& { return levels[static_cast<std::size_t>(z - lo)]; };
  int peak = INT32_MIN, valley = INT32_MAX;
  bool first = true;
  double total = 0;
  for (int y = 0; y < f.H; ++y)
    for (int x = 0; x < f.W; ++x) {
      const int v = f.at(x, y);
      total += v;
      if (!in[y * f.W + x]) continue;
      Level& l = level(v);
      l.n++;
      l.sx += x;
      l.sy += y;
      if (first || v > peak) {
        peak = v;
        R.px = x;
        R.py = y;
      }
      if (first || v < valley) valley = v;
      first = false;
    }
  double ap = 0;
  for (int z = lo; z <= hi; ++z)
    if (const Level& l = level(z); l.n) {
      ap += double(z) * l.n;
      R.counts.emplace_hint(R.counts.end(), z, l.n);
    }
  R.frameTotal = total / q;
  R.apertureTotal = ap / q;
  R.peak = peak / q;
  R.valley = valley / q;
  // Energy clip, downward from the peak.
  const double target = ap * 0.865;
  int clip = peak + 1;
  if (target > 0) {
    double sum = 0;
    for (int z = peak; z >= valley && sum < target; --z) {
      if (const Level& l = level(z); l.n) sum += double(z) * l.n;
      clip = z;
    }
  }
  R.clip = clip;
  double E = 0, sx = 0, sy = 0;
  for (int z = std::max(clip, lo); z <= hi; ++z)
    if (const Level& l = level(z); l.n) {
      E += double(z) * l.n;
      sx += double(z) * l.sx;
      sy += double(z) * l.sy;
      R.area += l.n;
    }
  if (E > 0) {
    R.cx = sx / E;
    R.cy = sy / E;
  }
  // Second moments of all aperture pixels, and the unweighted ones of the clip region.
  double mxx = 0, myy = 0, mxy = 0, exx = 0, eyy = 0, exy = 0;
  for (int y = 0; y < f.H; ++y)
    for (int x = 0; x < f.W; ++x) {
      if (!in[y * f.W + x]) continue;
      const double p = f.at(x, y), dx = x - R.cx, dy = y - R.cy;
      mxx += p * dx * dx;
      myy += p * dy * dy;
      mxy += p * dx * dy;
      if (f.at(x, y) >= clip) {
        exx += dx * dx;
        eyy += dy * dy;
        exy += dx * dy;
      }
    }
  if (ap > 0 && mxx > 0 && myy > 0) {
    R.d4x = 4 * std::sqrt(mxx / ap);
    R.d4y = 4 * std::sqrt(myy / ap);
  }
  const double L = (exx + eyy) / 2 + std::sqrt((exx - eyy) * (exx - eyy) / 4 + exy * exy);
  R.rotation = std::fabs(exy) > 0.001 ? std::atan((exx - L) / exy) * 180 / compute_test::kPi : (exx < L ? 90 : 0);
  const double t = std::trunc(R.rotation) * compute_test::kPi / 180;
  const double c = std::cos(t), s = std::sin(t);
  double su = 0, sw = 0;
  for (int y = 0; y < f.H; ++y)
    for (int x = 0; x < f.W; ++x) {
      if (!in[y * f.W + x]) continue;
      const double p = f.at(x, y), dx = x - R.cx, dy = y - R.cy;
      const double u = c * dx - s * dy, w = s * dx + c * dy;
      su += p * u * u;
      sw += p * w * w;
    }
  if (ap > 0 && su > 0 && sw > 0) {
    R.d4u = 4 * std::sqrt(su / ap);
    R.d4w = 4 * std::sqrt(sw / ap);
  }
  return R;
}

void ExpectRel(double got, double want, double rel, const char* what, int trial) {
  EXPECT_NEAR(got, want, std::max(1e-9, std::fabs(want) * rel)) << what << " trial " << trial;
}

// A frame and aperture with their straightforward results, computed once however often the
// frame is checked (again in a row, over threads, on another build of the row loops, for the
// ellipse or the plain widths: the straightforward figures hold both).
struct Known {
  TestFrame f;
  DRAApertureStruct ap{};
  bool inside = false;  // the aperture holds pixels of the frame
  Reference want;
};

Known Know(TestFrame f, const DRAApertureStruct& ap = {}) {
  const int W = f.W, H = f.H;
  const RunList runs = ApertureRuns(ap, W, H);
  std::vector<char> in(static_cast<std::size_t>(W) * H, 0);
  for (const dra::compute::Run& r : runs)
    for (int x = r.first; x <= r.last; ++x) in[static_cast<std::size_t>(r.row) * W + x] = 1;
  Reference want = Compute(f, in);
  return {std::move(f), ap, !runs.empty(), std::move(want)};
}

// Runs the stages on k's frame over its aperture (one thread, or bands over `workers`) in p,
// which may hold the tables of earlier frames, and checks them against the straightforward
// computation.
void CheckAgainstReference(const Known& k, bool ellip, dra::WorkerPool* workers, int trial, Pipeline& p) {
  const TestFrame& f = k.f;
  const Reference& R = k.want;
  const DRAComputationsStruct comp = Comp(0, ellip);
  p.work.workers = workers;
  p.Run(f, comp, k.ap);
  const auto& Q = p.r.Quant;
  EXPECT_EQ(+(Q.FrameTotal), R.frameTotal) << trial;
  EXPECT_EQ(+(Q.ApertureTotal), R.apertureTotal) << trial;
  if (!k.inside) return;
  EXPECT_EQ(+(Q.Peak), R.peak) << trial;
  EXPECT_EQ(+(Q.Valley), R.valley) << trial;
  EXPECT_EQ(+(Q.PeakLoc.x), R.px) << trial;
  EXPECT_EQ(+(Q.PeakLoc.y), R.py) << trial;
  EXPECT_EQ(p.work.clip, R.clip) << trial;
  EXPECT_EQ(+(p.r.Tophat.EffectiveArea), R.area) << trial;
  ExpectRel(Q.Centroid.x, R.cx, 1e-12, "centroid x", trial);
  ExpectRel(Q.Centroid.y, R.cy, 1e-12, "centroid y", trial);
  for (const auto& [z, n] : R.counts) EXPECT_EQ(p.work.Count(z), static_cast<uint32_t>(n)) << trial;
  // and no level holds counts of an earlier frame
  uint64_t counted = 0, pixels = 0;
  for (int z = -32768; z < 32768; ++z) counted += p.work.Count(z);
  for (const auto& [z, n] : R.counts) pixels += static_cast<uint64_t>(n);
  EXPECT_EQ(counted, pixels) << trial;
  if (!ellip) {
    ExpectRel(Q.BeamWidth.x, R.d4x, 1e-9, "d4 x", trial);
    ExpectRel(Q.BeamWidth.y, R.d4y, 1e-9, "d4 y", trial);
  } else {
    EXPECT_NEAR(p.r.Ellip.Rotation, R.rotation, 1e-7) << trial;
    if (std::trunc(p.r.Ellip.Rotation) == std::trunc(R.rotation)) {
      ExpectRel(Q.BeamWidth.x, R.d4u, 1e-9, "d4 u", trial);
      ExpectRel(Q.BeamWidth.y, R.d4w, 1e-9, "d4 w", trial);
    }
  }
}

// The same on a fresh pipeline, which it returns.
Pipeline CheckAgainstReference(const Known& k, bool ellip, dra::WorkerPool* workers, int trial) {
  Pipeline p;
  CheckAgainstReference(k, ellip, workers, trial, p);
  return p;
}

// A random Gaussian on noise with an offset that may go negative.
TestFrame RandomBeam(std::mt19937& rng, int W, int H, int F) {
  std::uniform_real_distribution<double> U(0, 1);
  const double cx = U(rng) * W, cy = U(rng) * H, w = 3 + U(rng) * std::min(W, H) / 4, angle = U(rng) * 180 - 90;
  TestFrame f = compute_test::Gaussian(W, H, cx, cy, w, w * (0.4 + 0.6 * U(rng)), angle, 1000 + U(rng) * 3000, F, 12);
  std::normal_distribution<double> noise(0, 20);
  for (auto& v : f.px) v = static_cast<int16_t>(std::clamp(v + std::lround(noise(rng) * (1 << F)), -32768L, 32767L));
  return f;
}

DRAApertureStruct RandomAperture(std::mt19937& rng, int W, int H) {
  std::uniform_real_distribution<double> U(0, 1);
  DRAApertureStruct ap{};
  ap.DrawShape = int(rng() % 5);
  ap.CenterXLoc = U(rng) * W;
  ap.CenterYLoc = U(rng) * H;
  ap.Major = 5 + U(rng) * W;
  ap.Minor = 5 + U(rng) * H;
  ap.Rotation = int(rng() % 180) - 90;
  return ap;
}

TEST(ComputeReference, RandomFramesMatchStraightforwardSums) {
  DRA_ONE_THREAD_TEST();  // frames below a megapixel, no workers
  std::mt19937 rng(20261212);
  for (int trial = 0; trial < 24; ++trial) {
    const int W = 20 + int(rng() % 90), H = 15 + int(rng() % 80);
    TestFrame f = RandomBeam(rng, W, H, int(rng() % 4));
    const Known k = Know(std::move(f), RandomAperture(rng, W, H));
    for (bool ellip : {false, true}) CheckAgainstReference(k, ellip, nullptr, trial);
  }
}

// Frames of a megapixel or more run in chunks of rows over worker threads: the results match the
// straightforward sums and are the same, bit for bit, for every number of threads. One frame is
// wider than 4096 columns (the clip sums work in stretches of 4096); in one the beam is clipped
// above and below, so that the highest and the lowest level lie in the rows of every thread
// and the first of each in row-major order must win.
TEST(ComputeReference, WorkerThreadsGiveTheSameResults) {
  std::mt19937 rng(7);
  dra::WorkerPool two(2), four(4);
  struct Size {
    int W, H;
    bool clipped;
  };
  int trial = 0;
  for (const Size size : {Size{5000, 210, false}, Size{1030, 1100, false}, Size{1100, 1030, true}}) {
    TestFrame f = RandomBeam(rng, size.W, size.H, 3);
    if (size.clipped)
      for (auto& v : f.px) v = static_cast<int16_t>(std::clamp<int>(v, 0, 400 << 3));
    const DRAApertureStruct ap = trial != 1 ? DRAApertureStruct{} : RandomAperture(rng, size.W, size.H);
    const Known k = Know(std::move(f), ap);
    const Pipeline one = CheckAgainstReference(k, true, nullptr, trial);
    for (dra::WorkerPool* pool : {&two, &four}) {
      Pipeline p;
      p.work.workers = pool;
      p.Run(k.f, Comp(0, true), ap);
      EXPECT_EQ(std::memcmp(&p.r, &one.r, sizeof p.r), 0) << trial;
      EXPECT_EQ(p.work.counts, one.work.counts) << trial;
      EXPECT_EQ(p.work.columns, one.work.columns) << trial;
      EXPECT_EQ(p.work.rows, one.work.rows) << trial;
      EXPECT_EQ(p.work.rowsX, one.work.rowsX) << trial;
      EXPECT_TRUE(p.work.clipN == one.work.clipN && p.work.clipSxx == one.work.clipSxx &&
                  p.work.clipSyy == one.work.clipSyy && p.work.clipSxy == one.work.clipSxy)
          << trial;
    }
    CheckAgainstReference(k, false, &four, trial);
    ++trial;
  }
}

// Every build of the row loops (AVX-512, AVX2, the base set) gives the straightforward sums, on
// small random frames and, bit for bit alike, on a megapixel frame over four threads.
TEST(ComputeReference, EveryInstructionSetGivesTheSameResults) {
  dra::WorkerPool four(4);
  std::mt19937 rng(11);
  const Known big = Know(RandomBeam(rng, 1100, 1030, 3));
  std::vector<Known> small;
  std::mt19937 s(3);
  for (int trial = 0; trial < 6; ++trial) {
    const int W = 20 + int(s() % 90), H = 15 + int(s() % 80);
    TestFrame f = RandomBeam(s, W, H, int(s() % 4));
    small.push_back(Know(std::move(f), RandomAperture(s, W, H)));
  }
  std::vector<Pipeline> results;
  results.reserve(3);  // one for each build of the row loops, made in place
  dra::testing::ForEachPixelLoops([&](dra::PixelInstructions) {
    for (int trial = 0; trial < 6; ++trial)
      CheckAgainstReference(small[static_cast<std::size_t>(trial)], trial % 2 == 0, nullptr, trial);
    CheckAgainstReference(big, true, &four, 100, results.emplace_back());
  });
  for (const Pipeline& p : results) {
    EXPECT_EQ(std::memcmp(&p.r, &results[0].r, sizeof p.r), 0);
    EXPECT_EQ(p.work.counts, results[0].work.counts);
    EXPECT_EQ(p.work.columns, results[0].work.columns);
    EXPECT_TRUE(p.work.clipN == results[0].work.clipN && p.work.clipSxx == results[0].work.clipSxx &&
                p.work.clipSxy == results[0].work.clipSxy);
  }
}

// A camera frame of whole counts (levels 2^F apart): a beam on a dark level with a little read
// noise, shifted by `offset` counts.
TestFrame WholeCountBeam(std::mt19937& rng, int W, int H, int F, double noise, int offset) {
  std::uniform_real_distribution<double> U(0, 1);
  TestFrame f = compute_test::Gaussian(W, H, W * (0.3 + 0.4 * U(rng)), H * (0.3 + 0.4 * U(rng)), W / 6.0, H / 9.0,
                                       U(rng) * 180 - 90, 3000, 0, 12);
  std::normal_distribution<double> n(0, noise);
  for (auto& v : f.px)
    v = static_cast<int16_t>(std::clamp((v + offset + std::lround(n(rng))) * (1L << F), -32768L, 32767L));
  return f;
}

// Frame after frame through the same tables, the counting of the quiet background by pairs of
// levels and of whole counts on their grid gives the straightforward counts and sums: on whole counts, when some pixels leave the
// grid of the levels or the range of the last frame's background, with levels below zero and
// at the top of the range, with an aperture, on every build of the row loops and over threads.
TEST(ComputeReference, FramesInARowCountTheirLevelsExactly) {
  dra::WorkerPool four(4);
  // The frames of each fraction in the order they come, made and summed the straightforward way
  // once: every build of the row loops counts the same frames. The frames of a megapixel or
  // more (`big`) run over the threads; a frame checked twice comes again at once.
  struct InARow {
    Known frame;
    bool big = false, twice = false;
  };
  struct Sequence {
    int F;
    std::vector<InARow> frames;
    std::size_t gammaFrom;  // the first frame through the gamma table
  };
  std::vector<Sequence> sequences;
  std::mt19937 rng(5);
  for (const int F : {0, 3}) {
    Sequence q{F, {}, 0};
    auto add = [&](TestFrame f, bool twice = false, bool big = false, const DRAApertureStruct& ap = {}) {
      q.frames.push_back({Know(std::move(f), ap), big, twice});
    };
    const TestFrame quiet = WholeCountBeam(rng, 300, 200, F, 3, 20);
    add(quiet, true);
    add(WholeCountBeam(rng, 300, 200, F, 3, 22));
    TestFrame stray = quiet;  // a few pixels between the levels, one far above the background
    for (int i = 0; i < 40; ++i) stray.px[rng() % stray.px.size()] += static_cast<int16_t>(1 + rng() % 7);
    stray.px[77] = static_cast<int16_t>(400 << F);
    add(std::move(stray));
    add(WholeCountBeam(rng, 300, 200, F, 3, 200));  // the background moved out of the window
    add(WholeCountBeam(rng, 300, 200, F, 3, -40));  // below zero
    TestFrame apertured = WholeCountBeam(rng, 250, 190, F, 12, 30);
    add(std::move(apertured), false, false, RandomAperture(rng, 250, 190));
    TestFrame top = quiet;  // a saturated top with noise below it
    for (auto& v : top.px) v = static_cast<int16_t>(std::max<int>(v, 32767 - (rng() % 40 << F)));
    add(std::move(top), true);
    add(WholeCountBeam(rng, 1100, 1030, F, 4, 16), true, true);

    // Whole counts through a gamma table: levels far apart and unevenly spaced, which after a
    // frame make the pair window a set of levels; with pixels off the set, a background that
    // moved, levels below zero, and over threads.
    auto gamma = [](TestFrame f) {
      for (auto& v : f.px)
        v = static_cast<int16_t>(v < 0 ? -std::lround(std::sqrt(-v * 32768.0)) : std::lround(std::sqrt(v * 32768.0)));
      return f;
    };
    q.gammaFrom = q.frames.size();
    const TestFrame g = gamma(WholeCountBeam(rng, 300, 200, F, 3, 40));
    add(g, true);
    add(gamma(WholeCountBeam(rng, 300, 200, F, 3, 41)));
    TestFrame off = g;  // a few pixels between the levels of the set
    for (int i = 0; i < 60; ++i) off.px[rng() % off.px.size()] += static_cast<int16_t>(1 + rng() % 5);
    add(std::move(off));
    add(gamma(WholeCountBeam(rng, 300, 200, F, 3, 400)));  // the background moved out of the set
    add(gamma(WholeCountBeam(rng, 300, 200, F, 2, -30)));  // below zero
    add(gamma(WholeCountBeam(rng, 1100, 1030, F, 3, 30)), true, true);
    sequences.push_back(std::move(q));
  }
  dra::testing::ForEachPixelLoops([&](dra::PixelInstructions) {
    for (const Sequence& q : sequences) {
      SCOPED_TRACE(::testing::Message() << "fraction bits " << q.F);
      Pipeline p;
      int trial = 0;
      for (std::size_t i = 0; i < q.frames.size(); ++i) {
        const InARow& n = q.frames[i];
        for (int time = 0; time < (n.twice ? 2 : 1); ++time) {
          CheckAgainstReference(n.frame, true, n.big ? &four : nullptr, trial++, p);
          if (i == 0 && time == 0) {
            EXPECT_NE(p.work.pairBase, INT_MAX) << "no pair window after a frame";
            EXPECT_EQ(p.work.gridShift, q.F) << "whole counts are counted on their grid";
          }
          if (i == q.gammaFrom && time == 0) {
            EXPECT_TRUE(p.work.pairSet) << "the pair window is the set of levels after a frame through a gamma table";
          }
        }
      }
    }
  });
}

// The second of two frames with the same clip level takes the clip region's sums from the
// single pass instead of reading the pixels again, and a frame whose clip differs (lower or
// higher) mends them with the pixels between the two clips: the results and sums are those of
// a fresh computation, bit for bit, on every build of the row loops and over threads.
TEST(ComputeReference, ClipSumsFromThePassMatchASecondRead) {
  dra::WorkerPool four(4);
  std::mt19937 rng(31);
  const TestFrame small = RandomBeam(rng, 150, 120, 3), big = RandomBeam(rng, 1100, 1030, 3);
  const TestFrame other = WholeCountBeam(rng, 150, 120, 3, 3, 20);
  dra::testing::ForEachPixelLoops([&](dra::PixelInstructions) {
    const std::pair<const TestFrame*, const TestFrame*> orders[] = {
        {&small, &other}, {&big, &other}, {&other, &small}};
    for (const auto& [f, before] : orders) {
      for (dra::WorkerPool* workers : {static_cast<dra::WorkerPool*>(nullptr), &four}) {
        // Below a megapixel the passes run on the calling thread whatever the pool: once is enough.
        if (workers && int64_t{f->W} * f->H < (int64_t{1} << 20)) continue;
        Pipeline fresh, again;
        fresh.work.workers = again.work.workers = workers;
        fresh.Run(*f, Comp(0, true));
        again.Run(*before, Comp(0, true));
        // The pass took the sums for the other frame's clip: the pixels between the clips are
        // added or taken away.
        auto same = [&] {
          EXPECT_EQ(std::memcmp(&again.r, &fresh.r, sizeof again.r), 0);
          EXPECT_TRUE(again.work.clipN == fresh.work.clipN && again.work.clipSx == fresh.work.clipSx &&
                      again.work.clipSy == fresh.work.clipSy && again.work.clipSxx == fresh.work.clipSxx &&
                      again.work.clipSyy == fresh.work.clipSyy && again.work.clipSxy == fresh.work.clipSxy);
        };
        const int otherClip = again.work.clip;
        again.Run(*f, Comp(0, true));
        EXPECT_NE(again.work.clip, otherClip);
        same();
        // The same clip: the pass takes the sums, Quant does not read again.
        const int clip = again.work.clip;
        const dra::compute::FrameView v = f->View();
        dra::compute::Histograms(v, again.work.runs, again.work);
        EXPECT_EQ(again.work.sumsClip, clip);
        again.r = {};
        dra::compute::Quant(v, Comp(0, true), false, again.work, again.r);
        EXPECT_EQ(again.work.clip, clip);
        dra::compute::Ellip(again.work, again.r);
        dra::compute::BeamWidths(v, Comp(0, true), again.work, again.r);
        same();
      }
    }
  });
}

// The row pass's clip sums against the sums written out, for every instruction set: rows of
// one block to more than two stretches of 64 blocks, with a shorter last block, levels of both
// signs up to the ends of the range, and clips inside and beyond the levels' range, taken in
// the blocks that reach the clip and in every block.
TEST(ComputeReference, RowPassClipSumsMatchTheWrittenOutSums) {
  DRA_ONE_THREAD_TEST();  // the row loops on the test's thread
  using namespace dra::compute::detail;
  std::mt19937 rng(53);
  std::vector<uint32_t> tables(4 * 65536);
  dra::testing::ForEachPixelLoops([&](dra::PixelInstructions) {
    for (int trial = 0; trial < 30; ++trial) {
      const int x1 = int(rng() % 70);
      const int len = trial < 3 ? 64 * (1 + 65 * trial) : 1 + int(rng() % 9000);
      const int x2 = x1 + len - 1;
      SCOPED_TRACE(::testing::Message() << "x1 " << x1 << " length " << len);
      std::vector<int16_t> row(static_cast<size_t>(x2) + 1);
      const int spread = trial % 2 ? 65535 : 400;
      const int middle = int(rng() % 65536) - 32768;
      for (int16_t& v : row)
        v = static_cast<int16_t>(std::clamp(middle + int(rng() % spread) - spread / 2, -32768, 32767));
      if (trial % 3 == 2) {
        // Stretches of one level (a zero or flat background, a flat top) between the noise,
        // some of them block-aligned, some starting or ending inside a block.
        for (int x = x1; x <= x2;) {
          const int runLength = 1 + int(rng() % 300);
          const int kind = int(rng() % 4);
          // zero, below or above every level of the noise, or the noise
          const int flat = kind == 0 ? 0 : kind == 1 ? middle - spread / 2 - 1 - int(rng() % 50) : middle + spread / 2 + int(rng() % 50);
          const auto level = static_cast<int16_t>(std::clamp(flat, -32768, 32767));
          for (int k = 0; k < runLength && x <= x2; ++k, ++x)
            if (kind != 3) row[static_cast<size_t>(x)] = level;
        }
        // and whole blocks of the row's lowest and highest level
        if (len >= 192) {
          std::fill_n(row.begin() + x1 + 64, 64, static_cast<int16_t>(std::max(middle - spread / 2 - 60, -32768)));
          std::fill_n(row.begin() + x1 + 128, 64, static_cast<int16_t>(std::min(middle + spread / 2 + 60, 32767)));
        }
      }
      if (trial % 5 == 0) row[x2] = 32767, row[x1] = -32768;
      const int clips[] = {INT_MIN, -40000, -32768, row[x1 + len / 2], middle, 32767, 32768, INT_MAX};
      // each clip taken in the blocks that reach it and in every block
      for (int k = 0; k < 2 * int(std::size(clips)); ++k) {
        const int clip = clips[k / 2];
        const bool everyBlock = k % 2 == 1;
        SCOPED_TRACE(::testing::Message() << "clip " << clip << (everyBlock ? " in every block" : ""));
        int64_t e = 0, ex = 0, n = 0, nx = 0, nxx = 0;
        for (int x = x1; x <= x2; ++x) {
          const int v = row[static_cast<size_t>(x)];
          if (v < clip) continue;
          e += v;
          ex += int64_t(v) * x;
          ++n;
          nx += x;
          nxx += int64_t(x) * x;
        }
        std::vector<int32_t> col(row.size());
        std::vector<int16_t> bmax(static_cast<size_t>(len / 64 + 1)), bmin(bmax.size());
        CountTables t;
        for (int i = 0; i < 4; ++i) t.h[i] = tables.data() + 65536 * i + 32768;
        PairWindow pw;
        RowClip c{clip, {}, everyBlock};
        const RowSums sums = ChooseRowPass()(row.data(), x1, x2, col.data(), bmax.data(), bmin.data(), t, pw, &c);
        // The row's own sums, column sums, block extremes and level counts.
        int64_t rs = 0, rxs = 0;
        int mx = INT_MIN, mn = INT_MAX;
        std::map<int, uint32_t> levels;
        for (int x = x1; x <= x2; ++x) {
          const int v = row[static_cast<size_t>(x)];
          rs += v;
          rxs += int64_t(v) * x;
          mx = std::max(mx, v);
          mn = std::min(mn, v);
          ++levels[v];
          ASSERT_EQ(col[static_cast<size_t>(x)], v) << x;
        }
        for (int b = x1, k = 0; b <= x2; b += 64, ++k) {
          const auto block = row.begin() + b, end = row.begin() + std::min(b + 64, x2 + 1);
          ASSERT_EQ(bmax[static_cast<size_t>(k)], *std::max_element(block, end)) << "block " << k;
          ASSERT_EQ(bmin[static_cast<size_t>(k)], *std::min_element(block, end)) << "block " << k;
        }
        EXPECT_EQ(sums.sum, rs);
        EXPECT_EQ(sums.sumX, rxs);
        EXPECT_EQ(sums.max, mx);
        EXPECT_EQ(sums.min, mn);
        for (const auto& [v, count] : levels) {
          uint32_t counted = 0;
          for (int i = 0; i < 4; ++i) counted += t.h[i][v];
          ASSERT_EQ(counted, count) << "level " << v;
        }
        EXPECT_EQ(c.sums.e, e) << clip;
        EXPECT_EQ(c.sums.ex, ex) << clip;
        EXPECT_EQ(c.sums.n, n) << clip;
        EXPECT_EQ(c.sums.nx, nx) << clip;
        EXPECT_EQ(c.sums.nxx, nxx) << clip;
        std::fill(tables.begin(), tables.end(), 0u);
      }
    }
  });
}

// The energy and pixel count of a range of levels, for every instruction set: ranges of every
// length modulo the vector width, from below zero to the top level, with a few counts so large
// that the frame holds nearly 2^32 pixels.
TEST(ComputeReference, LevelSumsMatchTheWrittenOutSums) {
  using namespace dra::compute::detail;
  std::mt19937 rng(71);
  std::vector<uint32_t> counts(65536);
  for (auto& c : counts) c = rng() % 4 == 0 ? 0u : rng() % 1000;
  for (int z : {-1, 17, 30000}) counts[static_cast<size_t>(z + 32768)] = 0x50000000u + uint32_t(rng() % 3);
  const uint32_t* c = counts.data() + 32768;
  dra::testing::ForEachPixelLoops([&](dra::PixelInstructions) {
    for (const auto& [from, to] : std::vector<std::pair<int, int>>{
             {0, 0}, {0, 15}, {0, 16}, {1, 31}, {17, 50}, {-5, 40}, {29990, 32767}, {-32768, 32767}, {100, 99}}) {
      SCOPED_TRACE(::testing::Message() << "levels " << from << ".." << to);
      int64_t e = 0, n = 0;
      for (int z = from; z <= to; ++z) {
        e += int64_t(z) * c[z];
        n += c[z];
      }
      const LevelSums s = SumLevels(c, from, to);
      EXPECT_EQ(s.energy, e);
      EXPECT_EQ(s.count, n);
    }
  });
}

// The knife edges along tilted lines, walked step by step as the method describes it: every
// aperture row moves one column right per step, every column one row down.
struct Tilted {
  double a = 0, b = 0;
};

Tilted LiteralTiltedKnifeEdge(const TestFrame& f, const RunList& runs, double rotation, double apertureTotal,
                              double multiplier) {
  const double lo = apertureTotal * 10 * 0.01 * std::ldexp(1.0, f.F);
  const double hi = apertureTotal * 90 * 0.01 * std::ldexp(1.0, f.F);
  double g = -rotation;
  while (g < 0) g += 360;
  while (g >= 90) g -= 90;
  double k = std::tan(g * compute_test::kPi / 180);
  const bool steep = k > 1;
  if (steep) k = 1 / k;
  auto round = [](double v) { return static_cast<int>(std::trunc(v + 0.5)); };
  const int W = f.W, H = f.H, steps = 2 * W;
  std::vector<int> runOf(H, -1);
  for (size_t i = 0; i < runs.size(); ++i) runOf[runs[i].row] = static_cast<int>(i);
  auto inside = [&](int x, int y) {
    if (y < runs.front().row || y > runs.back().row || runOf[y] < 0) return false;
    const Run& r = runs[runOf[y]];
    return x >= r.first && x <= r.last;
  };
  auto walk = [&](auto stepSum, double& first, double& second) {
    double sum = 0, before = 0, s = 0;
    int i = 0;
    while (i < steps && sum < lo) {
      before = sum;
      s = stepSum(i);
      sum += s;
      ++i;
    }
    first = s != 0 ? (i - 1) + (lo - before) / s : i - 1;
    while (i < steps && sum < hi) {
      before = sum;
      s = stepSum(i);
      sum += s;
      ++i;
    }
    second = s != 0 ? (i - 1) + (hi - before) / s : first;
  };
  double left, right, top, bottom;
  walk(
      [&](int i) {
        double s = 0;
        for (const Run& r : runs) {
          const int x = (steep ? -round((H - 1 - r.row) * k) : -round(r.row * k)) + i;
          if (inside(x, r.row)) s += f.at(x, r.row);
        }
        return s;
      },
      left, right);
  walk(
      [&](int i) {
        double s = 0;
        for (int x = 0; x < W; ++x) {
          const int y = (steep ? -round(x * k) : -round((W - 1 - x) * k)) + i;
          if (y >= 0 && y < H && inside(x, y)) s += f.at(x, y);
        }
        return s;
      },
      top, bottom);
  const double n = std::sqrt(k * k + 1);
  return {(right - left) * multiplier / n, (bottom - top) * multiplier / n};
}

TEST(ComputeReference, TiltedKnifeEdgeMatchesTheStepWalk) {
  DRA_ONE_THREAD_TEST();  // the computations on the test's thread, no workers
  std::mt19937 rng(99);
  std::uniform_real_distribution<double> U(0, 1);
  for (int trial = 0; trial < 16; ++trial) {
    const int W = 40 + int(rng() % 40), H = 36 + int(rng() % 40);
    const TestFrame f = compute_test::Gaussian(W, H, W * (0.4 + 0.2 * U(rng)), H * (0.4 + 0.2 * U(rng)),
                                               4 + 6 * U(rng), 3 + 4 * U(rng), U(rng) * 180 - 90, 3000, 3, 12);
    DRAApertureStruct ap{};
    if (trial % 2) {
      ap.DrawShape = 3;
      ap.CenterXLoc = W / 2.0;
      ap.CenterYLoc = H / 2.0;
      ap.Major = W * 0.8;
      ap.Minor = H * 0.7;
      ap.Rotation = 20;
    }
    Pipeline p;
    p.Run(f, Comp(1, true), ap);
    const Tilted t = LiteralTiltedKnifeEdge(f, p.work.runs, +(p.r.Ellip.Rotation), +(p.r.Quant.ApertureTotal), 1.561);
    EXPECT_NEAR(+(p.r.Quant.BeamWidth.x), std::max(t.a, t.b), 1e-9) << trial;
    EXPECT_NEAR(+(p.r.Quant.BeamWidth.y), std::min(t.a, t.b), 1e-9) << trial;
  }
}

}  // namespace
