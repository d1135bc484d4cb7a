// The camera library's GenICam back end on Aravis's in-process fake camera, described by the
// test's own GenICam file (tests/data/fake-camera.xml): enumeration beside the simulated
// cameras, formats, every property mapping, frames of each pixel format checked against the
// pattern's own formula, triggers, outputs, an unplug and a close under waiting calls, other
// descriptions (raw gain, no black level, hostile bounds and payload); and Aravis's GigE Vision
// simulator as a program of its own, on the loopback of a network namespace of the test's own.
#include <arv.h>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/devices/camlib.h"
#include "platform/devices/realcam.h"
#include "platform/devices/simcam.h"
#include "platform/testing/testenv.h"

namespace cam = dra::devices::cam;
namespace real = dra::devices::real;

namespace {

using namespace std::chrono_literals;

const std::string kXml = std::string(DRA_DEVICES_TEST_DATA) + "/fake-camera.xml";

// Register addresses of the test description.
constexpr uint32_t kWidthReg = 0x100, kHeightReg = 0x104, kBinXReg = 0x108, kBinYReg = 0x10c, kOffXReg = 0x130,
                   kOffYReg = 0x134, kDecXReg = 0x400, kDecYReg = 0x404, kExposureReg = 0x120, kGainReg = 0x40c,
                   kBlackReg = 0x410, kExposureAutoReg = 0x408, kTriggerModeReg = 0x300, kTriggerSourceReg = 0x304,
                   kLineModeReg = 0x430, kLineSourceReg = 0x440, kUserOutputReg = 0x460, kPixelFormatReg = 0x128;

// Every test runs with the GenICam cameras listed (real only unless it says otherwise), and
// puts the source back.
class ArvCamTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { real::EnableFakeCamera(kXml, true); }
  void SetUp() override {
    const char* old = std::getenv("HALVICK_CAMERAS");
    saved_ = old ? old : "";
    had_ = old != nullptr;
    setenv("HALVICK_CAMERAS", "real", 1);
  }
  void TearDown() override {
    if (h_) cam::CameraClose(h_);
    if (had_) {
      setenv("HALVICK_CAMERAS", saved_.c_str(), 1);
    } else {
      unsetenv("HALVICK_CAMERAS");
    }
  }

  cam::CameraHandle Open() {
    h_ = cam::CameraOpen(1);
    EXPECT_NE(h_, nullptr) << cam::ErrorName(cam::LastError());
    return h_;
  }
  ArvFakeCamera* Fake(cam::CameraHandle h) {
    return arv_fake_device_get_fake_camera(ARV_FAKE_DEVICE(real::DeviceOf(h)));
  }
  uint32_t Reg(cam::CameraHandle h, uint32_t address) {
    uint32_t v = 0;
    EXPECT_TRUE(arv_fake_camera_read_register(Fake(h), address, &v));
    return v;
  }
  float FloatReg(cam::CameraHandle h, uint32_t address) {
    const uint32_t bits = Reg(h, address);
    float f;
    std::memcpy(&f, &bits, 4);
    return f;
  }

  cam::CameraHandle h_ = nullptr;
  std::string saved_;
  bool had_ = false;
};

cam::FrameFormat Format(uint32_t x, uint32_t y, uint32_t w, uint32_t h, uint32_t pf, uint16_t s = 1,
                        uint16_t flags = 0) {
  return cam::FrameFormat{x, y, w, h, pf, s, flags, s, flags};
}

cam::SnapshotSettings Snapshot(bool hardware, float timeout_ms);

// Holds back the fake camera's frames, whatever its clock: its frame thread (which pulses the
// trigger input itself and delivers a frame at each pulse) waits inside the fill pattern until
// the gate opens. Install it while no run is on; open it before the run ends, since ending a
// run waits for that thread.
class FrameGate {
 public:
  explicit FrameGate(ArvFakeCamera* fake) : fake_(fake) { arv_fake_camera_set_fill_pattern(fake_, &Hold, this); }
  ~FrameGate() {
    Open();
    if (fake_) arv_fake_camera_set_fill_pattern(fake_, nullptr, nullptr);
  }
  // True once the frame thread waits at the gate: a frame of the run can only come after Open().
  bool Held() {
    std::unique_lock lk(mu_);
    return cv_.wait_for(lk, 10s, [&] { return held_; });
  }
  void Open() {
    std::lock_guard lk(mu_);
    open_ = true;
    cv_.notify_all();
  }
  // The camera goes with its last handle: nothing to put back then.
  void Forget() { fake_ = nullptr; }

 private:
  static void Hold(ArvBuffer*, void* data, guint32, guint32, ArvPixelFormat) {
    auto* g = static_cast<FrameGate*>(data);
    std::unique_lock lk(g->mu_);
    g->held_ = true;
    g->cv_.notify_all();
    // A gate a failed test left closed opens by itself, so that the run can still end.
    g->cv_.wait_for(lk, 20s, [&] { return g->open_; });
  }

  ArvFakeCamera* fake_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool held_ = false, open_ = false;
};

TEST_F(ArvCamTest, ListsTheFakeCameraByTheSourceBesideTheSimulatedOnes) {
  namespace sim = dra::devices::sim;
  const std::vector<sim::CameraConfig> saved = sim::Attached();
  ASSERT_TRUE(sim::Configure({sim::DefaultCamera(384, 100001), sim::DefaultCamera(410, 100002)}));
  const int sims = 2;
  struct Case {
    const char* source;
    int count;
    bool first_real;
  };
  for (const Case& c : {Case{"real", 1, true}, Case{"both", 1 + sims, true}, Case{"auto", 1, true},
                        Case{"simulated", sims, false}}) {
    SCOPED_TRACE(c.source);
    setenv("HALVICK_CAMERAS", c.source, 1);
    ASSERT_EQ(cam::NumCameras(), c.count);
    std::vector<cam::VersionRecord> recs(static_cast<std::size_t>(c.count));
    ASSERT_EQ(cam::EnumCameras(recs.data(), static_cast<uint32_t>(recs.size())), c.count);
    cam::CameraInfo info;
    ASSERT_TRUE(cam::DescribeCamera(1, &info));
    EXPECT_EQ(!info.simulated, c.first_real);
    if (c.first_real) {
      EXPECT_EQ(info.vendor, "Aravis");
      EXPECT_EQ(info.model, "Fake");
      EXPECT_EQ(info.serial, "1");
      EXPECT_EQ(recs[0].serialnumber, 1u);
      EXPECT_EQ(info.width, 2048u);
      EXPECT_EQ(info.height, 2048u);
      EXPECT_EQ(info.bits, 16);  // Mono16 is its deepest format
    }
    if (c.count > 1) {
      ASSERT_TRUE(cam::DescribeCamera(static_cast<uint32_t>(c.count), &info));
      EXPECT_TRUE(info.simulated);
    }
    EXPECT_FALSE(cam::DescribeCamera(static_cast<uint32_t>(c.count + 1), &info));
    EXPECT_EQ(cam::LastError(), cam::kNoSuchIndex);
  }
  sim::Configure(saved);
  setenv("HALVICK_CAMERAS", "real", 1);
  cam::CameraHandle h = Open();
  uint32_t model = 0;
  ASSERT_TRUE(cam::GetCameraId(h, &model));
  EXPECT_EQ(model, cam::kModelGenICam);
}

