// PGM images as frames, including malformed files.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "app/engine/compute/compute_pgm.h"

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

// Seeded damage to valid 8- and 16-bit images: a parsed image is whole (its pixel count and
// depth agree with its size), a refused one leaves the image as it was.
TEST(ComputePgm, DamagedImagesParseWholeOrNotAtAll) {
  std::string eight = "P5\n# c\n6 4\n200\n", sixteen = "P5 5 3 4095\n";
  for (int i = 0; i < 24; ++i) eight.push_back(static_cast<char>(i * 9));
  for (int i = 0; i < 30; ++i) sixteen.push_back(static_cast<char>(i * 37));
  static const char structural[] = {'P', '5', '#', '\n', ' ', '0', '9', '\0'};
  std::mt19937 rng(0x9E3u);
  for (int round = 0; round < 4000; ++round) {
    std::string bytes = round % 2 ? eight : sixteen;
    const int n = 1 + static_cast<int>(rng() % 3);
    for (int k = 0; k < n && !bytes.empty(); ++k) {
      const std::size_t at = rng() % (bytes.size() < 24 ? bytes.size() : 24);  // mostly the header
      switch (rng() % 4) {
        case 0: bytes[at] = static_cast<char>(rng()); break;
        case 1: bytes[at] = structural[rng() % sizeof structural]; break;
        case 2: bytes.resize(rng() % bytes.size()); break;
        default: bytes.insert(at, std::to_string(rng() % 100000000u)); break;
      }
    }
    PgmImage img;
    img.width = -1;
    std::string error;
    if (ParsePgm(bytes, img, error)) {
      ASSERT_TRUE(img.width >= 1 && img.width <= 4096 && img.height >= 1 && img.height <= 4096);
      ASSERT_EQ(img.pixels.size(), static_cast<std::size_t>(img.width) * static_cast<std::size_t>(img.height));
      ASSERT_TRUE(img.bits >= 1 && img.bits <= 15);
      for (int16_t v : img.pixels) ASSERT_GE(v, 0);
    } else {
      ASSERT_FALSE(error.empty());
      ASSERT_EQ(img.width, -1);
      ASSERT_TRUE(img.pixels.empty());
    }
  }
}

}  // namespace
