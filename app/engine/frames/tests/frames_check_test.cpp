// Inspecting data files before loading, legacy files, and camera comparison.
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <functional>

#include "app/engine/frames/datacheck.h"
#include "app/engine/frames/framefile.h"
#include "app/engine/frames/tests/frames_fixture.h"

using namespace frames_test;

namespace {

// Each test gets a host at program defaults and its own temporary directory, with the camera
// description path pointing at cameras/ inside it.
class FramesCheck : public ::testing::Test {
 protected:
  void SetUp() override {
    host = MakeHost();
    dir = dra::testing::MakeTempDir();
    std::snprintf(host->camera.CAMPath, sizeof host->camera.CAMPath, "%s/cameras/", dir.c_str());
  }
  // Compares the file with the host's current camera and computation records, using the engine's
  // header codec.
  DataFileCheck Check(const std::string& path) {
    DataCheckContext ctx{host->camera, host->cameraSpecial, host->computations, &codec};
    return CheckDataFile(path.c_str(), ctx);
  }
  // A legacy record: 200-byte text header and w x h bytes.
  static std::string Legacy(const std::string& line, int w, int h) {
    std::string head = line;
    head.resize(200, '\0');
    return head + std::string(static_cast<std::size_t>(w) * h, '\x7f');
  }
  std::unique_ptr<TFrameHostBase> host;
  std::string dir;
  TConfigHeaderCodec codec;
};

}  // namespace

TEST_F(FramesCheck, MissingFile) {
  const DataFileCheck c = Check(dir + "/none.usb-data");
  EXPECT_EQ(c.error, 2);  // file not found
  EXPECT_FALSE(c.exists);
  EXPECT_EQ(c.records, -1);
}

TEST_F(FramesCheck, UnusableLegacyHeadersExistButAreNotValid) {
  // Each line is refused, yet the file still exists. A refused legacy file is neither valid, INI
  // nor counted.
  for (const char* line : {"A,100,100,0,1f,2f,7.4,0,1.5,1000,2", "A,100,100,7,1f,2f,0,0,1.5,1000,2",
                           "C,100,100,15,1f,2f,7.4,0,1.5,1000,2", "B,garbage"}) {
    const std::string path = dra::testing::WriteFile(dir + "/bad.dat", Legacy(line, 100, 100));
    const DataFileCheck c = Check(path);
    EXPECT_TRUE(c.exists) << line;
    EXPECT_FALSE(c.valid) << line;
    EXPECT_FALSE(c.iniFormat) << line;
    EXPECT_EQ(c.records, -1) << line;
  }
}

TEST_F(FramesCheck, LegacyFileWithoutDescriptionUsesTheBuiltInCamera) {
  // Values from the line reach the header (PixelHScale 9.9, energies 1.5 and 1000). The sensor
  // geometry, shutter labels and PLL come from built-in values, since no description file lies
  // under CAMPath.
  const std::string rec = Legacy("A,100,100,7,1f,2f,9.9,3,1.5,1000,2", 100, 100);
  const std::string path = dra::testing::WriteFile(dir + "/old.dat", rec + rec);
  ASSERT_EQ(rec.size() * 2, 20400u);
  const DataFileCheck c = Check(path);
  EXPECT_TRUE(c.valid);
  EXPECT_TRUE(c.demo);
  EXPECT_FALSE(c.iniFormat);
  EXPECT_EQ(c.records, 2);
  EXPECT_STREQ(c.header.Camera.CAMFile, "None");
  EXPECT_EQ(+c.header.Camera.Resolution, 2);
  EXPECT_EQ(double{c.header.Camera.PixelHScale}, 9.9);
  EXPECT_EQ(double{c.header.EnergyOfBeam}, 1.5);
  EXPECT_EQ(double{c.header.EnergyOfFrame}, 1000);
  EXPECT_EQ(+c.header.EnergyUnits, 2);
  EXPECT_EQ(+c.header.CameraSpecial.HorizontalStart, 32);
  EXPECT_EQ(+c.header.CameraSpecial.HorizontalSize, 628);
  EXPECT_EQ(+c.header.CameraSpecial.VerticalStart, 32);
  EXPECT_EQ(+c.header.CameraSpecial.VerticalSize, 480);
  EXPECT_TRUE(c.header.CameraSpecial.Shutter);
  EXPECT_STREQ(c.header.CameraSpecial.ShutterLabels[0], "None");
  EXPECT_STREQ(c.header.CameraSpecial.ShutterLabels[7], "1/10000");
  EXPECT_EQ(+c.header.CameraSpecial.PLL[0], 769);
  EXPECT_EQ(+c.header.Camera.Format.subSampleX, 11);
  EXPECT_FALSE(c.sameCamera);
}

