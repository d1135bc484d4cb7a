// The display surface's window: the surface's hint (the cursor read-out) is the window's
// tooltip, following the mouse, and goes away when the surface has none.
#include <gtest/gtest.h>

#include <QWidget>

#include <string>

#include "complib/analysis/ui/surfacewindow.h"
#include "platform/base/queue.h"
#include "platform/ui/types.h"
#include "platform/ui/tests/ui_env.h"

namespace complib::ui {
namespace {

// A surface whose read-out names the pixel under the mouse.
class ReadOutHost : public SurfaceHost {
 public:
  dra::gdi::Bitmap8 picture;
  std::string hint;
  void Resize(int w, int h) override { picture = dra::gdi::Bitmap8(w, h); }
  dra::gdi::Bitmap8& Picture() override { return picture; }
  void MouseDown(display::TMouseButton, unsigned, int, int) override {}
  void MouseMove(unsigned, int x, int y) override {
    hint = x < 100 ? "(" + std::to_string(x) + "," + std::to_string(y) + ") = 1.5e+03" : "";
  }
  void MouseUp(display::TMouseButton, unsigned, int, int) override {}
  void DblClick(display::TMouseButton) override {}
  display::TCursor Cursor() const override { return display::crDefault; }
  bool Dragging() const override { return false; }
  std::string Hint() const override { return hint; }
};

TEST(SurfaceWindow, CursorReadOutIsTheTooltip) {
  ReadOutHost host;
  TSurfaceWindow window(host, nullptr, "Surface");
  window.Create();
  window.Move(0, 0, 200, 150);
  window.Show();
  dra::ui::test::Settle();
  EXPECT_EQ(window.ShownHint(), "");
  dra::SendMessage(window.GetHandle(), dra::WM_MOUSEMOVE, 0, dra::ui::MakeLParam(12, 34));
  EXPECT_EQ(window.ShownHint(), "(12,34) = 1.5e+03");
  EXPECT_EQ(window.ClientWidget()->toolTip().toStdString(), "(12,34) = 1.5e+03");
  dra::SendMessage(window.GetHandle(), dra::WM_MOUSEMOVE, 0, dra::ui::MakeLParam(40, 7));
  EXPECT_EQ(window.ShownHint(), "(40,7) = 1.5e+03");
  dra::SendMessage(window.GetHandle(), dra::WM_MOUSEMOVE, 0, dra::ui::MakeLParam(150, 7));
  EXPECT_EQ(window.ShownHint(), "") << "no read-out, no tooltip";
  host.hint = "(1,2) = 3";
  window.PictureChanged();  // a new picture brings the surface's new read-out
  EXPECT_EQ(window.ShownHint(), "(1,2) = 3");
}

}  // namespace
}  // namespace complib::ui
