// The camera object: device list, name matching, selection, in-use flags, black level, hot plug.
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "app/engine/acquire/camusers.h"
#include "app/engine/settings/range.h"
#include "app/engine/acquire/tests/acquire_fixture.h"
#include "platform/devices/realcam.h"
#include "platform/testing/testenv.h"

namespace acquire_test {
namespace {

using Kind = dra::ScriptedServices::Kind;

TEST_F(AcquireFixture, NoCameraLeavesOnlyOffline) {
  DRA_ONE_THREAD_TEST();  // cameras listed, opened and set on the test's thread, no capture thread
  Attach({});
  TUSBCamera& c = Make();
  EXPECT_EQ(c.CameraListSize(), 0u);
  EXPECT_STREQ(c.Entry(0).CameraInfo.Camera.CAMFile, "Offline");
  EXPECT_TRUE(c.Entry(0).Offline);
  EXPECT_EQ(Copy(c.Entry(0).CameraInfo.CameraSpecial.HorizontalSize), 640);
  EXPECT_EQ(Copy(c.Entry(0).CameraInfo.CameraSpecial.VerticalSize), 480);
  EXPECT_EQ(c.Entry(0).CameraInfo.NumFormatList, 1u);
  EXPECT_EQ(c.Entry(0).CameraInfo.PixelFormatList[0], 8);
  EXPECT_DOUBLE_EQ(Copy(c.Entry(0).CameraInfo.Camera.PixelHScale), 7.4);
  Choose("Lw230 #5");
  EXPECT_EQ(c.FDevice, 0);
  EXPECT_FALSE(c.API);
  EXPECT_EQ(c.FrameGrabberModel, 0);
  EXPECT_TRUE(host.misc.Offline);
  EXPECT_EQ(Copy(host.misc.FrameGrabberModel), 0);
  ASSERT_FALSE(host.vsync.empty());
  EXPECT_EQ(host.vsync.back(), 0);
  char name[260];
  EXPECT_FALSE(c.GetFriendlyName(0, name));
  EXPECT_FALSE(c.GetFriendlyName(1, name));
  uint32_t unused = 0;
  EXPECT_FALSE(c.IncrCaptureOk(1, &unused));
  EXPECT_FALSE(c.SetRunStop(true, false, 0));
  EXPECT_FALSE(c.EveryCameraTaken()) << "no camera connected is not a camera taken";
  EXPECT_TRUE(Boxes().empty());
}

TEST_F(AcquireFixture, KnownModelsFillTheirEntries) {
  DRA_ONE_THREAD_TEST();  // cameras listed, opened and set on the test's thread, no capture thread
  sim::CameraConfig unknown = SmallCamera(999, 44);
  Attach({SmallCamera(396, 11), SmallCamera(410, 12), SmallCamera(384, 13), SmallCamera(456, 14), unknown});
  TUSBCamera& c = Make();
  ASSERT_EQ(c.CameraListSize(), 5u);
  struct Case {
    const char* name;
    int width, height;
    double pitch;
    uint32_t formats;
    int probe;           // a format entry to look at
    uint32_t x, y, w, h;
    uint16_t factor, flags;
  };
  const Case cases[] = {
      {"Lw070 #11", 640, 480, 7.4, 3, 2, 0, 0, 320, 240, 2, 1},
      {"LW130 #12", 1392, 1040, 4.65, 8, 7, 0, 0, 348, 256, 4, 1},
      {"Lw230 #13", 1616, 1216, 4.4, 9, 4, 0, 0, 808, 608, 2, 0},  // sub-sampling
      {"Lw11050 #14", 4004, 2672, 9.0, 10, 0, 0, 0, 4008, 2672, 1, 0},
  };
  for (int i = 0; i < 4; ++i) {
    const Case& k = cases[i];
    const USBCameraInfoStruct& info = c.Entry(i + 1).CameraInfo;
    SCOPED_TRACE(k.name);
    EXPECT_STREQ(info.Camera.CAMFile, k.name);
    EXPECT_EQ(info.BusIndex, static_cast<uint32_t>(i + 1));
    EXPECT_EQ(Copy(info.CameraSpecial.HorizontalSize), k.width);
    EXPECT_EQ(Copy(info.CameraSpecial.VerticalSize), k.height);
    EXPECT_DOUBLE_EQ(Copy(info.Camera.PixelHScale), k.pitch);
    EXPECT_DOUBLE_EQ(Copy(info.Camera.PixelVScale), k.pitch);
    EXPECT_EQ(info.NumFormatList, k.formats);
    EXPECT_EQ(info.NumPixelFormatList, 2u);
    EXPECT_EQ(info.PixelFormatList[1], 12);
    const LUCAM_FRAME_FORMAT& f = info.FormatList[k.probe];
    EXPECT_EQ(Copy(f.xOffset), k.x);
    EXPECT_EQ(Copy(f.yOffset), k.y);
    EXPECT_EQ(Copy(f.width), k.w);
    EXPECT_EQ(Copy(f.height), k.h);
    EXPECT_EQ(Copy(f.subSampleX), k.factor);
    EXPECT_EQ(Copy(f.subSampleY), k.factor);
    EXPECT_EQ(Copy(f.flagsX), k.flags);
    EXPECT_EQ(Copy(f.flagsY), k.flags);
  }
  // An unknown model is listed with nothing but its identity.
  const USBCameraStruct& u = c.Entry(5);
  EXPECT_EQ(u.CameraInfo.ModelNumber, 999u);
  EXPECT_EQ(u.CameraInfo.SerialNumber, 44u);
  EXPECT_STREQ(u.CameraInfo.Camera.CAMFile, "");
  EXPECT_EQ(u.CameraInfo.NumFormatList, 0u);
  char name[260];
  ASSERT_TRUE(c.GetFriendlyName(3, name));
  EXPECT_STREQ(name, "Lw230 #13");
  EXPECT_FALSE(c.GetFriendlyName(6, name));
}

TEST_F(AcquireFixture, MoreThanTenCamerasListTheFirstTen) {
  DRA_ONE_THREAD_TEST();  // cameras listed, opened and set on the test's thread, no capture thread
  std::vector<sim::CameraConfig> many;
  for (uint32_t s = 1; s <= 12; ++s) many.push_back(SmallCamera(396, 100 + s));
  Attach(many);
  TUSBCamera& c = Make();
  EXPECT_EQ(c.CameraListSize(), 10u);
  EXPECT_EQ(c.Entry(10).CameraInfo.SerialNumber, 110u);
}

TEST_F(AcquireFixture, SettingsNameChoosesTheCamera) {
  DRA_ONE_THREAD_TEST();  // cameras listed, opened and set on the test's thread, no capture thread
  Attach({SmallCamera(396, 6), SmallCamera(384, 5), SmallCamera(456, 7)});
  struct Case {
    const char* settingsName;
    int entry;             // entry selected (0 = Offline)
    const char* storedName;  // the record's name afterwards
  };
  const Case cases[] = {
      {"Lw230 #5", 2, "Lw230 #5"},
      {"Lw230 #99", 2, "Lw230 #5"},           // another serial: found by kind
      {"LW070 #1", 1, "Lw070 #6"},
      {"lw07 then lw23", 2, "Lw230 #5"},       // the later test wins
      {"Lw11050 #7", 3, "Lw11050 #7"},         // model 456 only by its exact name
      {"Lw11050 #8", 0, "lw11050 #8"},
      {"Offline", 0, "offline"},               // a match on entry 0 is no match
      {"LW130 #1", 0, "lw130 #1"},             // no camera of that kind attached
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.settingsName);
    Make();
    Choose(k.settingsName);
    EXPECT_EQ(camera->FDevice, k.entry);
    EXPECT_STREQ(host.camera.CAMFile, k.storedName);
    EXPECT_EQ(camera->API, k.entry != 0);
    EXPECT_EQ(camera->FrameGrabberModel, k.entry != 0 ? 4000 : 0);
    EXPECT_EQ(Copy(host.misc.Offline), k.entry == 0);
    camera.reset();
  }
}

TEST_F(AcquireFixture, InUseFlagsUnderEitherKeyBlockSelection) {
  DRA_ONE_THREAD_TEST();  // cameras listed, opened and set on the test's thread, no capture thread
  Attach({SmallCamera(384, 5), SmallCamera(396, 6)});
  for (const char* key : {"SOFTWARE\\Halvick\\DRA-USB\\5", "SOFTWARE\\Halvick\\Pelta-200-USB\\5"}) {
    SCOPED_TRACE(key);
    registry.SetDword(key, "InUse", 1);
    Make();
    Choose("Lw230 #5");
    EXPECT_EQ(camera->FDevice, 0);
    EXPECT_TRUE(host.misc.Offline);
    registry.SetDword(key, "InUse", 0);
    camera.reset();
  }
  Make();
  Choose("Lw230 #5");
  ASSERT_EQ(camera->FDevice, 1);
  EXPECT_EQ(registry.GetDword("SOFTWARE\\Halvick\\DRA-USB\\5", "InUse").value_or(9), 1u);
  EXPECT_FALSE(camera->GetInUse(5));  // this instance's own camera
  EXPECT_TRUE(camera->GetInUse(0));
  ASSERT_EQ(host.instance.size(), 1u);
  EXPECT_EQ(host.instance.back(), std::make_pair(230, 5u));
  Choose("Lw070 #6");
  EXPECT_EQ(camera->FDevice, 2);
  EXPECT_EQ(registry.GetDword("SOFTWARE\\Halvick\\DRA-USB\\5", "InUse").value_or(9), 0u);
  EXPECT_EQ(registry.GetDword("SOFTWARE\\Halvick\\DRA-USB\\6", "InUse").value_or(9), 1u);
  EXPECT_TRUE(camera->GetInUse(5) == false);
  camera.reset();
  EXPECT_EQ(registry.GetDword("SOFTWARE\\Halvick\\DRA-USB\\6", "InUse").value_or(9), 0u);
}

TEST_F(AcquireFixture, ChoiceByKindPassesOverCamerasOtherInstancesHaveTaken) {
  DRA_ONE_THREAD_TEST();  // cameras listed, opened and set on the test's thread, no capture thread
  Attach({SmallCamera(384, 5), SmallCamera(384, 7)});
  registry.SetDword("SOFTWARE\\Halvick\\DRA-USB\\5", "InUse", 1);
  Make();
  Choose("Lw230");
  ASSERT_GT(camera->FDevice, 0);
  EXPECT_EQ(camera->Entry(camera->FDevice).CameraInfo.SerialNumber, 7u);
  EXPECT_STREQ(host.camera.CAMFile, "Lw230 #7");
  EXPECT_FALSE(camera->EveryCameraTaken()) << "it has one of its own";
  camera.reset();
  registry.SetDword("SOFTWARE\\Halvick\\DRA-USB\\7", "InUse", 1);
  registry.SetDword("SOFTWARE\\Halvick\\DRA-USB\\5", "InUse", 1);
  Make();
  Choose("Lw230");
  EXPECT_EQ(camera->FDevice, 0) << "every camera of the kind is taken";
  EXPECT_TRUE(camera->EveryCameraTaken());
  registry.SetDword("SOFTWARE\\Halvick\\DRA-USB\\7", "InUse", 0);
  EXPECT_FALSE(camera->EveryCameraTaken()) << "one was given back";
  camera.reset();
}

// Instances started together: the one that lists its cameras while the other has claimed the
// only camera must neither open it (a camera takes one holder at a time: the look would take
// it from the instance that is opening it) nor take the empty list for "no camera attached":
// the camera is taken, and Start! says so. Given back, the hot-plug poll lists it.
TEST_F(AcquireFixture, ACameraAnotherInstanceHasTakenIsNotOpenedAndCountsAsTaken) {
  DRA_ONE_THREAD_TEST();  // cameras listed, opened and set on the test's thread, no capture thread
  Attach({SmallCamera(384, 5)});
  registry.SetDword("SOFTWARE\\Halvick\\DRA-USB\\5", "InUse", 1);
  // Any open of camera 5 fails once: an open while it was taken would use the fault up.
  sim::InjectFault(5, sim::Call::kOpen, 1, cam::kBusy);
  Make();
  EXPECT_EQ(camera->CameraListSize(), 0u) << "not looked at while another instance has it";
  EXPECT_TRUE(camera->EveryCameraTaken()) << "attached and taken, though not listed";
  Choose("Lw230");
  EXPECT_EQ(camera->FDevice, 0);
  EXPECT_EQ(camera->Handle(), nullptr);
  EXPECT_FALSE(camera->GetUSB11(1)) << "the port question does not open a taken camera either";
  EXPECT_TRUE(Boxes().empty()) << "no camera error: the camera is in use, not failing";

  registry.SetDword("SOFTWARE\\Halvick\\DRA-USB\\5", "InUse", 0);
  EXPECT_FALSE(camera->EveryCameraTaken()) << "given back";
  camera->SetWatchDog();
  EXPECT_EQ(camera->CameraListSize(), 0u) << "this look met the fault the taken camera was spared";
  camera->SetWatchDog();
  ASSERT_EQ(camera->CameraListSize(), 1u);
  EXPECT_STREQ(camera->Entry(1).CameraInfo.Camera.CAMFile, "Lw230 #5");
  camera.reset();
}

// A camera another program controls (the library says busy) is taken as well: the selection
// goes offline without a camera error box, Start! then says every camera is in use, and the
// camera is chosen again once it opens.
TEST_F(AcquireFixture, ACameraAnotherProgramControlsIsTakenNotACameraError) {
  DRA_ONE_THREAD_TEST();  // cameras listed, opened and set on the test's thread, no capture thread
  Attach({SmallCamera(384, 5)});
  Make();
  ASSERT_EQ(camera->CameraListSize(), 1u);
  sim::InjectFault(5, sim::Call::kOpen, 1, cam::kBusy);
  Choose("Lw230 #5");
  EXPECT_EQ(camera->FDevice, 0);
  EXPECT_EQ(camera->Handle(), nullptr);
  EXPECT_TRUE(Boxes().empty());
  EXPECT_EQ(registry.GetDword("SOFTWARE\\Halvick\\DRA-USB\\5", "InUse").value_or(0), 0u) << "no mark left";
  EXPECT_TRUE(camera->EveryCameraTaken());
  Choose("Lw230 #5");
  EXPECT_EQ(camera->FDevice, 1);
  EXPECT_NE(camera->Handle(), nullptr);
  camera->SelectDevice(0);
  EXPECT_FALSE(camera->EveryCameraTaken()) << "it opened: no longer busy";
  camera.reset();
}

TEST_F(AcquireFixture, SelectionConfiguresTheCamera) {
  DRA_ONE_THREAD_TEST();  // cameras listed, opened and set on the test's thread, no capture thread
  Attach({SmallCamera(384, 5)});
  host.capture.CameraGain = 2.5;
  host.capture.CameraExposure = 7.0;
  host.capture.CameraBlackLevel = 40;
  Make();
  camera->SetPublicCapture(host.capture);
  Choose("Lw230 #5");
  ASSERT_NE(camera->Handle(), nullptr);
  float v = 0, mn = 0, mx = 0, def = 0;
  uint32_t flags = 0;
  for (uint32_t p : {cam::kPropGain, cam::kPropStillGain}) {
    ASSERT_TRUE(cam::GetProperty(camera->Handle(), p, &v, &flags));
    EXPECT_FLOAT_EQ(v, 2.5f);
  }
  for (uint32_t p : {cam::kPropExposure, cam::kPropStillExposure}) {
    ASSERT_TRUE(cam::GetProperty(camera->Handle(), p, &v, &flags));
    EXPECT_FLOAT_EQ(v, 7.0f);
  }
  ASSERT_TRUE(cam::GetProperty(camera->Handle(), cam::kPropAutoLevel, &v, &flags));
  EXPECT_EQ(v, 0.0f);
  cam::PropertyRange(camera->Handle(), cam::kPropGain, &mn, &mx, &def, &flags);
  EXPECT_DOUBLE_EQ(CaptureRange.CameraGain.MIN, 1.4);
  EXPECT_DOUBLE_EQ(CaptureRange.CameraGain.MAX, mx);
  cam::PropertyRange(camera->Handle(), cam::kPropExposure, &mn, &mx, &def, &flags);
  EXPECT_DOUBLE_EQ(CaptureRange.CameraExposure.MIN, mn);
  EXPECT_DOUBLE_EQ(CaptureRange.CameraExposure.MAX, mx);
  EXPECT_EQ(sim::Stats(5).black_level, 40);
  cam::FrameFormat f{};
  float rate = 0;
  ASSERT_TRUE(cam::GetFormat(camera->Handle(), &f, &rate));
  EXPECT_EQ(f.width, 64u);
  EXPECT_FLOAT_EQ(rate, 200.0f);
  EXPECT_EQ(camera->GetFormatCount(), 9);
}

TEST_F(AcquireFixture, BlackLevelGoesToRegistersOrTheProperty) {
  DRA_ONE_THREAD_TEST();  // cameras listed, opened and set on the test's thread, no capture thread
  struct Case {
    uint32_t model;
    int level;
    uint32_t reg4, reg5;  // models with registers
    float property;       // model 456
  };
  const Case cases[] = {
      {384, 300, 63, 3, 0}, {384, -5, 0, 0, 0}, {384, 130, 2, 2, 0}, {396, 255, 63, 3, 0},
      {410, 64, 0, 1, 0},   {456, 300, 0, 0, 300},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << "model " << k.model << " level " << k.level);
    Attach({SmallCamera(k.model, 5)});
    Make();
    camera->SelectDevice(1);
    ASSERT_NE(camera->Handle(), nullptr);
    EXPECT_TRUE(camera->SetBlackLevel(k.level));
    if (k.model == 456) {
      float v = 0;
      uint32_t flags = 0;
      ASSERT_TRUE(cam::GetProperty(camera->Handle(), cam::kPropBlackLevel, &v, &flags));
      EXPECT_FLOAT_EQ(v, k.property);
    } else {
      uint32_t regs[2] = {};
      ASSERT_TRUE(cam::ReadRegister(camera->Handle(), 4, 2, regs));
      EXPECT_EQ(regs[0], k.reg4);
      EXPECT_EQ(regs[1], k.reg5);
    }
    camera.reset();
  }
  Attach({});
  Make();
  EXPECT_FALSE(camera->SetBlackLevel(10));  // no camera open
}

