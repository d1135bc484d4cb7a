#include "app/engine/reslist/reslist.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <numbers>

#include "platform/base/engnota.h"
#include "app/engine/frames/framebuf.h"
#include "app/engine/hub/config.h"
#include "app/engine/hub/pfproc.h"
#include "app/engine/settings/units.h"

namespace {

using Stat4 = std::array<double, 4>;
Stat4 Stat4Of(const DRAStatStruct& s) { return {s.Mean, s.Dev, s.Min, s.Max}; }
Stat4 Stat4Of(const DRALongStatStruct& s) { return {s.Mean, s.Dev, s.Min, s.Max}; }

using ValueFn = double (*)(const DRAResultsStruct&);
using StatFn = Stat4 (*)(const DRAStatisticsStruct&);
using FlagFn = int (*)(const DRAPassFailFlagStruct&);

// When a row's second label replaces the first.
enum class Alt { kNone, kEllip, kAperture, kSquareAperture };

// Titles appended to a group's title row, chosen by a computations setting.
enum class Titles { kNone, kQuant, kGaussWhole, kGaussAxes, kTophat, kDivergence };

struct Item {
  const char* label;
  const char* altLabel;
  Alt alt;
  const char* code;
  ValueFn value;  // null: title row or the sample count
  StatFn stat;
  FlagFn flag;
  Titles titles = Titles::kNone;
};

#define V(expr) [](const DRAResultsStruct& r) -> double { return r.expr; }
#define S(expr) [](const DRAStatisticsStruct& s) -> Stat4 { return Stat4Of(s.expr); }
#define F(expr) [](const DRAPassFailFlagStruct& f) -> int { return f.expr; }
#define ROW(label, code, field, flag) {label, nullptr, Alt::kNone, code, V(field), S(field), F(flag)}
#define ALT(label, alt, when, code, field, flag) {label, alt, when, code, V(field), S(field), F(flag)}

constexpr const char* kSamples = "Samples";

const Item kStatisticsItems[] = {
    {"--Statistics------------", nullptr, Alt::kNone, "-", nullptr, nullptr, nullptr},
    {kSamples, nullptr, Alt::kNone, "c", nullptr, nullptr, nullptr},
};

const Item kQuantItems[] = {
    {"--Quantitative--", nullptr, Alt::kNone, "-", nullptr, nullptr, nullptr, Titles::kQuant},
    ROW("Total", "e", Quant.ApertureTotal, Quant.pfApertureTotal),
    ALT("% in Aperture", "% Above Clip", Alt::kAperture, "%", Quant.ApertureFrac, Quant.pfApertureFrac),
    ROW("Peak", "d", Quant.Peak, Quant.pfPeak),
    ROW("Min", "d", Quant.Valley, Quant.pfValley),
    ROW("Peak Loc X", "p", Quant.PeakLoc.x, Quant.pfPeakLocX),
    ROW("Peak Loc Y", "py", Quant.PeakLoc.y, Quant.pfPeakLocY),
    ROW("Centroid X", "p", Quant.Centroid.x, Quant.pfCentroidX),
    ROW("Centroid Y", "py", Quant.Centroid.y, Quant.pfCentroidY),
    ALT("Width X", "Width Major", Alt::kEllip, "w", Quant.BeamWidth.x, Quant.pfBeamWidthX),
    ALT("Width Y", "Width Minor", Alt::kEllip, "wy", Quant.BeamWidth.y, Quant.pfBeamWidthY),
    ROW("Diameter", "m", Quant.Diameter, Quant.pfDiameter),
};

const Item kEllipItems[] = {
    {"--Elliptical------------", nullptr, Alt::kNone, "-", nullptr, nullptr, nullptr},
    ROW("Rotation", "o", Ellip.Rotation, Ellip.pfRotation),
    ROW("Roundness", "r", Ellip.Roundness, Ellip.pfRoundness),
};

const Item kGaussItems[] = {
    {"--Gaussian--", nullptr, Alt::kNone, "-", nullptr, nullptr, nullptr, Titles::kGaussWhole},
    ROW("Centroid X", "p", Gauss.Whole.Centroid.x, Gauss.Whole.pfCentroidX),
    ROW("Centroid Y", "py", Gauss.Whole.Centroid.y, Gauss.Whole.pfCentroidY),
    ROW("Width X", "w", Gauss.Whole.Width.x, Gauss.Whole.pfWidthX),
    ROW("Width Y", "wy", Gauss.Whole.Width.y, Gauss.Whole.pfWidthY),
    ROW("Height", "d", Gauss.Whole.Height, Gauss.Whole.pfHeight),
    ROW("Deviation", "v", Gauss.Whole.Deviation, Gauss.Whole.pfDeviation),
    ROW("Correlation", "l", Gauss.Whole.Correlation, Gauss.Whole.pfCorrelation),
};

const Item kGaussXYItems[] = {
    {"--Gaussian--", nullptr, Alt::kNone, "-", nullptr, nullptr, nullptr, Titles::kGaussAxes},
    ALT("Centroid X", "Centroid Major", Alt::kEllip, "nx", Gauss.Major.Centroid, Gauss.Major.pfCentroid),
    ALT("Width X", "Width Major", Alt::kEllip, "w", Gauss.Major.Width, Gauss.Major.pfWidth),
    ALT("Height X", "Height Major", Alt::kEllip, "d", Gauss.Major.Height, Gauss.Major.pfHeight),
    ALT("Deviation X", "Dev Major", Alt::kEllip, "v", Gauss.Major.Deviation, Gauss.Major.pfDeviation),
    ALT("Correlation X", "Corr Major", Alt::kEllip, "f", Gauss.Major.Correlation, Gauss.Major.pfCorrelation),
    ALT("Centroid Y", "Centroid Minor", Alt::kEllip, "ny", Gauss.Minor.Centroid, Gauss.Minor.pfCentroid),
    ALT("Width Y", "Width Minor", Alt::kEllip, "wy", Gauss.Minor.Width, Gauss.Minor.pfWidth),
    ALT("Height Y", "Height Minor", Alt::kEllip, "d", Gauss.Minor.Height, Gauss.Minor.pfHeight),
    ALT("Deviation Y", "Dev Minor", Alt::kEllip, "v", Gauss.Minor.Deviation, Gauss.Minor.pfDeviation),
    ALT("Correlation Y", "Corr Minor", Alt::kEllip, "l", Gauss.Minor.Correlation, Gauss.Minor.pfCorrelation),
};

const Item kTophatItems[] = {
    {"--Top Hat--", nullptr, Alt::kNone, "-", nullptr, nullptr, nullptr, Titles::kTophat},
    ROW("Mean", "v", Tophat.Whole.Mean, Tophat.Whole.pfMean),
    ROW("StdDev", "v", Tophat.Whole.StdDev, Tophat.Whole.pfStdDev),
    ROW("SD/Mean", "%", Tophat.Whole.SDMean, Tophat.Whole.pfSDMean),
    ROW("Min", "d", Tophat.Whole.Min, Tophat.Whole.pfMin),
    ROW("Max", "d", Tophat.Whole.Max, Tophat.Whole.pfMax),
    ROW("Factor", "f", Tophat.Factor, Tophat.pfFactor),
    ROW("Effective Area", "a", Tophat.EffectiveArea, Tophat.pfEffectiveArea),
    ROW("Effective Diam", "m", Tophat.EffectiveDiameter, Tophat.pfEffectiveDiameter),
};

const Item kTophatXYItems[] = {
    {"--Top Hat--", nullptr, Alt::kNone, "-", nullptr, nullptr, nullptr, Titles::kTophat},
    ALT("Mean Long", "Mean X", Alt::kSquareAperture, "v", Tophat.Major.Mean, Tophat.Major.pfMean),
    ALT("StdDev Long", "StdDev X", Alt::kSquareAperture, "v", Tophat.Major.StdDev, Tophat.Major.pfStdDev),
    ALT("SD/M Long", "SD/M X", Alt::kSquareAperture, "%", Tophat.Major.SDMean, Tophat.Major.pfSDMean),
    ALT("Min Long", "Min X", Alt::kSquareAperture, "d", Tophat.Major.Min, Tophat.Major.pfMin),
    ALT("Max Long", "Max X", Alt::kSquareAperture, "d", Tophat.Major.Max, Tophat.Major.pfMax),
    ALT("Mean Short", "Mean Y", Alt::kSquareAperture, "v", Tophat.Minor.Mean, Tophat.Minor.pfMean),
    ALT("StdDev Short", "StdDev Y", Alt::kSquareAperture, "v", Tophat.Minor.StdDev, Tophat.Minor.pfStdDev),
    ALT("SD/M Short", "SD/M Y", Alt::kSquareAperture, "%", Tophat.Minor.SDMean, Tophat.Minor.pfSDMean),
    ALT("Min Short", "Min Y", Alt::kSquareAperture, "d", Tophat.Minor.Min, Tophat.Minor.pfMin),
    ALT("Max Short", "Max Y", Alt::kSquareAperture, "d", Tophat.Minor.Max, Tophat.Minor.pfMax),
    ROW("Factor", "f", Tophat.Factor, Tophat.pfFactor),
    ROW("Effective Area", "a", Tophat.EffectiveArea, Tophat.pfEffectiveArea),
    ROW("Effective Diam", "m", Tophat.EffectiveDiameter, Tophat.pfEffectiveDiameter),
};

const Item kDivergenceItems[] = {
    {"--Divergence------------", nullptr, Alt::kNone, "-", nullptr, nullptr, nullptr, Titles::kDivergence},
    ALT("Divergence X", "Diverg Major", Alt::kEllip, "g", Divergence.x, pfDivergenceX),
    ALT("Divergence Y", "Diverg Minor", Alt::kEllip, "g", Divergence.y, pfDivergenceY),
};

#undef V
#undef S
#undef F
#undef ROW
#undef ALT

constexpr const char* kQuantTitles[] = {"4 Sigma", "90/10 Knife Edge", "Knife Edge", "%.2f %% of Energy",
                                        "%.2f %% of Peak"};
constexpr const char* kGaussTitles[] = {"Whole Beam", "X/Y", "Major/Minor"};
constexpr const char* kTophatTitles[] = {"Data", "Area Aperture", "Line Aperture"};
constexpr const char* kDivergenceTitles[] = {"Focal Length", "Far Field"};

template <std::size_t N>
const char* Pick(const char* const (&table)[N], long i) {
  return i >= 0 && static_cast<std::size_t>(i) < N ? table[i] : "";
}

struct Group {
  const Item* items;
  int count;
};
template <std::size_t N>
Group G(const Item (&items)[N]) {
  return {items, static_cast<int>(N)};
}

// The groups the settings select, in row order.
int SelectGroups(const DRAComputationsStruct& c, Group (&out)[6]) {
  int n = 0;
  if (c.Statistics) out[n++] = G(kStatisticsItems);
  if (c.Quant) out[n++] = G(kQuantItems);
  if (c.Ellip) out[n++] = G(kEllipItems);
  if (c.Gauss) out[n++] = c.GaussMethod != 0 ? G(kGaussXYItems) : G(kGaussItems);
  if (c.Tophat) out[n++] = c.TophatMethod == 2 ? G(kTophatXYItems) : G(kTophatItems);
  if (c.Divergence) out[n++] = G(kDivergenceItems);
  return n;
}

void Put(char* slot, std::size_t size, const char* text) {
  std::snprintf(slot, size, "%s", text);
}

const char* LabelOf(const Item& it, const TResultListContext& ctx) {
  bool alt = false;
  switch (it.alt) {
    case Alt::kNone: break;
    case Alt::kEllip: alt = ctx.Computations.Ellip; break;
    case Alt::kAperture: alt = ctx.DrawShape == 0; break;
    case Alt::kSquareAperture: alt = ctx.DrawShape == 1 || ctx.DrawShape == 2; break;
  }
  return alt ? it.altLabel : it.label;
}

std::string TitleLabel(const Item& it, const DRAComputationsStruct& c) {
  std::string text = it.label;
  switch (it.titles) {
    case Titles::kNone: return text;
    case Titles::kQuant: {
      text += Pick(kQuantTitles, c.BeamWidthMethod);
      if (text.find('%') == std::string::npos) return text;
      // The percent titles carry the clip level.
      char level[32];
      const auto r = std::to_chars(level, level + sizeof level - 1, c.ClipHigh, std::chars_format::fixed, 2);
      *r.ptr = 0;
      std::string out;
      for (std::size_t i = 0; i < text.size(); ++i) {
        if (text.compare(i, 4, "%.2f") == 0) {
          out += level;
          i += 3;
        } else if (text.compare(i, 2, "%%") == 0) {
          out += '%';
          i += 1;
        } else {
          out += text[i];
        }
      }
      return out;
    }
    case Titles::kGaussWhole: return text + kGaussTitles[0];
    case Titles::kGaussAxes: return text + (c.Ellip ? kGaussTitles[2] : kGaussTitles[1]);
    case Titles::kTophat: return text + Pick(kTophatTitles, c.TophatMethod);
    case Titles::kDivergence: return text + Pick(kDivergenceTitles, c.DivergenceMethod);
  }
  return text;
}

std::string UnitOf(const char* code, const TResultListContext& ctx) {
  static const TUnits units;
  const std::string k = code;
  const bool energy = ctx.Computations.EnergyOfBeam != 0.0;
  const int pu = ctx.Camera.PixelUnits;
  if (k == "%") return "%";
  if (k == "-") return std::string(TResultLists::kUnitSize - 1, '-');
  if (k == "a") return std::string(units.GetPixelUnits(pu)) + '\xB2';
  if (k == "d" || k == "v") return energy ? units.GetDensityUnits(ctx.Computations.EnergyUnits, pu) : "";
  if (k == "e") return energy ? units.GetEnergyUnits(ctx.Computations.EnergyUnits) : "";
  if (k == "g") return units.GetPixelUnits(7);
  if (k == "o") return "degrees";
  if (k == "m" || k == "p" || k == "t" || k == "w" || k == "nx" || k == "ny" || k == "py" || k == "ty" || k == "wy")
    return units.GetPixelUnits(pu);
  return "";
}

// Fixed notation with `decimals` places, without sign.
std::string Fixed(double v, int decimals) {
  char buf[400];
  const auto r = std::to_chars(buf, buf + sizeof buf, std::fabs(v), std::chars_format::fixed, decimals);
  if (r.ec != std::errc()) return "ERROR";
  return std::string(buf, r.ptr);
}

std::string E(double v) {
  char buf[16];
  return EngNotation(v, buf);
}

// The code of a statistics column (0 mean, 1 deviation, 2 minimum, 3 maximum).
std::string StatCode(const std::string& code, int column) {
  if (column == 1) {
    if (code == "p" || code == "nx") return "qx";
    if (code == "py" || code == "ny") return "qy";
    return code;
  }
  if (code == "nx") return "p";
  if (code == "ny") return "py";
  return code;
}

class Formatter {
 public:
  Formatter(const TResultListContext& ctx, double rotation) : ctx(ctx), theta(rotation) {
    const double s = dra::world::Scale(ctx.Resolution);
    r = s;
    pH = ctx.Camera.PixelHScale;
    pV = ctx.Camera.PixelVScale;
  }