TEST_F(ArvCamTest, FormatsSetTheRegionBinningAndDecimation) {
  cam::CameraHandle h = Open();
  cam::FrameFormat f = Format(64, 32, 256, 128, cam::kPixelFormat8);
  ASSERT_TRUE(cam::SetFormat(h, &f, 0)) << cam::ErrorName(cam::LastError());
  EXPECT_EQ(Reg(h, kWidthReg), 256u);
  EXPECT_EQ(Reg(h, kHeightReg), 128u);
  EXPECT_EQ(Reg(h, kOffXReg), 64u);
  EXPECT_EQ(Reg(h, kOffYReg), 32u);
  EXPECT_EQ(Reg(h, kPixelFormatReg), uint32_t{ARV_PIXEL_FORMAT_MONO_8});
  uint32_t bytes = 0;
  ASSERT_TRUE(cam::GetFrameBytes(h, &bytes));
  EXPECT_EQ(bytes, 256u * 128u);
  cam::FrameFormat got{};
  float rate = 0;
  ASSERT_TRUE(cam::GetFormat(h, &got, &rate));
  EXPECT_FLOAT_EQ(rate, 500.0f);  // 0 asks for the highest rate

  f = Format(0, 0, 512, 256, cam::kPixelFormat16, 2, cam::kFormatBinning);
  ASSERT_TRUE(cam::SetFormat(h, &f, 20)) << cam::ErrorName(cam::LastError());
  EXPECT_EQ(Reg(h, kBinXReg), 2u);
  EXPECT_EQ(Reg(h, kBinYReg), 2u);
  EXPECT_EQ(Reg(h, kDecXReg), 1u);
  EXPECT_EQ(Reg(h, kWidthReg), 256u);  // delivered samples
  EXPECT_EQ(Reg(h, kHeightReg), 128u);
  EXPECT_EQ(Reg(h, kPixelFormatReg), uint32_t{ARV_PIXEL_FORMAT_MONO_16});
  ASSERT_TRUE(cam::GetFormat(h, &got, &rate));
  EXPECT_NEAR(rate, 20.0f, 0.01f);
  ASSERT_TRUE(cam::GetFrameBytes(h, &bytes));
  EXPECT_EQ(bytes, 256u * 128u * 2u);

  f = Format(0, 0, 512, 512, cam::kPixelFormat8, 4, cam::kFormatSubsample);
  ASSERT_TRUE(cam::SetFormat(h, &f, 0));
  EXPECT_EQ(Reg(h, kDecXReg), 4u);
  EXPECT_EQ(Reg(h, kDecYReg), 4u);
  EXPECT_EQ(Reg(h, kBinXReg), 1u);
  EXPECT_EQ(Reg(h, kWidthReg), 128u);

  // Refused formats leave the good one in force.
  struct Bad {
    cam::FrameFormat f;
    uint32_t error;
  };
  for (const Bad& b : {Bad{Format(2000, 0, 100, 100, cam::kPixelFormat8), cam::kInvalidFrameFormat},
                       Bad{Format(0, 0, 100, 100, 7), cam::kInvalidFrameFormat},
                       Bad{Format(0, 0, 100, 100, cam::kPixelFormat8, 0), cam::kSubsamplingZero},
                       Bad{Format(0, 0, 512, 512, cam::kPixelFormat8, 8, cam::kFormatBinning), cam::kInvalidFrameFormat}}) {
    EXPECT_FALSE(cam::SetFormat(h, &b.f, 0));
    EXPECT_EQ(cam::LastError(), b.error);
    EXPECT_EQ(Reg(h, kWidthReg), 128u);
    EXPECT_EQ(Reg(h, kDecXReg), 4u);
  }
}