TEST_F(AcquireFixture, CameraThatCannotBeUsedIsReported) {
  DRA_ONE_THREAD_TEST();  // cameras listed, opened and set on the test's thread, no capture thread
  sim::CameraConfig slow = SmallCamera(384, 5);
  slow.usb11 = true;
  Attach({slow, SmallCamera(396, 6)});
  Make();
  Choose("Lw230 #5");
  EXPECT_EQ(camera->FDevice, 0);
  EXPECT_EQ(camera->Handle(), nullptr);
  ASSERT_EQ(Boxes().size(), 1u);
  EXPECT_EQ(Boxes()[0].text,
            "The selected camera is connected to a USB 1.1 port.\nPlease connect the camera to a USB 2.0 port.");
  EXPECT_EQ(Boxes()[0].caption, "SelectDevice");
  EXPECT_TRUE(camera->GetUSB11(1));
  EXPECT_FALSE(camera->GetUSB11(2));
  EXPECT_FALSE(camera->GetUSB11(0));

  // A camera that cannot be opened: the box, and the selection stays as it was (the camera in
  // use chosen again is not opened again: see below).
  Choose("Lw070 #6");
  ASSERT_EQ(camera->FDevice, 2);
  camera->SelectDevice(0);
  sim::InjectFault(6, sim::Call::kOpen, 1, cam::kNoSuchIndex);
  camera->SelectDevice(2);
  ASSERT_EQ(Boxes().size(), 2u);
  EXPECT_EQ(Boxes()[1].text, "LucamCameraOpen");
  EXPECT_EQ(Boxes()[1].caption, "SelectDevice");
  EXPECT_EQ(camera->FDevice, 0);

  // A camera that takes no format at all, not even its full frame: said once, with the reason;
  // this object works without a camera, and the camera stays listed as attached, so that the
  // hot-plug poll does not take it for an arrival and select it again (a box a second, without
  // end, before).
  sim::InjectFault(6, sim::Call::kSetFormat, 1000, cam::kInvalidFrameFormat);
  camera->SelectDevice(2);
  ASSERT_EQ(Boxes().size(), 3u);
  EXPECT_EQ(Boxes()[2].text,
            "The camera \"Lw070 #6\" takes none of its frame formats, not even its full frame "
            "(LucamInvalidFrameFormat), so it is not used.\nA camera that gives colour pictures only has no "
            "monochrome format for DRA-USB to read.\nDRA-USB works without a camera.");
  EXPECT_EQ(Boxes()[2].caption, "SelectDevice");
  EXPECT_EQ(camera->FDevice, 0);
  EXPECT_FALSE(camera->API);
  EXPECT_TRUE(host.misc.Offline);
  EXPECT_EQ(camera->Handle(), nullptr);
  EXPECT_FALSE(camera->Entry(2).Offline);
  EXPECT_EQ(registry.GetDword("SOFTWARE\\Halvick\\DRA-USB\\6", "InUse").value_or(0), 0u) << "no mark left";
  for (int i = 0; i < 5; ++i) camera->SetWatchDog();
  EXPECT_EQ(camera->FDevice, 0);
  Choose("Lw070 #6");  // asked for by name again: refused without another box
  EXPECT_EQ(camera->FDevice, 0);
  EXPECT_EQ(Boxes().size(), 3u);
}

