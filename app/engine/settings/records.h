// Settings records of the measurement engine and the frame header.
//
// Every record is a plain, byte-packed value (no pointers, copied whole). Layouts are fixed:
// the frame header embeds the camera, camera-special and capture records, capture buffers
// carry a tagCaptureInfo written by the acquisition side, and the sizes below are checked at
// compile time.
//
// Defaults: value-initialising a record (`DRACameraStruct c{};`) gives all zero bytes, which is
// what a frame header needs. The built-in defaults of the program are returned by the functions
// DefaultAperture(), DefaultCamera(), ... DefaultPrintData() (records.cpp). DefaultCamera()
// leaves CAMPath empty: the configuration hub sets it to the program folder + "cameras/".
//
// Packed fields: an int, double or uint16 member may sit at an odd address. Read and write
// it by value (`int n = r.NumberFrames;`), never bind it to a reference: `const int&`
// parameters (EXPECT_EQ, std::min, std::max) need a copy first (`+r.NumberFrames`). Nested
// records and char arrays have alignment 1 and may be passed by reference.
#pragma once

#include <cstddef>
#include <cstdint>

#pragma pack(push, 1)

// Win32-style point: x then y, 32-bit signed each.
struct DRAPoint {
  int32_t x;
  int32_t y;
};
static_assert(sizeof(DRAPoint) == 8);

// Frame-format record of the camera interface.
struct LUCAM_FRAME_FORMAT {
  uint32_t xOffset;
  uint32_t yOffset;
  uint32_t width;
  uint32_t height;
  uint32_t pixelFormat;
  union {
    uint16_t subSampleX;
    uint16_t binningX;
  };
  uint16_t flagsX;  // 1 = binning, 0 = sub-sampling
  union {
    uint16_t subSampleY;
    uint16_t binningY;
  };
  uint16_t flagsY;
};
static_assert(sizeof(LUCAM_FRAME_FORMAT) == 28);

// Manually drawn aperture and automatic aperture (lengths in frame pixels).
struct DRAApertureStruct {
  int32_t DrawShape;  // 0 None, 1 Circle, 2 Square, 3 Ellipse, 4 Rectangle
  double CenterXLoc;
  double CenterYLoc;
  double Major;
  double Minor;
  int32_t Rotation;      // degrees
  int32_t DisplayShape;  // as DrawShape
  bool AutoAperture;
  double AutoApertureMult;
};
static_assert(sizeof(DRAApertureStruct) == 53);

// Camera and its frame format.
struct DRACameraStruct {
  char CameraName[32];
  char CAMPath[260];
  char CAMFile[260];
  int32_t FrameFormat;  // index into the camera's format list, -1 none
  LUCAM_FRAME_FORMAT Format;
  int32_t Resolution;  // binning power of the full frame (not stored in files)
  int32_t PixelBits;   // negative: pyroelectric camera kind; magnitude = bit depth
  double FrameRate;    // factor on MaxFrameRate
  double MaxFrameRate;
  bool InputTrigger;
  double ExposureDelay;
  bool StrobeOutput;
  double StrobeDelay;
  int32_t NumberFrames;
  int32_t FrameBufferSize;  // kilobytes of 1024 bytes
  bool FramesNotSize;
  double PixelHScale;
  double PixelVScale;
  int32_t PixelUnits;  // 0 PX,1 um,2 mm,3 cm,4 m,5 in,6 mils,7 mrad
  double Gamma;
  bool Lens;
};
static_assert(sizeof(DRACameraStruct) == 664);
static_assert(offsetof(DRACameraStruct, FrameFormat) == 552);
static_assert(offsetof(DRACameraStruct, Format) == 556);
static_assert(offsetof(DRACameraStruct, PixelBits) == 588);