TEST_F(FramesCheck, LegacyFileTakesItsDescriptionFileWhenPresent) {
  dra::testing::WriteFile(dir + "/cameras/" + LegacyCameraFile(3),
                          "[Camera]\r\nPixelBits=8\r\nPixelHScale=1\r\nPixelVScale=1\r\nPixelUnits=1\r\nGamma=1\r\n"
                          "Lens=0\r\nSyncPolarity=0\r\nERCPolarity=0\r\nTransferMode=2\r\nScanMode=0\r\nShutter=0\r\n"
                          "PLL=1,2,3,4,5,6,7\r\nHorizontalStart=1\r\nHorizontalSize=111\r\nVerticalStart=2\r\n"
                          "VerticalSize=222\r\n");
  // The description supplies the sensor geometry and PLL, but PixelVScale comes from the record
  // line: its 2.5 wins over the description's 1.
  const std::string path = dra::testing::WriteFile(dir + "/old3.dat", Legacy("B,10,10,3,0,0,2.5,0,0,0,0", 10, 10));
  const DataFileCheck c = Check(path);
  ASSERT_TRUE(c.valid);
  EXPECT_EQ(+c.header.CameraSpecial.HorizontalSize, 111);
  EXPECT_EQ(+c.header.CameraSpecial.PLL[6], 7);
  EXPECT_STREQ(c.header.Camera.CAMFile, "None");
  EXPECT_EQ(+c.header.Camera.Resolution, 1);
  EXPECT_EQ(double{c.header.Camera.PixelVScale}, 2.5);
}

TEST_F(FramesCheck, CurrentDataFile) {
  // Records written from the host's own settings match it on every comparison.
  const std::string plain = dra::testing::WriteFile(
      dir + "/p.usb-data", Record(*host, 8, 4, 1) + Record(*host, 8, 4, 2) + Record(*host, 8, 4, 3));
  DataFileCheck c = Check(plain);
  EXPECT_TRUE(c.exists);
  EXPECT_TRUE(c.iniFormat);
  EXPECT_TRUE(c.valid);
  EXPECT_TRUE(c.currentVersion);
  EXPECT_EQ(c.version, v400);
  EXPECT_FALSE(c.demo);
  EXPECT_EQ(c.records, 3);
  EXPECT_TRUE(c.sameCamera);
  EXPECT_TRUE(c.sameResolution);
  EXPECT_TRUE(c.samePixelBits);
  EXPECT_TRUE(c.samePixelScale);
  EXPECT_TRUE(c.sameEnergy);
  EXPECT_EQ(+c.header.Capture.CaptureSize.x, 8);

  const std::string demo = dra::testing::WriteFile(dir + "/d.usb-data", Record(*host, 8, 4, 1, kHeaderFlagDemo));
  // The host changes after the demo file is written, so pixel depth and beam energy no longer
  // match.
  host->camera.PixelBits = 10;
  host->computations.EnergyOfBeam = 2;
  c = Check(demo);
  EXPECT_TRUE(c.demo);
  EXPECT_FALSE(c.samePixelBits);
  EXPECT_FALSE(c.sameEnergy);

  // A header with an unknown version is still INI text, but it is neither usable nor counted.
  const std::string other = dra::testing::WriteFile(dir + "/o.usb-data", "[Header]\r\nVersion=u5.00\r\n");
  c = Check(other);
  EXPECT_TRUE(c.iniFormat);
  EXPECT_FALSE(c.valid);
  EXPECT_EQ(c.records, -1);
}

