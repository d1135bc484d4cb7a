// The record that the known frame (client_fakes.h) must give, byte for byte.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace clienttest {

inline std::vector<std::uint8_t> FromHex(const std::string& hex) {
  std::vector<std::uint8_t> out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<std::uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
  return out;
}

template <typename T>
T At(const std::vector<std::uint8_t>& rec, std::size_t offset) {
  T v{};
  if (offset + sizeof v <= rec.size()) std::memcpy(&v, rec.data() + offset, sizeof v);
  return v;
}

// `energy`: a beam energy was set (EnergyConv 3, DensityConv 7).
inline void CheckKnownRecord(const std::vector<std::uint8_t>& rec, bool energy) {
  ASSERT_EQ(rec.size(), 4368u);  // 100 + 48 + 40 + 1024 + 16 + 420 + 2508 + 212
  // Width 6, height 4, 48 pixel bytes, 12 bits, 3 fraction bits, scales 2.5 x 2 and 5 x 2,
  // FILETIME of 2024-02-29 13:45:07.890 at byte 36.
  const std::vector<std::uint8_t> head = FromHex(
      "0600000004000000300000000c00000003000000"
      "0000000000001440"
      "0000000000002440"
      "2081e981156bda01");
  EXPECT_EQ(std::vector<std::uint8_t>(rec.begin(), rec.begin() + 44), head);
  EXPECT_EQ(At<double>(rec, 44), 1.5);
  EXPECT_EQ(At<double>(rec, 52), 2.5);
  EXPECT_EQ(At<double>(rec, 60), 3.5);
  EXPECT_EQ(At<double>(rec, 68), (2 + 10) * 2.5);  // crosshair (2, 1) in origin units x frame scale
  EXPECT_EQ(At<double>(rec, 76), (20 - 1) * 5.0);
  EXPECT_EQ(At<double>(rec, 84), 14 / 8.0 * (energy ? 7 : 1));
  EXPECT_EQ(At<double>(rec, 92), 4.5);
  for (int i = 0; i < 24; ++i) EXPECT_EQ(At<std::int16_t>(rec, 100 + 2 * i), i * 8 - 50) << i;

  const std::size_t p = 148;
  EXPECT_EQ(std::vector<std::uint8_t>(rec.begin() + p, rec.begin() + p + 40),
            FromHex("2800000008000000feffffff01000800000000001000000000000000000000000000000000000000"));
  for (int i = 0; i < 256; ++i) {
    EXPECT_EQ(rec[p + 40 + 4 * i], i);
    EXPECT_EQ(rec[p + 41 + 4 * i], 255 - i);
    EXPECT_EQ(rec[p + 42 + 4 * i], i / 2);
    EXPECT_EQ(rec[p + 43 + 4 * i], 0);
  }
  for (int i = 0; i < 16; ++i) EXPECT_EQ(rec[p + 1064 + i], i * 3);

  // Results at Q: res 2, settings' scales H 2 and V 4, origin (x + 10, 20 - y).
  const std::size_t q = p + 1064 + 16;
  const double e = energy ? 3 : 1, d = energy ? 7 : 1;
  EXPECT_EQ(At<std::int32_t>(rec, q), 3);
  EXPECT_EQ(At<double>(rec, q + 4), 1000 * 4 * e);     // FrameTotal
  EXPECT_EQ(At<double>(rec, q + 12), 500 * 4 * e);     // ApertureTotal
  EXPECT_EQ(At<double>(rec, q + 28), 40 * d);          // Peak
  EXPECT_EQ(At<double>(rec, q + 60), (3 + 10) * 2.0);  // Centroid
  EXPECT_EQ(At<double>(rec, q + 68), (20 - 2) * 4.0);
  EXPECT_EQ(At<double>(rec, q + 76), 1.25);            // Radius unchanged
  EXPECT_EQ(At<double>(rec, q + 84), 10 * 2 * 2.0);    // BeamWidth x: w res H
  EXPECT_EQ(At<double>(rec, q + 92), 6 * 2 * 4.0);     // BeamWidth y: w res V
  EXPECT_EQ(At<double>(rec, q + 100), 10 * 2 * 3.0);   // Diameter: res (H + V) / 2

  // Statistics at Q + 420: NumberFrames, then Peak (after two 52-byte and one 48-byte accumulator).
  const std::size_t s = q + 420;
  EXPECT_EQ(At<std::int32_t>(rec, s), 7);
  const std::size_t peak = s + 4 + 52 + 52 + 48;
  EXPECT_EQ(At<double>(rec, peak), 280);      // Sum
  EXPECT_EQ(At<double>(rec, peak + 8), 11200);  // SumSqr
  EXPECT_EQ(At<double>(rec, peak + 16), 40 * d);
  EXPECT_EQ(At<double>(rec, peak + 24), 2 * d);
  EXPECT_EQ(At<double>(rec, peak + 32), 30 * d);
  EXPECT_EQ(At<double>(rec, peak + 40), 50 * d);
  const std::size_t centroid = peak + 48 + 48 + 96;  // after Valley and PeakLoc
  EXPECT_EQ(At<double>(rec, centroid + 16), (3 + 10) * 2.0);  // x Mean
  EXPECT_EQ(At<double>(rec, centroid + 24), 0.5 * 2);         // x Dev: H only
  EXPECT_EQ(At<double>(rec, centroid + 32), (1 + 10) * 2.0);  // x Min
  EXPECT_EQ(At<double>(rec, centroid + 48 + 16), (20 - 2) * 4.0);
  EXPECT_EQ(At<double>(rec, centroid + 48 + 24), 0.25 * 4);

  const std::size_t f = s + 2508;
  EXPECT_EQ(At<std::int32_t>(rec, f), 1);
  EXPECT_EQ(At<std::int32_t>(rec, f + 4), -1);
  EXPECT_EQ(At<std::int32_t>(rec, f + 8), 1);
  EXPECT_EQ(At<std::int32_t>(rec, f + 208), 0);
}

}  // namespace clienttest
