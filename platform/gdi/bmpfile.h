// 8-bit BMP files: the one reader and the one writer of the project.
//
// Written form (little-endian), the 1078-byte header of 8-bit files:
//   0  "BM"                          14  header size 40
//   2  file size 1078 + S x H        18  width W
//   6  two reserved words, 0         22  height H, positive: rows stored bottom-up
//  10  offset of the pixels 1078     26  planes 1, 28 bits per pixel 8, 30 compression 0
//                                    34  image size S x H, 38..53 resolutions and colour counts 0
//  54  256 colours (blue, green, red, 0)
//  1078 H rows of S bytes, the bottom row of the bitmap first
// where S = the width rounded up to a multiple of 4 (padding bytes 0). For a width that is a
// multiple of 4 (every view bitmap), S = W and the sizes are W x H + 1078.
//
// The reader treats a file as hostile: it checks every size and offset against the bytes it
// has before it touches them, takes only uncompressed 8-bit files (top-down or bottom-up,
// with 0..256 colours, the info header 40 bytes or longer), and refuses anything else with a
// message; a refused read leaves the target bitmap as it was.
#pragma once

#include <string>
#include <string_view>

#include "platform/base/files.h"
#include "platform/gdi/bitmap8.h"

namespace dra::gdi {

inline constexpr int kBmpHeaderSize = 1078;

// The whole file for `bitmap` (an empty bitmap gives an empty string). With a factor c above 1
// the picture is enlarged c times each way, every pixel repeated c times across and every
// row c times (the wallpaper); the file is then (W c) x (H c).
std::string EncodeBmp(const Bitmap8& bitmap, int factor = 1);

// Writes the file through the shared replacer (the old file stays until the new one is
// complete; a link is followed). A FIFO or device at the name is written into, or refused
// (EINVAL) with Special::kRefuse, as a program with a window wants: it may not wait for a
// reader. Returns 0 or an errno value (EINVAL for an empty bitmap or a factor below 1).
int WriteBmpFile(const std::string& path, const Bitmap8& bitmap, int factor = 1,
                 FileReplacer::Special special = FileReplacer::Special::kWriteInPlace);

struct BmpReadResult {
  bool ok = false;
  std::string error;  // why the file was refused (empty when ok)
  explicit operator bool() const { return ok; }
};

// Decodes a file held in memory into a new owning bitmap (top-down, colour flags 0).
BmpReadResult DecodeBmp(std::string_view bytes, Bitmap8& out);

// Reads and decodes a file; files larger than the largest bitmap we take are refused unread.
BmpReadResult ReadBmpFile(const std::string& path, Bitmap8& out);

}  // namespace dra::gdi
