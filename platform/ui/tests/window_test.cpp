// Windows: handles, directory, captions through messages, placements, paint, mouse,
// keys, scroll bars, cursors, icons, close.
#include <gtest/gtest.h>

#include <QApplication>
#include <QIcon>
#include <QImage>
#include <QMessageBox>
#include <QPushButton>
#include <QPaintEvent>
#include <QPixmap>
#include <QScreen>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionTitleBar>
#include <QScrollBar>
#include <QTest>
#include <array>
#include <cstdio>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <memory>
#include <vector>

#include "platform/base/queue.h"
#include "platform/ipc/base_link.h"
#include "platform/ipc/directory.h"
#include "platform/ui/application.h"
#include "platform/ui/blocked_close.h"
#include "platform/ui/mdi.h"
#include "platform/ui/qt_bridge.h"
#include "platform/ui/qt_services.h"
#include "platform/ui/tests/ui_env.h"

namespace dra::ui {
namespace {

using test::ProcessUntil;
using test::Settle;

// An MDI child that shows a picture stretched over its client and records messages.
class View : public MdiChild {
 public:
  using MdiChild::MdiChild;
  IndexedView picture;
  std::vector<Msg> got;
  bool handleCaptionClick = false;
  bool oneToOne = false;  // the picture 1:1 at the top left instead of stretched

  int64_t WindowProc(const Msg& m) override {
    got.push_back(m);
    if (m.message == WM_NCLBUTTONDBLCLK && handleCaptionClick) return 0;
    return MdiChild::WindowProc(m);
  }
  std::vector<Msg> Take(uint32_t message) const {
    std::vector<Msg> v;
    for (const Msg& m : got) {
      if (m.message == message) v.push_back(m);
    }
    return v;
  }