  std::string Value(const std::string& k, double v, bool deviation) const {
    const DRAComputationsStruct& c = ctx.Computations;
    const bool energy = c.EnergyOfBeam != 0.0;
    const double rad = theta * (1.0 / 180.0) * std::numbers::pi;
    if (k == "%") {
      std::string t = Fixed(v * 100.0, 2);
      if (t.size() > 1 && t[0] == '0' && t[1] == '.') t.erase(0, 1);
      return t;
    }
    if (k == "-") return std::string(50, '-');
    if (k == "a") return E(v * r * r * pH * pV);
    if (k == "d" || k == "v") return E(energy ? v * c.DensityConv : v);
    if (k == "e") {
      if (energy) return E(v * r * r * c.EnergyConv);
      char buf[400];
      std::snprintf(buf, sizeof buf, "%.0f", v * r * r);
      return buf;
    }
    if (k == "f" || k == "l" || k == "r") return Fixed(v, 3);
    if (k == "g" || k == "gy") return E(v);
    if (k == "m") return E(v * r * (pH + pV) * 0.5);
    if (k == "o") return Angle(v, deviation);
    if (k == "p") return E(ConvertX(v) * pH);
    if (k == "py") return E(ConvertY(v) * pV);
    if (k == "qx") return E(v * pH);
    if (k == "qy") return E(v * pV);
    if (k == "t") return E(static_cast<double>(ConvertXInt(v)) * pH);
    if (k == "ty") return E(static_cast<double>(ConvertYInt(v)) * pV);
    if (k == "w") return E(std::hypot(v * std::cos(rad) * r * pH, v * std::sin(rad) * r * pV));
    if (k == "wy") return E(std::hypot(v * std::sin(rad) * r * pH, v * std::cos(rad) * r * pV));
    // Along the ellipse axes: converted as the coordinate the axis lies closest to, each with
    // the scale of its own direction.
    const bool majorIsX = std::fabs(std::trunc(theta)) < 45.0;
    if (k == "nx") return majorIsX ? E(ConvertX(v) * pH) : E(ConvertY(v) * pV);
    if (k == "ny") return majorIsX ? E(ConvertY(v) * pV) : E(ConvertX(v) * pH);
    return "ERROR";
  }

