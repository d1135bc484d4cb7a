// Steady-state heap use of the frames given to the beam view with the user palette shown: the
// look at the palette's file (once a second of the program's clock) allocates nothing while the
// file stays as it was. A program of its own, because it counts every allocation of the process.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "app/views/tests/view_fixture.h"
#include "platform/base/clock.h"
#include "platform/testing/alloc_count.h"

namespace {

using namespace viewtest;

using ViewAllocations = ViewFixture;

TEST_F(ViewAllocations, TheLookAtAnUnchangedPaletteFileAllocatesNothing) {
  dra::FakeClock clock(5000);
  dra::SetClock(&clock);
  struct ClockBack {
    ~ClockBack() { dra::SetClock(nullptr); }
  } clockBack;
  const std::string path = exe + "Palette/alloc.pal";
  std::ofstream(path, std::ios::binary) << std::string(1032, '\x30');
  // Written an hour ago: settled, not read again.
  std::filesystem::last_write_time(path, std::filesystem::file_time_type::clock::now() - std::chrono::hours(1));
  WriteFrame(1, 8, [](int x, int y) { return Gaussian(x, y, 255); });
  dra::views::TBeam2D& v = MakeView([](DRADisplayStruct& d) {
    d.BeamColors = 3;
    std::snprintf(d.PaletteFileName, sizeof d.PaletteFileName, "alloc.pal");
  });
  auto frame = [&] {
    clock.Advance(1000);  // each frame a second after the last: each one looks
    const long before = dra::testing::AllocationCount();
    v.UpdateConfig(1, true);
    return dra::testing::AllocationCount() - before;
  };
  for (int i = 0; i < 3; ++i) frame();  // warm
  const long reads = tables.userFileReads, looks = tables.userFileLooks;
  long allocations = 0;
  for (int i = 0; i < 20; ++i) allocations += frame();
  EXPECT_EQ(tables.userFileLooks - looks, 20);
  EXPECT_EQ(tables.userFileReads, reads);
  EXPECT_EQ(allocations, 0) << "in 20 frames, each looking at the file";
}

}  // namespace
