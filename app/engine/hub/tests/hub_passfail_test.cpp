// Pass/fail: every test kind, the overall flag, and the outputs while running.
#include <gtest/gtest.h>

#include <cmath>

#include "app/engine/hub/pfproc.h"
#include "app/engine/hub/tests/hub_fakes.h"
#include "platform/base/clock.h"
#include "platform/devices/ttl.h"

namespace {

using hubtest::Copy;

DRAPassFailDbl Lim(bool minOn, bool maxOn, double min, double max) { return DRAPassFailDbl{minOn, maxOn, min, max}; }

class PassFailTest : public hubtest::HubFixture {
 protected:
  void SetUp() override {
    HubFixture::SetUp();
    MakeHub(true);
    pf = std::make_unique<TPassFail>(hub.get(), nullptr);
    hub->SetPassFail(pf.get());
    client.onMessage = [this](const dra::Msg& m) -> int64_t {
      if (m.message == dra::WM_TIMER) pf->EvTimer(m.wParam);
      return 0;
    };
    // 7.4 x 7.4 pixels, capture resolution r (one frame pixel covers 2^r sensor pixels).
    SetScale(7.4, 7.4, 0);
  }
  void TearDown() override {
    pf.reset();
    HubFixture::TearDown();
  }

  void SetScale(double h, double v, int r) {
    DRACameraStruct camera = hub->GetCamera();
    camera.PixelHScale = h;
    camera.PixelVScale = v;
    camera.Resolution = r;
    camera.Format.xOffset = 0;
    camera.Format.yOffset = 0;
    hub->SetCamera(camera, false, true);
    ASSERT_EQ(Copy(hub->GetCapture().CaptureResolution), r);
  }
  void SetEnergy(double beam, double conv, double density) {
    // Only the record form derives the factors; the checks read what is stored.
    DRAComputationsStruct c = hub->GetComputations();
    c.EnergyOfBeam = beam;
    hub->SetComputations(c);
    stored = hub->GetComputations();
    expectConv = conv;
    expectDensity = density;
  }
  DRAPassFailStruct On() {
    DRAPassFailStruct p = DefaultPassFail();
    p.PassFail = true;
    p.Beep = false;
    return p;
  }
  void Evaluate(const DRAPassFailStruct& p, long stage = RESULTS_DONE) {
    hub->SetPassFail(p);
    pf->PassFailProc(stage);
  }