// The camera in use chosen again (a new format, a configuration of the same camera) is never
// closed: another program that takes it meanwhile (its open then fails as busy) would leave this
// instance without it. It takes the new format on the handle it has. A handle that stopped
// answering (the camera pulled out and put back before the hot-plug poll saw it) is opened anew.
TEST_F(AcquireFixture, TheCameraInUseChosenAgainStaysOpenAndTakesTheFormat) {
  DRA_ONE_THREAD_TEST();  // cameras listed, opened and set on the test's thread, no capture thread
  Attach({SmallCamera(384, 5)});
  Make();
  Choose("Lw230 #5");
  ASSERT_EQ(camera->FDevice, 1);
  const cam::CameraHandle first = camera->Handle();
  ASSERT_NE(first, nullptr);
  const LUCAM_FRAME_FORMAT formats[] = {{8, 8, 32, 24, 0, {1}, 0, {1}, 0}, {0, 0, 32, 24, 0, {2}, 0, {2}, 0}};
  for (const LUCAM_FRAME_FORMAT& wanted : formats) {
    SCOPED_TRACE(wanted.subSampleX);
    sim::InjectFault(5, sim::Call::kOpen, 1, cam::kBusy);  // another program takes it when free
    host.camera.Format = wanted;
    Choose("Lw230 #5");
    sim::ClearFaults();
    EXPECT_EQ(camera->FDevice, 1);
    EXPECT_EQ(camera->Handle(), first);
    EXPECT_EQ(registry.GetDword("SOFTWARE\\Halvick\\DRA-USB\\5", "InUse").value_or(0), 1u);
    cam::FrameFormat f{};
    float rate = 0;
    ASSERT_TRUE(cam::GetFormat(camera->Handle(), &f, &rate));
    EXPECT_EQ(f.xOffset, wanted.xOffset);
    EXPECT_EQ(f.width, wanted.width * wanted.subSampleX) << "the camera has the sensor area";
    EXPECT_EQ(f.subSampleX, wanted.subSampleX);
  }
  ASSERT_TRUE(sim::Unplug(5));
  ASSERT_TRUE(sim::Plug(SmallCamera(384, 5)));
  host.camera.Format = formats[0];
  Choose("Lw230 #5");
  EXPECT_EQ(camera->FDevice, 1);
  ASSERT_NE(camera->Handle(), nullptr);
  float v = 0;
  uint32_t flags = 0;
  EXPECT_TRUE(cam::GetProperty(camera->Handle(), cam::kPropExposure, &v, &flags)) << "a handle that answers";
  EXPECT_TRUE(Boxes().empty());
  camera.reset();
}

