// TResults: the component library's results engine. It reduces one frame (TVCLFrame<int>, pixel
// values x 128) to its beam results, writes them into the frame's header, converts them into
// world units and texts, tests them against a reference frame (monitor) and keeps running
// statistics of M-squared runs.
//
// The engine's figures are its own (ISO 11146 generalised widths, its own aperture spans and
// knife edge) and are not shared with DRA-USB's computations.
//
// Files: results.cpp (pipeline, calibration), units.cpp (world values and texts), stats.cpp
// (statistics), monitor.cpp (pass/fail), widths.cpp (moments, widths, apertures, divergence,
// bloom), aperture.cpp (row spans of aperture shapes), fits.cpp (the fit entry points).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "complib/capture/regutil.h"
#include "complib/capture/vclframe.h"

namespace complib::analysis {

using capture::ApertureStruct;
using capture::doubleStruct;
using capture::intStruct;
using capture::ResultsStruct;
using capture::TDblPointStruct;
using capture::TVCLFrame;
using capture::VCLHeader;

// ---- Records ----------------------------------------------------------------------------------

struct TDblPoint {
  double x = 0;
  double y = 0;
};

// The M-squared record (filled by the M-squared fit).
struct M2ResultsStruct {
  TDblPoint FocusWaist;
  TDblPoint FocusDivergence;
  TDblPoint FocusWaistLocation;
  TDblPoint FocalPlaneWidth;
  bool FocalPlaneFitted = false;
  TDblPoint FocusRayleighRange;
  TDblPoint InputWaist;
  TDblPoint InputDivergence;
  TDblPoint InputWaistLocation;
  TDblPoint InputRayleighRange;
  TDblPoint MSquared;
  double Astigmatism = 0;
  double Asymmetry = 0;
  TDblPoint RealTimeDivergence;
  TDblPoint RealTimeMSquared;
};

// Running statistics (Deviation: sample standard deviation).
struct StatStruct {
  double Sum = 0, SumSq = 0, Mean = 0, Deviation = 0, Minimum = 0, Maximum = 0;
};
struct LongStatStruct {
  long double Sum = 0, SumSq = 0;
  double Mean = 0, Deviation = 0, Minimum = 0, Maximum = 0;
};
struct PointStatStruct {
  StatStruct X;
  StatStruct Y;
};

// Statistics over M-squared runs, one accumulator per member of the M-squared record.
struct StatisticsStruct {
  int32_t Runs = 0;
  PointStatStruct InputWaist;
  PointStatStruct InputDivergence;
  PointStatStruct InputWaistLocation;
  PointStatStruct InputRayleighRange;
  PointStatStruct MSquared;
  StatStruct Astigmatism;
  StatStruct Asymmetry;
  PointStatStruct FocusWaist;
  PointStatStruct FocusDivergence;
  PointStatStruct FocusWaistLocation;
  PointStatStruct FocusRayleighRange;
};

// One monitor limit: a value passes when it is within [Low, High] (each when switched on) and
// within Percent of the reference value (when switched on).
struct MonitorLimitStruct {
  bool LowOn = false;
  double Low = 0;
  bool HighOn = false;
  double High = 0;
  bool PercentOn = false;
  double Percent = 0;
};

// Monitor records, in this order.
enum MonitorQuantity {
  kMonitorTotal = 0,        // Pixel of Quant.ApertureTotal
  kMonitorDivergenceX = 1,  // World of Divergence.X
  kMonitorDivergenceY = 2,
  kMonitorWidthX = 3,       // World of Quant.BeamWidth.X
  kMonitorWidthY = 4,
  kMonitorArea = 5,         // Pixel of Tophat.EffectiveIrradiationArea
  kMonitorQuantities = 6
};

// Length unit: 0 "PX", 1 "µm", 2 "mm", 3 "m".
using TPixelUnits = uint8_t;
// Energy unit: 0 " kW" .. 5 " pW", 6 " kJ" .. 11 " pJ".
using TEnergyUnits = uint8_t;

// Characters of numbers in texts (the locale's in a host; fixed defaults otherwise).
struct TFormatSettings {
  char DecimalSeparator = '.';
  char ThousandSeparator = ',';
};
// The decimal and grouping characters of the process's LC_NUMERIC environment (a character
// without a single CP1252 byte falls back to the default).
TFormatSettings LocaleFormatSettings();

// Formats a value with a number pattern: '0' a digit always shown, '#' a digit shown when
// significant, ',' in the integer part for grouping, '.' the decimal point, "e+00"/"e-00" (or
// 'E') for scientific notation with at least as many exponent digits as zeros. Halves round
// away from zero.
std::string FormatFloat(const std::string& pattern, double value, const TFormatSettings& fs = {});

// One span of columns per row; a row whose Start exceeds its End is empty.
struct RowSpan {
  int32_t Start = 0;
  int32_t End = -1;
};
using EndPointListType = std::vector<RowSpan>;

// A projection: one sum per line offset; offsets from First() to Last() are stored, reads
// outside them give 0.
class Projection {
 public:
  void Reset(int first, int last);  // keeps its storage when it is large enough
  double& operator[](int offset) { return v_[static_cast<size_t>(offset - first_)]; }
  double At(int offset) const {
    return offset < first_ || offset > Last() ? 0.0 : v_[static_cast<size_t>(offset - first_)];
  }
  bool Contains(int offset) const { return offset >= first_ && offset <= Last(); }
  int First() const { return first_; }
  int Last() const { return first_ + static_cast<int>(n_) - 1; }

