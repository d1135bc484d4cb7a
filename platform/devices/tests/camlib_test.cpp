// The camera library over simulated cameras: enumeration, formats, properties, the signal
// model against independent formulas, snapshots, streaming, hot plug and faults.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <future>
#include <thread>
#include <vector>

#include "platform/devices/camlib.h"
#include "platform/devices/simcam.h"
#include "platform/testing/testenv.h"

namespace dra::devices {
namespace {

using namespace cam;
using sim::BeamShape;
using sim::CameraConfig;

// Used only to turn the configured beam angle from degrees into radians before rotating the
// expected variances.
constexpr double kPi = 3.14159265358979323846;

// A small camera without noise whose dark level is 0 at black level 0.
CameraConfig Small(uint32_t serial, int bits = 12) {
  // Noise and dark level are both zero here, so a snapshot reads exactly rate × exposure × gain.
  // With rate 400, 10 ms and gain 1 that is 4000 counts, or 4000 << 4 = 64000 once the 12-bit
  // sample is left-aligned in 16 bits. Several tests below expect that number.
  CameraConfig c;
  c.serial = serial;
  c.model = 999;
  c.width = 400;
  c.height = 300;
  c.bits = bits;
  c.max_fps = 200;
  c.read_noise = 0;
  c.shot_noise = 0;
  c.black_zero = 0;
  c.black_step = 0.25;
  c.rate = 400;
  c.beam.shape = BeamShape::kFlat;
  return c;
}

// Whole sensor, no offset, one sample per pixel in each axis and no binning flags, so the frame
// holds exactly width × height samples.
FrameFormat Full(const CameraConfig& c, PixelFormat pf = kPixelFormat16) {
  return FrameFormat{0, 0, c.width, c.height, pf, 1, 0, 1, 0};
}

// The four colour gains are 1, so only the overall gain scales the signal. The trigger test relies
// on timeout -1 to wait until its trigger arrives; it sets 20 when it wants a limited wait that
// ends in kTimeout.
SnapshotSettings Snapshot(const FrameFormat& f, float exposure, float gain) {
  SnapshotSettings s{};
  s.exposure = exposure;
  s.gain = gain;
  s.gainRed = s.gainBlue = s.gainGrn1 = s.gainGrn2 = 1;
  s.timeout = -1;
  s.format = f;
  return s;
}

// Samples are kept as doubles in row-major order, so pixel (x, y) sits at index y × w + x.
struct Frame {
  uint32_t w = 0, h = 0;
  std::vector<double> v;  // samples as delivered
  double at(uint32_t x, uint32_t y) const { return v[std::size_t(y) * w + x]; }
};

// The decoded size is the window divided by the subsampling, for example 400 / 2 = 200 columns.
// 16-bit samples are read little-endian, low byte first: bytes 0x00 then 0xFA give 0xFA00 = 64000.
// The caller's buffer must hold at least that many samples at the format's width.
Frame Decode(const std::vector<uint8_t>& raw, const FrameFormat& f) {
  Frame fr;
  fr.w = f.width / f.subSampleX;
  fr.h = f.height / f.subSampleY;
  fr.v.resize(std::size_t(fr.w) * fr.h);
  for (std::size_t i = 0; i < fr.v.size(); ++i) {
    fr.v[i] = f.pixelFormat == kPixelFormat16 ? double(raw[2 * i] | (raw[2 * i + 1] << 8)) : double(raw[i]);
  }
  return fr;
}

// After Measure, cx and cy hold the intensity-weighted centroid, and xx, yy and xy hold the
// weighted central second moments. All of them are in sensor pixels.
struct Moments {
  double sum = 0, cx = 0, cy = 0, xx = 0, yy = 0, xy = 0;
};

// Second moments with positions mapped back to sensor pixels.
Moments Measure(const Frame& fr, double x0, double y0, double step) {
  // Frame column x maps to sensor position x0 + x × step, so a subsampled or offset window is
  // measured in sensor coordinates. The frame must carry some signal, because both passes divide
  // by the total sum.
  Moments m;
  for (uint32_t y = 0; y < fr.h; ++y) {
    for (uint32_t x = 0; x < fr.w; ++x) {
      double v = fr.at(x, y), px = x0 + x * step, py = y0 + y * step;
      m.sum += v;
      m.cx += v * px;
      m.cy += v * py;
    }
  }
  // The centroid must be known before the second pass, because the second moments are taken about
  // it rather than about the origin.
  m.cx /= m.sum;
  m.cy /= m.sum;
  for (uint32_t y = 0; y < fr.h; ++y) {
    for (uint32_t x = 0; x < fr.w; ++x) {
      double v = fr.at(x, y), dx = x0 + x * step - m.cx, dy = y0 + y * step - m.cy;
      m.xx += v * dx * dx;
      m.yy += v * dy * dy;
      m.xy += v * dx * dy;
    }
  }
  m.xx /= m.sum;
  m.yy /= m.sum;
  m.xy /= m.sum;
  return m;
}

// Each test starts without the HALVICK_SIMCAM variable, so LoadFromEnvironment falls back to its
// default camera. Each test also starts with no injected faults and with pacing off. Tests that
// need paced frames switch pacing on themselves, and TearDown turns it back on.
class CamLib : public ::testing::Test {
 protected:
  void SetUp() override {
    unsetenv("HALVICK_SIMCAM");
    sim::ClearFaults();
    sim::SetPacing(false);
  }
  void TearDown() override {
    // Only handles obtained through Open are in open_. A handle made with CameraOpen directly is
    // left to the test.
    for (CameraHandle h : open_) CameraClose(h);
    sim::ClearFaults();
    sim::SetPacing(true);
  }
  void Use(const std::vector<CameraConfig>& cams) {
    // A failed ASSERT inside this void helper only returns from the helper. The test body carries
    // on after it.
    std::string err;
    ASSERT_TRUE(sim::Configure(cams, &err)) << err;
  }
  // Bus indices are 1-based in enumeration order, so 0 means the serial was not found. CameraOpen
  // rejects 0 with kNoSuchIndex. At most 32 cameras are scanned. A failed enumeration returns -1
  // and also yields 0.
  static uint32_t BusIndexOf(uint32_t serial) {
    VersionRecord recs[32];
    int n = EnumCameras(recs, 32);
    for (int i = 0; i < n; ++i) {
      if (recs[i].serialnumber == serial) return uint32_t(i + 1);
    }
    return 0;
  }
  CameraHandle Open(uint32_t serial) {
    CameraHandle h = CameraOpen(BusIndexOf(serial));
    // Only a successful open is recorded for TearDown to close.
    if (h) open_.push_back(h);
    return h;
  }
  // One snapshot (no trigger) with the given settings.
  Frame Snap(CameraHandle h, const FrameFormat& f, float exposure, float gain) {
    // The buffer is sized for a full window at two bytes per sample. That covers every format and
    // subsampling used in this file, and Decode reads only what the format needs. EXPECT is used
    // rather than ASSERT, so a failed capture still returns a frame, decoded from zeros.
    SnapshotSettings s = Snapshot(f, exposure, gain);
    EXPECT_TRUE(EnableFastFrames(h, &s)) << LastError();
    std::vector<uint8_t> raw(std::size_t(f.width) * f.height * 2);
    EXPECT_TRUE(TakeFastFrame(h, raw.data(), raw.size())) << LastError();
    EXPECT_TRUE(DisableFastFrames(h));
    return Decode(raw, f);
  }
  void SetBlackRegisters(CameraHandle h, uint32_t level) {
    // The level is split into its low six bits for register 4 and bits 6–7 for register 5. For
    // 0x41 = 65 that gives lo 1 and hi 1, which the register test reads back. For 255 it gives 63
    // and 3. Bits above 7 are dropped.
    uint32_t lo = level & 0x3F, hi = (level & 0xC0) >> 6;
    ASSERT_TRUE(WriteRegister(h, 4, 1, &lo));
    ASSERT_TRUE(WriteRegister(h, 5, 1, &hi));
  }
  std::vector<CameraHandle> open_;
};

TEST_F(CamLib, EnumerationListsCamerasInBusOrderWithTheirIdentity) {
  // DefaultCamera takes the model, then the serial. Bus order follows the order of the
  // configuration list, so serial 5001 is index 1.
  CameraConfig a = sim::DefaultCamera(396, 5001), b = sim::DefaultCamera(384, 5002), c = sim::DefaultCamera(456, 5003);
  b.usb11 = true;
  Use({a, b, c});
  EXPECT_EQ(NumCameras(), 3);
  VersionRecord recs[2] = {};
  // A two-element array caps the result at 2, even though 3 cameras are attached.
  ASSERT_EQ(EnumCameras(recs, 2), 2);  // only as many as the array holds
  EXPECT_EQ(recs[0].serialnumber, 5001u);
  EXPECT_EQ(recs[1].serialnumber, 5002u);
  struct Want {
    uint32_t serial, model;
    int iface;
  } want[] = {{5001, 396, kInterfaceUsb20}, {5002, 384, kInterfaceUsb11}, {5003, 456, kInterfaceUsb20}};
  for (const Want& w : want) {
    CameraHandle h = Open(w.serial);
    ASSERT_NE(h, nullptr);
    uint32_t model = 0;
    int iface = 0;
    EXPECT_TRUE(GetCameraId(h, &model));
    EXPECT_EQ(model, w.model);
    EXPECT_TRUE(QueryExternInterface(h, &iface));
    EXPECT_EQ(iface, w.iface);
  }
  // With three cameras the valid indices are 1 to 3, so both 0 and 4 must fail with kNoSuchIndex.
  for (uint32_t bad : {0u, 4u}) {
    EXPECT_EQ(CameraOpen(bad), nullptr);
    EXPECT_EQ(LastError(), kNoSuchIndex);
  }
}

TEST_F(CamLib, WithoutConfigurationOneCameraOfACommonModelIsAttached) {
  // SetUp removed the environment variable, so this exercises the fallback: one model 384 camera,
  // 1616 × 1216, with no configuration error recorded.
  ASSERT_TRUE(sim::LoadFromEnvironment());
  auto cams = sim::Attached();
  ASSERT_EQ(cams.size(), 1u);
  EXPECT_EQ(cams[0].model, 384u);
  EXPECT_EQ(cams[0].width, 1616u);
  EXPECT_EQ(cams[0].height, 1216u);
  EXPECT_TRUE(sim::ConfigError().empty());
}

TEST_F(CamLib, FormatsAreCheckedAgainstTheSensor) {
  Use({sim::DefaultCamera(384, 7), sim::DefaultCamera(456, 8)});
  CameraHandle h = Open(7), big = Open(8);
  ASSERT_TRUE(h && big);
  // The expected bytes are (width / subSampleX) × (height / subSampleY) × bytes per sample. For
  // example, 1616 / 4 × 1216 / 4 × 2 = 404 × 304 × 2. A subsampling of 0 has its own error code.
  // Every other rejection is kInvalidFrameFormat: pixel format 2, an offset of 648 + 1000 = 1648
  // past the 1616-pixel edge, a width of 1615 that 2 does not divide, a zero width, and 1616 / 3,
  // which is not whole.
  struct Case {
    FrameFormat f;
    bool ok;
    uint32_t error;
    uint32_t bytes;
  } cases[] = {
      {{0, 0, 1616, 1216, kPixelFormat8, 1, 0, 1, 0}, true, 0, 1616 * 1216},
      {{168, 96, 1280, 1024, kPixelFormat16, 1, 0, 1, 0}, true, 0, 1280 * 1024 * 2},
      {{0, 0, 1616, 1216, kPixelFormat8, 2, 0, 2, 0}, true, 0, 808 * 608},
      {{0, 0, 1616, 1216, kPixelFormat16, 4, 1, 4, 1}, true, 0, 404 * 304 * 2},
      {{0, 0, 1616, 1216, kPixelFormat8, 0, 0, 1, 0}, false, kSubsamplingZero, 0},
      {{0, 0, 1616, 1216, 2, 1, 0, 1, 0}, false, kInvalidFrameFormat, 0},
      {{648, 488, 1000, 240, kPixelFormat8, 1, 0, 1, 0}, false, kInvalidFrameFormat, 0},  // past the edge
      {{0, 0, 1615, 1216, kPixelFormat8, 2, 0, 2, 0}, false, kInvalidFrameFormat, 0},   // not a multiple
      {{0, 0, 0, 1216, kPixelFormat8, 1, 0, 1, 0}, false, kInvalidFrameFormat, 0},
      {{0, 0, 1616, 1216, kPixelFormat8, 3, 0, 3, 0}, false, kInvalidFrameFormat, 0},
  };
  for (const Case& c : cases) {
    // Every case is set with a 10 fps request. Only accepted cases are then checked for their
    // frame size.
    bool ok = SetFormat(h, &c.f, 10.0f);
    EXPECT_EQ(ok, c.ok) << c.f.width << "x" << c.f.height << " sub " << c.f.subSampleX;
    if (!c.ok) {
      EXPECT_EQ(LastError(), c.error);
      continue;
    }
    uint32_t bytes = 0;
    EXPECT_TRUE(GetFrameBytes(h, &bytes));
    EXPECT_EQ(bytes, c.bytes);
  }
  FrameFormat f{};
  float rate = 0;
  FrameFormat full{0, 0, 1616, 1216, kPixelFormat8, 1, 0, 1, 0};
  // The 1000 fps request is accepted, not refused. GetFormat then reports the rate limited to 15
  // for this model's full frame.
  ASSERT_TRUE(SetFormat(h, &full, 1000.0f));  // above the camera's highest rate
  ASSERT_TRUE(GetFormat(h, &f, &rate));
  EXPECT_EQ(rate, 15.0f);
  // The largest model's full frame is wider than its listed sensor size.
  FrameFormat f456{0, 0, 4008, 2672, kPixelFormat16, 1, 0, 1, 0};
  // 4008 × 2672 must be accepted for model 456 even at 16 bits.
  EXPECT_TRUE(SetFormat(big, &f456, 5.0f));
}

TEST_F(CamLib, PropertiesHaveRangesDefaultsAndAreLimitedToThem) {
  Use({sim::DefaultCamera(384, 7), sim::DefaultCamera(456, 8)});
  CameraHandle h = Open(7), big = Open(8);
  float mn = 0, mx = 0, def = 0, v = 0;
  uint32_t flags = 0;
  // For each of these eight properties, the range must be non-empty and hold its default, and a
  // freshly opened handle must read that default.
  for (uint32_t p : {kPropExposure, kPropGain, kPropStillExposure, kPropStillGain, kPropBrightness, kPropContrast,
                     kPropGamma, kPropAutoLevel}) {
    ASSERT_TRUE(PropertyRange(h, p, &mn, &mx, &def, &flags)) << p;
    EXPECT_LT(mn, mx);
    EXPECT_GE(def, mn);
    EXPECT_LE(def, mx);
    ASSERT_TRUE(GetProperty(h, p, &v, &flags));
    EXPECT_EQ(v, def) << p;
  }
  // The black level is a property of model 456 only.
  EXPECT_FALSE(PropertyRange(h, kPropBlackLevel, &mn, &mx, &def, &flags));
  EXPECT_EQ(LastError(), kNotSupported);
  ASSERT_TRUE(PropertyRange(big, kPropBlackLevel, &mn, &mx, &def, &flags));
  // The value written to the black level property must reach the simulated camera, as sim::Stats
  // shows.
  ASSERT_TRUE(SetProperty(big, kPropBlackLevel, 300, 0));
  ASSERT_TRUE(GetProperty(big, kPropBlackLevel, &v, &flags));
  EXPECT_EQ(v, 300.0f);
  EXPECT_EQ(sim::Stats(8).black_level, 300.0);
  ASSERT_TRUE(PropertyRange(h, kPropGain, &mn, &mx, &def, &flags));
  // A value ten times the maximum is not an error. It is limited, and the maximum reads back.
  ASSERT_TRUE(SetProperty(h, kPropGain, mx * 10, 0));
  ASSERT_TRUE(GetProperty(h, kPropGain, &v, &flags));
  EXPECT_EQ(v, mx);
  // Property id 77 is not one the library knows, so it fails with kNotSupported.
  EXPECT_FALSE(SetProperty(h, 77, 1, 0));
  EXPECT_EQ(LastError(), kNotSupported);
}

TEST_F(CamLib, RegistersHoldTheBlackLevelAndOutputsAreKept) {
  Use({sim::DefaultCamera(384, 7)});
  CameraHandle h = Open(7);
  // Register writes alone set the simulated black level: 255 becomes 255.0, and 0x41 becomes 65.0.
  SetBlackRegisters(h, 255);
  EXPECT_EQ(sim::Stats(7).black_level, 255.0);
  SetBlackRegisters(h, 0x41);
  EXPECT_EQ(sim::Stats(7).black_level, 65.0);
  uint32_t vals[2] = {};
  ASSERT_TRUE(ReadRegister(h, 4, 2, vals));
  EXPECT_EQ(vals[0], 1u);
  EXPECT_EQ(vals[1], 1u);
  // Two registers starting at 255 would need one beyond the last, so the whole write is refused
  // with kInvalidArgument.
  EXPECT_FALSE(WriteRegister(h, 255, 2, vals));  // runs past the last register
  EXPECT_EQ(LastError(), kInvalidArgument);
  // After selecting output 0, the value 0x5 written to the outputs reads back unchanged. A
  // selection of 0x10 is refused.
  ASSERT_TRUE(GpoSelect(h, 0));
  ASSERT_TRUE(GpioWrite(h, 0x5));
  uint32_t out = 0;
  ASSERT_TRUE(GpioRead(h, &out));
  EXPECT_EQ(out, 0x5u);
  EXPECT_FALSE(GpoSelect(h, 0x10));
}

// Mean and spread of a flat field: mean = black + rate * exposure * gain; variance =
// read^2 + shot * signal.
TEST_F(CamLib, FlatFieldFollowsTheSignalModel) {
  // Worked case 1: level 40 gives a black of (40 − 16) × 0.25 × 16 = 96 12-bit counts. The signal
  // is 100 × 5 × 1 = 500, so the mean is 596. The variance is 4² + 0.5 × 500 = 266, with a 5%
  // tolerance of 13.3.
  struct Case {
    float exposure, gain;
    uint32_t level;
    bool video;
  } cases[] = {{5, 1, 40, false}, {10, 2, 100, false}, {2.5f, 4, 200, false}, {8, 1.5f, 60, true}};
  // Rate 100 keeps the largest mean, 336 + 2000 = 2336, below the 12-bit limit of 4095. black_zero
  // 16 is the register level at which the dark level is 0.
  CameraConfig c = Small(11);
  c.rate = 100;
  c.read_noise = 4;
  c.shot_noise = 0.5;
  c.black_zero = 16;
  Use({c});
  CameraHandle h = Open(11);
  for (const Case& k : cases) {
    SCOPED_TRACE(k.exposure);
    SetBlackRegisters(h, k.level);
    FrameFormat f = Full(c);
    Frame fr;
    if (k.video) {
      ASSERT_TRUE(SetFormat(h, &f, 0));
      ASSERT_TRUE(SetProperty(h, kPropExposure, k.exposure, 0));
      ASSERT_TRUE(SetProperty(h, kPropGain, k.gain, 0));
      ASSERT_TRUE(StreamVideoControl(h, kStreamStart, 0));
      std::vector<uint8_t> raw(std::size_t(f.width) * f.height * 2);
      ASSERT_TRUE(TakeVideo(h, 1, raw.data(), raw.size())) << LastError();
      ASSERT_TRUE(StreamVideoControl(h, kStreamStop, 0));
      fr = Decode(raw, f);
    } else {
      fr = Snap(h, f, k.exposure, k.gain);
    }
    // 16.0 repeats c.black_zero, and 0.25 repeats Small's black_step. Both must change together
    // with the configuration.
    const double black = (k.level - 16.0) * 0.25 * 16;  // 8-bit steps scaled to 12 bits
    const double signal = 100.0 * k.exposure * k.gain;
    double sum = 0, sum2 = 0;
    for (double v : fr.v) {
      // 12-bit samples arrive shifted left by 4 in the 16-bit format. Dividing by 16 brings them
      // back to sensor counts.
      double n = v / 16;  // undo the left alignment
      sum += n;
      sum2 += n * n;
    }
    const double mean = sum / fr.v.size();
    // Population variance, taken as E[n²] − mean².
    const double var = sum2 / fr.v.size() - mean * mean;
    EXPECT_NEAR(mean, black + signal, 1.0);
    EXPECT_NEAR(var, 16 + 0.5 * signal, 0.05 * (16 + 0.5 * signal));
  }
}

// The default camera in the dark at the program's default black level (1) reads as a fresh
// camera does: a little above zero, its read noise whole (hardly a sample held at 0), and
// the dark level follows the black level from there.
TEST_F(CamLib, DefaultCameraInTheDarkSitsALittleAboveZero) {
  // The default model 384 camera keeps its own noise and black settings. Only the size is reduced,
  // and the beam is dark, so the frame shows the dark level alone.
  CameraConfig c = sim::DefaultCamera(384, 31);
  c.width = 320;
  c.height = 240;
  c.beam.shape = BeamShape::kDark;
  Use({c});
  CameraHandle h = Open(31);
  const FrameFormat f = Full(c);
  for (uint32_t level : {1u, 5u}) {
    SCOPED_TRACE(level);
    SetBlackRegisters(h, level);
    const Frame fr = Snap(h, f, 10, 1);
    double sum = 0, sum2 = 0;
    std::size_t zeros = 0;
    for (double v : fr.v) {
      const double n = v / 16;  // 12-bit counts
      sum += n;
      sum2 += n * n;
      zeros += n == 0;
    }
    const double mean = sum / fr.v.size();
    const double sd = std::sqrt(sum2 / fr.v.size() - mean * mean);
    // Level 1 gives 16 12-bit counts, which is one 8-bit count. Each further step adds 4, so level
    // 5 expects 16 + 4 × 4 = 32.
    const double want = 16 + (level - 1.0) * 4;  // one 8-bit count at level 1, a quarter more per step
    EXPECT_NEAR(mean, want, 0.5);
    // The spread must be within 20% of the configured read noise. Clipping at zero would shrink
    // it.
    EXPECT_NEAR(sd, c.read_noise, 0.2 * c.read_noise);
    // Of 320 × 240 = 76800 samples, fewer than 76 may be exactly 0.
    EXPECT_LT(zeros, fr.v.size() / 1000);
  }
}

TEST_F(CamLib, ClosedShutterDarkensEveryFrameUntilItIsOpened) {
  DRA_ONE_THREAD_TEST();  // the simulated camera makes its frames on the test's thread
  CameraConfig c = Small(41);  // a flat field of 400 counts per millisecond, no noise, dark level 0
  CameraConfig other = Small(42);
  Use({c, other});
  CameraHandle h = Open(41), g = Open(42);
  SetBlackRegisters(h, 0);
  SetBlackRegisters(g, 0);
  const FrameFormat f = Full(c);
  // A 1 ms snapshot at gain 1 reads 400 × 1 × 1 = 400 12-bit counts at pixel (0, 0), since Small
  // has no noise or dark level.
  auto level = [&](CameraHandle cam) { return Snap(cam, f, 1, 1).v[0] / 16; };  // 12-bit counts
  EXPECT_EQ(level(h), 400);
  EXPECT_FALSE(sim::ShutterClosed(41));
  // The shutter belongs to the serial. Closing 41 leaves camera 42 reading 400.
  ASSERT_TRUE(sim::SetShutter(41, true));
  EXPECT_TRUE(sim::ShutterClosed(41));
  EXPECT_EQ(level(h), 0) << "the shutter blocks the beam";
  EXPECT_EQ(level(g), 400) << "the other camera's shutter is its own";
  ASSERT_TRUE(sim::SetShutter(41, true)) << "closing twice is no error";
  ASSERT_TRUE(sim::SetShutter(41, false));
  EXPECT_EQ(level(h), 400);
  ASSERT_TRUE(sim::SetShutter(41, false)) << "opening an open shutter is no error";
  // Only a regular file closes it: a folder of that name does not.
  ASSERT_EQ(::mkdir(sim::ShutterFile(42).c_str(), 0700), 0);
  EXPECT_FALSE(sim::ShutterClosed(42));
  EXPECT_EQ(level(g), 400);
  std::string error;
  // Closing the shutter then fails, because its file cannot be made, and the message names the
  // file.
  EXPECT_FALSE(sim::SetShutter(42, true, &error));
  EXPECT_NE(error.find("42.closed"), std::string::npos) << error;
  ::rmdir(sim::ShutterFile(42).c_str());
  CameraClose(h);
  CameraClose(g);
}

TEST_F(CamLib, SamplesAreLeftAlignedAndSaturate) {
  DRA_ONE_THREAD_TEST();  // the simulated camera makes its frames on the test's thread
  struct Case {
    int bits;
    float rate;
    uint32_t want16, want8;
  } cases[] = {
      {8, 10, 100u << 8, 100},
      {12, 100, 1000u << 4, 1000 >> 4},
      {16, 4000, 40000, 40000 >> 8},
      {8, 1e6f, 0xFF00, 255},
      {12, 1e6f, 0xFFF0, 255},
      {16, 1e6f, 0xFFFF, 255},
  };
  // Each case gets a new serial and a new configuration, because the bit depth is fixed per
  // camera.
  uint32_t serial = 20;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.bits);
    CameraConfig c = Small(++serial, k.bits);
    c.rate = k.rate;
    Use({c});
    CameraHandle h = Open(serial);
    Frame f16 = Snap(h, Full(c, kPixelFormat16), 10, 1);
    Frame f8 = Snap(h, Full(c, kPixelFormat8), 10, 1);
    EXPECT_EQ(f16.at(7, 9), double(k.want16));
    // The far corner must read the same as an inner pixel, so the flat field covers the whole
    // sensor.
    EXPECT_EQ(f16.at(399, 299), double(k.want16));
    EXPECT_EQ(f8.at(7, 9), double(k.want8));
  }
}