// A format the camera refuses is fitted to it: clamped to its sensor (64 x 48 here, though the
// model's list is that of a 1616 x 1216 sensor), without its sub-sampling when the camera has
// no such factor, with one box that says what was set. The record the hub stores describes
// what the camera gives, so selecting again, a run and the hot-plug poll say nothing more.
TEST_F(AcquireFixture, AFormatTheCameraRefusesIsFittedToItOnce) {
  Attach({SmallCamera(384, 5)});
  Make();
  struct Case {
    LUCAM_FRAME_FORMAT wanted;
    LUCAM_FRAME_FORMAT fitted;  // delivered size, as the record holds it
    int resolution;
    const char* text;
  };
  const Case cases[] = {
      {{0, 0, 1616, 1216, 1, {1}, 0, {1}, 0}, {0, 0, 64, 48, 1, {1}, 0, {1}, 0}, 0,
       "1616 x 1216 at 0,0 (LucamInvalidFrameFormat).\nIt is set to 64 x 48 at 0,0 instead."},
      {{40, 32, 64, 48, 0, {1}, 0, {1}, 0}, {0, 0, 64, 48, 0, {1}, 0, {1}, 0}, 0,
       "64 x 48 at 40,32 (LucamInvalidFrameFormat).\nIt is set to 64 x 48 at 0,0 instead."},
      // The area kept, the offset moved back onto the sensor (in steps of 8).
      {{48, 24, 32, 32, 0, {1}, 0, {1}, 0}, {32, 16, 32, 32, 0, {1}, 0, {1}, 0}, 0,
       "32 x 32 at 48,24 (LucamInvalidFrameFormat).\nIt is set to 32 x 32 at 32,16 instead."},
      // Binning by 2 over the model's half frame: the sensor binned.
      {{0, 0, 808, 608, 0, {2}, 1, {2}, 1}, {0, 0, 32, 24, 0, {2}, 1, {2}, 1}, 1,
       "808 x 608 at 0,0 (2 x 2 binning) (LucamInvalidFrameFormat).\nIt is set to 32 x 24 at 0,0 (2 x 2 binning) "
       "instead."},
      // A factor the camera does not have: the same area without it.
      {{0, 0, 16, 16, 0, {3}, 0, {3}, 0}, {0, 0, 48, 48, 0, {1}, 0, {1}, 0}, 0,
       "16 x 16 at 0,0 (3 x 3 sub-sampling) (LucamInvalidFrameFormat).\nIt is set to 48 x 48 at 0,0 instead."},
      // Another factor down than across (which the camera would take): the factor across for
      // both, on the same sensor area; one frame pixel is the same square on the sensor.
      {{0, 0, 32, 48, 0, {2}, 0, {1}, 0}, {0, 0, 32, 24, 0, {2}, 0, {2}, 0}, 1,
       "32 x 48 at 0,0 (2 x 1 sub-sampling) (the sub-sampling must be the same in both directions).\nIt is set "
       "to 32 x 24 at 0,0 (2 x 2 sub-sampling) instead."},
      {{0, 0, 32, 24, 0, {2}, 1, {2}, 0}, {0, 0, 32, 24, 0, {2}, 1, {2}, 1}, 1,
       "32 x 24 at 0,0 (2 x 2 binning) (the sub-sampling must be the same in both directions).\nIt is set to 32 x "
       "24 at 0,0 (2 x 2 binning) instead."},
  };
  std::size_t boxes = 0;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.text);
    DRACameraStruct record = host.camera;
    std::snprintf(record.CAMFile, sizeof record.CAMFile, "Lw230 #5");
    record.Format = k.wanted;
    record.FrameFormat = 4;
    record.Resolution = 3;
    camera->SetPublicCamera(record);
    ASSERT_EQ(camera->FDevice, 1);
    ASSERT_NE(camera->Handle(), nullptr);
    EXPECT_TRUE(camera->API);
    ASSERT_EQ(Boxes().size(), ++boxes);
    EXPECT_EQ(Boxes().back().text, std::string("The camera \"Lw230 #5\" does not take the format ") + k.text);
    EXPECT_EQ(Boxes().back().caption, "SelectDevice");
    EXPECT_EQ(std::memcmp(&record.Format, &k.fitted, sizeof k.fitted), 0)
        << record.Format.xOffset << "," << record.Format.yOffset << " " << record.Format.width << " x "
        << record.Format.height << " /" << record.Format.subSampleX;
    EXPECT_EQ(record.FrameFormat, 0) << "a region of its own";
    EXPECT_EQ(record.Resolution, k.resolution);
    int32_t w = 0, h = 0;
    ASSERT_TRUE(camera->TakenGeometry(&w, &h));
    EXPECT_EQ(w, 64);
    EXPECT_EQ(h, 48);
    cam::FrameFormat f{};
    float rate = 0;
    ASSERT_TRUE(cam::GetFormat(camera->Handle(), &f, &rate));
    EXPECT_EQ(f.width, k.fitted.width * k.fitted.subSampleX) << "the camera has the sensor area";
    EXPECT_EQ(f.xOffset, k.fitted.xOffset);

    // Again with what the hub stored: taken as it is, with the resolution of its factor.
    record.Resolution = 3;
    camera->SetPublicCamera(record);
    EXPECT_FALSE(camera->TakenGeometry(&w, &h));
    EXPECT_EQ(record.Resolution, k.resolution);
    for (int i = 0; i < 3; ++i) camera->SetWatchDog();
    EXPECT_EQ(Boxes().size(), boxes);
    EXPECT_EQ(camera->FDevice, 1);
  }
  {
    std::lock_guard<std::mutex> l(host.m);
    host.camera.Format = cases[0].fitted;
  }
  ASSERT_TRUE(camera->SetRunStop(true, false, 0));
  ASSERT_TRUE(camera->SetRunStop(false, false, 0));
  EXPECT_EQ(Boxes().size(), boxes);
}