 private:
  std::vector<double> v_;
  size_t n_ = 0;
  int first_ = 0;
};

void ResetResultsStruct(ResultsStruct* r);

// Calls fn(name, entry) for every double entry of a results record, in record order, named by
// member path ("Quant.Centroid.X"); ResultsStruct::Reserved and the int wheel settings are left out.
void ForEachResult(ResultsStruct& r, const std::function<void(const char*, doubleStruct&)>& fn);

// ---- The engine -------------------------------------------------------------------------------

class TResults {
 public:
  // `designing`: the component is only being placed on a form (no registry, no number formats).
  explicit TResults(bool designing = false);
  ~TResults();
  TResults(const TResults&) = delete;
  TResults& operator=(const TResults&) = delete;

  // ---- Settings (public members, set by the host) ----
  double KnifeEdgeClipLow = 0.1;
  double KnifeEdgeClipHigh = 0.9;
  double KnifeEdgeMultiplier = 1.561;
  double AutoApertureFactor = 2.0;
  std::unique_ptr<capture::TRegUtil> Registry;  // "ZOffset" for the M-squared fit
  TVCLFrame<int>* Frame = nullptr;
  TVCLFrame<int>** Frames = nullptr;  // [0] reference, [1..n] frames, nullptr ends the list
  int FrameCount = 0;
  bool AutoAperture = true;
  ApertureStruct AutoApertureRegion;
  uint8_t ApertureMode = 0;  // 0 no azimuth, 1 azimuth always, 2 unless the beam is round
  uint8_t WidthMethod = 0;   // 0 none, 1 knife edge, 2 variable aperture
  bool TophatOn = false;
  uint8_t TophatMode = 0;
  double TophatLevel = 0;
  double TophatFraction = 0.05;
  double TophatOffset = 12.0;
  bool GaussOn = false;
  double CalibratedEnergy = 0;
  double CalibratedTotal = 0;
  double EnergyFactor = 1.0;
  double DensityFactor = 1.0;
  std::string EnergyFormat, EnergyFineFormat, DensityFormat, DensityFineFormat;
  std::string EnergySuffix, DensitySuffix;
  TEnergyUnits EnergyUnits = 1;
  std::string EnergyUnitText;
  int Resolution = 0;
  double PixelHScale = 1.0;
  double PixelVScale = 1.0;
  TPixelUnits PixelUnits = 0;
  std::string PixelUnitText;
  std::string LengthFormat, LengthFineFormat, DivergenceFormat, FractionFormat,
      FractionFineFormat, AngleFormat, AngleFineFormat, BloomFormat, BloomFineFormat, AreaFormat,
      AreaFineFormat, ZFormat, NDFormat;
  TFormatSettings FormatSettings;
  int ZScale = 50;
  double Wavelength = 632.0;
  double FocalLength = 500.0;
  bool RemoveOutliers = false;
  int OutlierLevel = 0;
  double OutlierThreshold = 1.0;
  double ZOffset = 0;
  M2ResultsStruct M2Results;
  static constexpr int kFitSeries = 101;  // used from index 1
  double FitWidthX[kFitSeries] = {};
  double FitWidthY[kFitSeries] = {};
  double FitZ[kFitSeries] = {};
  StatisticsStruct Statistics;
  bool StatisticsOverflow = false;
  MonitorLimitStruct MonitorLimits[kMonitorQuantities];
  bool MonitorOn = false;
  ResultsStruct ResultsRecord;
  std::function<void(int)> OnProgress;

  // ---- Working buffers of the computations (valid for the frame in work) ----
  Projection XProjection;  // profile along the azimuth axis
  Projection YProjection;  // profile across it
  int XCentreLine = 0;
  int YCentreLine = 0;
  EndPointListType EndPointList;  // one span per row of the frame in work

