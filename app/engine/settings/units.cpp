/*
 * Builds the fixed-width name tables of energy, pixel and energy-density units once per TUnits
 * object and answers lookups into them. It also computes the energy-density conversion, which
 * GetEnergyDensity and ComputeEnergyConversions share, so a density figure and its unit name both
 * follow the same pixel-unit mapping through DensityFactor and DensityBlock.
 */
#include "app/engine/settings/units.h"

#include <cstring>

#include "app/engine/settings/cfgvalue.h"

namespace {
const char* const kEnergyNames[TUnits::kNumEnergyUnits] = {"J", "mJ", "uJ", "nJ", "pJ", "w",
                                                           "mw", "uw", "nw", "pw", "fL"};
const char* const kPixelNames[TUnits::kNumPixelUnits] = {"PX", "um", "mm", "cm", "m ", "in", "mils", "mrad"};
const char* const kDensitySuffix[4] = {"/PX\xB2", "/cm\xB2", "/m\xB2", "/in\xB2"};
}  // namespace

TUnits::TUnits() {
  // All 16 slots are filled, and those past the used names hold "err", so a lookup of 11..15
  // returns "err" rather than an unset slot.
  for (int i = 0; i < 16; ++i) {
    dra::cfg::CopyText(EnergyUnits[i], 8, i < kNumEnergyUnits ? kEnergyNames[i] : "err");
    dra::cfg::CopyText(PixelUnits[i], 8, i < kNumPixelUnits ? kPixelNames[i] : "err");
  }
  // Density names sit in four blocks of 16, one block per area suffix: energy 6 ("mw") with pixel
  // 1 (um, block 1) is slot 16*1+6 = 22, "mw/cm²".
  for (int b = 0; b < 4; ++b) {
    for (int i = 0; i < 16; ++i) {
      std::string name = EnergyUnits[i];
      name += kDensitySuffix[b];
      dra::cfg::CopyText(DensityUnits[16 * b + i], 10, name);
    }
  }
}

TUnits::~TUnits() = default;

const char* TUnits::GetEnergyUnits(int i) const { return (i >= 0 && i < 16) ? EnergyUnits[i] : "err"; }
const char* TUnits::GetPixelUnits(int i) const { return (i >= 0 && i < 16) ? PixelUnits[i] : "err"; }

int DensityBlock(int p) {
  switch (p) {
    case 1:
    case 2:
    case 3:
    case 7:
      return 1;
    case 4:
      return 2;
    case 5:
    case 6:
      return 3;
    // Pixel units outside 0..7 fall back to the /PX² block.
    default:
      return 0;
  }
}

const char* TUnits::GetDensityUnits(int energy, int pixel) const {
  if (energy < 0 || energy > 15) return "err";
  return DensityUnits[16 * DensityBlock(pixel) + energy];
}

double DensityFactor(int pixelUnits) {
  switch (pixelUnits) {
    case 1:
      return 1e8;
    case 2:
      return 100.0;
    case 6:
    case 7:
      return 1e6;
    default:
      return 1.0;
  }
}

bool TUnits::GetEnergyDensity(const DRAComputationsStruct& comp, const DRACameraStruct& camera, double* out) {
  *out = 1.0;
  if (comp.EnergyOfBeam == 0.0 || comp.EnergyOfFrame == 0.0) return false;
  *out = (comp.EnergyOfBeam / comp.EnergyOfFrame) / (camera.PixelHScale * camera.PixelVScale) *
         DensityFactor(camera.PixelUnits);
  return true;
}

void ComputeEnergyConversions(DRAComputationsStruct& comp, const DRACameraStruct& camera) {
  if (comp.EnergyOfBeam != 0.0 && comp.EnergyOfFrame != 0.0) {
    comp.EnergyConv = comp.EnergyOfBeam / comp.EnergyOfFrame;
    // Same formula as GetEnergyDensity, so DensityConv equals the value that function reports for
    // the same records.
    comp.DensityConv = comp.EnergyConv / (camera.PixelHScale * camera.PixelVScale) * DensityFactor(camera.PixelUnits);
  } else {
    comp.EnergyConv = 1.0;
    comp.DensityConv = 1.0;
  }
}
