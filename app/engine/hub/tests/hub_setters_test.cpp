// The configuration hub's setters: the notices they post, the records that post none, silence
// while the hub is being constructed, the derived values and the frame ring.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>

#include "app/engine/hub/tests/hub_fakes.h"
#include "platform/testing/testenv.h"

using hubtest::HubFixture;
using hubtest::TestConfig;

namespace {

using hubtest::Copy;

using Notices = std::vector<uint32_t>;

struct SetterCase {
  const char* name;
  std::function<void(TConfig&)> set;
  Notices afterStart;   // notices once start-up is over
  Notices whileBuilding;  // notices while the hub is being constructed
};

std::vector<SetterCase> SetterCases() {
  return {
      {"aperture", [](TConfig& c) { c.SetAperture(c.GetAperture()); }, {CC_UPDATE_APERTURE}, {}},
      {"capture", [](TConfig& c) { c.SetCapture(c.GetCapture()); }, {CC_UPDATE_CAPTURE}, {}},
      {"capture toolbar", [](TConfig& c) { c.SetCaptureToolbar(c.GetCaptureToolbar()); },
       {CC_UPDATE_CAPTURE_TOOLBAR}, {CC_UPDATE_CAPTURE_TOOLBAR}},
      {"computations", [](TConfig& c) { c.SetComputations(c.GetComputations()); }, {CC_UPDATE_COMPUTATIONS}, {}},
      {"display", [](TConfig& c) { c.SetDisplay(c.GetDisplay()); }, {CC_UPDATE_DISPLAY}, {CC_UPDATE_DISPLAY}},
      {"display toolbar", [](TConfig& c) { c.SetDisplayToolbar(c.GetDisplayToolbar()); },
       {CC_UPDATE_DISPLAY_TOOLBAR}, {CC_UPDATE_DISPLAY_TOOLBAR}},
      {"logging", [](TConfig& c) { c.SetLogging(c.GetLogging()); }, {CC_UPDATE_LOGGING}, {}},
      // The misc setter re-applies the capture record only when Offline changes (below); a run
      // holds that record, and a misc change (a configuration file's name) must not touch it.
      {"misc", [](TConfig& c) { c.SetMisc(c.GetMisc()); }, {CC_UPDATE_MISC}, {}},
      {"pass/fail", [](TConfig& c) { c.SetPassFail(c.GetPassFail()); }, {CC_UPDATE_PASSFAIL}, {}},
      // Same camera window: the display record is re-applied, then the record's own notice.
      {"camera special", [](TConfig& c) { c.SetCameraSpecial(c.GetCameraSpecial()); },
       {CC_UPDATE_DISPLAY, CC_UPDATE_CAMERA_SPECIAL}, {}},
      // Unchanged camera: only its notice (posted while building, sent afterwards).
      {"camera", [](TConfig& c) { c.SetCamera(c.GetCamera()); }, {CC_UPDATE_CAMERA}, {CC_UPDATE_CAMERA}},
      {"export", [](TConfig& c) { c.SetExport(c.GetExport()); }, {}, {}},
      {"FROG", [](TConfig& c) { c.SetFROG(c.GetFROG()); }, {}, {}},
      {"print", [](TConfig& c) { c.SetPrintData(c.GetPrintData()); }, {}, {}},
      {"load/save", [](TConfig& c) { c.SetLoadSave(c.GetLoadSave()); }, {}, {}},
      {"M2", [](TConfig& c) { c.SetM2(c.GetM2()); }, {}, {}},
  };
}

}  // namespace

TEST_F(HubFixture, EachSetterPostsItsNoticeAfterStartAndStaysQuietWhileBuilding) {
  for (const SetterCase& k : SetterCases()) {
    SCOPED_TRACE(k.name);
    {
      TConfig& c = MakeHub(true);
      client.Call([&] { k.set(c); });
      EXPECT_EQ(client.Notices(), k.afterStart);
    }
    {
      TConfig& c = MakeHub(false);
      client.Call([&] { k.set(c); });
      EXPECT_EQ(client.Notices(), k.whileBuilding);
    }
  }
}