  std::unique_ptr<TPassFail> pf;
  DRAComputationsStruct stored{};
  double expectConv = 1, expectDensity = 1;
};

TEST_F(PassFailTest, ValuesAreComparedAsReadBackFromTheirText) {
  EXPECT_DOUBLE_EQ(Copy(TPassFail::ReadBack(0.123456)), 0.1235);
  EXPECT_DOUBLE_EQ(Copy(TPassFail::ReadBack(-98765.4)), -98770.0);
  EXPECT_DOUBLE_EQ(Copy(TPassFail::ReadBack(0.0)), 0.0);

  pf->PrepareChecks();
  struct {
    DRAPassFailDbl lim;
    double value;
    int flag;
  } cases[] = {
      {Lim(true, false, 0.5, 0), 0.49996, 1},    // reads back as 0.5: not below the minimum
      {Lim(true, false, 0.5, 0), 0.49994, -1},   // 0.4999
      {Lim(false, true, 0, 1000), 1000.4, 1},    // 1.000e+03
      {Lim(false, true, 0, 1000), 1000.6, -1},   // 1.001e+03
      {Lim(true, true, 1, 2), 1.5, 1},
      {Lim(false, false, 1, 2), 99.0, 0},        // neither limit on: not tested
      {Lim(true, true, 2, 1), 1.5, -1},          // crossed limits: both tested
  };
  for (const auto& k : cases) EXPECT_EQ(Copy(pf->CheckPassFail(k.lim, k.value)), k.flag) << k.value;
}

TEST_F(PassFailTest, EveryTestKindConvertsItsValue) {
  SetScale(2.0, 4.0, 1);  // f = 2
  pf->PrepareChecks();
  const double f = 2, H = 2, V = 4;

  // percent: limits in percent, results a fraction
  EXPECT_EQ(Copy(pf->CheckPassFailFrac(Lim(false, true, 0, 90), 0.95)), -1);
  EXPECT_EQ(Copy(pf->CheckPassFailFrac(Lim(false, true, 0, 90), 0.90)), 1);
  EXPECT_EQ(Copy(pf->CheckPassFailFrac(Lim(true, false, 50, 0), 0.49994)), -1);

  // total without a beam energy: "%.0f", times f^2
  EXPECT_EQ(Copy(pf->CheckPassFailTotal(Lim(true, false, 1000, 0), 300.4)), 1);   // 300 x 4 = 1200
  EXPECT_EQ(Copy(pf->CheckPassFailTotal(Lim(true, false, 1000, 0), 249.6)), 1);   // 250 x 4 = 1000
  EXPECT_EQ(Copy(pf->CheckPassFailTotal(Lim(true, false, 1000, 0), 249.4)), -1);  // 249 x 4 = 996

  // area and diameter in the user's units
  const double area = 10 * H * V * f * f;  // 320
  EXPECT_EQ(Copy(pf->CheckPassFailArea(Lim(false, true, 0, area - 0.5), 10)), -1);
  EXPECT_EQ(Copy(pf->CheckPassFailArea(Lim(true, true, area - 0.5, area + 0.5), 10)), 1);
  const double diameter = 10 * (H + V) * f * 0.5;  // 60
  EXPECT_EQ(Copy(pf->CheckPassFailDiam(Lim(true, true, diameter - 0.1, diameter + 0.1), 10)), 1);
  EXPECT_EQ(Copy(pf->CheckPassFailDiam(Lim(false, true, 0, diameter - 0.1), 10)), -1);

  // width: rotation ignored while the elliptical results are off
  const double wx = 10 * f * H, wy = 10 * f * V;
  EXPECT_EQ(Copy(pf->CheckPassFailWidth(Lim(true, true, wx - 0.01, wx + 0.01), 10, true)), 1);
  EXPECT_EQ(Copy(pf->CheckPassFailWidth(Lim(true, true, wy - 0.01, wy + 0.01), 10, false)), 1);

  // with the elliptical results on, the axis is turned by the ellipse rotation
  DRAComputationsStruct c = hub->GetComputations();
  c.Ellip = true;
  hub->SetComputations(c);
  hub->resultsInWork.Ellip.Rotation = 30.0;
  pf->PrepareChecks();
  const double t = 30.0 * M_PI / 180.0;
  const double major = std::hypot(10 * std::cos(t) * f * H, 10 * std::sin(t) * f * V);
  const double minor = std::hypot(10 * std::sin(t) * f * H, 10 * std::cos(t) * f * V);
  EXPECT_EQ(Copy(pf->CheckPassFailWidth(Lim(true, true, major - 0.01, major + 0.01), 10, true)), 1);
  EXPECT_EQ(Copy(pf->CheckPassFailWidth(Lim(true, true, minor - 0.01, minor + 0.01), 10, false)), 1);
  EXPECT_EQ(Copy(pf->CheckPassFailWidth(Lim(true, true, wx - 0.01, wx + 0.01), 10, true)), -1);
}

TEST_F(PassFailTest, MinorWidthOfTenAtUnitBinningComparesSeventyFour) {
  pf->PrepareChecks();
  EXPECT_EQ(Copy(pf->CheckPassFailWidth(Lim(true, true, 73.99, 74.01), 10, false)), 1);
  EXPECT_EQ(Copy(pf->CheckPassFailWidth(Lim(false, true, 0, 73.9), 10, false)), -1);
}

TEST_F(PassFailTest, EnergyTurnsCountsIntoEnergyAndFluence) {
  SetScale(7.4, 7.4, 1);
  hub->resultsDone.Quant.ApertureTotal = 1000;  // frame energy 4000: conversion 0.0005
  SetEnergy(2.0, 0.0005, 0.0005 / (7.4 * 7.4) * 1e8);
  ASSERT_DOUBLE_EQ(Copy(stored.EnergyConv), expectConv);
  ASSERT_NEAR(Copy(stored.DensityConv), expectDensity, 1e-9);
  pf->PrepareChecks();

  // total with a beam energy: engineering notation, times f^2 and the energy conversion
  const double energy = 300.4 * 4 * 0.0005;  // 0.6008
  EXPECT_EQ(Copy(pf->CheckPassFailTotal(Lim(false, true, 0, 0.6), 300.4)), -1);
  EXPECT_EQ(Copy(pf->CheckPassFailTotal(Lim(true, true, energy - 1e-6, energy + 1e-6), 300.4)), 1);

  // fluence: counts times the density conversion
  const double fluence = 150 * expectDensity;
  EXPECT_EQ(Copy(pf->CheckPassFailFluence(Lim(true, true, fluence * 0.999, fluence * 1.001), 150)), 1);
  EXPECT_EQ(Copy(pf->CheckPassFailFluence(Lim(false, true, 0, 150), 150)), -1);

  // without a beam energy the fluence is the count itself
  SetEnergy(0, 1, 1);
  pf->PrepareChecks();
  EXPECT_EQ(Copy(pf->CheckPassFailFluence(Lim(false, true, 0, 150), 150)), 1);
  EXPECT_EQ(Copy(pf->CheckPassFailFluence(Lim(false, true, 0, 149), 150)), -1);
}

TEST_F(PassFailTest, PositionsAreComparedInTheUsersCoordinates) {
  // Window-UL origin, location (0, 0), r = 0: a frame pixel is 7.4 units from the origin.
  DRADisplayStruct d = hub->GetDisplay();
  d.Origin = 3;
  hub->SetDisplay(d);
  pf->PrepareChecks();
  const tagDBLPOINT centroid{10.0, 20.0};  // (74, 148) in the user's units
  EXPECT_EQ(Copy(pf->CheckPassFailCtr(true, 74.0, 150.0, 3.0, centroid)), 1);
  EXPECT_EQ(Copy(pf->CheckPassFailCtr(true, 74.0, 150.0, 1.0, centroid)), -1);
  EXPECT_EQ(Copy(pf->CheckPassFailCtr(false, 0, 0, 0, centroid)), 0);

  EXPECT_EQ(Copy(pf->CheckPassFailXY(true, 70.0, 5.0, 10.0, true)), 1);    // 74 vs 70
  EXPECT_EQ(Copy(pf->CheckPassFailXY(true, 70.0, 3.0, 10.0, true)), -1);
  EXPECT_EQ(Copy(pf->CheckPassFailXY(true, 150.0, 3.0, 20.0, false)), 1);  // 148 vs 150
  EXPECT_EQ(Copy(pf->CheckPassFailXY(false, 0, 0, 1, true)), 0);

  // Window-LL origin of a 480-row capture: y counts up from the last row.
  d.Origin = 4;
  hub->SetDisplay(d);
  const double y = (479 - 20) * 7.4;
  EXPECT_EQ(Copy(pf->CheckPassFailCtr(true, 74.0, y, 0.5, centroid)), 1);
}

TEST_F(PassFailTest, OrientationWindowWrapsAroundNinetyDegrees) {
  DRAComputationsStruct c = hub->GetComputations();
  c.Ellip = true;
  hub->SetComputations(c);
  struct {
    int orientation, range;
    double rotation;
    int flag;
  } cases[] = {
      {80, 20, -85, 1}, {80, 20, 0, -1}, {80, 20, 70, 1},      // hi 100 > 90
      {10, 5, 12, 1},   {10, 5, 20, -1}, {10, 5, 4.9, -1},     // inside -90..90
      {-80, 20, 85, 1}, {-80, 20, -70, 1}, {-80, 20, 0, -1},   // lo -100 < -90
  };
  for (const auto& k : cases) {
    DRAPassFailStruct p = On();
    p.Orientation = true;
    p.RotateOrientation = k.orientation;
    p.RotateRange = k.range;
    hub->resultsInWork.Ellip.Rotation = k.rotation;
    Evaluate(p);
    EXPECT_EQ(Copy(pf->GetPassFailFlag().Ellip.pfRotation), k.flag) << k.orientation << " " << k.rotation;
  }
  // Off: not tested; elliptical results off: not tested either.
  DRAPassFailStruct p = On();
  Evaluate(p);
  EXPECT_EQ(Copy(pf->GetPassFailFlag().Ellip.pfRotation), 0);
  c.Ellip = false;
  hub->SetComputations(c);
  p.Orientation = true;
  p.RotateRange = 90;
  Evaluate(p);
  EXPECT_EQ(Copy(pf->GetPassFailFlag().Ellip.pfRotation), 0);
}

TEST_F(PassFailTest, ResultTableSetsTheRightFlags) {
  DRAResultsStruct& r = hub->resultsInWork;
  r.Quant.ApertureTotal = 5000;
  r.Quant.ApertureFrac = 0.5;
  r.Quant.Peak = 200;
  r.Quant.Valley = 3;
  r.Quant.Diameter = 10;
  r.Gauss.Whole.Height = 100;
  r.Gauss.Major.Height = 100;
  r.Gauss.Minor.Height = 300;
  r.Tophat.Whole.Max = 10;
  r.Tophat.Whole.Min = 1;
  r.Tophat.Whole.SDMean = 0.05;  // compared as 5 percent
  r.Tophat.Major.Max = 10;
  r.Tophat.Minor.Max = 30;
  r.Tophat.Factor = 0.8;
  r.Divergence = tagDBLPOINT{1.0, 3.0};

  DRAPassFailStruct p = On();
  p.Total = Lim(true, false, 1000, 0);         // pass
  p.PercentTotal = Lim(true, false, 60, 0);    // fail
  p.PeakFluence = Lim(false, true, 100, 100);  // fail
  p.ValleyFluence = Lim(true, false, 1, 0);    // pass
  p.Diameter = Lim(true, false, 1, 0);         // pass
  p.GaussHeight = Lim(false, true, 0, 150);    // whole: pass
  p.GaussHeightMinor = Lim(false, true, 0, 150);
  p.TophatFluence = Lim(false, true, 0, 20);   // max and min
  p.TophatSDM = Lim(false, true, 0, 4);        // 5 > 4: fail
  p.TophatFluenceMinor = Lim(false, true, 0, 20);
  p.TophatFactor = Lim(true, false, 0.9, 0);   // fail
  p.DivergenceMajor = Lim(false, true, 0, 2);  // pass
  p.DivergenceMinor = Lim(false, true, 0, 2);  // fail
  Evaluate(p);
  DRAPassFailFlagStruct f = pf->GetPassFailFlag();
  EXPECT_EQ(Copy(f.Quant.pfApertureTotal), 1);
  EXPECT_EQ(Copy(f.Quant.pfApertureFrac), -1);
  EXPECT_EQ(Copy(f.Quant.pfPeak), -1);
  EXPECT_EQ(Copy(f.Quant.pfValley), 1);
  EXPECT_EQ(Copy(f.Quant.pfDiameter), 1);
  EXPECT_EQ(Copy(f.Quant.pfFrameTotal), 0);
  EXPECT_EQ(Copy(f.Quant.pfPeakLocX), 0);
  EXPECT_EQ(Copy(f.Quant.pfRadius), 0);
  EXPECT_EQ(Copy(f.Gauss.Whole.pfHeight), 1);
  EXPECT_EQ(Copy(f.Gauss.Major.pfHeight), 0);  // whole-beam fit: the axis fits are not tested
  EXPECT_EQ(Copy(f.Tophat.Whole.pfMax), 1);
  EXPECT_EQ(Copy(f.Tophat.Whole.pfMin), 1);
  EXPECT_EQ(Copy(f.Tophat.Whole.pfSDMean), -1);
  EXPECT_EQ(Copy(f.Tophat.Minor.pfMax), 0);
  EXPECT_EQ(Copy(f.Tophat.pfFactor), -1);
  EXPECT_EQ(Copy(f.pfDivergenceX), 1);
  EXPECT_EQ(Copy(f.pfDivergenceY), -1);
  EXPECT_EQ(Copy(f.PassFail), -1);

  // Fits along the axes and the line aperture move the tests to the axis flags.
  DRAComputationsStruct c = hub->GetComputations();
  c.GaussMethod = 1;
  c.TophatMethod = 2;
  hub->SetComputations(c);
  Evaluate(p);
  f = pf->GetPassFailFlag();
  EXPECT_EQ(Copy(f.Gauss.Whole.pfHeight), 0);
  EXPECT_EQ(Copy(f.Gauss.Major.pfHeight), 1);
  EXPECT_EQ(Copy(f.Gauss.Minor.pfHeight), -1);
  EXPECT_EQ(Copy(f.Tophat.Whole.pfMax), 0);
  EXPECT_EQ(Copy(f.Tophat.Major.pfMax), 1);
  EXPECT_EQ(Copy(f.Tophat.Minor.pfMax), -1);
}

TEST_F(PassFailTest, OverallFlagStagesAndSwitchingOff) {
  hub->resultsInWork.Quant.ApertureTotal = 5000;
  DRAPassFailStruct p = On();
  p.Total = Lim(true, false, 1000, 0);
  Evaluate(p);
  EXPECT_EQ(Copy(pf->GetPassFailFlag().PassFail), 1);

  // Another stage than the last leaves the flags of the previous frame.
  hub->resultsInWork.Quant.ApertureTotal = 10;
  Evaluate(p, RESULTS_QUANT);
  EXPECT_EQ(Copy(pf->GetPassFailFlag().Quant.pfApertureTotal), 1);
  Evaluate(p, RESULTS_DONE);
  EXPECT_EQ(Copy(pf->GetPassFailFlag().PassFail), -1);

  // Nothing tested: overall 0.
  Evaluate(On());
  EXPECT_EQ(Copy(pf->GetPassFailFlag().PassFail), 0);

  // Testing off: every flag 0 at any stage.
  Evaluate(p);
  p.PassFail = false;
  for (long stage : {RESULTS_QUANT, RESULTS_GAUSS, RESULTS_DONE}) {
    Evaluate(p);
    Evaluate(p, stage);
    const DRAPassFailFlagStruct f = pf->GetPassFailFlag();
    const DRAPassFailFlagStruct zero{};
    EXPECT_EQ(std::memcmp(&f, &zero, sizeof f), 0) << stage;
  }
}

class PassFailOutputs : public PassFailTest {
 protected:
  void SetUp() override {
    PassFailTest::SetUp();
    dra::SetClock(&clock);
    auto line = std::make_unique<dra::devices::NullTtlLine>();
    ttl = line.get();
    pf->SetTtlLine(std::move(line));
    hub->resultsInWork.Quant.ApertureTotal = 5000;
    hub->resultsInWork.Quant.ApertureFrac = 0.5;
    hub->SetRunning(true);
  }
  void TearDown() override {
    PassFailTest::TearDown();
    dra::SetClock(nullptr);
  }
  // One passing and one failing test.
  DRAPassFailStruct Mixed(int when, bool ttlOn, bool beep, bool stop) {
    DRAPassFailStruct p = On();
    p.Total = Lim(true, false, 1000, 0);       // pass
    p.PercentTotal = Lim(true, false, 60, 0);  // fail
    p.WhenResults = when;
    p.TTL = ttlOn;
    p.Beep = beep;
    p.Stop = stop;
    return p;
  }
  size_t Beeps() const { return services->CallsOf(dra::ScriptedServices::Kind::Beep).size(); }