TEST_F(ArvCamTest, PropertiesMapToTheGenICamFeatures) {
  cam::CameraHandle h = Open();
  float mn = 0, mx = 0, def = 0, v = 0;
  uint32_t flags = 0;
  // Exposure in milliseconds against ExposureTime in microseconds.
  ASSERT_TRUE(cam::PropertyRange(h, cam::kPropExposure, &mn, &mx, &def, &flags));
  EXPECT_FLOAT_EQ(mn, 0.01f);
  EXPECT_FLOAT_EQ(mx, 1000.0f);
  ASSERT_TRUE(cam::SetProperty(h, cam::kPropExposure, 12.5f, 0));
  EXPECT_EQ(Reg(h, kExposureReg), 12500u);
  ASSERT_TRUE(cam::SetProperty(h, cam::kPropStillExposure, 5000.0f, 0));  // limited to the range
  EXPECT_EQ(Reg(h, kExposureReg), 1000000u);
  ASSERT_TRUE(cam::GetProperty(h, cam::kPropExposure, &v, &flags));
  EXPECT_FLOAT_EQ(v, 1000.0f);
  // Gain factor against Gain in dB (0 to 24 here): the programs' lowest gain factor, 1.4, is
  // the camera's lowest gain, and a factor f is 20 log10(f / 1.4) dB above it.
  ASSERT_TRUE(cam::SetProperty(h, cam::kPropGain, 2.8f, 0));
  EXPECT_NEAR(FloatReg(h, kGainReg), 20.0 * std::log10(2.0), 1e-4);
  ASSERT_TRUE(cam::GetProperty(h, cam::kPropStillGain, &v, &flags));
  EXPECT_NEAR(v, 2.8f, 1e-5);
  ASSERT_TRUE(cam::SetProperty(h, cam::kPropGain, 1.4f, 0));
  EXPECT_EQ(FloatReg(h, kGainReg), 0.0f);
  ASSERT_TRUE(cam::PropertyRange(h, cam::kPropGain, &mn, &mx, &def, &flags));
  EXPECT_NEAR(mn, 1.4f, 1e-6);
  EXPECT_NEAR(mx, 1.4 * std::pow(10.0, 24.0 / 20.0), 1e-3);
  EXPECT_NEAR(def, 1.4f, 1e-6);
  // Black level as the camera counts it.
  ASSERT_TRUE(cam::SetProperty(h, cam::kPropBlackLevel, 100.0f, 0));
  EXPECT_EQ(Reg(h, kBlackReg), 100u);
  ASSERT_TRUE(cam::PropertyRange(h, cam::kPropBlackLevel, &mn, &mx, &def, &flags));
  EXPECT_EQ(mx, 4095.0f);
  // Auto level switches automatic exposure.
  ASSERT_TRUE(cam::SetProperty(h, cam::kPropAutoLevel, 1.0f, 0));
  EXPECT_EQ(Reg(h, kExposureAutoReg), 2u);
  ASSERT_TRUE(cam::GetProperty(h, cam::kPropAutoLevel, &v, &flags));
  EXPECT_EQ(v, 1.0f);
  ASSERT_TRUE(cam::SetProperty(h, cam::kPropAutoLevel, 0.0f, 0));
  EXPECT_EQ(Reg(h, kExposureAutoReg), 0u);
  // What the camera does not have is refused, never a silent 0.
  for (uint32_t p : {uint32_t{cam::kPropBrightness}, uint32_t{cam::kPropContrast}, uint32_t{cam::kPropGamma}}) {
    EXPECT_FALSE(cam::GetProperty(h, p, &v, &flags));
    EXPECT_EQ(cam::LastError(), cam::kNotSupported);
    EXPECT_FALSE(cam::SetProperty(h, p, 1.0f, 0));
    EXPECT_EQ(cam::LastError(), cam::kNotSupported);
  }
  uint32_t regs[2] = {1, 2};
  EXPECT_FALSE(cam::WriteRegister(h, 4, 2, regs));
  EXPECT_EQ(cam::LastError(), cam::kNotSupported);
  EXPECT_FALSE(cam::SetProperty(h, cam::kPropGain, NAN, 0));
  EXPECT_EQ(cam::LastError(), cam::kInvalidArgument);
}

// A description of the test's own: fake-camera.xml with some of its text replaced, written into
// the test's folder.
std::string Variant(const std::string& name, const std::vector<std::pair<std::string, std::string>>& edits) {
  std::string xml = dra::testing::ReadFile(kXml);
  for (const auto& [from, to] : edits) {
    const std::size_t at = xml.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) xml.replace(at, from.size(), to);
  }
  return dra::testing::WriteFile(dra::testing::TestDir() + "/" + name, xml);
}

// The fake camera with another description from the next open on; the test's own again at the
// end.
class OtherDescription {
 public:
  explicit OtherDescription(const std::string& xml) { real::EnableFakeCamera(xml, true); }
  ~OtherDescription() { real::EnableFakeCamera(kXml, true); }
};

constexpr const char* kDbGain = R"(<Float Name="Gain" NameSpace="Standard">
    <pValue>GainRegister</pValue>
    <Min>0.0</Min>
    <Max>24.0</Max>)";

TEST_F(ArvCamTest, RawGainCountsFromTheCamerasLowestAndAMissingBlackLevelIsNotSupported) {
  // GainRaw 2 to 12 in raw units (as Aravis's simulators have it, from another minimum), and
  // no black level.
  OtherDescription other(Variant(
      "raw-gain.xml", {{"<pFeature>Gain</pFeature>", "<pFeature>GainRaw</pFeature>"},
                       {kDbGain, R"(<Integer Name="GainRaw" NameSpace="Standard">
    <pValue>RawGainRegister</pValue>
    <Min>2</Min>
    <Max>12</Max>
  </Integer>
  <IntReg Name="RawGainRegister">
    <Address>0x40c</Address>
    <Length>4</Length>
    <AccessMode>RW</AccessMode>
    <pPort>Device</pPort>
    <Sign>Unsigned</Sign>
    <Endianess>BigEndian</Endianess>
  </IntReg>
  <Float Name="UnusedGain">
    <pValue>GainRegister</pValue>
    <Min>0.0</Min>
    <Max>24.0</Max>)"},
                       {"<pFeature>BlackLevel</pFeature>", "<pFeature>DarkOffset</pFeature>"},
                       {"Name=\"BlackLevel\"", "Name=\"DarkOffset\""}}));
  cam::CameraHandle h = Open();
  ASSERT_NE(h, nullptr);
  float mn = 0, mx = 0, def = 0, v = 0;
  uint32_t flags = 0;
  ASSERT_TRUE(cam::PropertyRange(h, cam::kPropGain, &mn, &mx, &def, &flags));
  EXPECT_NEAR(mn, 1.4f, 1e-6);
  EXPECT_NEAR(mx, 1.4f + 10.0f, 1e-5);
  struct Case {
    float gain;
    uint32_t raw;
  };
  // The programs' lowest gain reaches the camera's lowest; one raw unit per 1.0 above it.
  for (const Case& c : {Case{1.4f, 2}, Case{2.4f, 3}, Case{4.4f, 5}, Case{11.4f, 12}, Case{50.0f, 12}, Case{1.0f, 2}}) {
    SCOPED_TRACE(c.gain);
    ASSERT_TRUE(cam::SetProperty(h, cam::kPropGain, c.gain, 0));
    EXPECT_EQ(Reg(h, kGainReg), c.raw);
    ASSERT_TRUE(cam::GetProperty(h, cam::kPropGain, &v, &flags));
    EXPECT_NEAR(v, 1.4f + static_cast<float>(c.raw - 2), 1e-5);
  }
  // A black level the camera does not have is refused, neither taken nor shown as in force.
  EXPECT_FALSE(cam::PropertyRange(h, cam::kPropBlackLevel, &mn, &mx, &def, &flags));
  EXPECT_EQ(cam::LastError(), cam::kNotSupported);
  EXPECT_FALSE(cam::SetProperty(h, cam::kPropBlackLevel, 100.0f, 0));
  EXPECT_EQ(cam::LastError(), cam::kNotSupported);
  EXPECT_FALSE(cam::GetProperty(h, cam::kPropBlackLevel, &v, &flags));
  EXPECT_EQ(cam::LastError(), cam::kNotSupported);
}

