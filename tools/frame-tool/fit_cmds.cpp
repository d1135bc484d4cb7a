/*
 * Fits and prints beam figures for frame-tool. M2Command reads a table of positions and beam
 * widths, turns each row into a one-pixel frame whose header carries the row's values, and hands
 * that series to TM2Fit::M2Process before printing its results. PrintFit prints the quantities,
 * Gaussian fit and top-hat figures that the results engine has already written into a frame
 * header, plus the Gaussian status and top-hat level it keeps itself. Its caller must run the
 * engine on the frame first.
 */
#include "tools/frame-tool/fit_cmds.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>

#include "complib/analysis/fit/m2fit.h"
#include "platform/base/files.h"

namespace frametool {
namespace {

using namespace complib::analysis;
using complib::capture::ResultsStruct;
using complib::capture::TVCLFrame;
using complib::capture::VCLHeader;

// The 1 MiB cap passed to ReadRegularFile; a larger file comes back as EFBIG.
constexpr std::size_t kMaxCsvBytes = 1 << 20;

// Trims spaces, tabs and CRs at both ends, then requires strtod to consume the whole rest. A blank
// text, trailing junk, an out-of-range value (errno set) and inf or nan all give false. For
// example, " 2.5\r" gives 2.5 and "2.5x" is refused.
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
  // Set only when a fourth column is present and is not zero.
  bool focal = false;
};

// Reads "z,widthX[,widthY[,focal]]" lines (millimetres); empty lines and lines starting with '#'
// are skipped, and so is a first line that is not numbers (a heading). False with a message on
// anything else.
bool ReadCsv(const std::string& path, std::vector<Row>& rows) {
  // Only a regular file: a FIFO would block.
  std::string text;
  if (const int e = dra::ReadRegularFile(path, kMaxCsvBytes, text); e != 0) {
    if (e == EFBIG)
      std::fprintf(stderr, "frame-tool: %s is larger than 1 MiB\n", path.c_str());
    else
      std::fprintf(stderr, "frame-tool: cannot open %s: %s\n", path.c_str(),
                   e == EINVAL ? "not a regular file" : std::strerror(e));
    return false;
  }
  std::istringstream in(text);
  std::string line;
  // The counter advances on every line, skipped ones included, so error messages give the file's
  // own line numbers.
  for (int number = 1; std::getline(in, line); ++number) {
    // A '#' counts only in the first column; an indented "#" line goes on to be parsed and fails.
    if (line.find_first_not_of(" \t\r") == std::string::npos || line[0] == '#') continue;
    std::vector<std::string> cells;
    std::stringstream ss(line);
    // A trailing comma adds no empty cell ("1,2," gives two cells), but an inner empty cell
    // ("1,,2") fails to parse.
    for (std::string cell; std::getline(ss, cell, ',');) cells.push_back(cell);
    double v[4] = {0, 0, 0, 0};
    bool ok = cells.size() >= 2 && cells.size() <= 4;
    for (std::size_t i = 0; ok && i < cells.size(); ++i) ok = ParseNumber(cells[i], v[i]);
    if (!ok) {
      if (number == 1 && rows.empty()) continue;  // a heading
      std::fprintf(stderr, "frame-tool: %s line %d: expected z,widthX[,widthY[,focal]]\n", path.c_str(), number);
      return false;
    }
    // A missing widthY takes widthX: "3,0.5" gives z 3, widths 0.5 and 0.5, not focal.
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
  // Options come in pairs and a later one overrides an earlier one. A lone trailing word is never
  // read here and is refused by the size check below.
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
  // The fit needs between 5 and kM2MaxFrames rows.
  if (rows.size() < 5 || rows.size() > static_cast<std::size_t>(kM2MaxFrames)) {
    std::fprintf(stderr, "frame-tool: %zu measurements; the fit takes 5 to %d\n", rows.size(), kM2MaxFrames);
    return 1;
  }
  // Each measurement becomes a frame of the series, as the results engine holds them.
  std::vector<std::unique_ptr<TVCLFrame<int>>> owned;
  // Slot 0 holds a nullptr placeholder, so measurement k (from 1) sits at frames[k]; the count
  // passed to the fit leaves out the placeholder.
  std::vector<TVCLFrame<int>*> frames{nullptr};
  for (const Row& r : rows) {
    // `owned` keeps the frames alive until the fit is done. Only their headers are filled, so a 1
    // x 1 frame is enough.
    owned.push_back(std::make_unique<TVCLFrame<int>>(1, 1));
    VCLHeader& h = *owned.back()->GetHeader();
    h.Results.M2.ZLocation.World = r.z;
    h.Results.Quant.BeamWidth.X.World = r.wx;
    h.Results.Quant.BeamWidth.Y.World = r.wy;
    // Each row is marked as holding data, and rows flagged focal also get the focal-plane flag.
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
  // The sigmas come from the fit object, not from the results struct.
  std::printf("Sigma: %.6g %.6g um\n", fit.SigmaX, fit.SigmaY);
  return 0;
}

namespace {

// Only the Pixel member is printed, so these values are in pixel terms whatever other units the
// struct holds.
void Print(const char* name, const complib::capture::doubleStruct& v) { std::printf("%s: %.6g\n", name, v.Pixel); }
void Print(const char* name, const complib::capture::TDblPointStruct& v) {
  std::printf("%s: %.6g %.6g\n", name, v.X.Pixel, v.Y.Pixel);
}

}  // namespace

void PrintFit(const TResults& engine, const VCLHeader& h) {
  const ResultsStruct& r = h.Results;
  std::printf("frame: %d x %d, %d bits\n", h.Width, h.Height, h.PixelBits);
  Print("ApertureTotal", r.Quant.ApertureTotal);
  Print("Peak", r.Quant.Peak);
  Print("Centroid", r.Quant.Centroid);
  Print("BeamWidth", r.Quant.BeamWidth);
  Print("Azimuth", r.Ellip.Azimuth);

  // The status's integer value is used as an index: 0 not run, 1 fitted, 2 failed.
  static const char* const kStatus[] = {"not run", "fitted", "failed"};
  std::printf("Gauss: %s after %d passes\n", kStatus[static_cast<int>(engine.LastGaussFit.Status)],
              engine.LastGaussFit.Passes);
  Print("Gauss.Centroid", r.Gauss.Centroid);
  Print("Gauss.Width", r.Gauss.Width);
  Print("Gauss.Height", r.Gauss.Height);
  Print("Gauss.Deviation", r.Gauss.Deviation);
  Print("Gauss.Correlation", r.Gauss.Correlation);

  // The top-hat level is taken from the engine, not from the header's results.
  std::printf("Tophat.Level: %.6g\n", engine.TophatLevel);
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
}

}  // namespace frametool