TEST_F(HubFixture, CameraNoticeIsSentAfterStartAndPostedWhileBuilding) {
  TConfig& c = MakeHub(true);
  client.Call([&] { c.SetCamera(c.GetCamera()); });
  ASSERT_EQ(client.got.size(), 1u);
  EXPECT_TRUE(client.got[0].duringCall);

  MakeHub(false);
  client.Call([&] { hub->SetCamera(hub->GetCamera()); });
  ASSERT_EQ(client.got.size(), 1u);
  EXPECT_FALSE(client.got[0].duringCall);

  // sendNow sends even while building.
  MakeHub(false);
  client.Call([&] { hub->SetCamera(hub->GetCamera(), true); });
  ASSERT_EQ(client.got.size(), 1u);
  EXPECT_TRUE(client.got[0].duringCall);
}

TEST_F(HubFixture, ChangedCameraFileSendsCameraThenPostsCaptureAndComputations) {
  TConfig& c = MakeHub(true);
  DRACameraSpecialStruct special = c.GetCameraSpecial();
  special.HorizontalSize = 641;
  special.VerticalSize = 481;
  c.SetCameraSpecial(special);
  client.Pump();
  client.got.clear();
  vxd->calls.clear();

  DRACameraStruct camera = c.GetCamera();
  std::snprintf(camera.CAMFile, sizeof camera.CAMFile, "%s", "Lw070 #1234");
  camera.Format.xOffset = 8;
  camera.Format.yOffset = 4;
  camera.Format.width = 320;
  camera.Format.height = 240;
  camera.Resolution = 1;
  client.Call([&] { c.SetCamera(camera); });

  ASSERT_EQ(client.Notices(), (Notices{CC_UPDATE_CAMERA, CC_UPDATE_CAPTURE, CC_UPDATE_COMPUTATIONS}));
  EXPECT_TRUE(client.got[0].duringCall);   // camera: sent
  EXPECT_FALSE(client.got[1].duringCall);  // capture: posted
  EXPECT_FALSE(client.got[2].duringCall);  // computations: posted
  EXPECT_EQ(vxd->calls, (std::vector<std::string>{"camera", "capture"}));

  // The capture geometry follows the new camera.
  const DRACaptureStruct capture = c.GetCapture();
  EXPECT_EQ(Copy(capture.MaxHorizontal), 642);
  EXPECT_EQ(Copy(capture.MaxVertical), 482);
  EXPECT_EQ(Copy(capture.ZoomIndex), 0);
  EXPECT_EQ(Copy(capture.NumZooms), 1);
  EXPECT_EQ(Copy(capture.CaptureSize.x), 320);
  EXPECT_EQ(Copy(capture.CaptureSize.y), 240);
  EXPECT_EQ(Copy(capture.CaptureResolution), 1);
  EXPECT_EQ(Copy(capture.CaptureLoc.x), 8);
  // Without the lens flag the frame's rows are the camera's upside down: the region's rows are
  // counted from the camera window's other end.
  EXPECT_EQ(Copy(capture.CaptureLoc.y), camera.Lens ? 4 : special.VerticalStart + special.VerticalSize - 4 - 240);
}

TEST_F(HubFixture, CameraIsNotPushedWhileRunningAndFrameFormatStaysInTheList) {
  TConfig& c = MakeHub(true);
  vxd->formats = 3;
  DRACameraStruct camera = c.GetCamera();
  camera.FrameFormat = 7;
  c.SetRunning(true);
  c.SetCamera(camera);
  EXPECT_EQ(Copy(c.GetCamera().FrameFormat), 2);
  for (const std::string& call : vxd->calls) EXPECT_NE(call, "camera");
  c.SetRunning(false);
  vxd->calls.clear();
  camera.FrameFormat = -1;  // none: left alone
  c.SetCamera(camera);
  EXPECT_EQ(Copy(c.GetCamera().FrameFormat), -1);
  EXPECT_EQ(vxd->calls.front(), "camera");
}

TEST(HubGeometry, CaptureWidthHeightRoundsUpToEvenWithin16Bits) {
  struct {
    int h, v, w, hh;
  } cases[] = {{641, 481, 642, 482}, {640, 480, 640, 480}, {1, 0, 2, 0}, {65535, 65534, 0, 65534}};
  for (const auto& k : cases) {
    int w = -1, h = -1;
    TConfig::CaptureWidthHeight(k.h, k.v, 3, w, h);
    EXPECT_EQ(w, k.w) << k.h;
    EXPECT_EQ(h, k.hh) << k.v;
  }
}

