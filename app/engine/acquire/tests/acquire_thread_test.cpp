// The capture thread: credits and buffers in work, capture interval, video trigger, the
// snapshot rate, failures and the stop path.
#include <cstdlib>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "app/engine/settings/acqbuffers.h"
#include "app/engine/acquire/tests/acquire_fixture.h"
#include "platform/base/clock.h"
#include "platform/devices/realcam.h"

namespace acquire_test {
namespace {

// ---- Without a thread -----------------------------------------------------------------------

TEST(CaptureRateRing, MeanOfTheLastTenIntervals) {
  TCaptureRateRing r;
  double rate = r.Add(100, 0);
  EXPECT_DOUBLE_EQ(rate, 10.0);
  rate = r.Add(100, rate);
  rate = r.Add(120, rate);
  EXPECT_DOUBLE_EQ(rate, 1000.0 / (320.0 / 3));  // 9.375
  EXPECT_DOUBLE_EQ(rate, 9.375);
  for (int i = 0; i < 10; ++i) rate = r.Add(50, rate);  // the first three fall out
  EXPECT_DOUBLE_EQ(rate, 20.0);
  TCaptureRateRing zero;
  EXPECT_DOUBLE_EQ(zero.Add(0, 7.5), 7.5);  // a zero sum leaves the rate as it was
}

// ---- Fixture with a running thread ----------------------------------------------------------

class CaptureThreadFixture : public AcquireFixture {
 protected:
  // Attaches one camera (8-bit, 64 x 48, 200 frames per second), selects it and starts a run.
  void StartRun(const std::function<void(FakeHost&)>& settings = {},
                const std::function<void(sim::CameraConfig&)>& simulated = {}) {
    sim::CameraConfig c = SmallCamera(384, 5);
    if (simulated) simulated(c);
    Attach({c});
    if (settings) settings(host);
    Make();
    Choose("Lw230 #5");
    ASSERT_TRUE(camera->API);
    ASSERT_TRUE(camera->SetRunStop(true, false, 0));
    ASSERT_NE(camera->CaptureThread(), nullptr);
  }
  void Credit(uint32_t buffer) {
    uint32_t unused = 0;
    EXPECT_TRUE(camera->IncrCaptureOk(buffer, &unused));
  }
  std::vector<int> Posted() const {
    std::vector<int> v;
    for (const dra::Msg& m : client.got)
      if (m.message == kQueueCaptureMessage) v.push_back(static_cast<int>(m.lParam));
    return v;
  }
  size_t PostedCount() const { return Posted().size(); }
};

TEST_F(CaptureThreadFixture, NoFrameWithoutCreditAndTwoCreditsFillTwoBuffers) {
  StartRun();
  std::this_thread::sleep_for(std::chrono::milliseconds(60));
  client.Pump();
  EXPECT_EQ(PostedCount(), 0u);
  Credit(static_cast<uint32_t>(-1));
  Credit(static_cast<uint32_t>(-2));
  ASSERT_TRUE(PumpUntil([&] { return PostedCount() >= 2; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(60));
  client.Pump();
  std::vector<int> p = Posted();
  ASSERT_EQ(p.size(), 2u);  // a third frame waits for credit
  EXPECT_NE(p[0], p[1]);
  const tagCaptureInfo* h = camera->VxDHeader[p[0] - 1];
  EXPECT_EQ(Copy(h->CaptureSize.x), 64);
  EXPECT_EQ(Copy(h->CaptureSize.y), 48);
  EXPECT_DOUBLE_EQ(Copy(h->CameraExposure), 1.0);
  EXPECT_EQ(Copy(h->CameraBlackLevel), 16);
  EXPECT_GT(Copy(h->Time), 1600000000u);
  EXPECT_GE(Copy(h->CaptureFrames), 2u);  // at least the frames dropped at the start

  // Releasing the first buffer lets one more frame in, into a buffer that is not in work.
  const int held = p[1];
  Credit(static_cast<uint32_t>(p[0]));
  ASSERT_TRUE(PumpUntil([&] { return PostedCount() >= 3; }));
  EXPECT_NE(Posted()[2], held);
  // A late release of a buffer that is not in work gives no credit: no fourth frame.
  for (int b = 1; b <= 4; ++b)
    if (b != held && b != Posted()[2]) {
      Credit(static_cast<uint32_t>(b));
      break;
    }
  std::this_thread::sleep_for(std::chrono::milliseconds(60));
  client.Pump();
  EXPECT_EQ(PostedCount(), 3u);
  EXPECT_EQ(camera->CaptureThread()->GetCredit(), 0);
  EXPECT_TRUE(camera->SetRunStop(false, false, 0));
  EXPECT_EQ(camera->CaptureThread(), nullptr);
  EXPECT_TRUE(Boxes().empty());
}

TEST_F(CaptureThreadFixture, CaptureIntervalDropsTheStartAndKeepsEveryNth) {
  struct Case {
    int interval;
    int credits;
    uint64_t framesTaken;  // first kept frame, then one every max(n, 1)
  };
  const Case cases[] = {{1, 3, 3 + 2}, {5, 2, 7 + 5}, {0, 3, 2 + 2}, {3, 1, 5}};
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << "interval " << k.interval);
    // Strobed snapshots: one camera frame per frame the thread takes.
    StartRun([&](FakeHost& h) {
      h.camera.StrobeOutput = true;
      h.capture.CaptureInterval = k.interval;
    });
    for (int i = 0; i < k.credits; ++i) Credit(static_cast<uint32_t>(-1));
    ASSERT_TRUE(PumpUntil([&] { return PostedCount() >= static_cast<size_t>(k.credits); }));
    std::this_thread::sleep_for(std::chrono::milliseconds(40));
    client.Pump();
    EXPECT_EQ(PostedCount(), static_cast<size_t>(k.credits));
    EXPECT_EQ(sim::Stats(5).frames, k.framesTaken);
    EXPECT_EQ(sim::Stats(5).strobes, k.framesTaken);
    camera->SetRunStop(false, false, 0);
    camera.reset();
    client.got.clear();
  }
}

TEST(VideoTrigger, MasksFollowTheLevelAndTheScanSkipsOddSamples) {
  struct Case {
    const char* name;
    int format, level;
    int x, y, value;
    bool triggers;
  };
  const Case cases[] = {
      {"8-bit 15", 0, 0, 0, 0, 15, false},
      {"8-bit 16 at even row and column", 0, 0, 2, 2, 16, true},
      {"8-bit 16 at an odd column", 0, 0, 3, 2, 16, false},
      {"8-bit 16 at an odd row", 0, 0, 2, 1, 16, false},
      {"8-bit level 1 needs 32", 0, 1, 0, 0, 31, false},
      {"8-bit level 1, 32", 0, 1, 0, 0, 32, true},
      {"8-bit level 4 never", 0, 4, 0, 0, 255, false},
      {"16-bit level 1, 8192", 1, 1, 4, 2, 8192, true},
      {"16-bit level 1, 8191", 1, 1, 4, 2, 8191, false},
      {"16-bit level 0, 4096", 1, 0, 0, 0, 4096, true},
      {"other pixel format", 2, 0, 0, 0, 255, false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    const int w = 8, h = 6;
    std::vector<uint8_t> buffer(w * h * 2, 0);
    if (k.format == 1) {
      buffer[(k.y * w + k.x) * 2] = static_cast<uint8_t>(k.value & 0xFF);
      buffer[(k.y * w + k.x) * 2 + 1] = static_cast<uint8_t>(k.value >> 8);
    } else {
      buffer[k.y * w + k.x] = static_cast<uint8_t>(k.value);
    }
    EXPECT_EQ(VideoTrigger(buffer.data(), buffer.size(), static_cast<uint32_t>(k.format), w, h, k.level), k.triggers);
  }
}

TEST_F(CaptureThreadFixture, VideoTriggerDropsDarkFramesAndKeepsLitOnes) {
  // A dark camera whose level follows the black level: 8-bit value (level - 16) / 4.
  for (const int black : {76, 80}) {  // 15 and 16 counts
    SCOPED_TRACE(black);
    StartRun(
        [&](FakeHost& h) {
          h.capture.TriggerType = 1;
          h.capture.VideoTriggerLevel = 0;
          h.capture.CameraBlackLevel = black;
        },
        [](sim::CameraConfig& c) {
          c.beam.shape = sim::BeamShape::kDark;
          c.black_zero = 16;
          c.read_noise = 0;
          c.shot_noise = 0;
        });
    Credit(static_cast<uint32_t>(-1));
    const bool lit = black == 80;
    const bool got = PumpUntil([&] { return PostedCount() >= 1; }, lit ? 10000 : 300);
    EXPECT_EQ(got, lit);
    camera->SetRunStop(false, false, 0);
    camera.reset();
    client.got.clear();
  }
}

TEST_F(CaptureThreadFixture, CreditsReturnedAtRandomNeverLetTheThreadWriteABufferInWork) {
  StartRun([](FakeHost& h) { h.capture.CaptureInterval = 0; });
  std::mt19937 rng(20261212);
  struct Held {
    int buffer;
    int pumpsLeft;
    std::vector<uint8_t> pixels;
    tagCaptureInfo header;
  };
  std::vector<Held> held;
  std::set<int> inWork;
  int violations = 0, received = 0;
  client.onMessage = [&](const dra::Msg& m) {
    if (m.message != kQueueCaptureMessage) return;
    const int b = static_cast<int>(m.lParam);
    ++received;
    if (b < 1 || b > 4 || inWork.count(b)) ++violations;  // a buffer posted twice before its release
    if (!camera->CaptureThread()->BufferInWork(b - 1)) ++violations;
    inWork.insert(b);
    const uint8_t* p = camera->VxDCapture[b - 1];
    held.push_back({b, static_cast<int>(rng() % 20),  // held for up to about four frame times
 std::vector<uint8_t>(p, p + 64 * 48), *camera->VxDHeader[b - 1]});
  };
  // Start-of-run credits: two to four (the pipeline gives two at most; more keeps every
  // buffer busy).
  const int start = 2 + static_cast<int>(rng() % 3);
  for (int i = 0; i < start; ++i) Credit(static_cast<uint32_t>(-1 - i));
  int given = start;
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(3000);
  while (std::chrono::steady_clock::now() < end && received < 80) {
    client.Pump();
    for (size_t i = 0; i < held.size();) {
      Held& h = held[i];
      if (h.pumpsLeft-- > 0) {
        ++i;
        continue;
      }
      // Still exactly what was posted: the thread has not touched the buffer or its header.
      const uint8_t* p = camera->VxDCapture[h.buffer - 1];
      if (std::memcmp(p, h.pixels.data(), h.pixels.size()) != 0) ++violations;
      if (std::memcmp(camera->VxDHeader[h.buffer - 1], &h.header, sizeof h.header) != 0) ++violations;
      inWork.erase(h.buffer);
      Credit(static_cast<uint32_t>(h.buffer));
      // Now and then a late release of a buffer that is not in work: it must add nothing. Not
      // in work on either side: a buffer the thread has posted whose message is still queued
      // here is in work, and releasing it would be the host's error, not the thread's.
      if (rng() % 4 == 0) {
        const int other = 1 + static_cast<int>(rng() % 4);
        if (!inWork.count(other) && !camera->CaptureThread()->BufferInWork(other - 1))
          Credit(static_cast<uint32_t>(other));
      }
      held.erase(held.begin() + static_cast<long>(i));
    }
    EXPECT_LE(static_cast<int>(inWork.size()), given);
    std::this_thread::sleep_for(std::chrono::milliseconds(1 + rng() % 5));
  }
  EXPECT_EQ(violations, 0) << received;
  EXPECT_GT(received, 10);
  EXPECT_TRUE(camera->SetRunStop(false, false, 0));
  EXPECT_TRUE(Boxes().empty());
}

TEST_F(CaptureThreadFixture, SnapshotRateIsMeasuredAndVideoRateComesFromTheSettings) {
  StartRun([](FakeHost& h) { h.camera.StrobeOutput = true; });
  for (int i = 0; i < 4; ++i) Credit(static_cast<uint32_t>(-1));
  ASSERT_TRUE(PumpUntil([&] { return PostedCount() >= 3; }));
  const double rate = camera->GetCameraRate();
  EXPECT_GT(rate, 0.0);
  EXPECT_LE(rate, 1000.0);
  camera->SetRunStop(false, false, 0);
  EXPECT_DOUBLE_EQ(camera->GetCameraRate(), 200.0);  // no thread: MaxFrameRate x FrameRate
}

TEST_F(CaptureThreadFixture, FailedStreamStartRemovesTheCallback) {
  Attach({SmallCamera(384, 5)});
  Make();
  Choose("Lw230 #5");
  // Fast frames on the same handle make the stream start fail (busy).
  cam::SnapshotSettings s{};
  s.format = cam::FrameFormat{0, 0, 64, 48, 0, 1, 0, 1, 0};
  s.timeout = -1;
  ASSERT_TRUE(cam::EnableFastFrames(camera->Handle(), &s));
  ASSERT_TRUE(camera->SetRunStop(true, false, 0));
  ASSERT_TRUE(PumpUntil([&] { return camera->CaptureThread()->Finished(); }));
  EXPECT_EQ(camera->CaptureThread()->GetCameraError(), static_cast<uint32_t>(cam::kBusy));
  ASSERT_TRUE(PumpUntil([&] { return client.StopCommands() == 1; }));
  ASSERT_EQ(Boxes().size(), 1u);
  EXPECT_EQ(Boxes()[0].text, "LucamBusy");
  EXPECT_EQ(Boxes()[0].caption, "LucamStreamVideo");
  EXPECT_TRUE(camera->SetRunStop(false, false, 0));  // the thread object is gone
  // Streaming on the handle now must not call back into the deleted thread object.
  ASSERT_TRUE(cam::DisableFastFrames(camera->Handle()));
  ASSERT_TRUE(cam::StreamVideoControl(camera->Handle(), cam::kStreamStart, 0));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_TRUE(cam::StreamVideoControl(camera->Handle(), cam::kStreamStop, 0));
}

TEST_F(CaptureThreadFixture, CameraClosedUnderAWaitingSnapshotStopsTheRunWithoutABox) {
  StartRun([](FakeHost& h) { h.camera.InputTrigger = true; });
  Credit(static_cast<uint32_t>(-1));
  ASSERT_TRUE(PumpUntil([&] { return sim::Stats(5).waiting_triggers == 1; }));
  // Closed by someone else than the camera object's stop: the thread must ask for the stop.
  cam::CameraClose(camera->Handle());
  ASSERT_TRUE(PumpUntil([&] { return camera->CaptureThread()->Finished(); }));
  ASSERT_TRUE(PumpUntil([&] { return client.StopCommands() == 1; }));
  EXPECT_EQ(camera->CaptureThread()->GetCameraError(), static_cast<uint32_t>(cam::kCancelled));
  EXPECT_TRUE(Boxes().empty());
}

TEST_F(CaptureThreadFixture, StoppingWhileWaitingForATriggerClosesAndReopensTheCamera) {
  dra::FakeClock clock;
  Attach({SmallCamera(384, 5)});
  host.camera.InputTrigger = true;
  Make(&clock);
  Choose("Lw230 #5");
  ASSERT_TRUE(camera->SetRunStop(true, false, 0));
  Credit(static_cast<uint32_t>(-1));
  ASSERT_TRUE(PumpUntil([&] { return sim::Stats(5).waiting_triggers == 1; }));
  const uint64_t before = clock.TickMs();
  const auto wall = std::chrono::steady_clock::now();
  EXPECT_TRUE(camera->SetRunStop(false, false, 0));
  // The 1000 ms wait and the 100 ms pause went through the clock, not the wall.
  EXPECT_GE(clock.TickMs() - before, 1100u);
  EXPECT_LT(std::chrono::steady_clock::now() - wall, std::chrono::milliseconds(900));
  EXPECT_EQ(camera->CaptureThread(), nullptr);
  EXPECT_NE(camera->Handle(), nullptr);
  EXPECT_FALSE(camera->Entry(1).Offline);
  client.Pump();
  EXPECT_EQ(client.StopCommands(), 0);  // the run is being ended already
  EXPECT_TRUE(Boxes().empty());
}

// Aravis's fake camera (its own description) has no black level: the headers of its run say 0,
// not the black level of the settings, which it refused.
TEST_F(CaptureThreadFixture, AGenICamCameraWithoutABlackLevelHasNoneInItsHeaders) {
  const char* old = std::getenv("HALVICK_CAMERAS");
  const std::string saved = old ? old : "";
  dra::devices::real::EnableFakeCamera("", true);
  setenv("HALVICK_CAMERAS", "real", 1);
  Attach({SmallCamera(384, 5)});
  Make();
  Choose("Aravis Fake #1");
  ASSERT_TRUE(camera->API);
  EXPECT_FALSE(camera->HasBlackLevel()) << "the hub's settings then hold 0";
  EXPECT_EQ(Copy(host.capture.CameraBlackLevel), 16);
  ASSERT_TRUE(camera->SetRunStop(true, false, 0));
  Credit(static_cast<uint32_t>(-1));
  ASSERT_TRUE(PumpUntil([&] { return PostedCount() >= 1; }));
  EXPECT_EQ(Copy(camera->VxDHeader[Posted()[0] - 1]->CameraBlackLevel), 0);
  EXPECT_TRUE(camera->SetRunStop(false, false, 0));
  EXPECT_TRUE(Boxes().empty());
  camera.reset();
  if (old) {
    setenv("HALVICK_CAMERAS", saved.c_str(), 1);
  } else {
    unsetenv("HALVICK_CAMERAS");
  }
}

TEST_F(CaptureThreadFixture, CameraPulledWhileRunningEndsTheRunAndGoesOffline) {
  StartRun();
  Credit(static_cast<uint32_t>(-1));
  ASSERT_TRUE(PumpUntil([&] { return PostedCount() >= 1; }));
  ASSERT_TRUE(sim::Unplug(5));
  Credit(static_cast<uint32_t>(Posted()[0]));
  ASSERT_TRUE(PumpUntil([&] { return client.StopCommands() >= 1; }));
  ASSERT_FALSE(Boxes().empty());
  EXPECT_EQ(Boxes()[0].caption, "LucamTakeVideo");
  EXPECT_EQ(Boxes()[0].text, "The camera was disconnected.");
  EXPECT_EQ(camera->CaptureThread()->GetCameraError(), static_cast<uint32_t>(cam::kDeviceRemoved));
  EXPECT_TRUE(camera->SetRunStop(false, false, 0));
  EXPECT_TRUE(camera->Entry(1).Offline);
  EXPECT_TRUE(host.misc.Offline);
  EXPECT_EQ(camera->Handle(), nullptr);
}

}  // namespace
}  // namespace acquire_test
