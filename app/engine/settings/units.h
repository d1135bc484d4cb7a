// Unit names of energies, lengths and energy densities, and the energy-density factor.
#pragma once

#include "app/engine/settings/records.h"

// Energy unit names: 0 "J", 1 "mJ", 2 "uJ", 3 "nJ", 4 "pJ", 5 "w", 6 "mw", 7 "uw", 8 "nw",
// 9 "pw", 10 "fL". Pixel unit names: 0 "PX", 1 "um", 2 "mm", 3 "cm", 4 "m " (trailing blank),
// 5 "in", 6 "mils", 7 "mrad". Density names: energy name + "/PX²", "/cm²", "/m²" or "/in²" (the
// superscript two is the CP1252 byte 0xB2). Unused slots hold "err".
class TUnits {
 public:
  TUnits();
  virtual ~TUnits();

  static constexpr int kNumEnergyUnits = 11;
  static constexpr int kNumPixelUnits = 8;

  // Name i; "err" for an index outside the table's 16 slots' used part or outside 0..15.
  const char* GetEnergyUnits(int i) const;
  int GetNumEnergyUnits() const { return kNumEnergyUnits; }
  const char* GetPixelUnits(int i) const;
  int GetNumPixelUnits() const { return kNumPixelUnits; }
  // Energy name e followed by the area suffix of pixel unit p: PX -> "/PX²"; um, mm, cm,
  // mrad -> "/cm²"; m -> "/m²"; in, mils -> "/in²".
  const char* GetDensityUnits(int energy, int pixel) const;
  // Sets *out to 1.0; false when the beam or frame energy is 0. Otherwise *out is
  // (EnergyOfBeam / EnergyOfFrame) / (PixelHScale x PixelVScale) x DensityFactor(PixelUnits).
  static bool GetEnergyDensity(const DRAComputationsStruct& comp, const DRACameraStruct& camera, double* out);

 private:
  char EnergyUnits[16][8];
  char PixelUnits[16][8];
  char DensityUnits[64][10];
};

// Factor that turns counts per square pixel unit into counts per the density's area unit:
// 1e8 for um (per cm²), 100 for mm (per cm²), 1e6 for mils (per in²) and for mrad, 1 for the
// other units. Every energy-density figure of the program uses this one table.
double DensityFactor(int pixelUnits);

// Area-unit block of a pixel unit for the density names: 0 /PX², 1 /cm², 2 /m², 3 /in².
int DensityBlock(int pixelUnits);

// The derived energy conversions of a computations record: EnergyConv = EnergyOfBeam /
// EnergyOfFrame and DensityConv = EnergyConv / (PixelHScale x PixelVScale) x DensityFactor,
// both 1.0 when either energy is 0.
void ComputeEnergyConversions(DRAComputationsStruct& comp, const DRACameraStruct& camera);
