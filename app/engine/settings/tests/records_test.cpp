/*
 * Checks that each Default* factory returns its built-in values, field by field for the camera,
 * camera special, capture and a few others, and as whole flag arrays for the two toolbars. A
 * mismatch in an array is reported with its index, so a maintainer can see which flag moved.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "app/engine/settings/records.h"

namespace {

TEST(Records, DefaultsHoldTheBuiltInValues) {
  const DRACameraStruct c = DefaultCamera();
  EXPECT_STREQ(c.CameraName, "Offline");
  EXPECT_STREQ(c.CAMFile, "Offline");
  EXPECT_STREQ(c.CAMPath, "");
  EXPECT_EQ(+c.FrameFormat, -1);
  EXPECT_EQ(+c.Format.width, 640u);
  EXPECT_EQ(+c.Format.height, 480u);
  EXPECT_EQ(+c.Format.subSampleX, 1);
  EXPECT_EQ(+c.Format.binningY, 1);
  EXPECT_DOUBLE_EQ(c.PixelHScale, 7.4);
  EXPECT_EQ(+c.FrameBufferSize, 4800);

  const DRACameraSpecialStruct s = DefaultCameraSpecial();
  const int pll[7] = {769, 3, 6, 0, 1909, 1489, 1024};
  for (int i = 0; i < 7; ++i) EXPECT_EQ(+s.PLL[i], pll[i]) << i;
  EXPECT_EQ(+s.TransferMode, 2);

  const DRACaptureStruct cap = DefaultCapture();
  EXPECT_DOUBLE_EQ(cap.CameraExposure, 33.33);
  EXPECT_EQ(+cap.CaptureSize.x, 640);
  EXPECT_EQ(+cap.CaptureResolution, -1);
  EXPECT_TRUE(cap.PostFile);

  const DRACaptureToolbarStruct ct = DefaultCaptureToolbar();
  const uint16_t want[22] = {0, 1, 1, 0, 0, 0, 1, 0, 1, 1, 0, 1, 0, 1, 0, 0, 0, 0, 0, 0, 1, 0};
  uint16_t got[22];
  // The bytes are copied into a uint16_t array, which assumes the record begins with 22
  // consecutive 16-bit flags in declaration order; the same holds for the 17 flags of the display
  // toolbar below.
  std::memcpy(got, &ct, sizeof got);
  for (int i = 0; i < 22; ++i) EXPECT_EQ(got[i], want[i]) << i;

  const DRADisplayToolbarStruct dt = DefaultDisplayToolbar();
  const uint16_t wantd[17] = {1, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 0, 1, 0, 0};
  uint16_t gotd[17];
  std::memcpy(gotd, &dt, sizeof gotd);
  for (int i = 0; i < 17; ++i) EXPECT_EQ(gotd[i], wantd[i]) << i;

  EXPECT_EQ(+DefaultMisc().FrameGrabberSerialNumber, -1);
  EXPECT_EQ(+DefaultMisc().CameraGain4, 383);
  EXPECT_DOUBLE_EQ(DefaultFROG().CenterWavelength, 413.7);
  EXPECT_DOUBLE_EQ(DefaultComputations().Multiplier, 1.561);
  EXPECT_EQ(+DefaultComputations().EnergyUnits, 6);
  EXPECT_TRUE(DefaultPassFail().Beep);
  EXPECT_EQ(+DefaultLogging().NumberFrames, 300);
}

}  // namespace