  dra::FakeClock clock;
  dra::devices::NullTtlLine* ttl = nullptr;
};

TEST_F(PassFailOutputs, ActionsFireOnlyWhileRunningAndWhenTheConditionHolds) {
  // "Passes" with one pass and one fail: overall -1, the actions still fire.
  client.Call([&] { Evaluate(Mixed(1, false, true, true)); });
  EXPECT_EQ(Copy(pf->GetPassFailFlag().PassFail), -1);
  EXPECT_EQ(Beeps(), 3u);
  ASSERT_EQ(client.Numbers(dra::WM_COMMAND, dra::WM_COMMAND).size(), 1u);
  for (const auto& g : client.got) {
    if (g.message != dra::WM_COMMAND) continue;
    EXPECT_EQ(Copy(g.wParam), CM_RUN_STOP);
    EXPECT_TRUE(g.duringCall);  // sent
  }

  // Not running: flags computed, nothing fires.
  hub->SetRunning(false);
  client.got.clear();
  Evaluate(Mixed(0, true, true, true));
  EXPECT_EQ(Copy(pf->GetPassFailFlag().PassFail), -1);
  EXPECT_EQ(Beeps(), 3u);
  EXPECT_TRUE(client.got.empty());
  EXPECT_EQ(ttl->pulses(), 0);

  // "Fails" when everything passed: nothing fires.
  hub->SetRunning(true);
  DRAPassFailStruct p = Mixed(0, true, true, true);
  p.PercentTotal = Lim(true, false, 10, 0);
  Evaluate(p);
  EXPECT_EQ(Copy(pf->GetPassFailFlag().PassFail), 1);
  EXPECT_EQ(Beeps(), 3u);
  EXPECT_EQ(ttl->pulses(), 0);
}

TEST_F(PassFailOutputs, TtlPulseDropsTheLineUntilTheTimerEndsIt) {
  Evaluate(Mixed(0, true, false, false));
  EXPECT_EQ(ttl->pulses(), 1);
  EXPECT_FALSE(ttl->level());  // cleared for the pulse

  clock.Advance(kPassFailPulseMs - 1);
  client.Pump();
  EXPECT_FALSE(ttl->level());
  clock.Advance(1);
  client.Pump();
  EXPECT_TRUE(ttl->level());  // the line rests set
  EXPECT_EQ(client.Numbers(dra::WM_TIMER, dra::WM_TIMER).size(), 1u);

  // The timer was killed: no further WM_TIMER.
  clock.Advance(1000);
  client.Pump();
  EXPECT_EQ(client.Numbers(dra::WM_TIMER, dra::WM_TIMER).size(), 1u);

  // A firing within the pulse restarts the timer.
  Evaluate(Mixed(0, true, false, false));
  clock.Advance(200);
  client.Pump();
  Evaluate(Mixed(0, true, false, false));
  EXPECT_EQ(ttl->pulses(), 3);
  clock.Advance(100);
  client.Pump();
  EXPECT_FALSE(ttl->level());
  clock.Advance(150);
  client.Pump();
  EXPECT_TRUE(ttl->level());
}

TEST_F(PassFailOutputs, MissingTtlDeviceIsReportedOnceAndRetried) {
  auto line = std::make_unique<dra::devices::NullTtlLine>(false);
  ttl = line.get();
  pf->SetTtlLine(std::move(line));
  services->ExpectMessageBox("TTL output is not available", dra::IDOK);
  for (int i = 0; i < 5; ++i) Evaluate(Mixed(0, true, false, false));
  EXPECT_EQ(services->CallsOf(dra::ScriptedServices::Kind::MessageBox).size(), 1u);
  EXPECT_EQ(ttl->pulses(), 0);

  ttl->SetPresent(true);  // plugged in: the next firing pulses
  Evaluate(Mixed(0, true, false, false));
  EXPECT_EQ(ttl->pulses(), 1);
}

TEST_F(PassFailOutputs, TtlLineComesFromTheSetting) {
  pf->SetTtlLine(nullptr);
  registry.SetString("SOFTWARE\\Halvick\\DRA-USB", "TTLDevice", "null");
  Evaluate(Mixed(0, true, false, false));
  auto* line = dynamic_cast<dra::devices::NullTtlLine*>(pf->GetTtlLine());
  ASSERT_NE(line, nullptr);
  EXPECT_EQ(line->pulses(), 1);
}

}  // namespace
