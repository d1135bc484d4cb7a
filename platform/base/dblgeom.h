// Points and rectangles of doubles (physical coordinates, pixel scales, cursor positions).
#pragma once

struct tagDBLPOINT {
  double x;
  double y;
};

struct TDblPoint : tagDBLPOINT {
  // Integer point returned by Round (x then y, like the window system's point).
  struct IntPoint {
    int x;
    int y;
  };

  TDblPoint() : tagDBLPOINT{0.0, 0.0} {}
  TDblPoint(double px, double py) : tagDBLPOINT{px, py} {}
  TDblPoint(const tagDBLPOINT& p) : tagDBLPOINT{p.x, p.y} {}  // NOLINT: implicit on purpose
  // From any integer point with members x and y.
  template <typename P>
    requires requires(const P& p) {
      p.x + 0;
      p.y + 0;
    } && (!requires(const P& p) { static_cast<const tagDBLPOINT&>(p); })
  explicit TDblPoint(const P& p) : tagDBLPOINT{static_cast<double>(p.x), static_cast<double>(p.y)} {}

  // Each coordinate plus 0.5, truncated toward zero (2.5 -> 3, -2.5 -> -2, -1.2 -> 0).
  // P is any aggregate point of two ints (IntPoint by default).
  template <typename P = IntPoint>
  P Round() const {
    return P{RoundOne(x), RoundOne(y)};
  }

 private:
  static int RoundOne(double v);
};

struct tagDBLRECT {
  double left;
  double top;
  double right;
  double bottom;
};

struct TDblRect : tagDBLRECT {
  TDblRect() : tagDBLRECT{0.0, 0.0, 0.0, 0.0} {}
  TDblRect(double l, double t, double r, double b) : tagDBLRECT{} { Set(l, t, r, b); }

  void Set(double l, double t, double r, double b) {
    left = l;
    top = t;
    right = r;
    bottom = b;
  }
  double Width() const { return right - left; }
  double Height() const { return bottom - top; }
  // Exchanges left/right when left is greater, then top/bottom when top is greater.
  TDblRect& Normalize();
  static void Swap(double& a, double& b) {
    const double t = a;
    a = b;
    b = t;
  }
};
