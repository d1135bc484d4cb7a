// The Z-scale list: "Auto" is stored as 5 whatever its position; a fixed scale stores its
// position as both ScaleType and Scale.
#include <gtest/gtest.h>

#include "app/dialogs/lib/scalelist.h"

namespace {

TEST(ScaleList, AutoIsStoredAsFiveInBothLists) {
  struct Case {
    int bits, pos, type, scale;  // type/scale after choosing pos over ScaleType 1, Scale 1
  } cases[] = {
      {12, 5, 5, 1}, {12, 3, 3, 3}, {8, 4, 4, 4}, {-8, 5, 5, 1},  // full list
      {6, 2, 5, 1}, {6, 0, 0, 0}, {6, 3, 1, 1},                   // short list; 3 is past its end
  };
  for (const Case& c : cases) {
    int32_t type = 1, scale = 1;
    dra::scale::Choose(c.pos, c.bits, type, scale);
    EXPECT_EQ(type, c.type) << c.bits << " bits, position " << c.pos;
    EXPECT_EQ(scale, c.scale) << c.bits << " bits, position " << c.pos;
  }
  EXPECT_EQ(dra::scale::PositionOf(5, 6), 2);
  EXPECT_EQ(dra::scale::PositionOf(5, 12), 5);
  EXPECT_EQ(dra::scale::ListIds(6).size(), 3u);
  EXPECT_EQ(dra::scale::ListIds(12).back(), 16068);
}

}  // namespace