TEST_F(HubFixture, ZoomTableHasOneEntryAndOutOfRangeIndexesGiveZero) {
  TConfig& c = MakeHub(true);
  DRACameraStruct camera = c.GetCamera();
  camera.Resolution = 2;
  DRACaptureStruct capture = c.GetCapture();
  capture.NumZooms = 5;
  c.MakeZoomTable(camera, capture);
  EXPECT_EQ(Copy(capture.NumZooms), 1);
  EXPECT_EQ(Copy(c.GetCaptureSize(0).x), Copy(static_cast<int>(camera.Format.width)));
  EXPECT_EQ(Copy(c.GetResolution(0)), 2);
  for (int i : {1, -1, 8, 1000}) {
    EXPECT_EQ(Copy(c.GetCaptureSize(i).x), 0) << i;
    EXPECT_EQ(Copy(c.GetCaptureSize(i).y), 0) << i;
    EXPECT_EQ(Copy(c.GetResolution(i)), 0) << i;
  }
}

TEST_F(HubFixture, BeamEnergyDerivesFrameEnergyAndDensity) {
  TestConfig& c = MakeHub(true);
  {
    // The zoom table decides the resolution; give the camera a binning of 1.
    DRACameraStruct camera = c.GetCamera();
    camera.Resolution = 1;
    c.SetCamera(camera, false, true);
  }
  ASSERT_EQ(Copy(c.GetCapture().CaptureResolution), 1);
  c.resultsDone.Quant.ApertureTotal = 1000;

  struct {
    int units;
    double perArea;  // unit conversion of the density
  } cases[] = {{1, 1e8}, {2, 100.0}, {3, 1.0}, {6, 1e6}, {7, 1e6}, {0, 1.0}};
  for (const auto& k : cases) {
    SCOPED_TRACE(k.units);
    DRACameraStruct camera = c.GetCamera();
    camera.PixelUnits = k.units;
    camera.PixelHScale = 7.4;
    camera.PixelVScale = 7.4;
    c.SetCamera(camera);
    DRAComputationsStruct comp = c.GetComputations();
    comp.EnergyOfBeam = 0;
    c.SetComputations(comp);
    comp.EnergyOfBeam = 2.0;
    c.SetComputations(comp);
    const DRAComputationsStruct got = c.GetComputations();
    EXPECT_DOUBLE_EQ(Copy(got.EnergyOfFrame), Copy(1000.0 * 2 * 2));
    EXPECT_DOUBLE_EQ(Copy(got.EnergyConv), Copy(2.0 / 4000.0));
    EXPECT_NEAR(Copy(got.DensityConv), Copy(0.0005 / (7.4 * 7.4) * k.perArea), Copy(1e-12 * k.perArea));
  }

  // Without a beam energy both factors are 1.
  DRAComputationsStruct comp = c.GetComputations();
  comp.EnergyOfBeam = 0;
  c.SetComputations(comp);
  EXPECT_EQ(Copy(c.GetComputations().EnergyConv), 1.0);
  EXPECT_EQ(Copy(c.GetComputations().DensityConv), 1.0);

  // The three-value form keeps the frame energy it is given.
  c.SetComputations(3.0, 1500.0, 2);
  EXPECT_EQ(Copy(c.GetComputations().EnergyOfFrame), 1500.0);
  EXPECT_DOUBLE_EQ(Copy(c.GetComputations().EnergyConv), 0.002);
  EXPECT_EQ(Copy(c.GetComputations().EnergyUnits), 2);
}

TEST_F(HubFixture, OfflineForcesPostProcessCapture) {
  TConfig& c = MakeHub(true);
  DRAMiscStruct misc = c.GetMisc();
  misc.Offline = true;
  c.SetMisc(misc);
  DRACaptureStruct capture = c.GetCapture();
  capture.CaptureMethod = 0;
  c.SetCapture(capture);
  EXPECT_EQ(Copy(c.GetCapture().CaptureMethod), 4);
  EXPECT_EQ(vxd->lastCapture.CaptureMethod, 4);
  EXPECT_EQ(Copy(c.GetCapture().CameraInput), 0);
}

