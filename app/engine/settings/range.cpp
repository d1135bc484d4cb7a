/*
 * Holds the global bound tables of the settings records, checks a record against its table, and
 * recomputes single bounds at run time from the camera, memory and capture geometry. Each Compare
 * copies the record, walks its fields in the section writer's key order through a Checker, and
 * hands the first out-of-range field to Finish, which fills the caller's position and failure.
 * DisplayStructRange::Fit reuses the same walk with a key predicate, so the Checker clamps fields
 * instead of failing. The Apply...Rule functions overwrite bounds in the shared tables, so a later
 * Compare judges by the rule last applied; ResetRanges undoes all of them at once.
 */
#include "app/engine/settings/range.h"

#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <cstdlib>

#include "platform/base/engnota.h"
#include "app/engine/settings/cfgfield.h"
#include "app/engine/settings/cfgsections.h"
#include "app/engine/settings/cfgvalue.h"
#include "app/engine/settings/world.h"

ApertureStructRange ApertureRange;
ApertureStructRange ApertureWorldRange;
CameraStructRange CameraRange;
CameraSpecialStructRange CameraSpecialRange;
CaptureStructRange CaptureRange;
ComputationsStructRange ComputationsRange;
DisplayStructRange DisplayRange;
ExportStructRange ExportRange;
FROGStructRange FROGRange;
LoadSaveStructRange LoadSaveRange;
LoggingStructRange LoggingRange;
PassFailStructRange PassFailRange;
PrintStructRange PrintRange;

// Assigns a value-initialised table to each global, so every bound, including those the
// Apply...Rule functions overwrote, returns to its default member initializer; ApertureWorldRange
// gets the same defaults as ApertureRange.
void ResetRanges() {
  ApertureRange = ApertureStructRange{};
  ApertureWorldRange = ApertureStructRange{};
  CameraRange = CameraStructRange{};
  CameraSpecialRange = CameraSpecialStructRange{};
  CaptureRange = CaptureStructRange{};
  ComputationsRange = ComputationsStructRange{};
  DisplayRange = DisplayStructRange{};
  ExportRange = ExportStructRange{};
  FROGRange = FROGStructRange{};
  LoadSaveRange = LoadSaveStructRange{};
  LoggingRange = LoggingStructRange{};
  PassFailRange = PassFailStructRange{};
  PrintRange = PrintStructRange{};
}

namespace {

using dra::cfg::RecordKind;
using dra::cfg::Scalar;

// Formats a bound for range text through EngNotation into a 16-byte stack buffer and returns a
// std::string, so the buffer need not outlive the call.
std::string Sci3(double v) {
  char buf[16];
  return EngNotation(v, buf);  // "%.3le"
}

// A configuration file holds a double with seven significant digits (dra::cfg::FormatDouble), so
// a value saved exactly at a limit that the text cannot hold (12 pixels of 4.4 um: 52.800000000000004)
// reads back a hair outside it. Values that close to a limit are the limit, as saved.
double Slack(double limit) { return 1e-6 * std::max(1.0, std::fabs(limit)); }
// Widens each end by its own Slack: with min 0 the tolerance is 1e-6, so -5e-7 passes; with max
// 52.8 it is 5.28e-5, so 52.800000000000004 passes.
bool InDoubleRange(double v, double min, double max) {
  return v >= min - Slack(min) && v <= max + Slack(max);  // false for NaN
}

// Walks a record's fields in table order and stops at the first one out of range; or, with
// `fits`, fits the fields whose keys it names into their ranges and stops at nothing.
class Checker {
 public:
  // With `fits` null the checker is in compare mode and records the first failure; with a
  // predicate it is in fit mode, where Fail records nothing and Int, Bool, Double and Point clamp
  // the fields whose keys the predicate accepts. The predicate is held by pointer, so it must
  // outlive the checker.
  explicit Checker(RecordKind kind, const std::function<bool(const char*)>* fits = nullptr) : kind_(kind), fits_(fits) {}
  // Set by the first Fail in compare mode; every check method returns at once afterwards, so only
  // the first failing field is reported.
  bool failed = false;
  // Key, range text and key position of that first failure; meaningful only while failed is true.
  RangeFailure failure;

