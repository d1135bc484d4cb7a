// Writing "f3.00" frames and loading one frame of a file of any version.
#include "complib/capture/framesave.h"

#include <gtest/gtest.h>

#include "complib/capture/framefile.h"
#include "complib/capture/tests/fixtures.h"
#include "complib/capture/textvalue.h"
#include "platform/profile/profile.h"
#include "platform/testing/testenv.h"

namespace complib::capture {
namespace {

using namespace testing;

// CodeOf runs f and returns the EFrameError code it throws, or 0 when it returns normally. Other
// exceptions pass through.
template <class F>
int CodeOf(F&& f) {
  try {
    f();
  } catch (const EFrameError& e) {
    return e.code();
  }
  return 0;
}

// GoldenHeader's values exercise the text form: a negative PixelBits, a tiny Peak, fractions in
// fields written as whole numbers, notes with mixed line ends, and members that are never written.
VCLHeader GoldenHeader() {
  VCLHeader h;
  h.SetVersion("f3.00");
  h.DateTime = EncodeDateTime({2021, 3, 4, 5, 6, 7, 89});
  h.Height = 2;
  h.Width = 3;
  h.PixelBits = -12;
  h.CaptureResolution = 1;
  h.PixelHScale = 6.45;
  h.PixelVScale = 0.1;
  auto& q = h.Results.Quant;
  q.FrameTotal.Pixel = 123456.789;
  q.FrameTotal.World = 5;  // only Pixel values are written
  q.ApertureFrac.Pixel = 0.5;
  // 1e-7 is written as "1e-07".
  q.Peak.Pixel = 1e-7;
  q.Valley.Pixel = -3.25;
  // Whole-number keys truncate toward zero: 12.9 becomes 12 and -12.9 becomes -12. Likewise
  // ZLocation 400.7 is written 400 and FilterA 1.9 is written 1.
  q.PeakLoc.X.Pixel = 12.9;
  q.PeakLoc.Y.Pixel = -12.9;
  q.Centroid.X.Pixel = 1.5;
  h.Results.M2.ZLocation.Pixel = 400.7;
  h.Results.M2.WheelA.Pixel = 2;
  h.Results.M2.FilterA.Pixel = 1.9;
  h.Results.Tophat.Max.Pixel = 77;
  h.MonitorFlags.FlagPass = 6;
  h.MonitorFlags.FlagFail = -1;
  h.Aperture.CenterXLoc = 10.5;
  // CR LF and a bare LF both end a note line, and the trailing empty lines produce no key, so only
  // Notes0 to Notes2 appear.
  h.SetNotes("first\r\nBeam at 10 mm, centred\nthird\r\n\r\n");
  // kFlagHasData is written as Flags=16.
  h.Flags = kFlagHasData;
  h.Exclude = true;
  h.FrameNumber = 3;  // not written
  return h;
}

TEST(IniFrameHeaderText, MatchesTheGoldenSlotText) {
  // The slot text ends with an empty line, "\r\n\r\n", after Exclude.
  const std::string expected =
      "[Header]\r\nVersion=f3.00\r\nDateTime=3/4/2021 05:06:07.089\r\nHeight=2\r\nWidth=3\r\n"
      "PixelBits=-12\r\nCaptureResolution=1\r\nPixelHScale=6.45\r\nPixelVScale=0.1\r\n"
      "Interlaced=0\r\nFrameTotal=123456.789\r\nApertureTotal=0\r\nApertureFrac=0.5\r\n"
      "Peak=1e-07\r\nValley=-3.25\r\nPeakLocX=12\r\nPeakLocY=-12\r\nCentroidX=1.5\r\n"
      "CentroidY=0\r\nBeamWidthX=0\r\nBeamWidthY=0\r\nDiameter=0\r\nZLocation=400\r\n"
      "WheelA=2\r\nFilterA=1\r\nWheelB=0\r\nFilterB=0\r\nFilter=0\r\nDivergenceX=0\r\n"
      "DivergenceY=0\r\nEffectivePower=0\r\nFractionalPower=0\r\nCrossSectionalArea=0\r\n"
      "EffectiveIrradiationArea=0\r\nEffectiveAveragePower=0\r\nFlatnessFactor=0\r\n"
      "BeamUniformity=0\r\nPlateauUniformity=0\r\nEdgeSteepness=0\r\nMin=0\r\nMax=77\r\n"
      "FlagPass=6\r\nFlagFail=-1\r\nFlagFrameTotal=0\r\nFlagBeamWidthX=0\r\nFlagBeamWidthY=0\r\n"
      "FlagDivergenceX=0\r\nFlagDivergenceY=0\r\nFlagEffectiveArea=0\r\nCenterXLoc=10.5\r\n"
      "CenterYLoc=0\r\nMajor=0\r\nMinor=0\r\nNotes0=first\r\nNotes1=Beam at 10 mm, centred\r\n"
      "Notes2=third\r\nFlags=16\r\nAC=0\r\nRS=0\r\nMean=0\r\nDeviation=0\r\nExclude=1\r\n\r\n";
  EXPECT_EQ(IniFrameHeaderText(GoldenHeader()), expected);
}

// The stale Notes5 disappears and Version becomes the first key, so the Header section is
// rewritten whole, not merged. The Other section survives untouched.
TEST(WriteIniFrameHeader, ReplacesTheHeaderSectionWhole) {
  const std::string path = WriteTemp("header.ini",
                                     "[Header]\r\nNotes5=stale\r\nVersion=old\r\n[Other]\r\nKey=kept\r\n");
  TVCLFrame<int> f(2, 3);
  f.SetHeader(GoldenHeader());
  WriteIniFrameHeader(&f, path);
  dra::IniDocument doc;
  ASSERT_EQ(dra::LoadIniFile(path, doc), 0);
  EXPECT_EQ(doc.Get("Header", "Notes5"), std::nullopt);
  EXPECT_EQ(doc.Keys("Header").front(), "Version");
  EXPECT_EQ(doc.Get("Header", "Version"), "f3.00");
  EXPECT_EQ(doc.Get("Other", "Key"), "kept");
}

// Frames of 5 x 7 with distinct pixels and headers.
std::unique_ptr<TVCLFrame<int>> MakeFrame(int i) {
  auto f = std::make_unique<TVCLFrame<int>>(5, 7);
  VCLHeader h = GoldenHeader();
  h.Height = 5;
  h.Width = 7;
  h.Results.Quant.FrameTotal.Pixel = 1000.25 * i;
  // Whole values read back equal to what the header holds, so the frames' texts match before and
  // after a save.
  h.Results.Quant.PeakLoc.X.Pixel = i;  // whole numbers survive the truncation
  h.Results.Quant.PeakLoc.Y.Pixel = -i;
  h.Results.M2.ZLocation.Pixel = 10 * i;
  // FilterA is zeroed because GoldenHeader's 1.9 would be written and reloaded as 1.
  h.Results.M2.FilterA.Pixel = 0;
  h.SetNotes("frame " + std::to_string(i) + "\r\nBeam at 10 mm");
  h.FrameNumber = i;
  f->SetHeader(h);
  // The pixels are signed and differ per frame: frame 1 runs from (0 - 17) * 128 * 2 = -4,352 up
  // to 4,352.
  for (int k = 0; k < 35; ++k) f->GetData()[k] = (k - 17) * 128 * (i + 1);
  return f;
}

TEST(SaveFrame, ThreeFramesRoundTripBitForBit) {
  const std::string first = WriteTemp("three.f", "SETUP");
  const std::string second = WriteTemp("again.f", "SETUP");
  // The first save rewrites frame 1 and the later ones append. The preset "SETUP" block stays at
  // the front.
  for (int i = 1; i <= 3; ++i) SaveFrame(MakeFrame(i).get(), first, i > 1);
  const std::string bytes = dra::testing::ReadFile(first);
  // The file is a 65,536-byte setup block plus three frames of a 65,536-byte header slot and 4 *
  // 35 pixel bytes: 262,564 bytes.
  EXPECT_EQ(bytes.size(), 65536u + 3u * (65536u + 4u * 5u * 7u));
  EXPECT_EQ(bytes.substr(0, 5), "SETUP");
  EXPECT_EQ(bytes.compare(65536, 8, "[Header]"), 0);
  ASSERT_EQ(DetectFrameFileType(first), 14);
  EXPECT_EQ(CountFileFrames(first), 3);

  for (int i = 1; i <= 3; ++i) {
    SCOPED_TRACE(i);
    TVCLFrame<int> loaded(5, 7);
    // The preset FrameNumber checks that loading keeps the target frame's own index instead of
    // taking one from the file.
    loaded.GetHeader()->FrameNumber = 10 + i;
    LoadFrame(&loaded, first, i);
    const auto original = MakeFrame(i);
    const VCLHeader& h = *loaded.GetHeader();
    EXPECT_EQ(h.FrameNumber, 10 + i);  // the frame's own index
    EXPECT_EQ(h.VersionText(), "f3.00");
    EXPECT_EQ(h.EndVersionText(), "f3.00");
    EXPECT_EQ(h.NotesText(), original->GetHeader()->NotesText());
    EXPECT_EQ(h.DateTime, original->GetHeader()->DateTime);
    EXPECT_EQ(h.Results.Quant.FrameTotal.Pixel, 1000.25 * i);
    EXPECT_EQ(IniFrameHeaderText(h), IniFrameHeaderText(*original->GetHeader()));
    for (int k = 0; k < 35; ++k) ASSERT_EQ(loaded.GetData()[k], original->GetData()[k]) << k;
    // Saving the reloaded frames to a second file reproduces the first byte for byte, so nothing
    // is lost on a load.
    SaveFrame(&loaded, second, i > 1);
  }
  EXPECT_EQ(dra::testing::ReadFile(second), bytes);
}

// Rewriting frame 1 with shorter notes leaves no note line of the longer first header in its slot.
TEST(SaveFrame, OverwritingTheFirstFrameLeavesNoStaleHeaderText) {
  const std::string path = WriteTemp("over.f", "");
  auto f = MakeFrame(1);
  SaveFrame(f.get(), path, false);
  VCLHeader h = *f->GetHeader();
  h.SetNotes("short");
  f->SetHeader(h);
  SaveFrame(f.get(), path, false);
  TVCLFrame<int> loaded(5, 7);
  LoadFrame(&loaded, path, 1);
  EXPECT_EQ(loaded.GetHeader()->NotesText(), "short");
}

TEST(SaveFrame, RefusesWhatWouldCorruptAFile) {
  auto f = MakeFrame(1);
  // Appending to a 100,000-byte file of another type: nothing written.
  const std::string other = FileOfType(11, 6).substr(0, 100000);
  const std::string path = WriteTemp("type11", other);
  ASSERT_EQ(DetectFrameFileType(path), 11);
  EXPECT_EQ(CodeOf([&] { SaveFrame(f.get(), path, true); }), kErrFileType);
  EXPECT_EQ(dra::testing::ReadFile(path), other);
  // A header naming more pixels than the frame holds.
  VCLHeader big = *f->GetHeader();
  // A header of 50 rows in a frame of 5 is refused with kErrFrameSize.
  big.Height = 50;
  f->SetHeader(big);
  EXPECT_EQ(CodeOf([&] { SaveFrame(f.get(), WriteTemp("big", ""), false); }), kErrFrameSize);
  // The data file must exist (its setup block is made first).
  EXPECT_THROW(SaveFrame(MakeFrame(1).get(), dra::testing::TestDir() + "/absent.f", false),
               EFOpenError);
}

// A 5-byte setup block is still padded so the appended header starts at 65,536, and the file then
// counts as type 14 with one frame.
TEST(SaveFrame, AppendingToAShortSetupBlockStillStartsAt65536) {
  const std::string path = WriteTemp("short.f", "SETUP");
  SaveFrame(MakeFrame(1).get(), path, true);
  EXPECT_EQ(DetectFrameFileType(path), 14);
  EXPECT_EQ(CountFileFrames(path), 1);
}

TEST(LoadFrame, TypeFourteenReadsOnlyTheFirstAndTheWantedHeader) {
  Geometry g;
  const std::size_t frame = 65536 + 4 * 6;
  std::string bytes = FileOfType(14, 5, g, 9);
  // Frames 2 to 4 get headers no reader could walk.
  Geometry broken = g;
  broken.height = -1;
  for (int k = 1; k <= 3; ++k)
    bytes.replace(65536 + k * frame, 65536, Slot(IniHeader("f3.00", broken), 65536));
  const std::string path = WriteTemp("jump.f", bytes);
  TVCLFrame<int> f(2, 3);
  // Frame 5 is reached at 65,536 + 4 * (65,536 + 24) without reading the broken headers between.
  LoadFrame(&f, path, 5);
  EXPECT_EQ(f.GetData()[5], 9);
  EXPECT_EQ(LayoutOfType(14).firstFrame, 65536);
  // Asking for frame 3 reads its own broken header and fails with kErrFileType.
  EXPECT_EQ(CodeOf([&] { LoadFrame(&f, path, 3); }), kErrFileType);
}

TEST(LoadFrame, RefusesBeforeChangingTheFrame) {
  Geometry g;
  Geometry lowBits = g;
  lowBits.pixelBits = 6;
  Geometry highBits = g;
  highBits.pixelBits = -40;
  struct Case {
    const char* name;
    std::string bytes;
    int n, height, width, code;
  };
  // Frame numbers run from 1 to the count, so 0 and count + 1 are past the end. A geometry other
  // than the frame's is a size error, and a |PixelBits| below 8 or far too large marks the file as
  // corrupt.
  const Case cases[] = {
      {"not a frame file", FileOfType(0), 1, 2, 3, kErrFileType},
      {"frame 0", FileOfType(14, 3, g), 0, 2, 3, kErrPastEnd},
      {"beyond the last frame", FileOfType(14, 3, g), 4, 2, 3, kErrPastEnd},
      {"beyond the last old frame", FileOfType(1, 2, g), 3, 2, 3, kErrPastEnd},
      {"other size", FileOfType(14, 1, g), 1, 3, 2, kErrFrameSize},
      {"other size, old type", FileOfType(7, 1, g), 1, 2, 2, kErrFrameSize},
      {"|PixelBits| below 8", FileOfType(1, 1, lowBits), 1, 2, 3, kErrFileType},
      {"|PixelBits| far too large", FileOfType(6, 1, highBits), 1, 2, 3, kErrFileType},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TVCLFrame<int> f(c.height, c.width);
    f.GetHeader()->SetNotes("untouched");
    f.GetData()[0] = 42;
    EXPECT_EQ(CodeOf([&] { LoadFrame(&f, WriteTemp("refused", c.bytes), c.n); }), c.code);
    // On each refusal the notes and pixel 0 must still hold what was set before the call.
    EXPECT_EQ(f.GetHeader()->NotesText(), "untouched");
    EXPECT_EQ(f.GetData()[0], 42);
  }
}

TEST(LoadFrame, SixteenBitSamplesAreScaledByTheirBits) {
  struct Case {
    int type;
    int32_t pixelBits;
    int16_t sample;
    int32_t expected;
  };
  // 16-bit samples are multiplied by 2^(|PixelBits| - 8). 1023 at 10 bits gives 4092, and -300 at
  // 12 bits gives -4,800. At 8 bits, -5 stays -5, and 16,383 at 14 bits gives 1,048,512.
  const Case cases[] = {
      {1, 10, 1023, 4092}, {1, -10, 1023, 4092}, {8, 8, -5, -5},
      {11, 12, -300, -4800}, {3, 14, 16383, 1048512},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    Geometry g;
    g.pixelBits = c.pixelBits;
    TVCLFrame<int> f(2, 3);
    LoadFrame(&f, WriteTemp("bits", FileOfType(c.type, 2, g, c.sample)), 2);
    for (int k = 0; k < 6; ++k) EXPECT_EQ(f.GetData()[k], c.expected);
    // Loading sets the data flag for every type here except type 11.
    EXPECT_EQ(f.GetHeader()->Flags & kFlagHasData, c.type == 11 ? 0 : kFlagHasData);
  }
}

TEST(LoadFrame, HeaderImageKeepsTheFramesOwnIndex) {
  TVCLFrame<int> f(2, 3);
  f.GetHeader()->FrameNumber = 4;
  LoadFrame(&f, WriteTemp("y290", FileOfType(10, 1)), 1);
  // The loaded header is restamped "f3.00" at both ends, keeps the frame's own number and takes RS
  // from the image.
  EXPECT_EQ(f.GetHeader()->VersionText(), "f3.00");  // the image said "y2.90"
  EXPECT_EQ(f.GetHeader()->EndVersionText(), "f3.00");
  EXPECT_EQ(f.GetHeader()->FrameNumber, 4);
  EXPECT_EQ(f.GetHeader()->RS, 9);
  EXPECT_EQ(f.GetData()[0], 20);  // 5 x 2^(10 - 8)
}

TEST(LoadFrame, ShortPixelBlockIsReadAsFarAsItGoes) {
  std::string bytes = FileOfType(14, 3, Geometry{}, 9);
  // Cutting 8 bytes removes the last two 32-bit pixels of frame 3, so the count drops to 2.
  bytes.resize(bytes.size() - 8);  // the last two pixels of frame 3
  const std::string path = WriteTemp("cut.f", bytes);
  EXPECT_EQ(CountFileFrames(path), 2);
  TVCLFrame<int> f(2, 3);
  for (int k = 0; k < 6; ++k) f.GetData()[k] = -1;
  // Frame 3 can still be loaded. Its four stored pixels are read and the two missing ones keep
  // their -1.
  LoadFrame(&f, path, 3);
  EXPECT_EQ(f.GetData()[3], 9);
  EXPECT_EQ(f.GetData()[4], -1);
  EXPECT_EQ(f.GetData()[5], -1);
}

}  // namespace
}  // namespace complib::capture