TEST_F(HubFixture, DisplayRecordIsCorrected) {
  TConfig& c = MakeHub(true);
  DRADisplayStruct d = c.GetDisplay();
  d.ManualOrigin = DRAPoint{-5, 9999};
  d.UpperThreshold = 250.0;
  d.BeamView2D = true;
  d.BeamColors = 5;
  c.SetDisplay(d);
  DRADisplayStruct got = c.GetDisplay();
  EXPECT_EQ(Copy(got.ManualOrigin.x), 0);
  EXPECT_EQ(Copy(got.ManualOrigin.y), 479);
  EXPECT_EQ(Copy(got.UpperThreshold), 255.0);  // 8-bit camera: MaxPixel - 1
  EXPECT_EQ(Copy(got.BeamColors), 1);

  d.UpperThreshold = -120.0;
  d.BeamView2D = false;
  c.SetDisplay(d);
  EXPECT_EQ(Copy(c.GetDisplay().UpperThreshold), -120.0);
  EXPECT_EQ(Copy(c.GetDisplay().BeamColors), 5);
}

TEST_F(HubFixture, ReferenceSourceIsKeptEqualBetweenDisplayAndCapture) {
  TConfig& c = MakeHub(true);
  DRADisplayStruct d = c.GetDisplay();
  d.ReferenceSource = 2;
  client.Call([&] { c.SetDisplay(d); });
  EXPECT_EQ(Copy(c.GetCapture().ReferenceSource), 2);
  EXPECT_EQ(client.Notices(), (Notices{CC_UPDATE_CAPTURE, CC_UPDATE_DISPLAY}));

  DRACaptureStruct capture = c.GetCapture();
  capture.ReferenceSource = 1;
  client.got.clear();
  client.Call([&] { c.SetCapture(capture); });
  EXPECT_EQ(Copy(c.GetDisplay().ReferenceSource), 1);
  EXPECT_EQ(client.Notices(), (Notices{CC_UPDATE_DISPLAY, CC_UPDATE_CAPTURE}));
}

TEST_F(HubFixture, ApertureWithoutShapeResetsTheTopHatMethod) {
  TConfig& c = MakeHub(true);
  DRAComputationsStruct comp = c.GetComputations();
  comp.TophatMethod = 2;
  c.SetComputations(comp);
  client.Pump();
  client.got.clear();
  DRAApertureStruct a = c.GetAperture();
  a.DrawShape = 0;
  client.Call([&] { c.SetAperture(a); });
  EXPECT_EQ(Copy(c.GetComputations().TophatMethod), 0);
  EXPECT_EQ(client.Notices(), (Notices{CC_UPDATE_APERTURE, CC_UPDATE_COMPUTATIONS}));
}

TEST_F(HubFixture, LoggingNamesGetTheirExtensions) {
  TConfig& c = MakeHub(true);
  struct {
    const char* data;
    const char* dataAfter;
    const char* results;
    const char* resultsAfter;
  } cases[] = {
      {"run", "run.usb-data", "res", "res.RLG"},
      {"RDD", "RDD", "RDR", "RDR"},
      {"frm", "frm", "a.txt", "a.txt"},
      {"dir.d/run", "dir.d/run.usb-data", "", ".RLG"},
  };
  for (const auto& k : cases) {
    DRALoggingStruct l = c.GetLogging();
    std::snprintf(l.DataFileName, sizeof l.DataFileName, "%s", k.data);
    std::snprintf(l.ResultsFileName, sizeof l.ResultsFileName, "%s", k.results);
    c.SetLogging(l);
    EXPECT_STREQ(c.GetLogging().DataFileName, k.dataAfter);
    EXPECT_STREQ(c.GetLogging().ResultsFileName, k.resultsAfter);
  }
  // A name that fills its buffer gets no extension rather than overrunning it.
  DRALoggingStruct l = c.GetLogging();
  std::memset(l.DataFileName, 'a', sizeof l.DataFileName - 1);
  l.DataFileName[sizeof l.DataFileName - 1] = '\0';
  c.SetLogging(l);
  EXPECT_EQ(Copy(std::strlen(c.GetLogging().DataFileName)), Copy(sizeof l.DataFileName - 1));
}