// A format taken as it is keeps its index only while the index names it: otherwise the index
// of the listed format it is, or 0 (a region of its own); the resolution is its factor's.
TEST_F(AcquireFixture, TheFormatsIndexAndResolutionFollowTheFormat) {
  DRA_ONE_THREAD_TEST();  // cameras listed, opened and set on the test's thread, no capture thread
  Attach({SmallCamera(384, 5, 1616, 1216)});
  Make();
  struct Case {
    int index;  // as the record comes
    LUCAM_FRAME_FORMAT format;
    int taken;  // the index stored
    int resolution;
  };
  const Case cases[] = {
      {4, {0, 0, 808, 608, 0, {2}, 0, {2}, 0}, 4, 1},       // listed 808 x 608 sub-sampled
      {4, {0, 0, 1616, 1216, 0, {1}, 0, {1}, 0}, 1, 0},     // the full frame under the old index
      {1, {488, 368, 640, 480, 0, {1}, 0, {1}, 0}, 6, 0},   // a listed window
      {6, {0, 0, 320, 240, 0, {1}, 0, {1}, 0}, 0, 0},       // a window of its own
      {0, {0, 0, 1616, 1216, 0, {1}, 0, {1}, 0}, 0, 0},     // a region of its own stays one
      {0, {0, 0, 808, 608, 0, {2}, 1, {2}, 1}, 0, 1},       // binned, as a region of its own
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.index);
    DRACameraStruct record = host.camera;
    std::snprintf(record.CAMFile, sizeof record.CAMFile, "Lw230 #5");
    record.Format = k.format;
    record.FrameFormat = k.index;
    record.Resolution = 0;
    camera->SetPublicCamera(record);
    ASSERT_EQ(camera->FDevice, 1);
    EXPECT_EQ(std::memcmp(&record.Format, &k.format, sizeof k.format), 0) << "taken as it is";
    EXPECT_EQ(record.FrameFormat, k.taken);
    EXPECT_EQ(record.Resolution, k.resolution);
  }
  EXPECT_TRUE(Boxes().empty());
}

