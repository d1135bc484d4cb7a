// Frame block layout and the header slot of data files.
#include <fcntl.h>
#include <unistd.h>

#include "app/engine/settings/cfgheader.h"
#include "app/engine/frames/tests/frames_fixture.h"

using namespace frames_test;

// The block puts the header 64 bytes past Buffer and the first row at 2112, 2048 bytes later. Row
// r starts at 2112 + r * cols * sizeof(T), so for 3 x 5 shorts row 2 is at 2112 + 20.
TEST(FramesBlock, LeadInHeaderAndRowsAreWhereTheLayoutSays) {
  TFrameHostBase host;
  TFrame<short> f16(3, 5, &host);
  ASSERT_TRUE(f16.HasBlock());
  auto* base16 = static_cast<char*>(f16.Buffer);
  EXPECT_EQ(reinterpret_cast<char*>(f16.header), base16 + 64);
  for (int r = 0; r < 3; ++r) EXPECT_EQ(reinterpret_cast<char*>(f16.p[r]), base16 + 2112 + r * 5 * 2);
  // A new frame's header starts with the current version, no flags and an empty capture.
  EXPECT_STREQ(f16.header->HeaderVersion, "u4.00");
  EXPECT_EQ(+f16.header->Flags, 0);
  EXPECT_EQ(+f16.header->Capture.CaptureSize.x, 0);

  TFrame<int> f32(2, 7, &host);
  auto* base32 = static_cast<char*>(f32.Buffer);
  // int pixels double the row stride: row 1 is at 2112 + 7 * 4.
  EXPECT_EQ(reinterpret_cast<char*>(f32.p[1]), base32 + 2112 + 7 * 4);

  host.demo = true;
  TFrame<short> demo(1, 1, &host);
  // A frame made while the host is in demo mode starts with Flags 1.
  EXPECT_EQ(+demo.header->Flags, 1);
}

TEST(FramesBlock, HugeFrameIsAbsentNotFatal) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the address sanitizer aborts on impossible allocations instead of failing them";
#endif
  TFrameHostBase host;
  // Far beyond any address space: allocation fails and the frame exists without a block.
  TFrame<short> f(1 << 30, 1 << 30, &host);
  EXPECT_FALSE(f.HasBlock());
  EXPECT_EQ(f.header, nullptr);
  // With no block, no capture size fits, not even 1 x 1.
  EXPECT_FALSE(f.Fits(1, 1));
}

namespace {

// Fields are set away from their defaults so the text and the read-back test show each one is
// written and parsed.
DRAHeader GoldenHeader() {
  DRAHeader h{};
  std::memcpy(h.HeaderVersion, "u4.00", 6);
  h.Date = {2008, 7, 3};          // Year, Day, Month: March 7, 2008
  h.Time = {30, 14, 5, 25};       // min, hour, hundredths, sec: 14:30:25.05
  h.Camera = DefaultCamera();
  h.Camera.PixelBits = 12;
  h.Camera.NumberFrames = 6;
  h.PixelBitsFraction = 3;
  h.CameraSpecial = DefaultCameraSpecial();
  h.Capture.Integration = 7;
  h.Capture.CameraExposure = 33.33;
  h.Capture.MaxHorizontal = 640;
  h.Capture.MaxVertical = 480;
  h.Capture.CaptureLoc = {8, 4};
  h.Capture.CaptureSize = {320, 240};
  h.Capture.CaptureResolution = -1;
  h.EnergyOfBeam = 0.25;
  h.EnergyOfFrame = 12345.6;
  h.EnergyUnits = 6;
  h.Flags = 2;
  h.RS = -1;
  h.GC = 5;
  std::strcpy(h.CommentLine, "hello world");
  h.WriteProtect = true;
  h.FrameNumber = 9;
  return h;
}

const char kGoldenText[] =
    "[Header]\r\nVersion=u4.00\r\nDate= 3/ 7/2008\r\nTime=14:30:25.05\r\nPixelBitsFraction=3\r\n"
    "Interlaced=0\r\nEnergyOfBeam=2.500000e-01\r\nEnergyOfFrame=12346\r\nEnergyUnits=6\r\nFlags=2\r\n"
    "AC=0\r\nRS=-1\r\nGC=5\r\nCommentLine=hello world\r\nWriteProtect=1\r\n"
    "[Camera]\r\nName=Offline\r\nPath=\r\nFile=Offline\r\nFrameFormat=-1\r\nxOffset=0\r\nyOffset=0\r\n"
    "width=640\r\nheight=480\r\npixelFormat=0\r\nsubSampleX=1\r\nflagsX=0\r\nsubSampleY=1\r\nflagsY=0\r\n"
    "PixelBits=12\r\nFrameRate=1.000000e+00\r\nMaxFrameRate=60.000000\r\nFrameBufferSize=4800\r\n"
    "NumberFrames=6\r\nFramesPrecedence=1\r\nInputTrigger=0\r\nExposureDelay=0.000000e+00\r\n"
    "StrobeOutput=0\r\nStrobeDelay=0.000000e+00\r\nPixelHScale=7.400000\r\nPixelVScale=7.400000\r\n"
    "PixelUnits=1\r\nGamma=1.000000e+00\r\nLens=0\r\n"
    "SyncPolarity=0\r\nERCPolarity=0\r\nTransferMode=2\r\nScanMode=0\r\nShutter=0\r\n"
    "ShutterLabels=,,,,,,,,\r\nIntegration=0\r\nIntegrationPolarity=0\r\nPLL=769,3,6,0,1909,1489,1024\r\n"
    "HorizontalStart=0\r\nHorizontalSize=640\r\nVerticalStart=0\r\nVerticalSize=480\r\n"
    "[Capture]\r\nCaptureMethod=0\r\nCaptureInterval=0\r\nBlockLength=0\r\nIntegration=7\r\n"
    "PostFrameBuffer=0\r\nPostFile=0\r\nPostFileName=\r\nPostStart=0\r\nPostNumber=0\r\n"
    "CameraGain=0.000000e+00\r\nCameraBlackLevel=0\r\nCameraExposure=33.330000\r\nTriggerType=0\r\n"
    "TriggerOutAlways=0\r\nTriggerOutDelay=0\r\nTriggerPolarity=0\r\nTriggerInterval=0\r\n"
    "IntegrateInterval=7\r\nVideoTriggerLevel=0\r\nSumming=0\r\nSummingFrames=0\r\nAverage=0\r\n"
    "AverageFrames=0\r\nGainCorrect=0\r\nReferenceSubtract=0\r\nConvolution=0\r\nReferenceSource=0\r\n"
    "MaxFrameSize=640,480\r\nZoomIndex=0\r\nNumZooms=0\r\nCaptureLocation=8,4\r\nCaptureSize=320,240\r\n"
    "CaptureResolution=-1\r\n";

}  // namespace

