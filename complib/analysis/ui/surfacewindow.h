// The component library's display on screen: a platform/ui window that shows the finished
// 8-bit picture of a display surface and passes it the size and the mouse. The surface draws
// without a window (complib/analysis/display); this window only shows its picture.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "complib/analysis/display/surfacehost.h"
#include "platform/gdi/bitmap8.h"
#include "platform/ui/window.h"

namespace complib::ui {

using display::SurfaceHost;

// The system cursor shown for a view's cursor value.
uint32_t SystemCursorOf(display::TCursor c);

class TSurfaceWindow : public dra::ui::Window {
 public:
  // A top-level window (parent null) or a child with a control id.
  TSurfaceWindow(SurfaceHost& host, dra::ui::Window* parent = nullptr, std::string_view caption = {}, int id = 0);

  // The picture changed: shows it (the program's count of pictures shown goes up when painted).
  void PictureChanged();
  int Paints() const { return paints_; }
  // The surface's hint (the cursor read-out) as the window's tooltip shows it.
  std::string ShownHint() const;

 protected:
  int64_t WindowProc(const dra::Msg& m) override;
  void SetupWindow() override;
  void Paint(dra::ui::Painter& p, const dra::ui::Rect& invalid) override;

 private:
  void Follow(int width, int height);
  void SyncScrollBar();
  void ShowHint();
  SurfaceHost& host_;
  int width_ = 0, height_ = 0;
  int paints_ = 0;
};

}  // namespace complib::ui
