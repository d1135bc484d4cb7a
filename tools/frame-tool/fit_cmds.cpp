#include "tools/frame-tool/fit_cmds.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>

#include "complib/analysis/fit/gaussfit.h"
#include "complib/analysis/fit/m2fit.h"
#include "complib/analysis/fit/tophat.h"
#include "complib/capture/framefile.h"
#include "complib/capture/framesave.h"

namespace frametool {
namespace {

using namespace complib::analysis;
using complib::capture::ApertureStruct;
using complib::capture::ResultsStruct;
using complib::capture::TVCLFrame;
using complib::capture::VCLHeader;

constexpr std::streamoff kMaxCsvBytes = 1 << 20;

bool ParseNumber(const std::string& text, double& value) {
  std::size_t b = text.find_first_not_of(" \t\r");
  std::size_t e = text.find_last_not_of(" \t\r");
  if (b == std::string::npos) return false;
  const std::string t = text.substr(b, e - b + 1);
  char* end = nullptr;
  errno = 0;
  value = std::strtod(t.c_str(), &end);
  return errno == 0 && end == t.c_str() + t.size() && std::isfinite(value);
}

// One measurement: position, widths X and Y, taken at the focal plane.
struct Row {
  double z = 0, wx = 0, wy = 0;
  bool focal = false;
};

// Reads "z,widthX[,widthY[,focal]]" lines (millimetres); empty lines and lines starting with '#'
// are skipped, and so is a first line that is not numbers (a heading). False with a message on
// anything else.
bool ReadCsv(const std::string& path, std::vector<Row>& rows) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) {
    std::fprintf(stderr, "frame-tool: cannot open %s\n", path.c_str());
    return false;
  }
  if (in.tellg() > kMaxCsvBytes) {
    std::fprintf(stderr, "frame-tool: %s is larger than 1 MiB\n", path.c_str());
    return false;
  }
  in.seekg(0);
  std::string line;
  for (int number = 1; std::getline(in, line); ++number) {
    if (line.find_first_not_of(" \t\r") == std::string::npos || line[0] == '#') continue;
    std::vector<std::string> cells;
    std::stringstream ss(line);
    for (std::string cell; std::getline(ss, cell, ',');) cells.push_back(cell);
    double v[4] = {0, 0, 0, 0};
    bool ok = cells.size() >= 2 && cells.size() <= 4;
    for (std::size_t i = 0; ok && i < cells.size(); ++i) ok = ParseNumber(cells[i], v[i]);
    if (!ok) {
      if (number == 1 && rows.empty()) continue;  // a heading
      std::fprintf(stderr, "frame-tool: %s line %d: expected z,widthX[,widthY[,focal]]\n", path.c_str(), number);
      return false;
    }
    rows.push_back({v[0], v[1], cells.size() >= 3 ? v[2] : v[1], cells.size() == 4 && v[3] != 0});
  }
  return true;
}

void PrintPoint(const char* name, const TDblPoint& p) { std::printf("%s: %.6g %.6g\n", name, p.x, p.y); }

}  // namespace

int M2Command(const std::vector<std::string>& args) {
  std::string csv;
  M2Settings settings;
  settings.ZScale = 1;      // positions and focal length in millimetres
  settings.FocalLength = 10;  // the results engine's default: 500 raw units at 50 per mm
  for (std::size_t i = 0; i + 1 < args.size(); i += 2) {
    double v = 0;
    if (args[i] == "--csv") {
      csv = args[i + 1];
    } else if ((args[i] == "--wavelength" || args[i] == "--focal") && ParseNumber(args[i + 1], v) && v > 0) {
      (args[i] == "--focal" ? settings.FocalLength : settings.Wavelength) = v;
    } else {
      std::fprintf(stderr, "frame-tool: bad option %s %s\n", args[i].c_str(), args[i + 1].c_str());
      return 2;
    }
  }
  if (csv.empty() || args.size() % 2 != 0) {
    std::fprintf(stderr, "usage: frame-tool m2 --csv FILE [--wavelength NM] [--focal MM]\n");
    return 2;
  }
  std::vector<Row> rows;
  if (!ReadCsv(csv, rows)) return 1;
  if (rows.size() < 5 || rows.size() > static_cast<std::size_t>(kM2MaxFrames)) {
    std::fprintf(stderr, "frame-tool: %zu measurements; the fit takes 5 to %d\n", rows.size(), kM2MaxFrames);
    return 1;
  }
  // Each measurement becomes a frame of the series, as the results engine holds them.
  std::vector<std::unique_ptr<TVCLFrame<int>>> owned;
  std::vector<TVCLFrame<int>*> frames{nullptr};
  for (const Row& r : rows) {
    owned.push_back(std::make_unique<TVCLFrame<int>>(1, 1));
    VCLHeader& h = *owned.back()->GetHeader();
    h.Results.M2.ZLocation.World = r.z;
    h.Results.Quant.BeamWidth.X.World = r.wx;
    h.Results.Quant.BeamWidth.Y.World = r.wy;
    h.Flags = complib::capture::kFlagHasData | (r.focal ? complib::capture::kFlagFocalPlane : 0);
    frames.push_back(owned.back().get());
  }
  TM2Fit fit;
  M2ResultsStruct m;
  if (!fit.M2Process(frames.data(), static_cast<int>(rows.size()), false, settings, m)) {
    std::fprintf(stderr, "frame-tool: the fit failed\n");
    return 1;
  }
  std::printf("measurements: %zu\n", rows.size());
  std::printf("wavelength: %.6g nm\nfocal length: %.6g mm\n", settings.Wavelength, settings.FocalLength);
  PrintPoint("FocusWaist", m.FocusWaist);
  PrintPoint("FocusDivergence", m.FocusDivergence);
  PrintPoint("FocusWaistLocation", m.FocusWaistLocation);
  PrintPoint("FocalPlaneWidth", m.FocalPlaneWidth);
  std::printf("FocalPlaneFitted: %d\n", m.FocalPlaneFitted ? 1 : 0);
  PrintPoint("FocusRayleighRange", m.FocusRayleighRange);
  PrintPoint("InputWaist", m.InputWaist);
  PrintPoint("InputDivergence", m.InputDivergence);
  PrintPoint("InputWaistLocation", m.InputWaistLocation);
  PrintPoint("InputRayleighRange", m.InputRayleighRange);
  PrintPoint("MSquared", m.MSquared);
  std::printf("Astigmatism: %.6g\nAsymmetry: %.6g\n", m.Astigmatism, m.Asymmetry);
  std::printf("Sigma: %.6g %.6g um\n", fit.SigmaX, fit.SigmaY);
  return 0;
}