 protected:
  void Paint(Painter& p, const Rect& invalid) override {
    if (!picture.Valid()) return MdiChild::Paint(p, invalid);
    if (oneToOne) return p.DrawIndexed(picture, 0, 0);
    p.StretchIndexed(picture, Rect{0, 0, picture.width, picture.height}, p.Client());
  }
};

// The program's main window: a frame, its client and one view.
struct Desk {
  MdiClient client;
  FrameWindow frame{"Desk", client, "DRA-TEST"};
  View view{client, "<Frame 1>"};
  Desk() {
    frame.Create();
    frame.Move(0, 0, 640, 480);
    frame.Show();
    view.Create();
    view.Move(10, 20, 300, 200);
    view.Show();
    Settle();
  }
};

TEST(Window, HandleCaptionAndDirectoryGoTogether) {
  std::string why;
  auto attached = ipc::Attach(&why);
  ASSERT_TRUE(attached) << why;
  Handle h = 0;
  {
    MdiClient client;
    FrameWindow frame("DRA-USB", client, "DRA-USB");
    frame.Create();
    h = frame.GetHandle();
    ASSERT_NE(h, 0u);
    EXPECT_EQ(WindowFromHandle(h), &frame);
    EXPECT_EQ(WidgetFromHandle(h), frame.Widget());
    EXPECT_EQ(ipc::FindWindow("dra-usb", std::nullopt), h) << "class names ignore case";

    // The hub renames the main window through its handle.
    const char* title = "DRA-USB Demo - a.usb-cfg";
    EXPECT_EQ(SendMessage(h, WM_SETTEXT, 0, reinterpret_cast<int64_t>(title)), 1);
    EXPECT_EQ(frame.Caption(), title);
    EXPECT_EQ(frame.Widget()->windowTitle(), QString(title));
    EXPECT_EQ(ipc::FindWindow(std::nullopt, std::string_view(title)), h);

    std::array<char, 8> small{};
    EXPECT_EQ(SendMessage(h, WM_GETTEXT, small.size(), reinterpret_cast<int64_t>(small.data())), 7);
    EXPECT_STREQ(small.data(), "DRA-USB");
    EXPECT_EQ(SendMessage(h, WM_GETTEXT, 0, reinterpret_cast<int64_t>(small.data())), 0);
  }
  EXPECT_EQ(WindowFromHandle(h), nullptr);
  EXPECT_EQ(ipc::FindWindow("DRA-USB", std::nullopt), 0u);
}

TEST(Placement, NineNumbersReadAndWritten) {
  WindowPlacement p;
  p.normal = {10, 20, 810, 620};
  EXPECT_EQ(FormatPlacement(p), "0,-1,-1,-1,-1,10,20,810,620");
  p.showCmd = SW_SHOWMINIMIZED;
  EXPECT_EQ(FormatPlacement(p).front(), '1');
  p.showCmd = SW_SHOWMAXIMIZED;
  EXPECT_EQ(FormatPlacement(p).front(), '2');

  WindowPlacement q;
  ASSERT_TRUE(ParsePlacement("1,5,6,-1,-1,10,20,810,620", q));
  EXPECT_EQ(q.showCmd, SW_SHOWMINIMIZED);
  EXPECT_EQ(q.flags, WPF_SETMINPOSITION);
  EXPECT_EQ(q.minPosition, (Point{5, 6}));
  EXPECT_EQ(q.normal, (Rect{10, 20, 810, 620}));
  q.showCmd = SW_SHOWNA;
  ASSERT_TRUE(ParsePlacement("7,0,0,0,0,1,2,3,4", q));
  EXPECT_EQ(q.showCmd, SW_SHOWNA) << "an unknown size type leaves the show command";

  for (const char* bad : {"", "0,1,2,3,4,5,6,7", "0,1,2,3,4,5,6,7,8,9", "0,1,2,3,4,5,6,7,x",
                          "0,,2,3,4,5,6,7,8", "0, 1,2,3,4,5,6,7,8", "0,1,2,3,4,5,6,7,99999999999",
                          "0,1,2,3,4,5,6,7,8,"}) {
    WindowPlacement r;
    r.normal = {1, 1, 2, 2};
    EXPECT_FALSE(ParsePlacement(bad, r)) << bad;
    EXPECT_EQ(r.normal, (Rect{1, 1, 2, 2})) << bad;
  }
}

TEST(Window, MdiChildPlacementAndStates) {
  Desk d;
  WindowPlacement p = d.view.GetPlacement();
  ASSERT_TRUE(ParsePlacement("0,-1,-1,-1,-1,30,40,330,260", p));
  d.view.SetPlacement(p);
  Settle();
  EXPECT_EQ(d.view.WindowRect(), (Rect{30, 40, 330, 260}));
  EXPECT_EQ(FormatPlacement(d.view.GetPlacement()), "0,-1,-1,-1,-1,30,40,330,260");

  d.view.got.clear();
  d.view.Show(SW_SHOWMAXIMIZED);
  Settle();
  EXPECT_TRUE(d.view.IsZoomed());
  ASSERT_FALSE(d.view.Take(WM_SIZE).empty());
  EXPECT_EQ(d.view.Take(WM_SIZE).back().wParam, SIZE_MAXIMIZED);
  EXPECT_EQ(FormatPlacement(d.view.GetPlacement()), "2,-1,-1,-1,-1,30,40,330,260")
      << "the normal rectangle survives maximising";

  d.view.Show(SW_SHOWMINIMIZED);
  Settle();
  EXPECT_TRUE(d.view.IsIconic());
  EXPECT_EQ(d.view.Take(WM_SIZE).back().wParam, SIZE_MINIMIZED);
  EXPECT_EQ(FormatPlacement(d.view.GetPlacement()).front(), '1');

  d.view.Show(SW_RESTORE);
  Settle();
  EXPECT_FALSE(d.view.IsIconic() || d.view.IsZoomed());
  EXPECT_EQ(d.view.WindowRect(), (Rect{30, 40, 330, 260}));
  EXPECT_EQ(d.view.Take(WM_SIZE).back().wParam, SIZE_RESTORED);
}

// A child the area shrinks under stays reachable: the area shows scroll bars whose range brings
// it in, scrolling moves the children (each hears where it went) and back, and nothing is laid
// out again. A maximised child fills the area and needs no bar, nor does a hidden one.
TEST(Window, AChildTheAreaShrankUnderIsReachedByScrolling) {
  Desk d;
  View corner(d.client, "Corner");
  corner.Create();
  corner.Move(300, 250, 280, 150);
  corner.Show();
  Settle();
  auto* area = qobject_cast<QMdiArea*>(d.client.Widget());
  ASSERT_NE(area, nullptr);
  auto* sub = corner.Widget();
  const Rect placed = corner.WindowRect(), viewPlaced = d.view.WindowRect();
  auto bars = [&] {
    return std::pair{area->horizontalScrollBar()->isVisibleTo(area), area->verticalScrollBar()->isVisibleTo(area)};
  };
  EXPECT_EQ(bars(), std::pair(false, false)) << "everything inside: no bar";

  d.frame.Move(0, 0, 420, 320);
  Settle();
  ASSERT_LT(d.client.ClientRect().Height(), placed.bottom);
  EXPECT_EQ(corner.WindowRect(), placed) << "a new size lays nothing out";
  EXPECT_EQ(d.view.WindowRect(), viewPlaced);
  EXPECT_EQ(bars(), std::pair(true, true));
  std::string why;
  EXPECT_TRUE(test::ReachableInArea(sub, &why)) << why;
  EXPECT_TRUE(test::ReachableInArea(d.view.Widget(), &why)) << why;

  // Scrolled to the end, the corner lies inside; every child heard its move.
  corner.got.clear();
  d.view.got.clear();
  QScrollBar* v = area->verticalScrollBar();
  QScrollBar* h = area->horizontalScrollBar();
  v->setValue(v->maximum());
  h->setValue(h->maximum());
  Settle();
  EXPECT_TRUE(area->viewport()->rect().contains(sub->geometry())) << "scrolled to the end";
  EXPECT_EQ(corner.WindowRect().top, placed.top - v->value());
  ASSERT_FALSE(corner.Take(WM_MOVE).empty());
  EXPECT_EQ(static_cast<int16_t>(corner.Take(WM_MOVE).back().lParam >> 16), corner.WindowRect().top);
  EXPECT_FALSE(d.view.Take(WM_MOVE).empty());
  d.client.ScrollToOrigin();
  Settle();
  EXPECT_EQ(corner.WindowRect(), placed);
  EXPECT_EQ(d.view.WindowRect(), viewPlaced);

  // Maximised, the view covers the area: no bar; restored, they come back.
  d.view.Show(SW_SHOWMAXIMIZED);
  Settle();
  EXPECT_EQ(bars(), std::pair(false, false));
  EXPECT_EQ(d.view.Widget()->geometry(), area->viewport()->rect());
  d.view.Show(SW_RESTORE);
  Settle();
  EXPECT_EQ(d.view.WindowRect(), viewPlaced);
  EXPECT_TRUE(test::ReachableInArea(sub, &why)) << why;

  // Only shown children count.
  corner.Show(SW_HIDE);
  Settle();
  EXPECT_EQ(bars(), std::pair(false, false));
  corner.Show(SW_SHOW);
  Settle();
  EXPECT_TRUE(test::ReachableInArea(sub, &why)) << why;

  // The area grown back: the bars go, nothing moved.
  d.frame.Move(0, 0, 640, 480);
  Settle();
  EXPECT_EQ(bars(), std::pair(false, false));
  EXPECT_EQ(corner.WindowRect(), placed);
}

TEST(Window, PaintsAnIndexedPicture) {
  Desk d;
  // 4 x 2 picture, rows 8 bytes apart (padding bytes must not show); four colours.
  std::array<uint8_t, 16> bits = {1, 1, 2, 2, 9, 9, 9, 9,  //
                                        3, 3, 4, 4, 9, 9, 9, 9};
  std::array<uint8_t, 1024> table{};
  auto set = [&](int i, uint8_t r, uint8_t g, uint8_t b) {
    table[4 * i] = b;
    table[4 * i + 1] = g;
    table[4 * i + 2] = r;
  };
  set(1, 255, 0, 0);
  set(2, 0, 255, 0);
  set(3, 0, 0, 255);
  set(4, 255, 255, 0);
  set(9, 255, 0, 255);
  d.view.picture = IndexedView{bits.data(), 4, 2, 8, table.data()};
  d.view.Invalidate();
  Settle();
  const QImage img = d.view.ClientWidget()->grab().toImage();
  const int w = img.width(), h = img.height();
  ASSERT_GT(w, 8);
  ASSERT_GT(h, 8);
  EXPECT_EQ(img.pixel(w / 8, h / 4), qRgb(255, 0, 0));
  EXPECT_EQ(img.pixel(w * 7 / 8, h / 4), qRgb(0, 255, 0));
  EXPECT_EQ(img.pixel(w / 8, h * 3 / 4), qRgb(0, 0, 255));
  EXPECT_EQ(img.pixel(w * 7 / 8, h * 3 / 4), qRgb(255, 255, 0));

  // An invalid view (stride shorter than a row) gives no picture at all.
  EXPECT_TRUE(ToQImage(IndexedView{bits.data(), 4, 2, 3, table.data()}).isNull());
  EXPECT_TRUE(ToQImage(IndexedView{bits.data(), 4, 2, 8, nullptr}).isNull());
  const QImage wrapped = ToQImage(d.view.picture);
  EXPECT_EQ(wrapped.constBits(), bits.data()) << "no copy of the pixels";
  // The painters' copy: the colours of the table, the padding left out.
  const QImage rgb = ToRgbImage(d.view.picture);
  ASSERT_EQ(rgb.size(), QSize(4, 2));
  EXPECT_EQ(rgb.format(), QImage::Format_RGB32);
  const QRgb want[2][4] = {{qRgb(255, 0, 0), qRgb(255, 0, 0), qRgb(0, 255, 0), qRgb(0, 255, 0)},
                           {qRgb(0, 0, 255), qRgb(0, 0, 255), qRgb(255, 255, 0), qRgb(255, 255, 0)}};
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 4; ++x) EXPECT_EQ(rgb.pixel(x, y), want[y][x]) << x << "," << y;
  EXPECT_TRUE(ToRgbImage(IndexedView{bits.data(), 4, 2, 3, table.data()}).isNull());

