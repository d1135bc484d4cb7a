// The component library's display on screen: a platform/ui window that shows the finished
// 8-bit picture of a display surface and passes it the size and the mouse. The surface draws
// without a window (complib/analysis/display); this window only shows its picture.
#pragma once

#include <memory>
#include <string_view>

#include "complib/analysis/display/beam.h"
#include "platform/gdi/bitmap8.h"
#include "platform/ui/window.h"

namespace complib::ui {

// What the window shows and drives.
class SurfaceHost {
 public:
  virtual ~SurfaceHost() = default;
  // The client area has a new size: the picture takes it and is drawn again.
  virtual void Resize(int width, int height) = 0;
  // The finished picture (client size; empty before the first Resize).
  virtual dra::gdi::Bitmap8& Picture() = 0;
  virtual void MouseDown(display::TMouseButton button, unsigned keys, int x, int y) = 0;
  virtual void MouseMove(unsigned keys, int x, int y) = 0;
  virtual void MouseUp(display::TMouseButton button, unsigned keys, int x, int y) = 0;
  virtual void DblClick(display::TMouseButton button) = 0;
  // The mouse cursor the surface asks for, and whether a drag of its own is in progress (the
  // window then keeps the mouse).
  virtual display::TCursor Cursor() const = 0;
  virtual bool Dragging() const = 0;
};

// The system cursor shown for a view's cursor value.
uint32_t SystemCursorOf(display::TCursor c);

class TSurfaceWindow : public dra::ui::Window {
 public:
  // A top-level window (parent null) or a child with a control id.
  TSurfaceWindow(SurfaceHost& host, dra::ui::Window* parent = nullptr, std::string_view caption = {}, int id = 0);

  // The picture changed: shows it (the program's count of pictures shown goes up when painted).
  void PictureChanged();
  int Paints() const { return paints_; }

 protected:
  int64_t WindowProc(const dra::Msg& m) override;
  void Paint(dra::ui::Painter& p, const dra::ui::Rect& invalid) override;

 private:
  void Follow(int width, int height);
  SurfaceHost& host_;
  int width_ = 0, height_ = 0;
  int paints_ = 0;
};

}  // namespace complib::ui
