// Results records of the computations: one frame's results, the running statistics over
// frames and the displayed histogram.
//
// DRAResultsStruct and DRAStatisticsStruct are copied byte for byte into the client frame
// record, so their layouts are fixed (byte-packed, little-endian, IEEE doubles) and checked
// below. The two frame totals of the statistics carry 80-bit extended sums; they are stored as
// ten explicit bytes (Extended80: bytes 0-7 the 64-bit significand with its explicit integer
// bit, bytes 8-9 the 15-bit exponent biased by 16383 with the sign in the top bit) and read and
// written only through the codec below, never through the layout of `long double`.
//
// Units: positions, widths and areas in frame pixels (column x, row y from the top-left pixel),
// intensities in sensor counts (frame pixel / 2^PixelBitsFraction), angles in degrees,
// divergence in milliradians.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/base/dblgeom.h"  // tagDBLPOINT

static_assert(sizeof(tagDBLPOINT) == 16);

#pragma pack(push, 1)

// 80-bit extended real, stored as its ten bytes.
struct Extended80 {
  uint8_t bytes[10];
};
static_assert(sizeof(Extended80) == 10);

struct DRAQuantResults {
  double FrameTotal;
  double ApertureTotal;
  double ApertureFrac;
  double Peak;
  double Valley;
  tagDBLPOINT PeakLoc;
  tagDBLPOINT Centroid;
  double Radius;
  tagDBLPOINT BeamWidth;
  double Diameter;
};

struct DRAEllipResults {
  double Rotation;
  double Roundness;
};

struct DRAGaussWholeResults {
  tagDBLPOINT Centroid;
  tagDBLPOINT Width;
  double Height;
  double Deviation;
  double Correlation;
};

struct DRAGaussLineResults {
  double Centroid;
  double Width;
  double Height;
  double Deviation;
  double Correlation;
};

struct DRAGaussResults {
  DRAGaussWholeResults Whole;
  DRAGaussLineResults Major;
  DRAGaussLineResults Minor;
};

struct DRATophatLevels {
  double Mean;
  double StdDev;
  double SDMean;
  double Min;
  double Max;
};

struct DRATophatResults {
  DRATophatLevels Whole;
  DRATophatLevels Major;
  DRATophatLevels Minor;
  double Factor;
  double EffectiveArea;
  double EffectiveDiameter;
};

// One frame's results (420 bytes).
struct DRAResultsStruct {
  int32_t FrameNumber;
  DRAQuantResults Quant;
  DRAEllipResults Ellip;
  DRAGaussResults Gauss;
  DRATophatResults Tophat;
  tagDBLPOINT Divergence;
};

static_assert(sizeof(DRAResultsStruct) == 420);
static_assert(offsetof(DRAResultsStruct, Quant.FrameTotal) == 4);
static_assert(offsetof(DRAResultsStruct, Quant.ApertureTotal) == 12);
static_assert(offsetof(DRAResultsStruct, Quant.ApertureFrac) == 20);
static_assert(offsetof(DRAResultsStruct, Quant.Peak) == 28);
static_assert(offsetof(DRAResultsStruct, Quant.Valley) == 36);
static_assert(offsetof(DRAResultsStruct, Quant.PeakLoc) == 44);
static_assert(offsetof(DRAResultsStruct, Quant.Centroid) == 60);
static_assert(offsetof(DRAResultsStruct, Quant.Radius) == 76);
static_assert(offsetof(DRAResultsStruct, Quant.BeamWidth) == 84);
static_assert(offsetof(DRAResultsStruct, Quant.Diameter) == 100);
static_assert(offsetof(DRAResultsStruct, Ellip.Rotation) == 108);
static_assert(offsetof(DRAResultsStruct, Ellip.Roundness) == 116);
static_assert(offsetof(DRAResultsStruct, Gauss.Whole.Centroid) == 124);
static_assert(offsetof(DRAResultsStruct, Gauss.Whole.Width) == 140);
static_assert(offsetof(DRAResultsStruct, Gauss.Whole.Height) == 156);
static_assert(offsetof(DRAResultsStruct, Gauss.Whole.Deviation) == 164);
static_assert(offsetof(DRAResultsStruct, Gauss.Whole.Correlation) == 172);
static_assert(offsetof(DRAResultsStruct, Gauss.Major.Centroid) == 180);
static_assert(offsetof(DRAResultsStruct, Gauss.Major.Width) == 188);
static_assert(offsetof(DRAResultsStruct, Gauss.Major.Height) == 196);
static_assert(offsetof(DRAResultsStruct, Gauss.Major.Deviation) == 204);
static_assert(offsetof(DRAResultsStruct, Gauss.Major.Correlation) == 212);
static_assert(offsetof(DRAResultsStruct, Gauss.Minor.Centroid) == 220);
static_assert(offsetof(DRAResultsStruct, Gauss.Minor.Width) == 228);
static_assert(offsetof(DRAResultsStruct, Gauss.Minor.Height) == 236);
static_assert(offsetof(DRAResultsStruct, Gauss.Minor.Deviation) == 244);
static_assert(offsetof(DRAResultsStruct, Gauss.Minor.Correlation) == 252);
static_assert(offsetof(DRAResultsStruct, Tophat.Whole.Mean) == 260);
static_assert(offsetof(DRAResultsStruct, Tophat.Whole.StdDev) == 268);
static_assert(offsetof(DRAResultsStruct, Tophat.Whole.SDMean) == 276);
static_assert(offsetof(DRAResultsStruct, Tophat.Whole.Min) == 284);
static_assert(offsetof(DRAResultsStruct, Tophat.Whole.Max) == 292);
static_assert(offsetof(DRAResultsStruct, Tophat.Major) == 300);
static_assert(offsetof(DRAResultsStruct, Tophat.Minor) == 340);
static_assert(offsetof(DRAResultsStruct, Tophat.Factor) == 380);
static_assert(offsetof(DRAResultsStruct, Tophat.EffectiveArea) == 388);
static_assert(offsetof(DRAResultsStruct, Tophat.EffectiveDiameter) == 396);
static_assert(offsetof(DRAResultsStruct, Divergence) == 404);

