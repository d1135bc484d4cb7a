// The camera library under threads at once: callbacks added and removed (their context freed
// right after removal) while the stream starts and stops, frames are taken through a second
// handle that is closed and opened again, and finally the camera is unplugged under all of
// it. Every call returns (with success or an error), and no callback runs after its removal.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include "platform/devices/camlib.h"
#include "platform/devices/simcam.h"

namespace dra::devices {
namespace {

using namespace cam;
using namespace std::chrono_literals;

struct Context {
  std::atomic<bool> removed{false};
  std::atomic<int> calls{0};
  std::atomic<int> late{0};  // calls after removal returned (must stay 0)
};

void OnFrame(void* ctx, uint8_t*, uint32_t) {
  auto* c = static_cast<Context*>(ctx);
  if (c->removed.load()) c->late.fetch_add(1);
  c->calls.fetch_add(1);
}

sim::CameraConfig SmallCamera(uint32_t serial) {
  sim::CameraConfig c;
  c.serial = serial;
  c.model = 999;
  c.width = 64;
  c.height = 48;
  c.max_fps = 500;
  return c;
}

uint32_t BusIndexOf(uint32_t serial) {
  VersionRecord recs[32];
  const int n = EnumCameras(recs, 32);
  for (int i = 0; i < n; ++i) {
    if (recs[i].serialnumber == serial) return static_cast<uint32_t>(i + 1);
  }
  return 0;
}

TEST(CamLibStress, CallbacksStreamsHandlesAndUnplugAtOnce) {
  sim::ClearFaults();
  sim::SetPacing(false);
  std::string err;
  ASSERT_TRUE(sim::Configure({SmallCamera(300)}, &err)) << err;
  const uint32_t bus = BusIndexOf(300);
  CameraHandle owner = CameraOpen(bus);
  ASSERT_NE(owner, nullptr);
  FrameFormat f{0, 0, 64, 48, kPixelFormat8, 1, 0, 1, 0};
  ASSERT_TRUE(SetFormat(owner, &f, 0));

  std::atomic<bool> unplugged{false};
  std::atomic<int> late{0}, removals{0}, frames{0};
  std::vector<std::thread> threads;
  // Adds and removes callbacks; a context is freed as soon as its removal returns.
  for (int t = 0; t < 2; ++t) {
    threads.emplace_back([&, t] {
      std::mt19937 rng(11 + t);
      while (!unplugged) {
        auto ctx = std::make_unique<Context>();
        const int id = AddStreamingCallback(owner, &OnFrame, ctx.get());
        if (id < 0) continue;
        std::this_thread::sleep_for(std::chrono::microseconds(rng() % 500));
        EXPECT_TRUE(RemoveStreamingCallback(owner, id)) << LastError();
        ctx->removed = true;
        std::this_thread::sleep_for(100us);
        late += ctx->late.load();
        ++removals;
      }
    });
  }
  // Starts and stops the stream, taking a frame in between.
  threads.emplace_back([&] {
    std::vector<uint8_t> buf(64 * 48);
    while (!unplugged) {
      if (!StreamVideoControl(owner, kStreamStart, 0)) continue;
      if (TakeVideo(owner, 1, buf.data(), buf.size())) ++frames;
      StreamVideoControl(owner, kStreamStop, 0);
    }
  });
  // A second handle takes frames and is closed and opened again.
  threads.emplace_back([&] {
    std::vector<uint8_t> buf(64 * 48);
    while (!unplugged) {
      CameraHandle h = CameraOpen(bus);
      if (!h) continue;
      for (int i = 0; i < 5; ++i) TakeVideo(h, 1, buf.data(), buf.size());
      CameraClose(h);
    }
  });
  const auto until = std::chrono::steady_clock::now() + 1500ms;
  while (std::chrono::steady_clock::now() < until && (removals < 200 || frames < 50)) {
    std::this_thread::sleep_for(5ms);
  }
  EXPECT_TRUE(sim::Unplug(300));
  unplugged = true;
  for (auto& th : threads) th.join();
  EXPECT_EQ(late.load(), 0);
  EXPECT_GT(frames.load(), 0);
  // Calls on the unplugged camera fail at once instead of waiting.
  std::vector<uint8_t> buf(64 * 48);
  EXPECT_FALSE(TakeVideo(owner, 1, buf.data(), buf.size()));
  EXPECT_FALSE(StreamVideoControl(owner, kStreamStart, 0));
  EXPECT_EQ(LastError(), kDeviceRemoved);
  EXPECT_TRUE(CameraClose(owner));
  sim::SetPacing(true);
}

}  // namespace
}  // namespace dra::devices
