#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "app/engine/compute/results.h"

namespace {

struct ExtCase {
  long double value;
  uint64_t significand;  // bytes 0-7, little-endian
  uint16_t signExponent;  // bytes 8-9
};

// Byte images of the 80-bit extended format worked out by hand from its definition.
TEST(ComputeResults, Extended80CodecKnownValues) {
  const ExtCase cases[] = {
      {1.0L, 0x8000000000000000ull, 0x3FFF},
      {-2.0L, 0x8000000000000000ull, 0xC000},
      {0.0L, 0, 0},
      {3.0L, 0xC000000000000000ull, 0x4000},
      {0.5L, 0x8000000000000000ull, 0x3FFE},
      // 1e12 = 0xE8D4A51000 = 1.1101... * 2^39
      {1e12L, 0xE8D4A51000000000ull, 0x4026},
  };
  for (const auto& c : cases) {
    const Extended80 e = EncodeExtended80(c.value);
    uint8_t want[10];
    for (int i = 0; i < 8; ++i) want[i] = static_cast<uint8_t>(c.significand >> (8 * i));
    want[8] = static_cast<uint8_t>(c.signExponent & 0xFF);
    want[9] = static_cast<uint8_t>(c.signExponent >> 8);
    EXPECT_EQ(0, std::memcmp(e.bytes, want, 10)) << static_cast<double>(c.value);
    EXPECT_EQ(DecodeExtended80(e), c.value);
  }
}

TEST(ComputeResults, Extended80RoundTripKeepsAllSixtyFourBits) {
  // A value that needs more than a double's 53 bits: 2^62 + 1.
  long double v = std::ldexp(1.0L, 62) + 1.0L;
  EXPECT_EQ(DecodeExtended80(EncodeExtended80(v)), v);
  long double w = -v * 1e-300L;
  EXPECT_EQ(DecodeExtended80(EncodeExtended80(w)), w);
  EXPECT_TRUE(std::isinf(DecodeExtended80(EncodeExtended80(HUGE_VALL))));
  EXPECT_TRUE(std::isnan(DecodeExtended80(EncodeExtended80(NAN))));
}

}  // namespace
