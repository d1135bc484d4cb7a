// TPointArray: the points (X, Y) pointrec records for one scatter plot, their running
// statistics and a 4096 x 4096 density table that gives each point a colour level 0..127 (a
// point in a crowded cell gets a level further along the colour scale). The table can be made
// finer (IncBins, one more cell per unit) or set back to one cell per unit (ResetBins).
//
// Cell (ix, iy) covers indices -2048..2047 on both axes. Every pass keeps both indices inside:
// relative passes halve (or fall back), raw passes halve both indices together until they fit,
// and a coordinate that is not a finite number is not recorded at all. The table (64 MiB)
// lives on the heap.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace dra::pointrec {

class TPointArray {
 public:
  static constexpr int kCells = 4096;
  static constexpr int kHalf = 2048;
  static constexpr double kMinStart = 9999999.0;
  static constexpr double kMaxStart = -9999999.0;

  TPointArray();
  virtual ~TPointArray();
  TPointArray(const TPointArray&) = delete;
  TPointArray& operator=(const TPointArray&) = delete;

  // Records one point; false (and nothing changes) when x or y is not a finite number.
  virtual bool Add(double x, double y);
  // Point i and its colour level trunc(cell count / MaxLevel x 127); -1 (x, y untouched) for an
  // index outside 0..Count-1.
  virtual int GetPointLevel(int i, double& x, double& y) const;
  virtual void Clear();
  virtual void IncBins();
  virtual void ResetBins();
  static double PointDistance(double a, double b, double c, double d);

  // The count of cell (ix, iy); 0 outside the table.
  int CellCount(int ix, int iy) const;
  // The cell a point was last counted in.
  void PointCell(int i, int* ix, int* iy) const;

  // Read directly by the recorder window.
  double MinX = kMinStart, MinY = kMinStart;
  double MaxX = kMaxStart, MaxY = kMaxStart;
  double MeanX = 0, MeanY = 0;
  double SumX = 0, SumY = 0;
  double SumSqrX = 0, SumSqrY = 0;
  double DevX = 0, DevY = 0;
  double Scale = 1.0;
  std::int32_t Count = 0;
  std::int32_t MaxLevel = 32;

 private:
  struct Point {
    double x, y;        // as their 15-digit texts read back
    std::int32_t ix, iy;  // the cell it was last counted in
  };
  void Widen(double x, double y);
  void CountIn(std::int32_t ix, std::int32_t iy);
  void ClearCells();
  void RawPass();

  struct FreeCells {
    void operator()(std::int32_t* p) const;
  };
  std::vector<Point> points_;
  std::unique_ptr<std::int32_t[], FreeCells> cells_;  // calloc'd: untouched pages cost nothing
  std::vector<std::uint32_t> touched_;                 // cells that left 0 since the last clear
};

}  // namespace dra::pointrec