TEST_F(AcquireFixture, HotPlugWhileStoppedRemovesAndRestoresTheCamera) {
  DRA_ONE_THREAD_TEST();  // cameras listed, opened and set on the test's thread, no capture thread
  Attach({SmallCamera(384, 5)});
  Make();
  Choose("Lw230 #5");
  ASSERT_NE(camera->Handle(), nullptr);
  host.vsync.clear();

  // Pulled out while a run is on: the poll is suspended.
  ASSERT_TRUE(sim::Unplug(5));
  host.running = true;
  camera->SetWatchDog();
  EXPECT_FALSE(camera->Entry(1).Offline);
  host.running = false;

  camera->SetWatchDog();
  EXPECT_TRUE(camera->Entry(1).Offline);
  EXPECT_TRUE(host.misc.Offline);
  EXPECT_EQ(camera->Handle(), nullptr);
  EXPECT_TRUE(camera->API);  // unchanged: the camera comes back through the poll
  ASSERT_FALSE(host.vsync.empty());
  EXPECT_EQ(host.vsync.back(), 1 << 16);

  // Back again, with post-process replay chosen meanwhile.
  host.capture.CaptureMethod = 4;
  ASSERT_TRUE(sim::Plug(SmallCamera(384, 5)));
  camera->SetWatchDog();
  EXPECT_FALSE(camera->Entry(1).Offline);
  EXPECT_FALSE(host.misc.Offline);
  EXPECT_NE(camera->Handle(), nullptr);
  EXPECT_EQ(Copy(host.capture.CaptureMethod), 0);
  EXPECT_EQ(host.vsync.back(), (1 << 16) | 1);

  // A second camera is listed, not selected.
  ASSERT_TRUE(sim::Plug(SmallCamera(396, 6)));
  camera->SetWatchDog();
  EXPECT_EQ(camera->CameraListSize(), 2u);
  EXPECT_EQ(camera->Entry(2).CameraInfo.SerialNumber, 6u);
  EXPECT_EQ(camera->FDevice, 1);
  EXPECT_TRUE(Boxes().empty());
}