  // A window's kept picture is written over in place; a copy someone still holds keeps what
  // it showed, and a picture of another size gets new memory.
  QImage kept;
  ToRgbImage(d.view.picture, kept);
  const QImage held = kept;
  bits[0] = 2;  // the top-left pixel turns green
  ToRgbImage(d.view.picture, kept);
  EXPECT_EQ(kept.pixel(0, 0), qRgb(0, 255, 0));
  EXPECT_EQ(held.pixel(0, 0), qRgb(255, 0, 0)) << "a shared picture must not be drawn over";
  const uchar* unshared = kept.constBits();
  bits[0] = 1;
  ToRgbImage(d.view.picture, kept);
  EXPECT_EQ(kept.constBits(), unshared) << "the same memory again";
  EXPECT_EQ(kept.pixel(0, 0), qRgb(255, 0, 0));
  EXPECT_EQ(kept, ToRgbImage(d.view.picture));
  ToRgbImage(IndexedView{bits.data(), 2, 2, 8, table.data()}, kept);
  EXPECT_EQ(kept.size(), QSize(2, 2));
  EXPECT_EQ(kept.pixel(1, 1), qRgb(0, 0, 255));
  ToRgbImage(IndexedView{bits.data(), 4, 2, 3, table.data()}, kept);
  EXPECT_TRUE(kept.isNull());
}

// A picture drawn 1:1 (in bands of rows, only the part being painted) shows every row where
// it belongs.
TEST(Window, PictureDrawnOneToOneShowsEveryRow) {
  Desk d;
  constexpr int kW = 90, kH = 150;  // more rows than one band
  std::vector<uint8_t> bits(kW * kH);
  std::array<uint8_t, 1024> table{};
  for (int i = 0; i < 256; ++i) table[4 * i + 1] = static_cast<uint8_t>(i);  // green = index
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) bits[y * kW + x] = static_cast<uint8_t>((y + 2 * x) % 256);
  d.view.picture = IndexedView{bits.data(), kW, kH, kW, table.data()};
  d.view.oneToOne = true;
  d.view.Invalidate();
  Settle();
  const QImage img = d.view.ClientWidget()->grab().toImage();
  ASSERT_GE(img.height(), kH);
  ASSERT_GE(img.width(), kW);
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; x += 7) ASSERT_EQ(img.pixel(x, y), qRgb(0, (y + 2 * x) % 256, 0)) << x << "," << y;
}

// A paint of part of the client converts and draws only that part of the picture, wherever the
// picture lies (off the client's corners too): the part shows the picture's colours as they are
// now, though the window's kept picture last held other pixels there, and nothing else is drawn
// to. The kept picture's memory serves every paint.
TEST(Window, PaintOfAPartShowsThePictureThereAndDrawsNothingElse) {
  constexpr int kW = 50, kH = 40, kClientW = 64, kClientH = 48;
  constexpr QRgb kScreen = 0xFF123456;
  std::vector<uint8_t> bits(kW * kH);
  std::array<uint8_t, 1024> table{};
  auto colour = [](int i) { return qRgb(i, 255 - i, (3 * i) % 256); };
  for (int i = 0; i < 256; ++i) {
    table[4 * i + 2] = static_cast<uint8_t>(i);
    table[4 * i + 1] = static_cast<uint8_t>(255 - i);
    table[4 * i] = static_cast<uint8_t>((3 * i) % 256);
  }
  const IndexedView view{bits.data(), kW, kH, kW, table.data()};
  struct Case {
    int x, y;
    Rect painted;
  };
  const Case cases[] = {{0, 0, {10, 5, 30, 25}},   {7, -3, {0, 0, 20, 100}},  {-12, 9, {5, 12, 64, 48}},
                        {20, 15, {0, 0, 64, 48}},  {3, 4, {0, 0, 64, 48}},    {30, 30, {30, 30, 30, 40}},
                        {-40, -30, {0, 0, 9, 9}},  {60, 0, {0, 0, 64, 48}},   {2, 2, {40, 40, 41, 41}}};
  QImage kept;
  const uchar* memory = nullptr;
  int round = 0;
  for (const Case& c : cases)
    for (int again = 0; again < 2; ++again, ++round) {
      for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) bits[y * kW + x] = static_cast<uint8_t>(x * 3 + y * 5 + round * 17);
      QImage screen(kClientW, kClientH, QImage::Format_RGB32);
      screen.fill(kScreen);
      QPainter qp(&screen);
      Painter p(qp, Rect{0, 0, kClientW, kClientH}, &kept, &c.painted);
      p.DrawIndexed(view, c.x, c.y);
      qp.end();
      if (!memory) memory = kept.constBits();
      EXPECT_EQ(kept.constBits(), memory) << "a new picture at round " << round;
      for (int y = 0; y < kClientH; ++y)
        for (int x = 0; x < kClientW; ++x) {
          const bool painted = x >= c.painted.left && x < c.painted.right && y >= c.painted.top && y < c.painted.bottom;
          const bool onPicture = x >= c.x && x < c.x + kW && y >= c.y && y < c.y + kH;
          const QRgb want = painted && onPicture ? colour(bits[(y - c.y) * kW + (x - c.x)]) : kScreen;
          ASSERT_EQ(screen.pixel(x, y), want) << "round " << round << " at " << x << "," << y;
        }
    }
}

