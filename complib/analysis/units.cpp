// World values and texts of results: kind codes, unit texts, number patterns.
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <langinfo.h>
#include <locale.h>

#include "complib/analysis/results.h"
#include "platform/base/text.h"

namespace complib::analysis {

namespace {

constexpr double kPi = 3.14159265358979323846;

// A positive value as decimal digits: value = 0.digits x 10^point.
struct Decimal {
  std::string digits;
  int point = 0;
};

Decimal ToDecimal(double a) {
  char buf[48];
  std::snprintf(buf, sizeof buf, "%.16e", a);  // d.dddddddddddddddde+XX
  Decimal d;
  d.digits.push_back(buf[0]);
  const char* p = buf + 2;
  while (*p >= '0' && *p <= '9') d.digits.push_back(*p++);
  d.point = std::atoi(p + 1) + 1;
  return d;
}

// Keeps `keep` digits, rounding the rest half away from zero.
void RoundTo(Decimal& d, int keep) {
  if (keep < 0) {
    d.digits = "0";
    return;
  }
  if (keep >= static_cast<int>(d.digits.size())) {
    d.digits.append(static_cast<size_t>(keep) - d.digits.size(), '0');
    return;
  }
  const bool up = d.digits[static_cast<size_t>(keep)] >= '5';
  d.digits.resize(static_cast<size_t>(keep));
  if (!up) return;
  int i = keep - 1;
  for (; i >= 0 && d.digits[static_cast<size_t>(i)] == '9'; --i) d.digits[static_cast<size_t>(i)] = '0';
  if (i >= 0) {
    ++d.digits[static_cast<size_t>(i)];
  } else {
    d.digits.insert(d.digits.begin(), '1');
    ++d.point;
  }
}

bool AllZero(const std::string& s) { return s.find_first_not_of('0') == std::string::npos; }

std::string Group(const std::string& digits, char sep) {
  if (!sep || digits.size() <= 3) return digits;
  std::string out;
  const size_t lead = digits.size() % 3;
  for (size_t i = 0; i < digits.size(); ++i) {
    if (i && (i + 3 - lead) % 3 == 0) out.push_back(sep);  // no unsigned wrap before the first group
    out.push_back(digits[i]);
  }
  return out;
}

std::string TrimFraction(std::string frac, size_t minDigits) {
  while (frac.size() > minDigits && frac.back() == '0') frac.pop_back();
  return frac;
}

}  // namespace

std::string FormatFloat(const std::string& pattern, double value, const TFormatSettings& fs) {
  if (std::isnan(value)) return "NAN";
  if (std::isinf(value)) return value < 0 ? "-INF" : "INF";
  // The pattern's parts.
  size_t expAt = std::string::npos;
  for (size_t i = 0; i + 1 < pattern.size(); ++i)
    if ((pattern[i] == 'e' || pattern[i] == 'E') && (pattern[i + 1] == '+' || pattern[i + 1] == '-')) {
      expAt = i;
      break;
    }
  const std::string mant = pattern.substr(0, expAt);
  const size_t dot = mant.find('.');
  const std::string ip = mant.substr(0, dot), fp = dot == std::string::npos ? "" : mant.substr(dot + 1);
  size_t minInt = 0, anyInt = 0, minFrac = 0, maxFrac = 0;
  for (char c : ip) {
    minInt += c == '0';
    anyInt += c == '0' || c == '#';
  }
  for (char c : fp) {
    minFrac += c == '0';
    maxFrac += c == '0' || c == '#';
  }
  const bool grouping = ip.find(',') != std::string::npos;
  const bool negative = value < 0;
  const double a = std::fabs(value);
  std::string intStr, fracStr, expStr;
  bool zero = a == 0;

  if (expAt != std::string::npos) {
    const size_t intDigits = std::max<size_t>(1, anyInt);
    const int sig = static_cast<int>(intDigits + maxFrac);
    int exponent = 0;
    std::string digits(static_cast<size_t>(sig), '0');
    if (!zero) {
      Decimal d = ToDecimal(a);
      RoundTo(d, sig);
      d.digits.resize(static_cast<size_t>(sig));
      digits = d.digits;
      exponent = d.point - static_cast<int>(intDigits);
    }
    intStr = digits.substr(0, intDigits);
    fracStr = TrimFraction(digits.substr(intDigits), minFrac);
    const bool alwaysSign = pattern[expAt + 1] == '+';
    size_t expZeros = 0;
    for (size_t i = expAt + 2; i < pattern.size() && pattern[i] == '0'; ++i) ++expZeros;
    std::string e = std::to_string(std::abs(exponent));
    if (e.size() < expZeros) e.insert(0, expZeros - e.size(), '0');
    expStr.push_back(pattern[expAt]);
    if (exponent < 0) expStr.push_back('-');
    else if (alwaysSign) expStr.push_back('+');
    expStr += e;
    zero = AllZero(digits);
  } else {
    Decimal d;
    if (!zero) {
      d = ToDecimal(a);
      RoundTo(d, d.point + static_cast<int>(maxFrac));
    }
    if (zero || AllZero(d.digits)) {
      zero = true;
      fracStr = std::string(maxFrac, '0');
    } else {
      if (d.point > 0) intStr = d.digits.substr(0, static_cast<size_t>(d.point));
      for (size_t k = 0; k < maxFrac; ++k) {
        const int i = d.point + static_cast<int>(k);
        fracStr.push_back(i >= 0 && i < static_cast<int>(d.digits.size()) ? d.digits[static_cast<size_t>(i)] : '0');
      }
    }
    while (intStr.size() > 1 && intStr[0] == '0') intStr.erase(0, 1);
    if (intStr == "0" && minInt == 0) intStr.clear();
    if (intStr.size() < minInt) intStr.insert(0, minInt - intStr.size(), '0');
    fracStr = TrimFraction(fracStr, minFrac);
    if (grouping) intStr = Group(intStr, fs.ThousandSeparator);
  }
  // Text before the first and after the last placeholder is copied as it stands ("#0.00 mm").
  const size_t firstPlace = pattern.find_first_of("#0.,");
  size_t lastPlace = mant.find_last_of("#0");
  if (expAt != std::string::npos) lastPlace = pattern.find_last_of('0');
  const std::string prefix = firstPlace == std::string::npos ? "" : pattern.substr(0, firstPlace);
  const std::string suffix =
      lastPlace == std::string::npos || lastPlace + 1 >= pattern.size() ? "" : pattern.substr(lastPlace + 1);
  std::string out = prefix + (negative && !zero ? "-" : "");
  out += intStr;
  if (!fracStr.empty()) {
    out.push_back(fs.DecimalSeparator);
    out += fracStr;
  }
  return out + expStr + suffix;
}

TFormatSettings LocaleFormatSettings() {
  TFormatSettings fs;
  locale_t loc = newlocale(LC_NUMERIC_MASK, "", static_cast<locale_t>(nullptr));
  if (!loc) return fs;
  auto one = [](const char* s, char def) {
    const std::string c = dra::Utf8ToCp1252(s ? s : "");
    return c.size() == 1 && c[0] != '?' ? c[0] : def;
  };
  fs.DecimalSeparator = one(nl_langinfo_l(RADIXCHAR, loc), '.');
  const char* thousands = nl_langinfo_l(THOUSEP, loc);
  fs.ThousandSeparator = thousands && !*thousands ? '\0' : one(thousands, ',');
  freelocale(loc);
  return fs;
}

void TResults::SetPixelUnits(TPixelUnits u) {
  static const char* const kTexts[] = {"PX", "\xB5m", "mm", "m"};
  PixelUnits = u;
  if (u < 4) PixelUnitText = kTexts[u];
}

void TResults::SetCalibratedEnergyUnits(TEnergyUnits u) {
  static const char* const kTexts[] = {" kW", " W", " mW", " \xB5W", " nW", " pW",
                                       " kJ", " J", " mJ", " \xB5J", " nJ", " pJ"};
  EnergyUnits = u;
  if (u < 12) EnergyUnitText = kTexts[u];
  if (CalibratedEnergy == 0) {
    EnergyFormat = EnergyFineFormat = "#,##0";
    DensityFormat = "#,##0.00";
    DensityFineFormat = "#,##0.000";
    EnergySuffix.clear();
    DensitySuffix.clear();
  } else {
    EnergyFormat = EnergyFineFormat = DensityFormat = DensityFineFormat = "0.000e+00";
    EnergySuffix = EnergyUnitText;
    DensitySuffix = EnergyUnitText + "/cm\xB2";
  }
}

namespace {

struct Scales {
  double r, hs, vs, hv, u;
};

Scales ScalesOf(const TResults& t, int resolution) {
  Scales s;
  s.r = std::ldexp(1.0, resolution);
  s.hs = t.PixelHScale * s.r;
  s.vs = t.PixelVScale * s.r;
  s.hv = (s.hs + s.vs) / 2;
  s.u = t.PixelUnits == 2 ? 1000 : 1;
  return s;
}

}  // namespace

double TResults::WorldResults(double p, int kind) const {
  const Scales s = ScalesOf(*this, Resolution);
  switch (kind) {
    case 'e': return p / 128 * s.r * s.r * EnergyFactor;
    case 'd': return p / 128 * DensityFactor;
    case 'x': return p * s.hs / s.u;
    case 'X':
    case 'y':
    case 'Y': return p * s.vs / s.u;
    case 'm': return p * s.hv / s.u;
    case 'a': return p * (s.hs / s.u) * (s.vs / s.u);
    case 'b': return p / 128;
    case 'f': return p;
    case 'g': return p * 180 / kPi;
    case 'n': return std::fabs(p);
    case 'v': return p * 1000;
    case 'z': return p / ZScale;
    default: return -1;
  }
}

double TResults::FrameResults(double w, int kind) const {
  // The binning of the current frame; without one, the engine's own.
  const VCLHeader* h = Frame ? Frame->GetHeader() : nullptr;
  const Scales s = ScalesOf(*this, h ? h->CaptureResolution : Resolution);
  switch (kind) {
    case 'e': return w * 128 / s.r / s.r / EnergyFactor;
    case 'd': return w * 128 / DensityFactor;
    case 'x': return w / s.hs * s.u;
    case 'X':
    case 'y':
    case 'Y': return w / s.vs * s.u;
    case 'm': return w / s.hv * s.u;
    case 'a': return w / (s.hs * s.vs) * s.u * s.u;
    case 'b': return w * 128;
    case 'f':
    case 'n': return w;
    case 'g': return w * kPi / 180;
    case 'v': return w * 0.001;
    case 'z': return w * ZScale;
    default: return -1;
  }
}

std::string TResults::WorldStringResults(double w, int kind, bool withUnit, bool fine) const {
  const std::string* pattern = nullptr;
  std::string unit;
  switch (kind) {
    case 'X':
    case 'Y':
    case 'x':
    case 'y':
    case 'm':
      pattern = fine ? &LengthFineFormat : &LengthFormat;
      unit = PixelUnitText;
      break;
    case 'a':
      pattern = fine ? &AreaFineFormat : &AreaFormat;
      unit = PixelUnitText + "\xB2";
      break;
    case 'b': pattern = fine ? &BloomFineFormat : &BloomFormat; break;
    case 'd':
      pattern = fine ? &DensityFineFormat : &DensityFormat;
      unit = DensitySuffix;
      break;
    case 'e':
      pattern = fine ? &EnergyFineFormat : &EnergyFormat;
      unit = EnergySuffix;
      break;
    case 'f': pattern = fine ? &FractionFineFormat : &FractionFormat; break;
    case 'g':
      pattern = fine ? &AngleFineFormat : &AngleFormat;
      unit = "\xB0";
      break;
    case 'n': pattern = &NDFormat; break;
    case 'v':
      pattern = &DivergenceFormat;
      unit = "mrad";
      break;
    case 'z': pattern = &ZFormat; break;
    default: return {};
  }
  std::string text = FormatFloat(*pattern, w, FormatSettings);
  if (withUnit) text += unit;
  return text;
}

#define COMPLIB_WORLD_STRING(Name, code)                                              \
  void TResults::WorldString##Name(doubleStruct& d, bool withUnit) const {            \
    d.World = WorldResults(d.Pixel, code);                                            \
    d.Text = WorldStringResults(d.World, code, withUnit, false);                      \
  }                                                                                   \
  std::string TResults::WorldString##Name(double world, bool withUnit, bool fine) const { \
    return WorldStringResults(world, code, withUnit, fine);                           \
  }
