// Value ranges of the settings records: one global table per record, each a minimum and a
// maximum per field, read by the dialogs, the tool bars, the setters and the remote commands.
// Some bounds are replaced at run time (the Apply...Rule functions below).
//
// Compare checks a whole record field by field in the table's order and stops at the first
// field out of range. It reports the range text of that field and the failing key: its name
// as the record's section writer writes it (for a pass/fail limit the key with "Min" or
// "Max"), and its position among that writer's keys (cfg::SectionKeys). A field its section
// does not store (camera Resolution, capture CameraInput, export FROG, logging SyncLogging)
// reports its field name and position -1.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "app/engine/settings/records.h"

namespace dra::world {
struct Geometry;
struct OriginSetup;
}  // namespace dra::world

template <typename T>
struct Range {
  T MIN;
  T MAX;
};
using IntRange = Range<int32_t>;
using DoubleRange = Range<double>;
using PointRange = Range<DRAPoint>;
// A bool field: 0 to 1, the stored byte read as a signed byte.
struct BoolRange {
  int32_t MIN = 0;
  int32_t MAX = 1;
};
// A text field: bounds on its length.
struct TextRange {
  int32_t MIN;
  int32_t MAX;
};
// A duration in seconds; its range text is written with ttoa, e.g. (:00,999:59:59).
struct SecondsRange {
  int32_t MIN;
  int32_t MAX;
};
// A pass/fail limit: its Min and its Max must each lie in [MIN, MAX].
struct LimitRange {
  double MIN;
  double MAX;
};

// What a failed check reports.
struct RangeFailure {
  int keyPosition = -1;
  std::string key;   // the failing key ("SummingFrames", "TotalMin", ...)
  std::string text;  // the range text ("(2,256)")
};

struct ApertureStructRange {
  IntRange DrawShape{0, 4};
  DoubleRange CenterXLoc{1.0, 10.0};
  DoubleRange CenterYLoc{1.0, 10.0};
  DoubleRange Major{1.0, 10.0};
  DoubleRange Minor{1.0, 10.0};
  IntRange Rotation{-90, 90};
  IntRange DisplayShape{0, 4};
  BoolRange AutoAperture;
  DoubleRange AutoApertureMult{1.0, 3.0};
  // True when the record is in range. On failure `keyPosition` and, when given, `failure`
  // describe the first field out of range.
  bool Compare(const DRAApertureStruct* r, int& keyPosition, RangeFailure* failure = nullptr) const;
};

struct CameraStructRange {
  TextRange CameraName{0, 32};
  TextRange CAMPath{0, 260};
  TextRange CAMFile{0, 260};
  // -1 (none) or an index into a camera's list of at most 20 formats.
  IntRange FrameFormat{-1, 19};
  IntRange Resolution{-1, 4};
  DoubleRange FrameRate{0.0, 1.0};
  // Measured highest frame rate of a camera, frames per second.
  DoubleRange MaxFrameRate{0.0, 100000.0};
  BoolRange InputTrigger;
  DoubleRange ExposureDelay{0.0, 1000.0};
  BoolRange StrobeOutput;
  DoubleRange StrobeDelay{0.0, 1000.0};
  IntRange NumberFrames{1, 0};
  IntRange FrameBufferSize{0, 0};
  BoolRange FramesNotSize;
  IntRange PixelBits{-15, 15};
  DoubleRange PixelHScale{0.001, 1000.0};
  DoubleRange PixelVScale{0.001, 1000.0};
  IntRange PixelUnits{0, 7};
  DoubleRange Gamma{0.1, 10.0};
  BoolRange Lens;
  bool Compare(const DRACameraStruct* r, int& keyPosition, RangeFailure* failure = nullptr) const;
};

struct CameraSpecialStructRange {
  BoolRange SyncPolarity;
  BoolRange ERCPolarity;
  IntRange TransferMode{0, 3};
  IntRange ScanMode{0, 1};
  BoolRange Shutter;
  TextRange ShutterLabels[8] = {{0, 16}, {0, 16}, {0, 16}, {0, 16}, {0, 16}, {0, 16}, {0, 16}, {0, 16}};
  IntRange PLL[7] = {{0, 10000}, {0, 10000}, {0, 10000}, {0, 10000}, {0, 10000}, {0, 10000}, {0, 10000}};
  IntRange HorizontalStart{0, 4095};
  IntRange HorizontalSize{2, 4096};
  IntRange VerticalStart{0, 4095};
  IntRange VerticalSize{2, 4096};
  bool Compare(const DRACameraSpecialStruct* r, int& keyPosition, RangeFailure* failure = nullptr) const;
};