// A caption bar with a caption that changes every frame is drawn from a kept picture of the bar
// and a glyph run; it looks as the style draws it, active or not, elided or not.
TEST(Window, CaptionBarIsDrawnAsTheStyleDrawsIt) {
  Desk d;
  auto* sub = qobject_cast<QMdiSubWindow*>(d.view.Widget());
  ASSERT_NE(sub, nullptr);
  const int height = sub->style()->pixelMetric(QStyle::PM_TitleBarHeight, nullptr, sub);
  for (const bool active : {false, true})
    for (const char* text : {"<Frame 1>", "Frame 12345", "Calibration Frame 3 - INVALID - a caption far too long for its bar"}) {
      QStyleOptionTitleBar o;
      o.initFrom(sub);
      o.rect = QRect(0, 0, sub->width(), height);
      o.text = QString::fromUtf8(text);
      o.subControls = QStyle::SC_All;
      o.titleBarFlags = sub->windowFlags();
      o.titleBarState = active ? Qt::WindowActive : 0;
      if (active) o.state |= QStyle::State_Active;
      QImage ours(o.rect.size(), QImage::Format_ARGB32_Premultiplied), theirs(ours.size(), ours.format());
      for (auto [image, style] : {std::pair{&ours, sub->style()}, std::pair{&theirs, QApplication::style()}}) {
        image->fill(Qt::white);
        QPainter p(image);
        p.setFont(sub->font());
        style->drawComplexControl(QStyle::CC_TitleBar, &o, &p, sub);
      }
      int differ = 0;
      for (int y = 0; y < ours.height(); ++y)
        for (int x = 0; x < ours.width(); ++x) differ += ours.pixel(x, y) != theirs.pixel(x, y);
      EXPECT_EQ(differ, 0) << text << (active ? " active" : "");
      // The caption is there at all: the bar without it looks otherwise.
      QImage bare(ours.size(), ours.format());
      bare.fill(Qt::white);
      o.text.clear();
      QPainter p(&bare);
      p.setFont(sub->font());
      sub->style()->drawComplexControl(QStyle::CC_TitleBar, &o, &p, sub);
      p.end();
      EXPECT_NE(bare, ours) << text;
    }
}

// A caption that changes only in its digits (a view's frame number) is shown in the bar at once,
// by repainting the bar's label alone, while Qt's own title follows within a second; any other
// change goes to Qt's title at once. The label repainted alone looks as the whole bar painted.
TEST(Window, NewFrameNumberRepaintsTheLabelAndQtsTitleFollows) {
  Desk d;
  auto* sub = qobject_cast<QMdiSubWindow*>(d.view.Widget());
  ASSERT_NE(sub, nullptr);
  QWidget* top = d.frame.Widget();
  // What the screen shows of the bar (the top-level window's backing store).
  auto shown = [&] {
    Settle();
    const QPoint at = sub->mapTo(top, QPoint(0, 0));
    return top->screen()->grabWindow(top->winId(), at.x(), at.y(), sub->width(), sub->widget()->geometry().top()).toImage();
  };
  auto whole = [&] {
    sub->update();
    return shown();
  };
  const QImage first = whole();
  struct PaintedRect : QObject {
    QRect r;
    bool eventFilter(QObject*, QEvent* e) override {
      if (e->type() == QEvent::Paint) r |= static_cast<QPaintEvent*>(e)->rect();
      return false;
    }
  } painted;
  sub->installEventFilter(&painted);
  d.view.SetCaption("<Frame 23>");
  EXPECT_EQ(sub->windowTitle(), QString("<Frame 1>"));
  const QImage label = shown();
  sub->removeEventFilter(&painted);
  EXPECT_FALSE(painted.r.isEmpty());
  // The label alone: neither the frame's border nor the bar's buttons.
  EXPECT_GT(painted.r.left(), 4);
  EXPECT_LT(painted.r.right(), sub->width() - 20);
  EXPECT_NE(label, first);
  EXPECT_EQ(label, whole()) << "the label repainted alone, as the bar painted whole";
  // Qt's title comes in line once the timer runs out, and the bar stays as it is.
  EXPECT_TRUE(ProcessUntil([&] { return sub->windowTitle() == QString("<Frame 23>"); }, 3000));
  EXPECT_EQ(whole(), label);
  // More than digits: Qt's title at once.
  d.view.SetCaption("<Frame 24> - INVALID");
  EXPECT_EQ(sub->windowTitle(), QString("<Frame 24> - INVALID"));
  d.view.SetCaption("<Frame 25> - INVALID");
  EXPECT_EQ(sub->windowTitle(), QString("<Frame 24> - INVALID"));
  EXPECT_EQ(d.view.Caption(), "<Frame 25> - INVALID");
}

