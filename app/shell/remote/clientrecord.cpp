/*
 * Converts the engine's results and statistics into the user's units before they are copied into
 * the frame record. A local Units object is built from a TRecordUnits and keeps a reference to it,
 * so it lives only for one ConvertResults or ConvertStatistics call. Each public function copies
 * its input and replaces the converted fields one by one. Every other field stays as it came in.
 * The statistics path applies the same per-value rule to Mean, Dev, Min and Max through small
 * helpers.
 */
#include "app/shell/remote/clientrecord.h"

#include <cmath>
#include <limits>
#include <numbers>

namespace dra::client {

namespace {

// One conversion rule: how a result value (and its statistics) becomes the record's value.
class Units {
 public:
  // res_ is 2^Resolution, so Resolution 2 gives 4. The X and Y widths project the H×V pixel onto
  // the ellipse's rotated axes. At 0 degrees c=1 and s=0, so widthX_ = res_·|H| and widthY_ =
  // res_·|V|. At 90 degrees the two swap.
  explicit Units(const TRecordUnits& u) : u_(u) {
    res_ = std::ldexp(1.0, u.Resolution);
    const double th = u.RotationDeg * std::numbers::pi / 180.0;
    const double c = std::cos(th), s = std::sin(th);
    widthX_ = res_ * std::sqrt((u.H * c) * (u.H * c) + (u.V * s) * (u.V * s));
    widthY_ = res_ * std::sqrt((u.H * s) * (u.H * s) + (u.V * c) * (u.V * c));
  }

  // A total scales by the pixel area res_². For example, v=100 at Resolution 1 gives 400. It is
  // also multiplied by EnergyConv, but only when Energy is set.
  double Total(double v) const { return v * res_ * res_ * (u_.Energy ? u_.EnergyConv : 1.0); }
  // A level is a per-pixel value, so resolution does not enter. Without Energy it passes through
  // unchanged.
  double Level(double v) const { return u_.Energy ? v * u_.DensityConv : v; }
  double WidthX(double v) const { return v * widthX_; }
  double WidthY(double v) const { return v * widthY_; }
  // Uses the mean of H and V: res_=2, H=3, V=5 and v=10 give 10·2·4 = 80.
  double Diameter(double v) const { return v * res_ * (u_.H + u_.V) / 2; }
  double Area(double v) const { return v * res_ * res_ * u_.H * u_.V; }
  double Rotation(double v) const { return std::round(v * u_.V / u_.H); }  // halves away from zero
  // The point goes through ToOrigin when one is set and is then scaled by H and V. res_ is not
  // applied here.
  tagDBLPOINT Location(tagDBLPOINT p) const {
    TDblPoint o = u_.ToOrigin ? u_.ToOrigin(TDblPoint(p)) : TDblPoint(p);
    return tagDBLPOINT{o.x * u_.H, o.y * u_.V};
  }
  // A one-axis centroid is placed as (v, 0) or (0, v), so ToOrigin's treatment of that axis
  // applies and the other coordinate is discarded.
  double MajorCentroid(double v) const { return Location(tagDBLPOINT{v, 0}).x; }
  double MinorCentroid(double v) const { return Location(tagDBLPOINT{0, v}).y; }
  double H() const { return u_.H; }
  double V() const { return u_.V; }

