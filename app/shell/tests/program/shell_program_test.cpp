// DRA-USB as a program: instances side by side take different simulated cameras, and the
// live picture shows the simulated beam where the camera puts it.
#include <gtest/gtest.h>

#include <QColor>
#include <QImage>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "app/shell/tests/program/program_env.h"
#include "platform/base/handler.h"
#include "platform/base/queue.h"
#include "platform/ipc/base_link.h"
#include "platform/ipc/directory.h"
#include "platform/registry/registry.h"
#include "platform/testing/testenv.h"

namespace {

using namespace std::chrono_literals;
using namespace shelltest;

TEST(ShellProgram, InstancesSideBySideTakeDifferentCameras) {
  const std::string dir = dra::testing::MakeTempDir("two");
  const std::string simcam = dra::testing::WriteFile(dir + "/sim.txt",
                                                     "[camera]\nserial = 301\nmodel = 384\nsensor = 320 x 240\n"
                                                     "[camera]\nserial = 302\nmodel = 384\nsensor = 320 x 240\n");
  dra::Registry& r = dra::UserRegistry();
  r.SetString(kProductKey, "Config", WriteConfig(dir, 320, 240, 12));
  auto inUse = [&](int serial) {
    return r.GetDword(std::string(kProductKey) + "\\" + std::to_string(serial), "InUse").value_or(0) == 1;
  };
  Program first({}, ProgramEnv(simcam));
  ASSERT_TRUE(WaitFor([&] { return inUse(301); })) << "the first instance takes the first camera";
  Program second({}, ProgramEnv(simcam));
  ASSERT_TRUE(WaitFor([&] { return inUse(302); })) << "the second instance takes the other one";
  EXPECT_TRUE(inUse(301));

  // Both are alive and listed as instances.
  auto link = dra::ipc::Attach();
  ASSERT_NE(link, nullptr);
  const std::vector<dra::Handle> frames = FrameWindows(2);
  EXPECT_EQ(frames.size(), 2u);
  EXPECT_EQ(first.Wait(0ms), -1000);
  EXPECT_EQ(second.Wait(0ms), -1000);

  // Another program closes them as a user would: WM_CLOSE to each main window.
  for (dra::Handle h : frames) EXPECT_TRUE(dra::PostMessage(h, dra::WM_CLOSE, 0, 0));
  EXPECT_EQ(first.Wait(30s), 0);
  EXPECT_EQ(second.Wait(30s), 0);
  EXPECT_FALSE(inUse(301)) << "a closed instance gives its camera back";
  EXPECT_FALSE(inUse(302));
}

// The beam view's 128 colour levels (independent of the program: blue, cyan, green, yellow,
// red), and the level of a shown colour.
int LevelOf(QRgb c) {
  int best = -1;
  double bestDistance = 1e9;
  for (int i = 0; i < 128; ++i) {
    const double t = i / 127.0;
    auto tri = [&](double centre) { return std::clamp(1.5 - std::abs(4 * t - centre), 0.0, 1.0) * 255; };
    const double d = std::pow(qRed(c) - tri(3), 2) + std::pow(qGreen(c) - tri(2), 2) + std::pow(qBlue(c) - tri(1), 2);
    if (d < bestDistance) {
      bestDistance = d;
      best = i;
    }
  }
  return bestDistance < 3 * 12 * 12 ? best : -1;
}

struct BeamCase {
  int bits;
  double rate;  // counts per ms: peak = rate x 10 ms exposure x gain 1.4 (the camera's least)
};

class ShellProgramBeam : public ::testing::TestWithParam<BeamCase> {};

TEST_P(ShellProgramBeam, ThirtyFramesShowTheBeamOnceWhereTheCameraPutsIt) {
  const BeamCase c = GetParam();
  const int w = 640, h = 480;
  const double cx = 400, cy = 200, wx = 60, wy = 40;  // centre and 1/e^2 radii, sensor pixels
  const std::string dir = dra::testing::MakeTempDir("beam");
  const std::string simcam = dra::testing::WriteFile(
      dir + "/sim.txt", "[camera]\nserial = 401\nmodel = 384\nsensor = 640 x 480\nbits = " + std::to_string(c.bits) +
                            "\nbeam = gauss\ncenter = 400, 200\nradius = 60, 40\nrate = " + std::to_string(c.rate) +
                            "\nread_noise = 0.5\nshot_noise = 0\n");
  dra::UserRegistry().SetString(kProductKey, "Config", WriteConfig(dir, w, h, c.bits));
  const std::string png = dir + "/shot.png";
  Program p({"--start", "--screenshot", png, "--after-frames", "30"}, ProgramEnv(simcam));
  ASSERT_EQ(p.Wait(120s), 0);

  QImage shot(QString::fromStdString(png));
  ASSERT_FALSE(shot.isNull());
  shot = shot.convertToFormat(QImage::Format_RGB32);
  // The picture: what the view's own colour surrounds.
  const QRgb background = qRgb(36, 40, 48);
  int l = shot.width(), t = shot.height(), r = -1, b = -1;
  for (int y = 0; y < shot.height(); ++y)
    for (int x = 0; x < shot.width(); ++x)
      if ((shot.pixel(x, y) & 0xFFFFFF) == (background & 0xFFFFFF)) {
        l = std::min(l, x), t = std::min(t, y), r = std::max(r, x), b = std::max(b, y);
      }
  ASSERT_GT(r, l);
  int pl = r, pt = b, pr = l, pb = t;
  for (int y = t; y <= b; ++y)
    for (int x = l; x <= r; ++x)
      if ((shot.pixel(x, y) & 0xFFFFFF) != (background & 0xFFFFFF))
        pl = std::min(pl, x), pt = std::min(pt, y), pr = std::max(pr, x + 1), pb = std::max(pb, y + 1);
  ASSERT_GT(pr - pl, 100) << "the picture is shown";
  const double scale = static_cast<double>(pr - pl) / w;
  EXPECT_NEAR((pb - pt) / scale, h, 3) << "shape kept";

  // Levels of the picture; the bright area is what lies above half the highest level.
  std::vector<int> level((pr - pl) * (pb - pt));
  int top = 0;
  for (int y = pt; y < pb; ++y)
    for (int x = pl; x < pr; ++x) top = std::max(top, level[(y - pt) * (pr - pl) + (x - pl)] = LevelOf(shot.pixel(x, y)));
  ASSERT_GT(top, 20) << "a beam is shown";
  double n = 0, sx = 0, sy = 0;
  std::vector<int> bright(level.size());
  for (int y = 0; y < pb - pt; ++y)
    for (int x = 0; x < pr - pl; ++x)
      if (level[y * (pr - pl) + x] * 2 >= top) {
        bright[y * (pr - pl) + x] = 1;
        n += 1, sx += x, sy += y;
      }
  // One bright area: every bright pixel is reached from the first through bright neighbours.
  std::vector<std::pair<int, int>> stack;
  int reached = 0;
  for (std::size_t i = 0; i < bright.size() && stack.empty() && reached == 0; ++i)
    if (bright[i]) stack.emplace_back(static_cast<int>(i % (pr - pl)), static_cast<int>(i / (pr - pl)));
  while (!stack.empty()) {
    auto [x, y] = stack.back();
    stack.pop_back();
    if (x < 0 || y < 0 || x >= pr - pl || y >= pb - pt || bright[y * (pr - pl) + x] != 1) continue;
    bright[y * (pr - pl) + x] = 2;
    ++reached;
    for (int dy = -1; dy <= 1; ++dy)
      for (int dx = -1; dx <= 1; ++dx) stack.emplace_back(x + dx, y + dy);
  }
  EXPECT_EQ(reached, static_cast<int>(n)) << "the beam appears once";
  // Centre and size against the simulated beam: a Gaussian is above half its peak inside the
  // ellipse of half axes w * sqrt(ln 2 / 2).
  const double centreX = (sx / n + 0.5) / scale - 0.5, centreY = (sy / n + 0.5) / scale - 0.5;
  EXPECT_NEAR(centreX, cx, 6);
  // Without a lens in the camera record the frame's rows run opposite to the sensor's.
  EXPECT_NEAR(centreY, h - 1 - cy, 6);
  const double k = std::sqrt(std::log(2.0) / 2);
  const double expectedArea = M_PI * wx * k * wy * k;
  EXPECT_NEAR(n / (scale * scale), expectedArea, expectedArea * 0.25);
}

INSTANTIATE_TEST_SUITE_P(Bits, ShellProgramBeam, ::testing::Values(BeamCase{8, 12}, BeamCase{12, 200}),
                         [](const auto& info) { return std::to_string(info.param.bits) + "bit"; });

}  // namespace
