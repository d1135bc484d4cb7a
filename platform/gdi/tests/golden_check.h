// Golden pictures: a bitmap compared byte for byte with the BMP file `dir`/`name`.bmp. With
// DRA_UPDATE_GOLDEN=1 in the environment the file is (re)written instead; look at every
// picture so written (scripts/bmp2png.py --scale 4 FILE.bmp).
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform/gdi/bmpfile.h"

namespace dra::gdi::test {

inline void ExpectGolden(const Bitmap8& picture, const std::string& dir, const std::string& name) {
  const std::string path = dir + "/" + name + ".bmp";
  const std::string bytes = EncodeBmp(picture);
  const char* update = std::getenv("DRA_UPDATE_GOLDEN");
  if (update && *update && std::string(update) != "0") {
    ASSERT_EQ(WriteBmpFile(path, picture), 0) << path;
    return;
  }
  Bitmap8 golden;
  const BmpReadResult r = ReadBmpFile(path, golden);
  ASSERT_TRUE(r.ok) << path << ": " << r.error << " (DRA_UPDATE_GOLDEN=1 writes it)";
  ASSERT_EQ(EncodeBmp(golden).size(), bytes.size()) << path;
  int differing = 0, firstX = -1, firstY = -1;
  for (int y = 0; y < picture.Height(); ++y)
    for (int x = 0; x < picture.Width(); ++x)
      if (picture.Pixel(x, y) != golden.Pixel(x, y) && differing++ == 0) {
        firstX = x;
        firstY = y;
      }
  EXPECT_EQ(differing, 0) << name << ": first difference at (" << firstX << ", " << firstY << ")";
  EXPECT_EQ(EncodeBmp(golden), bytes) << name;
}

}  // namespace dra::gdi::test