struct CaptureStructRange {
  IntRange CaptureMethod{0, 4};
  IntRange CaptureInterval{1, 100000};
  IntRange BlockLength{1, 100000};
  IntRange Integration{1, 100000};
  BoolRange PostFrameBuffer;
  BoolRange PostFile;
  TextRange PostFileName{0, 260};
  IntRange PostStart{1, 100000};
  IntRange PostNumber{0, 100000};
  IntRange CameraInput{0, 0};
  DoubleRange CameraGain{1.0, 23.815};
  IntRange CameraBlackLevel{0, 255};
  DoubleRange CameraExposure{0.0, 33.33};
  IntRange TriggerType{0, 3};
  BoolRange TriggerOutAlways;
  BoolRange TriggerOutDelay;
  BoolRange TriggerPolarity;
  IntRange TriggerInterval{1, 100000};
  IntRange VideoTriggerLevel{0, 3};
  BoolRange Summing;
  IntRange SummingFrames{2, 256};
  BoolRange Average;
  IntRange AverageFrames{2, 256};
  BoolRange GainCorrect;
  BoolRange ReferenceSubtract;
  IntRange Convolution{0, 5};
  IntRange ReferenceSource{0, 2};
  bool Compare(const DRACaptureStruct* r, int& keyPosition, RangeFailure* failure = nullptr) const;
};

struct ComputationsStructRange {
  DoubleRange EnergyOfBeam{0.0, 1e12};
  DoubleRange EnergyOfFrame{-1e12, 1e12};
  DoubleRange EnergyConv{-1e12, 1e12};
  DoubleRange DensityConv{-1e12, 1e12};
  IntRange EnergyUnits{0, 10};
  BoolRange Quant;
  IntRange BeamWidthMethod{0, 4};
  DoubleRange ClipLow{0.01, 50.0};
  DoubleRange ClipHigh{0.01, 99.0};
  DoubleRange Multiplier{1.0, 10.0};
  BoolRange Ellip;
  BoolRange Gauss;
  IntRange GaussMethod{0, 1};
  BoolRange Tophat;
  IntRange TophatMethod{0, 2};
  BoolRange Divergence;
  IntRange DivergenceMethod{0, 1};
  DoubleRange FocalLength{0.0, 10000.0};
  DoubleRange Separation{0.0, 10000.0};
  DoubleRange XReferenceDiameter{0.0, 1e12};
  DoubleRange YReferenceDiameter{0.0, 1e12};
  BoolRange Histogram;
  IntRange BucketSize{1, 256};
  BoolRange Statistics;
  IntRange StatisticsMethod{0, 2};
  SecondsRange Time{0, 3599999};
  IntRange Frames{1, 100000};
  bool Compare(const DRAComputationsStruct* r, int& keyPosition, RangeFailure* failure = nullptr) const;
};

struct DisplayStructRange {
  BoolRange BeamView2D;
  IntRange Cursors{0, 3};
  BoolRange CursorProfiles;
  IntRange Origin{0, 4};
  PointRange ManualOrigin{{0, 0}, {0, 0}};
  // -1: the display dialog's list without a selection; 4 and 5 are the 3D view's colours.
  IntRange BeamColors{-1, 5};
  TextRange PaletteFileName{0, 260};
  IntRange ScaleType{0, 5};
  IntRange Scale{0, 5};
  IntRange BeamDisplay{0, 7};  // 7: "Current and Column/Row Sum"
  IntRange ReferenceSource{0, 2};
  DoubleRange LowerThreshold{0.0, 255.0};
  DoubleRange UpperThreshold{0.0, 255.0};
  BoolRange ColorBar;
  IntRange CursorAxis{0, 1};
  IntRange Crosshair{0, 4};
  BoolRange Grid;
  BoolRange CrossHatch;
  BoolRange Contour;
  BoolRange WireFrame;
  BoolRange Surface;
  IntRange Rotate{0, 355};
  IntRange Tilt{0, 90};
  IntRange Slice{0, 0};
  bool Compare(const DRADisplayStruct* r, int& keyPosition, RangeFailure* failure = nullptr) const;
  // Fits each value of `r` whose key `fits` names (a value a remote line did not send: what the
  // program decided, a camera window or a conversion of units, may have moved it out of its
  // range) into its range; a text out of range is left as it is, for Compare to judge.
  void Fit(DRADisplayStruct& r, const std::function<bool(const char* key)>& fits) const;
};

struct ExportStructRange {
  TextRange ExportFileName{0, 260};
  IntRange StartFrame{1, 0};
  IntRange NumberFrames{0, 0};
  BoolRange BMP;
  BoolRange FROG;
  BoolRange AsciiComma;
  BoolRange AsciiSpace;
  BoolRange CursorData;
  BoolRange ColumnRowSum;
  bool Compare(const DRAExportStruct* r, int& keyPosition, RangeFailure* failure = nullptr) const;
};