  // In fit mode an out-of-range value moves to the nearer bound, e.g. 300 with (0,255) becomes
  // 255. When the table is inverted, as CameraRange.NumberFrames (1,0) before ApplyMemoryRule, the
  // value becomes MIN, since std::clamp requires lo <= hi.
  void Int(const char* key, const IntRange& rg, Scalar<int32_t> f) {
    if (failed) return;
    const int32_t v = f.Get();
    if (v >= rg.MIN && v <= rg.MAX) return;
    if (Fits(key))
      f.Set(rg.MIN > rg.MAX ? rg.MIN : std::clamp(v, rg.MIN, rg.MAX));
    else
      Fail(key, "(" + std::to_string(rg.MIN) + "," + std::to_string(rg.MAX) + ")");
  }
  // Reads the raw stored byte rather than the bool value, so a byte such as 2 or -1 is caught;
  // fitting turns any nonzero byte into true, e.g. 2 becomes 1.
  void Bool(const char* key, const BoolRange& rg, Scalar<bool> f) {
    if (failed) return;
    const int v = f.RawByte();
    if (v >= rg.MIN && v <= rg.MAX) return;
    if (Fits(key))
      f.Set(v != 0);
    else
      Fail(key, "(" + std::to_string(rg.MIN) + "," + std::to_string(rg.MAX) + ")");
  }
  // The test allows Slack at each end, but fitting clamps to the exact bound. A NaN or an inverted
  // table yields MIN: std::clamp would hand a NaN back unchanged and requires lo <= hi.
  void Double(const char* key, const DoubleRange& rg, Scalar<double> f) {
    if (failed) return;
    const double v = f.Get();
    if (InDoubleRange(v, rg.MIN, rg.MAX)) return;
    if (Fits(key))
      f.Set(rg.MIN > rg.MAX || std::isnan(v) ? rg.MIN : std::clamp(v, rg.MIN, rg.MAX));
    else
      Fail(key, "(" + Sci3(rg.MIN) + "," + Sci3(rg.MAX) + ")");
  }
  // The length is what TextOf finds in the fixed-size buffer, compared against MIN and MAX. In fit
  // mode it returns at once, so a text is never changed and Fits is never asked about a text key.
  void Text(const char* key, const TextRange& rg, const char* buf, std::size_t size) {
    if (failed || fits_) return;
    const int32_t len = static_cast<int32_t>(dra::cfg::TextOf(buf, size).size());
    if (len < rg.MIN || len > rg.MAX) Fail(key, "(" + std::to_string(rg.MIN) + "," + std::to_string(rg.MAX) + ")");
  }
  // Only checked, never fitted: in fit mode Fail does nothing, so an out-of-range duration stays
  // as it is.
  void Seconds(const char* key, const SecondsRange& rg, Scalar<int32_t> f) {
    if (failed) return;
    const int32_t v = f.Get();
    if (v < rg.MIN || v > rg.MAX) {
      char a[16], b[16];
      Fail(key, std::string("(") + ttoa(rg.MIN, a) + "," + ttoa(rg.MAX, b) + ")");
    }
  }
  // Out of range when either coordinate leaves its axis bounds; fitting clamps x and y separately,
  // each to MIN when its axis is inverted, e.g. (900,-5) in (0,0)-(639,479) becomes (639,0). The
  // failure text gives both corners in that form.
  void Point(const char* key, const PointRange& rg, Scalar<DRAPoint> f) {
    if (failed) return;
    const DRAPoint p = f.Get();
    if (p.x < rg.MIN.x || p.x > rg.MAX.x || p.y < rg.MIN.y || p.y > rg.MAX.y) {
      if (Fits(key)) {
        auto fit = [](int32_t v, int32_t lo, int32_t hi) { return lo > hi ? lo : std::clamp(v, lo, hi); };
        f.Set(DRAPoint{fit(p.x, rg.MIN.x, rg.MAX.x), fit(p.y, rg.MIN.y, rg.MAX.y)});
        return;
      }
      char buf[96];
      std::snprintf(buf, sizeof buf, "(%d,%d)-(%d,%d)", static_cast<int>(rg.MIN.x), static_cast<int>(rg.MIN.y),
                    static_cast<int>(rg.MAX.x), static_cast<int>(rg.MAX.y));
      Fail(key, buf);
    }
  }
  // Checks the limit's Min and then its Max against the same bounds with Slack, and reports the
  // key stem plus "Min" or "Max", e.g. "Total" with its Min out of range gives "TotalMin"; when
  // both are out only Min is reported. Nothing is fitted here. The temporary key string lives
  // until Fail has copied it.
  void Limit(const std::string& base, const LimitRange& rg, const DRAPassFailDbl& l) {
    if (failed) return;
    const double lo = l.Min, hi = l.Max;
    const auto in = [&](double v) { return InDoubleRange(v, rg.MIN, rg.MAX); };
    const std::string text = "(" + Sci3(rg.MIN) + "," + Sci3(rg.MAX) + ")";
    if (!in(lo)) {
      Fail((base + "Min").c_str(), text);
    } else if (!in(hi)) {
      Fail((base + "Max").c_str(), text);
    }
  }

 private:
  // False in compare mode, so there every out-of-range value goes to Fail.
  bool Fits(const char* key) const { return fits_ != nullptr && (*fits_)(key); }
  // The position comes from cfg::KeyPosition with the checker's record kind, so each key string
  // passed in must be the section writer's name for the field, not necessarily the struct member's
  // name.
  void Fail(const char* key, std::string text) {
    if (fits_) return;  // fitting judges nothing: Compare does
    failed = true;
    failure.key = key;
    failure.text = std::move(text);
    failure.keyPosition = dra::cfg::KeyPosition(kind_, key);
  }
  // Selects the section whose key list KeyPosition searches.
  RecordKind kind_;
  // Null in compare mode; not owned.
  const std::function<bool(const char*)>* fits_;
};

// On success leaves keyPosition as the caller set it (each Compare sets 0 first) and leaves
// failure untouched; on failure copies the position out, and the whole failure only when the
// pointer is non-null.
bool Finish(const Checker& c, int& keyPosition, RangeFailure* failure) {
  if (!c.failed) return true;
  keyPosition = c.failure.keyPosition;
  if (failure != nullptr) *failure = c.failure;
  return false;
}

// Builds a field accessor from a variable that must be named r, so every Compare and WalkDisplay
// names its record r; in Compare that is a local copy, so accesses never reach the caller's
// record.
#define F(m) DRA_FIELD(r, m)

}  // namespace

