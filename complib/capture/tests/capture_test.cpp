// The capture component on simulated boards: frame array, pending capture slot, run control,
// settings and a capture run whose pixels follow the board's pattern.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "complib/capture/capture.h"
#include "complib/capture/tests/capture_fixture.h"
#include "platform/base/queue.h"
#include "platform/devices/grabber.h"
#include "platform/testing/testenv.h"

namespace complib::capture {
namespace {

namespace fg = dra::devices::fg;

class CaptureTest : public ::testing::Test {
 protected:
  static std::unique_ptr<TCapture> Make(uint16_t model, int frameIntervalMs = 0, uint16_t black = 8192) {
    fg::SimulatedBoardConfig c = testing::Board(model, frameIntervalMs);
    c.cameraBlack = black;
    return testing::MakeCapture(c);
  }
  static fg::SimulatedBoard* Board(TCapture& c) {
    return dynamic_cast<fg::SimulatedBoard*>(c.GetVxD()->VxDCaller->Board());
  }
  // Buffers handed back to the board since the log held `from` requests.
  static std::vector<uint32_t> Returned(TCapture& c, std::size_t from = 0) {
    std::vector<uint32_t> out;
    const auto log = Board(c)->Log();
    for (std::size_t i = from; i < log.size(); ++i)
      if (log[i].code == fg::kIoCaptureDone) out.push_back(log[i].in[0]);
    return out;
  }
  // Pumps until `done` or a generous limit.
  static void PumpUntil(const std::function<bool()>& done) {
    dra::MessageQueue& q = dra::MessageQueue::Current();
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done() && std::chrono::steady_clock::now() < end) {
      q.PumpWaitingMessages();
      q.RunIdle();
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  }
};

TEST_F(CaptureTest, FramesByIndex) {
  auto c = Make(710);
  // The special frames exist from the start, of the capture size.
  for (int i : {-6, -3, -2, -1, 0}) {
    ASSERT_NE(c->GetFrame(i), nullptr) << i;
    EXPECT_EQ(c->GetFrame(i)->GetHeader()->Width, 632);
    EXPECT_EQ(c->GetFrame(i)->GetHeader()->Height, 480);
  }
  EXPECT_EQ(c->GetNextFrameNumber(), 1);
  EXPECT_EQ(c->GetFrame(1)->GetHeader()->FrameNumber, 1);
  c->SetFrameArraySize(300);
  EXPECT_EQ(c->GetFrame(300)->GetHeader()->FrameNumber, 300);
  EXPECT_EQ(c->GetFrame(200)->GetHeader()->FrameNumber, 200);
  for (int bad : {-7, -5, -4, 301, 262151, 262152, -1000}) {
    try {
      c->GetFrame(bad);
      ADD_FAILURE() << bad;
    } catch (const EFrameError& e) {
      EXPECT_EQ(e.code(), 165);
      EXPECT_STREQ(e.what(), "");
    }
  }
  for (int bad : {-1, 262152}) {
    try {
      c->SetFrameArraySize(bad);
      ADD_FAILURE() << bad;
    } catch (const EFrameError& e) {
      EXPECT_EQ(e.code(), 165);
    }
  }
  EXPECT_EQ(c->FrameCount(), 300);
  c->SetFrameArraySize(2);
  EXPECT_EQ(c->FrameCount(), 2);
  EXPECT_EQ(c->GetFrame(2)->GetHeader()->FrameNumber, 2);
  c->DeAllocateFrameArray(false);
  EXPECT_EQ(c->FrameCount(), 0);
  EXPECT_NE(c->GetFrame(0), nullptr);
  EXPECT_EQ(ByteSwap32(0x11223344u), 0x44332211u);
  EXPECT_EQ(ByteSwap32(ByteSwap32(0x80A0B0C1u)), 0x80A0B0C1u);
}

TEST_F(CaptureTest, PendingSlotKeepsTheLaterCapture) {
  auto c = Make(710, 1000000);  // the board delivers nothing by itself
  CaptureStruct s = c->GetCapture();
  s.Average = true;
  s.AverageFrames = 4;
  c->SetCapture(s);
  const std::size_t before = Board(*c)->Log().size();
  c->RunStop(true);
  c->RunStop(true);  // changes nothing
  EXPECT_EQ(Returned(*c, before), std::vector<uint32_t>{1});
  EXPECT_EQ(c->CapturesPerFrame, 4);
  EXPECT_TRUE(c->CaptureFirstFrame);
  PumpUntil([&] { return c->RunStartsAwaited == 0; });  // the run's opening video message
  ASSERT_EQ(c->RunStartsAwaited, 0);
  // Two captures before the idle pass: the second replaces the first, which is not given back.
  dra::PostMessage(c->GetHandle(), TCapture::kQueueCapture, TCapture::kQueueCapture, 2);
  dra::PostMessage(c->GetHandle(), TCapture::kQueueCapture, TCapture::kQueueCapture, 3);
  dra::MessageQueue::Current().PumpWaitingMessages();
  EXPECT_EQ(c->PendingMessage.LParam, 3u);
  const std::size_t mark = Board(*c)->Log().size();
  EXPECT_TRUE(c->IdleHandler());
  EXPECT_EQ(Returned(*c, mark), std::vector<uint32_t>{3});
  EXPECT_EQ(c->CapturesPerFrame, 3);
  EXPECT_FALSE(c->CaptureFirstFrame);
  EXPECT_FALSE(c->IdleHandler());  // nothing pending
  // Video presence.
  int vsync = 0;
  c->OnVSyncChange = [&](TCapture*) { ++vsync; };
  dra::SendMessage(c->GetHandle(), TCapture::kCaptureVSync, 0, 0);
  EXPECT_FALSE(c->GetVSync());
  dra::SendMessage(c->GetHandle(), TCapture::kCaptureVSync, 0, 5);
  dra::SendMessage(c->GetHandle(), TCapture::kCaptureVSync, 0, 5);
  EXPECT_TRUE(c->GetVSync());
  EXPECT_EQ(vsync, 3);
  c->RunStop(false);
  EXPECT_FALSE(c->isRunning);
}

TEST_F(CaptureTest, WaitCaptureEndsOnRequests) {
  auto c = Make(710, 1000000);
  // A helper window sets the request while the component waits.
  struct Requester : dra::EventHandler {
    Requester() { CreateHandle(); }
    int64_t WindowProc(const dra::Msg& m) override {
      target->RunRequest = static_cast<int>(m.lParam);
      return 0;
    }
    TCapture* target = nullptr;
  } requester;
  requester.target = c.get();
  c->RunStop(true);
  dra::PostMessage(requester.GetHandle(), 0x5000, 0, 6);
  EXPECT_THROW(c->WaitCapture(), ESkipRun);
  EXPECT_EQ(c->RunRequest, 0);
  EXPECT_TRUE(c->isRunning);
  dra::PostMessage(requester.GetHandle(), 0x5000, 0, 5);
  EXPECT_NO_THROW(c->WaitCapture());
  EXPECT_EQ(c->RunRequest, 0);
  dra::PostMessage(requester.GetHandle(), 0x5000, 0, 3);
  EXPECT_THROW(c->WaitCapture(), EEndRun);
  dra::PostMessage(requester.GetHandle(), 0x5000, 0, 4);
  try {
    c->WaitCapture();
    ADD_FAILURE();
  } catch (const EAbortRun& e) {
    EXPECT_STREQ(e.what(), "EAbortRun");
  }
  c->RunStop(false);
}

TEST_F(CaptureTest, SettingsFollowTheBoard) {
  {
    auto c = Make(712);
    CameraStruct cam;
    cam.PixelBits = 8;
    c->SetCamera(cam);
    EXPECT_EQ(c->GetCamera().PixelBits, 12);
    EXPECT_EQ(c->Gamma((1 << 12) * 128 - 1), (1 << 12) * 128 - 1);
    EXPECT_EQ(c->Gamma(-((1 << 12) * 128 - 1)), -((1 << 12) * 128 - 1));
    EXPECT_EQ(c->GetCameraGain(4), -1);
    EXPECT_EQ(c->GetCameraGain(-1), -1);
  }
  struct Black {
    int model, black, given, stored;
  } blacks[] = {
      {710, 8192, 256, 8192}, {710, 8192, 299, 8192 + 1376}, {710, 16000, 299, 16383}, {710, 8192, 512, 512},
      {300, 8192, 8192, 256}, {300, 8192, 600, 19},          {300, 8192, 511, 511},     {300, 100, 16383, 511},
  };
  for (const Black& b : blacks) {
    auto c = Make(static_cast<uint16_t>(b.model), 0, static_cast<uint16_t>(b.black));
    CaptureStruct s = c->GetCapture();
    s.CameraBlackLevel[1] = b.given;
    c->SetCapture(s);
    EXPECT_EQ(c->GetCapture().CameraBlackLevel[1], b.stored) << b.model << " " << b.given;
  }
  auto c = Make(710);
  struct Inputs {
    int enabled[4];
    int input;
    int selected;
    int enabled0;
  } inputs[] = {{{0, 0, 1, 1}, 0, 2, 0}, {{0, 0, 0, 0}, 3, 0, 1}, {{1, 1, 0, 0}, 1, 1, 1}};
  for (const Inputs& in : inputs) {
    CaptureStruct s = c->GetCapture();
    std::copy(in.enabled, in.enabled + 4, s.InputEnabled);
    s.CameraInput = in.input;
    c->SetCapture(s);
    EXPECT_EQ(c->GetCapture().CameraInput, in.selected);
    EXPECT_EQ(c->GetCapture().InputEnabled[0], in.enabled0);
  }
  struct Size {
    int method;
    int width, height, resolution;
  } sizes[] = {{2, 316, 240, 1}, {1, 316, 240, 1}, {3, 632, 480, 0}, {0, 632, 480, 0}};
  for (const Size& z : sizes) {
    CaptureStruct s = c->GetCapture();
    s.CaptureMethod = z.method;
    c->SetCapture(s);
    EXPECT_EQ(c->GetCapture().CaptureSize.x, z.width);
    EXPECT_EQ(c->GetCapture().CaptureSize.y, z.height);
    EXPECT_EQ(c->GetCapture().CaptureResolution, z.resolution);
    EXPECT_EQ(c->GetFrame(0)->GetHeader()->Width, z.width);  // the special frames follow
  }
  // Sequences are 1 to 256 captures.
  CaptureStruct s = c->GetCapture();
  s.Average = true;
  s.AverageFrames = 0;
  s.Summing = true;
  s.SummingFrames = 1000;
  c->SetCapture(s);
  EXPECT_EQ(c->GetCapture().AverageFrames, 1);
  EXPECT_EQ(c->GetCapture().SummingFrames, 256);
  s.AverageFrames = 16;
  c->SetCapture(s);
  EXPECT_EQ(c->GetCapture().SummingFrames, 16);
  // A new black level of the selected input makes the calibration invalid; another input's not.
  c->GetFrame(-3)->GetHeader()->Flags |= 0x10;
  s = c->GetCapture();
  s.CameraBlackLevel[3] = 9000;
  c->SetCapture(s);
  EXPECT_TRUE(c->HasData(-3));
  s.CameraBlackLevel[s.CameraInput] = 9000;
  c->SetCapture(s);
  EXPECT_FALSE(c->HasData(-3));
  // No size change while running.
  c->RunStop(true);
  s = c->GetCapture();
  s.CaptureMethod = 2;
  EXPECT_THROW(c->SetCapture(s), ECaptureError);
  EXPECT_EQ(c->GetCapture().CaptureSize.x, 632);
  c->RunStop(false);
}

// A capture message still queued from an earlier run (its buffer filled with that run's
// settings) arrives after the next run has started: it is dropped, and the run takes the
// frames the board makes after its opening video message.
TEST_F(CaptureTest, CaptureOfAnEarlierRunIsDropped) {
  auto c = Make(710, 1000000);  // the board makes no frame within the test
  dra::PostMessage(c->GetHandle(), TCapture::kQueueCapture, TCapture::kQueueCapture, 2);
  c->RunStop(true);
  EXPECT_EQ(c->RunStartsAwaited, 1);
  PumpUntil([&] { return c->RunStartsAwaited == 0; });
  EXPECT_EQ(c->PendingMessage.Msg, 0u) << "the earlier run's capture is not taken";
  dra::PostMessage(c->GetHandle(), TCapture::kQueueCapture, TCapture::kQueueCapture, 3);
  dra::MessageQueue::Current().PumpWaitingMessages();
  EXPECT_EQ(c->PendingMessage.LParam, 3u) << "a capture after the opening message is";
  c->RunStop(false);

  // A board that refuses the run request sends no opening message: nothing is awaited, so
  // its captures are not all dropped as an earlier run's.
  fg::SimulatedBoardConfig refusing = testing::Board(710, 1000000);
  refusing.refuse = fg::kIoSetRunStop;
  auto r = testing::MakeCapture(refusing);
  r->RunStop(true);
  EXPECT_EQ(r->RunStartsAwaited, 0);
  dra::PostMessage(r->GetHandle(), TCapture::kQueueCapture, TCapture::kQueueCapture, 2);
  dra::MessageQueue::Current().PumpWaitingMessages();
  EXPECT_EQ(r->PendingMessage.LParam, 2u);
  r->RunStop(false);
}

// A run on the simulated board: the live frame holds one of the board's frames, rows in the
// camera's order (bottom-up by default), samples scaled to 1/128 counts.
TEST_F(CaptureTest, CaptureRunFollowsTheBoardPattern) {
  for (const uint16_t model : {710, 300}) {
    SCOPED_TRACE(model);
    auto c = Make(model);
    int frames = 0;
    c->OnNewFrame = [&](TCapture*) { ++frames; };
    c->RunStop(true);
    PumpUntil([&] { return frames == 1; });
    ASSERT_EQ(frames, 1);
    EXPECT_FALSE(c->isRunning);
    EXPECT_TRUE(c->HasData(0));
    TVCLFrame<int>* f = c->GetFrame(0);
    const int w = f->GetHeader()->Width, h = f->GetHeader()->Height;
    const int bits = model == 300 ? 8 : 10;
    // Which of the board's frames: the one whose first pixel matches.
    int match = -1;
    for (uint32_t k = 0; k < 3 && match < 0; ++k) {
      const int v = static_cast<int>((0u + 3u * (h - 1) + 5u * k) & ((1u << bits) - 1u)) * 128;
      if (f->GetRow(0)[0] == v) match = static_cast<int>(k);
    }
    ASSERT_GE(match, 0);
    int wrong = 0;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const uint32_t row = static_cast<uint32_t>(h - 1 - y);
        const int want = static_cast<int>((static_cast<uint32_t>(x) + 3u * row + 5u * match) & ((1u << bits) - 1u)) * 128;
        wrong += f->GetRow(y)[x] != want;
      }
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(f->GetHeader()->PixelBits, bits);
  }
}

}  // namespace
}  // namespace complib::capture
