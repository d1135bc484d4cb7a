// The results window on the window layer (offscreen): the completion notice of every drawing,
// also when nothing reaches the screen; the menu and the double click under the configuration
// lock; the copy; context help; the placement value.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "app/engine/capture/capture.h"
#include "app/engine/hub/tests/hub_fakes.h"
#include "app/views/results/resultswin.h"
#include "platform/ui/clipboard.h"
#include "platform/ui/mdi.h"
#include "platform/ui/tests/ui_env.h"

namespace dra::views {
namespace {

using ui::test::Settle;

class ResultsWindowTest : public hubtest::HubFixture {
 protected:
  void SetUp() override {
    HubFixture::SetUp();
    MakeHub(true);
    DRAComputationsStruct c = hub->GetComputations();
    c.Quant = true;
    c.Ellip = c.Gauss = c.Tophat = c.Divergence = c.Statistics = c.Histogram = false;
    hub->SetComputations(c);
    hub->resultsDone.FrameNumber = 7;
    hub->resultsDone.Quant.Peak = 250;
    client.Pump();
    client.got.clear();
  }

  // The messages of one number that reached the MDI client.
  std::vector<hubtest::ClientRecorder::Got> Got(uint32_t message) const {
    std::vector<hubtest::ClientRecorder::Got> v;
    for (const auto& g : client.got)
      if (g.message == message) v.push_back(g);
    return v;
  }
  void Lock(bool on) {
    DRAMiscStruct misc = hub->GetMisc();
    misc.ConfigLockOut = on ? 1 : 0;
    hub->SetMisc(misc);
    client.Pump();
    client.got.clear();
  }
  void Deliver() {
    Settle();
    client.Pump();
  }
};

// The program's frame, its MDI area and the results window.
struct Desk {
  ui::MdiClient area;
  ui::FrameWindow frame{"Desk", area};
  TResults results;
  explicit Desk(TConfig* hub) : results(area, hub, nullptr) {
    frame.Create();
    frame.Move(0, 0, 800, 600);
    frame.Show();
    results.Create();
    results.Move(0, 0, 420, 320);
    results.Show();
    Settle();
  }
};

TEST_F(ResultsWindowTest, EveryDrawingReportsTheFrameEvenWhenNothingReachesTheScreen) {
  Desk desk(hub.get());
  EXPECT_EQ(hub->GetResultsWin(), &desk.results);
  client.got.clear();

  desk.results.HandleMessage(CC_RESULTS, CC_RESULTS, RESULTS_DONE);
  Deliver();
  auto done = Got(CC_RESULTS_DONE);
  ASSERT_FALSE(done.empty());
  EXPECT_EQ(done.back().wParam, CC_RESULTS_DONE);
  EXPECT_EQ(done.back().lParam, 7);
  EXPECT_EQ(desk.results.Caption(), "Frame 7");
  EXPECT_STREQ(desk.results.Lists().Value(3), "2.500e+02");  // Peak
  EXPECT_FALSE(desk.results.Bitmap().Empty());

  // Hidden: no paint comes, the notice still does.
  desk.results.Show(ui::SW_HIDE);
  Settle();
  client.got.clear();
  hub->resultsDone.FrameNumber = 8;
  desk.results.HandleMessage(CC_RESULTS, CC_RESULTS, RESULTS_DONE);
  Deliver();
  done = Got(CC_RESULTS_DONE);
  ASSERT_FALSE(done.empty());
  EXPECT_EQ(done.back().lParam, 8);

  // Minimised: the window reports by itself.
  desk.results.Show(ui::SW_SHOW);
  Settle();
  client.got.clear();
  desk.results.Show(ui::SW_MINIMIZE);
  Deliver();
  EXPECT_FALSE(Got(CC_RESULTS_DONE).empty());
  EXPECT_TRUE(desk.results.IsIconic());
}

// The stages of a frame come one after another: the table is drawn once for those that came
// in one turn of the queue, with the values of the last, and reported once.
TEST_F(ResultsWindowTest, TheStagesOfOneTurnDrawTheTableOnce) {
  Desk desk(hub.get());
  client.got.clear();
  const long stages[] = {RESULTS_QUANT, RESULTS_WIDTH, RESULTS_GAUSS, RESULTS_DONE};
  for (long stage : stages) {
    hub->resultsDone.Quant.Peak += 10;
    desk.results.HandleMessage(CC_RESULTS, CC_RESULTS, stage);
  }
  Deliver();
  ASSERT_EQ(Got(CC_RESULTS_DONE).size(), 1u);
  EXPECT_EQ(Got(CC_RESULTS_DONE).back().lParam, 7);
  EXPECT_STREQ(desk.results.Lists().Value(3), "2.900e+02");  // Peak of the last stage
  const gdi::Bitmap8 drawn = desk.results.Bitmap();
  // Drawn now, as the next stage's table: the same picture.
  desk.results.HandleMessage(CC_RESULTS, CC_RESULTS, RESULTS_DONE);
  Deliver();
  ASSERT_EQ(Got(CC_RESULTS_DONE).size(), 2u);
  ASSERT_EQ(drawn.Height(), desk.results.Bitmap().Height());
  for (int y = 0; y < drawn.Height(); ++y)
    ASSERT_EQ(std::memcmp(drawn.Row(y), desk.results.Bitmap().Row(y), static_cast<std::size_t>(drawn.Width())), 0)
        << "row " << y;
}

TEST_F(ResultsWindowTest, AWindowWithoutABitmapStillReports) {
  ui::MdiClient area;
  TResults results(area, hub.get(), nullptr);
  // Never created: no client area, so no bitmap can be made.
  results.HandleMessage(CC_UPDATE_COMPUTATIONS, CC_UPDATE_COMPUTATIONS, 0);
  client.Pump();
  EXPECT_TRUE(results.Bitmap().Empty());
  ASSERT_FALSE(Got(CC_RESULTS_DONE).empty());
  EXPECT_EQ(Got(CC_RESULTS_DONE).back().lParam, 7);
}

// The menu and the double click change the computations only while the configuration is
// unlocked; the copy reads the lists either way and changes nothing.
TEST_F(ResultsWindowTest, MenuAndDoubleClickRespectTheConfigurationLock) {
  Desk desk(hub.get());
  TResults& w = desk.results;
  for (const bool locked : {false, true}) {
    SCOPED_TRACE(locked ? "locked" : "unlocked");
    Lock(locked);

    PostMessage(w.GetHandle(), WM_LBUTTONDBLCLK, 0, ui::MakeLParam(20, 40));
    Deliver();
    const auto commands = Got(WM_COMMAND);
    const bool opened = std::any_of(commands.begin(), commands.end(),
                                    [](const auto& g) { return LoWord(g.wParam) == CM_OPTIONS_COMPUTATIONS; });
    EXPECT_EQ(opened, !locked);

    PostMessage(w.GetHandle(), WM_RBUTTONDOWN, 0, ui::MakeLParam(20, 40));
    Deliver();
    ui::Menu& menu = w.PopupMenu();
    EXPECT_TRUE(menu.PopupShowing());
    EXPECT_TRUE(menu.IsChecked(CM_RESULTS_QUANT));
    EXPECT_FALSE(menu.IsChecked(CM_RESULTS_STATISTICS));
    for (uint32_t id : kComputationItems) EXPECT_EQ(menu.IsEnabled(id), !locked) << id;
    EXPECT_EQ(menu.IsEnabled(CM_RESULTS_RESET_STATISTICS), !locked);
    EXPECT_TRUE(menu.IsEnabled(CM_RESULTS_COPY));

    // Statistics through the menu; and the same command arriving by another road (posted).
    EXPECT_EQ(menu.Choose(CM_RESULTS_STATISTICS), !locked);
    Deliver();
    EXPECT_EQ(static_cast<bool>(hub->GetComputations().Statistics), !locked);
    PostMessage(w.GetHandle(), WM_COMMAND, CM_RESULTS_ELLIP, 0);
    Deliver();
    EXPECT_EQ(static_cast<bool>(hub->GetComputations().Ellip), !locked);
    menu.ClosePopup();

    // Put the switches back while unlocked.
    if (!locked) {
      DRAComputationsStruct c = hub->GetComputations();
      c.Statistics = c.Ellip = false;
      hub->SetComputations(c);
      w.HandleMessage(CC_UPDATE_COMPUTATIONS, CC_UPDATE_COMPUTATIONS, 0);
      Deliver();
    }

    client.got.clear();
    ui::SetClipboardText("old");
    PostMessage(w.GetHandle(), WM_COMMAND, CM_RESULTS_COPY, 0);
    Deliver();
    std::string values;
    w.Lists().GetValues(values);
    EXPECT_EQ(ui::ClipboardText(), values);
    EXPECT_NE(values.find("2.500e+02"), std::string::npos);
    EXPECT_TRUE(Got(CC_UPDATE_COMPUTATIONS).empty());
  }
}

TEST_F(ResultsWindowTest, ContextHelpClickAsksForTheWindowsTopic) {
  Desk desk(hub.get());
  client.got.clear();
  PostMessage(desk.results.GetHandle(), WM_LBUTTONDOWN, 0, ui::MakeLParam(5, 5));
  Deliver();
  EXPECT_TRUE(Got(WM_COMMAND).empty());
  hub->SetContextHelp(true);
  PostMessage(desk.results.GetHandle(), WM_LBUTTONDOWN, 0, ui::MakeLParam(5, 5));
  Deliver();
  ASSERT_EQ(Got(WM_COMMAND).size(), 1u);
  EXPECT_EQ(LoWord(Got(WM_COMMAND)[0].wParam), kResultsHelpId);
}

TEST_F(ResultsWindowTest, SettingsNoticesRebuildTheTableAndThePlacementIsKept) {
  Desk desk(hub.get());
  DRAComputationsStruct c = hub->GetComputations();
  c.Statistics = true;
  hub->SetComputations(c);
  desk.results.HandleMessage(CC_UPDATE_COMPUTATIONS, CC_UPDATE_COMPUTATIONS, 0);
  EXPECT_STREQ(desk.results.Lists().Label(1), "Samples");
  // 420 pixels hold the label column, two value columns of the 9-pixel face and the units;
  // the other three are reached by scrolling (a page moves to the last).
  EXPECT_EQ(desk.results.Layout().NumColumns, 2);
  EXPECT_EQ(desk.results.Layout().HorzMax, 3);
  PostMessage(desk.results.GetHandle(), WM_HSCROLL, MakeWParam(ui::SB_PAGEDOWN, 0), 0);
  Deliver();
  EXPECT_EQ(desk.results.Layout().Column, 3);

  desk.results.Move(30, 40, 400, 300);
  Settle();
  char text[128] = {};
  ASSERT_TRUE(hub->GetKey("ResultsWindow", text, sizeof text));
  ui::WindowPlacement p;
  ASSERT_TRUE(ui::ParsePlacement(text, p)) << text;
  EXPECT_EQ(p.normal.left, 30);
  EXPECT_EQ(p.normal.top, 40);
  EXPECT_EQ(p.minPosition, (ui::Point{10, 10}));
}

}  // namespace
}  // namespace dra::views
