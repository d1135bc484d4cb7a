// What a window needs of a display surface to show it: the finished picture at the client
// size, the mouse, the scroll bar of the results panel and the hint. No Qt.
#pragma once

#include <string>

#include "complib/analysis/display/beam.h"
#include "platform/gdi/bitmap8.h"

namespace complib::display {

// The vertical scroll bar of the beam-results panel, as the surface sets it.
struct ScrollBarState {
  bool visible = false;
  int position = 0;
  int max = 0;
  int pageSize = 0;
  int largeChange = 0;
  int width = 8;
};

class SurfaceHost {
 public:
  virtual ~SurfaceHost() = default;
  // The client area has a new size: the picture takes it and is drawn again.
  virtual void Resize(int width, int height) = 0;
  // The finished picture (client size; empty before the first Resize).
  virtual dra::gdi::Bitmap8& Picture() = 0;
  virtual void MouseDown(TMouseButton button, unsigned keys, int x, int y) = 0;
  virtual void MouseMove(unsigned keys, int x, int y) = 0;
  virtual void MouseUp(TMouseButton button, unsigned keys, int x, int y) = 0;
  virtual void Click() {}
  virtual void DblClick(TMouseButton button) = 0;
  // The mouse cursor the surface asks for, and whether a drag of its own is in progress (the
  // window then keeps the mouse).
  virtual TCursor Cursor() const = 0;
  virtual bool Dragging() const = 0;
  // The results panel's scroll bar and the user moving it.
  virtual const ScrollBarState* ScrollBar() const { return nullptr; }
  virtual void ScrollTo(int) {}
  // The hint (tooltip) text; empty for none.
  virtual std::string Hint() const { return {}; }
  // Called after each new picture (the window shows it).
  void (*OnPicture)(void* context) = nullptr;
  void* OnPictureContext = nullptr;
};

}  // namespace complib::display