// Running statistics of one double result (48 bytes).
struct DRAStatStruct {
  double Sum;
  double SumSqr;
  double Mean;
  double Dev;
  double Min;
  double Max;
};
static_assert(sizeof(DRAStatStruct) == 48);

// Running statistics with extended sums, for the frame totals (52 bytes).
struct DRALongStatStruct {
  Extended80 Sum;
  Extended80 SumSqr;
  double Mean;
  double Dev;
  double Min;
  double Max;
};
static_assert(sizeof(DRALongStatStruct) == 52);
static_assert(offsetof(DRALongStatStruct, Mean) == 20);

// Running statistics of a point result (96 bytes).
struct DRAPointStatStruct {
  DRAStatStruct x;
  DRAStatStruct y;
};
static_assert(sizeof(DRAPointStatStruct) == 96);

struct DRAQuantStatistics {
  DRALongStatStruct FrameTotal;
  DRALongStatStruct ApertureTotal;
  DRAStatStruct ApertureFrac;
  DRAStatStruct Peak;
  DRAStatStruct Valley;
  DRAPointStatStruct PeakLoc;
  DRAPointStatStruct Centroid;
  DRAStatStruct Radius;
  DRAPointStatStruct BeamWidth;
  DRAStatStruct Diameter;
};

struct DRAEllipStatistics {
  DRAStatStruct Rotation;
  DRAStatStruct Roundness;
};

struct DRAGaussWholeStatistics {
  DRAPointStatStruct Centroid;
  DRAPointStatStruct Width;
  DRAStatStruct Height;
  DRAStatStruct Deviation;
  DRAStatStruct Correlation;
};

struct DRAGaussLineStatistics {
  DRAStatStruct Centroid;
  DRAStatStruct Width;
  DRAStatStruct Height;
  DRAStatStruct Deviation;
  DRAStatStruct Correlation;
};

struct DRAGaussStatistics {
  DRAGaussWholeStatistics Whole;
  DRAGaussLineStatistics Major;
  DRAGaussLineStatistics Minor;
};

struct DRATophatLevelStatistics {
  DRAStatStruct Mean;
  DRAStatStruct StdDev;
  DRAStatStruct SDMean;
  DRAStatStruct Min;
  DRAStatStruct Max;
};

struct DRATophatStatistics {
  DRATophatLevelStatistics Whole;
  DRATophatLevelStatistics Major;
  DRATophatLevelStatistics Minor;
  DRAStatStruct Factor;
  DRAStatStruct EffectiveArea;
  DRAStatStruct EffectiveDiameter;
};

// Running statistics over the frames since the last reset (2508 bytes): one accumulator per
// result of DRAResultsStruct, in the same order and with the same names.
struct DRAStatisticsStruct {
  int32_t NumberFrames;
  DRAQuantStatistics Quant;
  DRAEllipStatistics Ellip;
  DRAGaussStatistics Gauss;
  DRATophatStatistics Tophat;
  DRAPointStatStruct Divergence;
};