struct FROGStructRange {
  BoolRange UseHeaderInfo;
  DoubleRange DelayIncrement{-10000.0, 10000.0};
  DoubleRange WavelengthIncrement{-10000.0, 10000.0};
  DoubleRange CenterWavelength{0.001, 10000.0};
  bool Compare(const DRAFROGStruct* r, int& keyPosition, RangeFailure* failure = nullptr) const;
};

struct LoadSaveStructRange {
  TextRange FileName{0, 260};
  IntRange StartRecord{1, 100000};
  IntRange NumberRecords{0, 0};
  IntRange StartFrame{0, 0};
  bool Compare(const DRALoadSaveStruct* r, int& keyPosition, RangeFailure* failure = nullptr) const;
};

struct LoggingStructRange {
  IntRange DataLogging{-1, 1};
  TextRange DataFileName{0, 260};
  IntRange ResultsLogging{-1, 1};
  TextRange ResultsFileName{0, 260};
  IntRange ResultsFormat{0, 1};
  IntRange ExportLogging{-1, 1};
  TextRange ExportFileName{0, 260};
  BoolRange BMP;
  BoolRange AsciiComma;
  BoolRange AsciiSpace;
  BoolRange CursorData;
  BoolRange ColumnRowSum;
  IntRange LoggingMethod{0, 2};
  IntRange NumberFrames{1, 100000};
  SecondsRange Time{0, 3599999};
  IntRange PassFailFilter{0, 2};
  // Bits 2 and 8 (remote data and results logging): both together make 10.
  IntRange SyncLogging{0, 10};
  bool Compare(const DRALoggingStruct* r, int& keyPosition, RangeFailure* failure = nullptr) const;
};

struct PassFailStructRange {
  IntRange WhenResults{0, 1};
  BoolRange TTL;
  BoolRange Beep;
  BoolRange Stop;
  BoolRange PassFail;
  LimitRange Total{-1e12, 1e12};
  LimitRange PercentTotal{0.0, 100.0};
  LimitRange PeakFluence{-1e12, 1e12};
  LimitRange ValleyFluence{-1e12, 1e12};
  BoolRange Centroid;
  DoubleRange CentroidXLoc{-1e12, 1e12};
  DoubleRange CentroidYLoc{-1e12, 1e12};
  DoubleRange CentroidRadius{0.0, 1e12};
  LimitRange Major{0.0, 1e12};
  LimitRange Minor{0.0, 1e12};
  LimitRange Diameter{0.0, 1e12};
  LimitRange Roundness{0.0, 1.0};
  BoolRange Orientation;
  IntRange RotateOrientation{-90, 90};
  IntRange RotateRange{0, 90};
  BoolRange GaussCentroid;
  DoubleRange GaussCentroidXLoc{-1e12, 1e12};
  DoubleRange GaussCentroidYLoc{-1e12, 1e12};
  DoubleRange GaussCentroidRadius{0.0, 1e12};
  LimitRange GaussWidthMajor{0.0, 1e12};
  LimitRange GaussWidthMinor{0.0, 1e12};
  LimitRange GaussHeight{-1e12, 1e12};
  LimitRange GaussCorrelation{0.0, 1.0};
  LimitRange GaussDeviation{0.0, 1e12};
  BoolRange GaussCentroidMinor;
  DoubleRange GaussCentroidRadiusMinor{0.0, 1e12};
  LimitRange GaussHeightMinor{-1e12, 1e12};
  LimitRange GaussCorrelationMinor{0.0, 1.0};
  LimitRange GaussDeviationMinor{0.0, 1e12};
  LimitRange TophatFluence{-1e12, 1e12};
  LimitRange TophatMean{-1e12, 1e12};
  LimitRange TophatDeviation{-1e12, 1e12};
  LimitRange TophatSDM{0.0, 1000.0};
  LimitRange EffectiveArea{0.0, 1e12};
  LimitRange EffectiveDiameter{0.0, 1e12};
  LimitRange TophatFactor{0.0, 1.0};
  LimitRange TophatFluenceMinor{-1e12, 1e12};
  LimitRange TophatMeanMinor{-1e12, 1e12};
  LimitRange TophatDeviationMinor{-1e12, 1e12};
  LimitRange TophatSDMMinor{0.0, 1000.0};
  LimitRange DivergenceMajor{0.0, 3142.0};
  LimitRange DivergenceMinor{0.0, 3142.0};
  bool Compare(const DRAPassFailStruct* r, int& keyPosition, RangeFailure* failure = nullptr) const;
};

struct PrintStructRange {
  BoolRange BeamImage;
  BoolRange Results;
  BoolRange SeparatePages;
  BoolRange CurrentOnly;
  IntRange StartFrame{1, 0};
  IntRange NumberFrames{0, 0};
  BoolRange DarkBackground;
  bool Compare(const DRAPrintStruct* r, int& keyPosition, RangeFailure* failure = nullptr) const;
};