TEST(FramesHeaderSlot, SlotIsTheHeaderTextPaddedWithSpaces) {
  const std::string slot = BuildHeaderSlot(TConfigHeaderCodec(), GoldenHeader());
  const std::string text = kGoldenText;
  // The slot is always 16384 bytes, whatever the text length.
  ASSERT_EQ(slot.size(), 16384u);
  EXPECT_EQ(slot.substr(0, text.size()), text);
  // After the text, only padding spaces may follow.
  EXPECT_EQ(slot.find_first_not_of(' ', text.size()), std::string::npos);
}

TEST(FramesHeaderSlot, ReadBackGivesTheFieldsWithoutProtectionAndNumber) {
  const DRAHeader in = GoldenHeader();
  DRAHeader out{};
  // A round trip from header through slot text and back.
  ASSERT_TRUE(ParseHeaderSlot(TConfigHeaderCodec(), BuildHeaderSlot(TConfigHeaderCodec(), in), out));
  EXPECT_STREQ(out.HeaderVersion, "u4.00");
  EXPECT_EQ(+out.Date.Year, 2008u);
  EXPECT_EQ(+out.Date.Month, 3u);
  EXPECT_EQ(+out.Date.Day, 7u);
  EXPECT_EQ(+out.Time.ti_hour, 14u);
  EXPECT_EQ(+out.Time.ti_min, 30u);
  EXPECT_EQ(+out.Time.ti_sec, 25u);
  EXPECT_EQ(+out.Time.ti_hund, 5u);
  EXPECT_EQ(0, std::memcmp(&out.Camera, &in.Camera, sizeof in.Camera));
  EXPECT_EQ(0, std::memcmp(&out.CameraSpecial, &in.CameraSpecial, sizeof in.CameraSpecial));
  EXPECT_EQ(0, std::memcmp(&out.Capture, &in.Capture, sizeof in.Capture));
  EXPECT_EQ(+out.PixelBitsFraction, 3);
  EXPECT_EQ(double{out.EnergyOfBeam}, 0.25);
  // The written text holds 12346, so the fraction of 12345.6 is lost on read-back.
  EXPECT_EQ(double{out.EnergyOfFrame}, 12346.0);
  EXPECT_EQ(+out.Flags, 2);
  EXPECT_EQ(+out.RS, -1);
  EXPECT_EQ(+out.GC, 5);
  EXPECT_STREQ(out.CommentLine, "hello world");
  // The text carries WriteProtect=1, yet the parse leaves it false. FrameNumber is not in the text
  // and reads as 0.
  EXPECT_FALSE(out.WriteProtect);
  EXPECT_EQ(+out.FrameNumber, 0);
}