// Frame-grabber camera interface and the camera window on the sensor.
struct DRACameraSpecialStruct {
  bool SyncPolarity;
  bool ERCPolarity;
  int32_t TransferMode;  // 0 Line, 1 Frame, 2 Interline, 3 Tube
  int32_t ScanMode;      // 0 Interlaced, 1 Non-Interlaced
  bool Shutter;
  char ShutterLabels[8][16];
  bool Integration;
  bool IntegrationPolarity;
  int32_t PLL[7];
  int32_t HorizontalStart;
  int32_t HorizontalSize;
  int32_t VerticalStart;
  int32_t VerticalSize;
};
static_assert(sizeof(DRACameraSpecialStruct) == 185);
static_assert(offsetof(DRACameraSpecialStruct, HorizontalStart) == 169);

// How frames are captured and pre-processed.
struct DRACaptureStruct {
  int32_t CaptureMethod;  // 0 Continuous, 1 Single Shot, 2 Block, 3 Live Video, 4 Post Process
  int32_t CaptureInterval;
  int32_t BlockLength;
  int32_t Integration;
  bool PostFrameBuffer;
  bool PostFile;
  char PostFileName[260];
  int32_t PostStart;
  int32_t PostNumber;
  int32_t CameraInput;  // not stored in files
  double CameraGain;
  int32_t CameraBlackLevel;
  double CameraExposure;  // milliseconds
  int32_t TriggerType;
  bool TriggerOutAlways;
  bool TriggerOutDelay;
  bool TriggerPolarity;
  int32_t TriggerInterval;
  int32_t VideoTriggerLevel;
  bool Summing;
  int32_t SummingFrames;
  bool Average;
  int32_t AverageFrames;
  bool GainCorrect;
  bool ReferenceSubtract;
  int32_t Convolution;
  int32_t ReferenceSource;
  int32_t MaxHorizontal;
  int32_t MaxVertical;
  int32_t ZoomIndex;
  int32_t NumZooms;
  DRAPoint CaptureLoc;   // sensor pixels
  DRAPoint CaptureSize;  // frame pixels
  int32_t CaptureResolution;
};
static_assert(sizeof(DRACaptureStruct) == 381);
static_assert(offsetof(DRACaptureStruct, CaptureLoc) == 361);
static_assert(offsetof(DRACaptureStruct, CaptureSize) == 369);
static_assert(offsetof(DRACaptureStruct, CaptureResolution) == 377);

// Gadgets shown on the capture tool bar (non-zero = shown).
struct DRACaptureToolbarStruct {
  uint16_t SyncResults;
  uint16_t CaptureMethod;
  uint16_t CaptureInterval;
  uint16_t BlockLength;
  uint16_t Integration;
  uint16_t PostFileName;
  uint16_t CameraGain;
  uint16_t CameraBlackLevel;
  uint16_t CameraExposure;
  uint16_t TriggerType;
  uint16_t TriggerInterval;
  uint16_t VideoTriggerLevel;
  uint16_t Summing;
  uint16_t SummingFrames;
  uint16_t Average;
  uint16_t AverageFrames;
  uint16_t GainCorrect;
  uint16_t ReferenceSubtract;
  uint16_t SetReference;
  uint16_t Logging;
  uint16_t WriteProtect;
  uint16_t Print;
};
static_assert(sizeof(DRACaptureToolbarStruct) == 44);

// Gadgets shown on the display tool bar.
struct DRADisplayToolbarStruct {
  uint16_t BeamView;
  uint16_t Cursors;
  uint16_t BeamColors;
  uint16_t ScaleType;
  uint16_t BeamDisplay;
  uint16_t ReferenceSource;
  uint16_t ColorBar;
  uint16_t ClipBoard;
  uint16_t WallPaper;
  uint16_t CursorAxis;
  uint16_t Crosshair;
  uint16_t Grid;
  uint16_t CrossHatch;
  uint16_t Contour;
  uint16_t WireFrame;
  uint16_t Surface;
  uint16_t Slice;
};
static_assert(sizeof(DRADisplayToolbarStruct) == 34);

