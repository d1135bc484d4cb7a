// PGM images as frames, including malformed files.
#include <gtest/gtest.h>

#include <string>

#include "app/engine/compute_pgm.h"

namespace {

std::string Pgm(const std::string& header, const std::string& samples) { return header + samples; }

TEST(ComputePgm, DepthFromTheMaximumValue) {
  PgmImage img;
  std::string error;
  // 8 bit: 7 fraction bits.
  ASSERT_TRUE(ParsePgm(Pgm("P5\n# comment\n2 1\n255\n", std::string("\x00\xff", 2)), img, error)) << error;
  EXPECT_EQ(img.bits, 8);
  EXPECT_EQ(img.pixels[1], 255 << 7);
  EXPECT_EQ(img.View().fractionBits, 7);
  // 12 bit, big-endian samples.
  ASSERT_TRUE(ParsePgm(Pgm("P5 2 1 4095\n", std::string("\x0f\xff\x01\x02", 4)), img, error)) << error;
  EXPECT_EQ(img.bits, 12);
  EXPECT_EQ(img.pixels[0], 4095 << 3);
  EXPECT_EQ(img.pixels[1], 0x102 << 3);
  // 16 bit: the lowest bit goes.
  ASSERT_TRUE(ParsePgm(Pgm("P5 1 1 65535\n", std::string("\xff\xff", 2)), img, error)) << error;
  EXPECT_EQ(img.bits, 15);
  EXPECT_EQ(img.pixels[0], 32767);
  // Samples above the maximum are limited to it.
  ASSERT_TRUE(ParsePgm(Pgm("P5 1 1 100\n", std::string("\xc8", 1)), img, error)) << error;
  EXPECT_EQ(img.pixels[0], 100 << 8);
}

TEST(ComputePgm, MalformedImagesAreRefused) {
  const std::string cases[] = {
      "",
      "P2 1 1 255\n\x01",                        // text PGM
      "P5 1 1 255",                               // no separator, no samples
      "P5 2 2 255\n\x01\x02\x03",                 // short
      "P5 0 1 255\n",                             // zero width
      "P5 5000 1 255\n",                          // too wide
      "P5 1 1 0\n\x00",                           // zero maximum
      "P5 1 1 70000\n\x00\x00",                   // maximum above 16 bit
      "P5 99999999999 1 255\n",                   // absurd number
      "P5 1 -1 255\n",                            // sign
      "P5 2 1 300\n\x00\x01\x00",                 // 16-bit samples cut short
  };
  for (const std::string& c : cases) {
    PgmImage img;
    img.width = 77;
    std::string error;
    EXPECT_FALSE(ParsePgm(c, img, error)) << c;
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(img.width, 77);  // untouched
  }
}

}  // namespace
