// Numeric stages of the computations, over a plain view of a frame.
//
// Every stage works on a FrameView (pixels, row stride, capture area, fraction bits) and a
// ComputeWork that holds the per-frame tables: the aperture run list, the per-level pixel
// counts, the column and row sums of the single pass over the aperture (Histograms) and the
// moments derived from them. TComputations (compute.h) runs the stages in order; tools, tests
// and benchmarks may call them directly.
//
// Units: positions in frame pixels (column x, row y), "levels" are raw frame pixel values
// (counts x 2^F, F = fraction bits), results in counts as DRAResultsStruct defines them.
// All coordinate and level sums are exact 64-bit (or wider) integers.
#pragma once

#include <atomic>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "app/engine/settings/records.h"
#include "app/engine/compute/results.h"

namespace dra {
class WorkerPool;
}

namespace dra::compute {

// A frame as the stages see it. Only the width x height capture area is read.
struct FrameView {
  const int16_t* pixels = nullptr;  // pixel (0, 0)
  std::ptrdiff_t stride = 0;        // pixels from one row to the next
  int width = 0;
  int height = 0;
  int fractionBits = 0;  // PixelBitsFraction of the header
  int pixelBits = 12;    // |Camera.PixelBits| of the header

  const int16_t* Row(int y) const { return pixels + y * stride; }
  int At(int x, int y) const { return Row(y)[x]; }
};

// One row of an aperture: columns first..last inclusive.
struct Run {
  int row;
  int first;
  int last;
};
// Runs in increasing, consecutive rows; empty = no pixel (for a shape list: no shape).
using RunList = std::vector<Run>;

// Crossing of the horizontal line at y with the line through (x1, y1) and (x2, y2).
bool PointOnLine(double& x, double y, double x1, double y1, double x2, double y2);

// Run list of an aperture shape, not clipped to any frame (rows may be negative; a row wholly
// left of column 0 is an empty run with first > last). Shape 0 (none), and a shape that
// touches no row, give an empty list, which stands for "no shape".
// Rows beyond `lastRow` are not listed (a frame's list ends at its last row anyway), which
// keeps the list within the frame's size whatever the shape's size; a shape that goes on below
// `lastRow` ends with an empty run at lastRow + 1.
RunList GetRegion(const DRAApertureStruct& aperture, int lastRow = INT_MAX);
// The same into `list`, reusing its storage.
void GetRegion(const DRAApertureStruct& aperture, int lastRow, RunList& list);

// Clips a shape list to a width x height frame (rows outside and empty runs dropped,
// columns clamped).
RunList ClipRegion(const RunList& shape, int width, int height);
void ClipRegion(const RunList& shape, int width, int height, RunList& out);

// The aperture run list of a frame: the whole frame without a shape, else the clipped shape.
RunList ApertureRuns(const DRAApertureStruct& aperture, int width, int height);
// The same into `out`, reusing its storage: frame after frame without a shape, no allocation.
void ApertureRuns(const DRAApertureStruct& aperture, int width, int height, RunList& out);
// The same with `shape` as the scratch of the shape list: a drawn aperture without allocation.
void ApertureRuns(const DRAApertureStruct& aperture, int width, int height, RunList& out, RunList& shape);

// The most frequent level of a range of levels and the low eight bits of the levels that occur
// in it.
struct LevelSurvey {
  uint32_t count = 0;
  int level = 0;
  int bits = 0;
};

// Scratch of one part of the single pass (a band of rows): four interleaved per-level
// tables, column sums and the part's own totals and extremes, merged in part order.
struct PassPart {
  static constexpr std::size_t kTableStride = 65536;
  std::vector<uint32_t> tables = std::vector<uint32_t>(4 * kTableStride, 0);
  uint32_t* Table(int i) { return tables.data() + static_cast<std::size_t>(i) * kTableStride + 32768; }
  // Four per-step tables for levels on a grid 2^shift apart (shift >= kMinGridShift): entry
  // v >> shift counts level v.
  static constexpr int kMinGridShift = 2;
  static constexpr std::size_t kStepStride = 65536 >> kMinGridShift;
  std::vector<uint32_t> steps = std::vector<uint32_t>(4 * kStepStride, 0);
  uint32_t* Steps(int i, int shift) {
    return steps.data() + static_cast<std::size_t>(i) * kStepStride + (32768 >> shift);
  }
  // The part's counts per level (levels[32768 + level]) when a pass has more than one part:
  // the part's own thread adds its tables into them, so that the merge reads from the other
  // threads only the levels that occur, while the tables stay in the cache of the thread that
  // counts into them.
  std::vector<uint32_t> levels = std::vector<uint32_t>(65536, 0);
  int gridShift = 0;                      // the grid of the last pass (0: none)
  int tablesLo = INT_MAX, tablesHi = INT_MIN;  // levels the per-level tables received
  // Counts of level pairs (2 x 64 x 64) and the pair indices of blocks yet to count (4 x 32),
  // written on every block of a quiet background, with a cache line of padding at either end
  // so that no other thread's data shares a line with them.
  static constexpr std::size_t kPad = 16;
  std::vector<uint32_t> pairScratch = std::vector<uint32_t>(kPad + 2 * 64 * 64 + 4 * 32 + kPad, 0);
  uint32_t* Pairs() { return pairScratch.data() + kPad; }  // two tables, taken in turn
  uint32_t* PairIndices() { return pairScratch.data() + kPad + 2 * 64 * 64; }
  std::vector<int32_t> col32;    // column sums of up to 32768 rows
  std::vector<int64_t> columns;  // column sums of the part
  int64_t total = 0, apSum = 0, apCount = 0;
  int peak = 0, valley = 0;  // INT_MIN / INT_MAX while the part has no aperture pixel
  tagDBLPOINT peakLoc{0, 0}, valleyLoc{0, 0};
  LevelSurvey survey;  // of the part's slice of levels
  // Sums over the clip region (see ComputeWork), from the single pass or from Quant.
  __int128 sx = 0, sy = 0, n = 0, nx = 0, ny = 0, nxx = 0, nyy = 0, nxy = 0;
};

// Tables of one frame's computation; allocated once and reused frame after frame.
struct ComputeWork {
  ComputeWork();
  ~ComputeWork();

