// The beam view's window on the window layer (offscreen): it paints the view's picture and
// reports it, routes the mouse to the view (a drag step shows the bitmap without a paint of the
// view), keeps the frame's aspect when resized, and asks to become the active view.
#include <gtest/gtest.h>

#include <QImage>
#include <QWidget>

#include <set>

#include "app/views/beam3d.h"
#include "app/views/beamwindow.h"
#include "app/views/tests/view_fixture.h"
#include "platform/base/queue.h"
#include "platform/ui/application.h"
#include "platform/ui/dialog.h"
#include "platform/ui/tests/ui_env.h"

namespace {

using namespace viewtest;
using dra::ui::test::ProcessUntil;
using dra::ui::test::Settle;

class BeamWindow : public ViewFixture {
 protected:
  void SetUp() override {
    ViewFixture::SetUp();
    WriteFrame(1, 8, [](int x, int y) { return Gaussian(x, y, 255); });
    DRADisplayStruct d = hub->GetDisplay();
    d.BeamView2D = true;
    d.ColorBar = true;
    d.Cursors = 1;
    d.UpperThreshold = 255;
    hub->SetDisplay(d);
    hub->SetCurrentFrame(1);
    frame = std::make_unique<dra::ui::FrameWindow>("Desk", area);
    frame->Create();
    frame->Move(0, 0, 900, 700);
    frame->Show();
    window = std::make_unique<dra::views::TBeamWindow>(area, hub.get(), store.get());
    hub->SetActiveBeam(&window->View());
    window->Create();
    window->Move(10, 10, 400, 300);
    window->Show();
    Settle();
  }
  void TearDown() override {
    hub->SetActiveBeam(nullptr);
    window.reset();
    frame.reset();
    ViewFixture::TearDown();
  }
  void Post(uint32_t message, Point p) {
    dra::PostMessage(window->GetHandle(), message, 0, dra::ui::MakeLParam(p.x, p.y));
  }
  Point Window(Point p) {
    double x, y;  // the centre of the pixel
    window->View().ConvertPixeltoBW(p.x + 0.5, p.y + 0.5, x, y);
    return {static_cast<int>(x), static_cast<int>(y)};
  }

