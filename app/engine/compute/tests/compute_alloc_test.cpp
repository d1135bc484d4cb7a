// Steady-state heap use of the computations: once the first frames have sized the tables, a
// frame of the same size computes without a single heap allocation. A test program of its own,
// because it counts every allocation of the process.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "app/engine/compute/compute.h"
#include "app/engine/compute/tests/compute_beams.h"
#include "platform/base/workers.h"
#include "platform/testing/alloc_count.h"

namespace {

class Host : public TComputationsHost {
 public:
  explicit Host(const compute_test::TestFrame& f) : frame(f) {}
  const compute_test::TestFrame& frame;
  DRAComputationsStruct comp{};
  DRAApertureStruct aperture{};
  long posts = 0;
  DRAComputationsStruct GetComputations() override { return comp; }
  DRAApertureStruct GetAperture() override { return aperture; }
  DRACameraStruct GetCamera() override { return {}; }
  bool GetRunning() override { return true; }
  bool GetAutoCal() override { return false; }
  bool IsClosing() override { return false; }
  bool GetComputeFrame(int, dra::compute::FrameView& view, DRAHeader& header) override {
    view = frame.View();
    header = {};
    header.PixelBitsFraction = frame.F;
    return true;
  }
  void PassFailProc(long) override {}
  void PostToClient(unsigned, long) override { ++posts; }
  int HalvickMessageBox(const std::string&, const std::string&, unsigned) override { return 1; }
  int OwnerlessMessageBox(const std::string&, const std::string&, unsigned) override { return 1; }
  void PumpWaitingMessages() override {}
};

// Computes a few frames to size the tables, then counts the allocations of ten more.
long SteadyAllocations(Host& host, dra::WorkerPool* workers) {
  TComputations compute(&host);
  compute.SetWorkers(workers);
  for (int i = 0; i < 3; ++i) compute.Compute(1, true);  // sizes the tables
  const long before = dra::testing::AllocationCount();
  for (int i = 0; i < 10; ++i) compute.Compute(1, true);
  const long allocations = dra::testing::AllocationCount() - before;
  // The frames were computed: results and notices came out.
  EXPECT_GT(+compute.GetResults(true).Quant.ApertureTotal, 0.0);
  EXPECT_GT(+compute.GetResults(true).Quant.BeamWidth.x, 0.0);
  EXPECT_GT(host.posts, 0);
  return allocations;
}

TEST(ComputeAllocations, NonePerFrameInSteadyState) {
  // A 12-bit beam with 3 fraction bits on an uneven background, wider than one 64-column block.
  compute_test::TestFrame f = compute_test::Gaussian(300, 220, 141.5, 97.25, 80, 50, 25, 3500, 3, 12);
  for (int y = 0; y < f.H; ++y)
    for (int x = 0; x < f.W; ++x) f.at(x, y) = static_cast<int16_t>(f.at(x, y) + 8 * ((x * 7 + y * 13) % 11));

  DRAApertureStruct drawn{};
  drawn.DrawShape = 3;
  drawn.CenterXLoc = 150;
  drawn.CenterYLoc = 100;
  drawn.Major = 180;
  drawn.Minor = 120;
  drawn.Rotation = 30;
  struct Case {
    const char* name;
    int method;
    bool ellip;
    int tophat;  // top-hat method, -1 off
    bool drawnAperture;
  };
  for (const Case& c : {Case{"second moments, ellipse", 0, true, -1, false}, Case{"knife edge", 1, false, -1, false},
                        Case{"tilted knife edge", 1, true, -1, false}, Case{"percent of energy", 3, false, -1, false},
                        Case{"percent of peak, ellipse", 4, true, -1, false},
                        Case{"top-hat lines", 0, true, 2, false}, Case{"drawn aperture", 0, true, 0, true}}) {
    SCOPED_TRACE(c.name);
    Host host(f);
    host.comp = compute_test::Comp(c.method, c.ellip);
    host.comp.Histogram = true;
    host.comp.BucketSize = 16;
    host.comp.Statistics = true;
    host.comp.Tophat = c.tophat >= 0;
    host.comp.TophatMethod = std::max(c.tophat, 0);
    if (c.drawnAperture) host.aperture = drawn;
    EXPECT_EQ(SteadyAllocations(host, nullptr), 0);
  }
}

TEST(ComputeAllocations, NonePerFrameWithWorkers) {
  // A megapixel frame: the passes run in bands over three threads.
  compute_test::TestFrame f = compute_test::Gaussian(1024, 1024, 500.5, 530.25, 200, 150, 25, 3500, 3, 12);
  dra::WorkerPool pool(3);
  Host host(f);
  host.comp = compute_test::Comp(0, true);
  host.comp.Histogram = true;
  host.comp.BucketSize = 16;
  host.comp.Statistics = true;
  EXPECT_EQ(SteadyAllocations(host, &pool), 0);
}

}  // namespace