// A description is the camera's word: bounds that make no range and a payload unrelated to the
// frame are refused or bounded, never used as they stand.
TEST_F(ArvCamTest, AHostileDescriptionsBoundsAndPayloadAreNotBelieved) {
  OtherDescription other(Variant(
      "hostile.xml",
      {{kDbGain, R"(<Float Name="Gain" NameSpace="Standard">
    <pValue>GainRegister</pValue>
    <Min>24.0</Min>
    <Max>0.0</Max>)"},
       {"<Min>10.0</Min>\n    <Max>1000000.0</Max>", "<Min>1000000.0</Min>\n    <Max>10.0</Max>"},
       {"<Min>1.0</Min>\n    <Max>500.0</Max>", "<Min>500.0</Min>\n    <Max>1.0</Max>"},
       {R"(<IntSwissKnife Name="PayloadSize" NameSpace="Standard">
    <pVariable Name="WIDTH">Width</pVariable>
    <pVariable Name="HEIGHT">Height</pVariable>
    <pVariable Name="PIXELFORMAT">PixelFormat</pVariable>
    <Formula>(WIDTH * HEIGHT * ((PIXELFORMAT&gt;&gt;16)&amp;0xFF) + 7) / 8</Formula>
  </IntSwissKnife>)",
        R"(<Integer Name="PayloadSize" NameSpace="Standard">
    <Value>4294967295</Value>
  </Integer>)"}}));
  cam::CameraHandle h = Open();
  ASSERT_NE(h, nullptr);
  float mn = 0, mx = 0, def = 0;
  uint32_t flags = 0;
  for (uint32_t p : {uint32_t{cam::kPropGain}, uint32_t{cam::kPropExposure}}) {
    SCOPED_TRACE(p);
    EXPECT_FALSE(cam::SetProperty(h, p, 2.0f, 0));
    EXPECT_EQ(cam::LastError(), cam::kPropertyAccessFailed);
    EXPECT_FALSE(cam::PropertyRange(h, p, &mn, &mx, &def, &flags));
  }
  // The frame rate's bounds are left alone; the format and a run still work, with buffers of
  // the frame's size.
  cam::FrameFormat f = Format(0, 0, 64, 16, cam::kPixelFormat8);
  ASSERT_TRUE(cam::SetFormat(h, &f, 100)) << cam::ErrorName(cam::LastError());
  ASSERT_TRUE(cam::StreamVideoControl(h, cam::kStreamStart, 0)) << cam::ErrorName(cam::LastError());
  EXPECT_EQ(real::RunBufferBytes(h), 64u * 16u * 2u);  // the frame and as much again
  std::vector<uint8_t> frame(64 * 16);
  EXPECT_TRUE(cam::TakeVideo(h, 1, frame.data(), frame.size())) << cam::ErrorName(cam::LastError());
  ASSERT_TRUE(cam::StreamVideoControl(h, cam::kStreamStop, 0));
  cam::SnapshotSettings s = Snapshot(false, 2000);
  ASSERT_TRUE(cam::EnableFastFrames(h, &s)) << cam::ErrorName(cam::LastError());
  EXPECT_EQ(real::RunBufferBytes(h), 64u * 16u * 2u);
  ASSERT_TRUE(cam::DisableFastFrames(h));
}

TEST_F(ArvCamTest, OutputsDriveTheLinesFromUserOutputs) {
  cam::CameraHandle h = Open();
  ASSERT_TRUE(cam::GpoSelect(h, 0b0101)) << cam::ErrorName(cam::LastError());
  EXPECT_EQ(Reg(h, kLineModeReg + 0), 1u);
  EXPECT_EQ(Reg(h, kLineModeReg + 4), 0u);
  EXPECT_EQ(Reg(h, kLineModeReg + 8), 1u);
  EXPECT_EQ(Reg(h, kLineSourceReg + 8), 4u);  // UserOutput2
  ASSERT_TRUE(cam::GpioWrite(h, 0b0001));
  EXPECT_EQ(Reg(h, kUserOutputReg + 0), 1u);
  EXPECT_EQ(Reg(h, kUserOutputReg + 8), 0u);
  uint32_t out = 0;
  ASSERT_TRUE(cam::GpioRead(h, &out));
  EXPECT_EQ(out, 0b0001u);
  EXPECT_FALSE(cam::GpoSelect(h, 0x10));
  EXPECT_EQ(cam::LastError(), cam::kInvalidArgument);
}

// The default pattern of the fake camera: sample (x, y) of frame f is (x + y + f) mod 255 at
// exposure 10 ms and gain 0 (Mono8; Mono16 carries it in its high byte). f is not known in
// advance: it is read from the first sample and every other sample must follow.
void ExpectRamp(const std::vector<uint8_t>& frame, uint32_t w, uint32_t h, bool sixteen) {
  auto at = [&](uint32_t x, uint32_t y) -> uint32_t {
    const std::size_t i = std::size_t{y} * w + x;
    return sixteen ? frame[2 * i + 1] : frame[i];
  };
  const uint32_t f = at(0, 0);
  int bad = 0;
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) bad += at(x, y) != (x + y + f) % 255;
  EXPECT_EQ(bad, 0);
}

// Takes the next `count` streamed w x h frames and checks each against the default pattern.
void ExpectRampFrames(cam::CameraHandle h, int count, uint32_t w, uint32_t hgt, bool sixteen) {
  const std::size_t bytes = std::size_t{w} * hgt * (sixteen ? 2 : 1);
  std::vector<uint8_t> frames(static_cast<std::size_t>(count) * bytes);
  ASSERT_TRUE(cam::TakeVideo(h, count, frames.data(), frames.size())) << cam::ErrorName(cam::LastError());
  for (std::size_t k = 0; k < static_cast<std::size_t>(count); ++k)
    ExpectRamp(std::vector<uint8_t>(frames.begin() + k * bytes, frames.begin() + (k + 1) * bytes), w, hgt, sixteen);
}

TEST_F(ArvCamTest, StreamsEightAndSixteenBitFramesOfTheDefaultPattern) {
  cam::CameraHandle h = Open();
  ASSERT_TRUE(cam::SetProperty(h, cam::kPropExposure, 10.0f, 0));
  for (bool sixteen : {false, true}) {
    SCOPED_TRACE(sixteen);
    const uint32_t w = 64, hgt = 16;
    cam::FrameFormat f = Format(0, 0, w, hgt, sixteen ? cam::kPixelFormat16 : cam::kPixelFormat8);
    ASSERT_TRUE(cam::SetFormat(h, &f, 100));
    std::atomic<int> calls{0};
    std::atomic<uint32_t> length{0};
    struct Ctx {
      std::atomic<int>* calls;
      std::atomic<uint32_t>* length;
    } ctx{&calls, &length};
    const int id = cam::AddStreamingCallback(
        h,
        [](void* c, uint8_t*, uint32_t len) {
          static_cast<Ctx*>(c)->calls->fetch_add(1);
          static_cast<Ctx*>(c)->length->store(len);
        },
        &ctx);
    ASSERT_GE(id, 0);
    ASSERT_TRUE(cam::StreamVideoControl(h, cam::kStreamStart, 0)) << cam::ErrorName(cam::LastError());
    ExpectRampFrames(h, 3, w, hgt, sixteen);
    const std::size_t bytes = std::size_t{w} * hgt * (sixteen ? 2 : 1);
    std::vector<uint8_t> frames(bytes);
    EXPECT_FALSE(cam::TakeVideo(h, 1, frames.data(), bytes - 1));
    EXPECT_EQ(cam::LastError(), cam::kInvalidArgument);
    ASSERT_TRUE(cam::StreamVideoControl(h, cam::kStreamStop, 0));
    ASSERT_TRUE(cam::RemoveStreamingCallback(h, id));
    EXPECT_GE(calls.load(), 3);
    EXPECT_EQ(length.load(), bytes);
    EXPECT_FALSE(cam::TakeVideo(h, 1, frames.data(), frames.size()));
    EXPECT_EQ(cam::LastError(), cam::kNotRunning);
  }
}

// A pattern of the test's own in the packed and 10/12-bit formats the default pattern lacks:
// sample (x, y) is (37 x + 101 y + 5) mod 2^bits, packed by the test's own writer.
uint32_t Sample(uint32_t x, uint32_t y, int bits) { return (37 * x + 101 * y + 5) & ((1u << bits) - 1); }

void FillPacked(ArvBuffer* buffer, void*, guint32, guint32, ArvPixelFormat format) {
  std::size_t size = 0;
  auto* data = static_cast<uint8_t*>(const_cast<void*>(arv_buffer_get_data(buffer, &size)));
  const auto w = static_cast<uint32_t>(arv_buffer_get_image_width(buffer));
  const auto h = static_cast<uint32_t>(arv_buffer_get_image_height(buffer));
  const int bits = ARV_PIXEL_FORMAT_BIT_PER_PIXEL(format) == 16 ? 12 : format == ARV_PIXEL_FORMAT_MONO_10_PACKED ? 10 : 12;
  // The fake camera does not tell a pattern of its own how large the buffer is: the frame's
  // bytes by its format.
  size = (std::size_t{w} * h * ARV_PIXEL_FORMAT_BIT_PER_PIXEL(format) + 7) / 8;
  std::memset(data, 0, size);
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) {
      const std::size_t i = std::size_t{y} * w + x;
      const uint32_t v = Sample(x, y, bits);
      if (format == ARV_PIXEL_FORMAT_MONO_12) {
        data[2 * i] = static_cast<uint8_t>(v);
        data[2 * i + 1] = static_cast<uint8_t>(v >> 8);
      } else if (format == ARV_PIXEL_FORMAT_MONO_12_PACKED || format == ARV_PIXEL_FORMAT_MONO_10_PACKED) {
        // GigE Vision packing: high bits of the even sample in byte 0, of the odd one in byte 2,
        // their low bits in the low and high nibble of byte 1.
        uint8_t* p = data + (i / 2) * 3;
        const int low = bits - 8;
        if (i % 2 == 0) {
          p[0] = static_cast<uint8_t>(v >> low);
          p[1] = static_cast<uint8_t>(p[1] | (v & ((1u << low) - 1)));
        } else {
          p[2] = static_cast<uint8_t>(v >> low);
          p[1] = static_cast<uint8_t>(p[1] | ((v & ((1u << low) - 1)) << 4));
        }
      } else {  // Mono12p: a little-endian bit stream
        for (int b = 0; b < 12; ++b)
          if ((v >> b) & 1u) {
            const std::size_t bit = i * 12 + static_cast<std::size_t>(b);
            data[bit / 8] = static_cast<uint8_t>(data[bit / 8] | (1u << (bit % 8)));
          }
      }
    }
}