// Judges by this table's bounds, so the same method serves ApertureRange (frame pixels) and
// ApertureWorldRange (user coordinates) according to which global it is called on.
bool ApertureStructRange::Compare(const DRAApertureStruct* rec, int& keyPosition, RangeFailure* failure) const {
  // Zero first, so a record that passes reports position 0.
  keyPosition = 0;
  DRAApertureStruct r = *rec;
  Checker c(RecordKind::kAperture);
  c.Int("DrawShape", DrawShape, F(DrawShape));
  c.Double("CenterXLoc", CenterXLoc, F(CenterXLoc));
  c.Double("CenterYLoc", CenterYLoc, F(CenterYLoc));
  c.Double("Major", Major, F(Major));
  c.Double("Minor", Minor, F(Minor));
  c.Int("Rotation", Rotation, F(Rotation));
  c.Int("DisplayShape", DisplayShape, F(DisplayShape));
  c.Bool("AutoAperture", AutoAperture, F(AutoAperture));
  c.Double("AutoApertureMult", AutoApertureMult, F(AutoApertureMult));
  return Finish(c, keyPosition, failure);
}

// NumberFrames starts as (1,0) and FrameBufferSize as (0,0): until ApplyMemoryRule runs, no
// NumberFrames value passes and only 0 passes FrameBufferSize.
bool CameraStructRange::Compare(const DRACameraStruct* rec, int& keyPosition, RangeFailure* failure) const {
  keyPosition = 0;
  DRACameraStruct r = *rec;
  Checker c(RecordKind::kCamera);
  c.Text("Name", CameraName, r.CameraName, sizeof r.CameraName);
  c.Text("Path", CAMPath, r.CAMPath, sizeof r.CAMPath);
  c.Text("File", CAMFile, r.CAMFile, sizeof r.CAMFile);
  c.Int("FrameFormat", FrameFormat, F(FrameFormat));
  c.Int("Resolution", Resolution, F(Resolution));
  c.Double("FrameRate", FrameRate, F(FrameRate));
  c.Double("MaxFrameRate", MaxFrameRate, F(MaxFrameRate));
  c.Bool("InputTrigger", InputTrigger, F(InputTrigger));
  c.Double("ExposureDelay", ExposureDelay, F(ExposureDelay));
  c.Bool("StrobeOutput", StrobeOutput, F(StrobeOutput));
  c.Double("StrobeDelay", StrobeDelay, F(StrobeDelay));
  c.Int("NumberFrames", NumberFrames, F(NumberFrames));
  c.Int("FrameBufferSize", FrameBufferSize, F(FrameBufferSize));
  // The key is the section's name for the FramesNotSize field, and it is what KeyPosition looks
  // up.
  c.Bool("FramesPrecedence", FramesNotSize, F(FramesNotSize));
  c.Int("PixelBits", PixelBits, F(PixelBits));
  c.Double("PixelHScale", PixelHScale, F(PixelHScale));
  c.Double("PixelVScale", PixelVScale, F(PixelVScale));
  c.Int("PixelUnits", PixelUnits, F(PixelUnits));
  c.Double("Gamma", Gamma, F(Gamma));
  c.Bool("Lens", Lens, F(Lens));
  return Finish(c, keyPosition, failure);
}

bool CameraSpecialStructRange::Compare(const DRACameraSpecialStruct* rec, int& keyPosition,
                                       RangeFailure* failure) const {
  keyPosition = 0;
  DRACameraSpecialStruct r = *rec;
  Checker c(RecordKind::kCameraSpecial);
  c.Bool("SyncPolarity", SyncPolarity, F(SyncPolarity));
  c.Bool("ERCPolarity", ERCPolarity, F(ERCPolarity));
  c.Int("TransferMode", TransferMode, F(TransferMode));
  c.Int("ScanMode", ScanMode, F(ScanMode));
  c.Bool("Shutter", Shutter, F(Shutter));
  // All eight labels share the key "ShutterLabels", so a failure names the key but not which
  // label; each buffer is taken as 16 bytes.
  for (int i = 0; i < 8; ++i) c.Text("ShutterLabels", ShutterLabels[i], r.ShutterLabels[i], 16);
  for (int i = 0; i < 7; ++i) {
    // The seven PLL values are read as 32-bit integers at byte offsets 0, 4, ..., 24 from the
    // start of the PLL field, each against its own entry of PLL, and all share one key.
    c.Int("PLL", PLL[i], Scalar<int32_t>(static_cast<unsigned char*>(DRA_ADDR(r, PLL)) + 4 * i));
  }
  c.Int("HorizontalStart", HorizontalStart, F(HorizontalStart));
  c.Int("HorizontalSize", HorizontalSize, F(HorizontalSize));
  c.Int("VerticalStart", VerticalStart, F(VerticalStart));
  c.Int("VerticalSize", VerticalSize, F(VerticalSize));
  return Finish(c, keyPosition, failure);
}

