// Pieces shared by the stages of the computations (compute_core.h): rounding, the parts of a
// per-pixel pass and the per-instruction-set kernels the passes call (compute_kernels*.cpp).
// Private to the compute library.
#pragma once

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "app/engine/compute/compute_core.h"
#include "platform/base/cpu.h"
#include "platform/base/workers.h"

namespace dra::compute::detail {

inline constexpr double kPi = 3.14159265358979323846;
inline constexpr double kDeg = kPi / 180.0;

// trunc(v + 0.5) as an int; false when the value is not a usable pixel coordinate.
inline bool RoundToInt(double v, int& out) {
  const double r = std::trunc(v + 0.5);
  if (!(r > -1e9 && r < 1e9)) return false;
  out = static_cast<int>(r);
  return true;
}

inline bool TruncToInt(double v, int& out) {
  const double r = std::trunc(v);
  if (!(r > -1e9 && r < 1e9)) return false;
  out = static_cast<int>(r);
  return true;
}

inline int SafeInt(double v) {
  if (!(v > -2147483648.0)) return INT_MIN;
  if (!(v < 2147483647.0)) return INT_MAX;
  return static_cast<int>(v);
}

// Index of the run of each row (-1 for rows outside the aperture).
inline void IndexRows(const RunList& runs, int height, std::vector<int>& rowRun) {
  rowRun.assign(static_cast<std::size_t>(std::max(height, 0)), -1);
  for (std::size_t i = 0; i < runs.size(); ++i) {
    const int y = runs[i].row;
    if (y >= 0 && y < height) rowRun[static_cast<std::size_t>(y)] = static_cast<int>(i);
  }
}

// Parts of a per-pixel pass: one below a megapixel or without workers, else one per thread.
inline int PartsFor(const FrameView& frame, const ComputeWork& work) {
  if (!work.workers || static_cast<int64_t>(frame.width) * frame.height < (int64_t{1} << 20)) return 1;
  return std::max(1, work.workers->Threads());
}

// Runs task(p) for the parts p of a pass; the parts' chunks of rows (ForChunks) start over.
template <class Task>
void RunParts(ComputeWork& work, int parts, Task&& task) {
  if (work.parts.size() < static_cast<std::size_t>(parts)) work.parts.resize(static_cast<std::size_t>(parts));
  work.nextChunk.store(0, std::memory_order_relaxed);
  if (parts <= 1) task(0);
  else work.workers->Run(parts, task);
}

// The rows of a per-pixel pass go to the parts in chunks of rows, kChunksPerPart per part on
// average: each part takes the next chunk not yet taken (work.nextChunk, which RunParts sets
// back) until none is left, so that a part never waits long for another whose chunks held more
// of the beam, and a chunk is long enough that the parts seldom write the same cache line.
// f(y0, y1) gets a part's chunks in increasing rows.
inline constexpr int kChunksPerPart = 16;
template <class F>
void ForChunks(int rows, int parts, ComputeWork& work, F&& f) {
  const int chunk = std::max(1, (rows + parts * kChunksPerPart - 1) / (parts * kChunksPerPart));
  for (;;) {
    const int64_t y0 = static_cast<int64_t>(work.nextChunk.fetch_add(1, std::memory_order_relaxed)) * chunk;
    if (y0 >= rows) break;
    f(static_cast<int>(y0), static_cast<int>(std::min<int64_t>(rows, y0 + chunk)));
  }
}


// Index of the first run at or below row y (runs are in increasing rows).
inline std::size_t FirstRunFrom(const RunList& runs, int y) {
  return static_cast<std::size_t>(
      std::lower_bound(runs.begin(), runs.end(), y, [](const Run& r, int row) { return r.row < row; }) - runs.begin());
}

// The per-pixel and per-level loops are built for AVX-512, AVX2 and the base instruction set;
// the processor picks at the first call (no load-time resolver, which would run before a
// sanitizer's runtime is up), within the limit tests may set (platform/base/cpu.h).
inline bool HasAvx2() { return dra::PixelLoops() >= dra::PixelInstructions::Avx2; }
inline bool HasAvx512Bw() { return dra::PixelLoops() >= dra::PixelInstructions::Avx512; }

// Sums of one aperture row.
struct RowSums {
  int64_t sum;   // sum of v
  int64_t sumX;  // sum of v x
  int max, min;
};

// Sums over the pixels of one row at or above a level: e (sum v), ex (sum v x), n (count), nx
// (sum x) and nxx (sum x^2).
struct ClipSums {
  int64_t e = 0, ex = 0, n = 0, nx = 0, nxx = 0;
};

// The pair window of a row pass: levels base + i * 2^shift, i = 0..63. A block of 64 pixels
// whose levels all lie on it is counted by pairs of neighbours, one increment of a 64 x 64
// table per two pixels (a noisy background keeps to a few dozen levels near the dark level);
// the table is folded into the level counts at the end of the pass. The indices of a block
// are counted a few blocks later (the row passes of a part hand the last ones on to the next
// row; CountPending counts them at the end), so that their loads do not wait on the vector
// stores that wrote them.
// A window may instead be a set of 64 levels (levels, ascending, the last one repeated when
// fewer occurred; base and top the first and last): the index of a level base + d is then found
// in the lookup at (d lookupScale) >> 16, the index of the one level of the set in that range of
// levels, and checked against the set; a block all of whose levels are in the
// set is counted by pairs as above. The row passes of the AVX-512 build do this; the others count
// such blocks one by one.
constexpr int kPairLevels = 64;
constexpr int kPairSlots = 4;  // blocks of indices written and not yet counted, at most
struct PairWindow {
  int base = INT_MAX;  // no window
  int top = INT_MIN;   // base + 63 * 2^shift, or the set's last level
  int shift = 0;
  int16_t lowBits = 0;  // 2^shift - 1: levels off the window's grid have one of these set
  const int16_t* levels = nullptr;  // the set of levels (null: levels base + i * 2^shift)
  const int16_t* lookup = nullptr;  // 128 entries
  int lookupScale = 0;
  // The level of index i of the window.
  int Level(int i) const { return levels ? levels[i] : base + (i << shift); }
  uint32_t* pairs = nullptr;
  uint32_t* idx = nullptr;  // kPairSlots slots of 32 indices
  int slot = 0;             // the slot the next block writes
  int pending = 0;          // written slots before it still to count
  bool used = false;        // the pair table holds counts

