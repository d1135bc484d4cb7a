// The hub with a frame store: the next available frame, the current frame's geometry, the
// frame handed to the computations, and the start-up corrections of a restored capture record.
#include <gtest/gtest.h>

#include "app/engine/compute/compute.h"
#include "app/engine/frames/framebuf.h"
#include "app/engine/hub/pfproc.h"
#include "app/engine/hub/tests/hub_fakes.h"
#include "platform/testing/testenv.h"

namespace {

using hubtest::Copy;
using hubtest::HubFixture;

class HubFrames : public hubtest::HubStoreFixture {
 protected:
  void SetUp() override {
    HubStoreFixture::SetUp();
    MakeHubWithStore(8);
  }
  // Frames 1..8 hold data except those in `empty`; those in `protectedFrames` are write-protected.
  void Fill(std::initializer_list<int> empty, std::initializer_list<int> protectedFrames) {
    for (int n = 1; n <= 8; ++n) store->ValidateFrame(n, true);
    for (int n : empty) store->ValidateFrame(n, false);
    for (int n : protectedFrames) store->GetInfo(n)->WriteProtect = true;
  }
};

TEST_F(HubFrames, NextAvailableFrameSkipsProtectedFrames) {
  DRA_ONE_THREAD_TEST();  // the hub's frame ring on the test's thread
  ASSERT_EQ(store->NumberOfFrames(), 8);
  Fill({6}, {4, 5});
  EXPECT_EQ(hub->GetNextAvailFrame(3), 6);  // 4 and 5 protected, 6 empty
  EXPECT_EQ(hub->GetNextAvailFrame(6), 7);
  EXPECT_EQ(hub->GetNextAvailFrame(8), 1);
}

TEST_F(HubFrames, EveryFrameProtectedGivesZeroFromAnyStart) {
  DRA_ONE_THREAD_TEST();  // the hub's frame ring on the test's thread
  Fill({}, {1, 2, 3, 4, 5, 6, 7, 8});
  for (int n : {3, 8, 1, 0, -2, 20}) EXPECT_EQ(hub->GetNextAvailFrame(n), 0) << n;
  // One unprotected frame is found from anywhere, the start frame included.
  store->GetInfo(5)->WriteProtect = false;
  for (int n : {3, 5, 0, 20}) EXPECT_EQ(hub->GetNextAvailFrame(n), 5) << n;
}

TEST_F(HubFrames, CurrentFrameGivesTheGeometryOfConversions) {
  DRA_ONE_THREAD_TEST();  // the hub's frame ring on the test's thread
  Fill({}, {});
  DRAHeader* h = store->GetInfo(2);
  h->Capture.CaptureResolution = 1;
  h->Capture.CaptureLoc = DRAPoint{100, 50};
  hub->SetCurrentFrame(2);
  EXPECT_EQ(Copy(hub->GetCaptureInfo().CaptureResolution), 1);

  // frame (10, 20) -> physical (120, 90) -> frame (10, 20)
  double x = 10, y = 20;
  hub->FrameXYtoPhysicalXY(x, y);
  EXPECT_DOUBLE_EQ(x, 120);
  EXPECT_DOUBLE_EQ(y, 90);
  hub->PhysicalXYtoFrameXY(x, y);
  EXPECT_DOUBLE_EQ(x, 10);
  EXPECT_DOUBLE_EQ(y, 20);

  // An empty current frame falls back to the settings.
  store->ValidateFrame(2, false);
  EXPECT_EQ(Copy(hub->GetCaptureInfo().CaptureResolution), Copy(hub->GetCapture().CaptureResolution));
}

TEST_F(HubFrames, ComputationsGetTheCaptureAreaOfTheFrame) {
  DRA_ONE_THREAD_TEST();  // the hub's frame ring on the test's thread
  Fill({}, {});
  TFrame<short>* frame = store->GetFramePtr(3);
  ASSERT_NE(frame, nullptr);
  frame->header->Capture.CaptureSize = DRAPoint{40, 30};
  frame->header->PixelBitsFraction = 7;
  frame->header->Camera.PixelBits = -8;
  frame->p[5][7] = 1234;
  dra::compute::FrameView view;
  DRAHeader header{};
  ASSERT_TRUE(hub->GetComputationsHost()->GetComputeFrame(3, view, header));
  EXPECT_EQ(view.width, 40);
  EXPECT_EQ(view.height, 30);
  EXPECT_EQ(view.fractionBits, 7);
  EXPECT_EQ(view.pixelBits, 8);
  EXPECT_EQ(view.At(7, 5), 1234);

  // A capture size beyond the frame's allocation is refused.
  frame->header->Capture.CaptureSize = DRAPoint{frame->Cols + 1, 30};
  EXPECT_FALSE(hub->GetComputationsHost()->GetComputeFrame(3, view, header));
  frame->header->Capture.CaptureSize = DRAPoint{-1, 30};
  EXPECT_FALSE(hub->GetComputationsHost()->GetComputeFrame(3, view, header));
  store->ValidateFrame(3, false);
  EXPECT_FALSE(hub->GetComputationsHost()->GetComputeFrame(3, view, header));
}

TEST_F(HubFrames, RestoredCaptureRecordIsCorrectedAgainstItsCamera) {
  DRA_ONE_THREAD_TEST();  // the hub's frame ring on the test's thread
  DRACameraStruct camera = hub->GetCamera();
  camera.Format.width = 320;
  camera.Format.height = 240;
  DRACameraSpecialStruct special = hub->GetCameraSpecial();
  special.HorizontalSize = 641;
  special.VerticalSize = 480;
  DRACaptureStruct capture = hub->GetCapture();
  capture.MaxHorizontal = 10;
  capture.NumZooms = 3;
  capture.ZoomIndex = 2;
  capture.CaptureSize = DRAPoint{1, 1};
  capture.CaptureLoc = DRAPoint{400, 10};
  EXPECT_TRUE(hub->CheckConfig(camera, special, capture));
  EXPECT_EQ(Copy(capture.MaxHorizontal), 642);
  EXPECT_EQ(Copy(capture.MaxVertical), 480);
  EXPECT_EQ(Copy(capture.ZoomIndex), 0);
  EXPECT_EQ(Copy(capture.NumZooms), 1);
  EXPECT_EQ(Copy(capture.CaptureSize.x), 320);
  EXPECT_EQ(Copy(capture.CaptureSize.y), 240);
  EXPECT_EQ(Copy(capture.CaptureLoc.x), 0);  // 400 + 320 lies beyond the 641-column window
  EXPECT_EQ(Copy(capture.CaptureLoc.y), 0);
  // A consistent record is left alone.
  EXPECT_FALSE(hub->CheckConfig(camera, special, capture));
}

TEST_F(HubFixture, FirstCaptureRecordIsAlignedIntoTheCameraWindow) {
  // The first capture record of a hub meets a zoom count of 0: the location is kept inside
  // the camera window and made even.
  TConfig& c = MakeHub(false);
  DRACameraSpecialStruct special = DefaultCameraSpecial();  // window 0..639 x 0..479
  c.SetCameraSpecial(special);
  DRACaptureStruct capture = DefaultCapture();
  capture.CaptureSize = DRAPoint{0, 0};
  capture.CaptureLoc = DRAPoint{641, 33};
  c.SetCapture(capture);
  const DRACaptureStruct got = c.GetCapture();
  EXPECT_EQ(Copy(got.NumZooms), 1);
  EXPECT_EQ(Copy(got.CaptureLoc.x), 640);
  EXPECT_EQ(Copy(got.CaptureLoc.y), 32);
}

TEST_F(HubFrames, TransferModeLineResetsFrameGrabberTriggers) {
  DRA_ONE_THREAD_TEST();  // the hub's frame ring on the test's thread
  DRACaptureStruct capture = hub->GetCapture();
  capture.TriggerType = 3;
  hub->SetCapture(capture);
  client.Pump();
  client.got.clear();
  DRACameraSpecialStruct special = hub->GetCameraSpecial();
  special.TransferMode = 0;
  client.Call([&] { hub->SetCameraSpecial(special); });
  EXPECT_EQ(Copy(hub->GetCapture().TriggerType), 0);
  EXPECT_EQ(client.Notices(), (std::vector<uint32_t>{CC_UPDATE_CAPTURE, CC_UPDATE_DISPLAY, CC_UPDATE_CAMERA_SPECIAL}));
}

TEST_F(HubFrames, ComputationsReachTheFrameAndPassFailThroughTheHub) {
  hub->fakeResults = false;
  // A flat frame of 32 x 16 pixels at 10 counts (8-bit camera: 7 fraction bits).
  const int w = 32, h = 16, counts = 10;
  Fill({}, {});
  TFrame<short>* frame = store->GetFramePtr(1);
  ASSERT_NE(frame, nullptr);
  frame->header->Camera.PixelBits = 8;
  frame->header->PixelBitsFraction = 7;
  frame->header->Capture.CaptureSize = DRAPoint{w, h};
  frame->header->Capture.CaptureResolution = 0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) frame->p[y][x] = static_cast<short>(counts << 7);

  TComputations compute(hub->GetComputationsHost());
  hub->SetComputations(&compute);
  TPassFail passFail(hub.get(), store.get());
  hub->SetPassFail(&passFail);
  DRAPassFailStruct p = DefaultPassFail();
  p.PassFail = true;
  p.Beep = false;
  p.Total = DRAPassFailDbl{true, true, w * h * counts - 1.0, w * h * counts + 1.0};
  hub->SetPassFail(p);

  compute.Compute(1, false);
  EXPECT_DOUBLE_EQ(Copy(hub->GetResults(true).Quant.FrameTotal), double(w * h * counts));
  EXPECT_EQ(Copy(hub->GetPassFailFlag().Quant.pfApertureTotal), 1);
  EXPECT_EQ(Copy(hub->GetPassFailFlag().PassFail), 1);

  hub->SetPassFail(static_cast<TPassFail*>(nullptr));
  hub->SetComputations(static_cast<TComputations*>(nullptr));
  client.Pump();
}

}  // namespace