TEST_F(ArvCamTest, PackedAndTwelveBitFormatsArriveLeftAlignedOrAsTheirTopEightBits) {
  cam::CameraHandle h = Open();
  arv_fake_camera_set_fill_pattern(Fake(h), &FillPacked, nullptr);
  struct Case {
    const char* format;
    int bits;
    bool sixteen;
  };
  const uint32_t w = 30, hgt = 6;  // 180 samples: packed rows do not end on a byte
  for (const Case& c : {Case{"Mono12", 12, true}, Case{"Mono12Packed", 12, true}, Case{"Mono12p", 12, true},
                        Case{"Mono10Packed", 10, true}, Case{"Mono12Packed", 12, false}, Case{"Mono12", 12, false}}) {
    SCOPED_TRACE(std::string(c.format) + (c.sixteen ? " 16" : " 8"));
    ASSERT_TRUE(real::ForcePixelFormat(h, c.format));
    cam::FrameFormat f = Format(0, 0, w, hgt, c.sixteen ? cam::kPixelFormat16 : cam::kPixelFormat8);
    ASSERT_TRUE(cam::SetFormat(h, &f, 100)) << cam::ErrorName(cam::LastError());
    EXPECT_EQ(real::PixelFormatName(h, c.sixteen), c.format);
    ASSERT_TRUE(cam::StreamVideoControl(h, cam::kStreamStart, 0));
    std::vector<uint8_t> frame(std::size_t{w} * hgt * (c.sixteen ? 2 : 1));
    ASSERT_TRUE(cam::TakeVideo(h, 1, frame.data(), frame.size())) << cam::ErrorName(cam::LastError());
    ASSERT_TRUE(cam::StreamVideoControl(h, cam::kStreamStop, 0));
    int bad = 0;
    for (uint32_t y = 0; y < hgt; ++y)
      for (uint32_t x = 0; x < w; ++x) {
        const std::size_t i = std::size_t{y} * w + x;
        const uint32_t v = Sample(x, y, c.bits);
        if (c.sixteen) {
          bad += (uint32_t{frame[2 * i]} | (uint32_t{frame[2 * i + 1]} << 8)) != (v << (16 - c.bits));
        } else {
          bad += frame[i] != (v >> (c.bits - 8));
        }
      }
    EXPECT_EQ(bad, 0);
  }
  // An 8-bit table applies to 8-bit frames.
  std::vector<uint8_t> invert(256);
  for (int i = 0; i < 256; ++i) invert[static_cast<std::size_t>(i)] = static_cast<uint8_t>(255 - i);
  ASSERT_TRUE(cam::Setup8bitsLUT(h, invert.data(), 256));
  ASSERT_TRUE(cam::StreamVideoControl(h, cam::kStreamStart, 0));
  std::vector<uint8_t> frame(std::size_t{w} * hgt);
  ASSERT_TRUE(cam::TakeVideo(h, 1, frame.data(), frame.size()));
  ASSERT_TRUE(cam::StreamVideoControl(h, cam::kStreamStop, 0));
  EXPECT_EQ(frame[1], 255 - (Sample(1, 0, 12) >> 4));
  EXPECT_FALSE(real::ForcePixelFormat(h, "RGB8"));
}