// The child's frame has no mask (its repaints would work on regions of many rectangles), but
// looks as a masked one does: a plain sub-window of the same size, flags and title in the
// style's own drawing, both inactive, shows the same pixels, its rounded corners among them.
TEST(Window, UnmaskedChildFrameLooksAsTheMaskedOne) {
  Desk d;
  auto* ours = qobject_cast<QMdiSubWindow*>(d.view.Widget());
  ASSERT_NE(ours, nullptr);
  EXPECT_TRUE(ours->mask().isEmpty());
  auto* area = ours->mdiArea();
  ASSERT_NE(area, nullptr);
  auto* plain = new QMdiSubWindow;
  plain->setWidget(new QWidget);
  plain->setWindowFlags(ours->windowFlags());
  plain->setWindowIcon(ours->windowIcon());
  plain->setWindowTitle(ours->windowTitle());
  area->addSubWindow(plain);
  plain->setGeometry(ours->geometry().translated(0, ours->height() + 10));
  plain->show();
  auto* third = new QMdiSubWindow;
  third->setWidget(new QWidget);
  area->addSubWindow(third);
  third->setGeometry(ours->geometry().translated(ours->width() + 10, 0));
  third->show();
  area->setActiveSubWindow(third);
  Settle();
  EXPECT_FALSE(plain->mask().isEmpty()) << "the style masks a plain sub-window";
  QWidget* top = d.frame.Widget();
  auto frame = [&](QMdiSubWindow* sub) {
    const QPoint at = sub->mapTo(top, QPoint(0, 0));
    return top->screen()->grabWindow(top->winId(), at.x(), at.y(), sub->width(), sub->widget()->geometry().top()).toImage();
  };
  const QImage a = frame(ours), b = frame(plain);
  ASSERT_EQ(a.size(), b.size());
  int differ = 0;
  for (int y = 0; y < a.height(); ++y)
    for (int x = 0; x < a.width(); ++x) differ += a.pixel(x, y) != b.pixel(x, y);
  EXPECT_EQ(differ, 0);
  // The corner is the area's background, as under the mask.
  EXPECT_EQ(a.pixel(0, 0), b.pixel(0, 0));
  EXPECT_NE(a.pixel(0, 0), a.pixel(6, 0));
  delete third;
  delete plain;
}

TEST(Window, Cp1252TextToQtAndBack) {
  // Every byte is one character: ASCII, Latin-1 and the 0x80 - 0x9F block with its own code
  // points (the undefined ones as C1 controls).
  const std::string text = "Frame 12 \xB5m \x80 \x85\x91\x92\x96\x81";
  const QString q = ToQString(text);
  EXPECT_EQ(q, QString::fromUtf8("Frame 12 \u00B5m \u20AC \u2026\u2018\u2019\u2013\u0081"));
  EXPECT_EQ(FromQString(q), text);
  EXPECT_TRUE(ToQString("").isEmpty());
}

TEST(Window, MouseAndKeysArePostedThroughThePreprocessor) {
  Desk d;
  QWidget* c = d.view.ClientWidget();
  std::vector<uint32_t> seen;
  MessageQueue::Current().SetPreprocessor([&](Msg& m) {
    if (m.hwnd == d.view.GetHandle()) seen.push_back(m.message);
    return m.message == WM_KEYDOWN && m.wParam == VK_LEFT;  // consumed here
  });
  d.view.got.clear();
  QTest::mouseClick(c, Qt::LeftButton, Qt::ShiftModifier, QPoint(12, 34));
  QTest::mouseDClick(c, Qt::LeftButton, Qt::NoModifier, QPoint(5, 6));
  QTest::mouseClick(c, Qt::RightButton, Qt::NoModifier, QPoint(7, 8));
  QTest::keyClick(c, Qt::Key_Left);
  QTest::keyClick(c, Qt::Key_A);
  QTest::keyPress(c, Qt::Key_F1);
  Settle();
  EXPECT_TRUE(IsKeyDown(VK_F1));
  QTest::keyRelease(c, Qt::Key_F1);
  Settle();
  EXPECT_FALSE(IsKeyDown(VK_F1));
  MessageQueue::Current().SetPreprocessor({});

  const auto down = d.view.Take(WM_LBUTTONDOWN);
  ASSERT_FALSE(down.empty());
  EXPECT_EQ(down[0].wParam, MK_LBUTTON | MK_SHIFT);
  EXPECT_EQ(PointFromLParam(down[0].lParam), (Point{12, 34}));
  ASSERT_EQ(d.view.Take(WM_LBUTTONDBLCLK).size(), 1u);
  EXPECT_EQ(PointFromLParam(d.view.Take(WM_LBUTTONDBLCLK)[0].lParam), (Point{5, 6}));
  EXPECT_EQ(d.view.Take(WM_RBUTTONDOWN).size(), 1u);
  EXPECT_EQ(d.view.Take(WM_RBUTTONUP).size(), 1u);
  std::vector<uint64_t> keys;
  for (const Msg& m : d.view.Take(WM_KEYDOWN)) keys.push_back(m.wParam);
  EXPECT_EQ(keys, (std::vector<uint64_t>{'A', VK_F1})) << "Left was consumed by the pre-processor";
  ASSERT_EQ(d.view.Take(WM_CHAR).size(), 1u);
  EXPECT_EQ(d.view.Take(WM_CHAR)[0].wParam, static_cast<uint64_t>('a'));
  EXPECT_NE(std::find(seen.begin(), seen.end(), WM_LBUTTONDOWN), seen.end());
}

// Where the window system cannot be asked (offscreen), a key counts as held from its press until
// its release, and no longer once something came after it whose release or press the program may
// not see: another key, a mouse button, a window of the program blocked by a modal one, a box or
// dialog opened. A repeat of the key (a key held long) counts it as held again.
TEST(Window, AKeyIsHeldUntilSomethingElseComesAfterItUnlessItRepeats) {
  Desk d;
  QWidget* c = d.view.ClientWidget();
  const struct {
    const char* what;
    std::function<void()> after;
  } cases[] = {
      {"its release", [&] { QTest::keyRelease(c, Qt::Key_F1); }},
      {"another key", [&] { QTest::keyClick(c, Qt::Key_A); }},
      {"a mouse button", [&] { QTest::mouseClick(c, Qt::LeftButton, {}, QPoint(3, 3)); }},
      {"a modal window", [&] {
         QWidget box;
         box.setWindowModality(Qt::ApplicationModal);
         box.show();
         Settle();
       }},
      {"a box", [] { const PersonsPump box("a message box", "Help"); }},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    QTest::keyPress(c, Qt::Key_F1);
    Settle();
    ASSERT_TRUE(IsKeyDown(VK_F1));
    k.after();
    Settle();
    EXPECT_FALSE(IsKeyDown(VK_F1));
    QKeyEvent repeat(QEvent::KeyPress, Qt::Key_F1, Qt::NoModifier, QString(), true);
    QCoreApplication::sendEvent(c, &repeat);
    EXPECT_TRUE(IsKeyDown(VK_F1)) << "a repeat: the key is held";
    QTest::keyRelease(c, Qt::Key_F1);
    Settle();
    EXPECT_FALSE(IsKeyDown(VK_F1));
  }
}