COMPLIB_WORLD_STRING(Energy, 'e')
COMPLIB_WORLD_STRING(Density, 'd')
COMPLIB_WORLD_STRING(LocationX, 'x')
COMPLIB_WORLD_STRING(LocationY, 'y')
COMPLIB_WORLD_STRING(Diameter, 'm')
COMPLIB_WORLD_STRING(Angle, 'g')
COMPLIB_WORLD_STRING(Fraction, 'f')
COMPLIB_WORLD_STRING(Divergence, 'v')
COMPLIB_WORLD_STRING(Blooming, 'b')
COMPLIB_WORLD_STRING(Area, 'a')
COMPLIB_WORLD_STRING(ZLocation, 'z')
COMPLIB_WORLD_STRING(NDFilter, 'n')
#undef COMPLIB_WORLD_STRING

void TResults::WorldString(ResultsStruct* r, bool w) const {
  if (!r) return;
  auto& q = r->Quant;
  auto xy = [&](TDblPointStruct& p, bool unit) {
    WorldStringLocationX(p.X, unit);
    WorldStringLocationY(p.Y, unit);
  };
  WorldStringEnergy(q.FrameTotal, w);
  WorldStringEnergy(q.ApertureTotal, w);
  WorldStringDensity(q.Peak, w);
  WorldStringDensity(q.Valley, w);
  xy(q.Centroid, w);
  xy(q.PeakLoc, w);
  xy(q.BeamWidth, true);
  WorldStringDiameter(q.Diameter, true);
  if (!r->Ellip.Round) q.Diameter.Text = "---";
  WorldStringAngle(r->Ellip.Azimuth, true);
  WorldStringFraction(r->Ellip.Ellipticity, true);
  WorldStringFraction(r->Ellip.Eccentricity, true);
  WorldStringDivergence(r->Divergence.X, true);
  WorldStringDivergence(r->Divergence.Y, true);
  WorldStringBlooming(r->BloomTop, true);
  WorldStringBlooming(r->BloomBottom, true);
  auto& t = r->Tophat;
  WorldStringEnergy(t.EffectivePower, true);
  WorldStringFraction(t.FractionalPower, true);
  WorldStringArea(t.CrossSectionalArea, true);
  WorldStringArea(t.EffectiveIrradiationArea, true);
  for (doubleStruct* d : {&t.EffectiveAveragePower, &t.Min, &t.Max}) WorldStringDensity(*d, true);
  for (doubleStruct* d : {&t.FlatnessFactor, &t.BeamUniformity, &t.PlateauUniformity, &t.EdgeSteepness})
    WorldStringFraction(*d, true);
  xy(r->Gauss.Centroid, true);
  xy(r->Gauss.Width, true);
  WorldStringDensity(r->Gauss.Height, true);
  WorldStringFraction(r->Gauss.Deviation, true);
  WorldStringFraction(r->Gauss.Correlation, true);
  WorldStringZLocation(r->M2.ZLocation, true);
  for (doubleStruct* d : {&r->M2.FilterA, &r->M2.FilterB, &r->M2.Filter}) WorldStringNDFilter(*d, true);
}

}  // namespace complib::analysis