  // Threads for the per-pixel passes of frames of a megapixel or more (null: this thread only).
  // The results do not depend on it.
  dra::WorkerPool* workers = nullptr;
  std::vector<PassPart> parts;
  // The next chunk of rows a part of a pass takes (a copy of the work starts it over).
  struct ChunkCounter : std::atomic<int> {
    ChunkCounter() : std::atomic<int>(0) {}
    ChunkCounter(const ChunkCounter&) : std::atomic<int>(0) {}
    ChunkCounter& operator=(const ChunkCounter&) { return *this; }
  } nextChunk;

  RunList runs;

  // Pixel count per level; counts[32768 + level].
  std::vector<uint32_t> counts;
  const uint32_t& Count(int level) const { return counts[static_cast<std::size_t>(level + 32768)]; }

  // Per column and per row sums of the aperture pixels, and per row the sum of pixel x column.
  std::vector<int64_t> columns;
  std::vector<int64_t> rows;
  std::vector<int64_t> rowsX;
  std::vector<int16_t> rowMax;  // highest aperture level of each row
  // Highest and lowest level of each block of 64 aperture columns (from the run's first
  // column): blockMax[row * blocksPerRow + block]; written for aperture rows only.
  std::vector<int16_t> blockMax, blockMin;
  int blocksPerRow = 0;

  int64_t frameTotal = 0;     // sum of every frame pixel (levels)
  int64_t apertureSum = 0;    // sum of the aperture pixels (levels)
  int64_t apertureCount = 0;  // number of aperture pixels
  int minLevel = 0, maxLevel = 0;  // lowest and highest aperture level
  bool countsUsed = false;         // counts hold levels minLevel..maxLevel
  // Pair window of the next pass (levels pairBase + i * 2^pairShift, i < 64), chosen from the
  // last frame's counts around its most frequent level; INT_MAX for none. When the levels there
  // lie further apart than such a window reaches (frames through a gamma table), the window is
  // the set of the 64 levels that occurred nearest the most frequent one instead (pairSet;
  // pairLevels ascending, the last repeated when fewer occurred, pairBase the first), with
  // pairLookup giving the index of the level in each of 128 ranges of levels from pairBase:
  // level pairBase + d in range (d pairLookupScale) >> 16 (no range holds two of them). Only the
  // speed of the pass depends on these.
  int pairBase = INT_MAX, pairShift = 0;
  bool pairSet = false;
  int16_t pairLevels[64] = {};
  int16_t pairLookup[128] = {};
  int pairLookupScale = 0;
  // Grid of the next pass's per-step tables (levels 2^gridShift apart; 0: none), the grid the
  // last frame's levels lay on. Only the speed of the pass depends on it.
  int gridShift = 0;
  tagDBLPOINT peakLoc{0, 0};
  tagDBLPOINT valleyLoc{0, 0};

  // The clip level the single pass takes the clip region's sums for (the last frame's clip;
  // INT_MIN for none), and the clip the parts' clip sums hold (INT_MIN for none): when Quant
  // finds that clip it takes the sums as they are, else it reads the blocks that reach its
  // clip once more. Only the speed depends on them.
  int passClip = INT_MIN;
  int sumsClip = INT_MIN;
  // Whether the pass takes the clip sums in every block (RowClip), chosen from the last
  // frame's blocks. Only the speed depends on it.
  bool clipEveryBlock = false;