TEST(Window, CaptionDoubleClickGoesToTheHandler) {
  Desk d;
  auto* sub = qobject_cast<QMdiSubWindow*>(d.view.Widget());
  ASSERT_NE(sub, nullptr);
  const QPoint caption(sub->width() / 2, sub->widget()->geometry().top() / 2);
  ASSERT_GT(sub->widget()->geometry().top(), 0);

  d.view.handleCaptionClick = true;
  QTest::mouseDClick(sub, Qt::LeftButton, Qt::NoModifier, caption);
  Settle();
  ASSERT_EQ(d.view.Take(WM_NCLBUTTONDBLCLK).size(), 1u);
  EXPECT_EQ(d.view.Take(WM_NCLBUTTONDBLCLK)[0].wParam, HTCAPTION);
  EXPECT_FALSE(d.view.IsZoomed()) << "handled: no default action";

  d.view.handleCaptionClick = false;
  QTest::mouseDClick(sub, Qt::LeftButton, Qt::NoModifier, caption);
  Settle();
  EXPECT_TRUE(d.view.IsZoomed()) << "unhandled: maximises as the platform did";
}

TEST(Window, ScrollBarAsksTheHandler) {
  Desk d;
  d.view.ShowScrollBar(ScrollBar::Vertical, true);
  d.view.SetScrollRange(ScrollBar::Vertical, 0, 100);
  d.view.SetScrollSteps(ScrollBar::Vertical, 5, 50);
  d.view.SetScrollPos(ScrollBar::Vertical, 10);
  Settle();
  d.view.got.clear();
  auto* bar = d.view.Widget()->findChild<QScrollBar*>();
  ASSERT_NE(bar, nullptr);
  // Steps made without the mouse (keys, program) each end the scroll at once.
  bar->triggerAction(QAbstractSlider::SliderSingleStepAdd);
  bar->triggerAction(QAbstractSlider::SliderPageStepSub);
  const auto v = d.view.Take(WM_VSCROLL);
  ASSERT_EQ(v.size(), 4u);
  EXPECT_EQ(LoWord(v[0].wParam), SB_LINEDOWN);
  EXPECT_EQ(LoWord(v[1].wParam), SB_ENDSCROLL);
  EXPECT_EQ(LoWord(v[2].wParam), SB_PAGEUP);
  EXPECT_EQ(LoWord(v[3].wParam), SB_ENDSCROLL);
  EXPECT_EQ(d.view.GetScrollPos(ScrollBar::Vertical), 10) << "the bar waits for the handler";
  // A click on the arrow: the step while the button is down, the end when it comes up.
  const QPoint arrow(bar->width() / 2, bar->height() - 4);
  d.view.got.clear();
  QTest::mousePress(bar, Qt::LeftButton, {}, arrow);
  auto pressed = d.view.Take(WM_VSCROLL);
  ASSERT_EQ(pressed.size(), 1u);
  EXPECT_EQ(LoWord(pressed[0].wParam), SB_LINEDOWN);
  d.view.got.clear();
  QTest::mouseRelease(bar, Qt::LeftButton, {}, arrow);
  const auto released = d.view.Take(WM_VSCROLL);
  ASSERT_EQ(released.size(), 1u);
  EXPECT_EQ(LoWord(released[0].wParam), SB_ENDSCROLL);
  EXPECT_LT(d.view.ClientRect().Width(), d.view.Widget()->width()) << "client excludes the bar";
}

TEST(Window, CursorsByIdAndCapture) {
  Desk d;
  d.view.SetCursor(IDC_CROSS);
  EXPECT_EQ(d.view.ClientWidget()->cursor().shape(), Qt::CrossCursor);
  RegisterCursor(24000, IDC_HELP);
  d.view.SetCursor(24000);
  EXPECT_EQ(d.view.ClientWidget()->cursor().shape(), Qt::WhatsThisCursor);
  d.view.SetCapture();
  EXPECT_TRUE(d.view.HasCapture());
  d.view.ReleaseCapture();
  EXPECT_FALSE(d.view.HasCapture());
}

class Refusing : public MdiClient {
 public:
  bool allow = false;

 protected:
  bool CanCloseClient() override { return allow; }
};

// A window's icon from an indexed picture (copied: the picture may change afterwards) or from
// an image file; an empty picture or a file that cannot be read leaves the icon as it was.
TEST(Window, IconFromAPictureOrAFile) {
  MdiClient client;
  FrameWindow frame("Icons", client, "DRA-TEST");
  EXPECT_FALSE(frame.SetIconFile("/nonexistent.png")) << "no window yet";
  frame.Create();
  View view{client, "<Frame 1>"};
  view.Create();

  constexpr QRgb kRed = 0xFFFF0000, kBlue = 0xFF0000FF, kGreen = 0xFF00FF00, kWhite = 0xFFFFFFFF;
  std::array<uint8_t, 256 * 4> colours{};  // B, G, R, 0 each
  colours[1 * 4 + 2] = 0xFF;               // 1: red
  colours[2 * 4 + 0] = 0xFF;               // 2: blue
  std::array<uint8_t, 8> bits = {1, 2, 0xEE, 0xEE, 2, 1, 0xEE, 0xEE};  // 2 x 2, rows of 4 bytes
  const IndexedView picture{bits.data(), 2, 2, 4, colours.data()};
  auto iconOf = [](Window& w) {
    const QIcon icon = WidgetFromHandle(w.GetHandle())->windowIcon();
    const QImage img = icon.pixmap(QSize(2, 2)).toImage().convertToFormat(QImage::Format_ARGB32);
    if (img.size() != QSize(2, 2)) return std::vector<QRgb>{};
    return std::vector<QRgb>{img.pixel(0, 0), img.pixel(1, 0), img.pixel(0, 1), img.pixel(1, 1)};
  };
  for (Window* w : std::initializer_list<Window*>{&frame, &view}) w->SetIcon(picture);
  bits[0] = 2;
  for (Window* w : std::initializer_list<Window*>{&frame, &view})
    EXPECT_EQ(iconOf(*w), (std::vector<QRgb>{kRed, kBlue, kBlue, kRed}));
  frame.SetIcon(IndexedView{});
  EXPECT_EQ(iconOf(frame), (std::vector<QRgb>{kRed, kBlue, kBlue, kRed}));

  const std::string dir = ::testing::TempDir();
  const std::string png = dir + "window-icon.png", junk = dir + "window-icon-junk.png";
  QImage file(2, 2, QImage::Format_ARGB32);
  file.setPixel(0, 0, kGreen);
  file.setPixel(1, 0, kWhite);
  file.setPixel(0, 1, kWhite);
  file.setPixel(1, 1, kGreen);
  ASSERT_TRUE(file.save(QString::fromStdString(png)));
  {
    std::ofstream out(junk, std::ios::binary);
    out << "not a picture";
  }
  EXPECT_TRUE(frame.SetIconFile(png));
  const std::vector<QRgb> fromFile = {kGreen, kWhite, kWhite, kGreen};
  EXPECT_EQ(iconOf(frame), fromFile);
  EXPECT_FALSE(frame.SetIconFile(dir + "no-such-icon.png"));
  EXPECT_FALSE(frame.SetIconFile(junk));
  EXPECT_EQ(iconOf(frame), fromFile);
  std::remove(png.c_str());
  std::remove(junk.c_str());
}