 private:
  // The rotation is measured on frame pixels; with non-square pixels its direction on the
  // sensor is atan2(sin t x pV, cos t x pH). A deviation is shown as it is.
  std::string Angle(double v, bool deviation) const {
    double a = v;
    if (!deviation && pH > 0 && pV > 0 && pH != pV) {
      const double rad = v * std::numbers::pi / 180.0;
      a = std::atan2(std::sin(rad) * pV, std::cos(rad) * pH) * 180.0 / std::numbers::pi;
    }
    const double rounded = std::round(a);
    if (!(std::fabs(rounded) < 2147483647.0)) return "ERROR";
    return std::to_string(static_cast<long>(rounded));
  }
  double ConvertX(double v) const {
    double x = v, y = 0;
    Convert(x, y);
    return x;
  }
  double ConvertY(double v) const {
    double x = 0, y = v;
    Convert(x, y);
    return y;
  }
  void Convert(double& x, double& y) const {
    dra::world::FrameToPhysical(x, y, ctx.Geometry.loc, ctx.Geometry.r);
    dra::world::PhysicalToOrigin(x, y, ctx.Geometry, ctx.Origin, ctx.OriginMode);
  }
  int ConvertXInt(double v) const {
    int x = static_cast<int>(std::trunc(std::fmin(std::fmax(v, -2147483648.0), 2147483647.0))), y = 0;
    dra::world::FrameToPhysical(x, y, ctx.Geometry.loc, ctx.Geometry.r);
    dra::world::PhysicalToOrigin(x, y, ctx.Geometry, ctx.Origin, ctx.OriginMode);
    return x;
  }
  int ConvertYInt(double v) const {
    int x = 0, y = static_cast<int>(std::trunc(std::fmin(std::fmax(v, -2147483648.0), 2147483647.0)));
    dra::world::FrameToPhysical(x, y, ctx.Geometry.loc, ctx.Geometry.r);
    dra::world::PhysicalToOrigin(x, y, ctx.Geometry, ctx.Origin, ctx.OriginMode);
    return y;
  }