// Which results are computed and how.
struct DRAComputationsStruct {
  double EnergyOfBeam;
  double EnergyOfFrame;
  double EnergyConv;
  double DensityConv;
  int32_t EnergyUnits;  // 0 J .. 10 fL
  bool Quant;
  int32_t BeamWidthMethod;
  double ClipLow;
  double ClipHigh;
  double Multiplier;
  bool Ellip;
  bool Gauss;
  int32_t GaussMethod;
  bool Tophat;
  int32_t TophatMethod;
  bool Divergence;
  int32_t DivergenceMethod;
  double FocalLength;
  double Separation;
  double XReferenceDiameter;
  double YReferenceDiameter;
  bool Histogram;
  int32_t BucketSize;
  bool Statistics;
  int32_t StatisticsMethod;
  int32_t Time;
  int32_t Frames;
};
static_assert(sizeof(DRAComputationsStruct) == 131);

// The beam view.
struct DRADisplayStruct {
  bool BeamView2D;
  int32_t Cursors;
  bool CursorProfiles;
  int32_t Origin;  // 0 Manual, 1 Detector UL, 2 Detector LL, 3 Window UL, 4 Window LL
  DRAPoint ManualOrigin;
  int32_t BeamColors;
  char PaletteFileName[260];
  int32_t ScaleType;
  int32_t Scale;
  int32_t BeamDisplay;
  int32_t ReferenceSource;
  double LowerThreshold;
  double UpperThreshold;
  bool ColorBar;
  int32_t CursorAxis;
  int32_t Crosshair;
  bool Grid;
  bool CrossHatch;
  bool Contour;
  bool WireFrame;
  bool Surface;
  int32_t Rotate;
  int32_t Tilt;
  int32_t Slice;
  bool LightBackground;
};
static_assert(sizeof(DRADisplayStruct) == 341);

// File > Export.
struct DRAExportStruct {
  char ExportFileName[260];
  int32_t StartFrame;
  int32_t NumberFrames;
  bool BMP;
  bool FROG;
  bool AsciiComma;
  bool AsciiSpace;
  bool CursorData;
  bool ColumnRowSum;
};
static_assert(sizeof(DRAExportStruct) == 274);

// FROG export.
struct DRAFROGStruct {
  char FROGFileName[260];
  bool UseHeaderInfo;
  double DelayIncrement;
  double WavelengthIncrement;
  double CenterWavelength;
};
static_assert(sizeof(DRAFROGStruct) == 285);

// File > Load and Save of frame data files.
struct DRALoadSaveStruct {
  char FileName[260];
  int32_t StartRecord;
  int32_t NumberRecords;
  int32_t StartFrame;
  bool Append;
};
static_assert(sizeof(DRALoadSaveStruct) == 273);

// Data, results and export logging.
struct DRALoggingStruct {
  int32_t DataLogging;  // 0 off, 1 on, -1 remote
  char DataFileName[260];
  int32_t ResultsLogging;
  char ResultsFileName[260];
  int32_t ResultsFormat;
  int32_t ExportLogging;
  char ExportFileName[260];
  bool BMP;
  bool AsciiComma;
  bool AsciiSpace;
  bool CursorData;
  bool ColumnRowSum;
  int32_t LoggingMethod;  // 0 Continuous, 1 Frames, 2 Time
  int32_t NumberFrames;
  int32_t Time;
  int32_t PassFailFilter;
  int32_t SyncLogging;
  int32_t SyncRemote;
};
static_assert(sizeof(DRALoggingStruct) == 825);

// Beam-propagation accessory settings (kept with the configuration only).
struct DRAM2Struct {
  int32_t M2Mode;
  double Wavelength;
  double NearPath;
  double FarPath;
  double Spacers;
  double FocalLength;
  double NDA;
  double NDB;
  double NDC;
  double LaserLocation;
};
static_assert(sizeof(DRAM2Struct) == 76);