TEST(Window, CloseAsksAndTheMainWindowEndsTheLoop) {
  Refusing client;
  FrameWindow frame("Main", client);
  frame.Create();
  frame.Show();
  Application::Instance()->SetMainWindow(&frame);
  frame.Widget()->close();  // the user's close button
  Settle();
  EXPECT_TRUE(frame.IsVisible()) << "the client refused";
  EXPECT_FALSE(MessageQueue::Current().QuitRequested());
  client.allow = true;
  frame.Widget()->close();
  EXPECT_FALSE(frame.IsVisible());
  EXPECT_TRUE(MessageQueue::Current().QuitRequested());
  EXPECT_EQ(Application::Instance()->Run(), 0);
  EXPECT_EQ(Application::Instance()->MainWindow(), &frame);
  Application::Instance()->SetMainWindow(nullptr);
}

// A top-level window that builds its own widget (a program's form) routes the close button
// and its state changes to its handler as a frame does: the close asks CanClose and the main
// window ends the loop; minimising sends WM_SIZE with SIZE_MINIMIZED.
class Form : public Window {
 public:
  Form() : Window(nullptr, "Form", 0, Shape::Custom) {}
  bool allow = false;
  int asked = 0;
  std::vector<uint64_t> sizes;
  bool CanClose() override {
    ++asked;
    return allow;
  }
  int64_t WindowProc(const Msg& m) override {
    if (m.message == WM_SIZE) sizes.push_back(m.wParam);
    return Window::WindowProc(m);
  }

 protected:
  QWidget* BuildWidget(QWidget* parent) override {
    auto* w = new QWidget(parent);
    w->resize(200, 100);
    return w;
  }
};

TEST(Window, OwnWidgetTopLevelRoutesCloseAndState) {
  Form form;
  form.Create();
  form.Show();
  Settle();
  Application::Instance()->SetMainWindow(&form);
  form.Widget()->close();
  Settle();
  EXPECT_EQ(form.asked, 1);
  EXPECT_TRUE(form.IsVisible()) << "the form refused";
  EXPECT_FALSE(MessageQueue::Current().QuitRequested());
  form.Widget()->showMinimized();
  Settle();
  ASSERT_FALSE(form.sizes.empty());
  EXPECT_EQ(form.sizes.back(), static_cast<uint64_t>(SIZE_MINIMIZED));
  form.Widget()->showNormal();
  Settle();
  form.allow = true;
  form.Widget()->close();
  EXPECT_EQ(form.asked, 2);
  EXPECT_FALSE(form.IsVisible());
  EXPECT_TRUE(MessageQueue::Current().QuitRequested());
  EXPECT_EQ(Application::Instance()->Run(), 0);
  Application::Instance()->SetMainWindow(nullptr);
}

// The window manager's close of a top-level window that an application-modal box blocks (Qt
// drops it unseen) reaches the window's CloseAskedWhileBlocked through the filter, once, for a
// frame and for a window of its own widget; the window's CanClose is not asked. A close of a
// window nothing blocks, another protocol's message or another window's id is left to Qt.
class BlockedFrame : public FrameWindow {
 public:
  explicit BlockedFrame(MdiClient& client) : FrameWindow("Blocked", client) {}
  int blockedCloses = 0;
  int asked = 0;
  bool CanClose() override {
    ++asked;
    return false;
  }
  void CloseAskedWhileBlocked() override { ++blockedCloses; }
};

class BlockedForm : public Form {
 public:
  int blockedCloses = 0;
  void CloseAskedWhileBlocked() override { ++blockedCloses; }
};

TEST(Window, ACloseOfAWindowABoxBlocksReachesTheWindow) {
  MdiClient client;
  BlockedFrame frame(client);
  BlockedForm form;
  for (Window* w : std::initializer_list<Window*>{&frame, &form}) {
    w->Create();
    w->Show();
  }
  Settle();
  BlockedCloseFilter filter(test::kWmProtocols, test::kWmDeleteWindow);
  BlockedCloseFilter otherProtocol(test::kWmProtocols + 7, test::kWmDeleteWindow);
  EXPECT_FALSE(test::WindowManagerCloses(filter, frame.Widget())) << "nothing blocks it: Qt's close";
  QtServices services;
  bool inBox = false;
  test::OnNextModal([&](QWidget* box) {
    inBox = true;
    EXPECT_TRUE(test::WindowManagerCloses(filter, frame.Widget()));
    EXPECT_TRUE(test::WindowManagerCloses(filter, form.Widget()));
    EXPECT_FALSE(test::WindowManagerCloses(otherProtocol, frame.Widget()));
    EXPECT_FALSE(test::WindowManagerCloses(filter, box)) << "the box's own close is Qt's";
    if (auto* b = qobject_cast<QMessageBox*>(box)) b->button(QMessageBox::Ok)->click();
  });
  EXPECT_EQ(services.MessageBox(frame.GetHandle(), "Press OK.", "", MB_OKCANCEL), IDOK);
  ASSERT_TRUE(inBox);
  EXPECT_EQ(frame.blockedCloses, 1);
  EXPECT_EQ(form.blockedCloses, 1);
  EXPECT_EQ(frame.asked, 0);
  EXPECT_EQ(form.asked, 0);
  Settle();
  EXPECT_FALSE(test::WindowManagerCloses(filter, frame.Widget())) << "the box has gone";
  EXPECT_FALSE(test::WindowManagerCloses(filter, form.Widget()));
  EXPECT_EQ(frame.blockedCloses, 1);
  EXPECT_TRUE(frame.IsVisible());
}