cam::SnapshotSettings Snapshot(bool hardware, float timeout_ms) {
  cam::SnapshotSettings s{};
  s.exposure = 10;
  s.gain = 1;
  s.useHwTrigger = hardware ? 1 : 0;
  s.timeout = timeout_ms;
  s.format = Format(0, 0, 64, 16, cam::kPixelFormat8);
  return s;
}

TEST_F(ArvCamTest, SnapshotsUseSoftwareOrLineTriggers) {
  // The time limit of a snapshot that comes: it only guards against a hang (the fake camera's
  // frame can take seconds on a loaded machine under a sanitizer).
  constexpr float kComesWithinMs = 60000;
  cam::CameraHandle h = Open();
  cam::SnapshotSettings s = Snapshot(false, kComesWithinMs);
  ASSERT_TRUE(cam::EnableFastFrames(h, &s)) << cam::ErrorName(cam::LastError());
  EXPECT_EQ(Reg(h, kTriggerModeReg), 1u);
  EXPECT_EQ(Reg(h, kTriggerSourceReg), 1u);  // Software
  std::vector<uint8_t> frame(64 * 16);
  for (int k = 0; k < 2; ++k) {
    ASSERT_TRUE(cam::TakeFastFrame(h, frame.data(), frame.size())) << cam::ErrorName(cam::LastError());
    ExpectRamp(frame, 64, 16, false);
  }
  EXPECT_FALSE(cam::StreamVideoControl(h, cam::kStreamStart, 0));
  EXPECT_EQ(cam::LastError(), cam::kBusy);
  ASSERT_TRUE(cam::DisableFastFrames(h));
  EXPECT_EQ(Reg(h, kTriggerModeReg), 0u);

  // The trigger input: the fake camera pulses it itself, 25 times a second.
  s = Snapshot(true, kComesWithinMs);
  ASSERT_TRUE(cam::EnableFastFrames(h, &s));
  ASSERT_TRUE(cam::TakeFastFrame(h, frame.data(), frame.size())) << cam::ErrorName(cam::LastError());
  ExpectRamp(frame, 64, 16, false);
  ASSERT_TRUE(cam::DisableFastFrames(h));
  // A trigger that does not come: the time limit ends the wait.
  {
    FrameGate gate(Fake(h));
    s = Snapshot(true, 150);
    s.strobeFlags = cam::kStrobeEnable;
    ASSERT_TRUE(cam::EnableFastFrames(h, &s));
    EXPECT_EQ(Reg(h, kTriggerSourceReg), 0u);       // Line0
    EXPECT_EQ(Reg(h, kLineSourceReg + 4), 1u);      // the strobe: Line1 follows ExposureActive
    EXPECT_EQ(Reg(h, kLineModeReg + 4), 1u);
    ASSERT_TRUE(gate.Held());
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_FALSE(cam::TakeFastFrame(h, frame.data(), frame.size()));
    EXPECT_EQ(cam::LastError(), cam::kTimeout);
    EXPECT_GE(std::chrono::steady_clock::now() - t0, 150ms);
    gate.Open();
    ASSERT_TRUE(cam::DisableFastFrames(h));
  }
  EXPECT_FALSE(cam::TakeFastFrame(h, frame.data(), frame.size()));
  EXPECT_EQ(cam::LastError(), cam::kNotRunning);
}

TEST_F(ArvCamTest, ClosingUnderAWaitingCallCancelsIt) {
  // A snapshot waiting for a trigger without a time limit, and a frame wait on a slow stream.
  for (bool snapshot : {true, false}) {
    SCOPED_TRACE(snapshot);
    cam::CameraHandle h = cam::CameraOpen(1);
    ASSERT_NE(h, nullptr);
    // No trigger comes (the close must end the wait), until the waiter has returned.
    std::optional<FrameGate> gate;
    if (snapshot) {
      gate.emplace(Fake(h));
      gate->Forget();  // the close frees the camera
      cam::SnapshotSettings s = Snapshot(true, -1);
      ASSERT_TRUE(cam::EnableFastFrames(h, &s));
      ASSERT_TRUE(gate->Held());
    } else {
      cam::FrameFormat f = Format(0, 0, 64, 16, cam::kPixelFormat8);
      ASSERT_TRUE(cam::SetFormat(h, &f, 1));
      ASSERT_TRUE(cam::StreamVideoControl(h, cam::kStreamStart, 0));
      std::vector<uint8_t> first(64 * 16);
      ASSERT_TRUE(cam::TakeVideo(h, 1, first.data(), first.size()));
      // No next frame comes, however late the waiter starts on a loaded machine.
      ASSERT_TRUE(cam::StreamVideoControl(h, cam::kStreamPause, 0));
    }
    std::atomic<uint32_t> error{0};
    std::thread waiter([&] {
      std::vector<uint8_t> frame(64 * 16);
      const bool ok = snapshot ? cam::TakeFastFrame(h, frame.data(), frame.size())
                               : cam::TakeVideo(h, 1, frame.data(), frame.size());
      error = ok ? 0u : cam::LastError();
      if (gate) gate->Open();  // the close ends the run, which waits for the camera's frame thread
    });
    std::this_thread::sleep_for(100ms);
    ASSERT_TRUE(cam::CameraClose(h));
    waiter.join();
    EXPECT_EQ(error.load(), uint32_t{cam::kCancelled});
  }
}

// Calls on a removed camera fail with kDeviceRemoved.
void ExpectRemoved(cam::CameraHandle h) {
  float v = 0;
  uint32_t flags = 0;
  EXPECT_FALSE(cam::GetProperty(h, cam::kPropExposure, &v, &flags));
  EXPECT_EQ(cam::LastError(), cam::kDeviceRemoved);
}