  const TResultListContext& ctx;
  double theta;
  double r = 1, pH = 1, pV = 1;
};

}  // namespace

TResultLists::TResultLists() {
  std::memset(Labels, 0, sizeof Labels);
  std::memset(Values, 0, sizeof Values);
  std::memset(Units, 0, sizeof Units);
  std::memset(Stats, 0, sizeof Stats);
  std::memset(PassFail, 0, sizeof PassFail);
}

void TResultLists::MakeLabelsList(const TResultListContext& ctx) {
  std::memset(Labels, 0, sizeof Labels);
  std::memset(Units, 0, sizeof Units);
  std::memset(Values, 0, sizeof Values);
  std::memset(Stats, 0, sizeof Stats);
  std::memset(PassFail, 0, sizeof PassFail);
  Statistics = ctx.Computations.Statistics;
  Group groups[6];
  const int n = SelectGroups(ctx.Computations, groups);
  int row = 0;
  for (int g = 0; g < n; ++g) {
    for (int i = 0; i < groups[g].count && row < kRows; ++i, ++row) {
      const Item& it = groups[g].items[i];
      const std::string label = it.titles != Titles::kNone ? TitleLabel(it, ctx.Computations) : LabelOf(it, ctx);
      Put(Labels[row], kLabelSize, label.c_str());
      Put(Units[row], kUnitSize, UnitOf(it.code, ctx).c_str());
    }
  }
}