// A screenshot whose frames do not come (the run stopped, or never showed one) is taken at the
// request's deadline all the same, and the loop ends with exit code 1.
TEST(Window, ScreenshotAtTheDeadlineWhenTheFramesDoNotCome) {
  MdiClient client;
  FrameWindow frame("Main", client);
  frame.Create();
  frame.Show();
  Application& app = *Application::Instance();
  app.SetMainWindow(&frame);
  const std::string png = ::testing::TempDir() + "deadline_shot.png";
  std::remove(png.c_str());
  app.RequestScreenshot({png, 5, 200});
  app.FrameShown();  // one of the five
  EXPECT_EQ(app.Run(), 1);
  QImage shot(QString::fromStdString(png));
  EXPECT_FALSE(shot.isNull()) << "the picture is written all the same";
  app.SetMainWindow(nullptr);
  std::remove(png.c_str());
}


// What a child adds around its client area is known before it is first shown: a window laid
// out at its default size before it shows (the navigator sized from the sensor) gets the client
// size it asked for. With and without a sizing border, with one scroll bar or two.
TEST(Window, OverheadOfAChildIsKnownBeforeItShows) {
  Desk d;
  struct Case {
    bool fixed, hbar;
  };
  for (const Case c : {Case{true, true}, Case{false, true}, Case{false, false}}) {
    SCOPED_TRACE(std::string(c.fixed ? "fixed" : "sizable") + (c.hbar ? ", two bars" : ", one bar"));
    View child(d.client, "Child");
    child.Create();
    child.ShowScrollBar(ScrollBar::Vertical, true);
    child.ShowScrollBar(ScrollBar::Horizontal, c.hbar);
    child.SetFixedFrame(c.fixed);
    const Size before = child.Overhead();
    EXPECT_GT(before.cx, 0);
    EXPECT_GT(before.cy, 0);
    child.Move(5, 5, 256 + before.cx, 193 + before.cy);
    child.Show(SW_SHOWNORMAL);
    Settle();
    const Rect outer = child.WindowRect(), client = child.ClientRect();
    EXPECT_EQ(before, (Size{outer.Width() - client.Width(), outer.Height() - client.Height()}));
    EXPECT_EQ(client.Width(), 256);
    EXPECT_EQ(client.Height(), 193);
    EXPECT_EQ(child.Overhead(), before) << "the same once shown";
  }
}


// A top-level window's place is its frame's (title bar and borders included): set, it puts the
// frame there and the window inside it; read, it gives the frame's place back, however the
// window manager framed it.
TEST(Window, ATopLevelWindowsPlaceIsItsFrames) {
  auto ToRect = [](const QRect& r) { return Rect{r.x(), r.y(), r.x() + r.width(), r.y() + r.height()}; };
  Desk d;
  QWidget* w = d.frame.Widget();
  const QMargins frame(w->geometry().left() - w->frameGeometry().left(), w->geometry().top() - w->frameGeometry().top(),
                       w->frameGeometry().right() - w->geometry().right(),
                       w->frameGeometry().bottom() - w->geometry().bottom());
  ASSERT_FALSE(frame.isNull()) << "the platform frames its windows";
  WindowPlacement p = d.frame.GetPlacement();
  p.showCmd = SW_SHOWNORMAL;
  p.normal = Rect{30, 40, 530, 440};
  d.frame.SetPlacement(p);
  Settle();
  EXPECT_EQ(ToRect(w->frameGeometry()), (Rect{30, 40, 530, 440}));
  EXPECT_EQ(ToRect(w->geometry()), (Rect{30 + frame.left(), 40 + frame.top(), 530 - frame.right(), 440 - frame.bottom()}));
  EXPECT_EQ(d.frame.GetPlacement().normal, (Rect{30, 40, 530, 440}));

  // Placed before it is first shown, as the program's main window is.
  MdiClient client;
  FrameWindow late{"Late", client};
  late.Create();
  late.SetPlacement(p);
  late.Show(SW_SHOWNORMAL);
  Settle();
  EXPECT_EQ(ToRect(late.Widget()->frameGeometry()), (Rect{30, 40, 530, 440}));
  EXPECT_EQ(late.GetPlacement().normal, (Rect{30, 40, 530, 440}));
}

// The frame's top edge, where the title bar is, always comes onto a screen: above, beside or
// below every work area the frame moves onto the one it overlaps most (cut to its size); a
// frame whose top edge lies on one stays where it is.
TEST(Placement, TitleBarComesOntoAScreen) {
  const std::vector<Rect> two{{0, 0, 1280, 780}, {1280, 0, 2560, 1024}};
  struct Case {
    Rect frame, want;
  };
  const Case cases[] = {
      {{0, 0, 600, 400}, {0, 0, 600, 400}},              // on the first screen
      {{0, -20, 600, 380}, {0, 0, 600, 400}},            // the title bar above the screen
      {{100, 770, 700, 1170}, {100, 380, 700, 780}},     // below the work area (a panel)
      {{-590, 100, 10, 500}, {0, 100, 600, 500}},        // all but 10 pixels left of the screen
      {{1900, 900, 2400, 1300}, {1900, 900, 2400, 1300}},// the title bar on the second screen
      {{1900, 1010, 2400, 1410}, {1900, 624, 2400, 1024}},// below it but for 14 pixels
      {{1270, 50, 1870, 450}, {1270, 50, 1870, 450}},    // across both, its top on both
      {{-50, -50, 3000, 2000}, {1280, 0, 2560, 1024}},   // larger than any: cut to the largest overlap
      {{5000, 5000, 5600, 5400}, {680, 380, 1280, 780}}, // on none: onto the first
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(FormatPlacement(WindowPlacement{0, SW_SHOWNORMAL, {}, {}, c.frame}));
    EXPECT_EQ(TitleBarOnScreen(c.frame, two, 24), c.want);
  }
  EXPECT_EQ(TitleBarOnScreen(Rect{0, -500, 10, -490}, {}, 24), (Rect{0, -500, 10, -490})) << "no screens known";
}

}  // namespace
}  // namespace dra::ui