TEST_F(ArvCamTest, AnUnplugInTheMiddleOfAStreamEndsItsCallsWithDeviceRemoved) {
  cam::CameraHandle h = Open();
  cam::FrameFormat f = Format(0, 0, 64, 16, cam::kPixelFormat8);
  ASSERT_TRUE(cam::SetFormat(h, &f, 1));
  ASSERT_TRUE(cam::StreamVideoControl(h, cam::kStreamStart, 0));
  std::vector<uint8_t> frame(64 * 16);
  ASSERT_TRUE(cam::TakeVideo(h, 1, frame.data(), frame.size()));
  // No next frame comes, however late the waiter starts on a loaded machine.
  ASSERT_TRUE(cam::StreamVideoControl(h, cam::kStreamPause, 0));
  std::atomic<uint32_t> error{0};
  std::thread waiter([&] {
    std::vector<uint8_t> next(64 * 16);
    error = cam::TakeVideo(h, 1, next.data(), next.size()) ? 0u : cam::LastError();
  });
  std::this_thread::sleep_for(100ms);
  ASSERT_TRUE(real::SignalControlLost(h));
  waiter.join();
  EXPECT_EQ(error.load(), uint32_t{cam::kDeviceRemoved});
  ExpectRemoved(h);
  EXPECT_TRUE(cam::CameraClose(h));
  h_ = nullptr;
  float v = 0;
  uint32_t flags = 0;
  // The next open is a fresh connection.
  cam::CameraHandle again = Open();
  EXPECT_TRUE(cam::GetProperty(again, cam::kPropExposure, &v, &flags));
}

TEST_F(ArvCamTest, ACameraGoneFromTwoDiscoveriesCountsAsUnplugged) {
  cam::CameraHandle h = Open();
  cam::FrameFormat f = Format(0, 0, 64, 16, cam::kPixelFormat8);
  ASSERT_TRUE(cam::SetFormat(h, &f, 1));
  ASSERT_TRUE(cam::StreamVideoControl(h, cam::kStreamStart, 0));
  real::DisableFakeCamera();  // one round without it: a busy camera may miss one
  float v = 0;
  uint32_t flags = 0;
  EXPECT_TRUE(cam::GetProperty(h, cam::kPropExposure, &v, &flags));
  EXPECT_EQ(cam::NumCameras(), 0);
  real::Rediscover();
  std::vector<uint8_t> frame(64 * 16);
  EXPECT_FALSE(cam::TakeVideo(h, 1, frame.data(), frame.size()));
  EXPECT_EQ(cam::LastError(), cam::kDeviceRemoved);
  real::EnableFakeCamera("", true);  // back, with the description given first
  EXPECT_EQ(cam::NumCameras(), 1);
}

TEST_F(ArvCamTest, HandlesOfOneCameraShareItAndOnlyOneStreams) {
  cam::CameraHandle a = Open();
  cam::CameraHandle b = cam::CameraOpen(1);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(real::DeviceOf(a), real::DeviceOf(b));
  ASSERT_TRUE(cam::StreamVideoControl(a, cam::kStreamStart, 0));
  EXPECT_FALSE(cam::StreamVideoControl(b, cam::kStreamStop, 0));
  EXPECT_EQ(cam::LastError(), cam::kBusy);
  ASSERT_TRUE(cam::CameraClose(b));
  EXPECT_FALSE(cam::CameraClose(b));
  EXPECT_EQ(cam::LastError(), cam::kInvalidHandle);
  ASSERT_TRUE(cam::StreamVideoControl(a, cam::kStreamStop, 0));
}


// Aravis's GigE Vision simulator (arv-fake-gv-camera-0.8) as a program of its own on the
// loopback interface: found by GigE Vision discovery, streamed over the network, and gone
// when its program is killed.
class GigEFake {
 public:
  explicit GigEFake(const std::string& serial) {
    log_ = dra::testing::TestDir() + "/fake-gv-camera.log";
    dra::testing::ShowOnFailure("arv-fake-gv-camera", log_);
    std::string program = "arv-fake-gv-camera-0.8", i = "-i", address = "127.0.0.1", s = "-s", number = serial;
    char* argv[] = {program.data(), i.data(), address.data(), s.data(), number.data(), nullptr};
    const pid_t parent = ::getpid();
    pid_ = ::fork();
    if (pid_ == 0) {
      // The camera ends with this test process, even when it is killed or aborts.
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      if (::getppid() != parent) ::_exit(127);
      const int fd = ::open(log_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (fd >= 0) {
        ::dup2(fd, 1);
        ::dup2(fd, 2);
      }
      ::execvp(argv[0], argv);
      ::_exit(127);
    }
  }
  ~GigEFake() { Kill(); }
  bool Running() const { return pid_ > 0; }
  void Kill() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = 0;
  }
  std::string Log() const { return dra::testing::ReadFile(log_); }

 private:
  pid_t pid_ = 0;
  std::string log_;
};

// The mark of a test program run again inside a network namespace of its own.
constexpr const char* kOwnNetwork = "DRA_ARVCAM_OWN_NETWORK";