static_assert(sizeof(DRAStatisticsStruct) == 2508);
static_assert(offsetof(DRAStatisticsStruct, Quant.FrameTotal) == 4);
static_assert(offsetof(DRAStatisticsStruct, Quant.ApertureTotal) == 56);
static_assert(offsetof(DRAStatisticsStruct, Quant.ApertureFrac) == 108);
static_assert(offsetof(DRAStatisticsStruct, Quant.Peak) == 156);
static_assert(offsetof(DRAStatisticsStruct, Quant.Valley) == 204);
static_assert(offsetof(DRAStatisticsStruct, Quant.PeakLoc) == 252);
static_assert(offsetof(DRAStatisticsStruct, Quant.Centroid) == 348);
static_assert(offsetof(DRAStatisticsStruct, Quant.Radius) == 444);
static_assert(offsetof(DRAStatisticsStruct, Quant.BeamWidth) == 492);
static_assert(offsetof(DRAStatisticsStruct, Quant.Diameter) == 588);
static_assert(offsetof(DRAStatisticsStruct, Ellip.Rotation) == 636);
static_assert(offsetof(DRAStatisticsStruct, Ellip.Roundness) == 684);
static_assert(offsetof(DRAStatisticsStruct, Gauss.Whole.Centroid) == 732);
static_assert(offsetof(DRAStatisticsStruct, Gauss.Whole.Width) == 828);
static_assert(offsetof(DRAStatisticsStruct, Gauss.Whole.Height) == 924);
static_assert(offsetof(DRAStatisticsStruct, Gauss.Whole.Deviation) == 972);
static_assert(offsetof(DRAStatisticsStruct, Gauss.Whole.Correlation) == 1020);
static_assert(offsetof(DRAStatisticsStruct, Gauss.Major) == 1068);
static_assert(offsetof(DRAStatisticsStruct, Gauss.Major.Width) == 1116);
static_assert(offsetof(DRAStatisticsStruct, Gauss.Minor) == 1308);
static_assert(offsetof(DRAStatisticsStruct, Tophat.Whole) == 1548);
static_assert(offsetof(DRAStatisticsStruct, Tophat.Major) == 1788);
static_assert(offsetof(DRAStatisticsStruct, Tophat.Minor) == 2028);
static_assert(offsetof(DRAStatisticsStruct, Tophat.Factor) == 2268);
static_assert(offsetof(DRAStatisticsStruct, Tophat.EffectiveArea) == 2316);
static_assert(offsetof(DRAStatisticsStruct, Tophat.EffectiveDiameter) == 2364);
static_assert(offsetof(DRAStatisticsStruct, Divergence) == 2412);

// The displayed histogram (262,184 bytes). Bucket k (-32768..32767) is HistArray[32768 + k].
struct DRAHistStruct {
  double Min;     // lowest bucket bound in counts: -2^|PixelBits|
  double Max;     // highest level in counts: 2^|PixelBits| - 1
  double BarMax;  // largest bucket count
  double BarMin;  // smallest bucket count
  int32_t Delta;  // bucket size in counts, at least 1
  int32_t NumberOfBuckets;
  int32_t HistArray[65536];
};
static_assert(sizeof(DRAHistStruct) == 262184);
static_assert(offsetof(DRAHistStruct, HistArray) == 40);

#pragma pack(pop)

// Results stages: lParam of CC_RESULTS, posted to the MDI client with wParam = CC_RESULTS.
constexpr uint32_t CC_RESULTS = 0x1440;
constexpr long RESULTS_QUANT = 0x1441;
constexpr long RESULTS_ELLIP = 0x1442;  // pass/fail test only, never posted
constexpr long RESULTS_WIDTH = 0x1443;
constexpr long RESULTS_GAUSS = 0x1444;
constexpr long RESULTS_TOPHAT = 0x1445;
constexpr long RESULTS_DIVERGENCE = 0x1446;
constexpr long RESULTS_HISTOGRAM = 0x1447;
constexpr long RESULTS_STATISTICS = 0x1448;
constexpr long RESULTS_DONE = 0x1449;

// Codec of the 80-bit extended real. Encoding rounds nothing on x86 (long double is the same
// format there); elsewhere the value is converted exactly as far as long double allows.
Extended80 EncodeExtended80(long double v);
long double DecodeExtended80(const Extended80& e);
