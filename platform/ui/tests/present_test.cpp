// Direct presents: a view, a caption label and a live field changed while the queue runs are
// written straight into the window's backing store. What the screen shows after them is, byte
// for byte, what Qt's own paint of the whole window shows; a window stacked over a view stays
// intact; after a move, resize or raise the next change goes through Qt until Qt has painted.
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QLineEdit>
#include <QMdiSubWindow>
#include <QScreen>
#include <QWidget>
#include <array>
#include <string>
#include <vector>

#include "platform/ui/controls.h"
#include "platform/ui/mdi.h"
#include "platform/ui/present.h"
#include "platform/ui/tests/ui_env.h"

namespace dra::ui {
namespace {

using detail::DirectSurface;
using detail::PresentScope;
using test::Settle;

// A view showing its 8-bit picture 1:1 (a beam view), or stretched (left to Qt's paint).
class PresentView : public MdiChild {
 public:
  PresentView(MdiClient& client, std::string_view caption, int w, int h) : MdiChild(client, caption), bits(w * h) {
    for (int i = 0; i < 256; ++i) {
      colours[4 * i] = static_cast<uint8_t>(i);            // blue
      colours[4 * i + 1] = static_cast<uint8_t>(255 - i);  // green
      colours[4 * i + 2] = static_cast<uint8_t>(i * 7);    // red
    }
    picture = IndexedView{bits.data(), w, h, w, colours.data()};
  }
  // A picture of frame `n`: every pixel a value of its own, shifted by n.
  void Frame(int n) {
    for (int y = 0; y < picture.height; ++y)
      for (int x = 0; x < picture.width; ++x) bits[y * picture.width + x] = static_cast<uint8_t>(x + 3 * y + 17 * n);
  }
  // The colour the screen must show for the picture's pixel (x, y).
  QRgb Expected(int x, int y) const {
    const uint8_t* c = colours.data() + 4 * bits[y * picture.width + x];
    return qRgb(c[2], c[1], c[0]);
  }
  bool stretched = false;
  std::vector<uint8_t> bits;
  std::array<uint8_t, 1024> colours{};
  IndexedView picture;