  uint32_t* Slot() const { return idx + 32 * slot; }
  void CountSlot(int k) {
    const uint32_t* p = idx + 32 * k;
    // Two tables in turn, so that a run of equal pairs (the wing of a beam) does not wait on
    // itself as much.
    for (int i = 0; i < 32; i += 2) {
      ++pairs[p[i]];
      ++pairs[kPairLevels * kPairLevels + p[i + 1]];
    }
  }
  // After a block's indices were written into the current slot: counts the oldest slot once
  // all are full.
  void Written() {
    used = true;
    slot = (slot + 1) % kPairSlots;
    if (pending == kPairSlots - 1) CountSlot(slot);
    else ++pending;
  }
  void CountPending() {
    for (; pending > 0; --pending) CountSlot((slot - pending + kPairSlots) % kPairSlots);
  }
};

// The tables a row pass counts levels into. Four interleaved per-level tables h (so that runs
// of equal levels do not wait on each other), and, when the frame's levels are expected on a
// grid 2^shift apart (whole counts of a camera, with fraction bits), four per-step tables g of
// 65536 >> shift entries, g[k][v >> shift] counting level v: a beam's levels then fit the
// nearest cache instead of spreading over the level tables. A block of 64 pixels that all lie
// on the grid is counted into g, any other into h; lo..hi is the range of levels h received
// (the pair window aside, which is folded into h at the end of the pass).
struct CountTables {
  uint32_t* h[4] = {};
  uint32_t* g[4] = {};  // null: no grid
  int shift = 0;
  int16_t low = 0;  // 2^shift - 1: levels off the grid have one of these set
  int lo = INT_MAX, hi = INT_MIN;
  bool Grid() const { return g[0] != nullptr; }
  void Received(int from, int to) {
    lo = std::min(lo, from);
    hi = std::max(hi, to);
  }
};

// ---- Kernels (compute_kernels.cpp picks the instruction set) -------------------------------

// A row pass's clip: the level, and the sums of the row's pixels at or above it. A kernel
// that takes them block by block while the block is at hand may take them in every block
// (everyBlock) instead of only in those that reach the clip: where the background's noise lies
// about the clip, whether the next block reaches it cannot be foreseen, and a wrong guess
// costs more than the sums.
struct RowClip {
  int level;
  ClipSums sums;
  bool everyBlock = false;
};
// The row pass of the instruction set in use, chosen once for a whole pass. A row pass takes
// one aperture row, columns x1..x2: adds the level counts into t (or the pair window), the
// pixels into the column sums col, writes the highest and lowest level of each block of 64
// columns into blockMax and blockMin and returns the row's sums and extremes. With `clip`,
// also the sums of the row's pixels at or above level clip->level (taken with the other sums
// where the instruction set allows, else from the blocks that reach that level).
using RowPassKernel = RowSums (*)(const int16_t* r, int x1, int x2, int32_t* col, int16_t* blockMax,
                                  int16_t* blockMin, CountTables& t, PairWindow& pw, RowClip* clip);
RowPassKernel ChooseRowPass();

// Sums over the pixels of row r, columns x1..x2, with levels lo..top, added to e (sum v), ex
// (sum v x), n (count), nx (sum x) and nxx (sum x^2); top >= lo.
void ClipRowSums(const int16_t* r, int x1, int x2, int16_t lo, int16_t top, int64_t& e, int64_t& ex, int64_t& n,
                 int64_t& nx, int64_t& nxx);

// Adds four tables into the counts over n levels and clears them.
void MergeTables(uint32_t* counts, uint32_t* t0, uint32_t* t1, uint32_t* t2, uint32_t* t3, std::size_t n);

// Adds four per-step tables (entries i = from..to, level i * 2^shift) into the counts and
// clears them.
void MergeSteps(uint32_t* counts, uint32_t* const g[4], int from, int to, int shift);

// The most frequent level of from..to (the lowest of equals) and the low eight bits of every
// level that occurs there.
LevelSurvey SurveyLevels(const uint32_t* counts, int from, int to);

// Energy (sum of level x count) and pixel count of the levels from..to.
struct LevelSums {
  int64_t energy = 0, count = 0;
};
LevelSums SumLevels(const uint32_t* counts, int from, int to);

// Sums over the pixels of one aperture row (columns x1..x2) with levels lo <= v < hi (hi above
// 32767: no upper bound); only the blocks of 64 columns that can hold such levels are read
// (highest level bmax at least lo and, with bmin, lowest below hi).
inline ClipSums BandRowSums(const int16_t* r, int x1, int x2, const int16_t* bmax, const int16_t* bmin, int lo,
                            int hi) {
  const bool upper = hi <= INT16_MAX;
  const int first = std::max(lo, INT16_MIN), top = upper ? hi - 1 : INT16_MAX;
  ClipSums a;
  if (first > top) return a;
  auto holds = [&](int k) { return bmax[k] >= lo && (!bmin || !upper || bmin[k] < hi); };
  for (int b = x1, k = 0; b <= x2; b += 64, ++k) {
    if (!holds(k)) continue;
    int end = b;  // a stretch of blocks that hold such levels
    while (end + 64 <= x2 && holds(k + 1)) {
      end += 64;
      ++k;
    }
    ClipRowSums(r, b, std::min(end + 63, x2), static_cast<int16_t>(first), static_cast<int16_t>(top), a.e, a.ex, a.n,
                a.nx, a.nxx);
    b = end;
  }
  return a;
}

// The sums of row y, times `sign` (1 or -1), added to the part's clip sums.
inline void AddRowClipSums(const ClipSums& s, int y, int sign, PassPart& P) {
  const int64_t e = sign * s.e, ex = sign * s.ex, n = sign * s.n, nx = sign * s.nx, nxx = sign * s.nxx;
  P.sx += ex;
  P.sy += static_cast<__int128>(e) * y;
  P.n += n;
  P.nx += nx;
  P.ny += static_cast<__int128>(n) * y;
  P.nxx += nxx;
  P.nyy += static_cast<__int128>(n) * y * y;
  P.nxy += static_cast<__int128>(nx) * y;
}

// The band lo <= v < hi of one aperture row, times `sign`, added to the part's clip sums.
inline void AddBandRow(const int16_t* r, int y, int x1, int x2, const int16_t* bmax, const int16_t* bmin, int lo,
                       int hi, int sign, PassPart& P) {
  AddRowClipSums(BandRowSums(r, x1, x2, bmax, bmin, lo, hi), y, sign, P);
}

}  // namespace dra::compute::detail