// The walk reads a 16384-byte slot, then 2 bytes per pixel, so an 8 x 4 record is 16448 bytes.
// Cutting the second record at 16400 ends inside its pixels, and at 9000 inside its slot; either
// way only the first counts. A bad size in the first header gives 0 even with a good record after
// it. The 0 x 0 legacy record is 200 bytes, so with 400 NULs the file counts three.
TEST_F(FramesCheck, RecordCounts) {
  struct Case {
    const char* name;
    std::string bytes;
    int want;
  } cases[] = {
      {"empty", "", 0},
      {"three", Record(*host, 8, 4, 1) + Record(*host, 3, 3, 1) + Record(*host, 1, 9, 1), 3},
      // A record cut short (a writer stopped half-way) is no record.
      {"cutshort", Record(*host, 8, 4, 1) + Record(*host, 8, 4, 1).substr(0, 16400), 1},
      {"cutinslot", Record(*host, 8, 4, 1) + Record(*host, 8, 4, 1).substr(0, 9000), 1},
      {"negative", Slot(MakeHeader(*host, -3, 4)) + Record(*host, 8, 4, 1), 0},
      {"huge", Slot(MakeHeader(*host, 2000000000, 2000000000)) + Record(*host, 8, 4, 1), 0},
      {"legacyzero", Legacy("A,0,0,3,0,0,1,0,0,0,0", 0, 0) + std::string(400, '\0'), 3},
      {"legacynegative", Legacy("A,-10,10,3,0,0,1,0,0,0,0", 0, 0), 0},
  };
  for (const Case& c : cases) {
    const std::string path = dra::testing::WriteFile(dir + "/" + c.name, c.bytes);
    EXPECT_EQ(RecordsInFile(path.c_str(), codec), c.want) << c.name;
  }
  // A missing file counts 0, where CheckDataFile reports -1 records.
  EXPECT_EQ(RecordsInFile((dir + "/missing").c_str(), codec), 0);
}

// A count or check made where nothing may wait (the main thread) walks a file only as far as an
// append there would; beyond, it says to walk the file elsewhere. Once walked (WalkDataFile, as the
// dialogs' walk does) the file is counted and checked there reading its last known header only,
// and records another program added since are walked from there.
TEST_F(FramesCheck, ACountThatMustNotWaitLeavesLongFilesToAWalkAndTakesWhatItFound) {
  SetChangeTimeTickForTests(0);
  std::string bytes;
  for (int i = 0; i < kRecordsWalkedInline; ++i) bytes += Record(*host, 8, 4, i);
  const std::string few = dra::testing::WriteFile(dir + "/few.usb-data", bytes);
  bool elsewhere = true;
  // Exactly kRecordsWalkedInline records are still counted where the call is made.
  EXPECT_EQ(RecordsInFile(few.c_str(), codec, &elsewhere), kRecordsWalkedInline);
  EXPECT_FALSE(elsewhere);

  constexpr int kMany = 40;
  // Widths alternate between 8 and 3, so the records are not all one size.
  for (int i = kRecordsWalkedInline; i < kMany; ++i) bytes += Record(*host, i % 2 ? 8 : 3, 4, i);
  const std::string many = dra::testing::WriteFile(dir + "/many.usb-data", bytes);
  DataCheckContext inline_{host->camera, host->cameraSpecial, host->computations, &codec, kRecordsWalkedInline};
  // Past the inline limit the count gives -1 and asks for a walk elsewhere. Given the same limit
  // through its context, the check stays valid but reports -1 records.
  EXPECT_EQ(RecordsInFile(many.c_str(), codec, &elsewhere), -1);
  EXPECT_TRUE(elsewhere);
  DataFileCheck c = CheckDataFile(many.c_str(), inline_);
  EXPECT_TRUE(c.valid);
  EXPECT_TRUE(c.walkElsewhere);
  EXPECT_EQ(c.records, -1);

  RecordWalk found;
  // Walking the whole file returns 0 and finds all 40 records.
  ASSERT_EQ(WalkDataFile(many, codec, nullptr, &found), 0);
  EXPECT_EQ(found.count, kMany);
  long long reads = DataFileSlotReads();
  EXPECT_EQ(RecordsInFile(many.c_str(), codec, &elsewhere), kMany);
  EXPECT_FALSE(elsewhere);
  c = CheckDataFile(many.c_str(), inline_);
  EXPECT_FALSE(c.walkElsewhere);
  EXPECT_EQ(c.records, kMany);
  EXPECT_EQ(DataFileSlotReads() - reads, 2) << "the last known header, once for each";

  std::ofstream(many, std::ios::binary | std::ios::app) << Record(*host, 8, 4, 1) + Record(*host, 8, 4, 2);
  reads = DataFileSlotReads();
  EXPECT_EQ(RecordsInFile(many.c_str(), codec, &elsewhere), kMany + 2);
  EXPECT_FALSE(elsewhere);
  EXPECT_EQ(DataFileSlotReads() - reads, 3) << "the last known header, then the two added";
}