  // ---- Pipeline ----
  void SetFrame(TVCLFrame<int>* frame);
  void SetFrameArray(TVCLFrame<int>** frames);

  void SetPixelHScale(double v);
  void SetPixelVScale(double v);
  void SetPixelUnits(TPixelUnits u);
  void SetCalibratedEnergy(double e);
  void SetCalibratedFrameEnergy(double e);
  void SetCalibratedTotal(double t);
  void SetCalibratedEnergyUnits(TEnergyUnits u);

  // ---- World values and texts ----
  double WorldResults(double pixel, int kind) const;
  double FrameResults(double world, int kind) const;
  std::string WorldStringResults(double world, int kind, bool withUnit, bool fine) const;
#define COMPLIB_WORLD_STRING(Name)                                         \
  void WorldString##Name(doubleStruct& d, bool withUnit) const;            \
  std::string WorldString##Name(double world, bool withUnit, bool fine) const;
  COMPLIB_WORLD_STRING(Energy)
  COMPLIB_WORLD_STRING(Density)
  COMPLIB_WORLD_STRING(LocationX)
  COMPLIB_WORLD_STRING(LocationY)
  COMPLIB_WORLD_STRING(Diameter)
  COMPLIB_WORLD_STRING(Angle)
  COMPLIB_WORLD_STRING(Fraction)
  COMPLIB_WORLD_STRING(Divergence)
  COMPLIB_WORLD_STRING(Blooming)
  COMPLIB_WORLD_STRING(Area)
  COMPLIB_WORLD_STRING(ZLocation)
  COMPLIB_WORLD_STRING(NDFilter)
#undef COMPLIB_WORLD_STRING
  void WorldString(ResultsStruct* r, bool withUnit) const;

  // ---- Statistics ----
  void Accumulate(LongStatStruct& s, int n, double x);
  void Accumulate(StatStruct& s, int n, double x);
  void Accumulate(PointStatStruct& s, int n, TDblPoint p);
  void Accumulate(PointStatStruct& s, int n, int x, int y);
  void AddStatistics();
  void ResetStatistics();

  // ---- Monitor ----
  static int MonitorPassFail(bool lowOn, bool highOn, double low, double high, bool percentOn,
                             double percent, double value, double reference);
  void YAGMonitorCompute(TVCLFrame<int>* frame);

  // ---- Computations of the frame in work ----
  void Compute(TVCLFrame<int>* frame);
  void AperEndPointList();
  void FirstMoment();
  void AzimuthAngle(bool threshold);
  void Ellip();
  void MajorMinorColumns();
  void KnifeEdge();
  void VariableApertureWidth();
  void VariableApertureDiameter();
  void SecondMoment();
  void Divergence();
  void Bloom();

  // ---- Aperture regions (rows 0 .. Height - 1 of the frame in work) ----
  void GetRegion(const ApertureStruct& ap, EndPointListType& list) const;
  void GetEllipseRegion(const ApertureStruct& ap, EndPointListType& list) const;
  void GetRectangleRegion(const ApertureStruct& ap, EndPointListType& list) const;
  void GetCircleRegion(const ApertureStruct& ap, EndPointListType& list) const;

  // ---- Fits (fits.cpp). Each returns false while it is not computed; the pipeline calls them
  // in place and leaves their entries at 0 then. ----
  bool ComputeTophat();                      // Tophat entries, TophatLevel
  bool ComputeGauss();                       // Gauss entries; OnProgress(k) after pass k
  bool M2Fit();                              // M2Results and the fit series over Frames
  bool M2RealTime(TVCLFrame<int>* frame);    // RealTime entries of M2Results

 private:
  void OverflowStatistics();  // message, then the statistics start again
  // The frame in work: its header and pixels, valid only when its geometry fits its storage.
  bool Bind(TVCLFrame<int>* frame);
  int Pixel(int x, int y) const { return data_[static_cast<size_t>(y) * width_ + x]; }
  double SpanSum(const EndPointListType& list) const;
  void ResetEndPoints(RowSpan span);
  void ProjectLines(Projection& p, int& centre, double slope, bool alongColumns, int cx, int cy);
  bool KnifeEdgeWidth(const Projection& p, double& width) const;
  bool ApertureWidth(const Projection& p, double z, double& width) const;

  VCLHeader* header_ = nullptr;  // of the frame in work
  const int* data_ = nullptr;
  int width_ = 0, height_ = 0;
  // How each projection was walked, for the variable-aperture centre: true when its lines step
  // along columns (offsets are rows); the line slope (rows per column, or columns per row).
  bool xAlongColumns_ = false, yAlongColumns_ = true;
  double xSlope_ = 0, ySlope_ = 0;
};

}  // namespace complib::analysis