TEST_F(CamLib, EightBitLookUpTableAppliesToEightBitFrames) {
  // An 8-bit camera at rate 10 reads 100 at 10 ms. The inverting table maps that to 255 − 100 =
  // 155.
  CameraConfig c = Small(30, 8);
  c.rate = 10;
  Use({c});
  CameraHandle h = Open(30);
  uint8_t lut[256];
  for (int i = 0; i < 256; ++i) lut[i] = uint8_t(255 - i);
  ASSERT_TRUE(Setup8bitsLUT(h, lut, 256));
  EXPECT_EQ(Snap(h, Full(c, kPixelFormat8), 10, 1).at(0, 0), 155.0);
  // A null table with length 0 removes the table, and 100 reads again. A table of 100 entries is
  // refused.
  ASSERT_TRUE(Setup8bitsLUT(h, nullptr, 0));
  EXPECT_EQ(Snap(h, Full(c, kPixelFormat8), 10, 1).at(0, 0), 100.0);
  EXPECT_FALSE(Setup8bitsLUT(h, lut, 100));
}

// Centroid and second moments of generated beams against the configured shape:
// Gaussian exp(-2 q): variance w^2 / 4 along each axis; uniform ellipse: a^2 / 4;
// Hermite-Gaussian of order m: (2m + 1) w^2 / 4.
TEST_F(CamLib, BeamCentroidAndWidthsMatchTheConfiguredShape) {
  DRA_ONE_THREAD_TEST();  // the simulated camera makes its frames on the test's thread
  struct Case {
    const char* name;
    BeamShape shape;
    double cx, cy, wx, wy, angle;
    int m, n;
    FrameFormat f;
    double var_u, var_v;  // along the beam's own axes
    double tol;           // relative
  } cases[] = {
      {"gauss", BeamShape::kGaussian, 200.3, 140.7, 30, 20, 0, 0, 0, {0, 0, 400, 300, 1, 1, 0, 1, 0}, 225, 100, 0.01},
      {"rotated", BeamShape::kGaussian, 190, 160, 40, 15, 30, 0, 0, {0, 0, 400, 300, 1, 1, 0, 1, 0}, 400, 56.25, 0.01},
      {"steep", BeamShape::kGaussian, 210, 150, 36, 18, -70, 0, 0, {0, 0, 400, 300, 1, 1, 0, 1, 0}, 324, 81, 0.01},
      {"binned", BeamShape::kGaussian, 205, 148, 30, 24, 20, 0, 0, {100, 50, 200, 200, 1, 2, 1, 2, 1}, 225, 144, 0.02},
      {"subsampled", BeamShape::kGaussian, 201, 151, 32, 32, 0, 0, 0, {0, 0, 400, 300, 1, 2, 0, 2, 0}, 256, 256, 0.02},
      {"tophat", BeamShape::kTopHat, 200, 150, 60, 40, 0, 0, 0, {0, 0, 400, 300, 1, 1, 0, 1, 0}, 900, 400, 0.03},
      {"tophat45", BeamShape::kTopHat, 200, 150, 70, 30, 45, 0, 0, {0, 0, 400, 300, 1, 1, 0, 1, 0}, 1225, 225, 0.03},
      {"tem10", BeamShape::kMultiMode, 200, 150, 20, 20, 0, 1, 0, {0, 0, 400, 300, 1, 1, 0, 1, 0}, 300, 100, 0.01},
      {"tem21", BeamShape::kMultiMode, 200, 150, 20, 16, 0, 2, 1, {0, 0, 400, 300, 1, 1, 0, 1, 0}, 500, 192, 0.01},
  };
  uint32_t serial = 40;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    CameraConfig c = Small(++serial);
    // Peak 4000 counts at 10 ms, gain 1, also when binning sums several pixels.
    c.rate = 400.0 / ((k.f.flagsX ? k.f.subSampleX : 1) * (k.f.flagsY ? k.f.subSampleY : 1));
    c.beam.shape = k.shape;
    c.beam.cx = k.cx;
    c.beam.cy = k.cy;
    c.beam.wx = k.wx;
    c.beam.wy = k.wy;
    c.beam.angle_deg = k.angle;
    c.beam.mode_m = k.m;
    c.beam.mode_n = k.n;
    Use({c});
    CameraHandle h = Open(serial);
    Frame fr = Snap(h, k.f, 10, 1);
    // x and y use the same step and offset, because every case subsamples both axes alike.
    const double step = k.f.subSampleX;
    // A binned output pixel covers step sensor pixels, so its position is their middle: (2 − 1) /
    // 2 = 0.5 for step 2. A plain subsampled pixel sits on its first sensor pixel.
    const double off = k.f.flagsX == kFormatBinning ? (step - 1) / 2 : 0;
    Moments m = Measure(fr, k.f.xOffset + off, k.f.yOffset + off, step);
    // The beam's own variances are rotated into sensor axes. At 30°: xx = 400 × 0.75 + 56.25 ×
    // 0.25 ≈ 314.1, yy ≈ 142.2, and xy = 343.75 × 0.866 × 0.5 ≈ 148.8.
    const double th = k.angle * kPi / 180, cs = std::cos(th), sn = std::sin(th);
    const double xx = k.var_u * cs * cs + k.var_v * sn * sn;
    const double yy = k.var_u * sn * sn + k.var_v * cs * cs;
    const double xy = (k.var_u - k.var_v) * cs * sn;
    // The tolerance is scaled by the larger variance, so a cross moment expected to be 0 still
    // gets a nonzero absolute bound.
    const double scale = k.var_u;
    EXPECT_NEAR(m.cx, k.cx, 0.05);
    EXPECT_NEAR(m.cy, k.cy, 0.05);
    EXPECT_NEAR(m.xx, xx, k.tol * scale);
    EXPECT_NEAR(m.yy, yy, k.tol * scale);
    EXPECT_NEAR(m.xy, xy, k.tol * scale);
  }
}

