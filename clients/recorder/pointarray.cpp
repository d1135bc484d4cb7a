#include "clients/recorder/pointarray.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

namespace dra::pointrec {

namespace {

// Truncation toward zero that stays defined for any double: NaN gives 0, values beyond the
// 32-bit range are held at its ends (the halving passes then bring them into the table).
std::int32_t Trunc(double v) {
  if (std::isnan(v)) return 0;
  if (v >= 2147483647.0) return 2147483647;
  if (v <= -2147483648.0) return -2147483647 - 1;
  return static_cast<std::int32_t>(v);
}

// The value as its general-format text with 15 significant digits, read back: points are kept
// as precise as their texts.
double ThroughText(double v) {
  char text[40];
  std::snprintf(text, sizeof text, "%.15g", v);
  return std::strtod(text, nullptr);
}

bool Outside(std::int32_t ix, std::int32_t iy) {
  return ix > TPointArray::kHalf - 1 || iy > TPointArray::kHalf - 1 || ix < -TPointArray::kHalf ||
         iy < -TPointArray::kHalf;
}

// Halves both indices together until the cell lies in the table.
void HalveIntoTable(std::int32_t& ix, std::int32_t& iy) {
  while (Outside(ix, iy)) ix /= 2, iy /= 2;
}

}  // namespace

void TPointArray::FreeCells::operator()(std::int32_t* p) const { std::free(p); }

TPointArray::TPointArray()
    : cells_(static_cast<std::int32_t*>(std::calloc(static_cast<std::size_t>(kCells) * kCells, sizeof(std::int32_t)))) {
  if (!cells_) throw std::bad_alloc();
}

TPointArray::~TPointArray() = default;

void TPointArray::ClearCells() {
  // Only the cells that were counted need clearing; a table counted nearly everywhere is
  // cleared whole.
  constexpr std::size_t kAll = static_cast<std::size_t>(kCells) * kCells;
  if (touched_.size() < kAll / 16) {
    for (std::uint32_t i : touched_) cells_[i] = 0;
  } else {
    std::memset(cells_.get(), 0, sizeof(std::int32_t) * kAll);
  }
  touched_.clear();
  MaxLevel = 32;
}

void TPointArray::CountIn(std::int32_t ix, std::int32_t iy) {
  const std::size_t at = static_cast<std::size_t>(ix + kHalf) * kCells + static_cast<std::size_t>(iy + kHalf);
  std::int32_t& cell = cells_[at];
  if (cell++ == 0) touched_.push_back(static_cast<std::uint32_t>(at));
  while (cell > MaxLevel) MaxLevel *= 2;
}

int TPointArray::CellCount(int ix, int iy) const {
  if (Outside(ix, iy)) return 0;
  return cells_[static_cast<std::size_t>(ix + kHalf) * kCells + static_cast<std::size_t>(iy + kHalf)];
}

void TPointArray::PointCell(int i, int* ix, int* iy) const {
  *ix = *iy = 0;
  if (i < 0 || i >= Count) return;
  *ix = points_[static_cast<std::size_t>(i)].ix;
  *iy = points_[static_cast<std::size_t>(i)].iy;
}

void TPointArray::Widen(double x, double y) {
  if (x < MinX) MinX = x;
  if (x > MaxX) MaxX = x;
  if (y < MinY) MinY = y;
  if (y > MaxY) MaxY = y;
}

bool TPointArray::Add(double xIn, double yIn) {
  if (!std::isfinite(xIn) || !std::isfinite(yIn)) return false;
  const double x = ThroughText(xIn), y = ThroughText(yIn);
  std::int32_t ix = Trunc(x), iy = Trunc(y);
  while (Scale > 1) {
    ix = Trunc((x - MinX) * Scale);
    iy = Trunc((y - MinY) * Scale);
    if (ix >= 0 && ix <= kHalf - 1 && iy >= 0 && iy <= kHalf - 1) break;
    // One step coarser: IncBins adds back one of the two taken here and rebins every point.
    Widen(x, y);
    Scale -= 2;
    IncBins();
    ix = Trunc(x);
    iy = Trunc(y);
  }
  HalveIntoTable(ix, iy);
  CountIn(ix, iy);
  points_.push_back(Point{x, y, ix, iy});
  const std::int32_t n = ++Count;
  Widen(x, y);
  MeanX = MeanX * (n - 1) / n + x / n;
  MeanY = MeanY * (n - 1) / n + y / n;
  SumX += x;
  SumSqrX += x * x;
  SumY += y;
  SumSqrY += y * y;
  auto dev = [n](double sumSqr, double mean) {
    double v = sumSqr / n - mean * mean;
    if (v < 0) v = -v;
    return v > 0 ? std::sqrt(v) : 0.0;
  };
  DevX = dev(SumSqrX, MeanX);
  DevY = dev(SumSqrY, MeanY);
  return true;
}

int TPointArray::GetPointLevel(int i, double& x, double& y) const {
  if (i < 0 || i >= Count) return -1;
  const Point& p = points_[static_cast<std::size_t>(i)];
  x = p.x;
  y = p.y;
  const double level = static_cast<double>(CellCount(p.ix, p.iy)) / MaxLevel * 127;
  return static_cast<int>(level);
}

void TPointArray::Clear() {
  points_.clear();
  MinX = MinY = kMinStart;
  MaxX = MaxY = kMaxStart;
  MeanX = MeanY = SumX = SumY = SumSqrX = SumSqrY = DevX = DevY = 0;
  Scale = 1.0;
  Count = 0;
  ClearCells();
}

void TPointArray::RawPass() {
  for (Point& p : points_) {
    std::int32_t ix = Trunc(p.x), iy = Trunc(p.y);
    HalveIntoTable(ix, iy);
    CountIn(ix, iy);
    p.ix = ix, p.iy = iy;
  }
}

void TPointArray::IncBins() {
  Scale += 1;
  ClearCells();
  for (Point& p : points_) {
    const std::int32_t ix = Trunc((p.x - MinX) * Scale), iy = Trunc((p.y - MinY) * Scale);
    if (ix > kHalf - 1 || iy > kHalf - 1 || ix < 0 || iy < 0) {
      // Too fine for the table: back to one cell per unit, counted from a cleared table.
      Scale = 1.0;
      ClearCells();
      RawPass();
      return;
    }
    CountIn(ix, iy);
    p.ix = ix, p.iy = iy;
  }
}

void TPointArray::ResetBins() {
  Scale = 1.0;
  ClearCells();
  for (Point& p : points_) {
    std::int32_t ix = Trunc(p.x - MinX), iy = Trunc(p.y - MinY);
    HalveIntoTable(ix, iy);
    CountIn(ix, iy);
    p.ix = ix, p.iy = iy;
  }
}

double TPointArray::PointDistance(double a, double b, double c, double d) {
  const double s = (a - c) * (a - c) + (b - d) * (b - d);
  return s > 0 ? std::sqrt(s) : 0.0;
}

}  // namespace dra::pointrec