// Program-wide settings.
struct DRAMiscStruct {
  char ConfigFileName[260];
  bool SaveConfigOnExit;
  int32_t ConfigLockOut;
  int32_t CaptureToolbar;
  int32_t DisplayToolbar;
  int32_t ApertureToolbar;
  char GainFileName[260];
  int32_t FrameGrabberModel;
  int32_t FrameGrabberVersion;
  int32_t FrameGrabberSerialNumber;
  bool Offline;
  int32_t StickyComment;
  char CommentLine[256];
  bool Option4Camera;
  bool OptionDigitalCamera;
  bool Option3;
  bool Option4;
  int32_t CameraGain1;
  int32_t CameraGain4;
  int32_t CameraBlack;
  int32_t CameraGain[8];
  bool VxDError;
  bool PanZoom;
  bool SaveConfig;
  bool ChopNegativePixels;
  bool InvertFrameData;
};
static_assert(sizeof(DRAMiscStruct) == 863);

// One min/max pass/fail test.
struct DRAPassFailDbl {
  bool MinOn;
  bool MaxOn;
  double Min;
  double Max;
};
static_assert(sizeof(DRAPassFailDbl) == 18);

// Pass/fail tests and actions.
struct DRAPassFailStruct {
  int32_t WhenResults;  // 0 Fails, 1 Passes
  bool TTL;
  bool Beep;
  bool Stop;
  bool PassFail;
  DRAPassFailDbl Total;
  DRAPassFailDbl PercentTotal;
  DRAPassFailDbl PeakFluence;
  DRAPassFailDbl ValleyFluence;
  bool Centroid;
  double CentroidXLoc;
  double CentroidYLoc;
  double CentroidRadius;
  DRAPassFailDbl Major;
  DRAPassFailDbl Minor;
  DRAPassFailDbl Diameter;
  DRAPassFailDbl Roundness;
  bool Orientation;
  int32_t RotateOrientation;
  int32_t RotateRange;
  bool GaussCentroid;
  double GaussCentroidXLoc;
  double GaussCentroidYLoc;
  double GaussCentroidRadius;
  DRAPassFailDbl GaussWidthMajor;
  DRAPassFailDbl GaussWidthMinor;
  DRAPassFailDbl GaussHeight;
  DRAPassFailDbl GaussCorrelation;
  DRAPassFailDbl GaussDeviation;
  bool GaussCentroidMinor;
  double GaussCentroidRadiusMinor;
  DRAPassFailDbl GaussHeightMinor;
  DRAPassFailDbl GaussCorrelationMinor;
  DRAPassFailDbl GaussDeviationMinor;
  DRAPassFailDbl TophatFluence;
  DRAPassFailDbl TophatMean;
  DRAPassFailDbl TophatDeviation;
  DRAPassFailDbl TophatSDM;
  DRAPassFailDbl EffectiveArea;
  DRAPassFailDbl EffectiveDiameter;
  DRAPassFailDbl TophatFactor;
  DRAPassFailDbl TophatFluenceMinor;
  DRAPassFailDbl TophatMeanMinor;
  DRAPassFailDbl TophatDeviationMinor;
  DRAPassFailDbl TophatSDMMinor;
  DRAPassFailDbl DivergenceMajor;
  DRAPassFailDbl DivergenceMinor;
};
static_assert(sizeof(DRAPassFailStruct) == 4 + 4 + 4 * 18 + 1 + 24 + 4 * 18 + 1 + 8 + 1 + 24 + 5 * 18 + 1 + 8 +
                                                3 * 18 + 13 * 18);

// File > Print.
struct DRAPrintStruct {
  bool BeamImage;
  bool Results;
  bool SeparatePages;
  bool CurrentOnly;
  int32_t StartFrame;
  int32_t NumberFrames;
  bool DarkBackground;
};
static_assert(sizeof(DRAPrintStruct) == 13);

// Capture date and time of a frame.
struct FrameDate {
  uint32_t Year;
  uint32_t Day;
  uint32_t Month;
};
struct FrameTime {
  uint32_t ti_min;
  uint32_t ti_hour;
  uint32_t ti_hund;
  uint32_t ti_sec;
};
static_assert(sizeof(FrameDate) == 12 && sizeof(FrameTime) == 16);