  // Set by Quant.
  int peak = 0;  // pixel at the peak location (levels)
  int valley = 0;
  int clip = 0;  // lowest level of the centroid clip region
  // Unweighted sums over the clip region (for the ellipse): count, sum x, y, x^2, y^2, xy.
  int64_t clipN = 0;
  __int128 clipSx = 0, clipSy = 0, clipSxx = 0, clipSyy = 0, clipSxy = 0;

  // Scratch of the later stages, kept so that frame after frame allocates nothing.
  std::vector<int64_t> steps;    // tilted knife edge
  std::vector<int> colStart;     // tilted knife edge
  std::vector<int> rowRun;       // run of each row (line counts, top-hat lines)
  RunList shape;                 // shape list of the aperture
};

// Histograms: the single pass over the frame. Fills counts, columns, rows, rowsX, rowMax,
// blockMax, the totals and the peak and valley locations (first pixel in row-major order on ties);
// returns the sum of all frame pixels (levels).
int64_t Histograms(const FrameView& frame, const RunList& runs, ComputeWork& work);

// Quantitative results (totals, fraction, peak, valley, centroid, radius, effective area) and
// the clip level; `shapeDrawn` = the aperture settings draw a shape (DrawShape != 0).
void Quant(const FrameView& frame, const DRAComputationsStruct& comp, bool shapeDrawn,
           ComputeWork& work, DRAResultsStruct& results);

// Ellipse orientation from the clip region about the centroid.
void Ellip(const ComputeWork& work, DRAResultsStruct& results);

// Beam widths of each method; each writes Quant.BeamWidth and Quant.Diameter.
void D4sigma(const FrameView& frame, bool ellip, const ComputeWork& work, DRAResultsStruct& results);
void KnifeEdge(const FrameView& frame, bool ellip, double clipLow, double clipHigh, double multiplier,
               ComputeWork& work, DRAResultsStruct& results);
void PeakEnergy(const FrameView& frame, bool ellip, ComputeWork& work, DRAResultsStruct& results);

// Runs the width method of comp.BeamWidthMethod (0 D4sigma, 1 and 2 KnifeEdge, other PeakEnergy).
void BeamWidths(const FrameView& frame, const DRAComputationsStruct& comp, ComputeWork& work,
                DRAResultsStruct& results);

// Factor that turns a length in metres into the unit of the pixel scale (0 above 7).
double UnitFactor(int pixelUnits);

// Divergence (mrad) from the widths; captureResolution of the frame header.
void Diverg(const DRAComputationsStruct& comp, const DRACameraStruct& camera, int captureResolution,
            DRAResultsStruct& results);

// Top-hat results (levels, effective diameter, factor).
void Tophat(const FrameView& frame, const DRAComputationsStruct& comp, const DRAApertureStruct& aperture,
            ComputeWork& work, DRAResultsStruct& results);

// Indices first..last of hist.HistArray (none when first > last).
struct BucketRange {
  int first = 1, last = 0;
};

// Displayed histogram from the per-level counts; the caller clears hist.HistArray first (only
// the buckets the last call returned can be non-zero). Returns the buckets it may have filled.
BucketRange HistDisp(const ComputeWork& work, int pixelBits, int fractionBits, int bucketSize,
                     const DRAResultsStruct& results, DRAHistStruct& hist);

// Raw pixels of the two lines through (cx, cy) with slope tan e that lie inside the aperture,
// in order, and the first such point (u, v) of each line. A steep line (|e| > 1) takes one
// point per row, a shallow one one point per column; the second line is perpendicular.
void ApertureLinePoints(const FrameView& frame, const RunList& runs, double cx, double cy, double e,
                        std::vector<int16_t>& p1, int& u1, int& v1, std::vector<int16_t>& p2, int& u2, int& v2);

// Gaussian fit (whole beam or the two lines). `pump` is called between fit steps.
void GaussFit(const FrameView& frame, const DRAComputationsStruct& comp, const ComputeWork& work,
              DRAResultsStruct& results, const std::function<void()>& pump);

// Automatic aperture: from the results of the current run list, the ellipse Major x Minor
// (rotated when comp.Ellip) that AperEndPointList turns into the new run list. DrawShape 3 on
// success, 0 otherwise.
DRAApertureStruct AutoApertureOf(const FrameView& frame, const DRAComputationsStruct& comp,
                                 double autoApertureMult, ComputeWork& work, DRAResultsStruct& results);

}  // namespace dra::compute
