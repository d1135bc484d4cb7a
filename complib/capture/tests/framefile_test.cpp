// Recognising, counting and reading the headers of frame files of every version.
#include "complib/capture/framefile.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "complib/capture/tests/fixtures.h"
#include "complib/capture/textvalue.h"
#include "platform/profile/profile.h"
#include "platform/testing/testenv.h"

namespace complib::capture {
namespace {

using namespace testing;

TEST(DetectFrameFileType, EveryVersionIsRecognised) {
  for (int type = 0; type < kFrameFileTypes; ++type) {
    SCOPED_TRACE(type);
    const int frames = type == 4 || type == 9 ? 9 : 2;
    const std::string path = WriteTemp("type" + std::to_string(type), FileOfType(type, frames));
    EXPECT_EQ(DetectFrameFileType(path), type);
  }
}

TEST(DetectFrameFileType, RefusesWhatOnlyLooksLikeAVersion) {
  struct Case {
    const char* name;
    std::string bytes;
  };
  Geometry g;
  std::string v25 = VHeader(8, g);
  PutText(v25, 0, std::string_view("v2.5\0", 5));  // minor 5 is not minor 50
  std::string wrongTrailer = std::string(16384, '\0') + ImageHeader("y2.90", g, "y2.91");
  std::string otherF = Slot("", 65536) + Slot(IniHeader("f9.99", g), 65536);
  std::string otherM = MHeader(1, g);
  PutText(otherM, 0, "m5.00");  // an 'm' of no known version, no 'v' tag either
  const Case cases[] = {
      {"missing file", ""},
      {"tag v2.5", v25},
      {"y2.90 image with another trailing tag", wrongTrailer},
      {"unknown INI version at 65,536", otherF},
      {"unknown m version", otherM},
      // INI tags are taken only when the copy before them fits in the file.
      {"type 4 below 131,072 bytes", FileOfType(4, 7)},
      {"type 9 below 131,072 bytes", FileOfType(9, 7)},
      {"type 11 below 32,768 bytes", FileOfType(11, 1).substr(0, 32767)},
      {"type 13 below 32,768 bytes", FileOfType(13, 1).substr(0, 32767)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = c.bytes.empty() ? WriteTemp("none", "").append(".missing")
                                             : WriteTemp("refused", c.bytes);
    EXPECT_EQ(DetectFrameFileType(path), 0);
  }
}

TEST(DetectFrameFileType, NeverWaitsOnAFifoOrReadsAFolder) {
  const std::string fifo = dra::testing::MakeTempDir("fifo") + "/fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(DetectFrameFileType(fifo), 0);
  EXPECT_EQ(DetectFrameFileType(dra::testing::TestDir()), 0);
}

TEST(CountFileFrames, CountsWholeFramesOfTypeFourteen) {
  Geometry g;  // 2 x 3: one frame is 65,536 + 24 bytes
  const std::string one = FileOfType(14, 1, g);
  const std::string setupOnly = one.substr(0, 65536);
  // A setup block alone holds no frame, and is not recognised without a header slot.
  EXPECT_EQ(CountFileFrames(WriteTemp("setup", setupOnly)), 0);
  const std::string three = FileOfType(14, 3, g);
  EXPECT_EQ(CountFileFrames(WriteTemp("three", three)), 3);
  EXPECT_EQ(CountFileFrames(WriteTemp("threeplus", three + std::string(65536 + 23, 'x'))), 3);
  EXPECT_EQ(CountFileFrames(WriteTemp("cut", three.substr(0, three.size() - 1))), 2);
  EXPECT_EQ(CountFileFrames(WriteTemp("missing", "").append(".gone")), 0);
}

TEST(CountFileFrames, WalksHeadersOfOlderTypes) {
  Geometry g;
  // A header whose pixels run past the end still counts.
  const std::string two = FileOfType(1, 2, g);
  EXPECT_EQ(CountFileFrames(WriteTemp("m2", two)), 2);
  EXPECT_EQ(CountFileFrames(WriteTemp("m2cut", two.substr(0, two.size() - 5))), 2);
  EXPECT_EQ(CountFileFrames(WriteTemp("m2hdr", two + MHeader(1, g).substr(0, 100))), 3);
  // A header without pixels advances by its slot alone.
  Geometry empty = g;
  empty.height = 0;
  EXPECT_EQ(CountFileFrames(WriteTemp("m0", FileOfType(1, 1, empty) + FileOfType(1, 1, empty))), 2);
  // Type 4 headers are not read: every slot counts as a frame.
  // Type 4 headers are not read: every 16,384-byte step that starts inside the file counts
  // (9 frames of 16,384 + 12 bytes are 147,564 bytes: 10 steps).
  EXPECT_EQ(CountFileFrames(WriteTemp("m4", FileOfType(4, 9, g))), 10);
}

// A file of headers without pixels that is mostly a hole (16 GiB sparse): the headers in the
// hole are counted without reading each, and the count is the walk's.
TEST(CountFileFrames, HeadersInAHoleOfASparseFileAreCountedAtOnce) {
  Geometry empty;
  empty.height = 0;
  for (const int64_t size : {int64_t{16} << 30, (int64_t{1} << 20) + 2048 * 3 + 100}) {
    SCOPED_TRACE(size);
    const std::string path = WriteTemp("sparse", FileOfType(1, 1, empty));
    ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(size)), 0);
    // Every 2,048-byte step that starts inside the file is a header (zero-filled at the end).
    EXPECT_EQ(CountFileFrames(path), (size + 2047) / 2048);
    ::unlink(path.c_str());
  }
}

// Frames after a hole, and holes after them: the walk reads the headers of every data region
// again, whatever it learnt of the regions before. Headers in a hole read as zeros (2,048-byte
// steps); the frames are 32 x 32 (4,096 bytes, so the first hole starts at a block) and 2 x 3
// (2,060 bytes).
TEST(CountFileFrames, FramesBetweenHolesAreWalked) {
  Geometry block, small;
  block.height = block.width = 32;
  struct Case {
    int first;         // frames of 4,096 bytes at 0
    int64_t second;    // where the frames of 2,060 bytes start, a multiple of 4,096
    int more;          // how many of them
    int64_t tail;      // the zero bytes after them to the end of the file
  } cases[] = {
      {3, int64_t{1} << 20, 2, 3 * 2048 + 100},
      {1, int64_t{16} << 30, 4, 0},
      {2, 3 * 4096, 1, (int64_t{1} << 20) + 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.second);
    const std::string path = WriteTemp("holes", FileOfType(1, c.first, block));
    const std::string frames = FileOfType(1, c.more, small);
    const int fd = ::open(path.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pwrite(fd, frames.data(), frames.size(), static_cast<off_t>(c.second)),
              static_cast<ssize_t>(frames.size()));
    ::close(fd);
    const int64_t end = c.second + static_cast<int64_t>(frames.size());
    ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(end + c.tail)), 0);
    const int64_t hole = c.second - 4096 * c.first;
    EXPECT_EQ(CountFileFrames(path), c.first + hole / 2048 + c.more + (c.tail + 2047) / 2048);
    ::unlink(path.c_str());
  }
}