// CameraGain, CameraBlackLevel and CameraExposure are the bounds ApplyCameraControlRule replaces;
// CameraInput's table is (0,0), so only 0 passes.
bool CaptureStructRange::Compare(const DRACaptureStruct* rec, int& keyPosition, RangeFailure* failure) const {
  keyPosition = 0;
  DRACaptureStruct r = *rec;
  Checker c(RecordKind::kCapture);
  c.Int("CaptureMethod", CaptureMethod, F(CaptureMethod));
  c.Int("CaptureInterval", CaptureInterval, F(CaptureInterval));
  c.Int("BlockLength", BlockLength, F(BlockLength));
  c.Int("Integration", Integration, F(Integration));
  c.Bool("PostFrameBuffer", PostFrameBuffer, F(PostFrameBuffer));
  c.Bool("PostFile", PostFile, F(PostFile));
  c.Text("PostFileName", PostFileName, r.PostFileName, sizeof r.PostFileName);
  c.Int("PostStart", PostStart, F(PostStart));
  c.Int("PostNumber", PostNumber, F(PostNumber));
  c.Int("CameraInput", CameraInput, F(CameraInput));
  c.Double("CameraGain", CameraGain, F(CameraGain));
  c.Int("CameraBlackLevel", CameraBlackLevel, F(CameraBlackLevel));
  c.Double("CameraExposure", CameraExposure, F(CameraExposure));
  c.Int("TriggerType", TriggerType, F(TriggerType));
  c.Bool("TriggerOutAlways", TriggerOutAlways, F(TriggerOutAlways));
  c.Bool("TriggerOutDelay", TriggerOutDelay, F(TriggerOutDelay));
  c.Bool("TriggerPolarity", TriggerPolarity, F(TriggerPolarity));
  c.Int("TriggerInterval", TriggerInterval, F(TriggerInterval));
  c.Int("VideoTriggerLevel", VideoTriggerLevel, F(VideoTriggerLevel));
  c.Bool("Summing", Summing, F(Summing));
  c.Int("SummingFrames", SummingFrames, F(SummingFrames));
  c.Bool("Average", Average, F(Average));
  c.Int("AverageFrames", AverageFrames, F(AverageFrames));
  c.Bool("GainCorrect", GainCorrect, F(GainCorrect));
  c.Bool("ReferenceSubtract", ReferenceSubtract, F(ReferenceSubtract));
  c.Int("Convolution", Convolution, F(Convolution));
  c.Int("ReferenceSource", ReferenceSource, F(ReferenceSource));
  return Finish(c, keyPosition, failure);
}

// Time goes through Seconds and so is never fitted; BucketSize is checked under the key "Buckets".
bool ComputationsStructRange::Compare(const DRAComputationsStruct* rec, int& keyPosition,
                                      RangeFailure* failure) const {
  keyPosition = 0;
  DRAComputationsStruct r = *rec;
  Checker c(RecordKind::kComputations);
  c.Double("EnergyOfBeam", EnergyOfBeam, F(EnergyOfBeam));
  c.Double("EnergyOfFrame", EnergyOfFrame, F(EnergyOfFrame));
  c.Double("EnergyConv", EnergyConv, F(EnergyConv));
  c.Double("DensityConv", DensityConv, F(DensityConv));
  c.Int("EnergyUnits", EnergyUnits, F(EnergyUnits));
  c.Bool("Quant", Quant, F(Quant));
  c.Int("BeamWidthMethod", BeamWidthMethod, F(BeamWidthMethod));
  c.Double("ClipLow", ClipLow, F(ClipLow));
  c.Double("ClipHigh", ClipHigh, F(ClipHigh));
  c.Double("Multiplier", Multiplier, F(Multiplier));
  c.Bool("Ellip", Ellip, F(Ellip));
  c.Bool("Gauss", Gauss, F(Gauss));
  c.Int("GaussMethod", GaussMethod, F(GaussMethod));
  c.Bool("Tophat", Tophat, F(Tophat));
  c.Int("TophatMethod", TophatMethod, F(TophatMethod));
  c.Bool("Divergence", Divergence, F(Divergence));
  c.Int("DivergenceMethod", DivergenceMethod, F(DivergenceMethod));
  c.Double("FocalLength", FocalLength, F(FocalLength));
  c.Double("Separation", Separation, F(Separation));
  c.Double("XReferenceDiameter", XReferenceDiameter, F(XReferenceDiameter));
  c.Double("YReferenceDiameter", YReferenceDiameter, F(YReferenceDiameter));
  c.Bool("Histogram", Histogram, F(Histogram));
  c.Int("Buckets", BucketSize, F(BucketSize));
  c.Bool("Statistics", Statistics, F(Statistics));
  c.Int("StatisticsMethod", StatisticsMethod, F(StatisticsMethod));
  c.Seconds("Time", Time, F(Time));
  c.Int("Frames", Frames, F(Frames));
  return Finish(c, keyPosition, failure);
}

