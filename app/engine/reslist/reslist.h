// The result lists: the one text of beam results that every output shares.
//
// From the settings and the last completed frame's results, running statistics and pass/fail
// flags, TResultLists builds per shown row a label (64-byte slot), a current value (64 bytes),
// a unit (16 bytes), four statistics texts (mean, deviation, minimum, maximum; 64 bytes each)
// and a pass/fail flag, in up to 64 rows that end at the first empty label. Rows come in groups
// chosen by the computations settings: statistics, quantitative, elliptical, Gaussian (whole
// beam or along two axes), top hat (whole or along a line aperture), divergence. Each group
// starts with a title row (label starting with '-'); the other rows are result rows.
//
// The results window draws these lists; the results and statistics logs and the printout read
// the slots; the remote results reply and the clipboard copy use the comma forms (GetLabels,
// GetValues, GetUnits); the remote pass/fail reply the labels and flags. Nothing here needs a
// window: MakeResultLists builds the lists from the hub.
//
// Value texts per format code (v the value, r = 2^CaptureResolution of the results' frame,
// pH/pV the pixel scales, E(x) = EngNotation of x, "convert" = frame pixels to the user's
// origin):
//   "%"  v x 100, two decimals, no sign, no digit before the point below 1 (.50)
//   "-"  50 dashes (title rows)        "c"  an int (the sample count)
//   "a"  E(v r^2 pH pV)                "m"  E(v r (pH + pV) / 2)
//   "d","v" E(v x DensityConv) with a beam energy, else E(v)
//   "e"  E(v r^2 EnergyConv) with a beam energy, else "%.0f" of v r^2
//   "f","l","r" v to three decimals, no sign, one leading zero below 1 (0.012)
//   "g"  E(v)                          "o"  the ellipse rotation in whole degrees
//   "p","py" converted x (y) times pH (pV); "qx","qy" E(v pH), E(v pV) (spreads)
//   "w","wy" width along (across) the ellipse direction, each axis with its own scale
//   "nx","ny" a centroid along the ellipse axes: as an x or y coordinate depending on the
//        whole-degree part of the rotation (below 45: major axis = x)
// Unit texts: "%" "%", "-" 15 dashes, "a" pixel unit + 0xB2, "d","v" density unit and "e"
// energy unit only with a beam energy, "g" "mrad", "o" "degrees", lengths the pixel unit.
#pragma once

#include <cstdint>
#include <string>

#include "app/engine/compute/results.h"
#include "app/engine/settings/records.h"
#include "app/engine/settings/world.h"

struct DRAPassFailFlagStruct;
class TConfig;

// What the lists depend on besides the results records.
struct TResultListContext {
  DRACameraStruct Camera{};              // PixelHScale, PixelVScale, PixelUnits
  DRAComputationsStruct Computations{};  // the shown groups, energies, methods
  int DrawShape = 0;                     // the aperture's drawn shape (labels)
  int Resolution = 0;                    // CaptureResolution of the results' frame
  // Frame pixels -> the user's origin: FrameToPhysical with Geometry.loc and Geometry.r, then
  // PhysicalToOrigin with Geometry, Origin and OriginMode.
  dra::world::Geometry Geometry{};
  dra::world::OriginSetup Origin{};
  int OriginMode = 0;
};

class TResultLists {
 public:
  static constexpr int kRows = 64;
  static constexpr int kLabelSize = 64;
  static constexpr int kValueSize = 64;
  static constexpr int kUnitSize = 16;
  static constexpr int kStatColumns = 4;  // mean, deviation, minimum, maximum

  TResultLists();

  // Labels and units of the groups the settings select (also clears the values).
  void MakeLabelsList(const TResultListContext& context);
  // Values, flags and (statistics on) statistics texts of the same rows.
  void MakeValuesList(const TResultListContext& context, const DRAResultsStruct& results,
                      const DRAStatisticsStruct& statistics, const DRAPassFailFlagStruct& flags);
  void Make(const TResultListContext& context, const DRAResultsStruct& results,
            const DRAStatisticsStruct& statistics, const DRAPassFailFlagStruct& flags) {
    MakeLabelsList(context);
    MakeValuesList(context, results, statistics, flags);
  }

  // The slot lists (NUL-terminated texts; rows end at the first empty label).
  const char* GetLabelsList() const { return &Labels[0][0]; }        // row n at byte 64n
  const char* GetValuesList() const { return &Values[0][0]; }        // row n at byte 64n
  const char* GetUnitsList() const { return &Units[0][0]; }          // row n at byte 16n
  const char* GetValuesStatList() const { return &Stats[0][0]; }     // row n, stat s: 64(4n+s)
  const int* GetValuesPassFail() const { return PassFail; }          // 1 pass, -1 fail, 0

  int RowCount() const;
  const char* Label(int row) const { return Labels[row]; }
  const char* Value(int row) const { return Values[row]; }
  const char* Unit(int row) const { return Units[row]; }
  const char* Stat(int row, int column) const { return Stats[kStatColumns * row + column]; }
  int Flag(int row) const { return PassFail[row]; }
  bool StatisticsOn() const { return Statistics; }

  // A result row: the label's first byte, as a signed 8-bit value, is at least 'A', or '%'.
  static bool IsResultRow(const char* label);

  // Comma forms over the result rows; each appends to `dst`, a comma first when `dst` is not
  // empty. Labels: the label, then ",Mean,Deviation,Minimum,Maximum" with statistics on.
  // Values: the value, then with statistics on ",mean,dev,min,max". Units: one unit per row,
  // a comma before every row but the first, so units stay aligned with the labels even when
  // a unit is empty.
  void GetLabels(std::string& dst) const;
  void GetValues(std::string& dst) const;
  void GetUnits(std::string& dst) const;

  // Thousands separators in place for a decimal integer text of at most 31 characters
  // (1234567 -> 1,234,567, -123456 -> -123,456); the buffer must hold 42 bytes.
  static void Commas(char* text);

 private:
  char Labels[kRows][kLabelSize];
  char Values[kRows][kValueSize];
  char Units[kRows][kUnitSize];
  char Stats[kRows * kStatColumns][kValueSize];
  int PassFail[kRows];
  bool Statistics = false;
};

// The context of the hub's settings for the results of frame `frameNumber` (its header's
// capture record when the frame store holds it, else the current capture settings).
TResultListContext ResultListContextOf(TConfig& hub, int frameNumber);
// Builds the lists from the hub: the last completed frame's results, statistics and flags.
void MakeResultLists(TConfig& hub, TResultLists& lists);
