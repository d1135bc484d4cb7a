// Pass/fail evaluation and outputs.
//
// TPassFail tests the results of each computed frame against the limits of the pass/fail
// settings, keeps one flag per result (1 passed, -1 failed, 0 not tested) and, while a run is
// on, fires the chosen actions: a TTL pulse, three beeps, or a stop of the run. The flags record
// is copied byte for byte into the client frame record, so its layout is fixed.
//
// Values are compared as the user sees them: a result is printed in engineering notation
// (four significant digits) and read back before it is converted and compared.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "app/engine/settings/records.h"
#include "app/engine/compute/results.h"
#include "platform/base/handler.h"

namespace dra::devices {
class TtlLine;
}
class TConfig;
class TFrameBuffer;
struct TDblPoint;

#pragma pack(push, 1)
struct DRAPassFailFlagStruct {
  struct QuantStruct {
    int32_t pfFrameTotal;  // no test
    int32_t pfApertureTotal;
    int32_t pfApertureFrac;
    int32_t pfPeak;
    int32_t pfValley;
    int32_t pfPeakLocX;  // no test
    int32_t pfPeakLocY;  // no test
    int32_t pfCentroidX;
    int32_t pfCentroidY;
    int32_t pfRadius;  // no test
    int32_t pfBeamWidthX;
    int32_t pfBeamWidthY;
    int32_t pfDiameter;
  };
  struct EllipStruct {
    int32_t pfRotation;
    int32_t pfRoundness;
  };
  struct GaussStruct {
    struct WholeStruct {
      int32_t pfCentroidX;
      int32_t pfCentroidY;
      int32_t pfWidthX;
      int32_t pfWidthY;
      int32_t pfHeight;
      int32_t pfDeviation;
      int32_t pfCorrelation;
    } Whole;
    struct AxisStruct {
      int32_t pfCentroid;
      int32_t pfWidth;
      int32_t pfHeight;
      int32_t pfDeviation;
      int32_t pfCorrelation;
    } Major, Minor;
  };
  struct TophatStruct {
    struct LevelStruct {
      int32_t pfMean;
      int32_t pfStdDev;
      int32_t pfSDMean;
      int32_t pfMin;
      int32_t pfMax;
    } Whole, Major, Minor;
    int32_t pfFactor;
    int32_t pfEffectiveArea;
    int32_t pfEffectiveDiameter;
  };

  int32_t PassFail;  // overall
  QuantStruct Quant;
  EllipStruct Ellip;
  GaussStruct Gauss;
  TophatStruct Tophat;
  int32_t pfDivergenceX;
  int32_t pfDivergenceY;
};
#pragma pack(pop)
static_assert(sizeof(DRAPassFailFlagStruct) == 212);
static_assert(offsetof(DRAPassFailFlagStruct, Quant) == 4);
static_assert(offsetof(DRAPassFailFlagStruct, Ellip) == 56);
static_assert(offsetof(DRAPassFailFlagStruct, Gauss) == 64);
static_assert(offsetof(DRAPassFailFlagStruct, Gauss.Major) == 92);
static_assert(offsetof(DRAPassFailFlagStruct, Gauss.Minor) == 112);
static_assert(offsetof(DRAPassFailFlagStruct, Tophat) == 132);
static_assert(offsetof(DRAPassFailFlagStruct, Tophat.pfFactor) == 192);
static_assert(offsetof(DRAPassFailFlagStruct, pfDivergenceX) == 204);

class TPassFail : public dra::EventHandler {
 public:
  DRA_RESPONSE_TABLE_DECL;

  TPassFail(TConfig* config, TFrameBuffer* frameBuffer);
  ~TPassFail() override;

  // Called by the computations after each stage; tests at RESULTS_DONE.
  void PassFailProc(long stage);
  void UpdateConfig(int stage) { PassFailProc(stage); }
  DRAPassFailFlagStruct GetPassFailFlag() const { return PassFailFlag; }

  // WM_TIMER of the MDI client's timer 3: ends the TTL pulse.
  void EvTimer(uint64_t id);

  // The TTL output line. Without one set, the first pulse makes it from the registry value
  // "TTLDevice" ("null", "" or "auto" for the first serial adapter, or a device path).
  void SetTtlLine(std::unique_ptr<dra::devices::TtlLine> line);
  dra::devices::TtlLine* GetTtlLine() { return TtlLine.get(); }

  // The checks, each giving 1 (pass), -1 (fail) or 0 (not tested). They use the computations
  // and results copies and the scale of the frame taken by the last PassFailProc (or
  // PrepareChecks in tests).
  int CheckPassFail(const DRAPassFailDbl& limits, double value);
  int CheckPassFailFrac(const DRAPassFailDbl& limits, double value);
  int CheckPassFailFluence(const DRAPassFailDbl& limits, double value);
  int CheckPassFailTotal(const DRAPassFailDbl& limits, double value);
  int CheckPassFailArea(const DRAPassFailDbl& limits, double value);
  int CheckPassFailDiam(const DRAPassFailDbl& limits, double value);
  int CheckPassFailWidth(const DRAPassFailDbl& limits, double value, bool major);
  int CheckPassFailCtr(bool on, double x, double y, double radius, tagDBLPOINT point);
  int CheckPassFailXY(bool on, double centre, double radius, double value, bool major);
  int CheckOrientation();
  // Takes the settings, the results in work and the frame scale from the hub.
  void PrepareChecks();

  // The number as the user sees it: printed in engineering notation and read back.
  static double ReadBack(double value);

 private:
  static int Limit(const DRAPassFailDbl& limits, double w);
  void RunTests();
  void FireActions();
  void Pulse();

  TConfig* Config;
  TFrameBuffer* FrameBuffer;
  std::unique_ptr<dra::devices::TtlLine> TtlLine;
  DRAComputationsStruct Comp{};
  DRAResultsStruct Results{};
  DRAPassFailStruct PassFail{};
  DRAPassFailFlagStruct PassFailFlag{};
  // Scale of the frame the results belong to: 2^CaptureResolution and the pixel pitches.
  double F = 1.0, H = 1.0, V = 1.0;
};