void TResultLists::MakeValuesList(const TResultListContext& ctx, const DRAResultsStruct& results,
                                  const DRAStatisticsStruct& statistics, const DRAPassFailFlagStruct& flags) {
  std::memset(Values, 0, sizeof Values);
  std::memset(Stats, 0, sizeof Stats);
  std::memset(PassFail, 0, sizeof PassFail);
  Statistics = ctx.Computations.Statistics;
  const Formatter format(ctx, results.Ellip.Rotation);
  Group groups[6];
  const int n = SelectGroups(ctx.Computations, groups);
  int row = 0;
  for (int g = 0; g < n; ++g) {
    for (int i = 0; i < groups[g].count && row < kRows; ++i, ++row) {
      const Item& it = groups[g].items[i];
      const std::string code = it.code;
      if (it.label == kSamples) {
        const std::string count = std::to_string(statistics.NumberFrames);
        Put(Values[row], kValueSize, count.c_str());
        for (int s = 0; s < kStatColumns && Statistics; ++s) Put(Stats[kStatColumns * row + s], kValueSize, count.c_str());
        continue;
      }
      if (code == "-") {  // a rule across the value and statistics columns, written in place
        static constexpr char kRule[] = "--------------------------------------------------";
        static_assert(sizeof kRule <= static_cast<std::size_t>(kValueSize));
        Put(Values[row], kValueSize, kRule);
        PassFail[row] = it.flag ? it.flag(flags) : 0;
        for (int s = 0; s < kStatColumns && Statistics; ++s) Put(Stats[kStatColumns * row + s], kValueSize, kRule);
        continue;
      }
      const double v = it.value ? it.value(results) : 0.0;
      Put(Values[row], kValueSize, format.Value(code, v, false).c_str());
      PassFail[row] = it.flag ? it.flag(flags) : 0;
      if (!Statistics) continue;
      const Stat4 st = it.stat ? it.stat(statistics) : Stat4{};
      for (int s = 0; s < kStatColumns; ++s)
        Put(Stats[kStatColumns * row + s], kValueSize, format.Value(StatCode(code, s), st[s], s == 1).c_str());
    }
  }
}