 private:
  // This is a reference, so the TRecordUnits passed in must outlive this object. Both callers keep
  // Units local to the call.
  const TRecordUnits& u_;
  double res_ = 1, widthX_ = 1, widthY_ = 1;
};

// Mean, Min and Max converted like the result; Dev like the result too (the rules it is used
// with are all proportional). Sum and SumSqr stay.
template <typename Stat, typename F>
Stat Conv(Stat s, F f) {
  s.Mean = f(s.Mean);
  s.Dev = f(s.Dev);
  s.Min = f(s.Min);
  s.Max = f(s.Max);
  return s;
}

// A location accumulator: Mean, Min and Max as points; Dev only scaled by H (x) and V (y).
DRAPointStatStruct ConvLocation(DRAPointStatStruct s, const Units& u) {
  // Min and Max are converted as the corner points (Min.x, Min.y) and (Max.x, Max.y), so each
  // corner's x and y pass through ToOrigin together.
  const tagDBLPOINT mean = u.Location(tagDBLPOINT{s.x.Mean, s.y.Mean});
  const tagDBLPOINT lo = u.Location(tagDBLPOINT{s.x.Min, s.y.Min});
  const tagDBLPOINT hi = u.Location(tagDBLPOINT{s.x.Max, s.y.Max});
  s.x.Mean = mean.x, s.y.Mean = mean.y;
  s.x.Min = lo.x, s.y.Min = lo.y;
  s.x.Max = hi.x, s.y.Max = hi.y;
  // Dev is a spread, not a position, so it skips ToOrigin and takes only the pixel scale.
  s.x.Dev *= u.H();
  s.y.Dev *= u.V();
  return s;
}

// Handles the Gauss major or minor centroid. Mean, Min and Max go through the given member,
// MajorCentroid or MinorCentroid. Dev is only multiplied by scale (H or V), as in ConvLocation.
DRAStatStruct ConvLineCentroid(DRAStatStruct s, double scale, double (Units::*f)(double) const,
                               const Units& u) {
  s.Mean = (u.*f)(s.Mean);
  s.Min = (u.*f)(s.Min);
  s.Max = (u.*f)(s.Max);
  s.Dev *= scale;
  return s;
}

DRAPointStatStruct ConvWidths(DRAPointStatStruct s, const Units& u) {
  s.x = Conv(s.x, [&](double v) { return u.WidthX(v); });
  s.y = Conv(s.y, [&](double v) { return u.WidthY(v); });
  return s;
}

// All five top-hat levels follow the Level rule, so they change only when Energy is set.
DRATophatLevels ConvLevels(DRATophatLevels t, const Units& u) {
  t.Mean = u.Level(t.Mean);
  t.StdDev = u.Level(t.StdDev);
  t.SDMean = u.Level(t.SDMean);
  t.Min = u.Level(t.Min);
  t.Max = u.Level(t.Max);
  return t;
}

DRATophatLevelStatistics ConvLevelStats(DRATophatLevelStatistics t, const Units& u) {
  auto level = [&](double v) { return u.Level(v); };
  t.Mean = Conv(t.Mean, level);
  t.StdDev = Conv(t.StdDev, level);
  t.SDMean = Conv(t.SDMean, level);
  t.Min = Conv(t.Min, level);
  t.Max = Conv(t.Max, level);
  return t;
}

}  // namespace

// Fields not assigned below, such as FrameNumber, keep the engine's values.
DRAResultsStruct ConvertResults(const DRAResultsStruct& in, const TRecordUnits& units) {
  const Units u(units);
  DRAResultsStruct r = in;
  r.Quant.FrameTotal = u.Total(r.Quant.FrameTotal);
  r.Quant.ApertureTotal = u.Total(r.Quant.ApertureTotal);
  r.Quant.Peak = u.Level(r.Quant.Peak);
  r.Quant.Valley = u.Level(r.Quant.Valley);
  r.Quant.PeakLoc = u.Location(r.Quant.PeakLoc);
  r.Quant.Centroid = u.Location(r.Quant.Centroid);
  r.Quant.BeamWidth = tagDBLPOINT{u.WidthX(r.Quant.BeamWidth.x), u.WidthY(r.Quant.BeamWidth.y)};
  r.Quant.Diameter = u.Diameter(r.Quant.Diameter);
  r.Ellip.Rotation = u.Rotation(r.Ellip.Rotation);
  r.Gauss.Whole.Centroid = u.Location(r.Gauss.Whole.Centroid);
  r.Gauss.Whole.Width = tagDBLPOINT{u.WidthX(r.Gauss.Whole.Width.x), u.WidthY(r.Gauss.Whole.Width.y)};
  r.Gauss.Whole.Height = u.Level(r.Gauss.Whole.Height);
  r.Gauss.Major.Centroid = u.MajorCentroid(r.Gauss.Major.Centroid);
  r.Gauss.Major.Width = u.WidthX(r.Gauss.Major.Width);
  r.Gauss.Major.Height = u.Level(r.Gauss.Major.Height);
  r.Gauss.Minor.Centroid = u.MinorCentroid(r.Gauss.Minor.Centroid);
  r.Gauss.Minor.Width = u.WidthY(r.Gauss.Minor.Width);
  r.Gauss.Minor.Height = u.Level(r.Gauss.Minor.Height);
  r.Tophat.Whole = ConvLevels(r.Tophat.Whole, u);
  r.Tophat.Major = ConvLevels(r.Tophat.Major, u);
  r.Tophat.Minor = ConvLevels(r.Tophat.Minor, u);
  r.Tophat.EffectiveArea = u.Area(r.Tophat.EffectiveArea);
  r.Tophat.EffectiveDiameter = u.Diameter(r.Tophat.EffectiveDiameter);
  return r;
}

// Mirrors ConvertResults field for field, with each rule applied to a whole stat. The lambdas
// capture u by reference and are used only within this call.
DRAStatisticsStruct ConvertStatistics(const DRAStatisticsStruct& in, const TRecordUnits& units) {
  const Units u(units);
  auto total = [&](double v) { return u.Total(v); };
  auto level = [&](double v) { return u.Level(v); };
  auto widthX = [&](double v) { return u.WidthX(v); };
  auto widthY = [&](double v) { return u.WidthY(v); };
  DRAStatisticsStruct s = in;
  s.Quant.FrameTotal = Conv(s.Quant.FrameTotal, total);
  s.Quant.ApertureTotal = Conv(s.Quant.ApertureTotal, total);
  s.Quant.Peak = Conv(s.Quant.Peak, level);
  s.Quant.Valley = Conv(s.Quant.Valley, level);
  s.Quant.PeakLoc = ConvLocation(s.Quant.PeakLoc, u);
  s.Quant.Centroid = ConvLocation(s.Quant.Centroid, u);
  s.Quant.BeamWidth = ConvWidths(s.Quant.BeamWidth, u);
  s.Quant.Diameter = Conv(s.Quant.Diameter, [&](double v) { return u.Diameter(v); });
  s.Ellip.Rotation = Conv(s.Ellip.Rotation, [&](double v) { return u.Rotation(v); });
  s.Gauss.Whole.Centroid = ConvLocation(s.Gauss.Whole.Centroid, u);
  s.Gauss.Whole.Width = ConvWidths(s.Gauss.Whole.Width, u);
  s.Gauss.Whole.Height = Conv(s.Gauss.Whole.Height, level);
  s.Gauss.Major.Centroid = ConvLineCentroid(s.Gauss.Major.Centroid, u.H(), &Units::MajorCentroid, u);
  s.Gauss.Major.Width = Conv(s.Gauss.Major.Width, widthX);
  s.Gauss.Major.Height = Conv(s.Gauss.Major.Height, level);
  s.Gauss.Minor.Centroid = ConvLineCentroid(s.Gauss.Minor.Centroid, u.V(), &Units::MinorCentroid, u);
  s.Gauss.Minor.Width = Conv(s.Gauss.Minor.Width, widthY);
  s.Gauss.Minor.Height = Conv(s.Gauss.Minor.Height, level);
  s.Tophat.Whole = ConvLevelStats(s.Tophat.Whole, u);
  s.Tophat.Major = ConvLevelStats(s.Tophat.Major, u);
  s.Tophat.Minor = ConvLevelStats(s.Tophat.Minor, u);
  s.Tophat.EffectiveArea = Conv(s.Tophat.EffectiveArea, [&](double v) { return u.Area(v); });
  s.Tophat.EffectiveDiameter = Conv(s.Tophat.EffectiveDiameter, [&](double v) { return u.Diameter(v); });
  return s;
}

}  // namespace dra::client