TEST_F(HubFixture, MiscSwitchesDriveTheMenu) {
  TConfig& c = MakeHub(true);
  frame.checks.clear();
  frame.texts.clear();
  DRAMiscStruct m = c.GetMisc();
  m.SaveConfigOnExit = true;
  m.CaptureToolbar = 0;
  m.DisplayToolbar = 1;
  c.SetMisc(m);
  EXPECT_EQ(frame.checks, (std::vector<std::pair<int, bool>>{{10007, true}}));
  std::vector<std::pair<int, std::string>> expected = {{10121, "Show Capture Toolbar"}, {10122, "Hide Display Toolbar"}};
  if (DefaultMisc().CaptureToolbar == 0) expected.erase(expected.begin());
  if (DefaultMisc().DisplayToolbar != 0) expected.pop_back();
  EXPECT_EQ(frame.texts, expected);

  c.SetSticky(2, "hello");
  EXPECT_EQ(Copy(c.GetMisc().StickyComment), 2);
  EXPECT_STREQ(c.GetMisc().CommentLine, "hello");
}

TEST_F(HubFixture, FrameRingHelpers) {
  TConfig& c = MakeHub(true);
  DRACameraStruct camera = c.GetCamera();
  camera.NumberFrames = 16;
  c.SetCamera(camera, false, true);  // forced: the capture geometry follows the camera window
  EXPECT_EQ(Copy(c.GetNextFrame(16)), 1);
  EXPECT_EQ(Copy(c.GetNextFrame(0)), 1);
  EXPECT_EQ(Copy(c.GetNextFrame(5)), 6);
  EXPECT_EQ(Copy(c.GetNextFrame(-3)), 1);  // a special frame is not part of the ring
  EXPECT_EQ(Copy(c.GetMaxNumberFrames()), 16);

  // The capture geometry is set by the camera window: the default 640 x 480.
  EXPECT_EQ(Copy(c.GetCapture().MaxHorizontal), 640);
  EXPECT_EQ(Copy(c.GetCapture().MaxVertical), 480);
  const long long m = 640LL * 480 * 2;
  EXPECT_EQ(Copy(c.GetMemPerFrame()), m);
  EXPECT_EQ(Copy(c.GetMaxFrames()), (16 * (m + 2048) + 1048576 - (8 * m + 100000)) / (m + 2048));
}

TEST_F(HubFixture, PixelQuestions) {
  TConfig& c = MakeHub(true);
  DRACameraStruct camera = c.GetCamera();
  camera.PixelBits = -12;
  c.SetCamera(camera);
  EXPECT_EQ(Copy(c.GetPixelBits()), 12);
  EXPECT_EQ(Copy(c.GetMaxPixel()), 4096);
  EXPECT_TRUE(TConfig::isThermivo(c.GetCamera()));
  DRAHeader h{};
  h.Camera.PixelBits = 8;
  EXPECT_EQ(Copy(c.GetPixelBits(&h)), 8);
  EXPECT_EQ(Copy(c.GetMaxPixel(&h)), 256);
  EXPECT_EQ(Copy(c.GetMaxPixel(nullptr)), 4096);
}

TEST_F(HubFixture, CaptureThreadCopiesAreNeverTorn) {
  TConfig& c = MakeHub(true);
  std::atomic<bool> stop{false};
  std::atomic<int> torn{0};
  std::thread reader([&] {
    while (!stop.load()) {
      DRACameraStruct camera;
      DRACaptureStruct capture;
      DRAMiscStruct misc;
      c.GetCaptureThreadRecords(&camera, &capture, &misc);
      if (misc.CameraGain[0] != misc.CameraGain[7]) ++torn;
      if (capture.SummingFrames != capture.AverageFrames) ++torn;
      DRACaptureStruct single = c.GetCapture();
      if (single.SummingFrames != single.AverageFrames) ++torn;
    }
  });
  for (int i = 0; i < 300; ++i) {
    DRAMiscStruct misc = c.GetMisc();
    for (size_t k = 0; k < 8; ++k) misc.CameraGain[k] = i;
    c.SetMisc(misc);
    DRACaptureStruct capture = c.GetCapture();
    capture.SummingFrames = capture.AverageFrames = 2 + i % 200;
    c.SetCapture(capture);
    client.Pump();
  }
  stop = true;
  reader.join();
  EXPECT_EQ(torn.load(), 0);
}