int TResultLists::RowCount() const {
  int n = 0;
  while (n < kRows && Labels[n][0] != 0) ++n;
  return n;
}

bool TResultLists::IsResultRow(const char* label) {
  const auto first = static_cast<signed char>(label[0]);
  return first >= 'A' || first == '%';
}

void TResultLists::GetLabels(std::string& dst) const {
  for (int row = 0, n = RowCount(); row < n; ++row) {
    if (!IsResultRow(Labels[row])) continue;
    if (!dst.empty()) dst += ',';
    dst += Labels[row];
    if (Statistics) dst += ",Mean,Deviation,Minimum,Maximum";
  }
}

void TResultLists::GetValues(std::string& dst) const {
  for (int row = 0, n = RowCount(); row < n; ++row) {
    if (!IsResultRow(Labels[row])) continue;
    if (!dst.empty()) dst += ',';
    dst += Values[row];
    if (!Statistics) continue;
    for (int s = 0; s < kStatColumns; ++s) {
      dst += ',';
      dst += Stat(row, s);
    }
  }
}

void TResultLists::GetUnits(std::string& dst) const {
  bool first = true;
  for (int row = 0, n = RowCount(); row < n; ++row) {
    if (!IsResultRow(Labels[row])) continue;
    if (!first) dst += ',';
    first = false;
    dst += Units[row];
  }
}

void TResultLists::Commas(char* text) {
  const std::size_t len = std::strlen(text);
  if (len > 31) return;
  char out[48];
  std::size_t o = 0;
  const std::size_t lead = len % 3;
  for (std::size_t i = 0; i < len; ++i) {
    const bool groupStart = i >= lead && (i - lead) % 3 == 0;
    if (groupStart && i > 0 && !(i == 1 && text[0] == '-')) out[o++] = ',';
    out[o++] = text[i];
  }
  out[o] = 0;
  std::memcpy(text, out, o + 1);
}

TResultListContext ResultListContextOf(TConfig& hub, int frameNumber) {
  TResultListContext ctx;
  ctx.Camera = hub.GetCamera();
  ctx.Computations = hub.GetComputations();
  ctx.DrawShape = hub.GetAperture().DrawShape;
  const DRAHeader* header = hub.GetFrameBuffer() ? hub.GetInfo(frameNumber) : nullptr;
  const DRACaptureStruct capture = header ? header->Capture : hub.GetCaptureInfo();
  ctx.Resolution = capture.CaptureResolution;
  ctx.Geometry = dra::world::MakeGeometry(capture);
  const DRADisplayStruct display = hub.GetDisplay();
  ctx.Origin = dra::world::MakeOriginSetup(hub.GetCameraSpecial(), ctx.Camera, display);
  ctx.OriginMode = display.Origin;
  return ctx;
}

void MakeResultLists(TConfig& hub, TResultLists& lists) {
  const DRAResultsStruct results = hub.GetResults(true);
  lists.Make(ResultListContextOf(hub, results.FrameNumber), results, hub.GetStatistics(), hub.GetPassFailFlag());
}
