// pointrec's window logic without the window: the strip series of the centroid, peak and
// radius over time, the radius statistics, the two point density arrays, the statistics
// texts, the sample limit and the notes file. The Qt window (recorderwin) shows it; the charts
// (charts.h) draw it into 8-bit bitmaps.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>

#include "clients/recorder/pointarray.h"

namespace dra::pointrec {

// The 128 density colours (0x00BBGGRR): anchors purple, blue, cyan, green, yellow, orange and
// red at entries 0, 21, ..., 126 with a raised-cosine blend between them; entry 127 white.
std::array<std::uint32_t, 128> BuildColourTable();

// A time stamp as days since 1899-12-30, the fraction the time of day.
double DateTimeValue(int year, int month, int day, int hour, int minute, int second, int ms);
// "hh:nn:ss.zzz" of such a value.
std::string TimeLabel(double t);
// "mm/dd/yy hh:nn:ss.zzz".
std::string DateTimeLabel(double t);

enum Series { kCentroidX, kCentroidY, kPeakX, kPeakY, kRadius, kSeriesCount };
inline constexpr const char* kSeriesNames[kSeriesCount] = {"Centroid X ", "Centroid Y ", "Peak X ", "Peak Y ",
                                                           "Radius "};

struct StripPoint {
  double t = 0;  // DateTimeValue
  double v = 0;
};

enum class RadiusOrigin { Zero, AverageCentroid, None };

class TRecorderModel {
 public:
  TRecorderModel();

  // The sample limit as typed: a whole number, 100 when the text is not one; below 0 counts
  // as 0 (each series then keeps only the newest sample).
  static int SampleLimit(const std::string& text);

  // One frame (LabVIEW1NewFrame): nothing while paused.
  void NewFrame(double now, double centroidX, double centroidY, double peakX, double peakY);
  void ResetAll();
  void IncBins() { centroid->IncBins(); }
  void ResetBins() { centroid->ResetBins(); }
  void SetVisible(Series s, bool on) { checked[s] = on; }

  // Texts of the labels.
  std::string Label(const char* prefix, double v) const;
  std::string SdX(bool peakArray) const;
  std::string SdY(bool peakArray) const;
  std::string AvgX(bool peakArray) const;
  std::string AvgY(bool peakArray) const;
  std::string RadiusText() const { return Label("Current: ", radius); }
  std::string MaxRText() const { return Label("Max R: ", maxRadius); }
  std::string AvgRText() const { return Label("Avg R: ", meanRadius); }
  std::string SdevRText() const { return Label("Sdev R: ", devRadius); }
  // The message of a click on point `index` of a strip series.
  std::string ClickText(Series s, int index) const;

  // Scatter axes: from minimum - 1 over the larger span of the two axes, + 1.
  struct Axes {
    double xMin = -10000000, xMax = 10000000, yMin = -10000000, yMax = 10000000;
  };
  static Axes ScatterAxes(const TPointArray& a);

  std::unique_ptr<TPointArray> centroid, peak;
  std::array<std::deque<StripPoint>, kSeriesCount> strip;
  std::array<bool, kSeriesCount> checked{true, true, true, true, true};
  bool paused = false;
  bool hasFrames = false;  // a frame arrived since the last reset (scatter axes follow the points)
  RadiusOrigin origin = RadiusOrigin::Zero;
  std::string sampleLimitText = "10000";
  int samples = 0;
  double radius = 0, maxRadius = 0, meanRadius = 0, sumRadius = 0, sumSqrRadius = 0, devRadius = 0;

 private:
  void UpdateRadius();
};

// The notes file "DRAPCMemo.txt" in the current directory: read back at start (empty when
// missing or unreadable), written on closing. False when it could not be written.
std::string LoadNotes(const std::string& path);
bool SaveNotes(const std::string& path, const std::string& text);

}  // namespace dra::pointrec
