/*
 * Converts between long double and the ten-byte extended layout. Encoding splits the value into a
 * biased 15-bit exponent with sign bit and a 64-bit significand with explicit integer bit, stored
 * little-endian. Decoding reassembles both and scales with ldexp.
 */
#include "app/engine/compute/results.h"

#include <cmath>
#include <cstring>

Extended80 EncodeExtended80(long double v) {
  Extended80 e{};
  uint64_t significand = 0;
  uint16_t exponent = 0;
  const bool negative = std::signbit(v);
  if (std::isnan(v)) {
    exponent = 0x7FFF;
    significand = 0xC000000000000000ull;
  } else if (std::isinf(v)) {
    exponent = 0x7FFF;
    significand = 0x8000000000000000ull;
  } else if (v != 0) {
    int exp2 = 0;
    long double m = std::frexp(std::fabs(v), &exp2);  // m in [0.5, 1), |v| = m * 2^exp2
    // For example, v = 1 gives m = 0.5 and exp2 = 1, so biased = 16383; ldexp(0.5, 64) = 2^63 sets
    // only the integer bit.
    int biased = exp2 - 1 + 16383;                    // |v| = (2m) * 2^(exp2 - 1)
    // Exponents beyond the format saturate to infinity rather than wrap.
    if (biased >= 0x7FFF) {
      exponent = 0x7FFF;
      significand = 0x8000000000000000ull;
    } else {
      int shift = 64;
      if (biased <= 0) {  // subnormal: exponent field 0 means 2^-16382 with no integer bit
        // Each step below exponent 1 drops one more significand bit.
        shift = 64 + biased - 1;
        biased = 0;
      }
      long double scaled = shift > 0 ? std::ldexp(m, shift) : 0.0L;
      significand = static_cast<uint64_t>(scaled);
      exponent = static_cast<uint16_t>(biased);
    }
  }
  if (negative) exponent |= 0x8000;
  for (int i = 0; i < 8; ++i) e.bytes[i] = static_cast<uint8_t>(significand >> (8 * i));
  e.bytes[8] = static_cast<uint8_t>(exponent & 0xFF);
  e.bytes[9] = static_cast<uint8_t>(exponent >> 8);
  return e;
}

long double DecodeExtended80(const Extended80& e) {
  uint64_t significand = 0;
  for (int i = 0; i < 8; ++i) significand |= static_cast<uint64_t>(e.bytes[i]) << (8 * i);
  const uint16_t se = static_cast<uint16_t>(e.bytes[8] | (e.bytes[9] << 8));
  const bool negative = (se & 0x8000) != 0;
  const int exponent = se & 0x7FFF;
  long double v;
  if (exponent == 0x7FFF) {
    // Shifting out the integer bit leaves zero only for infinity, whatever that bit holds.
    v = (significand << 1) == 0 ? HUGE_VALL : NAN;
  } else if (exponent == 0) {
    v = std::ldexp(static_cast<long double>(significand), -16382 - 63);
  } else {
    v = std::ldexp(static_cast<long double>(significand), exponent - 16383 - 63);
  }
  return negative ? -v : v;
}