TEST_F(CamLib, BeamDriftsLinearlyAndJittersWithTheConfiguredSpread) {
  DRA_ONE_THREAD_TEST();  // the simulated camera makes its frames on the test's thread
  CameraConfig c = Small(60);
  c.beam.shape = BeamShape::kGaussian;
  c.beam.cx = 150;
  c.beam.cy = 160;
  c.beam.wx = c.beam.wy = 15;
  c.beam.drift_x = 1.5;
  c.beam.drift_y = -0.5;
  Use({c});
  CameraHandle h = Open(60);
  // The centroid moves by the drift once per snapshot: (150, 160), then (151.5, 159.5), then (153,
  // 159).
  for (int n = 0; n < 3; ++n) {
    Moments m = Measure(Snap(h, Full(c), 10, 1), 0, 0, 1);
    EXPECT_NEAR(m.cx, 150 + 1.5 * n, 0.05);
    EXPECT_NEAR(m.cy, 160 - 0.5 * n, 0.05);
  }
  // A new serial gives a new camera with jitter 2 and no drift. The spread of 60 centroids must
  // come out between 1.4 and 2.6.
  c.serial = 61;
  c.beam.drift_x = c.beam.drift_y = 0;
  c.beam.jitter = 2;
  Use({c});
  h = Open(61);
  double s = 0, s2 = 0;
  const int frames = 60;
  for (int n = 0; n < frames; ++n) {
    double x = Measure(Snap(h, Full(c), 10, 1), 0, 0, 1).cx - 150;
    s += x;
    s2 += x * x;
  }
  // Drift is zero here, so the spread is taken about the mean offset with the population formula.
  const double sd = std::sqrt(s2 / frames - (s / frames) * (s / frames));
  EXPECT_GT(sd, 1.4);
  EXPECT_LT(sd, 2.6);
}

