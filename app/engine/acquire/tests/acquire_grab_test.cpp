// Grabbing frames from a camera into a data file.
#include <sys/stat.h>

#include "app/engine/acquire/acqgrab.h"
#include "app/engine/frames/framebuf.h"
#include "app/engine/acquire/tests/acquire_fixture.h"
#include "platform/testing/testenv.h"

namespace acquire_test {
namespace {

// Two frames are grabbed from one simulated 640 x 480 camera; the same file is then loaded back
// and checked pixel by pixel.
TEST_F(AcquireFixture, GrabWritesProcessedFramesToADataFile) {
  sim::CameraConfig c = sim::DefaultCamera(396, 77);  // 640 x 480, 12 bits
  c.max_fps = 200;
  Attach({c});
  const std::string path = dra::testing::MakeTempDir() + "/grab.usb-data";
  std::string error;
  // The fixture's fake clock is passed in, as Make does for the camera object.
  ASSERT_EQ(GrabFrames(2, path, &error, &stopClock), 0) << error;
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  // Each frame takes 16384 bytes plus 2 bytes per pixel: 16384 + 614400 = 630784, so two frames
  // make 1261568 bytes.
  EXPECT_EQ(st.st_size, 2 * (16384 + 640 * 480 * 2));
  EXPECT_EQ(FileHeaderVersion(path.c_str()), v400);

  // A frame store set up for one 12-bit 640 x 480 frame, so Load reads the file with that
  // geometry.
  TFrameHostBase store;
  store.camera.PixelBits = 12;
  store.camera.NumberFrames = 1;
  store.cameraSpecial.HorizontalSize = 640;
  store.cameraSpecial.VerticalSize = 480;
  TFrame<short> frame(480, 640, &store);
  ASSERT_EQ(frame.Load(path.c_str(), 2), kLoadOk);
  EXPECT_EQ(Copy(frame.header->Capture.CaptureSize.x), 640);
  EXPECT_EQ(Copy(frame.header->PixelBitsFraction), 3);
  // 12-bit values left-aligned in 16 bits, halved: every pixel is a multiple of 8.
  int lit = 0;
  // Samples every seventh row and column: 69 rows by 92 columns, 6348 pixels.
  for (int y = 0; y < 480; y += 7)
    for (int x = 0; x < 640; x += 7) {
      EXPECT_EQ(frame.p[y][x] % 8, 0);
      lit += frame.p[y][x] > 0 ? 1 : 0;
    }
  // At least one nonzero sample shows the file holds image data, not only zeros.
  EXPECT_GT(lit, 0);

  // With no cameras configured, the grab must fail and report why.
  Attach({});
  EXPECT_NE(GrabFrames(1, path, &error, &stopClock), 0);
  EXPECT_EQ(error, "no camera attached");
}

}  // namespace
}  // namespace acquire_test