namespace {

// Start values as the results engine's moments step leaves them, over the whole frame: totals,
// peak, centroid, azimuth and the second-moment widths (4 sigma) along and across it.
void StartValues(const TVCLFrame<int>& f, ResultsStruct& r) {
  const VCLHeader& h = *f.GetHeader();
  const int* d = f.GetData();
  double s = 0, sx = 0, sy = 0, peak = -2147483648.0;
  for (int y = 0; y < h.Height; ++y)
    for (int x = 0; x < h.Width; ++x) {
      const double p = d[static_cast<std::size_t>(y) * h.Width + x];
      s += p, sx += p * x, sy += p * y, peak = std::max(peak, p);
    }
  r.Quant.ApertureTotal.Pixel = r.Quant.FrameTotal.Pixel = s;
  r.Quant.Peak.Pixel = peak;
  if (s <= 0) return;
  const double cx = sx / s, cy = sy / s;
  double xx = 0, yy = 0, xy = 0;
  for (int y = 0; y < h.Height; ++y)
    for (int x = 0; x < h.Width; ++x) {
      const double p = d[static_cast<std::size_t>(y) * h.Width + x];
      xx += p * (x - cx) * (x - cx), yy += p * (y - cy) * (y - cy), xy += p * (x - cx) * (y - cy);
    }
  xx /= s, yy /= s, xy /= s;
  const double t = -0.5 * std::atan2(2 * xy, xx - yy);
  const double c = std::cos(t), sn = std::sin(t);
  const double uu = xx * c * c + yy * sn * sn - 2 * xy * c * sn, vv = xx * sn * sn + yy * c * c + 2 * xy * c * sn;
  r.Quant.Centroid.X.Pixel = cx;
  r.Quant.Centroid.Y.Pixel = cy;
  r.Quant.BeamWidth.X.Pixel = 4 * std::sqrt(std::max(uu, 0.0));
  r.Quant.BeamWidth.Y.Pixel = 4 * std::sqrt(std::max(vv, 0.0));
  r.Quant.Diameter.Pixel = (r.Quant.BeamWidth.X.Pixel + r.Quant.BeamWidth.Y.Pixel) / 2;
  r.Ellip.Azimuth.Pixel = t;
  const double lo = std::min(r.Quant.BeamWidth.X.Pixel, r.Quant.BeamWidth.Y.Pixel);
  const double hi = std::max(r.Quant.BeamWidth.X.Pixel, r.Quant.BeamWidth.Y.Pixel);
  r.Ellip.Round = hi > 0 && lo / hi >= 0.87;
}

// The rows of a rotated rectangle: every pixel whose rotated coordinates lie within half the
// axes. (A stand-in for the results engine's aperture regions, which this tool does not link.)
void RectangleRows(const ApertureStruct& a, RowSpanList& spans) {
  const double c = std::cos(a.Rotation), s = std::sin(a.Rotation);
  // |dx c - dy s| <= half and |dx s + dy c| <= half, each an interval of dx (or all or nothing).
  auto clip = [](double k, double offset, double half, double& lo, double& hi) {
    if (std::fabs(k) < 1e-12) {
      if (std::fabs(offset) > half) hi = -1, lo = 1;
      return;
    }
    const double p = (-offset - half) / k, q = (-offset + half) / k;
    lo = std::max(lo, std::min(p, q));
    hi = std::min(hi, std::max(p, q));
  };
  for (std::size_t y = 0; y < spans.size(); ++y) {
    const double dy = static_cast<double>(y) - a.CenterYLoc;
    double lo = -1e9, hi = 1e9;
    clip(c, -dy * s, a.Major / 2, lo, hi);
    clip(s, dy * c, a.Minor / 2, lo, hi);
    spans[y] = {0, -1};
    if (lo <= hi)
      spans[y] = {static_cast<int32_t>(std::clamp(std::ceil(a.CenterXLoc + lo), -1e9, 1e9)),
                  static_cast<int32_t>(std::clamp(std::floor(a.CenterXLoc + hi), -1e9, 1e9))};
  }
}

void Print(const char* name, const complib::capture::doubleStruct& v) { std::printf("%s: %.6g\n", name, v.Pixel); }
void Print(const char* name, const complib::capture::TDblPointStruct& v) {
  std::printf("%s: %.6g %.6g\n", name, v.X.Pixel, v.Y.Pixel);
}

}  // namespace

