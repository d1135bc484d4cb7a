// A stand-in for a beam view's window: a window of the sizes its fields give, always shown
// unless told otherwise, which records what the view asks of it (invalidations, presents,
// moves, the caption, scroll bar, capture and cursors). For tests and benchmarks.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "app/views/beam.h"

namespace dra::views::testing {

class FakePort : public dra::views::TBeamWindowPort {
 public:
  Rect client{0, 0, 200, 150};
  Rect window{10, 10, 230, 190};
  Size overhead{30, 40};
  Size mdi{1000, 800};
  bool created = true, iconic = false, canPaint = true;
  Point pointer;
  int invalidates = 0, presents = 0, captures = 0, releases = 0, moves = 0;
  std::string caption;
  std::vector<uint32_t> cursors;
  std::vector<Rect> moved;
  int scrollMin = 0, scrollMax = 0, scrollPos = 0;
  bool scrollEnabled = true;
  bool captured = false;
  dra::Handle handle = 4242;
  // The comment dialog (default: cancelled, 2).
  std::function<int(std::string&, int&)> comment;

  dra::Handle WindowHandle() override { return handle; }
  bool IsCreated() override { return created; }
  bool IsIconic() override { return iconic; }
  bool CanPaint() override { return canPaint; }
  Rect ClientRect() override { return client; }
  Size Overhead() override { return overhead; }
  Size MdiClientSize() override { return mdi; }
  Rect WindowRect() override { return window; }
  void MoveWindow(const Rect& r) override {
    ++moves;
    moved.push_back(r);
    window = r;
  }
  std::string PlacementText() override {
    return "0,-1,-1,-1,-1," + std::to_string(window.left) + "," + std::to_string(window.top) + "," +
           std::to_string(window.right) + "," + std::to_string(window.bottom);
  }
  void Invalidate() override { ++invalidates; }
  void Present() override { ++presents; }
  void SetCaption(const std::string& text) override { caption = text; }
  void SetScrollRange(int min, int max) override {
    scrollMin = min;
    scrollMax = max;
  }
  void SetScrollPos(int pos) override { scrollPos = pos; }
  void EnableScrollBar(bool e) override { scrollEnabled = e; }
  void SetCapture() override {
    ++captures;
    captured = true;
  }
  void ReleaseCapture() override {
    ++releases;
    captured = false;
  }
  void SetCursor(uint32_t id) override { cursors.push_back(id); }
  Point CursorPos() override { return pointer; }
  void SetCursorPos(Point p) override { pointer = p; }
  void SetFocus() override {}
  int CommentDialog(std::string& text, int& sticky) override { return comment ? comment(text, sticky) : 2; }
};

}  // namespace dra::views::testing