// Runs this test program again for one test, in a network namespace of its own (and a user
// namespace of its own when this user may not make one alone) whose loopback is up: a GigE
// Vision simulator there sees no other one, and no other program on the machine sees it.
// The child's exit status: 0 passed; 77 when the machine allows no such namespace (the
// reason is in the log); anything else failed.
int RunInOwnNetwork(const std::string& test, const std::string& log) {
  const std::string filter = "--gtest_filter=" + test, self = "/proc/self/exe";
  std::vector<std::string> env_text;
  // Without the test runner's sharding or output settings: the one test runs, and reports here.
  for (char** e = environ; *e; ++e)
    if (std::strncmp(*e, kOwnNetwork, std::strlen(kOwnNetwork)) != 0 && std::strncmp(*e, "GTEST_", 6) != 0)
      env_text.emplace_back(*e);
  env_text.push_back(std::string(kOwnNetwork) + "=1");
  std::vector<char*> envp;
  for (std::string& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string arg0 = self, arg1 = filter;
  char* argv[] = {arg0.data(), arg1.data(), nullptr};
  const std::string uid_map = "0 " + std::to_string(::getuid()) + " 1\n";
  const std::string gid_map = "0 " + std::to_string(::getgid()) + " 1\n";
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid < 0) return 1;
  if (pid == 0) {
    // Only system calls from here to the exec: the parent has threads.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) ::_exit(1);
    const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd >= 0) {
      ::dup2(fd, 1);
      ::dup2(fd, 2);
    }
    auto say = [](const char* text) { (void)!::write(2, text, std::strlen(text)); };
    auto put = [](const char* path, const std::string& text) {
      const int f = ::open(path, O_WRONLY);
      const bool ok = f >= 0 && ::write(f, text.data(), text.size()) == static_cast<ssize_t>(text.size());
      if (f >= 0) ::close(f);
      return ok;
    };
    if (::unshare(CLONE_NEWNET) != 0) {
      if (::unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) {
        say("no network namespace of its own: unshare: ");
        say(std::strerror(errno));
        ::_exit(77);
      }
      put("/proc/self/setgroups", "deny");
      if (!put("/proc/self/uid_map", uid_map) || !put("/proc/self/gid_map", gid_map)) {
        say("no user namespace of its own: the user map was refused");
        ::_exit(77);
      }
    }
    const int sock = ::socket(AF_INET, SOCK_DGRAM, 0);
    ifreq ifr{};
    std::memcpy(ifr.ifr_name, "lo", 3);
    if (sock < 0 || ::ioctl(sock, SIOCGIFFLAGS, &ifr) != 0) {
      say("no loopback interface in the namespace");
      ::_exit(77);
    }
    ifr.ifr_flags = static_cast<short>(ifr.ifr_flags | IFF_UP);
    if (::ioctl(sock, SIOCSIFFLAGS, &ifr) != 0) {
      say("the namespace's loopback interface cannot be brought up: ");
      say(std::strerror(errno));
      ::_exit(77);
    }
    ::close(sock);
    ::execve(argv[0], argv, envp.data());
    ::_exit(127);
  }
  int status = 0;
  for (int waited = 0; ::waitpid(pid, &status, WNOHANG) == 0; waited += 50) {
    if (waited > 180000) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      return 1;
    }
    ::usleep(50000);
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

TEST_F(ArvCamTest, AGigEVisionCameraOverLoopbackStreamsAndIsRemovedWhenItsProgramEnds) {
  DRA_REQUIRE_COMMAND("arv-fake-gv-camera-0.8", "aravis-tools");
  if (!std::getenv(kOwnNetwork)) {
    // GigE Vision discovery and control reach every simulator on the loopback: another one
    // running on the machine would answer too. This test runs where nothing else is.
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::string log = dra::testing::TestDir() + "/own-network.log";
    const int rc = RunInOwnNetwork(std::string(info->test_suite_name()) + "." + info->name(), log);
    const std::string out = dra::testing::ReadFile(log);
    if (rc == 77) GTEST_SKIP() << "needs a private network namespace, which this machine refuses ("
                               << out.substr(0, 300) << ")";
    ASSERT_EQ(rc, 0) << out;
    EXPECT_NE(out.find("[  PASSED  ] 1 test"), std::string::npos) << out;
    return;
  }
  // A serial of this process: a simulator another process left running is not this one.
  const uint32_t serial = 7000000 + static_cast<uint32_t>(::getpid()) % 1000000;
  GigEFake program(std::to_string(serial));
  ASSERT_TRUE(program.Running());
  real::EnableGigEVision(true);
  struct Off {
    ~Off() { real::EnableGigEVision(false); }
  } off;
  // The simulator answers discovery once it listens; the in-process fake camera is listed too.
  uint32_t index = 0;
  for (int round = 0; round < 10 && index == 0; ++round) {
    real::Rediscover();
    std::vector<cam::VersionRecord> recs(16);
    const int n = cam::EnumCameras(recs.data(), static_cast<uint32_t>(recs.size()));
    for (int k = 0; k < n; ++k)
      if (recs[static_cast<std::size_t>(k)].serialnumber == serial) index = static_cast<uint32_t>(k + 1);
  }
  ASSERT_NE(index, 0u) << "not discovered on 127.0.0.1:\n" << program.Log();
  cam::CameraInfo info;
  ASSERT_TRUE(cam::DescribeCamera(index, &info));
  EXPECT_FALSE(info.simulated);
  EXPECT_EQ(info.vendor, "Aravis");
  EXPECT_EQ(info.serial, std::to_string(serial));
  EXPECT_EQ(info.bits, 16);

  cam::CameraHandle h = cam::CameraOpen(index);
  ASSERT_NE(h, nullptr) << cam::ErrorName(cam::LastError());
  h_ = h;
  // The pattern of the formula: exposure 10 ms, the lowest gain.
  ASSERT_TRUE(cam::SetProperty(h, cam::kPropExposure, 10.0f, 0));
  ASSERT_TRUE(cam::SetProperty(h, cam::kPropGain, 0.0f, 0));
  for (bool sixteen : {false, true}) {
    SCOPED_TRACE(sixteen);
    const uint32_t w = 64, hgt = 16;
    cam::FrameFormat f = Format(0, 0, w, hgt, sixteen ? cam::kPixelFormat16 : cam::kPixelFormat8);
    ASSERT_TRUE(cam::SetFormat(h, &f, 20)) << cam::ErrorName(cam::LastError());
    ASSERT_TRUE(cam::StreamVideoControl(h, cam::kStreamStart, 0)) << cam::ErrorName(cam::LastError());
    ExpectRampFrames(h, 2, w, hgt, sixteen);
    if (sixteen) break;  // the stream goes on into the unplug below
    ASSERT_TRUE(cam::StreamVideoControl(h, cam::kStreamStop, 0));
  }

  // The camera's program ends in the middle of the stream: a frame wait ends with
  // kDeviceRemoved (lost control, two discoveries without it, or a camera that no longer
  // answers when the wait runs out), never with a timeout.
  std::atomic<uint32_t> error{0};
  std::thread waiter([&] {
    std::vector<uint8_t> frame(64 * 16 * 2);
    const auto end = std::chrono::steady_clock::now() + 20s;  // frames that go on fail the test
    while (std::chrono::steady_clock::now() < end) {
      if (!cam::TakeVideo(h, 1, frame.data(), frame.size())) {
        error = cam::LastError();
        return;
      }
    }
  });
  std::this_thread::sleep_for(200ms);
  // Nothing here hurries the loss along: the wait itself must tell the removal, however late
  // the lost heartbeat or the discoveries notice it.
  program.Kill();
  waiter.join();
  EXPECT_EQ(error.load(), uint32_t{cam::kDeviceRemoved});
  ExpectRemoved(h);
  // Closing does not wait for a camera that no longer answers (each request to it would wait
  // out its time-outs, 8 to 11 seconds in all; the bound leaves a slow sanitizer build room).
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_TRUE(cam::CameraClose(h));
  h_ = nullptr;
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 5s);
}

}  // namespace