int FitCommand(const std::string& path, int n) {
  using namespace complib::capture;
  const int type = DetectFrameFileType(path);
  if (type == 0) {
    std::fprintf(stderr, "frame-tool: %s is not a frame data file\n", path.c_str());
    return 1;
  }
  const int count = CountFileFrames(path);
  if (n < 1 || n > count) {
    std::fprintf(stderr, "frame-tool: frame %d of %d does not exist\n", n, count);
    return 1;
  }
  VCLHeader first;
  {
    TFrameStream file(path);
    file.Seek(LayoutOfType(type).firstFrame);
    ReadFrameHeader(file, static_cast<uint8_t>(type), &first);
  }
  TVCLFrame<int> frame(first.Height, first.Width);
  if (!frame.GetHeader()) {
    std::fprintf(stderr, "frame-tool: cannot hold a frame of %d x %d\n", first.Height, first.Width);
    return 1;
  }
  LoadFrame(&frame, path, n);
  const VCLHeader& h = *frame.GetHeader();
  ResultsStruct r;
  StartValues(frame, r);
  const RowSpanList spans(static_cast<std::size_t>(h.Height), RowSpan{0, h.Width - 1});
  std::printf("frame: %d of %d (%d x %d, %d bits)\n", n, count, h.Height, h.Width, h.PixelBits);
  Print("ApertureTotal", r.Quant.ApertureTotal);
  Print("Peak", r.Quant.Peak);
  Print("Centroid", r.Quant.Centroid);
  Print("BeamWidth", r.Quant.BeamWidth);
  Print("Azimuth", r.Ellip.Azimuth);

  ApertureStruct aperture{0, r.Quant.Centroid.X.Pixel, r.Quant.Centroid.Y.Pixel, 2 * r.Quant.BeamWidth.X.Pixel,
                          2 * r.Quant.BeamWidth.Y.Pixel, r.Ellip.Azimuth.Pixel};
  GaussFitOptions options;
  options.GetRegion = RectangleRows;
  options.Seed = static_cast<uint32_t>(std::chrono::steady_clock::now().time_since_epoch().count());
  const GaussFitOutcome g = ComputeGauss(frame, spans, aperture, r, options);
  static const char* const kStatus[] = {"not run", "fitted", "failed"};
  std::printf("Gauss: %s after %d passes\n", kStatus[static_cast<int>(g.Status)], g.Passes);
  Print("Gauss.Centroid", r.Gauss.Centroid);
  Print("Gauss.Width", r.Gauss.Width);
  Print("Gauss.Height", r.Gauss.Height);
  Print("Gauss.Deviation", r.Gauss.Deviation);
  Print("Gauss.Correlation", r.Gauss.Correlation);

  TophatSettings tophat;
  ComputeTophat(frame, spans, tophat, r);
  std::printf("Tophat.Level: %.6g\n", tophat.TophatLevel);
  const auto& T = r.Tophat;
  Print("Tophat.EffectivePower", T.EffectivePower);
  Print("Tophat.FractionalPower", T.FractionalPower);
  Print("Tophat.CrossSectionalArea", T.CrossSectionalArea);
  Print("Tophat.EffectiveIrradiationArea", T.EffectiveIrradiationArea);
  Print("Tophat.EffectiveAveragePower", T.EffectiveAveragePower);
  Print("Tophat.FlatnessFactor", T.FlatnessFactor);
  Print("Tophat.BeamUniformity", T.BeamUniformity);
  Print("Tophat.PlateauUniformity", T.PlateauUniformity);
  Print("Tophat.EdgeSteepness", T.EdgeSteepness);
  Print("Tophat.Min", T.Min);
  Print("Tophat.Max", T.Max);
  return 0;
}

}  // namespace frametool