namespace {

class FakeBeam : public TBeamLink {
 public:
  DRADisplayStruct display = DefaultDisplay();
  int sets = 0;
  DRADisplayStruct GetDisplay() override { return display; }
  void SetDisplay(const DRADisplayStruct& d) override {
    display = d;
    ++sets;
  }
  int GetScaleBase() override { return 17; }
  dra::Handle ViewWindow() override { return dra::kNoHandle; }
};

}  // namespace

TEST_F(HubFixture, ActiveBeamViewHoldsTheDisplayRecord) {
  TConfig& c = MakeHub(true);
  FakeBeam beam;
  beam.display.Origin = 1;
  c.SetActiveBeam(&beam);
  EXPECT_EQ(Copy(c.GetDisplay().Origin), 1);
  DRADisplayStruct d = c.GetDisplay();
  d.BeamColors = 4;  // 3D colours in the 2D view
  c.SetDisplay(d);
  EXPECT_EQ(beam.sets, 1);
  EXPECT_EQ(Copy(beam.display.BeamColors), 1);
  int base = 0;
  EXPECT_TRUE(c.GetScaleBase(base));
  EXPECT_EQ(base, 17);
  c.SetActiveBeam(nullptr);
  EXPECT_FALSE(c.GetScaleBase(base));
  EXPECT_EQ(Copy(c.GetDisplay().BeamColors), 1);  // the hub kept its own copy too
}

TEST_F(HubFixture, ApertureInWorldUnitsArrivesInFramePixels) {
  DRA_ONE_THREAD_TEST();  // the hub's setters and notices on the test's thread
  TConfig& c = MakeHub(true);
  DRACameraStruct camera = c.GetCamera();
  camera.PixelHScale = 7.4;
  camera.PixelVScale = 3.7;
  camera.Resolution = 1;
  camera.Format.xOffset = 0;
  camera.Format.yOffset = 0;
  c.SetCamera(camera, false, true);
  DRADisplayStruct d = c.GetDisplay();
  d.Origin = 3;  // window upper left: origin coordinates = sensor pixels from the capture location
  c.SetDisplay(d);

  DRAApertureStruct a = c.GetAperture();
  a.CenterXLoc = 5 * 2 * 7.4;  // frame x 5 -> sensor 10 -> 74 units
  a.CenterYLoc = 3 * 2 * 3.7;  // frame y 3
  a.Major = 40 * 2 * 7.4;      // 40 frame pixels
  a.Minor = 20 * 2 * 3.7;      // 20 frame pixels (axes start at 12)
  c.SetApertureWorld(a);
  const DRAApertureStruct got = c.GetAperture();
  EXPECT_NEAR(got.CenterXLoc, 5, 1e-9);
  EXPECT_NEAR(got.CenterYLoc, 3, 1e-9);
  EXPECT_NEAR(got.Major, 40, 1e-9);
  EXPECT_NEAR(got.Minor, 20, 1e-9);
}

namespace {

// An override of every virtual setter, as the remote-control object has.
class CountingConfig : public hubtest::TestConfig {
 public:
  using TestConfig::TestConfig;
  // An override hides the other forms of the same name; bring them back.
  using TestConfig::SetComputations;
  std::vector<std::string> seen;
  void SetAperture(const DRAApertureStruct& r) override {
    seen.push_back("aperture");
    TestConfig::SetAperture(r);
  }
  void SetCamera(const DRACameraStruct& r, bool sendNow, bool force) override {
    seen.push_back("camera");
    TestConfig::SetCamera(r, sendNow, force);
  }
  void SetCameraSpecial(const DRACameraSpecialStruct& r) override {
    seen.push_back("special");
    TestConfig::SetCameraSpecial(r);
  }
  void SetCapture(const DRACaptureStruct& r) override {
    seen.push_back("capture");
    TestConfig::SetCapture(r);
  }
  void SetComputations(const DRAComputationsStruct& r) override {
    seen.push_back("computations");
    TestConfig::SetComputations(r);
  }
  void SetDisplay(const DRADisplayStruct& r) override {
    seen.push_back("display");
    TestConfig::SetDisplay(r);
  }
  void SetLogging(const DRALoggingStruct& r) override {
    seen.push_back("logging");
    TestConfig::SetLogging(r);
  }
  void SetMisc(const DRAMiscStruct& r) override {
    seen.push_back("misc");
    TestConfig::SetMisc(r);
  }
};

}  // namespace