TEST(CountFileFrames, ImpossibleGeometryIsACorruptFile) {
  struct Case {
    const char* name;
    int type;
    int32_t height, width;
  };
  const Case cases[] = {
      {"type 14, negative height", 14, -16384, 1},  // 65,536 + 4HW would be 0
      {"type 14, zero width", 14, 2, 0},
      {"type 14, beyond the limit", 14, 65536, 65536},
      {"type 1, negative width", 1, 2, -3},     // would walk backwards for ever
      {"type 11, beyond the limit", 11, 1 << 20, 1 << 20},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Geometry g;
    g.height = c.height;
    g.width = c.width;
    std::string bytes = FileOfType(c.type, 0, g);
    if (c.type == 14) bytes += Slot(IniHeader("f3.00", g), 65536) + std::string(64, '\0');
    if (c.type == 1) bytes += MHeader(1, g);
    if (c.type == 11) bytes += Slot(IniHeader("y2.90", g), 16384);
    const std::string path = WriteTemp("corrupt", bytes);
    ASSERT_EQ(DetectFrameFileType(path), c.type);
    try {
      CountFileFrames(path);
      ADD_FAILURE() << "no error";
    } catch (const EFrameError& e) {
      EXPECT_EQ(e.code(), kErrFileType);
    }
  }
}

// Reads the first header of a fixture file.
VCLHeader FirstHeader(int type, const std::string& bytes) {
  const std::string path = WriteTemp("hdr" + std::to_string(type), bytes);
  TFrameStream s(path);
  s.Seek(LayoutOfType(type).firstFrame);
  VCLHeader h;
  ReadFrameHeader(s, static_cast<uint8_t>(type), &h);
  EXPECT_EQ(s.Position(), LayoutOfType(type).firstFrame + LayoutOfType(type).headerSize);
  return h;
}

