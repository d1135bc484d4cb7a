// The histogram window and the pan/zoom navigator's window on the offscreen platform, with a
// real hub: completion notices, the bucket-size edit under the configuration lock, the hub's
// slots and the messages to whichever beam view is active.
#include <gtest/gtest.h>


#include "app/engine/hub/tests/hub_fakes.h"
#include "app/dialogs/controls/edits.h"
#include "app/dialogs/controls/spin.h"
#include "app/views/hist/histwin.h"
#include "app/views/panzoom/panzoomwin.h"
#include "platform/ui/mdi.h"
#include "platform/ui/tests/ui_env.h"

namespace dra::views {
namespace {

using hubtest::HubFixture;

class Windows : public HubFixture {
 protected:
  void SetUp() override {
    HubFixture::SetUp();
    MakeHub();
    frame.Create();
    frame.Show(ui::SW_SHOW);
    hub->resultsDone.FrameNumber = 7;
  }
  void TearDown() override {
    dra::ui::test::Settle();
    HubFixture::TearDown();
  }
  std::vector<int64_t> ResultsDone() {
    client.Pump();
    std::vector<int64_t> v;
    for (const auto& g : client.got)
      if (g.message == CC_RESULTS_DONE) v.push_back(g.lParam);
    return v;
  }
  ui::MdiClient area;
  ui::FrameWindow frame{"Main", area};
  bool resultsIconic = true;
};

TEST_F(Windows, HistogramReportsResultsDoneOncePerHistogramStageWhileTheResultsWindowIsIconic) {
  THistWin hist(area, hub.get(), [this] { return resultsIconic; });
  ASSERT_TRUE(hist.Create());
  hist.Show(ui::SW_SHOW);
  hist.Move(0, 0, 300, 240);
  dra::ui::test::Settle();
  EXPECT_EQ(hub->GetHistWin(), &hist);
  client.Pump();
  client.got.clear();

  hist.HandleMessage(CC_RESULTS, CC_RESULTS, RESULTS_QUANT);
  EXPECT_TRUE(ResultsDone().empty()) << "only the histogram stage";
  hist.HandleMessage(CC_RESULTS, CC_RESULTS, RESULTS_HISTOGRAM);
  EXPECT_EQ(ResultsDone(), (std::vector<int64_t>{7}));
  // Repaints of the screen (uncovered, scrolled) are no frames shown.
  client.got.clear();
  hist.Invalidate();
  hist.UpdateWindow();
  hist.HandleMessage(dra::WM_VSCROLL, dra::MakeWParam(1, 0), 0);
  hist.HandleMessage(dra::WM_HSCROLL, dra::MakeWParam(3, 0), 0);
  dra::ui::test::Settle();
  EXPECT_TRUE(ResultsDone().empty());
  // The results window reports for itself when it is not iconic.
  resultsIconic = false;
  hist.HandleMessage(CC_RESULTS, CC_RESULTS, RESULTS_HISTOGRAM);
  EXPECT_TRUE(ResultsDone().empty());
  // Minimised while the results window is iconic: it reports in its place.
  resultsIconic = true;
  hist.HandleMessage(dra::WM_SIZE, ui::SIZE_MINIMIZED, 0);
  EXPECT_EQ(ResultsDone(), (std::vector<int64_t>{7}));
}

TEST_F(Windows, BucketSizeEditRespectsTheConfigurationLock) {
  THistWin hist(area, hub.get());
  ASSERT_TRUE(hist.Create());
  DRAComputationsStruct c = hub->GetComputations();
  c.BucketSize = 16;
  hub->SetComputations(c);
  DRAMiscStruct misc = hub->GetMisc();
  misc.ConfigLockOut = 1;
  hub->SetMisc(misc);
  client.Pump();

  hist.BucketSizeEdit()->SetValue(40);
  hist.HandleMessage(CC_EDIT_RETURN, kBucketSizeId, 0);
  EXPECT_EQ(+hub->GetComputations().BucketSize, 16) << "locked: the settings stay";
  EXPECT_EQ(hist.BucketSizeEdit()->GetValue(), 16) << "and the edit shows the size in use";

  misc.ConfigLockOut = 0;
  hub->SetMisc(misc);
  hist.BucketSizeEdit()->SetValue(40);
  hist.HandleMessage(kEditReturnAlias, kDisplayDepthId, 0);  // another edit changes nothing
  EXPECT_EQ(+hub->GetComputations().BucketSize, 16);
  hist.HandleMessage(kEditReturnAlias, kBucketSizeId, 0);
  EXPECT_EQ(+hub->GetComputations().BucketSize, 40);
  // Its notice comes back: the vertical position is rescaled at the next paint.
  client.Pump();
  hist.HandleMessage(CC_UPDATE_COMPUTATIONS, CC_UPDATE_COMPUTATIONS, 0);
  EXPECT_TRUE(hist.Model().AdjustYScroll);
  EXPECT_FALSE(hist.DisplayDepthEdit()->GetFocus()) << "display only";
}

// The bucket size is the control library's edit: a typed size beyond the range is clamped when
// the edit reports it, and a spin press ends with one report that stores the stepped size.
TEST_F(Windows, BucketSizeEditClampsAndTheSpinReportsOnce) {
  THistWin hist(area, hub.get());
  ASSERT_TRUE(hist.Create());
  DRAComputationsStruct c = hub->GetComputations();
  c.BucketSize = 16;
  hub->SetComputations(c);
  client.Pump();
  hist.BucketSizeEdit()->SetText("999");
  dra::SendMessage(hist.BucketSizeEdit()->GetHandle(), dra::WM_CHAR, '\r', 0);  // Enter: clamp, then report
  dra::ui::test::Settle();
  EXPECT_EQ(hist.BucketSizeEdit()->GetText(), "255");
  EXPECT_EQ(+hub->GetComputations().BucketSize, 255);

  hist.BucketSizeSpin()->UserPress(-1);  // 255 -> 254, then Enter
  dra::ui::test::Settle();
  EXPECT_EQ(+hub->GetComputations().BucketSize, 254);
  hist.BucketSizeEdit()->SetText("0");
  dra::SendMessage(hist.BucketSizeEdit()->GetHandle(), dra::WM_CHAR, '\r', 0);
  dra::ui::test::Settle();
  EXPECT_EQ(+hub->GetComputations().BucketSize, 1) << "below the range: the minimum";
}

// A beam view as the hub knows it: an event handler that records what reaches it.
class RecordingBeam : public dra::EventHandler, public TBeamLink {
 public:
  RecordingBeam() { CreateHandle(); }
  int64_t WindowProc(const dra::Msg& m) override {
    if (m.message >= CC_SPZ_UPDATE_RECT && m.message <= CC_SPZ_UPDATE_ZOOM)
      got.push_back({m.message, m.wParam, m.lParam});
    return 0;
  }
  DRADisplayStruct GetDisplay() override { return DefaultDisplay(); }
  void SetDisplay(const DRADisplayStruct&) override {}
  int GetScaleBase() override { return 0; }
  dra::Handle ViewWindow() override { return GetHandle(); }
  struct Got {
    uint32_t message;
    uint64_t w;
    int64_t l;
    friend bool operator==(const Got&, const Got&) = default;
  };
  std::vector<Got> got;
};

TEST_F(Windows, NavigatorSendsToTheActiveBeamViewAndLeavesTheHubWhenItGoes) {
  RecordingBeam first, second;
  hub->SetActiveBeam(&first);
  {
    TPanZoom pz(area, hub.get());
    ASSERT_TRUE(pz.Create());
    EXPECT_EQ(hub->GetPanZoom(), &pz);
    client.Pump();
    const DRACaptureStruct c = hub->GetCapture();
    const std::vector<RecordingBeam::Got> expected = {
        {CC_SPZ_UPDATE_RECT, static_cast<uint64_t>(c.CaptureSize.x), c.CaptureSize.y},
        {CC_SPZ_UPDATE_PAN, 0, 0},
        {CC_SPZ_UPDATE_ZOOM, 0, 0}};
    EXPECT_EQ(first.got, expected);
    hub->SetActiveBeam(&second);
    pz.UpdateConfig(1);
    client.Pump();
    EXPECT_EQ(second.got, expected);
    EXPECT_EQ(pz.Caption(), std::to_string(+c.CaptureSize.x) + " X " + std::to_string(+c.CaptureSize.y) + " X " +
                                std::to_string(1 << hub->GetResolution(c.ZoomIndex)));
  }
  EXPECT_EQ(hub->GetPanZoom(), nullptr);
  hub->SetActiveBeam(nullptr);
}

}  // namespace
}  // namespace dra::views