namespace {

// The display record's fields in table order (Compare, Fit).
void WalkDisplay(const DisplayStructRange& g, DRADisplayStruct& r, Checker& c) {
  // Runs with a compare-mode checker from Compare and a fit-mode one from Fit, so these keys and
  // this order serve both; the ManualOrigin, Slice and threshold bounds it reads are those the
  // run-time rules last set.
  c.Bool("BeamView2D", g.BeamView2D, F(BeamView2D));
  c.Int("Cursors", g.Cursors, F(Cursors));
  c.Bool("CursorProfiles", g.CursorProfiles, F(CursorProfiles));
  c.Int("Origin", g.Origin, F(Origin));
  // Starts as (0,0)-(0,0), so only (0,0) passes until ApplyCameraSpecialRule sets the camera
  // window.
  c.Point("ManualOrigin", g.ManualOrigin, F(ManualOrigin));
  c.Int("BeamColors", g.BeamColors, F(BeamColors));
  c.Text("PaletteFileName", g.PaletteFileName, r.PaletteFileName, sizeof r.PaletteFileName);
  c.Int("ScaleType", g.ScaleType, F(ScaleType));
  c.Int("Scale", g.Scale, F(Scale));
  c.Int("BeamDisplay", g.BeamDisplay, F(BeamDisplay));
  c.Int("ReferenceSource", g.ReferenceSource, F(ReferenceSource));
  c.Double("LowerThreshold", g.LowerThreshold, F(LowerThreshold));
  c.Double("UpperThreshold", g.UpperThreshold, F(UpperThreshold));
  c.Bool("ColorBar", g.ColorBar, F(ColorBar));
  c.Int("CursorAxis", g.CursorAxis, F(CursorAxis));
  c.Int("Crosshair", g.Crosshair, F(Crosshair));
  c.Bool("Grid", g.Grid, F(Grid));
  c.Bool("CrossHatch", g.CrossHatch, F(CrossHatch));
  c.Bool("Contour", g.Contour, F(Contour));
  c.Bool("WireFrame", g.WireFrame, F(WireFrame));
  c.Bool("Surface", g.Surface, F(Surface));
  c.Int("Rotate", g.Rotate, F(Rotate));
  c.Int("Tilt", g.Tilt, F(Tilt));
  // Starts as (0,0) until ApplyCaptureRule sets its maximum from the capture width.
  c.Int("Slice", g.Slice, F(Slice));
}

}  // namespace

bool DisplayStructRange::Compare(const DRADisplayStruct* rec, int& keyPosition, RangeFailure* failure) const {
  keyPosition = 0;
  DRADisplayStruct r = *rec;
  Checker c(RecordKind::kDisplay);
  WalkDisplay(*this, r, c);
  return Finish(c, keyPosition, failure);
}

// Works on the caller's record in place and reports nothing; `fits` is asked only about
// out-of-range values, and a field whose key it rejects is left as found.
void DisplayStructRange::Fit(DRADisplayStruct& r, const std::function<bool(const char* key)>& fits) const {
  Checker c(RecordKind::kDisplay, &fits);
  WalkDisplay(*this, r, c);
}

bool ExportStructRange::Compare(const DRAExportStruct* rec, int& keyPosition, RangeFailure* failure) const {
  keyPosition = 0;
  DRAExportStruct r = *rec;
  Checker c(RecordKind::kExport);
  c.Text("ExportFileName", ExportFileName, r.ExportFileName, sizeof r.ExportFileName);
  c.Int("StartFrame", StartFrame, F(StartFrame));
  c.Int("NumberFrames", NumberFrames, F(NumberFrames));
  c.Bool("BMP", BMP, F(BMP));
  c.Bool("FROG", FROG, F(FROG));
  c.Bool("AsciiComma", AsciiComma, F(AsciiComma));
  c.Bool("AsciiSpace", AsciiSpace, F(AsciiSpace));
  c.Bool("CursorData", CursorData, F(CursorData));
  c.Bool("ColumnRowSum", ColumnRowSum, F(ColumnRowSum));
  return Finish(c, keyPosition, failure);
}

bool FROGStructRange::Compare(const DRAFROGStruct* rec, int& keyPosition, RangeFailure* failure) const {
  keyPosition = 0;
  DRAFROGStruct r = *rec;
  Checker c(RecordKind::kFROG);
  c.Bool("UseHeaderInfo", UseHeaderInfo, F(UseHeaderInfo));
  c.Double("DelayIncrement", DelayIncrement, F(DelayIncrement));
  c.Double("WavelengthIncrement", WavelengthIncrement, F(WavelengthIncrement));
  c.Double("CenterWavelength", CenterWavelength, F(CenterWavelength));
  return Finish(c, keyPosition, failure);
}

// NumberRecords and StartFrame get the camera's frame count as maximum from ApplyFrameCountRule;
// StartRecord keeps 1 to 100000.
bool LoadSaveStructRange::Compare(const DRALoadSaveStruct* rec, int& keyPosition, RangeFailure* failure) const {
  keyPosition = 0;
  DRALoadSaveStruct r = *rec;
  Checker c(RecordKind::kLoadSave);
  c.Text("FileName", FileName, r.FileName, sizeof r.FileName);
  c.Int("StartRecord", StartRecord, F(StartRecord));
  c.Int("NumberRecords", NumberRecords, F(NumberRecords));
  c.Int("StartFrame", StartFrame, F(StartFrame));
  return Finish(c, keyPosition, failure);
}

bool LoggingStructRange::Compare(const DRALoggingStruct* rec, int& keyPosition, RangeFailure* failure) const {
  keyPosition = 0;
  DRALoggingStruct r = *rec;
  Checker c(RecordKind::kLogging);
  c.Int("DataLogging", DataLogging, F(DataLogging));
  c.Text("DataFileName", DataFileName, r.DataFileName, sizeof r.DataFileName);
  c.Int("ResultsLogging", ResultsLogging, F(ResultsLogging));
  c.Text("ResultsFileName", ResultsFileName, r.ResultsFileName, sizeof r.ResultsFileName);
  c.Int("ResultsFormat", ResultsFormat, F(ResultsFormat));
  c.Int("ExportLogging", ExportLogging, F(ExportLogging));
  c.Text("ExportFileName", ExportFileName, r.ExportFileName, sizeof r.ExportFileName);
  c.Bool("BMP", BMP, F(BMP));
  c.Bool("AsciiComma", AsciiComma, F(AsciiComma));
  c.Bool("AsciiSpace", AsciiSpace, F(AsciiSpace));
  c.Bool("CursorData", CursorData, F(CursorData));
  c.Bool("ColumnRowSum", ColumnRowSum, F(ColumnRowSum));
  c.Int("LoggingMethod", LoggingMethod, F(LoggingMethod));
  c.Int("NumberFrames", NumberFrames, F(NumberFrames));
  c.Seconds("Time", Time, F(Time));
  c.Int("PassFailFilter", PassFailFilter, F(PassFailFilter));
  c.Int("SyncLogging", SyncLogging, F(SyncLogging));
  return Finish(c, keyPosition, failure);
}