TEST(ReadFrameHeader, BinaryHeadersTakeTheirFieldsAndMarkData) {
  Geometry g;
  g.height = 480;
  g.width = -2;  // sign of a 16-bit field survives
  g.flags = 0x0101;
  g.ac = -7;
  for (int type : {1, 2, 3, 5, 6, 7, 8}) {
    SCOPED_TRACE(type);
    const VCLHeader h =
        FirstHeader(type, type <= 3 ? MHeader(type, g) : VHeader(type, g));
    EXPECT_EQ(h.Height, 480);
    EXPECT_EQ(h.Width, -2);
    EXPECT_EQ(h.PixelBits, 10);
    EXPECT_DOUBLE_EQ(h.PixelHScale, 6.7);
    EXPECT_DOUBLE_EQ(h.PixelVScale, 8.9);
    EXPECT_EQ(h.Flags, 0x0111);
    EXPECT_EQ(h.AC, -7);
    EXPECT_EQ(h.VersionText(), "");
    if (type <= 3) {
      EXPECT_DOUBLE_EQ(h.Results.Quant.FrameTotal.Pixel, 1000.5);
      EXPECT_DOUBLE_EQ(h.Results.Quant.Peak.Pixel, 250.25);
      EXPECT_DOUBLE_EQ(h.Results.Quant.PeakLoc.X.Pixel, 11);
      EXPECT_DOUBLE_EQ(h.Results.Quant.PeakLoc.Y.Pixel, -12);
      EXPECT_DOUBLE_EQ(h.Results.Quant.Centroid.X.Pixel, 1.5);
      EXPECT_DOUBLE_EQ(h.Results.Quant.Diameter.Pixel, 3.25);
      EXPECT_DOUBLE_EQ(h.Results.M2.ZLocation.Pixel, 400);
      EXPECT_EQ(h.Results.M2.WheelA.Pixel, 2);
      EXPECT_EQ(h.Results.M2.WheelB.Pixel, 3);
    } else {
      EXPECT_EQ(h.CaptureResolution, 1);
    }
    // Only "v2.50" carries a date: 2 March 2001, 14:05:06.780.
    if (type == 8) {
      EXPECT_EQ(FormatHeaderDateTime(h.DateTime), "3/2/2001 14:05:06.780");
    } else {
      EXPECT_EQ(h.DateTime, 0);
    }
  }
}

TEST(ReadFrameHeader, OldIniHeaderGoesThroughTheV250Record) {
  Geometry g;
  const VCLHeader h = FirstHeader(9, FileOfType(9, 9, g));
  EXPECT_EQ(h.Height, 2);
  EXPECT_EQ(h.Width, 3);
  EXPECT_EQ(h.PixelBits, 10);
  EXPECT_EQ(h.CaptureResolution, 1);
  EXPECT_DOUBLE_EQ(h.PixelHScale, 6.7);
  EXPECT_EQ(h.Flags, 0x11);
  EXPECT_EQ(h.AC, 7);
  // "12/31/98" is 31 December of year 98; "13:45:30.25" is 13:45:30.250.
  const DateTimeParts p = DecodeDateTime(h.DateTime);
  EXPECT_EQ(p.year, 98);
  EXPECT_EQ(p.month, 12);
  EXPECT_EQ(p.day, 31);
  EXPECT_EQ(FormatHeaderDateTime(h.DateTime), "12/31/0098 13:45:30.250");
}

TEST(ReadFrameHeader, OldIniHeaderWithoutDateIsAConversionError) {
  std::string bytes = Slot("[Header]\r\nVersion=v4.00\r\n", 16384);
  bytes.resize(131072, '\0');
  const std::string path = WriteTemp("nodate", bytes);
  ASSERT_EQ(DetectFrameFileType(path), 9);
  TFrameStream s(path);
  VCLHeader h;
  EXPECT_THROW(ReadFrameHeader(s, 9, &h), EConvertError);
}