// Frame header: copied into every frame at byte 64 of its block; the lead-in is 2112 bytes.
struct DRAHeader {
  char HeaderVersion[8];  // "u4.00"
  FrameDate Date;
  FrameTime Time;
  DRACameraStruct Camera;
  int32_t PixelBitsFraction;
  DRACameraSpecialStruct CameraSpecial;
  DRACaptureStruct Capture;
  int32_t Interlaced;
  double EnergyOfBeam;
  double EnergyOfFrame;
  int32_t EnergyUnits;
  int32_t Flags;  // 1 demo, 2 user comment, 4 load label, 16|32 camera status
  int32_t AC;
  int32_t RS;
  int32_t GC;
  char CommentLine[256];
  bool WriteProtect;
  int32_t FrameNumber;
};
static_assert(offsetof(DRAHeader, Camera) == 36);
static_assert(offsetof(DRAHeader, PixelBitsFraction) == 700);
static_assert(offsetof(DRAHeader, CameraSpecial) == 704);
static_assert(offsetof(DRAHeader, Capture) == 889);
static_assert(offsetof(DRAHeader, Interlaced) == 1270);
static_assert(offsetof(DRAHeader, CommentLine) == 1310);
static_assert(sizeof(DRAHeader) == 1571);
static_assert(64 + sizeof(DRAHeader) <= 2112, "the frame header must fit in the frame lead-in");

inline constexpr char kHeaderVersionText[] = "u4.00";
inline constexpr int32_t kHeaderFlagDemo = 1;
inline constexpr int32_t kHeaderFlagComment = 2;
inline constexpr int32_t kHeaderFlagLoadLabel = 4;

// Header of one capture buffer, written by the acquisition side.
struct tagCaptureInfo {
  uint32_t CaptureFrames;
  uint32_t CaptureMS;
  uint32_t Time;  // seconds since 1970
  uint16_t CameraInput;
  uint16_t CameraShutter;
  double CameraGain;
  int32_t CameraBlackLevel;
  double CameraExposure;
  uint16_t ZoomIndex;
  DRAPoint CaptureLoc;
  DRAPoint CaptureSize;
  uint16_t CaptureResolution;
  uint16_t Lens;
  uint16_t Interlaced;
};
static_assert(offsetof(tagCaptureInfo, CameraGain) == 16);
static_assert(offsetof(tagCaptureInfo, CameraBlackLevel) == 24);
static_assert(offsetof(tagCaptureInfo, CameraExposure) == 28);
static_assert(offsetof(tagCaptureInfo, ZoomIndex) == 36);
static_assert(offsetof(tagCaptureInfo, CaptureLoc) == 38);
static_assert(offsetof(tagCaptureInfo, CaptureSize) == 46);
static_assert(offsetof(tagCaptureInfo, CaptureResolution) == 54);
static_assert(offsetof(tagCaptureInfo, Interlaced) == 58);
static_assert(sizeof(tagCaptureInfo) == 60);

#pragma pack(pop)

// Built-in default records of the program.
DRAApertureStruct DefaultAperture();
DRACameraStruct DefaultCamera();
DRACameraSpecialStruct DefaultCameraSpecial();
DRACaptureStruct DefaultCapture();
DRACaptureToolbarStruct DefaultCaptureToolbar();
DRAComputationsStruct DefaultComputations();
DRADisplayStruct DefaultDisplay();
DRADisplayToolbarStruct DefaultDisplayToolbar();
DRAExportStruct DefaultExport();
DRAFROGStruct DefaultFROG();
DRALoadSaveStruct DefaultLoadSave();
DRALoggingStruct DefaultLogging();
DRAM2Struct DefaultM2();
DRAMiscStruct DefaultMisc();
DRAPassFailStruct DefaultPassFail();
DRAPrintStruct DefaultPrintData();

// The 3D view draws the wire frame and the contour lines, never the surface: contour and wire
// frame are never both off, so a record with contour off gets its wire frame turned on. Every
// display record that comes in passes through here (the section reader, the hub's SetDisplay,
// the Beam Display dialog's boxes).
void KeepContourOrWireFrame(DRADisplayStruct& display);