bool PassFailStructRange::Compare(const DRAPassFailStruct* rec, int& keyPosition, RangeFailure* failure) const {
  keyPosition = 0;
  DRAPassFailStruct r = *rec;
  Checker c(RecordKind::kPassFail);
  c.Int("When", WhenResults, F(WhenResults));
  c.Bool("TTL", TTL, F(TTL));
  c.Bool("Beep", Beep, F(Beep));
  c.Bool("Stop", Stop, F(Stop));
  c.Bool("PassFail", PassFail, F(PassFail));
  // The stem passed is the section's key stem, e.g. "Percent" for the PercentTotal field, so its
  // failing key is "PercentMin" or "PercentMax".
  c.Limit("Total", Total, r.Total);
  c.Limit("Percent", PercentTotal, r.PercentTotal);
  c.Limit("PeakFluence", PeakFluence, r.PeakFluence);
  c.Limit("ValleyFluence", ValleyFluence, r.ValleyFluence);
  c.Bool("Centroid", Centroid, F(Centroid));
  c.Double("CentroidXLoc", CentroidXLoc, F(CentroidXLoc));
  c.Double("CentroidYLoc", CentroidYLoc, F(CentroidYLoc));
  c.Double("CentroidRadius", CentroidRadius, F(CentroidRadius));
  c.Limit("Major", Major, r.Major);
  c.Limit("Minor", Minor, r.Minor);
  c.Limit("Diameter", Diameter, r.Diameter);
  c.Limit("Roundness", Roundness, r.Roundness);
  c.Bool("Orientation", Orientation, F(Orientation));
  c.Int("RotateOrientation", RotateOrientation, F(RotateOrientation));
  c.Int("RotateRange", RotateRange, F(RotateRange));
  c.Bool("GaussCentroid", GaussCentroid, F(GaussCentroid));
  c.Double("GaussCentroidXLoc", GaussCentroidXLoc, F(GaussCentroidXLoc));
  c.Double("GaussCentroidYLoc", GaussCentroidYLoc, F(GaussCentroidYLoc));
  c.Double("GaussCentroidRadius", GaussCentroidRadius, F(GaussCentroidRadius));
  c.Limit("GaussMajor", GaussWidthMajor, r.GaussWidthMajor);
  c.Limit("GaussMinor", GaussWidthMinor, r.GaussWidthMinor);
  c.Limit("GaussHeight", GaussHeight, r.GaussHeight);
  c.Limit("GaussCorrelation", GaussCorrelation, r.GaussCorrelation);
  c.Limit("GaussDeviation", GaussDeviation, r.GaussDeviation);
  c.Bool("GaussCentroidMinor", GaussCentroidMinor, F(GaussCentroidMinor));
  c.Double("GaussCentroidRadiusMinor", GaussCentroidRadiusMinor, F(GaussCentroidRadiusMinor));
  c.Limit("GaussHeightMinor", GaussHeightMinor, r.GaussHeightMinor);
  c.Limit("GaussCorrelationMinor", GaussCorrelationMinor, r.GaussCorrelationMinor);
  c.Limit("GaussDeviationMinor", GaussDeviationMinor, r.GaussDeviationMinor);
  c.Limit("TophatFluence", TophatFluence, r.TophatFluence);
  c.Limit("TophatMean", TophatMean, r.TophatMean);
  c.Limit("TophatDeviation", TophatDeviation, r.TophatDeviation);
  c.Limit("TophatSDM", TophatSDM, r.TophatSDM);
  c.Limit("EffectiveArea", EffectiveArea, r.EffectiveArea);
  c.Limit("EffectiveDiameter", EffectiveDiameter, r.EffectiveDiameter);
  c.Limit("TophatFactor", TophatFactor, r.TophatFactor);
  c.Limit("TophatFluenceMinor", TophatFluenceMinor, r.TophatFluenceMinor);
  c.Limit("TophatMeanMinor", TophatMeanMinor, r.TophatMeanMinor);
  c.Limit("TophatDeviationMinor", TophatDeviationMinor, r.TophatDeviationMinor);
  c.Limit("TophatSDMMinor", TophatSDMMinor, r.TophatSDMMinor);
  c.Limit("DivergenceMajor", DivergenceMajor, r.DivergenceMajor);
  c.Limit("DivergenceMinor", DivergenceMinor, r.DivergenceMinor);
  return Finish(c, keyPosition, failure);
}

bool PrintStructRange::Compare(const DRAPrintStruct* rec, int& keyPosition, RangeFailure* failure) const {
  keyPosition = 0;
  DRAPrintStruct r = *rec;
  Checker c(RecordKind::kPrint);
  c.Bool("BeamImage", BeamImage, F(BeamImage));
  c.Bool("Results", Results, F(Results));
  c.Bool("SeparatePages", SeparatePages, F(SeparatePages));
  c.Bool("CurrentOnly", CurrentOnly, F(CurrentOnly));
  c.Int("StartFrame", StartFrame, F(StartFrame));
  c.Int("NumberFrames", NumberFrames, F(NumberFrames));
  // The key, starting with a digit, is the section's name; DarkBackground is the field.
  c.Bool("2DDarkBackground", DarkBackground, F(DarkBackground));
  return Finish(c, keyPosition, failure);
}

