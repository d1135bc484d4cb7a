// The capture pipeline with the USB camera object, its capture thread and a simulated camera.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <random>
#include <thread>

#include "app/engine/capture/tests/capture_usb_fixture.h"

namespace {

using captest::CaptureUsb;

TEST_F(CaptureUsb, TwentyContinuousFramesWithCompletionInRandomOrder) {
  ASSERT_NE(usb, nullptr);
  ASSERT_NE(usb->Handle(), nullptr) << "the simulated camera was not selected";
  capture = std::make_unique<TCapture>(client.GetHandle(), hub.get(), usb, store.get(), computations.get(), 0, true,
                                       &links, device.get());
  client.holdCompletions = true;
  capture->CmRunStop(CM_RUN_START);
  std::mt19937 rng(7);
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (LogDataFrames().size() < 20 && std::chrono::steady_clock::now() < end) {
    Pump();
    client.ReleaseShuffled(rng);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  capture->CmRunStop(CM_RUN_STOP);
  client.holdCompletions = false;
  Pump();
  const std::vector<int64_t> frames = LogDataFrames();
  ASSERT_GE(frames.size(), 20u);
  for (size_t i = 0; i < frames.size(); ++i) EXPECT_EQ(frames[i], static_cast<int64_t>(i % 8 + 1)) << i;
  EXPECT_EQ(links.painted.size(), frames.size());
  // The frames hold the simulated beam: a bright centre above a dark corner.
  TFrame<short>* f = store->GetFramePtr(1);
  ASSERT_NE(f, nullptr);
  EXPECT_GT(f->p[24][32], f->p[0][0]);
  EXPECT_FALSE(hub->GetRunning());
}

// A camera of four frames a second: a run just started has handed no frame over yet.
class CaptureUsbSlow : public CaptureUsb {
 protected:
  void EditCamera(dra::devices::sim::CameraConfig& c) override { c.max_fps = 4; }
};

// A post the stopped run's thread made, still waiting when the next run starts, names a buffer
// that now belongs to the new run's thread, which may be filling it: the capture object does
// not read it (it would read a frame while it is written).
TEST_F(CaptureUsbSlow, APostOfAStoppedRunIsNotReadByTheNextRun) {
  ASSERT_NE(usb->Handle(), nullptr) << "the simulated camera was not selected";
  capture = std::make_unique<TCapture>(client.GetHandle(), hub.get(), usb, store.get(), computations.get(), 0, true,
                                       &links, device.get());
  dra::MessageQueue& q = dra::MessageQueue::Current();
  // Polls `done` (the bound only guards against a hang).
  auto waitFor = [](const std::function<bool()>& done) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (!done() && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return done();
  };
  capture->CmRunStop(CM_RUN_START);
  ASSERT_TRUE(waitFor([&] { return q.IsWaiting(CC_QUEUE_CAPTURE); })) << "the first run's frame";
  capture->CmRunStop(CM_RUN_STOP);
  capture->CmRunStop(CM_RUN_START);
  dra::Msg stale;
  ASSERT_TRUE(q.TakeWaiting(CC_QUEUE_CAPTURE, CC_QUEUE_CAPTURE, &stale)) << "still waiting after the stop";
  // Handed over only when the new thread has since posted the same buffer itself.
  const bool handedOver = usb->BufferHandedOver(static_cast<int>(stale.lParam));
  const std::size_t painted = links.painted.size();
  capture->HandleMessage(stale.message, stale.wParam, stale.lParam);
  if (!handedOver) {
    EXPECT_EQ(links.painted.size(), painted) << "the stopped run's post was taken";
  }
  EXPECT_TRUE(capture->IsRunning());
  capture->CmRunStop(CM_RUN_STOP);
  Pump();
}

}  // namespace
