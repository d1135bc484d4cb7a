// Hostile board program files: damaged S-records never write past the buffer and report
// either a whole program or an error with nothing to load.
#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "platform/devices/grabber.h"

namespace dra::devices::fg {
namespace {

// An S1 record at `address` with `n` data bytes, with its count and checksum.
std::string S1(unsigned address, int n, unsigned seed) {
  std::vector<unsigned> bytes = {static_cast<unsigned>(n + 3), (address >> 8) & 0xFF, address & 0xFF};
  for (int i = 0; i < n; ++i) bytes.push_back((seed + 7u * static_cast<unsigned>(i)) & 0xFF);
  unsigned sum = 0;
  for (unsigned b : bytes) sum += b;
  bytes.push_back(~sum & 0xFF);
  std::string line = "S1";
  char hex[3];
  for (unsigned b : bytes) {
    std::snprintf(hex, sizeof hex, "%02X", b);
    line += hex;
  }
  return line + "\r\n";
}

TEST(GrabberHostileTest, DamagedSRecordsStayInTheBuffer) {
  std::string base = "S00600004844521B\r\n";
  for (int r = 0; r < 8; ++r) base += S1(0x100 + 16u * static_cast<unsigned>(r), 16, static_cast<unsigned>(r));
  base += "S9030000FC\r\n";
  std::mt19937 rng(0x5EC00001u);
  static const char structural[] = {'S', '0', '1', '9', 'F', '\n', '\r', ' ', 'g'};
  for (int i = 0; i < 4000; ++i) {
    std::string text = base;
    const int n = 1 + static_cast<int>(rng() % 3);
    for (int k = 0; k < n; ++k) {
      const std::size_t at = rng() % text.size();
      switch (rng() % 4) {
        case 0: text[at] = static_cast<char>(rng()); break;
        case 1: text[at] = structural[rng() % sizeof structural]; break;
        case 2: text.resize(at); break;
        default: text.insert(at, text.substr(rng() % text.size(), 1 + rng() % 40)); break;
      }
      if (text.empty()) text = "S";
    }
    // The buffer holds fewer bytes than the file carries, with a guard after it.
    const std::size_t capacity = 40 + rng() % 120;
    std::vector<uint8_t> buf(capacity + 64, 0xA5);
    const SRecordResult r = ParseSRecords(text, buf.data(), capacity);
    for (std::size_t g = capacity; g < buf.size(); ++g) ASSERT_EQ(buf[g], 0xA5) << "round " << i;
    if (r.ok()) {
      ASSERT_LE(static_cast<std::size_t>(r.bytes), capacity);
      ASSERT_EQ(r.line, 0);
    } else {
      ASSERT_EQ(r.bytes, 0);
      ASSERT_GE(r.line, 1);
    }
  }
}

}  // namespace
}  // namespace dra::devices::fg