 protected:
  void Paint(Painter& p, const Rect& invalid) override {
    if (stretched) return p.StretchIndexed(picture, Rect{0, 0, picture.width, picture.height}, p.Client());
    p.FillRect(invalid, RGB(40, 50, 60));  // the client beyond the picture
    p.DrawIndexed(picture, 0, 0);
  }
};

struct PresentDesk {
  MdiClient client;
  FrameWindow frame{"PresentDesk", client, "DRA-PRESENT-TEST"};
  PresentView a{client, "<Frame 1>", 260, 180};
  PresentView b{client, "Results", 120, 90};
  PresentDesk() {
    frame.Create();
    frame.Move(0, 0, 640, 480);
    frame.Show();
    for (PresentView* v : {&a, &b}) {
      v->Create();
      v->Frame(0);
    }
    a.Move(10, 10, 300, 240);
    b.Move(400, 10, 200, 160);
    a.Show();
    b.Show();
    Settle();
    FirstFrame();
  }
  // A change after the windows were laid out goes through Qt (which has not painted the views
  // since); the ones after it are presented directly.
  void FirstFrame() {
    for (PresentView* v : {&a, &b}) v->Invalidate();
    Settle();
  }
  QWidget* Top() { return frame.Widget(); }
};

// What the screen shows of the window (the offscreen platform reads its backing store).
QImage ScreenOf(QWidget* top) {
  return top->screen()->grabWindow(top->winId()).toImage().convertToFormat(QImage::Format_RGB32);
}
// What Qt's own paint of the whole window shows.
QImage QtPaintOf(QWidget* top) {
  top->repaint();
  return ScreenOf(top);
}
// Changes made as the queue makes them: presented together when the run ends.
template <class Fn>
long Presented(Fn&& change) {
  const long before = DirectSurface::DirectCount();
  {
    const PresentScope scope;
    change();
  }
  return DirectSurface::DirectCount() - before;
}
QRect InTopLevel(QWidget* w) { return QRect(w->mapTo(w->window(), QPoint(0, 0)), w->size()); }

TEST(DirectPresent, ViewAloneShowsWhatQtPaints) {
  PresentDesk d;
  QWidget* canvas = d.a.ClientWidget();
  const QRect at = InTopLevel(canvas);
  for (int n = 1; n <= 3; ++n) {
    d.a.Frame(n);
    EXPECT_EQ(Presented([&] { d.a.Invalidate(); }), 1) << n;
    const QImage shown = ScreenOf(d.Top());
    // The new picture is on the screen, through the colour table, and beside it the fill.
    for (const QPoint p : {QPoint(0, 0), QPoint(259, 179), QPoint(100, 50)})
      EXPECT_EQ(shown.pixel(at.topLeft() + p), d.a.Expected(p.x(), p.y()) | 0xFF000000u) << n;
    EXPECT_EQ(shown.pixel(at.topLeft() + QPoint(270, 10)), qRgb(40, 50, 60));
    EXPECT_TRUE(shown == QtPaintOf(d.Top())) << "frame " << n;
  }
  // A mask on the way (it sends no event) leaves the change to Qt.
  auto* sub = qobject_cast<QMdiSubWindow*>(d.a.Widget());
  sub->setMask(QRegion(0, 0, 120, 90, QRegion::Ellipse));
  Settle();
  d.a.Frame(8);
  EXPECT_EQ(Presented([&] { d.a.Invalidate(); }), 0);
  Settle();
  EXPECT_TRUE(ScreenOf(d.Top()) == QtPaintOf(d.Top()));
  sub->clearMask();
  Settle();
  // Outside a run of the queue, or for a view its paint stretches, Qt paints.
  const long fallbacks = DirectSurface::FallbackCount();
  d.a.Frame(4);
  d.a.Invalidate();
  EXPECT_EQ(DirectSurface::FallbackCount(), fallbacks + 1);
  Settle();
  d.a.stretched = true;
  d.a.Frame(5);
  EXPECT_EQ(Presented([&] { d.a.Invalidate(); }), 0);
  Settle();
  EXPECT_TRUE(ScreenOf(d.Top()) == QtPaintOf(d.Top()));
}

TEST(DirectPresent, CoveringWindowStaysIntact) {
  PresentDesk d;
  // b over the lower right part of a, on top.
  d.b.Move(200, 150, 200, 160);
  d.b.SetFocus();
  qobject_cast<QMdiSubWindow*>(d.b.Widget())->raise();
  Settle();
  d.FirstFrame();
  const QRect over = InTopLevel(d.b.Widget());
  const QImage before = ScreenOf(d.Top()).copy(over);
  for (int n = 1; n <= 2; ++n) {
    d.a.Frame(n);
    EXPECT_EQ(Presented([&] { d.a.Invalidate(); }), 1) << "the part of a that shows";
    const QImage shown = ScreenOf(d.Top());
    EXPECT_TRUE(shown.copy(over) == before) << "the covering child untouched";
    EXPECT_TRUE(shown == QtPaintOf(d.Top())) << n;
  }
  // Wholly covered, a is left to Qt (which paints nothing of it).
  d.b.Move(0, 0, 420, 320);
  Settle();
  d.FirstFrame();
  const QImage covered = ScreenOf(d.Top());
  d.a.Frame(7);
  EXPECT_EQ(Presented([&] { d.a.Invalidate(); }), 0);
  Settle();
  EXPECT_TRUE(ScreenOf(d.Top()) == covered);
  // Raised, a goes over b: the next change waits for Qt's paint, then goes direct again.
  qobject_cast<QMdiSubWindow*>(d.a.Widget())->raise();
  d.a.Frame(3);
  EXPECT_EQ(Presented([&] { d.a.Invalidate(); }), 0);
  Settle();
  d.a.Frame(4);
  EXPECT_EQ(Presented([&] { d.a.Invalidate(); }), 1);
  EXPECT_TRUE(ScreenOf(d.Top()) == QtPaintOf(d.Top()));
}

TEST(DirectPresent, AfterMoveAndResizeQtPaintsFirst) {
  PresentDesk d;
  for (const QRect r : {QRect(40, 60, 300, 240), QRect(40, 60, 200, 120), QRect(-50, 300, 320, 260)}) {
    d.a.Move(r.x(), r.y(), r.width(), r.height());
    d.a.Frame(r.x() & 7);
    EXPECT_EQ(Presented([&] { d.a.Invalidate(); }), 0) << "not painted by Qt where it is now";
    Settle();
    if (r.x() < 0) {
      // Reaching out of the area, a brings up the area's scroll bars, and Qt stacks them again
      // after its first paint: one more change goes through Qt.
      d.a.Frame(5);
      Presented([&] { d.a.Invalidate(); });
      Settle();
    }
    d.a.Frame((r.x() & 7) + 1);
    EXPECT_EQ(Presented([&] { d.a.Invalidate(); }), 1);
    EXPECT_TRUE(ScreenOf(d.Top()) == QtPaintOf(d.Top())) << r.x() << "," << r.y();
  }
}

TEST(DirectPresent, CaptionLabelShowsWhatQtPaints) {
  PresentDesk d;
  for (const bool active : {true, false}) {
    (active ? d.a : d.b).SetFocus();
    Settle();
    for (const char* caption : {"<Frame 2>", "<Frame 31>", "<Frame 400>"}) {
      EXPECT_EQ(Presented([&] { d.a.SetCaption(caption); }), 1) << caption;
      const QImage shown = ScreenOf(d.Top());
      EXPECT_TRUE(shown == QtPaintOf(d.Top())) << caption << (active ? " active" : "");
    }
  }
  // A caption that changes more than its digits goes through Qt's title (and its paint).
  EXPECT_EQ(Presented([&] { d.a.SetCaption("Beam <Frame 400>"); }), 0);
  Settle();
  EXPECT_TRUE(ScreenOf(d.Top()) == QtPaintOf(d.Top()));
}

class PresentBarHost : public Window {
 protected:
  void Paint(Painter& p, const Rect& invalid) override { p.FillRect(invalid, RGB(212, 208, 200)); }
};

TEST(DirectPresent, LiveFieldShowsWhatQtPaints) {
  PresentBarHost host;
  host.Create();
  host.Move(0, 0, 400, 60);
  host.Show();
  Edit e(&host, 100, "", Rect{20, 10, 120, 34}, 20);
  e.AddStyle(ES_RIGHT);
  e.Create();
  e.SetLiveField(true);
  e.SetText("1");
  Settle();
  QWidget* top = host.Widget();
  for (const char* text : {"12", "345", "-1.5", "7"}) {
    // As the status bar shows a new frame number: the text, then the field shown at once.
    const long before = DirectSurface::DirectCount();
    {
      const PresentScope scope;
      e.SetText(text);
      e.UpdateWindow();
      EXPECT_EQ(DirectSurface::DirectCount(), before + 1) << text;
    }
    const QImage shown = ScreenOf(top);
    EXPECT_TRUE(shown == QtPaintOf(top)) << text;
  }
  // The host's own client presented directly leaves the field over it alone.
  Settle();
  const QImage before = ScreenOf(top);
  EXPECT_EQ(Presented([&] { host.Invalidate(); }), 1);
  EXPECT_TRUE(ScreenOf(top) == before);
  EXPECT_TRUE(ScreenOf(top) == QtPaintOf(top));
  // With the focus, Qt's edit shows the text.
  qobject_cast<QLineEdit*>(e.Widget())->setFocus();
  EXPECT_EQ(Presented([&] { e.SetText("99"); }), 0);
  Settle();
  EXPECT_TRUE(ScreenOf(top) == QtPaintOf(top));
}

}  // namespace
}  // namespace dra::ui