TEST(FramesHeaderSlot, PixelBitsFractionIsRecomputedAndHostileDepthRefused) {
  DRAHeader in = GoldenHeader();
  in.Camera.PixelBits = -10;
  in.PixelBitsFraction = 99;
  DRAHeader out{};
  ASSERT_TRUE(ParseHeaderSlot(TConfigHeaderCodec(), BuildHeaderSlot(TConfigHeaderCodec(), in), out));
  // The fraction is always recomputed as 15 - |PixelBits|: 15 - 10 = 5, and the stored 99 is
  // ignored.
  EXPECT_EQ(+out.PixelBitsFraction, 5);
  in.Camera.PixelBits = 1000;
  // A depth of 1000 makes the whole parse fail.
  EXPECT_FALSE(ParseHeaderSlot(TConfigHeaderCodec(), BuildHeaderSlot(TConfigHeaderCodec(), in), out));
}

TEST(FramesHeaderSlot, HeaderKeysComeFromFstWhenHeaderHasNoVersion) {
  // [Header] has no Version here, so its keys are ignored: Flags comes from [FST] (3, not 9) and
  // AC, set only in [Header], stays 0.
  const std::string text =
      "[Header]\r\nFlags=9\r\nAC=4\r\n[FST]\r\nVersion=u4.00\r\nFlags=3\r\nCommentLine=from fst\r\n"
      "[Camera]\r\nPixelBits=8\r\n[Capture]\r\nCaptureSize=4,2\r\n";
  DRAHeader h{};
  ASSERT_TRUE(ParseHeaderSlot(TConfigHeaderCodec(), text, h));
  EXPECT_STREQ(h.HeaderVersion, "u4.00");
  EXPECT_EQ(+h.Flags, 3);
  EXPECT_EQ(+h.AC, 0);
  EXPECT_STREQ(h.CommentLine, "from fst");
  // PixelBits 8 gives a fraction of 15 - 8 = 7.
  EXPECT_EQ(+h.PixelBitsFraction, 7);
  EXPECT_EQ(+h.Capture.CaptureSize.x, 4);
  EXPECT_EQ(+h.Capture.CaptureSize.y, 2);
}

// Only u4.00 and u4.0 are accepted, found in [Header] or [FST]. Any other spelling, an absent
// Version, an empty file, a missing file or a directory gives VERSION_ERROR.
TEST(FramesHeaderSlot, FileHeaderVersionTable) {
  struct Case {
    const char* text;
    HEADER_VERSION want;
  } cases[] = {
      {"[Header]\r\nVersion=u4.00\r\n", v400},
      {"[Header]\r\nVersion=u4.0\r\n", v400},
      {"[Header]\r\nVersion=u4.01\r\n", VERSION_ERROR},
      {"[Header]\r\nVersion=u3.00\r\n", VERSION_ERROR},
      {"[Header]\r\nVersion=4.00\r\n", VERSION_ERROR},
      {"[FST]\r\nVersion=u4.00\r\n", v400},
      {"[Camera]\r\nPixelBits=8\r\n", VERSION_ERROR},
      {"", VERSION_ERROR},
  };
  const std::string dir = dra::testing::MakeTempDir();
  int i = 0;
  for (const Case& c : cases) {
    const std::string path = dir + "/v" + std::to_string(i++);
    dra::testing::WriteFile(path, c.text);
    EXPECT_EQ(FileHeaderVersion(path.c_str()), c.want) << c.text;
  }
  EXPECT_EQ(FileHeaderVersion((dir + "/missing").c_str()), VERSION_ERROR);
  EXPECT_EQ(FileHeaderVersion(dir.c_str()), VERSION_ERROR);
}

TEST(FramesHeaderSlot, ReadHeaderWithVersionErrorReadsNothing) {
  TFrameHostBase host;
  TFrame<short> f(1, 1, &host);
  const std::string path = dra::testing::WriteFile(TempPath("h.usb-data"), std::string(20000, 'x'));
  int fd = ::open(path.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  DRAHeader h;
  // Filling the header with 0x5a first shows that ReadHeader zeroes it, not just leaves it alone.
  std::memset(&h, 0x5a, sizeof h);
  // With VERSION_ERROR, ReadHeader reports success but reads nothing: the file offset stays at 0.
  EXPECT_TRUE(f.ReadHeader(fd, VERSION_ERROR, &h));
  EXPECT_EQ(::lseek(fd, 0, SEEK_CUR), 0);
  const DRAHeader zero{};
  EXPECT_EQ(0, std::memcmp(&h, &zero, sizeof h));
  // A short slot is a failure and leaves the header zeroed.
  const std::string shortPath = dra::testing::WriteFile(TempPath("s.usb-data"), "[Header]\r\nVersion=u4.00\r\n");
  int fd2 = ::open(shortPath.c_str(), O_RDONLY);
  // The file is only a few bytes long, far short of a 16384-byte slot.
  EXPECT_FALSE(f.ReadHeader(fd2, v400, &h));
  EXPECT_EQ(0, std::memcmp(&h, &zero, sizeof h));
  ::close(fd);
  ::close(fd2);
}
