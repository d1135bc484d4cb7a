// Golden pictures of the views' tests: a bitmap is compared byte for byte with the BMP file of
// the same name; with DRA_UPDATE_GOLDEN=1 the file is written instead (look at it afterwards:
// scripts/bmp2png.py --scale 2 FILE.bmp).
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform/gdi/bmpfile.h"

namespace dra::views::testing {

inline void ExpectGolden(const gdi::Bitmap8& picture, const std::string& path) {
  const char* update = std::getenv("DRA_UPDATE_GOLDEN");
  if (update && *update && std::string(update) != "0") {
    ASSERT_EQ(gdi::WriteBmpFile(path, picture), 0) << path;
  }
  gdi::Bitmap8 golden;
  ASSERT_TRUE(gdi::ReadBmpFile(path, golden).ok) << path << " (DRA_UPDATE_GOLDEN=1 writes it)";
  EXPECT_EQ(gdi::EncodeBmp(golden), gdi::EncodeBmp(picture)) << path;
}

}  // namespace dra::views::testing