// The global tables (GUI thread only).
extern ApertureStructRange ApertureRange;       // frame pixels
extern ApertureStructRange ApertureWorldRange;  // the user's coordinates and units
extern CameraStructRange CameraRange;
extern CameraSpecialStructRange CameraSpecialRange;
extern CaptureStructRange CaptureRange;
extern ComputationsStructRange ComputationsRange;
extern DisplayStructRange DisplayRange;
extern ExportStructRange ExportRange;
extern FROGStructRange FROGRange;
extern LoadSaveStructRange LoadSaveRange;
extern LoggingStructRange LoggingRange;
extern PassFailStructRange PassFailRange;
extern PrintStructRange PrintRange;

// Puts every table back to its bounds at program start.
void ResetRanges();

// ---- Run-time bounds ------------------------------------------------------------------------
// Aperture: world centre bounds span the world rectangle of the capture (y from the second
// corner to the first for origins 0, 2 and 4), axes from 12 pixels (pitch x 12 x 2^r) to the
// rectangle's width and |height|; the pixel table takes the centre bounds in frame pixels
// and the axes divided by 2^r x pitch (when the horizontal pitch is not 0).
void ApplyApertureRule(const dra::world::Geometry& corners, const dra::world::Geometry& conv,
                       const dra::world::OriginSetup& origin, int mode, double hscale, double vscale);
// Memory: the NumberFrames maximum is physical memory / (bytes per frame + 2048), the
// FrameBufferSize maximum physical memory in kilobytes (both clamped to the int range); the
// export, load/save and print frame maxima become the camera's frame count.
void ApplyMemoryRule(uint64_t physicalMemoryBytes, int64_t bytesPerFrame, int cameraNumberFrames);
// The frame-range maxima of the export, load/save and print records: the camera's frame count
// (part of ApplyMemoryRule; the hub applies it at every camera change).
void ApplyFrameCountRule(int cameraNumberFrames);
// Frames that fit in memory at a capture of width x height (2 bytes per pixel + 2048 each).
int32_t FramesForMemory(uint64_t physicalMemoryBytes, int64_t width, int64_t height);
// Frames a frame buffer of `kilobytes` (of 1024 bytes) holds: kilobytes x 1024 / bytes per
// frame, computed in 64 bits and clamped to the int range; 0 for a frame size of 0 or less.
int32_t FramesInBuffer(int64_t kilobytes, int64_t bytesPerFrame);
// Bytes of one frame of the capture's maximum size (MaxHorizontal x MaxVertical x 2).
int64_t MemPerFrame(const DRACaptureStruct& capture);
// Physical memory of the machine in bytes (0 when unknown).
uint64_t PhysicalMemoryBytes();
// Camera window: Resolution maximum 4 below 1024 columns, else 5; ManualOrigin inside the window.
void ApplyCameraSpecialRule(const DRACameraSpecialStruct& special);
// Camera controls when a camera is selected: gain 1.4 to its largest gain; the black-level
// range only for model 456; the exposure range.
void ApplyCameraControlRule(int modelNumber, double maxGain, int32_t blackMin, int32_t blackMax, double exposureMin,
                            double exposureMax);
// Slice maximum: how often the capture width halves while above 15, minus 1 (at least 0).
void ApplyCaptureRule(int32_t captureWidth);
// Thresholds: largest pixel value - 1, times the energy-density factor when one is given
// (> 0), rounded to four significant digits. Returns the new maximum.
double ApplyThresholdRule(int32_t maxPixel, double densityFactor = 0.0);
// Lowers the two thresholds of a display record to the current maxima.
void LowerThresholds(DRADisplayStruct& display);

// The display thresholds are pixel values of the frame shown, counted in that frame's depth (the
// camera's when no frame is shown): the hub's setter takes them so (TConfig::ThresholdMaxPixel),
// a configuration file names that depth in [Display] "ThresholdBits" and its check counts them
// in it (a file without the key, from an earlier build, in its camera's depth). `maxPixel` below
// is the number of levels of that depth.
inline constexpr char kThresholdBitsKey[] = "ThresholdBits";
// A positive upper threshold follows the depth: it becomes maxPixel - 1. A negative one is the
// user's (its magnitude), and 0 stays 0.
void FollowThresholdDepth(DRADisplayStruct& display, int32_t maxPixel);
// FollowThresholdDepth, and the lower threshold and the magnitude of a user's upper threshold
// within 0 .. maxPixel - 1: the thresholds as a frame of that depth shows them (what a
// configuration file holds, so that its check takes what the program saved).
void FitThresholdsToDepth(DRADisplayStruct& display, int32_t maxPixel);