// An Offline current camera matches any given camera in CompareCameraFrom. CompareCameraTo also
// needs the given camera to be offline. File names compare without regard to case. A resolution
// difference fails only CompareCameraFrom; a sensor-start difference fails both.
TEST(FramesCameraCompare, OfflineAndMatchingCameras) {
  DRACameraStruct cur = DefaultCamera(), given = DefaultCamera();
  DRACameraSpecialStruct cs = DefaultCameraSpecial(), gs = DefaultCameraSpecial();
  std::strcpy(cur.CAMFile, "Offline");
  std::strcpy(given.CAMFile, "cam1.CAM");
  gs.HorizontalSize = 1;
  EXPECT_TRUE(CompareCameraFrom(cur, cs, given, gs));
  EXPECT_FALSE(CompareCameraTo(cur, cs, given, gs));
  std::strcpy(given.CAMFile, "OFFLINE");
  EXPECT_TRUE(CompareCameraTo(cur, cs, given, gs));

  std::strcpy(cur.CAMFile, "cam1.cam");
  std::strcpy(given.CAMFile, "CAM1.CAM");
  gs = cs;
  EXPECT_TRUE(CompareCameraTo(cur, cs, given, gs));
  EXPECT_TRUE(CompareCameraFrom(cur, cs, given, gs));
  given.Resolution = 1;
  EXPECT_TRUE(CompareCameraTo(cur, cs, given, gs));
  EXPECT_FALSE(CompareCameraFrom(cur, cs, given, gs));
  given.Resolution = 0;
  gs.VerticalStart = 3;
  EXPECT_FALSE(CompareCameraTo(cur, cs, given, gs));
  EXPECT_FALSE(CompareCameraFrom(cur, cs, given, gs));
}

// Both the letter and the type choose the result: type 1 gives 2 with A but 0 with C, and the
// letter D gives 0.
TEST(FramesCameraCompare, LegacyResolutionTable) {
  struct Case {
    char letter;
    int type, want;
  } cases[] = {{'A', 1, 2}, {'C', 1, 0}, {'A', 2, 1}, {'B', 2, 0}, {'A', 3, 2}, {'B', 9, 1}, {'C', 13, 0},
               {'A', 14, 0}, {'C', 14, 0}, {'A', 0, 0}, {'A', 15, 0}, {'D', 3, 0}};
  for (const Case& c : cases) EXPECT_EQ(DRAPCResolution(c.letter, c.type), c.want) << c.letter << c.type;
}