TEST_F(CamLib, SnapshotWaitsForTheTriggerAndFiresTheStrobe) {
  Use({Small(70)});
  CameraHandle h = Open(70);
  SnapshotSettings s = Snapshot(Full(Small(70)), 10, 1);
  s.useHwTrigger = 1;
  s.strobeFlags = kStrobeEnable;
  ASSERT_TRUE(EnableFastFrames(h, &s));
  std::vector<uint8_t> buf(400 * 300 * 2);
  // The snapshot blocks until the trigger, so it runs on another thread, and its error code is
  // read there.
  auto pending = std::async(std::launch::async, [&] {
    bool ok = TakeFastFrame(h, buf.data(), buf.size());
    return std::make_pair(ok, LastError());
  });
  while (sim::Stats(70).waiting_triggers == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(sim::Stats(70).frames, 0u);
  sim::Trigger(70);
  auto [ok, err] = pending.get();
  EXPECT_TRUE(ok) << err;
  // The first sample, little-endian, must be 4000 << 4 = 64000, the full flat-field value.
  EXPECT_EQ(buf[0] | (buf[1] << 8), 4000 << 4);
  EXPECT_EQ(sim::Stats(70).strobes, 1u);
  // A limited wait ends with a timeout; a buffer that is too small is refused.
  s.timeout = 20;
  ASSERT_TRUE(DisableFastFrames(h));
  ASSERT_TRUE(EnableFastFrames(h, &s));
  EXPECT_FALSE(TakeFastFrame(h, buf.data(), buf.size()));
  EXPECT_EQ(LastError(), kTimeout);
  // A buffer one byte short of a 16-bit full frame is refused with kInvalidArgument.
  EXPECT_FALSE(TakeFastFrame(h, buf.data(), buf.size() - 1));
  EXPECT_EQ(LastError(), kInvalidArgument);
  // Streaming and fast frames exclude each other; formats do not change under them.
  EXPECT_FALSE(StreamVideoControl(h, kStreamStart, 0));
  EXPECT_EQ(LastError(), kBusy);
  FrameFormat f = Full(Small(70));
  EXPECT_FALSE(SetFormat(h, &f, 0));
  EXPECT_EQ(LastError(), kBusy);
}

TEST_F(CamLib, ClosingTheCameraReleasesABlockedSnapshotWithAnError) {
  Use({Small(71)});
  // Opened without Open, so TearDown does not close this handle as well. The reopened handle below
  // is recorded.
  CameraHandle h = CameraOpen(1);
  SnapshotSettings s = Snapshot(Full(Small(71)), 10, 1);
  s.useHwTrigger = 1;  // the trigger never comes
  ASSERT_TRUE(EnableFastFrames(h, &s));
  std::vector<uint8_t> buf(400 * 300 * 2);
  auto pending = std::async(std::launch::async, [&] {
    bool ok = TakeFastFrame(h, buf.data(), buf.size());
    return std::make_pair(ok, LastError());
  });
  while (sim::Stats(71).waiting_triggers == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // Closing while the other thread waits on a trigger that never comes must end that wait with
  // kCancelled.
  EXPECT_TRUE(CameraClose(h));
  auto [ok, err] = pending.get();
  EXPECT_FALSE(ok);
  EXPECT_EQ(err, kCancelled);
  EXPECT_FALSE(TakeFastFrame(h, buf.data(), buf.size()));
  // The closed handle stays invalid afterwards and reports kInvalidHandle.
  EXPECT_EQ(LastError(), kInvalidHandle);
  // The camera opens again and works.
  h = Open(71);
  ASSERT_NE(h, nullptr);
  // The reopened camera gives the full flat-field value of 4000 << 4.
  EXPECT_EQ(Snap(h, Full(Small(71)), 10, 1).at(0, 0), double(4000 << 4));
}

// caller stays a default id unless a test sets it. A default id equals no running thread, so
// on_caller_thread can then never be set.
struct Counter {
  std::atomic<int> calls{0};
  std::atomic<uint32_t> length{0};
  std::atomic<bool> on_caller_thread{false};
  std::thread::id caller;
};

void CountFrame(void* ctx, uint8_t*, uint32_t length) {
  auto* c = static_cast<Counter*>(ctx);
  if (std::this_thread::get_id() == c->caller) c->on_caller_thread = true;
  // length keeps the size of the last delivered frame, and calls counts every callback.
  c->length = length;
  c->calls.fetch_add(1);
}

TEST_F(CamLib, StreamingCallbackCountsFramesOnTheLibraryThread) {
  sim::SetPacing(true);
  Use({Small(80)});
  CameraHandle h = Open(80);
  FrameFormat f = Full(Small(80), kPixelFormat8);
  // Pacing is on at 200 fps, so frames arrive over time while the callback counts them.
  ASSERT_TRUE(SetFormat(h, &f, 200));
  Counter counter;
  counter.caller = std::this_thread::get_id();
  int id = AddStreamingCallback(h, &CountFrame, &counter);
  ASSERT_GE(id, 0);
  ASSERT_TRUE(StreamVideoControl(h, kStreamStart, 0));
  // The buffer holds three 8-bit frames of 400 × 300. Asking for four needs 480000 bytes and is
  // refused with kInvalidArgument.
  std::vector<uint8_t> buf(400 * 300 * 3);
  ASSERT_TRUE(TakeVideo(h, 3, buf.data(), buf.size())) << LastError();
  EXPECT_FALSE(TakeVideo(h, 4, buf.data(), buf.size()));
  EXPECT_EQ(LastError(), kInvalidArgument);
  while (counter.calls < 5) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_TRUE(RemoveStreamingCallback(h, id));
  const int after = counter.calls;
  std::vector<uint8_t> one(400 * 300);
  ASSERT_TRUE(TakeVideo(h, 2, buf.data(), buf.size()));
  // Two more frames are taken after removal, and the count must not move.
  EXPECT_EQ(counter.calls, after);  // removed: never called again
  EXPECT_FALSE(counter.on_caller_thread);
  // Each callback is handed one 8-bit frame of 120000 bytes.
  EXPECT_EQ(counter.length, 400u * 300u);
  // A removed id cannot be removed again.
  EXPECT_FALSE(RemoveStreamingCallback(h, id));
  ASSERT_TRUE(StreamVideoControl(h, kStreamStop, 0));
  // Once the stream is stopped, taking a frame fails with kNotRunning instead of waiting.
  EXPECT_FALSE(TakeVideo(h, 1, one.data(), one.size()));
  EXPECT_EQ(LastError(), kNotRunning);
  EXPECT_GE(sim::Stats(80).frames, 7u);
}

struct Stopper {
  CameraHandle h = nullptr;
  std::atomic<int> calls{0};
  std::atomic<bool> stopped{false};
};

void StopFromCallback(void* ctx, uint8_t*, uint32_t) {
  auto* s = static_cast<Stopper*>(ctx);
  // Only the first call stops the stream. It does so from inside the library's callback thread,
  // and stores the result so the test can wait on it.
  if (s->calls.fetch_add(1) == 0) s->stopped = StreamVideoControl(s->h, kStreamStop, 0);
}

TEST_F(CamLib, StreamStoppedFromItsOwnCallbackEndsAndStartsAgain) {
  Use({Small(85)});
  CameraHandle h = Open(85);
  FrameFormat f = Full(Small(85), kPixelFormat8);
  ASSERT_TRUE(SetFormat(h, &f, 0));
  Stopper stopper;
  stopper.h = h;
  int id = AddStreamingCallback(h, &StopFromCallback, &stopper);
  ASSERT_TRUE(StreamVideoControl(h, kStreamStart, 0));
  while (!stopper.stopped) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(stopper.calls, 1);
  // The callback is removed before restarting, so calls stays at 1 across the second stream.
  ASSERT_TRUE(RemoveStreamingCallback(h, id));
  ASSERT_TRUE(StreamVideoControl(h, kStreamStart, 0)) << LastError();
  std::vector<uint8_t> buf(400 * 300);
  EXPECT_TRUE(TakeVideo(h, 1, buf.data(), buf.size())) << LastError();
  EXPECT_EQ(stopper.calls, 1);
  EXPECT_TRUE(StreamVideoControl(h, kStreamStop, 0));
}

// The capture thread takes frames while the GUI thread changes settings, polls the bus and
// reads the outputs; the streaming thread counts. Run under the thread sanitizer.
TEST_F(CamLib, GuiAndCaptureThreadsShareTheCamera) {
  CameraConfig c = Small(86);
  c.width = 64;
  c.height = 48;
  Use({c});
  CameraHandle h = Open(86);
  FrameFormat f = Full(c);
  ASSERT_TRUE(SetFormat(h, &f, 0));
  Counter counter;
  ASSERT_GE(AddStreamingCallback(h, &CountFrame, &counter), 0);
  ASSERT_TRUE(StreamVideoControl(h, kStreamStart, 0));
  std::atomic<bool> done{false};
  std::thread capture([&] {
    std::vector<uint8_t> buf(64 * 48 * 2);
    // The capture thread takes 100 frames. Any failure is recorded without ending the thread, so
    // done is still set.
    for (int i = 0; i < 100; ++i) {
      if (!TakeVideo(h, 1, buf.data(), buf.size())) ADD_FAILURE() << LastError();
    }
    done = true;
  });
  float gain = 1;
  while (!done) {
    // Gain steps by 0.25 from 1.25 up to 3.25, then returns to 1. The black level follows it at 10
    // × gain, from 10 to 32.
    gain = gain > 3 ? 1 : gain + 0.25f;
    EXPECT_TRUE(SetProperty(h, kPropGain, gain, 0));
    SetBlackRegisters(h, static_cast<uint32_t>(gain * 10));
    VersionRecord recs[4];
    EXPECT_EQ(EnumCameras(recs, 4), 1);
    EXPECT_TRUE(sim::Stats(86).attached);
  }
  capture.join();
  ASSERT_TRUE(StreamVideoControl(h, kStreamStop, 0));
  // Each of the 100 taken frames also passes the streaming callback, so at least 100 calls are
  // expected.
  EXPECT_GE(counter.calls, 100);
}

TEST_F(CamLib, HotPlugAddsAndRemovesCamerasAtRunTime) {
  Use({Small(90)});
  CameraHandle h = Open(90);
  CameraConfig second = Small(91);
  ASSERT_TRUE(sim::Plug(second));
  // Plugging a serial that is already attached fails. The new camera takes the next bus index, 2.
  EXPECT_FALSE(sim::Plug(second));  // already attached
  EXPECT_EQ(NumCameras(), 2);
  EXPECT_EQ(BusIndexOf(91), 2u);
  // A stream in progress: a frame call waiting on it returns when the camera goes.
  FrameFormat f = Full(Small(90), kPixelFormat8);
  // At 1 fps with pacing on, the frame call is still waiting when the camera is unplugged 20 ms
  // later.
  ASSERT_TRUE(SetFormat(h, &f, 1));
  sim::SetPacing(true);
  ASSERT_TRUE(StreamVideoControl(h, kStreamStart, 0));
  std::vector<uint8_t> buf(400 * 300);
  auto pending = std::async(std::launch::async, [&] {
    bool ok = TakeVideo(h, 1, buf.data(), buf.size());
    return std::make_pair(ok, LastError());
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_TRUE(sim::Unplug(90));
  auto [ok, err] = pending.get();
  EXPECT_FALSE(ok);
  EXPECT_EQ(err, kDeviceRemoved);
  // The old handle no longer answers a property read (how an unplugged camera is found).
  float v = 0;
  uint32_t flags = 0;
  EXPECT_FALSE(GetProperty(h, kPropExposure, &v, &flags));
  EXPECT_EQ(LastError(), kDeviceRemoved);
  EXPECT_EQ(NumCameras(), 1);
  // The remaining camera moves down to index 1, and unplugging 90 a second time fails.
  EXPECT_EQ(BusIndexOf(91), 1u);
  EXPECT_FALSE(sim::Unplug(90));
  // Plugged back, it is found again under a new bus index and opens.
  ASSERT_TRUE(sim::Plug(Small(90)));
  // The replugged camera is appended after 91, at index 2.
  EXPECT_EQ(BusIndexOf(90), 2u);
  CameraHandle again = Open(90);
  ASSERT_NE(again, nullptr);
  EXPECT_TRUE(GetProperty(again, kPropExposure, &v, &flags));
}

TEST_F(CamLib, InjectedFaultsFailTheNextCallsWithTheGivenCode) {
  Use({Small(100), Small(101)});
  // The next two opens of camera 100 fail with kBusy. Camera 101 is unaffected. Camera 100 is bus
  // index 1, being configured first.
  sim::InjectFault(100, sim::Call::kOpen, 2, kBusy);
  EXPECT_EQ(Open(101) != nullptr, true);  // another camera is not affected
  EXPECT_EQ(CameraOpen(1), nullptr);
  EXPECT_EQ(LastError(), kBusy);
  EXPECT_EQ(CameraOpen(1), nullptr);
  CameraHandle h = Open(100);
  ASSERT_NE(h, nullptr);
  // The third open succeeds and resets this thread's error to kNoError.
  EXPECT_EQ(LastError(), kNoError);

  // Serial 0 targets enumeration itself. The one failing EnumCameras returns -1, while NumCameras
  // still reports 2.
  sim::InjectFault(0, sim::Call::kEnumerate, 1, kTimeout);
  VersionRecord recs[4];
  EXPECT_EQ(EnumCameras(recs, 4), -1);
  EXPECT_EQ(NumCameras(), 2);

  // One property read fails with the injected code, and the next read succeeds.
  sim::InjectFault(100, sim::Call::kProperty, 1, kPropertyAccessFailed);
  float v = 0;
  uint32_t flags = 0;
  EXPECT_FALSE(GetProperty(h, kPropExposure, &v, &flags));
  EXPECT_EQ(LastError(), kPropertyAccessFailed);
  EXPECT_TRUE(GetProperty(h, kPropExposure, &v, &flags));

  // A frame call that times out, then streamed frames that are lost.
  FrameFormat f = Full(Small(100), kPixelFormat8);
  ASSERT_TRUE(SetFormat(h, &f, 0));
  Counter counter;
  ASSERT_GE(AddStreamingCallback(h, &CountFrame, &counter), 0);
  // The next three streamed frames are lost. The one TakeVideo fault fails immediately with
  // kTimeout.
  sim::DropFrames(100, 3);
  ASSERT_TRUE(StreamVideoControl(h, kStreamStart, 0));
  std::vector<uint8_t> buf(400 * 300);
  sim::InjectFault(100, sim::Call::kTakeVideo, 1, kTimeout);
  EXPECT_FALSE(TakeVideo(h, 1, buf.data(), buf.size()));
  EXPECT_EQ(LastError(), kTimeout);
  // The buffer is doubled for two 8-bit frames.
  buf.resize(2 * 400 * 300);
  ASSERT_TRUE(TakeVideo(h, 2, buf.data(), buf.size())) << LastError();
  ASSERT_TRUE(StreamVideoControl(h, kStreamStop, 0));
  sim::CameraStats st = sim::Stats(100);
  EXPECT_EQ(st.dropped, 3u);
  // The simulator counts three dropped frames, and the callback count equals the frames it counts
  // as made.
  EXPECT_EQ(uint64_t(counter.calls), st.frames);  // lost frames reach no callback
  // Errors are kept per thread: a failure elsewhere leaves this thread's code alone.
  EXPECT_TRUE(GetProperty(h, kPropExposure, &v, &flags));
  std::thread([&] { EXPECT_EQ(CameraOpen(99), nullptr); }).join();
  EXPECT_EQ(LastError(), kNoError);
}

TEST_F(CamLib, ConfigurationFileDescribesTheCameras) {
  // Section names match regardless of case. Comments start with # or ;. Pairs may be separated by
  // "," or "x". pacing = free is the line that sets free running.
  const std::string good =
      "# two cameras\n"
      "pacing = free\n"
      "[camera]\n"
      "serial = 4242\n"
      "model = 410\n"
      "bits = 8\n"
      "beam = tophat ; a comment\n"
      "center = 600, 500\n"
      "radius = 100 x 80\n"
      "angle = 15\n"
      "drift = 0.5, -0.25\n"
      "jitter = 1\n"
      "\n"
      "[Camera]\n"
      "serial = 77\n"
      "model = 1234\n"
      "sensor = 2048 x 2048\n"
      "fps = 30\n"
      "beam = multimode\n"
      "mode = 2, 1\n"
      "usb11 = 1\n";
  std::vector<CameraConfig> cams;
  bool free_running = false;
  std::string err;
  ASSERT_TRUE(sim::ParseConfig(good, &cams, &free_running, &err)) << err;
  ASSERT_EQ(cams.size(), 2u);
  EXPECT_TRUE(free_running);
  EXPECT_EQ(cams[0].serial, 4242u);
  // Model 410 without a sensor line takes the model's width, 1392.
  EXPECT_EQ(cams[0].width, 1392u);  // the model's sensor
  EXPECT_EQ(cams[0].bits, 8);
  EXPECT_EQ(cams[0].beam.shape, BeamShape::kTopHat);
  EXPECT_EQ(cams[0].beam.wy, 80);
  EXPECT_EQ(cams[0].beam.drift_y, -0.25);
  EXPECT_EQ(cams[1].width, 2048u);
  EXPECT_EQ(cams[1].beam.mode_m, 2);
  EXPECT_TRUE(cams[1].usb11);
  // Without a center, the beam is placed at the sensor centre, (2048 − 1) / 2 = 1023.5.
  EXPECT_EQ(cams[1].beam.cx, 1023.5);  // default: the sensor centre

  struct Bad {
    const char* text;
    const char* where;
  } bad[] = {
      {"[camera]\nserial = 0\n", "line 2"},
      {"[camera]\nserial = 5\nbits = 7\n", "line 3"},
      {"[camera]\nserial = 5\nsensor = 9000 x 10\n", "line 3"},
      {"[camera]\nserial = 5\nsensor = 8192 x 8192\n", "line 4"},  // too many pixels in all
      {"[camera]\nserial = 5\nwhat = 1\n", "line 3"},
      {"[camera]\nserial = 5\nfps = nan\n", "line 3"},
      {"[camera]\nserial = 5\nradius = -1, 3\n", "line 3: radius must be"},
      // Every number is bounded, and the message names the key.
      {"[camera]\nserial = 5\nfps = 1e-12\n", "line 3: fps must be 1..1000"},
      {"[camera]\nserial = 5\nfps = 1e-4\n", "line 3: fps must be"},
      {"[camera]\nserial = 5\nradius = 1e-300, 4\n", "line 3: radius must be"},
      {"[camera]\nserial = 5\nradius = 4, 1e300\n", "line 3: radius must be"},
      {"[camera]\nserial = 5\ncenter = 1e300, 4\n", "line 3: center must be"},
      {"[camera]\nserial = 5\nangle = 1e300\n", "line 3: angle must be"},
      {"[camera]\nserial = 5\ndrift = 0, -1e300\n", "line 3: drift must be"},
      {"[camera]\nserial = 5\njitter = 1e300\n", "line 3: jitter must be"},
      {"[camera]\nserial = 5\nrate = 1e300\n", "line 3: rate must be"},
      {"[camera]\nserial = 5\nread_noise = 1e300\n", "line 3: read_noise must be"},
      {"[camera]\nserial = 5\nshot_noise = -1\n", "line 3: shot_noise must be"},
      {"[camera]\nserial = 5\nblack_zero = -1e300\n", "line 3: black_zero must be"},
      {"[camera]\nserial = 5\nblack_step = 1e300\n", "line 3: black_step must be"},
      {"[camera]\nserial = 5\n[camera]\nserial = 5\n", "line 5"},
      {"[lens]\n", "line 1"},
      {"[camera]\nserial 5\n", "line 2"},
      {"pacing = sometimes\n", "line 1"},
      {"# nothing\n", "no [camera]"},
  };
  for (const Bad& b : bad) {
    EXPECT_FALSE(sim::ParseConfig(b.text, &cams, &free_running, &err)) << b.text;
    EXPECT_NE(err.find(b.where), std::string::npos) << b.text << " -> " << err;
    EXPECT_TRUE(cams.empty());
  }
}

TEST_F(CamLib, EnvironmentNamesTheConfigurationFile) {
  const std::string dir = dra::testing::MakeTempDir();
  // WriteFile returns the path it wrote, which is then named in the variable.
  const std::string path = dra::testing::WriteFile(dir + "/cams.txt", "[camera]\nserial = 31\nmodel = 396\n");
  setenv("HALVICK_SIMCAM", path.c_str(), 1);
  EXPECT_TRUE(sim::LoadFromEnvironment());
  ASSERT_EQ(sim::Attached().size(), 1u);
  EXPECT_EQ(sim::Attached()[0].serial, 31u);
  // A bad file leaves the default camera and says why.
  dra::testing::WriteFile(path, "[camera]\nserial = 31\nbeam = donut\n");
  EXPECT_FALSE(sim::LoadFromEnvironment());
  EXPECT_NE(sim::ConfigError().find("line 3"), std::string::npos);
  ASSERT_EQ(sim::Attached().size(), 1u);
  EXPECT_EQ(sim::Attached()[0].model, 384u);
  // A FIFO is refused at once, not waited on.
  const std::string fifo = dir + "/cams.fifo";
  // Opening a FIFO for reading blocks until a writer opens it, so the check runs in a child
  // process. The lambda's true is expected back as 1.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  setenv("HALVICK_SIMCAM", fifo.c_str(), 1);
  EXPECT_EQ(dra::testing::RunInChild([] {
              return !sim::LoadFromEnvironment() && sim::ConfigError().find("not a regular file") != std::string::npos;
            }),
            1);
  unsetenv("HALVICK_SIMCAM");
}

// Cameras configured directly are held to the same bounds.
TEST_F(CamLib, ConfiguredCamerasAreBounded) {
  // Configure and Plug reject out-of-range values with the parser's message for the key, without a
  // line prefix: "fps must be 1..1000" and "radius must be 0.1..100000".
  CameraConfig c = sim::DefaultCamera(384, 9);
  std::string err;
  c.max_fps = 1e-12;
  EXPECT_FALSE(sim::Configure({c}, &err));
  EXPECT_EQ(err, "fps must be 1..1000");
  c = sim::DefaultCamera(384, 9);
  c.beam.wx = 1e-300;
  EXPECT_FALSE(sim::Plug(c, &err));
  EXPECT_EQ(err, "radius must be 0.1..100000");
}

}  // namespace
}  // namespace dra::devices
