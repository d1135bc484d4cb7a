// The frame type: storage, row access and header copies.
#include "complib/capture/vclframe.h"

#include <gtest/gtest.h>

namespace complib::capture {
namespace {

// A new frame's header is stamped "f3.00" and takes its height and width from the constructor,
// with date, flags and both texts empty and the pixel zeroed.
TEST(TVCLFrame, NewFrameHasAVersionedHeaderAndZeroPixels) {
  TVCLFrame<int> f(1, 1);
  const VCLHeader* h = f.GetHeader();
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(h->VersionText(), "f3.00");
  EXPECT_EQ(h->Height, 1);
  EXPECT_EQ(h->Width, 1);
  EXPECT_EQ(h->DateTime, 0);
  EXPECT_EQ(h->Flags, 0);
  EXPECT_EQ(h->NotesText(), "");
  EXPECT_EQ(h->EndVersionText(), "");
  EXPECT_EQ(f.GetData()[0], 0);
}

TEST(TVCLFrame, GeometryItCannotStoreLeavesItWithoutStorage) {
  // Both sides negative still give a positive 268,435,456-pixel product and are refused, as is
  // 16,384 x 16,384. Each case leaves header and data null, and row access then throws.
  for (auto [h, w] : {std::pair{0, 5}, {5, -1}, {-16384, -16384}, {1 << 14, 1 << 14}}) {
    SCOPED_TRACE(std::to_string(h) + " x " + std::to_string(w));
    TVCLFrame<int> f(h, w);
    EXPECT_EQ(f.GetHeader(), nullptr);
    EXPECT_EQ(f.GetData(), nullptr);
    EXPECT_THROW(f.GetRow(0), EAccessViolation);
  }
}

// Row y of a frame w pixels wide starts at element y * w: row 2, column 3 of a 3 x 4 frame is 2 *
// 4 + 3 = 11.
TEST(TVCLFrame, RowsFollowTheHeaderWithinTheStorage) {
  TVCLFrame<int> f(3, 4);
  for (int i = 0; i < 12; ++i) f.GetData()[i] = i;
  EXPECT_EQ(f.GetRow(0)[0], 0);
  EXPECT_EQ(f.GetRow(2)[3], 11);
  // Rows below 0 and at the height are refused with the same message.
  for (int y : {-1, 3}) {
    try {
      f.GetRow(y);
      ADD_FAILURE() << y;
    } catch (const EAccessViolation& e) {
      EXPECT_STREQ(e.what(), "Invalid y index");
    }
  }
  // A header copied in that names a larger frame changes neither the object's size nor lets
  // rows or copies reach past the storage.
  VCLHeader big = *f.GetHeader();
  // The rows follow the header's geometry: 100 x 100 asks for 100 ints in row 0 while the storage
  // holds 12.
  big.Height = 100;
  big.Width = 100;
  f.SetHeader(big);
  EXPECT_EQ(f.Height, 3);
  EXPECT_EQ(f.Width, 4);
  EXPECT_EQ(f.GetHeader()->Height, 100);
  EXPECT_THROW(f.GetRow(0), EAccessViolation);  // row 0 of width 100 is already too long
  // The pixel count comes from the object's own 3 x 4, not from the copied header.
  EXPECT_EQ(f.PixelCount(), 12);
  // A smaller header narrows the rows.
  VCLHeader small = big;
  // Under a 2 x 2 header, row 1 starts at element 2, which still holds the value 2 written above.
  small.Height = 2;
  small.Width = 2;
  f.SetHeader(small);
  EXPECT_EQ(f.GetRow(1)[0], 2);
  EXPECT_THROW(f.GetRow(2), EAccessViolation);
}

// Changing the source after SetHeader does not reach the stored copy's notes or result texts.
TEST(TVCLFrame, HeaderCopiesKeepTheirOwnTexts) {
  TVCLFrame<int> f(2, 2);
  VCLHeader source;
  source.SetNotes("first");
  source.Results.Quant.Peak.Text = "12.5 mW";
  f.SetHeader(source);
  source.SetNotes("changed");
  source.Results.Quant.Peak.Text = "---";
  EXPECT_EQ(f.GetHeader()->NotesText(), "first");
  EXPECT_EQ(f.GetHeader()->Results.Quant.Peak.Text, "12.5 mW");
}

// SetData takes Height * Width = 6 values; row 1, column 2 is element 5, the -6.
TEST(TVCLFrame, SetDataCopiesTheHeadersPixels) {
  TVCLFrame<int> f(2, 3);
  const int source[6] = {1, -2, 3, -4, 5, -6};
  f.SetData(source);
  EXPECT_EQ(f.GetRow(1)[2], -6);
}

// The version keeps 7 characters ("f3.00-l") and the notes 1023.
TEST(VCLHeader, TextsAreCutToTheirRoom) {
  VCLHeader h;
  h.SetVersion("f3.00-long");
  EXPECT_EQ(h.VersionText(), "f3.00-l");
  h.SetNotes(std::string(2000, 'n'));
  EXPECT_EQ(h.NotesText().size(), 1023u);
}

// The size error has code 160 and puts the file's size before the camera's, width first.
TEST(EFrameError, SizeMessageNamesBothSizes) {
  const EFrameError e(kErrFrameSize, FrameSizeMessage(640, 480, 320, 240));
  EXPECT_EQ(e.code(), 160);
  EXPECT_STREQ(e.what(), "File frame size (640x480) does not match the current camera (320x240)");
}

}  // namespace
}  // namespace complib::capture
