// The hub's data-file check and camera comparisons answer against its current settings, and
// adopting a file's camera keeps the program's own camera fields.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "app/engine/hub/tests/hub_fakes.h"
#include "platform/testing/testenv.h"

namespace {

using hubtest::Copy;

class HubFiles : public hubtest::HubFixture {
 protected:
  void SetUp() override {
    HubFixture::SetUp();
    MakeHub(true);
    dir = dra::testing::MakeTempDir();
  }
  // One data-file record of a w x h frame taken with the hub's current settings.
  std::string Record(int w, int h, int flags = 0) {
    DRAHeader hd{};
    std::memcpy(hd.HeaderVersion, "u4.00", 6);
    hd.Camera = hub->GetCamera();
    hd.CameraSpecial = hub->GetCameraSpecial();
    hd.Capture = hub->GetCapture();
    hd.Capture.CaptureSize = {w, h};
    hd.EnergyOfBeam = hub->GetComputations().EnergyOfBeam;
    hd.EnergyOfFrame = hub->GetComputations().EnergyOfFrame;
    hd.Flags = flags;
    std::string slot = hub->HeaderCodec().WriteHeaderText(hd);
    slot.resize(16384, ' ');
    return slot + std::string(static_cast<std::size_t>(w) * h * 2, '\x01');
  }
  struct Result {
    int error = -7;
    bool exists = true, ini = true, valid = true, demo = true;
    DRAHeader header{};
    HEADER_VERSION version = v400;
    bool current = true, camera = true, resolution = true, bits = true, scale = true, energy = true;
    int records = -7;
  };
  Result Check(const std::string& path) {
    Result r;
    hub->CheckFile(path.c_str(), r.error, r.exists, r.ini, r.valid, r.demo, r.header, r.version, r.current,
                   r.camera, r.resolution, r.bits, r.scale, r.energy, r.records);
    return r;
  }
  std::string dir;
};

TEST_F(HubFiles, CheckFileComparesWithTheCurrentSettings) {
  DRACameraStruct named = hub->GetCamera();  // an offline camera would match every file
  std::strcpy(named.CAMFile, "cam1.cam");
  hub->SetCamera(named);
  const std::string path = dra::testing::WriteFile(dir + "/three.usb-data", Record(8, 4) + Record(5, 3) + Record(8, 4));
  Result r = Check(path);
  EXPECT_EQ(r.error, 0);
  EXPECT_TRUE(r.exists && r.ini && r.valid && r.current);
  EXPECT_FALSE(r.demo);
  EXPECT_EQ(r.version, v400);
  EXPECT_EQ(Copy(r.header.Capture.CaptureSize.x), 8);
  EXPECT_TRUE(r.camera && r.resolution && r.bits && r.scale && r.energy);
  EXPECT_EQ(r.records, 3);
  EXPECT_EQ(hub->RecordsInFile(path.c_str()), 3);

  // The same file against changed settings: each comparison follows its own setting.
  DRACameraSpecialStruct special = hub->GetCameraSpecial();
  special.HorizontalStart += 2;
  hub->SetCameraSpecial(special);
  DRACameraStruct camera = hub->GetCamera();
  camera.PixelHScale *= 2;
  hub->SetCamera(camera);
  DRAComputationsStruct comp = hub->GetComputations();
  comp.EnergyOfBeam += 1;
  hub->SetComputations(comp);
  r = Check(path);
  EXPECT_TRUE(r.valid);
  EXPECT_FALSE(r.camera);
  EXPECT_TRUE(r.resolution);
  EXPECT_TRUE(r.bits);
  EXPECT_FALSE(r.scale);
  EXPECT_FALSE(r.energy);

  const std::string demo = dra::testing::WriteFile(dir + "/demo.usb-data", Record(8, 4, kHeaderFlagDemo));
  EXPECT_TRUE(Check(demo).demo);

  // Failures are results, not messages (the fixture fails on any message box).
  r = Check(dir + "/missing.usb-data");
  EXPECT_EQ(r.error, 2);
  EXPECT_FALSE(r.exists || r.ini || r.valid || r.demo || r.current || r.camera || r.energy);
  EXPECT_EQ(r.version, VERSION_ERROR);
  EXPECT_EQ(r.records, -1);
  EXPECT_EQ(hub->RecordsInFile((dir + "/missing.usb-data").c_str()), 0);
}

TEST_F(HubFiles, LegacyFilesTakeTheirDescriptionFromTheCameraFolder) {
  DRACameraStruct camera = hub->GetCamera();
  std::snprintf(camera.CAMPath, sizeof camera.CAMPath, "%s/cams/", dir.c_str());
  hub->SetCamera(camera);
  dra::testing::WriteFile(dir + "/cams/~LEGACY03.cam",
                          "[Camera]\r\nPixelBits=8\r\nPixelHScale=1\r\nPixelVScale=1\r\nPixelUnits=1\r\nGamma=1\r\n"
                          "Lens=0\r\nSyncPolarity=0\r\nERCPolarity=0\r\nTransferMode=2\r\nScanMode=0\r\nShutter=0\r\n"
                          "PLL=1,2,3,4,5,6,7\r\nHorizontalStart=1\r\nHorizontalSize=111\r\nVerticalStart=2\r\n"
                          "VerticalSize=222\r\n");
  std::string record = "B,10,10,3,0,0,2.5,0,0,0,0";
  record.resize(200, '\0');
  record += std::string(100, '\x10');
  const Result r = Check(dra::testing::WriteFile(dir + "/old.dat", record + record));
  EXPECT_TRUE(r.valid && r.demo);
  EXPECT_FALSE(r.ini);
  EXPECT_EQ(Copy(r.header.CameraSpecial.HorizontalSize), 111);
  EXPECT_EQ(Copy(r.header.Camera.Resolution), TConfig::DRAPCResolution('B', 3));
  EXPECT_EQ(Copy(r.header.Camera.Resolution), 1);
  EXPECT_EQ(r.records, 2);
}

TEST_F(HubFiles, CameraComparisonsAgainstAnOfflineCamera) {
  DRACameraStruct camera = hub->GetCamera();
  std::strcpy(camera.CAMFile, "Offline");
  hub->SetCamera(camera);
  DRACameraStruct given = camera;
  std::strcpy(given.CAMFile, "cam1.cam");
  DRACameraSpecialStruct special = hub->GetCameraSpecial();
  special.VerticalSize += 1;
  EXPECT_TRUE(hub->CompareCameraFrom(given, special));
  EXPECT_FALSE(hub->CompareCameraTo(given, special));
  std::strcpy(given.CAMFile, "oFfLiNe");
  EXPECT_TRUE(hub->CompareCameraTo(given, special));

  std::strcpy(camera.CAMFile, "cam1.cam");
  hub->SetCamera(camera);
  std::strcpy(given.CAMFile, "CAM1.CAM");
  EXPECT_FALSE(hub->CompareCameraFrom(given, special));
  EXPECT_TRUE(hub->CompareCameraFrom(given, hub->GetCameraSpecial()));
  given.Resolution = camera.Resolution + 1;
  EXPECT_TRUE(hub->CompareCameraTo(given, hub->GetCameraSpecial()));
  EXPECT_FALSE(hub->CompareCameraFrom(given, hub->GetCameraSpecial()));
}

TEST_F(HubFiles, ChangeCameraAdoptsTheFileCameraButKeepsTheProgramsOwnFields) {
  DRACameraStruct current = hub->GetCamera();
  std::snprintf(current.CAMPath, sizeof current.CAMPath, "%s", "/opt/dra/cameras/");
  current.FrameBufferSize = 6;
  current.NumberFrames = 12;
  current.FramesNotSize = true;
  current.Lens = true;
  hub->SetCamera(current);
  client.Pump();
  client.got.clear();

  DRACameraStruct file = current;
  std::snprintf(file.CAMFile, sizeof file.CAMFile, "%s", "other.cam");
  std::snprintf(file.CAMPath, sizeof file.CAMPath, "%s", "/elsewhere/");
  file.FrameBufferSize = 2;
  file.NumberFrames = 3;
  file.FramesNotSize = false;
  file.Lens = false;
  file.PixelHScale = current.PixelHScale + 1.5;
  DRACameraSpecialStruct special = hub->GetCameraSpecial();
  special.HorizontalStart += 4;
  special.VerticalSize -= 2;

  bool done = false;
  client.Call([&] { done = hub->ChangeCamera(file, special); });
  EXPECT_TRUE(done);
  // The caller's record now holds what was applied.
  EXPECT_STREQ(file.CAMPath, "/opt/dra/cameras/");
  EXPECT_EQ(Copy(file.FrameBufferSize), 6);
  const DRACameraStruct now = hub->GetCamera();
  EXPECT_STREQ(now.CAMFile, "other.cam");
  EXPECT_STREQ(now.CAMPath, "/opt/dra/cameras/");
  EXPECT_EQ(Copy(now.FrameBufferSize), 6);
  EXPECT_EQ(Copy(now.NumberFrames), 12);
  EXPECT_TRUE(now.FramesNotSize);
  EXPECT_TRUE(now.Lens);
  EXPECT_EQ(Copy(now.PixelHScale), current.PixelHScale + 1.5);
  EXPECT_EQ(Copy(hub->GetCameraSpecial().HorizontalStart), Copy(special.HorizontalStart));
  EXPECT_EQ(Copy(hub->GetCameraSpecial().VerticalSize), Copy(special.VerticalSize));
  EXPECT_TRUE(hub->CompareCameraFrom(file, special));
  // The camera notice is sent during the call, not posted.
  bool sentCamera = false;
  for (const auto& g : client.got) sentCamera |= g.message == CC_UPDATE_CAMERA && g.duringCall;
  EXPECT_TRUE(sentCamera);
}

}  // namespace

