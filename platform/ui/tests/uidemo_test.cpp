// The example program writes a screenshot of its main window on request; the picture
// shows the beam in the MDI child, centred in the view.
#include <gtest/gtest.h>

#include <QImage>
#include <string>

#include "platform/base/services.h"
#include "platform/testing/testenv.h"

namespace {

TEST(UiDemo, ScreenshotShowsTheBeamInTheView) {
  const std::string png = dra::testing::MakeTempDir("shot") + "/uidemo.png";
  ASSERT_EQ(dra::RunAndWait(UIDEMO, {"--screenshot", png, "--after-frames", "3"}), 0);
  QImage img;
  ASSERT_TRUE(img.load(QString::fromStdString(png)));
  EXPECT_EQ(img.width(), 640);
  EXPECT_EQ(img.height(), 480);

  // The view's client: the pixels of colour index 0 (pure blue) around the beam.
  int left = img.width(), right = -1, top = img.height(), bottom = -1;
  double sx = 0, sy = 0, n = 0;
  for (int y = 0; y < img.height(); ++y) {
    for (int x = 0; x < img.width(); ++x) {
      const QRgb c = img.pixel(x, y);
      if (c == qRgb(0, 0, 255)) {
        left = std::min(left, x);
        right = std::max(right, x);
        top = std::min(top, y);
        bottom = std::max(bottom, y);
      }
      if (qRed(c) >= 250 && qGreen(c) <= 10 && qBlue(c) <= 5) {  // the peak's colours
        sx += x;
        sy += y;
        ++n;
      }
    }
  }
  ASSERT_GT(right, left);
  ASSERT_GT(n, 0);
  EXPECT_NEAR(right - left + 1, 420, 40) << "the view's client fills most of its window";
  EXPECT_NEAR(sx / n, (left + right) / 2.0, 3.0);
  EXPECT_NEAR(sy / n, (top + bottom) / 2.0, 3.0);
}

TEST(UiDemo, BadScreenshotArgumentsAreRefused) {
  EXPECT_EQ(dra::RunAndWait(UIDEMO, {"--screenshot", "x.png", "--after-frames", "many"}), 2);
}

// --help ends at once and well (without it the demo would run until closed).
TEST(UiDemo, HelpPrintsTheUsageAndEnds) {
  for (const char* help : {"--help", "-h"}) EXPECT_EQ(dra::RunAndWait(UIDEMO, {help}), 0) << help;
}

}  // namespace