TEST(ReadFrameHeader, HeaderImageTakesEveryMemberButTexts) {
  Geometry g;
  const VCLHeader h = FirstHeader(10, FileOfType(10, 1, g));
  EXPECT_EQ(h.VersionText(), "y2.90");
  EXPECT_DOUBLE_EQ(h.DateTime, 36526.5);
  EXPECT_EQ(h.Height, 2);
  EXPECT_EQ(h.CaptureResolution, 2);
  EXPECT_EQ(h.Interlaced, 1);
  EXPECT_DOUBLE_EQ(h.Results.Quant.FrameTotal.Pixel, 1000.5);
  EXPECT_DOUBLE_EQ(h.Results.Quant.FrameTotal.World, 99.0);
  EXPECT_EQ(h.Results.Quant.FrameTotal.Text, "");
  EXPECT_EQ(h.Results.M2.WheelA.Pixel, 4);
  EXPECT_TRUE(h.Results.Ellip.Round);
  EXPECT_DOUBLE_EQ(h.Results.Tophat.EffectivePower.Pixel, 77.5);
  EXPECT_DOUBLE_EQ(h.Results.Divergence.X.Pixel, 0.125);
  EXPECT_DOUBLE_EQ(h.Results.BloomBottom.Pixel, 3.0);
  EXPECT_EQ(h.MonitorFlags.FlagPass, 6);
  EXPECT_EQ(h.MonitorFlags.FlagEffectiveArea, -1);
  EXPECT_EQ(h.Aperture.Shape, 1);
  EXPECT_DOUBLE_EQ(h.Aperture.CenterXLoc, 10.5);
  EXPECT_DOUBLE_EQ(h.Aperture.Rotation, 0.75);
  EXPECT_EQ(h.NotesText(), "line one\r\nline two");
  EXPECT_EQ(h.Flags, 0x01);  // no data bit added to an image
  EXPECT_EQ(h.AC, 7);
  EXPECT_EQ(h.RS, 9);
  EXPECT_DOUBLE_EQ(h.Mean, 12.5);
  EXPECT_DOUBLE_EQ(h.Deviation, 1.25);
  EXPECT_TRUE(h.Exclude);
  EXPECT_EQ(h.FrameNumber, 33);
  EXPECT_EQ(h.CameraInput, 2);
  EXPECT_EQ(h.EndVersionText(), "y2.90");
}

TEST(ReadIniFrameHeader, NotesEndAtTheFirstEmptyKeyAndAreCut) {
  struct Case {
    const char* name;
    std::string keys;
    std::string notes;
  };
  const std::string longLine(600, 'a');
  const Case cases[] = {
      {"lines joined by CR LF", "Notes0=Beam at 10 mm\r\nNotes1=second\r\n",
       "Beam at 10 mm\r\nsecond"},
      {"empty first key", "Notes0=\r\nNotes1=second\r\n", ""},
      {"gap ends the notes", "Notes0=one\r\nNotes2=three\r\n", "one"},
      {"cut to 1000 characters", "Notes0=" + longLine + "\r\nNotes1=" + longLine + "\r\n",
       (longLine + "\r\n" + longLine).substr(0, 1000)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VCLHeader h;
    ReadIniFrameHeader(&h, dra::IniDocument::Parse("[Header]\r\nDateTime=1/2/2003 04:05:06.007\r\n" + c.keys));
    EXPECT_EQ(h.NotesText(), c.notes);
  }
}

TEST(ReadIniFrameHeader, ReadsValuesWhateverTheDecimalMark) {
  VCLHeader h;
  h.RS = 5;
  ReadIniFrameHeader(&h, dra::IniDocument::Parse(
                             "[Header]\r\nDateTime=12/31/1999 23:59:59.999\r\nPixelHScale=6,45\r\n"
                             "Mean= 2.5 \r\nPeakLocX=12\r\nExclude=1\r\nHeight=junk\r\n"));
  EXPECT_EQ(FormatHeaderDateTime(h.DateTime), "12/31/1999 23:59:59.999");
  EXPECT_DOUBLE_EQ(h.PixelHScale, 6.45);
  EXPECT_DOUBLE_EQ(h.Mean, 2.5);
  EXPECT_DOUBLE_EQ(h.Results.Quant.PeakLoc.X.Pixel, 12);
  EXPECT_TRUE(h.Exclude);
  EXPECT_EQ(h.Height, 0);  // unreadable
  EXPECT_EQ(h.RS, 0);      // missing
  VCLHeader bad;
  EXPECT_THROW(ReadIniFrameHeader(&bad, dra::IniDocument::Parse("[Header]\r\nDateTime=soon\r\n")),
               EConvertError);
}

TEST(ConvertBinaryHeader, V250IsV200PlusItsDate) {
  Geometry g;
  std::string v250 = VHeader(8, g);
  std::string v200 = v250;
  PutText(v200, 0, "v2.00");
  v250.resize(kBinaryRecordSize);
  v200.resize(kBinaryRecordSize);
  VCLHeader a, b;
  ConvertBinaryHeader(&a, BinaryLayout::kV250, reinterpret_cast<const uint8_t*>(v250.data()));
  ConvertBinaryHeader(&b, BinaryLayout::kV200, reinterpret_cast<const uint8_t*>(v200.data()));
  EXPECT_EQ(a.Height, b.Height);
  EXPECT_EQ(a.Width, b.Width);
  EXPECT_EQ(a.PixelHScale, b.PixelHScale);
  EXPECT_EQ(a.PixelVScale, b.PixelVScale);
  EXPECT_EQ(a.Flags, b.Flags);
  EXPECT_EQ(a.AC, b.AC);
  EXPECT_EQ(b.DateTime, 0);
  EXPECT_NE(a.DateTime, 0);
}

}  // namespace
}  // namespace complib::capture
