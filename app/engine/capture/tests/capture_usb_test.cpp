// The capture pipeline with the USB camera object, its capture thread and a simulated camera.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <random>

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

}  // namespace
