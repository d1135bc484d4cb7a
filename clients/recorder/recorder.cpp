#include "clients/recorder/recorder.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <numbers>
#include <unistd.h>

#include "platform/base/civil.h"
#include "platform/base/files.h"

namespace dra::pointrec {

std::array<std::uint32_t, 128> BuildColourTable() {
  struct Rgb {
    double r, g, b;
  };
  constexpr Rgb anchors[7] = {{128, 0, 128}, {0, 0, 255},   {0, 255, 255}, {0, 200, 0},
                              {255, 255, 0}, {255, 128, 0}, {255, 0, 0}};
  std::array<std::uint32_t, 128> t{};
  auto channel = [](double v) { return static_cast<std::uint32_t>(std::floor(v + 0.5)); };
  for (int s = 0; s < 6; ++s)
    for (int k = 0; k <= 21; ++k) {
      const double f = (1 - std::cos(std::numbers::pi * k / 21)) / 2;
      const Rgb& a = anchors[s];
      const Rgb& b = anchors[s + 1];
      t[static_cast<std::size_t>(21 * s + k)] = channel(a.r + (b.r - a.r) * f) |
                                                channel(a.g + (b.g - a.g) * f) << 8 |
                                                channel(a.b + (b.b - a.b) * f) << 16;
    }
  t[127] = 0xFFFFFF;
  return t;
}

namespace {
// Splits a date-time value into its calendar fields (platform/base's day counts).
void Split(double t, int& y, int& mo, int& d, int& h, int& mi, int& s, int& ms) {
  const dra::CivilTime c = dra::CivilFromDayCount(t);
  y = c.year, mo = c.month, d = c.day, h = c.hour, mi = c.minute, s = c.second, ms = c.millisecond;
}
}  // namespace

double DateTimeValue(int year, int month, int day, int hour, int minute, int second, int ms) {
  return dra::DayCountFromCivil(dra::CivilTime{year, month, day, hour, minute, second, ms});
}

std::string TimeLabel(double t) {
  int y, mo, d, h, mi, s, ms;
  Split(t, y, mo, d, h, mi, s, ms);
  char text[32];
  std::snprintf(text, sizeof text, "%02d:%02d:%02d.%03d", h, mi, s, ms);
  return text;
}

std::string DateTimeLabel(double t) {
  int y, mo, d, h, mi, s, ms;
  Split(t, y, mo, d, h, mi, s, ms);
  char text[48];
  std::snprintf(text, sizeof text, "%02d/%02d/%02d %02d:%02d:%02d.%03d", mo, d, y % 100, h, mi, s, ms);
  return text;
}

TRecorderModel::TRecorderModel()
    : centroid(std::make_unique<TPointArray>()), peak(std::make_unique<TPointArray>()) {
  ResetAll();
}

int TRecorderModel::SampleLimit(const std::string& text) {
  char* end = nullptr;
  errno = 0;
  const long v = std::strtol(text.c_str(), &end, 10);
  if (text.empty() || end == text.c_str() || *end || errno == ERANGE || v > 0x7FFFFFFF || v < -0x7FFFFFFF)
    return 100;
  return v < 0 ? 0 : static_cast<int>(v);
}

void TRecorderModel::ResetAll() {
  if (centroid) centroid->Clear();
  if (peak) peak->Clear();
  maxRadius = meanRadius = sumRadius = sumSqrRadius = devRadius = 0;  // the current radius stays
  samples = 0;
  for (auto& s : strip) s.clear();
  hasFrames = false;
  paused = false;
}

void TRecorderModel::NewFrame(double now, double cx, double cy, double px, double py) {
  if (paused) return;
  const std::size_t limit = static_cast<std::size_t>(SampleLimit(sampleLimitText));
  for (auto& s : strip)
    while (s.size() > limit) s.pop_front();
  centroid->Add(cx, cy);
  peak->Add(px, py);
  hasFrames = true;
  ++samples;
  UpdateRadius();
  const double values[kSeriesCount] = {cx, cy, px, py, radius};
  for (int s = 0; s < kSeriesCount; ++s)
    if (checked[static_cast<std::size_t>(s)]) strip[static_cast<std::size_t>(s)].push_back({now, values[s]});
}

void TRecorderModel::UpdateRadius() {
  double ox = 0, oy = 0;
  if (origin == RadiusOrigin::AverageCentroid) {
    ox = centroid->MeanX;
    oy = centroid->MeanY;
  } else if (origin != RadiusOrigin::Zero) {
    return;
  }
  maxRadius = meanRadius = sumRadius = sumSqrRadius = devRadius = 0;
  const auto& xs = strip[kCentroidX];
  const auto& ys = strip[kCentroidY];
  auto& rs = strip[kRadius];
  for (std::size_t i = 0; i < xs.size(); ++i) {
    const double x = xs[i].v;
    const double y = i < ys.size() ? ys[i].v : 0.0;
    radius = TPointArray::PointDistance(ox, oy, x, y);
    if (checked[kRadius]) {
      if (i < rs.size()) rs[i].v = radius;
      else rs.push_back({xs[i].t, radius});
    }
    const double n = static_cast<double>(i + 1);
    maxRadius = std::max(maxRadius, radius);
    meanRadius = meanRadius * (n - 1) / n + radius / n;
    sumRadius += radius;
    sumSqrRadius += radius * radius;
    double v = sumSqrRadius / n - meanRadius * meanRadius;
    if (v < 0) v = -v;
    devRadius = v > 0 ? std::sqrt(v) : 0.0;
  }
}

std::string TRecorderModel::Label(const char* prefix, double v) const {
  char text[64];
  std::snprintf(text, sizeof text, "%s%.2f", prefix, v);
  return text;
}
std::string TRecorderModel::SdX(bool p) const { return Label("Sd X: ", (p ? peak : centroid)->DevX); }
std::string TRecorderModel::SdY(bool p) const { return Label("Sd Y: ", (p ? peak : centroid)->DevY); }
std::string TRecorderModel::AvgX(bool p) const { return Label("Avg X: ", (p ? peak : centroid)->MeanX); }
std::string TRecorderModel::AvgY(bool p) const { return Label("Avg Y: ", (p ? peak : centroid)->MeanY); }

std::string TRecorderModel::ClickText(Series s, int index) const {
  const auto& series = strip[static_cast<std::size_t>(s)];
  if (index < 0 || static_cast<std::size_t>(index) >= series.size()) return {};
  const StripPoint& p = series[static_cast<std::size_t>(index)];
  char value[40];
  std::snprintf(value, sizeof value, "%.15g", p.v);
  return std::string(kSeriesNames[s]) + "Clicked at point " + std::to_string(index) + "\n\r" + " Y Value = " +
         value + "\n\r Date/Time = " + DateTimeLabel(p.t);
}

TRecorderModel::Axes TRecorderModel::ScatterAxes(const TPointArray& a) {
  Axes axes;
  if (a.Count == 0) return axes;
  auto span = [](double v) {
    if (!std::isfinite(v) || std::fabs(v) >= 2147483647.0) return 0.0;
    return std::trunc(v);
  };
  const double s = std::max(span(a.MaxX - a.MinX), span(a.MaxY - a.MinY));
  axes.xMin = a.MinX - 1;
  axes.xMax = a.MinX + s + 1;
  axes.yMin = a.MinY - 1;
  axes.yMax = a.MinY + s + 1;
  return axes;
}

std::string LoadNotes(const std::string& path) {
  std::string text;
  if (dra::ReadRegularFile(path, 1 << 20, text) != 0) return {};
  return text;
}

bool SaveNotes(const std::string& path, const std::string& text) {
  // Through the shared replacer: the old notes stay whole until the new ones are on disk, a
  // link is followed, and a FIFO or device at the name is refused (the window closes after
  // saving, so it may not wait for a reader).
  dra::FileReplacer out;
  int rc = out.Open(path, dra::FileReplacer::Mode::kReplace, dra::FileReplacer::Special::kRefuse);
  if (rc == 0) rc = out.Write(text);
  if (rc == 0) rc = out.Commit();
  return rc == 0;
}

}  // namespace dra::pointrec
