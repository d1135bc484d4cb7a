// Frame files of every version for the tests, written field by field at the offsets the file
// formats document (independently of the readers under test).
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace complib::capture::testing {

// Puts a little-endian value at `offset`, growing the buffer as needed.
template <class T>
void Put(std::string& b, std::size_t offset, T v) {
  if (b.size() < offset + sizeof v) b.resize(offset + sizeof v, '\0');
  std::memcpy(b.data() + offset, &v, sizeof v);
}
void PutText(std::string& b, std::size_t offset, std::string_view text);

// `content` followed by zero bytes up to `size`.
std::string Slot(std::string_view content, std::size_t size);
// `count` 16-bit samples of one value.
std::string Samples16(std::size_t count, int16_t value);
std::string Samples32(std::size_t count, int32_t value);

struct Geometry {
  int32_t height = 2;
  int32_t width = 3;
  int32_t pixelBits = 10;
  int32_t flags = 0x01;
  int32_t ac = 7;
};

// 2048-byte "m" header of type 1, 2 or 3 (tag "m2.90", "m3.00", "m3.01").
std::string MHeader(int type, const Geometry& g);
// 2048-byte "v" header of type 5 to 8 (tag "v0.80", "v1.00", "v2.00", "v2.50").
std::string VHeader(int type, const Geometry& g);
// 2096-byte header image with the tag at 0 and at 2084 ("y2.90" or "h2.90").
std::string ImageHeader(std::string_view tag, const Geometry& g, std::string_view endTag = {});
// INI header text: section Header with Version, Height, Width, PixelBits, Flags, AC.
std::string IniHeader(std::string_view version, const Geometry& g);

// A whole file of `type` (1..14) with `frames` frames of constant samples (types 4 and 9 are
// recognised from 131,072 bytes on: give them 8 frames or more). Type 0 is a short text file.
std::string FileOfType(int type, int frames = 1, const Geometry& g = {}, int16_t sample = 5);

std::string WriteTemp(const std::string& name, const std::string& bytes);

}  // namespace complib::capture::testing
