// The progress window in the MDI area (offscreen): made through the hub's factory with the
// caller's title, its gauge follows SetValue, SetText changes nothing, deleting removes it.
#include <gtest/gtest.h>

#include <algorithm>

#include "app/engine/hub/tests/hub_fakes.h"
#include "app/views/progress/progresswin.h"
#include "platform/gdi/bmpfile.h"
#include "platform/ui/tests/ui_env.h"

namespace dra::views {
namespace {

using ui::test::Settle;

using ProgressWindow = hubtest::HubFixture;

TEST_F(ProgressWindow, ShowsTheStepsItIsGiven) {
  MakeHub(true);
  ui::MdiClient area;
  ui::FrameWindow frame("Desk", area);
  frame.Create();
  frame.Move(0, 0, 640, 480);
  frame.Show();
  hub->SetStatusOpFactory(MakeStatusOpFactory(area));

  std::unique_ptr<IStatusOp> op = hub->CreateStatusOp("File | Load Status");
  ASSERT_TRUE(op);
  Settle();
  auto* w = dynamic_cast<TStatusOp*>(op.get());
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->Caption(), "File | Load Status");
  EXPECT_TRUE(w->IsVisible());
  const auto children = area.MdiChildren();
  EXPECT_NE(std::find(children.begin(), children.end(), w), children.end());
  // The gauge covers the placeholder of the template; the client area has the template's size.
  EXPECT_EQ(w->Gauge().ClientRect().Width(), DialogUnitsX(96));
  EXPECT_EQ(w->Gauge().ClientRect().Height(), DialogUnitsY(16));
  EXPECT_EQ(w->ClientRect().Width(), DialogUnitsX(161));
  EXPECT_EQ(w->ClientRect().Height(), DialogUnitsY(49));

  for (int step : {0, 25, 100, 140}) {
    op->SetValue(step);
    w->SetText("ignored");
    Settle();
    EXPECT_EQ(w->Gauge().GetValue(), std::min(step, 100));
    EXPECT_EQ(w->Caption(), "File | Load Status");
  }
  // What was painted is the gauge of the last value.
  gdi::Bitmap8 expected(w->Gauge().Picture().Width(), w->Gauge().Picture().Height());
  DrawGauge(expected, 100);
  EXPECT_EQ(gdi::EncodeBmp(w->Gauge().Picture()), gdi::EncodeBmp(expected));

  op.reset();
  Settle();
  EXPECT_TRUE(area.MdiChildren().empty());
}

}  // namespace
}  // namespace dra::views