// ---- Display thresholds through a saved configuration ------------------------------------------

namespace {

// The value of `key` in [Display] of a configuration file ("" when absent).
std::string DisplayKey(const std::string& path, const std::string& key) {
  const std::string text = dra::testing::ReadFile(path);
  const std::size_t section = text.find("[Display]\r\n");
  if (section == std::string::npos) return "";
  const std::size_t end = text.find("\r\n[", section);
  const std::size_t at = text.find("\n" + key + "=", section);
  if (at == std::string::npos || at > end) return "";
  const std::size_t from = at + key.size() + 2;
  return text.substr(from, text.find("\r\n", from) - from);
}

class HubThresholdFiles : public hubtest::HubStoreFixture {
 protected:
  void SetUp() override {
    HubStoreFixture::SetUp();
    MakeHubWithStore(4);
    dir = dra::testing::MakeTempDir();
  }
  void UseCamera(int bits) {
    DRACameraStruct camera = hub->GetCamera();
    camera.PixelBits = bits;
    hub->SetCamera(camera, false, true);
  }
  // Frame `n` holds data taken at `bits` and is the frame shown.
  void Show(int n, int bits) {
    store->ValidateFrame(n, true);
    store->GetInfo(n)->Camera.PixelBits = bits;
    hub->SetCurrentFrame(n);
  }
  void SetThresholds(double lower, double upper) {
    DRADisplayStruct d = hub->GetDisplay();
    d.LowerThreshold = lower;
    d.UpperThreshold = upper;
    hub->SetDisplay(d);
  }
  std::string dir;
};

// The thresholds are pixel values of the frame shown, counted in its depth, whatever the camera's:
// the setter takes them so, the file names that depth and its check counts them in it, so every
// configuration the program saves loads again with the thresholds it had. An automatic upper
// threshold (any positive value) is the top of the frame shown's depth, a user's (negative) keeps
// its magnitude.
TEST_F(HubThresholdFiles, ASavedConfigurationLoadsWithItsThresholdsAtEveryDepth) {
  struct Case {
    const char* name;
    int cameraBits, frameBits;  // frameBits 0: no frame store
    double lower, upper;        // as set
    double lowerAfter, upperAfter;
  };
  const Case cases[] = {
      {"frame deeper, automatic", 8, 12, 1000, 1, 1000, 4095},
      {"frame deeper, user's", 8, 12, 0, -3000, 0, -3000},
      {"frame shallower, automatic", 12, 8, 100, 5000, 100, 255},
      {"frame shallower, user's", 12, 8, 7, -200, 7, -200},
      {"equal, automatic", 12, 12, 4000, 1, 4000, 4095},
      {"equal, user's", 8, 8, 5, -120, 5, -120},
      {"equal, zero stays zero", 10, 10, 3, 0, 3, 0},
      {"no frame, automatic", 8, 0, 254, 1, 254, 255},
      {"no frame, user's", 10, 0, 0, -1023, 0, -1023},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    UseCamera(k.cameraBits);
    const int shownBits = k.frameBits ? k.frameBits : k.cameraBits;
    // No frame shown: no frame store (the camera's depth).
    hub->SetFrameBuffer(k.frameBits ? store.get() : nullptr);
    if (k.frameBits) Show(1, k.frameBits);
    SetThresholds(k.lower, k.upper);
    // The setter: an automatic threshold is the top of the shown depth.
    EXPECT_EQ(Copy(hub->GetDisplay().UpperThreshold), k.upper > 0 ? (1 << shownBits) - 1.0 : k.upper);
    const std::string path = dir + "/t.usb-cfg";
    ASSERT_TRUE(hub->SaveConfig(path.c_str()));
    SetThresholds(2, -1);
    std::string refusal;
    ASSERT_TRUE(hub->TryRestoreConfig(path.c_str(), &refusal)) << refusal;
    EXPECT_EQ(Copy(hub->GetDisplay().LowerThreshold), k.lowerAfter);
    EXPECT_EQ(Copy(hub->GetDisplay().UpperThreshold), k.upperAfter);
    EXPECT_EQ(DisplayKey(path, "ThresholdBits"), std::to_string(shownBits));
  }
}

// A threshold beyond the frame it is shown with (a user's set on a deep frame, then a shallower
// frame shown) is saved as that frame shows it: the top of its depth, and the file loads.
TEST_F(HubThresholdFiles, AThresholdBeyondTheFrameShownIsSavedAtTheTopOfItsDepth) {
  UseCamera(8);
  Show(1, 12);
  SetThresholds(3000, -3500);
  Show(2, 8);
  const std::string path = dir + "/t.usb-cfg";
  ASSERT_TRUE(hub->SaveConfig(path.c_str()));
  std::string refusal;
  ASSERT_TRUE(hub->TryRestoreConfig(path.c_str(), &refusal)) << refusal;
  EXPECT_EQ(Copy(hub->GetDisplay().LowerThreshold), 255.0);
  EXPECT_EQ(Copy(hub->GetDisplay().UpperThreshold), -255.0);
}

// A file of an earlier build names no depth: its thresholds are counted in its camera's, and an
// automatic threshold (saved as the top of a deeper frame) is taken whatever its value. A depth
// beyond any frame's is refused.
TEST_F(HubThresholdFiles, FilesWithoutADepthCountInTheirCamerasAndABadDepthIsRefused) {
  UseCamera(8);
  const std::string path = dir + "/t.usb-cfg";
  ASSERT_TRUE(hub->SaveConfig(path.c_str()));
  const std::string saved = dra::testing::ReadFile(path);
  auto withDisplay = [&](const std::string& keys) {
    std::string text = saved;
    const std::size_t bits = text.find("ThresholdBits=8\r\n");
    EXPECT_NE(bits, std::string::npos);
    text.erase(bits, std::strlen("ThresholdBits=8\r\n"));
    for (const char* key : {"LowerThreshold=", "UpperThreshold="}) {
      const std::size_t at = text.find(std::string("\n") + key);
      text.erase(at + 1, text.find("\r\n", at + 1) + 2 - (at + 1));
    }
    const std::size_t display = text.find("[Display]\r\n") + std::strlen("[Display]\r\n");
    text.insert(display, keys);
    dra::testing::WriteFile(path, text);
  };
  std::string refusal;
  withDisplay("LowerThreshold=0.000000e+00\r\nUpperThreshold=4095.000000\r\n");
  EXPECT_TRUE(hub->TryRestoreConfig(path.c_str(), &refusal)) << refusal;
  EXPECT_EQ(Copy(hub->GetDisplay().UpperThreshold), 255.0);
  withDisplay("LowerThreshold=254.000000\r\nUpperThreshold=-2.540000e+02\r\n");
  EXPECT_TRUE(hub->TryRestoreConfig(path.c_str(), &refusal)) << refusal;
  EXPECT_EQ(Copy(hub->GetDisplay().UpperThreshold), -254.0);
  withDisplay("LowerThreshold=1000.000000\r\nUpperThreshold=0.000000e+00\r\n");
  EXPECT_FALSE(hub->TryRestoreConfig(path.c_str(), &refusal));
  EXPECT_EQ(refusal, "[Display] LowerThreshold out of range (0.000e+00,2.550e+02)");
  withDisplay("LowerThreshold=1000.000000\r\nUpperThreshold=-5000.000000\r\nThresholdBits=12\r\n");
  EXPECT_FALSE(hub->TryRestoreConfig(path.c_str(), &refusal));
  EXPECT_EQ(refusal, "[Display] UpperThreshold out of range (0.000e+00,4.095e+03)");
  withDisplay("ThresholdBits=25\r\n");
  EXPECT_FALSE(hub->TryRestoreConfig(path.c_str(), &refusal));
  EXPECT_EQ(refusal, "[Display] ThresholdBits out of range (0,24)");
}

}  // namespace