#undef F

// ---- Run-time bounds --------------------------------------------------------------------------

namespace {
// Saturates instead of wrapping, e.g. 5000000000 becomes 2147483647.
int32_t Clamp32(int64_t v) {
  if (v > INT32_MAX) return INT32_MAX;
  if (v < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(v);
}
}  // namespace

// Sets ApertureWorldRange from the world rectangle and derives ApertureRange from it, so both
// tables change together. Example: hscale 4.4 with s 1 gives a world Major minimum of 52.8 and a
// pixel minimum of 52.8 / 4.4, about 12.
void ApplyApertureRule(const dra::world::Geometry& corners, const dra::world::Geometry& conv,
                       const dra::world::OriginSetup& origin, int mode, double hscale, double vscale) {
  using namespace dra::world;
  const TDblRect w = WorldCoordinates(corners, conv, origin, mode, hscale, vscale);
  const double s = Scale(corners.r);
  ApertureStructRange& world = ApertureWorldRange;
  world.CenterXLoc = {w.left, w.right};
  // MIN is the rectangle's top only in the two UL modes; the other modes take bottom as MIN.
  if (mode == kDetectorUL || mode == kWindowUL) {
    world.CenterYLoc = {w.top, w.bottom};
  } else {
    world.CenterYLoc = {w.bottom, w.top};
  }
  world.Major = {hscale * 12.0 * s, w.right - w.left};
  // The height may come out negative, so its magnitude is taken and truncated to a whole number;
  // the width is used as it stands.
  world.Minor = {vscale * 12.0 * s, std::trunc(std::fabs(w.bottom - w.top))};

  // Starts as a copy of the world table, so the fields this rule does not touch, and the axes when
  // hscale is 0, keep the world values.
  ApertureStructRange pixel = world;
  double x1 = w.left, y1 = w.top, x2 = w.right, y2 = w.bottom;
  // Converts each corner in place, so the pixel centre bounds are the frame coordinates of the
  // top-left and bottom-right world corners.
  OriginToFrame(x1, y1, conv, origin, mode, hscale, vscale);
  OriginToFrame(x2, y2, conv, origin, mode, hscale, vscale);
  pixel.CenterXLoc = {x1, x2};
  pixel.CenterYLoc = {y1, y2};
  // Divides by s times each pitch, turning the 12-pixel minimum back into about 12.
  if (hscale != 0.0) {
    pixel.Major = {world.Major.MIN / (s * hscale), world.Major.MAX / (s * hscale)};
    pixel.Minor = {world.Minor.MIN / (s * vscale), world.Minor.MAX / (s * vscale)};
  }
  // Written last; ApertureWorldRange was already updated through the reference.
  ApertureRange = pixel;
}

int64_t MemPerFrame(const DRACaptureStruct& capture) {
  // Sides from a file may be anything: a negative one counts as 0 (the product of two 32-bit
  // sides and 2 then stays below 2^63).
  return std::max<int64_t>(capture.MaxHorizontal, 0) * std::max<int64_t>(capture.MaxVertical, 0) * 2;
}

// sysconf returns -1 when a value is not available, so any nonpositive page count or page size
// gives 0.
uint64_t PhysicalMemoryBytes() {
  const long pages = sysconf(_SC_PHYS_PAGES);
  const long size = sysconf(_SC_PAGE_SIZE);
  if (pages <= 0 || size <= 0) return 0;
  return static_cast<uint64_t>(pages) * static_cast<uint64_t>(size);
}

// Adding 2048 keeps the divisor at least 2048 even for a frame size of 0 or less, and capping
// memory at 2^62 keeps the quotients within int64 for the casts. Example: 8589934592 bytes and
// 1572864-byte frames (1024 x 768 x 2) give NumberFrames maximum 8589934592 / 1574912 = 5454 and
// FrameBufferSize maximum 8388608 kilobytes.
void ApplyMemoryRule(uint64_t physicalMemoryBytes, int64_t bytesPerFrame, int cameraNumberFrames) {
  const int64_t per = (bytesPerFrame < 0 ? 0 : bytesPerFrame) + 2048;
  const uint64_t capped = physicalMemoryBytes > (uint64_t{1} << 62) ? (uint64_t{1} << 62) : physicalMemoryBytes;
  CameraRange.NumberFrames.MAX = Clamp32(static_cast<int64_t>(capped / static_cast<uint64_t>(per)));
  CameraRange.FrameBufferSize.MAX = Clamp32(static_cast<int64_t>(capped / 1024));
  ApplyFrameCountRule(cameraNumberFrames);
}

// Only maxima change: export and print StartFrame keep minimum 1, so a count of 0 leaves them at
// (1,0), which no value passes.
void ApplyFrameCountRule(int cameraNumberFrames) {
  ExportRange.StartFrame.MAX = cameraNumberFrames;
  ExportRange.NumberFrames.MAX = cameraNumberFrames;
  LoadSaveRange.NumberRecords.MAX = cameraNumberFrames;
  LoadSaveRange.StartFrame.MAX = cameraNumberFrames;
  PrintRange.StartFrame.MAX = cameraNumberFrames;
  PrintRange.NumberFrames.MAX = cameraNumberFrames;
}

// Capping kilobytes at 2^52 keeps kb * 1024 at most 2^62. Example: 8192 kB and 1572864-byte frames
// give 8388608 / 1572864 = 5, rounded down.
int32_t FramesInBuffer(int64_t kilobytes, int64_t bytesPerFrame) {
  if (bytesPerFrame <= 0 || kilobytes <= 0) return 0;
  const int64_t kb = kilobytes > (int64_t{1} << 52) ? (int64_t{1} << 52) : kilobytes;
  return Clamp32(kb * 1024 / bytesPerFrame);
}

// Rounds memory down to whole kilobytes first, using 2^62 bytes above 2^52 kB; negative sides
// count as 0, so the divisor is then 2048. Example: 8589934592 bytes at 1024 x 768 gives 5454, as
// ApplyMemoryRule does for that frame size.
int32_t FramesForMemory(uint64_t physicalMemoryBytes, int64_t width, int64_t height) {
  const uint64_t kb = physicalMemoryBytes / 1024;
  const uint64_t bytes = kb > (uint64_t{1} << 52) ? (uint64_t{1} << 62) : kb * 1024;
  const int64_t w = width < 0 ? 0 : width, h = height < 0 ? 0 : height;
  const uint64_t per = static_cast<uint64_t>(w) * static_cast<uint64_t>(h) * 2 + 2048;
  return Clamp32(static_cast<int64_t>(bytes / per));
}

// Example: HorizontalStart 100, HorizontalSize 640, VerticalStart 50 and VerticalSize 480 give
// Resolution maximum 4 and ManualOrigin (100,50)-(739,529). The sums are formed in 64 bits, so
// start + size - 1 cannot overflow before Clamp32.
void ApplyCameraSpecialRule(const DRACameraSpecialStruct& special) {
  CameraRange.Resolution.MAX = special.HorizontalSize < 1024 ? 4 : 5;
  DisplayRange.ManualOrigin.MIN = {special.HorizontalStart, special.VerticalStart};
  DisplayRange.ManualOrigin.MAX = {Clamp32(int64_t{special.HorizontalStart} + special.HorizontalSize - 1),
                                   Clamp32(int64_t{special.VerticalStart} + special.VerticalSize - 1)};
}

// The gain minimum is 1.4 whatever the camera; for any model but 456 CameraBlackLevel keeps the
// bounds it already had, e.g. the (0,255) default.
void ApplyCameraControlRule(int modelNumber, double maxGain, int32_t blackMin, int32_t blackMax, double exposureMin,
                            double exposureMax) {
  CaptureRange.CameraGain = {1.4, maxGain};
  if (modelNumber == 456) CaptureRange.CameraBlackLevel = {blackMin, blackMax};
  CaptureRange.CameraExposure = {exposureMin, exposureMax};
}

// Example: width 640 halves at 640, 320, 160, 80, 40 and 20, six times, so the Slice maximum is 5;
// width 16 counts once and gives 0, and a width of 15 or less counts none.
void ApplyCaptureRule(int32_t captureWidth) {
  int halvings = 0;
  for (int64_t w = captureWidth; w > 15; w /= 2) ++halvings;
  // Slice 0 (every point) is there whatever the width: a window under 16 columns keeps it.
  DisplayRange.Slice.MAX = std::max(halvings - 1, 0);
}

double ApplyThresholdRule(int32_t maxPixel, double densityFactor) {
  double max = static_cast<double>(maxPixel) - 1.0;
  if (densityFactor > 0.0) {
    char buf[16];
    max = dra::cfg::ParseNumber(EngNotation(max * densityFactor, buf));
  }
  DisplayRange.LowerThreshold.MAX = max;
  DisplayRange.UpperThreshold.MAX = max;
  return max;
}

// Only lowers: a threshold at or below its maximum, or a NaN, stays as it is. Call after
// ApplyThresholdRule so the maxima are current.
void LowerThresholds(DRADisplayStruct& display) {
  if (display.LowerThreshold > DisplayRange.LowerThreshold.MAX) display.LowerThreshold = DisplayRange.LowerThreshold.MAX;
  if (display.UpperThreshold > DisplayRange.UpperThreshold.MAX) display.UpperThreshold = DisplayRange.UpperThreshold.MAX;
}

void FollowThresholdDepth(DRADisplayStruct& display, int32_t maxPixel) {
  // Example: maxPixel 4096 turns an upper threshold of 255 into 4095; -200 and 0 are not changed.
  if (display.UpperThreshold > 0) display.UpperThreshold = static_cast<double>(maxPixel) - 1.0;
}

void FitThresholdsToDepth(DRADisplayStruct& display, int32_t maxPixel) {
  FollowThresholdDepth(display, maxPixel);
  // Never below 0, so a maxPixel of 0 gives the range 0 .. 0.
  const double top = std::max(static_cast<double>(maxPixel) - 1.0, 0.0);
  // A NaN is left for the check to refuse.
  if (display.LowerThreshold < 0.0) display.LowerThreshold = 0.0;
  if (display.LowerThreshold > top) display.LowerThreshold = top;
  // A user's negative upper threshold is raised to -top, e.g. -5000 with top 4095 becomes -4095; a
  // positive one already equals maxPixel - 1 from FollowThresholdDepth.
  if (display.UpperThreshold < -top) display.UpperThreshold = -top;
}