TEST_F(AcquireFixture, LibraryErrorsHaveTheirTexts) {
  DRA_ONE_THREAD_TEST();  // cameras listed, opened and set on the test's thread, no capture thread
  Attach({SmallCamera(384, 5)});
  Make();
  struct Case {
    uint32_t code;
    const char* text;
  };
  const Case cases[] = {{cam::kNoSuchIndex, "LucamNoSuchIndex"},
                        {cam::kSubsamplingZero, "LucamSubsamplingZero"},
                        {cam::kInvalidFrameFormat, "LucamInvalidFrameFormat"},
                        {cam::kTimeout, "LucamTimeout"},
                        {cam::kPropertyAccessFailed, "LucamPropertyAccessFailed"},
                        {cam::kBusy, ""}};
  for (const Case& k : cases) {
    sim::InjectFault(5, sim::Call::kOpen, 1, k.code);
    EXPECT_EQ(cam::CameraOpen(1), nullptr);
    EXPECT_TRUE(camera->CheckError(false, k.code == cam::kBusy ? "Mine" : nullptr));
    const auto boxes = Boxes();
    EXPECT_EQ(boxes.back().text, k.text);
    EXPECT_EQ(boxes.back().caption, k.code == cam::kBusy ? "Mine" : "USB Camera Error");
  }
  EXPECT_FALSE(camera->CheckError(true));
}