TEST_F(HubFixture, AnOverrideSeesEverySetterTheHubCallsItself) {
  CountingConfig c(client.GetHandle(), 0, &bar, "/opt/dra/");
  c.FinishStartup();
  // Defaults: every virtual setter through the override; the camera re-applies the capture
  // and computations records.
  EXPECT_EQ(c.seen, (std::vector<std::string>{"aperture", "capture", "camera", "capture", "computations", "special",
                                              "computations", "display", "logging"}));

  c.seen.clear();
  DRACameraStruct camera = c.GetCamera();
  std::snprintf(camera.CAMFile, sizeof camera.CAMFile, "%s", "other");
  c.SetCamera(camera, false, false);
  EXPECT_EQ(c.seen, (std::vector<std::string>{"camera", "capture", "computations"}));

  c.seen.clear();
  c.SetMisc(c.GetMisc());
  EXPECT_EQ(c.seen, (std::vector<std::string>{"misc"}));
  c.seen.clear();
  DRAMiscStruct offline = c.GetMisc();
  offline.Offline = !offline.Offline;
  c.SetMisc(offline);
  EXPECT_EQ(c.seen, (std::vector<std::string>{"misc", "capture"})) << "Offline holds the capture method";
  offline.Offline = !offline.Offline;
  c.SetMisc(offline);

  c.seen.clear();
  DRAApertureStruct a = c.GetAperture();
  c.SetApertureWorld(a);
  EXPECT_EQ(c.seen, (std::vector<std::string>{"aperture"}));

  // A capture window of another size than its zoom's, which the zoom sets again.
  DRACaptureStruct capture = c.GetCapture();
  capture.CaptureSize = {2, 2};
  c.SetCapture(capture);
  c.seen.clear();
  c.SetSticky(1, "x");
  c.SetManualOrigin(DRAPoint{1, 1});
  c.SetPanAndZoom(capture.CaptureLoc, capture.ZoomIndex);
  c.SetComputations(1.0, 2.0, 3);
  EXPECT_EQ(c.seen, (std::vector<std::string>{"misc", "display", "capture", "computations"}));
  // The place and zoom in force: nothing to set.
  c.seen.clear();
  const DRACaptureStruct now = c.GetCapture();
  c.SetPanAndZoom(now.CaptureLoc, now.ZoomIndex);
  EXPECT_TRUE(c.seen.empty());
  client.Pump();
}

namespace {
// Records each setter's notice as it is marked: its number and whether its record changed.
class SettingConfig : public TestConfig {
 public:
  using TestConfig::TestConfig;
  std::vector<std::pair<uint32_t, bool>> marked;
  uint64_t MarkedSetting(uint32_t message, std::string_view before, std::string_view now) override {
    marked.emplace_back(message, before != now);
    return TestConfig::MarkedSetting(message, before, now);
  }
};
}  // namespace

// A setter's notice says whether the record it names differs from what it was at the previous
// notice of that number: a record set as it is, or set back before its notice, changed nothing
// since; a change of one record says nothing of another.
TEST_F(HubFixture, ASettersNoticeSaysWhetherItsRecordChanged) {
  SettingConfig c(client.GetHandle(), 0, &bar, "/opt/dra/");
  c.FinishStartup();
  using Marked = std::vector<std::pair<uint32_t, bool>>;
  c.marked.clear();
  DRADisplayStruct display = c.GetDisplay();
  display.BeamColors = display.BeamColors == 1 ? 2 : 1;
  c.SetDisplay(display);
  c.SetDisplay(c.GetDisplay());
  EXPECT_EQ(c.marked, (Marked{{CC_UPDATE_DISPLAY, true}, {CC_UPDATE_DISPLAY, false}}));

  const DRAMiscStruct misc = c.GetMisc();
  c.SetMisc(misc);  // the first notice of its number
  c.marked.clear();
  c.SetMisc(misc);
  DRAApertureStruct aperture = c.GetAperture();
  aperture.Rotation = aperture.Rotation == 10 ? 20 : 10;
  c.SetAperture(aperture);
  c.SetMisc(misc);
  EXPECT_EQ(c.marked, (Marked{{CC_UPDATE_MISC, false}, {CC_UPDATE_APERTURE, true}, {CC_UPDATE_MISC, false}}));
  client.Pump();
}
