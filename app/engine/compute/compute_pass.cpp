// The single pass over the frame: per-level counts, column and row sums, totals and extremes.
#include <algorithm>
#include <climits>

#include "app/engine/compute/compute_detail.h"

namespace dra::compute {
using namespace detail;

ComputeWork::ComputeWork() : counts(65536, 0) {}
ComputeWork::~ComputeWork() = default;

namespace {

// Whether location a comes before b in row-major order.
bool Before(const tagDBLPOINT& a, const tagDBLPOINT& b) { return a.y < b.y || (a.y == b.y && a.x < b.x); }

int64_t SumRange(const int16_t* r, int from, int to) {
  int64_t s = 0;
  for (int x = from; x < to; ++x) s += r[x];
  return s;
}

// First column of row r (columns from x1) that holds the level v, the highest or the lowest of
// the row: the first block whose extreme (of bext, the block maxima or minima) is v, then its
// columns.
int FirstAt(const int16_t* r, int x1, const int16_t* bext, int v) {
  int k = 0;
  while (bext[k] != v) ++k;
  int i = x1 + 64 * k;
  while (r[i] != v) ++i;
  return i;
}

// Moves the pair counts into the level tables, the first level of a pair into t0 and the
// second into t1, and leaves the pair table clear.
void FoldPairs(const PairWindow& w, uint32_t* t0, uint32_t* t1) {
  if (!w.used) return;
  uint32_t second[kPairLevels] = {};
  for (int a = 0; a < 2 * kPairLevels; ++a) {  // the rows of both tables
    uint32_t* row = w.pairs + kPairLevels * a;
    uint32_t first = 0;
    for (int b = 0; b < kPairLevels; ++b) {
      first += row[b];
      second[b] += row[b];
      row[b] = 0;
    }
    t0[w.Level(a % kPairLevels)] += first;
  }
  for (int b = 0; b < kPairLevels; ++b) t1[w.Level(b)] += second[b];
}

// Adds a part's tables over levels from..to into the counts and clears them there.
void MergeLevels(PassPart& P, int from, int to, uint32_t* counts) {
  from = std::max(from, P.valley);
  to = std::min(to, P.peak);
  const int lo = std::max(from, P.tablesLo), hi = std::min(to, P.tablesHi);
  if (lo <= hi) {
    uint32_t* t[4];
    for (int i = 0; i < 4; ++i) t[i] = P.Table(i) + lo;
    MergeTables(counts + lo, t[0], t[1], t[2], t[3], static_cast<std::size_t>(hi - lo + 1));
  }
  const int s = P.gridShift;
  if (s > 0 && from <= to) {
    uint32_t* g[4];
    for (int i = 0; i < 4; ++i) g[i] = P.Steps(i, s);
    // The steps of the levels from..to: ceil(from / 2^s) .. floor(to / 2^s).
    MergeSteps(counts, g, (from + (1 << s) - 1) >> s, to >> s, s);
  }
}

// The single pass over the chunks of rows of part `part` of `parts`.
void HistogramRows(const FrameView& frame, const RunList& runs, int parts, int part, ComputeWork& work,
                   PassPart& P) {
  const int W = frame.width;
  CountTables tables;
  for (int i = 0; i < 4; ++i) tables.h[i] = P.Table(i);
  P.gridShift = work.gridShift;
  if (P.gridShift > 0) {
    for (int i = 0; i < 4; ++i) tables.g[i] = P.Steps(i, P.gridShift);
    tables.shift = P.gridShift;
    tables.low = static_cast<int16_t>((1 << P.gridShift) - 1);
  }
  PairWindow pw;
  if (work.pairBase != INT_MAX) {
    pw.base = work.pairBase;
    pw.shift = work.pairShift;
    pw.top = pw.base + ((kPairLevels - 1) << pw.shift);
    pw.lowBits = static_cast<int16_t>((1 << pw.shift) - 1);
    pw.pairs = P.Pairs();
    pw.idx = P.PairIndices();
    if (work.pairSet) {
      pw.levels = work.pairLevels;
      pw.top = work.pairLevels[kPairLevels - 1];
      pw.lookup = work.pairLookup;
      pw.lookupScale = work.pairLookupScale;
    }
  }
  P.col32.assign(static_cast<std::size_t>(W), 0);
  P.columns.assign(static_cast<std::size_t>(W), 0);
  int rowsInCol32 = 0;
  auto flushColumns = [&] {
    for (int x = 0; x < W; ++x) {
      P.columns[static_cast<std::size_t>(x)] += P.col32[static_cast<std::size_t>(x)];
      P.col32[static_cast<std::size_t>(x)] = 0;
    }
    rowsInCol32 = 0;
  };

  // The clip region's sums for the last frame's clip, from the rows while they are at hand.
  const int clip = work.passClip;
  const bool clipSums = clip != INT_MIN;
  P.sx = P.sy = P.n = P.nx = P.ny = P.nxx = P.nyy = P.nxy = 0;

  int peak = INT_MIN, valley = INT_MAX;
  int64_t total = 0, apSum = 0, apCount = 0;
  const RowPassKernel rowPass = ChooseRowPass();
  struct RowAt {
    int y = 0, x1 = 0;
  } peakRow, valleyRow;
  ForChunks(frame.height, parts, work, [&](int y0, int y1) {
    std::size_t ri = FirstRunFrom(runs, y0);
    for (int y = y0; y < y1; ++y) {
      const int16_t* r = frame.Row(y);
      while (ri < runs.size() && runs[ri].row < y) ++ri;
      if (ri >= runs.size() || runs[ri].row != y) {
        total += SumRange(r, 0, W);
        continue;
      }
      const int x1 = std::max(runs[ri].first, 0);
      const int x2 = std::min(runs[ri].last, W - 1);
      if (x1 > x2) {
        total += SumRange(r, 0, W);
        continue;
      }
      total += SumRange(r, 0, x1) + SumRange(r, x2 + 1, W);

      const std::size_t block = static_cast<std::size_t>(y) * static_cast<std::size_t>(work.blocksPerRow);
      int16_t* bmax = work.blockMax.data() + block;
      RowClip rowClip{clip, {}, work.clipEveryBlock};
      const RowSums sums =
          rowPass(r, x1, x2, P.col32.data(), bmax, work.blockMin.data() + block, tables, pw, clipSums ? &rowClip : nullptr);
      const int64_t rs = sums.sum, rxs = sums.sumX;
      const int mx = sums.max, mn = sums.min;
      if (++rowsInCol32 == 32768) flushColumns();
      work.rows[static_cast<std::size_t>(y)] = rs;
      work.rowsX[static_cast<std::size_t>(y)] = rxs;
      work.rowMax[static_cast<std::size_t>(y)] = static_cast<int16_t>(mx);
      if (rowClip.sums.n != 0) AddRowClipSums(rowClip.sums, y, 1, P);  // (no pixel: all its sums are 0)
      total += rs;
      apSum += rs;
      apCount += x2 - x1 + 1;
      // The rows where the highest and lowest level first occur (the part's rows come in
      // increasing order); their columns are looked up once the pass is done.
      if (mx > peak) {
        peak = mx;
        peakRow = {y, x1};
      }
      if (mn < valley) {
        valley = mn;
        valleyRow = {y, x1};
      }
    }
    });
  flushColumns();
  pw.CountPending();
  if (pw.used) {
    FoldPairs(pw, tables.h[0], tables.h[1]);
    tables.Received(pw.base, pw.top);
  }
  P.tablesLo = tables.lo;
  P.tablesHi = tables.hi;
  P.total = total;
  P.apSum = apSum;
  P.apCount = apCount;
  P.peak = peak;
  P.valley = valley;
  if (apCount > 0) {
    auto locate = [&](const RowAt& at, const std::vector<int16_t>& extremes, int level) {
      const std::size_t block = static_cast<std::size_t>(at.y) * static_cast<std::size_t>(work.blocksPerRow);
      return tagDBLPOINT{static_cast<double>(FirstAt(frame.Row(at.y), at.x1, extremes.data() + block, level)),
                         static_cast<double>(at.y)};
    };
    P.peakLoc = locate(peakRow, work.blockMax, peak);
    P.valleyLoc = locate(valleyRow, work.blockMin, valley);
  }
  if (parts > 1 && apCount > 0) {
    uint32_t* own = P.levels.data() + 32768;
    std::fill(own + valley, own + peak + 1, 0u);
    MergeLevels(P, valley, peak, own);
  }
}



// The set of the 64 levels that occurred nearest the most frequent one (32 at or below it, the
// rest above, fewer at the ends of the levels), as the next pass's pair window when they reach
// further than a window of 64 levels `step` apart and a lookup of 128 ranges finds them: level
// base + d in range (d m) >> 16, m = ceil(65536 / least gap between two of them), so that no two
// share a range; the search for them stops 8192 levels either side.
void ChooseLevelSet(ComputeWork& work, int mode, int step) {
  const uint32_t* counts = work.counts.data() + 32768;
  int16_t* L = work.pairLevels;
  int n = 0;
  const int lowest = std::max(work.minLevel, mode - 8192), highest = std::min(work.maxLevel, mode + 8192);
  for (int z = mode; z >= lowest && n < kPairLevels / 2; --z)
    if (counts[z] != 0) L[n++] = static_cast<int16_t>(z);
  std::reverse(L, L + n);
  for (int z = mode + 1; z <= highest && n < kPairLevels; ++z)
    if (counts[z] != 0) L[n++] = static_cast<int16_t>(z);
  if (n < 2 || L[n - 1] - L[0] <= (kPairLevels - 1) * step) return;  // the plain window holds them
  int gap = INT_MAX;
  for (int i = 1; i < n; ++i) gap = std::min(gap, L[i] - L[i - 1]);
  if (gap < 2) return;
  const int64_t m = (65536 + gap - 1) / gap;
  if (((L[n - 1] - L[0]) * m >> 16) >= 128) return;
  for (int i = n; i < kPairLevels; ++i) L[i] = L[n - 1];
  std::fill(work.pairLookup, work.pairLookup + 128, int16_t{0});
  for (int i = 0; i < n; ++i) work.pairLookup[(L[i] - L[0]) * m >> 16] = static_cast<int16_t>(i);
  work.pairSet = true;
  work.pairBase = L[0];
  work.pairShift = 0;
  work.pairLookupScale = static_cast<int>(m);
}

// The pair window and the grid of the next pass, from the levels that occurred: the window
// 64 levels around the most frequent one, spaced as finely as the levels that occur (a frame
// of whole counts with F fraction bits has levels 2^F apart, its common low zero bits of the
// eight the survey keeps), and that spacing as the grid of the per-step tables when it is
// coarse enough.
void ChooseNextPass(ComputeWork& work, const LevelSurvey& s) {
  work.pairSet = false;
  if (s.count == 0) {
    work.pairBase = INT_MAX;
    work.gridShift = 0;
    return;
  }
  int shift = 0;
  while (shift < 8 && ((s.bits | s.level) & (1 << shift)) == 0) ++shift;
  const int step = 1 << shift;
  work.pairShift = shift;
  const int highestBase = (INT16_MAX - (kPairLevels - 1) * step) & ~(step - 1);
  work.pairBase = std::min(std::max(s.level - (kPairLevels / 2 - 1) * step, work.minLevel), highestBase);
  work.gridShift = shift >= PassPart::kMinGridShift ? shift : 0;
  ChooseLevelSet(work, s.level, step);
}

// Whether the blocks of the last frame changed between reaching level `clip` and not in more
// than one in eight of their neighbours in a row, over every eighth of the rows it had.
bool ClipAlternates(const ComputeWork& work, int clip) {
  const std::size_t perRow = static_cast<std::size_t>(std::max(work.blocksPerRow, 0));
  const std::size_t rows = std::min(work.rows.size(), perRow ? work.blockMax.size() / perRow : 0);
  std::size_t changes = 0, neighbours = 0;
  for (std::size_t y = 0; y < rows; y += 8) {
    const int16_t* m = work.blockMax.data() + y * perRow;
    for (std::size_t i = 1; i < perRow; ++i) changes += (m[i] >= clip) != (m[i - 1] >= clip);
    neighbours += perRow - 1;
  }
  return 8 * changes > neighbours;
}

}  // namespace

int64_t Histograms(const FrameView& frame, const RunList& runs, ComputeWork& work) {
  const int W = std::max(frame.width, 0);
  const int H = std::max(frame.height, 0);
  // Before the last frame's block maxima are overwritten: how this pass takes the clip sums.
  work.clipEveryBlock = work.passClip != INT_MIN && ClipAlternates(work, work.passClip);
  // Only the levels of the previous frame can be non-zero.
  if (work.countsUsed)
    std::fill(work.counts.begin() + (work.minLevel + 32768), work.counts.begin() + (work.maxLevel + 32769), 0u);
  work.countsUsed = false;
  work.columns.assign(static_cast<std::size_t>(W), 0);
  work.rows.assign(static_cast<std::size_t>(H), 0);
  work.rowsX.assign(static_cast<std::size_t>(H), 0);
  work.rowMax.assign(static_cast<std::size_t>(H), INT16_MIN);
  work.blocksPerRow = (W + 63) / 64;
  const std::size_t blocks = static_cast<std::size_t>(H) * static_cast<std::size_t>(work.blocksPerRow);
  if (work.blockMax.size() < blocks) {
    work.blockMax.resize(blocks);
    work.blockMin.resize(blocks);
  }
  work.peakLoc = {0, 0};
  work.valleyLoc = {0, 0};
  work.frameTotal = 0;
  work.apertureSum = 0;
  work.apertureCount = 0;
  work.minLevel = 0;
  work.maxLevel = 0;
  work.sumsClip = INT_MIN;
  if (runs.empty() || W == 0) return 0;

  // Chunks of rows dealt to the parts; every sum is the same exact integer whatever the
  // parts, and of equal extremes the earliest in row-major order wins, as in a single pass.
  const int parts = PartsFor(frame, work);
  RunParts(work, parts, [&](int p) {
    HistogramRows(frame, runs, parts, p, work, work.parts[static_cast<std::size_t>(p)]);
  });
  work.sumsClip = work.passClip;

  int peak = INT_MIN, valley = INT_MAX;
  int64_t total = 0, apSum = 0, apCount = 0;
  for (int p = 0; p < parts; ++p) {
    const PassPart& P = work.parts[static_cast<std::size_t>(p)];
    total += P.total;
    apSum += P.apSum;
    apCount += P.apCount;
    if (P.apCount == 0) continue;
    if (P.peak > peak || (P.peak == peak && Before(P.peakLoc, work.peakLoc))) {
      peak = P.peak;
      work.peakLoc = P.peakLoc;
    }
    if (P.valley < valley || (P.valley == valley && Before(P.valleyLoc, work.valleyLoc))) {
      valley = P.valley;
      work.valleyLoc = P.valleyLoc;
    }
  }
  for (int p = 0; p < parts; ++p) {
    const PassPart& P = work.parts[static_cast<std::size_t>(p)];
    for (int x = 0; x < W; ++x) work.columns[static_cast<std::size_t>(x)] += P.columns[static_cast<std::size_t>(x)];
  }

  if (apCount > 0) {
    work.minLevel = valley;
    work.maxLevel = peak;
    work.countsUsed = true;
    // The levels in slices, one per part, each slice from every part's tables (or, with more
    // than one part, from the counts each part made of its own tables).
    RunParts(work, parts, [&](int s) {
      const dra::RowRange slice = dra::SplitRows(peak - valley + 1, parts, s);
      for (int p = 0; p < parts; ++p) {
        PassPart& P = work.parts[static_cast<std::size_t>(p)];
        if (P.apCount == 0) continue;
        uint32_t* counts = work.counts.data() + 32768;
        const int from = valley + slice.first, to = valley + slice.last - 1;
        if (parts == 1) {
          MergeLevels(P, from, to, counts);
        } else {
          const uint32_t* own = P.levels.data() + 32768;
          for (int z = std::max(from, P.valley), last = std::min(to, P.peak); z <= last; ++z) counts[z] += own[z];
        }
      }
      work.parts[static_cast<std::size_t>(s)].survey =
          SurveyLevels(work.counts.data() + 32768, valley + slice.first, valley + slice.last - 1);
    });
    LevelSurvey all;
    for (int p = 0; p < parts; ++p) {
      const LevelSurvey& s = work.parts[static_cast<std::size_t>(p)].survey;
      if (s.count > all.count) {
        all.count = s.count;
        all.level = s.level;
      }
      all.bits |= s.bits;
    }
    ChooseNextPass(work, all);
  } else {
    ChooseNextPass(work, LevelSurvey{});
  }
  work.frameTotal = total;
  work.apertureSum = apSum;
  work.apertureCount = apCount;
  return total;
}
}  // namespace dra::compute