  dra::ui::MdiClient area;
  std::unique_ptr<dra::ui::FrameWindow> frame;
  std::unique_ptr<dra::views::TBeamWindow> window;
};

TEST_F(BeamWindow, PaintsTheViewPictureAndReportsIt) {
  client.got.clear();
  window->View().UpdateConfig(1, false);
  ASSERT_TRUE(ProcessUntil([&] { return Count(dra::views::CC_DISPLAY_DONE) > 0; }));
  EXPECT_EQ(window->Caption(), "<Frame 1>");
  // What the window shows is the view bitmap in its colours.
  const QImage shot = window->ClientWidget()->grab().toImage();
  const dra::gdi::Bitmap8& b = window->View().ViewBitmap();
  ASSERT_FALSE(b.Empty());
  for (Point p : {Point{5, 5}, Point{b.Width() / 3, b.Height() / 2}, Point{b.Width() - 5, 3}}) {
    const dra::gdi::RgbQuad c = b.Colours()[b.Pixel(p.x, p.y)];
    EXPECT_EQ(shot.pixel(p.x, p.y) & 0xFFFFFF, (uint32_t(c.rgbRed) << 16) | (c.rgbGreen << 8) | c.rgbBlue) << p.x << "," << p.y;
  }
}

// A child wholly covered by a sibling, or behind a maximised one, gets no paint from the window
// system; its frames must still be reported as shown, one notice per frame.
TEST_F(BeamWindow, CoveredViewGoesOnReportingFrames) {
  dra::ui::MdiChild other(area, "Results");
  other.Create();
  const auto coverWith = [&](bool maximised) {
    if (maximised) {
      other.Show(dra::ui::SW_SHOWMAXIMIZED);
    } else {
      other.Show(dra::ui::SW_SHOWNORMAL);
      other.Move(0, 0, 600, 500);
    }
    other.Activate();
    Settle();
  };
  for (const bool maximised : {false, true}) {
    SCOPED_TRACE(maximised ? "maximised sibling" : "covering sibling");
    coverWith(maximised);
    client.got.clear();
    for (int i = 1; i <= 5; ++i) {
      window->View().UpdateConfig(1, false);
      ASSERT_TRUE(ProcessUntil([&] { return Count(dra::views::CC_DISPLAY_DONE) >= i; })) << "frame " << i;
    }
    Settle();
    EXPECT_EQ(Count(dra::views::CC_DISPLAY_DONE), 5);
  }
}

// The window made for the 3D view shows the surface and reports every frame when built, also
// while a maximised sibling covers it.
TEST_F(BeamWindow, The3DViewShowsTheSurfaceAndReportsEveryFrame) {
  DRADisplayStruct d = hub->GetDisplay();
  d.BeamView2D = false;
  d.WireFrame = true;
  d.Tilt = 30;
  d.Rotate = 40;
  hub->SetDisplay(d);
  hub->SetActiveBeam(nullptr);
  window.reset();
  window = std::make_unique<dra::views::TBeamWindow>(area, hub.get(), store.get(), dra::views::BeamKind::View3D);
  hub->SetActiveBeam(&window->View());
  window->Create();
  window->Move(10, 10, 400, 300);
  window->Show();
  Settle();
  EXPECT_EQ(window->Kind(), dra::views::BeamKind::View3D);
  ASSERT_NE(dynamic_cast<dra::views::TBeam3D*>(&window->View()), nullptr);
  dra::ui::MdiChild other(area, "Results");
  other.Create();
  other.Show(dra::ui::SW_SHOWMAXIMIZED);
  other.Activate();
  Settle();
  client.got.clear();
  for (int i = 1; i <= 5; ++i) {
    window->View().UpdateConfig(1, false);
    ASSERT_TRUE(ProcessUntil([&] { return Count(dra::views::CC_DISPLAY_DONE) >= i; })) << "frame " << i;
  }
  EXPECT_EQ(window->Caption(), "<Frame 1>");
  // The picture is a surface: many colours of the levels, not one stretched frame.
  const dra::gdi::Bitmap8& b = window->View().ViewBitmap();
  std::set<uint8_t> colours;
  for (int y = 0; y < b.Height(); ++y)
    for (int x = 0; x < b.Width(); ++x) colours.insert(b.Pixel(x, y));
  EXPECT_GT(colours.size(), 20u);
}

TEST_F(BeamWindow, ResizeKeepsTheFrameAspect) {
  window->Move(10, 10, 500, 200);
  Settle();
  const dra::ui::Rect c = window->ClientRect();
  EXPECT_NEAR(c.Height(), c.Width() * kH / kW, 1);
  EXPECT_EQ(window->View().ViewBitmap().Width(), dra::gdi::Bitmap8::StrideOf(c.Width()));
  EXPECT_EQ(window->View().ViewBitmap().Height(), c.Height());
}

// A window placed while hidden (a stored placement at start-up, then the move to the frame's
// aspect that its first size brings) shows its whole picture once shown: the client area lies
// inside the window, with the frame's aspect, and the picture is built for it.
TEST_F(BeamWindow, PlacedWhileHiddenTheWholePictureFits) {
  const int overhead = window->WindowRect().Height() - window->ClientRect().Height();
  frame->Show(dra::ui::SW_HIDE);
  Settle();
  auto other = std::make_unique<dra::views::TBeamWindow>(area, hub.get(), store.get());
  other->Create();
  dra::ui::WindowPlacement p = other->GetPlacement();
  p.normal = dra::ui::Rect{0, 0, 398, 311};
  p.showCmd = dra::ui::SW_SHOWNORMAL;
  other->SetPlacement(p);
  frame->Show();
  Settle();
  const dra::ui::Rect c = other->ClientRect(), w = other->WindowRect();
  EXPECT_EQ(w.Height() - c.Height(), overhead);
  EXPECT_NEAR(c.Height(), c.Width() * kH / kW, 1);
  EXPECT_EQ(other->View().ViewBitmap().Height(), c.Height());
}

TEST_F(BeamWindow, DragStepsShowTheBitmapWithoutPaintingTheView) {
  auto& v = static_cast<dra::views::TBeam2D&>(window->View());
  v.BeamData.CursorPosition = {40, 30};
  Post(dra::WM_MOUSEMOVE, Window({40, 30}));
  Settle();
  ASSERT_EQ(v.DraggingMode, dra::views::DRAGGING_CURSOR);
  Post(dra::WM_LBUTTONDOWN, Window({40, 30}));
  Settle();
  const int paints = window->ViewPaints();
  for (Point p : {Point{50, 35}, Point{70, 50}, Point{100, 80}}) {
    Post(dra::WM_MOUSEMOVE, Window(p));
    Settle();
    EXPECT_EQ(v.GetBeamData().CursorPosition, p);
  }
  EXPECT_EQ(window->ViewPaints(), paints);
  Post(dra::WM_LBUTTONUP, Window({100, 80}));
  Settle();
  EXPECT_EQ(window->ViewPaints(), paints + 1);  // one full paint after the drag
  EXPECT_FALSE(v.pCaptured);
  // A release that did not start here changes nothing.
  Post(dra::WM_LBUTTONUP, Window({10, 10}));
  Settle();
  EXPECT_EQ(v.GetBeamData().CursorPosition, (Point{100, 80}));
}

// A double click on the caption opens the frame-comment dialog, whose choice says how far the
// comment applies.
TEST_F(BeamWindow, CaptionDoubleClickEditsTheCommentAndItsReach) {
  dra::ui::ScriptedUser user([](const std::string& why) { ADD_FAILURE() << why; });
  user.Expect(17010, [](dra::ui::ScriptedUser& u) {
    u.Type(4090, "focus moved 2 mm");
    u.Click(22401);  // all and future frames
    u.Ok();
  });
  dra::SendMessage(window->GetHandle(), dra::WM_NCLBUTTONDBLCLK, 2 /* caption */, 0);
  EXPECT_EQ(user.Pending(), 0u);
  EXPECT_STREQ(store->GetInfo(1)->CommentLine, "focus moved 2 mm");
  const int sticky = hub->GetMisc().StickyComment;  // a packed field: read it out first
  EXPECT_EQ(sticky, 2);
  EXPECT_STREQ(hub->GetMisc().CommentLine, "focus moved 2 mm");
  // Cancel leaves the comment.
  user.Expect(17010, [](dra::ui::ScriptedUser& u) {
    u.Type(4090, "dropped");
    u.Escape();
  });
  dra::SendMessage(window->GetHandle(), dra::WM_NCLBUTTONDBLCLK, 2, 0);
  EXPECT_STREQ(store->GetInfo(1)->CommentLine, "focus moved 2 mm");
}

TEST_F(BeamWindow, FocusAsksToBeTheActiveView) {
  client.got.clear();
  dra::SendMessage(window->GetHandle(), dra::WM_SETFOCUS, 0, 0);
  client.Pump();
  ASSERT_EQ(Count(dra::views::CC_SET_ACTIVE_BEAM), 1);
  for (const auto& g : client.got) {
    if (g.message == dra::views::CC_SET_ACTIVE_BEAM) {
      EXPECT_EQ(g.lParam, static_cast<int64_t>(window->GetHandle()));
    }
  }
}

}  // namespace