// A GenICam camera (Aravis's fake camera, its own description) beside a simulated one: listed
// under its vendor, model and serial with its sensor, formats and depths; chosen when the
// settings name a kind of camera that is not attached; left out when the camera source
// setting asks for simulated cameras only.
TEST_F(AcquireFixture, GenICamCamerasAreListedChosenAndLeftOutByTheSourceSetting) {
  const char* old = std::getenv("HALVICK_CAMERAS");
  const std::string saved = old ? old : "";
  dra::devices::real::EnableFakeCamera("", true);
  Attach({SmallCamera(384, 5)});
  setenv("HALVICK_CAMERAS", "both", 1);
  Make();
  ASSERT_EQ(camera->CameraListSize(), 2u);
  const USBCameraInfoStruct& fake = camera->Entry(1).CameraInfo;
  EXPECT_STREQ(fake.Camera.CAMFile, "Aravis Fake #1");
  EXPECT_EQ(+fake.ModelNumber, cam::kModelGenICam);
  EXPECT_EQ(+fake.SerialNumber, 1u);
  EXPECT_EQ(+fake.CameraSpecial.HorizontalSize, 2048);
  EXPECT_EQ(+fake.CameraSpecial.VerticalSize, 2048);
  ASSERT_EQ(+fake.NumPixelFormatList, 2u);
  // Its Mono16, at the 15 bits frames hold: a depth the configuration takes back.
  EXPECT_EQ(+fake.PixelFormatList[1], 15);
  EXPECT_LE(fake.PixelFormatList[1], CameraRange.PixelBits.MAX);
  ASSERT_EQ(+fake.NumFormatList, 4u);       // full frame twice, a centred quarter, 2 x 2 binning
  EXPECT_EQ(+fake.FormatList[2].xOffset, 512u);
  EXPECT_EQ(+fake.FormatList[2].width, 1024u);
  EXPECT_EQ(+fake.FormatList[3].subSampleX, 2);
  EXPECT_STREQ(camera->Entry(2).CameraInfo.Camera.CAMFile, "Lw230 #5");

  Choose("Lw230 #99");  // that kind is attached: the simulated camera
  EXPECT_EQ(camera->FDevice, 2);
  int32_t sensorW = 0, sensorH = 0;
  EXPECT_FALSE(camera->TakenGeometry(&sensorW, &sensorH)) << "its own kind: the settings as they are";
  // None of that kind: the free GenICam camera, with its own sensor, format, pixel size, depth
  // and frame rate (the 64 x 48 format, the 4.4 um and the 200 frames/s were another camera's).
  for (uint32_t pixelFormat : {0u, 1u}) {
    SCOPED_TRACE(pixelFormat);
    DRACameraStruct record = host.camera;
    std::snprintf(record.CAMFile, sizeof record.CAMFile, "LW130 #1");
    record.Format.pixelFormat = pixelFormat;
    record.PixelHScale = record.PixelVScale = 4.4;
    record.FrameRate = 0.5;
    camera->SetPublicCamera(record);
    EXPECT_EQ(camera->FDevice, 1);
    EXPECT_STREQ(record.CAMFile, "Aravis Fake #1");
    ASSERT_NE(camera->Handle(), nullptr);
    EXPECT_TRUE(camera->API);
    EXPECT_FALSE(camera->SetBlackLevel(100));  // Aravis's fake camera has none: refused, not taken
    EXPECT_EQ(record.FrameFormat, 1);
    EXPECT_EQ(+record.Format.width, 2048u);
    EXPECT_EQ(+record.Format.height, 2048u);
    EXPECT_EQ(+record.Format.subSampleX, 1);
    EXPECT_EQ(+record.Format.pixelFormat, pixelFormat);
    EXPECT_EQ(record.Resolution, 0);
    EXPECT_EQ(record.PixelBits, pixelFormat == 0 ? 8 : 15);
    EXPECT_DOUBLE_EQ(record.PixelHScale, fake.Camera.PixelHScale);
    EXPECT_DOUBLE_EQ(record.PixelVScale, fake.Camera.PixelVScale);
    ASSERT_TRUE(camera->TakenGeometry(&sensorW, &sensorH));
    EXPECT_EQ(sensorW, 2048);
    EXPECT_EQ(sensorH, 2048);
    cam::FrameFormat f{};
    float rate = 0;
    ASSERT_TRUE(cam::GetFormat(camera->Handle(), &f, &rate));
    EXPECT_EQ(f.width, 2048u);
    EXPECT_TRUE(std::isfinite(record.MaxFrameRate) && record.MaxFrameRate > 0) << record.MaxFrameRate;
    EXPECT_NEAR(rate, record.MaxFrameRate * 0.5, record.MaxFrameRate * 0.01) << "half its highest rate";
  }
  EXPECT_TRUE(Boxes().empty());
  // Its own kind of settings with sub-sampling, which the fake camera does not have (it bins,
  // it does not decimate): the same area at full resolution, said once.
  {
    DRACameraStruct record = host.camera;
    std::snprintf(record.CAMFile, sizeof record.CAMFile, "Aravis Fake #1");
    record.Format = LUCAM_FRAME_FORMAT{0, 0, 512, 512, 1, {2}, 0, {2}, 0};
    record.Resolution = 1;
    camera->SetPublicCamera(record);
    EXPECT_EQ(camera->FDevice, 1);
    ASSERT_EQ(Boxes().size(), 1u);
    EXPECT_EQ(Boxes()[0].text,
              "The camera \"Aravis Fake #1\" does not take the format 512 x 512 at 0,0 (2 x 2 sub-sampling) "
              "(LucamInvalidFrameFormat).\nIt is set to 1024 x 1024 at 0,0 instead.");
    EXPECT_EQ(+record.Format.width, 1024u);
    EXPECT_EQ(+record.Format.subSampleX, 1);
    EXPECT_EQ(record.Resolution, 0);
  }
  camera.reset();
  // Another instance has the GenICam camera: this one does not open it too.
  registry.SetDword("SOFTWARE\\Halvick\\DRA-USB\\1", "InUse", 1);
  Make();
  Choose("LW130 #1");
  EXPECT_EQ(camera->FDevice, 0);
  EXPECT_EQ(camera->Handle(), nullptr);
  camera.reset();
  registry.SetDword("SOFTWARE\\Halvick\\DRA-USB\\1", "InUse", 0);

  // The setting, with no environment to override it.
  unsetenv("HALVICK_CAMERAS");
  registry.SetString("SOFTWARE\\Halvick\\DRA-USB", kCameraSourceValue, "simulated");
  Make();
  EXPECT_EQ(camera->CameraListSize(), 1u);
  EXPECT_STREQ(camera->Entry(1).CameraInfo.Camera.CAMFile, "Lw230 #5");
  camera.reset();
  registry.SetString("SOFTWARE\\Halvick\\DRA-USB", kCameraSourceValue, "real");
  Make();
  EXPECT_EQ(camera->CameraListSize(), 1u);
  EXPECT_STREQ(camera->Entry(1).CameraInfo.Camera.CAMFile, "Aravis Fake #1");
  camera.reset();
  cam::SetSource(cam::Source::kAuto);
  if (old) setenv("HALVICK_CAMERAS", saved.c_str(), 1);
}

}  // namespace
}  // namespace acquire_test