// Headers laid out otherwise than the writer lays them out still put each record where every
// reader of the file takes it: the walk counts by the sizes the whole header reader gives (a key
// or a section given twice: the first), and judges a header that reader refuses as damaged.
TEST_F(FramesCheck, TheWalkTakesEveryHeaderAsTheWholeReaderDoes) {
  // Header text as the codec writes it, edited, then padded with spaces to the 16384-byte slot
  // that starts every record.
  auto slotOf = [&](int w, int h, const std::function<std::string(std::string)>& edit) {
    std::string text = edit(codec.WriteHeaderText(MakeHeader(*host, w, h)));
    text.resize(16384, ' ');
    return text;
  };
  // Only the first occurrence is replaced. The test fails when the text is absent, so no case can
  // pass on an edit that never took place.
  auto replaced = [](std::string what, std::string with) {
    return [what, with](std::string text) {
      const std::size_t at = text.find(what);
      EXPECT_NE(at, std::string::npos) << what;
      if (at != std::string::npos) text.replace(at, what.size(), with);
      return text;
    };
  };
  // Pixels take 2 bytes each, as the expected ends count them: 8 x 4 adds 64 bytes.
  auto record = [&](int w, int h, const std::function<std::string(std::string)>& edit) {
    return slotOf(w, h, edit) + Pixels(w, h, [](int x, int y) { return x + y; });
  };
  const auto asWritten = [](std::string text) { return text; };
  const auto lineFeeds = [](std::string text) {
    std::erase(text, '\r');
    return text;
  };
  // end is where the walk stopped: after the last whole record, or before a damaged header. In the
  // second case the slot first claims 6 x 6, so 72 filler bytes stand for its pixels. In the
  // fourth case PixelBits=17 comes before the written value and is the one taken, so the walk
  // stops after the first record.
  struct Case {
    const char* name;
    std::string bytes;
    long long count, end;
    RecordWalk::Tail tail;
  } cases[] = {
      {"keys and sections in other cases, line feeds only",
       record(8, 4, replaced("[Capture]", "[ CAPTURE ]")) + record(5, 3, replaced("CaptureSize=", "capturesize =")) +
           record(2, 2, lineFeeds),
       3, 3 * 16384 + (32 + 15 + 4) * 2, RecordWalk::kNothing},
      {"a size given twice: the first",
       slotOf(8, 4, replaced("[Capture]\r\n", "[Capture]\r\nCaptureSize=6,6\r\n")) + std::string(36 * 2, '\x11') +
           record(3, 3, asWritten),
       2, 2 * 16384 + (36 + 9) * 2, RecordWalk::kNothing},
      {"a section given twice: the first",
       record(8, 4, [](std::string t) { return t + "[Capture]\r\nCaptureSize=1,1\r\n"; }) + record(3, 3, asWritten), 2,
       2 * 16384 + (32 + 9) * 2, RecordWalk::kNothing},
      {"a pixel depth beyond 16 bits, given first",
       record(8, 4, asWritten) + record(3, 3, replaced("[Camera]\r\n", "[Camera]\r\nPixelBits=17\r\n")) +
           record(3, 3, asWritten),
       1, 16384 + 32 * 2, RecordWalk::kDamaged},
      {"a capture size that is no pair",
       record(8, 4, asWritten) + record(3, 3, replaced("CaptureSize=3,3", "CaptureSize=3 ,3")), 1, 16384 + 32 * 2,
       RecordWalk::kDamaged},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dra::testing::WriteFile(dir + "/odd", c.bytes);
    int fd = -1;
    ASSERT_EQ(dra::OpenRegularFile(path, fd), 0);
    // The length given is the file's size, so the walk reads the whole file through the open
    // descriptor.
    const RecordWalk walk = WalkRecords(fd, static_cast<long long>(c.bytes.size()), codec);
    ::close(fd);
    EXPECT_EQ(walk.count, c.count);
    EXPECT_EQ(walk.end, c.end);
    EXPECT_EQ(walk.tail, c.tail);
    if (c.tail == RecordWalk::kDamaged) {
      EXPECT_EQ(walk.why, RecordWalk::kUnreadable);
    }
  }
}
